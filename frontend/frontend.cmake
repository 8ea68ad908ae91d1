# The browser workspace: scripts/web.sh builds frontend/ into web/ when its
# sources changed (a no-op otherwise), as part of every build. Its unit tests
# (Vitest) and the end-to-end run (headless Chromium against a real kestrow)
# are CTest programs labelled `web`.
find_program(TAV_NPM npm)
if(NOT TAV_NPM)
  message(WARNING "npm not found: the browser workspace is not built (scripts/deps.sh installs it)")
  return()
endif()
add_custom_target(web ALL
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/web.sh
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  USES_TERMINAL
  COMMENT "Browser workspace")
add_test(NAME web.unit COMMAND npx --no-install vitest run --reporter=dot
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
add_test(NAME web.typecheck COMMAND npx --no-install vue-tsc --noEmit
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
add_test(NAME web.e2e COMMAND node e2e/run.mjs --kestrow ${PROJECT_BINARY_DIR}/bin/kestrow
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
# The unit run mounts pages over 100,000 payloads: on a loaded two-core
# machine it takes minutes, so its bound is far above an idle run's minute.
set_tests_properties(web.unit web.typecheck PROPERTIES LABELS web TIMEOUT 900)
# Skips (77) when no Chromium is installed.
set_tests_properties(web.e2e PROPERTIES LABELS "web;e2e" TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
# The plan and run pages: their own kestrow, data directory and stub model.
add_test(NAME web.e2e.plans COMMAND node e2e/plans.mjs --kestrow ${PROJECT_BINARY_DIR}/bin/kestrow
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(web.e2e.plans PROPERTIES LABELS "web;e2e" TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
# The figures that count what the reader sees: citations by address, partly judged trend days, judge states, an estimate with a judge.
add_test(NAME web.e2e.figures COMMAND node e2e/figures.mjs --kestrow ${PROJECT_BINARY_DIR}/bin/kestrow
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(web.e2e.figures PROPERTIES LABELS "web;e2e" TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
# The analyst's views (periods, breakdowns, chart drill-downs, change effects) on the demo workspace.
add_test(NAME web.e2e.views COMMAND node e2e/views.mjs --kestrow ${PROJECT_BINARY_DIR}/bin/kestrow
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(web.e2e.views PROPERTIES LABELS "web;e2e" TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
# Tabs of earlier builds holding the browser's copy (their front-ends built
# from the history once into the build folder, minutes on a busy machine):
# this build's tab loads within seconds whatever they hold, and reads the
# copy again once they are gone. Skips (77) without the history.
add_test(NAME web.e2e.oldtab COMMAND node e2e/oldtab.mjs --kestrow ${PROJECT_BINARY_DIR}/bin/kestrow --older ${PROJECT_BINARY_DIR}/older-web
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(web.e2e.oldtab PROPERTIES LABELS "web;e2e" TIMEOUT 1800 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
# The browser's copy read back in shares, over the written cases, in a real IndexedDB (no server).
add_test(NAME web.e2e.copy COMMAND node e2e/copy.mjs WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(web.e2e.copy PROPERTIES LABELS "web;e2e" TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)

# The watch, system and first-screen runs use their own server program,
# kestrow_e2e (the top-level CMakeLists.txt): kestrow with the outbound test
# seam that serves a watched page or feed from the run's loopback stub.
foreach(run IN ITEMS watch system firstscreen)
  add_test(NAME web.e2e.${run} COMMAND node e2e/${run}.mjs --kestrow $<TARGET_FILE:kestrow_e2e>
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
  set_tests_properties(web.e2e.${run} PROPERTIES LABELS "web;e2e" TIMEOUT 600 SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endforeach()
