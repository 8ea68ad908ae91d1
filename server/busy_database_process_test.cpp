// CTest labels: slow
// A database that another program holds: while a connection of this process
// keeps the write lock for 20 s (past the server's 15 s busy time-out), an
// action is answered 503 with Retry-After and its sentence, logged once as a
// warning, and no sample of a running plan fails.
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
  ws.proc->signal(SIGTERM);
  EXPECT_EQ(ws.proc->wait_exit(), 0);
}

}  // namespace
}  // namespace tav::testing
