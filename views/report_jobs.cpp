// Job rows of the workspace state: the project's jobs changed after a job
// revision, each with its billing summary per currency and pricing basis,
// pause reason and budget cap. Read inside the state document's transaction.
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/fs.h"
#include "base/log.h"
#include "metering/usage.h"
#include "sampling/followup.h"
#include "views/dashboard.h"
#include "views/report.h"

namespace tav::report {
namespace {

constexpr const char* SCOPE = "SELECT job FROM dashboard_job WHERE p=? AND rev>?";

// The jobs a billing pass reads: a subquery and its arguments.
struct Scope {
  std::string sql;
  db::Args args;
};

std::string in_scope(const Scope& scope, const std::string& head, const std::string& tail = "") {
  return head + "(" + scope.sql + ")" + tail;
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
std::map<std::int64_t, Json> ticket_billing(db::Conn& c, const Scope& scope) {
  // Malformed usage texts would fail json_extract for the whole statement, so
  // they are summed as if they held no estimate.
  std::map<std::int64_t, Json> billing;
  for (auto& row : db::rows(c,
                            in_scope(scope, "SELECT job,count(id) AS requests,sum(coalesce(settled,CASE WHEN json_valid(usage) "
                                     "THEN json_extract(usage,'$.estimated_cost') END,reserve,0)) AS amount,\n"
                                     "        sum(settled IS NULL) AS estimated,sum(settled IS NULL AND (CASE WHEN "
                                     "json_valid(usage) THEN json_extract(usage,'$.estimated_cost') END) IS NULL AND "
                                     "reserve IS NULL) AS unpriced FROM request_cost\n        WHERE job IN ",
                                     " GROUP BY job"),
                            scope.args)) {
    row["charges"] = Json::array();
    row["unknownCharges"] = 0;
    billing.emplace(row["job"].get<std::int64_t>(), std::move(row));
  }
  auto tickets = c.execute(
      in_scope(scope, "SELECT id,job,settled,reserve,usage,state FROM request_cost WHERE job IN ", " ORDER BY id"),
      scope.args);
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
std::map<std::int64_t, Json> demo_billing(db::Conn& c, const Scope& scope) {
  std::map<std::int64_t, Json> billing;
  auto calls = c.execute(
      in_scope(scope, "SELECT s.id,s.job,s.account,s.state,s.model,"
               "CASE WHEN json_valid(s.info) AND json_type(s.info,'$.usage')='object' THEN json_extract(s.info,'$.usage')"
               " END AS usage,CASE WHEN json_valid(s.config) THEN json_extract(s.config,'$.mode') END AS net"
               " FROM sample s WHERE s.job IN ",
               " ORDER BY s.id"),
      scope.args);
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

// Billing summaries as last read, by job, for one database (its epoch, new at
// every start): each holds while its job's dashboard_job revision does, which
// every change of the job, its cap or its cost tickets renews, and, in the
// demo project, whose billing reads the samples, while the project's newest
// sample revision does too (every change of a sample renews its row). A
// year's jobs would otherwise read every call again for each full state, a
// few seconds before its first byte. Cleared when full.
struct Billed {
  std::int64_t rev = 0;
  std::int64_t samples = 0;
  std::optional<Json> summary;  // none: the job has no calls
};
constexpr std::size_t BILLED_LIMIT = 20000;
std::mutex billed_mu;
std::string billed_epoch;
std::unordered_map<std::int64_t, Billed> billed;
// Changes of the table, and the count when it was last written or read back.
std::uint64_t billed_changes = 0, billed_saved = 0;
// A kept table's file: at most BILLED_LIMIT summaries of a few hundred bytes.
constexpr std::uintmax_t BILLED_FILE_LIMIT = 64u << 20;
constexpr std::size_t BILLED_FILE_VALUES = 4'000'000;

std::int64_t handed_out(db::Conn& c, const char* table) {
  return db::one(c, std::string("SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name='") + table +
                        "'),0) AS s")["s"]
      .get<std::int64_t>();
}

std::map<std::int64_t, Json> billing_of(db::Conn& c, std::int64_t p, std::int64_t since) {
  // A project gone meanwhile (its jobs with it) has no billing.
  const Json project = db::rows(c, "SELECT demo FROM project WHERE id=?", {p});
  if (project.empty()) return {};
  const bool demo = json::truthy(project[0]["demo"]);
  const std::string epoch = dashboard::epoch(c);
  const std::int64_t samples =
      demo ? db::one(c, "SELECT coalesce(max(rev),0) AS r FROM dashboard_sample WHERE p=?", {p})["r"].get<std::int64_t>()
           : 0;
  std::map<std::int64_t, Json> billing;
  std::unordered_map<std::int64_t, std::int64_t> unread;  // job -> its revision
  std::vector<std::pair<std::int64_t, std::int64_t>> revs;
  for (auto cur = c.execute("SELECT job,rev FROM dashboard_job WHERE p=? AND rev>?", {p, since}); cur.next();)
    revs.emplace_back(cur[0].get<std::int64_t>(), cur[1].get<std::int64_t>());
  {
    std::lock_guard<std::mutex> lock(billed_mu);
    if (billed_epoch != epoch) {
      billed.clear();
      billed_epoch = epoch;
    }
    for (const auto& [job, rev] : revs) {
      auto it = billed.find(job);
      if (it == billed.end() || it->second.rev != rev || it->second.samples != samples)
        unread.emplace(job, rev);
      else if (it->second.summary)
        billing.emplace(job, *it->second.summary);
    }
  }
  if (unread.empty()) return billing;
  Json ids = Json::array();
  for (const auto& u : unread) ids.push_back(u.first);
  const Scope scope{"SELECT value FROM json_each(?)", {ids.dump()}};
  std::map<std::int64_t, Json> fresh = demo ? demo_billing(c, scope) : ticket_billing(c, scope);
  {
    std::lock_guard<std::mutex> lock(billed_mu);
    // A project of more jobs than the table holds is read whole each time, as before it was kept.
    if (billed_epoch == epoch && unread.size() <= BILLED_LIMIT) {
      if (billed.size() + unread.size() > BILLED_LIMIT) billed.clear();
      ++billed_changes;
      for (const auto& [job, rev] : unread) {
        auto f = fresh.find(job);
        billed[job] = Billed{rev, samples, f == fresh.end() ? std::nullopt : std::optional<Json>(f->second)};
      }
    }
  }
  billing.merge(fresh);
  return billing;
}

}  // namespace

void keep_billing(db::Conn& c, std::int64_t p) { billing_of(c, p, 0); }

bool save_billing(const std::filesystem::path& path) {
  Json rows = Json::array();
  std::string epoch;
  std::uint64_t version = 0;
  {
    std::lock_guard<std::mutex> lock(billed_mu);
    if (billed_changes == billed_saved || billed_epoch.empty()) return false;
    version = billed_changes;
    epoch = billed_epoch;
    for (const auto& [job, b] : billed) rows.push_back(Json::array({job, b.rev, b.samples, b.summary.value_or(nullptr)}));
  }
  fs::atomic_write(path, json::dump(Json{{"epoch", epoch}, {"jobs", std::move(rows)}}));
  std::lock_guard<std::mutex> lock(billed_mu);
  billed_saved = std::max(billed_saved, version);
  return true;
}

std::optional<std::size_t> load_billing(db::Conn& c, const std::filesystem::path& path,
                                        const std::string& written_under) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > BILLED_FILE_LIMIT || written_under.empty()) return std::nullopt;
  std::optional<std::string> text = fs::read_file_if_exists(path);
  if (!text) return std::nullopt;
  Json doc;
  try {
    doc = json::parse_bounded(*text, BILLED_FILE_VALUES);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object() || json::get(doc, "epoch") != written_under || !json::get(doc, "jobs").is_array() ||
      doc["jobs"].size() > BILLED_LIMIT)
    return std::nullopt;
  // Revisions are handed out once per database: a file naming one past the
  // database's is another database's.
  const std::int64_t jobs_out = handed_out(c, "dashboard_job"), samples_out = handed_out(c, "dashboard_sample");
  std::unordered_map<std::int64_t, Billed> rows;
  for (const Json& r : doc["jobs"]) {
    if (!r.is_array() || r.size() != 4 || !r[0].is_number_integer() || !r[1].is_number_integer() ||
        !r[2].is_number_integer() || !(r[3].is_object() || r[3].is_null()))
      return std::nullopt;
    const std::int64_t rev = r[1].get<std::int64_t>(), samples = r[2].get<std::int64_t>();
    if (rev > jobs_out || samples > samples_out) return std::nullopt;
    rows[r[0].get<std::int64_t>()] = Billed{rev, samples, r[3].is_null() ? std::nullopt : std::optional<Json>(r[3])};
  }
  const std::string current = dashboard::epoch(c);
  std::lock_guard<std::mutex> lock(billed_mu);
  billed_epoch = current;
  billed = std::move(rows);
  // Unsaved: written again under this start's epoch, the next start's to take.
  ++billed_changes;
  return billed.size();
}

Json job_rows(db::Conn& c, std::int64_t p, std::int64_t since) {
  const Scope scope{SCOPE, {p, since}};
  Json jobs = db::rows(c, in_scope(scope, "SELECT id,name,created,paused,config FROM job WHERE id IN ", " ORDER BY created DESC,id DESC"),
                       scope.args);
  if (jobs.empty()) return jobs;

  std::map<std::int64_t, Json> billing = billing_of(c, p, since);
  std::map<std::int64_t, Json> reasons;
  for (const auto& r : db::rows(c, in_scope(scope, "SELECT job,reason FROM job_pause_reason WHERE job IN "), scope.args))
    reasons[r["job"].get<std::int64_t>()] = r["reason"];
  std::map<std::int64_t, Json> caps;
  for (const auto& r : db::rows(c, in_scope(scope, "SELECT job,cap FROM job_limit WHERE job IN "), scope.args))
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
