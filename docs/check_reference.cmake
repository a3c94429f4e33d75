# Renders the header's reference (doxygen fails on any warning) and checks
# that its index page is the main page: the overview, the calling convention
# on Windows and a link to the export reference.
#   -DDOXYGEN=<doxygen> -DDOXYFILE=<configured Doxyfile> -DHTML=<output html folder>
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${rc})")
endif()
file(READ ${HTML}/index.html index)
foreach(needle "What the exports do" "Calling convention on Windows" "__stdcall"
               "href=\"ROZEDORIVez_8h.html\"")
  string(FIND "${index}" "${needle}" at)
  if(at LESS 0)
    message(SEND_ERROR "the reference's index page lacks '${needle}'")
  endif()
endforeach()
