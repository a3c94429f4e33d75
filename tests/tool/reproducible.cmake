# Builds the library twice, in two build folders of different paths and
# depths, and checks that the two give the same bytes: the shared library and
# on Windows the import library and the stripped DLL with its debug file as
# the install makes them, and zul.exe. None may name the source or the
# build folder.
#   -DSOURCE_DIR=<source tree> -DWORK=<scratch> -DTOOLCHAIN=<toolchain file or empty>
#   -DWINDOWS=ON|OFF -DOBJCOPY= -DOBJDUMP= (Windows)
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${WORK})
set(trees ${WORK}/one ${WORK}/second/build-tree)
set(args -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_BUILD_TESTS=OFF)
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(WINDOWS)
  set(targets ROZEDORIVez ROZEDORIVez_implib zul)
  set(products bin/ROZEDORIVez.dll implib/ROZEDORIVez.lib split/ROZEDORIVez.dll
               split/ROZEDORIVez.dll.debug bin/zul.exe)
else()
  # (zul of the build tree names the tree in its run path; it is relinked
  # on installing.)
  set(targets ROZEDORIVez)
  set(products bin/libROZEDORIVez.so.1.0.0)
endif()
foreach(tree ${trees})
  must(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} ${args})
  must(${CMAKE_COMMAND} --build ${tree} --target ${targets})
  if(WINDOWS)
    # The shipped form, made as the install makes it.
    file(MAKE_DIRECTORY ${tree}/split)
    file(COPY_FILE ${tree}/bin/ROZEDORIVez.dll ${tree}/split/ROZEDORIVez.dll)
    must(${CMAKE_COMMAND} -DOBJCOPY=${OBJCOPY} -DOBJDUMP=${OBJDUMP}
         -DFILE=${tree}/split/ROZEDORIVez.dll -P ${SOURCE_DIR}/cmake/SplitDebug.cmake)
  endif()
endforeach()

list(GET trees 0 a)
list(GET trees 1 b)
foreach(p ${products})
  if(NOT EXISTS ${a}/${p} OR NOT EXISTS ${b}/${p})
    fail("${p} was not made")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a}/${p} ${b}/${p} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${p} differs between ${a} and ${b}")
  endif()
  foreach(tree ${trees})
    file(STRINGS ${tree}/${p} named REGEX "${SOURCE_DIR}|${WORK}")
    if(named)
      list(GET named 0 first)
      fail("${tree}/${p} names a folder of its build: ${first}")
    endif()
  endforeach()
endforeach()
message(STATUS "reproducible: ${products}")
