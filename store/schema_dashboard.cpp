// Schema text of the dashboard cache: the per-sample and per-job revision
// tables, the context row, and the generated triggers that give changed rows
// new revisions; plus the backfill for databases older than the cache. Run by
// tav::db::initialize after every text whose tables the triggers watch.
#include <string>
#include <vector>

#include "store/schema.h"

namespace tav::dashboard {

namespace {

// "CREATE TRIGGER IF NOT EXISTS dashboard_<table>_<event> AFTER <event> ON
// <table> BEGIN <body>; END;" and a line feed.
std::string trigger(const std::string& table, const std::string& event, const std::string& body) {
  std::string word = event.substr(0, event.find(' '));
  for (char& ch : word) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return "CREATE TRIGGER IF NOT EXISTS dashboard_" + table + "_" + word + " AFTER " + event + " ON " + table +
         " BEGIN " + body + "; END;\n";
}

// Replaces a sample's cache row with one that has no payload; the project
// comes from the job row, so nothing is written when that row is missing.
std::string dirty(const std::string& sid, const std::string& job, int gone = 0) {
  return "INSERT OR REPLACE INTO dashboard_sample(sample,p,gone) SELECT " + sid + ",p," + std::to_string(gone) +
         " FROM job WHERE id=" + job;
}

// Catalogue and configuration tables whose every row change raises the
// global revision.
const std::vector<std::string> REVISION_TABLES = {
    "project",       "company_name", "company_project", "line",       "entity",         "entity_profile",
    "catalog_history", "org_unit",   "unit_brand",      "unit_line",  "brand_line",     "model_brand",
    "model_line",    "question",     "question_meta",   "question_family", "content_change", "edition",
    "schedule",      "site",         "site_entity",     "site_match_scope", "visit",      "article",
    "event",         "event_fact",   "event_sample",    "alert_rule", "probe_result"};

// Replaces a sample's cache row with a copy under a new revision.
std::string copy_row(const std::string& ref) {
  return "INSERT OR REPLACE INTO dashboard_sample(sample,p,payload,gone) SELECT sample,p,payload,gone FROM "
         "dashboard_sample WHERE sample=" +
         ref + ".sample";
}

// The judge task's columns whose change the page shows.
const std::string JUDGE_TASK_SHOWN = "UPDATE OF sample,state,error,due";

std::string build_schema() {
  // Start-up replaces the trigger an earlier build made for every update
  // of a judge task.
  std::string s = "\nDROP TRIGGER IF EXISTS dashboard_judge_task_update;" + std::string(R"SQL(
CREATE TABLE IF NOT EXISTS dashboard_sample(
rev INTEGER PRIMARY KEY AUTOINCREMENT, sample INTEGER NOT NULL UNIQUE,
p INTEGER NOT NULL, payload TEXT, gone INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS dash_changes ON dashboard_sample(p,rev);
CREATE INDEX IF NOT EXISTS dash_dirty ON dashboard_sample(p,sample) WHERE payload IS NULL AND gone=0;
CREATE TABLE IF NOT EXISTS dashboard_job(rev INTEGER PRIMARY KEY AUTOINCREMENT,job INTEGER NOT NULL UNIQUE,p INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS dash_jobs ON dashboard_job(p,rev);
CREATE TABLE IF NOT EXISTS dashboard_context(id INTEGER PRIMARY KEY,epoch TEXT NOT NULL,revision INTEGER NOT NULL);
INSERT OR IGNORE INTO dashboard_context VALUES(1,hex(randomblob(16)),0);
)SQL");
  for (const std::string event : {"INSERT", "UPDATE", "DELETE"}) {
    const std::string ref = event == "DELETE" ? "OLD" : "NEW";
    s += trigger("sample", event, dirty(ref + ".id", ref + ".job", event == "DELETE" ? 1 : 0));
    // A task's judge connection is routing the page never shows: a change
    // of it alone (a judge changed, a policy frozen, every task of a
    // project at once) leaves the sample's row and payload as they are.
    s += trigger("judge_task", event == "UPDATE" ? JUDGE_TASK_SHOWN : event, copy_row(ref));
    s += trigger("sample_profile", event,
                 dirty(ref + ".sample", "(SELECT job FROM sample WHERE id=" + ref + ".sample)"));
    for (const auto& [table, key] : std::vector<std::pair<std::string, std::string>>{
             {"job", "id"}, {"job_limit", "job"}, {"request_cost", "job"}}) {
      if (table == "job" && event == "DELETE") continue;
      s += trigger(table, event, "INSERT OR REPLACE INTO dashboard_job(job,p) SELECT id,p FROM job WHERE id=" + ref +
                                     "." + key);
    }
    for (const auto& table : REVISION_TABLES)
      s += trigger(table, event, "UPDATE dashboard_context SET revision=revision+1 WHERE id=1");
  }
  return s;
}

}  // namespace

const std::string SCHEMA = build_schema();

const std::string FORMER_TRIGGERS = trigger("judge_task", "UPDATE", copy_row("NEW"));

const std::vector<std::string> REPLACED_TRIGGERS = {"dashboard_judge_task_update"};

const std::string BACKFILL = R"SQL(
INSERT OR IGNORE INTO dashboard_sample(sample,p) SELECT s.id,j.p FROM sample s JOIN job j ON j.id=s.job;
INSERT OR IGNORE INTO dashboard_job(job,p) SELECT id,p FROM job;
)SQL";

}  // namespace tav::dashboard
