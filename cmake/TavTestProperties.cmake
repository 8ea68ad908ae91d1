# The CTest properties a test file asks for on lines of its own:
#   "// CTest runs alone" keeps every other test from running beside it (a
#   crowd test's bounds are what the server promises a crowd, on a machine
#   the crowd has to itself);
#   "// CTest labels: a;b" labels its test (`ctest -LE slow` leaves out the
#   ones that wait on a real time-out);
#   "// CTest needs: <need>" names what every test of the file needs (a
#   "network" of its own): its program is run with TAV_TEST_NEEDS=<need>,
#   decides before any test runs whether the system allows it, and where it
#   does not ends with exit code 77, which CTest counts as skipped. A skip
#   is that exit code alone, never the program's output: a failing test
#   fails whatever it prints.
function(tav_test_properties name file)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "TAV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  file(STRINGS ${file} _labels LIMIT_COUNT 1 REGEX "^// CTest labels: ")
  if(_labels)
    string(REGEX REPLACE "^// CTest labels: *" "" _labels "${_labels}")
    set_tests_properties(${name} PROPERTIES LABELS "${_labels}")
  endif()
  file(STRINGS ${file} _needs LIMIT_COUNT 1 REGEX "^// CTest needs: ")
  if(_needs)
    string(REGEX REPLACE "^// CTest needs: *" "" _needs "${_needs}")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77
                         ENVIRONMENT "TAV_SOURCE_DIR=${PROJECT_SOURCE_DIR};TAV_TEST_NEEDS=${_needs}")
  endif()
  file(STRINGS ${file} _alone LIMIT_COUNT 1 REGEX "^// CTest runs alone$")
  if(_alone)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

