# Adds the project to another build with add_subdirectory(), as a host's own
# build would, and builds the library, zul and a host program that links the
# library target and calls it.
#   -DSOURCE_DIR=<source tree> -DWORK=<scratch> -DCC=<C compiler> -DCXX=<C++ compiler>
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/outer/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(outer_host C CXX)
add_subdirectory(\"${SOURCE_DIR}\" rozedorivez)
add_executable(outer_host main.c)
target_link_libraries(outer_host PRIVATE ROZEDORIVez)
")
file(WRITE ${WORK}/outer/main.c "#include <stdio.h>
#include \"ROZEDORIVez.h\"
int main(void) {
  const char* text = ZUL_GetErrInfo(0);
  if (text == NULL) return 1;
  printf(\"linked: %u.%u.%u\\n\", ZUL_VERSION_MAJOR, ZUL_VERSION_MINOR, ZUL_VERSION_PATCH);
  return 0;
}
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/outer -B ${WORK}/build -G Ninja
                        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=${CC}
                        -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the outer build failed (${rc}):\n${out}\n${err}")
endif()
# Configured without the secret settings: the configure step names both and
# what will not work without each.
foreach(line "ZUL_PACK_KEY \\(32 hex digits\\): packing will not work"
        "ZUL_EQUIPID_ROUND_KEYS \\(544 hex digits\\): equipment IDs will not work")
  if(NOT err MATCHES "Secret build settings missing:.*${line}")
    fail("configuring without the secret settings does not say '${line}':\n${err}")
  endif()
endforeach()
# The tests stay out of a build that adds the project.
if(EXISTS ${WORK}/build/rozedorivez/tests)
  fail("the project's tests are configured in the outer build")
endif()
must(${CMAKE_COMMAND} --build ${WORK}/build --target outer_host zul)
foreach(product rozedorivez/bin/zul rozedorivez/generated/zul_settings.h outer_host)
  if(NOT EXISTS ${WORK}/build/${product})
    fail("the outer build has no ${product}")
  endif()
endforeach()
capture(out ${WORK}/build/outer_host)
if(NOT out MATCHES "^linked: [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  fail("the outer host printed '${out}'")
endif()
