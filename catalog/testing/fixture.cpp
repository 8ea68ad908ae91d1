// Test support for the catalogue (see fixture.h).
#include "catalog/testing/fixture.h"

#include "catalog/catalog.h"

namespace tav::testing {

// Gives each test a database in its own temporary directory and wraps db::db for the helpers,
// passing true where they write. The root must be set before initialize, which creates the
// database there.
void CatalogTest::SetUp() {
  db::set_root(dir_.path());
  db::initialize();
}

Json CatalogTest::write(const std::function<Json(db::Conn&)>& body) { return db::db(true, body); }

void CatalogTest::exec(const std::string& sql, const db::Args& args) {
  db::db(true, [&](db::Conn& c) { c.execute(sql, args); });
}

Json CatalogTest::rows(const std::string& sql, const db::Args& args) {
  return db::db(false, [&](db::Conn& c) { return db::rows(c, sql, args); });
}

Json CatalogTest::value(const std::string& sql, const db::Args& args) {
  return db::db(false, [&](db::Conn& c) {
    auto cur = c.execute(sql, args);
    // A null result means either no row or a stored NULL; the two look the same.
    return cur.next() ? cur[0] : Json();
  });
}

std::int64_t CatalogTest::project(const std::string& name, const std::string& brand) {
  return catalog::project_create(Json{{"name", name}, {"brand", brand}})["id"].get<std::int64_t>();
}

std::int64_t CatalogTest::demo() {
  // Inserts only when no demo row exists, so repeated calls in a test return the same id.
  Json id = value("SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1");
  if (id.is_null()) {
    id = write([](db::Conn& c) {
      auto cur = c.execute("INSERT INTO project(name,brand,demo,created) VALUES('演示','演示品牌',1,0)");
      return Json(cur.lastrowid());
    });
  }
  return id.get<std::int64_t>();
}

}  // namespace tav::testing
