#include "store/disk_full.h"

#include <sqlite3.h>

#include <cerrno>
#include <system_error>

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

}  // namespace tav::db
