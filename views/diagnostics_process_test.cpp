// The diagnostics road through the real kestrow: a local workspace on a free
// port with a fresh data directory; pages, samples and page snapshots are
// written straight into its database the way the web watches and the
// sampling queue would.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Hdrs = std::vector<std::pair<std::string, std::string>>;

// Runs a real server process in a temporary directory and reaches it in two ways: over HTTP, and
// through separate SQLite connections to the same database file. Check `started` before any other
// call, because the port and the database belong to a running server.
class Workspace {
 public:
  // Port 0 lets the system pick a free port, which is later read back from the process. The data
  // directory and HOME both lie in the temporary directory, so the server is not pointed at the
  // files of the user running the test.
  Workspace() {
    proc_ = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"},
                                      std::map<std::string, std::optional<std::string>>{
                                          {"ZELKOR_DATA", (dir_.path() / "data").string()},
                                          {"HOME", dir_.path().string()}});
    started = proc_->wait_started();
  }
  HttpReply get(const std::string& path) { return http(proc_->port(), request("GET", path)); }
  // Content-Length must be the byte count of the serialised text. size() gives that, whereas a
  // character count would be too small for the Chinese bodies used here.
  HttpReply post(const std::string& action, const Json& body) {
    std::string text = json::dump(body);
    return http(proc_->port(), request("POST", "/api/" + action,
                                       {{"X-ZELKOR", "1"}, {"Content-Length", std::to_string(text.size())}}, text));
  }
  // Runs one statement on the server's database; the new row id.
  std::int64_t sql(const std::string& statement) {
    sqlite3* db = nullptr;
    sqlite3_open((dir_.path() / "data" / "monitor.sqlite3").c_str(), &db);
    // The server has the same file open, so a statement may meet its lock. Waiting up to 15
    // seconds avoids a failure from ordinary contention.
    sqlite3_busy_timeout(db, 15000);
    char* message = nullptr;
    int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << statement;
    // The message is allocated by SQLite and has to be released by sqlite3_free, which accepts
    // null when the statement succeeded.
    sqlite3_free(message);
    // The last row id belongs to this connection, so inserts made by the server cannot disturb it,
    // and it has to be read before the close.
    std::int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_close(db);
    return id;
  }
  // The first column of the first row of `query` as an integer.
  std::int64_t scalar(const std::string& query) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    sqlite3_open((dir_.path() / "data" / "monitor.sqlite3").c_str(), &db);
    sqlite3_busy_timeout(db, 15000);
    sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr);
    // A query that does not compile leaves the statement null, and it gives -1 just as a query
    // without rows does. An SQL NULL in the first column reads as 0 instead.
    std::int64_t v = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
  }
  std::string err() const { return proc_->err(); }
  bool started = false;

 private:
  // Members are destroyed in reverse order, so declaring the directory first means the process
  // object goes away before the directory it works in.
  TempDir dir_;
  std::unique_ptr<Kestrow> proc_;
};

// Does not let a parse error escape. An unreadable body becomes a JSON string with its first 80
// bytes, so the failing assertion shows what the server sent. Check for an object before indexing
// by key, as the error cases below do.
Json body_of(const HttpReply& r) {
  try {
    return json::parse(r.body);
  } catch (...) {
    return Json("<not json: " + r.body.substr(0, 80) + ">");
  }
}

// Follows one project through the HTTP interface: set it up, record a change, read the alignment,
// store a verdict, then try the error cases. Each stage uses ids from the one before, which is why
// the setup checks are ASSERTs.
TEST(DiagnosticsProcess, ChangesVerdictsAndAlignment) {
  Workspace w;
  ASSERT_TRUE(w.started) << w.err();
  HttpReply made = w.post("project", Json{{"name", "诊断项目"}, {"brand", "本品牌"}});
  ASSERT_EQ(made.status, 200) << made.body;
  // Kept as digits because it is pasted into SQL and query strings; JSON bodies convert it back to
  // a number.
  const std::string p = body_of(made)["id"].dump();
  Json questions = body_of(w.post("questions", Json{{"p", std::stoll(p)}, {"items", {"续航怎么样", "价格贵吗"}}}));
  ASSERT_TRUE(questions.contains("ids")) << questions.dump();

  // Inserted before the other page, so it has the lower id and comes first in the rows. It gets no
  // visit.
  std::int64_t later = w.sql("INSERT INTO site(p,url,type,owner,target,period,due) VALUES(" + p +
                             ",'https://example.com/z','page','own',0,86400,0)");
  std::int64_t page = w.sql("INSERT INTO site(p,url,type,owner,target,period,due) VALUES(" + p +
                            ",'https://example.com/a/','page','own',0,86400,0)");
  std::int64_t job =
      w.sql("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(" + p + ",'j','t',0,'{}','{}')");
  // The answer time is 1000. All three links are cited: the first two belong to registered pages,
  // the second despite its missing final slash, and the third has no page, which gives the
  // `unregistered` count of 1.
  std::int64_t sample = w.sql(
      "INSERT INTO sample(job,q,platform,model,round,due,state,config,at,body,refs) VALUES(" + std::to_string(job) +
      "," + questions["ids"][0].dump() +
      ",'api','m',1,0,'done','{}',1000,'续航可达十二小时[1]。另有说明文字。',"
      "'[{\"url\":\"https://example.com/z\",\"cited\":true},{\"url\":\"https://example.com/a\",\"cited\":true,"
      "\"markers\":[\"1\"]},{\"url\":\"https://other.example/\",\"cited\":true}]')");
  std::int64_t snap = w.sql("INSERT INTO visit(site,at,status,final,title,body,digest,change,chain,error) VALUES(" +
                            std::to_string(page) +
                            ",990,200,'https://example.com/a','产品页','产品页：续航可达十二小时。','','','[]','')");
  // Fetched one second after the answer, so it must not be chosen although it is the newest visit.
  // The one at 990 is the page as it stood at answer time.
  w.sql("INSERT INTO visit(site,at,status,final,title,body,digest,change,chain,error) VALUES(" + std::to_string(page) +
        ",1001,200,'https://example.com/a','产品页','答后的正文。','','','[]','')");

  // A content change sent twice with one token is stored once.
  Json change{{"p", std::stoll(p)}, {"site", page}, {"at", 900}, {"days", 14}, {"note", "更新了续航说明"},
              {"token", "once"}, {"metric", "mention"}, {"questions", questions["ids"]}};
  HttpReply first = w.post("content_change", change);
  ASSERT_EQ(first.status, 200) << first.body;
  // Repeating a request with the same token and content returns the first reply, so a client may
  // resend after a lost response.
  HttpReply again = w.post("content_change", change);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(body_of(again), body_of(first));
  EXPECT_EQ(w.scalar("SELECT count(*) FROM content_change WHERE p=" + p), 1);
  // A reused token with different content is refused rather than overwriting the stored record.
  change["note"] = "别的说明";
  HttpReply clash = w.post("content_change", change);
  EXPECT_EQ(clash.status, 400);
  EXPECT_EQ(body_of(clash), (Json{{"error", "该操作已记录，请重新打开新增窗口"}}));

  // The alignment document, rows in site order.
  const std::string path = "/api/source_alignment?p=" + p + "&id=" + std::to_string(sample);
  HttpReply aligned = w.get(path);
  ASSERT_EQ(aligned.status, 200) << aligned.body;
  Json doc = body_of(aligned);
  EXPECT_EQ(doc["sample"], sample);
  EXPECT_EQ(doc["at"], 1000);
  EXPECT_EQ(doc["unregistered"], 1);
  ASSERT_EQ(doc["rows"].size(), 2u);
  EXPECT_EQ(doc["rows"][0]["site"], later);
  // A cited page without a snapshot still gets its row, with a null visit.
  EXPECT_EQ(doc["rows"][0]["visit"], nullptr);
  const Json& row = doc["rows"][1];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"site", "url", "visit", "at", "title", "final", "redirected", "suggestions",
                                            "sampleExcerpts", "pageExcerpts", "reviews"}));
  EXPECT_EQ(row["visit"], snap);
  EXPECT_EQ(row["suggestions"][0]["verbatim"], "续航可达十二小时");
  // The answer sentence ends in "[1]" and the stored link lists "1" among its markers, hence the
  // flag.
  EXPECT_EQ(row["suggestions"][0]["marker"], true);
  EXPECT_EQ(row["reviews"], Json::array());

  // A verdict against the document's revision is stored; one against the
  // stale revision is refused.
  Json verdict{{"kind", "逐字引用"},   {"p", std::stoll(p)},     {"sample", sample},
               {"site", page},        {"revision", 0},           {"visit", row["visit"]},
               {"answer_quote", "续航可达十二小时"}, {"page_quote", "续航可达十二小时"}};
  HttpReply stored = w.post("source_review", verdict);
  ASSERT_EQ(stored.status, 200) << stored.body;
  // The first post was made against revision 0, meaning no verdict yet. Storing it moved the
  // revision on, so the identical body is now out of date.
  HttpReply stale = w.post("source_review", verdict);
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(body_of(stale), (Json{{"error", "已有更新的核对结果，请重新打开原文"}}));
  Json reviews = body_of(w.get(path))["rows"][1]["reviews"];
  ASSERT_EQ(reviews.size(), 1u);
  EXPECT_EQ(reviews[0]["id"], body_of(stored)["id"]);

  // Error cases of the route.
  struct Case {
    std::string query;
    std::string error;  // empty: any text
  } cases[] = {
      {"?p=" + p, "'id'"},
      {"?id=" + std::to_string(sample), "'p'"},
      {"?p=" + p + "&id=abc", ""},
      {"?p=" + p + "&id=999999", "记录不存在或不属于当前项目"},
      {"?p=999999&id=" + std::to_string(sample), "记录不存在或不属于当前项目"},
  };
  // Missing parameters, malformed ids and records of other projects all answer with status 400 and
  // a JSON object holding an error text. The text is compared only where the case gives one.
  for (const auto& c : cases) {
    HttpReply r = w.get("/api/source_alignment" + c.query);
    EXPECT_EQ(r.status, 400) << c.query << " " << r.body;
    Json e = body_of(r);
    ASSERT_TRUE(e.is_object() && e["error"].is_string()) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(e["error"], c.error) << c.query;
    }
  }
}

}  // namespace
}  // namespace tav::testing
