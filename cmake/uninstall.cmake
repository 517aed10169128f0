# SPDX-License-Identifier: MIT
# DESTDIR=... cmake -DBUILD_DIR=build [-DOWN_DIRS="DIR;..."] -P uninstall.cmake
# Removes from below $DESTDIR what `cmake --install BUILD_DIR` puts there
# with the tree's present install settings, and nothing else: that install
# is first made into a scratch directory, and each file and link found
# there is removed from the same place below $DESTDIR. Then each of
# OWN_DIRS (the directories of this package alone) is removed when it is
# left empty; directories that others share stay.
if(NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=DIR -P uninstall.cmake")
endif()
set(destdir "$ENV{DESTDIR}")
set(scratch "${BUILD_DIR}/uninstall-scratch")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}")
get_filename_component(scratch "${scratch}" ABSOLUTE)

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${scratch}
          ${CMAKE_COMMAND} --install ${BUILD_DIR}
  OUTPUT_QUIET RESULT_VARIABLE failed)
# The manifest that install wrote names the scratch copies: of no use.
file(REMOVE "${BUILD_DIR}/install_manifest.txt")
if(failed)
  file(REMOVE_RECURSE "${scratch}")
  message(FATAL_ERROR "cannot find out what the install puts in place")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${scratch}"
     "${scratch}/*")
file(REMOVE_RECURSE "${scratch}")
foreach(path ${installed})
  set(target "${destdir}/${path}")
  if(EXISTS "${target}" OR IS_SYMLINK "${target}")
    message(STATUS "Removing: ${target}")
    file(REMOVE "${target}")
  endif()
endforeach()

foreach(dir ${OWN_DIRS})
  set(target "${destdir}${dir}")
  if(IS_DIRECTORY "${target}")
    file(GLOB left "${target}/*" "${target}/.*")
    if(NOT left)
      message(STATUS "Removing: ${target}")
      file(REMOVE_RECURSE "${target}")
    endif()
  endif()
endforeach()
