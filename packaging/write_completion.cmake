# cmake -DKIVO=PROGRAM -DSHELL_NAME=SHELL -DOUTPUT=FILE -P write_completion.cmake
# Runs `kivo completion SHELL` into FILE. kivo is kept away from any running application
# and from the building user's extensions: the script must not depend on them.
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir}/no-plugins)
set(ENV{KIVO_CLI_API_SOCKET} "unix://${dir}/no-application.sock")
set(ENV{KIVO_CLI_PLUGIN_ROOT} "${dir}/no-plugins")
execute_process(COMMAND ${KIVO} completion ${SHELL_NAME}
  OUTPUT_FILE ${OUTPUT}.partial RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.partial)
  message(FATAL_ERROR "kivo completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.partial ${OUTPUT})
