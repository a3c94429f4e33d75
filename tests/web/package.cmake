# What a deployer gets for signing from a web page: the install (which the
# Windows zip is made from) carries zul-web, the host's manifests for
# Chromium's family and for Firefox (on Windows with the path beside them
# and the .reg template), an example zul-web.json, the extension and the
# page library. Under Wine the installed zul-web.exe --check, in a folder
# with spaces as under Program Files, reads the example settings and names
# each problem, with the findings of the zul doctor installed beside it;
# run from another folder and after the registration the README describes.
#   -DBUILD_DIR= -DSOURCE_DIR= -DWORK= -DWINDOWS=ON|OFF -DEXTENSION_ID= -DGECKO_ID= -DEMULATOR=
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(p "${WORK}/Program Files/ROZEDORIVez")
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${p}
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
if(WINDOWS)
  set(bin bin/zul-web.exe bin/zul-web.exe.debug)
  set(web web)
  set(firefox_manifest bin/rozedorivez.zul_web.firefox.json)
else()
  set(bin bin/zul-web)
  set(web share/ROZEDORIVez/web)
  set(firefox_manifest bin/firefox/rozedorivez.zul_web.json)
endif()
foreach(f ${bin} bin/rozedorivez.zul_web.json ${firefox_manifest} bin/zul-web.json.example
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
# Firefox's names the extension by its ID, and carries no allowed_origins
# (Firefox refuses a manifest with it).
file(READ ${p}/${firefox_manifest} fm)
string(JSON fname GET "${fm}" name)
string(JSON fpath GET "${fm}" path)
string(JSON n LENGTH "${fm}" allowed_extensions)
string(JSON ext GET "${fm}" allowed_extensions 0)
string(JSON origins ERROR_VARIABLE no_origins GET "${fm}" allowed_origins)
if(NOT fname STREQUAL "rozedorivez.zul_web" OR NOT n EQUAL 1 OR NOT ext STREQUAL "${GECKO_ID}"
   OR NOT no_origins OR NOT fpath STREQUAL hostpath)
  message(SEND_ERROR "Firefox host manifest: ${fm}")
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

  # --check in the installed folder (its path has spaces): the example
  # settings parse, their provider does not load, no browser has the host
  # registered.
  file(COPY_FILE ${p}/bin/zul-web.json.example ${p}/bin/zul-web.json)
  file(COPY ${BUILD_DIR}/bin/ROZEDORIVez.dll DESTINATION ${p}/bin)
  # The build's Wine prefix, wherever --check runs from; the registration
  # below is undone at the end.
  if(NOT DEFINED ENV{WINEPREFIX})
    set(ENV{WINEPREFIX} ${BUILD_DIR}/wineprefix)
  endif()
  set(hkcu_chrome "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\rozedorivez.zul_web")
  set(hklm_firefox "HKLM\\Software\\Mozilla\\NativeMessagingHosts\\rozedorivez.zul_web")
  foreach(key ${hkcu_chrome} ${hklm_firefox})
    execute_process(COMMAND ${EMULATOR} reg delete ${key} /f OUTPUT_QUIET ERROR_QUIET)
  endforeach()
  function(check_run name cwd expect_rc)
    execute_process(COMMAND ${EMULATOR} ${p}/bin/zul-web.exe --check RESULT_VARIABLE rc
                    WORKING_DIRECTORY ${cwd} OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message(STATUS "zul-web --check (${name}):\n${out}${err}")
    if(NOT rc EQUAL expect_rc)
      message(SEND_ERROR "--check (${name}) exited with ${rc}, expected ${expect_rc}")
    endif()
    foreach(line ${ARGN})
      if(NOT out MATCHES "${line}")
        message(SEND_ERROR "--check (${name}) printed no line matching '${line}'")
      endif()
    endforeach()
    # zul doctor ran on the configuration (the path's spaces reached it as
    # one argument) and its status was its findings', not a failure to run.
    if("${out}${err}" MATCHES "unknown command|could not|ended with status")
      message(SEND_ERROR "--check (${name}): zul doctor did not run as it should")
    endif()
    if(out MATCHES "code [0-9]+ ")
      message(SEND_ERROR "--check (${name}) printed a code in decimal")
    endif()
    set(check_out "${out}" PARENT_SCOPE)
  endfunction()
  set(settings_lines
      "ok       Z:.*zul-web.json parses"
      "ok       allowed origin https://sign.example.com"
      "PROBLEM  the library does not initialise with \"config\": code 0x110000"
      "what to do: run `zul doctor --config"
      "zul doctor [(]the providers and the card[)]:"
      "p11a[.]dll"
      "PROBLEM  zul doctor found a problem [(]above[)]")
  check_run("in its folder" ${p}/bin 1
            "Chrome: not registered" "Edge: not registered" "Chromium: not registered"
            "Firefox: not registered"
            "PROBLEM  no browser has the host registered" ${settings_lines})

  # Registered as the README says (the default value of each key is the
  # manifest's full path), and run from the package's root as
  # README-deploy.txt says: the relative "path" is the manifest's folder's.
  string(REPLACE "/" "\\" chrome_json "${p}/bin/rozedorivez.zul_web.json")
  string(REPLACE "/" "\\" firefox_json "${p}/bin/rozedorivez.zul_web.firefox.json")
  foreach(pair "${hkcu_chrome}|Z:${chrome_json}" "${hklm_firefox}|Z:${firefox_json}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    execute_process(COMMAND ${EMULATOR} reg add ${key} /ve /d ${value} /f RESULT_VARIABLE rc
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "reg add ${key} failed")
    endif()
  endforeach()
  check_run("registered, from the package root" ${p} 1
            "ok       Chrome [(]HKEY_CURRENT_USER.*[)]: registered, Z:.*rozedorivez[.]zul_web[.]json points here"
            "ok       Firefox [(]HKEY_LOCAL_MACHINE.*[)]: registered, Z:.*rozedorivez[.]zul_web[.]firefox[.]json points here"
            ${settings_lines})
  if(check_out MATCHES "no browser has the host registered|does not exist")
    message(SEND_ERROR "--check (registered) did not see the registration or its path")
  endif()
  # From any other folder: the same findings.
  check_run("registered, from another folder" ${WORK} 1
            "ok       Chrome [(]HKEY_CURRENT_USER" "ok       Firefox [(]HKEY_LOCAL_MACHINE"
            ${settings_lines})
  foreach(key ${hkcu_chrome} ${hklm_firefox})
    execute_process(COMMAND ${EMULATOR} reg delete ${key} /f OUTPUT_QUIET ERROR_QUIET)
  endforeach()
elseif(NOT hostpath STREQUAL "@ZUL_WEB_PATH@")
  message(SEND_ERROR "the Linux manifest template's path: ${hostpath}")
endif()
