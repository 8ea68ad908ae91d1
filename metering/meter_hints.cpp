// Queue hints: for each account, the due head sample and whether the
// concurrency or tokens-per-minute limit holds it back (see
// metering/meter.h). Read-only, at most three queries for any number of
// accounts.
#include <map>

#include "base/clock.h"
#include "metering/meter.h"
#include "metering/meter_internal.h"

namespace tav::meter {
namespace {

// Builds a map from account id to a hint that names the job of the account's due head sample and,
// when a limit holds it back, which limit. Heads are read first, and with none at all the other
// two queries are skipped. The 60-second token window is read only when some account with a head
// has a free slot and a nonzero tpm. The maps share the text form of the account id as key.
// Concurrency is tested before tokens, and the single-account function wraps the same path.
struct Window {
  double tokens = 0;
  std::int64_t count = 0;
  Json earliest;
};

std::string key_of(const Json& id) { return json::text_form(id); }

double number_or(const Json& v, double dflt) { return json::is_number(v) ? v.get<double>() : dflt; }

}  // namespace

Json queue_hints(db::Conn& c, const Json& accounts) {
  Json result = Json::object();
  if (!accounts.is_array() || accounts.empty()) return result;

  std::map<std::string, Json> heads;
  auto head_rows = c.execute(
      "SELECT account, job, id, config, prompt_length FROM (\n"
      "SELECT s.account, s.job, s.id, s.config, length(q.body) AS prompt_length,\n"
      "ROW_NUMBER() OVER (PARTITION BY s.account ORDER BY s.due, s.id) AS rn\n"
      "FROM sample s\n"
      "JOIN job j ON j.id=s.job\n"
      "JOIN project p ON p.id=j.p\n"
      "JOIN question q ON q.id=s.q\n"
      "WHERE s.state='queued' AND j.paused=0 AND p.demo=0 AND s.due<=?\n"
      ") WHERE rn=1",
      {db::now()});
  while (auto row = head_rows.fetchone()) {
    std::string id = key_of((*row)["account"]);  // before the row is moved from
    heads[id] = std::move(*row);
  }
  if (heads.empty()) {
    for (const auto& acc : accounts) result[key_of(json::get(acc, "id"))] = Json::object();
    return result;
  }

  std::map<std::string, double> running;
  auto running_rows = c.execute("SELECT account, count(*) FROM request_cost WHERE state='running' GROUP BY account");
  while (running_rows.next()) running[key_of(running_rows[0])] = running_rows[1].get<double>();

  double ts = clock::time();
  bool windows_needed = false;
  for (const auto& acc : accounts) {
    std::string id = key_of(json::get(acc, "id"));
    if (!heads.count(id)) continue;
    const Json& limits = json::get(acc, "limits");
    // running[id] inserts 0 for an account without running tickets, so a missing entry means all
    // its slots are free.
    if (running[id] < json::need(limits, "concurrency").get<double>() && limit_of(limits, "tpm") != 0) {
      windows_needed = true;
    }
  }
  std::map<std::string, Window> windows;
  if (windows_needed) {
    auto cur = c.execute(
        "SELECT r.account, coalesce(sum(f.tokens),0), count(*), min(r.created)\n"
        "FROM request_cost r JOIN request_profile f ON r.id=f.ticket\n"
        "WHERE r.created>?\n"
        "GROUP BY r.account",
        {ts - 60});
    while (cur.next()) windows[key_of(cur[0])] = Window{cur[1].get<double>(), cur[2].get<std::int64_t>(), cur[3]};
  }

  for (const auto& acc : accounts) {
    std::string id = key_of(json::get(acc, "id"));
    auto head = heads.find(id);
    if (head == heads.end()) {
      result[id] = Json::object();
      continue;
    }
    Json hint{{"job", head->second["job"]}};
    const Json& limits = json::get(acc, "limits");
    double tpm = limit_of(limits, "tpm");
    if (running[id] >= json::need(limits, "concurrency").get<double>()) {
      hint["blocked"] = "concurrency";
    } else if (tpm != 0) {
      Json cfg = db::read(head->second["config"], Json::object());
      const Json& given = json::get(cfg, "promptLength");
      std::int64_t length = json::is_number(given) ? given.get<std::int64_t>()
                                                   : number_or(head->second["prompt_length"], 0);
      TokenRange r = token_range(cfg, length);
      const Window& w = windows[id];
      // An empty window admits a call of any size; otherwise a call estimated above tpm could
      // never start. Reaching tpm exactly is allowed: with tpm 2100, 600 tokens in the window and
      // an upper estimate of 300 + 1200, the sum passes, and one token more blocks.
      if (w.count >= 1 && w.tokens + double(r.input_high) + double(r.output_high) > tpm) {
        hint["blocked"] = "tpm";
        // The window holds tickets with created > now - 60, so the oldest leaves it at created +
        // 60: created at 1000, it is worth checking again at 1060.
        if (json::truthy(w.earliest)) hint["nextCheck"] = w.earliest.get<std::int64_t>() + 60;
      }
    }
    result[id] = std::move(hint);
  }
  return result;
}

// An account row may carry its limits as JSON text, which is parsed into a copy because
// queue_hints reads them as an object.
Json queue_hint(db::Conn& c, const Json& acc) {
  Json copy = acc;
  if (json::get(acc, "limits").is_string()) copy["limits"] = db::read(acc["limits"]);
  Json hints = queue_hints(c, Json::array({copy}));
  return json::get(hints, key_of(json::get(acc, "id")));
}

}  // namespace tav::meter
