// Job rows of the workspace state: the project's jobs changed after a job
// revision, each with its billing summary per currency and pricing basis,
// pause reason and budget cap. Read inside the state document's transaction.
#include <map>

#include "base/log.h"
#include "metering/usage.h"
#include "sampling/followup.h"
#include "views/report.h"

namespace tav::report {
namespace {

constexpr const char* SCOPE = "SELECT job FROM dashboard_job WHERE p=? AND rev>?";

std::string in_scope(const std::string& head, const std::string& tail = "") {
  return head + "(" + SCOPE + ")" + tail;
}

// Follow-up plans join the rows here (the follow-up module's decoration).
Json decorate_followups(db::Conn& c, Json jobs) {
  followup::decorate_jobs(c, jobs);
  return jobs;
}

// A JSON column parsed, or nothing (logged) when it holds no JSON: one bad row
// must not keep the workspace from loading.
std::optional<Json> parsed(const Json& column, const Json& dflt, const char* what, const Json& id) {
  try {
    return db::read(column, dflt);
  } catch (const std::exception& e) {
    log::warning("zelkor", std::string(what) + " " + json::dump(id) + " 的 JSON 无法读取：" + e.what());
    return std::nullopt;
  }
}

// One call's charge added to its job's summary: to the entry of its currency
// and basis, or, without a charge, to the calls that cannot be told.
void count_charge(Json& summary, const Json& charge, const Json& state, const Json& reserve = nullptr) {
  const Json& currency = json::get(charge, "currency");
  const Json& basis = json::get(charge, "basis");
  const Json& amount = json::get(charge, "amount");
  if (!charge.is_object() || !charge.contains("currency") || !charge.contains("basis") || !json::is_number(amount)) {
    summary["unknownCharges"] = summary["unknownCharges"].get<std::int64_t>() + 1;
    // A call that ended without a reply may have been charged all the same.
    if (state == "uncertain") {
      summary["uncertainCharges"] = json::as_int(json::get(summary, "uncertainCharges")).value_or(0) + 1;
      // What the budget keeps counting for it: the reservation made when it was sent.
      if (json::is_number(reserve)) {
        const Json& held = json::get(summary, "uncertainReserve");
        summary["uncertainReserve"] = usage::add(held.is_null() ? Json(0) : held, reserve);
      }
    }
    return;
  }
  Json* entry = nullptr;
  for (auto& e : summary["charges"])
    if (e["currency"] == currency && e["basis"] == basis) {
      entry = &e;
      break;
    }
  if (!entry) {
    summary["charges"].push_back(Json{{"currency", currency}, {"basis", basis}, {"amount", 0}});
    entry = &summary["charges"].back();
  }
  (*entry)["amount"] = usage::add((*entry)["amount"], amount);
}

// The billing summaries of the jobs in scope, from their cost tickets.
std::map<std::int64_t, Json> ticket_billing(db::Conn& c, const db::Args& scope_args) {
  // Malformed usage texts would fail json_extract for the whole statement, so
  // they are summed as if they held no estimate.
  std::map<std::int64_t, Json> billing;
  for (auto& row : db::rows(c,
                            in_scope("SELECT job,count(id) AS requests,sum(coalesce(settled,CASE WHEN json_valid(usage) "
                                     "THEN json_extract(usage,'$.estimated_cost') END,reserve,0)) AS amount,\n"
                                     "        sum(settled IS NULL) AS estimated,sum(settled IS NULL AND (CASE WHEN "
                                     "json_valid(usage) THEN json_extract(usage,'$.estimated_cost') END) IS NULL AND "
                                     "reserve IS NULL) AS unpriced FROM request_cost\n        WHERE job IN ",
                                     " GROUP BY job"),
                            scope_args)) {
    row["charges"] = Json::array();
    row["unknownCharges"] = 0;
    billing.emplace(row["job"].get<std::int64_t>(), std::move(row));
  }
  auto tickets = c.execute(in_scope("SELECT id,job,settled,reserve,usage,state FROM request_cost WHERE job IN ", " ORDER BY id"),
                           scope_args);
  while (tickets.next()) {
    auto found = billing.find(tickets["job"].get<std::int64_t>());
    if (found == billing.end()) continue;
    std::optional<Json> usage = parsed(tickets["usage"], Json::object(), "费用记录", tickets["id"]);
    Json charge = usage && usage->is_object() ? usage::saved_charge(*usage, tickets["settled"]) : Json();
    // A settled ticket's reserve no longer counts against the budget.
    count_charge(found->second, charge, tickets["state"], tickets["settled"].is_null() ? tickets["reserve"] : Json());
  }
  return billing;
}

// The demo project's calls were never metered: its usage report prices its
// samples' recorded usage by the demo rule, so its jobs' billing is read the
// same way (every sample one call), and the jobs and the usage page tell the
// same calls. What a budget would count is the CNY charges (budgets are CNY);
// a call without a charge has nothing settled and no reserve.
std::map<std::int64_t, Json> demo_billing(db::Conn& c, const db::Args& scope_args) {
  std::map<std::int64_t, Json> billing;
  auto calls = c.execute(
      in_scope("SELECT s.id,s.job,s.account,s.state,s.model,"
               "CASE WHEN json_valid(s.info) AND json_type(s.info,'$.usage')='object' THEN json_extract(s.info,'$.usage')"
               " END AS usage,CASE WHEN json_valid(s.config) THEN json_extract(s.config,'$.mode') END AS net"
               " FROM sample s WHERE s.job IN ",
               " ORDER BY s.id"),
      scope_args);
  while (calls.next()) {
    const std::int64_t job = calls["job"].get<std::int64_t>();
    auto [at, fresh] = billing.try_emplace(job);
    Json& summary = at->second;
    if (fresh)
      summary = Json{{"job", job},       {"requests", 0},          {"amount", 0},          {"estimated", 0},
                     {"unpriced", 0},    {"charges", Json::array()}, {"unknownCharges", 0}};
    summary["requests"] = summary["requests"].get<std::int64_t>() + 1;
    std::optional<Json> usage = parsed(calls["usage"], Json::object(), "演示样本用量", calls["id"]);
    Json u = usage && usage->is_object() ? *usage : Json::object();
    const Json charge = usage::demo_call_charge(u, calls["account"], calls["model"], calls["net"]);
    if (charge.is_null()) {
      summary["estimated"] = summary["estimated"].get<std::int64_t>() + 1;
      summary["unpriced"] = summary["unpriced"].get<std::int64_t>() + 1;
    } else if (charge["currency"] == "CNY") {
      summary["amount"] = usage::add(summary["amount"], charge["amount"]);
    }
    count_charge(summary, charge, calls["state"]);
  }
  return billing;
}

}  // namespace

Json job_rows(db::Conn& c, std::int64_t p, std::int64_t since) {
  const db::Args scope_args{p, since};
  Json jobs = db::rows(c, in_scope("SELECT id,name,created,paused,config FROM job WHERE id IN ", " ORDER BY created DESC,id DESC"),
                       scope_args);
  if (jobs.empty()) return jobs;

  std::map<std::int64_t, Json> billing = json::truthy(db::one(c, "SELECT demo FROM project WHERE id=?", {p})["demo"])
                                              ? demo_billing(c, scope_args)
                                              : ticket_billing(c, scope_args);
  std::map<std::int64_t, Json> reasons;
  for (const auto& r : db::rows(c, in_scope("SELECT job,reason FROM job_pause_reason WHERE job IN "), scope_args))
    reasons[r["job"].get<std::int64_t>()] = r["reason"];
  std::map<std::int64_t, Json> caps;
  for (const auto& r : db::rows(c, in_scope("SELECT job,cap FROM job_limit WHERE job IN "), scope_args))
    caps[r["job"].get<std::int64_t>()] = r["cap"];

  for (auto& job : jobs) {
    std::int64_t id = job["id"].get<std::int64_t>();
    job["config"] = parsed(job["config"], nullptr, "任务配置", job["id"]).value_or(nullptr);
    auto b = billing.find(id);
    job["billing"] = b != billing.end() ? b->second : Json::object();
    bool paused = json::truthy(job["paused"]);
    auto r = reasons.find(id);
    job["pauseReason"] = !paused ? Json("") : r != reasons.end() ? r->second : Json("manual");
    auto cap = caps.find(id);
    job["budget"] = cap != caps.end() ? cap->second : Json(0);
  }
  return decorate_followups(c, std::move(jobs));
}

}  // namespace tav::report
