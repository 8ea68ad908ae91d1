// Publishing with keys made by the openssl tool, then the published folder
// used as a local mirror channel: check, prepare, prepare again.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/errors.h"
#include "base/fs.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/testing/zipfile.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;
using testing::TempDir;

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    db::set_root(data.path());
    openssl = brannex::which("openssl");
    if (openssl.empty()) GTEST_SKIP() << "no openssl";
    priv = work.path() / "private.pem";
    pub = work.path() / "public.pem";
    ASSERT_EQ(brannex::run({openssl.string(), "genrsa", "-out", priv.string(), "2048"}, true), 0);
    ASSERT_EQ(brannex::run({openssl.string(), "rsa", "-in", priv.string(), "-pubout", "-out", pub.string()}, true), 0);
  }
  void TearDown() override { db::set_root(old_); }
  std::filesystem::path package(const std::string& version, const std::string& extra = "") {
    auto path = work.path() / ("pkg-" + version + extra + ".zip");
    testkit::write_zip(path, testkit::product_files({{"tav/__init__.tav", "# init\nVERSION = '" + version + "'\n"},
                                                     {"serve", "#!/bin/sh\n" + extra}}));
    return path;
  }
  std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir work, data;
  std::filesystem::path old_, openssl, priv, pub;
};

TEST_F(PublishTest, PublishThenCheckAndPrepareFromTheMirror) {
  auto out = work.path() / "site" / "mirror";
  EXPECT_EQ(publish(package("9.0.0"), priv, "首发", out), "9.0.0");
  EXPECT_EQ(listing(out), (std::vector<std::string>{"ZELKOR-TAV-Monitor-9.0.0.zip", "release.json", "release.sig"}));
  std::string text = fs::read_file(out / "release.json");
  Json m = json::parse(text);
  EXPECT_EQ(text, json_bytes(m));
  EXPECT_NE(text.find("首发"), std::string::npos);
  std::vector<std::string> keys;
  for (auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "package", "sha256", "notes"}));
  EXPECT_EQ(m["sha256"], sha256(out / "ZELKOR-TAV-Monitor-9.0.0.zip"));
  brannex::verify_signature(out / "release.json", out / "release.sig", pub);

  // Same archive, new notes: the package stays; another archive under the version is refused.
  auto stamp = std::filesystem::last_write_time(out / "ZELKOR-TAV-Monitor-9.0.0.zip");
  publish(package("9.0.0"), priv, "notes 2", out);
  EXPECT_EQ(std::filesystem::last_write_time(out / "ZELKOR-TAV-Monitor-9.0.0.zip"), stamp);
  EXPECT_EQ(json::parse(fs::read_file(out / "release.json"))["notes"], "notes 2");
  std::string before = fs::read_file(out / "release.json");
  EXPECT_EQ(error_of<ValueError>([&] { publish(package("9.0.0", "x"), priv, "", out); }),
            "同一版本已发布过不同内容，请使用新的版本号");
  fs::atomic_write(work.path() / "bad.pem", "not a key");
  EXPECT_NE(error_of<std::runtime_error>([&] { publish(package("9.1.0"), work.path() / "bad.pem", "", out); }),
            "<no error>");
  {
    testing::ScopedEnv no_tools("PATH", (work.path() / "nothing").string());
    EXPECT_EQ(error_of<ValueError>([&] { publish(package("9.1.0"), priv, "", out); }), "发行签名需要 OpenSSL");
  }
  EXPECT_EQ(fs::read_file(out / "release.json"), before);
  EXPECT_EQ(listing(out), (std::vector<std::string>{"ZELKOR-TAV-Monitor-9.0.0.zip", "release.json", "release.sig"}));
  auto big = work.path() / "big.zip";
  fs::atomic_write(big, std::string(ARCHIVE_LIMIT + 1, '\0'));
  EXPECT_EQ(error_of<ValueError>([&] { publish(big, priv, "", out); }), "程序包超过 64 MB");
  // Notes that would make a manifest no reader accepts are refused before anything is written.
  EXPECT_EQ(error_of<ValueError>([&] { publish(package("9.2.0"), priv, std::string(64000, 'n'), out); }),
            "发行说明过长：发行清单超过 64000 字节");
  EXPECT_EQ(fs::read_file(out / "release.json"), before);

  // The folder serves as a local mirror channel.
  configure(out.string(), pub, true);
  EXPECT_EQ(update()["notes"], "notes 2");
  Json r = update(true, "9.0.0");
  EXPECT_EQ(r["staged"], true);
  EXPECT_EQ(fs::read_file(path_for("receipts") / "9.0.0.sha256").size(), 64u);
  EXPECT_TRUE(std::filesystem::is_empty(path_for("staging")));
  std::filesystem::remove(out / "ZELKOR-TAV-Monitor-9.0.0.zip");
  EXPECT_EQ(update(true, "9.0.0")["staged"], true);  // reused without the archive
}

}  // namespace
}  // namespace tav::release
