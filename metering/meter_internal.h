// Helpers shared by the meter's source files; not part of its contract.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tav::meter {

extern const char* const BAD_PRICES;

// The price under `key` of a price table: nullopt when the table is no
// object or lacks the key; TypeError BAD_PRICES when present but not a
// number (null and booleans included).
std::optional<double> price_of(const Json& prices, std::string_view key);

// A number of a connection's limits: `dflt` when absent or null;
// TypeError "连接限额格式无效" when not a number.
double limit_of(const Json& limits, std::string_view key, double dflt = 0);

// cfg[key] as stored in a profile: the text itself, `dflt` when absent or
// null, any other value in its text form.
std::string text_or(const Json& cfg, std::string_view key, std::string_view dflt);

}  // namespace tav::meter
