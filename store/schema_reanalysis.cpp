// Schema text of the re-analysis: per-sample catalogue profiles and the
// analysis history. Run by tav::db::initialize.
#include "store/schema.h"

namespace tav::reanalysis {

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS sample_profile(sample INT PRIMARY KEY REFERENCES sample,profile TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS analysis_history(id INTEGER PRIMARY KEY,sample INT REFERENCES sample,at INT,profile TEXT,claims TEXT);
CREATE INDEX IF NOT EXISTS analysis_history_sample ON analysis_history(sample);
)SQL";

}  // namespace tav::reanalysis
