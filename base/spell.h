// A spell of passing failures (a busy database, a full server): each is
// counted, and only the first of a spell is worth a log line, so a client
// that retries at once cannot flood the log. A spell lasts while failures
// follow each other within its gap, in monotonic seconds.
// Safe from any thread.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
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
// refusals of one kind never hide another's. A client is counted by
// ip::host_key: an IPv6 source by its /64, as the sign-in limits count it,
// since one host may take any address of its /64. The table is bounded:
// each reason keeps its own share of at most `capacity` live spells (callers
// use a handful of fixed reasons), so a flood of one kind of refusal never
// pushes out the spells of another. Within a reason the heaviest sources
// stay (Space-Saving): past its share, a new client takes the place of the
// least counted spell and starts from that spell's count, so one-off
// sources take each other's places, and a client stays as long as it is
// refused more often than the share turns over (the reason's refusals a
// minute over `capacity`), however many addresses flood the reason. The
// count of a place taken over only ranks it; what is told is a client's own
// count, every refusal of it since it took its place; the uncounted
// refusals of a client turned out go to the reason's tally of others. What
// a caller writes is bounded too: the first refusal of a spell is worth its
// own line only while fewer than `starts` spells have started within
// `report_s`; each reason is reported at most once a `report_s`, naming its
// busiest clients with their counts, once a spell has gone on that long or
// has ended (no refusal of it for `gap_s`). Times are monotonic seconds.
// Each refusal costs a hash look-up and a step in an ordered set. Safe from
// any thread.
class SpellTable {
 public:
  struct Limits {
    double gap_s = 60;
    double report_s = 60;
    std::size_t capacity = 4096;  // live spells of each reason
    std::size_t starts = 10;
  };
  explicit SpellTable(Limits limits) : limits_(limits) {}

  // Counts one refusal of `reason` from `client`: true when it starts a
  // spell whose first line is to be written now.
  bool note(const std::string& reason, const std::string& client, double now);

  struct Client {
    std::string client;       // its host_key
    std::uint64_t count = 0;  // its own refusals of its spell so far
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
  static constexpr std::size_t GONE_CLIENTS = 4096;

 private:
  struct Entry {
    std::uint64_t count = 0;     // its standing: `taken` and its own refusals
    std::uint64_t taken = 0;     // the count of the place it took
    std::uint64_t reported = 0;  // of its own, already in a line or the tally of others
    double first_unreported = -1, last = 0;
    std::uint64_t touched = 0;   // the reason's refusal it last had (the older goes first on a tie)
    std::uint64_t own() const { return count - taken; }
  };
  using Standing = std::tuple<std::uint64_t, std::uint64_t, const std::string*>;  // count, touched, client
  struct Reason {
    std::unordered_map<std::string, Entry> entries;  // its share of the table
    std::set<Standing> standing;                     // the least counted first
    std::uint64_t touches = 0;
    double last_report = -1, first_unreported = -1;
    std::uint64_t others = 0;  // refusals of clients gone from the share, not reported yet
    // Hashes of those clients (at most GONE_CLIENTS), and whether more came.
    std::unordered_set<std::uint64_t> gone;
    bool gone_overflow = false;
  };
  std::vector<Report> reports(double now, std::size_t named, bool all);
  // Takes the client at `it` out of the reason's share.
  static void remove(Reason& r, std::unordered_map<std::string, Entry>::iterator it);

  const Limits limits_;
  std::mutex mu_;
  std::map<std::string, Reason> reasons_;  // a handful: the callers' own names
  double starts_since_ = -1;
  std::size_t started_ = 0;
};

}  // namespace tav
