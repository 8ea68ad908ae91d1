// CTest labels: slow
// A database that another program holds: while a connection of this process
// keeps the write lock for 20 s (past the server's 15 s busy time-out), an
// action is answered 503 with Retry-After and its sentence, logged once as a
// warning, an action refused by its request alone is answered at once, the
// background loops log one warning for the whole spell and no error with
// its trace, and no sample of a running plan fails. A start meeting the
// held lock says so in the system's own sentence.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "sampling/testing/stub_model.h"
#include "store/disk_full.h"

namespace tav::testing {
namespace {

using BusyDatabase = StubModelTest;

TEST_F(BusyDatabase, IsAnsweredAsPassingAndFailsNoSample) {
  Workspace ws(env());
  ASSERT_TRUE(ws.started) << ws.proc->err();
  seed(ws);
  const std::int64_t job = make_job();
  const std::int64_t account = connection("/v1", 2);
  for (int i = 0; i < 6; ++i) queue_sample(job, account, i + 1);

  db::Conn holder(db::database_path());
  holder.executescript("BEGIN IMMEDIATE");
  const auto held = std::chrono::steady_clock::now();
  const std::string body = json::dump({{"p", p_}, {"items", {"新问题"}}});
  const HttpReply r = http(ws.proc->port(),
                           request("POST", "/api/questions",
                                   {{"X-ZELKOR", "1"}, {"Content-Type", "application/json"},
                                    {"Content-Length", std::to_string(body.size())}},
                                   body),
                           40);
  EXPECT_EQ(r.status, 503) << r.raw;
  EXPECT_EQ(r.header("Retry-After"), "5");
  EXPECT_EQ(r.body, json::dump(Json{{"error", db::DATABASE_BUSY}}));
  // The operation is checked before the write lock is waited for.
  const std::string unknown = json::dump({{"p", p_}, {"action", "nope"}});
  const auto asked = std::chrono::steady_clock::now();
  const HttpReply refused = http(ws.proc->port(),
                                 request("POST", "/api/control",
                                         {{"X-ZELKOR", "1"}, {"Content-Type", "application/json"},
                                          {"Content-Length", std::to_string(unknown.size())}},
                                         unknown),
                                 40);
  EXPECT_EQ(refused.status, 400) << refused.raw;
  EXPECT_EQ(refused.body, json::dump(Json{{"error", "未知操作"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  std::this_thread::sleep_until(held + std::chrono::seconds(20));
  holder.rollback();

  EXPECT_EQ(await("SELECT count(*) FROM sample WHERE job=? AND state='done'", {job}, Json(6), 60), Json(6))
      << value("SELECT group_concat(state||' '||error,'; ') FROM sample WHERE job=?", {job}) << "\n"
      << ws.proc->err();
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE job=? AND state='failed'", {job}), 0);
  // Nothing of the refused action was written.
  EXPECT_EQ(value("SELECT count(*) FROM question WHERE body='新问题'"), 0);
  const std::string log = ws.proc->err();
  EXPECT_NE(log.find("POST /api/questions " + std::string(db::DATABASE_BUSY)), std::string::npos) << log;
  EXPECT_EQ(log.find("处理失败"), std::string::npos) << log;
  // The claim loop met the held lock: one warning for the spell, without
  // the engine's text or a trace.
  std::size_t spells = 0;
  for (std::size_t at = log.find("另一程序正占用数据库"); at != std::string::npos;
       at = log.find("另一程序正占用数据库", at + 1))
    ++spells;
  EXPECT_EQ(spells, 1u) << log;
  for (const char* failed : {"无法领取后台任务", "网站巡检未能保存", "历史回答摘要整理失败", "database is locked"})
    EXPECT_EQ(log.find(failed), std::string::npos) << failed << "\n" << log;
  ws.proc->signal(SIGTERM);
  EXPECT_EQ(ws.proc->wait_exit(), 0);
}

TEST_F(BusyDatabase, AStartMeetingTheHeldLockSaysTheDatabaseIsBusy) {
  TempDir dir;
  auto vars = env();
  vars["ZELKOR_DATA"] = (dir.path() / "data").string();
  vars["HOME"] = dir.path().string();
  {
    Kestrow first({"--port", "0"}, vars);
    ASSERT_TRUE(first.wait_started()) << first.err();
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait_exit(), 0);
  }
  db::Conn holder(dir.path() / "data" / "monitor.sqlite3");
  holder.executescript("BEGIN EXCLUSIVE");
  Kestrow second({"--port", "0"}, vars);
  EXPECT_FALSE(second.wait_started(std::chrono::seconds(40)));
  const std::optional<int> status = second.wait_exit(std::chrono::seconds(40));
  holder.rollback();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string log = second.err();
  EXPECT_NE(log.find(db::DATABASE_BUSY), std::string::npos) << log;
  EXPECT_EQ(log.find("database is locked"), std::string::npos) << log;
}

}  // namespace
}  // namespace tav::testing
