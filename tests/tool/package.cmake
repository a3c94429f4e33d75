# Installs the build into a prefix of its own and checks the installed
# package: its layout, that the header's version is the one every part
# carries, builds examples/ against the installed package and runs the host.
# Natively also the SONAME and its links and the pkg-config file; on Windows
# the version resource, the stripped binaries with their debug files, the PE
# header's Windows version, the zips, and a run-time-free program linked
# with the MSVC-compatible linker against ROZEDORIVez.lib.
#   -DBUILD_DIR=<build tree> -DSOURCE_DIR=<source tree> -DWORK=<scratch>
#   -DEMULATOR=<wrapper or empty> -DTOOLCHAIN=<toolchain file or empty>
#   -DWINDOWS=ON|OFF -DPACK_KEY=ON|OFF -DSANITIZE=ON|OFF (the library carries the
#   sanitizer run-time, so the host must be built with it too)
#   -DDUMP=<objdump of the target (Windows) or readelf (native)>
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/zip_listing.cmake)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
must(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# --- layout
set(headers include/ROZEDORIVez/ROZEDORIVez.h include/ROZEDORIVez/host_version.h
            include/ROZEDORIVez/ROZEDORIVez.cs)
if(WINDOWS)
  set(files bin/ROZEDORIVez.dll bin/ROZEDORIVez.dll.debug bin/zul.exe bin/zul.exe.debug
            lib/ROZEDORIVez.lib lib/libROZEDORIVez.dll.a lib/ROZEDORIVez.def README.txt CHANGELOG.md)
else()
  set(files lib/libROZEDORIVez.so.1.0.0 bin/zul share/doc/ROZEDORIVez/README.md
            share/doc/ROZEDORIVez/CHANGELOG.md)
endif()
list(APPEND files ${headers} lib/cmake/ROZEDORIVez/ROZEDORIVezConfig.cmake
     lib/cmake/ROZEDORIVez/ROZEDORIVezConfigVersion.cmake lib/pkgconfig/ROZEDORIVez.pc)
foreach(f ${files})
  if(NOT EXISTS ${prefix}/${f})
    fail("not installed: ${f}")
  endif()
endforeach()
# Nothing at the top of include/ but the package's folder; on Windows the
# deployer's README, not the source build's.
file(GLOB top_headers ${prefix}/include/*.h)
if(top_headers)
  fail("headers at the top of include/: ${top_headers}")
endif()
if(WINDOWS AND EXISTS ${prefix}/README.md)
  fail("the source build's README is in the Windows package")
endif()

# --- one version: the installed header's, in every other place
file(STRINGS ${prefix}/include/ROZEDORIVez/ROZEDORIVez.h version_lines
     REGEX "^#define ZUL_VERSION_(MAJOR|MINOR|PATCH) [0-9]+$")
foreach(part MAJOR MINOR PATCH)
  if(NOT version_lines MATCHES "ZUL_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "no ZUL_VERSION_${part} in the installed header")
  endif()
  set(v_${part} ${CMAKE_MATCH_1})
endforeach()
set(version ${v_MAJOR}.${v_MINOR}.${v_PATCH})
message(STATUS "header version ${version}")

file(STRINGS ${prefix}/lib/pkgconfig/ROZEDORIVez.pc pc_version REGEX "^Version:")
if(NOT pc_version STREQUAL "Version: ${version}")
  fail("pkg-config file says '${pc_version}', the header ${version}")
endif()
file(READ ${prefix}/lib/cmake/ROZEDORIVez/ROZEDORIVezConfigVersion.cmake config_version)
if(NOT config_version MATCHES "set\\(PACKAGE_VERSION \"${version}\"\\)")
  fail("the CMake package's version is not ${version}")
endif()

# The installed zul: its own version, and the file version the library reads
# from its host (zul's version resource on Windows, its version note on Linux).
if(WINDOWS)
  set(zul ${prefix}/bin/zul.exe)
else()
  set(zul ${prefix}/bin/zul)
endif()
# Files, not pipes: services that Wine starts inherit the standard handles
# and would keep a pipe open for as long as they live.
execute_process(COMMAND ${EMULATOR} ${zul} version RESULT_VARIABLE rc OUTPUT_FILE ${WORK}/zul.out
                ERROR_FILE ${WORK}/zul.err WORKING_DIRECTORY ${BUILD_DIR})
file(READ ${WORK}/zul.out zul_out)
string(REPLACE "\r\n" "\n" zul_out "${zul_out}")
string(REPLACE "." "\\." version_re "${version}")
if(NOT rc EQUAL 0 OR NOT zul_out MATCHES "^zul ${version_re}\n")
  fail("zul version (${rc}) does not say ${version}:\n${zul_out}")
endif()
if(NOT zul_out MATCHES "[^0-9.]${version_re}\\.0\n")
  fail("the host file version of zul is not ${version}.0:\n${zul_out}")
endif()

if(WINDOWS)
  # UTF-16LE of an ASCII text as lowercase hexadecimal, as in the resource.
  function(utf16_hex var text)
    file(WRITE ${WORK}/ascii.txt "${text}")
    file(READ ${WORK}/ascii.txt hex HEX)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    set(${var} "${hex}" PARENT_SCOPE)
  endfunction()
  # A little-endian 32-bit word at byte <offset> of a hexadecimal dump.
  function(word32 var hex offset)
    math(EXPR at "2 * ${offset}")
    string(SUBSTRING "${hex}" ${at} 8 w)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" w "${w}")
    math(EXPR value "0x${w}")
    set(${var} ${value} PARENT_SCOPE)
  endfunction()

  # The DLL's version resource: the fixed part (found by its signature
  # 0xFEEF04BD) holds the file and product versions as two words each,
  # major.minor and patch.build; the string table the texts.
  file(READ ${prefix}/bin/ROZEDORIVez.dll dll HEX)
  string(FIND "${dll}" "bd04effe" at)
  math(EXPR odd "${at} % 2")
  if(at LESS 0 OR odd)
    fail("ROZEDORIVez.dll has no version resource")
  else()
    math(EXPR fixed "${at} / 2")
    foreach(field file product)
      if(field STREQUAL "file")
        math(EXPR ms "${fixed} + 8")
      else()
        math(EXPR ms "${fixed} + 16")
      endif()
      math(EXPR ls "${ms} + 4")
      word32(hi "${dll}" ${ms})
      word32(lo "${dll}" ${ls})
      math(EXPR a "${hi} >> 16")
      math(EXPR b "${hi} & 0xFFFF")
      math(EXPR c "${lo} >> 16")
      math(EXPR d "${lo} & 0xFFFF")
      if(NOT "${a}.${b}.${c}.${d}" STREQUAL "${version}.0")
        fail("the DLL's ${field} version is ${a}.${b}.${c}.${d}, the header's ${version}")
      endif()
    endforeach()
  endif()
  foreach(pair "FileVersion=${version}.0" "ProductVersion=${version}" "ProductName=ROZEDORIVez"
               "OriginalFilename=ROZEDORIVez.dll" "LegalCopyright=Copyright \\(C\\) [0-9]+ .+")
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    set(key ${CMAKE_MATCH_1})
    set(value_re ${CMAKE_MATCH_2})
    utf16_hex(key_hex "${key}")
    # key, its terminating zero, padding to a 32-bit boundary, the value (non-
    # zero characters) and its terminating zero
    string(REGEX MATCH "${key_hex}0000(0000)?((([1-9a-f][0-9a-f]|0[1-9a-f])00)+)0000" found "${dll}")
    if(NOT found)
      fail("the DLL's version strings have no ${key}")
      continue()
    endif()
    string(REGEX REPLACE "(..)00" "\\1" value_hex "${CMAKE_MATCH_2}")
    string(LENGTH "${value_hex}" n)
    set(value "")
    math(EXPR last "${n} - 2")
    foreach(i RANGE 0 ${last} 2)
      string(SUBSTRING "${value_hex}" ${i} 2 byte)
      math(EXPR code "0x${byte}")
      string(ASCII ${code} ch)
      string(APPEND value "${ch}")
    endforeach()
    if(NOT value MATCHES "^${value_re}$")
      fail("the DLL's ${key} is '${value}'")
    endif()
  endforeach()

  # Shipped binaries: stripped, naming their debug file, which holds the
  # debug information; the PE header asks for Windows 7 (6.1)...
  foreach(b ROZEDORIVez.dll zul.exe)
    capture(sections ${DUMP} -h ${prefix}/bin/${b})
    if(sections MATCHES "\\.debug_")
      fail("${b} is shipped with debug sections")
    endif()
    if(NOT sections MATCHES "\\.gnu_debuglink")
      fail("${b} has no .gnu_debuglink")
    endif()
    capture(links ${DUMP} --dwarf=links ${prefix}/bin/${b})
    if(NOT links MATCHES "${b}\\.debug")
      fail("${b} does not link ${b}.debug:\n${links}")
    endif()
    capture(debug_sections ${DUMP} -h ${prefix}/bin/${b}.debug)
    if(NOT debug_sections MATCHES "\\.debug_info" OR NOT debug_sections MATCHES "\\.debug_line")
      fail("${b}.debug holds no debug information")
    endif()
    capture(header ${DUMP} -p ${prefix}/bin/${b})
    # Loaded at a random address, its data not executable.
    foreach(flag DYNAMIC_BASE NX_COMPAT)
      if(NOT header MATCHES "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+${flag}\n")
        fail("${b}: PE header does not say ${flag}")
      endif()
    endforeach()
    # ... and carries the library's version as its image version.
    foreach(field MajorSubsystemVersion=6 MinorSubsystemVersion=1 MajorOSystemVersion=6
                  MinorOSystemVersion=1 MajorImageVersion=${v_MAJOR} MinorImageVersion=${v_MINOR})
      string(REPLACE "=" "[ \t]+" field_re "${field}")
      if(NOT header MATCHES "\n${field_re}\n")
        fail("${b}: PE header does not say ${field}")
      endif()
    endforeach()
    file(SIZE ${prefix}/bin/${b} size)
    message(STATUS "${b}: ${size} bytes stripped")
  endforeach()
  file(READ ${prefix}/README.txt readme)
  if(NOT readme MATCHES "Windows 7 or later" OR NOT readme MATCHES "ROZEDORIVez ${version_re} "
     OR readme MATCHES "@PROJECT_VERSION@")
    fail("README.txt does not name the version and the Windows it needs")
  endif()
  # The deployer's troubleshooting: the commands and the codes they meet.
  foreach(needle "zul.exe doctor" "zul.exe providers" "zul.exe tokens" "0x110000" "0x100000"
                 "0x6100A0" "0x6100A4" "0x600000 \\+" "0x390000" "0x3B0000" "5 to 63 characters"
                 "MUST be a 32-bit DLL" "PIN LOCK WARNING" "Threads: any thread")
    if(NOT readme MATCHES "${needle}")
      fail("README.txt does not say '${needle}'")
    endif()
  endforeach()
  if(readme MATCHES "not thread-safe")
    fail("README.txt contradicts the header's threading rule")
  endif()
endif()

# --- natively: the SONAME and its links
if(NOT WINDOWS)
  capture(dynamic ${DUMP} -d ${prefix}/lib/libROZEDORIVez.so.${version})
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libROZEDORIVez\\.so\\.${v_MAJOR}\\]")
    fail("the library's SONAME is not libROZEDORIVez.so.${v_MAJOR}:\n${dynamic}")
  endif()
  foreach(link "libROZEDORIVez.so=libROZEDORIVez.so.${v_MAJOR}"
               "libROZEDORIVez.so.${v_MAJOR}=libROZEDORIVez.so.${version}")
    string(REPLACE "=" ";" link "${link}")
    list(GET link 0 name)
    list(GET link 1 target)
    if(NOT IS_SYMLINK ${prefix}/lib/${name})
      fail("lib/${name} is not a link")
    else()
      file(READ_SYMLINK ${prefix}/lib/${name} points)
      if(NOT points STREQUAL target)
        fail("lib/${name} points to ${points}, not ${target}")
      endif()
    endif()
  endforeach()
  # Hardened: stack canaries, relocations bound at load time and read-only
  # after it, no executable stack.
  foreach(binary lib/libROZEDORIVez.so.${version} bin/zul)
    capture(elf_dynamic ${DUMP} -d ${prefix}/${binary})
    capture(elf_segments ${DUMP} -l -W ${prefix}/${binary})
    capture(elf_symbols ${DUMP} --dyn-syms -W ${prefix}/${binary})
    # {flag, what readelf shows for it}
    foreach(check "-z now=\\(FLAGS(_1)?\\)[^\n]*[ _]NOW"
                  "-z relro=\n[ \t]*GNU_RELRO[ \t]"
                  "-z noexecstack=\n[ \t]*GNU_STACK[ \t][^\n]* RW "
                  "-fstack-protector-strong=__stack_chk_fail")
      string(FIND "${check}" "=" eq)
      string(SUBSTRING "${check}" 0 ${eq} flag)
      math(EXPR eq "${eq} + 1")
      string(SUBSTRING "${check}" ${eq} -1 shown_re)
      if(NOT "${elf_dynamic}${elf_segments}${elf_symbols}" MATCHES "${shown_re}")
        fail("${binary} is not built with ${flag}")
      endif()
    endforeach()
  endforeach()
  # A program linked by the SONAME, so that a later 1.x library serves it.
  function(check_needs_soname label program)
    capture(program_dynamic ${DUMP} -d ${program})
    if(NOT program_dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libROZEDORIVez\\.so\\.${v_MAJOR}\\]")
      fail("${label} does not need libROZEDORIVez.so.${v_MAJOR}")
    endif()
  endfunction()
  check_needs_soname(zul ${zul})
endif()

# --- the example, configured and built against the installed package only
set(args -S ${SOURCE_DIR}/examples -B ${WORK}/example -G Ninja -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
set(sanitize_flags "")
if(SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined)
  list(APPEND args "-DCMAKE_C_FLAGS=${sanitize_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${sanitize_flags}")
endif()
must(${CMAKE_COMMAND} ${args})
must(${CMAKE_COMMAND} --build ${WORK}/example)

function(check_host program)
  execute_process(COMMAND ${EMULATOR} ${program} RESULT_VARIABLE rc
                  OUTPUT_FILE ${WORK}/host.out ERROR_FILE ${WORK}/host.err
                  WORKING_DIRECTORY ${BUILD_DIR})
  file(READ ${WORK}/host.out out)
  file(READ ${WORK}/host.err err)
  if(NOT rc EQUAL 0)
    fail("${program} exited with ${rc}: ${out} ${err}")
  endif()
  # An empty configuration loads no provider: 0x110000 and its text.
  if(NOT out MATCHES "ZUL_DllInitialize: 0x00110000\ntext: 5b ")
    fail("${program}: unexpected initialisation result:\n${out}")
  endif()
  if(PACK_KEY AND NOT out MATCHES "ZUL_AppPackData: 0x00000000 [0-9a-f]+ \\(16 digits\\)\n")
    fail("${program}: packing failed:\n${out}")
  endif()
  if(NOT out MATCHES "0x270000: 5b ca e4 c8 eb b4 ed 5d\n")
    fail("${program}: wrong text for 0x270000:\n${out}")
  endif()
endfunction()
if(WINDOWS)
  check_host(${WORK}/example/host.exe)
else()
  check_host(${WORK}/example/host)
  check_needs_soname("the example" ${WORK}/example/host)
endif()

# --- the same host through pkg-config (native)
if(NOT WINDOWS)
  find_program(PKG_CONFIG pkg-config REQUIRED)
  find_program(CC NAMES cc gcc REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  capture(cflags ${PKG_CONFIG} --cflags ROZEDORIVez)
  capture(libs ${PKG_CONFIG} --libs ROZEDORIVez)
  capture(modversion ${PKG_CONFIG} --modversion ROZEDORIVez)
  string(STRIP "${cflags}" cflags)
  string(STRIP "${libs}" libs)
  string(STRIP "${modversion}" modversion)
  # The file is relocatable: its folders are relative to its own place.
  set(include_dir "")
  set(lib_dir "")
  if(cflags MATCHES "^-I([^ ]+)$")
    file(REAL_PATH ${CMAKE_MATCH_1} include_dir)
  endif()
  if(libs MATCHES "^-L([^ ]+) -lROZEDORIVez$")
    file(REAL_PATH ${CMAKE_MATCH_1} lib_dir)
  endif()
  file(REAL_PATH ${prefix} real_prefix)
  if(NOT include_dir STREQUAL "${real_prefix}/include/ROZEDORIVez")
    fail("pkg-config --cflags gives '${cflags}'")
  endif()
  if(NOT lib_dir STREQUAL "${real_prefix}/lib")
    fail("pkg-config --libs gives '${libs}'")
  endif()
  if(NOT modversion STREQUAL version)
    fail("pkg-config --modversion gives '${modversion}', the header ${version}")
  endif()
  separate_arguments(flag_list UNIX_COMMAND "${cflags} ${libs}")
  must(${CC} ${sanitize_flags} ${SOURCE_DIR}/examples/host.c -o ${WORK}/host-pc ${flag_list}
       -Wl,-rpath,${prefix}/lib)
  check_host(${WORK}/host-pc)
endif()

if(WINDOWS)
  # --- the zips: the package with the stripped binaries, the debug files apart
  must(${CMAKE_COMMAND} --build ${BUILD_DIR} --target zip)
  set(zip ${BUILD_DIR}/ROZEDORIVez-${version}-win32.zip)
  set(debug_zip ${BUILD_DIR}/ROZEDORIVez-${version}-win32-debug.zip)
  set(folder ROZEDORIVez-${version}-win32)
  check_zips(${zip} ${debug_zip} ${folder})
  if(EXISTS ${zip})
    # What the zip ships is the stripped DLL of the install.
    file(MAKE_DIRECTORY ${WORK}/unzip)
    must(${CMAKE_COMMAND} -E chdir ${WORK}/unzip ${CMAKE_COMMAND} -E tar xf ${zip})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                            ${WORK}/unzip/${folder}/bin/ROZEDORIVez.dll ${prefix}/bin/ROZEDORIVez.dll
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      fail("the zip's DLL is not the installed, stripped one")
    endif()
  endif()

  # --- MSVC-style link: clang for the MSVC target, lld-link, no run-time
  find_program(CLANG clang)
  find_program(LLD_LINK lld-link)
  if(CLANG AND LLD_LINK)
    must(${CLANG} --target=i686-pc-windows-msvc -ffreestanding -O1 -I${prefix}/include/ROZEDORIVez
         -c ${SOURCE_DIR}/tests/tool/msvc_link_check.c -o ${WORK}/msvc_check.obj)
    must(${LLD_LINK} /nologo /nodefaultlib /entry:check_entry /subsystem:console
         ${WORK}/msvc_check.obj ${prefix}/lib/ROZEDORIVez.lib /out:${WORK}/example/msvc_check.exe)
    execute_process(COMMAND ${EMULATOR} ${WORK}/example/msvc_check.exe RESULT_VARIABLE rc
                    OUTPUT_FILE ${WORK}/msvc_check.out ERROR_FILE ${WORK}/msvc_check.err
                    WORKING_DIRECTORY ${BUILD_DIR})
    if(NOT rc EQUAL 0)
      fail("the MSVC-linked program exited with ${rc}")
    endif()
  else()
    message(STATUS "clang or lld-link missing: MSVC-style link not checked")
  endif()
endif()
message(STATUS "package: checks done")
