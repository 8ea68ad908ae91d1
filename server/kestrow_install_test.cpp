// The tree that `cmake --install` lays out, run from a folder outside the
// checkout and the build: the installed kestrow finds its libraries, serves
// the front-end from <prefix>/web and keeps its data in <prefix>/data when
// ZELKOR_DATA is not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

namespace fs = std::filesystem;

TEST(KestrowInstall, InstalledTreeServesTheFrontEndAndKeepsDataBesideIt) {
  TempDir dir;
  const fs::path prefix = dir.path() / "elsewhere";
  const std::string cmd = "cmake --install '" + tav::testing::binary_dir().string() + "' --prefix '" + prefix.string() +
                          "' > '" + (dir.path() / "install.log").string() + "' 2>&1";
  if (std::system("command -v cmake > /dev/null 2>&1") != 0) GTEST_SKIP() << "cmake not found";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ASSERT_TRUE(fs::exists(prefix / "bin" / "kestrow"));
  ASSERT_TRUE(fs::exists(prefix / "web" / "index.html"));
  ASSERT_TRUE(fs::exists(prefix / "lib" / "public_suffix_list.dat.gz"));

  Kestrow k({"--port", "0"}, {{"ZELKOR_DATA", std::nullopt}, {"HOME", dir.path().string()}},
            prefix / "bin" / "kestrow");
  ASSERT_TRUE(k.wait_started()) << k.err();
  HttpReply index = http(k.port(), request("GET", "/"));
  EXPECT_EQ(index.status, 200) << index.raw.substr(0, 300);
  EXPECT_NE(index.body.find("<html"), std::string::npos);
  HttpReply mark = http(k.port(), request("GET", "/mark.svg"));
  EXPECT_EQ(mark.status, 200);
  EXPECT_EQ(mark.header("Content-Type"), "image/svg+xml");
  EXPECT_TRUE(fs::exists(prefix / "data" / "monitor.sqlite3"));
}

}  // namespace
}  // namespace tav::testing
