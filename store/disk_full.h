// A full disk, however the write that met it was made: ENOSPC or EDQUOT
// from a file write (keys, settings, temporary copies), or SQLite's
// SQLITE_FULL ("database or disk is full") while the data folder's file
// system is short of room. The user can mend it and the server cannot, so
// it gets one sentence of its own: the server answers it with 507 and
// start-up prints it in place of the raw text. SQLITE_FULL alone proves
// nothing: the engine also says it for a temporary file it failed to
// write or a page limit, and telling the user to free a disk that has room
// sends them the wrong way.
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace tav::db {

inline constexpr const char* DISK_FULL = "磁盘空间不足，数据未能写入，请清理磁盘后重试";

bool disk_full(const std::exception& e);

// Whether the file system of `dir` has less room than `needed` or
// ROOM_FLOOR, whichever is more, for an unprivileged writer; false when it
// cannot be asked (the error then speaks for itself).
inline constexpr std::uintmax_t ROOM_FLOOR = 64u << 20;
bool short_of_room(const std::filesystem::path& dir, std::uintmax_t needed);

// The sentence for a write failure: DISK_FULL when disk_full(e), for
// SQLITE_FULL on a disk with room the engine's own text with the room the
// data folder has, else e.what().
std::string write_failure(const std::exception& e);

// Another program holds the database's lock past the busy time-out
// (SQLite's SQLITE_BUSY or SQLITE_LOCKED, or this process's own wait for
// the write lock running out): a passing condition, which the server
// answers with 503, Retry-After and one sentence of its own.
inline constexpr const char* DATABASE_BUSY = "数据库正忙，请稍后重试";

bool busy(const std::exception& e);

// For the background loops (queue claims and tasks, site checks, the
// dashboard warm-up), which try again by themselves: true when `error` is
// a busy database, which is then no failure to report with its trace. Only
// the first busy failure of a spell is logged, as one warning under
// `logger`; the spell lasts, across the whole process, while such failures
// follow each other within BUSY_SPELL_GAP_S. False, logging nothing, for
// any other error, which the caller reports as its own. Any thread.
inline constexpr double BUSY_SPELL_GAP_S = 60;
bool busy_spell(std::exception_ptr error, std::string_view logger);

}  // namespace tav::db
