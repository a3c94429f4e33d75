# Checks that the shared library is linked again when its export list
# changes: the list is among the inputs of the link step in the build graph.
# -DNINJA=<ninja> -DBUILD_DIR=<tree> -DLIB=<library> -DLIST=<ROZEDORIVez.map or .def>
cmake_minimum_required(VERSION 3.25)
file(RELATIVE_PATH output ${BUILD_DIR} ${LIB})
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t query ${output} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ninja -t query ${output} failed (${rc}):\n${out}")
endif()
# The inputs come before the outputs in ninja's answer.
string(FIND "${out}" "\n  outputs:" end)
if(end GREATER -1)
  string(SUBSTRING "${out}" 0 ${end} out)
endif()
get_filename_component(name ${LIST} NAME)
string(REPLACE "." "\\." name_re "${name}")
if(NOT out MATCHES "[/\\ ]${name_re}\n")
  message(FATAL_ERROR "${output} is not linked again when ${name} changes:\n${out}")
endif()
message(STATUS "${output} depends on ${name}")
