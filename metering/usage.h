// tav::usage — the token counts of a provider's usage object, the numeric
// guard for counts, prices and amounts, the charge of a settled call (the
// provider's receipt, else a custom tariff, else the meter's cost or
// estimate), the storage of custom tariffs (workspace action "tariff") and
// the usage and cost report (GET /api/usage).
//
// The counting and charging functions are pure over JSON values (annotate
// changes only the record it is given), keep no state and may run on any
// thread; the cost meter calls them inside its settlement's write
// transaction. Nothing that a provider reports makes them fail: unusable
// values read as null. save_rate opens its own write transaction; records
// reads on its caller's connection and transaction and writes nothing.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/json.h"
#include "store/db.h"

namespace tav::usage {

// The one host name of the outside AI gateway whose bare-number charges are
// taken as US dollars (compared with the lower-cased host of a connection's
// base address).
inline constexpr std::string_view GATEWAY_HOST = "openrouter.ai";

// The currencies a tariff may use, and its price keys, in their order.
inline constexpr std::string_view CURRENCIES[] = {"CNY", "USD", "EUR", "GBP", "JPY", "CAD",
                                                  "AUD", "HKD", "SGD", "CHF", "INR", "KRW"};
inline constexpr std::string_view FIELDS[] = {"input", "output", "reasoning", "search"};

// The summed keys of a report row, in their order. "failed" counts the
// calls that failed or ended without an outcome; "uncertain" the latter
// alone (sent, no reply: the service may have charged them).
inline constexpr std::string_view SUM_KEYS[] = {
    "requests",    "failed",      "uncertain",      "input",          "output",     "reasoning",
    "total",       "inputKnown",  "outputKnown",    "reasonKnown",    "totalKnown", "reasonObserved",
    "searchObserved", "searchKnown", "searchCalls", "triggers",       "charged",    "amount"};

// a + b for two JSON numbers: an integer while both are integers and the sum
// fits in 64 bits, else a float (never wraps).
Json add(const Json& a, const Json& b);

// `v` itself when it is an integer or a float (never a boolean), finite,
// and 0 <= v < 1e20; null otherwise. Text is never parsed.
Json number(const Json& v);

// `v` itself when number() accepts it and it is below the count ceiling of
// provider reports (providers::COUNT_LIMIT, 8 * 10^12); null otherwise. A
// reported token figure beyond it is broken, never a count, and would not
// fit the 64-bit columns a settlement writes.
Json count(const Json& v);

// The first value under `keys` of the object `obj` that count() accepts,
// or null (also when no key is given or `obj` is no object).
Json first(const Json& obj, std::initializer_list<std::string_view> keys);

// The four token counts of a usage object, each a count (count()) that
// keeps its JSON kind (integer or float) or null.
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
// quantity without a price; a tariff whose unit is no positive number).
// "estimate" when a non-zero search count of
// basis "trigger" is priced at a non-zero search price.
Json custom_cost(const Json& u, const Json& rate);

// Completes the usage record `u` (an object) in place, in this order:
// requested_thinking (config.thinking, "default" when absent),
// returned_model (details.actual as text, when truthy, cut to
// providers::MODEL_LIMIT code points), search_observed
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

// The charge of one demo call: a demo sample's usage record `u` (changed in
// memory only, never written back) as the usage report and the demo's job
// rows both price it. A route whose web search mode `net` is "off" has its
// search count reset to 0 ("off"); a record with prompt_tokens and
// completion_tokens is priced by the fixed demo rule (connection -1: 1 and 4
// USD per million input and output tokens; any other: 2 and 6 CNY; 0.002
// per web search; basis "provider" for the model "W-A", else "custom"),
// replacing any stored charge. Returns the charge as saved_charge reads it
// when it is usable (a number amount, text currency and basis), else null.
Json demo_call_charge(Json& u, const Json& account, const Json& model, const Json& net);

// ------------------------------------------------------------- tariffs --

// Workspace action "tariff": stores or clears (`clear` truthy) the custom
// tariff of connection d.account, connection-wide or, with a truthy
// d.model, for that registered model (prices.by_model[model].tariff, the
// entry made when missing). The stored tariff: {currency, unit (integer),
// reason_mode, input, output[, reasoning][, search]}, prices as floats;
// every other key of prices stays. Returns {"ok": true}. Validation comes
// first (also for a clear), then one write transaction reads, changes and
// writes the prices document. ValueError, the first that fails:
//   db::num's "数字格式无效" / "数值应在 1 至 1000000 之间" for unit (1000000 when absent)
//   "费率币种、单位或推理计价方式无效"  currency not in CURRENCIES, unit not
//       1000 or 1000000, reason_mode (default "included") not included,
//       separate_in_output or separate_extra
//   "单价无效"  a price (null and "" count as absent) that is a boolean, no
//       number or decimal text, negative, not finite or above 10000000
//   "请填写输入和输出单价"  input or output missing (not clearing)
//   "记录不存在或不属于当前项目"  no such connection; "模型未登记"  the model is
//       not in the connection's models
// KeyError 'account' without an account (after validation); TypeError
// "连接单价格式无效" when the stored prices, by_model or the model's entry is
// no object. Any request thread.
Json save_rate(const Json& d);

// -------------------------------------------------------------- report --

// The usage and cost report of project `p` (or, with `workspace`, of every
// non-demo project's jobs and of the calls outside any job): one row per
// (account, name, provider, model, actual, net, think, kind, currency,
// basis) in the order the keys first occur, with the SUM_KEYS after them;
// with `fixture` one row per call, also keyed by its time and sample, with
// `at` and `brands` added. `start` (inclusive) and `end` (exclusive) bound
// the ticket's `created` when non-zero; a non-zero `brand` keeps the calls
// whose sample concerns that own brand (by the cached dashboard payload's
// byBrand, else by the job's or the re-identified snapshot). A demo project
// (never workspace scope) is reported from its samples and their stored
// usage with a fixed demo price rule. Reads only, on `c` (the caller holds a
// read transaction). ValueError "记录不存在或不属于当前项目" for an unknown
// project; the JSON reader's ValueError for a stored text that does not
// parse (no partial report).
Json records(db::Conn& c, std::int64_t p, std::int64_t start = 0, std::int64_t end = 0, std::int64_t brand = 0,
             bool workspace = false, bool fixture = false);

}  // namespace tav::usage
