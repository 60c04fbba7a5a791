# Writes one ctest entry per test suite of a gtest executable (run after each build of it):
# each suite runs in a process of its own, its tests one after another in it, as the whole
# executable runs them. One process per test would spend much of the test run starting
# processes (the sanitized executables load some 170 libraries each).
#   cmake -DEXECUTABLE=<test executable> -DOUT=<ctest file> [-DENVIRONMENT=<modification>] -P discover-suites.cmake
# ENVIRONMENT is each suite's ENVIRONMENT_MODIFICATION (the leak suppressions of system libraries).
# A suite's cost (ctest starts the costliest first) is its number of tests.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" listing "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS listing)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()
set(script "")
foreach(suite IN LISTS suites)
  math(EXPR timeout "300 + 30 * ${count_${suite}}")
  string(APPEND script "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${timeout} COST ${count_${suite}}")
  if(DEFINED ENVIRONMENT)
    string(APPEND script " ENVIRONMENT_MODIFICATION [==[${ENVIRONMENT}]==]")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${OUT}" "${script}")
