// The instance lock over flock (whole-file, advisory, per open file
// description, so a second handle in the same process is refused too); the
// Windows byte-range form sits behind _WIN32.
#include "server/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/fs.h"
#include "store/db.h"

#ifdef _WIN32
#include <io.h>
#include <sys/locking.h>
#endif

namespace tav::server {

InstanceBusy::InstanceBusy() : std::runtime_error(INSTANCE_BUSY) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void InstanceLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

InstanceLock lock_instance() {
  auto root = db::ROOT();
  db::private_directory(root);
  auto path = root / "instance.lock";
#ifdef _WIN32
  int fd = ::_open(path.string().c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY, 0600);
  if (fd < 0) fs::raise_errno("无法打开 " + path.string());
  bool ok = true;
  if (::_lseek(fd, 0, SEEK_END) == 0) ok = ::_write(fd, "0", 1) == 1 && ::_commit(fd) == 0;
  ok = ok && ::_lseek(fd, 0, SEEK_SET) == 0 && ::_locking(fd, _LK_NBLCK, 1) == 0;
  if (!ok) {
    ::_close(fd);
    throw InstanceBusy();
  }
  return InstanceLock(fd);
#else
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) fs::raise_errno("无法打开 " + path.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw InstanceBusy();
  }
  return InstanceLock(fd);
#endif
}

}  // namespace tav::server
