// tav::dashboard — the start-up primer of the feed's plan table. A fresh
// server knows no stored payload yet, so its first full state reply would
// read and check every one of them before its first byte (seconds at a
// hundred thousand samples). The primer plans each project's feed once,
// in short read transactions, so that the table (dashboard.h: learn) holds
// those rows when the browser first asks. It reads only, runs beside
// requests (which plan as they always do and share the table) and never
// fails the server. Its thread then keeps the prepared feeds current
// (keep_prepared).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/stop_event.h"
#include "store/db.h"
#include "views/dashboard.h"

namespace tav::dashboard {

// Cache rows planned per read transaction: about a fifth of a second of
// reading, so no snapshot holds the write-ahead log back for long and a
// stop is seen soon.
inline constexpr std::size_t PRIME_SLICE = 4096;

struct PrimeOptions {
  std::size_t slice = PRIME_SLICE;
  // Given each project's whole feed, planned on its read connection and
  // inside its transaction, to prepare more of the first reply (the server
  // compresses its segments there).
  std::function<void(const FeedStream& feed)> prepare;
  // Test hooks: before a project is begun (after the order was read), and
  // after each slice with the rows it planned.
  std::function<void(std::int64_t p)> before_project;
  std::function<void(std::int64_t p, std::size_t rows)> after_slice;
};

// What says that a project's feed changed: its newest cache revision and
// its count of missing payloads (a payload stored keeps its revision).
using FeedMark = std::pair<std::int64_t, std::int64_t>;

struct Primed {
  std::size_t projects = 0;  // projects planned to their end
  std::size_t rows = 0;      // cache rows planned
  std::size_t failed = 0;    // projects given up after an error
  bool stopped = false;      // the stop event ended the run
  bool full = false;         // the table had no room for another slice
  // The projects whose whole feed was handed to options.prepare, with
  // their mark then.
  std::map<std::int64_t, FeedMark> prepared;
};

// The order the primer takes the projects in: first the one a browser
// without a remembered project is shown (report::DEFAULT_PROJECT), then
// the others, the one whose samples changed last first (a browser reopens
// the project it showed last), projects without samples last. Reads only.
std::vector<std::int64_t> prime_order(db::Conn& c);

// Plans the feed of every project in prime_order through learn(), each
// from its newest cache row down, PRIME_SLICE rows at a time in their own
// read transactions (a request planning the same feed meanwhile goes up
// from the oldest row, so the two share the reading). Stops at the next
// slice once `stop` is set, and before a slice the table has no room for
// (KNOWN_LIMIT). After a project's slices one whole plan of its feed is
// made where few of its payloads are missing: it finds every row known and
// is handed to options.prepare. An error ends
// that project only (logged once, as a warning). Logs one line at the end
// with the projects, rows and seconds. The body of the zelkor-prime thread.
Primed prime(StopEvent& stop, const PrimeOptions& options = {});

// After the primer, its thread keeps the prepared feeds current, so that a
// server started later finds the compressed segments of what changed
// meanwhile (server/state_gzip.h keeps them on disk): one pass hands the
// whole feed of each project whose mark differs from the one in `prepared`
// (or that is not there) to options.prepare, as the primer does (not
// while many of its payloads are missing), and records the mark. Returns
// the projects prepared. An error ends that project's turn, or the pass
// when it meets the reading of the marks (logged as a warning, a busy
// database once per spell); nothing is raised.
std::size_t keep_prepared(std::map<std::int64_t, FeedMark>& prepared, const PrimeOptions& options);
// Seconds between two passes of keep_prepared.
inline constexpr double KEEP_PREPARED_S = 30;

// One project's whole feed handed to options.prepare, its mark recorded
// in `prepared`; nothing while more than BATCH payloads are missing.
// Database errors pass through.
void prepare_whole(std::int64_t p, const PrimeOptions& options, std::map<std::int64_t, FeedMark>& prepared);

}  // namespace tav::dashboard
