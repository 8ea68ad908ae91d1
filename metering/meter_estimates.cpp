// Token ranges, price tables and cost bounds of one call (see
// metering/meter.h). Pure functions, used by the reservation, the queue hints
// and the planners.
#include <algorithm>

#include "metering/meter.h"
#include "metering/meter_internal.h"

namespace tav::meter {

const char* const BAD_PRICES = "连接单价格式无效";

// A missing key, or a table that is not an object, means no price is known. A key that is present
// must hold a number: null or "2" throws instead of passing as unpriced.
std::optional<double> price_of(const Json& prices, std::string_view key) {
  if (!prices.is_object()) return std::nullopt;
  auto it = prices.find(std::string(key));
  if (it == prices.end()) return std::nullopt;
  if (!json::is_number(*it)) throw TypeError(BAD_PRICES);
  return it->get<double>();
}

TokenRange token_range(const Json& cfg, std::int64_t length) {
  // Floor division, so that a negative length cannot round toward zero.
  std::int64_t half = length >= 0 ? length / 2 : -((-length + 1) / 2);
  // A length of 25 gives 12 to 105 input tokens. Only the exact value "on" doubles the output
  // ceiling.
  return TokenRange{std::max<std::int64_t>(half, 12), length + 80, 250,
                    json::get(cfg, "thinking") == "on" ? 2400 : 1200};
}

Json prices_for(const Json& account, std::string_view model) {
  const Json& stored_value = json::get(account, "prices");
  // The column may arrive as JSON text or already parsed.
  Json stored = stored_value.is_string() ? db::read(stored_value) : stored_value;
  if (!stored.is_object()) throw TypeError(BAD_PRICES);
  Json table = Json::object();
  for (const auto& [k, v] : stored.items()) {
    if (k != "by_model") table[k] = v;
  }
  Json by_model = stored.contains("by_model") ? stored["by_model"] : Json::object();
  if (!by_model.is_object()) throw TypeError(BAD_PRICES);
  auto entry = by_model.find(std::string(model));
  if (entry == by_model.end()) return table;
  if (!entry->is_object()) throw TypeError(BAD_PRICES);
  // Each key replaces the connection's value whole; nested objects are not merged.
  for (const auto& [k, v] : entry->items()) table[k] = v;
  return table;
}

// For length 100 with thinking on, input 2 and output 8 per million, the input costs 0.0001 to
// 0.00036 and the output 0.002 to 0.0192.
Bounds bounds(const Json& cfg, std::int64_t length, const Json& prices, const std::optional<TokenRange>& history) {
  TokenRange r = history ? *history : token_range(cfg, length);
  struct Part {
    const char* name;
    double low, high, unit;
  };
  const Json& mode = json::get(cfg, "mode");
  bool searching = mode == "auto" || mode == "force";
  std::vector<Part> parts{{"input", double(r.input_low), double(r.input_high), 1000000.0},
                          {"output", double(r.output_low), double(r.output_high), 1000000.0},
                          {"search", 0, searching ? 2.0 : 0.0, 1}};
  const Json& reason_mode = json::get(prices, "reason_mode");
  // Any reason_mode other than "included" counts as separate, and an absent thinking setting
  // counts as not off.
  bool separate = !reason_mode.is_null() && reason_mode != "included";
  if (separate && json::get(cfg, "thinking") != "off") {
    parts.push_back({"reasoning", 0, double(r.output_high), 1000000.0});
    // Here the reasoning may take up the whole output, so no plain output is certain and its lower
    // bound falls to 0. The upper bound keeps both parts in full.
    if (reason_mode == "separate_in_output") parts[1].low = 0;
  }
  Bounds b;
  for (const auto& part : parts) {
    // A part that cannot occur needs no price and is not reported missing.
    if (part.high == 0) continue;
    std::optional<double> p = price_of(prices, part.name);
    if (!p) {
      // An unpriced part adds nothing to the sums, so low and high cover the whole call only while
      // missing is empty.
      b.missing.emplace_back(part.name);
      continue;
    }
    // Multiply before dividing, in part order, so sums match the planners'.
    b.low += part.low * *p / part.unit;
    b.high += part.high * *p / part.unit;
  }
  return b;
}

}  // namespace tav::meter
