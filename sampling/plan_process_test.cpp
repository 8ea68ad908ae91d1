// Process-level test of sampling plans: the real kestrow on a fresh data
// directory, an Ollama-kind connection on loopback, and the actions
// "estimate", "launch" and "quick" over HTTP with their reply key orders and
// the rows they leave.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"

namespace tav::testing {
namespace {

std::string keys(const Json& obj) {
  std::string out;
  for (const auto& [k, v] : obj.items()) out += (out.empty() ? "" : ",") + k;
  return out;
}

const std::string RESULT_KEYS = "judgePolicy,judgeCost,repeatSeconds,edition,budget,count,unique,parts,rounds,judge";

// A project with `items` as its questions and a priced Ollama-kind
// connection on loopback, made through the actions.
struct Setup {
  Json p, questions, account;
};
Setup set_up(Workspace& w, const std::vector<std::string>& items) {
  auto [ps, project] = w.act("project", R"({"name":"耳机","brand":"声悦"})");
  EXPECT_EQ(ps, 200) << project;
  auto [qs, questions] = w.act("questions", json::dump({{"p", project["id"]}, {"items", items}}));
  EXPECT_EQ(qs, 200) << questions;
  auto [cs, conn] = w.act("connection", json::dump({{"name", "本地模型"},
                                                     {"kind", "ollama"},
                                                     {"base", "http://127.0.0.1:11434"},
                                                     {"models", {"qwen3:8b"}},
                                                     {"input", 1},
                                                     {"output", 2}}));
  EXPECT_EQ(cs, 200) << conn;
  return {project["id"], questions["ids"], conn["id"]};
}

TEST(KestrowPlans, EstimateLaunchAndQuick) {
  Workspace w;
  ASSERT_TRUE(w.started) << w.proc->err();
  auto [p, question_ids, acc] = set_up(w, {"推荐一款降噪耳机", "通勤耳机怎么选"});
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::int64_t later = clock::now_s() + 30 * 86400;
  Json d = {{"p", p},
            {"questions", question_ids},
            {"rounds", 2},
            {"start", later},
            {"groups", {{{"account", acc}, {"models", {"qwen3:8b"}}}}}};

  auto [es, estimate] = w.act("estimate", json::dump(d));
  ASSERT_EQ(es, 200) << estimate;
  EXPECT_EQ(keys(estimate), RESULT_KEYS);
  EXPECT_EQ(estimate["count"], 4);
  EXPECT_EQ(keys(estimate["parts"][0]), "different,account,models,tokensLow,tokensHigh,costLow,costHigh,unknown");
  const std::string in_p = " WHERE p=" + p.dump();  // the demo project has jobs of its own
  EXPECT_EQ(w.rows("SELECT count(*) AS n FROM job" + in_p)[0]["n"], 0);

  auto [bad, missing] = w.act("estimate", R"({"questions":[1]})");
  EXPECT_EQ(bad, 400);

  d["token"] = "weekly";
  auto [ls, launched] = w.act("launch", json::dump(d));
  ASSERT_EQ(ls, 200) << launched;
  EXPECT_EQ(keys(launched), "id," + RESULT_KEYS);
  Json samples = w.rows("SELECT round,due,state,platform FROM sample WHERE job=" + launched["id"].dump() + " ORDER BY id");
  ASSERT_EQ(samples.size(), 4u);
  for (const auto& s : samples) {
    EXPECT_EQ(s["due"], later);
    EXPECT_EQ(s["platform"], "本地模型");
  }
  EXPECT_EQ(w.rows("SELECT cap FROM job_limit WHERE job=" + launched["id"].dump())[0]["cap"], 0.0);
  // The same token again: the stored job, "groups" then "id" last.
  auto [rs, repeat] = w.act("launch", json::dump(d));
  ASSERT_EQ(rs, 200) << repeat;
  EXPECT_EQ(keys(repeat), RESULT_KEYS + ",groups,id");
  EXPECT_EQ(repeat["id"], launched["id"]);

  Json q = {{"items", {"哪款耳机续航最长"}}, {"token", "try-1"}, {"account", acc}, {"p", p}, {"model", "qwen3:8b"},
            {"preview", true}};
  auto [vs, preview] = w.act("quick", json::dump(q));
  ASSERT_EQ(vs, 200) << preview;
  EXPECT_EQ(keys(preview), RESULT_KEYS);
  EXPECT_EQ(w.rows("SELECT count(*) AS n FROM question" + in_p)[0]["n"], 2);
  q.erase("preview");
  auto [qrs, run] = w.act("quick", json::dump(q));
  ASSERT_EQ(qrs, 200) << run;
  EXPECT_EQ(keys(run), "id," + RESULT_KEYS + ",project");
  auto [again_s, again] = w.act("quick", json::dump(q));
  EXPECT_EQ(json::dump(again), json::dump(Json{{"project", p}, {"id", run["id"]}}));

  // The plan due in thirty days is still waiting.
  Json states = w.rows("SELECT DISTINCT state FROM sample WHERE job=" + launched["id"].dump());
  EXPECT_EQ(json::dump(states), R"([{"state":"queued"}])");
}

// A launched repeating plan leaves a schedule; once it is due and the last
// job's work is finished, the schedule thread starts the next period's job
// through the plan module (its pass runs at least every 10 s).
TEST(KestrowPlans, ARepeatingPlanStartsItsNextJobFromTheScheduleThread) {
  Workspace w;
  ASSERT_TRUE(w.started) << w.proc->err();
  auto [p, question_ids, acc] = set_up(w, {"推荐一款降噪耳机"});
  ASSERT_FALSE(::testing::Test::HasFailure());
  Json d = {{"p", p},
            {"questions", question_ids},
            {"repeat_days", 7},
            {"start", clock::now_s() + 30 * 86400},
            {"token", "weekly"},
            {"groups", {{{"account", acc}, {"models", {"qwen3:8b"}}}}}};
  auto [ls, launched] = w.act("launch", json::dump(d));
  ASSERT_EQ(ls, 200) << launched;
  EXPECT_EQ(launched["repeatSeconds"], 7 * 86400);
  const std::string in_p = " WHERE p=" + p.dump();
  Json schedule = w.rows("SELECT id,last_job,paused FROM schedule" + in_p);
  ASSERT_EQ(schedule.size(), 1u);
  EXPECT_EQ(schedule[0]["last_job"], launched["id"]);

  db::set_root(w.dir.path() / "data");
  db::db(true, [&](db::Conn& c) {
    // A period is skipped while the last job still has work open.
    c.execute("UPDATE sample SET state='done' WHERE job=?", {launched["id"]});
    c.execute("UPDATE schedule SET next_due=? WHERE id=?", {clock::now_s() - 1, schedule[0]["id"]});
    return Json();
  });
  // Two passes' worth of waiting: a loaded machine can delay the first one.
  Json jobs;
  for (int i = 0; i < 300; ++i) {
    jobs = w.rows("SELECT id FROM job" + in_p + " ORDER BY id");
    if (jobs.size() > 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(jobs.size(), 2u) << w.proc->err();
  Json after = w.rows("SELECT last_job,paused,error FROM schedule" + in_p)[0];
  EXPECT_EQ(after["last_job"], jobs[1]["id"]);
  EXPECT_EQ(after["paused"], 0) << after["error"];
  EXPECT_EQ(w.rows("SELECT count(*) AS n FROM sample WHERE job=" + jobs[1]["id"].dump())[0]["n"], 1);
}

}  // namespace
}  // namespace tav::testing
