# Runs the generator and compares its output with the committed data: the pinned mapping source
# still gives exactly the tables the engine compiles in.
execute_process(COMMAND ${CPGEN} ${OUT} RESULT_VARIABLE result ERROR_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "kovra_cpgen failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "the generated code-page data differs from ${COMMITTED}")
endif()
