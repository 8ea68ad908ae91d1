// A full disk, however the write that met it was made: SQLite's
// SQLITE_FULL ("database or disk is full"), or ENOSPC or EDQUOT from a file
// write (keys, settings, temporary copies). The user can mend it and the
// server cannot, so it gets one sentence of its own: the server answers it
// with 507 and start-up prints it in place of the raw text.
#pragma once
#include <exception>
#include <string_view>

namespace tav::db {

inline constexpr const char* DISK_FULL = "磁盘空间不足，数据未能写入，请清理磁盘后重试";

bool disk_full(const std::exception& e);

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
