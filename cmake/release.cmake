# SPDX-License-Identifier: MIT
# The release's version and date come from the newest entry of NEWS, its
# first line "* VERSION (YYYY-MM-DD)": a release is made by writing that
# entry, and the build (the banners, the manual pages' footer) and
# `make dist` (the tarball's name) take both from there. Included, this sets
# RELEASE_VERSION and RELEASE_DATE; run as `cmake -P release.cmake`, it
# prints the version.
set(news "${CMAKE_CURRENT_LIST_DIR}/../NEWS")
file(STRINGS "${news}" entry REGEX "^\\* " LIMIT_COUNT 1)
if(NOT entry MATCHES "^\\* ([0-9]+(\\.[0-9]+)*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
  message(FATAL_ERROR "NEWS: the newest entry must start with a line "
                      "\"* VERSION (YYYY-MM-DD)\", not \"${entry}\"")
endif()
set(RELEASE_VERSION "${CMAKE_MATCH_1}")
set(RELEASE_DATE "${CMAKE_MATCH_3}")

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${RELEASE_VERSION}")
else()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${news}")
endif()
