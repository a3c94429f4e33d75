# Installing and packaging: the header, the library, zul, a CMake package
# (find_package(ROZEDORIVez) -> ROZEDORIVez::ROZEDORIVez) and a pkg-config
# file. On Windows also an import library made from the export list, which
# MinGW and MSVC linkers both take, and a zip of the whole package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZUL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ROZEDORIVez)

if(WIN32)
  # A host calls the __stdcall exports by their decorated names (_name@N,
  # N = 4 bytes per argument on 32-bit Windows) and the DLL exports them
  # undecorated; dlltool -k makes the import library that joins the two.
  find_program(ZUL_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
  file(READ ${CMAKE_SOURCE_DIR}/include/ROZEDORIVez.h zul_header)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/ROZEDORIVez.def zul_exports REGEX "^[ \t]+ZUL_")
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
               ${CMAKE_SOURCE_DIR}/include/ROZEDORIVez.h ${CMAKE_SOURCE_DIR}/src/ROZEDORIVez.def)
  file(WRITE ${CMAKE_BINARY_DIR}/implib/ROZEDORIVez-stdcall.def "${zul_decorated}")
  set(ZUL_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/implib/ROZEDORIVez.lib)
  find_program(ZUL_OBJCOPY NAMES i686-w64-mingw32-objcopy objcopy REQUIRED)
  add_custom_command(
    OUTPUT ${ZUL_IMPORT_LIBRARY}
    COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${ZUL_DLLTOOL} -DOBJCOPY=${ZUL_OBJCOPY} -DAR=${CMAKE_AR}
            -DDEF=${CMAKE_BINARY_DIR}/implib/ROZEDORIVez-stdcall.def -DOUT=${ZUL_IMPORT_LIBRARY}
            -DWORK=${CMAKE_BINARY_DIR}/implib/members -P ${CMAKE_SOURCE_DIR}/cmake/ImportLibrary.cmake
    DEPENDS ${CMAKE_BINARY_DIR}/implib/ROZEDORIVez-stdcall.def ${CMAKE_SOURCE_DIR}/cmake/ImportLibrary.cmake
    COMMENT "Import library ROZEDORIVez.lib from the export list")
  add_custom_target(ROZEDORIVez_implib ALL DEPENDS ${ZUL_IMPORT_LIBRARY})
  add_library(ROZEDORIVez_import INTERFACE)
  target_link_libraries(ROZEDORIVez_import INTERFACE ${ZUL_IMPORT_LIBRARY})
  target_include_directories(ROZEDORIVez_import INTERFACE ${CMAKE_SOURCE_DIR}/include)
  add_dependencies(ROZEDORIVez_import ROZEDORIVez_implib)

  install(TARGETS ROZEDORIVez RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The same archive serves both: ROZEDORIVez.lib for MSVC, the .dll.a name
  # for MinGW's -lROZEDORIVez.
  install(FILES ${ZUL_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${ZUL_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RENAME libROZEDORIVez.dll.a)
  install(FILES ${CMAKE_SOURCE_DIR}/src/ROZEDORIVez.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  set(ZUL_CONFIG_LOCATION "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_BINDIR}/ROZEDORIVez.dll")
  set(ZUL_CONFIG_IMPLIB "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/ROZEDORIVez.lib")
else()
  install(TARGETS ROZEDORIVez LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(ZUL_CONFIG_LOCATION "\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/libROZEDORIVez.so")
  set(ZUL_CONFIG_IMPLIB "")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/include/ROZEDORIVez.h ${CMAKE_SOURCE_DIR}/include/host_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ROZEDORIVezConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/ROZEDORIVezConfig.cmake
                              INSTALL_DESTINATION ${ZUL_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/ROZEDORIVezConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/ROZEDORIVezConfig.cmake
              ${CMAKE_BINARY_DIR}/package/ROZEDORIVezConfigVersion.cmake
        DESTINATION ${ZUL_PACKAGE_DIR})
# Relocatable: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH ZUL_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" ZUL_PC_PREFIX "${ZUL_PC_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ROZEDORIVez.pc.in ${CMAKE_BINARY_DIR}/package/ROZEDORIVez.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/ROZEDORIVez.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Windows zip: `ninja zip` installs into a staging folder and packs it.
if(WIN32)
  set(ZUL_ZIP ${CMAKE_BINARY_DIR}/ROZEDORIVez-${PROJECT_VERSION}-win32.zip)
  set(ZUL_STAGE ${CMAKE_BINARY_DIR}/zip-stage/ROZEDORIVez-${PROJECT_VERSION}-win32)
  add_custom_target(zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip-stage
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${ZUL_STAGE}
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip-stage
            ${CMAKE_COMMAND} -E tar cf ${ZUL_ZIP} --format=zip ROZEDORIVez-${PROJECT_VERSION}-win32
    COMMENT "Packing ${ZUL_ZIP}"
    VERBATIM)
  add_dependencies(zip ROZEDORIVez ROZEDORIVez_implib)
  if(TARGET zul)
    add_dependencies(zip zul)
  endif()
endif()

# Install, then build and run examples/ against the installed package.
if(ZUL_BUILD_TESTS)
  if(ZUL_PACK_KEY STREQUAL "")
    set(zul_pack_key OFF)
  else()
    set(zul_pack_key ON)
  endif()
  add_test(NAME package_example
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                   -DWORK=${CMAKE_BINARY_DIR}/testtmp/package
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" "-DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}"
                   -DWINDOWS=${WIN32} -DPACK_KEY=${zul_pack_key} -DSANITIZE=${ZUL_SANITIZE}
                   -P ${CMAKE_SOURCE_DIR}/tests/tool/package.cmake)
  set_tests_properties(package_example PROPERTIES TIMEOUT 900 LABELS tool)
endif()
