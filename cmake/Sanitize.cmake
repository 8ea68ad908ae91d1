# The sanitizer run: a second build of the library and the programs (kestrow,
# brannex, ostrel) with AddressSanitizer and UndefinedBehaviorSanitizer, driven
# by the ordinary process tests of the normal build.
#
# The normal build registers one CTest test, `sanitize`, which runs
# scripts/sanitize.sh: it configures <build>/sanitize with TAV_SANITIZE=ON,
# builds it, and runs the test programs listed below with TAV_TEST_PROGRAMS
# naming its bin/ folder, so that every program they start is the sanitized
# one (skipped, 77, when the compiler cannot build and run a sanitized
# program). Only the programs are rebuilt: the test code itself needs no
# sanitizer, and building it twice would double the suite's build.
option(TAV_SANITIZE "Build with AddressSanitizer and UBSan (the sanitizer run's own build)" OFF)

# The tests of the sanitizer run: whole programs over the store, the server
# (every start seeds the demo), the queue, plans and the release tools. The
# slow-peer and lock process tests wait on real time-outs, and the bulk
# import's concurrent writers on the lock's wait, which the sanitized
# programs' slowness overruns: they stay in the normal run only.
set(TAV_SANITIZE_TESTS
    server.kestrow_process_test
    sampling.queue.queue_process_test
    sampling.plan_process_test
    demo.demo_process_test
    release.commands_process_test
    release.startup_process_test
    release.restore_test)

option(TAV_SANITIZE_RUN "Register the sanitizer run as the CTest test `sanitize`" ON)
if(NOT TAV_SANITIZE)
  if(NOT TAV_SANITIZE_RUN)
    return()
  endif()
  set(_programs)
  foreach(t IN LISTS TAV_SANITIZE_TESTS)
    string(REPLACE "." "_" _target ${t})
    list(APPEND _programs ${PROJECT_BINARY_DIR}/tests/${_target})
  endforeach()
  add_test(NAME sanitize
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/sanitize.sh ${PROJECT_BINARY_DIR}/sanitize
                   ${CMAKE_CXX_COMPILER} ${CMAKE_C_COMPILER} ${_programs})
  # Started first (highest cost): its build is the longest single step of
  # the suite and overlaps the other tests.
  set_tests_properties(sanitize PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 2700 LABELS sanitize COST 1000000)
  return()
endif()

# This build is paid for by every `make test` on a fresh clone, so it is made
# as cheap to compile as it can be: without optimisation or debug
# information (with both, the sanitizers' code generation costs twice a
# normal build's; reports still name the functions), and in the same unity
# batches as the normal build (the top-level CMakeLists.txt), which here
# cover the programs too.
set(CMAKE_CXX_FLAGS_RELEASE "-O0")
set(CMAKE_C_FLAGS_RELEASE "-O0")
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
set(_tav_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${_tav_san})
add_link_options(${_tav_san})
set(TAV_SANITIZE_REPORTS ${PROJECT_BINARY_DIR}/reports)

# Every program gets the runtime options, once all targets are declared.
function(tav_sanitize_programs)
  get_property(_targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS _targets)
    get_target_property(_type ${t} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitize_options.cpp)
    endif()
  endforeach()
  set_source_files_properties(${PROJECT_SOURCE_DIR}/cmake/sanitize_options.cpp PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON
    COMPILE_DEFINITIONS "TAV_SANITIZE_REPORTS=\"${TAV_SANITIZE_REPORTS}\";TAV_SANITIZE_LSAN_SUPPRESSIONS=\"${PROJECT_SOURCE_DIR}/cmake/lsan.supp\"")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tav_sanitize_programs)
