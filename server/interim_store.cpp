// Stand-ins for the storage core's data-directory services (see the header);
// kept minimal and checked on opened descriptors so that a link planted in
// the data directory is never followed.
#include "server/interim_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/errors.h"
#include "base/fs.h"
#include "base/version.h"

namespace tav::server::interim {
namespace {

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Resolves links and dot segments in whatever part of each path exists, so a link to the home
// directory compares equal to it; a path that cannot be resolved counts as different.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec1, ec2;
  auto ca = std::filesystem::weakly_canonical(a, ec1);
  auto cb = std::filesystem::weakly_canonical(b, ec2);
  if (ec1 || ec2) return false;
  return ca == cb;
}

}  // namespace

void private_directory(const std::filesystem::path& dir) {
  auto absolute = std::filesystem::absolute(dir);
  if (absolute == absolute.root_path() || same_path(absolute, home_dir()))
    throw ValueError("请为 ZELKOR_DATA 指定专用数据目录");
  std::error_code ec;
  // An error from exists() also yields false, so control reaches create_directories, which resets
  // ec and reports its own outcome.
  if (!std::filesystem::exists(absolute, ec)) {
    std::filesystem::create_directories(absolute, ec);
    if (ec) throw std::system_error(ec, "无法创建数据目录 " + absolute.string());
  }
  // O_NOFOLLOW rejects a link only in the last component; links in parent directories are still
  // followed. The mode is then set through the descriptor, so renaming the path meanwhile cannot
  // redirect it.
  int fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fs::raise_errno("无法打开数据目录 " + absolute.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ::fchmod(fd, 0700) != 0) {
    // close() may overwrite errno, so the failure's own code is kept for the exception.
    int saved = errno;
    ::close(fd);
    errno = saved;
    fs::raise_errno("无法设置数据目录权限 " + absolute.string());
  }
  ::close(fd);
}

void private_file(const std::filesystem::path& file) {
  // Without O_TRUNC an existing file keeps its contents. The 0600 here applies only on creation,
  // hence the fchmod below for files already present.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) throw ValueError("数据目录中的文件不能为符号链接");
    fs::raise_errno("无法创建文件 " + file.string());
  }
  if (::fchmod(fd, 0600) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    fs::raise_errno("无法设置文件权限 " + file.string());
  }
  ::close(fd);
}

void stamp_backup(db::Conn& c) {
  c.execute("BEGIN");
  try {
    c.execute(
        "CREATE TABLE IF NOT EXISTS backup_manifest(id INTEGER PRIMARY KEY CHECK(id=1),"
        "created INTEGER NOT NULL,writer TEXT NOT NULL)");
    // The fixed id 1 makes a second stamp replace the first, leaving one row.
    c.execute("INSERT OR REPLACE INTO backup_manifest VALUES(1,?,?)", {db::now(), VERSION()});
    c.commit();
  } catch (...) {
    c.rollback();
    throw;
  }
}

void initialize() {
  private_directory(db::ROOT());
  db::db(true, [](db::Conn&) {});
  // Runs last because it only tightens the mode of a database file that already exists.
  private_file(db::database_path());
}

}  // namespace tav::server::interim
