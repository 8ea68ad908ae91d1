// CTest labels: slow
// Paid answers inside the real server while the database is locked: kestrow
// asks a loopback model that answers with usage blocks no service can count
// and a model name of 2 MB, while a connection of this process holds the
// write lock for longer than the server's busy time-out (15 s). Every
// answered sample still ends with its answer, receipt and settled ticket.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "sampling/testing/stub_model.h"

namespace tav::testing {
namespace {

using QueueLockProcess = StubModelTest;

TEST_F(QueueLockProcess, AnswersOutlastALockedDatabaseAndHostileUsage) {
  Workspace ws(env());
  ASSERT_TRUE(ws.started) << ws.proc->err();
  seed(ws);
  gate_ = true;
  const std::size_t n = hostile_usages().size();
  std::int64_t job = make_job();
  std::vector<std::int64_t> samples;
  for (std::size_t i = 0; i < n; ++i) {
    samples.push_back(queue_sample(job, connection("/hostile/" + std::to_string(i) + "/v1")));
  }
  ASSERT_EQ(await("SELECT count(*) FROM sample WHERE job=? AND state='running'", {job}, Json(n)), Json(n))
      << value("SELECT group_concat(state||' '||error,'; ') FROM sample WHERE job=?", {job}) << "\n"
      << ws.proc->err();

  // The answers arrive while another writer holds the lock past the
  // server's busy time-out.
  db::Conn holder(db::database_path());
  holder.executescript("BEGIN IMMEDIATE");
  gate_ = false;
  std::this_thread::sleep_for(std::chrono::seconds(20));
  holder.rollback();

  ASSERT_EQ(await("SELECT count(*) FROM sample WHERE job=? AND state='done'", {job}, Json(n), 60), Json(n))
      << value("SELECT group_concat(state||' '||error,'; ') FROM sample WHERE job=?", {job}) << "\n"
      << ws.proc->err();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = samples[i];
    const Json total = hostile_usages()[i]["total_tokens"];
    EXPECT_EQ(value("SELECT answer FROM sample WHERE id=?", {s}), ANSWER) << total;
    EXPECT_EQ(value("SELECT actual FROM sample WHERE id=?", {s}), std::string(160, 'm')) << total;
    EXPECT_EQ(value("SELECT state FROM attempt WHERE sample=?", {s}), "done") << total;
    EXPECT_EQ(
        value("SELECT r.request_id FROM attempt_receipt r JOIN attempt a ON a.id=r.attempt WHERE a.sample=?", {s}),
        "req-1")
        << total;
    EXPECT_EQ(value("SELECT state FROM request_cost WHERE sample=?", {s}), "done") << total;
    Json usage = json::parse(value("SELECT usage FROM request_cost WHERE sample=?", {s}).get<std::string>());
    EXPECT_EQ(usage["total_tokens"], total) << "stored as delivered";
    EXPECT_EQ(text::length(usage["returned_model"].get<std::string>()), 160u) << total;
    EXPECT_EQ(value("SELECT f.tokens FROM request_profile f JOIN request_cost r ON r.id=f.ticket WHERE r.sample=?",
                    {s}),
              18)
        << total;
  }
  EXPECT_EQ(value("PRAGMA integrity_check"), "ok");
  ws.proc->signal(SIGTERM);
  EXPECT_EQ(ws.proc->wait_exit(), 0);
}

}  // namespace
}  // namespace tav::testing
