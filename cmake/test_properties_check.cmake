# Checks, with CTest itself, how the test properties of TavTestProperties.cmake
# count a file's outcome: a program of a file that needs a network and skips
# one test beside another that fails is counted failed, and so is a failing
# program whose output holds a skip's reason; only exit code 77 is a skip.
# Run as: cmake -DPROPERTIES=<TavTestProperties.cmake> -DWORK=<folder> -P <this file>
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src)

# Each case: a test file holding the "needs" line and a program that prints
# what a GoogleTest program prints in that case and exits as it would.
set(_cases
    "skip_beside_failure|[  SKIPPED ] Net.One (no network of the test's own)@[  FAILED  ] Net.Two@|1|fail"
    "failure_saying_skipped|skipped: no network of the test's own@[  FAILED  ] Net.Two@|1|fail"
    "skipped_before_any_test|skipped: no network of the test's own: new user and network namespace@|77|skip"
    "passing|[  PASSED  ] 2 tests.@|0|pass")
set(_lists "cmake_minimum_required(VERSION 3.20)\nproject(check NONE)\nenable_testing()\ninclude(${PROPERTIES})\n")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _output)
  list(GET _parts 2 _code)
  string(REPLACE "@" "\n" _output "${_output}")
  file(WRITE ${WORK}/src/${_name}_test.cpp "// CTest needs: network\n")
  file(WRITE ${WORK}/src/${_name}.txt "${_output}")
  string(APPEND _lists "add_test(NAME ${_name} COMMAND sh -c \"cat ${WORK}/src/${_name}.txt; exit ${_code}\")\n")
  string(APPEND _lists "tav_test_properties(${_name} ${WORK}/src/${_name}_test.cpp)\n")
endforeach()
file(WRITE ${WORK}/src/CMakeLists.txt "${_lists}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build RESULT_VARIABLE _rc OUTPUT_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the check's project did not configure")
endif()

set(_wrong)
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(GET _parts 0 _name)
  list(GET _parts 3 _want)
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/build -R "^${_name}$"
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(_out MATCHES "\\*\\*\\*Skipped|\\(Skipped\\)")
    set(_got skip)
  elseif(_rc EQUAL 0)
    set(_got pass)
  else()
    set(_got fail)
  endif()
  message(STATUS "${_name}: ${_got}")
  if(NOT _got STREQUAL _want)
    list(APPEND _wrong "${_name} counted ${_got}, not ${_want}")
  endif()
endforeach()
if(_wrong)
  message(FATAL_ERROR "CTest counts these wrongly: ${_wrong}")
endif()
