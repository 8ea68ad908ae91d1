// Schema text of the position reviews: the review revisions and the trigger
// that makes the dashboard cache rebuild a reviewed sample. Run by
// tav::db::initialize.
#include "store/schema.h"

namespace tav::positions {

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS position_review(
 sample INTEGER NOT NULL REFERENCES sample, revision INTEGER NOT NULL,
 at INTEGER NOT NULL, value TEXT NOT NULL, reason TEXT NOT NULL,
 PRIMARY KEY(sample,revision));
CREATE TRIGGER IF NOT EXISTS position_review_invalidate AFTER INSERT ON position_review BEGIN
 INSERT OR REPLACE INTO dashboard_sample(sample,p,gone)
 SELECT s.id,j.p,0 FROM sample s JOIN job j ON j.id=s.job WHERE s.id=NEW.sample;
END;
)SQL";

}  // namespace tav::positions
