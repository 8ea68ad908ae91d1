// Settling a cost ticket: the usage record, the search observation, the
// settled amount from the frozen prices and the observed token total (see
// metering/meter.h). Runs inside the caller's write transaction.
#include <algorithm>
#include <cmath>

#include "metering/meter.h"
#include "metering/meter_internal.h"
#include "metering/usage.h"

namespace tav::meter {
namespace {

// A token count through the usage module's reader, so that settlement,
// charge and report take the same figures.
std::optional<double> val(const Json& usage, std::initializer_list<std::string_view> keys) {
  Json n = usage::first(usage, keys);
  if (n.is_null()) return std::nullopt;
  return n.get<double>();
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

}  // namespace

providers::SearchObservation search_observation(const Json& config, const Json& details) {
  if (json::get(config, "mode") == "off") return {0, "off"};
  const Json& usage = providers::mapping(json::get(details, "usage"));
  for (const Json* rec : {&details, &usage}) {
    const Json& basis = json::get(*rec, "search_basis");
    if (basis == "unreported") return {std::nullopt, "unreported"};
    if (basis == "off") return {0, "off"};
    auto count = providers::counter(json::get(*rec, "search_calls"));
    if ((basis == "trigger" || basis == "reported") && count) return {count, basis.get<std::string>()};
  }
  return providers::search_usage(text_of(json::get(config, "channel")), text_of(json::get(config, "mode")), usage);
}

void finish(db::Conn& c, std::int64_t ticket, const Json& config, const Json& details, std::string_view state) {
  Json record = providers::mapping(json::get(details, "usage"));
  const Json& prices = providers::mapping(json::get(config, "prices"));

  std::optional<double> input = val(record, {"prompt_tokens", "input_tokens"});
  std::optional<double> output = val(record, {"completion_tokens", "output_tokens"});

  Json seen = details.is_object() ? details : Json::object();
  seen["usage"] = record;
  providers::SearchObservation searches = search_observation(config, seen);
  record["search_calls"] = searches.count ? Json(*searches.count) : Json();
  record["search_basis"] = searches.basis;
  record.erase("estimated_cost");

  std::optional<double> p_input = price_of(prices, "input");
  std::optional<double> p_output = price_of(prices, "output");
  std::optional<double> p_search = price_of(prices, "search");
  std::optional<double> p_reasoning = price_of(prices, "reasoning");

  // The settled amount; `priced` false stands for NULL (never 0).
  double settled = 0;
  bool priced = false;
  bool searches_priced = (p_search && *p_search == 0) || (searches.count && *searches.count == 0) ||
                         (searches.count && p_search);
  if (input && output && p_input && p_output && searches_priced) {
    settled = (*input * *p_input + *output * *p_output) / 1000000 +
              double(searches.count.value_or(0)) * p_search.value_or(0);
    priced = true;
  }

  usage::Tokens counts = usage::tokens(record);
  std::optional<double> reasoning;
  if (!counts.reasoning.is_null()) reasoning = counts.reasoning.get<double>();
  const Json& mode_value = json::get(prices, "reason_mode");
  std::string mode = mode_value.is_string() ? mode_value.get<std::string>() : "included";

  // Reasoning the provider reports on top of the output is billed as output.
  const Json& extra = json::get(record, "reasoning_extra");
  if (priced && extra.is_boolean() && extra.get<bool>() && (mode == "included" || mode == "separate_in_output")) {
    if (!reasoning) {
      priced = false;
    } else {
      settled += *reasoning * *p_output / 1000000;
      *output += *reasoning;
    }
  }
  // Reasoning billed apart: take it out of the output when it is inside it,
  // then price it at its own rate.
  if (priced && mode != "included" && json::get(config, "thinking") != "off") {
    if (!reasoning || (*reasoning > 0 && !p_reasoning)) {
      priced = false;
    } else {
      if (mode == "separate_in_output") settled -= std::min(*reasoning, *output) * *p_output / 1000000;
      settled += *reasoning * p_reasoning.value_or(0) / 1000000;
    }
  }

  if (!counts.total.is_null()) c.execute("UPDATE request_profile SET tokens=? WHERE ticket=?", {counts.total, ticket});

  // A trigger count says how often searching started, not what was billed:
  // the cost is only an estimate unless searches are free.
  if (searches.basis == "trigger" && p_search.value_or(1) != 0) {
    if (priced) record["estimated_cost"] = settled;
    priced = false;
  }

  Json amount = priced ? Json(settled) : Json();
  usage::annotate(record, config, details, amount);
  c.execute("UPDATE request_cost SET state=?,usage=?,settled=? WHERE id=?",
            {std::string(state), db::dump(record), amount, ticket});
}

}  // namespace tav::meter
