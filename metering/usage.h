// tav::usage — the token counts of a provider's usage object, the numeric
// guard for counts, prices and amounts, and the charge of a settled call
// (the provider's receipt, else a custom tariff, else the meter's cost or
// estimate). Called by the cost meter's settlement inside its write
// transaction; the usage report and tariff storage of this module come later.
//
// Every function here is pure over JSON values (annotate changes only the
// record it is given), keeps no state and may run on any thread. Nothing
// that a provider reports makes them fail: unusable values read as null.
#pragma once
#include <initializer_list>
#include <string_view>

#include "base/json.h"

namespace tav::usage {

// The one host name of the outside AI gateway whose bare-number charges are
// taken as US dollars (compared with the lower-cased host of a connection's
// base address).
inline constexpr std::string_view GATEWAY_HOST = "openrouter.ai";

// `v` itself when it is an integer or a float (never a boolean), finite,
// and 0 <= v < 1e20; null otherwise. Text is never parsed.
Json number(const Json& v);

// The first value under `keys` of the object `obj` that number() accepts,
// or null (also when no key is given or `obj` is no object).
Json first(const Json& obj, std::initializer_list<std::string_view> keys);

// The four token counts of a usage object, each a count that keeps its JSON
// kind (integer or float) or null.
struct Tokens {
  Json input, output, reasoning, total;
};

// input: prompt_tokens, input_tokens; output: completion_tokens,
// output_tokens; reasoning: reasoning_tokens, thinking_tokens at the top
// level, then inside output_tokens_details, then completion_tokens_details
// (a top-level 0 is final); total: total_tokens as reported, else computed
// when input and output are known: input + output, or, when reasoning_extra
// is exactly true, input + output + reasoning + total_tool_use_tokens (null
// when reasoning is unknown). A computed total is an integer when every
// addend is one. Never fails.
Tokens tokens(const Json& u);

// The amount of a reported charge: a text is read as a decimal float (blanks
// around, a sign and an exponent allowed), then number() applies. Null when
// the value gives no acceptable amount.
Json cost_number(const Json& value);

// A charge {amount, currency, basis "provider"} reported by the service, or
// null. Sources in order: the answer details, then the usage record `u`;
// within each `provider_charge` (when not null) wins over `cost`. An object
// charge needs its own `amount` and `currency`; a bare amount takes the
// source's first truthy `currency` / `cost_currency`, else "USD" when the
// host of config.connection.base is GATEWAY_HOST. The currency must be three
// ASCII letters and is upper-cased.
Json receipt(const Json& details, const Json& u, const Json& config);

// The price of the usage record `u` under the custom tariff `rate`
// ({currency, unit, reason_mode, input, output, reasoning, search}):
// {amount (float), currency, basis "custom" | "estimate"}, or null when the
// tariff cannot price the call (input or output unknown; reasoning needed
// and unknown; searches unknown while the search price is not 0; a non-zero
// quantity without a price). "estimate" when a non-zero search count of
// basis "trigger" is priced at a non-zero search price.
Json custom_cost(const Json& u, const Json& rate);

// Completes the usage record `u` (an object) in place, in this order:
// requested_thinking (config.thinking, "default" when absent),
// returned_model (details.actual as text, when truthy), search_observed
// (true, when details.net is "yes"), reasoning_observed (true, when
// details.reasoning_trace is truthy), and always `charge`: the receipt,
// else the custom tariff under config.prices.tariff when it is an object,
// else, without any tariff, `settled` (CNY, "custom") or the record's
// estimated_cost (CNY, "estimate"), else null.
void annotate(Json& u, const Json& config, const Json& details, const Json& settled);

// The charge of a stored usage record: its `charge` as stored when the key
// exists (null included); else a receipt from the record alone; else
// `settled` (CNY, "custom"); else its estimated_cost (CNY, "estimate");
// else null.
Json saved_charge(const Json& u, const Json& settled);

}  // namespace tav::usage
