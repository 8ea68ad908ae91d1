// Schema text of the follow-up plans: plans, batch checks, the index of
// automatic plans and the trigger that renews a plan's dashboard job row.
// Run by tav::db::initialize, after the dashboard cache's text.
#include "store/schema.h"

namespace tav::followup {

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS followup_plan(job INTEGER PRIMARY KEY REFERENCES job,source INTEGER NOT NULL REFERENCES sample,request TEXT NOT NULL,summary TEXT NOT NULL,issued INTEGER NOT NULL,maximum INTEGER NOT NULL,automatic INTEGER NOT NULL,status TEXT NOT NULL,reason TEXT NOT NULL,observation TEXT NOT NULL DEFAULT '{}');
CREATE INDEX IF NOT EXISTS followup_active ON followup_plan(status,job) WHERE automatic=1;
CREATE TABLE IF NOT EXISTS followup_check(job INTEGER NOT NULL REFERENCES followup_plan(job),rounds INTEGER NOT NULL,at INTEGER NOT NULL,decision TEXT NOT NULL,reason TEXT NOT NULL,observation TEXT NOT NULL,PRIMARY KEY(job,rounds));
CREATE TRIGGER IF NOT EXISTS followup_dashboard_update AFTER UPDATE ON followup_plan BEGIN INSERT OR REPLACE INTO dashboard_job(job,p) SELECT id,p FROM job WHERE id=NEW.job; END;
)SQL";

}  // namespace tav::followup
