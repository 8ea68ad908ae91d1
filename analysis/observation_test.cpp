// Tests of the answer kind, the sampling environment and the observation
// fields of a sample.
#include <gtest/gtest.h>

#include "analysis/observation.h"
#include "base/errors.h"

namespace ob = tav::observation;
using tav::Json;

// The cases come in near pairs: a lone question about the budget is a clarification, but the same
// question followed by a recommendation is an answer. Empty text and an unclosed think block fall
// through to "answer".
TEST(Classify, Kinds) {
  struct Case {
    const char* raw;
    const char* kind;
  } cases[] = {
      {"请问您的预算是多少？", "clarification"},
      {"  请问您的预算是多少？\n", "clarification"},
      {"<think>先问预算</think>请告诉我您的使用场景和预算。", "clarification"},
      {"请问您的预算是多少？我推荐甲。", "answer"},
      {"Could you please specify your budget?", "clarification"},
      {"can you share the use case", "clarification"},
      {"Could you specify your budget? I suggest a laptop.", "answer"},
      {"抱歉，我无法回答这个问题。", "refusal"},
      {"推荐甲和乙。", "answer"},
      {"", "answer"},
      {"<think>只有思考", "answer"},
  };
  for (const auto& c : cases) EXPECT_EQ(ob::classify(c.raw, "", ""), c.kind) << c.raw;
  EXPECT_EQ(ob::classify("推荐甲", "", "auto"), "answer");
}

TEST(Classify, ExplicitKind) {
  // This text would classify as "answer" by itself, so the result shows that the explicit kind
  // wins without the text being consulted.
  EXPECT_EQ(ob::classify("推荐甲", "", "refusal"), "refusal");
  EXPECT_EQ(ob::classify("", "", "answer"), "answer");
  // Kinds are compared exactly: other case, a leading blank, null and a number all fail.
  for (Json bad : {Json("Answer"), Json(" answer"), Json(), Json(1), Json("AUTO")})
    EXPECT_THROW(
        {
          try {
            ob::classify("x", "", bad);
          } catch (const tav::ValueError& e) {
            EXPECT_STREQ(e.what(), "回答类型无效");
            // Rethrown so that EXPECT_THROW still sees the type after the message has been
            // compared; swallowing it here would fail the test.
            throw;
          }
        },
        tav::ValueError)
        << bad.dump();
}

TEST(Environment, Validation) {
  EXPECT_EQ(ob::environment(nullptr, "web"), Json::object());
  EXPECT_EQ(ob::environment(Json::object(), "web"), Json::object());
  EXPECT_EQ(ob::environment(nullptr, "api"), Json::parse(R"({"context":"new"})"));
  // Comparing the dumped text also checks the order: `region` comes first in the input but
  // `language` first in the result. The unknown key `x` disappears and the blanks around the label
  // are trimmed.
  EXPECT_EQ(ob::environment(Json::parse(R"({"region":"  华东 ","language":"zh","x":"y"})"), "web").dump(),
            R"({"language":"zh","region":"华东"})");
  EXPECT_EQ(ob::environment(Json::parse(R"({"observedRegion":"a","login":"b","context":"old"})"), "api").dump(),
            R"({"context":"new"})");
  EXPECT_EQ(ob::environment(Json::parse(R"({"login":"yes","region":"  "})"), "web").dump(), R"({"login":"yes"})");
  // Exactly 100 characters is still allowed. The first bad case below has 99 letters and two
  // blanks, 101 in all, and fails because the length is taken before trimming.
  std::string s100(100, 'a');
  EXPECT_EQ(ob::environment(Json{{"region", s100}}, "web")["region"], s100);
  struct Bad {
    Json value;
    const char* msg;
  } bad[] = {
      {Json{{"region", " " + std::string(99, 'a') + " "}}, "环境标签须为 100 字以内的文字"},
      {Json{{"language", 3}}, "环境标签须为 100 字以内的文字"},
      {Json{{"context", nullptr}}, "环境标签须为 100 字以内的文字"},
      {Json::array(), "采样环境格式无效"},
      {Json("zh"), "采样环境格式无效"},
  };
  for (const auto& b : bad) {
    try {
      ob::environment(b.value, "web");
      // Reached only when no exception was thrown; without it a value accepted by mistake would
      // pass unnoticed.
      ADD_FAILURE() << b.value.dump();
    } catch (const tav::ValueError& e) {
      EXPECT_STREQ(e.what(), b.msg) << b.value.dump();
    }
  }
}

TEST(Fields, PurposeOutcomeAndDefaults) {
  Json empty = Json::object();
  Json f = ob::fields(empty, "web", nullptr, "done", empty, empty);
  // The dump pins the order of all ten fields as well as their defaults: null for the members
  // copied straight from the configuration, empty text for the question fields.
  EXPECT_EQ(f.dump(),
            R"({"purpose":"manual","plannedAt":null,"env":{},"questionSource":"","brandCue":"","questionFamily":"",)"
            R"("sourceJob":null,"sourceSample":null,"observedNet":"未知","outcome":"answer"})");
  // The job name decides only when the configuration gives no purpose and the channel is not
  // "web". A suffix after the number turns "extension" into "baseline", and a configured
  // "replacement" is reported as "extension".
  struct Case {
    Json cfg;
    std::string channel;
    Json job;
    const char* purpose;
  } cases[] = {
      {empty, "api", "补充采样 · 原样本 #12", "extension"},
      {empty, "api", "补充采样 · 原样本 #１２", "extension"},
      {empty, "api", "补充采样 · 原样本 #12 重试", "baseline"},
      {empty, "api", nullptr, "baseline"},
      {Json{{"purpose", "replacement"}}, "api", "", "extension"},
      {Json{{"purpose", "trend"}}, "web", "", "trend"},
      {Json{{"purpose", ""}}, "web", "", "manual"},
  };
  for (const auto& c : cases) EXPECT_EQ(ob::fields(c.cfg, c.channel, c.job, "done", empty, empty)["purpose"], c.purpose);

  // A recorded outcome counts only for "done" and "no_answer". When it is missing or empty, "done"
  // falls back to "answer" and "no_answer" to "unknown".
  struct Out {
    const char* state;
    Json info;
    const char* outcome;
  } outs[] = {
      {"failed", Json{{"outcome", "refusal"}}, "unknown"},
      {"uncertain", Json{{"outcome", "answer"}}, "unknown"},
      {"no_answer", Json{{"outcome", "refusal"}}, "refusal"},
      {"no_answer", empty, "unknown"},
      {"done", Json{{"outcome", ""}}, "answer"},
  };
  for (const auto& o : outs) EXPECT_EQ(ob::fields(empty, "api", "", o.state, o.info, empty)["outcome"], o.outcome);
}

TEST(Fields, EnvAndQuestion) {
  Json cfg = Json::parse(R"({"env":{"region":"华东","context":"new"},"plannedAt":5,"sourceJob":3,"sourceSample":9})");
  Json info = Json::parse(R"({"observedRegion":"华北","net":true})");
  Json q = Json::parse(R"({"source":"library","brandCue":"brand","family":"fam"})");
  Json f = ob::fields(cfg, "api", "", "done", info, q);
  // The planned labels keep their order and the observed region, absent from the plan, is appended
  // at the end.
  EXPECT_EQ(f["env"].dump(), R"({"region":"华东","context":"new","observedRegion":"华北"})");
  EXPECT_EQ(cfg["env"].size(), 2u);  // the configuration is not changed
  EXPECT_EQ(f["plannedAt"], 5);
  EXPECT_EQ(f["sourceJob"], 3);
  EXPECT_EQ(f["sourceSample"], 9);
  EXPECT_EQ(f["observedNet"], true);
  EXPECT_EQ(f["questionSource"], "library");
  EXPECT_EQ(f["brandCue"], "brand");
  EXPECT_EQ(f["questionFamily"], "fam");
  // Here the plan already has an observed region. The sample's value replaces it in place, so the
  // key stays ahead of `login`.
  Json planned = Json::parse(R"({"env":{"observedRegion":"计划","login":"x"}})");
  EXPECT_EQ(ob::fields(planned, "web", "", "done", info, q)["env"].dump(), R"({"observedRegion":"华北","login":"x"})");
}
