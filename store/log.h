// tav::db's recovery of the write-ahead log. The commits of this process
// copy the log back into the database at a pace of their own
// (store/log_pace.cpp); these functions recover it once nothing holds it
// any more: after a backup's copy, and in a workspace gone quiet.
#pragma once
#include <filesystem>

#include "base/stop_event.h"

namespace tav::db {

// Copies the whole log of `database` into it and cuts the log file to
// nothing, now: a passive checkpoint first (it waits for no one), then,
// when that copied everything, a TRUNCATE one under the process's write
// mutex that waits at most 100 ms for readers still on the log or for
// another process's writer. True when the log is empty afterwards (or the
// file has none); false when a reader keeps it, the database is busy or
// missing (nothing is created). Never raises. Run after a backup's copy.
bool recover_log(const std::filesystem::path& database);

// The server's log keeper (thread zelkor-log): once a second until `stop`
// is set, recover_log(database_path()) once this process has committed
// since the last recovery and not in the last QUIET_SECONDS, trying again
// each second while a reader keeps it; while commits go on after a RESTART
// of a long log gave up, a passive checkpoint that shows whether its reader
// has gone (the next commit then tries again).
inline constexpr double QUIET_SECONDS = 3;
void keep_log(StopEvent& stop);

// The pages of the log of database_path() that a reader still keeps from
// being copied back, after a passive checkpoint copied what it could: 0 when
// the log is copied whole or there is none, and when another checkpoint of
// the file runs (it copies them). A writer of many slices of background work
// waits between them while this is large, so a long reader's snapshot holds
// back only a bounded log. Never raises: a busy or missing database gives 0.
int log_backlog();

}  // namespace tav::db
