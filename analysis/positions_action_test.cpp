// Tests of the review action and the read forms over a real database: the
// order of the checks, the revision guard, the stored value across
// revisions, the dashboard row, and the detail with its history.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"
#include "catalog/testing/fixture.h"

namespace tav::positions {
namespace {

using tav::testing::error_of;

// The order of mentions matters to the position checks: Jabra Speak 750 comes first, Poly Sync 20
// once after it, and Jabra again in the closing sentence. Tests that reverse the list, or search
// for a second Poly, depend on exactly that layout.
const std::string BODY = "## 推荐型号\n1. Jabra Speak 750\n2. Poly Sync 20\n\n首选是 Jabra Speak 750。\n";
// Expected for an older, newer, wrongly typed or absent revision alike, so one message covers each
// way the guard can refuse.
const char* const STALE = "这条名单已有新的复核记录，请重新打开";

// The ids surface in the assertions: entity 2 resolves to key "e:2" (Jabra Speak 750) and entity 4
// to "e:4" (Poly Sync 20). Renumbering the rows would break those checks and the own/rival split
// made in sample().
Json speakers() {
  return testing::snapshot({
      {1, "brand", 0, "Jabra"},
      {2, "model", 1, "Speak 750", {"Jabra Speak 750"}},
      {3, "brand", 0, "Poly"},
      {4, "model", 3, "Sync 20", {"Poly Sync 20"}},
  });
}

// Returns the keys in the object's own iteration order, unsorted, so comparing the result with a
// literal vector pins the key order as well as the key set.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto& [k, _] : obj.items()) out.push_back(k);
  return out;
}

// Gives each test a project and one finished sample. The helpers below read p and sid at call
// time, so a test that assigns a new sid redirects base(), stored(), dash_rev() and the current_*
// readers to that sample.
class ReviewAction : public tav::testing::CatalogTest {
 protected:
  // The base fixture is set up first, then the project, because the sample's question and job rows
  // need the project id.
  void SetUp() override {
    CatalogTest::SetUp();
    p = project();
    sid = sample(p, BODY);
  }

  // A sample of project `pid` in `state` with `body`, its job frozen with
  // the speaker catalogue.
  std::int64_t sample(std::int64_t pid, const std::string& body, const char* state = "done") {
    // The counter is static, so it keeps rising across calls and tests in one process. That gives
    // each sample its own question text and job token, even when one test creates several.
    static int n = 0;
    ++n;
    // The question, job and sample rows are written through one callback, in dependency order: the
    // job's snapshot needs the question id, and the sample row needs both ids.
    return write([&](db::Conn& c) {
             std::string tag = std::to_string(n);
             c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,'[]','[]','')",
                       {pid, "问题" + tag, "问题" + tag});
             // The id has to be taken before the job insert below, which would replace lastrowid.
             std::int64_t q = c.lastrowid();
             // The rest of the shape jobs freeze: the action rebuilds the
             // sample's dashboard payload in its transaction.
             Json snap = speakers();
             // Ids 1 and 2 (Jabra and its model) become the own side, 3 and 4 (Poly and its model)
             // the rival side.
             for (auto& e : snap["entities"]) {
               e["side"] = e["id"].get<std::int64_t>() <= 2 ? "own" : "rival";
               e["line"] = nullptr;
             }
             snap["company"] = "";
             snap["lines"] = Json::array();
             snap["sites"] = Json::array();
             // Repeats the row just inserted, with the same id that the sample stores in q, so the
             // snapshot and the tables agree.
             snap["questions"] = {{{"id", q}, {"body", "问题" + tag}, {"lines", "[]"}, {"targets", "[]"}, {"tag", ""}}};
             // The snapshot is serialised here, so every field has to be set on it before this
             // statement.
             c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,0,'{}',?)",
                       {pid, "任务", "t" + tag, db::dump(snap)});
             std::int64_t job = c.lastrowid();
             c.execute("INSERT INTO sample(job,q,platform,model,round,due,state,config,body) "
                       "VALUES(?,?,'平台','m',1,0,?,'{}',?)",
                       {job, q, state, body});
             return Json(c.lastrowid());
           })
        .get<std::int64_t>();
  }

  // Revision 0 stands for a sample with no stored review. The result alone is not a valid request,
  // since a review also needs a status or a preference.
  Json base(std::int64_t revision = 0) { return Json{{"p", p}, {"sample", sid}, {"revision", revision}}; }
  // Takes the request by value, so the caller's object stays as it was. A key in extra overwrites
  // the same key in the request, and a null is kept as an explicit null, which some cases rely on
  // being different from an absent key.
  Json with(Json request, const Json& extra) {
    for (auto& [k, v] : extra.items()) request[k] = v;
    return request;
  }
  Json stored(std::int64_t revision) {
    return db::read(value("SELECT value FROM position_review WHERE sample=? AND revision=?", {sid, revision}));
  }
  // Reads the row of the current sid. The result can be null, which is why the dashboard test
  // asserts on it before treating it as a number.
  Json dash_rev() { return value("SELECT rev FROM dashboard_sample WHERE sample=?", {sid}); }
  // Passes the fixed BODY and catalogue instead of reading them from the sample, so this and
  // current_detail() only suit samples created with BODY.
  Json current_summary() {
    return db::db(false, [&](db::Conn& c) { return summary(c, sid, BODY, speakers()); });
  }
  Json current_detail() { return db::db(false, [&](db::Conn& c) { return position_detail(c, sid, BODY, speakers()); }); }

  std::int64_t p = 0, sid = 0;
};

const Json JABRA = {{"raw", "Jabra Speak 750"}};
const Json POLY = {{"raw", "Poly Sync 20"}};
const Json CHOICE = {{"raw", "Jabra Speak 750"}, {"evidence", "首选是 Jabra Speak 750。"}};

// Walks one sample through revisions 1 to 6. Each accepted request names the revision left by the
// one before, so removing or reordering a step makes the later ones stale.
TEST_F(ReviewAction, RevisionsKeepTheirKeysAndCarryUntouchedParts) {
  Json rule = current_summary();
  // The reversed order is accepted under "ordered" because the text can still be followed
  // forwards: Poly Sync 20 is found on the second list line, and Jabra Speak 750 is then found
  // after it, in the closing sentence.
  Json reply = review(with(base(), {{"status", "ordered"},
                                    {"listScope", "办公"},
                                    {"entries", {POLY, JABRA}},
                                    {"kind", "model"},
                                    {"preference", "yes"},
                                    {"choices", {CHOICE}},
                                    {"reason", " 顺序有误 "}}));
  EXPECT_EQ(json::dump(reply), R"({"ok":true,"revision":1})");
  Json first = stored(1);
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"status", "listScope", "entries", "kind", "preference",
                                                      "choices", "ruleVersion", "priorSummary", "revision"}));
  EXPECT_EQ(first["priorSummary"], rule);
  EXPECT_EQ(first["ruleVersion"], 1);
  EXPECT_EQ(first["entries"][0]["key"], "e:4");
  EXPECT_EQ(first["choices"][0]["scope"], "");
  // The reason is trimmed and kept in its own column, which is why it is missing from the key list
  // of the stored value above.
  EXPECT_EQ(value("SELECT reason FROM position_review WHERE sample=?", {sid}), "顺序有误");

  Json after_first = current_summary();
  EXPECT_EQ(after_first["items"], (Json{"e:4", "e:2"}));
  EXPECT_EQ(after_first["revision"], 1);

  // Only the exact integer of the current revision passes.
  for (Json stale : {Json(0), Json(2), Json(1.0), Json(true), Json("1"), Json(nullptr)})
    EXPECT_EQ(error_of<ValueError>([&] { review(with(base(), {{"revision", stale}, {"preference", "none"}})); }),
              STALE)
        << stale;
  // A missing revision is refused as stale, unlike a missing "p" or "sample", which raise KeyError
  // in the next test.
  Json no_revision = base();
  no_revision.erase("revision");
  EXPECT_EQ(error_of<ValueError>([&] { review(with(no_revision, {{"preference", "none"}})); }), STALE);

  // A first-choice correction keeps the list part in place.
  EXPECT_EQ(review(with(base(1), {{"preference", "none"}}))["revision"], 2);
  Json second = stored(2);
  EXPECT_EQ(keys_of(second), keys_of(first));
  EXPECT_EQ(second["entries"], first["entries"]);
  EXPECT_EQ(second["listScope"], "办公");
  // The request gave no choices, yet the one from revision 1 is not carried over: the preference
  // and its choices are replaced together.
  EXPECT_EQ(second["choices"], Json::array());
  EXPECT_EQ(second["priorSummary"], after_first);

  // Scenario lists replace the single list but keep its kind; new keys go last.
  Json two_groups = {{{"scope", " 居家 "}, {"entries", {JABRA}}}, {{"entries", {POLY}}, {"status", "tie"}}};
  // An explicit null for entries still counts as using the single-list form, so it clashes with
  // groups.
  EXPECT_EQ(error_of<ValueError>([&] {
              review(with(base(2), {{"status", "multiple"}, {"groups", two_groups}, {"entries", nullptr}}));
            }),
            "单名单和分场景名单请分别填写");
  review(with(base(2), {{"status", "multiple"}, {"groups", two_groups}}));
  Json third = stored(3);
  // The old entries key is gone and groups stands at the end, while the keys carried over keep
  // their places.
  EXPECT_EQ(keys_of(third), (std::vector<std::string>{"status", "listScope", "kind", "preference", "choices",
                                                      "ruleVersion", "priorSummary", "revision", "groups"}));
  EXPECT_EQ(third["kind"], "model");
  // Both groups get the full key set although neither request group had all of it: scope is
  // trimmed or empty, status defaults to "ordered", and kind is empty.
  EXPECT_EQ(keys_of(third["groups"][1]), (std::vector<std::string>{"scope", "status", "entries", "kind"}));
  EXPECT_EQ(third["groups"][0]["scope"], "居家");
  EXPECT_EQ(third["groups"][0]["status"], "ordered");
  EXPECT_EQ(third["groups"][1]["status"], "tie");
  EXPECT_EQ(third["groups"][1]["kind"], "");

  // And back: the single list replaces the groups; a missing kind is stored empty.
  review(with(base(3), {{"status", "ordered"}, {"entries", {JABRA}}, {"listScope", nullptr}}));
  Json fourth = stored(4);
  // Revision 3 dropped entries, so it comes back as a new key at the end, not in the third place
  // it held in revision 1.
  EXPECT_EQ(keys_of(fourth), (std::vector<std::string>{"status", "listScope", "kind", "preference", "choices",
                                                       "ruleVersion", "priorSummary", "revision", "entries"}));
  EXPECT_EQ(fourth["kind"], "");
  EXPECT_EQ(fourth["listScope"], "");
  EXPECT_EQ(fourth["revision"], 4);

  // Without a status the list fields are neither checked nor stored.
  review(with(base(4), {{"preference", "uncertain"}, {"entries", "garbage"}, {"kind", 5}, {"listScope", 7}}));
  Json fifth = stored(5);
  // "garbage", 5 and 7 would each be refused next to a status; here the list part of revision 4
  // comes through unchanged.
  EXPECT_EQ(fifth["entries"], fourth["entries"]);
  EXPECT_EQ(fifth["kind"], "");

  // A review repeating the view as it stands is still stored.
  Json shown = current_summary();
  review(with(base(5), {{"preference", "uncertain"}}));
  EXPECT_EQ(stored(6)["priorSummary"], shown);
}

// Each case must fail with one exact message. Some requests break two rules to show which check
// wins: the stale case also has a bad status, and still reports the revision.
TEST_F(ReviewAction, ChecksInTheirOrder) {
  std::int64_t queued = sample(p, BODY, "queued");
  std::int64_t other_project = project("Q", "别的品牌");
  std::int64_t foreign = sample(other_project, BODY);
  std::int64_t demo_project = demo();
  Json group_a = {{"entries", {JABRA}}};
  // One group over the limit of 100, each valid by itself, so only the number of groups can cause
  // the refusal.
  Json hundred_one = Json::array();
  for (int i = 0; i < 101; ++i) hundred_one.push_back(group_a);
  // The name is printed when a case fails, and want is compared with the whole message, so
  // rewording a message means changing it here too.
  struct Case {
    const char* name;
    Json request;
    std::string want;
  } cases[] = {
      {"unknown project", {{"p", 99999}, {"sample", sid}, {"revision", 0}}, db::MISSING},
      {"demo project", {{"p", demo_project}, {"sample", sid}, {"revision", 0}},
       "演示项目为只读，请创建自己的监控项目"},
      {"sample not done", {{"p", p}, {"sample", queued}, {"revision", 0}, {"preference", "none"}}, db::MISSING},
      {"sample of another project", {{"p", p}, {"sample", foreign}, {"revision", 0}}, db::MISSING},
      {"stale before everything else", with(base(1), {{"status", "bad"}}), STALE},
      {"nothing to correct", base(), "请选择名单状态或首选判断"},
      {"unknown status", with(base(), {{"status", "good"}}), "请选择有效的名单状态"},
      {"status not text", with(base(), {{"status", 1}}), "请选择有效的名单状态"},
      {"list scope too long", with(base(), {{"status", "tie"}, {"listScope", std::string(161, 'a')}}),
       "文本长度应在 160 字以内"},
      {"scope used without listScope", with(base(), {{"status", "tie"}, {"scope", 3}}), "文本长度应在 160 字以内"},
      {"both list forms", with(base(), {{"status", "multiple"}, {"entries", Json::array()}, {"groups", {group_a}}}),
       "单名单和分场景名单请分别填写"},
      {"entries not a list", with(base(), {{"status", "tie"}, {"entries", "Jabra"}}), "候选项需为不超过 100 项的清单"},
      {"status none with names", with(base(), {{"status", "none"}, {"entries", {JABRA}}}), "无名单时请清空候选项"},
      {"unknown kind", with(base(), {{"status", "tie"}, {"entries", {JABRA}}, {"kind", "series"}}), "请选择名单对象类型"},
      {"groups for an ordered list", with(base(), {{"status", "ordered"}, {"groups", {group_a}}}),
       "请在分场景名单中填写候选组"},
      {"no groups", with(base(), {{"status", "multiple"}, {"groups", Json::array()}}), "请在分场景名单中填写候选组"},
      {"groups not a list", with(base(), {{"status", "multiple"}, {"groups", group_a}}), "请在分场景名单中填写候选组"},
      {"101 groups", with(base(), {{"status", "multiple"}, {"groups", hundred_one}}), "请在分场景名单中填写候选组"},
      {"group not an object", with(base(), {{"status", "multiple"}, {"groups", {5}}}), "请核对分组格式"},
      {"group without entries", with(base(), {{"status", "multiple"}, {"groups", {Json::object()}}}),
       "候选项需为不超过 100 项的清单"},
      {"empty group", with(base(), {{"status", "multiple"}, {"groups", {{{"entries", Json::array()}}}}}),
       "每个场景至少填写一个候选项"},
      {"bad group status",
       with(base(), {{"status", "multiple"}, {"groups", {{{"entries", {JABRA}}, {"status", "multiple"}}}}}),
       "请检查场景名单状态与候选数量"},
      {"group scope too long",
       with(base(), {{"status", "multiple"}, {"groups", {{{"entries", {JABRA}}, {"scope", std::string(161, 's')}}}}}),
       "文本长度应在 160 字以内"},
      {"later group before the previous one",
       with(base(), {{"status", "multiple"},
                     {"groups", {{{"entries", {POLY}}}, {{"entries", {{{"raw", "Jabra Speak 750"}, {"start", 11}}}}}}}}),
       "名称位置已变动，请重新打开原文"},
      {"later group searched after the previous one",
       with(base(), {{"status", "multiple"}, {"groups", {{{"entries", {POLY}}}, {{"entries", {POLY}}}}}}),
       "需要按原文顺序填写候选名称与原句"},
      {"ordered list without names", with(base(), {{"status", "ordered"}, {"entries", Json::array()}}),
       "可判名单至少需要一个有原文位置的候选项"},
      {"unknown preference", with(base(), {{"preference", "maybe"}}), "请选择有效的首选判断"},
      {"choices null", with(base(), {{"preference", "none"}, {"choices", nullptr}}), "候选项需为不超过 100 项的清单"},
      {"yes without a choice", with(base(), {{"preference", "yes"}}), "明确首选应对应一个候选对象及其原句"},
      {"yes with two things",
       with(base(), {{"preference", "yes"}, {"choices", {CHOICE, {{"raw", "Poly Sync 20"}, {"evidence", "Poly Sync 20"}}}}}),
       "明确首选应对应一个候选对象及其原句"},
      {"none with a choice", with(base(), {{"preference", "none"}, {"choices", {CHOICE}}}), "未表达首选时请清空首选项"},
      {"reason of 601 before stripping", with(base(), {{"preference", "none"}, {"reason", " " + std::string(598, 'r') + "  "}}),
       "文本长度应在 600 字以内"},
      {"reason not text", with(base(), {{"preference", "none"}, {"reason", 5}}), "文本长度应在 600 字以内"},
  };
  // Taken after the samples exist and before the loop, so the comparison below shows that no
  // refused request touched the dashboard row. The count beside it covers the reviews of all
  // samples, not just sid.
  Json rev = dash_rev();
  for (const auto& c : cases) EXPECT_EQ(error_of<ValueError>([&] { review(c.request); }), c.want) << c.name;
  EXPECT_EQ(value("SELECT count(*) FROM position_review"), 0);
  EXPECT_EQ(dash_rev(), rev);

  Json no_p = base();
  no_p.erase("p");
  EXPECT_EQ(error_of<KeyError>([&] { review(no_p); }), "'p'");
  Json no_sample = base();
  no_sample.erase("sample");
  EXPECT_EQ(error_of<KeyError>([&] { review(no_sample); }), "'sample'");

  // Accepted edges: a reason of exactly 600, two choices of one thing, one
  // group under "multiple", status none with an empty list.
  Json twice = {CHOICE, {{"raw", "Jabra Speak 750"}, {"evidence", "1. Jabra Speak 750"}}};
  // Two choices pass under "yes" because both resolve to the same model with different evidence.
  // The reason limit applies before trimming: 600 characters pass here, while 1 + 598 + 2 = 601
  // failed above although only 598 would remain.
  review(with(base(), {{"preference", "yes"}, {"choices", twice}, {"reason", std::string(600, 'r')}}));
  review(with(base(1), {{"status", "multiple"}, {"groups", {group_a}}}));
  review(with(base(2), {{"status", "none"}, {"entries", Json::array()}}));
  EXPECT_EQ(stored(3)["entries"], Json::array());
  EXPECT_EQ(stored(1)["choices"].size(), 2u);
}

// The limit of 100 entries applies to the groups' sum: three groups of 40 make 120 and are
// refused, two make 80 and pass. The body repeats the name 120 times, so running out of positions
// cannot be the cause.
TEST_F(ReviewAction, GroupsShareTheEntryCap) {
  std::string body;
  for (int i = 0; i < 120; ++i) body += "名 ";
  sid = sample(p, body);
  Json forty = Json::array();
  for (int i = 0; i < 40; ++i) forty.push_back({{"raw", "名"}});
  Json group = {{"entries", forty}};
  EXPECT_EQ(error_of<ValueError>([&] { review(with(base(), {{"status", "multiple"}, {"groups", {group, group, group}}})); }),
            "请检查场景名单状态与候选数量");
  // Still sent with revision 0, because the refused request stored nothing.
  EXPECT_EQ(review(with(base(), {{"status", "multiple"}, {"groups", {group, group}}}))["revision"], 1);
}

TEST_F(ReviewAction, DashboardRowMovesWithEachCommit) {
  Json before = dash_rev();
  review(with(base(), {{"preference", "none"}}));
  Json first = dash_rev();
  ASSERT_FALSE(first.is_null());
  EXPECT_NE(first, before);
  // Revision 0 is stale after the first commit, so this request fails and must leave the row's rev
  // alone.
  EXPECT_THROW(review(with(base(), {{"preference", "none"}})), ValueError);
  EXPECT_EQ(dash_rev(), first);
  review(with(base(1), {{"status", "tie"}}));
  EXPECT_GT(dash_rev().get<std::int64_t>(), first.get<std::int64_t>());
}

TEST_F(ReviewAction, DetailAndHistory) {
  Json plain = current_detail();
  EXPECT_EQ(plain["history"], Json::array());
  EXPECT_EQ(plain["source"], "规则提取");
  EXPECT_EQ(db::db(false, [&](db::Conn& c) { return _latest(c, sid); }), Json::object());

  review(with(base(), {{"preference", "none"}, {"reason", "无首选"}}));
  review(with(base(1), {{"status", "multiple"}, {"groups", {{{"entries", {JABRA}}}}}}));
  // Request r produces revision r + 1, so the loop stores revisions 3 to 41.
  for (int r = 2; r < 41; ++r) review(with(base(r), {{"status", "tie"}, {"entries", {JABRA, POLY}}}));
  Json d = current_detail();
  std::vector<std::string> keys = keys_of(d);
  EXPECT_EQ(keys.size(), 19u);
  EXPECT_EQ(keys.back(), "history");
  EXPECT_EQ(d["revision"], 41);
  EXPECT_EQ(d["status"], "tie");
  EXPECT_EQ(d["source"], "人工复核");
  // History holds the newest 40, latest first: index 0 is revision 41 and index 39 is revision 2,
  // leaving revision 1 out.
  ASSERT_EQ(d["history"].size(), 40u);
  EXPECT_EQ(d["history"][0]["revision"], 41);
  EXPECT_EQ(d["history"][39]["revision"], 2);
  const Json& newest = d["history"][0];
  EXPECT_EQ(keys_of(newest), (std::vector<std::string>{"revision", "at", "reason", "ruleVersion", "before", "status",
                                                       "preference", "entries", "choices"}));
  EXPECT_EQ(newest["entries"], (Json{"Jabra Speak 750", "Poly Sync 20"}));
  // Carried forward from revision 1, as none of the list reviews since then mentioned a
  // preference.
  EXPECT_EQ(newest["preference"], "none");
  EXPECT_EQ(newest["before"]["revision"], 40);
  // The group revision lists no single entries.
  const Json& grouped = d["history"][39];
  EXPECT_EQ(grouped["entries"], Json::array());
  EXPECT_EQ(grouped["status"], "multiple");

  // The first revision (outside the 40) set only the preference.
  sid = sample(p, BODY);
  // Revisions count per sample, so the new one starts again from 0. The status is null below
  // because no list was ever reviewed, and the view before it has revision 0.
  review(with(base(), {{"preference", "none"}, {"reason", "无首选"}}));
  Json h = current_detail()["history"][0];
  EXPECT_EQ(h["status"], nullptr);
  EXPECT_EQ(h["reason"], "无首选");
  EXPECT_EQ(h["ruleVersion"], 1);
  EXPECT_EQ(h["choices"], Json::array());
  EXPECT_EQ(h["before"]["revision"], 0);
}

}  // namespace
}  // namespace tav::positions
