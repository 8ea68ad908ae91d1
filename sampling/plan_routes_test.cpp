// Connection groups and sample routes: the group checks in order, version
// rotation, due times, the route record's exact text and the 20,000 ceiling.
#include <gtest/gtest.h>

#include "sampling/testing/plan_db.h"

namespace tav::testing {
namespace {

// These tests turn connection groups into a request, plan it, and check either the refusal text or
// the planned rows and records. `group` makes one group with a single version and `with_groups`
// places a list of them in a request, so a case spells out just what differs. The database rows
// made by the fixture's helpers are what the plan looks up, which is why connections and questions
// are created before the request that names them. Several checks compare dumped text, so member
// order and number form count as well as values.
class PlanRoutes : public PlanDb {
 protected:
  // A patch replaces whole members and cannot remove one: patching "mode" with null leaves a null
  // mode in the group, which is refused, while a missing mode means "fixed". A test that needs a
  // member absent erases it afterwards.
  Json group(const Json& patch = Json::object()) const {
    Json g = {{"account", acc_}, {"models", {"m1"}}};
    for (const auto& [k, v] : patch.items()) g[k] = v;
    return g;
  }
  // The groups are set after the patch is applied, so a "groups" member in `patch` would be
  // overwritten.
  Json with_groups(const Json& groups, const Json& patch = Json::object()) const {
    Json d = request(patch);
    d["groups"] = groups;
    return d;
  }
  // The versions of the planned samples, one text per sample.
  std::string versions(const Built& b) {
    // Index 3 is the model: a row holds question, account, platform, model, round and due time, in
    // that order.
    std::string out;
    for (const auto& row : b.rows) out += (out.empty() ? "" : " ") + row[3].get<std::string>();
    return out;
  }
};

// Cases with two faults show which check wins. A bad override key is reported before an
// unregistered version, and a bad "net" on m1 before the unregistered x0, because settings are
// checked version by version in list order.
TEST_F(PlanRoutes, GroupChecksComeInOrder) {
  const std::int64_t compat = connection("兼容", {"c1"}, Json::object(), Json::object(), "compatible");
  Json twenty_one = Json::array();
  // Twenty-one copies also repeat one account, so the expected message shows that the size check
  // comes before the check for repeated connections.
  for (int i = 0; i < 21; ++i) twenty_one.push_back(group());
  Json no_account = group();
  no_account.erase("account");
  // More versions than the connection registers, one of them overridden.
  Json many = {"m1"};
  // The list holds 5,001 names, and `expand` cuts it to the registered number plus one before
  // checking settings. With x0 in second place, the first unregistered name survives that cut.
  for (int i = 0; i < 5000; ++i) many.push_back("x" + std::to_string(i));
  // The override names the last version, which the cut drops. It is still accepted as a key
  // because overrides are compared with the full set of names first, so the refusal is about x0.
  const Json late_override = {{"x4999", {{"think", "on"}}}};
  struct Case {
    Json groups;
    std::string message;
  } cases[] = {
      {nullptr, "请添加至少一个平台"},
      {Json::object(), "请添加至少一个平台"},
      {Json::array(), "请添加至少一个平台"},
      {twenty_one, "请添加至少一个平台"},
      {Json::array({"not a group"}), "请添加至少一个平台"},
      {Json::array({no_account}), "'account'"},
      {Json::array({group({{"account", 999999}})}), "记录不存在或不属于当前项目"},
      {Json::array({group(), group({{"models", {"m2"}}})}), "同一个连接请在一组内配置其版本"},
      {Json::array({group({{"mode", nullptr}})}), "固定模式请选择一个版本，多版本请选择逐版或跨轮"},
      {Json::array({group({{"mode", "random"}, {"models", {"m1", "m2"}}})}), "固定模式请选择一个版本，多版本请选择逐版或跨轮"},
      {Json::array({group({{"models", {"m1", "m2"}}})}), "固定模式请选择一个版本，多版本请选择逐版或跨轮"},
      {Json::array({group({{"models", Json::array()}})}), "固定模式请选择一个版本，多版本请选择逐版或跨轮"},
      {Json::array({group({{"models", "m1"}})}), "固定模式请选择一个版本，多版本请选择逐版或跨轮"},
      {Json::array({group({{"models", {1}}})}), "固定模式请选择一个版本，多版本请选择逐版或跨轮"},
      {Json::array({group({{"overrides", "x"}})}), "分版本能力设置无效"},
      {Json::array({group({{"overrides", {{"m9", Json::object()}}}})}), "分版本能力设置无效"},
      {Json::array({group({{"overrides", {{"m1", "on"}}}})}), "分版本能力设置无效"},
      {Json::array({group({{"models", {"zz"}}})}), "zz · 模型版本未登记在此接口中"},
      {Json::array({group({{"models", many}})}), "固定模式请选择一个版本，多版本请选择逐版或跨轮"},
      {Json::array({group({{"models", many}, {"mode", "all"}, {"overrides", {{"y", Json::object()}}}})}),
       "分版本能力设置无效"},
      {Json::array({group({{"models", many}, {"mode", "all"}, {"overrides", late_override}})}),
       "x0 · 模型版本未登记在此接口中"},
      {Json::array({group({{"models", many}, {"mode", "all"}, {"net", "sometimes"}})}), "m1 · 联网或推理配置无效"},
      {Json::array({group({{"net", "sometimes"}})}), "m1 · 联网或推理配置无效"},
      {Json::array({group({{"net", 5}})}), "m1 · 联网或推理配置无效"},
      {Json::array({group({{"net", "force"}})}),
       "m1 · 此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入"},
      {Json::array({group({{"account", compat}, {"models", {"c1"}}, {"think", "on"}})}),
       "c1 · 此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入"},
      {Json::array({group({{"account", compat}, {"models", {"c1"}}, {"net", "auto"}})}),
       "c1 · 此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入"},
      // A later group's fault comes after the earlier groups were expanded.
      {Json::array({group(), group({{"account", 999999}})}), "记录不存在或不属于当前项目"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(with_groups(c.groups)), c.message) << c.groups.dump();

  // Accepted: twenty groups, a repeated version, falsy overrides, Ollama
  // reasoning on.
  Json twenty = Json::array();
  // Each group gets a connection of its own, since a second group on the same account would be
  // refused.
  for (int i = 0; i < 20; ++i) twenty.push_back(group({{"account", connection("c" + std::to_string(i), {"m1"})}}));
  EXPECT_EQ(build(with_groups(twenty)).result["count"], 20);
  // Repeats are dropped before fixed mode counts its versions, so m1 twice is one version and
  // gives one sample.
  EXPECT_EQ(build(with_groups(Json::array({group({{"models", {"m1", "m1"}}})}))).result["count"], 1);
  // An empty array is falsy and stands for no overrides, although a truthy value that is no
  // object, such as "x" above, is refused.
  for (const Json& none : {Json(nullptr), Json::array(), Json(""), Json(0)})
    EXPECT_EQ(build(with_groups(Json::array({group({{"overrides", none}})}))).result["count"], 1);
  EXPECT_EQ(build(with_groups(Json::array({group({{"think", "on"}})}))).records[0]["thinking"], "on");
}

// The first version of a sample is (shift + question index + round index) % 3. With offset 1, the
// third question of the first round gives (1 + 2 + 0) % 3 = 0, so m1. Offset -1 becomes shift 2
// and starts at m3, and offset 7 becomes shift 1, hence the same row as offset 1. Mode "all"
// starts at that position too, then runs through all three versions.
TEST_F(PlanRoutes, VersionsRotateByQuestionRoundAndOffset) {
  const std::int64_t q4 = question(p_, "第四个问题");
  const Json four = {q1_, q2_, q3_, q4};
  const Json three = {"m1", "m2", "m3"};
  struct Case {
    std::string mode;
    std::int64_t offset;
    std::string versions;
  } cases[] = {
      {"rotate", 0, "m1 m2 m3 m1 m2 m3 m1 m2"},
      {"rotate", 1, "m2 m3 m1 m2 m3 m1 m2 m3"},
      {"rotate", -1, "m3 m1 m2 m3 m1 m2 m3 m1"},
      {"rotate", 7, "m2 m3 m1 m2 m3 m1 m2 m3"},
      {"all", 0,
       "m1 m2 m3 m2 m3 m1 m3 m1 m2 m1 m2 m3 "
       "m2 m3 m1 m3 m1 m2 m1 m2 m3 m2 m3 m1"},
  };
  for (const auto& c : cases) {
    // Four questions in two rounds make 8 samples when rotating and 4 × 2 × 3 = 24 in mode "all".
    Json d = with_groups(Json::array({group({{"models", three}, {"mode", c.mode}})}), {{"questions", four}, {"rounds", 2}});
    EXPECT_EQ(versions(build(d, c.offset)), c.versions) << c.mode << " " << c.offset;
  }
  // Fixed mode ignores the offset; rotate leaves unused versions at 0.
  EXPECT_EQ(versions(build(with_groups(Json::array({group()})), 5)), "m1");
  Built b = build(with_groups(Json::array({group({{"models", three}, {"mode", "rotate"}})})));
  EXPECT_EQ(db::dump(b.result["parts"][0]["models"]), R"({"m1":1,"m2":0,"m3":0})");
}

// Groups are the outer loop, then rounds, then questions, so the second connection's samples
// follow all of the first's. Due times restart with each group: a gap of 30 is 1,800 seconds per
// round, which puts round 3 at 1900003600 for both connections.
TEST_F(PlanRoutes, PlanningOrderAndDueTimes) {
  const std::int64_t second = connection("第二", {"s1"});
  Json d = with_groups(Json::array({group(), group({{"account", second}, {"models", {"s1"}}})}),
                       {{"questions", {q1_, q2_}}, {"rounds", 3}, {"gap", 30}, {"start", 1900000000}});
  Built b = build(d);
  Json expected = Json::array();
  for (auto [acc, name, model] : {std::tuple{acc_, "本地", "m1"}, std::tuple{second, "第二", "s1"}})
    for (std::int64_t r = 0; r < 3; ++r)
      for (std::int64_t q : {q1_, q2_}) expected.push_back({q, acc, name, model, r + 1, 1900000000 + r * 1800});
  EXPECT_EQ(b.rows.dump(), expected.dump());
}

TEST_F(PlanRoutes, RouteRecordText) {
  // p1 takes the general input price of 1.5, while p2 has its own entry under "by_model" and gets
  // 3. Just p2 is listed as pinned.
  const std::int64_t pinned = connection("固定", {"p1", "p2"}, {{"input", 1.5}, {"by_model", {{"p2", {{"input", 3}}}}}},
                                         {{"pinned", {"p2"}}});
  // For p2 the override "on" beats the group's "off". Its empty "net" is falsy, so the lookup
  // falls through to the group, which has none, and ends at the default "off".
  Json d = with_groups(Json::array({group({{"account", pinned},
                                           {"models", {"p1", "p2"}},
                                           {"mode", "all"},
                                           {"think", "off"},
                                           {"overrides", {{"p2", {{"think", "on"}, {"net", ""}}}}}})}),
                       {{"env", {{"region", "华南"}}}});
  Built b = build(d);
  const std::string conn = R"("connection":{"id":)" + std::to_string(pinned) +
                           R"(,"name":"固定","kind":"ollama","base":"http://127.0.0.1:11434"},)";
  // The order of members follows `record`: settings and connection first, then env and plannedAt,
  // then purpose, policy, prices and pinned.
  EXPECT_EQ(db::dump(b.records[0]), R"({"model":"p1","mode":"off","thinking":"off","channel":"ollama",)" + conn +
                                        R"("env":{"region":"华南","context":"new"},"plannedAt":1800000000,)"
                                        R"("purpose":"baseline","policy":"all","prices":{"input":1.5},"pinned":false})");
  EXPECT_EQ(db::dump(b.records[1]), R"({"model":"p2","mode":"off","thinking":"on","channel":"ollama",)" + conn +
                                        R"("env":{"region":"华南","context":"new"},"plannedAt":1800000000,)"
                                        R"("purpose":"baseline","policy":"all","prices":{"input":3},"pinned":true})");
  // The pairs of mode and thinking are (off, off) and (off, on), two distinct ones, so the group
  // counts as different.
  EXPECT_EQ(b.result["parts"][0]["different"], true);

  // Limits without a list of pinned versions pin nothing.
  for (const Json& odd : {Json::object(), Json("p1"), Json({{"p1", true}})}) {
    // The text and the object both mention p1, yet neither pins it, because `expand` looks inside
    // "pinned" when it is an array.
    const std::int64_t acc = connection("x", {"p1"}, Json::object(), {{"pinned", odd}});
    EXPECT_EQ(build(with_groups(Json::array({group({{"account", acc}, {"models", {"p1"}}})}))).records[0]["pinned"], false);
  }
  // Same mode and reasoning for every version: not different.
  EXPECT_EQ(build(with_groups(Json::array({group({{"models", {"m1", "m2"}}, {"mode", "all"}})}))).result["parts"][0]["different"],
            false);
}

TEST_F(PlanRoutes, TwentyThousandSamplesAtMost) {
  // 100 questions x 100 rounds x 2 versions in mode "all" = 20,000.
  Json questions = Json::array();
  for (int i = 0; i < 100; ++i) questions.push_back(question(p_, "问题 " + std::to_string(i)));
  Json d = with_groups(Json::array({group({{"models", {"m1", "m2"}}, {"mode", "all"}})}),
                       {{"questions", questions}, {"rounds", 100}});
  // The ceiling is tested after each sample is added and refuses sizes above it, so exactly 20,000
  // passes.
  EXPECT_EQ(build(d).result["count"], 20000);
  // One more in a later group, even one with a fault of its own.
  Json over = d;
  // A group's own checks run before its samples are added. The bad override is therefore reported
  // although the plan is already full; once it is erased, the group's first sample is number
  // 20,001 and meets the ceiling.
  over["groups"].push_back({{"account", connection("y", {"y1"})}, {"models", {"y1"}}, {"overrides", "bad"}});
  EXPECT_EQ(refusal(over), "分版本能力设置无效");
  over["groups"][1].erase("overrides");
  EXPECT_EQ(refusal(over), "单批任务上限 20,000 条，请缩小题量或拆分任务");
  // When the first group alone is too big, later groups are never read.
  Json first = d;
  // Three versions make 30,000 samples, so the throw comes inside the first group, before account
  // 999999 is looked up. The budget of -1 does not change the message either.
  first["groups"][0]["models"] = {"m1", "m2", "m3"};
  first["groups"].push_back({{"account", 999999}, {"models", {"m1"}}});
  first["budget"] = -1;
  EXPECT_EQ(refusal(first), "单批任务上限 20,000 条，请缩小题量或拆分任务");
}

}  // namespace
}  // namespace tav::testing
