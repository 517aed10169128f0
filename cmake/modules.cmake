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
    gtest_discover_tests(${name}_unit_tests DISCOVERY_MODE PRE_TEST
                         TEST_PREFIX "${name}." PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# A program in bin/. CMake owns the target names "test" and "install", and
# its Ninja generator aliases an output file's name to a target of that
# name; such a program is built under another target name and copied to
# bin/INSTALLED_AS. The C++ runtime is linked statically: loading a shared
# libstdc++ roughly doubles the start-up time of a short-lived process. The
# sanitizer build keeps the runtime shared, as its interceptors expect.
function(project_program name module)
  cmake_parse_arguments(ARG "" "INSTALLED_AS" "" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  target_compile_options(${name} PRIVATE ${PRODUCT_FLAGS})
  target_link_libraries(${name} PRIVATE ${module})
  if(NOT SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(ARG_INSTALLED_AS)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${BIN_DIR}/${ARG_INSTALLED_AS}
      BYPRODUCTS ${BIN_DIR}/${ARG_INSTALLED_AS})
    install(PROGRAMS ${BIN_DIR}/${ARG_INSTALLED_AS} DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BIN_DIR})
    install(TARGETS ${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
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
                         TEST_PREFIX "${prefix}." PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()
