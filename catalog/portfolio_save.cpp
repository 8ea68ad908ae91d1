// The workspace action "portfolio": creates, renames and moves organisation
// units and replaces the brand and line sets of units, brands and models, all
// inside one write transaction so that a refusal leaves nothing behind.
#include <algorithm>
#include <set>

#include "catalog/catalog.h"
#include "catalog/portfolio.h"
#include "catalog/request.h"

namespace tav::portfolio {

namespace {

using catalog::IdTable;
using catalog::detail::need;
using catalog::detail::value_or;


// An optional unit id of the request: falsy values mean "not given"; true
// would quietly address unit 1, so it is refused like any other non-number.
std::optional<std::int64_t> optional_id(const Json& v) {
  if (request::no_id(v)) return std::nullopt;
  return request::id(v);
}

Json id_or_null(const std::optional<std::int64_t>& id) { return id ? Json(*id) : Json(); }

struct Member {
  const char* role = nullptr;  // the entity kind each id must have, or none
  Json side;                   // the side each id must have, or null
};

// The validated id set under `key` (absent: empty): check_ids against the
// owner's catalogue, then, for entity lists, each entity's state, kind and
// side.
Json selected(db::Conn& c, const Json& d, const Json& pid, const char* key, IdTable table,
              const Member& member = {}) {
  Json ids = catalog::check_ids(c, pid, table, value_or(d, key, Json::array()));
  if (member.role)
    for (const Json& id : ids) {
      const Json row = db::one(c, "SELECT kind,side,active FROM entity WHERE id=?", {id});
      if (!json::truthy(row["active"]) || row["kind"] != member.role ||
          (!member.side.is_null() && row["side"] != member.side))
        throw ValueError(WRONG_MEMBER);
    }
  return ids;
}

// Makes the rows of `table` owned by `owner` exactly the pairs (owner, id).
void replace(db::Conn& c, const char* table, const char* owner_column, const Json& owner, const Json& ids) {
  c.execute(std::string("DELETE FROM ") + table + " WHERE " + owner_column + "=?", {owner});
  std::vector<db::Args> pairs;
  for (const Json& id : ids) pairs.push_back({owner, id});
  if (!pairs.empty()) c.executemany(std::string("INSERT INTO ") + table + " VALUES(?,?)", pairs);
}

Json without(const Json& ids, const Json& drop) {
  Json out = Json::array();
  for (const Json& id : ids)
    if (id != drop) out.push_back(id);
  return out;
}

bool contains(const Json& ids, const Json& v) { return std::find(ids.begin(), ids.end(), v) != ids.end(); }

Json save_unit(db::Conn& c, const Json& d, const Json& pid, const Json& owner) {
  const std::string name = db::text(json::get(d, "name"), 150);
  std::optional<std::int64_t> uid = optional_id(json::get(d, "id"));
  if (uid) db::one(c, "SELECT id FROM org_unit WHERE owner=? AND id=?", {owner, *uid});
  const std::optional<std::int64_t> parent = optional_id(json::get(d, "parent"));
  // Walk up from the new parent. The walk stops on any unit seen before, so a
  // cycle already in the data cannot keep this write transaction spinning.
  std::set<std::int64_t> seen;
  Json ancestor = id_or_null(parent);
  while (json::truthy(ancestor)) {
    const auto n = json::as_int(ancestor);
    if (n && uid && *n == *uid) throw ValueError(CYCLE);
    if (n && !seen.insert(*n).second) throw ValueError(CYCLE);
    ancestor = db::one(c, "SELECT parent FROM org_unit WHERE owner=? AND id=?", {owner, ancestor})["parent"];
  }
  const Json brands = selected(c, d, pid, "brands", IdTable::entity, {"brand", "own"});
  const Json lines = selected(c, d, pid, "lines", IdTable::line);
  if (uid) {
    c.execute("UPDATE org_unit SET name=?,parent=? WHERE id=?", {name, id_or_null(parent), *uid});
  } else {
    uid = c.execute("INSERT INTO org_unit(owner,parent,name) VALUES(?,?,?)", {owner, id_or_null(parent), name})
              .lastrowid();
  }
  replace(c, "unit_brand", "unit", *uid, brands);
  replace(c, "unit_line", "unit", *uid, lines);
  return Json{{"id", *uid}};
}

Json save_entity(db::Conn& c, const Json& d, const Json& pid, const Json& owner, const Json& kind) {
  const Json& eid = need(d, "id");
  request::id(eid);
  const Json entity = db::one(c, "SELECT * FROM entity WHERE p=? AND id=? AND active=1", {owner, eid});
  if (entity["kind"] != kind || (kind != "brand" && kind != "model")) throw ValueError(WRONG_KIND);
  const Json& id = entity["id"];
  const Json lines = selected(c, d, pid, "lines", IdTable::line);
  if (kind == "brand") {
    replace(c, "brand_line", "brand", id, lines);
  } else {
    const Json brands = selected(c, d, pid, "brands", IdTable::entity, {"brand", entity["side"]});
    if (!contains(brands, entity["parent"]) || !contains(lines, entity["line"])) throw ValueError(KEEP_MAIN);
    replace(c, "model_brand", "model", id, without(brands, entity["parent"]));
    replace(c, "model_line", "model", id, without(lines, entity["line"]));
  }
  return Json{{"id", id}};
}

}  // namespace

Json save(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  return db::db(true, [&](db::Conn& c) {
    const Json pid = db::writable(c, p)["id"];
    const Json owner = catalog::directory(c, pid);
    const Json kind = json::get(d, "kind");
    if (kind == "unit") return save_unit(c, d, pid, owner);
    return save_entity(c, d, pid, owner, kind);
  });
}

}  // namespace tav::portfolio
