// Read-document stand-ins over the project table. Tables that the storage
// core has not created yet read as empty.
#include "server/interim_views.h"

#include "base/errors.h"
#include "base/num.h"
#include "base/version.h"
#include "store/db.h"

namespace tav::server::interim {
namespace {

bool has_table(db::Conn& c, const char* name) {
  auto cur = c.execute("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {name});
  return cur.next();
}

}  // namespace

State state(const Json& p) {
  return db::db(false, [&](db::Conn& c) {
    Json projects = Json::array();
    if (has_table(c, "project")) {
      if (has_table(c, "company_project"))
        projects = db::rows(c,
                            "SELECT p.id,p.name,p.brand,p.demo,p.judge,p.judge_model,"
                            "coalesce(m.owner,p.id) AS directory "
                            "FROM project p LEFT JOIN company_project m ON m.p=p.id "
                            "ORDER BY p.demo DESC,p.id");
      else
        projects = db::rows(c,
                            "SELECT id,name,brand,demo,judge,judge_model,id AS directory "
                            "FROM project ORDER BY demo DESC,id");
    }
    Json pid = nullptr;
    if (json::truthy(p)) {
      std::int64_t id = 0;
      if (auto v = json::as_int(p)) {
        id = *v;
      } else {
        std::string s = p.is_string() ? p.get<std::string>() : json::dump(p);
        auto parsed = parse_int(s);
        if (!parsed || *parsed > INT64_MAX || *parsed < INT64_MIN)
          throw ValueError("invalid literal for int() with base 10: '" + s + "'");
        id = static_cast<std::int64_t>(*parsed);
      }
      bool found = false;
      for (const auto& row : projects)
        if (json::as_int(row["id"]) == id) found = true;
      if (!found) throw ValueError(db::MISSING);
      pid = id;
    } else if (!projects.empty()) {
      pid = projects[0]["id"];
    }
    Json doc = Json::object();
    doc["credentialsError"] = "";
    doc["project"] = pid;
    doc["cursor"] = "";
    doc["delta"] = false;
    doc["removed"] = Json::array();
    doc["jobs"] = Json::array();
    doc["accounts"] = Json::array();
    doc["judgePending"] = 0;
    doc["version"] = VERSION();
    doc["projects"] = projects;
    return State{doc, ""};
  });
}

}  // namespace tav::server::interim
