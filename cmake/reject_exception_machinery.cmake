# SPDX-License-Identifier: MIT
# cmake -DPROGRAM=name -DNM=nm -P reject_exception_machinery.cmake -- FILE...
# Fails when the objects or archives refer to the C++ runtime's throwing
# code (see reject_exception_machinery in modules.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/files_after_separator.cmake)
execute_process(COMMAND "${NM}" -A -C -u ${files}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${files}")
endif()
string(REGEX MATCHALL "[^\n]* U (__cxa_throw|std::__throw_)[^\n]*" found
       "${symbols}")
if(found)
  list(JOIN found "\n" shown)
  message(FATAL_ERROR "${PROGRAM} is built without exceptions, yet these "
                      "objects refer to the C++ runtime's throwing code:\n"
                      "${shown}")
endif()
