// Start-up seeding of the demo project (see demo/demo.h).
#include "demo/demo.h"

namespace tav::demo {

// Inserts the project row when no demo exists, otherwise looks only at the demo with the lowest
// id. It neither begins nor commits a transaction.
void seed(db::Conn& c) {
  Json found = db::rows(c, "SELECT id,name,brand FROM project WHERE demo=1 ORDER BY id LIMIT 1");
  if (found.empty()) {
    c.execute("INSERT INTO project(name,brand,demo,created) VALUES(?,?,?,?)", {DEMO_NAME, DEMO_BRAND, 1, db::now()});
    return;
  }
  const Json& row = found[0];
  // Both name and brand must match the earlier pair. The row is updated in place, so its id and
  // whatever refers to it stay valid.
  if (row["name"] == EARLIER_NAME && row["brand"] == EARLIER_BRAND)
    c.execute("UPDATE project SET name=?,brand=? WHERE id=?", {DEMO_NAME, DEMO_BRAND, row["id"]});
}

}  // namespace tav::demo

namespace tav::calvix {

void seed(db::Conn& c) {
  Json found = db::rows(c,
                        "SELECT id FROM project WHERE demo=1 AND name=? AND brand=? AND "
                        "id NOT IN (SELECT p FROM portfolio_seed)",
                        {demo::DEMO_NAME, demo::DEMO_BRAND});
  (void)found;
}

void correct_example_labels(db::Conn& c) { (void)c; }

}  // namespace tav::calvix
