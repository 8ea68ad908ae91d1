// Update check and staging from end to end over a local mirror: the proofs
// in their order, the staged version folder and receipt, reuse, and the
// clean-up of every path; and the staging step on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/errors.h"
#include "base/fs.h"
#include "base/version.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/testing/keys.h"
#include "release/testing/zipfile.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;
using testing::TempDir;

std::vector<testkit::ZipEntry> program(const std::string& init, bool serve = true) {
  std::vector<std::pair<std::string, std::string>> files = {{"tav/__init__.tav", init}, {"start.sh", "#!/bin/sh\n"}};
  if (serve) files.push_back({"serve", "#!/bin/sh\n"});
  auto entries = testkit::product_files(files);
  entries.insert(entries.begin(), testkit::ZipEntry{std::string(PRODUCT) + "/"});
  return entries;
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    db::set_root(data_.path());
    std::filesystem::create_directories(mirror());
  }
  void TearDown() override { db::set_root(old_); }
  std::filesystem::path mirror() { return work_.path() / "mirror"; }

  void register_mirror() {
    atomic(path_for("channel.json"), json_bytes({{"uri", mirror().string()},
                                                 {"local", true},
                                                 {"key", testkit::signing_key(0).public_pem},
                                                 {"layout", "static"}}));
  }
  // Publishes `version` into the mirror; the archive declares `declared`.
  void publish(const std::string& version, Json extra = Json::object(), std::string declared = "") {
    if (declared.empty()) declared = version;
    std::string package = std::string(PRODUCT) + "-" + version + ".zip";
    testkit::write_zip(mirror() / package, program("VERSION = \"" + declared + "\"\n"));
    Json m = {{"product", PRODUCT}, {"version", version}, {"package", package}, {"sha256", sha256(mirror() / package)}};
    m.update(extra);
    std::string text = m.dump(2);
    fs::atomic_write(mirror() / "release.json", text);
    fs::atomic_write(mirror() / "release.sig", testkit::sign(testkit::signing_key(0), text));
  }
  bool staging_empty() {
    return !std::filesystem::exists(path_for("staging")) || std::filesystem::is_empty(path_for("staging"));
  }
  TempDir data_, work_;
  std::filesystem::path old_;
};

TEST_F(UpdateTest, NothingRegistered) {
  EXPECT_EQ(error_of<ValueError>([] { update(); }), "尚未登记 ZELKOR 更新渠道与发行公钥");
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.0.0"); }), "尚未登记 ZELKOR 更新渠道与发行公钥");
}

TEST_F(UpdateTest, CheckReportsOfferAndNotes) {
  register_mirror();
  publish("9.0.0", {{"notes", std::string(20000, 'n')}, {"notes_en", 12}});
  Json r = update();
  EXPECT_EQ(r["version"], "9.0.0");
  EXPECT_EQ(r["notes"].get<std::string>().size(), 16000u);
  EXPECT_EQ(r["notes_en"], "12");
  EXPECT_EQ(r["newer"], true);
  EXPECT_FALSE(r.contains("staged"));
  EXPECT_TRUE(staging_empty());

  publish(VERSION(), {{"notes", nullptr}});
  r = update();
  EXPECT_EQ(r["newer"], false);
  EXPECT_EQ(r["notes"], "");
  EXPECT_EQ(r["notes_en"], "");
  EXPECT_EQ(error_of<ValueError>([] { update(true, VERSION()); }), "可安装的版本已变更，请重新检查更新");

  // Judged against the active version once one is active.
  atomic(path_for("activation.json"), json_bytes({{"active", "9.5.0"}}));
  publish("9.0.0");
  EXPECT_EQ(update()["newer"], false);
}

TEST_F(UpdateTest, PrepareStagesOnceAndReuses) {
  register_mirror();
  publish("9.0.0");
  EXPECT_EQ(error_of<ValueError>([] { update(true); }), "可安装的版本已变更，请重新检查更新");
  EXPECT_EQ(error_of<ValueError>([] { update(true, "8.0.0"); }), "可安装的版本已变更，请重新检查更新");

  Json r = update(true, "9.0.0");
  EXPECT_EQ(r.dump(), R"({"version":"9.0.0","notes":"","notes_en":"","newer":true,"staged":true})");
  auto folder = path_for("versions") / "9.0.0";
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "serve"));
  EXPECT_EQ(fs::read_file(folder / "tav/__init__.tav"), "VERSION = \"9.0.0\"\n");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "start.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string receipt = fs::read_file(path_for("receipts") / "9.0.0.sha256");
  EXPECT_EQ(receipt, sha256(mirror() / "ZELKOR-TAV-Monitor-9.0.0.zip"));
  EXPECT_EQ(receipt.size(), 64u);
  EXPECT_TRUE(staging_empty());
  EXPECT_EQ(status()["staged"], Json::array({"9.0.0"}));

  // Staged already: no archive is fetched again.
  std::filesystem::remove(mirror() / "ZELKOR-TAV-Monitor-9.0.0.zip");
  EXPECT_EQ(update(true, "9.0.0")["staged"], true);

  // A receipt that no longer matches blocks the folder.
  atomic(path_for("receipts") / "9.0.0.sha256", receipt + "\n");
  publish("9.0.0");
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.0.0"); }), "该版本目录已存在，摘要与本次发布不同");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "serve"));
  EXPECT_TRUE(staging_empty());
}

TEST_F(UpdateTest, ArchiveProofsRefuseBeforeAnythingIsStaged) {
  register_mirror();
  publish("9.0.0", Json::object(), "9.0.1");
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.0.0"); }), "发行包的摘要或内部版本与清单不一致");
  publish("9.0.0");
  testkit::write_zip(mirror() / "ZELKOR-TAV-Monitor-9.0.0.zip", program("VERSION = \"9.0.0\"\n#"));
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.0.0"); }), "发行包的摘要或内部版本与清单不一致");
  EXPECT_FALSE(std::filesystem::exists(path_for("versions") / "9.0.0"));
  EXPECT_FALSE(std::filesystem::exists(path_for("receipts") / "9.0.0.sha256"));
  EXPECT_TRUE(staging_empty());
}

TEST(Stage, RefusalsLeaveNoVersionFolder) {
  TempDir dir;
  const auto& key = testkit::signing_key(0);
  auto make = [&](const std::vector<testkit::ZipEntry>& entries) {
    testkit::write_zip(dir.path() / "p.zip", entries);
    std::string m = Json({{"product", PRODUCT}, {"sha256", sha256(dir.path() / "p.zip")}}).dump();
    fs::atomic_write(dir.path() / "m.json", m);
    fs::atomic_write(dir.path() / "m.sig", testkit::sign(key, m));
    fs::atomic_write(dir.path() / "k.pem", key.public_pem);
  };
  auto run = [&](const std::filesystem::path& dest) {
    return error_of<ValueError>([&] {
      brannex::stage(dir.path() / "p.zip", dir.path() / "m.json", dir.path() / "m.sig", dir.path() / "k.pem", dest);
    });
  };
  auto parent = dir.path() / "versions";
  make(program("VERSION = '1.0.0'\n", false));
  EXPECT_EQ(run(parent / "a"), "升级包缺少系统入口");
  make(program("VERSION = '1.0.0'\n"));
  std::filesystem::create_directories(parent / "b");
  EXPECT_EQ(run(parent / "b"), "请指定一个尚不存在的新版本目录");
  auto entries = program("VERSION = '1.0.0'\n");
  entries.push_back({std::string(PRODUCT) + "/data/x", "x"});
  make(entries);
  EXPECT_EQ(run(parent / "c"), "发行归档含保留或无效的路径");
  make(program("VERSION = '1.0.0'\n"));
  fs::atomic_write(dir.path() / "m.json", "{}");
  EXPECT_EQ(run(parent / "d"), "发行清单签名无效");
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(parent)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"b"});  // no temporary folder, no half version

  make(program("VERSION = '1.0.0'\n"));
  EXPECT_EQ(run(parent / "e"), "<no error>");
  EXPECT_TRUE(std::filesystem::is_regular_file(parent / "e" / "serve"));
}

}  // namespace
}  // namespace tav::release
