# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=FILE -DREADELF=readelf -DNM=nm -DFORTIFIED=ON|OFF
#       -P check_hardening.cmake -- OBJECTS ARCHIVE...
# Fails unless the linked PROGRAM is a position-independent executable
# whose relocations are resolved and made read-only at start-up, and unless
# its own objects and its modules' archives call the stack protector and,
# in a fortified build, the C library's checked calls. The runtime linked
# into a static program is not examined: it brings its own such calls.
include(${CMAKE_CURRENT_LIST_DIR}/files_after_separator.cmake)

function(run output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    message(FATAL_ERROR "cannot run: ${ARGN}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

set(missing "")
run(header "${READELF}" -h "${PROGRAM}")
if(NOT header MATCHES "Type: +DYN")
  list(APPEND missing "a position-independent executable (ELF type DYN)")
endif()
run(segments "${READELF}" -l -W "${PROGRAM}")
if(NOT segments MATCHES "GNU_RELRO")
  list(APPEND missing "a read-only relocation segment (-z relro)")
endif()
run(dynamic "${READELF}" -d -W "${PROGRAM}")
if(NOT dynamic MATCHES "BIND_NOW|Flags:[^\n]* NOW")
  list(APPEND missing "relocations bound at start-up (-z now)")
endif()

run(symbols "${NM}" -A -u ${files})
# i386 position-independent code calls the local variant.
if(NOT symbols MATCHES " U __stack_chk_fail")
  list(APPEND missing "calls of the stack protector (-fstack-protector-strong)")
endif()
if(FORTIFIED AND NOT symbols MATCHES " U __[a-z0-9_]+_chk\n")
  list(APPEND missing
       "calls of the checked C library functions (-D_FORTIFY_SOURCE)")
endif()

if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} lacks:\n  ${shown}")
endif()
