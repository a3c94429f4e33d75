# Installs the build into a prefix of its own, checks the installed files,
# builds examples/ against the installed package and runs the host; on
# Windows also makes the zip and links a run-time-free program with the
# MSVC-compatible linker against ROZEDORIVez.lib.
#   -DBUILD_DIR=<build tree> -DSOURCE_DIR=<source tree> -DWORK=<scratch>
#   -DEMULATOR=<wrapper or empty> -DTOOLCHAIN=<toolchain file or empty>
#   -DWINDOWS=ON|OFF -DPACK_KEY=ON|OFF -DSANITIZE=ON|OFF (the library carries the
#   sanitizer run-time, so the host must be built with it too)
cmake_minimum_required(VERSION 3.25)

function(fail msg)
  message(SEND_ERROR "FAIL: ${msg}")
endfunction()

function(must)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
must(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

if(WINDOWS)
  set(files bin/ROZEDORIVez.dll bin/zul.exe lib/ROZEDORIVez.lib lib/libROZEDORIVez.dll.a
            lib/ROZEDORIVez.def README.md)
else()
  set(files lib/libROZEDORIVez.so bin/zul share/doc/ROZEDORIVez/README.md)
endif()
list(APPEND files include/ROZEDORIVez.h include/host_version.h
     lib/cmake/ROZEDORIVez/ROZEDORIVezConfig.cmake
     lib/cmake/ROZEDORIVez/ROZEDORIVezConfigVersion.cmake lib/pkgconfig/ROZEDORIVez.pc)
foreach(f ${files})
  if(NOT EXISTS ${prefix}/${f})
    fail("not installed: ${f}")
  endif()
endforeach()

# The example, configured and built against the installed package only.
set(args -S ${SOURCE_DIR}/examples -B ${WORK}/example -G Ninja -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined)
  list(APPEND args "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
endif()
must(${CMAKE_COMMAND} ${args})
must(${CMAKE_COMMAND} --build ${WORK}/example)

function(check_host program)
  # Files, not pipes: services that Wine starts inherit the standard handles
  # and would keep a pipe open for as long as they live.
  execute_process(COMMAND ${EMULATOR} ${program} RESULT_VARIABLE rc
                  OUTPUT_FILE ${WORK}/host.out ERROR_FILE ${WORK}/host.err
                  WORKING_DIRECTORY ${BUILD_DIR})
  file(READ ${WORK}/host.out out)
  file(READ ${WORK}/host.err err)
  if(NOT rc EQUAL 0)
    fail("${program} exited with ${rc}: ${out} ${err}")
  endif()
  # An empty configuration loads no provider: 0x110000 and its text.
  if(NOT out MATCHES "ZUL_DllInitialize: 0x00110000\ntext: 5b ")
    fail("${program}: unexpected initialisation result:\n${out}")
  endif()
  if(PACK_KEY AND NOT out MATCHES "ZUL_AppPackData: 0x00000000 [0-9a-f]+ \\(16 digits\\)\n")
    fail("${program}: packing failed:\n${out}")
  endif()
  if(NOT out MATCHES "0x270000: 5b ca e4 c8 eb b4 ed 5d\n")
    fail("${program}: wrong text for 0x270000:\n${out}")
  endif()
endfunction()
if(WINDOWS)
  check_host(${WORK}/example/host.exe)
else()
  check_host(${WORK}/example/host)
endif()

# The same host through pkg-config (native).
if(NOT WINDOWS)
  find_program(PKG_CONFIG pkg-config)
  find_program(CC NAMES cc gcc)
  if(PKG_CONFIG AND CC)
    set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ROZEDORIVez OUTPUT_VARIABLE flags
                    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0 OR NOT flags MATCHES "^-I${prefix}/" OR NOT flags MATCHES "-lROZEDORIVez$")
      fail("pkg-config gives '${flags}'")
    endif()
    separate_arguments(flag_list UNIX_COMMAND "${flags}")
    must(${CC} ${sanitize_flags} ${SOURCE_DIR}/examples/host.c -o ${WORK}/host-pc ${flag_list}
         -Wl,-rpath,${prefix}/lib)
    check_host(${WORK}/host-pc)
  endif()
endif()

if(WINDOWS)
  # The zip.
  must(${CMAKE_COMMAND} --build ${BUILD_DIR} --target zip)
  file(GLOB zips ${BUILD_DIR}/ROZEDORIVez-*-win32.zip)
  list(LENGTH zips nzips)
  if(NOT nzips EQUAL 1)
    fail("no zip in ${BUILD_DIR}")
  else()
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zips} OUTPUT_VARIABLE listing)
    foreach(f bin/ROZEDORIVez.dll bin/zul.exe include/ROZEDORIVez.h lib/ROZEDORIVez.lib
              lib/libROZEDORIVez.dll.a README.md)
      if(NOT listing MATCHES "/${f}\n")
        fail("${f} missing from the zip:\n${listing}")
      endif()
    endforeach()
  endif()

  # MSVC-style link: clang for the MSVC target, lld-link, no run-time.
  find_program(CLANG clang)
  find_program(LLD_LINK lld-link)
  if(CLANG AND LLD_LINK)
    must(${CLANG} --target=i686-pc-windows-msvc -ffreestanding -O1 -I${prefix}/include -c
         ${SOURCE_DIR}/tests/tool/msvc_link_check.c -o ${WORK}/msvc_check.obj)
    must(${LLD_LINK} /nologo /nodefaultlib /entry:check_entry /subsystem:console
         ${WORK}/msvc_check.obj ${prefix}/lib/ROZEDORIVez.lib /out:${WORK}/example/msvc_check.exe)
    execute_process(COMMAND ${EMULATOR} ${WORK}/example/msvc_check.exe RESULT_VARIABLE rc
                    OUTPUT_FILE ${WORK}/msvc_check.out ERROR_FILE ${WORK}/msvc_check.err
                    WORKING_DIRECTORY ${BUILD_DIR})
    if(NOT rc EQUAL 0)
      fail("the MSVC-linked program exited with ${rc}")
    endif()
  else()
    message(STATUS "clang or lld-link missing: MSVC-style link not checked")
  endif()
endif()
message(STATUS "package: checks done")
