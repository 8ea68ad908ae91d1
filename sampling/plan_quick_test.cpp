// Quick runs: the request checks in order, token idempotency across projects,
// the preview that stores nothing, and the real run's rows and reply.
#include <gtest/gtest.h>

#include "sampling/plan.h"
#include "sampling/testing/plan_db.h"

namespace tav::testing {
namespace {

// Runs plan::quick against the fixture's database and judges it by its reply, its refusal message
// and the rows left behind. quick_request() gives a valid one-question request that a test
// patches, and quick_refusal() performs the real action, so a request it finds acceptable is
// stored. counts() covers the whole database, which lets a test compare before and after even when
// a run may create its own project. A token keeps answering with its first job, so tests that need
// a second run change it.
class PlanQuick : public PlanDb {
 protected:
  Json quick_request(const Json& patch = Json::object()) const {
    Json d = {{"items", {"推荐一款降噪耳机"}}, {"token", "tok"}, {"account", acc_}, {"p", p_}, {"model", "m1"}};
    for (const auto& [k, v] : patch.items()) d[k] = v;
    return d;
  }
  std::string quick_refusal(const Json& d) {
    return error_of<Error>([&] { plan::quick(d); });
  }
  Json counts() {
    return rows("SELECT (SELECT count(*) FROM project) AS projects,(SELECT count(*) FROM question) AS questions,"
                "(SELECT count(*) FROM job) AS jobs,(SELECT count(*) FROM sample) AS samples")[0];
  }
};

TEST_F(PlanQuick, RefusalsComeInCheckOrder) {
  const std::int64_t paused = connection("暂停", {"m1"});
  exec("UPDATE account SET paused=1 WHERE id=?", {paused});
  const std::int64_t demo_p = project_row(true);
  // Erases the key instead of setting it to null, because the two differ: a missing account is
  // refused as 'account', while the null account above gets past that step and the token's length
  // is reported.
  auto without = [&](const char* key, const Json& patch = Json::object()) {
    Json d = quick_request(patch);
    d.erase(key);
    return d;
  };
  // Several cases carry a second fault that must stay hidden, such as empty items with a null
  // token, or a missing account with a null model.
  struct Case {
    Json d;
    std::string message;
  } cases[] = {
      {quick_request({{"items", Json::array()}, {"token", nullptr}}), "请输入 1 至 5 道问题"},
      {quick_request({{"items", {"1", "2", "3", "4", "5", "6"}}}), "请输入 1 至 5 道问题"},
      {quick_request({{"items", "推荐一款降噪耳机"}}), "请输入 1 至 5 道问题"},
      {quick_request({{"token", std::string(181, 't')}, {"account", nullptr}}), "文本长度应在 180 字以内"},
      {quick_request({{"token", "  "}}), "请填写必填内容"},
      {without("account", {{"model", nullptr}}), "'account'"},
      {quick_request({{"account", 999999}}), "记录不存在或不属于当前项目"},
      {quick_request({{"account", paused}, {"preview", true}}),
       "该连接已暂停。请修正模型后测试，有排队任务时请在模型连接中手动恢复。"},
      {without("p"), "请填写必填内容"},  // the new project's name
      {quick_request({{"p", 999999}}), "记录不存在或不属于当前项目"},
      {quick_request({{"p", demo_p}}), "演示项目为只读，请创建自己的监控项目"},
      {quick_request({{"items", {"  "}}}), "请填写必填内容"},
      {quick_request({{"items", {"？！"}}}), "问题内容应包含文字或数字"},
      {without("model"), "'model'"},
      {quick_request({{"model", "zz"}}), "zz · 模型版本未登记在此接口中"},
      {quick_request({{"budget", -1}}), "预算需为非负金额"},
  };
  Json before = counts();
  for (const auto& c : cases) EXPECT_EQ(quick_refusal(c.d), c.message) << c.d.dump();
  // The late refusals, such as an unregistered model, come after the questions were added inside
  // the transaction, so equal counts show that it was rolled back.
  EXPECT_EQ(counts(), before);
}

TEST_F(PlanQuick, PreviewStoresNothingAndARealRunStoresTheJob) {
  Json before = counts();
  // With p null the preview has to create a project and two questions before it can price them,
  // and all of that must be gone afterwards.
  Json d = quick_request({{"p", nullptr}, {"name", "试用"}, {"brand", "试用品牌"}, {"preview", true},
                          {"items", {"推荐一款降噪耳机", "新问题？"}}});
  Json summary = plan::quick(d);
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(summary["count"], 2);
  // A preview reply starts with the plan result itself; a real run puts "id" in front.
  EXPECT_EQ(summary.begin().key(), "judgePolicy");

  d["preview"] = "true";  // only the value true previews
  // The token is the one the preview used, which works because the preview left no job holding it.
  Json ans = plan::quick(d);
  Json keys = Json::array();
  for (const auto& [k, v] : ans.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.back(), "project");
  const Json pid = ans["project"];
  EXPECT_NE(pid, p_);
  Json job = rows("SELECT p,name,token,config FROM job WHERE id=?", {ans["id"]})[0];
  EXPECT_EQ(job["p"], pid);
  EXPECT_EQ(job["name"], "快速开测");
  EXPECT_EQ(job["token"], "quick-tok");
  // The request named neither net nor think, so the stored group shows the defaults "off" and
  // "default".
  EXPECT_EQ(db::dump(db::read(job["config"])["groups"]),
            R"([{"account":)" + std::to_string(acc_) + R"(,"models":["m1"],"mode":"fixed","net":"off","think":"default"}])");
  EXPECT_EQ(value("SELECT count(*) FROM question WHERE p=?", {pid}), 2);
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE job=? AND state='queued'", {ans["id"]}), 2);
}

TEST_F(PlanQuick, ATokenAnswersWithItsJobAcrossProjects) {
  // The token is trimmed before use, so the plain "tok" sent below finds this job. A preview of 1
  // is not the value true and therefore runs for real.
  Json first = plan::quick(quick_request({{"token", " tok "}, {"preview", 1}}));
  EXPECT_EQ(first["project"], p_);
  const std::int64_t other_p = project_row();
  // Another project, connection, items or a preview: the first job answers,
  // and the connection is not even read.
  for (const Json& patch : {Json{{"p", other_p}}, Json{{"account", 999999}}, Json{{"preview", true}},
                            Json{{"items", {"别的", "问题"}}}}) {
    // The lookup is by token alone and comes before the connection is read, so even account 999999
    // gets the first job back.
    Json again = plan::quick(quick_request(patch));
    EXPECT_EQ(db::dump(again), db::dump(Json{{"project", p_}, {"id", first["id"]}})) << patch.dump();
  }
  EXPECT_EQ(value("SELECT count(*) FROM job"), 1);
}

TEST_F(PlanQuick, QuestionsAreReusedByTheirNormalisedText) {
  Json before = counts();
  // The two items differ only in surrounding spaces and collapse into one question.
  Json ans = plan::quick(quick_request({{"items", {"哪款耳机好", " 哪款耳机好 "}}}));
  EXPECT_EQ(ans["unique"], 1);
  // A later run's item equal to that question adds none.
  Json again = plan::quick(quick_request({{"token", "tok2"}, {"items", {"哪款耳机好"}}}));
  EXPECT_EQ(value("SELECT q FROM sample WHERE job=?", {again["id"]}),
            value("SELECT q FROM sample WHERE job=?", {ans["id"]}));
  // Two runs and three items add a single question.
  EXPECT_EQ(counts()["questions"], before["questions"].get<std::int64_t>() + 1);
}

TEST_F(PlanQuick, ALongTokenPassesAPreviewButNotARealRun) {
  // quick accepts up to 180 characters, then prefixes the six of "quick-". The stored token would
  // be 175 + 6 = 181, which the launch refuses; 174 + 6 = 180 just fits.
  const std::string token(175, 'k');
  EXPECT_EQ(plan::quick(quick_request({{"token", token}, {"preview", true}}))["count"], 1);
  EXPECT_EQ(quick_refusal(quick_request({{"token", token}})), "文本长度应在 180 字以内");
  EXPECT_EQ(quick_refusal(quick_request({{"token", std::string(174, 'k')}})), "<no error>");
}

}  // namespace
}  // namespace tav::testing
