// build's last phase (budget, judge policy and estimate, the plan result),
// and the storing of a plan: save_plan and the estimate and launch actions.
#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "base/errors.h"
#include "base/num.h"
#include "base/request.h"
#include "catalog/catalog.h"
#include "metering/meter.h"
#include "sampling/editions.h"
#include "sampling/followup.h"
#include "sampling/plan_internal.h"

namespace tav::plan {
namespace detail {

double budget(const Json& value) {
  static const char* const BAD_BUDGET = "预算需为非负金额";
  if (!json::truthy(value)) return 0.0;
  double x = 0;
  if (value.is_boolean()) {
    x = 1.0;  // false is not truthy
  } else if (value.is_number()) {
    x = value.get<double>();
  } else if (auto t = json::as_string(value)) {
    auto parsed = parse_float(*t);
    if (!parsed) throw ValueError(BAD_BUDGET);
    x = *parsed;
  } else {
    throw ValueError(BAD_BUDGET);
  }
  if (!std::isfinite(x) || x < 0 || x > BUDGET_MAX) throw ValueError(BAD_BUDGET);
  return x;
}

}  // namespace detail

std::pair<Json, std::vector<Planned>> build(db::Conn& c, const Json& d, std::int64_t offset) {
  detail::Scope s = detail::read_scope(c, d);
  detail::Purpose u = detail::read_purpose(c, d, s);
  detail::Expansion e = detail::expand(c, d, s, u, offset);

  const double cap = detail::budget(json::get(d, "budget"));
  if (cap != 0) {
    for (const auto& part : e.parts)
      if (!part["unknown"].empty()) throw ValueError("使用预算上限前，请补齐所选连接的估算单价");
  }
  const auto count = static_cast<std::int64_t>(e.plans.size());
  Json policy = followup::frozen_judge(c, s.project);
  Json judge_cost = nullptr;
  if (policy.is_object()) {
    meter::Bounds b = meter::bounds(policy["config"], JUDGE_PROMPT, policy["prices"]);
    judge_cost = {{"maxCalls", count},
                  {"costLow", 0},
                  {"costHigh", b.high * static_cast<double>(count)},
                  {"unknown", b.missing}};
    if (cap != 0 && !b.missing.empty()) throw ValueError("使用预算上限前，请补齐判定连接的估算单价");
  }
  Json edition = nullptr;
  if (s.edition.is_object()) {
    edition = Json::object();
    for (const auto& [key, value] : s.edition.items())
      if (key != "questions") edition[key] = value;
  }
  Json result = {{"judgePolicy", policy},
                 {"judgeCost", judge_cost},
                 {"repeatSeconds", s.period},
                 {"edition", edition},
                 {"budget", cap},
                 {"count", count},
                 {"unique", static_cast<std::int64_t>(s.ids.size())},
                 {"parts", std::move(e.parts)},
                 {"rounds", s.rounds},
                 {"judge", json::truthy(s.project["judge"])}};
  return {std::move(result), std::move(e.plans)};
}

namespace detail {
namespace {

// The text of what a route gives each of its samples' records.
std::string route_text(const Route& r) {
  return std::to_string(r.account) + '\n' + r.platform + '\n' + r.model + '\n' + db::dump(r.head) + '\n' +
         db::dump(r.env) + '\n' + db::dump(r.tail);
}

// Whether every sample of `a` gets the same row as its peer in `b`: the
// same question, round, due time and source, and routes that give the same
// record text (compared once per pair of routes).
bool same_rows(const std::vector<Planned>& a, const std::vector<Planned>& b) {
  if (a.size() != b.size()) return false;
  std::unordered_map<const Route*, const Route*> same;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Planned& x = a[i];
    const Planned& y = b[i];
    if (x.q != y.q || x.round != y.round || x.due != y.due || db::dump(x.source) != db::dump(y.source)) return false;
    auto found = same.find(x.route.get());
    if (found != same.end() && found->second == y.route.get()) continue;
    if (route_text(*x.route) != route_text(*y.route)) return false;
    same[x.route.get()] = y.route.get();
  }
  return true;
}

}  // namespace

std::optional<Prepared> prepare(db::Conn& c, const Json& d) {
  const std::string token = db::text(json::get(d, "token"), TOKEN_LIMIT);
  if (c.execute("SELECT 1 FROM job WHERE p=? AND token=?", {request::need(d, "p"), token}).fetchone())
    return std::nullopt;
  Prepared out;
  std::tie(out.result, out.plans) = build(c, d, 0);
  out.ends.reserve(out.plans.size());
  for (const Planned& p : out.plans) {
    out.records += db::dump(record(p));
    out.ends.push_back(out.records.size());
  }
  return out;
}

Json save_plan(db::Conn& c, const Json& d, bool launch, std::int64_t offset, const Prepared* ready) {
  std::string token;
  if (launch) {
    db::writable(c, request::need(d, "p"));
    token = db::text(json::get(d, "token"), TOKEN_LIMIT);
    auto cur = c.execute("SELECT id,config FROM job WHERE p=? AND token=?", {d["p"], token});
    if (auto row = cur.fetchone()) {
      // The job of a token already used, whatever the request holds now.
      Json reply = db::read((*row)["config"], Json::object());
      if (!reply.is_object()) reply = Json::object();
      reply["id"] = (*row)["id"];
      return reply;
    }
  }
  // Every check runs again here, on the rows as they are now; records made
  // beforehand are used only when this planning gives the same plan.
  auto [result, plans] = build(c, d, offset);
  if (!launch) return result;
  if (ready && (db::dump(ready->result) != db::dump(result) || !same_rows(ready->plans, plans))) ready = nullptr;

  const Json& pid = d["p"];
  Json snapshot;
  if (json::truthy(json::get(d, "replacementSamples"))) {
    // A re-test batch is analysed against its source job's catalogue, as
    // that job stored it; all its sources come from that one job.
    Json row = db::one(c, "SELECT snapshot FROM job WHERE p=? AND id=?", {pid, plans.front().source["job"]});
    snapshot = db::read(row["snapshot"], Json::object());
  } else {
    snapshot = catalog::snapshot(c, pid);
  }
  if (json::truthy(result["edition"]) && snapshot.is_object())
    snapshot["questions"] = editions::scope(c, d)["questions"];

  const Json& raw_name = json::get(d, "name");
  std::string name = db::text(json::truthy(raw_name) ? raw_name : Json(DEFAULT_NAME), 200);
  Json config = result;
  config["groups"] = json::get(d, "groups");
  c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
            {pid, name, token, db::now(), db::dump(config), db::dump(snapshot)});
  const std::int64_t job = c.lastrowid();
  c.execute("INSERT INTO job_limit(job,cap) VALUES(?,?)", {job, result["budget"]});

  // Rows go in a hundred to a statement: inside a transaction each
  // statement journals every page it is the first to change, so one
  // statement per row would copy the index pages it touches again for each
  // of up to 20,000 rows. Without records made beforehand, each is made and
  // serialised as its row is bound.
  constexpr std::size_t ROWS = 100;
  db::Args args;
  for (std::size_t next = 0; next < plans.size();) {
    const std::size_t n = std::min(ROWS, plans.size() - next);
    std::string sql = "INSERT INTO sample(job,q,account,platform,model,round,due,config,state) VALUES";
    args.clear();
    for (std::size_t i = 0; i < n; ++i, ++next) {
      const Planned& p = plans[next];
      sql += i ? ",(?,?,?,?,?,?,?,?,'queued')" : "(?,?,?,?,?,?,?,?,'queued')";
      args.insert(args.end(), {job, p.q, p.route->account, p.route->platform, p.route->model, p.round, p.due,
                               ready ? Json(ready->record(next)) : Json(db::dump(record(p)))});
    }
    c.execute(sql, args);
  }
  editions::register_schedule(c, d, job, result["repeatSeconds"].get<std::int64_t>(), plans.front().due);

  Json reply = {{"id", job}};
  for (const auto& [key, value] : result.items()) reply[key] = value;
  return reply;
}

}  // namespace detail

Json save_plan(db::Conn& c, const Json& d, bool launch, std::int64_t offset) {
  return detail::save_plan(c, d, launch, offset, nullptr);
}

Json plan(const Json& d, bool launch) {
  // The ids are read first, so that a malformed one is refused before
  // anything is planned. A replaced sample that is not set (false included)
  // names none.
  request::checked_id(request::need(d, "p"));
  request::checked_id(json::get(d, "edition"));
  if (const Json& replaced = json::get(d, "replacementFor"); json::truthy(replaced)) request::id(replaced);
  if (!launch) return db::db(false, [&](db::Conn& c) { return save_plan(c, d, false, 0); });
  // The plan and its route records are made first in a read transaction,
  // so that the write transaction, which plans again to check, mostly
  // inserts. A failure here is left for the write transaction to decide.
  std::optional<detail::Prepared> ready;
  try {
    ready = db::db(false, [&](db::Conn& c) { return detail::prepare(c, d); });
  } catch (const std::exception&) {
    ready.reset();
  }
  return db::db(true, [&](db::Conn& c) { return detail::save_plan(c, d, true, 0, ready ? &*ready : nullptr); });
}

}  // namespace tav::plan
