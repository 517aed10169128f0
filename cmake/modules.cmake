# SPDX-License-Identifier: MIT
# Every directory under src/ is one module: a static library made of its .cc
# files (all but main.cc and the *_test.cc files), a unit-test binary made of
# its *_test.cc files, and, where it has a main.cc, a program in bin/.
# Product code is built without exceptions: allocation failure ends the
# process through the "memory exhausted" path instead.

set(PRODUCT_FLAGS -fno-exceptions)

#
# LINKED_INTO_USERS names sources that must be compiled into every executable
# that uses the module instead of sitting in its archive, where a shared
# library linked earlier (the sanitizer runtime) could pre-empt them.
function(project_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;LINKED_INTO_USERS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cc$")
  foreach(linked ${ARG_LINKED_INTO_USERS})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${linked})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PROJECT_MODULES ${name})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${PRODUCT_FLAGS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  foreach(linked ${ARG_LINKED_INTO_USERS})
    target_sources(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/${linked})
  endforeach()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(tests)
    add_executable(${name}_unit_tests ${tests})
    target_link_libraries(${name}_unit_tests PRIVATE ${name} test_harness GTest::gtest_main)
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
  get_target_property(type ${module} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND archives $<TARGET_FILE:${module}>)
    get_target_property(deps ${module} LINK_LIBRARIES)
  else()
    get_target_property(deps ${module} INTERFACE_LINK_LIBRARIES)
  endif()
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
            -P ${PROJECT_SOURCE_DIR}/cmake/reject_exception_machinery.cmake
            -- $<TARGET_OBJECTS:${program}> ${archives}
    COMMENT "Checking ${program} for exception machinery"
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# A test that the hardening flags reached the program (see
# check_hardening.cmake), named after the program as it is installed.
function(check_hardening program module)
  cmake_parse_arguments(ARG "" "AS" "" ${ARGN})
  set(archives "")
  collect_module_archives(${module} archives)
  set(shown ${program})
  if(ARG_AS)
    set(shown ${ARG_AS})
  endif()
  add_test(NAME build.hardening.${shown}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
            -DREADELF=${CMAKE_READELF} -DNM=${CMAKE_NM}
            -DFORTIFIED=${FORTIFIED}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_hardening.cmake
            -- "$<TARGET_OBJECTS:${program}>" ${archives})
endfunction()

# A program in bin/. CMake owns the target names "test" and "install", and
# its Ninja generator aliases an output file's name to a target of that
# name; such a program is built under another target name and copied to
# bin/INSTALLED_AS. The C++ runtime is linked statically: loading a shared
# libstdc++ roughly doubles the start-up time of a short-lived process. The
# programs of STATIC_PIE_PROGRAMS, which look up no users or groups, take
# the C library in too and start faster than any dynamic program can;
# pidwalk's tests reach into it through LD_PRELOAD, which only works on a
# dynamic one. The sanitizer build keeps the runtime shared, as its
# interceptors expect.
option(STATIC_PROGRAMS "Link test and need as static position-independent executables" ON)
set(STATIC_PIE_PROGRAMS test_program need)
# A program is installed into the directory DESTINATION names (default the
# binary directory), stripped by `cmake --install --strip` (make
# install-strip).
function(project_program name module)
  cmake_parse_arguments(ARG "" "INSTALLED_AS;DESTINATION" "" ${ARGN})
  if(NOT ARG_DESTINATION)
    set(ARG_DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  target_compile_options(${name} PRIVATE ${PRODUCT_FLAGS})
  target_link_libraries(${name} PRIVATE ${module})
  if(NOT SANITIZE AND STATIC_PROGRAMS AND name IN_LIST STATIC_PIE_PROGRAMS)
    target_link_options(${name} PRIVATE -static-pie)
  elseif(NOT SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  reject_exception_machinery(${name} ${module})
  check_hardening(${name} ${module} AS ${ARG_INSTALLED_AS})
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
endfunction()

# End-to-end tests: one gtest binary per *_test.cc file in the directory,
# linked with the shared harness.
function(project_e2e_tests prefix)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(source ${tests})
    get_filename_component(stem ${source} NAME_WE)
    add_executable(${prefix}_${stem} ${source})
    target_link_libraries(${prefix}_${stem} PRIVATE test_harness GTest::gtest_main)
    gtest_discover_tests(${prefix}_${stem} DISCOVERY_MODE PRE_TEST
                         NO_PRETTY_VALUES TEST_PREFIX "${prefix}."
                         PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
