// Connections, cursors, the JSON-to-SQLite binder and the process's write
// mutex of tav::db over the SQLite C API (the row helpers are in
// store/rows.cpp, the checkpoint pace in store/log_pace.cpp).
#include "store/db.h"
#include "base/text_map.h"
#include "store/log_pace.h"
#include "store/online_copy.h"
#include "store/pool_rest.h"

#include <stdlib.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "base/layout.h"

namespace tav::db {

// ------------------------------------------------------------------ errors

namespace {
// A refused value: a constraint, or a value of the wrong type for a rowid
// or an integer key. Either is about the data sent, never the engine.
bool integrity(int code) { return (code & 0xFF) == SQLITE_CONSTRAINT || (code & 0xFF) == SQLITE_MISMATCH; }
}  // namespace

void raise_sqlite(sqlite3* handle, int code) {
  std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
  if (integrity(code)) throw IntegrityError(code, msg);
  throw OperationalError(code, msg);
}

// ---------------------------------------------------------------- location

namespace {
std::mutex g_root_mutex;
std::optional<std::filesystem::path> g_root;

std::filesystem::path resolve(const std::filesystem::path& p) {
  // An empty path names the working directory (absolute() refuses it).
  std::filesystem::path abs = p.empty() ? std::filesystem::current_path() : std::filesystem::absolute(p);
  std::filesystem::path r = std::filesystem::weakly_canonical(abs);
  if (!r.has_filename() && r != r.root_path()) r = r.parent_path();
  return r;
}

}  // namespace

std::filesystem::path ROOT() {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  if (!g_root) {
    const char* env = ::getenv("ZELKOR_DATA");
    g_root = resolve(env ? std::filesystem::path(env) : layout::default_data_dir());
  }
  return *g_root;
}

void set_root(const std::filesystem::path& root) {
  std::lock_guard<std::mutex> lock(g_root_mutex);
  g_root = resolve(root);
}

std::filesystem::path database_path() { return ROOT() / "monitor.sqlite3"; }

// ------------------------------------------------------------------ binder

namespace {
void bind_all(sqlite3* h, sqlite3_stmt* st, const Args& args) {
  int expected = sqlite3_bind_parameter_count(st);
  if (expected != static_cast<int>(args.size())) {
    throw OperationalError(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                             std::to_string(expected) + ", and there are " +
                                             std::to_string(args.size()) + " supplied.");
  }
  for (int i = 0; i < expected; ++i) {
    const Json& v = args[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded: rc = sqlite3_bind_null(st, i + 1); break;
      case Json::value_t::boolean: rc = sqlite3_bind_int64(st, i + 1, v.get<bool>() ? 1 : 0); break;
      case Json::value_t::number_integer: rc = sqlite3_bind_int64(st, i + 1, v.get<std::int64_t>()); break;
      case Json::value_t::number_unsigned: {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) throw ValueError("数值超出可保存的范围");
        rc = sqlite3_bind_int64(st, i + 1, static_cast<std::int64_t>(u));
        break;
      }
      case Json::value_t::number_float: rc = sqlite3_bind_double(st, i + 1, v.get<double>()); break;
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(st, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case Json::value_t::binary: {
        const auto& b = v.get_binary();
        rc = sqlite3_bind_blob64(st, i + 1, b.data(), b.size(), SQLITE_TRANSIENT);
        break;
      }
      case Json::value_t::array:
      case Json::value_t::object:
        throw ValueError("参数类型不受支持：列表或对象不能直接保存");
    }
    if (rc != SQLITE_OK) raise_sqlite(h, rc);
  }
}

sqlite3_stmt* prepare(sqlite3* h, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  // Persistent: the statement is kept for the life of its connection.
  int rc = sqlite3_prepare_v3(h, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
  if (rc != SQLITE_OK) raise_sqlite(h, rc);
  if (!st) throw OperationalError(SQLITE_MISUSE, "empty statement");
  // Anything but white space or comments after the first statement is a
  // second statement, which execute() never runs silently.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_stmt* second = nullptr;
    int rc2 = sqlite3_prepare_v2(h, rest.data(), static_cast<int>(rest.size()), &second, nullptr);
    bool more = rc2 != SQLITE_OK || second != nullptr;
    sqlite3_finalize(second);
    if (more) {
      sqlite3_finalize(st);
      throw OperationalError(SQLITE_MISUSE, "You can only execute one statement at a time.");
    }
  }
  return st;
}
}  // namespace


// -------------------------------------------------------- statement cache

// The prepared statements of one connection by SQL text. A statement is
// lent to one cursor (or executemany) at a time; the same text asked for
// while it is lent gets a statement of its own, finalized after use. A
// statement given back is reset with its bindings cleared, so an idle one
// holds no lock and no value. SQLite prepares a statement again by itself
// when the schema changed since (prepare_v3), so a cached statement never
// runs an old plan. The cache goes with its handle through the pool and is
// emptied before the handle is closed.
struct detail::CachedStatement {
  sqlite3_stmt* st = nullptr;
  bool lent = false;
  std::uint64_t used = 0;
};

struct detail::Statements {
  using Entry = CachedStatement;
  TextMap<Entry> entries;
  std::uint64_t tick = 0;
  bool closed = false;

  ~Statements() { close(); }

  // A statement for `sql` and its entry, or no entry for a statement that
  // is the caller's own to finalize.
  sqlite3_stmt* lend(sqlite3* h, std::string_view sql, Entry*& entry) {
    entry = nullptr;
    auto it = entries.find(sql);
    if (it != entries.end()) {
      if (it->second.lent) return prepare(h, sql);
      it->second.lent = true;
      it->second.used = ++tick;
      entry = &it->second;
      return it->second.st;
    }
    sqlite3_stmt* st = prepare(h, sql);
    if (closed) return st;
    if (entries.size() >= STATEMENT_CACHE) {
      auto oldest = entries.end();
      for (auto e = entries.begin(); e != entries.end(); ++e)
        if (!e->second.lent && (oldest == entries.end() || e->second.used < oldest->second.used)) oldest = e;
      if (oldest == entries.end()) return st;
      sqlite3_finalize(oldest->second.st);
      entries.erase(oldest);
    }
    entry = &entries.emplace(std::string(sql), Entry{st, true, ++tick}).first->second;
    return st;
  }

  // Takes back a lent statement; one that failed (or any after close) is
  // finalized and forgotten.
  void give_back(Entry* entry, bool ok) {
    if (ok && !closed) {
      sqlite3_reset(entry->st);
      sqlite3_clear_bindings(entry->st);
      entry->lent = false;
      return;
    }
    sqlite3_finalize(entry->st);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (&it->second == entry) {
        entries.erase(it);
        return;
      }
    }
  }

  // Finalizes every statement not lent; lent ones are finalized when their
  // cursors end.
  void close() {
    closed = true;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->second.lent) {
        ++it;
        continue;
      }
      sqlite3_finalize(it->second.st);
      it = entries.erase(it);
    }
  }
};

// ------------------------------------------------------------------ cursor

Cursor::Cursor(sqlite3* handle, sqlite3_stmt* stmt, std::shared_ptr<detail::Statements> cache,
               detail::CachedStatement* entry)
    : handle_(handle), stmt_(stmt), cache_(std::move(cache)), entry_(entry) {
  // The first step comes before the names: a statement prepared again for
  // a changed schema may name its columns differently.
  step();
  int n = sqlite3_column_count(stmt_);
  names_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names_.emplace_back(name ? name : "");
  }
  consumed_ = false;
  if (!has_row_) consumed_ = true;
}

Cursor::Cursor(Cursor&& o) noexcept { *this = std::move(o); }

Cursor& Cursor::operator=(Cursor&& o) noexcept {
  if (this != &o) {
    release(true);
    handle_ = o.handle_;
    stmt_ = o.stmt_;
    cache_ = std::move(o.cache_);
    entry_ = o.entry_;
    names_ = std::move(o.names_);
    has_row_ = o.has_row_;
    consumed_ = o.consumed_;
    done_ = o.done_;
    lastrowid_ = o.lastrowid_;
    rowcount_ = o.rowcount_;
    o.stmt_ = nullptr;
    o.entry_ = nullptr;
  }
  return *this;
}

Cursor::~Cursor() { release(true); }

void Cursor::release(bool ok) {
  if (!stmt_) return;
  if (entry_)
    cache_->give_back(entry_, ok);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  entry_ = nullptr;
  cache_.reset();
}

void Cursor::step() {
  if (done_) {
    has_row_ = false;
    return;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    has_row_ = true;
    return;
  }
  has_row_ = false;
  done_ = true;
  if (rc != SQLITE_DONE) {
    int code = sqlite3_extended_errcode(handle_);
    std::string msg = sqlite3_errmsg(handle_);
    release(false);
    if (integrity(code)) throw IntegrityError(code, msg);
    throw OperationalError(code, msg);
  }
  lastrowid_ = sqlite3_last_insert_rowid(handle_);
  rowcount_ = sqlite3_stmt_readonly(stmt_) ? -1 : sqlite3_changes64(handle_);
  // Release the statement's read lock as soon as the last row is read.
  sqlite3_reset(stmt_);
}

bool Cursor::next() {
  if (!consumed_) {
    consumed_ = true;
    return has_row_;
  }
  if (!stmt_ || !has_row_) return false;
  step();
  return has_row_;
}

std::size_t Cursor::column_count() const { return names_.size(); }

Json Cursor::value(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT: return sqlite3_column_double(stmt_, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      if (!p) return std::string();
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
      std::vector<std::uint8_t> bytes;
      if (p) bytes.assign(p, p + sqlite3_column_bytes(stmt_, i));
      return Json::binary(std::move(bytes));
    }
    default: return nullptr;
  }
}

Json Cursor::operator[](std::size_t i) const {
  if (!has_row_ || i >= names_.size()) throw IndexError("列序号超出范围");
  return value(static_cast<int>(i));
}

Json Cursor::operator[](std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return (*this)[i];
  throw KeyError(std::string(name));
}

Json Cursor::current_row() const {
  Json row = Json::object();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (row.contains(names_[i])) continue;  // first column of a name wins
    row[names_[i]] = value(static_cast<int>(i));
  }
  return row;
}

std::optional<Json> Cursor::fetchone() {
  if (!next()) return std::nullopt;
  return current_row();
}

Json Cursor::fetchall() {
  Json out = Json::array();
  while (next()) out.push_back(current_row());
  return out;
}

// -------------------------------------------------------------- connection

namespace {

// SQLite's memory statistics take a global mutex on every allocation; the
// process never reads them. Set before the library is first initialised.
const int g_memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// The statement journal's spill threshold stays SQLite's own: the
// system library (3.40) fails a statement journal moved to its file past a
// larger threshold with SQLITE_FULL, whatever room the disk has, which
// left a statement that changes a few megabytes unable to commit.

// The identity of the file a connection opened: a cached connection keeps
// its file open, so a file that replaced it (a restore, a new test
// directory) cannot have the same device and inode.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

struct Idle {
  std::string path;
  FileId id;
  sqlite3* handle;
  std::shared_ptr<detail::Statements> statements;
};

void close_idle(Idle& idle) {
  if (idle.statements) idle.statements->close();
  sqlite3_close_v2(idle.handle);
}

std::mutex g_pool_mutex;
std::deque<Idle> g_pool;  // oldest first
// The write handle between write scopes: only the holder of the write mutex
// takes it, so it is here whenever a write scope begins (see Pooled).
std::optional<Idle> g_writer;

// A lock handed to its waiters in the order they came, with a time-out. A
// plain mutex lets the thread that just gave it back take it again at once:
// eight sampling workers storing in turn kept a judge worker waiting
// through many of their transactions. Each waiter queues with a wake-up of
// its own and the lock passes straight to the oldest one.
class FairLock {
 public:
  bool lock_for(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!held_ && queue_.empty()) {
      held_ = true;
      return true;
    }
    Waiter me;
    queue_.push_back(&me);
    if (me.wake.wait_for(lock, limit, [&] { return me.granted; })) return true;
    queue_.erase(std::find(queue_.begin(), queue_.end(), &me));
    return false;
  }
  void unlock() {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) {
      held_ = false;
      return;
    }
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;
    // Under the lock: the waiter's wake-up lives on its stack and may go as
    // soon as it sees `granted`.
    next->wake.notify_one();
  }
  std::size_t waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
  };
  std::mutex mu_;
  bool held_ = false;
  std::deque<Waiter*> queue_;  // oldest first
};

// Write scopes of this process wait here rather than in SQLite's busy
// handler, whose sleeps outlast the short transactions they wait for.
FairLock g_write_mutex;
// Set while this thread holds g_write_mutex: a second write scope of the
// same thread goes straight to SQLite (and meets its busy time-out there,
// as a thread holding a write scope must not open a second one).
thread_local bool t_writing = false;

// The write handle's page cache: every write transaction of the process
// runs on it, so the pages they share stay in memory between them.
constexpr const char* WRITER_CACHE = "PRAGMA cache_size=-32768";

// An idle handle for `path` with its statements, or none: the write handle
// when `writer`, else one from the pool. Handles of the same path whose
// file was replaced are closed on the way.
std::optional<Idle> take_idle(const std::string& path, bool writer, const std::optional<FileId>& id) {
  std::vector<Idle> stale;
  std::optional<Idle> found;
  {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    if (writer) {
      if (g_writer && g_writer->path == path && id && g_writer->id == *id) {
        found = std::move(g_writer);
      } else if (g_writer) {
        stale.push_back(std::move(*g_writer));
      }
      g_writer.reset();
    }
    for (auto it = g_pool.end(); it != g_pool.begin();) {
      --it;
      if (it->path != path) continue;
      if (!found && !writer && id && it->id == *id) {
        found = std::move(*it);
      } else if (!(id && it->id == *id)) {
        stale.push_back(std::move(*it));
      } else {
        continue;
      }
      it = g_pool.erase(it);
    }
  }
  for (Idle& i : stale) close_idle(i);
  return found;
}

}  // namespace

void drain_pool() {
  std::deque<Idle> idle;
  {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    idle.swap(g_pool);
    if (g_writer) idle.push_back(std::move(*g_writer));
    g_writer.reset();
  }
  for (auto& i : idle) close_idle(i);
}

void rest_pool() {
  drain_pool();
  sqlite3_release_memory(INT_MAX);
}

Conn::Conn(const std::filesystem::path& path, Pooled pooled) : path_(path.string()) {
  (void)g_memstatus_off;
  if (pooled.write && !t_writing) {
    take_write();
    writer_ = true;
  }
  try {
    const std::optional<FileId> id = file_id(path_);
    if (id) {
      file_dev_ = static_cast<std::uint64_t>(id->dev);
      file_ino_ = static_cast<std::uint64_t>(id->ino);
    }
    if (auto idle = take_idle(path_, writer_, id)) {
      handle_ = idle->handle;
      statements_ = std::move(idle->statements);
      return;
    }
    Conn fresh(path);
    if (writer_) fresh.executescript(WRITER_CACHE);
    std::swap(handle_, fresh.handle_);
    std::swap(statements_, fresh.statements_);
  } catch (...) {
    release_write();
    throw;
  }
}

void Conn::recycle() {
  if (!handle_) {
    release_write();
    return;
  }
  std::optional<FileId> id;
  if (file_dev_ || file_ino_) id = FileId{static_cast<dev_t>(file_dev_), static_cast<ino_t>(file_ino_)};
  else if (!path_.empty()) id = file_id(path_);
  if (in_transaction() || !id) {
    close_handle();
    release_write();
    return;
  }
  std::optional<Idle> evicted;
  if (writer_) {
    log_pace::restart_if_due(handle_, busy_ms_);
    // Back in its slot before the mutex is given up, so the next writer
    // finds it.
    {
      std::lock_guard<std::mutex> lock(g_pool_mutex);
      if (g_writer) evicted = std::move(g_writer);
      g_writer = Idle{path_, *id, handle_, std::move(statements_)};
    }
    handle_ = nullptr;
    release_write();
    if (evicted) close_idle(*evicted);
    // The write handle is the next writer's now: another one copies.
    if (log_pace::checkpoint_due()) {
      try {
        Conn other(path_, Pooled{});
        log_pace::checkpoint_if_due(other.raw());
        other.recycle();
      } catch (...) {
        log_pace::forget_due();  // like a failing checkpoint: no failure of the commit
      }
    }
    return;
  }
  release_write();
  {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    g_pool.push_back(Idle{path_, *id, handle_, std::move(statements_)});
    if (g_pool.size() > POOL_SIZE) {
      evicted = std::move(g_pool.front());
      g_pool.pop_front();
    }
  }
  handle_ = nullptr;
  if (evicted) close_idle(*evicted);
}

void Conn::close_handle() {
  if (statements_) statements_->close();
  statements_.reset();
  sqlite3_close_v2(handle_);
  handle_ = nullptr;
}

Conn::Conn(const std::filesystem::path& path) : Conn(path, Plain{15000}) {
  log_pace::watch(handle_);
  try {
    executescript("PRAGMA foreign_keys=ON");
    executescript("PRAGMA synchronous=NORMAL");
    executescript("PRAGMA busy_timeout=15000");
    executescript(log_pace::JOURNAL_LIMIT);
  } catch (...) {
    close_handle();
    throw;
  }
}

namespace {

// A handle opened with `flags`, extended result codes on and the busy
// time-out set; a failed open closes what SQLite left and raises its error.
sqlite3* open_handle(const std::string& name, int flags, int busy_ms) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close_v2(handle);
    throw OperationalError(rc, msg);
  }
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, busy_ms);
  return handle;
}

}  // namespace

Conn::Conn(const std::filesystem::path& path, Plain plain)
    : handle_(open_handle(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, plain.busy_ms)),
      busy_ms_(plain.busy_ms) {}

Conn::Conn(const std::filesystem::path& path, ReadOnly read_only)
    : handle_(open_handle(read_only_uri(path) + (read_only.immutable ? "&immutable=1" : ""),
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, read_only.busy_ms)),
      busy_ms_(read_only.busy_ms) {}

std::string read_only_uri(const std::filesystem::path& path) {
  std::string out = "file:";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "?mode=ro";
}

Conn::~Conn() {
  release_write();
  if (handle_) close_handle();
}

Cursor Conn::execute(std::string_view sql, const Args& args) {
  if (!statements_) statements_ = std::make_shared<detail::Statements>();
  detail::CachedStatement* entry = nullptr;
  sqlite3_stmt* st = statements_->lend(handle_, sql, entry);
  try {
    bind_all(handle_, st, args);
  } catch (...) {
    if (entry)
      statements_->give_back(entry, true);
    else
      sqlite3_finalize(st);
    throw;
  }
  return Cursor(handle_, st, entry ? statements_ : nullptr, entry);
}

void Conn::executemany(std::string_view sql, const std::vector<Args>& seq) {
  std::size_t i = 0;
  executemany(sql, [&](Args& args) {
    if (i == seq.size()) return false;
    args = seq[i++];
    return true;
  });
}

void Conn::executemany(std::string_view sql, const std::function<bool(Args&)>& next) {
  if (!statements_) statements_ = std::make_shared<detail::Statements>();
  detail::CachedStatement* entry = nullptr;
  sqlite3_stmt* st = statements_->lend(handle_, sql, entry);
  struct GiveBack {
    detail::Statements& cache;
    detail::CachedStatement* entry;
    sqlite3_stmt* st;
    ~GiveBack() {
      if (entry)
        cache.give_back(entry, true);
      else
        sqlite3_finalize(st);
    }
  } guard{*statements_, entry, st};
  Args args;
  for (;;) {
    args.clear();
    if (!next(args)) return;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    bind_all(handle_, st, args);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      int code = sqlite3_extended_errcode(handle_);
      std::string msg = sqlite3_errmsg(handle_);
      if (integrity(code)) throw IntegrityError(code, msg);
      throw OperationalError(code, msg);
    }
  }
}

void Conn::executescript(std::string_view sql) {
  std::string script(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(handle_, script.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    int code = sqlite3_extended_errcode(handle_);
    if (integrity(code)) throw IntegrityError(code, msg);
    throw OperationalError(code, msg);
  }
}

std::int64_t Conn::lastrowid() const { return sqlite3_last_insert_rowid(handle_); }
std::int64_t Conn::changes() const { return sqlite3_changes64(handle_); }
bool Conn::in_transaction() const { return handle_ && !sqlite3_get_autocommit(handle_); }

void Conn::commit() {
  if (in_transaction()) execute("COMMIT");
  // The write handle keeps the mutex until recycle() has put it back.
  if (writer_) return;
  if (holds_write_) log_pace::restart_if_due(handle_, busy_ms_);
  release_write();
  log_pace::checkpoint_if_due(handle_);
}

void Conn::rollback() {
  if (in_transaction()) executescript("ROLLBACK");
  if (!writer_) release_write();
}

void Conn::close() {
  release_write();
  if (!handle_) return;
  if (statements_) statements_->close();
  statements_.reset();
  int rc = sqlite3_close(handle_);
  if (rc != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(handle_);
    // Statements still open: let SQLite finish the close when they go.
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
    throw OperationalError(rc, msg);
  }
  handle_ = nullptr;
}

// ------------------------------------------------------------ write scopes

void Conn::take_write() {
  if (t_writing) return;
  auto start = std::chrono::steady_clock::now();
  if (!g_write_mutex.lock_for(std::chrono::milliseconds(busy_ms_)))
    throw OperationalError(SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY));
  holds_write_ = true;
  t_writing = true;
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  waited_ms_ = static_cast<int>(waited.count());
}

void detail::begin(Conn& c, bool write) {
  if (!write) {
    c.execute("BEGIN");
    return;
  }
  c.take_write();
  int budget = c.holds_write_ ? std::max(0, c.busy_ms_ - c.waited_ms_) : c.busy_ms_;
  // Another process may hold the lock: SQLite's busy handler waits for it,
  // within what is left of the time-out.
  if (budget != c.busy_ms_) sqlite3_busy_timeout(c.handle_, budget);
  try {
    c.execute("BEGIN IMMEDIATE");
  } catch (...) {
    if (budget != c.busy_ms_) sqlite3_busy_timeout(c.handle_, c.busy_ms_);
    // The write handle gives the mutex back in recycle(), once it is back in its slot.
    if (!c.writer_) c.release_write();
    throw;
  }
  if (budget != c.busy_ms_) sqlite3_busy_timeout(c.handle_, c.busy_ms_);
}

void copy_database(sqlite3* source, sqlite3* target, int busy_ms) {
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (!backup) raise_sqlite(target, sqlite3_extended_errcode(target));
  // Measured on the clock: each try may itself wait in a connection's busy
  // handler, which a count of the pauses alone would leave out.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(backup, -1);
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until) break;
    sqlite3_sleep(50);
  }
  int finish = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) raise_sqlite(target, rc);
  if (finish != SQLITE_OK) raise_sqlite(target, finish);
}

std::size_t detail::writers_waiting() { return g_write_mutex.waiting(); }

void Conn::release_write() {
  if (!holds_write_) return;
  holds_write_ = false;
  waited_ms_ = 0;
  t_writing = false;
  g_write_mutex.unlock();
}

}  // namespace tav::db
