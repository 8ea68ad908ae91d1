// A spell of passing failures (a busy database, a full server): each is
// counted, and only the first of a spell is worth a log line, so a client
// that retries at once cannot flood the log. A spell lasts while failures
// follow each other within its gap, in monotonic seconds.
// Safe from any thread.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"

namespace tav {

class Spell {
 public:
  explicit Spell(double gap_s) : gap_s_(gap_s) {}

  // Counts one failure at `now`. When it starts a spell: how many failures
  // the spell before it counted (0 for the first spell); else nothing.
  std::optional<std::uint64_t> note(double now = clock::monotonic()) {
    std::lock_guard<std::mutex> lock(mu_);
    const bool starts = last_ < 0 || now - last_ > gap_s_;
    last_ = now;
    if (!starts) {
      ++count_;
      return std::nullopt;
    }
    const std::uint64_t before = count_;
    count_ = 1;
    return before;
  }

 private:
  std::mutex mu_;
  const double gap_s_;
  double last_ = -1;  // monotonic seconds of the last failure; none yet
  std::uint64_t count_ = 0;
};

// Spells of refusals kept apart by reason and client, so that one client's
// refusals of one kind never hide another's. The table is bounded: each
// reason keeps its own share of at most `capacity` live spells (callers use
// a handful of fixed reasons), so a flood of one kind of refusal never
// pushes out the spells of another (a guesser's sign-in failures stay
// beside any number of malformed heads). Past its share the spell of the
// reason counted least gives its place to a new client, its uncounted
// refusals going to the reason's tally of others. A client's count is its
// own: the reason remembers the counts of the last GONE_CLIENTS clients it
// turned out, and one that comes back within its spell's gap takes up its
// own count again (never the one it pushes out), so a client refused more
// often than the flood's one-off addresses stays and is named with its
// count, however many addresses fill the share. What a caller writes is bounded too: the first refusal of a
// spell is worth its own line only while fewer than `starts` spells have
// started within `report_s`; each reason is reported at most once a
// `report_s`, naming its busiest clients with their counts, once a spell
// has gone on that long or has ended (no refusal of it for `gap_s`). Times
// are monotonic seconds. Safe from any thread.
class SpellTable {
 public:
  struct Limits {
    double gap_s = 60;
    double report_s = 60;
    std::size_t capacity = 64;  // live spells of each reason
    std::size_t starts = 10;
  };
  explicit SpellTable(Limits limits) : limits_(limits) {}

  // Counts one refusal of `reason` from `client`: true when it starts a
  // spell whose first line is to be written now.
  bool note(const std::string& reason, const std::string& client, double now);

  struct Client {
    std::string client;
    std::uint64_t count = 0;  // refusals of its spell so far
    bool ended = false;
  };
  struct Report {
    std::string reason;
    double span_s = 0;                 // since the reason's last report (or its first refusal)
    std::uint64_t count = 0;           // refusals of the reason not reported before
    std::vector<Client> named;         // the busiest clients with refusals not reported before
    std::uint64_t others = 0;          // refusals of further clients (unnamed, or gone from the table)
    std::uint64_t other_clients = 0;   // how many distinct further clients
    bool at_least = false;             // other_clients is a lower bound (too many to tell apart)
  };
  // The reports due at `now`; at most `named` clients named in each.
  std::vector<Report> due(double now, std::size_t named = 5);
  // Every refusal not reported yet, as at the end of every spell (a stop).
  std::vector<Report> flush(double now, std::size_t named = 5);

  // Distinct clients a reason remembers among those gone from its share
  // before its next report; past it, the count of others is a lower bound.
  // As many of the latest turned out keep their own counts.
  static constexpr std::size_t GONE_CLIENTS = 4096;

 private:
  struct Entry {
    std::string client;
    std::uint64_t count = 0;     // refusals of its spell (its standing)
    std::uint64_t reported = 0;  // of `count`, already in a line or the tally of others
    double first_unreported = -1, last = 0;
  };
  struct Reason {
    std::vector<Entry> entries;                    // its share of the table
    std::unordered_map<std::string, std::size_t> index;  // client -> entry
    double last_report = -1, first_unreported = -1;
    std::uint64_t others = 0;  // refusals of clients gone from the share, not reported yet
    // Hashes of those clients (at most GONE_CLIENTS), and whether more came.
    std::unordered_set<std::uint64_t> gone;
    bool gone_overflow = false;
    // The counts of the latest clients turned out, by hash, oldest first in
    // `turned` (an entry there whose turn is not its client's latest is
    // skipped).
    struct Own {
      std::uint64_t count = 0;
      double last = 0;
      std::uint64_t turn = 0;
    };
    std::unordered_map<std::uint64_t, Own> own;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> turned;  // hash, turn
    std::uint64_t turns = 0;
  };
  std::vector<Report> reports(double now, std::size_t named, bool all);
  static void remove(Reason& r, std::size_t i);

  const Limits limits_;
  std::mutex mu_;
  std::map<std::string, Reason> reasons_;  // a handful: the callers' own names
  double starts_since_ = -1;
  std::size_t started_ = 0;
};

}  // namespace tav
