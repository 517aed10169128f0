# SPDX-License-Identifier: MIT
# The rules that src/CMakeLists.txt declares the product with. A module is a
# static library of the sources it names, linked with the modules it uses,
# and a unit-test binary of its tests; a program is a main.cc linked with
# its module, checked for exception machinery and hardening, and installed.
# Product code is built without exceptions: allocation failure ends the
# process through the "memory exhausted" path instead.
#
# The fuzz build (fuzz/CMakeLists.txt) sets MODULES_FOR_FUZZING and declares
# the same modules through the same rules, for its targets only: compiled
# for coverage, with no unit tests and no programs (a target calls the step
# that a program's main calls).

set(PRODUCT_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../src)
cmake_path(NORMAL_PATH PRODUCT_SOURCE_DIR)
set(PROJECT_SCRIPT_DIR ${CMAKE_CURRENT_LIST_DIR})

# The programs carry in them, by default, the libraries that would slow a
# short-lived process's start-up when loaded as shared ones: the C++
# runtime, libacl, and for some the C library itself (see project_program).
# A distribution links them all as shared libraries instead, with
# -DSTATIC_PROGRAMS=OFF, so that an update of a library reaches them.
option(STATIC_PROGRAMS
       "Link the C++ runtime and libacl into the programs, and the C library into test and need"
       ON)
# libacl as the copy engine is linked with (src/CMakeLists.txt).
if(STATIC_PROGRAMS)
  set(ACL_LIBRARY -l:libacl.a)
else()
  set(ACL_LIBRARY acl)
endif()

set(PRODUCT_FLAGS -fno-exceptions)
if(MODULES_FOR_FUZZING)
  list(APPEND PRODUCT_FLAGS -fsanitize=fuzzer-no-link)
endif()
# Test code goes without gcc's variable-tracking assignments: a test file's
# registration of its many cases is one huge function, on which gcc gives up
# that tracking anyway, with a note in the build's output.
set(TEST_CODE_FLAGS -fno-var-tracking-assignments)

# project_module(NAME DIRECTORY DIR [DEPS MODULE...] SOURCES FILE...
#                [LINKED_INTO_USERS FILE...] [TESTS FILE...])
# The files are named relative to src/DIR. LINKED_INTO_USERS names sources
# that must be compiled into every executable that uses the module instead
# of sitting in its archive, where a shared library linked earlier (the
# sanitizer runtime) could pre-empt them. The fuzz build leaves them out:
# the replacement operator new would hide the mismatched deletes that the
# sanitizer's own reports.
function(project_module name)
  cmake_parse_arguments(ARG "" "DIRECTORY"
                        "DEPS;SOURCES;LINKED_INTO_USERS;TESTS" ${ARGN})
  set(dir ${PRODUCT_SOURCE_DIR}/${ARG_DIRECTORY})
  list(TRANSFORM ARG_SOURCES PREPEND ${dir}/)
  set_property(GLOBAL APPEND PROPERTY PROJECT_MODULES ${name})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${PRODUCT_FLAGS})
  target_include_directories(${name} PUBLIC ${PRODUCT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(MODULES_FOR_FUZZING)
    return()
  endif()
  foreach(linked ${ARG_LINKED_INTO_USERS})
    target_sources(${name} INTERFACE ${dir}/${linked})
  endforeach()

  if(ARG_TESTS)
    list(TRANSFORM ARG_TESTS PREPEND ${dir}/)
    add_executable(${name}_unit_tests ${ARG_TESTS})
    target_link_libraries(${name}_unit_tests PRIVATE ${name} test_harness GTest::gtest_main)
    target_compile_options(${name}_unit_tests PRIVATE ${TEST_CODE_FLAGS})
    # Tests are registered under gtest's own names: each parameterised suite
    # names its cases, and without NO_PRETTY_VALUES CTest would append the
    # parameter's printed bytes to such a name.
    gtest_discover_tests(${name}_unit_tests DISCOVERY_MODE PRE_TEST
                         NO_PRETTY_VALUES TEST_PREFIX "${name}."
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# The archives of MODULE and of every module it links, added to the list in
# the variable RESULT.
function(collect_module_archives module result)
  set(archives ${${result}})
  get_property(modules GLOBAL PROPERTY PROJECT_MODULES)
  if(NOT module IN_LIST modules)
    return()  # a system library such as acl
  endif()
  list(APPEND archives $<TARGET_FILE:${module}>)
  get_target_property(deps ${module} LINK_LIBRARIES)
  foreach(dep ${deps})
    collect_module_archives(${dep} archives)
  endforeach()
  list(REMOVE_DUPLICATES archives)
  set(${result} ${archives} PARENT_SCOPE)
endfunction()

# Programs are built without exceptions, yet one call of a throwing library
# member (std::string, std::string_view::substr) links the static C++
# runtime's throwing paths into them: 160 KB instead of 8. The build fails
# when the program's own objects, or its modules', refer to them; the
# runtime itself is not examined.
function(reject_exception_machinery program module)
  set(archives "")
  collect_module_archives(${module} archives)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DNM=${CMAKE_NM}
            -P ${PROJECT_SCRIPT_DIR}/reject_exception_machinery.cmake
            -- $<TARGET_OBJECTS:${program}> ${archives}
    COMMENT "Checking ${program} for exception machinery"
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# A test that the hardening flags reached the program (see
# check_hardening.cmake), named after the program as it is installed.
function(check_hardening program module installed_name)
  set(archives "")
  collect_module_archives(${module} archives)
  add_test(NAME build.hardening.${installed_name}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
            -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
            -DFORTIFIED=${FORTIFIED}
            -P ${PROJECT_SCRIPT_DIR}/check_hardening.cmake
            -- "$<TARGET_OBJECTS:${program}>" ${archives})
endfunction()

# project_program(NAME MODULE MAIN [INSTALLED_AS FILE] [DESTINATION DIR]
#                 [ALIASES NAME...])
# A program in bin/, made of MAIN (named relative to src/) and MODULE. CMake
# owns the target names "test" and "install", and its Ninja generator
# aliases an output file's name to a target of that name; such a program is
# built under another target name and copied to bin/INSTALLED_AS. With
# STATIC_PROGRAMS, the C++ runtime is linked statically: loading a shared
# libstdc++ roughly doubles the start-up time of a short-lived process. The
# programs of STATIC_PIE_PROGRAMS, which look up no users or groups, take
# the C library in too and start faster than any dynamic program can;
# pidwalk's tests reach into it through LD_PRELOAD, which only works on a
# dynamic one. Without STATIC_PROGRAMS every library is shared, and a
# program needs only those it calls (--as-needed), so that a packager's
# dependency tools find no needless one. The sanitizer build keeps the
# runtime shared, as its interceptors expect.
# The program is installed into the directory DESTINATION names (default
# the binary directory), stripped by `cmake --install --strip` (make
# install-strip). ALIASES are symbolic links to it beside it, in bin/ and
# where it is installed: one executable, told apart by the name it is
# started under.
set(STATIC_PIE_PROGRAMS test_program need)
function(project_program name module main)
  cmake_parse_arguments(ARG "" "INSTALLED_AS;DESTINATION" "ALIASES" ${ARGN})
  if(MODULES_FOR_FUZZING)
    return()
  endif()
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  set(installed_name ${name})
  if(ARG_INSTALLED_AS)
    set(installed_name ${ARG_INSTALLED_AS})
  endif()
  add_executable(${name} ${PRODUCT_SOURCE_DIR}/${main})
  target_compile_options(${name} PRIVATE ${PRODUCT_FLAGS})
  target_link_libraries(${name} PRIVATE ${module})
  if(SANITIZE)
    # every library shared, as the sanitizer's interceptors expect
  elseif(NOT STATIC_PROGRAMS)
    target_link_options(${name} PRIVATE -Wl,--as-needed)
  elseif(name IN_LIST STATIC_PIE_PROGRAMS)
    target_link_options(${name} PRIVATE -static-pie)
  else()
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  reject_exception_machinery(${name} ${module})
  check_hardening(${name} ${module} ${installed_name})
  if(ARG_INSTALLED_AS)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${BIN_DIR}/${ARG_INSTALLED_AS}
      BYPRODUCTS ${BIN_DIR}/${ARG_INSTALLED_AS})
    install(PROGRAMS ${BIN_DIR}/${ARG_INSTALLED_AS}
            DESTINATION ${ARG_DESTINATION})
    # CMake strips only what it installs as a target.
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        set(installed \"${ARG_DESTINATION}/${ARG_INSTALLED_AS}\")
        if(NOT IS_ABSOLUTE \"\${installed}\")
          set(installed \"\${CMAKE_INSTALL_PREFIX}/\${installed}\")
        endif()
        execute_process(COMMAND \"${CMAKE_STRIP}\"
                                \"\$ENV{DESTDIR}\${installed}\"
                        RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"cannot strip \$ENV{DESTDIR}\${installed}\")
        endif()
      endif()")
  else()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})
    install(TARGETS ${name} DESTINATION ${ARG_DESTINATION})
  endif()
  # The links are installed as links. PROGRAM_ALIASES, "ALIAS=PROGRAM" for
  # each, gives the manual pages the same names.
  foreach(alias ${ARG_ALIASES})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${installed_name} ${BIN_DIR}/${alias}
      BYPRODUCTS ${BIN_DIR}/${alias})
    install(PROGRAMS ${BIN_DIR}/${alias} DESTINATION ${ARG_DESTINATION})
    set_property(GLOBAL APPEND PROPERTY PROGRAM_ALIASES "${alias}=${installed_name}")
  endforeach()
endfunction()

# project_e2e_tests(PREFIX TESTS FILE... [LIBRARIES LIBRARY...]
#                   [NEEDS TARGET...] [TIMEOUT SECONDS])
# End-to-end tests: one gtest binary PREFIX_STEM for each FILE of the
# directory, linked with the shared harness and LIBRARIES, built after the
# NEEDS (the programs and helpers that the tests run). Each test may run
# for TIMEOUT seconds (default 300).
function(project_e2e_tests prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "TESTS;LIBRARIES;NEEDS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  foreach(source ${ARG_TESTS})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(${prefix}_${stem} ${source})
    target_link_libraries(${prefix}_${stem} PRIVATE test_harness ${ARG_LIBRARIES}
                          GTest::gtest_main)
    target_compile_options(${prefix}_${stem} PRIVATE ${TEST_CODE_FLAGS})
    if(ARG_NEEDS)
      add_dependencies(${prefix}_${stem} ${ARG_NEEDS})
    endif()
    gtest_discover_tests(${prefix}_${stem} DISCOVERY_MODE PRE_TEST
                         NO_PRETTY_VALUES TEST_PREFIX "${prefix}."
                         PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()

# A shared library that tests preload into a program. The sanitizer build
# loads it ahead of the sanitizer's runtime, so it must not need that.
function(project_preload_library name)
  add_library(${name} SHARED ${ARGN})
  if(SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
    target_link_options(${name} PRIVATE -fno-sanitize=all)
  endif()
endfunction()
