// Update check and staging from end to end over a local mirror: the proofs
// in their order, the staged version folder and receipt, reuse, and the
// clean-up of every path; prepares and stages stopped at named points; and
// the staging step on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include "base/errors.h"
#include "base/fs.h"
#include "base/version.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/testing/keys.h"
#include "release/testing/zipfile.h"
#include "release/restore.h"
#include "store/db.h"
#include "store/testing/stop_at.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;
using testing::TempDir;

// Builds the entries of a small program package. The init text carries the version the package
// declares, and serve = false leaves out the entry point so that staging has something to refuse.
std::vector<testkit::ZipEntry> program(const std::string& init, bool serve = true) {
  std::vector<std::pair<std::string, std::string>> files = {{"tav/__init__.tav", init}, {"start.sh", "#!/bin/sh\n"}};
  if (serve) files.push_back({"serve", "#!/bin/sh\n"});
  auto entries = testkit::product_files(files);
  // The root folder's own entry goes first; a ZIP name ending in "/" stands for a folder.
  entries.insert(entries.begin(), testkit::ZipEntry{std::string(PRODUCT) + "/"});
  return entries;
}

// Gives a test its own data folder, set as db::ROOT, and a separate work folder holding the
// mirror. A test calls register_mirror and then publish before update can find an offer;
// publishing again replaces the manifest and signature.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous root is kept before it is replaced, because TearDown must put it back before
    // the temporary folders are destroyed.
    old_ = db::ROOT();
    db::set_root(data_.path());
    std::filesystem::create_directories(mirror());
  }
  void TearDown() override { db::set_root(old_); }
  std::filesystem::path mirror() { return work_.path() / "mirror"; }

  // Registers the public half of signing key 0, the key publish signs with. Changing one without
  // the other would make the manifests fail their signature check.
  void register_mirror() {
    atomic(path_for("channel.json"), json_bytes({{"uri", mirror().string()},
                                                 {"local", true},
                                                 {"key", testkit::signing_key(0).public_pem},
                                                 {"layout", "static"}}));
  }
  // Publishes `version` into the mirror; the archive declares `declared`.
  void publish(const std::string& version, Json extra = Json::object(), std::string declared = "") {
    // Passing a different declared version makes the package disagree with its manifest while the
    // digest still matches.
    if (declared.empty()) declared = version;
    std::string package = std::string(PRODUCT) + "-" + version + ".zip";
    testkit::write_zip(mirror() / package, program("VERSION = \"" + declared + "\"\n"));
    // The digest is taken from the file on disk, so the archive has to be written before the
    // manifest is built.
    Json m = {{"product", PRODUCT}, {"version", version}, {"package", package}, {"sha256", sha256(mirror() / package)}};
    // Merged last, so extra can add notes or override a field set above.
    m.update(extra);
    // The same text is signed and written. Dumping it a second time in another layout would break
    // the signature.
    std::string text = m.dump(2);
    fs::atomic_write(mirror() / "release.json", text);
    fs::atomic_write(mirror() / "release.sig", testkit::sign(testkit::signing_key(0), text));
  }
  bool staging_empty() {
    // A staging folder that was not created counts as empty too.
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
  // The long note shows the cut from 20000 to 16000 characters, and the number 12 shows that a
  // value other than text comes back as its JSON text.
  publish("9.0.0", {{"notes", std::string(20000, 'n')}, {"notes_en", 12}});
  Json r = update();
  EXPECT_EQ(r["version"], "9.0.0");
  EXPECT_EQ(r["notes"].get<std::string>().size(), 16000u);
  EXPECT_EQ(r["notes_en"], "12");
  EXPECT_EQ(r["newer"], true);
  EXPECT_FALSE(r.contains("staged"));
  EXPECT_TRUE(staging_empty());

  // An offer equal to the running version is not newer. Here notes is null and notes_en is absent,
  // and both read as "".
  publish(VERSION(), {{"notes", nullptr}});
  r = update();
  EXPECT_EQ(r["newer"], false);
  EXPECT_EQ(r["notes"], "");
  EXPECT_EQ(r["notes_en"], "");
  // The expected version matches this time, so the refusal comes from the offer not being newer.
  EXPECT_EQ(error_of<ValueError>([] { update(true, VERSION()); }), "可安装的版本已变更，请重新检查更新");

  // Judged against the active version once one is active.
  atomic(path_for("activation.json"), json_bytes({{"active", "9.5.0"}}));
  // 9.0.0 was newer than the running program above, but it is older than the active 9.5.0.
  publish("9.0.0");
  EXPECT_EQ(update()["newer"], false);
}

TEST_F(UpdateTest, PrepareStagesOnceAndReuses) {
  register_mirror();
  publish("9.0.0");
  // A prepare without an expected version is refused in the same way as one naming a version that
  // is not on offer.
  EXPECT_EQ(error_of<ValueError>([] { update(true); }), "可安装的版本已变更，请重新检查更新");
  EXPECT_EQ(error_of<ValueError>([] { update(true, "8.0.0"); }), "可安装的版本已变更，请重新检查更新");

  Json r = update(true, "9.0.0");
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(r.dump(), R"({"version":"9.0.0","notes":"","notes_en":"","newer":true,"staged":true})");
  auto folder = path_for("versions") / "9.0.0";
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "serve"));
  EXPECT_EQ(fs::read_file(folder / "tav/__init__.tav"), "VERSION = \"9.0.0\"\n");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "start.sh").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions the staged script must have.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string receipt = fs::read_file(path_for("receipts") / "9.0.0.sha256");
  EXPECT_EQ(receipt, sha256(mirror() / "ZELKOR-TAV-Monitor-9.0.0.zip"));
  // A SHA-256 digest is 64 hex digits, so this also shows that the receipt has no line end.
  EXPECT_EQ(receipt.size(), 64u);
  EXPECT_TRUE(staging_empty());
  EXPECT_EQ(status()["staged"], Json::array({"9.0.0"}));

  // Staged already: no archive is fetched again.
  std::filesystem::remove(mirror() / "ZELKOR-TAV-Monitor-9.0.0.zip");
  // With the package gone from the mirror, success is possible only through the receipt check,
  // which returns before the download.
  EXPECT_EQ(update(true, "9.0.0")["staged"], true);

  // A receipt that no longer matches blocks the folder.
  atomic(path_for("receipts") / "9.0.0.sha256", receipt + "\n");
  // Puts the package back; without it the download would fail before the receipt could be judged.
  publish("9.0.0");
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.0.0"); }), "该版本目录已存在，摘要与本次发布不同");
  // The refusal must leave the version that was already staged untouched.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "serve"));
  EXPECT_TRUE(staging_empty());
}

TEST_F(UpdateTest, ArchiveProofsRefuseBeforeAnythingIsStaged) {
  register_mirror();
  // The digest is right here, but the package calls itself 9.0.1, so the inner version check
  // refuses it.
  publish("9.0.0", Json::object(), "9.0.1");
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.0.0"); }), "发行包的摘要或内部版本与清单不一致");
  publish("9.0.0");
  // Replaces the package after the manifest was signed. The added "#" changes the bytes but not
  // the declared version, so this reaches the digest check.
  testkit::write_zip(mirror() / "ZELKOR-TAV-Monitor-9.0.0.zip", program("VERSION = \"9.0.0\"\n#"));
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.0.0"); }), "发行包的摘要或内部版本与清单不一致");
  EXPECT_FALSE(std::filesystem::exists(path_for("versions") / "9.0.0"));
  EXPECT_FALSE(std::filesystem::exists(path_for("receipts") / "9.0.0.sha256"));
  EXPECT_TRUE(staging_empty());
}

// ------------------------------------------------------ interrupted prepares

// The work folders a run may leave: those in the data directory (notes), in
// releases/staging and beside the version folders.
std::vector<std::string> work_folders() {
  std::vector<std::string> out;
  for (const auto& dir : {db::ROOT(), path_for("staging"), path_for("versions")}) {
    std::error_code ec;
    // A missing folder sets ec and ends the loop at once, so folders not yet created add nothing
    // to the list.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".")) out.push_back(it->path().string());
  }
  return out;
}

// One case of the interrupted runs: the test_hook name at which the prepare stops and the signal
// that stops it. The stream operator lets a failing case print both in words.
struct PrepareStop {
  const char* point;
  int signal;
  friend std::ostream& operator<<(std::ostream& out, const PrepareStop& at) {
    return out << at.point << " " << (at.signal == SIGINT ? "SIGINT" : "SIGKILL");
  }
};

class PrepareInterrupted : public UpdateTest, public ::testing::WithParamInterface<PrepareStop> {};

// Ctrl-C or kill -9 at each step of a prepare; then the next check, prepare
// or start (whose sweep is the one every run of the three programs makes)
// leaves no work folder, and the version is prepared and activated.
TEST_P(PrepareInterrupted, TheNextRunClearsWhatItLeftAndThePrepareSucceeds) {
  register_mirror();
  publish("9.0.0");
  const std::string digest = sha256(mirror() / "ZELKOR-TAV-Monitor-9.0.0.zip");
  const std::vector<std::pair<std::string, std::function<void()>>> next_runs = {
      {"check", [] { update(); }},
      {"prepare", [] { update(true, "9.0.0"); }},
      {"start", [] { brannex::sweep_copies(); }},
  };
  for (const auto& [name, next_run] : next_runs) {
    // Each round starts with nothing staged or active. Otherwise 9.0.0, activated at the end of
    // the round before, would no longer be newer and the prepare would be refused.
    for (const char* folder : {"versions", "receipts", "activation.json"}) std::filesystem::remove_all(path_for(folder));
    db::testing::stopped_at(GetParam().point, GetParam().signal, [] { update(true, "9.0.0"); });
    next_run();
    EXPECT_EQ(work_folders(), std::vector<std::string>()) << name;

    // After a "prepare" run this takes the reuse path. After the other two it has to stage, which
    // for a kill at "version-placed" means replacing a folder that has no receipt.
    EXPECT_EQ(update(true, "9.0.0")["staged"], true) << name;
    EXPECT_EQ(fs::read_file(path_for("receipts") / "9.0.0.sha256"), digest) << name;
    EXPECT_EQ(fs::read_file(path_for("versions") / "9.0.0" / "tav/__init__.tav"), "VERSION = \"9.0.0\"\n") << name;
    EXPECT_EQ(work_folders(), std::vector<std::string>()) << name;
    {
      // Sets up a database with these tables before activate is called. IF NOT EXISTS is needed
      // because the three rounds share one data folder, and the block closes the connection before
      // activation.
      db::Conn c(db::database_path());
      c.executescript("CREATE TABLE IF NOT EXISTS project(id);CREATE TABLE IF NOT EXISTS job(id);"
                      "CREATE TABLE IF NOT EXISTS sample(id);CREATE TABLE IF NOT EXISTS question(id);"
                      "CREATE TABLE IF NOT EXISTS account(id)");
    }
    EXPECT_EQ(activate("9.0.0")["active"], "9.0.0") << name;
  }
}

// Three stopping points, each with both signals: after the download, after extraction, and after
// the folder is placed but before its receipt.
INSTANTIATE_TEST_SUITE_P(Points, PrepareInterrupted,
                         ::testing::Values(PrepareStop{"package-downloaded", SIGINT},
                                           PrepareStop{"package-downloaded", SIGKILL},
                                           PrepareStop{"stage-extracted", SIGINT},
                                           PrepareStop{"stage-extracted", SIGKILL},
                                           PrepareStop{"version-placed", SIGINT},
                                           PrepareStop{"version-placed", SIGKILL}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "stage-extracted" with SIGKILL becomes
                           // "stage_extracted_kill".
                           std::string n = info.param.point;
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n + (info.param.signal == SIGINT ? "_int" : "_kill");
                         });

// A stage into a folder of the user's choice, killed before its rename, is
// found through its note by the next run of either program.
TEST_F(UpdateTest, AStageKilledElsewhereIsSweptByTheNextRun) {
  const auto& key = testkit::signing_key(0);
  auto dir = work_.path();
  testkit::write_zip(dir / "p.zip", program("VERSION = '1.0.0'\n"));
  std::string m = Json({{"product", PRODUCT}, {"sha256", sha256(dir / "p.zip")}}).dump();
  fs::atomic_write(dir / "m.json", m);
  fs::atomic_write(dir / "m.sig", testkit::sign(key, m));
  fs::atomic_write(dir / "k.pem", key.public_pem);
  // Used twice with the same destination: first killed on the way, then run to its end.
  auto stage = [&] { brannex::stage(dir / "p.zip", dir / "m.json", dir / "m.sig", dir / "k.pem", dir / "out" / "v"); };
  db::testing::stopped_at("stage-extracted", SIGKILL, stage);
  // Makes sure the killed stage did leave something; without this the emptiness check after the
  // sweep would prove nothing.
  ASSERT_FALSE(std::filesystem::is_empty(dir / "out"));
  brannex::sweep_copies();
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
  EXPECT_EQ(work_folders(), std::vector<std::string>());
  // The same destination is accepted again, since the killed run did not get as far as creating
  // "v".
  stage();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out" / "v" / "serve"));
}

// Calls brannex::stage directly with a hand-made package, manifest, signature and key, so its own
// refusals are seen without those of update coming first.
TEST(Stage, RefusalsLeaveNoVersionFolder) {
  TempDir dir;
  const auto& key = testkit::signing_key(0);
  // Rewrites all four input files so that they agree with each other; a case then spoils one thing
  // before or after calling it.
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
  // The destination exists but is empty, which is already enough for a refusal.
  std::filesystem::create_directories(parent / "b");
  EXPECT_EQ(run(parent / "b"), "请指定一个尚不存在的新版本目录");
  auto entries = program("VERSION = '1.0.0'\n");
  // A path under "data" inside the product root is refused, although the package is otherwise
  // complete and correctly signed.
  entries.push_back({std::string(PRODUCT) + "/data/x", "x"});
  make(entries);
  EXPECT_EQ(run(parent / "c"), "发行归档含保留或无效的路径");
  make(program("VERSION = '1.0.0'\n"));
  // Overwrites the manifest after signing, so the signature in m.sig no longer belongs to it.
  fs::atomic_write(dir.path() / "m.json", "{}");
  EXPECT_EQ(run(parent / "d"), "发行清单签名无效");
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(parent)) left.push_back(e.path().filename().string());
  // "b" is the folder this test made itself; the four refused stages added nothing beside it.
  EXPECT_EQ(left, std::vector<std::string>{"b"});  // no temporary folder, no half version

  make(program("VERSION = '1.0.0'\n"));
  // The same parent folder accepts a good package after the refusals. error_of gives "<no error>"
  // when nothing was thrown.
  EXPECT_EQ(run(parent / "e"), "<no error>");
  EXPECT_TRUE(std::filesystem::is_regular_file(parent / "e" / "serve"));
}

}  // namespace
}  // namespace tav::release
