// A plan's estimate: token and cost sums per group (default and observed
// token ranges, missing prices), budget parsing and its price checks, and
// the frozen judge with its cost at 3,000 characters.
#include <gtest/gtest.h>

#include "sampling/testing/plan_db.h"

namespace tav::testing {
namespace {

// Builds plans through the PlanDb fixture and checks the figures and refusals that come back.
// SetUp makes a ten-character question and a priced connection, priced() turns them into a
// one-group request, and a test patches that request before handing it to build or refusal.
// Results are read from the plan's parts, budget and judge fields. The judge is project state
// written straight to the database, so within a test it stays in force for later builds until
// changed again.
const Json PRICED = {{"input", 2}, {"output", 4}, {"reason_mode", "included"}};

class PlanEstimate : public PlanDb {
 protected:
  void SetUp() override {
    // The base fixture has to run first, since the question made next needs its project p_.
    PlanDb::SetUp();
    // Ten code points keep the expected ranges easy to work out by hand.
    ten_ = question(p_, "一二三四五六七八九十");
    priced_ = connection("计价", {"v1", "v2"}, PRICED);
  }
  // The patch is applied twice: request() sees it first, then the loop puts it back over the
  // questions and groups set here. Without the loop, a patch that names "questions" would lose to
  // the ten_ default.
  Json priced(const Json& patch = Json::object()) const {
    Json d = request(patch);
    d["questions"] = {ten_};
    d["groups"] = {{{"account", priced_}, {"models", {"v1"}}}};
    for (const auto& [k, v] : patch.items()) d[k] = v;
    return d;
  }
  // Writes the columns directly, so a test can also store a judge that does not exist or is not
  // registered.
  void judge(std::int64_t account, const std::string& model) {
    exec("UPDATE project SET judge=?,judge_model=? WHERE id=?", {account, model, p_});
  }
  std::int64_t ten_ = 0, priced_ = 0;
};

// With prices per million tokens, one low sample is 12 + 250 = 262 tokens and costs (12 * 2 + 250
// * 4) / 1e6 = 0.001024; two rounds double both.
TEST_F(PlanEstimate, DefaultTokenRangeFollowsTheQuestionLength) {
  Built b = build(priced({{"rounds", 2}}));
  const Json& part = b.result["parts"][0];
  // 10 code points: input 12..90, output 250..1200, twice.
  EXPECT_EQ(part["tokensLow"], 2 * 262);
  EXPECT_EQ(part["tokensHigh"], 2 * 1290);
  EXPECT_DOUBLE_EQ(part["costLow"].get<double>(), 2 * (12 * 2 + 250 * 4) / 1e6);
  EXPECT_DOUBLE_EQ(part["costHigh"].get<double>(), 2 * (90 * 2 + 1200 * 4) / 1e6);
  EXPECT_EQ(part["unknown"], Json::array());

  Json on = priced();
  // Thinking doubles the upper output bound from 1200 to 2400 and leaves the input bound at 90.
  on["groups"][0]["think"] = "on";
  EXPECT_EQ(build(on).result["parts"][0]["tokensHigh"], 90 + 2400);
}

TEST_F(PlanEstimate, ObservedRangeReplacesTheDefaultOnItsRouteOnly) {
  // The smallest and largest values come in the first two tickets and the middle one last, so
  // neither an average nor the latest ticket would give the expected 100..300 in and 50..70 out.
  for (auto [in, out] : {std::pair{100, 50}, {300, 70}, {200, 60}}) {
    Ticket t;
    t.account = priced_;
    t.model = "v1";
    t.usage = {{"prompt_tokens", in}, {"completion_tokens", out}};
    ticket(t);
  }
  Json d = priced({{"questions", {ten_, q3_}}});
  d["groups"][0]["models"] = {"v1", "v2"};
  d["groups"][0]["mode"] = "all";
  Built b = build(d);
  // Must equal the code point length of the fixture's q3_ text; the v2 bounds below are derived
  // from it.
  const Json& part = b.result["parts"][0];
  // v1 uses (100, 300, 50, 70) for both questions; v2 the default ranges.
  const std::int64_t q3_len = 34;
  // Low is 300 for v1, 262 for ten_ on v2 and 17 + 250 = 267 for q3_ on v2, 829 in all. Half of 34
  // gives 17 input tokens, whereas ten_ gets 12 rather than 5, so short questions have a floor.
  EXPECT_EQ(part["tokensLow"], 2 * 150 + 262 + (q3_len / 2 + 250));
  // High is 740 + 1290 + (34 + 80 + 1200 = 1314) = 3344.
  EXPECT_EQ(part["tokensHigh"], 2 * 370 + 1290 + (q3_len + 80 + 1200));
  EXPECT_DOUBLE_EQ(part["costHigh"].get<double>(),
                   (2 * (300 * 2 + 70 * 4) + (90 * 2 + 1200 * 4) + ((q3_len + 80) * 2 + 1200 * 4)) / 1e6);
  EXPECT_EQ(db::dump(part["models"]), R"({"v1":2,"v2":2})");
}

TEST_F(PlanEstimate, MissingPricesAreListedOnceAndSorted) {
  // Has an output price but no input price. Four samples use this connection, yet "input" must be
  // listed once.
  const std::int64_t bare = connection("无价", {"n1", "n2"}, {{"output", 1}});
  Json d = priced({{"questions", {ten_, q1_}}});
  d["groups"] = {{{"account", bare}, {"models", {"n1", "n2"}}, {"mode", "all"}, {"net", "off"}},
                 {{"account", priced_}, {"models", {"v1"}}}};
  Built b = build(d);
  EXPECT_EQ(db::dump(b.result["parts"][0]["unknown"]), R"(["input"])");
  EXPECT_EQ(b.result["parts"][1]["unknown"], Json::array());
  // Two questions on two models make 4 samples, and the same two on v1 add 2.
  EXPECT_EQ(b.result["count"], 6);
  EXPECT_EQ(b.result["budget"], 0.0);
}

TEST_F(PlanEstimate, BudgetValues) {
  struct Case {
    Json budget;
    std::string expected;  // the plan's budget as JSON text, or the refusal
  } cases[] = {
      {nullptr, "0.0"},
      {false, "0.0"},
      {0, "0.0"},
      {"0", "0.0"},
      {"", "0.0"},
      {true, "1.0"},
      {"12.5", "12.5"},
      {" 7 ", "7.0"},
      {100000000, "100000000.0"},
      {100000000.01, "预算需为非负金额"},
      {-0.01, "预算需为非负金额"},
      {"inf", "预算需为非负金额"},
      {"nan", "预算需为非负金额"},
      {"十", "预算需为非负金额"},
      {Json::array({1}), "预算需为非负金额"},
      {Json::object({{"a", 1}}), "预算需为非负金额"},
  };
  // An accepted budget is compared as JSON text, so an integer such as 0 must come back as the
  // floating value 0.0.
  for (const auto& c : cases) {
    Json d = priced({{"budget", c.budget}});
    std::string got = refusal(d);
    // refusal gives this marker when nothing was raised; the plan is then built again to read the
    // stored value.
    if (got == "<no error>") got = build(d).result["budget"].dump();
    EXPECT_EQ(got, c.expected) << c.budget.dump();
  }
  Json absent = priced();
  // A missing key must act like null.
  absent.erase("budget");
  EXPECT_EQ(build(absent).result["budget"].dump(), "0.0");
}

// Expected order of faults: a group's own, the budget value, a missing group price under a cap,
// then the judge's.
TEST_F(PlanEstimate, PriceAndJudgeChecksComeAfterEveryGroup) {
  const std::int64_t bare = connection("无价", {"n1"});
  const std::int64_t judge_acc = connection("判定", {"j1"}, {{"input", 1}});
  Json missing = priced({{"budget", 5}});
  missing["groups"] = {{{"account", bare}, {"models", {"n1"}}}};
  struct Case {
    Json d;
    std::string message;
  } cases[] = {
      // A group's fault wins over a budget fault.
      {[&] {
         Json d = priced({{"budget", -1}});
         d["groups"][0]["models"] = {"nope"};
         return d;
       }(),
       "nope · 模型版本未登记在此接口中"},
      {[&] {
         Json d = missing;
         d["budget"] = "x";
         return d;
       }(),
       "预算需为非负金额"},
      {missing, "使用预算上限前，请补齐所选连接的估算单价"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.d), c.message) << c.d.dump();
  // Without a cap missing prices are only reported.
  missing["budget"] = 0;
  EXPECT_EQ(build(missing).result["count"], 1);

  // This judge has no output price, which matters just when a cap is set.
  judge(judge_acc, "j1");
  EXPECT_EQ(refusal(priced({{"budget", 5}})), "使用预算上限前，请补齐判定连接的估算单价");
  // missing has budget 0 by now, so unpriced connections and an unpriced judge both pass.
  EXPECT_EQ(refusal(missing), "<no error>");
  exec("UPDATE account SET paused=1 WHERE id=?", {judge_acc});
  // A paused judge is refused even without a cap.
  EXPECT_EQ(refusal(priced()), "判定连接已暂停，请在模型连接中恢复");
  // The connection's own price fault comes before the judge's pause.
  missing["budget"] = 5;
  EXPECT_EQ(refusal(missing), "使用预算上限前，请补齐所选连接的估算单价");
  judge(999999, "j1");
  EXPECT_EQ(refusal(priced()), "记录不存在或不属于当前项目");
  judge(judge_acc, "unregistered");
  // Lifts the pause so that the unregistered model is the fault left to report.
  exec("UPDATE account SET paused=0 WHERE id=?", {judge_acc});
  EXPECT_EQ(refusal(priced()), "模型版本未登记在此接口中");
}

TEST_F(PlanEstimate, JudgePolicyAndItsCost) {
  Built none = build(priced());
  EXPECT_EQ(none.result["judgePolicy"], nullptr);
  EXPECT_EQ(none.result["judgeCost"], nullptr);
  EXPECT_EQ(none.result["judge"], false);

  const std::int64_t judge_acc = connection("判定", {"j1"}, {{"input", 1}, {"output", 2}, {"reason_mode", "included"}});
  judge(judge_acc, "j1");
  // One question on one model for three rounds gives three samples, hence at most three judge
  // calls.
  Built b = build(priced({{"rounds", 3}}));
  EXPECT_EQ(db::dump(b.result["judgePolicy"]),
            R"({"connection":{"id":)" + std::to_string(judge_acc) +
                R"(,"name":"判定","kind":"ollama","base":"http://127.0.0.1:11434"},)"
                R"("config":{"model":"j1","mode":"off","thinking":"default","channel":"ollama"},)"
                R"("prices":{"input":1,"output":2,"reason_mode":"included"}})");
  const Json& cost = b.result["judgeCost"];
  EXPECT_EQ(cost["maxCalls"], 3);
  // Compared as text because the low bound is the integer 0, not 0.0.
  EXPECT_EQ(cost["costLow"].dump(), "0");
  // 3,000 characters: input up to 3,080 tokens, output up to 1,200.
  EXPECT_DOUBLE_EQ(cost["costHigh"].get<double>(), 3 * (3080 * 1 + 1200 * 2) / 1e6);
  EXPECT_EQ(cost["unknown"], Json::array());
  EXPECT_EQ(b.result["judge"], true);

  // The judge's missing names keep the cost bound's order.
  exec("UPDATE account SET prices='{}' WHERE id=?", {judge_acc});
  EXPECT_EQ(db::dump(build(priced()).result["judgeCost"]["unknown"]), R"(["input","output"])");
}

TEST_F(PlanEstimate, PlanResultKeysAndCounts) {
  Json d = priced({{"questions", {ten_, q1_}}, {"rounds", 2}});
  d["groups"][0]["models"] = {"v1", "v2"};
  // Rotating gives a question one model per round, so 2 questions * 2 rounds = 4 samples; "all"
  // would give 8.
  d["groups"][0]["mode"] = "rotate";
  Built b = build(d);
  Json keys = Json::array();
  for (const auto& [k, v] : b.result.items()) keys.push_back(k);
  EXPECT_EQ(keys.dump(), R"(["judgePolicy","judgeCost","repeatSeconds","edition","budget","count","unique",)"
                         R"("parts","rounds","judge"])");
  Json part_keys = Json::array();
  for (const auto& [k, v] : b.result["parts"][0].items()) part_keys.push_back(k);
  EXPECT_EQ(part_keys.dump(),
            R"(["different","account","models","tokensLow","tokensHigh","costLow","costHigh","unknown"])");
  EXPECT_EQ(b.result["count"], 4);
  EXPECT_EQ(b.result["unique"], 2);
  // The part shows the connection's name, not its id.
  EXPECT_EQ(b.result["parts"][0]["account"], "计价");
}

}  // namespace
}  // namespace tav::testing
