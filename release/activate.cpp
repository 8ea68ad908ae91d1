// Version activation, rollback and the completion of an interrupted
// rollback. Every write comes in an order that a stop at any point can be
// repeated from: snapshot, switch record, live database, activation record,
// and the switch record's removal last. A snapshot that no record came to
// name is removed: at once when the record cannot be written, by the next
// run's sweep when the switch was killed.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>

#include "base/errors.h"
#include "base/fs.h"
#include "base/version.h"
#include "release/brannex.h"
#include "release/release.h"
#include "server/instance_lock.h"
#include "server/workers.h"
#include "store/db.h"

namespace tav::release {
namespace {

Json read_record(const std::filesystem::path& path) { return json::parse(fs::read_file(path)); }

const Json& member(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) throw KeyError(key);
  return record[key];
}

// Copies the verified snapshot into the live database in one backup step.
void restore_live(const std::filesystem::path& copy) {
  db::Conn from(copy, db::Conn::Plain{15000});
  db::Conn live(db::database_path(), db::Conn::Plain{15000});
  sqlite3_backup* backup = sqlite3_backup_init(live.raw(), "main", from.raw(), "main");
  if (!backup) throw std::runtime_error(sqlite3_errmsg(live.raw()));
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errstr(rc));
  from.close();
  live.close();
}

// The work folder of a switch in the data directory: while it lives it names
// the snapshot being taken, so that a sweep after a kill knows which copy
// the switch made.
constexpr std::string_view SWITCH_PREFIX = ".switch-";

// The snapshot names the switch records hold, or nullopt when a record
// cannot be read (then nothing can be said to be unnamed).
std::optional<std::set<std::string>> named_snapshots() {
  std::set<std::string> names;
  auto take = [&](const Json& value) {
    if (value.is_string()) names.insert(value.get<std::string>());
  };
  try {
    if (auto text = fs::read_file_if_exists(path_for("activation.json"))) take(json::get(json::parse(*text), "snapshot"));
    if (auto text = fs::read_file_if_exists(path_for("pending-switch.json"))) {
      Json pending = json::parse(*text);
      take(json::get(pending, "restore"));
      take(json::get(json::get(pending, "state"), "snapshot"));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return names;
}

bool switch_snapshot_name(const std::string& name) {
  return name.starts_with("before-switch-") && name.ends_with(".sqlite3") &&
         std::filesystem::path(name).filename() == name;
}

}  // namespace

void sweep_switch_work() {
  fs::sweep_work_folders(db::ROOT(), SWITCH_PREFIX, [](const std::filesystem::path& note) {
    auto name = fs::read_file_if_exists(note / "snapshot");
    if (!name || !switch_snapshot_name(*name)) return;
    auto named = named_snapshots();
    std::error_code ec;
    if (named && !named->count(*name)) std::filesystem::remove(db::ROOT() / "backups" / *name, ec);
  });
}

void finish_switch() {
  auto pending = path_for("pending-switch.json");
  if (!std::filesystem::is_regular_file(pending)) return;
  Json record = read_record(pending);
  const Json& restore = member(record, "restore");
  if (!restore.is_string()) throw ValueError("回退快照名无效");
  const std::string& name = restore.get_ref<const std::string&>();
  if (name.empty() || name == "." || name == ".." || std::filesystem::path(name).filename() != name)
    throw ValueError("回退快照名无效");
  {
    TempFolder temp(db::ROOT(), ".restore-");
    auto copy = brannex::clean_backup(db::ROOT() / "backups" / name, temp.path() / "restore.sqlite3", false, true);
    // What a server kept of the live database's feeds is not the snapshot's.
    server::drop_feed_cache();
    restore_live(copy);
  }
  atomic(path_for("activation.json"), json_bytes(member(record, "state")));
  std::filesystem::remove(pending);
}

void recover_switch() {
  if (!std::filesystem::is_regular_file(path_for("pending-switch.json"))) return;
  auto lock = server::lock_instance();
  finish_switch();
}

std::optional<std::filesystem::path> active_starter() {
  auto record_path = path_for("activation.json");
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(record_path, ec))) return std::nullopt;
  Json record;
  try {
    record = json::parse(fs::read_regular(record_path, 65536).data);
  } catch (const ValueError&) {
    throw ValueError("版本启用记录无效");
  }
  const Json& active = json::get(record, "active");
  if (!record.is_object() || active == Json("base") || active.is_null()) {
    if (!record.is_object()) throw ValueError("版本启用记录无效");
    return std::nullopt;
  }
  // A name from the data directory becomes a path only once it is a
  // release version, which holds no separator and no "..".
  try {
    version_key(active);
  } catch (const ValueError&) {
    throw ValueError("版本启用记录无效");
  }
  auto folder = path_for("versions") / active.get<std::string>();
  auto starter = folder / "serve";
  if (!std::filesystem::is_regular_file(starter, ec)) throw ValueError("升级包缺少系统入口");
  auto running = std::filesystem::weakly_canonical(program_root(), ec);
  if (!ec && running == std::filesystem::weakly_canonical(folder, ec)) return std::nullopt;
  return starter;
}

Json activate(const std::optional<std::string>& version, bool rollback) {
  auto lock = server::lock_instance();
  finish_switch();
  auto record_path = path_for("activation.json");
  Json record = std::filesystem::is_regular_file(record_path) ? read_record(record_path) : Json{{"active", "base"}};
  Json active = member(record, "active");
  Json target = rollback ? (record.contains("previous") ? record["previous"] : Json()) : Json(version ? Json(*version) : Json());
  if (target.is_null() || target == Json("") || target == active) throw ValueError("没有可切换的版本");
  if (target != Json("base")) {
    version_key(target);
    std::string name = target.get<std::string>();
    if (!std::filesystem::is_regular_file(path_for("versions") / name / "serve") ||
        !std::filesystem::is_regular_file(path_for("receipts") / (name + ".sha256")))
      throw ValueError("请先验证并准备该发行包");
  }
  if (!rollback) {
    Json current = active == Json("base") ? Json(VERSION()) : active;
    if (target == Json("base") || version_key(target) <= version_key(current))
      throw ValueError("切换到旧版请使用回退");
  }
  // Decided before the snapshot, so a record that cannot be rolled back
  // leaves nothing behind.
  if (rollback && !(record.contains("snapshot") && record["snapshot"].is_string()))
    throw KeyError("snapshot");
  if (!std::filesystem::is_regular_file(db::database_path())) throw ValueError("请先启动当前版本创建工作区");

  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string snapshot = "before-switch-" + std::to_string(ns.count()) + ".sqlite3";
  const auto snapshot_path = db::ROOT() / "backups" / snapshot;
  TempFolder note(db::ROOT(), SWITCH_PREFIX);
  {
    auto named = note.path() / "snapshot";
    int fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fs::raise_errno(named.string());
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    fs::write_all(fd, snapshot, named.string());
  }
  brannex::clean_backup(db::database_path(), snapshot_path);
  db::detail::test_hook("switch-snapshot-taken", snapshot_path);
  Json next = {{"active", target}, {"previous", active}, {"snapshot", snapshot}};
  try {
    if (!rollback) atomic(record_path, json_bytes(next));
    else atomic(path_for("pending-switch.json"), json_bytes({{"restore", record["snapshot"]}, {"state", next}}));
  } catch (...) {
    // No record names the copy: it would only pose as a backup.
    std::error_code ec;
    std::filesystem::remove(snapshot_path, ec);
    throw;
  }
  if (rollback) finish_switch();
  return {{"active", target}, {"backup", snapshot}};
}

}  // namespace tav::release
