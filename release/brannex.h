// tav::brannex — the maintenance command's package checks that the release
// channel calls directly: the signature over a release manifest and the
// digest of the package it describes. Plain functions over file paths; any
// thread may call them; they write no file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "store/db.h"

namespace tav::brannex {

// Proves the raw RSASSA-PKCS1-v1_5 SHA-256 signature in `signature` over the
// bytes of `manifest` with the PEM public key in `public_key`. An `openssl`
// on the search path is run first (argument vector, no shell, output
// dropped); a failing exit is "发行清单签名无效". Without it, Windows builds
// try the PowerShell check (mavrel::verify_windows). An outside success, or
// no outside verifier, leads to the same proof in-process, whose refusal is
// "发行清单签名无效" too. Raises ValueError "发行清单签名无效", "发行公钥需为 RSA 公钥",
// "需要 PEM 编码的公钥" (key file not a PEM public key), or std::system_error
// for a missing or unreadable file.
void verify_signature(const std::filesystem::path& manifest, const std::filesystem::path& signature,
                      const std::filesystem::path& public_key);

// verify_signature, then the manifest (strict UTF-8 JSON, no BOM) must be an
// object whose "product" is PRODUCT and whose "sha256" is the package's
// digest; else ValueError "产品标识或文件摘要与签名清单不一致". Returns the
// manifest object.
Json verify(const std::filesystem::path& package, const std::filesystem::path& manifest,
            const std::filesystem::path& signature, const std::filesystem::path& public_key);

// Turns a signed release package into the new version folder `dest` (links
// resolved), complete or absent: copies the package (at most ARCHIVE_LIMIT
// bytes, also while copying) into a temporary folder beside `dest`, verifies
// the copy, extracts it under the archive rules within EXTRACT_LIMIT bytes
// (the PRODUCT level dropped; files 0644, or 0744 for a regular member
// whose recorded mode has the owner's execute bit, before the umask),
// requires `serve` at the root, makes `start.sh` 0755, and renames the tree
// to `dest`. Returns the manifest.
// Raises ValueError "请指定一个尚不存在的新版本目录", "升级包超过 64 MB 上限",
// "升级包缺少系统入口", verify's, the archive rules' and the ZIP reader's
// errors, or std::system_error. The temporary folder (release::STAGE_PREFIX,
// noted in the data directory unless `dest` is in releases/versions:
// note_work_folders) is removed on every path,
// and swept by the next run after a crash; those killed stages left beside
// `dest` are swept first. Takes no lock.
Json stage(const std::filesystem::path& package, const std::filesystem::path& manifest,
           const std::filesystem::path& signature, const std::filesystem::path& public_key,
           const std::filesystem::path& dest);

// Copies the backup file `source` into the new 0600 file `copy`, read
// through one descriptor opened without blocking, up to the size it had
// when opened. Of a "-wal" beside it only what SQLite would replay goes to
// `copy` + "-wal": a log header of the copy's page size and its valid
// frames (salts, checksum chain) up to the last commit frame; nothing when
// there is none. SQLite then opens only the copy: opening the given name
// itself, it would block on a FIFO put there. Each copy first makes sure
// its folder has room for it (ENOSPC otherwise). Raises ValueError "备份应为
// 一个普通文件" for anything but a regular file (a FIFO, a device, a
// folder), or std::system_error.
void copy_backup_file(const std::filesystem::path& source, const std::filesystem::path& copy);

// What copy_backup_file of `source` would copy (the file, and as much of
// its log as SQLite would replay) and the schema version its header names
// (0 for a file that is no SQLite database). A file that cannot be read
// counts as what was read of it: copy_backup_file reports the fault.
// Raises copy_backup_file's ValueError for a log claiming more pages than
// it holds.
struct BackupSize {
  std::uintmax_t bytes = 0;
  std::int64_t version = 0;
};
BackupSize backup_size(const std::filesystem::path& source);

// The prefix of clean_backup's work folder beside its target.
using db::CHECKED_COPY_PREFIX;

// A verified copy of the SQLite database `source` at `target` (which must
// not exist, nor be the source): read through a read-only connection with
// the online backup into a 0600 file in a temporary folder
// CHECKED_COPY_PREFIX + 6 characters beside the target (where those that
// killed copies left are swept first), after a check that the folder has
// room for the source's pages, checked (integrity_check "ok", the five core tables) and renamed
// onto the target. Returns the target, absolute with links resolved.
// The copy is in rollback-journal mode, one file without -wal or -shm.
// With `stamp` the copy gets its backup_manifest row (db::stamp_backup)
// before the checks. `sealed` marks a source no process writes (a user's
// backup): it is read from copy_backup_file's copy in the temporary folder
// (its errors pass through), opened immutable where needs_immutable says so.
// Raises ValueError "请选择一个新的备份文件", "数据库完整性检查失败", "文件不属于
// 本系统", or the file system's and SQLite's (db::DatabaseError) errors;
// leaves no file then.
std::filesystem::path clean_backup(const std::filesystem::path& source, const std::filesystem::path& target,
                                   bool stamp = false, bool sealed = false);

// Whether a read-only connection to the database file `path` must be
// immutable to leave nothing beside it: its header asks for WAL and no -wal
// file stands beside it, so SQLite would otherwise create -shm (and -wal)
// there, or fail in a folder it cannot write. False for a file that is no
// readable regular file, which SQLite then reports on its own.
bool needs_immutable(const std::filesystem::path& path);

// Runs argv[0] with the arguments argv (no shell) and waits: its exit
// status, -1 when it did not end normally. `quiet` sends its standard
// streams to /dev/null; otherwise it shares the caller's. `env` replaces
// the environment when given (a list of "NAME=value"), `cwd` the working
// directory when not empty. Raises std::system_error when it cannot start.
int run(const std::vector<std::string>& argv, bool quiet, const std::vector<std::string>* env = nullptr,
        const std::filesystem::path& cwd = {});

// The program `name` on PATH (an executable regular file), or "" when none.
std::filesystem::path which(const std::string& name);

}  // namespace tav::brannex
