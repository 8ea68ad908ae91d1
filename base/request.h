// Readers of request objects (the JSON object of a workspace action), shared
// by the catalogue's handlers and the analysers: presence, required keys
// (KeyError naming the key), defaults, list membership, and the largest id a
// request may name. Pure functions, any thread.
#pragma once
#include <algorithm>
#include <cstdint>

#include "base/errors.h"
#include "base/json.h"

namespace tav::request {

// The largest id accepted from a request: 2^53 - 1, the largest integer a
// browser's JSON numbers hold exactly.
inline constexpr std::int64_t MAX_ID = 9007199254740991;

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
