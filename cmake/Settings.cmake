# Turns the secret build settings into a generated header of byte arrays.
# An empty setting leaves the feature off (the library answers "not supported").
function(zul_hex_setting name hex bytes out_var)
  if(hex STREQUAL "")
    set(${out_var} "#define ${name}_PRESENT 0\n" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${hex}" len)
  math(EXPR want "${bytes} * 2")
  if(NOT len EQUAL want OR NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${name} must be ${want} hexadecimal digits")
  endif()
  set(body "")
  math(EXPR last "${bytes} - 1")
  foreach(i RANGE 0 ${last})
    math(EXPR pos "${i} * 2")
    string(SUBSTRING "${hex}" ${pos} 2 byte)
    string(APPEND body "0x${byte},")
  endforeach()
  set(${out_var} "#define ${name}_PRESENT 1\n#define ${name}_BYTES {${body}}\n" PARENT_SCOPE)
endfunction()

zul_hex_setting(ZUL_PACK_KEY "${ZUL_PACK_KEY}" 16 pack_def)
zul_hex_setting(ZUL_EQUIPID_ROUND_KEYS "${ZUL_EQUIPID_ROUND_KEYS}" 272 equip_def)
# <setting>_GIVEN, ON or OFF: whether the tree has the feature, for the
# tests that check it.
foreach(setting ZUL_PACK_KEY ZUL_EQUIPID_ROUND_KEYS)
  if("${${setting}}" STREQUAL "")
    set(${setting}_GIVEN OFF)
  else()
    set(${setting}_GIVEN ON)
  endif()
endforeach()
# A tree without a secret setting builds, but the functions that need it
# answer 0x3b0000 (not supported) at run time: say so now.
set(missing "")
if(NOT ZUL_PACK_KEY_GIVEN)
  string(APPEND missing "\n  ZUL_PACK_KEY (32 hex digits): packing will not work; ZUL_AppPackData, "
                        "zul pack and zul unpack answer 0x3b0000.")
endif()
if(NOT ZUL_EQUIPID_ROUND_KEYS_GIVEN)
  string(APPEND missing "\n  ZUL_EQUIPID_ROUND_KEYS (544 hex digits): equipment IDs will not work; "
                        "ZUL_AppGetEquipID answers 0x3b0000 for a token label, zul label makes none.")
endif()
if(missing)
  message(WARNING "Secret build settings missing:${missing}\n"
                  "Pass them with -D<name>=<hex> (scripts/test-settings.sh holds the public test "
                  "values); the rest of the library works without them.")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/zul_settings.h
     CONTENT "// Generated from the build settings; not part of the source.\n#pragma once\n${pack_def}${equip_def}")
