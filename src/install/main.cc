// SPDX-License-Identifier: MIT
// install: copies files into place and gives them their mode, owner, group
// and times; strips them, keeps backups of what it replaces, and makes
// directories with their missing ancestors.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include "copy/copy_options.h"
#include "copy/copy_registry.h"
#include "copy/file_set.h"
#include "install/command_line.h"
#include "install/directory_creation.h"
#include "install/install_file.h"
#include "install/install_settings.h"
#include "install/savewd.h"
#include "support/diagnostics.h"
#include "support/locale_on_demand.h"
#include "support/quote.h"
#include "support/standard_streams.h"

namespace {

copy_options options;

int install_operands(const checked_command_line& work) {
  const int n = work.operand_count;
  char** operands = work.operands;
  if (current_settings.directories_only)
    return savewd_run_operands(n, operands, make_directory_operand, &options);
  create_copy_registry();
  if (!work.target_dir) {
    const bool ok =
        work.create_leading_dirs
            ? install_to_file_with_parents(operands[0], operands[1], &options)
            : install_to_file(operands[0], operands[1], &options);
    return ok && finish_installing() ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  create_created_files_set(&options);
  int status = EXIT_SUCCESS;
  for (int i = 0; i < n; ++i)
    if (!install_into_directory(operands[i], work.target_dir, &options))
      status = EXIT_FAILURE;
  return finish_installing() ? status : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  program_name = argc > 0 ? argv[0] : "install";
  // Loading the locale costs more than a small install: it waits for the
  // first quoted name, diagnostic, option error or number that needs it.
  before_quoting = before_diagnostic = use_environment_locale;
  atexit(close_standard_streams);
  // A caller's ignored SIGCHLD survives exec and would make every wait for
  // a child of ours (strip, the directory walk) fail, not only with -s.
  signal(SIGCHLD, SIG_DFL);
  ignore_file_size_signal();
  umask(0);

  const checked_command_line work = parse_command_line(argc, argv, &options);
  exit(install_operands(work));
}
