# Configures a fresh Windows tree and builds its zip target alone: the zip
# must build everything it ships (the DLL, the import library, zul.exe) and
# hold all of it.
#   -DSOURCE_DIR=<source tree> -DWORK=<scratch> -DTOOLCHAIN=<toolchain file>
#   -DVERSION=<project version>
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/zip_listing.cmake)

file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/tree)
must(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
     -DZUL_BUILD_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
must(${CMAKE_COMMAND} --build ${tree} --target zip)
set(folder ROZEDORIVez-${VERSION}-win32)
check_zips(${tree}/${folder}.zip ${tree}/${folder}-debug.zip ${folder})
message(STATUS "zip_fresh: checks done")
