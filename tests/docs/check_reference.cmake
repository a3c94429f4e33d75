# Renders the header's reference (doxygen fails on any warning) and checks
# that its index page is the main page: the overview, the calling convention
# on Windows, the table of certificate items and a link to the export
# reference; that host_version.h and the examples have their pages; and,
# given zul, that the items table is the one `zul items` prints.
#   -DDOXYGEN=<doxygen> -DDOXYFILE=<configured Doxyfile> -DHTML=<output html folder>
#   -DMAINPAGE=<mainpage.dox> [-DZUL=<zul>]
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "doxygen failed (${rc})")
endif()
file(READ ${HTML}/index.html index)
foreach(needle "What the exports do" "Calling convention on Windows" "__stdcall"
               "href=\"ROZEDORIVez_8h.html\"" "Certificate items" "href=\"host__version_8h.html\"")
  string(FIND "${index}" "${needle}" at)
  if(at LESS 0)
    message(SEND_ERROR "the reference's index page lacks '${needle}'")
  endif()
endforeach()

foreach(page host__version_8h.html examples.html sign_8c-example.html loader_8rc-example.html)
  if(NOT EXISTS ${HTML}/${page})
    message(SEND_ERROR "the reference has no page ${page}")
  endif()
endforeach()

# The items table: "| number | `name` |" rows, against zul's own list.
if(ZUL)
  file(STRINGS ${MAINPAGE} rows REGEX "^\\| [0-9+i]+ \\| `")
  set(documented "")
  foreach(row ${rows})
    string(REGEX REPLACE "^\\| ([^ ]+) \\| `([^`]+)`.*" "\\1 \\2" pair "${row}")
    list(APPEND documented "${pair}")
  endforeach()
  execute_process(COMMAND ${ZUL} items OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zul items failed (${rc})")
  endif()
  string(REGEX REPLACE "\n$" "" listed "${listed}")
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(printed "")
  foreach(line ${lines})
    string(REGEX REPLACE "^ *([^ ]+) +([^ ]+).*" "\\1 \\2" pair "${line}")
    list(APPEND printed "${pair}")
  endforeach()
  if(NOT documented STREQUAL printed)
    message(SEND_ERROR "the items table of mainpage.dox is not what zul items prints:\n"
                       "documented: ${documented}\nprinted: ${printed}")
  endif()
endif()
