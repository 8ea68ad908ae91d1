// A spell of passing failures (a busy database, a full server): each is
// counted, and only the first of a spell is worth a log line, so a client
// that retries at once cannot flood the log. A spell lasts while failures
// follow each other within its gap, in monotonic seconds.
// Safe from any thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>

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

}  // namespace tav
