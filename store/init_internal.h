// Start-up internals shared by store/init.cpp and its tests only; not part of
// the storage core's contract (store/db.h).
#pragma once
#include <string>

namespace tav::db {

// The migration statements for a database at `stored` version, as SQL text
// (the version-4 entity rules are written separately with bound statements).
// `has_sample` tells whether the sample table exists.
std::string migration_text(int stored, bool has_sample);

// Columns that came after a table was first made (those the schema texts'
// indexes and triggers name among them), added to tables an older database
// already holds; runs before the schema texts. Empty for a new database,
// whose tables the schema creates whole.
std::string column_text(int stored, bool judge_column_missing, bool visit_omitted_missing = false,
                        bool visit_guess_missing = false, bool visit_reasons_missing = false,
                        bool visit_channel_missing = false, bool visit_declared_missing = false);

}  // namespace tav::db
