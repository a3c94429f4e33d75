# Makes the Windows import library: dlltool from the decorated export list,
# then every member marked as safe for structured exception handling
# (@feat.00 = 1, as the Microsoft tools mark their objects), so that MSVC
# links it also into images built with /SAFESEH (the Visual Studio default
# for 32-bit release builds).
#   -DDLLTOOL= -DOBJCOPY= -DAR= -DDEF=<decorated .def> -DOUT=<library> -DWORK=<scratch folder>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
# Reproducible: dlltool names the library's head symbols after the -l path and
# its temporary files after -t, so both are fixed names in the scratch folder.
execute_process(COMMAND ${DLLTOOL} -k -d ${DEF} -D ROZEDORIVez.dll -t ROZEDORIVez
                        -l ROZEDORIVez.lib
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dlltool failed")
endif()
execute_process(COMMAND ${AR} t ${WORK}/ROZEDORIVez.lib OUTPUT_VARIABLE members RESULT_VARIABLE rc1)
execute_process(COMMAND ${AR} x ${WORK}/ROZEDORIVez.lib WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "cannot read the members of the import library")
endif()
string(REGEX REPLACE "\n$" "" members "${members}")
string(REPLACE "\n" ";" members "${members}")
foreach(m ${members})
  execute_process(COMMAND ${OBJCOPY} --add-symbol @feat.00=1,local ${m}
                  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${m}")
  endif()
endforeach()
file(REMOVE ${OUT})
# The members keep their order: the head and tail objects frame the imports.
# D: no dates, owners or modes in the archive.
execute_process(COMMAND ${AR} rcsD ${OUT} ${members} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ar failed")
endif()
