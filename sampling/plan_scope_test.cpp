// A plan's scope: project, questions (chosen or from an edition), repeat
// period, rounds, gap and start, checked in order with their messages.
#include <gtest/gtest.h>

#include "sampling/testing/plan_db.h"

namespace tav::testing {
namespace {

// Sends whole plan requests through the PlanDb helpers and looks at what comes out: refusal gives
// the message of a request that must fail, build gives the result object, the sample rows and
// their records. Requests start from a default one that a patch changes. In a planned row, column
// 0 is the question id and column 5 the due time, so the tests read the plan's order straight from
// the order of the rows.
class PlanScope : public PlanDb {};

// Several cases carry two faults, and the expected message tells which check runs first. An empty
// question list with repeat_days "x" gives the number message because read_scope calls
// schedule_options before it tests for an empty list.
TEST_F(PlanScope, RefusalsComeInCheckOrder) {
  const std::int64_t demo_p = project_row(true);
  const std::int64_t other_p = project_row();
  const std::int64_t foreign_q = question(other_p, "别的项目的问题");
  const std::int64_t ed = edition(p_, {q1_, q2_});
  // 301 copies of one valid id are refused, while 300 copies pass in
  // QuestionListsKeepPlanOrderOnce, so duplicates count towards the limit.
  Json many = Json::array();
  for (int i = 0; i < 301; ++i) many.push_back(q1_);
  Json without_p = request();
  without_p.erase("p");
  // The unknown account is a fault of its own. Paired with an empty question list or with rounds
  // 0, it shows that the scope is read before the groups.
  const Json bad_group = {{{"account", 999999}, {"models", {"m1"}}}};
  struct Case {
    Json d;
    std::string message;
  } cases[] = {
      {without_p, "'p'"},
      {request({{"p", 999999}}), "记录不存在或不属于当前项目"},
      {request({{"p", demo_p}}), "演示项目为只读，请创建自己的监控项目"},
      {request({{"edition", 999999}}), "记录不存在或不属于当前项目"},
      {request({{"edition", ed}, {"questions", {q1_}}}), "已发布问题集中的问题已固定，更换选题请另存为新版本"},
      // Compared without conversion: texts are not the ids they spell.
      {request({{"edition", ed}, {"questions", {std::to_string(q1_), std::to_string(q2_)}}}),
       "已发布问题集中的问题已固定，更换选题请另存为新版本"},
      {request({{"edition", ed}, {"questions", Json::array()}}), "已发布问题集中的问题已固定，更换选题请另存为新版本"},
      {request({{"edition", ed}, {"questions", q1_}}), "已发布问题集中的问题已固定，更换选题请另存为新版本"},
      {request({{"questions", q1_}}), "选项过多或格式无效"},
      {request({{"questions", many}}), "选项过多或格式无效"},
      {request({{"questions", {"x"}}}), "数字格式无效"},
      {request({{"questions", {0}}}), "数值应在 1 至 9007199254740991 之间"},
      {request({{"questions", {q1_, foreign_q}}}), "选项不属于当前项目"},
      {request({{"questions", {std::to_string(q1_)}}}), "数字格式无效"},
      {request({{"repeat_days", 366}}), "数值应在 0 至 365 之间"},
      {request({{"repeat_days", 1}, {"rounds", 25}, {"gap", 60}}), "一批采样的最后一轮须在下个周期开始前"},
      // The repeat settings are reported before a missing question list.
      {request({{"questions", Json::array()}, {"repeat_days", "x"}}), "数字格式无效"},
      {request({{"questions", Json::array()}, {"groups", bad_group}}), "请至少选择一道问题"},
      {request({{"edition", edition(p_, {})}, {"questions", nullptr}}), "请至少选择一道问题"},
      {request({{"rounds", nullptr}}), "数字格式无效"},
      {request({{"rounds", 101}}), "数值应在 1 至 100 之间"},
      {request({{"gap", 525601}}), "数值应在 0 至 525600 之间"},
      {request({{"start", 4102444801}}), "数值应在 0 至 4102444800 之间"},
      {request({{"start", -1}}), "数值应在 0 至 4102444800 之间"},
      // Scope faults come before any group fault.
      {request({{"rounds", 0}, {"groups", bad_group}}), "数值应在 1 至 100 之间"},
  };
  // In the repeat case, 25 rounds 60 minutes apart put the last one 24 * 60 = 1440 minutes after
  // the first. That is exactly one day, and meeting the next period is already too late.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.d), c.message) << c.d.dump();
}

// Due times are start + round * gap * 60: rounds 3, gap 30 and start NOW + 100 give the offsets
// 100, 1900 and 3700. A gap of 1.9 counts as 1 minute. A start of 0 or null is falsy, so
// read_scope takes the present time instead.
TEST_F(PlanScope, RoundsGapStartAndPeriod) {
  struct Case {
    Json patch;
    std::int64_t rounds, period;
    std::vector<std::int64_t> dues;  // of the planned samples, in order
  } cases[] = {
      {Json::object(), 1, 0, {NOW}},
      {{{"rounds", "3"}}, 3, 0, {NOW, NOW, NOW}},
      {{{"rounds", 2}, {"gap", 1.9}}, 2, 0, {NOW, NOW + 60}},
      {{{"rounds", 3}, {"gap", 30}, {"start", NOW + 100}}, 3, 0, {NOW + 100, NOW + 1900, NOW + 3700}},
      {{{"start", 0}}, 1, 0, {NOW}},
      {{{"start", nullptr}}, 1, 0, {NOW}},
      {{{"start", NOW - 3600}}, 1, 0, {NOW}},
      {{{"start", 4102444800}}, 1, 0, {4102444800}},
      {{{"repeat_days", 1}, {"rounds", 2}, {"gap", 59}}, 2, 86400, {NOW, NOW + 59 * 60}},
      {{{"repeat_days", false}}, 1, 0, {NOW}},
  };
  for (const auto& c : cases) {
    Built b = build(request(c.patch));
    EXPECT_EQ(b.result["rounds"], c.rounds) << c.patch.dump();
    EXPECT_EQ(b.result["repeatSeconds"], c.period) << c.patch.dump();
    std::vector<std::int64_t> dues;
    for (const auto& row : b.rows) dues.push_back(row[5].get<std::int64_t>());
    EXPECT_EQ(dues, c.dues) << c.patch.dump();
    // Records and rows run in parallel, so the same index must show the same due time.
    for (std::size_t i = 0; i < b.records.size(); ++i) EXPECT_EQ(b.records[i]["plannedAt"], b.rows[i][5]);
  }
  // Twenty-four hours of rounds fit in a day only when they end before it.
  EXPECT_EQ(build(request({{"repeat_days", 1}, {"rounds", 25}, {"gap", 59}})).result["repeatSeconds"], 86400);
  // Both maxima together pass when nothing repeats: read_scope bounds the start, not the last due
  // time, which is 99 * 525600 minutes later here.
  EXPECT_EQ(build(request({{"rounds", 100}, {"gap", 525600}})).result["count"], 100);
}

// A duplicate keeps its first place, giving q2, q1. The second round then repeats that whole list,
// rather than each question being doubled in turn.
TEST_F(PlanScope, QuestionListsKeepPlanOrderOnce) {
  Built b = build(request({{"questions", {q2_, q1_, q2_}}, {"rounds", 2}}));
  EXPECT_EQ(b.result["unique"], 2);
  std::vector<std::int64_t> qs;
  for (const auto& row : b.rows) qs.push_back(row[0].get<std::int64_t>());
  EXPECT_EQ(qs, (std::vector<std::int64_t>{q2_, q1_, q2_, q1_}));
  Json many = Json::array();
  for (int i = 0; i < 300; ++i) many.push_back(q1_);
  EXPECT_EQ(build(request({{"questions", many}})).result["unique"], 1);
}

TEST_F(PlanScope, AnEditionFixesQuestionsAndTheirOrder) {
  const std::int64_t ed = edition(p_, {q3_, q1_, q2_});
  // The same ids in another order match the edition, yet the plan follows the edition's own order.
  // Null counts as no list sent.
  for (const Json& questions : {Json({q2_, q3_, q1_}), Json(nullptr)}) {
    Json d = request({{"edition", ed}, {"questions", questions}});
    Built b = build(d);
    std::vector<std::int64_t> qs;
    for (const auto& row : b.rows) qs.push_back(row[0].get<std::int64_t>());
    EXPECT_EQ(qs, (std::vector<std::int64_t>{q3_, q1_, q2_}));
    // SQLite builds the expected object as text, so the comparison also fixes the key order id,
    // name, revision.
    Json expected = value("SELECT json_object('id',id,'name',name,'revision',revision) FROM edition WHERE id=?",
                          {ed});
    EXPECT_EQ(db::dump(b.result["edition"]), expected.get<std::string>());
  }
  Json d = request({{"edition", ed}});
  d.erase("questions");
  EXPECT_EQ(build(d).result["unique"], 3);
  EXPECT_EQ(build(request()).result["edition"], nullptr);
}

}  // namespace
}  // namespace tav::testing
