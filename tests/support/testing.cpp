// Shared test fixtures.
#include "tests/support/testing.h"

#include <stdlib.h>

#include <cstdlib>

#include <stdexcept>

namespace tav::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tav-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = ::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::filesystem::path source_dir() { return TAV_SOURCE_DIR; }
std::filesystem::path binary_dir() { return TAV_BINARY_DIR; }

std::filesystem::path programs_dir() {
  const char* dir = ::getenv("TAV_TEST_PROGRAMS");
  return dir && *dir ? std::filesystem::path(dir) : binary_dir() / "bin";
}

int slowdown() {
  const char* v = ::getenv("TAV_TEST_SLOWDOWN");
  int n = v ? std::atoi(v) : 1;
  return n >= 1 && n <= 100 ? n : 1;
}

}  // namespace tav::testing
