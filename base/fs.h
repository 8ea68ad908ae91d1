// Whole-file writes that readers never see half done, and small file reads.
// Errors of the operating system are raised as std::system_error.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tav::fs {

// Replaces the file at `path` with `data`: a missing parent directory is
// created (mode 0700), a uniquely named temporary file
// `.<name>.<12 hex digits>.tmp` (0600, created exclusively) in the same
// directory is written, flushed and fsynced, then renamed over `path` in one
// step (a symbolic link standing at `path` is replaced, never followed), and
// the directory is fsynced so that the rename survives a power loss. The
// writer holds an exclusive flock on its temporary file until the rename is
// done, so sweep_temporaries can tell the file of a killed writer from one
// being written. The temporary file is removed on every failure path and the
// old content stays intact. Of two concurrent writers, the later rename wins.
void atomic_write(const std::filesystem::path& path, std::string_view data);

// Removes from `dir` the temporary files of atomic_write that a killed
// writer kept: names `.<name>.<12 lowercase hex digits>.tmp` with a `name`
// that `target` accepts, regular files of this user that no living writer
// holds. Anything else in `dir` (other names, links, folders, files being
// written in this process or another) stays. Returns how many it removed;
// a missing `dir` has none. Raises std::system_error.
std::size_t sweep_temporaries(const std::filesystem::path& dir,
                              const std::function<bool(std::string_view name)>& target);

// Reads a whole file; raises std::system_error when it cannot be opened.
std::string read_file(const std::filesystem::path& path);

// Reads a whole file, or nullopt when it does not exist.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// A regular file open for reading, its descriptor owned by the object. The
// open does not block (a FIFO never hangs its reader), and the file's kind
// is tested on that descriptor before any read: a directory raises EISDIR,
// any other non-regular file EINVAL. Reads then block as usual.
class RegularFile {
 public:
  explicit RegularFile(const std::filesystem::path& path);
  ~RegularFile();
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  // Up to `n` bytes into `buf`; 0 at the end. Raises std::system_error.
  std::size_t read(char* buf, std::size_t n);
  long long mtime_ns() const { return mtime_ns_; }
  long long size() const { return size_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  long long mtime_ns_ = 0, size_ = 0;
};

// A regular file read through one descriptor: at most `limit` bytes, and the
// modification stamp taken from that same descriptor, so the stamp always
// describes what was read. Opens without blocking (a FIFO never hangs the
// reader); a directory raises EISDIR, any other non-regular file EINVAL.
struct StampedRead {
  std::string data;
  long long mtime_ns = 0;
  long long size = 0;
};
StampedRead read_regular(const std::filesystem::path& path, std::size_t limit = static_cast<std::size_t>(-1));

// fsyncs a directory so that renames inside it survive a crash.
void sync_dir(const std::filesystem::path& dir);

// Copies the file `from` (no symbolic link) to the new file `to` (0600,
// created exclusively) and fsyncs it; the caller syncs the directory. On
// failure `to` is removed and std::system_error raised (ENOSPC when the
// disk fills).
void copy_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// A new owner-only folder `parent`/`prefix`XXXXXX for a copy in the making,
// removed with everything in it when the object goes. While it lives its
// maker holds an exclusive flock on it, so sweep_work_folders can tell a
// folder whose maker was killed from one still in use, in this process or
// another. Raises std::system_error.
class WorkFolder {
 public:
  explicit WorkFolder(const std::filesystem::path& parent, std::string_view prefix = ".tmp-");
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Removes, with their content, the folders `parent`/`prefix`XXXXXX (six
// more characters, owned by this user) that no living WorkFolder holds:
// what a crash left of the copies made there. `abandoned`, when given, is
// called with each such folder, still locked, before it goes. Returns how
// many it removed; a missing `parent` has none. Raises std::system_error.
std::size_t sweep_work_folders(const std::filesystem::path& parent, std::string_view prefix,
                               const std::function<void(const std::filesystem::path&)>& abandoned = {});

// Raises ENOSPC as a std::system_error naming `what` when the file system
// holding `dir` has fewer than `bytes` available. A file system that cannot
// tell passes.
void require_room(const std::filesystem::path& dir, std::uintmax_t bytes, const std::string& what);

// Raises std::system_error for the current errno with `what` as context.
[[noreturn]] void raise_errno(const std::string& what);

// Writes all of `data` to the descriptor `fd`, going on after a short write
// or an interrupted call; raises as raise_errno(what) on any other failure.
void write_all(int fd, std::string_view data, const std::string& what);

namespace detail {
// Called at named points of the file writers and of the steps built on them
// with the path the point concerns. Unset outside tests; crash tests stop the
// process there.
using Hook = std::function<void(std::string_view point, const std::filesystem::path& path)>;
void set_test_hook(Hook hook);
void test_hook(std::string_view point, const std::filesystem::path& path = {});
}  // namespace detail

}  // namespace tav::fs
