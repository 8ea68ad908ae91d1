// tav::brannex, restore side — inspecting a backup file, proving that the
// current program starts on it, deciding which restored model connections
// may keep their live API keys, and replacing the live database with it.
// Plain functions for the maintenance program's one thread; restore holds
// the data directory's instance lock from its first step to its last.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/json.h"

namespace tav::brannex {

// What a database file holds, read through a read-only connection (no busy
// time-out; immutable where needs_immutable says so) and never changed: {schema (user_version), workspace (identity
// of workspace_identity row 1, or null), createdUnix and
// backupWriterVersion (backup_manifest row 1, or null), samples (rows of
// sample), projects (rows of project with demo 0)}. Raises
// std::filesystem::filesystem_error for a missing file (before anything is
// opened), ValueError "备份的数据库版本为 <v>，当前程序支持到 9，请使用相应版本恢复"
// for a newer schema (checked first), "文件不属于本系统" when a core table is
// missing, db::DatabaseError for a file SQLite cannot read.
Json backup_info(const std::filesystem::path& path);

// backup_info of a private copy of the user's backup `path`
// (copy_backup_file, in a temporary folder of the system's that is gone on
// return), so a FIFO or device in its place is refused at once rather than
// opened by SQLite. copy_backup_file's and backup_info's errors pass through.
Json inspect_backup(const std::filesystem::path& path);

// The binding snapshot of a database: its workspace identity and, per
// connection id as decimal text, [binding identity, kind, base]. Empty
// (null workspace, no accounts) for a path that is no regular file or a
// database without a workspace identity. backup_info's errors pass through.
struct Bindings {
  Json workspace = nullptr;
  std::map<std::string, Json> accounts;
};
Bindings connection_bindings(const std::filesystem::path& path);

// Which restored connections keep their key: `verified` are the ids of
// `restored` whose workspace equals the live one (both present) and whose
// triple equals the live triple of the same id; `retained` the members of
// the credential map `keys` whose id is verified (in the map's order);
// `rebind` every other restored id, ascending as text ("10" before "9").
struct Rebinding {
  std::set<std::string> verified;
  Json retained = Json::object();
  std::vector<std::string> rebind;
};
Rebinding rebinding(const Bindings& live, const Bindings& restored, const Json& keys);

// Refuses a database holding a schema object this program does not create:
// every object of sqlite_master must be one the start-up script (or the
// backup stamp) makes, by type, name and table, and a trigger or view must
// carry the program's own SQL text. A backup is outside input, and a
// planted trigger would run on the live data once restored. Raises
// ValueError "备份含有本系统不会创建的数据库对象（触发器、视图、表或索引），
// 当前数据库已保留", or SQLite's errors. Reads only.
void refuse_foreign_objects(const std::filesystem::path& path);

// Proves the clean copy `src` (alone in its own folder): inspects it,
// refuses foreign schema objects (before anything runs on it), runs this
// program in a child process on that folder (see INITIALIZE_WORD), then
// checks foreign keys and integrity of the migrated copy. Returns the
// inspection taken before the migration. Raises backup_info's errors,
// refuse_foreign_objects',
// ValueError "备份未通过启动或迁移检查，当前数据库已保留" (the child ended
// other than with 0, a signal included) or "备份中的数据关联或完整性检查失败";
// std::system_error when the child cannot start.
Json preflight(const std::filesystem::path& src);

// Replaces the live database with the backup file `backup`, under the
// instance lock: in a new folder ".restore-XXXXXX" inside the data
// directory it first tries whether the file system takes hard links, then
// checks the room its peak takes (refused with ValueError "磁盘空间不足：恢复
// 此备份需要数据目录所在磁盘有 <n> MiB 可用空间，现有 <m> MiB，请清理磁盘后重试，
// 当前数据库已保留" before any copy; without hard links the sentence says
// how much of it the copy of the live database takes), then makes a clean
// copy there (the user's file opened read-only, immutable where it must
// be) and runs preflight; a backup that fails a check of its integrity is
// refused "备份的数据库完整性检查失败，当前数据库已保留". The live database,
// checked and its log folded in, is named a second time as that folder's
// before-restore-<ns>.sqlite3, its own safety copy (copied there, synced,
// where the file system has no hard links). A live database that fails its
// check does not stop the restore: it is kept the same way, byte for byte,
// proves no connection the same, and is named in `damaged_live` (its path
// in the data directory once the restore has ended); only one whose log
// cannot be folded in is refused, with the way out ("当前数据库未通过完整性
// 检查，其日志也无法并入，恢复未进行：…"). When any key is dropped, the whole
// map is first saved there as before-restore-<ns>.credentials.json and the
// retained keys are staged (db::stage_keys); the clean copy, its
// connections to re-bind paused, names that stage in credential_commit,
// is linked in the folder as restored.sqlite3 (without hard links, a mark
// "replacing" is written instead) and renamed over the live name (put
// under it, never over another file, when there is none), and only then
// does the stage become credentials.json and do the safety files move into
// the data directory. Killed at any instant, the data directory thus holds
// the old database with its old keys and no safety file, or the restored
// one with the retained keys and the safety files once the next run has
// swept and started (sweep_copies, db::recover_keys). Returns backup_info
// of the backup followed by restoredSchema and connectionsToRebind
// (integers). Raises server::InstanceBusy before looking at the backup,
// and the errors of clean_backup, preflight, connection_bindings and
// db::secrets; a failed copy of the live database where there are no hard
// links raises "恢复未完成：数据目录所在的文件系统不支持硬链接，另存当前数据库时
// 出错，…" (or the disk-full sentence). The folder is removed and the lock
// released on every path; safety files stay only once the live database
// was replaced.
Json restore(const std::filesystem::path& backup, std::optional<std::filesystem::path>* damaged_live = nullptr);

// The `backup` subcommand: clean_backup of the live database to `target`,
// stamped, then db::recover_log. While it runs, the folder it works in
// beside the target is noted in the data directory, so that sweep_copies
// finds it after a crash, wherever the target was.
std::filesystem::path backup_copy(const std::filesystem::path& target);

// Notes in the data directory, for as long as `note` lives, that work
// folders `prefix` + 6 characters are made in `folder`, so that
// sweep_copies finds those a crash kept wherever they are. Leaves `note`
// empty when the data directory is no folder. Raises std::system_error.
void note_work_folders(std::optional<fs::WorkFolder>& note, const std::filesystem::path& folder,
                       std::string_view prefix);

// Removes the work folders that a killed restore, download, checked copy
// (in the data directory and its backups folder, the pre-upgrade copy
// included), check, prepare, stage, activation or publish
// (release::sweep_release_work, and noted ones wherever they are; a
// publish's through release::sweep_publish_work), inspection or channel
// switch (under TMPDIR) kept, and the temporary files of killed atomic
// writes beside the data directory's own files and the account file,
// unless a living process still holds them. Run by every start of the
// server and of both command-line programs.
void sweep_copies();

// The prefix of the inspection's work folder under TMPDIR.
inline constexpr std::string_view INSPECT_PREFIX = "zelkor-inspect-";

// The hidden first argument of the maintenance program that makes it run
// only the storage core's start-up on the data directory ZELKOR_DATA names.
inline constexpr std::string_view INITIALIZE_WORD = "--zelkor-initialize-only";

// What the program does for INITIALIZE_WORD: db::initialize(), 0 when it
// completed, 1 after any error (nothing printed).
int initialize_only();

// The program the preflight starts: this process's own executable unless a
// test names the built maintenance program.
std::filesystem::path preflight_program();
void set_preflight_program_for_test(const std::filesystem::path& program);

}  // namespace tav::brannex
