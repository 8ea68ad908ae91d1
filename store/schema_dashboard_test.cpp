// The dashboard cache's tables and triggers against a database made by
// start-up: trigger names, what each watched change does to the cache rows
// and the global revision, the backfill, and a second run of the schema.
#include <set>

#include "catalog/testing/fixture.h"
#include "demo/testing/demo_db.h"
#include "store/schema.h"

namespace tav::testing {
namespace {

// Checks the triggers by changing watched tables and comparing the cache before and after. SetUp
// seeds project 10 with one question, job and sample, and those inserts already fire the triggers,
// so each test starts with a cache row for sample 1 and job 1. Changes go in through x; row,
// job_rev and global read the three revisions back. A replaced cache row takes a higher
// AUTOINCREMENT rev, so a greater rev means that a trigger wrote the row.
class DashboardSchema : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    remove_demo();  // fixed ids and whole-table counts below
    x("INSERT INTO project(id,name,brand,created) VALUES(10,'p','b',1);"
      "INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(1,10,'q','n','[]','[]','t');"
      "INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(1,10,'j','t',1,'{}','{}');"
      "INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(1,1,1,'x','m',1,0,'queued','{}');");
  }
  void x(const std::string& script) {
    write([&](db::Conn& c) {
      c.executescript(script);
      return Json();
    });
  }
  // Gives JSON null when the sample has no cache row, which tests use to check for absence.
  Json row(std::int64_t sid = 1) {
    Json r = rows("SELECT rev,p,payload,gone FROM dashboard_sample WHERE sample=?", {sid});
    return r.empty() ? Json() : r[0];
  }
  Json job_rev(std::int64_t job = 1) { return value("SELECT rev FROM dashboard_job WHERE job=?", {job}); }
  std::int64_t global() { return value("SELECT revision FROM dashboard_context").get<std::int64_t>(); }
  // No trigger watches dashboard_sample, so this leaves rev alone. A payload found null afterwards
  // shows that a trigger replaced the row.
  void fill() { x("UPDATE dashboard_sample SET payload='{\"k\":1}'"); }
};

TEST_F(DashboardSchema, OneHundredAndFourNamedTriggersAndNoJobDelete) {
  std::set<std::string> names;
  // In LIKE a bare underscore matches any character; the escape makes it literal, so only names
  // starting with "dashboard_" count.
  for (const auto& r : rows("SELECT name FROM sqlite_master WHERE type='trigger' AND name LIKE 'dashboard\\_%' ESCAPE '\\'"))
    names.insert(r["name"].get<std::string>());
  // 29 revision tables and six others (sample, judge_task, sample_profile, job, job_limit,
  // request_cost) with three events each make 105, less the one for deleting a job: 104.
  EXPECT_EQ(names.size(), 104u);
  for (const char* n : {"dashboard_sample_insert", "dashboard_sample_delete", "dashboard_judge_task_update",
                        "dashboard_sample_profile_delete", "dashboard_job_insert", "dashboard_job_update",
                        "dashboard_job_limit_delete", "dashboard_request_cost_insert", "dashboard_project_update",
                        "dashboard_unit_brand_insert", "dashboard_probe_result_delete", "dashboard_site_match_scope_update"})
    EXPECT_TRUE(names.count(n)) << n;
  EXPECT_FALSE(names.count("dashboard_job_delete"));
  // Every trigger is "AFTER <event> ON <table>" and fires per row, unconditioned.
  for (const auto& r : rows("SELECT sql FROM sqlite_master WHERE type='trigger' AND name LIKE 'dashboard\\_%' ESCAPE '\\'")) {
    std::string sql = r["sql"];
    EXPECT_EQ(sql.find(" WHEN "), std::string::npos) << sql;
    EXPECT_NE(sql.find(" AFTER "), std::string::npos) << sql;
  }
}

TEST_F(DashboardSchema, SampleChangesReplaceItsRow) {
  Json inserted = row();
  EXPECT_EQ(inserted["p"], 10);
  EXPECT_TRUE(inserted["payload"].is_null());
  EXPECT_EQ(inserted["gone"], 0);

  fill();
  EXPECT_EQ(row()["rev"], inserted["rev"]);  // storing a payload keeps the revision
  x("UPDATE sample SET state=state");         // an update that changes nothing still counts
  Json updated = row();
  EXPECT_GT(updated["rev"], inserted["rev"]);
  EXPECT_TRUE(updated["payload"].is_null());

  fill();
  x("DELETE FROM sample WHERE id=1");
  Json deleted = row();
  // The job still exists here, so the delete trigger finds its project and writes a new row with
  // gone set to 1.
  EXPECT_GT(deleted["rev"], updated["rev"]);
  EXPECT_TRUE(deleted["payload"].is_null());
  EXPECT_EQ(deleted["gone"], 1);
}

TEST_F(DashboardSchema, SampleDeletedAfterItsJobLeavesTheRowAsItWas) {
  fill();
  Json before = row();
  write([&](db::Conn& c) {
    // Lets the job go before the sample that refers to it. The setting ends with the transaction,
    // so the three statements belong in one write.
    c.execute("PRAGMA defer_foreign_keys=ON");
    c.execute("DELETE FROM job WHERE id=1");
    c.execute("DELETE FROM sample WHERE id=1");
    return Json();
  });
  // The sample's delete trigger takes the project from the job row; with that gone its SELECT is
  // empty, and neither rev nor gone changes.
  EXPECT_EQ(row(), before);
}

TEST_F(DashboardSchema, JudgeTaskRenewsTheRevisionAndKeepsThePayload) {
  fill();
  Json last = row();
  // A change of the task's judge connection alone is routing the page
  // never shows: the row stays, also where a database held the trigger
  // an earlier build made.
  const struct {
    std::string change;
    // Whether rev must grow; the payload has to survive in both cases.
    bool renews;
  } changes[] = {{"INSERT INTO judge_task(sample,state) VALUES(1,'queued')", true},
                 {"UPDATE judge_task SET judge=7", false},
                 {"UPDATE judge_task SET state='done'", true},
                 {"UPDATE judge_task SET error='x',due=1", true},
                 {"DROP TRIGGER dashboard_judge_task_update;" + dashboard::FORMER_TRIGGERS + dashboard::SCHEMA +
                      "UPDATE judge_task SET judge=8",
                  false},
                 {"DELETE FROM judge_task", true}};
  // The steps build on one another, so their order matters. UPDATE OF fires by the columns named
  // in SET, and judge is not among them. The fifth step installs the former trigger, which fires
  // on every update, then runs SCHEMA, which must replace it before judge is set to 8.
  for (const auto& c : changes) {
    x(c.change);
    Json now = row();
    if (c.renews) EXPECT_GT(now["rev"], last["rev"]) << c.change;
    else EXPECT_EQ(now["rev"], last["rev"]) << c.change;
    EXPECT_EQ(now["payload"], "{\"k\":1}") << c.change;
    EXPECT_EQ(now["gone"], 0) << c.change;
    last = now;
  }
  // A sample without a cache row gets none from its judge task.
  x("INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(2,1,1,'x','m',2,0,'queued','{}');"
    "DELETE FROM dashboard_sample WHERE sample=2;"
    "INSERT INTO judge_task(sample,state) VALUES(2,'queued')");
  // The judge task trigger copies the existing cache row, so without one there is nothing to
  // insert.
  EXPECT_TRUE(row(2).is_null());
}

TEST_F(DashboardSchema, ProfileAndPositionReviewMakeTheRowDirty) {
  for (const char* change : {"INSERT INTO sample_profile(sample,profile) VALUES(1,'{}')",
                             "UPDATE sample_profile SET profile='{\"a\":1}'", "DELETE FROM sample_profile",
                             "INSERT INTO position_review VALUES(1,1,5,'{}','r')"}) {
    // Needed in each round, because the previous change left the payload null.
    fill();
    Json before = row();
    x(change);
    Json after = row();
    EXPECT_GT(after["rev"], before["rev"]) << change;
    EXPECT_TRUE(after["payload"].is_null()) << change;
    EXPECT_EQ(after["gone"], 0) << change;
  }
}

TEST_F(DashboardSchema, JobBudgetCapAndCostTicketRenewTheJobRow) {
  Json last = job_rev();
  ASSERT_FALSE(last.is_null());
  // Triggers fire per row, so each update or delete needs the row inserted before it.
  for (const char* change : {"UPDATE job SET paused=1", "INSERT INTO job_limit(job,cap) VALUES(1,5)",
                             "UPDATE job_limit SET cap=6", "DELETE FROM job_limit",
                             "INSERT INTO request_cost(id,account,job,kind,state,created) VALUES(1,1,1,'ask','running',1)",
                             "UPDATE request_cost SET state='done'", "DELETE FROM request_cost"}) {
    x(change);
    Json now = job_rev();
    EXPECT_GT(now, last) << change;
    last = now;
  }
  x("DELETE FROM sample; DELETE FROM job");
  EXPECT_EQ(job_rev(), last);  // a deleted job keeps its row
}

TEST_F(DashboardSchema, EveryCatalogueRowChangeRaisesTheGlobalRevision) {
  // Seeding the project and question has already raised the revision, so the test counts from
  // here.
  std::int64_t g = global();
  x("INSERT INTO entity(id,p,kind,side,name) VALUES(1,10,'brand','own','A'),(2,10,'brand','own','B'),"
    "(3,10,'brand','own','C')");
  EXPECT_EQ(global(), g + 3);
  x("INSERT INTO org_unit(id,owner,name) VALUES(1,10,'u'); INSERT INTO unit_brand SELECT 1,id FROM entity");
  // One org_unit row and three unit_brand rows, one per entity, add 4 to the earlier 3.
  EXPECT_EQ(global(), g + 7);
  x("UPDATE entity SET name=name||'x'");
  EXPECT_EQ(global(), g + 10);
  x("DELETE FROM unit_brand");
  EXPECT_EQ(global(), g + 13);
  // Sample and job changes leave it alone.
  x("UPDATE sample SET state='running'; UPDATE job SET paused=1");
  EXPECT_EQ(global(), g + 13);
}

TEST_F(DashboardSchema, BackfillFillsOnlyWhatIsMissing) {
  fill();
  Json kept = row();
  x(dashboard::BACKFILL);
  // INSERT OR IGNORE meets the unique sample column and skips the row, so both its payload and its
  // rev stay.
  EXPECT_EQ(row(), kept);
  EXPECT_EQ(value("SELECT count(*) FROM dashboard_job"), 1);

  // The triggers have just made cache rows for job 2 and sample 2; deleting them by hand imitates
  // a database older than the cache.
  x("INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(2,10,'j','t2',1,'{}','{}');"
    "INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(2,2,1,'x','m',1,0,'queued','{}');"
    "DELETE FROM dashboard_sample WHERE sample=2; DELETE FROM dashboard_job WHERE job=2;");
  x(dashboard::BACKFILL);
  Json added = row(2);
  EXPECT_EQ(added["p"], 10);
  EXPECT_TRUE(added["payload"].is_null());
  EXPECT_EQ(row(), kept);
  EXPECT_FALSE(job_rev(2).is_null());
}

TEST_F(DashboardSchema, ASecondRunOfTheSchemaChangesNothing) {
  x("UPDATE entity SET name=name");  // nothing to update; the revision stays
  x("INSERT INTO line(id,p,name) VALUES(1,10,'L')");
  Json context = rows("SELECT * FROM dashboard_context");
  // Counts every schema object, not only triggers. SCHEMA drops and remakes
  // dashboard_judge_task_update, so the total must come out equal.
  Json triggers = value("SELECT count(*) FROM sqlite_master");
  x(dashboard::SCHEMA);
  // Covers the epoch too: it is random, so a context row made anew would differ, and its revision
  // would be back at 0.
  EXPECT_EQ(rows("SELECT * FROM dashboard_context"), context);
  EXPECT_EQ(value("SELECT count(*) FROM sqlite_master"), triggers);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM dashboard_context")[0]["n"], 1);
}

}  // namespace
}  // namespace tav::testing
