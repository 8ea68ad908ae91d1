// The credential store: cached reads of credentials.json, durable writes,
// the staged commit of a key change with its database rows, and the
// recovery of commits a crash interrupted (see store/credentials.h).
#include "store/credentials.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <system_error>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"

namespace tav::db {

std::recursive_mutex LOCK;

namespace {

constexpr std::string_view STAGE_PREFIX = "credentials-stage-";
constexpr std::string_view STAGE_SUFFIX = ".pending";
constexpr std::string_view TEMP_PREFIX = "credentials-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";

// The last map read and the file status it was read at; guarded by LOCK.
struct Cache {
  std::string path;
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  Json map;
};
std::optional<Cache> g_cache;

// Temporary files being written right now; recovery leaves them alone.
std::mutex g_temp_mutex;
std::set<std::string> g_temps_in_flight;

// ROOT as a listing found it with nothing to recover. Every model call
// reads the keys, and a stage or temporary file can only appear through an
// entry added to ROOT, which moves its modification time; so while the
// directory's status reads the same the listing is not made again. A
// listing is only remembered when ROOT was last changed well before it, so
// a change within the clock's granularity of the listing is never missed.
// Guarded by g_temp_mutex.
struct CleanRoot {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtime_ns = 0;
};
std::optional<CleanRoot> g_clean_root;
constexpr std::int64_t RACY_NS = 2'000'000'000;

std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool same_root(const CleanRoot& clean, const std::string& path, const struct stat& st) {
  return clean.path == path && clean.dev == st.st_dev && clean.ino == st.st_ino && clean.mtime_ns == mtime_ns_of(st);
}

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw std::system_error(EIO, std::generic_category(), "secure random source");
  return digest::hex(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

bool has_affixes(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

std::filesystem::path credentials_path() { return ROOT() / "credentials.json"; }

std::string normal(const std::filesystem::path& p) { return p.lexically_normal().string(); }

void drop_cache() {
  std::lock_guard<std::recursive_mutex> lock(LOCK);
  g_cache.reset();
}

// Moves a committed stage onto credentials.json and gives it the owner-only
// treatment; the caller syncs ROOT.
void apply_stage(const std::filesystem::path& stage) {
  std::filesystem::path target = credentials_path();
  if (::rename(stage.c_str(), target.c_str()) != 0) fs::raise_errno(stage.string());
  drop_cache();
  restrict_windows_acl(target);
}

void unlink_or_raise(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0) fs::raise_errno(p.string());
}

bool valid_member_name(const std::string& name) {
  if (name.empty() || !text::valid_utf8(name)) return false;
  for (char32_t cp : text::decode(name))
    if (!text::is_digit(cp)) return false;
  return true;
}

// The credential map of a file's bytes, or CredentialsError.
Json parse_map(const std::string& bytes) {
  if (!text::valid_utf8(bytes)) throw CredentialsError();
  Json value;
  try {
    value = json::parse(bytes);
  } catch (const ValueError&) {
    throw CredentialsError();
  }
  if (!value.is_object()) throw CredentialsError();
  for (auto it = value.begin(); it != value.end(); ++it)
    if (!valid_member_name(it.key()) || !it.value().is_string()) throw CredentialsError();
  return value;
}

}  // namespace

// ------------------------------------------------------------------ reads

Json secrets() {
  std::lock_guard<std::recursive_mutex> lock(LOCK);
  recover_keys();
  std::filesystem::path p = credentials_path();
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      g_cache.reset();
      return Json::object();
    }
    fs::raise_errno(p.string());
  }
  std::int64_t mtime_ns = mtime_ns_of(st);
  std::int64_t size = static_cast<std::int64_t>(st.st_size);
  if (g_cache && g_cache->path == p.string() && g_cache->mtime_ns == mtime_ns && g_cache->size == size)
    return g_cache->map;
  std::optional<std::string> bytes = fs::read_file_if_exists(p);
  if (!bytes) {
    g_cache.reset();
    return Json::object();
  }
  Json map;
  try {
    map = parse_map(*bytes);
  } catch (const CredentialsError&) {
    g_cache.reset();
    throw;
  }
  g_cache = Cache{p.string(), mtime_ns, size, map};
  return map;
}

// ----------------------------------------------------------------- writes

void write_keys(const std::filesystem::path& path, const Json& data) {
  std::string body = json::dumps(data);
  std::filesystem::path root = ROOT();
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = root / (std::string(TEMP_PREFIX) + random_hex(8) + std::string(TEMP_SUFFIX));
    {
      std::lock_guard<std::mutex> lock(g_temp_mutex);
      g_temps_in_flight.insert(tmp.string());
    }
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      int err = errno;
      {
        std::lock_guard<std::mutex> lock(g_temp_mutex);
        g_temps_in_flight.erase(tmp.string());
      }
      if (err != EEXIST) {
        errno = err;
        fs::raise_errno(tmp.string());
      }
    }
  }
  if (fd < 0) throw std::system_error(EEXIST, std::generic_category(), tmp.string());
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(g_temp_mutex);
    g_temps_in_flight.erase(tmp.string());
  };
  try {
    fs::write_all(fd, body, tmp.string());
    detail::test_hook("keys-temp-written", tmp);
    if (::fsync(fd) != 0) fs::raise_errno(tmp.string());
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) fs::raise_errno(tmp.string());
    if (::rename(tmp.c_str(), path.c_str()) != 0) fs::raise_errno(path.string());
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    forget();
    throw;
  }
  forget();
  {
    std::lock_guard<std::recursive_mutex> lock(LOCK);
    if (g_cache && normal(g_cache->path) == normal(path)) g_cache.reset();
  }
  restrict_windows_acl(path);
  sync_directory();
}

void check_key_text(const std::string& key) {
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw ValueError("密钥不能包含换行符或空字符");
}

void save_secret(std::int64_t cid, const Json& val) {
  if (!json::truthy(val)) return;
  std::lock_guard<std::recursive_mutex> lock(LOCK);
  Json map = secrets();
  std::string key = text(val, 4096);
  map[std::to_string(cid)] = key;
  write_keys(credentials_path(), map);
}

// --------------------------------------------------------------- recovery

void recover_keys() {
  std::filesystem::path root = ROOT();
  std::vector<std::string> stages;
  std::vector<std::filesystem::path> stale;
  // Taken before the listing: a change made during it moves the time on.
  struct stat before {};
  const bool known = ::stat(root.c_str(), &before) == 0;
  {
    std::lock_guard<std::mutex> lock(g_temp_mutex);
    if (known && g_clean_root && same_root(*g_clean_root, root.string(), before)) return;
  }
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return;
    throw std::filesystem::filesystem_error("recover_keys", root, ec);
  }
  {
    std::lock_guard<std::mutex> lock(g_temp_mutex);
    bool writing = false;
    for (const auto& entry : it) {
      std::string name = entry.path().filename().string();
      if (has_affixes(name, STAGE_PREFIX, STAGE_SUFFIX)) {
        stages.push_back(name);
      } else if (has_affixes(name, TEMP_PREFIX, TEMP_SUFFIX)) {
        if (g_temps_in_flight.count(entry.path().string())) writing = true;
        else stale.push_back(entry.path());
      }
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (known && !writing && stages.empty() && stale.empty() && now_ns - mtime_ns_of(before) > RACY_NS)
      g_clean_root = CleanRoot{root.string(), before.st_dev, before.st_ino, mtime_ns_of(before)};
    else
      g_clean_root.reset();
  }
  // A temporary file that no write is working on is what a crash left
  // behind: a full copy of the keys that nothing will ever read.
  for (const auto& p : stale)
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) fs::raise_errno(p.string());
  if (stages.empty()) {
    if (!stale.empty()) sync_directory();
    return;
  }
  std::optional<std::string> committed = db(false, [](Conn& c) -> std::optional<std::string> {
    Json found = rows(c, "SELECT filename FROM credential_commit WHERE id=1");
    if (found.empty() || !found[0]["filename"].is_string()) return std::nullopt;
    return found[0]["filename"].get<std::string>();
  });
  for (const auto& name : stages) {
    std::filesystem::path p = root / name;
    if (committed && *committed == name) apply_stage(p);
    else unlink_or_raise(p);
  }
  sync_directory();
}

// ----------------------------------------------------------- staged commit

std::string stage_keys(const Json& map) {
  std::string name = std::string(STAGE_PREFIX) + random_hex(16) + std::string(STAGE_SUFFIX);
  write_keys(ROOT() / name, map);
  return name;
}

void KeyChange::operator()(Conn& c, std::int64_t cid) {
  if (!map_) return;
  std::string member = std::to_string(cid);
  if (clear_) map_->erase(member);
  else (*map_)[member] = new_key_;
  std::string name = stage_keys(*map_);
  std::filesystem::path stage = ROOT() / name;
  stages_.push_back(stage);
  detail::test_hook("stage-placed", stage);
  c.execute("INSERT OR REPLACE INTO credential_commit(id,filename) VALUES(1,?)", {name});
  detail::test_hook("commit-row-written", stage);
}

void account_transaction_run(const std::string& new_key, bool clear,
                             const std::function<void(Conn&, KeyChange&)>& body) {
  std::lock_guard<std::recursive_mutex> lock(LOCK);
  KeyChange change(new_key, clear);
  if (clear || !new_key.empty()) change.map_ = secrets();

  // Stage files of this scope that no committed row will ever name; a
  // missing one is fine and a failing delete is left to the next recovery.
  auto discard = [](const std::vector<std::filesystem::path>& paths) {
    for (const auto& p : paths) ::unlink(p.c_str());
  };

  Conn c(database_path());
  std::exception_ptr err;
  bool committed = false;
  try {
    detail::begin(c, true);
    body(c, change);
    c.commit();
    committed = true;
  } catch (...) {
    err = std::current_exception();
  }
  if (!committed) {
    try {
      c.rollback();
    } catch (...) {
      err = std::current_exception();
    }
    try {
      c.close();
    } catch (...) {
      err = std::current_exception();
    }
    discard(change.stages_);
    std::rethrow_exception(err);
  }

  // The rows are committed: the stage they name must reach its place
  // whatever else fails now, or the keys would disagree with the rows.
  detail::test_hook("committed", change.stages_.empty() ? std::filesystem::path() : change.stages_.back());
  std::exception_ptr close_err;
  try {
    c.close();
  } catch (...) {
    close_err = std::current_exception();
  }
  if (!change.stages_.empty()) {
    std::filesystem::path last = change.stages_.back();
    discard({change.stages_.begin(), change.stages_.end() - 1});
    apply_stage(last);
    detail::test_hook("stage-applied", last);
    sync_directory();
  }
  if (close_err) std::rethrow_exception(close_err);
}

}  // namespace tav::db
