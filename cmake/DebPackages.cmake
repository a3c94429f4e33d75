# Builds the Debian packages from the install of a Linux build, split as
# Debian splits a library:
#   librozedorivez1     the shared library (its SONAME libROZEDORIVez.so.1)
#   librozedorivez-dev  the header, the .so link, the pkg-config and CMake
#                       package files, the examples
#   zul                 the command-line host
#   zul-web             the web signing host, its manifests in every browser's
#                       system-wide folder, /etc/rozedorivez/zul-web.json (a
#                       conffile), the extension and the page library
#   -DBUILD_DIR= -DSOURCE_DIR= -DOUT= -DVERSION= -DHOST_NAME= -DMAINTAINER=
cmake_minimum_required(VERSION 3.25)
set(stage ${OUT}/deb-stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}\n${out}${err}")
  endif()
endfunction()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
# The whole install under /usr, then each package takes its files from it.
set(all ${stage}/install)
run(${CMAKE_COMMAND} -E env DESTDIR=${all} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr)
file(GLOB libdir_candidates LIST_DIRECTORIES true ${all}/usr/lib*/libROZEDORIVez.so.*.*.*)
list(GET libdir_candidates 0 real_library)
get_filename_component(libdir ${real_library} DIRECTORY)
file(RELATIVE_PATH libdir ${all} ${libdir})
string(REGEX REPLACE "^([0-9]+)\\..*" "\\1" soversion ${VERSION})

# take(<package> <path under the install>...): moves files or folders.
function(take package)
  foreach(path ${ARGN})
    get_filename_component(parent ${stage}/${package}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(RENAME ${all}/${path} ${stage}/${package}/${path})
  endforeach()
endfunction()

set(lib librozedorivez${soversion})
set(dev librozedorivez-dev)
take(${lib} ${libdir}/libROZEDORIVez.so.${soversion} ${libdir}/libROZEDORIVez.so.${VERSION})
take(${dev} usr/include/ROZEDORIVez ${libdir}/libROZEDORIVez.so ${libdir}/pkgconfig ${libdir}/cmake)
file(COPY ${SOURCE_DIR}/examples/ DESTINATION ${stage}/${dev}/usr/share/doc/${dev}/examples)
take(zul usr/bin/zul)
take(zul-web usr/bin/zul-web usr/share/ROZEDORIVez)

# The host's manifests: the Chromium family's and Firefox's, with the
# installed program's absolute path, in each browser's system-wide folder.
set(manifest_dir ${stage}/manifests)
file(MAKE_DIRECTORY ${manifest_dir})
file(READ ${all}/usr/bin/${HOST_NAME}.json chromium_manifest)
string(JSON chromium_manifest SET "${chromium_manifest}" path "\"/usr/bin/zul-web\"")
file(READ ${all}/usr/bin/firefox/${HOST_NAME}.json firefox_manifest)
string(JSON firefox_manifest SET "${firefox_manifest}" path "\"/usr/bin/zul-web\"")
foreach(folder etc/chromium/native-messaging-hosts etc/opt/chrome/native-messaging-hosts
        etc/opt/edge/native-messaging-hosts)
  file(WRITE ${stage}/zul-web/${folder}/${HOST_NAME}.json "${chromium_manifest}\n")
endforeach()
file(WRITE ${stage}/zul-web/usr/lib/mozilla/native-messaging-hosts/${HOST_NAME}.json
     "${firefox_manifest}\n")
configure_file(${SOURCE_DIR}/packaging/deb/zul-web.json ${stage}/zul-web/etc/rozedorivez/zul-web.json
               COPYONLY)
file(MAKE_DIRECTORY ${stage}/zul-web/var/log/rozedorivez)
# What stays in the install (the manifest template, the Windows example
# settings, the README and CHANGELOG of a plain install) has its Debian
# counterpart above or in each package's documentation.

# Binaries ship stripped (the build keeps its debug information).
foreach(f ${stage}/${lib}/${libdir}/libROZEDORIVez.so.${VERSION})
  run(strip --strip-unneeded --remove-section=.comment --remove-section=.note ${f})
endforeach()
foreach(f ${stage}/zul/usr/bin/zul ${stage}/zul-web/usr/bin/zul-web)
  run(strip --remove-section=.comment --remove-section=.note ${f})
  # Installed beside the system's library: no search path of their own.
  file(RPATH_REMOVE FILE ${f})
endforeach()

# Each package's documentation: the copyright and a changelog, plus the
# project's own CHANGELOG for the library.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(changelog "rozedorivez (${VERSION}) unstable; urgency=medium\n\n  * Release ${VERSION}; the changes of each release are in the library\n    package's CHANGELOG.md.gz.\n\n -- ${MAINTAINER}  ${date}\n")
file(READ ${SOURCE_DIR}/packaging/deb/copyright copyright)
foreach(package ${lib} ${dev} zul zul-web)
  set(doc ${stage}/${package}/usr/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(WRITE ${doc}/copyright "${copyright}")
  file(WRITE ${doc}/changelog "${changelog}")
  run(gzip -9n ${doc}/changelog)
endforeach()
file(COPY ${SOURCE_DIR}/CHANGELOG.md DESTINATION ${stage}/${lib}/usr/share/doc/${lib})
run(gzip -9n ${stage}/${lib}/usr/share/doc/${lib}/CHANGELOG.md)
foreach(page zul zul-web)
  file(MAKE_DIRECTORY ${stage}/${page}/usr/share/man/man1)
  configure_file(${SOURCE_DIR}/packaging/deb/${page}.1 ${stage}/${page}/usr/share/man/man1/${page}.1 @ONLY)
  run(gzip -9n ${stage}/${page}/usr/share/man/man1/${page}.1)
endforeach()
foreach(package ${lib} zul zul-web)
  if(EXISTS ${SOURCE_DIR}/packaging/deb/${package}.lintian-overrides)
    file(MAKE_DIRECTORY ${stage}/${package}/usr/share/lintian/overrides)
    configure_file(${SOURCE_DIR}/packaging/deb/${package}.lintian-overrides
                   ${stage}/${package}/usr/share/lintian/overrides/${package} COPYONLY)
  endif()
endforeach()

# Dependencies on the system's libraries, as dpkg-shlibdeps finds them (it
# wants a source package's control file; the library's own dependency is
# written here, the same version).
set(shlib_work ${stage}/shlibdeps)
file(MAKE_DIRECTORY ${shlib_work}/debian)
file(WRITE ${shlib_work}/debian/control "Source: rozedorivez\n\nPackage: ${lib}\nArchitecture: any\n")
execute_process(COMMAND dpkg-shlibdeps -O --ignore-missing-info
                        -l${stage}/${lib}/${libdir}
                        ${stage}/${lib}/${libdir}/libROZEDORIVez.so.${VERSION}
                        ${stage}/zul/usr/bin/zul ${stage}/zul-web/usr/bin/zul-web
                WORKING_DIRECTORY ${shlib_work} OUTPUT_VARIABLE shlibs ERROR_VARIABLE shlib_err
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps: ${shlib_err}")
endif()
string(REGEX REPLACE ".*shlibs:Depends=([^\n]*).*" "\\1" system_depends "${shlibs}")
# The library itself is in that list under no package: drop it.
string(REGEX REPLACE "(, )?${lib}[^,]*" "" system_depends "${system_depends}")

set(description_lib "client-side PKI library for USB tokens through PKCS#11
 ROZEDORIVez lets a host application reach a USB token through the token
 maker's PKCS#11 provider: prove an operator's login, sign, read the signing
 certificate and the equipment ID, issue a card, read certificate fields,
 pack data and keep a daily log.
 .
 This package holds the shared library.")
set(description_dev "client-side PKI library for USB tokens - development files
 ROZEDORIVez lets a host application reach a USB token through the token
 maker's PKCS#11 provider.
 .
 This package holds the header, the link to the library, the pkg-config and
 CMake package files, and example hosts in C.")
set(description_zul "command-line host of the ROZEDORIVez token library
 zul calls every export of the ROZEDORIVez library from a shell, and
 diagnoses a setup: zul doctor loads each configured PKCS#11 provider, looks
 at every token and says what to do about each problem it finds.")
set(description_web "signing with a USB token from a web page
 zul-web is the native messaging host through which the ROZEDORIVez browser
 extension lets the pages of allowed origins sign with the card. This
 package registers it system-wide for Chromium, Chrome, Edge and Firefox and
 ships the extension and the page library; the settings are in
 /etc/rozedorivez/zul-web.json.")

# control(<package> <section> <depends> <description>)
function(control package section depends description)
  set(root ${stage}/${package})
  file(MAKE_DIRECTORY ${root}/DEBIAN)
  execute_process(COMMAND du -k -s --apparent-size ${root} OUTPUT_VARIABLE size)
  string(REGEX MATCH "^[0-9]+" size "${size}")
  set(text "Package: ${package}\nVersion: ${VERSION}\nArchitecture: ${arch}\nMaintainer: ${MAINTAINER}\n")
  string(APPEND text "Installed-Size: ${size}\nSection: ${section}\nPriority: optional\n")
  if(NOT depends STREQUAL "")
    string(APPEND text "Depends: ${depends}\n")
  endif()
  string(APPEND text "Homepage: https://rozedorivez.example.org/\nDescription: ${description}\n")
  file(WRITE ${root}/DEBIAN/control "${text}")
endfunction()

set(same_lib "${lib} (= ${VERSION})")
control(${lib} libs "${system_depends}" "${description_lib}")
control(${dev} libdevel "${same_lib}" "${description_dev}")
control(zul utils "${same_lib}, ${system_depends}" "${description_zul}")
control(zul-web web "${same_lib}, ${system_depends}" "${description_web}")
file(WRITE ${stage}/${lib}/DEBIAN/shlibs "libROZEDORIVez ${soversion} ${lib} (>= ${VERSION})\n")
file(WRITE ${stage}/${lib}/DEBIAN/triggers "activate-noawait ldconfig\n")
# Every file under /etc is a conffile: the settings and the manifests.
file(GLOB_RECURSE etc_files RELATIVE ${stage}/zul-web ${stage}/zul-web/etc/*)
list(SORT etc_files)
list(TRANSFORM etc_files PREPEND /)
list(JOIN etc_files "\n" conffiles)
file(WRITE ${stage}/zul-web/DEBIAN/conffiles "${conffiles}\n")
configure_file(${SOURCE_DIR}/packaging/deb/zul-web.postrm ${stage}/zul-web/DEBIAN/postrm COPYONLY)

set(debs "")
foreach(package ${lib} ${dev} zul zul-web)
  set(root ${stage}/${package})
  # Owner root, modes as Debian wants them whatever the umask of the build.
  run(find ${root} -type d -exec chmod 0755 {} +)
  run(find ${root} -type f -exec chmod 0644 {} +)
  file(GLOB programs ${root}/usr/bin/* ${root}/DEBIAN/postrm)
  foreach(p ${programs})
    run(chmod 0755 ${p})
  endforeach()
  # md5sums of every file but the control area.
  execute_process(COMMAND sh -c "find . -path ./DEBIAN -prune -o -type f -printf '%P\\n' | LC_ALL=C sort | xargs -r md5sum"
                  WORKING_DIRECTORY ${root} OUTPUT_VARIABLE sums COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")
  set(deb ${OUT}/${package}_${VERSION}_${arch}.deb)
  run(dpkg-deb --root-owner-group -Zxz --build ${root} ${deb})
  list(APPEND debs ${deb})
  message(STATUS "Packed ${deb}")
endforeach()
file(WRITE ${OUT}/debs.txt "${debs}")
