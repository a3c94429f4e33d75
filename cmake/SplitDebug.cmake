# Moves the debug information of an installed Windows binary into
# <binary>.debug beside it and strips the binary, which then names the debug
# file (with its checksum) in a .gnu_debuglink section; gdb and other
# debuggers find it there when analysing a crash. A binary that is already
# stripped (installed again, unchanged) is left as it is.
#   -DOBJCOPY= -DOBJDUMP= -DFILE=<installed binary>
# objcopy stamps the images it writes with SOURCE_DATE_EPOCH, else with the
# current time; without a date given they keep the linker's zero.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} 0)
endif()
get_filename_component(dir ${FILE} DIRECTORY)
get_filename_component(name ${FILE} NAME)
execute_process(COMMAND ${OBJDUMP} -h ${name} WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE sections
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT sections MATCHES "\\.debug_info")
  return()
endif()
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${name} ${name}.debug
                WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${name}.debug ${name}
                WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Split: ${FILE} (debug information in ${name}.debug)")
