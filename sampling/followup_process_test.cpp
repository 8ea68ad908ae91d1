// Follow-up plans inside the real server: kestrow with a loopback
// OpenAI-compatible stub answers a source sample, then an automatic plan
// launched over HTTP runs its batches on the zelkor-followup thread until
// its interval is narrow enough, a plan stopped at once ends with its first
// batch, and a cap lowered under a running batch holds the plan's job.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

#include "sampling/followup.h"
#include "sampling/testing/stub_model.h"

namespace tav::testing {
namespace {

Json J(const char* text) { return json::parse(text); }

const Json PRICES = {{"input", 1.0}, {"output", 2.0}};

class FollowupProcess : public StubModelTest {
 protected:
  // An answered api sample of `account` to start plans from.
  std::int64_t source(std::int64_t account) {
    std::int64_t s = queue_sample(make_job(), account);
    EXPECT_EQ(await("SELECT state FROM sample WHERE id=?", {s}, "done"), "done");
    return s;
  }
  // Estimates the plan `d` (p and sample added) with a budget of twenty
  // rounds, then launches it under `token`; the job id.
  std::int64_t launch(Workspace& ws, Json d, std::int64_t sample, const std::string& token) {
    d["p"] = p_;
    d["sample"] = sample;
    auto [es, first] = ws.act("followup_estimate", json::dump(d));
    EXPECT_EQ(es, 200) << first;
    d["budget"] = first["reservePerRound"].get<double>() * 20;
    auto [qs, quote] = ws.act("followup_estimate", json::dump(d));
    EXPECT_EQ(quote["blockReason"], "") << quote;
    d["token"] = token;
    d["quote"] = quote["quote"];
    auto [ls, launched] = ws.act("followup_launch", json::dump(d));
    EXPECT_EQ(ls, 200) << launched;
    return launched["id"].get<std::int64_t>();
  }
  Json rows(Workspace& ws, const std::string& sql, std::int64_t job) {
    return ws.rows(sql + " WHERE job=" + std::to_string(job) + " ORDER BY rounds");
  }
};

// The names of the server's threads.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::ifstream comm(dir + "/" + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

TEST_F(FollowupProcess, AnAutomaticPlanRunsItsBatchesToCompleteAndAStoppedOneEndsWithItsBatch) {
  Workspace ws(env());
  ASSERT_TRUE(ws.started) << ws.proc->err();
  seed(ws);
  std::int64_t src = source(connection("/ok/v1", 4, PRICES));

  // Every answer names the own brand: 2 of 2 leave a half-width of about
  // 45 points at the first of three looks, 4 of 4 about 35, within 40.
  const Json plan = {{"rounds", 2}, {"batchSize", 2}, {"maxRounds", 6}, {"automatic", true}, {"tolerance", 40}};
  std::int64_t runs = launch(ws, plan, src, "runs");
  std::int64_t stops = launch(ws, plan, src, "stops");
  EXPECT_EQ(ws.act("followup_stop", json::dump(Json{{"p", p_}, {"job", stops}})),
            std::make_pair(200, Json{{"ok", true}}));

  ASSERT_EQ(await("SELECT status FROM followup_plan WHERE job=?", {runs}, "complete"), "complete") << ws.proc->err();
  auto names = thread_names(ws.proc->pid());
  EXPECT_NE(std::find(names.begin(), names.end(), "zelkor-followup"), names.end());
  EXPECT_EQ(json::dump(rows(ws, "SELECT rounds,decision,reason FROM followup_check", runs)),
            json::dump(J(R"([{"rounds":2,"decision":"continue","reason":"已安排下一批采样"},)"
                         R"({"rounds":4,"decision":"complete","reason":"我方品牌提及率已达到预设区间半宽"}])")));
  EXPECT_EQ(value("SELECT issued||'/'||reason||'/'||json_extract(observation,'$.hits')||'/'||"
                  "json_extract(observation,'$.n')||'/'||json_extract(observation,'$.looks') "
                  "FROM followup_plan WHERE job=?",
                  {runs}),
            "4/我方品牌提及率已达到预设区间半宽/4/4/3");
  EXPECT_EQ(value("SELECT json_extract(config,'$.rounds') FROM job WHERE id=?", {runs}), 4);
  EXPECT_EQ(value("SELECT group_concat(round||state) FROM (SELECT round,state FROM sample WHERE job=? ORDER BY round)",
                  {runs}),
            "1done,2done,3done,4done");

  // The stopped plan's batch was still asked; no check followed it.
  EXPECT_EQ(value("SELECT status||'/'||reason FROM followup_plan WHERE job=?", {stops}),
            std::string("stopped/") + followup::STOPPED);
  EXPECT_EQ(value("SELECT group_concat(state) FROM sample WHERE job=?", {stops}), "done,done");
  EXPECT_EQ(value("SELECT count(*) FROM followup_check WHERE job=?", {stops}), 0);

  ws.proc->signal(SIGTERM);
  EXPECT_EQ(ws.proc->wait_exit(), 0);
  EXPECT_EQ(ws.proc->err().find(followup::BATCH_CHECK_FAILED), std::string::npos) << ws.proc->err();
}

TEST_F(FollowupProcess, ACapLoweredUnderARunningBatchHoldsThePlan) {
  Workspace ws(env());
  ASSERT_TRUE(ws.started) << ws.proc->err();
  seed(ws);
  std::int64_t src = source(connection("/gate/v1", 1, PRICES));

  gate_ = true;
  std::int64_t job = launch(ws, {{"rounds", 3}, {"automatic", true}}, src, "held");
  ASSERT_EQ(await("SELECT count(*) FROM sample WHERE job=? AND state='running'", {job}, 1), 1) << ws.proc->err();

  auto budget = [&](double cap) {
    return ws.act("control", json::dump(Json{{"p", p_}, {"action", "budget"}, {"job", job}, {"budget", cap}}));
  };
  EXPECT_EQ(budget(0.0), std::make_pair(400, Json{{"error", followup::CAP_REQUIRED}}));
  EXPECT_GT(value("SELECT cap FROM job_limit WHERE job=?", {job}).get<double>(), 0.0);
  EXPECT_EQ(budget(0.000001), std::make_pair(200, Json{{"ok", true}}));
  gate_ = false;

  ASSERT_EQ(await("SELECT reason FROM followup_plan WHERE job=?", {job}, followup::BUDGET_HOLD), followup::BUDGET_HOLD)
      << ws.proc->err();
  EXPECT_EQ(value("SELECT paused FROM job WHERE id=?", {job}), 1);
  EXPECT_EQ(value("SELECT reason FROM job_pause_reason WHERE job=?", {job}), "budget");
  EXPECT_EQ(value("SELECT status FROM followup_plan WHERE job=?", {job}), "running");
  EXPECT_LT(value("SELECT count(*) FROM sample WHERE job=? AND state='done'", {job}).get<std::int64_t>(), 3);
  EXPECT_EQ(value("SELECT count(*) FROM followup_check WHERE job=?", {job}), 0);
  ws.proc->signal(SIGTERM);
  EXPECT_EQ(ws.proc->wait_exit(), 0);
}

}  // namespace
}  // namespace tav::testing
