# Compiles header_check.c against the public header as the hosts' compilers
# would: C89, C99 and C++ with -pedantic -Werror, and with an old MSVC's
# _MSC_VER in front of a <stdint.h> that must not be read.
#   -DCC=<C compiler> -DCXX=<C++ compiler> -DINCLUDE=<include dir>
#   -DSOURCE=<header_check.c> -DWORK=<scratch dir> -DREADME=<README.md>
# The README's C example is compiled the same way, so that it stays true.
cmake_minimum_required(VERSION 3.25)
set(header_check ${SOURCE})
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/nostdint)
file(WRITE ${WORK}/nostdint/stdint.h "#error \"this compiler has no stdint.h\"\n")

set(failed "")
function(variant name compiler)
  execute_process(COMMAND ${compiler} ${ARGN} -pedantic -Wall -Wextra -Werror -I${INCLUDE}
                          -c ${SOURCE} -o ${WORK}/${name}.o
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: the header does not compile\n${out}${err}")
  else()
    message(STATUS "${name}: ok")
  endif()
endfunction()

variant(c89 ${CC} -std=c89)
variant(c99 ${CC} -std=c99)
variant(cxx98 ${CXX} -x c++ -std=c++98)
variant(cxx17 ${CXX} -x c++ -std=c++17)
variant(c89_msc1500 ${CC} -std=c89 -D_MSC_VER=1500 -I${WORK}/nostdint)
variant(cxx_msc1500 ${CXX} -x c++ -std=c++98 -D_MSC_VER=1500 -I${WORK}/nostdint)

file(READ ${README} readme)
string(REGEX MATCH "```c\n([^`]*)```" snippet "${readme}")
if(CMAKE_MATCH_1 STREQUAL "")
  message(SEND_ERROR "no C example in ${README}")
endif()
file(WRITE ${WORK}/readme_example.c "${CMAKE_MATCH_1}")
set(SOURCE ${WORK}/readme_example.c)
variant(readme_c89 ${CC} -std=c89)
variant(readme_cxx ${CXX} -x c++ -std=c++98)
set(SOURCE ${header_check})

# The stand-in must really stop a compiler that reads it, or the two
# variants above prove nothing.
execute_process(COMMAND ${CC} -std=c99 -I${WORK}/nostdint -I${INCLUDE} -c ${SOURCE}
                        -o ${WORK}/must_fail.o
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(SEND_ERROR "the stand-in stdint.h was not read: the no-stdint variants are void")
endif()
