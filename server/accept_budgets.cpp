// The accepting loop's budgets as plain decisions: which pending
// connections it keeps (PendingLimits, the accepting thread's alone), how
// many body bytes it may hold (BodyBudget, shared with the connection
// threads that give shares back), and which slow body gives way to one
// that finds no room (BodyPace, give_way). Called by the connection server
// (http.cpp); tested without sockets.
#include <malloc.h>

#include <algorithm>
#include <mutex>

#include "server/http.h"

namespace tav::server {

// -------------------------------------------------------- PendingLimits --

PendingLimits::Decision PendingLimits::arrive(std::uint64_t id, const std::string& peer,
                                              Clock::time_point now) {
  Decision d;
  auto stalled = [&](std::uint64_t other) {
    return now - since_.at(other).since >= std::chrono::milliseconds(STALLED_MS);
  };
  if (auto mine = by_peer_.find(peer);
      mine != by_peer_.end() && mine->second.size() >= MAX_PENDING_PER_PEER && stalled(mine->second.front())) {
    d.drop = mine->second.front();
  } else if (since_.size() >= MAX_PENDING) {
    // A burst of fresh connections is refused rather than cut short.
    if (!stalled(since_.begin()->first)) return d;
    d.drop = since_.begin()->first;
  }
  if (d.drop) remove(*d.drop);
  since_[id] = Entry{peer, now};
  by_peer_[peer].push_back(id);
  d.admit = true;
  return d;
}

std::optional<std::uint64_t> PendingLimits::move(std::uint64_t id, const std::string& client,
                                                 Clock::time_point now) {
  auto it = since_.find(id);
  if (it == since_.end() || it->second.peer == client) return std::nullopt;
  const Clock::time_point since = it->second.since;
  remove(id);
  std::optional<std::uint64_t> drop;
  if (auto mine = by_peer_.find(client); mine != by_peer_.end() && mine->second.size() >= MAX_PENDING_PER_PEER &&
                                         now - since_.at(mine->second.front()).since >= std::chrono::milliseconds(STALLED_MS)) {
    drop = mine->second.front();
    remove(*drop);
  }
  since_[id] = Entry{client, since};
  // Ids ascend with arrival: the client's list stays oldest first.
  auto& ids = by_peer_[client];
  ids.insert(std::upper_bound(ids.begin(), ids.end(), id), id);
  return drop;
}

void PendingLimits::remove(std::uint64_t id) {
  auto it = since_.find(id);
  if (it == since_.end()) return;
  auto peer = by_peer_.find(it->second.peer);
  auto& ids = peer->second;
  ids.erase(std::find(ids.begin(), ids.end(), id));
  if (ids.empty()) by_peer_.erase(peer);
  since_.erase(it);
}

// ----------------------------------------------------------- BodyBudget --

// malloc_trim gives back the free pages inside every heap, but the free top
// of a thread's heap only goes back when a free() finds it above the trim
// threshold, which the allocator raises with its mmap threshold (to twice
// the largest block it unmapped: some MiB once bodies or long replies have
// come). The first large block fixes it at 2 MiB, so later ones leave no
// more than that on each thread's heap. Fixing it freezes the mmap
// threshold where the allocator had raised it, so bodies and replies stay
// on the heaps; a server that never meets such a block (every start, every
// plan) keeps the allocator's own settings throughout.
void bound_heap_tops() {
  static std::once_flag bounded;
  std::call_once(bounded, [] { ::mallopt(M_TRIM_THRESHOLD, 2 << 20); });
}

void end_of_burst() {
  bound_heap_tops();
  ::malloc_trim(0);
}

std::shared_ptr<void> BodyBudget::take(const std::string& peer, std::size_t bytes, bool force) {
  const bool large = bytes > SMALL_BODY;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!force) {
      if (used_ + bytes > BODY_BUDGET) return nullptr;
      if (large) {
        auto mine = by_peer_.find(peer);
        const std::size_t peer_used = mine == by_peer_.end() ? 0 : mine->second;
        if (large_ + bytes > BODY_BUDGET - BODY_RESERVE || peer_used + bytes > BODY_SHARE) return nullptr;
      }
    }
    used_ += bytes;
    if (large) {
      large_ += bytes;
      by_peer_[peer] += bytes;
    }
  }
  // The token keeps the budget alive: a connection thread may end after
  // the server object.
  struct Share {
    std::shared_ptr<BodyBudget> budget;
    std::string peer;
    std::size_t bytes;
    bool large;
    ~Share() {
      // Trees parsed from a burst of large bodies leave the threads' heaps
      // full of freed memory: it goes back to the system as the burst
      // ends, not only once the server is idle (open tabs that poll keep
      // it from ever being idle).
      if (budget->give_back(peer, bytes, large)) end_of_burst();
    }
  };
  return std::shared_ptr<Share>(new Share{shared_from_this(), peer, bytes, large});
}

bool BodyBudget::give_back(const std::string& peer, std::size_t bytes, bool large) {
  std::lock_guard<std::mutex> lock(mu_);
  used_ -= bytes;
  if (!large) return false;
  large_ -= bytes;
  large_since_rest_ += bytes;
  auto mine = by_peer_.find(peer);
  if ((mine->second -= bytes) == 0) by_peer_.erase(mine);
  if (large_ != 0 || large_since_rest_ < BODY_SHARE) return false;
  large_since_rest_ = 0;
  return true;
}

bool BodyBudget::fits_share(const std::string& peer, std::size_t bytes) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto mine = by_peer_.find(peer);
  return (mine == by_peer_.end() ? 0 : mine->second) + bytes <= BODY_SHARE;
}

std::size_t BodyBudget::used() const {
  std::lock_guard<std::mutex> lock(mu_);
  return used_;
}

std::size_t BodyBudget::used_by(const std::string& peer) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto mine = by_peer_.find(peer);
  return mine == by_peer_.end() ? 0 : mine->second;
}

std::size_t BodyBudget::large_clients(const std::string& peer) const {
  std::lock_guard<std::mutex> lock(mu_);
  return by_peer_.size() + (by_peer_.count(peer) ? 0 : 1);
}

// ------------------------------------------------------------- BodyPace --

void BodyPace::begin(Clock::time_point now, std::size_t received) {
  began_ = now;
  received_ = received;
  marks_.assign(1, Mark{now, received});
}

void BodyPace::note(Clock::time_point now, std::size_t received) {
  received_ = received;
  // Every read leaves its count at its own time: the newest mark follows
  // the reads while the one before it is under MARK_MS old, so the end of
  // a burst is where the burst ended, not at the mark it began near (a
  // body sent but for its last byte would otherwise seem to progress for
  // as long as its whole burst earns at the pace). Marks stay MARK_MS
  // apart two by two: a few dozen in a window.
  if (marks_.size() >= 2 && now - marks_[marks_.size() - 2].at < std::chrono::milliseconds(MARK_MS))
    marks_.back() = Mark{now, received};
  else
    marks_.push_back(Mark{now, received});
  // One mark at or before the window's start is all the window needs.
  const auto start = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(BODY_PACE_WINDOW_S));
  std::size_t drop = 0;
  while (drop + 1 < marks_.size() && marks_[drop + 1].at <= start) ++drop;
  marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::optional<double> BodyPace::behind(Clock::time_point now) const {
  if (marks_.empty()) return std::nullopt;
  using Secs = std::chrono::duration<double>;
  const auto start = now - std::chrono::duration_cast<Clock::duration>(Secs(BODY_PACE_WINDOW_S));
  // The last mark at or before the window's start: no read since then
  // leaves that mark where it was, and the window counts nothing new.
  const Mark* base = &marks_.front();
  for (const Mark& m : marks_)
    if (m.at <= start) base = &m;
  const double span = Secs(now - base->at).count();
  // The first seconds of a body (a connection warming up) are not counted.
  const double counted = span - std::max(0.0, BODY_PACE_GRACE_S - Secs(base->at - began_).count());
  if (counted <= 0) return std::nullopt;
  const double got = static_cast<double>(received_ - base->received);
  if (got >= static_cast<double>(BODY_MIN_RATE) * counted) return std::nullopt;
  return got / span;
}

std::size_t even_split(std::size_t clients) {
  return (BODY_BUDGET - BODY_RESERVE) / std::max<std::size_t>(clients, 1);
}

std::optional<std::size_t> give_way(const std::vector<SlowBody>& slow, const std::string& client, std::size_t holds,
                                    bool own, std::size_t split) {
  std::optional<std::size_t> pick;
  for (std::size_t i = 0; i < slow.size(); ++i) {
    const SlowBody& b = slow[i];
    // A slow link is no fault: only a client holding more than its even
    // part of what large bodies may hold (a hog) is made to give way.
    if (own ? *b.client != client : b.held <= split || b.held < holds) continue;
    if (!pick || b.held > slow[*pick].held || (b.held == slow[*pick].held && b.rate < slow[*pick].rate)) pick = i;
  }
  return pick;
}

}  // namespace tav::server
