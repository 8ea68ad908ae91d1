#include "server/spill.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fs.h"
#include "store/db.h"

namespace tav::server {
namespace {

std::atomic<std::uint64_t> held_bytes{0};
std::atomic<std::uint64_t> budget{SPILL_BUDGET};
std::atomic<unsigned> share{SPILL_SHARE_PERCENT};

int open_unnamed() {
  const std::filesystem::path dir = db::ROOT();
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = (dir / ".reply-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fs::raise_errno("reply spill");
  ::unlink(name.c_str());
  return fd;
}

// Counts `n` more bytes of a spill holding `before` against the budget, or
// raises SpillFull. The free space is asked of the file system on every
// mebibyte a spill starts, so that a database growing beside the spills is
// seen while they grow.
void take_budget(std::uint64_t before, std::size_t n) {
  const std::uint64_t whole = budget.load();
  if (before + n > whole / 100 * share.load()) throw SpillFull();
  const std::uint64_t total = held_bytes.fetch_add(n) + n;
  bool refused = total > whole;
  if (!refused && (before == 0 || before >> 20 != (before + n) >> 20)) {
    struct statvfs fs {};
    if (::statvfs(db::ROOT().c_str(), &fs) == 0) {
      const std::uint64_t free_bytes = std::uint64_t{fs.f_bavail} * fs.f_frsize;
      refused = free_bytes < SPILL_FREE_FLOOR + n;
    }
  }
  if (refused) {
    held_bytes -= n;
    throw SpillFull();
  }
}

}  // namespace

std::uint64_t spill_bytes() { return held_bytes.load(); }

void detail::set_spill_budget(std::uint64_t bytes) { budget = bytes ? bytes : SPILL_BUDGET; }

void detail::set_spill_share(unsigned percent) {
  share = percent ? std::min(percent, 100u) : SPILL_SHARE_PERCENT;
}

std::shared_ptr<const Spill> Spill::of_file(int fd, std::uint64_t size) {
  return std::shared_ptr<const Spill>(new Spill(fd, size));
}

Spill::~Spill() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (counted_) held_bytes -= file_size_ - released_;
}

void Spill::append(const char* p, std::size_t n) {
  if (fd_ < 0 && mem_.size() + n <= memory_) {
    mem_.append(p, n);
    return;
  }
  if (fd_ < 0) {
    take_budget(0, mem_.size() + n);
    try {
      fd_ = open_unnamed();
      write_file(mem_.data(), mem_.size());
    } catch (...) {
      if (fd_ >= 0) ::close(fd_), fd_ = -1;
      held_bytes -= mem_.size() + n;
      file_size_ = 0;
      throw;
    }
    mem_ = std::string();
    write_file(p, n);
    return;
  }
  take_budget(file_size_ - released_, n);
  write_file(p, n);
}

void Spill::release_before(std::uint64_t at) {
  if (fd_ < 0 || !counted_) return;
  const std::uint64_t upto = std::min(at, file_size_) >> 20 << 20;
  if (upto <= released_) return;
  // Where the file system cannot punch holes the blocks stay, and so does
  // their count.
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(released_),
                  static_cast<off_t>(upto - released_)) != 0)
    return;
  held_bytes -= upto - released_;
  released_ = upto;
}

std::size_t Spill::read(std::uint64_t at, char* buf, std::size_t n) const {
  if (at >= size()) return 0;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size() - at));
  if (fd_ < 0) {
    std::memcpy(buf, mem_.data() + at, n);
    return n;
  }
  for (;;) {
    const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) fs::raise_errno("reply spill");
    return static_cast<std::size_t>(got);
  }
}

// The bytes are counted before they are written (take_budget); a failed
// write leaves them counted with the file, which is dropped with its spill.
void Spill::write_file(const char* p, std::size_t n) {
  file_size_ += n;
  fs::write_all(fd_, {p, n}, "reply spill");
}

}  // namespace tav::server
