// Shared test fixtures: temporary directories and environment overrides.
#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tav::testing {

// A fresh private directory under the system's temporary folder, removed
// with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the object's
// lifetime and restores the old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The checkout's top folder (for data files the tests read).
std::filesystem::path source_dir();
// The build folder the tests were configured in.
std::filesystem::path binary_dir();
// The folder of the programs the process tests start: bin/ of the build
// folder, or the folder named by TAV_TEST_PROGRAMS (the sanitizer run points
// the ordinary tests at its own sanitized programs).
std::filesystem::path programs_dir();
// How many times slower those programs run than a normal build's
// (TAV_TEST_SLOWDOWN, default 1; sanitized programs start several times
// slower): waits for a program to start, answer or end stretch by it.
int slowdown();

// `utf8` written in the encoding ICU knows as `charset`, for fixtures of
// pages and feeds served in other encodings. Raises std::runtime_error when
// a character has no form there, so a fixture never loses text unseen.
std::string encoded(std::string_view utf8, const char* charset);

// The text of the error `fn` raises when it is of kind E; a marker text when
// `fn` raises nothing or another kind, so that an equality check fails
// with a readable note.
template <class E>
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other error: ") + e.what() + ">";
  }
  return "<no error>";
}

}  // namespace tav::testing
