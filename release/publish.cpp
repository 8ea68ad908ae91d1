// Publishing a signed release into an output folder: the archive passes the
// same rules staging applies before anything is signed, and the folder's
// files change only by whole-file renames, signature before manifest. The
// work happens beside the output folder where it can, so installations
// reading that folder never meet a work folder, even one a kill kept.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/errors.h"
#include "base/fs.h"
#include "base/log.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/restore.h"
#include "store/db.h"

namespace tav::release {
namespace {

// The published files are meant to be served, so each gets the process's
// default mode (0666 less the umask), the mode openssl gives the signature:
// a new file that receives `fill`'s bytes, flushed to disk.
void write_public(const std::filesystem::path& path, const std::function<void(int)>& fill) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fs::raise_errno(path.string());
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  fill(fd);
  if (::fsync(fd) != 0) fs::raise_errno(path.string());
}

// Where the work folder goes: the output folder's parent when it lies on
// the same file system (renames from there are single steps) and this user
// may write there; else the output folder itself.
std::filesystem::path work_place(const std::filesystem::path& out) {
  auto real = std::filesystem::canonical(out);
  auto parent = real.parent_path();
  struct stat mine {}, above {};
  if (parent != real && ::stat(real.c_str(), &mine) == 0 && ::stat(parent.c_str(), &above) == 0 &&
      mine.st_dev == above.st_dev && ::access(parent.c_str(), W_OK | X_OK) == 0)
    return parent;
  return real;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat x {}, y {};
  return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// A publish killed after its signature went out and before its manifest
// did left the new signature beside the old manifest. Its work folder still
// holds the manifest and a second name of the signature it placed; while
// that signature stands in the output folder, the manifest follows it.
void finish_interrupted(const std::filesystem::path& work) {
  auto out = fs::read_file_if_exists(work / "out");
  if (!out) return;
  const std::filesystem::path dir(*out);
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(work / "release.sig", ec))) return;
  if (!std::filesystem::is_regular_file(work / "release.json", ec)) return;
  if (!same_file(work / "placed.sig", dir / "release.sig")) return;
  // An output folder this run may not change keeps its pair until the
  // next publish there; every other run goes on.
  std::filesystem::rename(work / "release.json", dir / "release.json", ec);
  if (ec) {
    log::warning("ostrel", "此前中断的发布无法补全：" + dir.string() + "（" + ec.message() + "），请重新发布");
    return;
  }
  try {
    fs::sync_dir(dir);
  } catch (const std::system_error&) {
  }
  log::warning("ostrel", "已补全此前中断的发布：" + dir.string() + " 中的 release.json 与 release.sig 重新一致");
}

// One publish at a time per output folder: two at once would each rename
// their own pair in, and the later manifest could stand beside the other's
// signature. The folder itself is locked, so nothing is left in it for
// installations to read and no lock file can outlive a killed publish. A
// second publish waits for the first; signing may wait for a pass phrase
// typed at the console, so the wait is long, but bounded.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& out) {
    fd_ = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) fs::raise_errno(out.string());
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    log::warning("ostrel", "另一个发布正在写入 " + out.string() + "，等它结束后继续");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(PUBLISH_WAIT_S);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        const int err = errno;
        ::close(fd_);
        errno = err;
        fs::raise_errno(out.string());
      }
      if (std::chrono::steady_clock::now() >= until) {
        ::close(fd_);
        throw ValueError("另一个发布仍在写入 " + out.string() + "，请等它结束后再发布");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

void sweep_publish_work(const std::filesystem::path& folder) {
  fs::sweep_work_folders(folder, PUBLISH_PREFIX, finish_interrupted);
}

std::string publish(const std::filesystem::path& archive, const std::filesystem::path& private_key,
                    std::string_view notes, const std::filesystem::path& out) {
  namespace sfs = std::filesystem;
  if (static_cast<std::int64_t>(sfs::file_size(archive)) > ARCHIVE_LIMIT) throw ValueError("程序包超过 64 MB");
  {
    auto bundle = open_zip(archive);
    std::int64_t budget = EXTRACT_LIMIT;
    for (const auto& member : archive_members(*bundle)) {
      if (member.folder) continue;
      auto chunks = member_chunks(*bundle, member, budget);
      while (auto chunk = chunks.next()) budget -= static_cast<std::int64_t>(chunk->size());
    }
  }
  std::string version = package_version(archive);
  sfs::create_directories(out);
  FolderLock lock(out);
  std::string name = std::string(PRODUCT) + "-" + version + ".zip";
  auto target = out / name;
  Json manifest = {{"product", PRODUCT}, {"version", version}, {"package", name}, {"sha256", sha256(archive)},
                   {"notes", std::string(notes)}};
  std::string manifest_text = json_bytes(manifest);
  if (static_cast<std::int64_t>(manifest_text.size()) > RELEASE_JSON_LIMIT)
    throw ValueError("发行说明过长：发行清单超过 64000 字节");
  bool present = sfs::exists(target);
  if (present && sha256(target) != manifest["sha256"]) throw ValueError("同一版本已发布过不同内容，请使用新的版本号");
  auto openssl = brannex::which("openssl");
  if (openssl.empty()) throw ValueError("发行签名需要 OpenSSL");

  const auto place = work_place(out);
  const auto published = std::filesystem::canonical(out);
  // What killed publishes left, here or inside the output folder.
  sweep_publish_work(place);
  if (place != published) sweep_publish_work(published);
  // Noted in the data directory too, so any later run finds a folder a
  // kill keeps (there is none on a machine that only publishes).
  std::optional<TempFolder> note;
  try {
    brannex::note_work_folders(note, place, PUBLISH_PREFIX);
  } catch (const std::system_error&) {
    // A data directory this user may not write: the next publish sweeps.
    note.reset();
  }
  TempFolder temp(place, PUBLISH_PREFIX);
  write_public(temp.path() / "out", [&](int fd) { fs::write_all(fd, published.string(), "out"); });
  auto json_path = temp.path() / "release.json";
  auto sig_path = temp.path() / "release.sig";
  write_public(json_path, [&](int fd) { fs::write_all(fd, manifest_text, json_path.string()); });
  std::vector<std::string> argv = {openssl.string(), "dgst", "-sha256", "-sign", private_key.string(),
                                   "-out", sig_path.string(), json_path.string()};
  int rc = brannex::run(argv, false);
  if (rc != 0) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    throw ChildFailed("命令 " + command + " 以退出码 " + std::to_string(rc) + " 结束");
  }
  if (!present) {
    auto copy = temp.path() / name;
    write_public(copy, [&](int fd) {
      fs::RegularFile in(archive);
      std::string buf(65536, '\0');
      while (std::size_t n = in.read(buf.data(), buf.size())) fs::write_all(fd, {buf.data(), n}, copy.string());
    });
    sfs::rename(copy, target);
    db::detail::test_hook("publish-package-placed", target);
  }
  // A second name of the signature lets a later sweep tell that the one in
  // the output folder is still this publish's; without hard links that
  // proof is missing and the next publish rewrites the pair.
  (void)::link(sig_path.c_str(), (temp.path() / "placed.sig").c_str());
  sfs::rename(sig_path, out / "release.sig");
  db::detail::test_hook("publish-signature-placed", out / "release.sig");
  sfs::rename(json_path, out / "release.json");
  fs::sync_dir(out);
  db::detail::test_hook("publish-manifest-placed", out / "release.json");
  return version;
}

}  // namespace tav::release
