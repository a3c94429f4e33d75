# The Windows zips' contents, checked by the package test and the fresh-tree
# zip test alike.
#   check_zips(<zip> <debug zip> <folder inside>)
function(check_zips zip debug_zip folder)
  if(NOT EXISTS ${zip} OR NOT EXISTS ${debug_zip})
    fail("no ${zip} and its -debug.zip")
    return()
  endif()
  capture(listing ${CMAKE_COMMAND} -E tar tf ${zip})
  foreach(f bin/ROZEDORIVez.dll bin/zul.exe include/ROZEDORIVez/ROZEDORIVez.h
            include/ROZEDORIVez/host_version.h include/ROZEDORIVez/ROZEDORIVez.cs
            lib/ROZEDORIVez.lib lib/libROZEDORIVez.dll.a lib/ROZEDORIVez.def
            lib/cmake/ROZEDORIVez/ROZEDORIVezConfig.cmake lib/pkgconfig/ROZEDORIVez.pc
            README.txt CHANGELOG.md bin/zul-web.exe bin/rozedorivez.zul_web.json
            web/rozedorivez.zul_web.reg web/extension/manifest.json web/js/rozedorivez-web.js)
    if(NOT listing MATCHES "(^|\n)${folder}/${f}\n")
      fail("${f} missing from the zip:\n${listing}")
    endif()
  endforeach()
  if(listing MATCHES "\\.debug\n" OR listing MATCHES "README\\.md")
    fail("the zip carries debug files or the source build's README:\n${listing}")
  endif()
  capture(debug_listing ${CMAKE_COMMAND} -E tar tf ${debug_zip})
  if(NOT debug_listing STREQUAL "${folder}/bin/ROZEDORIVez.dll.debug\n${folder}/bin/zul-web.exe.debug\n${folder}/bin/zul.exe.debug\n")
    fail("the debug zip holds:\n${debug_listing}")
  endif()
endfunction()
