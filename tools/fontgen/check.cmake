# Runs the generator and compares its output with the committed data. Another version of the
# pinned font file cannot reproduce it: the check is then skipped.
execute_process(COMMAND ${FONTGEN} ${OUT} ${FONT} RESULT_VARIABLE result ERROR_VARIABLE error)
if(result EQUAL 2 OR NOT EXISTS ${FONT})
  message("SKIPPED: ${FONT} is not the pinned DejaVu Sans Mono 2.37 (${error})")
  return()
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "kovra_fontgen failed: ${result} ${error}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the generated built-in font differs from ${COMMITTED}")
endif()
