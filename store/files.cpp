// The private data directory: owner-only directory and files, durable
// renames, the Windows access list on credential files and the backup stamp.
// Called by start-up, the credential store, and later the server's account,
// session and backup code and the maintenance command.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "base/version.h"
#include "store/db.h"
#include "store/schema.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tav::db {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The home directory the way the user's shell sees it: HOME, else the
// password database.
std::optional<std::filesystem::path> home_directory() {
  if (const char* h = ::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::filesystem::path resolved(const std::filesystem::path& p) {
  std::filesystem::path abs = p.empty() ? std::filesystem::current_path() : std::filesystem::absolute(p);
  std::filesystem::path r = std::filesystem::weakly_canonical(abs);
  // "a/x/.." with x missing normalises to "a/"; the folder is "a".
  if (!r.has_filename() && r != r.root_path()) r = r.parent_path();
  return r;
}

}  // namespace

void private_directory(const std::filesystem::path& path) {
  std::filesystem::path dir = resolved(path);
  if (dir == dir.root_path()) throw ValueError(DEDICATED_DIR);
  if (auto home = home_directory()) {
    std::filesystem::path h = resolved(*home);
    if (dir == h) throw ValueError(DEDICATED_DIR);
  }
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fs::raise_errno(dir.string());

  // Every check is made on the opened directory, so a link or a directory
  // swapped in after the checks above cannot be changed in its place.
  Fd f;
  f.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (f.fd < 0) fs::raise_errno(dir.string());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) fs::raise_errno(dir.string());
  // A directory of another user is not ours to re-permission.
  if (st.st_uid != ::geteuid()) throw ValueError(DEDICATED_DIR);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(f.fd, 0700) != 0) fs::raise_errno(dir.string());
}

void private_file(const std::filesystem::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (f.fd < 0) {
    int err = errno;
    if (err == ELOOP) throw ValueError(NO_SYMLINK);
    errno = err;
    fs::raise_errno(path.string());
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) fs::raise_errno(path.string());
  if (!S_ISREG(st.st_mode)) throw std::system_error(EINVAL, std::generic_category(), path.string());
  if (::fchmod(f.fd, 0600) != 0) fs::raise_errno(path.string());
  int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) fs::raise_errno(path.string());
#ifdef _WIN32
  if (is_credential_path(path)) restrict_windows_acl(path);
#endif
}

bool is_credential_path(const std::filesystem::path& path) {
  std::string name = text::lower(path.filename().string());
  static const std::string base = "credentials.json";
  static const std::string suffix = ".credentials.json";
  if (name == base) return true;
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ------------------------------------------------------------ access lists

namespace {
std::mutex g_acl_mutex;
std::set<std::pair<std::string, std::int64_t>> g_acl_applied;
constexpr std::size_t ACL_KEYS_MAX = 512;

std::string env_stripped(const char* name) {
  const char* v = ::getenv(name);
  return v ? text::strip(v) : std::string();
}
}  // namespace

void detail::restrict_acl_with(const std::filesystem::path& path, const AclRunner& run) {
  if (!is_credential_path(path)) return;
  std::error_code ec;
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_symlink(status)) return;
  std::string key_path;
  std::int64_t mtime_ns = 0;
  {
    auto canon = std::filesystem::canonical(path, ec);
    if (ec) return;
    auto mtime = std::filesystem::last_write_time(canon, ec);
    if (ec) return;
    key_path = canon.string();
    mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
  }
  auto key = std::make_pair(key_path, mtime_ns);
  {
    std::lock_guard<std::mutex> lock(g_acl_mutex);
    if (g_acl_applied.count(key)) return;
  }
  std::string user = env_stripped("USERNAME");
  std::string domain = env_stripped("USERDOMAIN");
  std::string principal = (!user.empty() && !domain.empty()) ? domain + "\\" + user : user;
  if (principal.empty()) return;
  std::optional<int> status_code;
  try {
    status_code = run({path.string(), "/inheritance:r", "/grant:r", principal + ":(F)"});
  } catch (...) {
    return;
  }
  if (!status_code || *status_code != 0) return;
  std::lock_guard<std::mutex> lock(g_acl_mutex);
  if (g_acl_applied.size() >= ACL_KEYS_MAX) g_acl_applied.clear();
  g_acl_applied.insert(key);
}

std::size_t detail::acl_applied_count() {
  std::lock_guard<std::mutex> lock(g_acl_mutex);
  return g_acl_applied.size();
}

void detail::acl_reset() {
  std::lock_guard<std::mutex> lock(g_acl_mutex);
  g_acl_applied.clear();
}

#ifdef _WIN32
namespace {
// Runs icacls with its output discarded and a time-out of 3 seconds.
std::optional<int> run_icacls(const std::vector<std::string>& args) {
  std::wstring cmd = L"icacls";
  for (const auto& a : args) {
    int n = MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), w.data(), n);
    cmd += L" \"" + w + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return std::nullopt;
  DWORD waited = WaitForSingleObject(pi.hProcess, 3000);
  std::optional<int> result;
  if (waited == WAIT_OBJECT_0) {
    DWORD code = 1;
    if (GetExitCodeProcess(pi.hProcess, &code)) result = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 1);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}
}  // namespace
#endif

void restrict_windows_acl(const std::filesystem::path& path) {
#ifdef _WIN32
  detail::restrict_acl_with(path, run_icacls);
#else
  (void)path;
#endif
}

// ------------------------------------------------------------ durability

void sync_directory() { fs::sync_dir(ROOT()); }

void stamp_backup(Conn& copy) {
  const std::string& version = VERSION();
  try {
    if (!copy.in_transaction()) copy.executescript("BEGIN");
    copy.executescript(
        "CREATE TABLE IF NOT EXISTS backup_manifest(id INTEGER PRIMARY KEY CHECK(id=1),created INTEGER NOT "
        "NULL,writer TEXT NOT NULL)");
    copy.execute("INSERT OR REPLACE INTO backup_manifest VALUES(1,?,?)", {now(), version});
    // The triggers start-up replaces, where the copy holds them, go back to
    // the text the version before makes: its restore takes no other text,
    // and this program's start puts its own back.
    bool replaced = false;
    for (const auto& name : dashboard::REPLACED_TRIGGERS)
      if (copy.execute("SELECT 1 FROM sqlite_master WHERE type='trigger' AND name=?", {name}).next()) {
        copy.executescript("DROP TRIGGER \"" + name + "\"");
        replaced = true;
      }
    if (replaced) copy.executescript(dashboard::FORMER_TRIGGERS);
    copy.commit();
  } catch (...) {
    copy.rollback();
    throw;
  }
}

// ------------------------------------------------------------- test hooks

// One hook for the store's points and the file writers' beneath them, so a
// crash test can stop at either.
void detail::set_test_hook(Hook hook) { fs::detail::set_test_hook(std::move(hook)); }

void detail::test_hook(std::string_view point, const std::filesystem::path& path) { fs::detail::test_hook(point, path); }

}  // namespace tav::db
