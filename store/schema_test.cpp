// Tests of what the schema script itself guarantees: connection bindings and
// their triggers, entity identity, column defaults, and the cache triggers
// that other modules' tables rely on.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/db.h"
#include "store/schema.h"
#include "demo/testing/demo_db.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

using tav::testing::TempDir;

// Each test builds a new database with the real initialize() and then works on it in plain SQL, so
// what it sees comes from the constraints, defaults and triggers rather than from the modules' own
// write code.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root must be set before initialize(), so that the database is built in this test's own
    // directory.
    set_root(dir_.path());
    initialize();
  }
  Json q(const std::string& sql, const Args& args = {}) {
    return db(false, [&](Conn& c) { return rows(c, sql, args); });
  }
  void x(const std::string& sql) {
    db(true, [&](Conn& c) { c.executescript(sql); });
  }
  // Gives a null Json when the account has no binding, so is_string() in the tests also proves
  // that the row exists.
  Json identity(int account) {
    Json r = q("SELECT identity FROM account_binding WHERE account=?", {account});
    return r.empty() ? Json() : r[0]["identity"];
  }
  TempDir dir_;
};

// The identity is 16 random bytes in hexadecimal, hence 32 characters. It must survive edits of
// the other columns and change when the connection points elsewhere.
TEST_F(SchemaTest, ConnectionBindingFollowsKindAndBaseOnly) {
  x("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(1,'a','compatible','http://h','[]','{}','{}')");
  Json first = identity(1);
  ASSERT_TRUE(first.is_string());
  EXPECT_EQ(first.get<std::string>().size(), 32u);
  x("UPDATE account SET name='b',models='[\"m\"]',limits='{}',prices='{}',paused=1,failures=3 WHERE id=1");
  // This update names both watched columns, so the trigger event occurs, but the WHEN clause finds
  // equal values and keeps the identity.
  x("UPDATE account SET base='http://h',kind='compatible' WHERE id=1");
  EXPECT_EQ(identity(1), first);
  x("UPDATE account SET base='http://other' WHERE id=1");
  Json second = identity(1);
  EXPECT_NE(second, first);
  x("UPDATE account SET kind='ollama' WHERE id=1");
  EXPECT_NE(identity(1), second);
  // The binding goes through ON DELETE CASCADE, which SQLite applies only on a connection with
  // foreign keys enabled.
  x("DELETE FROM account WHERE id=1");
  EXPECT_TRUE(q("SELECT * FROM account_binding").empty());
}

TEST_F(SchemaTest, ConnectionsFromBeforeTheBindingsGetOneEachAtTheNextStart) {
  // Recreates a database without bindings. The insert trigger has to go before the accounts are
  // added, since it would write to the dropped table and make the inserts fail.
  x("DROP TRIGGER account_binding_insert;DROP TABLE account_binding;"
    "INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(1,'a','x','','[]','{}','{}');"
    "INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(2,'b','x','','[]','{}','{}');");
  // The INSERT from SELECT in the schema draws a random value for each account row, so the two
  // identities differ.
  initialize();
  Json one_id = identity(1);
  EXPECT_TRUE(one_id.is_string());
  EXPECT_NE(identity(2), one_id);
  // A further start finds both rows present, and OR IGNORE leaves them as they are.
  initialize();
  EXPECT_EQ(identity(1), one_id);
  EXPECT_EQ(q("SELECT count(*) AS n FROM account_binding")[0]["n"], 2);
}

TEST_F(SchemaTest, EntityIdentityTreatsMissingParentAndLineAlike) {
  testing::remove_demo();  // the rows below use fixed ids
  x("INSERT INTO project(id,name,brand,created) VALUES(10,'p','b',1);"
    "INSERT INTO line(id,p,name) VALUES(1,10,'l1');INSERT INTO line(id,p,name) VALUES(2,10,'l2');"
    "INSERT INTO entity(id,p,kind,side,name) VALUES(1,10,'brand','own','A');"
    "INSERT INTO entity(id,p,kind,side,name) VALUES(2,10,'brand','rival','B');"
    "INSERT INTO entity(id,p,kind,side,name,parent,line) VALUES(3,10,'model','own','M',1,1);");
  // With no parent and no line, the index key is (10,'brand','own','A',0,0), the same as that of
  // entity 1.
  EXPECT_THROW(x("INSERT INTO entity(p,kind,side,name) VALUES(10,'brand','own','A')"), IntegrityError);
  EXPECT_THROW(x("INSERT INTO entity(p,kind,side,name,parent,line) VALUES(10,'model','own','M',1,1)"),
               IntegrityError);
  // The same model name is accepted when one part of the key differs: here the line, then the side
  // and parent, then for brand B the side alone.
  x("INSERT INTO entity(p,kind,side,name,parent,line) VALUES(10,'model','own','M',1,2)");
  x("INSERT INTO entity(p,kind,side,name,parent,line) VALUES(10,'model','rival','M',2,1)");
  x("INSERT INTO entity(p,kind,side,name) VALUES(10,'brand','own','B')");
  // No entity 99 exists, so this fails on the foreign key and not on the unique index.
  EXPECT_THROW(x("INSERT INTO entity(p,kind,side,name,parent) VALUES(10,'model','own','X',99)"), IntegrityError);
  x("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(10,'q','n','[]','[]','t')");
  // Only norm repeats here; the body differs, which shows that the normalised text decides what is
  // a duplicate.
  EXPECT_THROW(x("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(10,'q2','n','[]','[]','t')"),
               IntegrityError);
}

TEST_F(SchemaTest, ColumnDefaults) {
  testing::remove_demo();  // the rows below use fixed ids
  x("INSERT INTO project(id,name,brand,created) VALUES(10,'p','b',1);"
    "INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(1,10,'q','n','[]','[]','t');"
    "INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(1,10,'j','t',1,'{}','{}');"
    "INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(1,1,1,'x','m',1,0,'queued','{}');"
    "INSERT INTO judge_task(sample,state) VALUES(1,'queued');"
    "INSERT INTO event(p,title,created,updated) VALUES(10,'e',1,1);");
  EXPECT_EQ(dump(q("SELECT account,channel,refs,claims,info,error,known FROM sample")[0]),
            R"({"account":0,"channel":"api","refs":"[]","claims":"[]","info":"{}","error":"","known":0})");
  // The column is REAL, so the default 0 is stored as a floating-point number and prints as 0.0.
  EXPECT_EQ(dump(q("SELECT error,due FROM judge_task")[0]), R"({"error":"","due":0.0})");
  EXPECT_EQ(q("SELECT status FROM event")[0]["status"], "待核对");
  EXPECT_EQ(dump(q("SELECT demo,judge,judge_model FROM project WHERE id=10")[0]),
            R"({"demo":0,"judge":null,"judge_model":""})");
}

TEST_F(SchemaTest, CacheTriggersMarkChangedSamplesAndJobs) {
  testing::remove_demo();  // the rows below use fixed ids
  x("INSERT INTO project(id,name,brand,created) VALUES(10,'p','b',1);"
    "INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(1,10,'q','n','[]','[]','t');"
    "INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(1,10,'j','t',1,'{}','{}');"
    "INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(1,1,1,'x','m',1,0,'queued','{}');"
    "UPDATE dashboard_sample SET payload='{}';");
  auto row = [&] { return q("SELECT rev,payload,gone FROM dashboard_sample WHERE sample=1")[0]; };
  Json before = row();
  x("INSERT INTO judge_task(sample,state) VALUES(1,'queued')");  // new revision, payload kept
  Json judged = row();
  EXPECT_GT(judged["rev"], before["rev"]);
  EXPECT_EQ(judged["payload"], "{}");
  // The trigger uses INSERT OR REPLACE and names only sample, p and gone, so the old payload is
  // lost with the replaced row and reads as null.
  x("INSERT INTO position_review VALUES(1,1,5,'{}','r')");  // the position review's own trigger
  Json reviewed = row();
  EXPECT_GT(reviewed["rev"], judged["rev"]);
  EXPECT_TRUE(reviewed["payload"].is_null());
  // The review and the task reference the sample, so they must be deleted first. The cache row
  // itself stays, marked as gone.
  x("DELETE FROM position_review;DELETE FROM judge_task;DELETE FROM sample");
  EXPECT_EQ(row()["gone"], 1);

  // Read before both inserts below, so the equality check covers the new sample as well as the new
  // plan. Sample 2 must exist first because the plan's source refers to it.
  Json job_rev = q("SELECT rev FROM dashboard_job WHERE job=1")[0]["rev"];
  x("INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(2,1,1,'x','m',1,0,'done','{}');"
    "INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason) "
    "VALUES(1,2,'r','{}',1,3,1,'running','s');");
  EXPECT_EQ(q("SELECT rev FROM dashboard_job WHERE job=1")[0]["rev"], job_rev);  // insert: no trigger
  x("UPDATE followup_plan SET reason='t'");
  EXPECT_GT(q("SELECT rev FROM dashboard_job WHERE job=1")[0]["rev"], job_rev);

  Json revision = q("SELECT revision FROM dashboard_context")[0]["revision"];
  x("INSERT INTO org_unit(id,owner,name) VALUES(1,10,'u');"
    "INSERT INTO entity(id,p,kind,side,name) VALUES(1,10,'brand','own','A');"
    "INSERT INTO entity(id,p,kind,side,name) VALUES(2,10,'brand','own','B');"
    "INSERT INTO entity(id,p,kind,side,name) VALUES(3,10,'brand','own','C');"
    "INSERT INTO unit_brand SELECT 1,id FROM entity;");
  // The triggers count rows, not statements: one unit, three entities and three unit_brand rows
  // from the single INSERT from SELECT make 1+3+3=7. This needs an entity table holding nothing
  // but those three rows.
  EXPECT_EQ(q("SELECT revision FROM dashboard_context")[0]["revision"].get<std::int64_t>(),
            revision.get<std::int64_t>() + 7);
}

TEST(SchemaTexts, EveryStatementEndsWithASemicolonAndALineBreak) {
  for (const std::string* text : {&SCHEMA, &signals::SCHEMA, &reanalysis::SCHEMA, &meter::SCHEMA,
                                  &editions::SCHEMA, &observation::SCHEMA, &positions::SCHEMA,
                                  &diagnostics::SCHEMA, &portfolio::SCHEMA, &dashboard::SCHEMA,
                                  &dashboard::BACKFILL, &followup::SCHEMA}) {
    // Stops the test on a shorter text, where front() or the unsigned size()-2 below would go
    // wrong.
    ASSERT_GE(text->size(), 2u);
    EXPECT_EQ(text->front(), '\n');
    EXPECT_EQ(text->substr(text->size() - 2), ";\n");
    // The semicolon is part of the search because trigger bodies also contain BEGIN, followed
    // there by a space or a line break.
    EXPECT_EQ(text->find("BEGIN;"), std::string::npos);
    EXPECT_EQ(text->find("COMMIT"), std::string::npos);
  }
}

TEST_F(SchemaTest, EveryWatchedTableHasItsCacheTriggers) {
  // Which row changes the dashboard cache must notice, table by table: the
  // samples and their judging and profiles mark a sample, job rows mark a
  // job (a job is never deleted), and catalogue and configuration tables
  // raise the global revision.
  const std::vector<std::string> all = {"insert", "update", "delete"};
  std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"sample", all},      {"judge_task", all},  {"sample_profile", all},
      {"job", {"insert", "update"}},              {"job_limit", all},  {"request_cost", all}};
  for (const char* t : {"project", "company_name", "company_project", "line", "entity", "entity_profile",
                        "catalog_history", "org_unit", "unit_brand", "unit_line", "brand_line", "model_brand",
                        "model_line", "question", "question_meta", "question_family", "content_change", "edition",
                        "schedule", "site", "site_entity", "site_match_scope", "visit", "article", "event",
                        "event_fact", "event_sample", "alert_rule", "probe_result"})
    expected.emplace_back(t, all);
  for (const auto& [table, events] : expected) {
    std::vector<std::string> found;
    // An underscore is a wildcard in LIKE, so it is escaped to match literally. The prefix leaves
    // out other triggers on the same tables, such as judge_route_task.
    for (const auto& r : q("SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name=? AND name LIKE "
                           "'dashboard\\_%' ESCAPE '\\' ORDER BY name",
                           {table}))
      found.push_back(r["name"].get<std::string>());
    std::vector<std::string> want;
    for (const auto& e : events) want.push_back("dashboard_" + table + "_" + e);
    // The query returns names in alphabetical order (delete, insert, update), while the lists
    // above start with insert. Comparing whole lists also catches an unexpected extra trigger.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want) << table;
  }
  // A revision table's trigger really raises the revision.
  auto revision = [&] { return q("SELECT revision FROM dashboard_context")[0]["revision"].get<std::int64_t>(); };
  std::int64_t before = revision();
  // Assigning the same name still fires an update trigger for each row, but only if the table has
  // a row; unlike the tests above, this one does not call remove_demo().
  x("UPDATE project SET name=name");
  EXPECT_GT(revision(), before);
}

}  // namespace
}  // namespace tav::db
