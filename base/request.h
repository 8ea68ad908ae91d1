// Readers of request objects (the JSON object of a workspace action), shared
// by the catalogue's handlers and the analysers: presence, required keys
// (KeyError naming the key), defaults, list membership, and the largest id a
// request may name. Pure functions, any thread.
#pragma once
#include <algorithm>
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
// integer out of range with the range message.
inline std::int64_t id(const Json& v) {
  if (!v.is_number_integer()) throw ValueError("数字格式无效");
  const bool in_range = v.is_number_unsigned()
                            ? v.get<std::uint64_t>() >= 1 && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(MAX_ID)
                            : v.get<std::int64_t>() >= 1 && v.get<std::int64_t>() <= MAX_ID;
  if (!in_range) throw ValueError("数值应在 1 至 " + std::to_string(MAX_ID) + " 之间");
  return v.get<std::int64_t>();
}

// True when an optional id names nothing: null, or the "" or 0 a form sends
// for "none".
inline bool no_id(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         (v.is_number_integer() && v.get<std::int64_t>() == 0);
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
