// Schema text of the cost meter: attempt receipts, job pauses and caps, cost
// tickets with their request profiles, breaker resets, and each job's
// running spending total. Run by tav::db::initialize.
#include "store/schema.h"

namespace tav::meter {

namespace {

// What one ticket row (NEW or OLD) adds to its job's spending: the settled
// amount, else the larger of its reserve and its usage record's estimated
// cost. A usage text that is no JSON counts no estimate, so a bad row can
// never stop the write that changes it.
std::string charge(const std::string& row) {
  return "coalesce(" + row + ".settled,max(coalesce(" + row + ".reserve,0),coalesce(CASE WHEN json_valid(" + row +
         ".usage) THEN json_extract(" + row + ".usage,'$.estimated_cost') END,0)))";
}

std::string add(const std::string& row) {
  return "INSERT OR IGNORE INTO job_spend(job,total) SELECT " + row + ".job,0 WHERE " + row +
         ".job IS NOT NULL;\n  UPDATE job_spend SET total=total+" + charge(row) + " WHERE job=" + row + ".job;\n";
}

std::string take(const std::string& row) {
  return "UPDATE job_spend SET total=total-" + charge(row) + " WHERE job=" + row + ".job;\n";
}

}  // namespace

// The same sum, over a job's tickets, that the budget tests once made on
// each reservation; the migration fills job_spend with it.
const std::string SPEND_SUM =
    "coalesce(sum(" + charge("request_cost") + "),0)";

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS attempt_receipt(attempt INTEGER PRIMARY KEY REFERENCES attempt,ticket INTEGER UNIQUE REFERENCES request_cost,request_id TEXT NOT NULL,partial TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS job_pause_reason(job INTEGER PRIMARY KEY REFERENCES job,reason TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS job_limit(job INT PRIMARY KEY REFERENCES job,cap REAL NOT NULL);
CREATE TABLE IF NOT EXISTS request_cost(id INTEGER PRIMARY KEY,account INT NOT NULL,job INT,sample INT,kind TEXT NOT NULL,reserve REAL,settled REAL,state TEXT NOT NULL,usage TEXT DEFAULT '{}',created INT NOT NULL);
CREATE INDEX IF NOT EXISTS cost_queue ON request_cost(account,state);
CREATE INDEX IF NOT EXISTS cost_job ON request_cost(job);
CREATE INDEX IF NOT EXISTS cost_sample ON request_cost(sample);
CREATE TABLE IF NOT EXISTS request_profile(ticket INTEGER PRIMARY KEY REFERENCES request_cost,model TEXT NOT NULL,net TEXT NOT NULL,think TEXT NOT NULL,tokens INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS breaker_reset(account INTEGER PRIMARY KEY,since_id INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS cost_by_time ON request_cost(account,created);
CREATE TABLE IF NOT EXISTS job_spend(job INTEGER PRIMARY KEY,total REAL NOT NULL);
)SQL" + std::string("CREATE TRIGGER IF NOT EXISTS job_spend_insert AFTER INSERT ON request_cost BEGIN\n  ") +
                           add("NEW") +
                           "END;\nCREATE TRIGGER IF NOT EXISTS job_spend_update AFTER UPDATE OF job,reserve,settled,usage "
                           "ON request_cost BEGIN\n  " +
                           take("OLD") + "  " + add("NEW") +
                           "END;\nCREATE TRIGGER IF NOT EXISTS job_spend_delete AFTER DELETE ON request_cost BEGIN\n  " +
                           take("OLD") + "END;\n";

}  // namespace tav::meter
