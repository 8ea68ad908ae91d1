// Integer text parsing shared by every validator.
#include "base/num.h"

#include <string>

#include "base/text.h"

namespace tav {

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
    if (value < INT_SATURATION) value = value * 10 + d;
    if (value > INT_SATURATION) value = INT_SATURATION;
  }
  return neg ? -value : value;
}

std::string int128_text(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string out;
  while (u) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return neg ? "-" + out : out;
}

}  // namespace tav
