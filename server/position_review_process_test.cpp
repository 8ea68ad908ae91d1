// Process-level test of the position review: the real kestrow on a fresh
// data directory, a saved answer written into its database, two revisions
// and a refusal through "position_review" over HTTP, then the stored rows.
#include <gtest/gtest.h>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

const std::string TOKEN = "test-access-token-0123456789abcdef";
// Counted in characters, "Jabra Speak 750" occurs at 11 and again at 48, with "Poly Sync 20" at 30
// between them. In UTF-8 bytes the second mention would be at 62, so the offsets below are
// character offsets.
const std::string BODY = "## 推荐型号\n1. Jabra Speak 750\n2. Poly Sync 20\n\n首选是 Jabra Speak 750。\n";

TEST(KestrowPositionReview, TwoRevisionsOverHttp) {
  // Declared first so it is destroyed last: the connection closes and the server object goes
  // before the directory they use.
  TempDir dir;
  const auto data = dir.path() / "data";
  Kestrow k({"--port", "0"}, {{"ZELKOR_DATA", data.string()},
                              {"HOME", dir.path().string()},
                              {"ZELKOR_AUTH_TOKEN", TOKEN}});
  // Must come before the first request and before the database is opened, since the inserts below
  // create no tables themselves.
  ASSERT_TRUE(k.wait_started()) << k.err();
  auto post = [&](const std::string& action, const Json& body) {
    std::string text = json::dump(body);
    return http(k.port(), request("POST", "/api/" + action,
                                  {{"Authorization", "Bearer " + TOKEN},
                                   {"X-ZELKOR", "1"},
                                   {"Content-Length", std::to_string(text.size())}},
                                  text));
  };
  HttpReply made = post("project", {{"name", "复核项目"}, {"brand", "Jabra"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const Json p = json::parse(made.body)["id"];

  // The saved answer, as a finished sample would leave it.
  db::Conn c(data / "monitor.sqlite3");
  c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'问题','问题','[]','[]','')", {p});
  // Read before the next insert on this connection replaces it; the snapshot and the sample row
  // both need this id.
  const std::int64_t q = c.lastrowid();
  // A snapshot of the shape jobs freeze (the answer's dashboard payload is
  // rebuilt with each review).
  Json snapshot = {
      {"units", Json::array()},
      {"company", ""},
      {"entities",
       {{{"id", 1}, {"kind", "brand"}, {"side", "own"}, {"parent", nullptr}, {"line", nullptr}, {"name", "Jabra"}},
        {{"id", 2}, {"kind", "model"}, {"side", "own"}, {"parent", 1}, {"line", nullptr}, {"name", "Speak 750"},
         {"aliases", {"Jabra Speak 750"}}},
        {{"id", 3}, {"kind", "brand"}, {"side", "rival"}, {"parent", nullptr}, {"line", nullptr}, {"name", "Poly"}}}},
      {"lines", Json::array()},
      {"sites", Json::array()},
      {"questions", {{{"id", q}, {"body", "问题"}, {"lines", "[]"}, {"targets", "[]"}, {"tag", ""}}}}};
  c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'任务','t1',0,'{}',?)",
            {p, json::dump(snapshot)});
  const std::int64_t job = c.lastrowid();
  c.execute("INSERT INTO sample(job,q,platform,model,round,due,state,config,body,channel) "
            "VALUES(?,?,'网页','m',1,0,'done','{}',?,'web')",
            {job, q, BODY});
  const std::int64_t sid = c.lastrowid();
  // Queries afresh on each call and gives null while the sample has no dashboard row, so a missing
  // row can be compared like a value.
  auto rev = [&] {
    auto cur = c.execute("SELECT rev FROM dashboard_sample WHERE sample=?", {sid});
    return cur.next() ? cur[0] : Json();
  };
  const Json rev0 = rev();

  // Revision 0 means no review is stored yet. The order is the reverse of the list in the answer:
  // start 48 picks the mention of Jabra in the closing sentence, after Poly at 30, not the one at
  // 11.
  HttpReply first = post("position_review", {{"p", p},
                                             {"sample", sid},
                                             {"revision", 0},
                                             {"status", "ordered"},
                                             {"entries", {{{"raw", "Poly Sync 20"}}, {{"raw", "Jabra Speak 750"}, {"start", 48}}}},
                                             {"reason", "顺序"}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, R"({"ok":true,"revision":1})");
  const Json rev1 = rev();
  ASSERT_FALSE(rev1.is_null());
  EXPECT_NE(rev1, rev0);

  // A stale revision is refused and leaves the rows as they were.
  HttpReply stale = post("position_review", {{"p", p}, {"sample", sid}, {"revision", 0}, {"preference", "none"}});
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(json::parse(stale.body), (Json{{"error", "这条名单已有新的复核记录，请重新打开"}}));
  EXPECT_EQ(rev(), rev1);
  // The revision is current here, so the missing sample is what gets this refused.
  HttpReply no_sample = post("position_review", {{"p", p}, {"revision", 1}});
  EXPECT_EQ(no_sample.status, 400);
  EXPECT_EQ(json::parse(no_sample.body)["error"], "'sample'");

  // Sends neither status nor entries: the checks below expect both to be carried over from
  // revision 1.
  HttpReply second = post("position_review", {{"p", p},
                                              {"sample", sid},
                                              {"revision", 1},
                                              {"preference", "yes"},
                                              {"choices", {{{"raw", "Jabra Speak 750"}, {"evidence", "首选是 Jabra Speak 750。"}}}}});
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.body, R"({"ok":true,"revision":2})");
  EXPECT_GT(rev().get<std::int64_t>(), rev1.get<std::int64_t>());

  Json rows = db::rows(c, "SELECT revision,value,reason FROM position_review WHERE sample=? ORDER BY revision", {sid});
  // Exactly two rows also shows that neither refused request stored a review.
  ASSERT_EQ(rows.size(), 2u);
  Json v1 = json::parse(rows[0]["value"].get<std::string>());
  Json v2 = json::parse(rows[1]["value"].get<std::string>());
  EXPECT_EQ(rows[0]["reason"], "顺序");
  // A reason belongs to its own revision; one left out is stored empty, not inherited.
  EXPECT_EQ(rows[1]["reason"], "");
  std::vector<std::string> keys;
  for (auto& [key, _] : v2.items()) keys.push_back(key);
  // Compares order as well as names, so it relies on Json keeping insertion order: the carried
  // fields come first, this request's own last.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "entries", "kind", "ruleVersion", "priorSummary", "revision",
                                            "preference", "choices"}));
  // Poly is in the snapshot only as a brand, so this product matches no entity and is keyed by its
  // lowercased text. The next entry equals an alias of entity 2, hence "e:2".
  EXPECT_EQ(v1["entries"][0]["key"], "x:poly sync 20") << v1.dump();
  EXPECT_EQ(v1["entries"][1]["key"], "e:2");
  EXPECT_EQ(v1["entries"][1]["start"], 48);
  EXPECT_EQ(v2["entries"], v1["entries"]);
  EXPECT_EQ(v2["priorSummary"]["revision"], 1);
  // The summary lists the keys of the previous revision's entries in their reviewed order.
  EXPECT_EQ(v2["priorSummary"]["items"], (Json{"x:poly sync 20", "e:2"}));
  EXPECT_EQ(v2["choices"][0]["key"], "e:2");
  EXPECT_EQ(v2["revision"], 2);
}

}  // namespace
}  // namespace tav::testing
