// The online copy of a whole database file, for the backups of the server
// and the maintenance program (implemented in store/db.cpp).
#pragma once
#include <sqlite3.h>

namespace tav::db {

// Copies the whole main database of `source` over that of `target` in one
// online-backup step, so within one read snapshot of the source: a copy
// taken a few pages per step starts over whenever another connection
// writes the source, and may never end while a plan runs (a WAL reader
// holds back no writer). A busy or locked step is tried again every 50 ms
// for up to `busy_ms`; then, as any other failure, the engine's error.
void copy_database(sqlite3* source, sqlite3* target, int busy_ms = 15000);

}  // namespace tav::db
