// The data-directory instance lock: one program at a time works on a data
// directory. The server takes it at start and holds it until its orderly
// stop; the maintenance restore and the release switch take it through the
// same function while they replace data. Call from the main thread.
#pragma once
#include <stdexcept>

namespace tav::server {

// Raised when another handle (this process or another) holds the lock, or
// when writing, positioning or locking fails; what() is the message
// "此数据目录已有系统在运行。" that the program prints before exiting with 1.
struct InstanceBusy : std::runtime_error {
  InstanceBusy();
};

inline constexpr const char* INSTANCE_BUSY = "此数据目录已有系统在运行。";

// The open lock file with the lock held; closing it (destruction, or
// release()) gives the lock up. Movable, not copyable.
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// Makes the data directory (tav::db::ROOT) a private directory, opens
// "instance.lock" in it (created when missing, never truncated, left empty
// on POSIX) and takes an exclusive non-blocking flock on it.
// Failures of the directory step (ValueError "请为 ZELKOR_DATA 指定专用数据目录",
// std::system_error) and of opening the file (std::system_error) reach the
// caller unchanged with nothing left open; a held lock raises InstanceBusy.
InstanceLock lock_instance();

}  // namespace tav::server
