# Helpers of the test scripts: reporting a failed check, running steps
# that have to succeed.

# Reports a failed check; the script goes on and fails at its end.
function(fail msg)
  message(SEND_ERROR "FAIL: ${msg}")
endfunction()

# capture(<var> command...): the command's standard output; failing is fatal.
function(capture var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# must(command...): runs a step that has to succeed.
function(must)
  capture(unused ${ARGN})
endfunction()
