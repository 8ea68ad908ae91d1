# The desktop launcher is a Windows program with a build of its own
# (launcher/CMakeLists.txt, cross-compiled with mingw-w64). Here its portable
# core is compiled natively for its unit tests, and the cross build with its
# smoke run under wine is one CTest test, skipped where the tools are absent.
add_library(tessaly_core STATIC ${PROJECT_SOURCE_DIR}/launcher/core.cpp)
target_include_directories(tessaly_core PUBLIC ${PROJECT_SOURCE_DIR})
if(TARGET launcher_tests)
  target_link_libraries(launcher_tests PRIVATE tessaly_core)
endif()
add_test(NAME launcher.windows_smoke
         COMMAND ${PROJECT_SOURCE_DIR}/launcher/smoke/run.sh ${PROJECT_BINARY_DIR}/launcher-win)
set_tests_properties(launcher.windows_smoke PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77
                     LABELS slow RUN_SERIAL FALSE)
