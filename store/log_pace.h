// The checkpoint pace of the write-ahead log (store/log_pace.cpp), as the
// connections of store/db.cpp use it; not part of the storage core's
// contract (store/db.h).
#pragma once
#include <sqlite3.h>

namespace tav::db::log_pace {

// The pragma every read-write connection of the process runs: a log that
// grew past it is cut back to it when it starts over.
extern const char* const JOURNAL_LIMIT;

// Hooks the commits of `handle`: each one notes the log's length and
// whether a checkpoint is due for this thread.
void watch(sqlite3* handle);

// Whether the last commit of this thread made a passive checkpoint due;
// forget_due drops it (as a failing checkpoint would).
bool checkpoint_due();
void forget_due();

// The passive checkpoint the last commit of this thread made due, if any;
// run once the process's write mutex is given back, never fails.
void checkpoint_if_due(sqlite3* handle);

// The RESTART checkpoint of a long log, if one is due; run by the committing
// thread while it still holds the write mutex. `busy_ms` is the handle's
// busy time-out, set again afterwards.
void restart_if_due(sqlite3* handle, int busy_ms);

}  // namespace tav::db::log_pace
