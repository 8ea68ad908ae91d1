// Live databases damaged as a torn or misdirected write leaves them, for
// the restore's tests: files SQLite opens and cannot check clean, and files
// it cannot read as a database at all.
#pragma once
#include <filesystem>

namespace tav::release::testkit {

// Adds a table of a few hundred rows to `database` (folding its log in)
// and points its root page's right-hand child at a page far past the end,
// so that PRAGMA integrity_check reports an invalid page number while the
// other tables still read. Raises on any failure.
void break_a_tree(const std::filesystem::path& database);

// Folds the log of `database` in, then overwrites its first 16 bytes (the
// format's name), so that SQLite no longer takes it for a database. Raises
// on any failure.
void break_the_header(const std::filesystem::path& database);

}  // namespace tav::release::testkit
