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

}  // namespace

Json job_rows(db::Conn& c, std::int64_t p, std::int64_t since) {
  const db::Args scope_args{p, since};
  Json jobs = db::rows(c, in_scope("SELECT id,name,created,paused,config FROM job WHERE id IN ", " ORDER BY created DESC,id DESC"),
                       scope_args);
  if (jobs.empty()) return jobs;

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
  auto tickets = c.execute(in_scope("SELECT id,job,settled,usage,state FROM request_cost WHERE job IN ", " ORDER BY id"),
                           scope_args);
  while (tickets.next()) {
    auto found = billing.find(tickets["job"].get<std::int64_t>());
    if (found == billing.end()) continue;
    Json& summary = found->second;
    std::optional<Json> usage = parsed(tickets["usage"], Json::object(), "费用记录", tickets["id"]);
    Json charge = usage && usage->is_object() ? usage::saved_charge(*usage, tickets["settled"]) : Json();
    const Json& currency = json::get(charge, "currency");
    const Json& basis = json::get(charge, "basis");
    const Json& amount = json::get(charge, "amount");
    if (!charge.is_object() || !charge.contains("currency") || !charge.contains("basis") || !json::is_number(amount)) {
      summary["unknownCharges"] = summary["unknownCharges"].get<std::int64_t>() + 1;
      // A call that ended without a reply may have been charged all the same.
      if (tickets["state"] == "uncertain")
        summary["uncertainCharges"] = json::as_int(json::get(summary, "uncertainCharges")).value_or(0) + 1;
      continue;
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
