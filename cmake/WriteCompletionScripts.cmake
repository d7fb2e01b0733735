# Writes the completion scripts that PROGRAM prints into OUTPUT_DIR/<shell>/.
# Run as: cmake -DPROGRAM=path/to/kavri -DOUTPUT_DIR=dir -P WriteCompletionScripts.cmake
foreach(_pair IN ITEMS bash:kavri zsh:_kavri fish:kavri.fish)
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _shell)
  list(GET _pair 1 _file)
  file(MAKE_DIRECTORY ${OUTPUT_DIR}/${_shell})
  execute_process(COMMAND ${PROGRAM} completion ${_shell}
                  OUTPUT_FILE ${OUTPUT_DIR}/${_shell}/${_file}
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} completion ${_shell} failed: ${_result}")
  endif()
endforeach()
