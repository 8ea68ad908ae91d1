// Diagnostics against a real database made by start-up: content changes and
// their listing, source-review verdicts with their locks and lookups (page
// keys, snapshot choice, cited versus listed links), judgement summaries,
// the judge profile and the alignment document.
#include <openssl/sha.h>

#include "base/clock.h"
#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"
#include "demo/testing/demo_db.h"
#include "views/diagnostics.h"

namespace tav::testing {
namespace {

namespace dg = tav::diagnostics;

constexpr std::int64_t NOW = 1800000000;
// Upper bound that the id checks quote in their range message.
const std::string MAX = "9007199254740991";

// Shared setup with two projects. The first owns a page, a feed, three questions and a job; the
// second owns one page and one question, which serve as records that must be refused. The helpers
// write rows directly, so a test can create states such as failed fetches or broken link columns.
class Diagnostics : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    testing::remove_demo();  // counts and ids below cover whole tables
    // The clock is in nanoseconds while the stored times are in seconds, hence the factor. With
    // the time fixed, "now" can be compared exactly, for example as the upper bound of a change's
    // time.
    clock::set_for_test([] { return NOW * 1000000000; });
    p_ = project("P");
    other_ = project("Q");
    auto ids = catalog::question_create(Json{{"p", p_}, {"items", {"第一题", "第二题", "第三题"}}})["ids"];
    for (const auto& id : ids) q_.push_back(id.get<std::int64_t>());
    foreign_q_ = catalog::question_create(Json{{"p", other_}, {"items", {"别处的题"}}})["ids"][0].get<std::int64_t>();
    page_ = site(p_, "https://Example.com/a/");
    feed_ = site(p_, "https://example.com/feed", "feed");
    foreign_page_ = site(other_, "https://example.com/b");
    job_ = insert("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','t',0,'{}','{}')", {p_});
  }
  // Puts the real clock back, since the replacement is global and would otherwise reach later
  // tests.
  void TearDown() override { clock::set_for_test(nullptr); }

  std::int64_t insert(const std::string& sql, const db::Args& args) {
    return write([&](db::Conn& c) { return Json(c.execute(sql, args).lastrowid()); }).get<std::int64_t>();
  }
  std::int64_t site(std::int64_t p, const std::string& url, const std::string& type = "page") {
    return insert("INSERT INTO site(p,url,type,owner,target,period,due) VALUES(?,?,?,'own',0,86400,0)", {p, url, type});
  }
  // Inserts an answer to the first question, by default finished and given 1000 seconds before
  // NOW. A `job` of 0 means the fixture's own job. `at` may be null for an answer without a time.
  std::int64_t sample(const std::string& body, const Json& refs, const Json& at = NOW - 1000,
                      const std::string& state = "done", std::int64_t job = 0) {
    // Static, so the number keeps rising across tests and no two samples made here share a round.
    static int round = 0;
    return insert(
        "INSERT INTO sample(job,q,platform,model,round,due,state,config,at,body,refs) "
        "VALUES(?,?,'api','m',?,0,?,'{}',?,?,?)",
        {job ? job : job_, q_[0], ++round, state, at, body, refs.is_string() ? refs : Json(db::dump(refs))});
  }
  // The defaults describe a usable fetch: status 200, no error and a final address with the same
  // key as `page_`. Tests change one of them to make the fetch unusable or redirected.
  std::int64_t visit(std::int64_t site, std::int64_t at, const std::string& body, int status = 200,
                     const std::string& error = "", const std::string& final = "https://example.com/a") {
    return insert(
        "INSERT INTO visit(site,at,status,final,title,body,digest,change,chain,error) "
        "VALUES(?,?,?,?,'标题',?,'','','[]',?)",
        {site, at, status, final, body, error});
  }
  static Json cited(const std::string& url, bool is_cited = true, Json markers = Json::array()) {
    return Json{{"url", url}, {"cited", is_cited}, {"markers", markers}};
  }

  std::int64_t p_ = 0, other_ = 0, page_ = 0, feed_ = 0, foreign_page_ = 0, job_ = 0, foreign_q_ = 0;
  std::vector<std::int64_t> q_;
};

// ------------------------------------------------------- content changes --

class ContentChange : public Diagnostics {
 protected:
  // A request that is accepted as it stands, so a test that changes one field knows which field
  // caused the outcome.
  Json base() const {
    return Json{{"p", p_},         {"site", page_},        {"at", NOW - 100},
                {"days", 7},       {"note", "改了产品页标题"}, {"token", "tok-1"},
                {"metric", "mention"}, {"questions", {q_[0]}}, {"controls", {q_[1]}}};
  }
  // `patch` values replace the base's; the text "<absent>" removes the key.
  Json with(const Json& patch) const {
    // Removing a key and setting it to null are different cases: absent controls mean none, while
    // null controls are refused.
    Json d = base();
    for (const auto& [k, v] : patch.items())
      if (v == "<absent>") d.erase(k);
      else d[k] = v;
    return d;
  }
};

TEST_F(ContentChange, RefusalsAndWhichCheckWins) {
  std::int64_t demo_id = demo();
  // With two spaces on each side the note is 502 characters long, though only 498 remain after
  // trimming. It is refused, which shows that the limit applies to the text as sent.
  const std::string pad498(498, 'x');
  const std::string note501 = std::string(501, 'x');
  // Most rows spoil a single field. The rows with two faults settle which message wins: an empty
  // note is reported before a bad metric, a wrong page before a bad time, and an empty question
  // list before an unknown control. The metric must match exactly, without trimming or case
  // folding. Pages of the other project and feeds get the same message as missing records.
  struct Case {
    Json patch;
    std::string error;
  } cases[] = {
      {{{"p", "abc"}}, "数字格式无效"},
      {{{"p", 0}}, "数值应在 1 至 " + MAX + " 之间"},
      {{{"p", 999999}}, "记录不存在或不属于当前项目"},
      {{{"p", demo_id}}, "演示项目为只读，请创建自己的监控项目"},
      {{{"site", foreign_page_}}, "记录不存在或不属于当前项目"},
      {{{"site", feed_}}, "记录不存在或不属于当前项目"},
      {{{"site", "<absent>"}}, "数字格式无效"},
      {{{"at", "<absent>"}}, "数字格式无效"},
      {{{"at", NOW + 1}}, "数值应在 1 至 " + std::to_string(NOW) + " 之间"},
      {{{"at", 0}}, "数值应在 1 至 " + std::to_string(NOW) + " 之间"},
      {{{"days", 0}}, "数值应在 1 至 180 之间"},
      {{{"days", 181}}, "数值应在 1 至 180 之间"},
      {{{"note", note501}}, "文本长度应在 500 字以内"},
      {{{"note", "  " + pad498 + "  "}}, "文本长度应在 500 字以内"},
      {{{"note", "   "}}, "请填写必填内容"},
      {{{"note", 5}}, "文本长度应在 500 字以内"},
      {{{"token", std::string(181, 't')}}, "文本长度应在 180 字以内"},
      {{{"token", " "}}, "请填写必填内容"},
      {{{"metric", "Mention"}}, "请选择提及、推荐或目标引用作为观察指标"},
      {{{"metric", "mention "}}, "请选择提及、推荐或目标引用作为观察指标"},
      {{{"metric", nullptr}}, "请选择提及、推荐或目标引用作为观察指标"},
      {{{"questions", "<absent>"}}, "请从当前项目的问题库选择问题"},
      {{{"questions", nullptr}}, "请从当前项目的问题库选择问题"},
      {{{"questions", Json::object()}}, "请从当前项目的问题库选择问题"},
      {{{"questions", q_[0]}}, "请从当前项目的问题库选择问题"},
      {{{"questions", {true}}}, "请从当前项目的问题库选择问题"},
      {{{"questions", {3.0}}}, "请从当前项目的问题库选择问题"},
      {{{"questions", {"3"}}}, "请从当前项目的问题库选择问题"},
      {{{"questions", {0}}}, "请从当前项目的问题库选择问题"},
      {{{"questions", {-1}}}, "请从当前项目的问题库选择问题"},
      {{{"controls", nullptr}}, "请从当前项目的问题库选择问题"},
      {{{"questions", Json::array()}}, "至少选择一个改动相关问题，对照问题须另选"},
      {{{"controls", {q_[1], q_[0]}}}, "至少选择一个改动相关问题，对照问题须另选"},
      {{{"questions", {foreign_q_}}}, "所选问题不属于当前项目"},
      {{{"controls", {999999}}}, "所选问题不属于当前项目"},
      // Ids past the signed range are unknown ids, never narrowed to others.
      {{{"questions", {std::uint64_t(1) << 63 | std::uint64_t(q_[0])}}}, "所选问题不属于当前项目"},
      {{{"questions", {18446744073709551615ull}}}, "所选问题不属于当前项目"},
      // The first failing check wins.
      {{{"metric", "x"}, {"note", ""}}, "请填写必填内容"},
      {{{"site", feed_}, {"at", NOW + 5}}, "记录不存在或不属于当前项目"},
      {{{"questions", Json::array()}, {"controls", {999999}}}, "至少选择一个改动相关问题，对照问题须另选"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<ValueError>([&] { dg::record_change(with(c.patch)); }), c.error) << c.patch.dump();
  }
  // None of the refused requests may leave a row behind.
  EXPECT_EQ(value("SELECT count(*) FROM content_change"), 0);
}

// Shows what is stored after normalising. Numbers may arrive as padded text or with a fraction,
// which is cut off and not rounded: 180.9 days become 180 and a time of 99.7 becomes 99. Question
// ids are sorted and repeated ones removed, so q2, q0, q2 is kept as [q0,q2]. Each case has its
// own token, because a repeated one would be treated as a replay.
TEST_F(ContentChange, AcceptedEdgesAndStoredForm) {
  struct Case {
    Json patch;
    Json expect;  // columns at,note,days,questions,controls of the stored row
  } cases[] = {
      {{{"token", "a"}, {"at", NOW}, {"days", 1}, {"note", std::string(500, 'n')}},
       {NOW, std::string(500, 'n'), 1, "[" + std::to_string(q_[0]) + "]", "[" + std::to_string(q_[1]) + "]"}},
      {{{"token", "b"}, {"at", " 12 "}, {"days", 180.9}, {"note", "  改动  "}, {"controls", "<absent>"}},
       {12, "改动", 180, "[" + std::to_string(q_[0]) + "]", "[]"}},
      {{{"token", "c"}, {"at", 99.7}, {"questions", {q_[2], q_[0], q_[2]}}, {"controls", Json::array()}},
       {99, "改了产品页标题", 7, "[" + std::to_string(q_[0]) + "," + std::to_string(q_[2]) + "]", "[]"}},
      {{{"token", std::string(180, 't')}, {"metric", "pageCite"}},
       {NOW - 100, "改了产品页标题", 7, "[" + std::to_string(q_[0]) + "]", "[" + std::to_string(q_[1]) + "]"}},
  };
  for (const auto& c : cases) {
    Json id = dg::record_change(with(c.patch))["id"];
    Json row = rows("SELECT at,note,days,questions,controls FROM content_change WHERE id=?", {id})[0];
    // The values are collected in the order of the SELECT list, so `expect` has to list them in
    // that same order.
    Json got = Json::array();
    for (const auto& [k, v] : row.items()) got.push_back(v);
    EXPECT_EQ(got, c.expect) << c.patch.dump();
  }
}

// A replay is recognised by comparing normalised content, not the raw request. Order and
// repetition of ids, absent against empty controls, and a time sent as text make no difference.
TEST_F(ContentChange, TokenReplay) {
  Json first = dg::record_change(with({{"questions", {q_[2], q_[0], q_[2]}}, {"controls", "<absent>"}}));
  // Same content with the ids reordered and repeated: the same record.
  EXPECT_EQ(dg::record_change(with({{"questions", {q_[0], q_[2]}}, {"controls", Json::array()}})), first);
  EXPECT_EQ(dg::record_change(with({{"questions", {q_[2], q_[0]}}, {"controls", "<absent>"}, {"at", std::to_string(NOW - 100)}})),
            first);
  const Json changed[] = {
      {{"note", "别的说明"}}, {{"at", NOW - 99}}, {{"metric", "rec"}}, {{"days", 8}},
      {{"questions", {q_[0]}}}, {{"controls", {q_[1]}}},
  };
  for (Json patch : changed) {
    // The stored record differs from the base request in its questions and controls. Filling these
    // in leaves the patched field as the only difference, so the refusal can be traced to it.
    if (!patch.contains("questions")) patch["questions"] = {q_[0], q_[2]};
    if (!patch.contains("controls")) patch["controls"] = "<absent>";
    EXPECT_EQ(error_of<ValueError>([&] { dg::record_change(with(patch)); }), "该操作已记录，请重新打开新增窗口")
        << patch.dump();
  }
  EXPECT_EQ(value("SELECT count(*) FROM content_change"), 1);
  // The refused requests have not altered the record that owns the token.
  EXPECT_EQ(value("SELECT note FROM content_change"), "改了产品页标题");

  // The same token in another project is a record of its own.
  std::int64_t other_page = site(other_, "https://example.com/other");
  // Tokens are kept apart by project, so this request, sent with the token already used in the
  // first project, is stored as a second row.
  Json second = dg::record_change(
      with({{"p", other_}, {"site", other_page}, {"questions", {foreign_q_}}, {"controls", "<absent>"}}));
  EXPECT_NE(second["id"], first["id"]);
  EXPECT_EQ(value("SELECT count(*) FROM content_change"), 2);
}

// Newest means the latest change time, not the latest insert; the id decides only between equal
// times. Here the change at 700 comes first, then the two at 500 with the later insert ahead.
TEST_F(ContentChange, ListingNewestFirst) {
  EXPECT_EQ(db::db(false, [&](db::Conn& c) { return dg::changes(c, p_); }), Json::array());
  Json a = dg::record_change(with({{"token", "a"}, {"at", 500}}))["id"];
  Json b = dg::record_change(with({{"token", "b"}, {"at", 700}, {"controls", "<absent>"}}))["id"];
  Json c2 = dg::record_change(with({{"token", "c"}, {"at", 500}, {"metric", "cite"}}))["id"];
  Json list = db::db(false, [&](db::Conn& c) { return dg::changes(c, p_); });
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[1]["id"], c2);  // same time: the later insert first
  EXPECT_EQ(list[2]["id"], a);
  // Question and control ids come back as arrays although the columns hold text, and the token is
  // not part of the listing.
  EXPECT_EQ(list[0], (Json{{"id", b}, {"site", page_}, {"at", 700}, {"note", "改了产品页标题"}, {"metric", "mention"},
                           {"questions", {q_[0]}}, {"controls", Json::array()}, {"days", 7}}));
  // The changes of one project must not show up in another's list.
  EXPECT_EQ(db::db(false, [&](db::Conn& c) { return dg::changes(c, other_); }), Json::array());
}

// ------------------------------------------------------------- page keys --

TEST(PageKey, WhatItIgnoresAndKeeps) {
  // Ignored are the case of the host, a dot after it, the default port, the fragment, trailing
  // slashes and tracking parameters in either case. Kept are the scheme, other ports, the case of
  // the path and the order of the remaining parameters, so "?b=2&a=1" is not sorted. Addresses
  // with a user name, schemes other than http and https, and values that are not text have no key.
  struct Case {
    Json raw;
    std::string key;
  } cases[] = {
      {"https://Example.COM/a/", "https://example.com/a"},
      {"https://example.com./a//", "https://example.com/a"},
      {"https://example.com:443/a", "https://example.com/a"},
      {"http://example.com:80/a#top", "http://example.com/a"},
      {"https://example.com:8443/a", "https://example.com:8443/a"},
      {"https://example.com/a?utm_source=x&b=2&gclid=1&FBCLID=2", "https://example.com/a?b=2"},
      {"https://example.com/a/?b=2&a=1", "https://example.com/a?b=2&a=1"},
      {"https://example.com", "https://example.com/"},
      {"https://example.com///", "https://example.com/"},
      {"https://example.com/A", "https://example.com/A"},
      {"http://[::1]:8080/x/", "http://[::1]:8080/x"},
      {"https://user@example.com/a", ""},
      {"ftp://example.com/a", ""},
      {"javascript:alert(1)", ""},
      {"", ""},
      {5, ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dg::page_key(c.raw), c.key) << c.raw.dump();
}

// ---------------------------------------------------- snapshots and links --

TEST_F(Diagnostics, SnapshotChoice) {
  // The time of an imagined answer. The visits below lie around it: three usable ones before it,
  // four unusable ones closer to it and one just after it. Choosing simply the nearest earlier
  // visit would pick a wrong row.
  std::int64_t t = NOW - 1000;
  std::int64_t usable = visit(page_, t - 50, "早先的正文");
  std::int64_t tied_low = visit(page_, t - 10, "同一时刻较早");
  std::int64_t tied_high = visit(page_, t - 10, "同一时刻较晚");
  visit(page_, t - 5, "出错", 200, "timeout");
  visit(page_, t - 4, "未修改", 304);
  visit(page_, t - 3, "失败", 500);
  // A body of spaces counts as empty even though the status is 200.
  visit(page_, t - 2, "   ");
  visit(page_, t + 1, "答后才抓到");
  auto at = [&](const Json& when) {
    return db::db(false, [&](db::Conn& c) {
      auto v = dg::prior_page(c, page_, when);
      return v ? (*v)["id"] : Json(nullptr);
    });
  };
  // Everything later than t - 10 is unusable or after the answer, and of the two visits at t - 10
  // the one with the higher id is taken.
  EXPECT_EQ(at(t), tied_high);
  EXPECT_EQ(at(t - 10), tied_high);  // inclusive
  EXPECT_EQ(at(t - 11), usable);
  // One second before the earliest usable visit there is nothing to choose.
  EXPECT_EQ(at(t - 51), nullptr);
  EXPECT_EQ(at(nullptr), nullptr);
  Json row = db::db(false, [&](db::Conn& c) { return *dg::prior_page(c, page_, t); });
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  // The row carries just these columns in this order, and callers read them by name.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "at", "title", "body", "final"}));
  (void)tied_low;
}

TEST_F(Diagnostics, RegisteredMatchesCitedLinksByKey) {
  // Differs from `page_` only by a fragment, so both registered pages compete for the same cited
  // links.
  std::int64_t twin = site(p_, "https://example.com/a#x");  // same key as page_
  std::int64_t c_page = site(p_, "https://example.com/c");
  // Nine entries lead to three keys: a, u1 and u2. Both links to a share one key, as do the two
  // spellings of u2. The listed link, the bare string, the text that is no address and the entry
  // without an address add nothing.
  Json refs = Json::array({cited("https://example.com/a?utm_medium=m", true, {"1"}),
                           cited("https://EXAMPLE.com/a/", true, {"2"}),  // same key, later: not used
                           cited("https://example.com/c", false),         // listed only
                           cited("https://example.com/u1"),
                           cited("https://example.com/u2/"),
                           cited("https://example.com/u2"),
                           cited("not an address"),
                           Json("https://example.com/c"),
                           Json{{"cited", true}}});
  auto found = db::db(false, [&](db::Conn& c) { return dg::registered(c, p_, refs); });
  ASSERT_EQ(found.matches.size(), 2u);
  EXPECT_EQ(found.matches[0].page, (Json{{"id", page_}, {"url", "https://Example.com/a/"}}));
  EXPECT_EQ(found.matches[1].page["id"], twin);
  EXPECT_EQ(found.matches[0].link["markers"], Json::array({"1"}));
  // Both pages receive the same link, the first one cited, so the markers of the later duplicate
  // are not merged in.
  EXPECT_EQ(found.matches[1].link, found.matches[0].link);
  EXPECT_EQ(found.unregistered, 2);  // u1 and u2; the listed-only page c is not cited
  (void)c_page;

  // Values that are not arrays are read as no links at all, without an error.
  for (const Json& odd : {Json(nullptr), Json("[]"), Json::object(), Json(3)}) {
    auto none = db::db(false, [&](db::Conn& c) { return dg::registered(c, p_, odd); });
    EXPECT_TRUE(none.matches.empty());
    EXPECT_EQ(none.unregistered, 0);
  }
  for (const Json& column : {Json(""), Json("{bad"), Json("{\"a\":1}"), Json(nullptr), Json("7")})
    EXPECT_EQ(dg::stored_refs(column), Json::array()) << column.dump();
}

// -------------------------------------------------------------- verdicts --

class SourceReview : public Diagnostics {
 protected:
  // The snapshot is taken 1000 seconds before the answer and contains the claim the answer makes,
  // so the default request below passes every check.
  void SetUp() override {
    Diagnostics::SetUp();
    body_ = "官方页面说续航可达十二小时[1]。另有说明。";
    sid_ = sample(body_, Json::array({cited("https://example.com/a", true, {"1"})}));
    snap_ = visit(page_, NOW - 2000, "产品介绍：续航可达十二小时，支持快充。");
  }
  // The page quote is deliberately longer than the answer quote. That suits the default kind and
  // makes the same request fail as a verbatim quotation.
  Json req(const Json& patch = Json::object()) const {
    Json d{{"kind", "表述相符"}, {"p", p_},       {"sample", sid_},      {"site", page_},
           {"revision", 0},     {"visit", snap_}, {"answer_quote", "续航可达十二小时"},
           {"page_quote", "续航可达十二小时，支持快充"}, {"note", ""}};
    for (const auto& [k, v] : patch.items())
      if (v == "<absent>") d.erase(k);
      else d[k] = v;
    return d;
  }
  // Gives the message of the ValueError that the patched request must raise.
  std::string refused(const Json& patch) const {
    return error_of<ValueError>([&] { dg::review_source(req(patch)); });
  }
  std::string body_;
  std::int64_t sid_ = 0, snap_ = 0;
};

// The rows follow the order of the checks: kind, project, sample, page, citation, revision,
// snapshot, kind against snapshot, quotes, and last the extra rule for verbatim quotations. Where
// a row has two faults, the expected message is that of the earlier check.
TEST_F(SourceReview, RefusalsInTheirOrder) {
  std::int64_t listed = site(p_, "https://example.com/listed");
  // Complete in everything but their state, so these two samples are refused for that reason
  // alone.
  std::int64_t queued = sample("正文", Json::array({cited("https://example.com/a")}), NOW, "queued");
  std::int64_t no_answer = sample("正文", Json::array({cited("https://example.com/a")}), NOW, "no_answer");
  // A job of the other project makes the sample below foreign although its links match.
  std::int64_t other_job =
      insert("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','t',0,'{}','{}')", {other_});
  std::int64_t foreign = sample("正文", Json::array({cited("https://example.com/a")}), NOW, "done", other_job);
  // Broken and empty link columns are not reported as such; the answer simply cites no page.
  std::int64_t broken = sample("正文", Json("{not json"));
  std::int64_t empty_refs = sample("正文", Json(""));
  // The page is registered and its link is present, but the link is only listed and not cited, so
  // no verdict can be given on it.
  std::int64_t listing = sample(body_, Json::array({cited("https://example.com/listed", false)}));
  struct Case {
    Json patch;
    std::string error;
  } cases[] = {
      {{{"kind", "<absent>"}, {"p", "x"}}, "请选择核对结论"},
      {{{"kind", "好"}}, "请选择核对结论"},
      {{{"kind", Json::array({"表述相符"})}}, "请选择核对结论"},
      {{{"p", "x"}, {"sample", "y"}}, "数字格式无效"},
      {{{"p", 0}}, "数值应在 1 至 " + MAX + " 之间"},
      {{{"p", 999999}}, "记录不存在或不属于当前项目"},
      {{{"p", demo()}}, "演示项目为只读，请创建自己的监控项目"},
      {{{"sample", "<absent>"}, {"site", "bad"}}, "数字格式无效"},
      {{{"sample", 999999}, {"site", "bad"}}, "记录不存在或不属于当前项目"},
      {{{"sample", foreign}}, "记录不存在或不属于当前项目"},
      {{{"sample", queued}}, "只有已收到的有效回答可核对来源"},
      {{{"sample", no_answer}}, "只有已收到的有效回答可核对来源"},
      {{{"site", "bad"}}, "数字格式无效"},
      {{{"site", listed}}, "该回答没有引用登记的这个页面"},
      {{{"sample", listing}, {"site", listed}}, "该回答没有引用登记的这个页面"},
      {{{"sample", broken}}, "该回答没有引用登记的这个页面"},
      {{{"sample", empty_refs}}, "该回答没有引用登记的这个页面"},
      {{{"site", feed_}}, "该回答没有引用登记的这个页面"},
      {{{"revision", "<absent>"}}, "已有更新的核对结果，请重新打开原文"},
      {{{"revision", nullptr}}, "已有更新的核对结果，请重新打开原文"},
      {{{"revision", false}}, "已有更新的核对结果，请重新打开原文"},
      {{{"revision", "0"}}, "已有更新的核对结果，请重新打开原文"},
      {{{"revision", 0.0}}, "已有更新的核对结果，请重新打开原文"},
      {{{"revision", 1}}, "已有更新的核对结果，请重新打开原文"},
      {{{"revision", 18446744073709551615ull}}, "已有更新的核对结果，请重新打开原文"},
      {{{"visit", "<absent>"}}, "快照已更新，请重新打开来源对照"},
      {{{"visit", nullptr}}, "快照已更新，请重新打开来源对照"},
      {{{"visit", snap_ + 1000}}, "快照已更新，请重新打开来源对照"},
      {{{"visit", std::to_string(snap_)}}, "快照已更新，请重新打开来源对照"},
      {{{"kind", "缺少快照"}}, "该结论与可用的历史快照不一致"},
      {{{"answer_quote", std::string(1001, 'a')}}, "文本长度应在 1000 字以内"},
      {{{"answer_quote", 3}}, "文本长度应在 1000 字以内"},
      {{{"answer_quote", " "}}, "请填写必填内容"},
      {{{"kind", "未找到支持"}, {"answer_quote", "<absent>"}}, "请填写必填内容"},
      {{{"page_quote", "<absent>"}}, "请填写必填内容"},
      {{{"kind", "逐字引用"}, {"page_quote", ""}}, "请填写必填内容"},
      {{{"page_quote", std::string(1001, 'a')}}, "文本长度应在 1000 字以内"},
      {{{"note", std::string(501, 'n')}}, "文本长度应在 500 字以内"},
      {{{"answer_quote", "续航可达十三小时"}}, "请保留回答和快照中能逐字核对的原句"},
      {{{"page_quote", "支持无线充电"}}, "请保留回答和快照中能逐字核对的原句"},
      {{{"kind", "未找到支持"}, {"page_quote", "支持无线充电"}}, "请保留回答和快照中能逐字核对的原句"},
      {{{"answer_quote", "续航可达  十二小时"}}, "请保留回答和快照中能逐字核对的原句"},
      {{{"kind", "逐字引用"}}, "逐字引用需从两侧选取同一段至少四字符的文字"},
      {{{"kind", "逐字引用"}, {"answer_quote", "十二小"}, {"page_quote", "十二小"}},
       "逐字引用需从两侧选取同一段至少四字符的文字"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.patch), c.error) << c.patch.dump();
  // Refusals happen before the insert, so the table stays empty.
  EXPECT_EQ(value("SELECT count(*) FROM source_review"), 0);
}

// Quotes and notes are stored trimmed, an absent page quote or a null note becomes empty text, and
// the verbatim case uses exactly four characters, the shortest allowed.
TEST_F(SourceReview, KindsQuotesAndTheRevisionLock) {
  struct Case {
    Json patch;
    Json stored;  // answer_quote, page_quote, note
  } cases[] = {
      {{{"kind", "逐字引用"}, {"answer_quote", " 十二小时 "}, {"page_quote", "十二小时"}}, {"十二小时", "十二小时", ""}},
      {{{"note", "  看过了 "}}, {"续航可达十二小时", "续航可达十二小时，支持快充", "看过了"}},
      {{{"kind", "未找到支持"}, {"page_quote", "<absent>"}, {"note", nullptr}}, {"续航可达十二小时", "", ""}},
  };
  // No verdict exists yet for this sample and page, which the request states as revision 0.
  std::int64_t revision = 0;
  for (const auto& c : cases) {
    // Every accepted verdict raises the pair's revision; the old one is stale.
    Json patch = c.patch;
    patch["revision"] = revision;
    std::int64_t id = dg::review_source(req(patch))["id"].get<std::int64_t>();
    EXPECT_EQ(rows("SELECT answer_quote,page_quote,note FROM source_review WHERE id=?", {id})[0],
              (Json{{"answer_quote", c.stored[0]}, {"page_quote", c.stored[1]}, {"note", c.stored[2]}}));
    // The creation time is the fixed clock, and the visit is the snapshot the server chose and the
    // request confirmed.
    EXPECT_EQ(rows("SELECT sample,site,visit,created FROM source_review WHERE id=?", {id})[0],
              (Json{{"sample", sid_}, {"site", page_}, {"visit", snap_}, {"created", NOW}}));
    // The patch still names the revision it was accepted with, which the row just stored has
    // replaced. The first round has revision 0 and skips this check.
    if (revision) {
      EXPECT_EQ(refused(patch), "已有更新的核对结果，请重新打开原文");
    }
    revision = id;
  }
  // A newer snapshot before the answer time makes the echoed visit stale.
  visit(page_, NOW - 1500, "新的正文：续航可达十二小时，支持快充。");
  EXPECT_EQ(refused({{"revision", revision}}), "快照已更新，请重新打开来源对照");
}

TEST_F(SourceReview, MissingSnapshot) {
  // Answered before the first usable fetch of its page.
  std::int64_t early = sample(body_, Json::array({cited("https://example.com/a/")}), NOW - 3000);
  // Earlier than the answer, but its body is empty and so it does not count. The fixture's
  // snapshot was taken 1000 seconds after this answer, which leaves none to choose.
  visit(page_, NOW - 4000, "", 200);
  struct Case {
    Json patch;
    std::string error;
  } cases[] = {
      {{{"kind", "表述相符"}, {"visit", "<absent>"}}, "该结论与可用的历史快照不一致"},
      {{{"visit", snap_}}, "快照已更新，请重新打开来源对照"},
      {{{"page_quote", "十二小时"}}, "请保留回答和快照中能逐字核对的原句"},
  };
  // The form in which a missing snapshot is accepted. The cases then break it in one way each: a
  // kind that needs a snapshot, a visit made after the answer, and a page quote with no page text
  // to look it up in.
  Json base{{"sample", early}, {"kind", "缺少快照"}, {"visit", nullptr}, {"page_quote", ""}};
  for (const auto& c : cases) {
    Json patch = base;
    patch.update(c.patch);
    EXPECT_EQ(refused(patch), c.error) << patch.dump();
  }
  Json patch = base;
  // With this kind the answer quote may be left out as well, and a missing visit key means the
  // same as null.
  patch["answer_quote"] = nullptr;
  patch["visit"] = "<absent>";
  Json id = dg::review_source(req(patch))["id"];
  // The visit is stored as null, which keeps the verdict apart from those that rest on a snapshot.
  EXPECT_EQ(rows("SELECT visit,kind,answer_quote FROM source_review WHERE id=?", {id})[0],
            (Json{{"visit", nullptr}, {"kind", "缺少快照"}, {"answer_quote", ""}}));
  // A sample without an answer time has no snapshot either.
  std::int64_t timeless = sample(body_, Json::array({cited("https://example.com/a")}), nullptr);
  base["sample"] = timeless;
  EXPECT_TRUE(dg::review_source(req(base))["id"].is_number_integer());
}

// ---------------------------------------------------- judgement summaries --

TEST_F(Diagnostics, JudgementMeta) {
  // Two samples with audits and one without, to show that the last is left out and not reported
  // with a count of zero.
  std::int64_t a = sample("a", Json::array()), b = sample("b", Json::array()), none = sample("c", Json::array());
  auto audit = [&](std::int64_t s, std::int64_t at, const std::string& method) {
    insert("INSERT INTO audit(sample,at,method,before,after) VALUES(?,?,?,'[]','[]')", {s, at, method});
  };
  audit(a, 300, "人工复核");
  // Inserted later but dated earlier than the first audit. The summary takes method and time from
  // the row with the highest id, so it shows 100 and not 300.
  audit(a, 100, "模型判定 · m1");  // newest by id, older by time
  audit(b, 50, "人工复核");
  auto meta = [&](const std::vector<std::int64_t>& ids) {
    return db::db(false, [&](db::Conn& c) { return dg::judgement_meta(c, ids); });
  };
  EXPECT_TRUE(meta({}).empty());
  // A repeated id is counted once and an unknown id is ignored, so five ids give two entries.
  auto got = meta({a, b, none, a, 999999});
  EXPECT_EQ(got.size(), 2u);
  // Comparing the serialised text also fixes the order of the keys.
  EXPECT_EQ(db::dump(got[a]), R"({"count":2,"method":"模型判定 · m1","at":100})");
  EXPECT_EQ(db::dump(got[b]), R"({"count":1,"method":"人工复核","at":50})");

  // Batches past SQLite's parameter limit are split and merged.
  std::vector<std::int64_t> many;
  // The filler ids lie far above those of the test's own rows and match nothing. The two real
  // samples are added last, so a lookup that stopped after its first batch would miss them.
  for (std::int64_t i = 1; i <= 40000; ++i) many.push_back(i + 1000000);
  many.push_back(b);
  many.push_back(a);
  got = meta(many);
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got[a]["count"], 2);
}

TEST(JudgeProfile, FirstLineDigestAndActual) {
  // The expected digest is worked out independently: the first six bytes of SHA-256, written as
  // twelve hex digits.
  auto digest = [](const std::string& s) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
    // Twelve digits and the terminating zero that the last snprintf writes.
    char hex[13];
    for (int i = 0; i < 6; ++i) snprintf(hex + 2 * i, 3, "%02x", md[i]);
    return std::string(hex, 12);
  };
  // Checks the helper itself against the well-known hash of empty input before it is used for the
  // expectations.
  EXPECT_EQ(digest(""), "e3b0c44298fc");
  struct Case {
    std::string prompt;
    Json actual;
    // A JSON array of the version argument, the configured model, the actual model and the digest
    // of the prompt's first line. Text after the first newline has no effect, so the first two
    // prompts give the same digest. The line is not trimmed: a trailing space or carriage return
    // changes the digest. An unknown actual model is written as empty text.
    std::string profile;
  } cases[] = {
      {"判定规则：明确推荐\n材料一", "m-2", R"([7,"m","m-2",")" + digest("判定规则：明确推荐") + "\"]"},
      {"判定规则：明确推荐\n别的材料\n", nullptr, R"([7,"m","",")" + digest("判定规则：明确推荐") + "\"]"},
      {"\n材料", "", R"([7,"m","","e3b0c44298fc"])"},
      {"无换行 ", "m", R"([7,"m","m",")" + digest("无换行 ") + "\"]"},
      {"首行\r\n材料", "m", R"([7,"m","m",")" + digest("首行\r") + "\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(dg::judge_profile(c.prompt, "m", c.actual, 7), c.profile) << c.prompt;
}

// ------------------------------------------------------------- alignment --

TEST_F(Diagnostics, AlignmentDocument) {
  // The tracking parameter is dropped from the key, so this page matches the same link as `page_`
  // and still gets a row and a snapshot of its own.
  std::int64_t twin = site(p_, "https://example.com/a?utm_source=feed");
  std::int64_t bare = site(p_, "https://example.com/bare");
  std::int64_t later = site(p_, "https://example.com/later");
  // The middle line is a footnote with an address. It is dropped when the answer is cut into
  // passages, so the excerpts below contain only the two sentences.
  std::string answer = "甲品牌的续航可达十二小时[2]。\n[2] https://example.com/a\n另一句话说得很长很长。";
  // Five links form four keys, because the last is the bare page again with a fragment. Three keys
  // belong to registered pages, which leaves one unregistered link, and the key shared by two
  // pages brings the rows to four.
  std::int64_t sid = sample(answer, Json::array({cited("https://example.com/a/", true, {"2"}),
                                                 cited("https://example.com/bare"), cited("https://example.com/later"),
                                                 cited("https://elsewhere.example/x"), cited("https://example.com/bare#f")}));
  // The final address differs by a slash and a fragment only, which the page key ignores, so this
  // does not count as redirected.
  std::int64_t v1 = visit(page_, NOW - 1100, "官网：甲品牌的续航可达十二小时。其他内容在此。", 200, "",
                          "https://example.com/a/#top");
  visit(twin, NOW - 1100, "跳转后的正文内容很长。", 200, "", "https://example.com/moved");
  // One second after the answer, so the row for this page stays without a snapshot.
  visit(later, NOW - 999, "答后才抓到的正文。");
  // Inserted later than the other visit of this page but fetched earlier. Time is compared before
  // the id, so it is not chosen.
  visit(twin, NOW - 1200, "更早的正文内容。");
  std::int64_t twin_visit = value("SELECT max(id) FROM visit WHERE site=? AND at=?", {twin, NOW - 1100}).get<std::int64_t>();
  // Verdicts of this pair, of another page and of another sample.
  Json r1 = dg::review_source(Json{{"kind", "未找到支持"}, {"p", p_}, {"sample", sid}, {"site", page_},
                                   {"revision", 0}, {"visit", v1}, {"answer_quote", "续航可达十二小时"}});
  Json r2 = dg::review_source(Json{{"kind", "逐字引用"}, {"p", p_}, {"sample", sid}, {"site", page_},
                                   {"revision", r1["id"]}, {"visit", v1}, {"answer_quote", "甲品牌的续航"},
                                   {"page_quote", "甲品牌的续航"}});
  // The revision belongs to a sample and a page together, so the first verdict on this page starts
  // at 0 although the sample already has two. No snapshot exists, and neither visit nor quotes are
  // needed.
  dg::review_source(Json{{"kind", "缺少快照"}, {"p", p_}, {"sample", sid}, {"site", bare}, {"revision", 0}});

  Json doc = dg::alignment(p_, sid);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sample", "at", "rows", "unregistered"}));
  EXPECT_EQ(doc["sample"], sid);
  EXPECT_EQ(doc["at"], NOW - 1000);
  EXPECT_EQ(doc["unregistered"], 1);
  ASSERT_EQ(doc["rows"].size(), 4u);
  const Json& a = doc["rows"][0];
  keys.clear();
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"site", "url", "visit", "at", "title", "final", "redirected", "suggestions",
                                            "sampleExcerpts", "pageExcerpts", "reviews"}));
  EXPECT_EQ(a["site"], page_);
  EXPECT_EQ(a["visit"], v1);
  EXPECT_EQ(a["at"], NOW - 1100);
  EXPECT_EQ(a["title"], "标题");
  EXPECT_FALSE(a["redirected"]);
  EXPECT_EQ(a["sampleExcerpts"], Json::array({"甲品牌的续航可达十二小时[2]。", "另一句话说得很长很长。"}));
  EXPECT_EQ(a["pageExcerpts"], Json::array({"官网：甲品牌的续航可达十二小时。", "其他内容在此。"}));
  ASSERT_EQ(a["suggestions"].size(), 1u);
  // The marker and the closing stop are removed before the text is looked up in the page, so the
  // verbatim part is shorter than the answer passage. The link lists marker "2", which sets the
  // flag.
  EXPECT_EQ(a["suggestions"][0], (Json{{"answer", "甲品牌的续航可达十二小时[2]。"},
                                       {"page", "官网：甲品牌的续航可达十二小时。"},
                                       {"verbatim", "甲品牌的续航可达十二小时"},
                                       {"marker", true}}));
  ASSERT_EQ(a["reviews"].size(), 2u);
  // Verdicts are listed with the newest first.
  EXPECT_EQ(a["reviews"][0]["id"], r2["id"]);
  EXPECT_EQ(a["reviews"][1]["id"], r1["id"]);
  // Fixes the exact fields and their order; the page quote left out of the request appears as
  // empty text.
  EXPECT_EQ(db::dump(a["reviews"][1]), R"({"id":)" + r1["id"].dump() + R"(,"visit":)" + std::to_string(v1) +
                                           R"(,"created":)" + std::to_string(NOW) +
                                           R"(,"kind":"未找到支持","answer_quote":"续航可达十二小时","page_quote":"","note":""})");

  const Json& t = doc["rows"][1];  // same key as page_, its own snapshot, redirected
  EXPECT_EQ(t["site"], twin);
  EXPECT_EQ(t["visit"], twin_visit);
  EXPECT_TRUE(t["redirected"]);
  EXPECT_EQ(t["reviews"], Json::array());
  EXPECT_EQ(t["sampleExcerpts"], a["sampleExcerpts"]);

  // Without a snapshot the fields taken from the page are null or empty, while the excerpts of the
  // answer are still filled in.
  for (std::size_t i : {2u, 3u}) {  // no snapshot at the answer time
    const Json& r = doc["rows"][i];
    EXPECT_EQ(r["site"], i == 2 ? bare : later);
    EXPECT_EQ(r["visit"], nullptr);
    EXPECT_EQ(r["at"], nullptr);
    EXPECT_EQ(r["title"], "");
    EXPECT_EQ(r["final"], "");
    EXPECT_FALSE(r["redirected"]);
    EXPECT_EQ(r["suggestions"], Json::array());
    EXPECT_EQ(r["pageExcerpts"], Json::array());
    EXPECT_EQ(r["sampleExcerpts"], a["sampleExcerpts"]);
  }
  // The verdict stored for this page appears in its row only.
  EXPECT_EQ(doc["rows"][2]["reviews"].size(), 1u);
  EXPECT_EQ(doc["rows"][3]["reviews"], Json::array());

  // Empty or unreadable final addresses count as redirected.
  std::int64_t odd = site(p_, "https://example.com/odd");
  std::int64_t s2 = sample("正文一句足够长。", Json::array({cited("https://example.com/odd")}));
  // A usable visit with an empty final address. It has no page key and so cannot equal the key of
  // the registered page.
  visit(odd, NOW - 1500, "正文", 200, "", "");
  EXPECT_TRUE(dg::alignment(p_, s2)["rows"][0]["redirected"]);
}

// Separates refusals from empty results. Unfinished answers and samples outside the project raise
// an error, while a finished answer without matching pages gives a document with no rows.
TEST_F(Diagnostics, AlignmentRefusalsAndEmptyDocuments) {
  std::int64_t queued = sample("正文", Json::array(), NOW, "queued");
  std::int64_t sid = sample("正文", Json::array({cited("https://elsewhere.example/"), cited("https://x.example/")}));
  std::int64_t broken = sample("正文", Json("[oops"));
  EXPECT_EQ(error_of<ValueError>([&] { dg::alignment(p_, queued); }), "只有已收到的有效回答可核对来源");
  EXPECT_EQ(error_of<ValueError>([&] { dg::alignment(other_, sid); }), "记录不存在或不属于当前项目");
  EXPECT_EQ(error_of<ValueError>([&] { dg::alignment(p_, 999999); }), "记录不存在或不属于当前项目");
  Json doc = dg::alignment(p_, sid);
  EXPECT_EQ(doc["rows"], Json::array());
  // Both links are cited and have keys, but neither belongs to a registered page.
  EXPECT_EQ(doc["unregistered"], 2);
  doc = dg::alignment(p_, broken);
  EXPECT_EQ(doc["rows"], Json::array());
  // Unreadable links count as none, so there is nothing to report as unregistered either.
  EXPECT_EQ(doc["unregistered"], 0);
}

}  // namespace
}  // namespace tav::testing
