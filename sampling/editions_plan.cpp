// The editions services that sampling plans call (see editions.h): an
// edition's question set, the repeat period and a repeating plan's schedule.
#include <set>

#include "base/errors.h"
#include "base/request.h"
#include "sampling/editions.h"

namespace tav::editions {

// An absent, null, 0 or empty edition id means no edition and gives null. The id and the project
// are matched together, so another project's edition is refused like one that does not exist.
Json scope(db::Conn& c, const Json& d) {
  const Json& id = json::get(d, "edition");
  if (!json::truthy(id)) return nullptr;
  Json row = db::one(c, "SELECT * FROM edition WHERE id=? AND p=?", {id, request::need(d, "p")});
  Json questions = db::read(row["questions"], Json::array());
  const Json& given = json::get(d, "questions");
  if (!given.is_null()) {
    static const char* const FIXED = "已发布问题集中的问题已固定，更换选题请另存为新版本";
    if (!given.is_array() || !questions.is_array()) throw ValueError(FIXED);
    // Sets drop order and repeats, so [2,1,1] passes against stored ids 1 and 2, while [1] or
    // ["1",2] is refused.
    std::set<Json> asked(given.begin(), given.end()), fixed;
    for (const auto& q : questions) fixed.insert(json::get(q, "id"));
    if (asked != fixed) throw ValueError(FIXED);
  }
  return {{"id", row["id"]}, {"name", row["name"]}, {"revision", row["revision"]}, {"questions", questions}};
}

// Returns the period in seconds (7 days give 604800), or 0, which register_schedule takes as no
// repeat.
std::int64_t schedule_options(const Json& d) {
  const Json& raw = json::get(d, "repeat_days");
  const std::int64_t days = db::num(json::truthy(raw) ? raw : Json(0), 0, 365);
  if (days > 0) {
    // The last round starts (rounds - 1) * gap minutes after the first. For a period of one day, 3
    // rounds with gap 720 reach 1440 and are refused; gap 719 gives 1438 and passes.
    const std::int64_t rounds = db::num(request::value_or(d, "rounds", 1), 1, 100);
    const std::int64_t gap = db::num(request::value_or(d, "gap", 0), 0, 525600);
    if ((rounds - 1) * gap >= days * 1440) throw ValueError("一批采样的最后一轮须在下个周期开始前");
  }
  return days * 86400;
}

void register_schedule(db::Conn& c, const Json& d, std::int64_t job, std::int64_t period, std::int64_t first_due) {
  if (period == 0) return;
  Json tmpl = Json::object();
  for (const char* key : {"p", "name", "questions", "edition", "groups", "rounds", "gap", "budget", "env"})
    if (request::has(d, key)) tmpl[key] = d[key];
  // The given job covers the first period, so the schedule falls due one period after first_due.
  c.execute("INSERT INTO schedule(p,template,token,period,next_due,offset,last_job) VALUES(?,?,?,?,?,?,?)",
            {d["p"], db::dump(tmpl), json::get(d, "token"), period, first_due + period,
             db::num(request::value_or(d, "rounds", 1), 1, 100), job});
}

}  // namespace tav::editions
