# The examples that need no token, as the Windows build runs them under
# Wine (ANSI code page 936): a certificate's fields as text, packing, the
# library loaded at run time with the host's version resource, the minimal
# host. Output goes to files (see package.cmake for why) and is read as
# code page 936.
#   -DBIN=<bin dir> -DEMULATOR=<wine wrapper> -DCERT=<DER certificate>
#   -DWORK=<scratch dir> -DPACK_KEY=ON|OFF
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run name)
  execute_process(COMMAND ${EMULATOR} ${ARGN} RESULT_VARIABLE rc
                  OUTPUT_FILE ${WORK}/${name}.gbk ERROR_FILE ${WORK}/${name}.err
                  WORKING_DIRECTORY ${BIN})
  execute_process(COMMAND iconv -f GBK -t UTF-8 ${WORK}/${name}.gbk
                  OUTPUT_VARIABLE out RESULT_VARIABLE iconv_rc)
  file(READ ${WORK}/${name}.err err)
  if(NOT rc EQUAL 0 OR NOT iconv_rc EQUAL 0)
    message(SEND_ERROR "${name} exited with ${rc} (iconv ${iconv_rc}):\n${out}${err}")
  endif()
  string(REPLACE "\r" "" out "${out}")
  message(STATUS "${name}:\n${out}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

function(expect name line)
  if(NOT out MATCHES "(^|\n)${line}\n")
    message(SEND_ERROR "${name}: no line matching '${line}'")
  endif()
endfunction()

execute_process(COMMAND openssl base64 -A -in ${CERT} -out ${WORK}/cert.b64 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl base64 failed on ${CERT}")
endif()
run(certinfo ${BIN}/example_certinfo.exe Z:${WORK}/cert.b64)
expect(certinfo "subject CN: 广州海然数码科技有限公司")
expect(certinfo "serial number: 1d9d58a78aff02")
expect(certinfo "not after: 20160411160108")
expect(certinfo "public key: 270 bytes, 3082010a02820101[.][.][.]")

run(loader ${BIN}/example_loader.exe)
expect(loader "host version: 2[.]5[.]0[.]17")
expect(loader "text of 0x006100a4: \\[登录失败,口令已锁定，请申请解锁\\]")

if(PACK_KEY)
  file(WRITE ${WORK}/message.txt "0123456789")
  run(pack ${BIN}/example_pack.exe Z:${WORK}/message.txt)
  expect(pack "10 bytes packed into 32 digits")
  expect(pack "[0-9a-f]+")
endif()
