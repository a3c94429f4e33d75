# Authenticode signing of the Windows files that ship, with osslsigncode,
# when the build is given a code-signing certificate and its key (PEM files
# outside the tree; the key's passphrase, if any, from the environment
# variable ZUL_SIGN_KEY_PASSWORD only). Included by the packing scripts:
#   zul_sign(<file> <description>)   SIGN_CERT, SIGN_KEY, [SIGN_TIMESTAMP_URL]
#   zul_sign_state()                 says whether this package is signed
function(zul_sign_state)
  if(SIGN_CERT AND SIGN_KEY)
    message(STATUS "Signing with ${SIGN_CERT}")
  else()
    message(STATUS "unsigned: no signing certificate given (ZUL_SIGN_CERT, ZUL_SIGN_KEY)")
  endif()
endfunction()

function(zul_sign file description)
  if(NOT (SIGN_CERT AND SIGN_KEY))
    return()
  endif()
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(args sign -certs ${SIGN_CERT} -key ${SIGN_KEY} -h sha256 -n "${description}")
  if(DEFINED ENV{ZUL_SIGN_KEY_PASSWORD})
    list(APPEND args -readpass /dev/stdin)
  endif()
  if(SIGN_TIMESTAMP_URL)
    list(APPEND args -ts ${SIGN_TIMESTAMP_URL})
  endif()
  file(REMOVE ${file}.signed)
  if(DEFINED ENV{ZUL_SIGN_KEY_PASSWORD})
    # The passphrase goes from the environment into a pipe: never into a
    # file or onto a command line.
    execute_process(COMMAND sh -c "printf '%s' \"$ZUL_SIGN_KEY_PASSWORD\" | \"$0\" \"$@\""
                            ${OSSLSIGNCODE} ${args} -in ${file} -out ${file}.signed
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  else()
    execute_process(COMMAND ${OSSLSIGNCODE} ${args} -in ${file} -out ${file}.signed
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "signing ${file} failed:\n${out}")
  endif()
  file(RENAME ${file}.signed ${file})
  message(STATUS "Signed ${file}")
endfunction()
