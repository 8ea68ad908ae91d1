// Atomic owner-only file replacement and plain reads.
#include "base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

namespace tav::fs {

void raise_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

namespace {
std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s;
  auto v = rng();
  for (int i = 0; i < 12; ++i) s += hex[(v >> (i * 4)) & 0xF];
  return s;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

void write_all(int fd, std::string_view data, const std::string& what) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(what);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

namespace {

// Whether the descriptor `fd` still is the file at `path`: a sweeper may
// have removed it between its creation and its lock.
bool still_at(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Takes the exclusive lock on a new file or folder of ours: blocks only
// while a sweeper that took it for a dead one removes it, and then says so.
// On a file system without flock the object goes unlocked: sweepers cannot
// lock it either, and leave it alone.
bool lock_new(int fd, const std::filesystem::path& path) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  return still_at(fd, path);
}

// Calls `take` with each entry of `dir` whose name `wanted` accepts that a
// killed maker left: an entry of `kind` (S_IFREG, S_IFDIR) owned by this
// user, opened with `flags` without following a link or blocking on a
// FIFO, whose flock is free and that still is the named entry. The lock is
// held while `take` runs, so a maker that has only just made the entry
// waits and then finds it gone. Returns how many it took; a missing `dir`
// has none.
std::size_t take_abandoned(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& wanted,
                           int flags, mode_t kind, const std::function<void(const std::filesystem::path&)>& take) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    raise_errno(dir.string());
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing))
    if (wanted(entry->d_name)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  std::size_t taken = 0;
  for (const auto& name : names) {
    std::filesystem::path path = dir / name;
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
    if (f.fd < 0) continue;  // gone meanwhile, a link, or of another kind
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || (st.st_mode & S_IFMT) != kind || st.st_uid != ::geteuid()) continue;
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;  // its maker lives
    if (!still_at(f.fd, path)) continue;
    take(path);
    ++taken;
  }
  return taken;
}

}  // namespace

void atomic_write(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }
  std::filesystem::path tmp;
  Fd f;
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    tmp = dir / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f.fd < 0 && errno != EEXIST) raise_errno(tmp.string());
    if (f.fd >= 0 && !lock_new(f.fd, tmp)) {
      ::close(f.fd);
      f.fd = -1;
    }
  }
  if (f.fd < 0) raise_errno(tmp.string());
  try {
    ::fchmod(f.fd, 0600);
    write_all(f.fd, data, tmp.string());
    if (::fsync(f.fd) != 0) raise_errno(tmp.string());
    detail::test_hook("atomic-temp-synced", path);
    // Renamed while still locked: a sweeper never sees the name unlocked
    // before the rename has taken it away.
    if (::rename(tmp.c_str(), path.c_str()) != 0) raise_errno(path.string());
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  detail::test_hook("atomic-renamed", path);
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) raise_errno(path.string());
  try {
    sync_dir(dir);
  } catch (const std::system_error& e) {
    // A file system that cannot sync a folder keeps the rename as it can.
    if (e.code() != std::errc::invalid_argument) throw;
  }
}

namespace {

// `.<name>.<12 lowercase hex digits>.tmp`: the name, or an empty view.
std::string_view temporary_target(std::string_view file) {
  constexpr std::size_t tail = 1 + 12 + 4;  // ".<hex>.tmp"
  if (file.size() < 1 + 1 + tail || file[0] != '.' || !file.ends_with(".tmp")) return {};
  std::string_view hex = file.substr(file.size() - 16, 12);
  if (file[file.size() - tail] != '.' ||
      !std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return {};
  return file.substr(1, file.size() - 1 - tail);
}

}  // namespace

std::size_t sweep_temporaries(const std::filesystem::path& dir,
                              const std::function<bool(std::string_view name)>& target) {
  return take_abandoned(
      dir,
      [&](std::string_view file) {
        std::string_view name = temporary_target(file);
        return !name.empty() && target(name);
      },
      0, S_IFREG, [](const std::filesystem::path& path) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) raise_errno(path.string());
      });
}

namespace {
std::string read_all(int fd, const std::filesystem::path& path, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(path.string());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}
}  // namespace

std::string read_file(const std::filesystem::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) raise_errno(path.string());
  return read_all(f.fd, path, static_cast<std::size_t>(-1));
}

RegularFile::RegularFile(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) raise_errno(path.string());
  struct stat st {};
  int kind = 0;
  if (::fstat(fd_, &st) != 0) kind = errno;
  else if (S_ISDIR(st.st_mode)) kind = EISDIR;
  else if (!S_ISREG(st.st_mode)) kind = EINVAL;
  if (kind != 0) {
    ::close(fd_);
    throw std::system_error(kind, std::generic_category(), path.string());
  }
  mtime_ns_ = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  size_ = static_cast<long long>(st.st_size);
}

RegularFile::~RegularFile() { ::close(fd_); }

std::size_t RegularFile::read(char* buf, std::size_t n) {
  while (true) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) raise_errno(path_.string());
  }
}

StampedRead read_regular(const std::filesystem::path& path, std::size_t limit) {
  RegularFile f(path);
  StampedRead r;
  r.mtime_ns = f.mtime_ns();
  r.size = f.size();
  std::string& out = r.data;
  char buf[65536];
  while (out.size() < limit) {
    std::size_t n = f.read(buf, std::min(sizeof buf, limit - out.size()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return r;
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  try {
    return read_file(path);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
}

void sync_dir(const std::filesystem::path& dir) {
  Fd f;
  f.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.fd < 0) raise_errno(dir.string());
  if (::fsync(f.fd) != 0) raise_errno(dir.string());
}

void copy_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  Fd in;
  in.fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in.fd < 0) raise_errno(from.string());
  Fd out;
  out.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) raise_errno(to.string());
  try {
    std::vector<char> buf(1 << 20);
    for (;;) {
      const ssize_t n = ::read(in.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) raise_errno(from.string());
      if (n == 0) break;
      write_all(out.fd, {buf.data(), static_cast<std::size_t>(n)}, to.string());
    }
    if (::fsync(out.fd) != 0) raise_errno(to.string());
  } catch (...) {
    ::unlink(to.c_str());
    throw;
  }
}

WorkFolder::WorkFolder(const std::filesystem::path& parent, std::string_view prefix) {
  for (int attempt = 0;; ++attempt) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) raise_errno("mkdtemp " + parent.string());
    int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder a sweeper removed meanwhile is gone: a new one is made.
    if (fd >= 0 && lock_new(fd, pattern)) {
      fd_ = fd;
      path_ = pattern;
      return;
    }
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (attempt == 7) {
      errno = err ? err : EAGAIN;
      raise_errno("mkdtemp " + parent.string());
    }
  }
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  ::close(fd_);
}

std::size_t sweep_work_folders(const std::filesystem::path& parent, std::string_view prefix,
                               const std::function<void(const std::filesystem::path&)>& abandoned) {
  return take_abandoned(
      parent,
      [&](std::string_view name) { return name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix; },
      O_DIRECTORY, S_IFDIR, [&](const std::filesystem::path& path) {
        if (abandoned) abandoned(path);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) throw std::system_error(ec, path.string());
      });
}

void require_room(const std::filesystem::path& dir, std::uintmax_t bytes, const std::string& what) {
  std::error_code ec;
  auto room = std::filesystem::space(dir, ec);
  if (!ec && room.available < bytes) throw std::system_error(ENOSPC, std::generic_category(), what);
}

namespace {
std::mutex g_hook_mutex;
detail::Hook g_hook;
}  // namespace

void detail::set_test_hook(Hook hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_hook = std::move(hook);
}

void detail::test_hook(std::string_view point, const std::filesystem::path& path) {
  Hook h;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    h = g_hook;
  }
  if (h) h(point, path);
}

}  // namespace tav::fs
