// Backup inspection, the restore preflight, connection rebinding and the
// restore itself. A backup never goes into service as it is: its clean copy
// is migrated by a separate process of this program, checked, and only
// then copied over the live database, after the safety copies are written.
#include "release/restore.h"

#include <sqlite3.h>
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
  Json check = db::rows(c, "PRAGMA integrity_check");
  if (check.empty() || check[0].begin().value() != Json("ok")) throw ValueError(RELATIONS_FAILED);
  c.close();
  return info;
}

namespace {

constexpr std::string_view RESTORE_PREFIX = ".restore-";
constexpr std::string_view SAFETY_PREFIX = "before-restore-";
// A second name of the restored copy in the work folder: once the live
// name is that same file, the restore has happened, whenever it stopped.
constexpr const char* RESTORED_MARK = "restored.sqlite3";

constexpr std::uintmax_t MIB = 1u << 20;

// The room a restore of `backup` takes at its peak on the data directory's
// disk, refused before anything is copied: the clean copy and the private
// copy it is read from, then the copy and its migration's log (with the
// start's pre-upgrade copy beside them for an older schema), and the live
// log folded into the live file. The live file itself is kept, not copied.
void require_restore_room(const sfs::path& backup, const sfs::path& root) {
  const BackupSize size = backup_size(backup);
  std::error_code ec;
  std::uintmax_t need = 2 * size.bytes + (size.version < db::SCHEMA_VERSION ? size.bytes : 0);
  if (const auto log = sfs::file_size(root / "monitor.sqlite3-wal", ec); !ec) need += log;
  const auto room = sfs::space(root, ec);
  if (ec || room.available >= need) return;
  throw ValueError("磁盘空间不足：恢复此备份需要数据目录所在磁盘有 " + std::to_string((need + MIB - 1) / MIB) +
                   " MiB 可用空间，现有 " + std::to_string(room.available / MIB) +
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

// The live database becomes its own safety copy: checked as a clean copy
// is, its log folded in, and given a second name in the work folder.
// Nothing is copied or changed; should the restore not replace it, the
// work folder and that name go together.
void keep_live(const sfs::path& target, const sfs::path& kept) {
  db::drain_pool();
  db::Conn c(target, db::Conn::Plain{15000});
  Json check = db::rows(c, "PRAGMA integrity_check");
  if (check.empty() || check[0].begin().value() != Json("ok")) throw ValueError(DAMAGED);
  close_folded(c, target);
  if (::link(target.c_str(), kept.c_str()) != 0) fs::raise_errno(kept.string());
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
  if (::link(src.c_str(), (src.parent_path() / RESTORED_MARK).c_str()) != 0) fs::raise_errno(src.string());
  db::detail::test_hook("restore-copy", target);
  // No handle of this process stays on the file the name leaves.
  db::drain_pool();
  if (live ? ::rename(src.c_str(), target.c_str()) != 0 : ::link(src.c_str(), target.c_str()) != 0)
    fs::raise_errno(target.string());
  fs::sync_dir(target.parent_path());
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
    if (sfs::equivalent(work / RESTORED_MARK, root / "monitor.sqlite3", ec)) keep_safety_files(work, root);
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
Json restore_locked(const sfs::path& backup, bool& replaced) {
  sfs::path root = db::ROOT();
  sfs::path target = root / "monitor.sqlite3";
  require_restore_room(backup, root);
  release::TempFolder temp(root, RESTORE_PREFIX);
  sfs::path src = clean_backup(backup, temp.path() / "monitor.sqlite3", false, true);
  Json info = preflight(src);
  Bindings live = connection_bindings(target);
  Bindings restored = connection_bindings(src);
  std::string stamp = std::to_string(clock::now_ns());
  // The safety files wait in the work folder until the live database is
  // replaced: a restore that stops before then keeps none.
  const sfs::path safety = temp.path() / (std::string(SAFETY_PREFIX) + stamp);
  std::error_code ec;
  const bool has_live = sfs::exists(sfs::symlink_status(target, ec));
  if (has_live) keep_live(target, safety.string() + ".sqlite3");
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

Json restore(const sfs::path& backup) {
  server::InstanceLock lock = server::lock_instance();
  bool replaced = false;
  try {
    return restore_locked(backup, replaced);
  } catch (const ValueError&) {
    throw;
  } catch (...) {
    if (replaced) throw;
    refuse_in_own_words(backup);
  }
}

}  // namespace tav::brannex
