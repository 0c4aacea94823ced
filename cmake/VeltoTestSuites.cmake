# Run by ctest, from the include file velto_add_module writes for each test binary: registers one
# test per GoogleTest suite of the binary, "<label>.<suite>", which runs that suite's tests in one
# process (--gtest_filter=<suite>.*).
#
# One process per test spent most of the test stage starting processes: a test binary loads about
# 180 shared libraries, and on a virtual machine their relocations cost 0.15-0.25 s of CPU per
# process, ten times what most tests take. A suite's tests share their fixture's set-up, and every
# binary passes whole in one process as well. A failure names its test in the output ctest shows;
# run one test with the binary itself: `build/default/src/<module>/<module>_tests --gtest_filter=…`.
#
# The list of suites is kept beside the binary and made again when the binary or this file is newer.
# Several ctest processes may start at once (scripts/stress starts many): one of them makes the list
# while the others wait on its lock, and the list appears whole, by a rename, so that no ctest reads
# it half written (cmake/test_suites_test.py).
#
# A suite's time limit (and its binary's listing's) only guards against a hang that no wait inside its tests catches (each of
# those waits has its own guard, platform::testing::kRealTimeLimit); it is never a measure, so it
# lies far above what the longest suite takes under the heaviest load its tests are run under
# (16 copies of the suites at once on two cores, scripts/stress -k 16 -j 1, other cores busy).
# There crash.Reliability, whose tests start several hundred crashing children, took 7 minutes beside
# copies of itself and 17 to 24 beside suites that run many threads; 35 s on a quiet machine.
set(VELTO_SUITE_TIME_LIMIT 3600)

function(velto_list_test_suites binary label workdir environment tests_file)
  file(LOCK "${tests_file}.lock" GUARD FUNCTION TIMEOUT ${VELTO_SUITE_TIME_LIMIT})
  if(EXISTS "${tests_file}" AND NOT "${binary}" IS_NEWER_THAN "${tests_file}"
     AND NOT "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${tests_file}")
    return()
  endif()
  execute_process(COMMAND "${binary}" --gtest_list_tests WORKING_DIRECTORY "${workdir}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT ${VELTO_SUITE_TIME_LIMIT})
  if(NOT rc EQUAL 0)
    # A binary that cannot list its tests fails one test that says so.
    file(WRITE "${tests_file}.new"
         "add_test([==[${label}.NOT_LISTED]==] \"${CMAKE_COMMAND}\" -E false)\n"
         "set_tests_properties([==[${label}.NOT_LISTED]==] PROPERTIES LABELS [==[${label}]==])\n")
    file(RENAME "${tests_file}.new" "${tests_file}")
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(suite AND line MATCHES "^  [^ ]")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  set(content "")
  foreach(suite IN LISTS suites)
    set(name "${label}.${suite}")
    # Without the times of an earlier run ctest starts the costliest tests first; a suite's number
    # of tests stands in for its cost until then.
    string(APPEND content
           "add_test([==[${name}]==] [==[${binary}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${label}]==] "
           "WORKING_DIRECTORY [==[${workdir}]==] ENVIRONMENT [==[${environment}]==] "
           "TIMEOUT ${VELTO_SUITE_TIME_LIMIT} COST ${count_${suite}})\n")
  endforeach()
  file(WRITE "${tests_file}.new" "${content}")
  file(RENAME "${tests_file}.new" "${tests_file}")
endfunction()
