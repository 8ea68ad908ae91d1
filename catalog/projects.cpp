// Projects, company groups and product lines: project creation (founding or
// joining a group), the catalogue owner look-up every catalogue operation goes
// through, and the "project" and "line" actions.
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/request.h"

namespace tav::catalog {

using detail::need;

Json directory(db::Conn& c, const Json& p) {
  auto cur = c.execute("SELECT owner FROM company_project WHERE p=?", {p});
  if (cur.next()) return cur[0];
  return p;
}

std::int64_t add_project(db::Conn& c, const Json& d) {
  // A directory that is not set founds a group; a set one must be a
  // project's id.
  const Json& dir = request::set_id(json::get(d, "directory"));
  const bool joining = json::truthy(dir);
  const std::int64_t chosen = joining ? request::id(dir) : 0;
  const std::string name = db::text(json::get(d, "name"));
  text::check_name(name, "项目名称");
  Json owner;
  std::string brand;
  if (joining) {
    const Json row = db::writable(c, chosen);
    owner = directory(c, row["id"]);
    brand = db::one(c, "SELECT brand FROM project WHERE id=?", {owner})["brand"].get<std::string>();
  } else {
    brand = db::text(json::get(d, "brand"));
    text::check_name(brand, "品牌名称");
  }
  auto ins = c.execute("INSERT INTO project(name,brand,created) VALUES(?,?,?)", {name, brand, db::now()});
  const std::int64_t id = ins.lastrowid();
  if (joining) {
    c.execute("INSERT INTO company_project(p,owner) VALUES(?,?)", {id, owner});
  } else {
    const Json& company = json::get(d, "company");
    const std::string group = db::text(json::truthy(company) ? company : Json(name));
    text::check_name(group, "公司名称");
    c.execute("INSERT INTO company_name VALUES(?,?)", {id, group});
    c.execute("INSERT INTO entity(p,kind,side,name) VALUES(?,'brand','own',?)", {id, brand});
  }
  return id;
}

Json project_create(const Json& d) {
  return db::db(true, [&](db::Conn& c) { return Json{{"id", add_project(c, d)}}; });
}

Json line_create(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    const Json owner = directory(c, p);
    const std::string name = db::text(json::get(d, "name"));
    text::check_name(name, "产品线名称");
    auto ins = c.execute("INSERT INTO line(p,name) VALUES(?,?)", {owner, name});
    return Json{{"id", ins.lastrowid()}};
  });
}

}  // namespace tav::catalog
