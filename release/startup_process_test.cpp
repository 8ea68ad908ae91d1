// The server's start-up side of version switching, through the real
// kestrow: an interrupted rollback is finished before the instance lock is
// taken, and an activation record the start cannot follow stops it with a
// way back.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "release/brannex.h"
#include "release/release.h"
#include "server/instance_lock.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::Kestrow;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    std::filesystem::create_directories(data);
    db::set_root(data);
    root = db::ROOT();
  }
  void TearDown() override { db::set_root(old_); }
  std::unique_ptr<Kestrow> start() {
    return std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"},
                                     std::map<std::string, std::optional<std::string>>{
                                         {"ZELKOR_DATA", data.string()}, {"HOME", dir.path().string()}});
  }
  Json read(const std::string& name) { return json::parse(fs::read_file(path_for(name))); }

  testing::TempDir dir;
  std::filesystem::path data = dir.path() / "data", root, old_;
};

TEST_F(StartupTest, InterruptedRollbackIsFinishedFirst) {
  db::initialize();
  brannex::clean_backup(db::database_path(), root / "backups" / "before-switch-1.sqlite3");
  {
    db::Conn conn(db::database_path(), db::Conn::Plain{15000});
    conn.executescript("CREATE TABLE after_the_snapshot(x)");
  }
  db::drain_pool();
  Json state = {{"active", "base"}, {"previous", "2.0.0"}, {"snapshot", "before-switch-2.sqlite3"}};
  atomic(path_for("pending-switch.json"), json_bytes({{"restore", "before-switch-1.sqlite3"}, {"state", state}}));

  // Beside another holder of the lock, the start stops and changes nothing.
  {
    auto lock = server::lock_instance();
    auto busy = start();
    EXPECT_EQ(busy->wait_exit(), 1);
    EXPECT_EQ(busy->err(), "此数据目录已有系统在运行。\n");
    EXPECT_TRUE(std::filesystem::exists(path_for("pending-switch.json")));
  }

  auto server = start();
  ASSERT_TRUE(server->wait_started()) << server->err();
  EXPECT_FALSE(std::filesystem::exists(path_for("pending-switch.json")));
  EXPECT_EQ(read("activation.json"), state);
  db::Conn conn(db::database_path(), db::Conn::Plain{15000});
  EXPECT_TRUE(conn.execute("SELECT name FROM sqlite_master WHERE name='after_the_snapshot'").fetchall().empty());
}

// How a staged version takes over a start is shown by the release round
// trip of the command-line tests; here, the records a start cannot follow.
TEST_F(StartupTest, ActivationRecordsThatCannotStartStopTheStart) {
  // A starter that cannot be run: the stop says how to get back.
  auto stuck = path_for("versions") / "2.0.1" / "serve";
  fs::atomic_write(stuck, "#!/bin/sh\n");
  struct Case {
    Json record;
    std::string error;
  } cases[] = {
      {{{"active", "../../x"}}, "版本启用记录无效"},
      {Json::array({"2.0.0"}), "版本启用记录无效"},
      {{{"active", "3.0.0"}}, "升级包缺少系统入口"},
      {{{"active", "2.0.1"}},
       "无法启动已启用的版本 " + stuck.string() + "：Permission denied，请运行 ostrel rollback 回到上一个版本"},
  };
  for (const auto& c : cases) {
    atomic(path_for("activation.json"), c.record.dump());
    auto refused = start();
    EXPECT_EQ(refused->wait_exit(), 1);
    EXPECT_EQ(refused->err(), c.error + "\n") << c.record.dump();
  }

  atomic(path_for("activation.json"), json_bytes({{"active", "base"}, {"previous", "2.0.0"}, {"snapshot", "s"}}));
  auto base = start();
  EXPECT_TRUE(base->wait_started()) << base->err();
}

}  // namespace
}  // namespace tav::release
