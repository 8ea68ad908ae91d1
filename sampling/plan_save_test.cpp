// Storing a plan: the estimate and launch actions, the rows a launch writes,
// token idempotency, the job name, the snapshot choice and the rollback of a
// failed launch; a launch planned ahead of its write transaction.
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "sampling/plan.h"
#include "sampling/plan_internal.h"
#include "sampling/testing/plan_db.h"

namespace tav::testing {
namespace {

// These tests launch plans into the fixture's database and read back the job, cap, sample and
// schedule rows. A launch goes through `plan::plan` with its second argument true, and the same
// call with false gives the estimate alone. Tests of refusals and rollback compare row counts
// taken before and after. Tokens carry state between launches within a test: reusing one in the
// same project returns the stored job instead of making another, so launches meant to be separate
// need different tokens. The last test splits planning from storing and changes the data in
// between.
class PlanSave : public PlanDb {
 protected:
  Json launch(const Json& d) { return plan::plan(d, true); }
  // A launch that succeeds yields "<no error>" and leaves its job stored, so a later call with the
  // same token would meet that job.
  std::string launch_refusal(const Json& d) {
    return error_of<Error>([&] { launch(d); });
  }
  // Comparing two of these rows reveals inserted or deleted rows in the four tables, not rows that
  // were altered in place.
  Json counts() {
    return rows("SELECT (SELECT count(*) FROM job) AS jobs,(SELECT count(*) FROM job_limit) AS caps,"
                "(SELECT count(*) FROM sample) AS samples,(SELECT count(*) FROM schedule) AS schedules")[0];
  }
};

TEST_F(PlanSave, EstimateWritesNothingAndLaunchAddsTheId) {
  Json d = request({{"questions", {q1_, q2_}}, {"rounds", 2}});
  Json before = counts();
  // The request has no token here: an estimate does without one, while a launch is refused.
  Json estimate = plan::plan(d, false);
  EXPECT_EQ(counts(), before);
  Json reply = launch(request({{"questions", {q1_, q2_}}, {"rounds", 2}, {"token", "t1"}}));
  // "id" goes in first because the dumped texts are compared and a fresh launch puts it ahead of
  // the estimate's members. The reply for a reused token has it last.
  Json expected = {{"id", reply["id"]}};
  for (const auto& [k, v] : estimate.items()) expected[k] = v;
  EXPECT_EQ(db::dump(reply), db::dump(expected));
}

TEST_F(PlanSave, LaunchStoresJobCapAndQueuedSamples) {
  Json d = request({{"questions", {q1_, q2_}}, {"rounds", 2}, {"gap", 10}, {"token", "  t1 "}});
  const std::int64_t job = launch(d)["id"].get<std::int64_t>();
  Json row = rows("SELECT p,name,token,created,paused,config FROM job WHERE id=?", {job})[0];
  EXPECT_EQ(row["p"], p_);
  EXPECT_EQ(row["name"], "监控采样");
  EXPECT_EQ(row["token"], "t1");
  EXPECT_EQ(row["created"], NOW);
  EXPECT_EQ(row["paused"], 0);
  // The count of 4 is 2 questions × 2 rounds × 1 version, and "unique" counts the 2 questions. The
  // connection has no prices, so both costs stay 0.0 and input and output are listed as unknown.
  // Token totals are sums over the four samples.
  EXPECT_EQ(row["config"],
            R"({"judgePolicy":null,"judgeCost":null,"repeatSeconds":0,"edition":null,"budget":0.0,"count":4,)"
            R"("unique":2,"parts":[{"different":false,"account":"本地","models":{"m1":4},"tokensLow":1048,)"
            R"("tokensHigh":5160,"costLow":0.0,"costHigh":0.0,"unknown":["input","output"]}],)"
            R"("rounds":2,"judge":false,"groups":[{"account":)" +
                std::to_string(acc_) + R"(,"models":["m1"]}]})");
  // Compared as text because 0 and 0.0 are equal as JSON numbers; the dump shows that the cap is
  // stored as a real number.
  EXPECT_EQ(value("SELECT cap FROM job_limit WHERE job=?", {job}).dump(), "0.0");

  // Ordering by id gives the order of insertion, which has to match the planning order: both
  // questions of round 1, then both of round 2.
  Json samples = rows("SELECT q,account,platform,model,round,due,state,channel,config FROM sample WHERE job=? "
                      "ORDER BY id",
                      {job});
  ASSERT_EQ(samples.size(), 4u);
  // Question, round and due time of each sample. The gap of 10 becomes 600 seconds between rounds.
  const std::int64_t order[4][3] = {{q1_, 1, NOW}, {q2_, 1, NOW}, {q1_, 2, NOW + 600}, {q2_, 2, NOW + 600}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& s = samples[i];
    EXPECT_EQ(s["q"], order[i][0]);
    EXPECT_EQ(s["round"], order[i][1]);
    EXPECT_EQ(s["due"], order[i][2]);
    EXPECT_EQ(s["account"], acc_);
    EXPECT_EQ(s["platform"], "本地");
    EXPECT_EQ(s["model"], "m1");
    EXPECT_EQ(s["state"], "queued");
    EXPECT_EQ(s["channel"], "api");
    // The sample keeps its own copy of the connection's name, kind and address, and "plannedAt"
    // repeats the due column, so it differs between the rounds.
    EXPECT_EQ(s["config"], R"({"model":"m1","mode":"off","thinking":"default","channel":"ollama","connection":{"id":)" +
                               std::to_string(acc_) +
                               R"(,"name":"本地","kind":"ollama","base":"http://127.0.0.1:11434"},"env":{"context":"new"},)"
                               R"("plannedAt":)" +
                               std::to_string(order[i][2]) +
                               R"(,"purpose":"baseline","policy":"fixed","prices":{},"pinned":false})");
  }
  const std::int64_t priced = connection("计价", {"m1"}, {{"input", 1}, {"output", 1}});
  const std::int64_t capped = launch(request({{"token", "t2"},
                                              {"budget", "12.5"},
                                              {"groups", {{{"account", priced}, {"models", {"m1"}}}}}}))["id"]
                                  .get<std::int64_t>();
  // The budget was sent as the text "12.5" and reads back as a number.
  EXPECT_EQ(value("SELECT cap FROM job_limit WHERE job=?", {capped}), 12.5);
}

// Length is measured before trimming: 179 letters with a blank on each side make 181 characters
// and are refused, though the trimmed token would fit. Blanks alone count as missing, and a number
// gets the length message.
TEST_F(PlanSave, TokenRules) {
  const std::int64_t demo_p = project_row(true);
  struct Case {
    Json patch;
    std::string message;
  } cases[] = {
      {{{"token", nullptr}}, "请填写必填内容"},
      {{{"token", "   "}}, "请填写必填内容"},
      {{{"token", " " + std::string(179, 'a') + " "}}, "文本长度应在 180 字以内"},
      {{{"token", 42}}, "文本长度应在 180 字以内"},
      // The project is checked before the token.
      {{{"p", demo_p}, {"token", nullptr}}, "演示项目为只读，请创建自己的监控项目"},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_refusal(request(c.patch)), c.message) << c.patch.dump();
  Json no_token = request();
  EXPECT_EQ(launch_refusal(no_token), "请填写必填内容");
  // Exactly 180 characters is still accepted.
  EXPECT_EQ(launch_refusal(request({{"token", std::string(180, 'a')}})), "<no error>");
}

TEST_F(PlanSave, ATokenMakesOneJobPerProject) {
  Json first = launch(request({{"token", "same"}}));
  // Another plan, even an invalid one, with the token (trimmed) returns the
  // stored job: its configuration, then "id".
  Json again = launch(request({{"token", " same "}, {"groups", "broken"}}));
  // The stored configuration has no "id", so adding it here puts it at the end, where the reply
  // for a reused token has it too.
  Json stored = db::read(value("SELECT config FROM job WHERE id=?", {first["id"]}));
  stored["id"] = first["id"];
  EXPECT_EQ(db::dump(again), db::dump(stored));
  EXPECT_EQ(value("SELECT count(*) FROM job"), 1);

  // Tokens are unique within a project, so the same text in a second project starts a new job.
  // That project needs a question of its own to plan.
  const std::int64_t other_p = project_row();
  const std::int64_t other_q = question(other_p, "另一个项目");
  Json other = launch(request({{"p", other_p}, {"questions", {other_q}}, {"token", "same"}}));
  EXPECT_NE(other["id"], first["id"]);
  EXPECT_EQ(value("SELECT count(*) FROM job"), 2);
}

TEST_F(PlanSave, JobNames) {
  // The counter gives every launch a fresh token. With a repeated one the second launch would
  // return the first job, and its name would be checked again instead of the new one.
  int n = 0;
  for (const Json& none : {Json(nullptr), Json(""), Json(0)}) {
    Json reply = launch(request({{"token", "n" + std::to_string(++n)}, {"name", none}}));
    EXPECT_EQ(value("SELECT name FROM job WHERE id=?", {reply["id"]}), "监控采样");
  }
  Json reply = launch(request({{"token", "named"}, {"name", " 周报 "}}));
  EXPECT_EQ(value("SELECT name FROM job WHERE id=?", {reply["id"]}), "周报");
  EXPECT_EQ(launch_refusal(request({{"token", "x1"}, {"name", std::string(201, 'n')}})), "文本长度应在 200 字以内");
  // A name of blanks is not falsy, so it gets no default; it is refused as missing once trimmed.
  EXPECT_EQ(launch_refusal(request({{"token", "x2"}, {"name", "  "}})), "请填写必填内容");
  // The name is read only after the plan passed its own checks.
  EXPECT_EQ(launch_refusal(request({{"token", "x3"}, {"name", std::string(201, 'n')}, {"rounds", 0}})),
            "数值应在 1 至 100 之间");
}

TEST_F(PlanSave, AFailedLaunchLeavesNothing) {
  // The failure comes after every insert but the schedule's: a second
  // schedule for the same project and token.
  exec("INSERT INTO schedule(p,template,token,period,next_due,offset) VALUES(?,'{}','rep',86400,0,1)", {p_});
  Json before = counts();
  std::string got = error_of<db::IntegrityError>([&] { launch(request({{"token", "rep"}, {"repeat_days", 1}})); });
  EXPECT_NE(got, "<no error>");
  // The helper marks an exception of another type with the prefix "<other error". Its absence
  // shows that the failure really was the integrity error.
  EXPECT_EQ(got.rfind("<other error", 0), std::string::npos) << got;
  // Job, cap and samples were already inserted when the schedule failed, so equal counts mean that
  // the whole transaction was rolled back.
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(launch_refusal(request({{"token", "late"}, {"name", 5}})), "文本长度应在 200 字以内");
  EXPECT_EQ(counts(), before);
}

TEST_F(PlanSave, RepeatingPlansRegisterTheirSchedule) {
  launch(request({{"token", "once"}}));
  EXPECT_EQ(value("SELECT count(*) FROM schedule"), 0);
  Json reply = launch(request({{"token", "daily"}, {"repeat_days", 1}, {"start", NOW + 500}}));
  Json s = rows("SELECT p,token,period,next_due,offset,last_job FROM schedule")[0];
  EXPECT_EQ(s["p"], p_);
  EXPECT_EQ(s["token"], "daily");
  EXPECT_EQ(s["period"], 86400);
  // The next run is counted from the plan's start, not from the time of launch: NOW + 500 plus one
  // day of 86,400 seconds.
  EXPECT_EQ(s["next_due"], NOW + 500 + 86400);
  EXPECT_EQ(s["offset"], 1);
  EXPECT_EQ(s["last_job"], reply["id"]);
}

TEST_F(PlanSave, SnapshotChoice) {
  // A re-test batch keeps its source job's snapshot as stored.
  const Json frozen = {{"entities", {{{"id", 1}, {"name", "旧品牌"}}}}, {"questions", Json::array()}};
  const std::int64_t source_job = new_job(p_, frozen);
  // The batch needs another target than its source: the failed sample ran m1 on `acc_`, and
  // planning the same connection and version again is refused.
  const std::int64_t other = connection("另一个", {"x1"});
  const std::int64_t failed = earlier(q1_, source_job, "failed", acc_, "m1");
  Json batch = request({{"token", "batch"},
                        {"replacementSamples", {failed}},
                        {"groups", {{{"account", other}, {"models", {"x1"}}}}}});
  Json job = launch(batch)["id"];
  EXPECT_EQ(value("SELECT snapshot FROM job WHERE id=?", {job}), db::dump(frozen));

  // A version-change re-test and an ordinary plan take the current catalogue.
  Json current = db::db(false, [&](db::Conn& c) { return catalog::snapshot(c, p_); });
  Json change = launch(request({{"token", "change"}, {"replacementFor", failed}}))["id"];
  EXPECT_EQ(value("SELECT snapshot FROM job WHERE id=?", {change}), db::dump(current));

  // An edition's plan carries the edition's own question records.
  const std::int64_t ed = edition(p_, {q2_, q1_});
  Json edited = launch(request({{"token", "edition"}, {"edition", ed}, {"questions", nullptr}}))["id"];
  Json snap = db::read(value("SELECT snapshot FROM job WHERE id=?", {edited}));
  EXPECT_EQ(db::dump(snap["questions"]), value("SELECT questions FROM edition WHERE id=?", {ed}));
  EXPECT_EQ(db::dump(snap["entities"]), db::dump(current["entities"]));
}

}  // namespace
}  // namespace tav::testing

namespace tav::testing {
namespace {

// A launch planned in a read transaction and stored in a later write
// transaction plans again there: a change in between gives the rows, reply
// or refusal of a launch made after it, never the stale plan.
TEST_F(PlanSave, APlanMadeAheadIsCheckedAgainWhenStored) {
  // With two versions in mode "all", two questions and two rounds, each case plans 8 samples.
  const std::int64_t acc = connection("双版本", {"m1", "m2"}, {{"input", 1}, {"output", 2}});
  const std::int64_t elsewhere = project_row();
  // `change` runs between planning and storing. A new name shows in the platform column and the
  // frozen connection, and new prices show in each sample's configuration, so stored rows from the
  // stale plan would differ from the expected ones. Removing m2 from the connection leaves a
  // planned version unregistered, which must end in a refusal.
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"nothing", [] {}},
      {"renamed", [&] { exec("UPDATE account SET name='改名后' WHERE id=?", {acc}); }},
      {"repriced", [&] { exec("UPDATE account SET prices='{\"input\":3,\"output\":4}' WHERE id=?", {acc}); }},
      {"version gone", [&] { exec("UPDATE account SET models='[\"m1\"]' WHERE id=?", {acc}); }},
      {"question moved", [&] { exec("UPDATE question SET p=? WHERE id=?", {elsewhere, q2_}); }},
      {"token taken", [&] { launch(request({{"token", "taken"}})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one connection and one question, so what an earlier case changed is put back
    // before the next plan is made.
    exec("UPDATE account SET name='双版本',models='[\"m1\",\"m2\"]',prices='{\"input\":1,\"output\":2}' "
         "WHERE id=?",
         {acc});
    exec("UPDATE question SET p=? WHERE id=?", {p_, q2_});
    // This case must launch with the very token its change uses. The others take their own names,
    // which keeps them from finding each other's jobs.
    const std::string token = std::string(c.name) == "token taken" ? "taken" : c.name;
    const Json d = request({{"token", token},
                            {"questions", {q1_, q2_}},
                            {"rounds", 2},
                            {"groups", {{{"account", acc}, {"models", {"m1", "m2"}}, {"mode", "all"}}}}});
    auto ready = db::db(false, [&](db::Conn& conn) { return plan::detail::prepare(conn, d); });
    // The loop dereferences `ready` below, so an empty result has to stop the test here.
    ASSERT_TRUE(ready.has_value());
    c.change();
    // The reference is worked out after the change and before the save: what planning the same
    // request from scratch gives at this point, be it a refusal or a plan.
    const std::string expected_refusal = refusal(d);
    // Read before the save, so a row here can come only from the change itself, as in the "token
    // taken" case.
    const Json existing = rows("SELECT id FROM job WHERE p=? AND token=?", {p_, token});
    const Built expected = expected_refusal == "<no error>" ? build(d) : Built{};
    Json reply;
    const std::string got = error_of<Error>([&] {
      reply = db::db(true, [&](db::Conn& conn) { return plan::detail::save_plan(conn, d, true, 0, &*ready); });
    });
    // The reply is then the stored job, not a new plan, so its id and the single job row are all
    // there is to compare.
    if (!existing.empty()) {
      EXPECT_EQ(reply["id"], existing[0]["id"]);
      EXPECT_EQ(value("SELECT count(*) FROM job WHERE token=?", {token}), 1);
      continue;
    }
    EXPECT_EQ(got, expected_refusal);
    // After a refusal `reply` is still null and there are no samples to compare; what remains to
    // check is that no job was left behind.
    if (got != "<no error>") {
      EXPECT_EQ(value("SELECT count(*) FROM job WHERE token=?", {token}), 0);
      continue;
    }
    Json reply_expected = {{"id", reply["id"]}};
    for (const auto& [k, v] : expected.result.items()) reply_expected[k] = v;
    EXPECT_EQ(db::dump(reply), db::dump(reply_expected));
    Json stored = rows("SELECT q,account,platform,model,round,due,config FROM sample WHERE job=? ORDER BY id",
                       {reply["id"]});
    ASSERT_EQ(stored.size(), expected.records.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      const Json& row = stored[i];
      // The columns are put in the order of a built row: question, account, platform, model,
      // round, due.
      EXPECT_EQ(db::dump(Json::array({row["q"], row["account"], row["platform"], row["model"], row["round"],
                                      row["due"]})),
                db::dump(expected.rows[i]));
      // The column holds text, so this compares the stored record character by character, member
      // order included.
      EXPECT_EQ(row["config"], db::dump(expected.records[i]));
    }
  }
}

}  // namespace
}  // namespace tav::testing
