#include "store/disk_full.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/spell.h"
#include "store/db.h"

namespace tav::db {

namespace {

bool sqlite_full(const std::exception& e) {
  const auto* d = dynamic_cast<const DatabaseError*>(&e);
  return d && (d->code & 0xFF) == SQLITE_FULL;
}

// Closing the last handle of the database removes its shared-memory index
// along with the log, and an idle server closes them all. The next handle
// makes the index again, and on a full disk that fails before any write of
// the log, as an I/O error.
bool index_unsized(const std::exception& e) {
  const auto* d = dynamic_cast<const DatabaseError*>(&e);
  return d && d->code == SQLITE_IOERR_SHMSIZE;
}

// The most one write of the database can ask for at once: a copy of it
// whole (a backup, a restore's work copy) with its log.
std::uintmax_t database_bytes() {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(database_path().string() + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

}  // namespace

bool short_of_room(const std::filesystem::path& dir, std::uintmax_t needed) {
  std::error_code ec;
  const auto room = std::filesystem::space(dir, ec);
  return !ec && room.available < std::max(needed, ROOM_FLOOR);
}

bool disk_full(const std::exception& e) {
  if (sqlite_full(e) || index_unsized(e)) return short_of_room(ROOT(), database_bytes());
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    const std::error_code& c = s->code();
    bool os = c.category() == std::generic_category() || c.category() == std::system_category();
    return os && (c.value() == ENOSPC || c.value() == EDQUOT);
  }
  return false;
}

std::string write_failure(const std::exception& e) {
  if (disk_full(e)) return DISK_FULL;
  if (!sqlite_full(e)) return e.what();
  std::error_code ec;
  const auto room = std::filesystem::space(ROOT(), ec);
  if (ec) return std::string("数据未能写入：") + e.what();
  return std::string("数据未能写入：") + e.what() + "（数据目录所在磁盘尚有 " +
         std::to_string(room.available >> 20) + " MiB 可用，并非磁盘已满）";
}

bool busy(const std::exception& e) {
  const auto* d = dynamic_cast<const DatabaseError*>(&e);
  return d && ((d->code & 0xFF) == SQLITE_BUSY || (d->code & 0xFF) == SQLITE_LOCKED);
}

bool busy_spell(std::exception_ptr error, std::string_view logger) {
  try {
    if (error) std::rethrow_exception(error);
    return false;
  } catch (const std::exception& e) {
    if (!busy(e)) return false;
  } catch (...) {
    return false;
  }
  static Spell spell(BUSY_SPELL_GAP_S);
  if (spell.note()) log::warning(logger, std::string(DATABASE_BUSY) + "（另一程序正占用数据库，后台任务稍后自动继续）");
  return true;
}

}  // namespace tav::db
