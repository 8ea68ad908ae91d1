// Tests of start-up: a fresh data directory, repeated starts, refusal of a
// newer database, the checked copy and migrations of older ones, the
// all-or-nothing schema script, and the reconciliation of work left in
// flight together with the demo seeding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "base/clock.h"
#include "base/fs.h"
#include "store/credentials.h"
#include "store/db.h"
#include "store/init_internal.h"
#include "store/schema.h"
#include "store/testing/stop_at.h"
#include "demo/testing/demo_db.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

using tav::testing::TempDir;

// Runs initialize() against real SQLite files in a temporary data directory and inspects the
// result through separate connections. Most cases first build a database, either with
// make_old_database at a chosen version or with a first initialize(), damage or fill it, and start
// again. Test hooks and a replaceable clock let a case interfere with the pre-upgrade copy or fix
// the times written; both are process-wide and are cleared after each test. The MigrationText
// cases need no database and check the generated SQL alone.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Every table of the base schema and of the table-owning modules.
const std::vector<std::string> ALL_TABLES = {
    "credential_commit", "entity_match_rule", "project", "line", "entity", "question", "account",
    "workspace_identity", "account_binding", "job", "sample", "attempt", "audit", "site", "visit", "event",
    "article", "judge_task", "alert_rule", "alert_state", "event_sample", "alert_topic_state", "article_hint",
    "sample_profile", "analysis_history", "attempt_receipt", "job_pause_reason", "job_limit", "request_cost",
    "request_profile", "breaker_reset", "company_name", "company_project", "entity_profile", "catalog_history",
    "edition", "schedule", "site_match_scope", "site_entity", "event_fact", "probe_result", "question_meta",
    "question_family", "position_review", "content_change", "source_review", "org_unit", "unit_brand",
    "unit_line", "brand_line", "model_brand", "model_line", "portfolio_seed", "dashboard_sample",
    "dashboard_job", "dashboard_context", "followup_plan", "followup_check"};

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder is named but not created, so a fresh start has to make it. dir_ stays
    // available for things that must lie outside the root.
    root_ = dir_.path() / "data";
    set_root(root_);
  }
  // Runs after a failed assertion too, so a hook or clock left by one test cannot reach the next.
  void TearDown() override {
    detail::set_test_hook(nullptr);
    clock::set_for_test(nullptr);
  }

  // Reads on a plain connection, so that the checks never depend on db().
  Json q(const std::string& sql, const Args& args = {}) {
    // The connection lives for one call, so the checks hold no lock or open handle when
    // initialize() runs again, and they see committed data only.
    Conn c(database_path(), Conn::Plain{});
    return rows(c, sql, args);
  }
  Json scalar(const std::string& sql, const Args& args = {}) {
    Json r = q(sql, args);
    // Gives the first column of the first row, so it suits one-column queries. No row and a stored
    // NULL both come back as a null Json.
    return r.empty() ? Json() : r[0].begin().value();
  }
  int version() { return static_cast<int>(scalar("PRAGMA user_version").get<std::int64_t>()); }
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code overload a missing backups folder yields an empty list. Subfolders are
    // listed as well, so a leftover work folder shows up here.
    for (const auto& e : std::filesystem::directory_iterator(root_ / "backups", ec))
      out.push_back(e.path().filename().string());
    return out;
  }

  // A database as an older program left it: the tables of that time (the
  // position reviews and follow-up plans came later), at `version`, with
  // some rows.
  void make_old_database(int version) {
    // SQLite creates a missing database file but not its folder.
    std::filesystem::create_directories(root_);
    Conn c(database_path(), Conn::Plain{});
    // The BEGIN here is closed by the COMMIT at the end of the last script, so the three scripts
    // form one transaction.
    c.executescript("BEGIN;" + SCHEMA + signals::SCHEMA + reanalysis::SCHEMA + meter::SCHEMA + editions::SCHEMA +
                    observation::SCHEMA + diagnostics::SCHEMA + portfolio::SCHEMA + dashboard::SCHEMA);
    // Judge tasks without their judge column, and no spending totals.
    c.executescript(R"SQL(
      DROP TRIGGER judge_route_sample; DROP TRIGGER judge_route_job; DROP TRIGGER judge_route_project;
      DROP TABLE judge_task;
      CREATE TABLE judge_task(sample INTEGER PRIMARY KEY REFERENCES sample,state TEXT NOT NULL,error TEXT NOT NULL DEFAULT '',due REAL NOT NULL DEFAULT 0);
      CREATE INDEX judge_pending ON judge_task(state,sample);
      CREATE INDEX judge_due ON judge_task(state,due,sample);
      DROP TRIGGER job_spend_insert; DROP TRIGGER job_spend_update; DROP TRIGGER job_spend_delete;
      DROP TABLE job_spend;
    )SQL");
    // The entities cover the rule cases: a match by name (1), by alias in another case (2), a
    // trailing space that prevents it (3), a rule row already present (4), and an alias under a
    // name with a quote (5). Empty and null alias texts must be tolerated. Every cache row gets a
    // payload, so that a migration clearing it can be seen.
    c.executescript(R"SQL(
      INSERT INTO project(id,name,brand,created) VALUES(1,'p','b',1);
      INSERT INTO line(id,p,name) VALUES(1,1,'l');
      INSERT INTO entity(id,p,kind,side,name,aliases) VALUES(1,1,'brand','own','Peak','[]');
      INSERT INTO entity(id,p,kind,side,name,aliases) VALUES(2,1,'brand','rival','Other','["x","pEAK"]');
      INSERT INTO entity(id,p,kind,side,name,aliases) VALUES(3,1,'brand','rival','PEAK ','');
      INSERT INTO entity(id,p,kind,side,name,aliases) VALUES(4,1,'brand','rival','peak','null');
      INSERT INTO entity(id,p,kind,side,name,aliases) VALUES(5,1,'brand','rival','o''neil','["peak"]');
      INSERT INTO entity_match_rule VALUES(4,'["kept"]');
      INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(1,1,'q','q','[]','[]','t');
      INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(1,1,'j','t',1,'{}','{}');
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(1,1,1,'x','m',1,0,'done','{"channel":"compatible"}');
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(2,1,1,'x','m',2,0,'done','{}');
      UPDATE dashboard_sample SET payload='{}';
      COMMIT;
    )SQL");
    c.executescript("PRAGMA user_version=" + std::to_string(version));
    c.close();
  }

  TempDir dir_;
  std::filesystem::path root_;
};

// -------------------------------------------------------------- fresh start

TEST_F(InitTest, FreshStartCreatesEverythingOwnerOnly) {
  initialize();
  EXPECT_EQ(mode_of(root_), 0700);
  EXPECT_EQ(mode_of(database_path()), 0600);
  // Version 0 is below the current one, but there was no project table, so there was nothing worth
  // copying.
  EXPECT_FALSE(std::filesystem::exists(root_ / "backups"));
  EXPECT_EQ(version(), 10);
  // WAL mode is stored in the database file, which is why this separate connection sees it.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  for (const auto& t : ALL_TABLES)
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?", {t}), 1) << t;
  EXPECT_TRUE(std::regex_match(scalar("SELECT identity FROM workspace_identity").get<std::string>(),
                               std::regex("[0-9a-f]{32}")));
  // The epoch is hex() of 16 random bytes, which SQLite writes as 32 upper-case digits; the
  // identity above is in lower case.
  EXPECT_TRUE(std::regex_match(scalar("SELECT epoch FROM dashboard_context").get<std::string>(),
                               std::regex("[0-9A-F]{32}")));
  Json demo = q("SELECT name,brand,demo FROM project");
  ASSERT_EQ(demo.size(), 1u);
  EXPECT_EQ(dump(demo[0]), R"({"name":"栖序科技 · 虚构演示","brand":"栖序","demo":1})");
}

TEST_F(InitTest, SecondStartChangesOnlyTheEpoch) {
  initialize();
  Json identity = scalar("SELECT identity FROM workspace_identity");
  Json epoch = scalar("SELECT epoch FROM dashboard_context");
  Json revision = scalar("SELECT revision FROM dashboard_context");
  initialize();
  // The stored version already equals SCHEMA_VERSION, so the copy is skipped.
  EXPECT_FALSE(std::filesystem::exists(root_ / "backups"));
  EXPECT_EQ(version(), 10);
  EXPECT_EQ(scalar("SELECT identity FROM workspace_identity"), identity);
  // Each start writes a new random epoch, while the identity must survive and the demo project
  // must not be seeded twice.
  EXPECT_NE(scalar("SELECT epoch FROM dashboard_context"), epoch);
  EXPECT_EQ(scalar("SELECT revision FROM dashboard_context"), revision);
  EXPECT_EQ(scalar("SELECT count(*) FROM project"), 1);
}

TEST_F(InitTest, ExistingFilesBecomeOwnerOnlyAndLinksAreRefused) {
  std::filesystem::create_directories(root_ / "backups");
  ::chmod(root_.c_str(), 0755);
  ::chmod((root_ / "backups").c_str(), 0755);
  for (const char* name : {"credentials.json", "backups/a.sqlite3", "backups/notes.txt"}) {
    std::ofstream(root_ / name) << "{}";
    ::chmod((root_ / name).c_str(), 0644);
  }
  initialize();
  EXPECT_EQ(mode_of(root_), 0700);
  EXPECT_EQ(mode_of(root_ / "backups"), 0700);
  EXPECT_EQ(mode_of(root_ / "credentials.json"), 0600);
  EXPECT_EQ(mode_of(root_ / "backups/a.sqlite3"), 0600);
  // Inside backups/ the start-up tightens names ending in .sqlite3 only; other files keep their
  // mode.
  EXPECT_EQ(mode_of(root_ / "backups/notes.txt"), 0644);
  EXPECT_FALSE(std::filesystem::exists(root_ / "monitor.sqlite3-journal"));

  std::filesystem::remove(root_ / "credentials.json");
  // The link's target does not exist. Start-up asks symlink_status, which sees the link itself; a
  // check that followed it would report nothing there and skip the refusal.
  std::filesystem::create_symlink(dir_.path() / "elsewhere", root_ / "credentials.json");
  try {
    initialize();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "数据目录中的文件不能为符号链接");
  }
  // Refusing must not create the target through the link.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
}

// ------------------------------------------------------------- versions

TEST_F(InitTest, NewerDatabaseIsRefusedAndLeftAsItWas) {
  std::filesystem::create_directories(root_);
  {
    Conn c(database_path(), Conn::Plain{});
    // Version 11 is one past the current 10. The lone project table would qualify for a copy, so
    // the version check has to come before that step.
    c.executescript("CREATE TABLE project(id INTEGER PRIMARY KEY);PRAGMA user_version=11");
  }
  try {
    initialize();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "数据库由更新的程序创建，请使用对应版本");
  }
  EXPECT_EQ(version(), 11);
  // The journal mode is switched before the version is read, so it changes even for a refused
  // database; schema and version do not.
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  // An INTEGER PRIMARY KEY needs no index of its own, so the project table is the single entry.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master"), 1);
  EXPECT_TRUE(backups().empty());
}

TEST(MigrationText, GatesFollowTheStoredVersion) {
  // The gates for versions 3 and 8 add this same statement, so its count tells how many of them
  // opened. The compatible-channel update goes on with AND after gone=0 and is not counted.
  const std::string reset = "UPDATE dashboard_sample SET payload=NULL WHERE gone=0;\n";
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  };
  struct Case {
    int stored;
    bool has_sample;
    bool backfill;
    std::size_t resets;
    bool compatible;
    bool routes_and_totals;
  };
  // Stored 2 passes the gates below 3 and below 8, giving two resets; stored 3 passes the second
  // alone, and stored 8 neither. The backfill needs a version below 2, the compatible update a
  // version below 4 together with a sample table, and routes and totals a version below 10.
  const Case cases[] = {
      {0, true, true, 2, true, true},    {1, false, true, 2, false, true}, {2, true, false, 2, true, true},
      {3, true, false, 1, true, true},   {3, false, false, 1, false, true}, {4, true, false, 1, false, true},
      {7, true, false, 1, false, true},  {8, true, false, 0, false, true},  {9, true, false, 0, false, true},
      {10, true, false, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::string text = migration_text(c.stored, c.has_sample);
    EXPECT_EQ(text.find(dashboard::BACKFILL) != std::string::npos, c.backfill);
    EXPECT_EQ(count(text, reset), c.resets);
    EXPECT_EQ(text.find("'compatible'") != std::string::npos, c.compatible);
    EXPECT_EQ(count(text, JUDGE_ROUTES), c.routes_and_totals ? 1u : 0u);
    EXPECT_EQ(count(text, "INTO job_spend"), c.routes_and_totals ? 1u : 0u);
  }
  EXPECT_EQ(migration_text(10, true), "");
  // The judge column is added only to a judge_task table that lacks it.
  EXPECT_EQ(column_text(9, true), "ALTER TABLE judge_task ADD COLUMN judge;\n");
  EXPECT_EQ(column_text(0, false), "");
  // For the judge column both conditions count: at version 10 it is not added even when reported
  // missing.
  EXPECT_EQ(column_text(10, true), "");
  // The visit's omitted count goes by the table alone, at any version.
  for (int stored : {0, 9, 10})
    EXPECT_EQ(column_text(stored, false, true), "ALTER TABLE visit ADD COLUMN omitted INT NOT NULL DEFAULT 0;\n");
  EXPECT_EQ(column_text(10, false, false), "");
  // The flags are positional, and the statements come in the fixed order omitted, guess, reasons,
  // channel, declared.
  EXPECT_EQ(column_text(10, false, true, true),
            "ALTER TABLE visit ADD COLUMN omitted INT NOT NULL DEFAULT 0;\nALTER TABLE visit ADD COLUMN guess TEXT NOT NULL "
            "DEFAULT '';\n");
  EXPECT_EQ(column_text(10, false, false, false, true, true),
            "ALTER TABLE visit ADD COLUMN reasons TEXT NOT NULL DEFAULT '';\nALTER TABLE visit ADD COLUMN channel TEXT NOT "
            "NULL DEFAULT '';\n");
  EXPECT_EQ(column_text(10, false, false, false, false, false, true),
            "ALTER TABLE visit ADD COLUMN declared TEXT NOT NULL DEFAULT '';\n");
}

TEST_F(InitTest, VisitsOfAnOlderTableGetTheirOmittedCount) {
  // An older program's database, and one of this version whose visit
  // table came before the count.
  for (int version : {9, 10}) {
    SCOPED_TRACE(version);
    // Both rounds use the same root_, so the first round's database has to go.
    std::filesystem::remove_all(root_);
    if (version < SCHEMA_VERSION) make_old_database(version);
    else initialize();
    {
      Conn c(database_path(), Conn::Plain{});
      // Rebuilds visit without the five later columns. The site takes the lowest project id,
      // because that id need not be the same in the two databases.
      c.executescript(R"SQL(
        DROP TABLE visit;
        CREATE TABLE visit(id INTEGER PRIMARY KEY,site INT NOT NULL REFERENCES site,at INT NOT NULL,status INT NOT NULL,final TEXT NOT NULL,title TEXT NOT NULL,body TEXT NOT NULL,digest TEXT NOT NULL,change TEXT NOT NULL,chain TEXT NOT NULL,error TEXT NOT NULL);
        INSERT INTO site(id,p,url,type,owner,target,period,due) SELECT 9001,min(id),'https://a.example/','feed','own',0,24,0 FROM project;
        INSERT INTO visit(id,site,at,status,final,title,body,digest,change,chain,error) VALUES(9001,9001,1,200,'u','t','b','d','建立基线','[]','');
      )SQL");
    }
    // In the version 10 round no version gate opens, so the columns can come only from looking at
    // the table itself.
    initialize();
    // The row was there before the columns, so these values are the defaults of ALTER TABLE.
    EXPECT_EQ(dump(q("SELECT id,omitted,guess FROM visit WHERE id=9001")), R"([{"id":9001,"omitted":0,"guess":""}])");
    // A second start finds the columns and adds nothing.
    initialize();
    EXPECT_EQ(scalar("SELECT count(*) FROM pragma_table_info('visit') WHERE name IN ('omitted','guess')"), 2);
    // Why items were left out and the feed's title came later still, the same way.
    EXPECT_EQ(dump(q("SELECT reasons,channel,declared FROM visit WHERE id=9001")),
              R"([{"reasons":"","channel":"","declared":""}])");
  }
}

TEST_F(InitTest, VersionNineGetsJudgeConnectionsAndSpendingTotals) {
  make_old_database(9);
  {
    Conn c(database_path(), Conn::Plain{});
    // Each job and sample stands for one source of the judge: the project (job 1), the job's
    // policy (job 2), an explicit null policy (job 3) and unreadable JSON in a job (4) or a sample
    // (7). Sample 3 carries a follow-up judge of its own inside job 3.
    c.executescript(R"SQL(
      UPDATE project SET judge=7 WHERE id=1;
      INSERT INTO job(id,p,name,token,created,config,snapshot)
        VALUES(2,1,'j2','t2',1,'{"judgePolicy":{"connection":{"id":8}}}','{}'),
              (3,1,'j3','t3',1,'{"judgePolicy":null}','{}'),
              (4,1,'j4','t4',1,'{broken','{}');
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES
        (3,3,1,'x','m',3,0,'done','{"purpose":"extension","followupJudge":{"connection":{"id":9}}}'),
        (4,2,1,'x','m',1,0,'done','{}'),
        (5,3,1,'x','m',1,0,'done','{}'),
        (6,4,1,'x','m',1,0,'done','{}'),
        (7,2,1,'x','m',4,0,'done','not json');
      -- Job 1 has no open work, so start-up freezes no judge policy into it.
      INSERT INTO judge_task(sample,state) VALUES(1,'done'),(3,'queued'),(4,'done'),(5,'queued'),(6,'queued'),(7,'sent');
      INSERT INTO request_cost(account,job,kind,reserve,settled,state,usage,created) VALUES
        (1,1,'采样',0.5,NULL,'running','{}',1),
        (1,1,'采样',0.5,0.125,'done','{}',1),
        (1,1,'判定',NULL,NULL,'uncertain','{"estimated_cost":0.25}',1),
        (1,2,'采样',0.5,NULL,'failed','{"estimated_cost":0.75}',1),
        (1,NULL,'测试',1.0,NULL,'running','{}',1);
    )SQL");
  }
  initialize();
  // The sample's own judge goes first, so 3 gets 9 despite its job's null policy. Next comes the
  // job: 4 gets 8, and 5 gets null without falling back to the project. Sample 1 has neither and
  // takes the project's 7. Broken JSON gives null, for sample 7 even though its job names 8.
  EXPECT_EQ(dump(q("SELECT sample,judge FROM judge_task ORDER BY sample")),
            R"([{"sample":1,"judge":7},{"sample":3,"judge":9},{"sample":4,"judge":8},{"sample":5,"judge":null},)"
            R"({"sample":6,"judge":null},{"sample":7,"judge":null}])");
  // Job 1 adds the running reserve 0.5, the settled 0.125 that replaces its reserve, and the
  // estimate 0.25 of a row with neither: 0.875. Job 2's failed request counts its estimate 0.75
  // and not its reserve 0.5. The row without a job is in no total. Turning the running row
  // uncertain later in the same start leaves its 0.5 counted.
  EXPECT_EQ(dump(q("SELECT job,total FROM job_spend ORDER BY job")),
            R"([{"job":1,"total":0.875},{"job":2,"total":0.75}])");
  // From here the triggers keep both.
  {
    Conn c(database_path());
    c.executescript("UPDATE project SET judge=11 WHERE id=1;"
                    "INSERT INTO request_cost(account,job,kind,reserve,state,created) VALUES(1,2,'采样',0.25,'running',1)");
  }
  EXPECT_EQ(scalar("SELECT judge FROM judge_task WHERE sample=1"), 11);
  // Sample 4 takes its judge from the job's policy, so the project's change to 11 does not reach
  // it.
  EXPECT_EQ(scalar("SELECT judge FROM judge_task WHERE sample=4"), 8);
  // The stored 0.75 plus the new reserve of 0.25.
  EXPECT_EQ(scalar("SELECT total FROM job_spend WHERE job=2"), 1.0);
}

TEST_F(InitTest, OlderDatabaseIsCopiedCheckedAndUpgraded) {
  make_old_database(3);
  // The backup's name holds the clock in nanoseconds, so a fixed clock makes it predictable.
  clock::set_for_test([] { return std::int64_t{1700000000123456789}; });
  initialize();
  // The name carries the stored version plus one, here 3 + 1, and not the version the upgrade ends
  // at. A single entry also shows that the work folder is gone.
  ASSERT_EQ(backups(), std::vector<std::string>{"before-v4-1700000000123456789.sqlite3"});
  std::filesystem::path copy = root_ / "backups" / backups()[0];
  EXPECT_EQ(mode_of(root_ / "backups"), 0700);
  EXPECT_EQ(mode_of(copy), 0600);
  {
    Conn c(copy, Conn::Plain{});
    // The copy is taken before the script runs, so it keeps the old version and lacks the newer
    // tables.
    EXPECT_EQ(rows(c, "PRAGMA user_version")[0]["user_version"], 3);
    EXPECT_EQ(rows(c, "PRAGMA integrity_check")[0]["integrity_check"], "ok");
    EXPECT_EQ(rows(c, "SELECT count(*) AS n FROM entity")[0]["n"], 5);
    EXPECT_TRUE(rows(c, "SELECT 1 FROM sqlite_master WHERE name='backup_manifest'").empty());
    EXPECT_TRUE(rows(c, "SELECT 1 FROM sqlite_master WHERE name='followup_plan'").empty());
  }
  EXPECT_EQ(version(), 10);
  for (const auto& t : ALL_TABLES)
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name=?", {t}), 1) << t;
  // Rules for every entity named "peak" in any case, through its name or an
  // alias; an existing rule row stays; a name with spaces is another name.
  std::string peak =
      R"(["peak area","peak height","peak width","peak time","peak current","peak shape","peak intensity","peak capacity"])";
  Json rules = q("SELECT entity,phrases FROM entity_match_rule ORDER BY entity");
  // Five entities, four rules: entity 3 is named with a trailing space and gets none.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0]["entity"], 1);
  EXPECT_EQ(rules[0]["phrases"], peak);
  EXPECT_EQ(rules[1]["entity"], 2);
  EXPECT_EQ(rules[2]["entity"], 4);
  // The migration inserts with OR IGNORE, so the phrases already stored for entity 4 win over the
  // computed ones.
  EXPECT_EQ(rules[2]["phrases"], R"(["kept"])");
  EXPECT_EQ(rules[3]["entity"], 5);
  EXPECT_EQ(rules[3]["phrases"], peak);
  // make_old_database gave every cache row a payload, and the reset behind the version 8 gate
  // clears them.
  EXPECT_EQ(scalar("SELECT count(*) FROM dashboard_sample WHERE payload IS NOT NULL"), 0);
}

TEST_F(InitTest, VersionZeroWithBaseTablesGetsEveryGateIncludingTheBackfill) {
  make_old_database(0);
  {
    Conn c(database_path(), Conn::Plain{});
    // With the cache rows gone, only the backfill can bring those of project 1 back.
    c.executescript("DELETE FROM dashboard_sample;DELETE FROM dashboard_job;");
  }
  initialize();
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(backups()[0].rfind("before-v1-", 0), 0u);
  // The filter on p=1 keeps the seeded demo project out of the count and leaves the two old
  // samples.
  EXPECT_EQ(scalar("SELECT count(*) FROM dashboard_sample WHERE payload IS NULL AND gone=0 AND p=1"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM dashboard_job WHERE p=1"), 1);
  // Three computed rules, for entities 1, 2 and 5, and the row entity 4 already had.
  EXPECT_EQ(scalar("SELECT count(*) FROM entity_match_rule"), 4);
}

TEST_F(InitTest, VersionFourGetsNoBackfillNorRules) {
  make_old_database(4);
  {
    Conn c(database_path(), Conn::Plain{});
    // Version 4 is past the backfill gate, so this removed row has to stay missing after the
    // upgrade.
    c.executescript("DELETE FROM dashboard_job;");
  }
  initialize();
  EXPECT_EQ(scalar("SELECT count(*) FROM dashboard_job WHERE p=1"), 0);
  // Just the row that make_old_database wrote; the entity rules are computed only below version 4.
  EXPECT_EQ(scalar("SELECT count(*) FROM entity_match_rule"), 1);
  EXPECT_EQ(version(), 10);
}

TEST_F(InitTest, BrokenAliasesStopTheUpgradeBeforeAnyWrite) {
  make_old_database(3);
  {
    Conn c(database_path(), Conn::Plain{});
    // An unfinished array cannot be parsed, unlike the empty and null texts of entities 3 and 4,
    // which count as no aliases.
    c.executescript("UPDATE entity SET aliases='[' WHERE id=1");
  }
  EXPECT_THROW(initialize(), ValueError);
  EXPECT_EQ(version(), 3);
  // The copy is made before the aliases are read, so it exists when the upgrade fails, and it is
  // kept under the shared -failed name.
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name='followup_plan'"), 0);
}

TEST_F(InitTest, CopyFailingItsCheckStopsTheUpgrade) {
  make_old_database(5);
  // Point an index at the table's pages: the copy no longer checks out.
  detail::set_test_hook([](std::string_view point, const std::filesystem::path& path) {
    // The hook is also called with other points, such as backup-copying between steps. The damage
    // must wait until the copy is complete and just short of its integrity check.
    if (point != "backup-copied") return;
    Conn c(path, Conn::Plain{});
    int root = static_cast<int>(rows(c, "SELECT rootpage FROM sqlite_master WHERE name='entity'")[0]["rootpage"]
                                    .get<std::int64_t>());
    // SQLite refuses changes to sqlite_master unless this setting is on for the connection.
    c.executescript("PRAGMA writable_schema=ON");
    // The index entity_unique now claims the root page of its table, which integrity_check reports
    // as damage. The file still opens, so the failure comes from the check itself.
    c.execute("UPDATE sqlite_master SET rootpage=? WHERE name='entity_unique'", {root});
  });
  try {
    initialize();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "升级前备份未通过完整性检查");
  }
  // A copy that fails its check is no backup: it never takes a backup's name.
  EXPECT_EQ(backups(), std::vector<std::string>());
  EXPECT_EQ(version(), 5);
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name='followup_plan'"), 0);
}

// Ctrl-C or kill -9 while the pre-upgrade copy is written: backups/ holds
// only whole databases, and the next start copies again and migrates.
TEST_F(InitTest, AnUpgradeStoppedDuringItsCopyLeavesOnlyWholeBackups) {
  make_old_database(5);
  {
    // Large enough for the copy to take several steps.
    Conn c(database_path(), Conn::Plain{});
    // Six million bytes fill about 1,465 pages of 4,096 bytes, more than the 1,024 of one step.
    // The first step therefore returns with pages left, and backup-copying is reached.
    c.executescript("CREATE TABLE ballast(b);INSERT INTO ballast VALUES(zeroblob(6000000))");
  }
  auto whole_backups = [&] {
    std::vector<std::string> whole;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "backups")) {
      // Skips the work folder a killed process may leave; only regular files directly in backups/
      // count as backups.
      if (!e.is_regular_file()) continue;
      Conn c(e.path(), Conn::ReadOnly{0, true});  // immutable: the check leaves no -shm beside it
      EXPECT_EQ(rows(c, "PRAGMA integrity_check")[0]["integrity_check"], "ok") << e.path();
      EXPECT_EQ(rows(c, "PRAGMA user_version")[0]["user_version"], 5) << e.path();
      // A journal beside the file could mean unfinished writes, and the file alone would then not
      // be the whole database.
      EXPECT_FALSE(std::filesystem::exists(e.path().string() + "-journal")) << e.path();
      whole.push_back(e.path().filename().string());
    }
    return whole;
  };
  for (int signal : {SIGINT, SIGKILL}) {
    // SIGKILL ends a process without running destructors, so the work folder cannot clean up after
    // itself and is left for the next start to sweep.
    testing::stopped_at("backup-copying", signal, [] { initialize(); });
    EXPECT_EQ(whole_backups(), std::vector<std::string>()) << signal;
    // The copy only reads the source and the script has not begun, so the database is still at
    // version 5.
    EXPECT_EQ(version(), 5);
  }
  initialize();
  EXPECT_EQ(version(), SCHEMA_VERSION);
  ASSERT_EQ(whole_backups().size(), 1u);
  EXPECT_EQ(whole_backups()[0].rfind("before-v6-", 0), 0u);
  // backups() lists folders too, so the two lists agree only when no work folder remains.
  EXPECT_EQ(backups(), whole_backups()) << "the killed copies' work folders are gone";
}

TEST_F(InitTest, FailingScriptStatementLeavesNothingOfTheScript) {
  make_old_database(5);
  {
    // A table that takes the name of one of the cache's indexes.
    Conn c(database_path(), Conn::Plain{});
    // Dropping the table also drops its index and frees the name dash_jobs. The script then
    // creates dashboard_job again and fails at the index, because a table now holds that name.
    c.executescript("DROP TABLE dashboard_job;CREATE TABLE dash_jobs(x)");
  }
  EXPECT_THROW(initialize(), OperationalError);
  EXPECT_EQ(version(), 5);
  // The script makes position_review and dashboard_job before the failing statement, so their
  // absence shows the rollback; followup_plan comes after it.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('position_review','followup_plan','dashboard_job')"),
            0);
  // The copy of the failed upgrade stays, under the shared name before-v6-failed.sqlite3.
  EXPECT_EQ(backups().size(), 1u);
  // The payloads survive because the reset for version 8 belongs to the same transaction and comes
  // after the schema texts.
  EXPECT_FALSE(q("SELECT 1 FROM dashboard_sample WHERE payload IS NOT NULL").empty());
}

// ------------------------------------------------------ reconciliation

TEST_F(InitTest, RestartTurnsWorkInFlightIntoCheckableStates) {
  initialize();
  {
    Conn c(database_path());
    // One row for each state that reconciliation treats differently, next to finished and queued
    // rows it must leave alone. The ids from 9001 up keep samples, jobs and sites apart from the
    // demo rows.
    c.executescript(R"SQL(
      INSERT INTO project(id,name,brand,created) VALUES(10,'p','b',1);
      INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(9001,10,'q','q','[]','[]','t');
      INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(9001,10,'j','t',1,'{}','{}');
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(9001,9001,9001,'x','m',1,0,'running','{}');
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(9002,9001,9001,'x','m',2,77,'queued','{}');
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config,at) VALUES(9003,9001,9001,'x','m',3,0,'done','{}',5);
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config,at) VALUES(9004,9001,9001,'x','m',4,0,'done','{}',5);
      INSERT INTO attempt(id,sample,started,state) VALUES(1,9001,100,'running');
      INSERT INTO attempt(id,sample,started,ended,state) VALUES(2,9003,100,101,'done');
      INSERT INTO request_cost(id,account,job,sample,kind,reserve,state,created) VALUES(1,7,9001,9001,'采样',0.5,'running',100);
      INSERT INTO request_cost(id,account,job,sample,kind,reserve,settled,state,created) VALUES(2,7,9001,9003,'采样',0.5,0.1,'done',100);
      INSERT INTO judge_task(sample,state,error,due) VALUES(9002,'claimed','e',12.5);
      INSERT INTO judge_task(sample,state) VALUES(9003,'sent');
      INSERT INTO judge_task(sample,state) VALUES(9004,'queued');
      INSERT INTO site(id,p,url,type,owner,target,period,due,busy) VALUES(9001,10,'https://a.example/','page','我方',1,24,0,123456789);
    )SQL");
  }
  // The test clock counts nanoseconds; 1,800,000,000 seconds is the value expected below as the
  // end of the interrupted attempt.
  clock::set_for_test([] { return std::int64_t{1800000000} * 1000000000; });
  initialize();
  EXPECT_EQ(dump(q("SELECT id,state,error,due FROM sample WHERE id>9000 ORDER BY id")),
            R"([{"id":9001,"state":"uncertain","error":"请求已发出，重启后结果待核对","due":0},)"
            R"({"id":9002,"state":"queued","error":"","due":77},{"id":9003,"state":"done","error":"","due":0},)"
            R"({"id":9004,"state":"done","error":"","due":0}])");
  EXPECT_EQ(dump(q("SELECT id,state,ended FROM attempt ORDER BY id")),
            R"([{"id":1,"state":"uncertain","ended":1800000000},{"id":2,"state":"done","ended":101}])");
  // An uncertain request keeps its reserve and gets no settled amount, since nobody knows yet
  // whether it was charged.
  EXPECT_EQ(dump(q("SELECT id,state,reserve,settled FROM request_cost ORDER BY id")),
            R"([{"id":1,"state":"uncertain","reserve":0.5,"settled":null},)"
            R"({"id":2,"state":"done","reserve":0.5,"settled":0.1}])");
  // A claimed task had not been sent, so it returns to the queue with its error and due time
  // intact. A sent one may already have been answered, so it becomes uncertain and is not repeated
  // by itself.
  EXPECT_EQ(dump(q("SELECT sample,state,error,due FROM judge_task ORDER BY sample")),
            R"([{"sample":9002,"state":"queued","error":"e","due":12.5},)"
            R"({"sample":9003,"state":"uncertain","error":"判定请求已发出，重启后结果待核对","due":0.0},)"
            R"({"sample":9004,"state":"queued","error":"","due":0.0}])");
  // The process that marked the site busy is gone, and nothing else would clear the mark.
  EXPECT_EQ(scalar("SELECT busy FROM site WHERE id=9001"), 0);
}

TEST_F(InitTest, FailureInTheSeedingRollsBackTheWholeReconciliation) {
  initialize();
  {
    Conn c(database_path());
    // With no project marked demo the seeding tries to insert one again, and the trigger aborts
    // that insert. The running sample shows whether the updates made earlier in the transaction
    // are undone.
    c.executescript(R"SQL(
      UPDATE project SET demo=0;
      INSERT INTO project(id,name,brand,created) VALUES(10,'p','b',1);
      INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(9001,10,'q','q','[]','[]','t');
      INSERT INTO job(id,p,name,token,created,config,snapshot) VALUES(9001,10,'j','t',1,'{}','{}');
      INSERT INTO sample(id,job,q,platform,model,round,due,state,config) VALUES(9001,9001,9001,'x','m',1,0,'running','{}');
      CREATE TRIGGER block_demo BEFORE INSERT ON project WHEN NEW.demo=1 BEGIN SELECT RAISE(ABORT,'blocked'); END;
    )SQL");
  }
  Json epoch = scalar("SELECT epoch FROM dashboard_context");
  // The schema script has its own transaction and is committed by then; the failure discards the
  // later one, which holds the state changes and the new epoch together.
  EXPECT_THROW(initialize(), IntegrityError);
  EXPECT_EQ(scalar("SELECT state FROM sample WHERE id=9001"), "running");
  EXPECT_EQ(scalar("SELECT epoch FROM dashboard_context"), epoch);
}

TEST_F(InitTest, StartUpFinishesACommittedKeyChangeAndDropsOthers) {
  initialize();
  std::string committed = "credentials-stage-" + std::string(32, 'a') + ".pending";
  std::string orphan = "credentials-stage-" + std::string(32, 'b') + ".pending";
  std::ofstream(root_ / committed) << R"({"1": "new"})";
  std::ofstream(root_ / orphan) << R"({"1": "other"})";
  std::ofstream(root_ / "credentials.json") << R"({"1": "old"})";
  {
    Conn c(database_path());
    // This row is what sets the two staged files apart: the change it names was committed, while
    // the other file has no row.
    c.execute("INSERT INTO credential_commit(id,filename) VALUES(1,?)", {committed});
  }
  initialize();
  // The committed file's content replaces the old keys, and both staged files are gone afterwards.
  // The orphan's content is dropped without being used.
  EXPECT_EQ(fs::read_file(root_ / "credentials.json"), R"({"1": "new"})");
  EXPECT_FALSE(std::filesystem::exists(root_ / committed));
  EXPECT_FALSE(std::filesystem::exists(root_ / orphan));
}

}  // namespace
}  // namespace tav::db
