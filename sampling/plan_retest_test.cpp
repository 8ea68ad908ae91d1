// A plan's environment and purpose: ordinary plans, version-change re-tests
// of one sample and re-test batches of failed or uncertain API samples.
#include <gtest/gtest.h>

#include "sampling/testing/plan_db.h"

namespace tav::testing {
namespace {

// Checks how a request's environment and re-test fields shape the route records and which requests
// are refused. SetUp adds a second connection as the target for batches and a job that owns the
// samples to be re-tested. Tests insert those samples with earlier(), then build a request that
// names one in replacementFor or several in replacementSamples. An accepted plan is read through
// its records and rows, a refused one through its message.
class PlanRetest : public PlanDb {
 protected:
  void SetUp() override {
    PlanDb::SetUp();
    other_ = connection("另一个", {"x1"});
    job_ = new_job(p_);
  }
  // A batch request on `other_`'s x1 for `ids` over `questions`.
  Json batch(const Json& ids, const Json& questions) const {
    return request({{"replacementSamples", ids},
                    {"questions", questions},
                    {"groups", {{{"account", other_}, {"models", {"x1"}}}}}});
  }
  std::int64_t other_ = 0, job_ = 0;
};

TEST_F(PlanRetest, EnvironmentIsValidatedForTheApiChannel) {
  // Language and region survive, trimmed and in that order; a blank label is dropped. The other
  // keys are discarded, and context becomes "new" even when the request says "web".
  struct Case {
    Json env;
    std::string expected;  // the route record's env, or the refusal
  } cases[] = {
      {nullptr, R"({"context":"new"})"},
      {Json::object(), R"({"context":"new"})"},
      {{{"region", " 华东 "}, {"language", "zh"}, {"observedRegion", "x"}, {"login", "y"}, {"context", "web"}},
       R"({"language":"zh","region":"华东","context":"new"})"},
      {{{"language", "   "}}, R"({"context":"new"})"},
      {{{"language", std::string(101, 'a')}}, "环境标签须为 100 字以内的文字"},
      {{{"region", 5}}, "环境标签须为 100 字以内的文字"},
      {Json::array(), "采样环境格式无效"},
  };
  for (const auto& c : cases) {
    Json d = request({{"env", c.env}});
    std::string got = refusal(d);
    if (got == "<no error>") got = db::dump(build(d).records[0]["env"]);
    EXPECT_EQ(got, c.expected) << c.env.dump();
  }
  // Leaving env out gives the same record as null or an empty object.
  Json d = request();
  EXPECT_EQ(db::dump(build(d).records[0]["env"]), R"({"context":"new"})");
}

TEST_F(PlanRetest, VersionChangeRetestMarksEverySample) {
  const std::int64_t source = earlier(q1_, job_, "done", acc_, "m1");
  // Falsy values mean no re-test, so the plan stays an ordinary one with purpose "baseline".
  for (const Json& none : {Json(0), Json(nullptr), Json(false), Json("")})
    EXPECT_EQ(build(request({{"replacementFor", none}})).records[0]["purpose"], "baseline");

  // Two models for three rounds give six samples. The source's own version m1 is allowed here,
  // unlike in a batch, and so are several rounds, though repeat_days is not.
  Json d = request({{"replacementFor", source},
                    {"rounds", 3},
                    {"groups", {{{"account", acc_}, {"models", {"m1", "m2"}}, {"mode", "all"}}}}});
  Built b = build(d);
  ASSERT_EQ(b.records.size(), 6u);
  for (const auto& r : b.records) {
    Json keys = Json::array();
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // The source keys follow purpose directly; in a batch record they come last.
    EXPECT_EQ(keys.dump(), R"(["model","mode","thinking","channel","connection","env","plannedAt","purpose",)"
                           R"("sourceSample","sourceJob","policy","prices","pinned"])");
    EXPECT_EQ(r["purpose"], "replacement");
    EXPECT_EQ(r["sourceSample"], source);
    EXPECT_EQ(r["sourceJob"], job_);
  }

  // A sample outside p_, used to show that the lookup fault wins over the wrong question list sent
  // with it.
  const std::int64_t foreign = earlier(question(project_row(), "q"), new_job(project_row()), "done", acc_, "m1");
  // The id must be a JSON integer: numeric text, true and 1.5 are format faults. Whole numbers
  // that are negative or wider than 64 bits get the range message instead.
  struct Case {
    Json patch;
    std::string message;
  } cases[] = {
      {{{"replacementFor", foreign}, {"questions", {q1_, q2_}}}, "记录不存在或不属于当前项目"},
      {{{"replacementFor", 999999}}, "记录不存在或不属于当前项目"},
      {{{"replacementFor", Json::array({source})}}, "数字格式无效"},
      {{{"replacementFor", true}}, "数字格式无效"},
      {{{"replacementFor", "1e1"}}, "数字格式无效"},
      {{{"replacementFor", std::to_string(source)}}, "数字格式无效"},
      {{{"replacementFor", 1.5}}, "数字格式无效"},
      {{{"replacementFor", -1}}, "数值应在 1 至 9007199254740991 之间"},
      {{{"replacementFor", json::parse("1180591620717411303424")}}, "数值应在 1 至 9007199254740991 之间"},
      {{{"replacementFor", source}, {"questions", {q1_, q2_}}}, "换版本补测须沿用原问题并单独执行"},
      {{{"replacementFor", source}, {"questions", {q2_}}}, "换版本补测须沿用原问题并单独执行"},
      {{{"replacementFor", source}, {"repeat_days", 1}}, "换版本补测须沿用原问题并单独执行"},
  };
  // Reusing the source's question means exactly that one: an added question and a different one
  // are both refused.
  for (const auto& c : cases) EXPECT_EQ(refusal(request(c.patch)), c.message) << c.patch.dump();
}

TEST_F(PlanRetest, BatchIdsMustBeOneToFiveHundredDistinctIntegers) {
  Json five_hundred = Json::array(), too_many = Json::array();
  // The first 500 numbers go to one list and 501 to the other.
  for (int i = 1; i <= 501; ++i) (i <= 500 ? five_hundred : too_many).push_back(i);
  // Puts the 500 in front, giving 501 distinct ids so that the length is the sole fault.
  too_many.insert(too_many.begin(), five_hundred.begin(), five_hundred.end());
  // The elements must be real integers: "12", 12.0 and true all fail, as do a repeated id and one
  // too large for a signed 64-bit value.
  for (const Json& ids : {Json(nullptr), Json::array(), too_many, Json({"12"}), Json({12.0}), Json({true}),
                          Json({5, 5}), Json::parse("[18446744073709551615]"), Json(7)})
    EXPECT_EQ(refusal(batch(ids, {q1_})), "每批请选择 1 至 500 条异常样本") << ids.dump();
  // Five hundred distinct integers pass this check and fail only on lookup.
  EXPECT_EQ(refusal(batch(five_hundred, {q1_})), "请选择同一任务中仍需补测的样本，刷新后重试");
}

TEST_F(PlanRetest, BatchSourcesMustStillNeedARetest) {
  // This sample and the next are acceptable sources. The four after them each miss one condition:
  // state, channel, job or project.
  const std::int64_t failed = earlier(q1_, job_, "failed", acc_, "m1");
  const std::int64_t uncertain = earlier(q2_, job_, "uncertain", acc_, "m1");
  const std::int64_t done = earlier(q1_, job_, "done", acc_, "m1");
  const std::int64_t pasted = earlier(q1_, job_, "failed", acc_, "m1", Json::object(), "web");
  const std::int64_t elsewhere = earlier(q1_, 0, "failed", acc_, "m1");
  const std::int64_t foreign = earlier(question(project_row(), "q"), new_job(project_row()), "failed", acc_, "m1");
  // Holds just q1_, the question of the failed source, so the case that uses it has matching
  // questions and is refused for naming an edition.
  const std::int64_t ed = edition(p_, {q1_});
  // The questions must match the sources exactly. Two sources with q1_ alone leave one out, and
  // one source with both questions has one too many.
  const Json both = {q1_, q2_};
  struct Case {
    Json d;
    std::string message;
  } cases[] = {
      {batch({failed, done}, both), "请选择同一任务中仍需补测的样本，刷新后重试"},
      {batch({failed, pasted}, both), "请选择同一任务中仍需补测的样本，刷新后重试"},
      {batch({failed, foreign}, both), "请选择同一任务中仍需补测的样本，刷新后重试"},
      {batch({failed, 999999}, both), "请选择同一任务中仍需补测的样本，刷新后重试"},
      {batch({failed, elsewhere}, both), "请选择同一任务中仍需补测的样本，刷新后重试"},
      {[&] {
         Json d = batch({failed, uncertain}, both);
         d["rounds"] = 2;
         return d;
       }(),
       "请选择同一任务中仍需补测的样本，刷新后重试"},
      {[&] {
         Json d = batch({failed, uncertain}, both);
         d["repeat_days"] = 1;
         return d;
       }(),
       "请选择同一任务中仍需补测的样本，刷新后重试"},
      {[&] {
         // Questions are null here so that the edition alone supplies them.
         Json d = batch({failed}, nullptr);
         d["edition"] = ed;
         return d;
       }(),
       "请选择同一任务中仍需补测的样本，刷新后重试"},
      {[&] {
         Json d = batch({failed}, {q1_});
         // The two kinds of re-test cannot be combined, even for the same sample.
         d["replacementFor"] = failed;
         return d;
       }(),
       "请选择同一任务中仍需补测的样本，刷新后重试"},
      {batch({failed, uncertain}, {q1_}), "请选择同一任务中仍需补测的样本，刷新后重试"},
      {batch({failed}, both), "请选择同一任务中仍需补测的样本，刷新后重试"},
      // The target may not be a source's own connection and version.
      {[&] {
         Json d = batch({failed, uncertain}, both);
         // Both sources ran on acc_ with m1, so this target would repeat the route that failed.
         d["groups"] = {{{"account", acc_}, {"models", {"m1"}}}};
         return d;
       }(),
       "另测请选择不同的连接或模型版本"},
      {[&] {
         Json d = batch({failed}, {q1_});
         // The second group names a different version, which makes two targets.
         d["groups"].push_back({{"account", acc_}, {"models", {"m2"}}});
         return d;
       }(),
       "每批补测请选择一个目标版本"},
      {[&] {
         Json d = batch({failed}, {q1_});
         // Refused although the group lists one model: a batch does not accept rotation.
         d["groups"][0]["mode"] = "rotate";
         return d;
       }(),
       "每批补测请选择一个目标版本"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.d), c.message) << c.d.dump();
}

TEST_F(PlanRetest, BatchSamplesFollowTheirSources) {
  const Json stored_env = {{"language", "en"}, {"context", "new"}};
  // The insertion order a1, b1, a2 fixes the ascending ids that the expected rows follow.
  const std::int64_t a1 = earlier(q1_, job_, "failed", acc_, "m1", {{"env", stored_env}});
  const std::int64_t b1 = earlier(q2_, job_, "uncertain", acc_, "m2");
  // An env stored as null is not the same as no env, which is the case for b1.
  const std::int64_t a2 = earlier(q1_, job_, "failed", acc_, "m2", {{"env", nullptr}});
  // The question list may come in any order; the sources' ascending ids rule.
  Built b = build(batch({a2, b1, a1}, {q2_, q1_}));
  ASSERT_EQ(b.rows.size(), 3u);
  // The fifth value counts up within a question: a1 and a2 both ask q1_, so they get 1 and 2 and
  // stay separate samples, while b1 starts again at 1 for q2_.
  EXPECT_EQ(b.rows.dump(), Json({{q1_, other_, "另一个", "x1", 1, NOW},
                                 {q2_, other_, "另一个", "x1", 1, NOW},
                                 {q1_, other_, "另一个", "x1", 2, NOW}})
                               .dump());
  // The source's env replaces the plan's in the same position, before plannedAt. Prices are empty
  // because other_ was made without them.
  EXPECT_EQ(db::dump(b.records[0]),
            R"({"model":"x1","mode":"off","thinking":"default","channel":"ollama","connection":{"id":)" +
                std::to_string(other_) +
                R"(,"name":"另一个","kind":"ollama","base":"http://127.0.0.1:11434"},"env":{"language":"en","context":"new"},)"
                R"("plannedAt":1800000000,"purpose":"replacement","policy":"fixed","prices":{},"pinned":false,)"
                R"("sourceSample":)" +
                std::to_string(a1) + R"(,"sourceJob":)" + std::to_string(job_) + "}");
  // Without a stored env the plan's own is kept; a stored null is kept as stored.
  EXPECT_EQ(db::dump(b.records[1]["env"]), R"({"context":"new"})");
  EXPECT_EQ(b.records[1]["sourceSample"], b1);
  EXPECT_EQ(b.records[2]["env"], nullptr);
  EXPECT_EQ(b.result["count"], 3);
  // Three sources cover two distinct questions.
  EXPECT_EQ(b.result["unique"], 2);
}

}  // namespace
}  // namespace tav::testing
