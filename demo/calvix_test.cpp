// Tests of the portfolio demo data: the additions a first start makes, the
// starts that add nothing, and the one-time correction of brand claim labels.
#include <gtest/gtest.h>

#include "demo/calvix.h"
#include "demo/testing/demo_db.h"

namespace tav::calvix {
namespace {

using testing::DemoDb;

// Its own suite name: the folder's tests share one program with the seed tests.
class CalvixDb : public DemoDb {};

// Checks the rows the fixture's start-up left behind, table by table, and then starts up once
// more. Expected values are built from ids looked up here, since ids are assigned by the database.
TEST_F(CalvixDb, PortfolioAdditionsOfTheFirstStart) {
  const Json p = pid();
  auto id_of = [&](const std::string& name) { return value("SELECT id FROM entity WHERE p=? AND name=?", {p, name}); };
  const Json own = id_of("栖序"), second = id_of("弧光"), d4 = id_of("D4");
  // Fatal on purpose: the queries below bind this id, so going on without it would only bury the
  // real cause under follow-up failures.
  ASSERT_FALSE(second.is_null());
  // Comparing dumped text also checks the column order and value types. The aliases are stored as
  // JSON text, so they appear as a quoted string and not as an array.
  EXPECT_EQ(db::dump(rows("SELECT kind,side,parent,line,aliases,active FROM entity WHERE id=?", {second})),
            R"([{"kind":"brand","side":"own","parent":null,"line":null,"aliases":"[]","active":1}])");
  const Json lines = rows("SELECT id FROM line WHERE p=? ORDER BY id", {p});
  const Json d4_line = value("SELECT line FROM entity WHERE id=?", {d4});
  // group_concat folds each unit's links into one comma-joined text, which is why the expected
  // side joins dumped ids by hand. The first unit covers both own brands and both lines, the
  // second only the second brand and the line of D4.
  EXPECT_EQ(db::dump(rows("SELECT u.name,(SELECT group_concat(brand) FROM unit_brand WHERE unit=u.id) b,"
                          "(SELECT group_concat(line) FROM unit_line WHERE unit=u.id) l FROM org_unit u ORDER BY id")),
            db::dump(Json::array(
                {{{"name", "栖序办公"},
                  {"b", own.dump() + "," + second.dump()},
                  {"l", lines[0]["id"].dump() + "," + lines[1]["id"].dump()}},
                 {{"name", "弧光互联"}, {"b", second.dump()}, {"l", d4_line.dump()}}})));
  EXPECT_EQ(db::dump(rows("SELECT * FROM model_brand")),
            db::dump(Json::array({{{"model", d4}, {"brand", second}}})));
  EXPECT_EQ(db::dump(rows("SELECT * FROM brand_line")), db::dump(Json::array({{{"brand", second}, {"line", d4_line}}})));
  const Json sites = rows("SELECT id FROM site ORDER BY id");
  // The whole table is compared, so a link for any further site would fail the test as well.
  EXPECT_EQ(db::dump(rows("SELECT * FROM site_entity ORDER BY site")),
            db::dump(Json::array({{{"site", sites[0]["id"]}, {"entity", own}}, {{"site", sites[1]["id"]}, {"entity", d4}}})));

  for (const Json& job : rows("SELECT snapshot FROM job WHERE p=?", {p})) {
    Json snap = json::parse(job["snapshot"].get<std::string>());
    // The eight seeded entities plus the second brand, which is appended last and therefore sits
    // at index 8. The assertion also protects the indexing below.
    ASSERT_EQ(snap["entities"].size(), 9u);
    EXPECT_EQ(snap["entities"][8]["name"], "弧光");
    ASSERT_EQ(snap["units"].size(), 2u);
    EXPECT_EQ(snap["units"][1]["brands"], Json::array({second}));
    EXPECT_EQ(snap["sites"][0]["entity"], own);
    EXPECT_EQ(snap["sites"][1]["entity"], d4);
    for (const Json& e : snap["entities"]) {
      // D4 is shared: its snapshot entry lists the original brand first and the second brand after
      // it.
      if (e["id"] == d4) {
        EXPECT_EQ(e["brands"], Json::array({own, second}));
      }
    }
  }

  // Reasoning and search details.
  for (const Json& s : rows("SELECT id,state,config,info FROM sample WHERE model='DS-A'")) {
    // Only a fragment is searched for, because the config may hold other keys too.
    EXPECT_NE(s["config"].get<std::string>().find(R"("thinking":"on")"), std::string::npos);
    if (s["state"] == "done") {
      // The full text is compared, so key order counts. The total is 24 + 98 = 122; the 32
      // reasoning tokens are not added on top.
      EXPECT_EQ(s["info"], R"({"net":"off","outcome":"answer","usage":{"prompt_tokens":24,"completion_tokens":98,)"
                           R"("reasoning_tokens":32,"total_tokens":122},"reasoning_trace":true})");
    } else if (s["state"] == "uncertain" || s["state"] == "failed") {
      EXPECT_EQ(s["info"], "{}");
    }
  }
  for (const Json& s : rows("SELECT id,state,config,info FROM sample WHERE model='W-A' AND state!='failed'")) {
    EXPECT_NE(s["config"].get<std::string>().find(R"("mode":"auto")"), std::string::npos);
    // The sample id decides whether a search took place: id 9 gives 9 % 3 = 0, so "no" and zero
    // calls, while id 10 gives remainder 1, so "yes" and one call.
    const int n = s["id"].get<std::int64_t>() % 3 ? 1 : 0;
    Json info = json::parse(s["info"].get<std::string>());
    EXPECT_EQ(info["net"], n ? "yes" : "no");
    EXPECT_EQ(info["search_calls"], n);
    EXPECT_EQ(info["usage"]["search_calls"], n);
    EXPECT_EQ(info["usage"]["search_basis"], "reported");
  }

  // The demo event: the newest qualifying done samples, at most four.
  Json event = rows("SELECT * FROM event WHERE title='D4 · AI 回答使用反馈'");
  ASSERT_EQ(event.size(), 1u);
  EXPECT_EQ(event[0]["note"], "虚构演示。关联回答中包含已归属到 D4 的负向或褒贬并存评价。");
  EXPECT_EQ(event[0]["status"], "待核对");
  // Newest first, so linked[0] carries the time that the event must show as both created and
  // updated.
  Json linked = rows("SELECT s.at FROM event_sample e JOIN sample s ON s.id=e.sample WHERE e.event=? ORDER BY s.at DESC",
                     {event[0]["id"]});
  ASSERT_GE(linked.size(), 1u);
  ASSERT_LE(linked.size(), 4u);
  EXPECT_EQ(event[0]["created"], linked[0]["at"]);
  EXPECT_EQ(event[0]["updated"], linked[0]["at"]);
  EXPECT_EQ(value("SELECT count(*) FROM portfolio_seed WHERE p=?", {p}), 1);
  EXPECT_EQ(value("SELECT count(*) FROM dashboard_sample WHERE p=? AND payload IS NOT NULL", {p}), 0);

  // A later start adds nothing.
  const std::string before = demo_rows();
  // Plain counts expose duplicated additions, next to the comparison of the demo rows' content.
  const std::string counts = "SELECT (SELECT count(*) FROM entity),(SELECT count(*) FROM org_unit),"
                             "(SELECT count(*) FROM event_sample),(SELECT count(*) FROM portfolio_seed)";
  const Json totals = rows(counts);
  // Runs the start-up path again on the same database, where the portfolio_seed row now exists and
  // must keep the seeding from repeating.
  db::initialize();
  EXPECT_EQ(rows(counts), totals);
  EXPECT_EQ(demo_rows(), before);
}

// Each case breaks one precondition and expects no write at all. The last part breaks a later
// requirement, which must raise an error instead of being skipped.
TEST_F(CalvixDb, PortfolioSeedingNeedsAnUnmarkedDemoWithItsFourteenJobs) {
  struct Case {
    const char* name;
    std::string script;
  };
  const std::string unmark = "DELETE FROM portfolio_seed;";
  // Apart from the first case, every script drops the marker first, so that only the condition
  // named in the case can hold the seeding back. Thirteen jobs are reached by moving one job to a
  // new project, not by deleting it.
  const std::vector<Case> cases = {
      {"marked already", ""},
      {"no demo project", unmark + "UPDATE project SET demo=0;"},
      {"other names", unmark + "UPDATE project SET brand='x';"},
      {"thirteen jobs", unmark + "INSERT INTO project(name,brand,created) VALUES('x','y',1);"
                                 "UPDATE job SET p=last_insert_rowid() WHERE token='demo-day-13';"},
      {"a job under another token", unmark + "UPDATE job SET token='other' WHERE token='demo-day-13';"},
      {"a fifteenth job", unmark + "INSERT INTO job(p,name,token,created,config,snapshot) SELECT p,'x','extra',1,'{}','{}' "
                                   "FROM job LIMIT 1;"},
  };
  for (const auto& c : cases) {
    // A new connection and a rolled-back transaction per case keep one script's changes from
    // reaching the next case.
    db::Conn conn(db::database_path());
    conn.execute("BEGIN");
    conn.executescript(c.script);
    // Read after the script has run, so its own changes are already counted. SQLite's total only
    // grows, so an equal value afterwards means that seed inserted, updated and deleted nothing.
    const int changes = sqlite3_total_changes(conn.raw());
    seed(conn);
    EXPECT_EQ(sqlite3_total_changes(conn.raw()), changes) << c.name;
    conn.rollback();
  }
  // A demo project without its own model D4 fails, and nothing stays.
  db::Conn conn(db::database_path());
  conn.execute("BEGIN");
  // The marker is gone and the job tokens are intact, so seeding gets past its early exits and
  // fails on the missing model.
  conn.executescript(unmark + "UPDATE entity SET name='D5' WHERE name='D4';");
  EXPECT_THROW(seed(conn), std::runtime_error);
  // seed leaves the transaction to its caller, so the rollback here discards the script and
  // anything written before the error.
  conn.rollback();
}

TEST_F(CalvixDb, LabelCorrectionRunsOnceAndAuditsTheReviewedExample) {
  const Json p = pid();
  const Json own = value("SELECT id FROM entity WHERE p=? AND name='栖序'", {p});
  const Json model = value("SELECT id FROM entity WHERE p=? AND name='S20 Pro'", {p});
  // The reviewed example is found through its audit row, since no fixed id is known.
  const Json reviewed = value("SELECT sample FROM audit WHERE method='人工复核 · 演示'");
  const Json other = value("SELECT id FROM sample WHERE state='done' AND id!=? ORDER BY id LIMIT 1", {reviewed});
  const Json failed = value("SELECT id FROM sample WHERE state='failed' LIMIT 1");
  // Builds the pair the correction looks for: a model and its brand, both explicitly recommended
  // on the same evidence. Only the brand claim's method varies, because it decides whether a
  // reason is added.
  auto claims = [&](const std::string& brand_method) {
    return db::dump(Json::array({{{"id", model}, {"action", "明确推荐"}, {"evidence", "e"}, {"method", "演示标注"}},
                                 {{"id", own}, {"action", "明确推荐"}, {"evidence", "e"}, {"method", brand_method}}}));
  };
  const std::string reviewed_text = claims("人工复核"), other_text = claims("演示标注");
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE sample SET claims=? WHERE id=?", {reviewed_text, reviewed});
    c.execute("UPDATE sample SET claims=? WHERE id=?", {other_text, other});
    // The failed sample gets claims that would qualify, to show that only done samples are
    // relabelled.
    c.execute("UPDATE sample SET claims=? WHERE id=?", {other_text, failed});
    // Replacing the config removes any entityAttribution marker set at start-up, so the correction
    // can run again.
    c.execute("UPDATE job SET config='' WHERE token='demo-day-0' AND p=?", {p});
  });
  // Taken after the updates above, so it includes the claims just planted in the failed sample.
  const std::string untouched = db::dump(rows("SELECT id,claims FROM sample WHERE id NOT IN (?,?) ORDER BY id",
                                              {reviewed, other}));
  db::db(true, [](db::Conn& c) { correct_example_labels(c); });

  Json fixed_reviewed = json::parse(value("SELECT claims FROM sample WHERE id=?", {reviewed}).get<std::string>());
  EXPECT_EQ(fixed_reviewed[0]["action"], "明确推荐");
  EXPECT_EQ(fixed_reviewed[1]["action"], "无推荐");
  EXPECT_EQ(fixed_reviewed[1]["reason"], "原句点名了品牌，首选对象是具体型号。");
  Json fixed_other = json::parse(value("SELECT claims FROM sample WHERE id=?", {other}).get<std::string>());
  EXPECT_EQ(fixed_other[1]["action"], "无推荐");
  EXPECT_FALSE(fixed_other[1].contains("reason"));
  EXPECT_EQ(db::dump(rows("SELECT id,claims FROM sample WHERE id NOT IN (?,?) ORDER BY id", {reviewed, other})),
            untouched);
  Json audit = rows("SELECT sample,before,after FROM audit WHERE method='演示归属校正'");
  // Two samples were relabelled, but only the one with the manual review gets an audit row.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["sample"], reviewed);
  EXPECT_EQ(audit[0]["before"], reviewed_text);
  EXPECT_EQ(audit[0]["after"], value("SELECT claims FROM sample WHERE id=?", {reviewed}));
  EXPECT_EQ(value("SELECT config FROM job WHERE token='demo-day-0'"), R"({"entityAttribution":1})");

  // Marked: a second run changes nothing.
  db::db(true, [&](db::Conn& c) { c.execute("UPDATE sample SET claims=? WHERE id=?", {other_text, other}); });
  db::db(true, [](db::Conn& c) {
    const int changes = sqlite3_total_changes(c.raw());
    correct_example_labels(c);
    EXPECT_EQ(sqlite3_total_changes(c.raw()), changes);
  });
  // Without the portfolio marker there is nothing to correct.
  exec("DELETE FROM portfolio_seed; UPDATE job SET config='{}' WHERE token='demo-day-0';");
  db::db(true, [](db::Conn& c) {
    const int changes = sqlite3_total_changes(c.raw());
    correct_example_labels(c);
    EXPECT_EQ(sqlite3_total_changes(c.raw()), changes);
  });
}

}  // namespace
}  // namespace tav::calvix
