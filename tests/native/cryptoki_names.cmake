# Writes the names of the numeric constants our Cryptoki declaration defines
# (src/token/cryptoki.h) into an include file for the independent check in
# test_cryptoki_nss.cpp. Only the names are taken; the values come from each
# header when the test compiles. Passes of the include file, chosen by
# ZUL_NAMES_PASS: 1 captures our values, 2 undefines our macros, 3 compares
# with the other header where it defines the name, 4 lists those names.
function(zul_write_cryptoki_names header out)
  file(STRINGS ${header} lines REGEX "^#define (CK[A-Z0-9_]*|NULL_PTR) ")
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "^#define ([A-Z0-9_]+) +(.*)$" "\\1;\\2" parts "${line}")
    list(GET parts 0 name)
    list(GET parts 1 value)
    if(NOT value STREQUAL "*")  # CK_PTR is no number
      list(APPEND names ${name})
    endif()
  endforeach()
  set(capture "")
  set(undefine "")
  set(compare "")
  set(listed "")
  foreach(name ${names})
    string(APPEND capture "ZUL_CAPTURE(${name})\n")
    string(APPEND undefine "#undef ${name}\n")
    string(APPEND compare "#ifdef ${name}\nZUL_COMPARE(${name})\n#endif\n")
    string(APPEND listed "#ifdef ${name}\n\"${name}\",\n#endif\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from ${header}: names only.
#if ZUL_NAMES_PASS == 1
${capture}#elif ZUL_NAMES_PASS == 2
${undefine}#elif ZUL_NAMES_PASS == 3
${compare}#else
${listed}#endif
" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()
