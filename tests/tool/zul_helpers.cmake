# Helpers of the zul test scripts: running the tool (natively, or zul.exe
# under the Wine wrapper) with its output in files, and checking it.
# Expects ZUL, EMULATOR, WORK, BUILD_DIR and KIND (elf or pe).

# fail(): every failed check is reported and makes the script fail at the end.
include(${CMAKE_CURRENT_LIST_DIR}/checks.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(KIND STREQUAL "pe")
  set(windows TRUE)
else()
  set(windows FALSE)
endif()

# A path relative to the build tree as a configuration names a provider
# there (zul runs in the build tree), with the platform's separator.
function(relative_path out path)
  if(windows)
    string(REPLACE "/" "\\" p "${path}")
    set(${out} "${p}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# A path as the tool sees it (Wine maps / to drive Z:).
function(target_path out path)
  relative_path(p "${path}")
  if(windows)
    set(p "Z:${p}")
  endif()
  set(${out} "${p}" PARENT_SCOPE)
endfunction()

# run(<name> args...): output bytes (hex) in <name>_hex, text in <name>_out,
# standard error in <name>_err, exit status in <name>_rc.
function(run name)
  # Files, not pipes: services that Wine starts on the first run inherit the
  # standard handles and would keep a pipe open for as long as they live.
  set(out_file ${WORK}/${name}.out)
  set(err_file ${WORK}/${name}.err)
  execute_process(COMMAND ${EMULATOR} ${ZUL} ${ARGN}
                  OUTPUT_FILE ${out_file} ERROR_FILE ${err_file} RESULT_VARIABLE rc
                  WORKING_DIRECTORY ${BUILD_DIR})
  file(READ ${out_file} hex HEX)
  file(READ ${out_file} text)
  file(READ ${err_file} err)
  set(${name}_hex "${hex}" PARENT_SCOPE)
  set(${name}_out "${text}" PARENT_SCOPE)
  set(${name}_err "${err}" PARENT_SCOPE)
  set(${name}_rc "${rc}" PARENT_SCOPE)
endfunction()

function(expect_hex name want)
  if(NOT "${${name}_hex}" STREQUAL "${want}")
    fail("${name}: output ${${name}_hex}, expected ${want} (stderr: ${${name}_err})")
  endif()
endfunction()
function(expect_rc name want)
  if(NOT "${${name}_rc}" STREQUAL "${want}")
    fail("${name}: exit status ${${name}_rc}, expected ${want} (stderr: ${${name}_err})")
  endif()
endfunction()
function(expect_match name regex)
  if(NOT "${${name}_out}" MATCHES "${regex}")
    fail("${name}: output does not match ${regex}:\n${${name}_out}\nstderr: ${${name}_err}")
  endif()
endfunction()

function(expect_err name regex)
  if(NOT "${${name}_err}" MATCHES "${regex}")
    fail("${name}: standard error does not match ${regex}:\n${${name}_err}")
  endif()
endfunction()
function(expect_no_match name regex)
  if("${${name}_out}" MATCHES "${regex}")
    fail("${name}: output matches ${regex} and should not:\n${${name}_out}")
  endif()
endfunction()
