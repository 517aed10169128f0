# SPDX-License-Identifier: MIT
# For the check scripts, run as `cmake -D... -P SCRIPT -- FILE...`: sets
# files to the words after "--", a word that is itself a list (objects
# handed over as one generator expression) split into its items.
set(files "")
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND files ${CMAKE_ARGV${i}})
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
