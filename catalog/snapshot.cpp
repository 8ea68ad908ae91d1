// The catalogue snapshot every job freezes, the entity and site row lists it
// is made of, and the one check of id lists that requests name. Everything
// here reads only, on the caller's connection and transaction.
#include <set>

#include "analysis/question_meta.h"
#include "base/request.h"
#include "catalog/catalog.h"
#include "catalog/portfolio.h"

namespace tav::catalog {

namespace {
// Reads a project's catalogue as JSON rows and checks the ids a request names. A project can
// belong to a group: directory() gives the project that owns the entities and lines, while sites
// and questions are looked up under the project itself. snapshot first fetches the owner's
// entities, lets portfolio::attach extend those rows, and then adds lines, pages and questions.
// The entity, site and line lists are ordered by id, so unchanged data gives the same order.
constexpr std::size_t MAX_IDS = 300;

const char* table_name(IdTable t) {
  switch (t) {
    case IdTable::line: return "line";
    case IdTable::entity: return "entity";
    case IdTable::question: return "question";
  }
  throw std::logic_error("unknown id table");
}
}  // namespace

Json entities(db::Conn& c, const Json& p) {
  Json list = db::rows(c,
                       "SELECT e.*,coalesce(f.series,'') AS series,coalesce(f.url,'') AS url,\n"
                       "       coalesce(f.availability,'在售') AS availability,r.phrases FROM entity e\n"
                       "       LEFT JOIN entity_profile f ON f.entity=e.id LEFT JOIN entity_match_rule r ON r.entity=e.id\n"
                       "       WHERE e.p=? AND e.active=1 ORDER BY e.id",
                       {p});
  for (Json& row : list) {
    // Copied before the erase, since the raw column is replaced by the parsed exclusions; an
    // entity without a rule row gets an empty list.
    const Json phrases = row["phrases"];
    row.erase("phrases");
    row["exclusions"] = db::read(phrases, Json::array());
  }
  return list;
}

Json site_rows(db::Conn& c, const Json& p, bool pages_only) {
  std::string sql =
      "SELECT s.*,m.entity,r.scope AS match_scope FROM site s LEFT JOIN site_entity m ON m.site=s.id "
      "LEFT JOIN site_match_scope r ON r.site=s.id WHERE s.p=?";
  if (pages_only) sql += " AND s.type='page'";
  sql += " ORDER BY s.id";
  Json list = db::rows(c, sql, {p});
  for (Json& row : list) {
    const Json& busy = row["busy"];
    // The lease time itself stays private to the watch workers.
    const bool held = !busy.is_null() && json::truthy(busy);
    row["busy"] = held ? 1 : 0;
  }
  return list;
}

Json check_ids(db::Conn& c, const Json& p, IdTable table, const Json& values) {
  if (!values.is_array() || values.size() > MAX_IDS) throw ValueError("选项过多或格式无效");
  Json scope = p;
  if (table == IdTable::line || table == IdTable::entity) scope = directory(c, p);
  Json ids = Json::array();
  std::set<std::int64_t> seen;
  for (const Json& v : values) {
    const std::int64_t id = request::id(v);
    // Keeps the first of each repeated id in request order. The count below needs this: [7,7,9]
    // becomes [7,9], and exactly two matching rows must be found; if 9 belongs to another project
    // the count is 1 and the list is refused.
    if (seen.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) return ids;
  std::string sql = std::string("SELECT count(*) FROM ") + table_name(table) + " WHERE p=? AND id IN (";
  db::Args args{scope};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += i ? ",?" : "?";
    args.push_back(ids[i]);
  }
  sql += ")";
  auto cur = c.execute(sql, args);
  cur.next();
  if (json::as_int(cur[0]).value_or(-1) != static_cast<std::int64_t>(ids.size()))
    throw ValueError("选项不属于当前项目");
  return ids;
}

Json snapshot(db::Conn& c, const Json& p) {
  const Json owner = directory(c, p);
  std::optional<Json> company;
  {
    // A name stored for the owner wins; otherwise the owner's project name is read further down.
    auto cur = c.execute("SELECT name FROM company_name WHERE owner=?", {owner});
    if (cur.next()) company = cur[0];
  }
  Json items = entities(c, owner);
  // Changes items in place, adding brand and line lists, so it has to run before items is moved
  // into the document.
  Json units = portfolio::attach(c, owner, items);
  if (!company) company = db::one(c, "SELECT name FROM project WHERE id=?", {owner})["name"];
  Json lines = db::rows(c, "SELECT * FROM line WHERE p=? ORDER BY id", {owner});
  Json sites = site_rows(c, p, true);
  Json questions = observation::question_rows(c, p);
  Json doc = Json::object();
  doc["units"] = std::move(units);
  doc["company"] = std::move(*company);
  doc["entities"] = std::move(items);
  doc["lines"] = std::move(lines);
  doc["sites"] = std::move(sites);
  doc["questions"] = std::move(questions);
  return doc;
}

}  // namespace tav::catalog
