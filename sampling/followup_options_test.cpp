// Plan request validation (defaults, bounds, refusals in their order and
// texts), the canonical digest, and the exact interval against known bounds
// bit for bit.
#include <gtest/gtest.h>

#include <cmath>

#include "base/errors.h"
#include "sampling/followup.h"

namespace tav::testing {
namespace {

// Pins the outputs of options, money, integer, digest and exact_interval. Results of options are
// compared as dumped text, which fixes key order and number form along with the values. Refusals
// go through a helper that turns the thrown ValueError into its message, so a table of requests
// can be checked against exact texts. Interval bounds are compared without tolerance, so a
// different rounding or order of operations can fail them.
Json J(const char* text) { return json::parse(text); }

// An accepted request gives the empty string, which matches no expected message in the table, so a
// lost check shows up as a failure.
std::string refusal(const Json& request) {
  try {
    followup::options(request);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(FollowupOptions, DefaultsAndKeyOrder) {
  // With only a sample given, maxRounds and batchSize follow rounds, and tolerance stays null
  // because the plan is not automatic.
  EXPECT_EQ(json::dump(followup::options(J(R"({"sample":9})"))),
            R"({"sample":9,"rounds":3,"gap":0,"budget":0.0,"automatic":false,"maxRounds":3,"batchSize":3,"tolerance":null})");
  // The budget "1e8" and the gap 525600 sit exactly on their upper limits, which shows that both
  // are inclusive.
  EXPECT_EQ(json::dump(followup::options(J(R"({"sample":" 9 ","rounds":5,"automatic":true,"budget":"1e8","gap":525600})"))),
            R"({"sample":9,"rounds":5,"gap":525600,"budget":100000000.0,"automatic":true,"maxRounds":5,"batchSize":5,"tolerance":15})");
  // A fixed plan never looks at the automatic-only keys.
  EXPECT_EQ(followup::options(J(R"({"sample":1,"rounds":4,"maxRounds":"x","tolerance":[]})"))["maxRounds"], 4);
}

TEST(FollowupOptions, RefusalsInOrder) {
  const std::string ROUNDS = "首批轮数须为 1 至 100 的整数";
  const std::string BUDGET_RANGE = "预算应在 0 至 1 亿元之间";
  const std::string BUDGET_BAD = "请输入有效的任务预算";
  // Some rows hold several faults to fix the order of checks: with rounds 0, a text for automatic
  // and no sample, the rounds error wins. "00000000000000012" fails on its 17 characters although
  // its value 12 is in range. "nan" and "inf" parse as numbers and so get the range message,
  // unlike "abc".
  struct Case {
    const char* request;
    std::string error;
  } cases[] = {
      {"{}", "来源样本须为 1 至 9007199254740991 的整数"},
      {R"({"sample":9007199254740992})", "来源样本须为 1 至 9007199254740991 的整数"},
      {R"({"sample":1,"rounds":"12.0"})", ROUNDS},
      {R"({"sample":1,"rounds":"+12"})", ROUNDS},
      {R"({"sample":1,"rounds":"１２"})", ROUNDS},
      {R"({"sample":1,"rounds":12.0})", ROUNDS},
      {R"({"sample":1,"rounds":true})", ROUNDS},
      {R"({"sample":1,"rounds":0})", ROUNDS},
      {R"({"sample":1,"rounds":101})", ROUNDS},
      {R"({"sample":1,"rounds":null})", ROUNDS},
      {R"({"sample":1,"rounds":"00000000000000012"})", ROUNDS},
      {R"({"rounds":0,"automatic":"true"})", ROUNDS},
      {R"({"sample":1,"automatic":"true"})", "自动加测开关无效"},
      {R"({"sample":1,"automatic":1})", "自动加测开关无效"},
      {R"({"sample":1,"automatic":null})", "自动加测开关无效"},
      {R"({"sample":1,"budget":100000000.5})", BUDGET_RANGE},
      {R"({"sample":1,"budget":-1})", BUDGET_RANGE},
      {R"({"sample":1,"budget":"inf"})", BUDGET_RANGE},
      {R"({"sample":1,"budget":"nan"})", BUDGET_RANGE},
      {R"({"sample":1,"budget":"abc"})", BUDGET_BAD},
      {R"({"sample":1,"budget":true})", BUDGET_BAD},
      {R"({"sample":1,"budget":[1]})", BUDGET_BAD},
      {R"({"budget":true})", BUDGET_BAD},
      {R"({"sample":1,"rounds":5,"automatic":true,"maxRounds":4})", "最大轮数须为 5 至 100 的整数"},
      {R"({"sample":1,"automatic":true,"batchSize":0})", "每批轮数须为 1 至 100 的整数"},
      {R"({"sample":1,"automatic":true,"tolerance":51})", "目标半宽（百分点）须为 1 至 50 的整数"},
      {R"({"sample":1,"gap":525601})", "间隔分钟须为 0 至 525600 的整数"},
      {R"({"sample":1,"gap":-1})", "间隔分钟须为 0 至 525600 的整数"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(J(c.request)), c.error) << c.request;

  // Falsy values count as no budget, apart from false, which money refuses.
  for (const char* empty : {"null", "\"\"", "0", "{}"}) {
    EXPECT_EQ(json::dump(followup::money(J(empty))), "0.0") << empty;
  }
  EXPECT_EQ(followup::integer(" 007 ", 0, 10, "x"), 7);
}

TEST(FollowupOptions, DigestIgnoresKeyOrderButNotNumberKind) {
  // The two texts differ in key order at both levels, while the array keeps its order because only
  // keys are sorted.
  Json a = J(R"({"b":{"y":1,"x":[1,"é"]},"a":2.5})");
  Json b = J(R"({"a":2.5,"b":{"x":[1,"é"],"y":1}})");
  EXPECT_EQ(followup::digest(a), followup::digest(b));
  EXPECT_EQ(followup::digest(a).size(), 64u);
  // 1 and 1.0 are written differently, so a field that changed between integer and double would
  // change the digest.
  EXPECT_NE(followup::digest(J(R"({"v":1})")), followup::digest(J(R"({"v":1.0})")));
  // The canonical text of {"a":1} digested directly.
  EXPECT_EQ(followup::digest(J(R"({"a":1})")), "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
}

TEST(FollowupInterval, KnownBoundsBitForBit) {
  // Zero hits must give a lower bound of exactly 0, and hits equal to total an upper bound of
  // exactly 1. For 1 of 1 the chance of a hit is p itself, so the lower bound is the tail 0.025,
  // off only by the last bisection step. Raising looks from 1 to 2 for 3 of 10 halves the tail to
  // 0.0125 and widens the interval from about 0.067–0.652 to 0.052–0.692.
  struct Case {
    int hits, total, looks;
    double lower, upper;
  } cases[] = {
      {3, 10, 2, 0.05154625578956917, 0.6915018049393975},
      {3, 10, 1, 0.06673951117773491, 0.652452850059996},
      {0, 10, 1, 0.0, 0.30849710781876105},
      {10, 10, 1, 0.691502892181239, 1.0},
      {0, 0, 1, 0.0, 1.0},
      {1, 1, 1, 0.025000000000000355, 1.0},
      {5, 20, 3, 0.06587353189164169, 0.5396348816894392},
      {7, 12, 4, 0.21659456327515336, 0.891184039580315},
      {50, 100, 3, 0.3774923580848242, 0.6225076419151758},
      {38, 43, 1, 0.7491675746543489, 0.96114768522194},
  };
  for (const auto& c : cases) {
    auto [lo, hi] = followup::exact_interval(c.hits, c.total, c.looks);
    EXPECT_EQ(lo, c.lower) << c.hits << "/" << c.total << "/" << c.looks;
    EXPECT_EQ(hi, c.upper) << c.hits << "/" << c.total << "/" << c.looks;
  }
  // Each call breaks a single rule: looks below 1, hits above total, then total above the limit.
  EXPECT_THROW(followup::exact_interval(1, 2, 0), ValueError);
  EXPECT_THROW(followup::exact_interval(3, 2, 1), ValueError);
  EXPECT_THROW(followup::exact_interval(1, followup::MAX_INTERVAL_TOTAL + 1, 1), ValueError);
}

}  // namespace
}  // namespace tav::testing
