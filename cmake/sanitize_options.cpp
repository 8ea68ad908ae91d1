// Compiled into every program of the sanitizer build. The runtimes read
// these before main(), so the options hold in every process, including the
// programs that tests start with a reduced environment; ASAN_OPTIONS and
// UBSAN_OPTIONS still override them. Every report goes to a file under
// TAV_SANITIZE_REPORTS, where scripts/sanitize.sh finds also the reports of
// processes whose exit status no test looks at.
extern "C" {

const char* __asan_default_options() {
  return "log_path=" TAV_SANITIZE_REPORTS "/asan:detect_leaks=1:check_initialization_order=1";
}

const char* __lsan_default_options() { return "print_suppressions=0:suppressions=" TAV_SANITIZE_LSAN_SUPPRESSIONS; }

const char* __ubsan_default_options() {
  return "log_path=" TAV_SANITIZE_REPORTS "/ubsan:print_stacktrace=1:halt_on_error=1";
}
}
