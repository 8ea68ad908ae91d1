// The Windows signature check, run against a fake PowerShell placed under a
// temporary SystemRoot: where it is looked for, what it is given, and how
// its exit status, output and running time are judged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.h"
#include "base/errors.h"
#include "base/fs.h"
#include "release/mavrel.h"
#include "release/testing/keys.h"
#include "tests/support/testing.h"

namespace tav::mavrel {
namespace {

using testing::error_of;
using testing::ScopedEnv;

class WindowsCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder);
    // Records its arguments and input, prints noise on both streams, and
    // exits with the status in `code` (after sleeping `sleep` seconds).
    fs::atomic_write(program,
                     "#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "for a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > \"$d/args\"\n"
                     "cat > \"$d/stdin\"\n"
                     "echo noise; echo noise >&2\n"
                     "[ -f \"$d/sleep\" ] && sleep \"$(cat \"$d/sleep\")\"\n"
                     "exit \"$(cat \"$d/code\")\"\n");
    ::chmod(program.c_str(), 0755);
    exit_with(0);
  }
  void exit_with(int code) { fs::atomic_write(folder / "code", std::to_string(code)); }
  bool started() { return std::filesystem::exists(folder / "args"); }

  testing::TempDir root;
  std::filesystem::path folder = root.path() / "System32/WindowsPowerShell/v1.0";
  std::filesystem::path program = folder / "powershell.exe";
  ScopedEnv system_root{"SystemRoot", root.path().string()};
  const std::string pem = release::testkit::signing_key(0).public_pem;
};

TEST_F(WindowsCheckTest, WithoutPowerShellNothingRuns) {
  {
    ScopedEnv unset("SystemRoot", std::nullopt);  // C:/Windows/... does not exist here
    EXPECT_FALSE(verify_windows("m", "s", "not a key"));
  }
  std::filesystem::remove(program);
  std::filesystem::create_directory(program);  // a folder is no program
  EXPECT_FALSE(verify_windows("m", "s", "not a key"));
}

TEST_F(WindowsCheckTest, RequestAndCommandLine) {
  EXPECT_TRUE(verify_windows("manifest bytes\n", std::string("\x01\x02\xff", 3), pem));
  Json key = parameters(pem);
  std::string want = "{\"n\": \"" + key["n"].get<std::string>() + "\", \"e\": \"" + key["e"].get<std::string>() +
                     "\", \"msg\": \"" + base64_encode("manifest bytes\n") + "\", \"sig\": \"AQL/\"}";
  EXPECT_EQ(fs::read_file(folder / "stdin"), want);
  EXPECT_EQ(fs::read_file(folder / "args"),
            "-NoLogo\n--\n-NoProfile\n--\n-NonInteractive\n--\n-Command\n--\n" + std::string(WINDOWS_VERIFY) + "\n--\n");
  EXPECT_TRUE(WINDOWS_VERIFY.starts_with("\n$ErrorActionPreference = 'Stop'\n"));
  EXPECT_TRUE(WINDOWS_VERIFY.ends_with("} finally { $r.Dispose() }\n"));
}

TEST_F(WindowsCheckTest, Outcomes) {
  struct Case {
    int code;
    std::string error;  // "" for true
  } cases[] = {{0, ""}, {1, "发行清单签名无效"}, {2, "发行清单签名无效"}};
  for (const auto& c : cases) {
    exit_with(c.code);
    std::string got = error_of<ValueError>([&] { EXPECT_TRUE(verify_windows("m", "s", pem)); });
    EXPECT_EQ(got, c.error.empty() ? "<no error>" : c.error) << c.code;
  }
  // A refused key never starts the program.
  std::filesystem::remove(folder / "args");
  EXPECT_EQ(error_of<ValueError>([] { verify_windows("m", "s", "-----BEGIN PUBLIC KEY-----\nAAAA\n"); }),
            "需要 PEM 编码的 RSA 公钥");
  EXPECT_FALSE(started());
}

TEST_F(WindowsCheckTest, TimeOutEndsTheChild) {
  fs::atomic_write(folder / "sleep", "5");
  double start = clock::monotonic();
  EXPECT_THROW(verify_windows("m", "s", pem, 0.3), TimeoutError);
  EXPECT_LT(clock::monotonic() - start, 3.0);
}

}  // namespace
}  // namespace tav::mavrel
