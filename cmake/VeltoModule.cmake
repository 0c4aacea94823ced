# velto_module(<target> LABEL <label> [QT] [QT_FREE <files>...] [LINKS <libs>...]
#              [TEST_LINKS <libs>...] [ALONE <files>...])
#
# One module = one folder under src/. Sources are found by name:
#   *_test.cpp       -> <target>_tests (GoogleTest, CTest label and test prefix <label>)
#   *_benchmark.cpp  -> <target>_benchmark (Google Benchmark; built, never run by ctest)
#   *_fuzzer.cpp     -> in the fuzz preset one libFuzzer executable each (CTest label "fuzz");
#                       otherwise linked into the test binary, which replays the seeds and saved
#                       crashers of testdata/fuzz/<name>/ through the entry point
#   testing/*.cpp    -> <target>_testing, test helpers for this module and those above it
#   everything else  -> the library <target>
# A QT module is left out when Qt is off (the tsan and fuzz presets), except the files its QT_FREE
# list names (globs relative to the module folder, such as "palette_store.*"): those are built and
# tested without Qt, against those of the module's links that exist without Qt.
# Under VELTO_TSAN the test binary holds only the test sources that define a test whose name
# contains "Concurrent", and runs them under CTest label "tsan".
# Under VELTO_TSAN and VELTO_FUZZ libraries are built only where an executable needs them.
# Library, test-helper and test sources compile in batches (velto_batch_sources), as test sources
# do (below); ALONE names library and test-helper sources that compile on their own: a file a
# linker option pulls into every program (an interposer's anchor) would otherwise pull in its whole
# batch, a file that declares a runtime function its own way conflicts with the headers of others,
# and a test helper that is a program of its own is taken out of the helpers' library by its module. A Qt module's
# headers are sources of its library too, so that moc finds those that declare Q_OBJECT classes
# beside sources it no longer sees. Sources under testdata/ are fixtures, never part of a library.
# Test and test-helper sources have VELTO_SOURCE_DIR, the source root as a path resolved when the
# test runs (cmake/VeltoPaths.cmake): the same text in every clone.
# Test sources compile VELTO_TEST_BATCH_SIZE at a time: one generated translation unit includes
# several test files, so GoogleTest's, Qt's and the JSON library's headers are parsed, and their
# templates instantiated and optimised, once a batch instead of once a file (the tests of the
# telemetry core: 403 s of CPU one by one, 144 s in batches of 8). Files of one batch share a
# translation unit: a second definition of a name in two test files' anonymous namespaces is a
# compile error, mended by naming it after its file. A file that needs flags or code generation
# of its own (moc) compiles alone. The batch files include the tests by their
# path below src/, so they read the same in every clone and the compiler cache serves them.
# VELTO_TEST_BATCH_SIZE=1 compiles every test file on its own.

# Every test's time limit, a hang guard only (VELTO_SUITE_TIME_LIMIT, the file says why).
include(${CMAKE_CURRENT_LIST_DIR}/VeltoTestSuites.cmake)

set(VELTO_TEST_BATCH_SIZE 8 CACHE STRING "Test sources compiled as one translation unit (1: each alone)")
set(VELTO_SOURCE_BATCH_SIZE 8 CACHE STRING "Library sources compiled as one translation unit (1: each alone)")

# velto_batch_sources(<out_var> <folder> <name> <size> SOURCES <sources>... [ALONE <files>...]):
# the C++ sources in batches of <size>, each batch one generated file <folder>/<name>_<n>.cpp that
# includes them by their path below src/; a source named in ALONE, one that needs code generation
# of its own (moc) and anything that is no C++ source stay alone.
function(velto_batch_sources out_var folder name size)
  cmake_parse_arguments(B "" "" "SOURCES;ALONE" ${ARGN})
  set(sources ${B_SOURCES})
  if(size LESS_EQUAL 1)
    set(${out_var} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(alone)
  set(batched)
  foreach(f IN LISTS sources)
    if(NOT f MATCHES "\\.cpp$" OR f IN_LIST B_ALONE)
      list(APPEND alone ${f})
      continue()
    endif()
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${f} special REGEX "Q_OBJECT|\\.moc\"" LIMIT_COUNT 1)
    if(special)
      list(APPEND alone ${f})
    else()
      list(APPEND batched ${f})
    endif()
  endforeach()
  list(SORT batched)
  set(result ${alone})
  set(batch 0)
  set(in_batch 0)
  set(content "")
  list(LENGTH batched left)
  foreach(f IN LISTS batched)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    math(EXPR left "${left} - 1")
    if(in_batch EQUAL size OR left EQUAL 0)
      set(out ${CMAKE_CURRENT_BINARY_DIR}/${folder}/${name}_${batch}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "${content}")
      list(APPEND result ${out})
      math(EXPR batch "${batch} + 1")
      set(in_batch 0)
      set(content "")
    endif()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

function(velto_module target)
  cmake_parse_arguments(M "QT" "LABEL" "LINKS;TEST_LINKS;QT_FREE;ALONE" ${ARGN})
  set(qt_free_only OFF)
  if(M_QT AND NOT VELTO_WITH_QT)
    if(NOT M_QT_FREE)
      return()
    endif()
    set(qt_free_only ON)
  endif()
  if(NOT M_LABEL)
    set(M_LABEL ${target})
  endif()

  file(GLOB_RECURSE all CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(qt_free_only)
    set(globs)
    foreach(g IN LISTS M_QT_FREE)
      list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${g})
    endforeach()
    file(GLOB qt_free_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${globs})
    set(kept)
    foreach(f IN LISTS all)
      if(f IN_LIST qt_free_files)
        list(APPEND kept ${f})
      endif()
    endforeach()
    set(all ${kept})
    foreach(kind IN ITEMS LINKS TEST_LINKS)
      set(present)
      foreach(l IN LISTS M_${kind})
        if(TARGET ${l} OR NOT l MATCHES "^[A-Za-z0-9_:]+$")
          list(APPEND present ${l})
        endif()
      endforeach()
      set(M_${kind} ${present})
    endforeach()
  endif()
  set(lib_sources)
  set(test_sources)
  set(bench_sources)
  set(fuzz_sources)
  set(testing_sources)
  foreach(f IN LISTS all)
    if(f MATCHES "_test\\.cpp$")
      if(VELTO_TSAN)
        file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${f} concurrent REGEX "Concurrent" LIMIT_COUNT 1)
        if(NOT concurrent)
          continue()
        endif()
      endif()
      list(APPEND test_sources ${f})
    elseif(f MATCHES "_benchmark\\.cpp$")
      list(APPEND bench_sources ${f})
    elseif(f MATCHES "_fuzzer\\.cpp$")
      list(APPEND fuzz_sources ${f})
    elseif(f MATCHES "(^|/)testing/")
      list(APPEND testing_sources ${f})
    elseif(NOT f MATCHES "(^|/)testdata/")
      list(APPEND lib_sources ${f})
    endif()
  endforeach()
  velto_batch_sources(lib_sources source_batches ${target} ${VELTO_SOURCE_BATCH_SIZE} SOURCES ${lib_sources}
                      ALONE ${M_ALONE})
  if(M_QT AND NOT qt_free_only)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER headers EXCLUDE REGEX "(^|/)(testing|testdata)/")
    list(APPEND lib_sources ${headers})
  endif()

  set(only_when_needed)
  if(VELTO_TSAN OR VELTO_FUZZ)
    set(only_when_needed EXCLUDE_FROM_ALL)
  endif()
  add_library(${target} STATIC ${only_when_needed} ${lib_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${M_LINKS})
  if(M_QT AND NOT qt_free_only)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()

  set(have_testing OFF)
  if(testing_sources AND (VELTO_BUILD_TESTS OR VELTO_TSAN))
    velto_batch_sources(testing_sources source_batches ${target}_testing ${VELTO_SOURCE_BATCH_SIZE}
                        SOURCES ${testing_sources} ALONE ${M_ALONE})
    add_library(${target}_testing STATIC ${only_when_needed} ${testing_sources})
    target_compile_definitions(${target}_testing PRIVATE ${velto_source_dir_definition})
    target_link_libraries(${target}_testing PUBLIC ${target} GTest::gtest GTest::gmock)
    if(NOT target STREQUAL "platform")
      target_link_libraries(${target}_testing PUBLIC platform_testing)  # build_path.h, among others
    endif()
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
      # Registered with its run time once every target is known (velto_register_fuzz_tests).
      set_property(GLOBAL APPEND PROPERTY VELTO_FUZZ_TARGETS "${stem}|${fuzz_name}|${CMAKE_CURRENT_BINARY_DIR}")
    elseif(VELTO_BUILD_TESTS AND NOT VELTO_TSAN)
      # The fuzzer's entry point, renamed so several targets share the test binary.
      set(entry velto_fuzz_entry_${fuzz_name})
      set_source_files_properties(${f} PROPERTIES COMPILE_DEFINITIONS "LLVMFuzzerTestOneInput=${entry}")
      set(replay ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_${fuzz_name}_test.cpp)
      configure_file(${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_test.cpp.in ${replay} @ONLY)
      list(APPEND replay_sources ${f} ${replay})
    endif()
  endforeach()

  if((test_sources OR replay_sources) AND (VELTO_BUILD_TESTS OR VELTO_TSAN))
    velto_batch_sources(test_sources test_batches ${target}_tests ${VELTO_TEST_BATCH_SIZE} SOURCES ${test_sources})
    add_executable(${target}_tests ${test_sources} ${replay_sources})
    target_compile_definitions(${target}_tests PRIVATE ${velto_source_dir_definition})
    target_link_libraries(${target}_tests PRIVATE ${target} ${M_TEST_LINKS} platform_testing GTest::gmock_main)
    if(have_testing)
      target_link_libraries(${target}_tests PRIVATE ${target}_testing)
    endif()
    if(M_QT AND NOT qt_free_only)
      set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
    endif()
    # GoogleTest's assertion macros end in an else of their own: an unbraced `if (c) EXPECT_…`
    # is what a test means, not a dangling else.
    target_compile_options(${target}_tests PRIVATE -Wno-dangling-else ${velto_test_optimisation})
    set(test_env "QT_QPA_PLATFORM=offscreen")
    if(VELTO_TSAN)
      add_test(NAME ${M_LABEL}.tsan COMMAND ${target}_tests --gtest_filter=*Concurrent*)
      set_tests_properties(${M_LABEL}.tsan PROPERTIES LABELS tsan TIMEOUT ${VELTO_SUITE_TIME_LIMIT}
                           ENVIRONMENT "${test_env};TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
    else()
      # One test per suite, listed when ctest runs (cmake/VeltoTestSuites.cmake says why).
      set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_include.cmake)
      file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}_tests>]==])
  include([==[${PROJECT_SOURCE_DIR}/cmake/VeltoTestSuites.cmake]==])
  velto_list_test_suites([==[$<TARGET_FILE:${target}_tests>]==] [==[${M_LABEL}]==]
    [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${test_env}]==] [==[$<TARGET_FILE:${target}_tests>.suites.cmake]==])
  include([==[$<TARGET_FILE:${target}_tests>.suites.cmake]==])
else()
  add_test([==[${M_LABEL}.NOT_BUILT]==] [==[${target}_tests_NOT_BUILT]==])
endif()
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    endif()
  endif()

  if(bench_sources AND VELTO_BUILD_BENCHMARKS)
    add_executable(${target}_benchmark ${bench_sources})
    target_link_libraries(${target}_benchmark PRIVATE ${target} ${M_TEST_LINKS} benchmark::benchmark_main)
  endif()
endfunction()

# The fuzz stage of CI: one test per fuzz target, each with a fixed seed and memory limits so that
# a commit gives the same result on every run (a finding is that commit's fault, not luck). All
# targets share one budget of CPU time, VELTO_FUZZ_BUDGET_SECONDS: each runs
# min(VELTO_FUZZ_SECONDS, budget / number of targets) seconds, so the stage stays bounded as the
# parsers grow in number. Long random runs are for by hand (README).
# The time limits guard against a hang only, never a measure: an input may be as large as an
# importer's limits allow (an animated GIF of 8198 x 1541 pixels took 5 s of CPU under the address
# sanitizer, 54 s of a machine with a load of 100), so one input's limit lies far above that, and
# the test's is the suites' (VELTO_SUITE_TIME_LIMIT).
set(VELTO_FUZZ_INPUT_TIME_LIMIT 600)
function(velto_register_fuzz_tests)
  get_property(entries GLOBAL PROPERTY VELTO_FUZZ_TARGETS)
  list(LENGTH entries count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR seconds "${VELTO_FUZZ_BUDGET_SECONDS} / ${count}")
  if(seconds GREATER VELTO_FUZZ_SECONDS)
    set(seconds ${VELTO_FUZZ_SECONDS})
  endif()
  if(seconds LESS 1)
    set(seconds 1)
  endif()
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 stem)
    list(GET parts 1 fuzz_name)
    list(GET parts 2 binary_dir)
    set(corpus ${binary_dir}/corpus/${fuzz_name})
    set(artifacts ${binary_dir}/artifacts/${fuzz_name}/)
    file(MAKE_DIRECTORY ${corpus} ${artifacts})
    set(seeds ${PROJECT_SOURCE_DIR}/testdata/fuzz/${fuzz_name})
    set(seed_args)
    if(EXISTS ${seeds})
      set(seed_args ${seeds})
    endif()
    add_test(NAME fuzz.${fuzz_name}
             COMMAND $<TARGET_FILE:${stem}> -seed=1 -max_total_time=${seconds} -timeout=${VELTO_FUZZ_INPUT_TIME_LIMIT} -rss_limit_mb=2048
                     -malloc_limit_mb=${VELTO_FUZZ_MALLOC_LIMIT_MB} -print_final_stats=1
                     -artifact_prefix=${artifacts} ${corpus} ${seed_args})
    set_tests_properties(fuzz.${fuzz_name} PROPERTIES LABELS fuzz TIMEOUT ${VELTO_SUITE_TIME_LIMIT})
  endforeach()
endfunction()
