# Installs the build into a staging folder and packs two zips:
#   <NAME>.zip        what a deployer ships (stripped binaries, headers,
#                     import libraries, package files, README.txt)
#   <NAME>-debug.zip  the binaries' .debug files, in the same layout
# Entries are in sorted order; with SOURCE_DATE_EPOCH set every entry is dated
# that moment instead of its build time.
#   -DBUILD_DIR=<build tree> -DNAME=<package folder name>
#   [-DSIGN_CERT= -DSIGN_KEY= -DSIGN_TIMESTAMP_URL=] (cmake/Sign.cmake)
set(stage ${BUILD_DIR}/zip-stage)
file(REMOVE_RECURSE ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage}/main/${NAME}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE debug_files RELATIVE ${stage}/main ${stage}/main/*.debug)
foreach(f ${debug_files})
  get_filename_component(d ${stage}/debug/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${d})
  file(RENAME ${stage}/main/${f} ${stage}/debug/${f})
endforeach()

# Authenticode signatures when the build is given a certificate and key.
include(${CMAKE_CURRENT_LIST_DIR}/Sign.cmake)
zul_sign_state()
foreach(f ROZEDORIVez.dll zul.exe zul-web.exe)
  if(EXISTS ${stage}/main/${NAME}/bin/${f})
    zul_sign(${stage}/main/${NAME}/bin/${f} "ROZEDORIVez ${f}")
  endif()
endforeach()

set(mtime "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)
  set(mtime "--mtime=${date}")
endif()
foreach(part main debug)
  if(part STREQUAL "main")
    set(zip ${BUILD_DIR}/${NAME}.zip)
  else()
    set(zip ${BUILD_DIR}/${NAME}-debug.zip)
  endif()
  file(REMOVE ${zip})
  file(GLOB_RECURSE entries RELATIVE ${stage}/${part} ${stage}/${part}/*)
  list(SORT entries)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip ${mtime} -- ${entries}
                  WORKING_DIRECTORY ${stage}/${part} COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Packed ${zip}")
endforeach()
