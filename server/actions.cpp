// The action table. Direct entries hand the request object to a module's
// operation; adapters pick values out of it first; stoppable entries also get
// the server's stop event.
#include "server/actions.h"

#include <map>
#include <stdexcept>
#include <string>

#include "analysis/positions.h"
#include "analysis/question_meta.h"
#include "analysis/reanalysis.h"
#include "analysis/signals.h"
#include "base/errors.h"
#include "catalog/bulk.h"
#include "catalog/catalog.h"
#include "catalog/portfolio.h"
#include "metering/usage.h"
#include "models/adapters.h"
#include "release/installer.h"
#include "release/release.h"
#include "sampling/followup.h"
#include "sampling/queue/queue.h"
#include "release/telemetry.h"
#include "sampling/plan.h"
#include "sampling/editions.h"
#include "views/diagnostics.h"
#include "views/report.h"
#include "watch/watch.h"

namespace tav::server {
namespace {

// Turns action names into callable handlers. The table is put together from a list of names, which
// fixes its order, and two maps from name to function, one for plain operations and one for those
// that take a stop event. Both kinds end up behind the same handler signature, so a caller looks a
// name up and calls the result without knowing which kind it got. The table is made on first use,
// kept for the rest of the process and shared by every lookup. Errors from an operation pass
// through to the caller, as nothing here catches them.
std::vector<Action> build() {
  // The order here is the order of the table, since the maps below sort by key. A name added to a
  // map but not to this list gets no entry, and the test of the table compares names and order one
  // by one.
  static const char* names[] = {
      "update_channel", "update_site", "installer_check", "installer_upgrade", "tariff",
      "portfolio", "telemetry", "question_meta", "position_review", "content_change",
      "source_review", "followup_estimate", "followup_launch", "followup_stop", "export_rows",
      "check_update", "prepare_update", "model_price", "entity_edit", "edition", "schedule",
      "alert", "reanalyze", "bulk", "quick", "project", "line", "entity", "questions",
      "connection_presets", "model_discovery", "connection", "probe", "judge_config",
      "estimate", "launch", "control", "paste", "review", "judge", "site", "site_scope",
      "check", "article_preview", "post", "event"};
  // The values are plain function pointers, so the lambdas below must stay without captures, or
  // they no longer convert.
  const std::map<std::string, Json (*)(const Json&)> direct{
      {"question_meta", observation::edit},
      {"position_review", positions::review},
      {"model_price", catalog::model_price},
      {"entity_edit", catalog::entity_edit},
      {"project", catalog::project_create},
      {"line", catalog::line_create},
      {"entity", catalog::entity_create},
      {"questions", catalog::question_create},
      {"connection_presets", catalog::add_preset_models},
      {"connection", catalog::account_save},
      {"model_discovery", adapters::discover_models},
      {"tariff", usage::save_rate},
      {"followup_estimate", followup::estimate},
      {"followup_launch", followup::launch},
      {"followup_stop", followup::stop},
      {"judge_config", catalog::judge_config},
      {"portfolio", portfolio::save},
      {"bulk", bulk::upload},
      {"alert", signals::settings},
      {"reanalyze", reanalysis::refresh},
      {"site", watch::add_site},
      {"site_scope", watch::change_scope},
      {"check", watch::check},
      {"article_preview", watch::article_preview},
      {"post", watch::add_post},
      {"event", watch::manage_event},
      {"content_change", diagnostics::record_change},
      {"source_review", diagnostics::review_source},
      {"control", queue::control},
      {"paste", queue::paste},
      {"review", queue::review},
      {"telemetry", telemetry::consent},
      {"update_site",
       [](const Json& r) -> Json {
         const Json& site = json::get(r, "site");
         // A site that is no text is refused like any malformed address.
         if (json::truthy(site) && !site.is_string()) release::validate_hub_site("");
         // A falsy site that is no text, such as null, arrives here and is passed on as the empty
         // string.
         return release::save_installer_hub(site.is_string() ? site.get<std::string>() : "");
       }},
      {"installer_check",
       [](const Json& r) -> Json {
         const Json& channel = json::get(r, "channel");
         // Only a non-empty text counts as a channel; a number or a missing one falls back to
         // "stable".
         return release::check_installer_update(channel.is_string() && !channel.get<std::string>().empty()
                                                    ? channel.get<std::string>()
                                                    : "stable");
       }},
      {"installer_upgrade",
       [](const Json& r) -> Json {
         const Json& channel = json::get(r, "channel");
         const Json& target = json::get(r, "target");
         // An absent flag counts as set: a request of {"silent": false} gives launch true and
         // silent false. The key is checked first because reading a missing key of a const object
         // is undefined.
         auto flag = [&](const char* key) { return !r.is_object() || !r.contains(key) || json::truthy(r[key]); };
         return release::download_and_upgrade_installer(
             json::truthy(channel) ? json::text_form(channel) : "stable",
             json::truthy(target) ? json::text_form(target) : "", flag("launch"), flag("silent"));
       }},
      {"estimate", [](const Json& r) { return plan::plan(r, false); }},
      {"launch", [](const Json& r) { return plan::plan(r, true); }},
      {"quick", plan::quick},
      {"edition", editions::publish},
      {"schedule", editions::control},
      {"export_rows", report::export_rows},
      {"check_update", [](const Json&) -> Json { return release::update(); }},
      {"prepare_update",
       [](const Json& r) -> Json {
         auto v = r.is_object() ? r.find("version") : r.end();
         // The iterator is compared with the end before it is read. A version that is absent or no
         // text is passed on as no version at all.
         bool text = r.is_object() && v != r.end() && v->is_string();
         return release::update(true, text ? std::optional<std::string>(v->get<std::string>()) : std::nullopt);
       }},
      {"update_channel",
       [](const Json& r) -> Json {
         // A missing channel becomes a JSON null.
         return release::switch_channel(r.is_object() && r.contains("channel") ? r["channel"] : Json());
       }},
  };
  // Entries that also take the server's stop event.
  const std::map<std::string, ActionHandler> stoppable{
      {"probe", adapters::probe},
      {"judge", queue::judge},
  };
  std::vector<Action> table;
  for (const char* n : names) {
    auto it = direct.find(n);
    ActionHandler handler;
    // This map is asked first, so a name in both maps would get the handler with the stop event.
    if (auto s = stoppable.find(n); s != stoppable.end()) {
      handler = s->second;
    } else if (it == direct.end()) {
      // Every name has its module now; a name without one is a build fault.
      throw std::logic_error(std::string("action without handler: ") + n);
    } else {
      auto fn = it->second;
      // The pointer is captured by value because the map it came from is gone once the table is
      // returned. The stop event is dropped here.
      handler = [fn](const Json& request, StopEvent*) { return fn(request); };
    }
    table.push_back({n, std::move(handler)});
  }
  return table;
}

}  // namespace

const std::vector<Action>& ACTIONS() {
  // Initialisation of a local static is thread-safe, so concurrent first calls build one table. If
  // building throws, the exception reaches the caller and the next call tries again.
  static const std::vector<Action> table = build();
  return table;
}

const Action* find_action(std::string_view name) {
  // Names must match exactly, including case. The returned pointer stays good because the table
  // does not change after it is built.
  for (const auto& a : ACTIONS())
    if (a.name == name) return &a;
  return nullptr;
}

}  // namespace tav::server
