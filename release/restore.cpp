// Backup inspection, the restore preflight, connection rebinding and the
// restore itself. A backup never goes into service as it is: its clean copy
// is migrated by a separate process of this program, checked, and only
// then copied over the live database, after the safety copies are written.
#include "release/restore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "base/clock.h"
#include "base/errors.h"
#include "base/fs.h"
#include "base/log.h"
#include "release/brannex.h"
#include "release/release.h"
#include "server/access.h"
#include "server/instance_lock.h"
#include "server/workers.h"
#include "store/credentials.h"
#include "store/db.h"
#include "store/disk_full.h"
#include "store/log.h"

extern char** environ;

namespace tav::brannex {
namespace {

namespace sfs = std::filesystem;

constexpr const char* CHILD_FAILED = "备份未通过启动或迁移检查，当前数据库已保留";
constexpr const char* RELATIONS_FAILED = "备份中的数据关联或完整性检查失败";
constexpr const char* FOREIGN_OBJECTS = "备份含有本系统不会创建的数据库对象（触发器、视图、表或索引），当前数据库已保留";
constexpr const char* RESTORE_UNFINISHED = "恢复未完成，当前数据库已保留";
constexpr const char* DAMAGED = "数据库完整性检查失败";
constexpr const char* BACKUP_DAMAGED = "备份的数据库完整性检查失败，当前数据库已保留";
constexpr const char* LIVE_LOG_KEPT =
    "当前数据库未通过完整性检查，其日志也无法并入，恢复未进行：请将数据目录中的 monitor.sqlite3 及其 -wal、-shm "
    "文件移到别处后重试，当前数据库已保留";
constexpr const char* NO_LINK_COPY_FAILED =
    "恢复未完成：数据目录所在的文件系统不支持硬链接，另存当前数据库时出错，请检查该磁盘或将数据目录移到本机磁盘后重试，"
    "当前数据库已保留";

std::optional<sfs::path>& program_override() {
  static std::optional<sfs::path> program;
  return program;
}

// This process's environment with ZELKOR_DATA set to `data`.
std::vector<std::string> child_environment(const sfs::path& data) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "ZELKOR_DATA=", 12) != 0) env.emplace_back(*e);
  env.push_back("ZELKOR_DATA=" + data.string());
  return env;
}

}  // namespace

Json backup_info(const sfs::path& path) {
  sfs::path file = sfs::canonical(sfs::absolute(path));
  db::Conn c(file, db::Conn::ReadOnly{0, needs_immutable(file)});
  std::int64_t version = db::one(c, "PRAGMA user_version")["user_version"].get<std::int64_t>();
  if (version > db::SCHEMA_VERSION)
    throw ValueError("备份的数据库版本为 " + std::to_string(version) + "，当前程序支持到 " +
                     std::to_string(db::SCHEMA_VERSION) + "，请使用相应版本恢复");
  std::set<std::string> tables;
  for (const auto& row : db::rows(c, "SELECT name FROM sqlite_master WHERE type='table'"))
    if (row["name"].is_string()) tables.insert(row["name"].get<std::string>());
  for (const char* core : {"project", "job", "sample", "question", "account"})
    if (!tables.count(core)) throw ValueError("文件不属于本系统");
  Json workspace = nullptr, created = nullptr, writer = nullptr;
  if (tables.count("workspace_identity")) {
    Json found = db::rows(c, "SELECT identity FROM workspace_identity WHERE id=1");
    if (!found.empty()) workspace = found[0]["identity"];
  }
  if (tables.count("backup_manifest")) {
    Json found = db::rows(c, "SELECT created,writer FROM backup_manifest WHERE id=1");
    if (!found.empty()) {
      created = found[0]["created"];
      writer = found[0]["writer"];
    }
  }
  Json samples = db::one(c, "SELECT count(*) AS n FROM sample")["n"];
  Json projects = db::one(c, "SELECT count(*) AS n FROM project WHERE demo=0")["n"];
  return Json{{"schema", version},    {"workspace", workspace}, {"createdUnix", created},
              {"backupWriterVersion", writer}, {"samples", samples}, {"projects", projects}};
}

Json inspect_backup(const sfs::path& path) {
  sfs::path file = sfs::canonical(sfs::absolute(path));
  release::TempFolder temp(sfs::temp_directory_path(), INSPECT_PREFIX);
  auto copy = temp.path() / "backup.sqlite3";
  copy_backup_file(file, copy);
  return backup_info(copy);
}

Bindings connection_bindings(const sfs::path& path) {
  std::error_code ec;
  if (!sfs::is_regular_file(path, ec)) return {};
  if (backup_info(path)["workspace"].is_null()) return {};
  db::Conn c(sfs::absolute(path), db::Conn::ReadOnly{0, needs_immutable(path)});
  Bindings out;
  Json found = db::rows(c, "SELECT identity FROM workspace_identity WHERE id=1");
  if (!found.empty()) out.workspace = found[0]["identity"];
  for (const auto& row : db::rows(c, "SELECT a.id,b.identity,a.kind,a.base FROM account a JOIN account_binding b "
                                     "ON b.account=a.id"))
    out.accounts[json::text_form(row["id"])] = Json::array({row["identity"], row["kind"], row["base"]});
  return out;
}

Rebinding rebinding(const Bindings& live, const Bindings& restored, const Json& keys) {
  Rebinding out;
  bool same_workspace = !restored.workspace.is_null() && restored.workspace == live.workspace;
  for (const auto& [id, triple] : restored.accounts) {
    auto old = live.accounts.find(id);
    if (same_workspace && old != live.accounts.end() && old->second == triple)
      out.verified.insert(id);
    else
      out.rebind.push_back(id);  // the map walks the ids in text order
  }
  if (keys.is_object())
    for (const auto& [id, key] : keys.items())
      if (out.verified.count(id)) out.retained[id] = key;
  return out;
}

void refuse_foreign_objects(const sfs::path& path) {
  // What this program's schema holds: the start-up script run on an empty
  // database, and the same stamped as a backup (the manifest table, and
  // the triggers in the former text a backup carries).
  std::map<std::pair<std::string, std::string>, Json> own;
  std::set<std::pair<std::string, Json>> texts;  // a trigger's or view's name and text
  {
    db::Conn reference(":memory:", db::Conn::Plain{});
    const auto take = [&] {
      for (auto& row : db::rows(reference, "SELECT type,name,tbl_name,sql FROM sqlite_master")) {
        texts.insert({row["name"].get<std::string>(), row["sql"]});
        own.emplace(std::pair{row["type"].get<std::string>(), row["name"].get<std::string>()}, row);
      }
    };
    reference.executescript(db::schema_script());
    take();
    db::stamp_backup(reference);
    take();
  }
  db::Conn c(path, db::Conn::ReadOnly{0, needs_immutable(path)});
  for (const auto& row : db::rows(c, "SELECT type,name,tbl_name,sql FROM sqlite_master")) {
    auto it = row["type"].is_string() && row["name"].is_string()
                  ? own.find({row["type"].get<std::string>(), row["name"].get<std::string>()})
                  : own.end();
    if (it == own.end() || it->second["tbl_name"] != row["tbl_name"]) throw ValueError(FOREIGN_OBJECTS);
    // Code that runs or shows data must be the program's own text; a table
    // or index is known by its name (start-up never rewrites either, and a
    // name taken is a name start-up's IF NOT EXISTS leaves alone).
    const std::string& type = it->first.first;
    if ((type == "trigger" || type == "view") && !texts.count({it->first.second, row["sql"]}))
      throw ValueError(FOREIGN_OBJECTS);
  }
}

sfs::path preflight_program() {
  if (program_override()) return *program_override();
  return sfs::read_symlink("/proc/self/exe");
}

void set_preflight_program_for_test(const sfs::path& program) { program_override() = program; }

int initialize_only() {
  try {
    db::initialize();
    return 0;
  } catch (...) {
    return 1;
  }
}

Json preflight(const sfs::path& src) {
  Json info = backup_info(src);
  // Before the start-up child runs anything on the copy.
  refuse_foreign_objects(src);
  // The migration may rewrite every page once, through the log.
  fs::require_room(src.parent_path(), sfs::file_size(src), src.string());
  sfs::path program = preflight_program();
  std::vector<std::string> env = child_environment(src.parent_path());
  // The child's output is of no use to the user; a failure is reported by
  // the one sentence below whatever the child wrote.
  int status = run({program.string(), std::string(INITIALIZE_WORD)}, true, &env, release::program_root());
  if (status != 0) throw ValueError(CHILD_FAILED);
  db::Conn c(src, db::Conn::Plain{15000});
  if (!db::rows(c, "PRAGMA foreign_key_check").empty()) throw ValueError(RELATIONS_FAILED);
  if (!db::intact(c)) throw ValueError(RELATIONS_FAILED);
  c.close();
  return info;
}

namespace {

constexpr std::string_view RESTORE_PREFIX = ".restore-";
constexpr std::string_view SAFETY_PREFIX = "before-restore-";
// A second name of the restored copy in the work folder: once the live
// name is that same file, the restore has happened, whenever it stopped.
constexpr const char* RESTORED_MARK = "restored.sqlite3";

// Marks in the work folder of a restore where the data directory has no
// hard links (see replace_live): the live name is about to take the
// restored copy, over a live database ("live") or where there was none.
constexpr const char* REPLACING_MARK = "replacing";

constexpr std::uintmax_t MIB = 1u << 20;

// What link() answers where the file system gives no file a second name:
// vfat and exFAT (EPERM), many network shares (EPERM, ENOTSUP, EXDEV), a
// file system of one link a file (EMLINK).
bool no_hard_links(int error) {
  return error == EPERM || error == EXDEV || error == ENOTSUP || error == EMLINK ||
         error == ENOSYS;
}

// Gives `file` the second name `name`; false where the file system has no
// hard links. Raises std::system_error for any other failure.
bool second_name(const sfs::path& file, const sfs::path& name) {
  if (::link(file.c_str(), name.c_str()) == 0) return true;
  if (no_hard_links(errno)) return false;
  fs::raise_errno(name.string());
}

// Whether the folder `work` (in the data directory) takes hard links,
// tried on an empty file of its own.
bool takes_hard_links(const sfs::path& work) {
  const sfs::path probe = work / "link-probe", second = work / "link-probe-2";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fs::raise_errno(probe.string());
  ::close(fd);
  const bool linked = second_name(probe, second);
  ::unlink(second.c_str());
  ::unlink(probe.c_str());
  return linked;
}

// The room a restore of `backup` takes at its peak on the data directory's
// disk, refused before anything is copied: the clean copy and the private
// copy it is read from, then the copy and its migration's log (with the
// start's pre-upgrade copy beside them for an older schema), and the live
// log folded into the live file. The live file itself is kept, not copied,
// unless the file system cannot give it a second name (`copy_live`): then
// its copy, its log folded in, stays as the safety copy.
void require_restore_room(const sfs::path& backup, const sfs::path& root, bool copy_live) {
  const BackupSize size = backup_size(backup);
  std::error_code ec;
  std::uintmax_t need = 2 * size.bytes + (size.version < db::SCHEMA_VERSION ? size.bytes : 0);
  std::uintmax_t live_copy = 0;
  if (const auto log = sfs::file_size(root / "monitor.sqlite3-wal", ec); !ec) {
    need += log;
    live_copy += log;
  }
  if (const auto live = sfs::file_size(root / "monitor.sqlite3", ec); copy_live && !ec) {
    live_copy += live;
    need += live_copy;
  }
  const auto room = sfs::space(root, ec);
  if (ec || room.available >= need) return;
  const std::string copy_part = copy_live && live_copy ? "（其中 " + std::to_string((live_copy + MIB - 1) / MIB) +
                                                             " MiB 用于另存当前数据库：此文件系统不支持硬链接）"
                                                       : "";
  throw ValueError("磁盘空间不足：恢复此备份需要数据目录所在磁盘有 " + std::to_string((need + MIB - 1) / MIB) +
                   " MiB 可用空间" + copy_part + "，现有 " + std::to_string(room.available / MIB) +
                   " MiB，请清理磁盘后重试，当前数据库已保留");
}

// Closes `c`, the last handle of `file`, with the file's log folded into it
// and gone: the file is then the whole database under any name.
void close_folded(db::Conn& c, const sfs::path& file) {
  const bool folded = db::one(c, "PRAGMA wal_checkpoint(TRUNCATE)")["busy"] == 0;
  c.close();
  std::error_code ec;
  if (!folded || (sfs::file_size(file.string() + "-wal", ec) > 0 && !ec))
    throw std::system_error(EBUSY, std::generic_category(), file.string());
}

// Whether the live database passes the check a clean copy passes. A file
// SQLite cannot read as a database fails it too: a restore is what rescues
// it, so neither stops the restore.
bool live_intact(const sfs::path& target) {
  db::drain_pool();
  try {
    db::Conn c(target, db::Conn::Plain{15000});
    return db::intact(c);
  } catch (const db::DatabaseError& e) {
    const int primary = e.code & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return false;
    throw;
  }
}

// The live database becomes its own safety copy: its log folded in, and
// given a second name in the work folder, or, where the file system has no
// hard links, copied there whole. Nothing of it is changed; should the
// restore not replace it, the work folder and that name go together. A
// damaged one whose log cannot be folded is left alone: the log would be
// replayed into the restored database that takes its name.
void keep_live(const sfs::path& target, const sfs::path& kept, bool intact, bool links) {
  db::drain_pool();
  try {
    db::Conn c(target, db::Conn::Plain{15000});
    close_folded(c, target);
  } catch (const std::exception&) {
    std::error_code ec;
    if (intact || (sfs::file_size(target.string() + "-wal", ec) > 0 && !ec)) {
      if (!intact) throw ValueError(LIVE_LOG_KEPT);
      throw;
    }
  }
  db::detail::test_hook("restore-live-folded", target);
  if (links && second_name(target, kept)) return;
  try {
    fs::copy_synced(target, kept);
  } catch (const std::system_error& e) {
    log::warning("brannex", std::string("恢复未完成：另存当前数据库失败：") + e.code().message());
    if (db::disk_full(e)) throw ValueError(db::DISK_FULL);
    throw ValueError(NO_LINK_COPY_FAILED);
  }
}

// Pauses the connections to re-bind in the clean copy and records there
// the key change staged as `stage` (when keys are dropped), then puts the
// copy under the live name in one rename (one link into a data directory
// without a database, never over one that appeared meanwhile): the keys
// then follow the database that names them (db::recover_keys), whenever
// the restore stops.
void replace_live(const sfs::path& src, const sfs::path& target, bool live, const std::vector<std::string>& rebind,
                  const std::optional<std::string>& stage) {
  {
    db::Conn from(src, db::Conn::Plain{15000});
    from.executescript("BEGIN");
    try {
      for (const auto& id : rebind) from.execute("UPDATE account SET paused=1 WHERE id=?", {std::stoll(id)}).next();
      if (stage) from.execute("INSERT OR REPLACE INTO credential_commit(id,filename) VALUES(1,?)", {*stage}).next();
      from.commit();
    } catch (...) {
      from.rollback();
      throw;
    }
    close_folded(from, src);
  }
  const sfs::path work = src.parent_path();
  if (!second_name(src, work / RESTORED_MARK)) {
    // Without a second name the mark says only that the live name is about
    // to change: the next run compares the live file with the safety copy
    // (restored_by).
    fs::atomic_write(work / REPLACING_MARK, live ? "live" : "none");
    fs::sync_dir(work);
  }
  db::detail::test_hook("restore-copy", target);
  // No handle of this process stays on the file the name leaves.
  db::drain_pool();
  if (live) {
    if (::rename(src.c_str(), target.c_str()) != 0) fs::raise_errno(target.string());
  } else if (!second_name(src, target)) {
    // Never over a database that appeared meanwhile; a file system that
    // cannot refuse to replace in the rename itself is held by the instance
    // lock alone.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) fs::raise_errno(target.string());
      std::error_code ec;
      if (sfs::exists(sfs::symlink_status(target, ec))) {
        errno = EEXIST;
        fs::raise_errno(target.string());
      }
      if (::rename(src.c_str(), target.c_str()) != 0) fs::raise_errno(target.string());
    }
  }
  fs::sync_dir(target.parent_path());
}

// Whether the files `a` and `b` hold the same bytes; the first difference
// ends the read. Raises std::system_error.
bool same_bytes(const sfs::path& a, const sfs::path& b) {
  if (sfs::file_size(a) != sfs::file_size(b)) return false;
  fs::RegularFile x(a), y(b);
  std::vector<char> p(1 << 20), q(1 << 20);
  for (;;) {
    const std::size_t n = x.read(p.data(), p.size());
    std::size_t m = 0;
    while (m < n) {
      const std::size_t k = y.read(q.data() + m, n - m);
      if (k == 0) return false;
      m += k;
    }
    if (n == 0) return y.read(q.data(), 1) == 0;
    if (std::memcmp(p.data(), q.data(), n) != 0) return false;
  }
}

// Whether the restore that worked in `work` replaced the live database of
// `root`: the live name is the restored copy's second name; or, without
// hard links, the restore was about to rename and the live file is no
// longer the safety copy's bytes (where there was no live database: a live
// file is there now). Undecided, it counts as replaced, so that safety
// files are never lost.
bool restored_by(const sfs::path& work, const sfs::path& root) {
  std::error_code ec;
  const sfs::path live = root / "monitor.sqlite3";
  if (sfs::equivalent(work / RESTORED_MARK, live, ec)) return true;
  const auto mark = fs::read_file_if_exists(work / REPLACING_MARK);
  if (!mark) return false;
  const bool has_live = sfs::exists(sfs::symlink_status(live, ec));
  if (*mark == "none") return has_live;
  if (!has_live) return true;
  for (const auto& entry : sfs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(SAFETY_PREFIX, 0) != 0 || !name.ends_with(".sqlite3")) continue;
    try {
      return !same_bytes(entry.path(), live);
    } catch (const std::system_error&) {
      return true;
    }
  }
  return true;
}

// The safety files a restore made in its work folder `work`, moved into
// the data directory once the restore has replaced the live database.
void keep_safety_files(const sfs::path& work, const sfs::path& root) {
  for (const auto& entry : sfs::directory_iterator(work)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(SAFETY_PREFIX, 0) == 0) sfs::rename(entry.path(), root / name);
  }
  fs::sync_dir(root);
}

}  // namespace

namespace {
constexpr std::string_view NOTE_PREFIX = ".copy-note-";
}

void note_work_folders(std::optional<fs::WorkFolder>& note, const sfs::path& folder, std::string_view prefix) {
  std::error_code ec;
  if (!sfs::is_directory(db::ROOT(), ec)) return;
  note.emplace(db::ROOT(), NOTE_PREFIX);
  // The prefix first: a note killed before its folder names nothing.
  fs::atomic_write(note->path() / "prefix", std::string(prefix));
  fs::atomic_write(note->path() / "folder", folder.string());
}

sfs::path backup_copy(const sfs::path& target) {
  sfs::path live = db::ROOT() / "monitor.sqlite3";
  // The work folder beside a target of the user's choice is noted in the
  // data directory, where the next run of any subcommand finds it.
  std::optional<release::TempFolder> note;
  std::error_code ec;
  if (sfs::exists(live, ec))
    note_work_folders(note, sfs::weakly_canonical(sfs::absolute(target)).parent_path(), CHECKED_COPY_PREFIX);
  sfs::path path = clean_backup(live, target, true);
  // The copy's snapshot kept the server's log from starting over.
  db::recover_log(live);
  return path;
}

void sweep_copies() {
  sfs::path root = db::ROOT();
  fs::sweep_work_folders(root, NOTE_PREFIX, [](const sfs::path& note) {
    auto prefix = fs::read_file_if_exists(note / "prefix");
    auto folder = fs::read_file_if_exists(note / "folder");
    if (!folder) return;
    if (prefix == release::PUBLISH_PREFIX) release::sweep_publish_work(*folder);
    else fs::sweep_work_folders(*folder, prefix ? std::string_view(*prefix) : CHECKED_COPY_PREFIX);
  });
  // What killed writes of the data directory's own files kept beside them.
  fs::sweep_temporaries(root, [](std::string_view name) {
    for (std::string_view own : {"network.json", "account.json", "sessions.json", "devices.json", "access-token",
                                 "telemetry.json", "update-site.json"})
      if (name == own) return true;
    return false;
  });
  const sfs::path account = access::account_file_path(root);
  if (std::error_code ec; !sfs::equivalent(account.parent_path(), root, ec)) {
    // A folder of the system's (such as one under /etc) that this user may
    // not list is the account writer's concern, not every subcommand's.
    try {
      fs::sweep_temporaries(account.parent_path(),
                            [&](std::string_view name) { return name == account.filename().string(); });
    } catch (const std::system_error&) {
    }
  }
  // A restore killed after it replaced the live database leaves its safety
  // files to the user; one killed before, nothing.
  fs::sweep_work_folders(root, RESTORE_PREFIX, [&root](const sfs::path& work) {
    std::error_code ec;
    if (restored_by(work, root)) keep_safety_files(work, root);
  });
  for (std::string_view prefix : {std::string_view(".download-"), CHECKED_COPY_PREFIX})
    fs::sweep_work_folders(root, prefix);
  fs::sweep_work_folders(root / "backups", CHECKED_COPY_PREFIX);
  release::sweep_release_work();
  std::error_code ec;
  // A TMPDIR that names no folder is the inspection's problem, not every
  // subcommand's.
  if (sfs::path tmp = sfs::temp_directory_path(ec); !ec) {
    fs::sweep_work_folders(tmp, INSPECT_PREFIX);
    fs::sweep_work_folders(tmp, release::CHANNEL_PREFIX);
  }
}

namespace {

// The restore's steps under the instance lock; `replaced` is set once the
// live database holds the restored copy.
Json restore_locked(const sfs::path& backup, bool& replaced, std::optional<sfs::path>* damaged_live) {
  sfs::path root = db::ROOT();
  sfs::path target = root / "monitor.sqlite3";
  release::TempFolder temp(root, RESTORE_PREFIX);
  const bool links = takes_hard_links(temp.path());
  sfs::path src;
  Json info;
  try {
    require_restore_room(backup, root, !links);
    src = clean_backup(backup, temp.path() / "monitor.sqlite3", false, true);
    info = preflight(src);
  } catch (const ValueError& e) {
    if (std::string_view(e.what()) == DAMAGED) throw ValueError(BACKUP_DAMAGED);
    throw;
  } catch (const db::DatabaseError& e) {
    const int primary = e.code & 0xff;
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB) throw;
    log::warning("brannex", std::string("恢复未完成：") + e.what());
    throw ValueError(BACKUP_DAMAGED);
  }
  std::error_code ec;
  const bool has_live = sfs::exists(sfs::symlink_status(target, ec));
  // A damaged live database proves no connection the same: every restored
  // one is paused and its key dropped (the whole map kept as a safety file).
  const bool intact = !has_live || live_intact(target);
  Bindings live = intact ? connection_bindings(target) : Bindings{};
  Bindings restored = connection_bindings(src);
  std::string stamp = std::to_string(clock::now_ns());
  // The safety files wait in the work folder until the live database is
  // replaced: a restore that stops before then keeps none.
  const sfs::path safety = temp.path() / (std::string(SAFETY_PREFIX) + stamp);
  if (has_live) keep_live(target, safety.string() + ".sqlite3", intact, links);
  db::detail::test_hook("restore-safety-copied", target);
  Json keys = db::secrets();
  Rebinding rule = rebinding(live, restored, keys);
  // credentials.json itself is never written here: the retained keys wait
  // in a stage that only the restored database names.
  std::optional<std::string> stage;
  if (rule.retained.size() < keys.size()) {
    db::write_keys(safety.string() + ".credentials.json", keys);
    stage = db::stage_keys(rule.retained);
    db::detail::test_hook("restore-keys-staged", root / *stage);
  }
  // What a server kept of the old database's feeds is not the restored one's.
  server::drop_feed_cache();
  try {
    replace_live(src, target, has_live, rule.rebind, stage);
  } catch (...) {
    // The old database is still live and names no such stage.
    if (stage) ::unlink((root / *stage).c_str());
    throw;
  }
  replaced = true;
  db::detail::test_hook("restore-replaced", target);
  keep_safety_files(temp.path(), root);
  if (!intact) {
    log::warning("brannex", "恢复前的数据库未通过完整性检查，已原样保存为 " + (root / safety.filename()).string() +
                                ".sqlite3");
    if (damaged_live) *damaged_live = root / (safety.filename().string() + ".sqlite3");
  }
  if (stage) {
    std::lock_guard<std::recursive_mutex> keys_lock(db::LOCK);
    db::recover_keys();
  }
  db::detail::test_hook("restore-keys-applied", target);
  Json result = info;
  result["restoredSchema"] = db::SCHEMA_VERSION;
  Json ids = Json::array();
  for (const auto& id : rule.rebind) ids.push_back(std::stoll(id));
  result["connectionsToRebind"] = ids;
  return result;
}

// A failure before the live database was replaced, in the system's own
// sentence: the operating system's and the engine's texts name work
// folders and speak English, so they go to the log only.
[[noreturn]] void refuse_in_own_words(const sfs::path& backup) {
  try {
    throw;
  } catch (const sfs::filesystem_error& e) {
    log::warning("brannex", std::string("恢复未完成：") + e.code().message());
    if (db::disk_full(e)) throw ValueError(db::DISK_FULL);
    if (e.path1() == backup || e.path1() == sfs::absolute(backup))
      throw ValueError((e.code() == std::errc::no_such_file_or_directory ? "备份文件不存在：" : "无法读取备份文件：") +
                       backup.string());
    throw ValueError(RESTORE_UNFINISHED);
  } catch (const std::system_error& e) {
    log::warning("brannex", std::string("恢复未完成：") + e.code().message());
    throw ValueError(db::disk_full(e) ? db::DISK_FULL : RESTORE_UNFINISHED);
  } catch (const db::DatabaseError& e) {
    log::warning("brannex", std::string("恢复未完成：") + e.what());
    if (db::disk_full(e)) throw ValueError(db::DISK_FULL);
    const int primary = e.code & 0xff;
    throw ValueError(primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB ? DAMAGED : RESTORE_UNFINISHED);
  }
}

}  // namespace

Json restore(const sfs::path& backup, std::optional<sfs::path>* damaged_live) {
  server::InstanceLock lock = server::lock_instance();
  bool replaced = false;
  try {
    return restore_locked(backup, replaced, damaged_live);
  } catch (const ValueError&) {
    throw;
  } catch (...) {
    if (replaced) throw;
    refuse_in_own_words(backup);
  }
}

}  // namespace tav::brannex
