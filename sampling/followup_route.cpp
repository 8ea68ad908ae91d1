// Route identity of model connections, the dispatch guard of follow-up
// samples and the two budget hooks (see sampling/followup.h). Called by the
// sampling queue's claim, the judge settings, the cost meter's reservation
// and the queue's budget action, always inside their transactions.
#include "base/errors.h"
#include "sampling/followup.h"
#include "sampling/followup_internal.h"

namespace tav::followup {

namespace {
constexpr const char* ROUTE_KEYS[] = {"id", "kind", "base"};
}  // namespace

Json connection(const Json& account) {
  return Json{{"id", json::need(account, "id")},
              {"name", json::need(account, "name")},
              {"kind", json::need(account, "kind")},
              {"base", json::need(account, "base")}};
}

bool same_route(const Json& saved, const Json& current) {
  for (const char* key : ROUTE_KEYS) {
    if (json::get(saved, key) != json::need(current, key)) return false;
  }
  return true;
}

bool offers_model(const Json& account, const Json& model) {
  const Json& stored = json::get(account, "models");
  Json models = stored.is_array() ? stored : db::read(stored, Json::array());
  if (!models.is_array()) return false;
  for (const auto& m : models) {
    if (m == model) return true;
  }
  return false;
}

bool ready_to_dispatch(db::Conn& c, const Json& sample, const Json& cfg, const Json& account) {
  if (json::get(cfg, "purpose") != "extension") return true;
  if (same_route(json::need(cfg, "connection"), account) && offers_model(account, json::get(sample, "model"))) {
    return true;
  }
  const Json& job = json::need(sample, "job");
  c.execute("UPDATE job SET paused=1 WHERE id=?", {job});
  c.execute("UPDATE followup_plan SET reason=? WHERE job=?", {ROUTE_CHANGED_HOLD, job});
  return false;
}

void budget_blocked(db::Conn& c, std::int64_t job) {
  c.execute("UPDATE followup_plan SET reason=? WHERE job=? AND status IN ('fixed','running') AND reason!=?",
            {BUDGET_HOLD, job, BUDGET_HOLD});
}

void validate_cap(db::Conn& c, std::int64_t job, double value) {
  if (value != 0) return;
  if (c.execute("SELECT 1 FROM followup_plan WHERE job=? AND automatic=1", {job}).fetchone()) {
    throw ValueError(CAP_REQUIRED);
  }
}

}  // namespace tav::followup
