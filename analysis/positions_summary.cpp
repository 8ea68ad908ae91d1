// The read forms of a sample's position view: the compact summary that the
// dashboard payload carries and the detail, with the recent corrections,
// that the sample detail and exports carry. The view is evaluated afresh on
// every call with the latest stored correction applied.
#include "analysis/positions.h"
#include "base/errors.h"
#include "store/db.h"

namespace tav::positions {
namespace {

// A member of a stored review value, null when absent.
const Json& member(const Json& value, const char* key) { return json::get(value, key); }

// The names of a stored list, in order; every element must carry "raw".
Json raws(const Json& list) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (const Json& e : list) {
    if (!e.is_object() || !e.contains("raw")) throw KeyError("raw");
    out.push_back(e["raw"]);
  }
  return out;
}

}  // namespace

Json _latest(db::Conn& c, std::int64_t sid) {
  std::optional<Json> row = current_review(c, sid);
  if (!row) return Json::object();
  return db::read((*row)["value"]);
}

Json summary(db::Conn& c, std::int64_t sid, std::string_view body, const Json& snapshot) {
  Json latest = _latest(c, sid);
  return compact(evaluate(body, snapshot, latest));
}

Json position_detail(db::Conn& c, std::int64_t sid, std::string_view body, const Json& snapshot) {
  Json out = evaluate(body, snapshot, _latest(c, sid));
  Json history = Json::array();
  for (const Json& row : recent_reviews(c, sid, HISTORY_LIMIT)) {
    Json value = db::read(row["value"]);
    Json h = Json::object();
    h["revision"] = row["revision"];
    h["at"] = row["at"];
    h["reason"] = row["reason"];
    h["ruleVersion"] = member(value, "ruleVersion");
    h["before"] = member(value, "priorSummary");
    h["status"] = member(value, "status");
    h["preference"] = member(value, "preference");
    h["entries"] = raws(member(value, "entries"));
    h["choices"] = raws(member(value, "choices"));
    history.push_back(std::move(h));
  }
  out["history"] = std::move(history);
  return out;
}

}  // namespace tav::positions
