// The first two phases of a plan: its project, questions, repeat period,
// rounds and timing, then its sampling environment, purpose markers and the
// source samples of a re-test. Both only read, on the caller's connection.
#include <algorithm>
#include <set>

#include "analysis/observation.h"
#include "base/errors.h"
#include "base/request.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "sampling/editions.h"
#include "sampling/plan_internal.h"

namespace tav::plan::detail {
namespace {

constexpr std::int64_t MAX_START = 4102444800;  // 2100-01-01 00:00:00 UTC
const char* const NO_QUESTION = "请至少选择一道问题";
const char* const SAME_QUESTION = "换版本补测须沿用原问题并单独执行";
const char* const BAD_BATCH = "每批请选择 1 至 500 条异常样本";
const char* const STALE_BATCH = "请选择同一任务中仍需补测的样本，刷新后重试";

// The ids of a re-test batch, or BAD_BATCH: a list of 1 to 500 distinct
// JSON integers that fit 64 bits (booleans and floats are no integers here).
std::vector<std::int64_t> batch_ids(const Json& requested) {
  if (!requested.is_array() || requested.empty() || requested.size() > 500) throw ValueError(BAD_BATCH);
  std::vector<std::int64_t> ids;
  for (const auto& v : requested) {
    auto i = json::as_int(v);
    if (!i) throw ValueError(BAD_BATCH);
    ids.push_back(*i);
  }
  std::set<std::int64_t> seen(ids.begin(), ids.end());
  if (seen.size() != ids.size()) throw ValueError(BAD_BATCH);
  return ids;
}

}  // namespace

Scope read_scope(db::Conn& c, const Json& d) {
  Scope s;
  s.project = db::writable(c, request::need(d, "p"));
  s.edition = editions::scope(c, d);
  if (!s.edition.is_null()) {
    // Taken as the edition stored them, without another check against the
    // project; an id that is no integer can name no question row.
    for (const auto& q : s.edition["questions"]) s.ids.push_back(json::as_int(json::get(q, "id")).value_or(0));
  } else {
    Json ids = catalog::check_ids(c, s.project["id"], catalog::IdTable::question,
                                  request::value_or(d, "questions", Json::array()));
    for (const auto& id : ids) s.ids.push_back(id.get<std::int64_t>());
  }
  s.period = editions::schedule_options(d);
  if (s.ids.empty()) throw ValueError(NO_QUESTION);

  // One query for every question text of the project; the estimate needs
  // only their lengths.
  auto cur = c.execute("SELECT id,body FROM question WHERE p=?", {s.project["id"]});
  while (cur.next()) {
    Json body = cur[1];
    s.lengths[cur[0].get<std::int64_t>()] =
        body.is_string() ? static_cast<std::int64_t>(text::length(body.get_ref<const std::string&>())) : 0;
  }

  s.rounds = db::num(request::value_or(d, "rounds", 1), 1, 100);
  s.gap = db::num(request::value_or(d, "gap", 0), 0, 525600) * 60;
  const Json& start = json::get(d, "start");
  s.start = db::num(json::truthy(start) ? start : Json(db::now()), 0, MAX_START);
  // A start in the past becomes the present.
  s.start = std::max(s.start, db::now());
  return s;
}

Purpose read_purpose(db::Conn& c, const Json& d, const Scope& s) {
  Purpose u;
  u.env = observation::environment(json::get(d, "env"), "api");
  u.identity = {{"purpose", "baseline"}};
  const Json& pid = s.project["id"];

  const Json& replacement = json::get(d, "replacementFor");
  if (json::truthy(replacement)) {
    Json old = db::one(c, "SELECT s.id,s.job,s.q FROM sample s JOIN job j ON j.id=s.job WHERE j.p=? AND s.id=?",
                       {pid, request::id(replacement)});
    if (s.ids.size() != 1 || Json(s.ids[0]) != old["q"] || s.period != 0) throw ValueError(SAME_QUESTION);
    u.identity = {{"purpose", "replacement"}, {"sourceSample", old["id"]}, {"sourceJob", old["job"]}};
  }

  u.sources = Json::array();
  if (!request::has(d, "replacementSamples")) return u;
  std::vector<std::int64_t> ids = batch_ids(d["replacementSamples"]);
  std::string marks;
  db::Args args{pid};
  for (std::int64_t id : ids) {
    marks += marks.empty() ? "?" : ",?";
    args.push_back(id);
  }
  u.sources = db::rows(c,
                       "SELECT s.id,s.job,s.q,s.account,s.model,s.config FROM sample s JOIN job j ON j.id=s.job\n"
                       "            WHERE j.p=? AND s.state IN ('failed','uncertain') AND s.channel='api' AND s.id IN (" +
                           marks + ") ORDER BY s.id",
                       args);
  std::set<Json> jobs, asked;
  for (const auto& row : u.sources) {
    jobs.insert(row["job"]);
    asked.insert(row["q"]);
  }
  std::set<Json> planned(s.ids.begin(), s.ids.end());
  if (u.sources.size() < ids.size() || jobs.size() > 1 || s.rounds != 1 || s.period != 0 ||
      !s.edition.is_null() || json::truthy(replacement) || asked != planned)
    throw ValueError(STALE_BATCH);
  return u;
}

}  // namespace tav::plan::detail
