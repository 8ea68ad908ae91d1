// The queue inside the real server: kestrow on a fresh data directory with
// a loopback OpenAI-compatible stub as sample and judge model. A queued
// sample ends done and judged; a 401 pauses its connection and a retry
// queues the sample again; a stop while eight requests hang ends within the
// server's deadline and the next start reconciles them; the four actions
// answer over HTTP.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "sampling/testing/stub_model.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;

using QueueProcess = StubModelTest;

TEST_F(QueueProcess, SamplesAreAskedStoredJudgedAndSteered) {
  Workspace ws(env());
  ASSERT_TRUE(ws.started) << ws.proc->err();
  seed(ws);
  std::int64_t ok = connection("/ok/v1");
  db::db(true, [&](db::Conn& c) { c.execute("UPDATE project SET judge=?,judge_model='m' WHERE id=?", {ok, p_}); });
  std::int64_t job = make_job();
  std::int64_t s = queue_sample(job, ok);

  ASSERT_EQ(await("SELECT state FROM sample WHERE id=?", {s}, "done"), "done") << ws.proc->err();
  EXPECT_EQ(value("SELECT state FROM attempt WHERE sample=?", {s}), "done");
  EXPECT_EQ(value("SELECT state FROM request_cost WHERE sample=? AND kind='采样'", {s}), "done");
  EXPECT_EQ(value("SELECT r.request_id FROM attempt_receipt r JOIN attempt a ON a.id=r.attempt WHERE a.sample=?", {s}),
            "req-1");
  ASSERT_EQ(await("SELECT state FROM judge_task WHERE sample=?", {s}, "done"), "done") << ws.proc->err();
  EXPECT_EQ(value("SELECT json_extract(claims,'$[0].method') FROM sample WHERE id=?", {s}), "模型判定");
  EXPECT_EQ(value("SELECT json_extract(claims,'$[0].action') FROM sample WHERE id=?", {s}), "明确推荐");
  EXPECT_EQ(value("SELECT method FROM audit WHERE sample=?", {s}), "模型判定 · stub-1");
  EXPECT_EQ(value("SELECT state FROM request_cost WHERE sample=? AND kind='模型判定'", {s}), "done");
  // The job was made after the start, so no judge was frozen into it: it
  // is judged with the project's judge.
  EXPECT_EQ(value("SELECT json_type(config,'$.judgePolicy') FROM job WHERE id=?", {job}), Json());

  // A 401 pauses the connection; "retry" queues the sample again.
  std::int64_t bad = connection("/fail401/v1");
  std::int64_t refused = queue_sample(make_job(), bad);
  ASSERT_EQ(await("SELECT state FROM sample WHERE id=?", {refused}, "failed"), "failed");
  EXPECT_EQ(value("SELECT paused FROM account WHERE id=?", {bad}), 1);
  auto [status, reply] = ws.act("control", json::dump(Json{{"p", p_}, {"action", "retry"}, {"sample", refused}}));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply, Json({{"ok", true}}));
  EXPECT_EQ(value("SELECT state FROM sample WHERE id=?", {refused}), "queued");

  // The other actions over HTTP.
  auto pasted = ws.act(
      "paste", json::dump(Json{{"p", p_}, {"q", q_}, {"answer", ANSWER}, {"token", "tok"}, {"platform", "网页助手"}}));
  ASSERT_EQ(pasted.first, 200) << pasted.second;
  auto id = pasted.second["id"];
  auto reviewed = ws.act(
      "review", json::dump(Json{
                    {"p", p_}, {"sample", id}, {"index", 0}, {"revision", 0}, {"action", "无推荐"}, {"tone", "中性"}}));
  EXPECT_EQ(reviewed, std::make_pair(200, Json({{"ok", true}})));
  auto judged = ws.act("judge", json::dump(Json{{"p", p_}, {"sample", s}}));
  EXPECT_EQ(judged, std::make_pair(200, Json({{"updated", 1}})));
  auto stale = ws.act(
      "review", json::dump(Json{
                    {"p", p_}, {"sample", id}, {"index", 0}, {"revision", 0}, {"action", "无推荐"}, {"tone", "中性"}}));
  EXPECT_EQ(stale, std::make_pair(400, Json({{"error", "该回答刚有新的复核记录，请重新打开"}})));
  EXPECT_EQ(ws.act("control", json::dump(Json{{"p", p_}, {"action", "pause"}, {"job", job}})),
            std::make_pair(200, Json({{"ok", true}})));
  ws.proc->signal(SIGTERM);
  EXPECT_EQ(ws.proc->wait_exit(), 0);
}

TEST_F(QueueProcess, AStopLeavesHangingRequestsForTheNextStart) {
  Workspace ws(env());
  ASSERT_TRUE(ws.started) << ws.proc->err();
  seed(ws);
  std::int64_t slow = connection("/hang/v1", 8);
  std::int64_t job = make_job();
  for (int round = 1; round <= 8; ++round) queue_sample(job, slow, round);
  ASSERT_EQ(await("SELECT count(*) FROM sample WHERE state='running'", {}, 8), 8) << ws.proc->err();

  auto t = Clock::now();
  ws.proc->signal(SIGTERM);
  auto code = ws.proc->wait_exit(std::chrono::seconds(10));
  double took = std::chrono::duration<double>(Clock::now() - t).count();
  ASSERT_TRUE(code.has_value());
  EXPECT_LT(took, 5.0) << "the server's shared deadline is 4 s";
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE state='running'"), 8);
  hang_ = false;

  Kestrow again({"--port", "0"}, {{"ZELKOR_DATA", (ws.dir.path() / "data").string()},
                                  {"HOME", ws.dir.path().string()},
                                  {"ZELKOR_MODEL_ORIGINS", origin_}});
  ASSERT_TRUE(again.wait_started()) << again.err();
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE state='uncertain' AND error='请求已发出，重启后结果待核对'"), 8);
  EXPECT_EQ(value("SELECT count(*) FROM attempt WHERE state='uncertain'"), 8);
  EXPECT_EQ(value("SELECT count(*) FROM request_cost WHERE state='uncertain'"), 8);
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(), 0);
}

}  // namespace
}  // namespace tav::testing
