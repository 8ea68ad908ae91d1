// The admission steps of one paid call — spacing, the stop test, tokens per
// minute — and the budget test that opens its cost ticket (see
// metering/meter.h). Run by the sampling queue and by auxiliary inside one
// write transaction of theirs.
#include <algorithm>
#include <stdexcept>

#include "sampling/followup.h"
#include "metering/meter.h"
#include "metering/meter_internal.h"

namespace tav::meter {

double limit_of(const Json& limits, std::string_view key, double dflt) {
  const Json& v = json::get(limits, key);
  if (v.is_null()) return dflt;
  if (!json::is_number(v)) throw TypeError("连接限额格式无效");
  return v.get<double>();
}

std::string text_or(const Json& cfg, std::string_view key, std::string_view dflt) {
  const Json& v = json::get(cfg, key);
  if (v.is_null()) return std::string(dflt);
  if (v.is_string()) return v.get<std::string>();
  return json::text_form(v);
}

double interval(const Json& limit) {
  double qps = limit_of(limit, "qps");
  double per_second = qps != 0 ? 1.0 / qps : 0.0;
  json::need(limit, "rpm");
  double rpm = limit_of(limit, "rpm");
  if (rpm == 0) throw std::domain_error("division by zero");
  return std::max(per_second, 60.0 / rpm);
}

void check_stop(const StopEvent* stop) {
  if (stop && stop->is_set()) throw Stopping();
}

bool quota_ready(db::Conn& c, std::int64_t account, const Json& limits, const Json& cfg, std::int64_t length,
                 double ts) {
  double tpm = limit_of(limits, "tpm");
  if (tpm == 0) return true;
  auto cur = c.execute(
      "SELECT coalesce(sum(f.tokens),0),count(*) FROM request_cost r JOIN request_profile f ON r.id=f.ticket "
      "WHERE r.account=? AND r.created>?",
      {account, ts - 60});
  cur.next();
  double total = cur[0].get<double>();
  std::int64_t n = cur[1].get<std::int64_t>();
  if (n == 0) return true;  // an empty window admits any single call, even one above tpm
  TokenRange r = token_range(cfg, length);
  return total + double(r.input_high) + double(r.output_high) <= tpm;
}

double spent(db::Conn& c, std::int64_t job) {
  // The running total that the request_cost triggers keep, instead of a sum
  // over every ticket of the job on each reservation.
  auto row = c.execute("SELECT total FROM job_spend WHERE job=?", {job});
  if (!row.next()) return 0.0;
  return json::is_number(row[0]) ? row[0].get<double>() : 0.0;
}

std::optional<std::int64_t> reserve(db::Conn& c, std::int64_t account, std::optional<std::int64_t> job,
                                    std::optional<std::int64_t> sid, std::string_view kind, const Json& config,
                                    std::int64_t length) {
  const Json& given = json::get(config, "prices");
  Json prices = given.is_object() ? given : Json::object();
  Bounds b = bounds(config, length, prices);
  if (job && *job != 0) {
    auto cap_row = c.execute("SELECT cap FROM job_limit WHERE job=?", {*job});
    if (cap_row.next() && json::is_number(cap_row[0]) && cap_row[0].get<double>() > 0) {
      double cap = cap_row[0].get<double>();
      if (!b.missing.empty() || spent(c, *job) + b.high > cap + 1e-12) {
        if (json::get(config, "purpose") == "extension") followup::budget_blocked(c, *job);
        c.execute("INSERT OR REPLACE INTO job_pause_reason VALUES(?,?)", {*job, "budget"});
        c.execute("UPDATE job SET paused=1 WHERE id=?", {*job});
        return std::nullopt;
      }
    }
  }
  auto opt = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); };
  c.execute(
      "INSERT INTO request_cost(account,job,sample,kind,reserve,state,created) VALUES(?,?,?,?,?,'running',?)",
      {account, opt(job), opt(sid), std::string(kind), b.missing.empty() ? Json(b.high) : Json(), db::now()});
  std::int64_t ticket = c.lastrowid();
  TokenRange r = token_range(config, length);
  c.execute("INSERT INTO request_profile VALUES(?,?,?,?,?)",
            {ticket, text_or(config, "model", ""), text_or(config, "mode", "off"),
             text_or(config, "thinking", "default"), r.input_high + r.output_high});
  return ticket;
}

}  // namespace tav::meter
