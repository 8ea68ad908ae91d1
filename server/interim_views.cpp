// The usage stand-in over the project table. Tables that the storage core
// has not created yet read as empty.
#include "server/interim_views.h"

#include "base/errors.h"
#include "store/db.h"

namespace tav::server::interim {
namespace {

bool has_table(db::Conn& c, const char* name) {
  auto cur = c.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {name});
  return cur.next();
}

}  // namespace

Json usage_records(std::int64_t p) {
  return db::db(false, [&](db::Conn& c) {
    if (!has_table(c, "project")) throw ValueError(db::MISSING);
    db::one(c, "SELECT id FROM project WHERE id=?", {p});
    return Json::array();
  });
}

}  // namespace tav::server::interim
