// Shared test fixtures.
#include "tests/support/testing.h"

#include <stdlib.h>
#include <unicode/ucnv.h>

#include <cstdlib>

#include <stdexcept>

namespace tav::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tav-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so `tmpl` names the real folder from
  // here on.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // Symlinks are resolved, so `path()` matches paths that were themselves canonicalised.
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change below; a variable that was unset leaves `old_` empty, which tells the
  // destructor to unset it again.
  if (const char* v = ::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string encoded(std::string_view utf8, const char* charset) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(charset, &err);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("no converter ") + charset);
  // By default ICU substitutes characters the charset lacks; stopping turns them into an error.
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_fromAlgorithmic(cnv, UCNV_UTF8, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                         static_cast<int32_t>(utf8.size()), &err);
  // Closed before the check, so the throw leaks no converter.
  ucnv_close(cnv);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("text not encodable in ") + charset);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::filesystem::path source_dir() { return TAV_SOURCE_DIR; }
std::filesystem::path binary_dir() { return TAV_BINARY_DIR; }

std::filesystem::path programs_dir() {
  const char* dir = ::getenv("TAV_TEST_PROGRAMS");
  // An empty variable counts as unset.
  return dir && *dir ? std::filesystem::path(dir) : binary_dir() / "bin";
}

int slowdown() {
  const char* v = ::getenv("TAV_TEST_SLOWDOWN");
  int n = v ? std::atoi(v) : 1;
  // Out of range means 1, not the nearest bound: "250" gives 1, as does "abc", which atoi reads as
  // 0.
  return n >= 1 && n <= 100 ? n : 1;
}

}  // namespace tav::testing
