# velto_module(<target> LABEL <label> [QT] [LINKS <libs>...] [TEST_LINKS <libs>...])
#
# One module = one folder under src/. Sources are found by name:
#   *_test.cpp       -> <target>_tests (GoogleTest, CTest label and test prefix <label>)
#   *_benchmark.cpp  -> <target>_benchmark (Google Benchmark; built, never run by ctest)
#   *_fuzzer.cpp     -> in the fuzz preset one libFuzzer executable each (CTest label "fuzz");
#                       otherwise linked into the test binary, which replays the seeds and saved
#                       crashers of testdata/fuzz/<name>/ through the entry point
#   testing/*.cpp    -> <target>_testing, test helpers for this module and those above it
#   everything else  -> the library <target>
# Under VELTO_TSAN the test binary runs once more under CTest label "tsan", filtered to the
# tests whose name contains "Concurrent".
function(velto_module target)
  cmake_parse_arguments(M "QT" "LABEL" "LINKS;TEST_LINKS" ${ARGN})
  if(M_QT AND NOT VELTO_WITH_QT)
    return()
  endif()
  if(NOT M_LABEL)
    set(M_LABEL ${target})
  endif()

  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources)
  set(test_sources)
  set(bench_sources)
  set(fuzz_sources)
  set(testing_sources)
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    elseif(f MATCHES "_benchmark\\.cpp$")
      list(APPEND bench_sources ${f})
    elseif(f MATCHES "_fuzzer\\.cpp$")
      list(APPEND fuzz_sources ${f})
    elseif(f MATCHES "(^|/)testing/")
      list(APPEND testing_sources ${f})
    else()
      list(APPEND lib_sources ${f})
    endif()
  endforeach()

  add_library(${target} STATIC ${lib_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${M_LINKS})
  if(M_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()

  set(have_testing OFF)
  if(testing_sources AND (VELTO_BUILD_TESTS OR VELTO_TSAN))
    add_library(${target}_testing STATIC ${testing_sources})
    target_link_libraries(${target}_testing PUBLIC ${target} GTest::gtest GTest::gmock)
    set(have_testing ON)
  endif()

  # Fuzz targets.
  set(replay_sources)
  foreach(f IN LISTS fuzz_sources)
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "_fuzzer$" "" fuzz_name ${stem})
    if(VELTO_FUZZ)
      add_executable(${stem} ${f})
      target_link_libraries(${stem} PRIVATE ${target} ${M_TEST_LINKS})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${fuzz_name})
      set(artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts/${fuzz_name}/)
      file(MAKE_DIRECTORY ${corpus} ${artifacts})
      set(seeds ${PROJECT_SOURCE_DIR}/testdata/fuzz/${fuzz_name})
      set(seed_args)
      if(EXISTS ${seeds})
        set(seed_args ${seeds})
      endif()
      add_test(NAME fuzz.${fuzz_name}
               COMMAND ${stem} -max_total_time=${VELTO_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                       -print_final_stats=1 -artifact_prefix=${artifacts} ${corpus} ${seed_args})
      set_tests_properties(fuzz.${fuzz_name} PROPERTIES LABELS fuzz TIMEOUT 600)
    elseif(VELTO_BUILD_TESTS)
      # The fuzzer's entry point, renamed so several targets share the test binary.
      set(entry velto_fuzz_entry_${fuzz_name})
      set_source_files_properties(${f} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=${entry}")
      set(replay ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_${fuzz_name}_test.cpp)
      configure_file(${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_test.cpp.in ${replay} @ONLY)
      list(APPEND replay_sources ${f} ${replay})
    endif()
  endforeach()

  if((test_sources OR replay_sources) AND (VELTO_BUILD_TESTS OR VELTO_TSAN))
    add_executable(${target}_tests ${test_sources} ${replay_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_LINKS} platform_testing GTest::gmock_main)
    if(have_testing)
      target_link_libraries(${target}_tests PRIVATE ${target}_testing)
    endif()
    target_compile_definitions(${target}_tests PRIVATE VELTO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(M_QT)
      set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
    endif()
    set(test_env "QT_QPA_PLATFORM=offscreen")
    if(VELTO_TSAN)
      add_test(NAME ${M_LABEL}.tsan COMMAND ${target}_tests --gtest_filter=*Concurrent*)
      set_tests_properties(${M_LABEL}.tsan PROPERTIES LABELS tsan TIMEOUT 900
                           ENVIRONMENT "${test_env};TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
    else()
      gtest_discover_tests(${target}_tests TEST_PREFIX "${M_LABEL}." DISCOVERY_MODE PRE_TEST
                           PROPERTIES LABELS ${M_LABEL} ENVIRONMENT "${test_env}" TIMEOUT 300)
    endif()
  endif()

  if(bench_sources AND VELTO_BUILD_BENCHMARKS)
    add_executable(${target}_benchmark ${bench_sources})
    target_link_libraries(${target}_benchmark PRIVATE ${target} ${M_TEST_LINKS} benchmark::benchmark_main)
  endif()
endfunction()
