#include "store/disk_full.h"

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/spell.h"
#include "store/db.h"

namespace tav::db {

bool disk_full(const std::exception& e) {
  if (const auto* d = dynamic_cast<const DatabaseError*>(&e)) return (d->code & 0xFF) == SQLITE_FULL;
  if (const auto* s = dynamic_cast<const std::system_error*>(&e)) {
    const std::error_code& c = s->code();
    bool os = c.category() == std::generic_category() || c.category() == std::system_category();
    return os && (c.value() == ENOSPC || c.value() == EDQUOT);
  }
  return false;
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
