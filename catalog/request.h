// Small readers of request objects shared by the catalogue's handlers.
#pragma once
#include <string>

#include "base/errors.h"
#include "base/json.h"
#include "base/request.h"

namespace tav::catalog::detail {

// The shared request readers (base/request.h), under the names the
// handlers use.
using request::contains;
using request::has;
using request::need;
using request::value_or;

// A key counts as set when its value is true in the JSON sense.
inline bool set(const Json& d, const char* key) { return json::truthy(json::get(d, key)); }

}  // namespace tav::catalog::detail

namespace tav::catalog::detail {

// Unit prices: "input", "output", "search", "reasoning", in document order.
inline constexpr const char* PRICE_KEYS[] = {"input", "output", "search", "reasoning"};
inline constexpr const char* REASON_MODES[] = {"included", "separate_in_output", "separate_extra"};

// A unit price from a request value that is set (neither null nor ""): a
// number, a boolean as 1/0, or a decimal text (white space around, an
// exponent, "inf"/"nan" spellings accepted as such). A text that is no number
// raises ValueError "单价须为数字", any other kind TypeError with that text; a
// price that is not finite or lies outside [0, 100000] raises "单价无效".
double unit_price(const Json& v);

// True when `v` is one of the three reasoning pricing modes.
bool reason_mode(const Json& v);

}  // namespace tav::catalog::detail
