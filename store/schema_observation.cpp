// Schema text of the question metadata: source and brand cue, and synonym
// family labels. Run by tav::db::initialize.
#include "store/schema.h"

namespace tav::observation {

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS question_meta(q INTEGER PRIMARY KEY REFERENCES question(id) ON DELETE CASCADE,source TEXT NOT NULL DEFAULT '',brand_cue TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS question_family(q INTEGER PRIMARY KEY REFERENCES question(id) ON DELETE CASCADE,label TEXT NOT NULL);
)SQL";

}  // namespace tav::observation
