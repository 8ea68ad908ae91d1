// Bytes of one reply kept apart from its connection: in memory up to a
// limit, then in a file of the data directory that has no name (removed at
// once where the system cannot open one unnamed), so nothing is left behind
// by a crash. Written once, then read by offset, by one thread or by many
// (reads do not change it). All spills of the process share one budget on
// disk: SPILL_BUDGET bytes in all, and never past SPILL_FREE_FLOOR bytes left
// free on the data directory's file system, which the database keeps for
// itself. One spill holds at most SPILL_SHARE_PERCENT of the budget, so a
// single slow reader never shuts every other reply out; a spill gives its
// sent bytes back (release_before) as they go.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/errors.h"

namespace tav::server {

inline constexpr std::uint64_t SPILL_BUDGET = 1ull << 30;
inline constexpr std::uint64_t SPILL_FREE_FLOOR = 256ull << 20;
inline constexpr unsigned SPILL_SHARE_PERCENT = 50;

// The message of a reply refused because its spill would pass the budget.
inline constexpr const char* SPILL_REFUSED = "服务器繁忙，请稍后重试";

// A spill that would pass the budget (a Busy: answered 503 with
// Retry-After while nothing of the reply went out).
struct SpillFull : Busy {
  SpillFull() : Busy(SPILL_REFUSED) {}
};

class Spill {
 public:
  explicit Spill(std::size_t memory) : memory_(memory) {}
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill();

  // A spill of the `size` bytes already in the open file `fd`, which it
  // takes over (closes); outside the budget (the file is not its own).
  static std::shared_ptr<const Spill> of_file(int fd, std::uint64_t size);

  // Raises SpillFull, leaving the spill as it was, when the bytes would go
  // to the file past the budget or past one spill's share of it; errors of
  // the file as fs::raise_errno.
  void append(const char* p, std::size_t n);
  std::uint64_t size() const { return fd_ < 0 ? mem_.size() : file_size_; }
  // The whole spill when it is held in memory, else null.
  const std::string* in_memory() const { return fd_ < 0 ? &mem_ : nullptr; }
  // Up to `n` bytes from `at` into `buf`; the bytes read (0 past the end).
  std::size_t read(std::uint64_t at, char* buf, std::size_t n) const;
  // The bytes before `at` are never read again: their file's blocks go
  // back to the file system and the budget, whole mebibytes at a time.
  void release_before(std::uint64_t at);

 private:
  Spill(int fd, std::uint64_t size) : memory_(0), fd_(fd), file_size_(size), counted_(false) {}
  void write_file(const char* p, std::size_t n);

  std::size_t memory_;
  std::string mem_;
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  bool counted_ = true;  // its file bytes count against the budget
  std::uint64_t released_ = 0;  // given back by release_before
};

// The bytes all spill files of the process hold now (tests and figures).
std::uint64_t spill_bytes();

namespace detail {
// The budget in place of SPILL_BUDGET, so that a test fills it with a
// workspace of seconds (0: SPILL_BUDGET again).
void set_spill_budget(std::uint64_t bytes);
// One spill's share of the budget in percent in place of
// SPILL_SHARE_PERCENT (0: SPILL_SHARE_PERCENT again).
void set_spill_share(unsigned percent);
}  // namespace detail

}  // namespace tav::server
