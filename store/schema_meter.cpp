// Schema text of the cost meter: attempt receipts, job pauses and caps, cost
// tickets with their request profiles, and breaker resets. Run by
// tav::db::initialize.
#include "store/schema.h"

namespace tav::meter {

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
)SQL";

}  // namespace tav::meter
