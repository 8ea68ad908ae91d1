// Version activation, rollback and the completion of an interrupted
// rollback. Every write comes in an order that a stop at any point can be
// repeated from: snapshot, switch record, live database, activation record,
// and the switch record's removal last.
#include <sqlite3.h>

#include <chrono>

#include "base/errors.h"
#include "base/fs.h"
#include "base/version.h"
#include "release/brannex.h"
#include "release/release.h"
#include "server/instance_lock.h"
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

}  // namespace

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
  auto snapshot = brannex::clean_backup(db::database_path(),
                                        db::ROOT() / "backups" / ("before-switch-" + std::to_string(ns.count()) + ".sqlite3"))
                      .filename()
                      .string();
  Json next = {{"active", target}, {"previous", active}, {"snapshot", snapshot}};
  if (!rollback) {
    atomic(record_path, json_bytes(next));
  } else {
    atomic(path_for("pending-switch.json"), json_bytes({{"restore", record["snapshot"]}, {"state", next}}));
    finish_switch();
  }
  return {{"active", target}, {"backup", snapshot}};
}

}  // namespace tav::release
