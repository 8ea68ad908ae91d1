// The snapshot side of the organisation portfolio: entity brand and line lists
// and the unit list (see portfolio.h).
#include "catalog/portfolio.h"

#include <unordered_map>

#include "base/request.h"

namespace tav::portfolio {

namespace {

struct Link {
  const char* table;
  const char* source;
  const char* target;
  const char* key;
};

// Read in this order: a model's extra brands, then its extra lines, then a
// brand's lines.
constexpr Link LINKS[] = {
    {"model_brand", "model", "brand", "brands"},
    {"model_line", "model", "line", "lines"},
    {"brand_line", "brand", "line", "lines"},
};

using request::contains;

Json id_list(db::Conn& c, const char* column, const char* table, const Json& unit) {
  Json out = Json::array();
  auto cur = c.execute(std::string("SELECT ") + column + " FROM " + table + " WHERE unit=? ORDER BY " + column,
                       {unit});
  while (cur.next()) out.push_back(cur[0]);
  return out;
}

}  // namespace

Json attach(db::Conn& c, const Json& owner, Json& items) {
  std::unordered_map<std::int64_t, Json*> by_id;
  for (Json& item : items) {
    if (auto id = json::as_int(json::get(item, "id"))) by_id.emplace(*id, &item);
    // Both lists are made before either is stored: adding a member may move
    // the record's members, and `parent` and `line` with them.
    const Json& parent = json::get(item, "parent");
    const Json& line = json::get(item, "line");
    Json brands = json::truthy(parent) ? Json::array({parent}) : Json::array();
    Json lines = json::truthy(line) ? Json::array({line}) : Json::array();
    item["brands"] = std::move(brands);
    item["lines"] = std::move(lines);
  }
  for (const Link& link : LINKS) {
    const std::string sql = std::string("SELECT x.") + link.source + ",x." + link.target + " FROM " + link.table +
                            " x JOIN entity e ON e.id=x." + link.source + " WHERE e.p=? ORDER BY x." + link.target;
    auto cur = c.execute(sql, {owner});
    while (cur.next()) {
      const auto source = json::as_int(cur[0]);
      if (!source) continue;
      auto it = by_id.find(*source);
      if (it == by_id.end()) continue;
      Json& list = (*it->second)[link.key];
      Json target = cur[1];
      if (!contains(list, target)) list.push_back(std::move(target));
    }
  }
  Json units = db::rows(c, "SELECT id,name,parent FROM org_unit WHERE owner=? ORDER BY id", {owner});
  for (Json& unit : units) {
    unit["brands"] = id_list(c, "brand", "unit_brand", unit["id"]);
    unit["lines"] = id_list(c, "line", "unit_line", unit["id"]);
  }
  return units;
}

}  // namespace tav::portfolio
