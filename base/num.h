// Number text parsing with the rules the validation helpers promise: white
// space around, an optional sign, decimal digits of any script, single
// underscores between digits. Huge values saturate instead of wrapping.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace tav {

// Magnitudes beyond this saturate; still far outside every int64 bound, so
// range checks against int64 limits stay exact.
inline constexpr __int128 INT_SATURATION = static_cast<__int128>(1) << 100;

// The integer the text denotes, saturated at +-INT_SATURATION, or nullopt
// when the text is not an integer (a decimal point, an exponent, a hex
// prefix, empty or blank text, misplaced underscores).
std::optional<__int128> parse_int(std::string_view text);

// The number a decimal text denotes: white space around, one optional sign,
// digits with an optional point and exponent, or the texts of infinity and
// not-a-number (any case); nullopt for anything else. Values beyond the
// double range give an infinity of their sign.
std::optional<double> parse_float(std::string_view text);

// Decimal text of a 128-bit integer.
std::string int128_text(__int128 v);

}  // namespace tav
