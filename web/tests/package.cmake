# What a deployer gets for signing from a web page: the install (which the
# Windows zip is made from) carries zul-web, the host's manifest (on
# Windows with the path beside it and the .reg template), an example
# zul-web.json, the extension and the page library. Under Wine the installed
# zul-web.exe --check reads the example settings and names each problem,
# with the findings of the zul doctor installed beside it.
#   -DBUILD_DIR= -DSOURCE_DIR= -DWORK= -DWINDOWS=ON|OFF -DEXTENSION_ID= -DEMULATOR=
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(p ${WORK}/prefix)
if(WINDOWS)
  set(bin bin/zul-web.exe bin/zul-web.exe.debug)
  set(web web)
else()
  set(bin bin/zul-web)
  set(web share/ROZEDORIVez/web)
endif()
foreach(f ${bin} bin/rozedorivez.zul_web.json bin/zul-web.json.example
        ${web}/extension/manifest.json ${web}/extension/background.js ${web}/extension/content.js
        ${web}/extension/pin.html ${web}/extension/pin.js ${web}/extension/pin.css
        ${web}/extension/_locales/en/messages.json ${web}/extension/_locales/zh_CN/messages.json
        ${web}/js/rozedorivez-web.js)
  if(NOT EXISTS ${p}/${f})
    message(SEND_ERROR "not installed: ${f}")
  endif()
endforeach()

# The host's manifest names the extension alone.
file(READ ${p}/bin/rozedorivez.zul_web.json m)
string(JSON name GET "${m}" name)
string(JSON type GET "${m}" type)
string(JSON hostpath GET "${m}" path)
string(JSON n LENGTH "${m}" allowed_origins)
string(JSON origin GET "${m}" allowed_origins 0)
if(NOT name STREQUAL "rozedorivez.zul_web" OR NOT type STREQUAL "stdio" OR NOT n EQUAL 1
   OR NOT origin STREQUAL "chrome-extension://${EXTENSION_ID}/")
  message(SEND_ERROR "host manifest: ${m}")
endif()
# The extension installed is the source's, with its key.
file(READ ${SOURCE_DIR}/web/extension/manifest.json a)
file(READ ${p}/${web}/extension/manifest.json b)
if(NOT a STREQUAL b)
  message(SEND_ERROR "the installed extension manifest differs from the source")
endif()

if(WINDOWS)
  # Beside zul-web.exe the manifest names it relatively; the .reg template
  # registers that manifest for Chrome, Edge and Chromium.
  if(NOT hostpath STREQUAL "zul-web.exe")
    message(SEND_ERROR "host manifest path: ${hostpath}")
  endif()
  # regedit wants CR LF lines (seen in hexadecimal: CMake's text reading
  # does not keep the CR).
  file(READ ${p}/web/rozedorivez.zul_web.reg reg_hex HEX)
  string(FIND "${reg_hex}" "0d0a" crlf)
  file(READ ${p}/web/rozedorivez.zul_web.reg reg)
  string(REPLACE "\r" "" reg "${reg}")
  string(FIND "${reg}" "Windows Registry Editor Version 5.00\n" header)
  if(NOT crlf GREATER 0 OR NOT header EQUAL 0)
    message(SEND_ERROR "the .reg template has no header line or no CR LF")
  endif()
  foreach(key "Google.Chrome" "Microsoft.Edge" "Chromium")
    if(NOT reg MATCHES "SOFTWARE.${key}.NativeMessagingHosts.rozedorivez[.]zul_web[]]\n@=\"[^\"\n]*bin[\\][\\]rozedorivez[.]zul_web[.]json\"")
      message(SEND_ERROR "the .reg template does not register the manifest for ${key}:\n${reg}")
    endif()
  endforeach()

  # --check in the installed folder: the example settings parse, their
  # provider does not load, no browser has the host registered.
  file(COPY_FILE ${p}/bin/zul-web.json.example ${p}/bin/zul-web.json)
  file(COPY ${BUILD_DIR}/bin/ROZEDORIVez.dll DESTINATION ${p}/bin)
  execute_process(COMMAND ${EMULATOR} ${p}/bin/zul-web.exe --check RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "zul-web --check:\n${out}${err}")
  if(NOT rc EQUAL 1)
    message(SEND_ERROR "--check exited with ${rc}, expected 1 (problems)")
  endif()
  foreach(line "Chrome: not registered" "Edge: not registered" "Chromium: not registered"
          "PROBLEM  no browser has the host registered"
          "ok       Z:.*zul-web.json parses"
          "ok       allowed origin https://sign.example.com"
          "PROBLEM  the library does not initialise with \"config\": code 1114112"
          "what to do: run `zul doctor --config"
          "zul doctor [(]the providers and the card[)]:"
          "p11a[.]dll"
          "PROBLEM  zul doctor found a problem")
    if(NOT out MATCHES "${line}")
      message(SEND_ERROR "--check printed no line matching '${line}'")
    endif()
  endforeach()
elseif(NOT hostpath STREQUAL "@ZUL_WEB_PATH@")
  message(SEND_ERROR "the Linux manifest template's path: ${hostpath}")
endif()
