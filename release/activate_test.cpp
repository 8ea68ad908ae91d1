// Activation, rollback and recovery over a real data directory: records,
// snapshots that pass the integrity check, the database put back by a
// rollback, an interrupted rollback finished at start-up, and the lock.
#include <gtest/gtest.h>

#include <csignal>

#include "base/errors.h"
#include "base/fs.h"
#include "base/version.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/restore.h"
#include "server/instance_lock.h"
#include "store/db.h"
#include "store/testing/stop_at.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;

class ActivateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    db::set_root(dir_.path());
  }
  void TearDown() override { db::set_root(old_); }
  void make_database(const std::string& mark) {
    db::Conn c(db::database_path());
    c.executescript(
        "CREATE TABLE IF NOT EXISTS project(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE IF NOT EXISTS job(id INTEGER); CREATE TABLE IF NOT EXISTS sample(id INTEGER);"
        "CREATE TABLE IF NOT EXISTS question(id INTEGER); CREATE TABLE IF NOT EXISTS account(id INTEGER);"
        "DELETE FROM project;");
    c.execute("INSERT INTO project(name) VALUES (?)", {mark});
    c.close();
  }
  std::string mark() {
    db::Conn c(db::database_path());
    return db::one(c, "SELECT name FROM project")["name"].get<std::string>();
  }
  void stage(const std::string& v, bool receipt = true) {
    atomic(path_for("versions") / v / "serve", "#!/bin/sh\n");
    if (receipt) atomic(path_for("receipts") / (v + ".sha256"), std::string(64, 'a'));
  }
  Json record() { return json::parse(fs::read_file(path_for("activation.json"))); }
  std::string integrity(const std::string& snapshot) {
    db::Conn c(db::ROOT() / "backups" / snapshot);
    return db::one(c, "PRAGMA integrity_check")["integrity_check"].get<std::string>();
  }
  testing::TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(ActivateTest, RefusalsWriteNothing) {
  stage("9.0.0");
  stage("9.1.0", false);
  struct Case {
    std::optional<std::string> version;
    bool rollback;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, "没有可切换的版本"},
      {"base", false, "没有可切换的版本"},
      {std::nullopt, true, "没有可切换的版本"},
      {"9.1", false, "发行版本号无效"},
      {"9.1.0", false, "请先验证并准备该发行包"},
      {"9.2.0", false, "请先验证并准备该发行包"},
      {"9.0.0", false, "请先启动当前版本创建工作区"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<ValueError>([&] { activate(c.version, c.rollback); }), c.expected) << c.version.value_or("-");
  stage(VERSION());
  make_database("one");
  EXPECT_EQ(error_of<ValueError>([&] { activate(VERSION()); }), "切换到旧版请使用回退");
  EXPECT_FALSE(std::filesystem::exists(path_for("activation.json")));
  EXPECT_FALSE(std::filesystem::exists(db::ROOT() / "backups"));

  // A record without a snapshot cannot be rolled back, and nothing is taken.
  atomic(path_for("activation.json"), json_bytes({{"active", "9.0.0"}, {"previous", "base"}}));
  EXPECT_EQ(error_of<KeyError>([&] { activate(std::nullopt, true); }), "'snapshot'");
  EXPECT_FALSE(std::filesystem::exists(db::ROOT() / "backups"));
  EXPECT_EQ(error_of<ValueError>([&] { activate("base"); }), "切换到旧版请使用回退");
}

TEST_F(ActivateTest, ForwardRollbackAndRollbackAgain) {
  stage("9.0.0");
  make_database("base data");
  Json r = activate("9.0.0");
  EXPECT_EQ(r["active"], "9.0.0");
  std::string first = r["backup"].get<std::string>();
  EXPECT_TRUE(first.starts_with("before-switch-") && first.ends_with(".sqlite3"));
  EXPECT_EQ(record().dump(), Json({{"active", "9.0.0"}, {"previous", "base"}, {"snapshot", first}}).dump());
  EXPECT_EQ(integrity(first), "ok");
  EXPECT_EQ(mark(), "base data");  // a forward switch keeps the data

  make_database("new data");
  r = activate(std::nullopt, true);
  EXPECT_EQ(r["active"], "base");
  std::string second = r["backup"].get<std::string>();
  EXPECT_EQ(mark(), "base data");
  EXPECT_EQ(record().dump(), Json({{"active", "base"}, {"previous", "9.0.0"}, {"snapshot", second}}).dump());
  EXPECT_FALSE(std::filesystem::exists(path_for("pending-switch.json")));

  r = activate(std::nullopt, true);  // back to 9.0.0 with its data
  EXPECT_EQ(r["active"], "9.0.0");
  EXPECT_EQ(mark(), "new data");
}

TEST_F(ActivateTest, InterruptedRollbackIsFinishedAtStartUp) {
  make_database("before");
  std::filesystem::create_directories(db::ROOT() / "backups");
  std::string snap = brannex::clean_backup(db::database_path(), db::ROOT() / "backups" / "before-switch-1.sqlite3")
                         .filename()
                         .string();
  std::string snap_bytes = fs::read_file(db::ROOT() / "backups" / snap);
  make_database("after");
  Json state = {{"active", "base"}, {"previous", "9.0.0"}, {"snapshot", "before-switch-2.sqlite3"}};
  atomic(path_for("activation.json"), json_bytes({{"active", "9.0.0"}}));
  atomic(path_for("pending-switch.json"), json_bytes({{"restore", snap}, {"state", state}}));

  {
    auto held = server::lock_instance();  // a live server: nothing may change
    EXPECT_EQ(error_of<server::InstanceBusy>([] { recover_switch(); }), server::INSTANCE_BUSY);
    EXPECT_EQ(error_of<server::InstanceBusy>([] { activate("9.0.0"); }), server::INSTANCE_BUSY);
    EXPECT_EQ(mark(), "after");
  }
  recover_switch();
  EXPECT_EQ(mark(), "before");
  EXPECT_EQ(record().dump(), state.dump());
  EXPECT_FALSE(std::filesystem::exists(path_for("pending-switch.json")));
  EXPECT_EQ(fs::read_file(db::ROOT() / "backups" / snap), snap_bytes);
  recover_switch();  // nothing left to do, no lock taken

  for (std::string bad : {"", ".", "..", "../monitor.sqlite3", "sub/x.sqlite3"}) {
    atomic(path_for("pending-switch.json"), json_bytes({{"restore", bad}, {"state", state}}));
    EXPECT_EQ(error_of<ValueError>([] { recover_switch(); }), "回退快照名无效") << bad;
  }
}

// ------------------------------------------------------ interrupted switches

// What a switch may leave: the data directory's hidden entries (work
// folders) and the temporary files beside the records.
std::vector<std::string> traces() {
  std::vector<std::string> out;
  for (const auto& dir : {db::ROOT(), path_for("")}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".")) out.push_back(it->path().string());
  }
  return out;
}

std::vector<std::string> snapshots() {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(db::ROOT() / "backups", ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Ctrl-C or kill -9 at each step of a forward switch and of a rollback;
// after the sweep that every start of the three programs runs, the record
// is the old or the new one, every snapshot left is one a record names (or
// was there before), nothing else is left, and the next switch works.
TEST_F(ActivateTest, AStoppedSwitchLeavesTheOldOrNewRecordAndNoUnnamedCopy) {
  struct Stop {
    const char* point;
    int signal;
    bool rollback;
    bool recorded;  // the switch took effect
  };
  const Stop stops[] = {
      {"switch-snapshot-taken", SIGINT, false, false}, {"switch-snapshot-taken", SIGKILL, false, false},
      {"atomic-temp-synced", SIGINT, false, false},    {"atomic-temp-synced", SIGKILL, false, false},
      {"atomic-renamed", SIGINT, false, true},         {"atomic-renamed", SIGKILL, false, true},
      {"switch-snapshot-taken", SIGKILL, true, false}, {"atomic-temp-synced", SIGKILL, true, false},
  };
  stage("9.0.0");
  stage("9.1.0");
  make_database("data");
  // A copy of the user's of the same shape, older than any switch here.
  std::filesystem::create_directories(db::ROOT() / "backups");
  brannex::clean_backup(db::database_path(), db::ROOT() / "backups" / "before-switch-1.sqlite3");
  for (const auto& stop : stops) {
    SCOPED_TRACE(std::string(stop.point) + (stop.signal == SIGINT ? " SIGINT" : " SIGKILL") +
                 (stop.rollback ? " rollback" : ""));
    std::filesystem::remove(path_for("activation.json"));
    for (const auto& name : snapshots())
      if (name != "before-switch-1.sqlite3") std::filesystem::remove(db::ROOT() / "backups" / name);
    if (stop.rollback) activate("9.0.0");
    const std::string old_record = stop.rollback ? fs::read_file(path_for("activation.json")) : "";
    const auto old_snapshots = snapshots();

    db::testing::stopped_at(stop.point, stop.signal, [&] {
      stop.rollback ? activate(std::nullopt, true) : activate("9.0.0");
    });
    brannex::sweep_copies();
    EXPECT_EQ(traces(), std::vector<std::string>());
    if (stop.recorded) {
      EXPECT_EQ(record()["active"], "9.0.0");
      std::vector<std::string> expected = old_snapshots;
      expected.push_back(record()["snapshot"].get<std::string>());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(snapshots(), expected);
    } else {
      EXPECT_EQ(fs::read_file_if_exists(path_for("activation.json")).value_or(""), old_record);
      EXPECT_EQ(snapshots(), old_snapshots);
    }
    EXPECT_EQ(activate("9.1.0")["active"], "9.1.0");
    EXPECT_EQ(integrity(record()["snapshot"].get<std::string>()), "ok");
  }
}

// A record that cannot be written takes its new snapshot with it; the
// switch can be made once the way is clear.
TEST_F(ActivateTest, ARecordThatCannotBeWrittenLeavesNoSnapshot) {
  stage("9.0.0");
  make_database("data");
  std::filesystem::create_directories(path_for("activation.json") / "in-the-way");
  EXPECT_THROW(activate("9.0.0"), std::exception);
  EXPECT_EQ(snapshots(), std::vector<std::string>());
  EXPECT_EQ(traces(), std::vector<std::string>());
  std::filesystem::remove_all(path_for("activation.json"));
  EXPECT_EQ(activate("9.0.0")["active"], "9.0.0");
  EXPECT_EQ(snapshots().size(), 1u);
}

}  // namespace
}  // namespace tav::release
