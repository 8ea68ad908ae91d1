// A full disk, however the write that met it was made: SQLite's
// SQLITE_FULL ("database or disk is full"), or ENOSPC or EDQUOT from a file
// write (keys, settings, temporary copies). The user can mend it and the
// server cannot, so it gets one sentence of its own: the server answers it
// with 507 and start-up prints it in place of the raw text.
#pragma once
#include <exception>

namespace tav::db {

inline constexpr const char* DISK_FULL = "磁盘空间不足，数据未能写入，请清理磁盘后重试";

bool disk_full(const std::exception& e);

}  // namespace tav::db
