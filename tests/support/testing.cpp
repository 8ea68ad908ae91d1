// Shared test fixtures.
#include "tests/support/testing.h"

#include <stdlib.h>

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

#ifndef TAV_TEST_SLOWDOWN
#define TAV_TEST_SLOWDOWN 1
#endif
int slowdown() { return TAV_TEST_SLOWDOWN; }

}  // namespace tav::testing
