// Preparation of follow-up plans against a database made by start-up: the
// refusals of unsuitable source samples, planned looks, cost keys, launch
// blocks in their order and the stability of the quote.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "metering/testing/meter_db.h"
#include "sampling/followup.h"

namespace tav::testing {
namespace {

// Checks how a follow-up plan is prepared from one finished source sample, and how it is then
// launched, repeated and stopped. The first fixture seeds that sample with its account, project,
// question and job snapshot, and calls followup::prepare directly. The second builds on it and
// goes through estimate, which gives a quote, and launch, which must present that quote with a
// token. Tests change rows by plain SQL between these steps, so the moment a request is built
// decides which state its quote describes.
Json J(const char* text) { return json::parse(text); }

class FollowupPrepare : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    // Both prices are set because a missing one makes the costs unknown, which
    // LaunchBlocksFirstOneWins brings about on purpose.
    acc_ = account({}, J(R"({"input":1.0,"output":2.0})"));
    p_ = project_row();
    q_ = question(p_, "哪款好？");
    job_ = job(p_);
    // The sampled question sits second, behind one with another id, so taking the first entry
    // would fail the snapshot checks. The own brand is needed because automatic plans are blocked
    // without one.
    exec("UPDATE job SET snapshot=? WHERE id=?",
         {db::dump(Json{{"entities", J(R"([{"kind":"brand","side":"own","name":"B"}])")},
                        {"questions", Json::array({Json{{"id", q_ - 1}, {"body", "旧"}}, Json{{"id", q_}, {"body", "哪款好？"}}})}}),
          job_});
    src_ = sample(job_, q_, acc_, 0, "done", source_config());
  }
  // Copies the connection from the account row as it stands, so the account must exist first. The
  // "base moved" case relies on this copy keeping the old address.
  Json source_config() {
    return Json{{"connection", followup::connection(account_row(acc_))}, {"model", "m"}, {"mode", "off"},
                {"thinking", "off"},
                {"channel", "compatible"}, {"policy", "plan"}};
  }
  // The sample is set after parsing, so a patch cannot replace the source.
  Json opts(const char* patch) {
    Json d = J(patch);
    d["sample"] = src_;
    return followup::options(d);
  }
  // A p of 0 selects the fixture's own project.
  followup::Prepared prepare(const char* patch = "{}", std::int64_t p = 0) {
    Json o = opts(patch);
    return db::db(false, [&](db::Conn& c) { return followup::prepare(c, Json(p ? p : p_), o); });
  }
  // Returns the message of a ValueError, or an empty string when nothing was thrown; other
  // exceptions escape and fail the test. A blocked plan is not a refusal: prepare returns it with
  // a blockReason.
  std::string refusal(const char* patch = "{}", std::int64_t p = 0) {
    try {
      prepare(patch, p);
    } catch (const ValueError& e) {
      return e.what();
    }
    return "";
  }
  std::int64_t acc_ = 0, p_ = 0, q_ = 0, job_ = 0, src_ = 0;
};

// The first look comes after the initial rounds, later ones a batch apart, and the last is cut to
// the maximum. With 3, 10 and 4 the looks are 3 and 7, then 11 becomes 10. A step that lands on
// the maximum, as 9 does, is not listed twice.
TEST_F(FollowupPrepare, LooksFollowBatchesAndEndAtTheLimit) {
  struct Case {
    int rounds, max, batch;
    const char* looks;
  } cases[] = {{3, 10, 3, "[3,6,9,10]"}, {3, 10, 4, "[3,7,10]"}, {3, 9, 3, "[3,6,9]"}, {3, 3, 3, "[3]"}};
  for (const auto& c : cases) EXPECT_EQ(json::dump(followup::checkpoints(c.rounds, c.max, c.batch)), c.looks);
}

TEST_F(FollowupPrepare, FixedPlanSummaryConfigAndSnapshot) {
  auto [summary, cfg, snap] = prepare(R"({"rounds":5})");
  // Pins the number of keys, so adding or dropping a summary field has to be matched here and in
  // the launch answer's count of 23.
  EXPECT_EQ(summary.size(), 22u);
  EXPECT_EQ(summary["checkpoints"], J("[5]"));
  EXPECT_EQ(summary["maxCalls"], 5);
  EXPECT_EQ(summary["judgeCalls"], 0);
  EXPECT_EQ(summary["judgeModel"], "");
  EXPECT_EQ(summary["unknown"], Json::array());
  EXPECT_TRUE(summary["canLaunch"].get<bool>());
  // A fixed plan queues all its rounds at once, so the first batch costs as much as the whole
  // plan.
  EXPECT_EQ(summary["costLow"], summary["firstCostLow"]);
  EXPECT_EQ(summary["costHigh"], summary["firstCostHigh"]);
  EXPECT_GT(summary["costHigh"].get<double>(), summary["costLow"].get<double>());
  EXPECT_EQ(summary["source"]["sample"], src_);
  EXPECT_EQ(summary["source"]["question"], "哪款好？");
  EXPECT_EQ(summary["source"]["env"], Json::object());
  EXPECT_EQ(summary["source"]["actual"], "");
  // The new config runs under policy "fixed", while the source's own "plan" moves to sourcePolicy.
  // The promptLength of 4 counts the characters of the question, not its 12 UTF-8 bytes.
  EXPECT_EQ(json::dump(cfg), json::dump(J((R"({"connection":)" + json::dump(source_config()["connection"]) +
                                           R"(,"model":"m","mode":"off","thinking":"off","channel":"compatible","policy":"fixed",)"
                                           R"("prices":{"input":1.0,"output":2.0},"purpose":"extension","sourceSample":)" +
                                           std::to_string(src_) + R"(,"sourceJob":)" + std::to_string(job_) +
                                           R"(,"followupJudge":null,"sourcePolicy":"plan","promptLength":4})")
                                              .c_str())));
  // Only the sampled question is kept out of the two in the source job's snapshot.
  EXPECT_EQ(snap["questions"].size(), 1u);
  EXPECT_EQ(snap["questions"][0]["id"], q_);
  EXPECT_EQ(snap["entities"].size(), 1u);

  // Equal inputs must give an equal quote, or an unchanged plan could not be launched with the
  // quote it was shown. Raising the output price from 2 to 3 has to change it.
  EXPECT_EQ(prepare(R"({"rounds":5})").summary["quote"], summary["quote"]);
  exec("UPDATE account SET prices=? WHERE id=?", {R"({"input":1.0,"output":3.0})", acc_});
  EXPECT_NE(prepare(R"({"rounds":5})").summary["quote"], summary["quote"]);
}

TEST_F(FollowupPrepare, LaunchBlocksFirstOneWins) {
  // Four rounds need four times the reserve per round. A budget of exactly that amount passes and
  // one smaller by 1e-9 is blocked, so the limit is inclusive and has no slack of that size.
  double reserve = prepare(R"({"rounds":4})").summary["reservePerRound"].get<double>();
  std::string exact = R"({"rounds":4,"budget":)" + json::dump(reserve * 4) + "}";
  EXPECT_EQ(prepare(exact.c_str()).summary["blockReason"], "");
  std::string short_by = R"({"rounds":4,"budget":)" + json::dump(reserve * 4 - 1e-9) + "}";
  EXPECT_EQ(prepare(short_by.c_str()).summary["blockReason"], "预算不足以按当前单价预留首批调用及判定费用");
  EXPECT_EQ(prepare(R"({"automatic":true})").summary["blockReason"], "开启自动加测需要设置正数预算上限");

  // The budget of 100 in the next check gets past the budget condition, so that the missing own
  // brand is what blocks the plan.
  exec("UPDATE job SET snapshot=json_set(snapshot,'$.entities',json('[]')) WHERE id=?", {job_});
  EXPECT_EQ(prepare(R"({"automatic":true,"budget":100})").summary["blockReason"], "来源样本的产品目录缺少我方品牌");

  // Without an output price no cost can be worked out. A plan with no budget may still launch,
  // with null costs, but one with a budget is blocked because its reserve is unknown.
  exec("UPDATE account SET prices='{\"input\":1.0}' WHERE id=?", {acc_});
  Json free_plan = prepare().summary;
  EXPECT_TRUE(free_plan["canLaunch"].get<bool>());
  EXPECT_EQ(free_plan["unknown"], J(R"(["采样/output"])"));
  for (const char* key : {"costLow", "costHigh", "firstCostLow", "firstCostHigh", "reservePerRound", "firstReserve"}) {
    EXPECT_TRUE(free_plan[key].is_null()) << key;
  }
  EXPECT_EQ(prepare(R"({"budget":5})").summary["blockReason"], "请补齐采样和判定单价以启用预算上限");
  // The brand and the output price are both missing by now, yet the absent budget is reported, so
  // that check comes first.
  EXPECT_EQ(prepare(R"({"automatic":true})").summary["blockReason"], "开启自动加测需要设置正数预算上限");
}

TEST_F(FollowupPrepare, UnsuitableSourcesAreRefusedInOrder) {
  std::int64_t other = project_row();
  EXPECT_EQ(refusal("{}", other), "记录不存在或不属于当前项目");
  // The source does not belong to this demo project either, so the read-only message shows that
  // the demo check precedes the ownership check.
  EXPECT_EQ(refusal("{}", project_row(true)), "演示项目为只读，请创建自己的监控项目");

  // The rows run from the last check to the first, and their order matters. In the third case the
  // questions are gone and the connection is paused, yet the removed model is reported. With the
  // web sample row first, each later case would report that instead.
  struct Case {
    const char* what;
    std::string sql;
    std::string error;
  } cases[] = {
      {"question missing", "UPDATE job SET snapshot='{\"questions\":[]}'", "原任务缺少采样时的问题内容"},
      {"paused connection", "UPDATE account SET paused=1", "采样连接已暂停，请在模型连接中恢复"},
      {"model removed", "UPDATE account SET models='[\"n\"]'", "来源样本的模型已从当前连接移除"},
      {"base moved", "UPDATE account SET base='http://127.0.0.1:10'",
       "来源样本的接口或地址已变更，请选择同一连接的有效样本"},
      {"web sample", "UPDATE sample SET channel='web'", "网页样本请从相同网页另行采样；可从 API 样本发起定向加测"},
  };
  // Each case adds one fault that an earlier check catches.
  for (const auto& c : cases) {
    exec(c.sql);
    EXPECT_EQ(refusal(), c.error) << c.what;
  }
}


// ----------------------------------------------------------------- launch --

class FollowupLaunch : public FollowupPrepare {
 protected:
  // The quote describes the database at this call, so a test that wants a stale one changes rows
  // afterwards. Errors from estimate are thrown here, outside the try block of refusal.
  Json request(const char* patch, const std::string& token = "t1") {
    Json d = J(patch);
    d["sample"] = src_;
    d["p"] = p_;
    Json est = followup::estimate(d);
    d["token"] = token;
    d["quote"] = est["quote"];
    return d;
  }
  // Launches for real: an empty result means that the plan is now stored, or that an earlier one
  // answered. It hides the base fixture's refusal, which takes option text.
  std::string refusal(const Json& d) {
    try {
      followup::launch(d);
    } catch (const ValueError& e) {
      return e.what();
    }
    return "";
  }
  // Counts the whole table, so the count of samples includes the source sample.
  std::int64_t count(const char* table) { return value(std::string("SELECT count(*) FROM ") + table).get<std::int64_t>(); }
};

TEST_F(FollowupLaunch, FixedPlanQueuesItsRoundsOnceAndRepeatsAnswerTheSame) {
  // The clock is fixed before the launch so that due times can be compared with NOW exactly.
  fixed_clock();
  Json d = request(R"({"rounds":3,"gap":10})");
  Json first = followup::launch(d);
  std::int64_t job = first["id"].get<std::int64_t>();
  EXPECT_EQ(first.size(), 23u);
  Json samples = db::db(false, [&](db::Conn& c) {
    return db::rows(c, "SELECT round,due,state,json_extract(config,'$.plannedAt') AS planned FROM sample WHERE job=? "
                       "ORDER BY round", {job});
  });
  // The gap is in minutes: 10 gives 600 seconds, so round 3 is due at NOW + 1200. The planned time
  // in each config matches the due time.
  EXPECT_EQ(json::dump(samples),
            json::dump(Json::array({Json{{"round", 1}, {"due", NOW}, {"state", "queued"}, {"planned", NOW}},
                                    Json{{"round", 2}, {"due", NOW + 600}, {"state", "queued"}, {"planned", NOW + 600}},
                                    Json{{"round", 3}, {"due", NOW + 1200}, {"state", "queued"}, {"planned", NOW + 1200}}})));
  Json plan = db::db(false, [&](db::Conn& c) { return db::one(c, "SELECT * FROM followup_plan WHERE job=?", {job}); });
  EXPECT_EQ(plan["status"], "fixed");
  EXPECT_EQ(plan["issued"], 3);
  EXPECT_EQ(plan["maximum"], 3);
  EXPECT_EQ(plan["reason"], "按固定轮数加测");
  EXPECT_EQ(value("SELECT name FROM job WHERE id=?", {job}), "定向加测");
  EXPECT_EQ(value("SELECT cap FROM job_limit WHERE job=?", {job}), 0.0);

  // A repeat answers the same even after the connection was paused.
  exec("UPDATE account SET paused=1");
  EXPECT_EQ(followup::launch(d), first);
  // The source sample and three rounds; the repeat queued nothing.
  EXPECT_EQ(count("sample"), 4);
  // Resumed before the next request is built, because a paused connection is refused when a plan
  // is prepared.
  exec("UPDATE account SET paused=0");

  // Uses the default token again with 4 rounds instead of 3, so the stored plan may not answer for
  // it.
  Json other = request(R"({"rounds":4,"gap":10})");
  EXPECT_EQ(refusal(other), followup::TOKEN_REUSED);
  // Puts the job token for "bare" on a job that has no plan. The launch must still refuse it, as
  // there is no stored plan to answer with.
  exec("UPDATE job SET token='followup-bare' WHERE id=?", {job_});
  EXPECT_EQ(refusal(request("{}", "bare")), followup::TOKEN_REUSED);
  EXPECT_EQ(count("followup_plan"), 1);
}

TEST_F(FollowupLaunch, AutomaticPlanQueuesTheFirstBatchOnly) {
  Json d = request(R"({"rounds":5,"maxRounds":20,"batchSize":5,"automatic":true,"budget":1000})");
  std::int64_t job = followup::launch(d)["id"].get<std::int64_t>();
  Json config = J(value("SELECT config FROM job WHERE id=?", {job}).get<std::string>().c_str());
  // The rounds value is the 5 queued so far, not the maximum of 20, which is kept on the plan row.
  EXPECT_EQ(json::dump(config),
            json::dump(J((R"({"count":5,"rounds":5,"unique":1,"budget":1000.0,"edition":null,"purpose":"extension",)"
                          R"("repeatSeconds":0,"groups":[{"account":)" + std::to_string(acc_) +
                          R"(,"models":["m"],"mode":"fixed","net":"off","think":"off"}],"judge":false})").c_str())));
  EXPECT_EQ(value("SELECT name FROM job WHERE id=?", {job}), "自动加测");
  EXPECT_EQ(value("SELECT max(round) FROM sample WHERE job=?", {job}), 5);
  EXPECT_EQ(value("SELECT status||'/'||issued||'/'||maximum FROM followup_plan WHERE job=?", {job}), "running/5/20");
}

// The one accepted launch, with a token of exactly 160 characters, accounts for the single plan
// and cap counted at the end.
TEST_F(FollowupLaunch, RefusalsWriteNothing) {
  Json stale = request("{}", "a");
  exec("UPDATE account SET prices='{\"input\":1.0,\"output\":9.0}'");
  EXPECT_EQ(refusal(stale), followup::QUOTE_CHANGED);

  // Estimate gives a quote even for a blocked plan; launch then refuses it with the block's
  // reason.
  EXPECT_EQ(refusal(request(R"({"automatic":true})", "b")), "开启自动加测需要设置正数预算上限");
  EXPECT_EQ(refusal(request("{}", std::string(160, 'x'))), "");
  // The leading space makes 161 characters, so it counts towards the limit and is not trimmed away
  // first.
  EXPECT_EQ(refusal(request("{}", " " + std::string(160, 'y'))), "文本长度应在 160 字以内");
  Json no_quote = request("{}", "c");
  // A quote of blanks counts as missing, not as a changed quote.
  no_quote["quote"] = " ";
  EXPECT_EQ(refusal(no_quote), "请填写必填内容");
  EXPECT_EQ(count("followup_plan"), 1);
  EXPECT_EQ(count("job_limit"), 1);

}


// The body case edits the entry at index 1 because SetUp puts the unrelated question at index 0.
TEST_F(FollowupLaunch, EveryConditionBehindTheQuoteRefusesAStaleLaunch) {
  // Each change comes on top of the ones before; the quote taken just before
  // it must no longer launch, and a fresh estimate quotes anew.
  struct Case {
    const char* what;
    std::string sql;
  } cases[] = {
      {"sampling price", "UPDATE account SET prices='{\"input\":1.0,\"output\":3.0}'"},
      {"a project judge", "UPDATE project SET judge=" + std::to_string(acc_) + ",judge_model='m'"},
      {"the question as sampled", "UPDATE job SET snapshot=json_set(snapshot,'$.questions[1].body','新问法') WHERE id=" +
                                      std::to_string(job_)},
      {"the observed web search", "UPDATE sample SET info='{\"net\":\"yes\"}' WHERE id=" + std::to_string(src_)},
      {"the reported model version", "UPDATE sample SET actual='v9' WHERE id=" + std::to_string(src_)},
      {"the source sample's settings", "UPDATE sample SET config=json_set(config,'$.env',json('{\"lang\":\"zh\"}')) "
                                       "WHERE id=" + std::to_string(src_)},
  };
  // Numbers the tokens so that no case can meet a token used before. The fresh requests are only
  // estimated, which is why no plan exists at the end.
  int n = 0;
  for (const auto& c : cases) {
    Json stale = request(R"({"rounds":2})", "stale-" + std::to_string(++n));
    exec(c.sql);
    EXPECT_EQ(refusal(stale), followup::QUOTE_CHANGED) << c.what;
    Json fresh = request(R"({"rounds":2})", "fresh-" + std::to_string(n));
    EXPECT_NE(fresh["quote"], stale["quote"]) << c.what;
  }
  EXPECT_EQ(count("followup_plan"), 0);
}

// The token is looked up before the quote is compared, so the first submission still gets its plan
// after its quote has gone stale. Under a known token the quote counts as part of the request, and
// a newer one is refused.
TEST_F(FollowupLaunch, RepeatedLaunchesAnswerByTokenAndRequest) {
  Json first = request(R"({"rounds":2})", "k");
  const Json id = followup::launch(first)["id"];
  Json priced_again = first;
  exec("UPDATE account SET prices='{\"input\":1.0,\"output\":5.0}'");
  // Only the quote of this request is used; building it does not launch anything or take the
  // token.
  priced_again["quote"] = request(R"({"rounds":2})", "k")["quote"];
  Json more_rounds = request(R"({"rounds":3})", "k");
  struct Case {
    const char* what;
    Json d;
    std::string error;  // "" when the stored plan answers
  } cases[] = {
      {"the same submission, even after a price change", first, ""},
      {"the same key with the fresh quote", priced_again, followup::TOKEN_REUSED},
      {"the same key with other options", more_rounds, followup::TOKEN_REUSED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.d), c.error) << c.what;
    if (c.error.empty()) {
      // The refusal call above has already launched once, so this is a further repeat and must
      // give the same id.
      EXPECT_EQ(followup::launch(c.d)["id"], id) << c.what;
    }
  }
  EXPECT_EQ(count("followup_plan"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE job=?", {id}), 2);
  // A new key with the fresh quote makes a second plan.
  priced_again["token"] = "k2";
  EXPECT_NE(followup::launch(priced_again)["id"], id);
  EXPECT_EQ(count("followup_plan"), 2);
}

TEST_F(FollowupLaunch, StopEndsOnlyRunningAutomaticPlans) {
  std::int64_t fixed = followup::launch(request("{}", "f"))["id"].get<std::int64_t>();
  std::int64_t automatic =
      followup::launch(request(R"({"automatic":true,"budget":1000})", "a"))["id"].get<std::int64_t>();
  // Gives an empty string when stop answers ok, otherwise the text of the ValueError.
  auto stop = [&](std::int64_t job, std::int64_t p) -> std::string {
    try {
      EXPECT_EQ(followup::stop(Json{{"p", p}, {"job", job}}), J(R"({"ok":true})"));
    } catch (const ValueError& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(stop(fixed, p_), followup::FIXED_PLAN);
  EXPECT_EQ(stop(automatic, project_row()), "记录不存在或不属于当前项目");
  EXPECT_EQ(stop(automatic, p_), "");
  EXPECT_EQ(value("SELECT status||'/'||reason FROM followup_plan WHERE job=?", {automatic}),
            std::string("stopped/") + followup::STOPPED);
  // Stopping prevents later batches but leaves the first one queued, here the three rounds of a
  // plan with default options.
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE job=? AND state='queued'", {automatic}), 3);
  // Forces the plan to a finished state: stop then still answers ok, but must not overwrite the
  // status or the reason.
  exec("UPDATE followup_plan SET status='complete',reason='r' WHERE job=?", {automatic});
  EXPECT_EQ(stop(automatic, p_), "");
  EXPECT_EQ(value("SELECT status||'/'||reason FROM followup_plan WHERE job=?", {automatic}), "complete/r");
}

}  // namespace
}  // namespace tav::testing
