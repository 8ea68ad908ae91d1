// Token counts, receipts, custom tariffs and the charge of a settled call
// (see metering/usage.h). Plain functions over JSON values.
#include "metering/usage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "models/providers.h"
#include "net/url.h"

namespace tav::usage {
namespace {

constexpr double LIMIT = 1e20;

double as_double(const Json& v) { return v.get<double>(); }

// The length is counted in bytes, so a single three-byte UTF-8 character such as the euro sign
// passes the size test and is then refused by the letter ranges.
bool three_letters(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() != 3) return false;
  for (char ch : s) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) return false;
  }
  return true;
}

Json charge(const Json& amount, std::string currency, const char* basis) {
  return Json{{"amount", amount}, {"currency", std::move(currency)}, {"basis", basis}};
}

std::optional<std::string> origin(const Json& config) {
  const Json& connection = json::get(config, "connection");
  const Json& base = json::get(connection, "base");
  if (!base.is_string() || base.get_ref<const std::string&>().empty()) return std::nullopt;
  // A malformed base only loses the default currency that receipt takes from the host; the receipt
  // itself can still be read.
  try {
    return net::split_url(base.get_ref<const std::string&>()).hostname();
  } catch (const ValueError&) {
    return std::nullopt;  // a malformed address names no host
  }
}

// A price of the tariff as a number, or nullopt when absent, null or not a
// number (a stored tariff always has numbers; anything else prices nothing).
std::optional<double> price(const Json& rate, std::string_view key) {
  const Json& v = json::get(rate, key);
  if (!json::is_number(v)) return std::nullopt;
  return as_double(v);
}

}  // namespace

Json add(const Json& a, const Json& b) {
  auto x = json::as_int(a), y = json::as_int(b);
  std::int64_t sum = 0;
  // The overflow test runs only when both sides are integers. 2 + 3 stays the integer 5, while the
  // largest 64-bit integer plus 1 falls through to the float sum. Callers must rule out null
  // first, as tokens does.
  if (x && y && !__builtin_add_overflow(*x, *y, &sum)) return sum;
  return as_double(a) + as_double(b);
}

Json number(const Json& v) {
  if (!json::is_number(v)) return nullptr;
  double d = as_double(v);
  // The finite test is needed for NaN, which would slip through both comparisons.
  if (!std::isfinite(d) || d < 0 || d >= LIMIT) return nullptr;
  return v;
}

Json count(const Json& v) {
  Json n = number(v);
  if (n.is_null() || as_double(n) >= double(providers::COUNT_LIMIT)) return nullptr;
  return n;
}

Json first(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    // A refused value does not end the search: prompt_tokens -1 with input_tokens 12 gives 12. A 0
    // is a valid count and does end it.
    Json n = count(json::get(obj, key));
    if (!n.is_null()) return n;
  }
  return nullptr;
}

Tokens tokens(const Json& u) {
  Tokens t;
  t.input = first(u, {"prompt_tokens", "input_tokens"});
  t.output = first(u, {"completion_tokens", "output_tokens"});
  t.reasoning = first(u, {"reasoning_tokens", "thinking_tokens"});
  for (auto name : {"output_tokens_details", "completion_tokens_details"}) {
    const Json& inner = json::get(u, name);
    if (t.reasoning.is_null() && inner.is_object()) t.reasoning = first(inner, {"reasoning_tokens", "thinking_tokens"});
  }
  t.total = first(u, {"total_tokens"});
  // With input 100, output 50, reasoning 30 and 5 tool tokens, the total is 150, or 185 when
  // reasoning_extra is true. With that flag and unknown reasoning the total stays null, since a
  // partial sum would look like a full one.
  if (t.total.is_null() && !t.input.is_null() && !t.output.is_null()) {
    const Json& extra = json::get(u, "reasoning_extra");
    if (!(extra.is_boolean() && extra.get<bool>())) {
      t.total = add(t.input, t.output);
    } else if (!t.reasoning.is_null()) {
      Json tool = first(u, {"total_tool_use_tokens"});
      // Turns a float 0.0 into the integer 0 as well, so that a zero tool count cannot make an
      // otherwise integer total a float.
      if (tool.is_null() || as_double(tool) == 0) tool = 0;
      t.total = add(add(add(t.input, t.output), t.reasoning), tool);
    }
  }
  return t;
}

Json cost_number(const Json& value) {
  if (value.is_string()) {
    std::string s = text::strip(value.get_ref<const std::string&>());
    std::string_view v = s;
    // from_chars takes a leading "-" but not "+"; one sign at most.
    if (!v.empty() && v[0] == '+') {
      v.remove_prefix(1);
      // Without this check "+-5" would lose its plus and then parse as -5.
      if (!v.empty() && (v[0] == '+' || v[0] == '-')) return nullptr;
    }
    if (v.empty()) return nullptr;
    double d = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    // The whole text must be consumed, so "12 USD" is refused although its start parses, and so is
    // "1e400", which is out of range. Texts such as "inf" or "-1" do parse and are left for
    // number() to refuse.
    if (ec != std::errc() || end != v.data() + v.size()) return nullptr;
    return number(d);
  }
  return number(value);
}

Json receipt(const Json& details, const Json& u, const Json& config) {
  std::optional<std::string> host = origin(config);
  for (const Json* source : {&details, &u}) {
    const Json& given = json::get(*source, "provider_charge");
    // The choice between the two keys rests on null alone. A provider_charge of "n/a" hides a
    // valid cost in the same source, and the loop then moves on to the next source.
    const Json& reported = given.is_null() ? json::get(*source, "cost") : given;
    Json amount;
    Json currency;
    if (reported.is_object()) {
      amount = cost_number(json::get(reported, "amount"));
      currency = json::get(reported, "currency");
    } else {
      amount = cost_number(reported);
      for (auto key : {"currency", "cost_currency"}) {
        const Json& c = json::get(*source, key);
        // The first truthy entry is final even if it is no valid code: a currency of "$" hides a
        // cost_currency of "USD", blocks the gateway default and makes this source yield nothing.
        if (json::truthy(c)) {
          currency = c;
          break;
        }
      }
      if (currency.is_null() && host && *host == GATEWAY_HOST) currency = "USD";
    }
    if (!amount.is_null() && three_letters(currency)) {
      return charge(amount, text::upper(currency.get<std::string>()), "provider");
    }
  }
  return nullptr;
}

Json custom_cost(const Json& u, const Json& rate) {
  Tokens t = tokens(u);
  if (t.input.is_null() || t.output.is_null()) return nullptr;
  // Every stored tariff has a unit; a document edited by other means must
  // not fail the settlement it is read in.
  const Json& unit_value = json::get(rate, "unit");
  // Written as a negated comparison so that NaN is refused along with zero and negatives. The unit
  // divides the token counts below, but not the searches, which are priced per call.
  if (!json::is_number(unit_value) || !(as_double(unit_value) > 0)) return nullptr;
  double unit = as_double(unit_value);
  const Json& mode_value = json::get(rate, "reason_mode");
  std::string mode = mode_value.is_string() ? mode_value.get<std::string>() : "included";
  double output = as_double(t.output);
  std::optional<double> reasoning;
  if (!t.reasoning.is_null()) reasoning = as_double(t.reasoning);

  const Json& extra = json::get(u, "reasoning_extra");
  // With reasoning_extra the reported output leaves reasoning out, so these two modes add it
  // first. For output 50 and reasoning 30, "included" prices 80 as output, while
  // "separate_in_output" goes on to split the 80 back into 50 and 30. The remaining mode keeps 50
  // and adds 30 as its own quantity.
  if (extra.is_boolean() && extra.get<bool>() && (mode == "included" || mode == "separate_in_output")) {
    if (!reasoning) return nullptr;
    output += *reasoning;
  }
  // Clamped at zero because a service may report more reasoning than output: 10 and 30 give 0, not
  // a negative quantity that would lower the price.
  if (mode == "separate_in_output" && reasoning) output = std::max(output - *reasoning, 0.0);

  struct Quantity {
    const char* name;
    double amount;
  };
  std::vector<Quantity> quantities{{"input", as_double(t.input) / unit}, {"output", output / unit}};
  if (mode != "included") {
    // Unknown reasoning passes as zero only if thinking was requested "off". annotate writes
    // requested_thinking before it calls this function, and that order must stay.
    if (!reasoning && json::get(u, "requested_thinking") != "off") return nullptr;
    quantities.push_back({"reasoning", reasoning.value_or(0) / unit});
  }
  Json searches = number(json::get(u, "search_calls"));
  std::optional<double> search_price = price(rate, "search");
  // A missing search price counts as non-zero here, so an unknown search count is accepted only
  // when the tariff states a price of 0.
  if (searches.is_null() && search_price.value_or(1) != 0) return nullptr;
  // Search must stay the last quantity pushed, because the estimate test below reads it through
  // back().
  quantities.push_back({"search", searches.is_null() ? 0.0 : as_double(searches)});

  double amount = 0;
  for (const auto& q : quantities) {
    std::optional<double> p = price(rate, q.name);
    // A missing price matters only for a quantity that is not zero. With unit 1000, input 1000 at
    // 2, output 500 at 4 and no searches, the sum is 1 * 2 + 0.5 * 4 = 4.
    if (q.amount != 0 && !p) return nullptr;
    amount += q.amount * p.value_or(0);
  }
  bool estimate = json::get(u, "search_basis") == "trigger" && quantities.back().amount != 0 &&
                  search_price.value_or(0) != 0;
  return charge(amount, json::get(rate, "currency").is_string() ? json::get(rate, "currency").get<std::string>() : "",
                estimate ? "estimate" : "custom");
}

void annotate(Json& u, const Json& config, const Json& details, const Json& settled) {
  const Json& thinking = json::get(config, "thinking");
  // The key's presence decides, so an explicit null in config is kept as null and only an absent
  // key reads "default".
  u["requested_thinking"] = config.is_object() && config.contains("thinking") ? thinking : Json("default");
  const Json& actual = json::get(details, "actual");
  if (json::truthy(actual))
    u["returned_model"] = text::sanitize(text::slice(json::text_form(actual), 0, providers::MODEL_LIMIT));
  if (json::get(details, "net") == "yes") u["search_observed"] = true;
  if (json::truthy(json::get(details, "reasoning_trace"))) u["reasoning_observed"] = true;

  Json result = receipt(details, u, config);
  const Json& prices = json::get(config, "prices");
  // Any tariff that is not null counts, even one that is no object. contains must come before the
  // subscript, since indexing a constant object with a missing key is undefined.
  bool has_tariff = prices.is_object() && prices.contains("tariff") && !prices["tariff"].is_null();
  const Json& tariff = json::get(prices, "tariff");
  if (result.is_null() && tariff.is_object()) result = custom_cost(u, tariff);
  // When a tariff exists but cannot price the call, the charge stays null; the settled cost and
  // the estimate do not stand in for it.
  if (result.is_null() && !has_tariff) {
    if (!number(settled).is_null()) {
      result = charge(settled, "CNY", "custom");
    } else if (Json estimated = number(json::get(u, "estimated_cost")); !estimated.is_null()) {
      result = charge(estimated, "CNY", "estimate");
    }
  }
  // Written even when null, because saved_charge takes the key's presence as the final answer and
  // would otherwise work out a charge from the older fields.
  u["charge"] = result;
}

Json saved_charge(const Json& u, const Json& settled) {
  if (u.is_object() && u.contains("charge")) return u["charge"];
  // With an empty config there is no host, so a bare amount here needs a currency in the record
  // itself and never defaults to USD.
  Json result = receipt(Json::object(), u, Json::object());
  if (!result.is_null()) return result;
  if (!number(settled).is_null()) return charge(settled, "CNY", "custom");
  if (Json estimated = number(json::get(u, "estimated_cost")); !estimated.is_null()) {
    return charge(estimated, "CNY", "estimate");
  }
  return nullptr;
}

}  // namespace tav::usage
