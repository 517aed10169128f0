// SPDX-License-Identifier: MIT
#include "install/command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copy/backup_names.h"
#include "copy/copy_options.h"
#include "install/backup_method.h"
#include "install/install_settings.h"
#include "install/mode_spec.h"
#include "install/owner_group.h"
#include "support/alloc.h"
#include "support/diagnostics.h"
#include "support/file_names.h"
#include "support/locale_on_demand.h"
#include "support/quote.h"
#include "support/version_banner.h"

namespace {

constexpr const char* bug_report_address = BUG_REPORT_ADDRESS;
constexpr const char* const authors[] = {"the Fernbrook developers", nullptr};

// What the options say before the operands are looked at.
struct command_line {
  // Set by -D alone. It goes back to the caller unchanged and is not acted on here.
  bool create_leading_dirs;
  // Null until -t sets it, or until check_operands takes the last operand as the directory. Either
  // way it points into argv and is not a copy.
  const char* target_dir;
  bool dest_is_plain_file;
  // Set by --backup, -b and -S, but not by a suffix found in the environment.
  bool backups_requested;
  const char* backup_method_arg;
  // Filled from SIMPLE_BACKUP_SUFFIX before the options are read, so a later -S replaces it.
  const char* backup_suffix_arg;
  const char* mode_arg;
};

[[noreturn]] void print_install_usage(int status);

// A callback without parameters for select_backup_method, so that a bad method ends with the same
// hint and status as a bad option.
void on_bad_argument() { print_install_usage(EXIT_FAILURE); }

// A nonzero status gives a one-line hint on stderr, and zero gives the full help on stdout. Both
// branches exit, so callers put no break or return after the call.
[[noreturn]] void print_install_usage(int status) {
  if (status != 0) {
    fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
    exit(status);
  }
  printf(
      "Usage: %s [OPTION]... [-T] SOURCE DEST\n"
      "  or:  %s [OPTION]... SOURCE... DIRECTORY\n"
      "  or:  %s [OPTION]... -t DIRECTORY SOURCE...\n"
      "  or:  %s [OPTION]... -d DIRECTORY...\n",
      program_name, program_name, program_name, program_name);
  fputs(
      "In the first three forms, copy SOURCE to DEST or multiple SOURCE(s) to\n"
      "the existing DIRECTORY, while setting permission modes and owner/group.\n"
      "In the 4th form, create all components of the given DIRECTORY(ies).\n"
      "\n"
      "Mandatory arguments to long options are mandatory for short options too.\n"
      "      --backup[=CONTROL]  make a backup of each existing destination file\n"
      "  -b                  like --backup but does not accept an argument\n"
      "  -c                  (ignored)\n"
      "  -C, --compare       compare each source with its destination, and leave\n"
      "                        a destination that already matches untouched\n"
      "  -d, --directory     treat all arguments as directory names; create all\n"
      "                        components of the specified directories\n"
      "  -D                  create all leading components of DEST except the last,\n"
      "                        then copy SOURCE to DEST\n"
      "  -g, --group=GROUP   set group ownership, instead of process' current group\n"
      "  -m, --mode=MODE     set permission mode (as in chmod), instead of rwxr-xr-x\n"
      "  -o, --owner=OWNER   set ownership (super-user only)\n"
      "  -p, --preserve-timestamps   apply access/modification times of SOURCE files\n"
      "                        to corresponding destination files\n"
      "  -s, --strip         strip symbol tables\n"
      "      --strip-program=PROGRAM  program used by -s (default: strip)\n"
      "  -S, --suffix=SUFFIX  override the usual backup suffix\n"
      "  -t, --target-directory=DIRECTORY  copy all SOURCE arguments into DIRECTORY\n"
      "  -T, --no-target-directory  treat DEST as a normal file\n"
      "  -v, --verbose       print the name of each directory as it is created\n"
      "      --help     display this help and exit\n"
      "      --version  output version information and exit\n"
      "\n"
      "The backup suffix is `~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
      "The version control method may be selected via the --backup option or through\n"
      "the VERSION_CONTROL environment variable.  Here are the values:\n"
      "\n"
      "  none, off       never make backups (even if --backup is given)\n"
      "  numbered, t     make numbered backups\n"
      "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
      "  simple, never   always make simple backups\n"
      "\n",
      stdout);
  printf("Report bugs to <%s>.\n", bug_report_address);
  exit(status);
}

// Must run before parse_options, which sets keep_times and print_actions in the same object. The
// reset on entry would wipe them if the order were swapped.
void init_install_copy_options(copy_options* co) {
  *co = copy_options{};
  // Only a starting value: choose_backups sets this field again once the options are known.
  co->backup_type = disabled_backups;
  co->copy_specials_as_regular = true;
  co->follow_links = FOLLOW_ALWAYS;
  co->remove_dest_first = true;
  co->overwrite_mode = OVERWRITE_DEFAULT;
  co->owner_change_privileged = running_as_superuser();
  // With a fixed mode and neither owner nor permissions kept, this decides
  // only whether a failure to give the copy its source's times (-p) fails
  // the operand, as it does after strip and for a special source.
  co->attribute_failure_fatal = true;
  co->use_fixed_mode = true;
  // This is 0600, whatever -m says. The mode asked for goes to current_settings.file_mode instead.
  co->fixed_mode = S_IRUSR | S_IWUSR;
  co->sparse_mode = SPARSE_AUTO;
}

// Long options that no short letter stands for (-b is --backup without
// its argument).
enum : int {
  // Starting above CHAR_MAX keeps these values apart from every short option letter, since both
  // kinds meet in one switch. With a CHAR_MAX of 127 they run from 128 to 131.
  BACKUP_OPTION = CHAR_MAX + 1,
  STRIP_PROGRAM_OPTION,
  HELP_OPTION,
  VERSION_OPTION,
};

// The null third field makes getopt_long return the fourth, so a long option with a letter lands
// in the same case as that letter. Unambiguous prefixes work too: --verb means --verbose, while
// --ver also fits --version and is refused. A new name can therefore make a prefix in use
// ambiguous. The zero entry ends the table.
constexpr option long_options[] = {
    {"backup", optional_argument, nullptr, BACKUP_OPTION},
    {"compare", no_argument, nullptr, 'C'},
    {"directory", no_argument, nullptr, 'd'},
    {"group", required_argument, nullptr, 'g'},
    {"mode", required_argument, nullptr, 'm'},
    {"no-target-directory", no_argument, nullptr, 'T'},
    {"owner", required_argument, nullptr, 'o'},
    {"preserve-timestamps", no_argument, nullptr, 'p'},
    {"strip", no_argument, nullptr, 's'},
    {"strip-program", required_argument, nullptr, STRIP_PROGRAM_OPTION},
    {"suffix", required_argument, nullptr, 'S'},
    {"target-directory", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {nullptr, 0, nullptr, 0},
};

// A colon marks a letter that needs an argument. The letter b has none, so -bv reads as -b -v.
// This string and long_options must agree on which options take arguments.
constexpr const char* short_options = "bcCsDdg:m:o:pt:TvS:";

// -t is checked as soon as it is read, before any later option.
void take_target_directory(command_line* cl, const char* name) {
  // Testing before storing means a second -t fails even when it names the same directory. The
  // checks here rely on emit_diagnostic not returning when its status is nonzero; otherwise status
  // would be read unset after a failed stat.
  if (cl->target_dir)
    emit_diagnostic(EXIT_FAILURE, 0, "multiple target directories specified");
  struct stat status;
  // stat follows symbolic links, so a link to a directory is accepted.
  if (stat(name, &status) != 0)
    emit_diagnostic(EXIT_FAILURE, errno, "accessing %s", quote_name(name));
  if (!S_ISDIR(status.st_mode))
    emit_diagnostic(EXIT_FAILURE, 0, "target %s is not a directory",
                    quote_name(name));
  cl->target_dir = name;
}

// The option parser reports a bad option itself, in the locale's language:
// a silent first pass tells whether it will, so that the locale is loaded
// for that report only.
bool options_parse_cleanly(int argc, char** argv) {
  // Keeps getopt_long quiet during the trial pass. It is set back to 1 below, or the real pass
  // would print nothing about a bad option.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options,
                          nullptr)) != -1)
    if (c == '?' || c == ':') break;
  opterr = 1;
  // With GNU getopt, 0 also clears the hidden scan state, which 1 would not. The trial may have
  // stopped inside a cluster such as -vxd, at the unknown x, and the next call would otherwise go
  // on from d.
  optind = 0;  // the real pass starts afresh
  return c == -1;
}

void parse_options(int argc, char** argv, command_line* cl,
                   copy_options* options) {
  int c;
  // Options take effect in the order given. For -g, -m, -o and -S the last one wins, and --help
  // exits before a bad option after it is reached.
  while ((c = getopt_long(argc, argv, short_options, long_options,
                          nullptr)) != -1) {
    switch (c) {
      case BACKUP_OPTION:
        cl->backups_requested = true;
        // A bare --backup has a null optarg, so --backup=numbered --backup still means numbered.
        if (optarg) cl->backup_method_arg = optarg;
        break;
      case 'b': cl->backups_requested = true; break;
      case 'c': break;
      case 'C': current_settings.compare_before_copy = true; break;
      case 'd': current_settings.directories_only = true; break;
      case 'D': cl->create_leading_dirs = true; break;
      case 'g': current_settings.requested_group = optarg; break;
      case 'm': cl->mode_arg = optarg; break;
      case 'o': current_settings.requested_owner = optarg; break;
      case 'p': options->keep_times = true; break;
      case 's': current_settings.strip_after_copy = true; break;
      case STRIP_PROGRAM_OPTION:
        current_settings.strip_program = optarg;
        break;
      case 'S':
        cl->backups_requested = true;
        cl->backup_suffix_arg = optarg;
        break;
      case 't': take_target_directory(cl, optarg); break;
      case 'T': cl->dest_is_plain_file = true; break;
      case 'v': options->print_actions = true; break;
      case HELP_OPTION: print_install_usage(EXIT_SUCCESS);
      case VERSION_OPTION:
        print_version_banner(stdout, "install", "Fernbrook", RELEASE_VERSION,
                             authors);
        exit(EXIT_SUCCESS);
      // getopt_long has already printed what was wrong, so only the hint is added.
      default: print_install_usage(EXIT_FAILURE);
    }
  }
}

void check_option_combinations(const command_line& cl) {
  if (current_settings.directories_only && current_settings.strip_after_copy)
    emit_diagnostic(EXIT_FAILURE, 0,
                    "the strip option may not be used when installing a "
                    "directory");
  // From here on -d and a target directory never occur together, which check_operands relies on
  // when it picks the form.
  if (current_settings.directories_only && cl.target_dir)
    emit_diagnostic(EXIT_FAILURE, 0,
                    "target directory not allowed when installing a directory");
}

// An environment suffix applies only when backups are asked for otherwise.
void choose_backups(const command_line& cl, copy_options* options) {
  // With neither -S nor the environment variable the global suffix is left as it was. The copy
  // does not depend on argv or on the storage behind getenv.
  if (cl.backup_suffix_arg)
    backup_suffix = dup_string_or_die(cl.backup_suffix_arg);
  // The method is looked at only when backups were requested, so on_bad_argument cannot end a run
  // without them.
  options->backup_type =
      cl.backups_requested
          ? select_backup_method("backup type", cl.backup_method_arg,
                                 on_bad_argument)
          : disabled_backups;
}

// True when name is an existing directory (following links). A name that
// ends in "/" must be one.
bool check_target_operand(const char* name) {
  const char* last = final_component(name);
  const size_t length = strlen(last);
  const bool looks_like_directory = length == 0 || last[length - 1] == '/';
  struct stat status;
  // errno is saved at once, before another call can change it. Zero stands for success.
  const int lookup_errno = stat(name, &status) == 0 ? 0 : errno;
  const bool is_directory = lookup_errno == 0 && S_ISDIR(status.st_mode);
  // A missing name is no error yet, because DEST may be a file still to be created. Other
  // failures, such as a denied search permission, end the run.
  if (lookup_errno != 0 && lookup_errno != ENOENT)
    emit_diagnostic(EXIT_FAILURE, lookup_errno, "accessing %s",
                    quote_name(name));
  // A missing "out/" fails here with the ENOENT text, while a missing "out" just returns false and
  // is taken as a file name.
  if (looks_like_directory && !is_directory)
    emit_diagnostic(EXIT_FAILURE, lookup_errno, "target %s is not a directory",
                    quote_name(name));
  return is_directory;
}

// The operand count and the form; may take the last operand as the target
// directory. Returns the number of operands left to work on.
int check_operands(command_line* cl, int n, char** operands) {
  // With -d or -t a single operand is enough. Otherwise both a source and a destination are
  // needed.
  const int minimum =
      current_settings.directories_only || cl->target_dir ? 1 : 2;
  if (n < minimum) {
    // Status 0 makes these messages return, so that the usage hint can follow and exit.
    if (n == 0)
      emit_diagnostic(0, 0, "missing file operand");
    else
      emit_diagnostic(0, 0, "missing destination file operand after %s",
                      quote_name(operands[0]));
    print_install_usage(EXIT_FAILURE);
  }
  if (cl->dest_is_plain_file) {
    if (cl->target_dir)
      emit_diagnostic(EXIT_FAILURE, 0,
                      "Cannot combine --target-directory (-t) and "
                      "--no-target-directory (-T)");
    // With -T the form is exactly SOURCE DEST, so for "a b c" the message names c.
    if (n > 2) {
      emit_diagnostic(0, 0, "extra operand %s", quote_name(operands[2]));
      print_install_usage(EXIT_FAILURE);
    }
  } else if (!current_settings.directories_only && !cl->target_dir) {
    // For "a b dir" with an existing dir, target_dir becomes dir and n drops from 3 to 2. For "a
    // b" where b is no directory, n stays 2 and target_dir stays null, which leaves the SOURCE
    // DEST form.
    if (n >= 2 && check_target_operand(operands[n - 1])) {
      cl->target_dir = operands[n - 1];
      --n;
    } else if (n > 2) {
      // Several sources cannot go into one file, so with three or more operands the last must be a
      // directory.
      emit_diagnostic(EXIT_FAILURE, 0, "target %s is not a directory",
                      quote_name(operands[n - 1]));
    }
  }
  return n;
}

// A symbolic mode is taken relative to 0, not to the default 0755.
void compile_mode(const char* mode_arg) {
  // Without -m both modes keep the values that install_settings starts with.
  if (!mode_arg) return;
  mode_change_entry* list = parse_mode_spec(mode_arg);
  if (!list)
    emit_diagnostic(EXIT_FAILURE, 0, "invalid mode %s", quote_name(mode_arg));
  // Starting from 0, "u=rw,go=r" gives 0644 and "u+x" gives just 0100.
  current_settings.file_mode = apply_mode_changes(0, false, list, nullptr);
  // Worked out apart from the file mode because X depends on the kind of file: "u=rwX" gives 0600
  // for a file and 0700 for a directory.
  current_settings.directory_mode = apply_mode_changes(
      0, true, list, &current_settings.directory_mode_mentioned);
  free(list);
}

}  // namespace

checked_command_line parse_command_line(int argc, char** argv,
                                        copy_options* options) {
  if (!options_parse_cleanly(argc, argv)) use_environment_locale();
  init_install_copy_options(options);
  current_settings = install_settings{};
  command_line cl{};
  cl.backup_suffix_arg = getenv("SIMPLE_BACKUP_SUFFIX");

  parse_options(argc, argv, &cl, options);
  check_option_combinations(cl);
  choose_backups(cl, options);
  // With no argument zero at all, optind stands past the end.
  char** operands = argv + optind;
  const int n =
      check_operands(&cl, argc > optind ? argc - optind : 0, operands);
  current_settings.several_files = cl.target_dir && n > 1;
  compile_mode(cl.mode_arg);
  // An id given as a number may have blanks in front, as the locale has them.
  if (current_settings.requested_owner || current_settings.requested_group)
    use_environment_locale();
  resolve_owner_and_group();
  return {operands, n, cl.target_dir, cl.create_leading_dirs};
}
