// tav::db — the storage core's contract: one SQLite connection per unit of
// work, row helpers, JSON columns and validated input; the private data
// directory and its files; the base schema; and start-up (initialize). The
// credential store of the same module is in store/credentials.h.
//
// Every unit of work takes a connection through db(), does its reads and
// writes inside one transaction and lets the end of the scope commit or roll
// back. Opening a connection parses the whole schema, so db() hands back
// idle connections (at most POOL_SIZE, with their pragmas already set) for
// the next scope on any thread; a connection is used by one thread at a time
// and keeps its prepared statements (STATEMENT_CACHE, by SQL text) for the
// next scope. Write scopes of this process queue on one mutex before
// "BEGIN IMMEDIATE", so only other processes meet SQLite's busy handler.
// The helpers below keep no state; any thread may call them.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/json.h"

namespace tav::db {

// ---------------------------------------------------------------- errors --

// An error reported by SQLite; what() is SQLite's own message, unchanged.
struct DatabaseError : std::runtime_error {
  DatabaseError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;  // SQLite extended result code
};
// A constraint violation or a datatype mismatch (a wrongly typed value for
// a rowid or integer key): the server answers it with 409.
struct IntegrityError : DatabaseError {
  using DatabaseError::DatabaseError;
};
// Busy, locked, I/O and every other failure of the engine.
struct OperationalError : DatabaseError {
  using DatabaseError::DatabaseError;
};

// Raises the DatabaseError subclass that matches `code`.
[[noreturn]] void raise_sqlite(sqlite3* handle, int code);

// -------------------------------------------------------------- location --

// The data directory. Fixed on first use from ZELKOR_DATA (even when empty,
// which names the working directory), else layout::default_data_dir() (the
// checkout's data/ for a build folder, <prefix>/data for an installed tree);
// made absolute and resolved. Not created
// here. set_root replaces it for the whole process (preview mode, tests)
// before anything opens the database.
std::filesystem::path ROOT();
void set_root(const std::filesystem::path& root);

// ROOT() / "monitor.sqlite3".
std::filesystem::path database_path();

// "file:" + the absolute `path` with every byte outside letters, digits,
// "/-._~" percent-encoded, + "?mode=ro": the SQLite URI of a read-only open.
std::string read_only_uri(const std::filesystem::path& path);

// ------------------------------------------------------------ connection --

// Positional parameters: null, integer, float, text, boolean (bound as 1/0)
// and binary (bound as a blob). An array or object is refused with
// ValueError before anything is sent.
using Args = std::vector<Json>;

class Conn;
namespace detail {
struct Statements;
struct CachedStatement;
void begin(Conn& c, bool write);
}  // namespace detail

// The result of one statement. Rows are read one at a time (next), all at
// once (fetchall) or singly (fetchone). Values keep SQLite's storage class:
// integer, float, text, blob (Json binary) or null.
class Cursor {
 public:
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  // Advances to the next row; false at the end. The first call gives the
  // first row.
  bool next();
  // Values of the current row, by position or by name (the first result
  // column of that name); KeyError / IndexError when absent.
  Json operator[](std::size_t i) const;
  Json operator[](std::string_view name) const;
  std::size_t column_count() const;
  const std::vector<std::string>& names() const { return names_; }

  // The next row as a mapping (nullopt at the end) / all remaining rows.
  // Duplicate column names keep the first column's place and value.
  std::optional<Json> fetchone();
  Json fetchall();

  std::int64_t lastrowid() const { return lastrowid_; }
  std::int64_t rowcount() const { return rowcount_; }

 private:
  friend class Conn;
  // `stmt` is lent by `cache` as `entry` (given back when the cursor ends)
  // or, when `entry` is null, is the cursor's own (finalized when it ends).
  Cursor(sqlite3* handle, sqlite3_stmt* stmt, std::shared_ptr<detail::Statements> cache,
         detail::CachedStatement* entry);
  Json current_row() const;
  Json value(int i) const;
  void step();
  void release(bool ok);

  sqlite3* handle_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<detail::Statements> cache_;
  detail::CachedStatement* entry_ = nullptr;
  std::vector<std::string> names_;
  bool has_row_ = false;    // the statement is positioned on a row
  bool consumed_ = true;    // that row was handed out already
  bool done_ = false;
  std::int64_t lastrowid_ = 0;
  std::int64_t rowcount_ = -1;
};

// One open SQLite connection in autocommit mode: SQLite never begins or ends
// a transaction by itself; scopes issue BEGIN/COMMIT/ROLLBACK explicitly.
class Conn {
 public:
  // Opens `path` with a busy time-out of 15 s and runs the three pragmas
  // (foreign_keys=ON, synchronous=NORMAL, busy_timeout=15000).
  explicit Conn(const std::filesystem::path& path);
  // A plain connection for start-up and backup copies: no pragmas, foreign
  // keys off, and a busy time-out of `busy_ms`.
  struct Plain {
    int busy_ms = 5000;
  };
  Conn(const std::filesystem::path& path, Plain plain);
  // A read-only connection to a file a user named or another tool handed
  // over: opened through read_only_uri(path), so nothing can be written and
  // no file is created; busy time-out `busy_ms` (0: none). `immutable`
  // adds "&immutable=1": no locks and no -shm beside the file, for a file
  // that nothing else writes while it is open.
  struct ReadOnly {
    int busy_ms = 0;
    bool immutable = false;
  };
  Conn(const std::filesystem::path& path, ReadOnly read_only);
  // An idle connection to `path` (the same file, not one since replaced) as
  // left by recycle(), or a new one as by Conn(path). With `write`, the
  // process's write mutex is taken first (unless this thread already holds
  // it) and the connection is the process's one write handle for `path`:
  // the only in-process writer, so its page cache and prepared statements
  // stay valid from one write transaction to the next.
  struct Pooled {
    bool write = false;
  };
  Conn(const std::filesystem::path& path, Pooled pooled);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one statement, positioned before its first row. The statement is
  // prepared once per connection and reused while no cursor holds it.
  Cursor execute(std::string_view sql, const Args& args = {});
  // Runs one statement once per parameter list.
  void executemany(std::string_view sql, const std::vector<Args>& seq);
  // The same with the lists made one at a time: `next` fills the (cleared)
  // list and returns true, or returns false at the end. The statement is
  // prepared once; no list outlives its row.
  void executemany(std::string_view sql, const std::function<bool(Args&)>& next);
  // Runs a script of several statements without parameters.
  void executescript(std::string_view sql);

  std::int64_t lastrowid() const;
  std::int64_t changes() const;
  bool in_transaction() const;
  sqlite3* raw() const { return handle_; }

  void commit();
  void rollback();
  // Closes now; raises the close's error. Safe to call twice.
  void close();
  // Gives an open connection outside any transaction to the idle pool (the
  // oldest idle one is closed past POOL_SIZE); closes one still inside a
  // transaction. The handle is empty afterwards.
  void recycle();

 private:
  friend void detail::begin(Conn& c, bool write);
  // Finalizes the cached statements no cursor holds, then closes.
  void close_handle();
  // Waits for the process's write mutex, first come first served, within
  // the busy time-out (SQLITE_BUSY when it runs out); a thread already
  // holding it goes on without it.
  void take_write();
  // Gives the process's write mutex back when this connection holds it.
  void release_write();
  sqlite3* handle_ = nullptr;
  std::shared_ptr<detail::Statements> statements_;
  std::string path_;
  int busy_ms_ = 15000;
  bool holds_write_ = false;
  int waited_ms_ = 0;    // spent waiting for the write mutex
  bool writer_ = false;  // the process's write handle, given back to its own slot
  // The device and inode the file had when the handle was taken (both 0:
  // unknown); the handle goes back to the pool under them, and the next
  // taker's look at the file closes it if the file was replaced meanwhile.
  std::uint64_t file_dev_ = 0, file_ino_ = 0;
};

// Prepared statements kept per connection.
inline constexpr std::size_t STATEMENT_CACHE = 64;

// Idle connections kept for reuse, process-wide.
inline constexpr std::size_t POOL_SIZE = 8;
// Closes every idle connection (tests that replace the database file; the
// pool also notices a replaced file by itself).
void drain_pool();

// Runs `body(conn)` in one transaction on a connection to database_path()
// (a pooled one when idle, else a new one with the three pragmas): "BEGIN
// IMMEDIATE" when `write`, else a deferred "BEGIN". Commits when the body
// returns, rolls back when it throws (and rethrows the same error), then
// gives the connection back to the pool. A failing rollback's error replaces
// the body's and that connection is closed. A thread holding a write scope
// must not open a second one.
template <class F>
auto db(bool write, F&& body) -> decltype(body(std::declval<Conn&>()));

// The mapping of the first row; ValueError "记录不存在或不属于当前项目" when
// there is none. Reads at most one row.
Json one(Conn& c, std::string_view sql, const Args& args = {});
// Every row as a mapping, in statement order; an empty array when none.
Json rows(Conn& c, std::string_view sql, const Args& args = {});
// Whether the database of `c` passes SQLite's full integrity check (its
// first answer is "ok"). Raises DatabaseError where SQLite cannot read it.
bool intact(Conn& c);

// Decodes a JSON column: `dflt` itself when `s` is falsy (null, "", 0, [],
// {}); otherwise parses text (ValueError with the parser's message when
// malformed). A truthy non-text raises TypeError.
Json read(const Json& s, const Json& dflt = nullptr);
// read() of a large JSON column read again and again (a job's snapshot):
// the parsed value is shared from a small process-wide cache found by the
// column's exact text, so an unchanged text is parsed once and a changed
// one never meets the old value. The value must not be changed.
std::shared_ptr<const Json> read_shared(const Json& s);
// read() of a small JSON column whose few distinct texts recur on a hot path
// (a connection's limits, a job's or a sample's configuration): a text of
// up to READ_KEPT_TEXT bytes is parsed once per thread, found again only by
// the same text, at most READ_KEPT_TEXTS texts per thread. The value must
// not be changed.
inline constexpr std::size_t READ_KEPT_TEXT = 4096;
inline constexpr std::size_t READ_KEPT_TEXTS = 64;
std::shared_ptr<const Json> read_kept(const Json& s, const Json& dflt = nullptr);
// The storage form of JSON (json::dump).
std::string dump(const Json& obj);

// Validated short text: null counts as ""; a non-text or a text longer than
// `limit` code points (counted before stripping) raises ValueError
// "文本长度应在 <limit> 字以内"; white space is stripped; a required empty
// result raises ValueError "请填写必填内容".
std::string text(const Json& value, std::int64_t limit = 200, bool required = true);

// Validated integer in [low, high]: integers as they are, booleans as 1/0,
// floats truncated toward zero, texts by parse_int. Anything else (null,
// lists, NaN or infinite floats, bad texts) raises ValueError "数字格式无效";
// out of range raises ValueError "数值应在 <low> 至 <high> 之间".
std::int64_t num(const Json& v, std::int64_t low, std::int64_t high);

// Current wall-clock time in whole seconds since the epoch.
std::int64_t now();

// The project row of `pid` for a change: missing gives the missing-record
// error; the demo project raises ValueError "演示项目为只读，请创建自己的监控项目".
Json writable(Conn& c, const Json& pid);

inline constexpr const char* MISSING = "记录不存在或不属于当前项目";

// ---------------------------------------------------- data directory files --
// Owner-only directory and files. Errors of the operating system are raised
// as std::system_error; the refusals below are ValueError with these texts.

inline constexpr const char* DEDICATED_DIR = "请为 ZELKOR_DATA 指定专用数据目录";
inline constexpr const char* NO_SYMLINK = "数据目录中的文件不能为符号链接";

// Resolves `path`; refuses (DEDICATED_DIR) the file-system root and the
// current user's home directory. Creates the directory (mode 0700, missing
// parents with default permissions), then opens it without following a
// symbolic link and, on the open descriptor, refuses (DEDICATED_DIR) a
// directory owned by another user and sets mode 0700.
void private_directory(const std::filesystem::path& path);

// Opens `path` read-write without following a symbolic link, creating it
// (0600) when missing and never truncating it; a symbolic link (dangling
// ones too) is refused with NO_SYMLINK, anything but a regular file with an
// OS error (EISDIR for a directory). Sets mode 0600 on the open descriptor.
// On Windows a credential file also gets its owner-only access list.
void private_file(const std::filesystem::path& path);

// True when the last component, lower-cased, is "credentials.json" or ends
// with ".credentials.json". Looks at nothing on disk.
bool is_credential_path(const std::filesystem::path& path);

// Windows only: gives a credential file an owner-only access list through
// icacls, at most once per (resolved path, modification time). Does nothing
// elsewhere; never raises, never logs.
void restrict_windows_acl(const std::filesystem::path& path);

// fsyncs ROOT() so that renames inside it survive a crash.
void sync_directory();

// Stamps a database copy as a backup of this program: one backup_manifest
// row (id 1, now(), VERSION()), committed on `copy`. `copy` is a plain
// connection the caller keeps open and closes.
void stamp_backup(Conn& copy);

// ------------------------------------------------------------------ schema --

// The base tables every subsystem shares; repeatable statements, begins with
// a line break, no transaction statements. Run only by initialize().
extern const std::string SCHEMA;
// Sets judge_task.judge of every task from its sample, job and project, as
// the base schema's triggers keep it (run by the version-10 migration).
extern const std::string JUDGE_ROUTES;
// The whole start-up schema script: SCHEMA followed by the text of every
// table-owning module, in the order initialize() runs them. Every object a
// database of this program holds is created by it, apart from the
// backup_manifest table of stamp_backup. No transaction statements.
std::string schema_script();
// The schema version of the whole database (PRAGMA user_version).
inline constexpr int SCHEMA_VERSION = 10;

// --------------------------------------------------------------- start-up --

inline constexpr const char* NEWER_DATABASE = "数据库由更新的程序创建，请使用对应版本";
inline constexpr const char* BACKUP_CHECK_FAILED = "升级前备份未通过完整性检查";

// The prefix of the work folder (fs::WorkFolder) in which a checked copy is
// made beside its final name; what a killed copy left there is swept.
inline constexpr std::string_view CHECKED_COPY_PREFIX = ".zelkor-copy-";

// Prepares ROOT() before anything else of the process uses it: owner-only
// directory and files, WAL, refusal of a newer database (NEWER_DATABASE), a
// copy before an upgrade, made and checked in a work folder in backups/
// (CHECKED_COPY_PREFIX; those killed copies left are swept first) and
// renamed to backups/before-v<N>-<ns>.sqlite3 only once whole (no file when
// it fails its check: BACKUP_CHECK_FAILED; renamed again to
// backups/before-v<N>-failed.sqlite3, replacing an earlier one, when the
// upgrade then fails: failed_upgrade_copy()), the schema script of
// every table-owning module with the migrations in one transaction, the
// credential recovery under LOCK, then one write transaction that turns work
// left in flight into checkable states and seeds the demo project.
// Call once, on the start-up thread, before any other thread touches the
// database and while holding the data directory's instance lock. Errors of
// every step pass through unchanged; nothing is logged.
void initialize();

// The checked copy kept by this process's initialize() when its upgrade
// failed, for the message that says where it is; nullopt otherwise.
std::optional<std::filesystem::path> failed_upgrade_copy();

// The dashboard epoch the database held before this process's initialize()
// renewed it: the epoch of the last process that ran on this database (empty
// before initialize(), or when the row had none). What a process kept beside
// the database under its own epoch belongs to this database only while the
// two match, since every start anywhere renews it.
std::string epoch_before_start();

// ------------------------------------------------------------ test hooks --
namespace detail {
// Called at named points of start-up and of the credential store with a
// path the point concerns. Unset outside tests; tests use it to corrupt a
// copy or to kill the process at a step.
using Hook = std::function<void(std::string_view point, const std::filesystem::path& path)>;
void set_test_hook(Hook hook);
void test_hook(std::string_view point, const std::filesystem::path& path = {});

// What restrict_windows_acl does once it knows it runs on Windows; the
// runner starts icacls with the given arguments and returns its exit status,
// or nullopt when it could not be started, timed out or failed otherwise.
using AclRunner = std::function<std::optional<int>(const std::vector<std::string>& args)>;
void restrict_acl_with(const std::filesystem::path& path, const AclRunner& run);
std::size_t acl_applied_count();
void acl_reset();

// Write scopes of this process queued for the write mutex, not yet served.
std::size_t writers_waiting();
// Checkpoints the commits of this process have run since it started.
std::size_t checkpoints_run();
}  // namespace detail

// ---------------------------------------------------------------- inline --

template <class F>
auto db(bool write, F&& body) -> decltype(body(std::declval<Conn&>())) {
  Conn c(database_path(), Conn::Pooled{write});
  using R = decltype(body(std::declval<Conn&>()));
  try {
    detail::begin(c, write);
    if constexpr (std::is_void_v<R>) {
      body(c);
      c.commit();
      c.recycle();
    } else {
      R result = body(c);
      c.commit();
      c.recycle();
      return result;
    }
  } catch (...) {
    // Roll back whatever is open; a failing rollback replaces the error (and
    // the destructor closes the connection).
    c.rollback();
    c.recycle();
    throw;
  }
}

}  // namespace tav::db
