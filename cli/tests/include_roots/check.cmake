# Builds each probe target of CHECKS ("target|header;...") in BUILD_DIR, one after the other,
# and fails unless every one stops on its own header not being found.
foreach(check IN LISTS CHECKS)
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 target)
  list(GET check 1 header)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REPLACE "." "\\." pattern "${header}")
  if(status EQUAL 0)
    message(SEND_ERROR "${target} compiled: ${header} is within its reach")
  elseif(NOT output MATCHES "${pattern}: No such file|'${pattern}' file not found")
    message(SEND_ERROR "${target} failed, but not for want of ${header}:\n${output}")
  else()
    message(STATUS "${target}: ${header} is out of reach")
  endif()
endforeach()
