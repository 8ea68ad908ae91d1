// The pace of the write-ahead log's checkpoints: which commit of this
// process copies the log back into the database, when a long log is made to
// start over, and the recovery of a log nothing writes to any more.
#include "store/log_pace.h"
#include "base/text_map.h"

#include "store/db.h"
#include "store/log.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tav::db {
namespace {


// SQLite's own automatic checkpoint (a passive one once the log holds 1000
// pages) runs inside the COMMIT statement, where the process's write mutex
// would keep every other writer of the process waiting on the copy and its
// sync. The hook only notes that one is due; it runs after the mutex is
// given back (run_due_checkpoint).
//
// The hook is told the log's whole length, and the log only starts over
// from its first page when no reader still uses it after a complete
// checkpoint. Under a steady stream of readers it never does, and a test of
// the whole length made every commit past 1000 pages run a checkpoint, with
// its syncs. So a checkpoint is due once 1000 pages were added since the
// last one ran (a log shorter than at the previous commit started over):
// the pace SQLite keeps when its log restarts.
//
// Run after the mutex is given back, though, the checkpoint races the next
// writer of the process, which appends before the copy is complete: the log
// never starts over and grows for as long as writers are busy. So the
// commit that finds the log past LOG_LIMIT_PAGES (about 24 MiB) runs one
// more before it gives the mutex back, in RESTART mode: it copies only what
// was added since the last passive one, waits at most CHECKPOINT_WAIT_MS
// for readers still on older log pages, and the next writer then starts the
// log over. Readers never wait for it. One that cannot finish in time tries
// again a little later (restart_long_log).
//
// A passive one still copying holds SQLite's checkpoint lock, and a RESTART
// cannot even start beside it. On a busy machine that copy (and its syncs)
// takes hundreds of milliseconds, and writers free to go on appended tens
// of megabytes meanwhile: the log ran far past its bound. So the RESTART
// waits, with the write mutex held, for the passive ones of the process to
// end, and no new one starts until it has run; the log cannot grow while
// it waits, and the copy it waits for is one it would otherwise make.
// JOURNAL_LIMIT truncates a log that grew past it once it starts over.
//
// The readers a RESTART waits for are those already reading when it
// began; on a quiet machine they end within CHECKPOINT_WAIT_MS. On busy
// cores a reader that needs a few milliseconds of CPU waits for the cores
// for much longer, so RESTARTs gave up one after another while writers
// went on appending (a test of a 2,000-sample plan saw 73.6 MB). So each
// RESTART that gives up doubles the wait of the next, up to
// CHECKPOINT_WAIT_MAX_MS, and one that finishes sets it back: a slow
// reader is waited out within a few tries, a long one (a backup's copy, a
// held reply) still meets the growing gap between tries.
constexpr int CHECKPOINT_PAGES = 1000;
constexpr int LOG_LIMIT_PAGES = 6144;
constexpr int CHECKPOINT_WAIT_MS = 100;
constexpr int CHECKPOINT_WAIT_MAX_MS = 1600;
constexpr const char* JOURNAL_LIMIT_PRAGMA = "PRAGMA journal_size_limit=25165824";
thread_local bool t_checkpoint_due = false;
thread_local bool t_restart_due = false;
constexpr int RESTART_RETRY_PAGES = 250;
struct LogPace {
  int checkpointed = 0;  // the log's length when its last checkpoint ran
  int seen = 0;          // its length at the last commit
  int retry_at = 0;      // the length the next RESTART may run at, past LOG_LIMIT_PAGES
  int retry_pages = RESTART_RETRY_PAGES;  // doubled by every such try
  int held_at = -1;      // the pages copied when such a try gave up; -1: none did
  int wait_ms = CHECKPOINT_WAIT_MS;  // how long the next RESTART waits for readers
};
std::mutex g_checkpoint_mu;
// Under g_checkpoint_mu: the passive checkpoints of the process still
// copying, and whether a RESTART waits for them to end (then none starts).
int g_passives = 0;
bool g_restarting = false;
std::condition_variable g_passive_done;
TextMap<LogPace> g_log_pace;  // by database file
std::atomic<std::size_t> g_checkpoints_run = 0;

// When a connection of this process last committed, and when keep_log last
// found the log recovered, on the steady clock (ns); see keep_log.
std::atomic<std::int64_t> g_last_commit = 0;
std::atomic<std::int64_t> g_recovered = 0;

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A checkpoint that copied the whole log, or past the page where the last
// RESTART gave up, shows that the reader which held it back has gone: the
// next commit tries again at once, and the wait between tries is short
// again. Without this a reader that once held the log for a while left
// every later try hundreds of megabytes apart.
void note_copied(LogPace& pace, int log, int copied) {
  if (log < 0 || copied < 0 || pace.held_at < 0) return;
  if (copied < log && copied <= pace.held_at) return;
  pace.held_at = -1;
  pace.retry_at = 0;
  pace.retry_pages = RESTART_RETRY_PAGES;
}

// Test directories come and go; a forgotten file only checkpoints early.
LogPace& pace_of(sqlite3* handle) {
  const char* name = sqlite3_db_filename(handle, "main");
  std::string_view file = name ? name : "";
  auto at = g_log_pace.find(file);
  if (at != g_log_pace.end()) return at->second;
  if (g_log_pace.size() >= 64) g_log_pace.clear();
  return g_log_pace.emplace(std::string(file), LogPace{}).first->second;
}

int note_checkpoint(void*, sqlite3* handle, const char*, int pages) {
  std::lock_guard<std::mutex> lock(g_checkpoint_mu);
  LogPace& pace = pace_of(handle);
  if (pages < pace.seen) pace = LogPace{};  // the log started over
  pace.seen = pages;
  g_last_commit.store(steady_ns(), std::memory_order_relaxed);
  if (pages - pace.checkpointed >= CHECKPOINT_PAGES) t_checkpoint_due = true;
  t_restart_due = pages >= LOG_LIMIT_PAGES && pages >= pace.retry_at;
  return SQLITE_OK;
}

bool passive_checkpoint(sqlite3* handle, bool* done = nullptr, int* kept = nullptr);

// Its failure (busy: another checkpoint of the file runs; the next commit
// tries again) is no failure of the commit.
void run_due_checkpoint(sqlite3* handle) {
  if (!t_checkpoint_due) return;
  t_checkpoint_due = false;
  passive_checkpoint(handle);
}

// Passive, like SQLite's own: it never waits for readers or writers. False
// when another checkpoint of the file runs, or a RESTART of the process is
// about to. Sets `done` when the log is copied whole (or empty, or no log at
// all), and `kept` to the pages it could not copy.
bool passive_checkpoint(sqlite3* handle, bool* done, int* kept) {
  {
    std::lock_guard<std::mutex> lock(g_checkpoint_mu);
    if (g_restarting) return false;
    ++g_passives;
  }
  int log = -1, copied = -1;
  int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
  std::lock_guard<std::mutex> lock(g_checkpoint_mu);
  if (--g_passives == 0) g_passive_done.notify_all();
  if (rc != SQLITE_OK) return false;
  if (done) *done = log <= 0 || copied >= log;
  if (kept) *kept = std::max(log - std::max(copied, 0), 0);
  ++g_checkpoints_run;
  LogPace& pace = pace_of(handle);
  pace.checkpointed = std::max(log, 0);
  note_copied(pace, log, copied);
  return true;
}

// SQLite's own busy handler sleeps 1, 2, 5, 10 ms and longer between its
// tries; readers that come and go on the same log slot rarely leave it free
// at those moments. Tries every 100 us instead, until the deadline.
int retry_until(void* deadline, int) {
  if (std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(deadline)) return 0;
  struct timespec pause {0, 100000};
  nanosleep(&pause, nullptr);
  return 1;
}

// The RESTART checkpoint of a long log, run by a committing thread while it
// still holds the write mutex (see CHECKPOINT_PAGES), once the passive ones
// of the process have ended. One that could not start (another process
// checkpoints) tries again at the next commit; one that ran but could not
// finish in time (a reader kept older pages) once RESTART_RETRY_PAGES more
// were added, twice that after a second such try, and so on: a reader that
// keeps its snapshot for long makes writers wait for a few tries, not one
// per thousand pages. One that finished lets the next writer start the log
// over; should a reader still keep it from that, the next try waits for
// RESTART_RETRY_PAGES more, not the next commit.
void restart_long_log(sqlite3* handle, int busy_ms) {
  if (!t_restart_due) return;
  t_restart_due = false;
  int wait_ms = CHECKPOINT_WAIT_MS;
  {
    std::unique_lock<std::mutex> lock(g_checkpoint_mu);
    g_restarting = true;
    g_passive_done.wait(lock, [] { return g_passives == 0; });
    wait_ms = pace_of(handle).wait_ms;
  }
  int log = -1, copied = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  sqlite3_busy_handler(handle, retry_until, &deadline);
  int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_RESTART, &log, &copied);
  sqlite3_busy_timeout(handle, busy_ms);
  std::lock_guard<std::mutex> lock(g_checkpoint_mu);
  g_restarting = false;
  if (log < 0) return;
  ++g_checkpoints_run;
  LogPace& pace = pace_of(handle);
  pace.checkpointed = log;
  if (rc == SQLITE_OK) {
    pace.retry_at = log + RESTART_RETRY_PAGES;
    pace.retry_pages = RESTART_RETRY_PAGES;
    pace.held_at = -1;
    pace.wait_ms = CHECKPOINT_WAIT_MS;
  } else {
    pace.retry_at = log + pace.retry_pages;
    pace.retry_pages = std::min(2 * pace.retry_pages, 1 << 16);
    pace.held_at = std::max(copied, 0);
    pace.wait_ms = std::min(2 * pace.wait_ms, CHECKPOINT_WAIT_MAX_MS);
  }
}

// Whether a RESTART of `file`'s log gave up and no checkpoint has seen its
// reader go since.
bool held(const std::string& file) {
  std::lock_guard<std::mutex> lock(g_checkpoint_mu);
  auto at = g_log_pace.find(file);
  return at != g_log_pace.end() && at->second.held_at >= 0;
}

// The TRUNCATE checkpoint of a log a passive one has just copied whole:
// under the process's write mutex, so no writer of the process appends
// meanwhile, waiting at most CHECKPOINT_WAIT_MS for readers still on the
// log (or for another process's writer). Leaves an empty log file.
bool truncate_log(const std::filesystem::path& database) {
  Conn writer(database, Conn::Pooled{true});
  sqlite3* handle = writer.raw();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHECKPOINT_WAIT_MS);
  sqlite3_busy_handler(handle, retry_until, &deadline);
  int log = -1;
  int rc = sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, nullptr);
  sqlite3_busy_timeout(handle, 15000);
  if (log >= 0) ++g_checkpoints_run;
  if (rc == SQLITE_OK) {
    std::lock_guard<std::mutex> lock(g_checkpoint_mu);
    pace_of(handle) = LogPace{};
  }
  writer.recycle();
  return rc == SQLITE_OK;
}

}  // namespace

namespace log_pace {

const char* const JOURNAL_LIMIT = JOURNAL_LIMIT_PRAGMA;

void watch(sqlite3* handle) { sqlite3_wal_hook(handle, note_checkpoint, nullptr); }
bool checkpoint_due() { return t_checkpoint_due; }
void forget_due() { t_checkpoint_due = false; }
void checkpoint_if_due(sqlite3* handle) { run_due_checkpoint(handle); }
void restart_if_due(sqlite3* handle, int busy_ms) { restart_long_log(handle, busy_ms); }

}  // namespace log_pace

bool recover_log(const std::filesystem::path& database) {
  try {
    std::error_code ec;
    // Never creates a database: a connection would.
    if (!std::filesystem::is_regular_file(database, ec)) return false;
    bool done = false;
    {
      Conn reader(database, Conn::Pooled{});
      bool ran = passive_checkpoint(reader.raw(), &done);
      reader.recycle();
      if (!ran || !done) return false;
    }
    if (std::filesystem::file_size(database.string() + "-wal", ec) == 0 && !ec) return true;
    return truncate_log(database);
  } catch (const std::exception&) {
    return false;  // busy or gone: a later try does it
  }
}

void keep_log(StopEvent& stop) {
  const auto quiet = static_cast<std::int64_t>(QUIET_SECONDS * 1e9);
  while (!stop.wait(1)) {
    const std::int64_t last = g_last_commit.load(std::memory_order_relaxed);
    const std::filesystem::path database = database_path();
    if (last > g_recovered.load() && steady_ns() - last >= quiet) {
      const std::int64_t started = steady_ns();
      if (recover_log(database)) g_recovered.store(started);
    } else if (held(database.string())) {
      // A plan goes on writing: a passive look shows whether the reader that
      // held the last RESTART back has gone, and the next commit tries again.
      try {
        Conn reader(database, Conn::Pooled{});
        passive_checkpoint(reader.raw());
        reader.recycle();
      } catch (const std::exception&) {
      }
    }
  }
}

int log_backlog() {
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(database_path(), ec)) return 0;
    Conn reader(database_path(), Conn::Pooled{});
    int kept = 0;
    if (!passive_checkpoint(reader.raw(), nullptr, &kept)) kept = 0;
    reader.recycle();
    return kept;
  } catch (const std::exception&) {
    return 0;
  }
}

std::size_t detail::checkpoints_run() { return g_checkpoints_run; }

}  // namespace tav::db
