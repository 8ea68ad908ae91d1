// Batch statistics, batch decisions and the background advance of automatic
// follow-up plans against a database made by start-up: plans, samples,
// judge tasks and tickets are written directly, so each case holds exactly
// the batch it is about.
#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "metering/testing/meter_db.h"
#include "sampling/followup.h"

namespace tav::testing {
namespace {

Json J(const char* text) { return json::parse(text); }

// The JSON rows in the cases below write these ids as the literals 7 and 8, so the values must
// change together.
constexpr std::int64_t OWN = 7, RIVAL = 8;

// Each case builds its own job through plan and batch, so several can share one database within a
// test. The helpers write rows directly and then call the code under test inside a write
// transaction.
class FollowupBatch : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    // The set of failed plans is a process-wide object, so entries left by an earlier test could
    // hide a job with the same id here.
    followup::reset_for_test();
    acc_ = account({}, J(R"({"input":1.0,"output":2.0})"));
    p_ = project_row();
    q_ = question(p_, "哪款好？");
    // The source sample sits in a job of its own and therefore never counts among the rows of a
    // batch.
    source_ = sample(job(p_), q_, acc_, 0, "done");
  }
  void TearDown() override {
    followup::reset_for_test();
    // A test may install a sink that captures its local variables by reference; it must be gone
    // before anything logs after that test.
    log::set_sink(nullptr);
    MeterDb::TearDown();
  }

  // The plan summary's keys that batches read, with `patch` laid over it
  // (one level deep under "source").
  Json quote(const Json& patch = Json::object()) {
    Json q = {{"source",
               {{"sample", source_}, {"q", q_}, {"platform", "api"}, {"model", "m"}, {"actual", "v1"},
                {"observedNet", "no"}, {"observedRegion", ""}}},
              {"checkpoints", J("[3,8,13,18,20]")},
              {"tolerance", 15},
              {"reservePerRound", 0.8},
              {"gap", 0}};
    // Outside "source" a patched key replaces the whole value: {"checkpoints":[10,20]} leaves two
    // looks, not a merged list. Within "source" the keys not named keep their defaults.
    for (auto& [key, value] : patch.items()) {
      if (key == "source") {
        for (auto& [k, v] : value.items()) q["source"][k] = v;
      } else {
        q[key] = value;
      }
    }
    return q;
  }
  // A running automatic plan with its own job (own brand OWN, rival RIVAL)
  // and budget cap; returns the job id.
  std::int64_t plan(const Json& summary, std::int64_t issued = 3, std::int64_t maximum = 20, double cap = 10.0) {
    std::int64_t j = job(p_);
    // The counts match the default issued of 3, and purpose is there to show that a later batch
    // changes only the counts. The snapshot is where own_brands finds OWN.
    exec("UPDATE job SET config='{\"count\":3,\"rounds\":3,\"purpose\":\"extension\"}',snapshot=? WHERE id=?",
         {db::dump(Json{{"entities", Json::array({Json{{"id", OWN}, {"kind", "brand"}, {"side", "own"}},
                                                  Json{{"id", RIVAL}, {"kind", "brand"}, {"side", "rival"}}})}}),
          j});
    exec("INSERT INTO job_limit(job,cap) VALUES(?,?)", {j, cap});
    exec(
        "INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason) "
        "VALUES(?,?,'r',?,?,?,1,'running','已安排首批采样')",
        {j, source_, db::dump(summary), issued, maximum});
    return j;
  }
  // One sample per entry of `rows`, rounds from 1: each entry's state
  // (default "done"), actual ("v1"), net ("no"), region, claims (a hit on
  // OWN by default; "miss" names RIVAL), judge (a judge task's state) and
  // reanalyzed (a sample_profile row).
  void batch(std::int64_t j, const Json& rows, std::int64_t first_round = 1, std::int64_t due = NOW) {
    // Rounds are numbered in the order of the entries, while all of them share one due time.
    std::int64_t round = first_round;
    for (const Json& r : rows) {
      Json info = Json::object();
      // An explicit null is kept as null, whereas an absent key becomes "no", the value quote()
      // gives the source. A case can thus test "nothing observed" apart from the default.
      if (r.contains("net")) info["net"] = r["net"];
      else info["net"] = "no";
      // Left out when the entry has no region, so the query reads NULL, which agrees with the
      // empty region of quote().
      if (r.contains("region")) info["observedRegion"] = r["region"];
      // Explicit claims win over "miss"; an entry with neither mentions OWN and counts as a hit.
      Json claims = r.contains("claims")           ? r["claims"]
                    : json::get(r, "miss") == true ? Json::array({Json{{"id", RIVAL}}})
                                                   : Json::array({Json{{"id", OWN}}});
      // Storing the round under "k" makes each config distinct, so a test can tell which sample's
      // config was copied to a new batch.
      Json cfg = {{"connection", {{"id", acc_}}}, {"purpose", "extension"}, {"plannedAt", due}, {"k", round}};
      std::int64_t s = insert(
          "INSERT INTO sample(job,q,account,platform,model,round,due,state,config,actual,claims,info) "
          "VALUES(?,?,?,'api','m',?,?,?,?,?,?,?)",
          {j, q_, acc_, round, due, r.value("state", "done"), db::dump(cfg), r.contains("actual") ? r["actual"] : Json("v1"),
           db::dump(claims), db::dump(info)});
      if (r.contains("judge")) exec("INSERT INTO judge_task(sample,state) VALUES(?,?)", {s, r["judge"]});
      if (r.contains("reanalyzed")) exec("INSERT INTO sample_profile(sample,profile) VALUES(?,'x')", {s});
      ++round;
    }
  }
  // A plan of quote() whose batch `rows` is written, then `change` run with
  // the job id as its one argument.
  std::int64_t settled(const char* rows = "[{},{},{}]", const char* change = nullptr, double cap = 10.0) {
    // The plan is issued 3 with a maximum of 20, so rows must hold three entries unless a count
    // mismatch is wanted. A cap of 0 lets one decision end the plan for lack of budget.
    std::int64_t j = plan(quote(), 3, 20, cap);
    batch(j, J(rows));
    if (change) exec(change, {j});
    return j;
  }
  // The summary is passed apart from the stored plan, so one plan can be measured against
  // different summaries. The pair travels through write as a two-element JSON array and is
  // unpacked afterwards.
  std::pair<Json, std::string> stats(std::int64_t j, const Json& summary) {
    return write([&](db::Conn& c) {
             Json plan = db::one(c, "SELECT * FROM followup_plan WHERE job=?", {j});
             auto [obs, problem] = followup::stats(c, plan, summary);
             return Json::array({obs, problem});
           })
        .get<std::pair<Json, std::string>>();
  }
  bool next_action(std::int64_t j) {
    return write([&](db::Conn& c) { return Json(followup::next_action(c, j)); }).get<bool>();
  }
  // Joins status, issued and reason with slashes so that one comparison covers the whole outcome,
  // e.g. "running/8/" followed by the reason.
  std::string plan_state(std::int64_t j) {
    return value("SELECT status||'/'||issued||'/'||reason FROM followup_plan WHERE job=?", {j}).get<std::string>();
  }
  Json checks(std::int64_t j) {
    return rows("SELECT rounds,at,decision,reason,observation FROM followup_check WHERE job=? ORDER BY rounds", {j});
  }
  std::int64_t count(const std::string& sql, const db::Args& args = {}) { return value(sql, args).get<std::int64_t>(); }

  // Row ids filled in by SetUp and shared by the helpers: the account, project, question and
  // source sample.
  std::int64_t acc_ = 0, p_ = 0, q_ = 0, source_ = 0;
};

// ------------------------------------------------------------- statistics --

TEST_F(FollowupBatch, ChecksRunInOrderAndTheFirstFailingOneAnswers) {
  // Most cases put two problems in one batch or sit right at the edge of a single check, so
  // swapping two checks in stats or loosening one changes a text here.
  const std::string review = "请复核后另行决定是否加测", stopped = "后续轮次已停止";
  struct Case {
    const char* what;
    const char* rows;
    Json source;  // patch of the summary's source
    std::string problem;
    // Needed beside problem because an empty text stands for both a measured and an unfinished
    // batch; only the observation tells them apart.
    bool observed;
  } cases[] = {
      {"clean batch", R"([{},{},{"miss":true}])", Json::object(), "", true},
      {"a row too many", R"([{},{},{},{}])", Json::object(), "样本记录数量发生变化，" + stopped, false},
      {"running beside a refusal is unfinished", R"([{"state":"running"},{"state":"no_answer"},{}])", Json::object(),
       "", false},
      {"judge task still sent", R"([{"judge":"sent"},{"judge":"done"},{}])", Json::object(), "", false},
      {"judge task still claimed", R"([{"judge":"claimed"},{},{}])", Json::object(), "", false},
      {"a refusal before a failure", R"([{"state":"failed"},{"state":"no_answer"},{}])", Json::object(),
       "本批出现拒答或澄清请求，" + review, false},
      {"uncertain sample", R"([{"state":"uncertain"},{},{}])", Json::object(), "本批有失败或待核对的结果，" + review,
       false},
      {"failed judge task", R"([{"judge":"failed"},{},{}])", Json::object(), "本批有失败或待核对的结果，" + review, false},
      {"uncertain judge task before re-analysis", R"([{"judge":"uncertain"},{"reanalyzed":true},{}])", Json::object(),
       "本批有失败或待核对的结果，" + review, false},
      {"re-analysis before version drift", R"([{"reanalyzed":true},{"actual":"v2"},{}])", Json::object(),
       "已有回答按不同目录重识别，" + stopped, false},
      {"one empty version", R"([{"actual":""},{},{}])", Json::object(), "实际模型版本未确认或已发生变化，" + stopped,
       false},
      {"one null version", R"([{"actual":null},{},{}])", J(R"({"actual":""})"),
       "实际模型版本未确认或已发生变化，" + stopped, false},
      {"two versions, one the source's", R"([{"actual":"v2"},{},{}])", Json::object(),
       "实际模型版本未确认或已发生变化，" + stopped, false},
      {"one version other than the source's", R"([{"actual":"v2"},{"actual":"v2"},{"actual":"v2"}])",
       Json::object(), "实际模型版本未确认或已发生变化，" + stopped, false},
      {"no source version: agreement is enough", R"([{"actual":"v2"},{"actual":"v2"},{"actual":"v2"}])",
       J(R"({"actual":""})"), "", true},
      {"web search drifts before the region", R"([{"net":"yes","region":"x"},{},{}])", Json::object(),
       "联网结果与来源样本或同批记录不一致，" + stopped, false},
      {"null, empty and 0 are one empty value", R"([{"net":null},{"net":""},{"net":0}])",
       J(R"({"observedNet":""})"), "", true},
      {"empty source: samples must agree", R"([{"net":"yes"},{"net":"no"},{"net":"no"}])",
       J(R"({"observedNet":""})"), "联网结果与来源样本或同批记录不一致，" + stopped, false},
      {"set source: every sample carries it", R"([{"net":null},{"net":null},{"net":null}])", Json::object(),
       "联网结果与来源样本或同批记录不一致，" + stopped, false},
      {"numbers compare numerically", R"([{"net":1},{"net":1.0},{"net":1}])", J(R"({"observedNet":1})"), "", true},
      {"region drift", R"([{"region":"CN"},{"region":"US"},{}])", Json::object(),
       "实际地域与来源样本或同批记录不一致，" + stopped, false},
      {"source region must be met", R"([{"region":"CN"},{"region":"CN"},{"region":"CN"}])",
       J(R"({"observedRegion":"US"})"), "实际地域与来源样本或同批记录不一致，" + stopped, false},
      {"own brand unattributed", R"([{"claims":[{"id":null,"choices":[7,8]}]},{},{}])", Json::object(),
       "本批有品牌归属待判定，" + review, false},
      {"attributed claim wins over a candidate", R"([{"claims":[{"id":null,"choices":[7]},{"id":7}]},{},{}])",
       Json::object(), "", true},
      {"ignored claims count for nothing", R"([{"claims":[{"id":null,"choices":[7],"ignored":true}]},{},{}])",
       Json::object(), "", true},
  };
  for (const auto& c : cases) {
    std::int64_t j = plan(quote());
    batch(j, J(c.rows));
    // Only the summary given to stats carries the patch; the plan row keeps the plain quote() and
    // supplies the job and the issued count.
    Json summary = quote(Json{{"source", c.source}});
    auto [obs, problem] = stats(j, summary);
    EXPECT_EQ(problem, c.problem) << c.what;
    EXPECT_EQ(obs.is_object(), c.observed) << c.what;
  }
}

TEST_F(FollowupBatch, ObservationCountsOwnBrandMentionsOnly) {
  // Issued must be 10 to match the ten rows below, otherwise stats stops at the count check.
  std::int64_t j = plan(quote(), 10);
  // 3 hits: a plain own claim, an own claim beside a rival, an own claim
  // with a false ignored flag; the rest mention the rival, an ignored own
  // brand or nothing.
  batch(j, J(R"([{},{"claims":[{"id":8},{"id":7}]},{"claims":[{"id":7,"ignored":false}]},
                 {"miss":true},{"claims":[{"id":7,"ignored":true}]},{"claims":[]},{"claims":null},
                 {"miss":true},{"miss":true},{"miss":true}])"));
  auto [obs, problem] = stats(j, quote(J(R"({"checkpoints":[10,20]})")));
  EXPECT_EQ(problem, "");
  // Comparing the dumped text pins the key order and the exact digits of both bounds, not just
  // their approximate values. Looks is 2 because the patched checkpoints have two entries.
  EXPECT_EQ(json::dump(obs), R"({"hits":3,"n":10,"lower":0.05154625578956917,"upper":0.6915018049393975,)"
                             R"("actual":"v1","method":"clopper-pearson-bonferroni","looks":2})");

  // Errors of the reads and of the interval pass through.
  exec("UPDATE sample SET claims='[' WHERE job=? AND round=4", {j});
  // The broken claims of round 4 cannot be parsed, and the error leaves stats rather than becoming
  // a problem text.
  EXPECT_THROW(stats(j, quote()), ValueError);
  // Makes the claims readable again, so that the empty checkpoint list, which gives 0 looks, is
  // the only cause left for the next throw.
  exec("UPDATE sample SET claims='[]' WHERE job=?", {j});
  EXPECT_THROW(stats(j, quote(J(R"({"checkpoints":[]})"))), ValueError);
}

// --------------------------------------------------------------- decision --

TEST_F(FollowupBatch, EachBatchDecisionWritesItsCheckAndPlan) {
  // Three hits of three at the first of three looks: the interval is
  // wide (about 45 points); `tolerance` decides when it is narrow enough.
  auto [lower, upper] = followup::exact_interval(3, 3, 5);
  // Uses the same expression as next_action on the same inputs, 3 hits of 3 with the five
  // checkpoints of quote(), so the doubles are identical and the case really tests equality in the
  // <= comparison.
  const double exact_half = (upper - lower) * 50;
  // The budget cases all want five more rounds at 0.8, that is 4.0. With 6.0 spent the total of
  // 10.0 just fits a cap of 10, with 6.2 it does not; a cap lower by 0.5e-12 still passes and one
  // lower by 2e-12 fails.
  struct Case {
    const char* what;
    const char* rows;
    Json patch;  // over quote()
    // With issued equal to maximum the limit applies: a narrow interval is still named first, and
    // a cap of 0 goes unmentioned because the limit is tested before the budget.
    std::int64_t issued, maximum;
    double cap, spent;
    std::string state;     // the plan afterwards: status/issued/reason
    const char* decision;  // of the one check row; null for none
  } cases[] = {
      {"refusal is held for review", R"([{"state":"no_answer"},{},{}])", Json::object(), 3, 20, 10.0, 0,
       "review/3/本批出现拒答或澄清请求，请复核后另行决定是否加测", "review"},
      {"half-width equal to tolerance", "[{},{},{}]", Json{{"tolerance", exact_half}}, 3, 20, 10.0, 0,
       "complete/3/我方品牌提及率已达到预设区间半宽", "complete"},
      {"narrow at the round limit names the interval", "[{},{},{}]", Json{{"tolerance", 50}}, 3, 3, 10.0, 0,
       "complete/3/我方品牌提及率已达到预设区间半宽", "complete"},
      {"round limit without a budget test", "[{},{},{}]", Json::object(), 3, 3, 0.0, 0,
       "complete/3/已达到最大轮数，仍未达到预设精度", "complete"},
      {"cap 0", "[{},{},{}]", Json::object(), 3, 20, 0.0, 0, "complete/3/剩余预算不足以安排下一整批", "complete"},
      {"spending reaches the cap exactly", "[{},{},{}]", Json::object(), 3, 20, 10.0, 6.0,
       "running/8/已安排下一批采样", "continue"},
      {"spending passes the cap", "[{},{},{}]", Json::object(), 3, 20, 10.0, 6.2,
       "complete/3/剩余预算不足以安排下一整批", "complete"},
      {"within the tolerance of 1e-12", "[{},{},{}]", Json::object(), 3, 20, 10.0 - 0.5e-12, 6.0,
       "running/8/已安排下一批采样", "continue"},
      {"beyond the tolerance of 1e-12", "[{},{},{}]", Json::object(), 3, 20, 10.0 - 2e-12, 6.0,
       "complete/3/剩余预算不足以安排下一整批", "complete"},
      {"unfinished batch", R"([{"state":"queued"},{},{}])", Json::object(), 3, 20, 10.0, 0,
       "running/3/已安排首批采样", nullptr},
  };
  for (const auto& c : cases) {
    std::int64_t j = plan(quote(c.patch), c.issued, c.maximum, c.cap);
    batch(j, J(c.rows));
    // The ticket's settled amount is this job's spending as the budget test sees it; without a
    // ticket nothing is spent.
    if (c.spent > 0) ticket(Ticket{.account = acc_, .job = j, .settled = c.spent});
    // The return value must be true exactly when a check row is expected.
    EXPECT_EQ(next_action(j), c.decision != nullptr) << c.what;
    EXPECT_EQ(plan_state(j), c.state) << c.what;
    Json history = checks(j);
    if (c.decision == nullptr) {
      EXPECT_EQ(history.size(), 0u) << c.what;
      continue;
    }
    ASSERT_EQ(history.size(), 1u) << c.what;
    EXPECT_EQ(history[0]["rounds"], c.issued) << c.what;
    EXPECT_EQ(history[0]["at"], NOW) << c.what;
    EXPECT_EQ(history[0]["decision"], c.decision) << c.what;
    // The reason is the part after the last slash of the state, so the plan and its check row must
    // carry the same text.
    EXPECT_EQ(c.state.substr(c.state.rfind('/') + 1), history[0]["reason"]) << c.what;
    // A problem stores no observation; every other decision the batch's.
    const Json stored = value("SELECT observation FROM followup_plan WHERE job=?", {j});
    EXPECT_EQ(stored, history[0]["observation"]) << c.what;
    // "{}" is expected for review and for no other decision, since only there did stats return
    // null.
    EXPECT_EQ(stored == "{}", std::string(c.decision) == "review") << c.what;
  }
}

// Rounds 4 to 8 are due: issued 3 moves to the next checkpoint, 8, which makes five new samples.
TEST_F(FollowupBatch, ContinueQueuesTheNextBatchLikeTheFirst) {
  struct Case {
    const char* what;
    std::int64_t gap, last_due;
    std::int64_t first_due;  // of round 4
  } cases[] = {
      {"gap 0, last due in the past: all due now", 0, NOW - 600, NOW},
      {"gap 30, last due an hour ahead", 30, NOW + 3600, NOW + 3600 + 1800},
  };
  for (const auto& c : cases) {
    std::int64_t j = plan(quote(Json{{"gap", c.gap}}));
    // All three rows get the same due time, so last_due is also the maximum that next_action
    // builds on.
    batch(j, J("[{},{},{}]"), 1, c.last_due);
    ASSERT_TRUE(next_action(j)) << c.what;
    Json added = rows(
        "SELECT round,due,state,json_extract(config,'$.plannedAt') AS planned,json_extract(config,'$.k') AS k "
        "FROM sample WHERE job=? AND round>3 ORDER BY round",
        {j});
    ASSERT_EQ(added.size(), 5u) << c.what;
    for (std::size_t i = 0; i < added.size(); ++i) {
      // With a gap of 30 minutes, round 4 is due at NOW + 5400 and each later one 1800 s after the
      // one before, so round 8 at NOW + 12600. With gap 0 all five share one time.
      const std::int64_t due = c.first_due + static_cast<std::int64_t>(i) * c.gap * 60;
      EXPECT_EQ(added[i]["round"], 4 + static_cast<std::int64_t>(i)) << c.what;
      EXPECT_EQ(added[i]["due"], due) << c.what;
      EXPECT_EQ(added[i]["planned"], due) << c.what;
      EXPECT_EQ(added[i]["state"], "queued") << c.what;
      // Every new sample carries 1, the round of the earliest sample, whose config serves as the
      // template.
      EXPECT_EQ(added[i]["k"], 1) << c.what << ": the first sample's config";
    }
    // Only the two counts change; purpose survives because the update sets single keys instead of
    // writing a new config.
    EXPECT_EQ(value("SELECT config FROM job WHERE id=?", {j}), R"({"count":8,"rounds":8,"purpose":"extension"})");
    // The stored observation describes the three samples judged, although issued already stands at
    // 8.
    EXPECT_EQ(value("SELECT json_extract(observation,'$.n') FROM followup_plan WHERE job=?", {j}), 3);
  }
}

TEST_F(FollowupBatch, NothingIsDecidedForPausedStoppedOrBrokenPlans) {
  // Both batches are settled and would otherwise be decided, so the false result comes from
  // next_action's own test of the plan, not from the candidate query in advance.
  std::int64_t paused = settled("[{},{},{}]", "UPDATE job SET paused=1 WHERE id=?");
  std::int64_t stopped = settled("[{},{},{}]", "UPDATE followup_plan SET status='stopped' WHERE job=?");
  for (std::int64_t j : {paused, stopped}) {
    EXPECT_FALSE(next_action(j));
    EXPECT_EQ(checks(j).size(), 0u);
  }

  // A failure after the first writes rolls back the whole decision.
  std::int64_t no_cap = settled("[{},{},{}]", "DELETE FROM job_limit WHERE job=?");
  // The cap is looked up as a single row, and its absence is an error, unlike a cap of 0, which
  // completes the plan.
  EXPECT_THROW(next_action(no_cap), ValueError);
  // With checkpoints [3] and 3 already issued there is no later look, while the maximum of 20
  // keeps the round limit from ending the plan first.
  std::int64_t no_look = plan(quote(J(R"({"checkpoints":[3]})")));
  batch(no_look, J("[{},{},{}]"));
  EXPECT_THROW(next_action(no_look), ValueError);
  for (std::int64_t j : {no_cap, no_look}) {
    EXPECT_EQ(plan_state(j), "running/3/已安排首批采样");
    EXPECT_EQ(checks(j).size(), 0u);
    // Still three samples, so no part of a next batch was left behind.
    EXPECT_EQ(count("SELECT count(*) FROM sample WHERE job=?", {j}), 3);
  }
}

// ---------------------------------------------------------------- advance --

TEST_F(FollowupBatch, AdvanceDecidesIdlePlansEightAtATimeInJobOrder) {
  std::vector<std::int64_t> idle;
  // Nine plans are one more than a default pass takes. With cap 0 each is completed by its first
  // decision and so drops out of later passes.
  for (int i = 0; i < 9; ++i) idle.push_back(settled("[{},{},{}]", nullptr, 0.0));
  // Not candidates: a sample still running, a judge task still sent, a
  // paused job, a fixed plan.
  std::int64_t running = settled(R"([{"state":"running"},{},{}])");
  std::int64_t judging = settled(R"([{"judge":"sent"},{},{}])");
  std::int64_t paused = settled("[{},{},{}]", "UPDATE job SET paused=1 WHERE id=?");
  std::int64_t fixed = settled("[{},{},{}]", "UPDATE followup_plan SET automatic=0,status='fixed' WHERE job=?");

  // The eight lowest job ids are taken, which leaves idle[8] for the second pass; the third finds
  // no candidate.
  EXPECT_EQ(followup::advance(), 8);
  EXPECT_EQ(count("SELECT count(*) FROM followup_check"), 8);
  EXPECT_EQ(checks(idle[8]).size(), 0u);
  EXPECT_EQ(followup::advance(), 1);
  EXPECT_EQ(checks(idle[8]).size(), 1u);
  EXPECT_EQ(followup::advance(), 0);
  for (std::int64_t j : {running, judging, paused, fixed}) EXPECT_EQ(checks(j).size(), 0u);
}

TEST_F(FollowupBatch, AFailingPlanIsLoggedAndPassedOverForAWhile) {
  std::vector<std::string> lines;
  // Captures lines by reference; TearDown removes the sink.
  log::set_sink([&](const std::string& line) { lines.push_back(line); });
  // The summary is not valid JSON, so next_action throws while reading it. Being created first,
  // this plan has the lowest job id and heads the candidate list.
  std::int64_t broken = settled("[{},{},{}]", "UPDATE followup_plan SET summary='{' WHERE job=?");
  for (int i = 0; i < 8; ++i) settled("[{},{},{}]", nullptr, 0.0);

  // The broken plan takes no place among the eight of a pass once set aside.
  EXPECT_EQ(followup::advance(), 7);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR [root] 定向加测批次检查失败 job=" + std::to_string(broken)), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("ValueError"), std::string::npos) << lines[0];
  // The first pass took the broken plan and seven good ones. Now that the broken one is excluded,
  // the eighth good plan is decided and no second error is logged.
  EXPECT_EQ(followup::advance(), 1);
  EXPECT_EQ(lines.size(), 1u);
  // The failure does not touch the plan itself; it is only skipped in memory and keeps its running
  // status.
  EXPECT_EQ(plan_state(broken), "running/3/已安排首批采样");

  // Moves the clock on by the set-aside time, after which the plan is a candidate again: it fails
  // once more, giving 0 decisions and a second log line.
  fixed_clock(followup::SET_ASIDE_SECONDS);
  EXPECT_EQ(followup::advance(), 0);
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(FollowupBatch, ServicePassesAtOnceAndEndsWhenStopped) {
  std::int64_t j = settled("[{},{},{}]", nullptr, 0.0);
  StopEvent stop;
  std::thread loop([&] { followup::service(stop); });
  // Polls for up to about 2 s, since the loop decides on its own thread; the wait ends as soon as
  // the check row appears.
  for (int i = 0; i < 200 && checks(j).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(checks(j).size(), 1u);
  auto t = std::chrono::steady_clock::now();
  stop.set();
  loop.join();
  // The loop waits 2 s between passes, so ending in under 1 s shows that setting the event cuts
  // that wait short.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(), 1.0);
}

}  // namespace
}  // namespace tav::testing
