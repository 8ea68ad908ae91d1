// Number text parsing shared by every validator.
#include "base/num.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/text.h"

namespace tav {

// Both parsers strip white space, take at most one sign themselves and refuse text that is not
// used up to its end. parse_int walks decoded characters, so digits of other scripts count, and
// caps the magnitude as it goes; parse_float leaves the digits to from_chars and settles its range
// errors. int128_text turns a 128-bit integer back into text.
std::optional<__int128> parse_int(std::string_view raw) {
  std::u32string s = text::decode(text::strip(raw));
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
    neg = s[i] == U'-';
    ++i;
  }
  if (i >= s.size()) return std::nullopt;
  __int128 value = 0;
  bool prev_digit = false;
  for (; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c == U'_') {
      // Only between two digits.
      if (!prev_digit || i + 1 >= s.size() || text::digit_value(s[i + 1]) < 0) return std::nullopt;
      prev_digit = false;
      continue;
    }
    int d = text::digit_value(c);
    if (d < 0) return std::nullopt;
    prev_digit = true;
    // Multiplying only below the cap keeps the product under 2^104, far from overflow. The loop
    // still runs on, so a bad character after a huge number is refused.
    if (value < INT_SATURATION) value = value * 10 + d;
    if (value > INT_SATURATION) value = INT_SATURATION;
  }
  return neg ? -value : value;
}

std::string int128_text(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  // Negated as unsigned because -2^127 has no positive signed counterpart.
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string out;
  while (u) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return neg ? "-" + out : out;
}

std::optional<double> parse_float(std::string_view raw) {
  std::string stripped = text::strip(raw);
  std::string_view t = stripped;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so "+-1" stays refused.
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Checked before ec, so 1e999x is refused rather than read as infinity.
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Tiny magnitudes round to zero, huge ones to infinity.
    bool tiny = t.find_first_of("eE") != std::string_view::npos && t[t.find_first_of("eE") + 1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign goes on last, so -1e400 becomes negative infinity.
  return negative ? -v : v;
}

}  // namespace tav
