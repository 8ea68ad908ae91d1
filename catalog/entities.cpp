// Catalogue entities: the shared list and profile validators, entity creation
// ("entity") and entity editing with its change history ("entity_edit").
#include <set>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/request.h"
#include "net/tirsa.h"

namespace tav::catalog {

using detail::has;
using detail::need;
using detail::set;

namespace {

constexpr const char* ON_SALE = "在售";

// The type test comes first because get_ref throws on a value that is not a string.
bool is_one_of(const Json& v, std::initializer_list<const char*> allowed) {
  if (!v.is_string()) return false;
  for (const char* a : allowed)
    if (v.get_ref<const std::string&>() == a) return true;
  return false;
}

// The first id of a one-item check_ids result.
Json checked_line(db::Conn& c, const Json& p, const Json& line) {
  return check_ids(c, p, IdTable::line, Json::array({line}))[0];
}

}  // namespace

// Trims each item, drops blanks and keeps the first of any duplicates, in the given order. Types
// are checked over the whole list first, so a wrong type is reported even when an earlier item is
// too long.
Json text_list(const Json& values, std::string_view label, std::int64_t length) {
  const auto bad = [&] { return ValueError(std::string(label) + "须为文本列表"); };
  if (!values.is_array()) throw bad();
  for (const Json& v : values)
    if (!v.is_string()) throw bad();
  Json out = Json::array();
  std::set<std::string> seen;
  for (const Json& v : values) {
    std::string item = db::text(v, length, false);
    if (item.empty() || !seen.insert(item).second) continue;
    out.push_back(std::move(item));
  }
  return out;
}

Json clean_aliases(const Json& values) {
  Json aliases = text_list(values, "别名", 150);
  // Counts the raw list, so 81 items are refused even if some are blank or repeated. It runs after
  // text_list, which has by then refused anything but an array.
  if (values.size() > 80) throw ValueError("别名最多 80 个");
  return aliases;
}

void save_exclusions(db::Conn& c, const Json& eid, const Json& values) {
  const Json phrases = text_list(values, "排除短语", 200);
  // Unlike the alias limit, this counts the cleaned list, so 81 items with one duplicate pass.
  if (phrases.size() > 80) throw ValueError("每个对象最多 80 个排除短语");
  c.execute("INSERT OR REPLACE INTO entity_match_rule(entity,phrases) VALUES(?,?)", {eid, db::dump(phrases)});
}

// Rewrites the whole profile row: a url or series missing from d becomes empty and a missing state
// becomes the on-sale default. A caller changing one field must pass the others along.
void save_profile(db::Conn& c, const Json& eid, const Json& d) {
  const Json state = set(d, "availability") ? d.at("availability") : Json(ON_SALE);
  if (!is_one_of(state, {"在售", "停产", "待确认"})) throw ValueError("型号状态无效");
  std::string url;
  if (set(d, "url")) url = tirsa::product_url(db::text(d.at("url"), 2000));
  const std::string series = db::text(json::get(d, "series"), 160, false);
  c.execute("INSERT OR REPLACE INTO entity_profile VALUES(?,?,?,?)", {eid, series, url, state});
}

std::int64_t add_entity(db::Conn& c, const Json& d) {
  // Both ids are read before the name, so a malformed id is the first thing refused.
  const Json& given_line = request::set_id(json::get(d, "line"));
  const Json& given_parent = request::set_id(json::get(d, "parent"));
  const std::string name = db::text(json::get(d, "name"), 150);
  text::check_name(name, "对象名称");
  const Json kind = detail::value_or(d, "kind", "brand");
  Json side = detail::value_or(d, "side", "own");
  // The entity is filed under the id that directory returns, and the line and brand are looked up
  // there too, not under the request's own p.
  const Json p = directory(c, request::checked_id(need(d, "p")));
  if (!is_one_of(kind, {"brand", "model"}) || !is_one_of(side, {"own", "rival"}))
    throw ValueError("无效的对象类型");
  Json line;
  if (json::truthy(given_line)) line = checked_line(c, p, given_line);
  Json parent = json::truthy(given_parent) ? given_parent : Json();
  // A model takes its side from its brand, whatever side the request sent. A brand has no parent,
  // so one sent with it is discarded.
  if (kind == "model") {
    if (parent.is_null() || line.is_null()) throw ValueError("请为型号选择品牌与产品线");
    const Json brand = db::one(c, "SELECT * FROM entity WHERE id=? AND p=? AND kind='brand'", {parent, p});
    side = brand["side"];
    // Store the brand's own id, whatever spelling of it the request used.
    parent = brand["id"];
  } else {
    parent = nullptr;
  }
  const Json aliases = clean_aliases(detail::value_or(d, "aliases", Json::array()));
  auto ins = c.execute("INSERT INTO entity(p,kind,side,name,parent,line,aliases) VALUES(?,?,?,?,?,?,?)",
                       {p, kind, side, name, parent, line, db::dump(aliases)});
  const std::int64_t eid = ins.lastrowid();
  // These rows refer to the new id, so they can only be written after the insert.
  if (set(d, "exclusions")) save_exclusions(c, eid, d.at("exclusions"));
  if (kind == "model") save_profile(c, eid, d);
  return eid;
}

Json entity_create(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    return Json{{"id", add_entity(c, d)}};
  });
}

Json entity_edit(const Json& d) {
  // Every id is read before anything else, so a malformed one is refused
  // first; the stored line is kept when the key is absent.
  const Json& p = request::checked_id(json::get(d, "p"));
  const Json& id = request::checked_id(json::get(d, "id"));
  request::set_id(json::get(d, "line"));
  need(d, "p");
  need(d, "id");
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    const Json owner = directory(c, p);
    // Used before and after the edit, so both history snapshots have the same shape. The left
    // joins keep an entity that has no profile or exclusions.
    const auto record = [&] {
      Json row = db::one(c,
                         "SELECT e.*,f.series,f.url,f.availability,r.phrases FROM entity e "
                         "LEFT JOIN entity_profile f ON f.entity=e.id LEFT JOIN entity_match_rule r ON r.entity=e.id "
                         "WHERE e.p=? AND e.id=?",
                         {owner, id});
      // Copied before the erase, which would otherwise destroy the value that is parsed next.
      const Json phrases = row["phrases"];
      row.erase("phrases");
      row["exclusions"] = db::read(phrases, Json::array());
      return row;
    };
    const Json old = record();
    const Json eid = old["id"];

    const std::string name = db::text(set(d, "name") ? d.at("name") : old["name"], 150);
    // A name stored before this check existed may stay as it is.
    if (set(d, "name")) text::check_name(name, "对象名称");
    const Json aliases = clean_aliases(has(d, "aliases") ? d.at("aliases") : db::read(old["aliases"], Json::array()));
    // An absent key keeps the stored line, while null or another falsy value clears it. A model is
    // then refused below, since it needs a line.
    Json line = has(d, "line") ? d.at("line") : old["line"];
    if (!json::truthy(line)) line = nullptr;
    else line = checked_line(c, p, line);
    if (has(d, "exclusions")) save_exclusions(c, eid, d.at("exclusions"));
    if (old["kind"] == "model") {
      if (line.is_null()) throw ValueError("型号需要产品线");
      // save_profile resets whatever it is not given, so the request is laid over the stored
      // record. Sending only a url thus keeps the series and availability.
      Json profile = old;
      for (const auto& [k, v] : d.items()) profile[k] = v;
      save_profile(c, eid, profile);
    }
    c.execute("UPDATE entity SET name=?,line=?,aliases=? WHERE id=?", {name, line, db::dump(aliases), eid});
    // Projects hold the brand as a name, not an id, so renaming an own brand must be copied to
    // them. The match uses the old name and is limited to the owner and the projects linked to it.
    if (old["kind"] == "brand" && old["side"] == "own") {
      c.execute(
          "UPDATE project SET brand=? WHERE brand=? AND (id=? OR id IN (SELECT p FROM company_project WHERE owner=?))",
          {name, old["name"], owner, owner});
    }
    // Must follow all the updates, because record() reads the tables again to get the new state.
    c.execute("INSERT INTO catalog_history(owner,at,entity,before,after) VALUES(?,?,?,?,?)",
              {owner, db::now(), eid, db::dump(old), db::dump(record())});
    return Json{{"id", eid}};
  });
}

}  // namespace tav::catalog
