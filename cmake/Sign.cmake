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
  set(command ${OSSLSIGNCODE} sign -certs ${SIGN_CERT} -key ${SIGN_KEY} -h sha256 -n "${description}")
  if(DEFINED ENV{ZUL_SIGN_KEY_PASSWORD})
    # The passphrase goes from the environment into a pipe: never into a
    # file or onto a command line.
    list(PREPEND command sh -c "printf '%s' \"$ZUL_SIGN_KEY_PASSWORD\" | \"$0\" \"$@\"")
    list(APPEND command -readpass /dev/stdin)
  endif()
  if(SIGN_TIMESTAMP_URL)
    list(APPEND command -ts ${SIGN_TIMESTAMP_URL})
  endif()
  file(REMOVE ${file}.signed)
  execute_process(COMMAND ${command} -in ${file} -out ${file}.signed
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "signing ${file} failed:\n${out}")
  endif()
  file(RENAME ${file}.signed ${file})
  message(STATUS "Signed ${file}")
endfunction()
