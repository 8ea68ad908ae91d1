// Piecewise writing of the storage form (tav::json::dump): for code that
// writes plain records straight to their stored text instead of building a
// JSON tree first, as the answer evidence road does for every claim and link.
// Pure functions, safe from any thread; implemented beside dump in json.cpp.
#pragma once
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json.h"

namespace tav::json {

// Appends dump(value) to `out`.
void append(std::string& out, const Json& value);
// Appends dump(Json(n)) for the integer `n`.
template <class Int>
void append_int(std::string& out, Int n) {
  static_assert(std::is_integral_v<Int> && sizeof(Int) <= 8);
  char buf[24];  // 20 digits and a sign at most
  out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}
// Appends dump(Json(s)) for the text `s` (bad UTF-8 as U+FFFD).
void append_text(std::string& out, std::string_view s);
// Appends the list of `items`: JSON values as append writes them, anything
// else as text.
template <class Items>
void append_list(std::string& out, const Items& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Json>)
      append(out, item);
    else
      append_text(out, item);
  }
  out += ']';
}

}  // namespace tav::json
