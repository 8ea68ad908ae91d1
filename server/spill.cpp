#include "server/spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/fs.h"
#include "store/db.h"

namespace tav::server {
namespace {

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

}  // namespace

Spill::~Spill() {
  if (fd_ >= 0) ::close(fd_);
}

void Spill::append(const char* p, std::size_t n) {
  if (fd_ < 0 && mem_.size() + n <= memory_) {
    mem_.append(p, n);
    return;
  }
  if (fd_ < 0) {
    fd_ = open_unnamed();
    write_file(mem_.data(), mem_.size());
    mem_ = std::string();
  }
  write_file(p, n);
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

void Spill::write_file(const char* p, std::size_t n) {
  fs::write_all(fd_, {p, n}, "reply spill");
  file_size_ += n;
}

}  // namespace tav::server
