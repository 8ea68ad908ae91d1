// tav::dashboard — the start-up primer of the feed's plan table. A fresh
// server knows no stored payload yet, so its first full state reply would
// read and check every one of them before its first byte (seconds at a
// hundred thousand samples). The primer plans each project's feed once,
// in short read transactions, so that the table (dashboard.h: learn) holds
// those rows when the browser first asks. It reads only, runs beside
// requests (which plan as they always do and share the table) and never
// fails the server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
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

struct Primed {
  std::size_t projects = 0;  // projects planned to their end
  std::size_t rows = 0;      // cache rows planned
  std::size_t failed = 0;    // projects given up after an error
  bool stopped = false;      // the stop event ended the run
  bool full = false;         // the table had no room for another slice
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

}  // namespace tav::dashboard
