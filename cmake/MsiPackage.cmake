# Builds the Windows installer from the install of the 32-bit build, with
# wixl: per machine into [ProgramFilesFolder]ROZEDORIVez\, the runtime (the
# DLL, zul.exe, zul-web.exe, the extension, the page library) as one feature
# and the development files (header, import libraries, C# binding, CMake and
# pkg-config files, examples) as a second one that a deployment may leave
# out (ADDLOCAL=Runtime).
#
# At install zul-web.exe --register writes the host's manifests beside it
# with its absolute path and the registry values for Chrome, Edge, Chromium
# and Firefox under HKLM; the MSI's own registry table holds the same values
# (the 32-bit view, which a 32-bit package writes), so that they go with the
# product. zul-web.exe --write-settings writes zul-web.json from the
# properties ZULCONFIG, ZULORIGINS and ZULLOG unless a zul-web.json is there;
# an uninstall removes it. An upgrade keeps the deployer's: before the older
# version is removed, its zul-web.exe --keep-settings sets the file aside,
# and --write-settings puts it back. (The older version's removal cannot
# tell an upgrade from an uninstall everywhere: Wine's msiexec removes it
# without UPGRADINGPRODUCTCODE.)
#   -DBUILD_DIR= -DSOURCE_DIR= -DOUT=<.msi> -DVERSION= -DEXTENSION_ID= [-DSIGN_CERT= -DSIGN_KEY=
#   -DSIGN_TIMESTAMP_URL=] [-DSTAGE=<folder>]
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Sign.cmake)
if(NOT STAGE)
  set(STAGE ${BUILD_DIR}/msi-stage)
endif()
set(files ${STAGE}/files)
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${files}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
# The debug files stay in the debug zip; the manifests are written at
# install (with the installed path); the .reg template is for the zip.
file(GLOB_RECURSE unwanted ${files}/*.debug)
list(APPEND unwanted ${files}/bin/rozedorivez.zul_web.json ${files}/web/rozedorivez.zul_web.reg)
file(REMOVE ${unwanted})
file(COPY ${SOURCE_DIR}/examples/ DESTINATION ${files}/examples)

zul_sign_state()
zul_sign(${files}/bin/ROZEDORIVez.dll "ROZEDORIVez")
zul_sign(${files}/bin/zul.exe "ROZEDORIVez zul")
zul_sign(${files}/bin/zul-web.exe "ROZEDORIVez zul-web")

# Identifiers: a letter and the path's hash (the path itself may hold
# characters an identifier may not).
function(zul_msi_id out prefix path)
  string(MD5 h "${path}")
  string(SUBSTRING ${h} 0 24 h)
  set(${out} ${prefix}${h} PARENT_SCOPE)
endfunction()

# The Directory elements, nested, with each folder's components inside.
function(zul_msi_folder rel indent out)
  set(xml "")
  file(GLOB children RELATIVE ${files}/${rel} LIST_DIRECTORIES true ${files}/${rel}/*)
  list(SORT children)
  foreach(child ${children})
    if(rel STREQUAL ".")
      set(path ${child})
    else()
      set(path ${rel}/${child})
    endif()
    if(IS_DIRECTORY ${files}/${path})
      zul_msi_id(id d ${path})
      zul_msi_folder(${path} "${indent}  " inner)
      string(APPEND xml "${indent}<Directory Id=\"${id}\" Name=\"${child}\">\n${inner}${indent}</Directory>\n")
    else()
      zul_msi_id(cid c ${path})
      if(path STREQUAL "bin/zul-web.exe")
        set(fid zulweb_exe)
      else()
        zul_msi_id(fid f ${path})
      endif()
      set(source files/${path})
      string(APPEND xml "${indent}<Component Id=\"${cid}\" Guid=\"*\">\n")
      string(APPEND xml "${indent}  <File Id=\"${fid}\" Source=\"${source}\" KeyPath=\"yes\"/>\n")
      string(APPEND xml "${indent}</Component>\n")
      if(path MATCHES "^(include|lib|examples)/")
        set_property(GLOBAL APPEND PROPERTY zul_dev ${cid})
      else()
        set_property(GLOBAL APPEND PROPERTY zul_runtime ${cid})
      endif()
    endif()
  endforeach()
  set(${out} "${xml}" PARENT_SCOPE)
endfunction()
zul_msi_folder(. "          " tree)

# The registration the product owns: every browser family's key under HKLM.
set(host rozedorivez.zul_web)
set(registry "")
foreach(family "Google\\Chrome" "Microsoft\\Edge" "Chromium" "Mozilla")
  if(family STREQUAL "Mozilla")
    set(manifest "[INSTALLDIR]bin\\firefox\\${host}.json")
  else()
    set(manifest "[INSTALLDIR]bin\\${host}.json")
  endif()
  string(APPEND registry "            <RegistryValue Root=\"HKLM\" Key=\"Software\\${family}\\NativeMessagingHosts\\${host}\" Type=\"string\" Value=\"${manifest}\"/>\n")
endforeach()

# Optional force-install policies of the extension, each written only when
# its property is set (the components' conditions, added below): the
# Chromium family's ExtensionInstallForcelist "<ID>;<update URL>" and
# Firefox's Extensions\Install list (the URL of the signed add-on). A list
# policy is read from the values 1, 2, ...: this is entry 1. Each entry:
# name|vendor|key|value|condition property[|name of the remembered URL].
set(policies "")
set(conditions "")
foreach(policy "chrome|Google\\Chrome|ExtensionInstallForcelist|${EXTENSION_ID}\;[ZULEXTENSIONURL]|ZULEXTENSIONURL|ExtensionUrl"
               "edge|Microsoft\\Edge|ExtensionInstallForcelist|${EXTENSION_ID}\;[ZULEXTENSIONURL]|ZULEXTENSIONURL"
               "chromium|Chromium|ExtensionInstallForcelist|${EXTENSION_ID}\;[ZULEXTENSIONURL]|ZULEXTENSIONURL"
               "firefox|Mozilla\\Firefox|Extensions\\Install|[ZULFIREFOXEXTENSIONURL]|ZULFIREFOXEXTENSIONURL|FirefoxExtensionUrl")
  string(REPLACE "|" ";" parts "${policy}")
  list(GET parts 0 name)
  list(GET parts 1 vendor)
  list(GET parts 2 key)
  list(GET parts 3 value)
  list(GET parts 4 property)
  string(APPEND policies "          <Component Id=\"policy_${name}\" Guid=\"*\">
            <RegistryValue Root=\"HKLM\" Key=\"Software\\Policies\\${vendor}\\${key}\" Name=\"1\" Type=\"string\" Value=\"${value}\"/>\n")
  list(LENGTH parts n)
  if(n GREATER 5)
    # The URL remembered, so that an upgrade without the property keeps the
    # policy and the uninstall finds it to remove.
    list(GET parts 5 saved)
    string(APPEND policies "            <RegistryValue Root=\"HKLM\" Key=\"Software\\ROZEDORIVez\" Name=\"${saved}\" Type=\"string\" Value=\"[${property}]\"/>\n")
  endif()
  string(APPEND policies "          </Component>\n")
  set_property(GLOBAL APPEND PROPERTY zul_runtime policy_${name})
  list(APPEND conditions "UPDATE `Component` SET `Condition` = '${property}' WHERE `Component` = 'policy_${name}'")
endforeach()

set(refs_runtime "")
get_property(runtime GLOBAL PROPERTY zul_runtime)
foreach(c ${runtime})
  string(APPEND refs_runtime "      <ComponentRef Id=\"${c}\"/>\n")
endforeach()
set(refs_dev "")
get_property(dev GLOBAL PROPERTY zul_dev)
foreach(c ${dev})
  string(APPEND refs_dev "      <ComponentRef Id=\"${c}\"/>\n")
endforeach()

# The upgrade code is the product's for good: every version has it, so that a
# newer one replaces an older one in place.
set(upgrade_code 6B0E5B4C-1D2A-4F8E-9C3B-7A5D2E1F4C60)
# Each argument ends in a space inside its quotes: a folder ending in a
# backslash would otherwise escape the closing quote (zul-web trims it).
set(settings_args "--write-settings &quot;[ZULCONFIG] &quot; &quot;[ZULORIGINS] &quot; &quot;[ZULLOG] &quot;")
file(WRITE ${STAGE}/ROZEDORIVez.wxs "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Product Id=\"*\" Name=\"ROZEDORIVez ${VERSION}\" Version=\"${VERSION}\" Manufacturer=\"The ROZEDORIVez developers\"
           UpgradeCode=\"${upgrade_code}\" Language=\"1033\" Codepage=\"1252\">
    <Package InstallerVersion=\"200\" Compressed=\"yes\" InstallScope=\"perMachine\"
             Description=\"ROZEDORIVez ${VERSION}: PKI library for USB tokens, zul, zul-web\"/>
    <MajorUpgrade DowngradeErrorMessage=\"A newer version of ROZEDORIVez is installed.\"/>
    <Media Id=\"1\" Cabinet=\"rozedorivez.cab\" EmbedCab=\"yes\"/>
    <Property Id=\"ZULCONFIG\"/>
    <Property Id=\"ZULORIGINS\"/>
    <Property Id=\"ZULLOG\"/>
    <Property Id=\"ZULEXTENSIONURL\"/>
    <Property Id=\"ZULFIREFOXEXTENSIONURL\"/>
    <Property Id=\"SAVEDEXTENSIONURL\">
      <RegistrySearch Id=\"SavedExtensionUrl\" Root=\"HKLM\" Key=\"Software\\ROZEDORIVez\" Name=\"ExtensionUrl\" Type=\"raw\"/>
    </Property>
    <Property Id=\"SAVEDFIREFOXEXTENSIONURL\">
      <RegistrySearch Id=\"SavedFirefoxExtensionUrl\" Root=\"HKLM\" Key=\"Software\\ROZEDORIVez\" Name=\"FirefoxExtensionUrl\" Type=\"raw\"/>
    </Property>
    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>
    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">
      <Directory Id=\"ProgramFilesFolder\">
        <Directory Id=\"INSTALLDIR\" Name=\"ROZEDORIVez\">
          <Component Id=\"registration\" Guid=\"{2F7C1E3A-5B6D-4E8F-A1C2-3D4E5F607182}\">
${registry}          </Component>
${policies}${tree}        </Directory>
      </Directory>
    </Directory>
    <Feature Id=\"Runtime\" Title=\"ROZEDORIVez\" Level=\"1\" Absent=\"disallow\">
      <ComponentRef Id=\"registration\"/>
${refs_runtime}    </Feature>
    <Feature Id=\"Development\" Title=\"Development files\" Level=\"1\">
${refs_dev}    </Feature>
    <CustomAction Id=\"DefaultLog\" Property=\"ZULLOG\" Value=\"[CommonAppDataFolder]ROZEDORIVez\"/>
    <CustomAction Id=\"SavedExtensionUrl\" Property=\"ZULEXTENSIONURL\" Value=\"[SAVEDEXTENSIONURL]\"/>
    <CustomAction Id=\"SavedFirefoxExtensionUrl\" Property=\"ZULFIREFOXEXTENSIONURL\" Value=\"[SAVEDFIREFOXEXTENSIONURL]\"/>
    <CustomAction Id=\"Register\" FileKey=\"zulweb_exe\" ExeCommand=\"--register\"
                  Execute=\"deferred\" Impersonate=\"no\" Return=\"check\"/>
    <CustomAction Id=\"WriteSettings\" FileKey=\"zulweb_exe\" ExeCommand=\"${settings_args}\"
                  Execute=\"deferred\" Impersonate=\"no\" Return=\"ignore\"/>
    <CustomAction Id=\"Unregister\" FileKey=\"zulweb_exe\" ExeCommand=\"--unregister --settings\"
                  Execute=\"deferred\" Impersonate=\"no\" Return=\"ignore\"/>
    <InstallExecuteSequence>
      <Custom Action=\"DefaultLog\" Sequence=\"990\">NOT ZULLOG</Custom>
      <Custom Action=\"SavedExtensionUrl\" Sequence=\"991\">NOT ZULEXTENSIONURL AND SAVEDEXTENSIONURL</Custom>
      <Custom Action=\"SavedFirefoxExtensionUrl\" Sequence=\"992\">NOT ZULFIREFOXEXTENSIONURL AND SAVEDFIREFOXEXTENSIONURL</Custom>
      <RemoveExistingProducts Sequence=\"1450\"/>
      <Custom Action=\"KeepSettings\" Sequence=\"1440\">WIX_UPGRADE_DETECTED AND NOT REMOVE</Custom>
      <Custom Action=\"Unregister\" Sequence=\"3400\">REMOVE=\"ALL\"</Custom>
      <Custom Action=\"Register\" Sequence=\"4010\">NOT REMOVE</Custom>
      <Custom Action=\"WriteSettings\" Sequence=\"4011\">NOT REMOVE</Custom>
    </InstallExecuteSequence>
  </Product>
</Wix>
")
find_program(WIXL wixl REQUIRED)
execute_process(COMMAND ${WIXL} -a x86 -o ${OUT} ROZEDORIVez.wxs WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT})
  message(FATAL_ERROR "wixl failed (${rc}):\n${out}")
endif()
# The older version's zul-web.exe, run from its folder before it is removed
# (a program in a folder, type 34, its failure ignored, 64): wixl writes no
# such action, msibuild adds it.
find_program(MSIBUILD msibuild REQUIRED)
# The policies' conditions: wixl writes no component condition either, and
# no secure property.
foreach(query
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('KeepSettings', 98, 'INSTALLDIR', '\"[INSTALLDIR]bin\\zul-web.exe\" --keep-settings')"
    ${conditions}
    # The deployer's properties reach the elevated part of the install.
    "UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;ZULCONFIG;ZULORIGINS;ZULLOG;ZULEXTENSIONURL;ZULFIREFOXEXTENSIONURL' WHERE `Property` = 'SecureCustomProperties'")
  execute_process(COMMAND ${MSIBUILD} ${OUT} -q "${query}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msibuild failed (${rc}) on ${query}:\n${out}")
  endif()
endforeach()
zul_sign(${OUT} "ROZEDORIVez ${VERSION}")
message(STATUS "Packed ${OUT}")
