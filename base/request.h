// Readers of request objects (the JSON object of a workspace action), shared
// by the catalogue's handlers and the analysers: presence, required keys
// (KeyError naming the key), defaults, list membership, and the largest id a
// request may name. Pure functions, any thread.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "base/json.h"

namespace tav::request {

// The largest id accepted from a request: 2^53 - 1, the largest integer a
// browser's JSON numbers hold exactly.
inline constexpr std::int64_t MAX_ID = 9007199254740991;

// An id a request names: a JSON integer from 1 to MAX_ID. A boolean, a
// real, a text or any other value is refused with "数字格式无效" (true would
// quietly name record 1, 1.0 and "1" bind as that record's key too), an
// integer out of range with the range message. The parser hands an integer
// literal beyond 64 bits over as a double (json::parse), so an integral
// double beyond the 64-bit range is such an integer and gets the range
// message; every other double is a real.
inline std::int64_t id(const Json& v) {
  const std::string range = "数值应在 1 至 " + std::to_string(MAX_ID) + " 之间";
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) >= 0x1p63) throw ValueError(range);
  }
  if (!v.is_number_integer()) throw ValueError("数字格式无效");
  const bool in_range = v.is_number_unsigned()
                            ? v.get<std::uint64_t>() >= 1 && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(MAX_ID)
                            : v.get<std::int64_t>() >= 1 && v.get<std::int64_t>() <= MAX_ID;
  if (!in_range) throw ValueError(range);
  return v.get<std::int64_t>();
}

// True when an optional id names nothing: null, or the "" or 0 a form sends
// for "none".
inline bool no_id(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         (v.is_number_integer() && v.get<std::int64_t>() == 0);
}

// An id that a request may also leave empty: checked with `id` when it
// names something, then handed back as it is, so that an empty one (no_id)
// still finds no record, or means "none" where the action says so. Every
// action reads the record keys of its request through `id` or this before
// it writes anything.
inline const Json& checked_id(const Json& v) {
  if (!no_id(v)) id(v);
  return v;
}

// An optional id that counts as given only when it is true in the JSON
// sense: null, false, 0 or "" is handed back as it is and means "none";
// any other value is checked with `id`, so a list or an object, empty or
// not, is refused like every other id that is no integer.
inline const Json& set_id(const Json& v) {
  if (json::truthy(v) || v.is_structured()) id(v);
  return v;
}

// True when the request object holds `key` (with any value, null included).
inline bool has(const Json& d, const char* key) { return d.is_object() && d.contains(key); }

// The value of a required key; KeyError naming it when absent.
inline const Json& need(const Json& d, const char* key) {
  if (!has(d, key)) throw KeyError(key);
  return d.at(key);
}

// The value of `key`, or `dflt` when absent (a present null stays null).
// Returns a reference: when `dflt` is a temporary, keep the result by value.
inline const Json& value_or(const Json& d, const char* key, const Json& dflt) {
  return has(d, key) ? d.at(key) : dflt;
}

// True when the JSON array `list` holds a value equal to `v`.
inline bool contains(const Json& list, const Json& v) {
  return list.is_array() && std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace tav::request
