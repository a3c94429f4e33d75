# Installing and packaging: the headers, the library, zul, a CMake package
# (find_package(ROZEDORIVez) -> ROZEDORIVez::ROZEDORIVez) and a pkg-config
# file. On Windows also version resources, an import library made from the
# export list, which MinGW and MSVC linkers both take, stripped binaries with
# their debug files, and the zips.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZUL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ROZEDORIVez)
# The headers sit in a folder of their own: host_version.h is too common a
# name for the top of an include directory.
set(ZUL_INSTALL_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/ROZEDORIVez)
set(ZUL_VENDOR "The ROZEDORIVez developers")
set(ZUL_COPYRIGHT "Copyright (C) 2026 ${ZUL_VENDOR}")

if(WIN32)
  find_program(ZUL_OBJDUMP NAMES i686-w64-mingw32-objdump objdump REQUIRED)
  find_program(ZUL_OBJCOPY NAMES i686-w64-mingw32-objcopy objcopy REQUIRED)
endif()

# Windows: the version resource of a shipped binary, from the project version.
#   zul_version_resource(<target> <file type: 0x1 program, 0x2 DLL> <description>)
function(zul_version_resource target filetype description)
  set(ZUL_RC_FILETYPE ${filetype})
  set(ZUL_RC_DESCRIPTION "${description}")
  get_target_property(ZUL_RC_INTERNAL_NAME ${target} OUTPUT_NAME)
  if(NOT ZUL_RC_INTERNAL_NAME)
    set(ZUL_RC_INTERNAL_NAME ${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(ZUL_RC_FILENAME ${ZUL_RC_INTERNAL_NAME}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(ZUL_RC_FILENAME ${ZUL_RC_INTERNAL_NAME}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in
                 ${PROJECT_BINARY_DIR}/generated/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated/${target}.rc)
  # The PE header's image version: the DLL has it from its VERSION property.
  # A program cannot (VERSION would rename it zul-1.0.0.exe with a link), and
  # the link rule passes the 0.0 of an unversioned target after the link
  # options: the linker takes the last value, so it goes with the libraries,
  # which come after.
  if(NOT type STREQUAL "SHARED_LIBRARY")
    target_link_libraries(${target} PRIVATE -Wl,--major-image-version,${PROJECT_VERSION_MAJOR}
                          -Wl,--minor-image-version,${PROJECT_VERSION_MINOR})
  endif()
endfunction()

# Windows: an installed binary ships stripped; its debug information goes to
# <name>.debug beside it, which the binary names in its .gnu_debuglink.
#   zul_install_split_debug(<target> <install folder>)
function(zul_install_split_debug target destination)
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" -DOBJCOPY=${ZUL_OBJCOPY} -DOBJDUMP=${ZUL_OBJDUMP}
                  \"-DFILE=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
                  -P \"${PROJECT_SOURCE_DIR}/cmake/SplitDebug.cmake\" COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

if(WIN32)
  # A host calls the __stdcall exports by their decorated names (_name@N,
  # N = 4 bytes per argument on 32-bit Windows) and the DLL exports them
  # undecorated; dlltool -k makes the import library that joins the two.
  find_program(ZUL_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  file(READ ${PROJECT_SOURCE_DIR}/include/ROZEDORIVez.h zul_header)
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/ROZEDORIVez.def zul_exports REGEX "^[ \t]+ZUL_")
  set(zul_decorated "LIBRARY ROZEDORIVez.dll\nEXPORTS\n")
  foreach(line ${zul_exports})
    string(STRIP "${line}" name)
    if(NOT zul_header MATCHES "ZUL_CALL ${name}\\(([^)]*)\\)")
      message(FATAL_ERROR "${name} is in the export list but not in the header")
    endif()
    string(STRIP "${CMAKE_MATCH_1}" params)
    if(params STREQUAL "void" OR params STREQUAL "")
      set(bytes 0)
    else()
      string(REGEX MATCHALL "," commas "${params}")
      list(LENGTH commas n)
      math(EXPR bytes "4 * (${n} + 1)")
    endif()
    string(APPEND zul_decorated "    ${name}@${bytes}\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/include/ROZEDORIVez.h ${PROJECT_SOURCE_DIR}/src/ROZEDORIVez.def)
  file(WRITE ${PROJECT_BINARY_DIR}/implib/ROZEDORIVez-stdcall.def "${zul_decorated}")
  set(ZUL_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/implib/ROZEDORIVez.lib)
  add_custom_command(
    OUTPUT ${ZUL_IMPORT_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${ZUL_DLLTOOL} -DOBJCOPY=${ZUL_OBJCOPY} -DAR=${CMAKE_AR}
            -DDEF=${PROJECT_BINARY_DIR}/implib/ROZEDORIVez-stdcall.def -DOUT=${ZUL_IMPORT_LIBRARY}
            -DWORK=${PROJECT_BINARY_DIR}/implib/members -P ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary.cmake
    DEPENDS ${PROJECT_BINARY_DIR}/implib/ROZEDORIVez-stdcall.def ${PROJECT_SOURCE_DIR}/cmake/ImportLibrary.cmake
    COMMENT "Import library ROZEDORIVez.lib from the export list")
  add_custom_target(ROZEDORIVez_implib ALL DEPENDS ${ZUL_IMPORT_LIBRARY})
  add_library(ROZEDORIVez_import INTERFACE)
  target_link_libraries(ROZEDORIVez_import INTERFACE ${ZUL_IMPORT_LIBRARY})
  target_include_directories(ROZEDORIVez_import INTERFACE ${PROJECT_SOURCE_DIR}/include)
  add_dependencies(ROZEDORIVez_import ROZEDORIVez_implib)

  zul_version_resource(ROZEDORIVez 0x2 "ROZEDORIVez PKI library for USB tokens")
  install(TARGETS ROZEDORIVez RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  zul_install_split_debug(ROZEDORIVez ${CMAKE_INSTALL_BINDIR})
  # The same archive serves both: ROZEDORIVez.lib for MSVC, the .dll.a name
  # for MinGW's -lROZEDORIVez.
  install(FILES ${ZUL_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${ZUL_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RENAME libROZEDORIVez.dll.a)
  install(FILES ${PROJECT_SOURCE_DIR}/src/ROZEDORIVez.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The deployer's README (not the source build's), with Windows line ends.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-deploy.txt ${PROJECT_BINARY_DIR}/package/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
  set(ZUL_CONFIG_LOCATION "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_BINDIR}/ROZEDORIVez.dll")
  set(ZUL_CONFIG_IMPLIB "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/ROZEDORIVez.lib")
  set(ZUL_CONFIG_SONAME "")
else()
  # libROZEDORIVez.so.1.0.0 and its two links.
  install(TARGETS ROZEDORIVez LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(ZUL_CONFIG_LOCATION
      "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/libROZEDORIVez.so.${PROJECT_VERSION}")
  set(ZUL_CONFIG_IMPLIB "")
  set(ZUL_CONFIG_SONAME "libROZEDORIVez.so.${PROJECT_VERSION_MAJOR}")
endif()
# The C# binding is one source file a host adds to its project: beside the
# header it stands for.
install(FILES ${PROJECT_SOURCE_DIR}/include/ROZEDORIVez.h ${PROJECT_SOURCE_DIR}/include/host_version.h
              ${PROJECT_SOURCE_DIR}/bindings/csharp/ROZEDORIVez.cs
        DESTINATION ${ZUL_INSTALL_HEADER_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ROZEDORIVezConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/package/ROZEDORIVezConfig.cmake
                              INSTALL_DESTINATION ${ZUL_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/ROZEDORIVezConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/ROZEDORIVezConfig.cmake
              ${PROJECT_BINARY_DIR}/package/ROZEDORIVezConfigVersion.cmake
        DESTINATION ${ZUL_PACKAGE_DIR})
# Relocatable: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH ZUL_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" ZUL_PC_PREFIX "${ZUL_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ROZEDORIVez.pc.in ${PROJECT_BINARY_DIR}/package/ROZEDORIVez.pc
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/ROZEDORIVez.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Windows zips: `ninja zip` installs into a staging folder and packs the
# package, and the debug files beside it into a second zip of the same
# layout (unpacked over the first, each .debug lands beside its binary).
if(WIN32)
  # The zip's and the MSI's binaries are signed when the build is given a
  # code-signing certificate and key (paths to files outside the tree).
  set(ZUL_SIGN_CERT "$ENV{ZUL_SIGN_CERT}" CACHE FILEPATH "Code-signing certificate (PEM) for Authenticode")
  set(ZUL_SIGN_KEY "$ENV{ZUL_SIGN_KEY}" CACHE FILEPATH "Its private key (PEM); a passphrase comes from ZUL_SIGN_KEY_PASSWORD")
  set(ZUL_SIGN_TIMESTAMP_URL "" CACHE STRING "Time-stamping server for the signatures (optional)")
  set(ZUL_SIGN_ARGS "-DSIGN_CERT=${ZUL_SIGN_CERT}" "-DSIGN_KEY=${ZUL_SIGN_KEY}"
      "-DSIGN_TIMESTAMP_URL=${ZUL_SIGN_TIMESTAMP_URL}")
  add_custom_target(zip
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DNAME=ROZEDORIVez-${PROJECT_VERSION}-win32
            ${ZUL_SIGN_ARGS} -P ${PROJECT_SOURCE_DIR}/cmake/ZipPackage.cmake
    COMMENT "Packing ROZEDORIVez-${PROJECT_VERSION}-win32.zip and its debug files"
    VERBATIM)
  add_dependencies(zip ROZEDORIVez ROZEDORIVez_implib)
  # The MSI (cmake/MsiPackage.cmake), from the same install; defined once
  # the whole tree is read, for the extension's ID (web/).
  function(zul_define_msi_target)
    add_custom_target(msi
      COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
              -DOUT=${PROJECT_BINARY_DIR}/ROZEDORIVez-${PROJECT_VERSION}-win32.msi -DVERSION=${PROJECT_VERSION}
              -DEXTENSION_ID=${ZUL_WEB_EXTENSION_ID} ${ZUL_SIGN_ARGS}
              -P ${PROJECT_SOURCE_DIR}/cmake/MsiPackage.cmake
      COMMENT "Packing ROZEDORIVez-${PROJECT_VERSION}-win32.msi"
      VERBATIM)
    add_dependencies(msi zip)
  endfunction()
  cmake_language(DEFER CALL zul_define_msi_target)
  # zul is defined after this file (tools/): the zip waits for it once the
  # whole tree is read, so that it never packs a missing or stale zul.exe.
  function(zul_zip_depends_on_tool)
    if(TARGET zul)
      add_dependencies(zip zul)
    endif()
  endfunction()
  cmake_language(DEFER CALL zul_zip_depends_on_tool)
endif()

# The Debian packages (Linux): `ninja deb` packs build/deb/*.deb from the
# install (cmake/DebPackages.cmake). Defined once the whole tree is read: it
# needs zul and zul-web, and the web host's settings.
set(ZUL_DEB_MAINTAINER "The ROZEDORIVez developers <packages@rozedorivez.example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
function(zul_define_deb_target)
  add_custom_target(deb
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUT=${PROJECT_BINARY_DIR}/deb -DVERSION=${PROJECT_VERSION} -DHOST_NAME=${ZUL_WEB_HOST_NAME}
            "-DMAINTAINER=${ZUL_DEB_MAINTAINER}"
            -P ${PROJECT_SOURCE_DIR}/cmake/DebPackages.cmake
    COMMENT "Packing the Debian packages into deb/"
    VERBATIM)
  add_dependencies(deb ROZEDORIVez zul zul-web)
endfunction()
if(NOT WIN32)
  cmake_language(DEFER CALL zul_define_deb_target)
endif()

# The packages' tests are registered in tests/install/CMakeLists.txt.
