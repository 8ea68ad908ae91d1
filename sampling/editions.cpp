// Editions: publishing a frozen question set under the next revision, the
// project's edition list for the workspace state, and the plan question
// scope that the plan module reads inside its own transaction.
#include <set>
#include <unordered_map>

#include "analysis/question_meta.h"
#include "base/request.h"
#include "catalog/catalog.h"
#include "sampling/editions.h"

namespace tav::editions {
namespace {

// The Python type name of a JSON value, as the set-building refusals show it.
const char* type_name(const Json& v) {
  if (v.is_boolean()) return "bool";
  if (v.is_number_float()) return "float";
  if (v.is_number()) return "int";
  if (v.is_array()) return "list";
  if (v.is_object()) return "dict";
  if (v.is_string()) return "str";
  return "NoneType";
}

// The set of a plan's `questions` value: a list's hashable values, a text's
// characters, an object's keys.
std::set<Json> value_set(const Json& v) {
  std::set<Json> out;
  if (v.is_array()) {
    for (const auto& e : v) {
      if (e.is_array() || e.is_object()) throw TypeError(std::string("unhashable type: '") + type_name(e) + "'");
      out.insert(e);
    }
  } else if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (std::size_t i = 0; i < s.size();) {
      std::size_t n = 1;
      while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
      out.insert(Json(s.substr(i, n)));
      i += n;
    }
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) out.insert(Json(it.key()));
  } else {
    throw TypeError(std::string("'") + type_name(v) + "' object is not iterable");
  }
  return out;
}

}  // namespace

Json publish(const Json& d) {
  const Json& p = request::checked_id(request::need(d, "p"));
  return db::db(true, [&](db::Conn& c) {
    Json project = db::writable(c, p)["id"];
    std::string name = db::text(json::get(d, "name"), 100);
    Json ids = catalog::check_ids(c, project, catalog::IdTable::question,
                                  request::value_or(d, "questions", Json::array()));
    if (ids.empty()) throw ValueError(NONE_CHOSEN);

    std::unordered_map<std::int64_t, Json> by_id;
    for (auto& q : observation::question_rows(c, project)) by_id.emplace(q["id"].get<std::int64_t>(), std::move(q));
    Json frozen = Json::array();
    for (const auto& id : ids) frozen.push_back(by_id.at(id.get<std::int64_t>()));
    std::string text = db::dump(frozen);

    auto newest = c.execute("SELECT id,revision,questions FROM edition WHERE p=? AND name=? ORDER BY revision DESC LIMIT 1",
                            {project, name});
    std::int64_t revision = 1;
    if (newest.next()) {
      if (newest["questions"] == Json(text)) return Json{{"id", newest["id"]}, {"revision", newest["revision"]}};
      revision = newest["revision"].get<std::int64_t>() + 1;
    }
    auto cur = c.execute("INSERT INTO edition(p,name,revision,questions,created) VALUES(?,?,?,?,?)",
                         {project, name, revision, text, db::now()});
    return Json{{"id", cur.lastrowid()}, {"revision", revision}};
  });
}

Json editions(db::Conn& c, const Json& p) {
  Json list = db::rows(c, "SELECT * FROM edition WHERE p=? ORDER BY id DESC", {p});
  for (auto& row : list) {
    Json ids = Json::array();
    for (const auto& q : db::read(row["questions"], Json::array())) ids.push_back(json::get(q, "id"));
    row["questions"] = std::move(ids);
  }
  return list;
}

Json scope(db::Conn& c, const Json& d) {
  const Json& edition = json::get(d, "edition");
  if (!json::truthy(edition)) return nullptr;
  Json row = db::one(c, "SELECT * FROM edition WHERE id=? AND p=?", {edition, json::get(d, "p")});
  Json frozen = db::read(row["questions"], Json::array());
  const Json& chosen = json::get(d, "questions");
  if (!chosen.is_null()) {
    std::set<Json> ids;
    for (const auto& q : frozen) ids.insert(json::get(q, "id"));
    // A value that cannot form a set cannot equal the frozen one either.
    bool same = false;
    try {
      same = value_set(chosen) == ids;
    } catch (const TypeError&) {
    }
    if (!same) throw ValueError(FROZEN);
  }
  return Json{{"id", row["id"]}, {"name", row["name"]}, {"revision", row["revision"]}, {"questions", frozen}};
}

}  // namespace tav::editions
