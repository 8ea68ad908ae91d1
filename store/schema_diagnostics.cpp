// Schema text of the diagnostics: content changes and source review verdicts,
// with indexes on them and on the core visit and audit tables. Run by
// tav::db::initialize.
#include "store/schema.h"

namespace tav::diagnostics {

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS content_change(id INTEGER PRIMARY KEY,p INTEGER NOT NULL REFERENCES project,site INTEGER NOT NULL REFERENCES site,at INTEGER NOT NULL,note TEXT NOT NULL,metric TEXT NOT NULL,questions TEXT NOT NULL,controls TEXT NOT NULL,days INTEGER NOT NULL,token TEXT NOT NULL,UNIQUE(p,token));
CREATE INDEX IF NOT EXISTS content_change_project ON content_change(p,at);
CREATE TABLE IF NOT EXISTS source_review(id INTEGER PRIMARY KEY,sample INTEGER NOT NULL REFERENCES sample,site INTEGER NOT NULL REFERENCES site,visit INTEGER REFERENCES visit,created INTEGER NOT NULL,kind TEXT NOT NULL,answer_quote TEXT NOT NULL,page_quote TEXT NOT NULL,note TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS source_review_history ON source_review(sample,site,id);
CREATE INDEX IF NOT EXISTS source_visit_by_time ON visit(site,at,id);
CREATE INDEX IF NOT EXISTS judgement_audit_for_sample ON audit(sample,id);
)SQL";

}  // namespace tav::diagnostics
