# Source discovery for the module folders: every .cpp in a folder (recursively)
# belongs to its library, except tests (*_test.cpp), benchmarks (*_bench.cpp),
# program entry points (*_main.cpp) and test-only support under testing/.
function(tav_folder_sources folder out)
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER _all EXCLUDE REGEX "(_test|_bench|_main)\\.cpp$")
  list(FILTER _all EXCLUDE REGEX "/testing/")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/TavTestProperties.cmake)

# Each *_test.cpp becomes one GoogleTest program and one CTest test named after
# its folder and file (labelled by a "// CTest labels:" line in it); each *_bench.cpp becomes a Google Benchmark program
# (built, never run by CTest).
function(tav_add_tests)
  file(GLOB_RECURSE _support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp
       ${PROJECT_SOURCE_DIR}/*/testing/*.cpp)
  add_library(tav_testing STATIC ${_support})
  # Test code is compiled without optimisation: the optimiser's time on
  # GoogleTest and JSON template code dominates the build, and the code under
  # test lives in `tav`, which keeps -O2.
  target_compile_options(tav_testing PRIVATE -O0)
  target_link_libraries(tav_testing PUBLIC tav GTest::gtest GTest::gmock)
  # Only the support library knows the absolute folders (tests ask it), so
  # every test object is the same in any checkout and ccache shares them.
  target_compile_definitions(tav_testing PRIVATE TAV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             TAV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(tav_testing PRIVATE ${PROJECT_SOURCE_DIR}/base/pch.h)
  # Test programs share one precompiled header, made by a program target so
  # that its code-generation flags (-fPIE) match theirs.
  add_executable(tav_test_pch ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(tav_test_pch PRIVATE tav_testing GTest::gtest_main)
  target_compile_options(tav_test_pch PRIVATE -O0)
  target_precompile_headers(tav_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/base/pch.h
                            <gtest/gtest.h> <gmock/gmock.h>)

  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/*_test.cpp)
  list(FILTER _tests EXCLUDE REGEX "^${PROJECT_BINARY_DIR}/")
  list(FILTER _tests EXCLUDE REGEX "/build[^/]*/")
  list(FILTER _tests EXCLUDE REGEX "/node_modules/")
  # The tests of one folder share one program, compiled in unity batches of
  # eight: a test file's cost is GoogleTest's and the JSON headers'
  # templates, instantiated and generated once per compiler run, so one
  # program per file made the tests most of a fresh build. Each file stays
  # its own CTest test (named after its folder and file, with its labels),
  # running its own suites through a filter. The sanitizer run's programs
  # stay programs of their own, as it runs them whole.
  set(_groups)
  set(_singles)
  # Test files with a file-local name that a neighbour in their batch also
  # defines are compiled on their own (still in their folder's program).
  foreach(_f analysis/evidence_test metering/meter_breaker_test metering/meter_history_test
          metering/meter_ticket_test metering/usage_tariff_test models/providers_settings_test
          models/providers_stream_test sampling/followup_options_test sampling/followup_prepare_test
          sampling/followup_process_test sampling/followup_rows_test sampling/followup_test
          server/access_accounts_test server/access_sessions_test server/state_reply_test
          store/init_test views/report_documents_test models/providers_wire_test
          views/report_process_test views/report_state_test)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${_f}.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  foreach(t IN LISTS _tests)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${t})
    string(REGEX REPLACE "\\.cpp$" "" _name ${_rel})
    string(REPLACE "/" "." _name ${_name})
    if(_name IN_LIST TAV_SANITIZE_TESTS)
      string(REPLACE "." "_" _program ${_name})
      set(_args)
      list(APPEND _singles ${_program})
      set(_sources_${_program} ${t})
    else()
      get_filename_component(_dir ${_rel} DIRECTORY)
      string(REPLACE "/" "_" _program "${_dir}_tests")
      if(NOT _program IN_LIST _groups)
        list(APPEND _groups ${_program})
      endif()
      list(APPEND _sources_${_program} ${t})
      # The file's suites: TEST, TEST_F and TEST_P names; a parameterised
      # suite runs as Prefix/Suite.Name/N.
      file(STRINGS ${t} _decls REGEX "^[ \t]*TEST(_F|_P)?\\([ \t]*[A-Za-z0-9_]+")
      set(_filter)
      foreach(_d IN LISTS _decls)
        string(REGEX REPLACE "^[ \t]*TEST(_F|_P)?\\([ \t]*([A-Za-z0-9_]+).*$" "\\2" _suite "${_d}")
        if(NOT "${_suite}.*" IN_LIST _filter)
          list(APPEND _filter "${_suite}.*" "*/${_suite}.*")
        endif()
      endforeach()
      if(NOT _filter)
        message(FATAL_ERROR "${_rel} declares no test this build can find")
      endif()
      list(JOIN _filter ":" _filter)
      set(_args --gtest_filter=${_filter})
    endif()
    add_test(NAME ${_name} COMMAND ${_program} ${_args})
    tav_test_properties(${_name} ${t})
  endforeach()
  # How CTest counts a file's skip beside a failure, checked on a project
  # of its own that uses the same properties.
  add_test(NAME cmake.test_properties
           COMMAND ${CMAKE_COMMAND} -DPROPERTIES=${PROJECT_SOURCE_DIR}/cmake/TavTestProperties.cmake
                   -DWORK=${PROJECT_BINARY_DIR}/test_properties_check -P
                   ${PROJECT_SOURCE_DIR}/cmake/test_properties_check.cmake)
  foreach(_program IN LISTS _groups _singles)
    add_executable(${_program} ${_sources_${_program}})
    target_link_libraries(${_program} PRIVATE tav_testing GTest::gtest_main)
    target_compile_options(${_program} PRIVATE -O0)
    target_precompile_headers(${_program} REUSE_FROM tav_test_pch)
    set_target_properties(${_program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    if(_program IN_LIST _groups)
      set_target_properties(${_program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
  endforeach()

  if(benchmark_FOUND)
    file(GLOB_RECURSE _benches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/*_bench.cpp)
    list(FILTER _benches EXCLUDE REGEX "/build[^/]*/")
    foreach(b IN LISTS _benches)
      get_filename_component(_bn ${b} NAME_WE)
      add_executable(${_bn} ${b})
      target_link_libraries(${_bn} PRIVATE tav_testing benchmark::benchmark)
      set_target_properties(${_bn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
    endforeach()
  endif()
endfunction()
