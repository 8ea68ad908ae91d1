// Reads and writes the users' corrections of a sample's position view, kept
// as numbered revisions in `position_review` (created by the storage core's
// schema script with its cache trigger). Called by the position view and
// review inside their own transactions.
#include "analysis/positions.h"
#include "store/db.h"

namespace tav::positions {

std::int64_t add_review(db::Conn& c, std::int64_t sample, const Json& value, std::string_view reason) {
  auto cur = c.execute("SELECT COALESCE(MAX(revision),0)+1 FROM position_review WHERE sample=?", {sample});
  cur.next();
  std::int64_t revision = cur[0].get<std::int64_t>();
  // The primary key refuses a second writer that computed the same revision.
  c.execute("INSERT INTO position_review(sample,revision,at,value,reason) VALUES(?,?,?,?,?)",
            {sample, revision, db::now(), json::dump(value), std::string(reason)});
  return revision;
}

std::optional<Json> current_review(db::Conn& c, std::int64_t sample) {
  return c
      .execute("SELECT sample,revision,at,value,reason FROM position_review WHERE sample=? "
               "ORDER BY revision DESC LIMIT 1",
               {sample})
      .fetchone();
}

Json recent_reviews(db::Conn& c, std::int64_t sample, std::int64_t limit) {
  return db::rows(c,
                  "SELECT sample,revision,at,value,reason FROM position_review WHERE sample=? "
                  "ORDER BY revision DESC LIMIT ?",
                  {sample, limit});
}

}  // namespace tav::positions
