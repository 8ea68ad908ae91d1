// Piecewise writing of the storage form (tav::json::dump): for code that
// writes plain records straight to their stored text instead of building a
// JSON tree first, as the answer evidence road does for every claim and link.
// Pure functions, safe from any thread; implemented beside dump in json.cpp.
#pragma once
#include <string>
#include <string_view>

#include "base/json.h"

namespace tav::json {

// Appends dump(value) to `out`.
void append(std::string& out, const Json& value);
// Appends dump(Json(s)) for the text `s` (bad UTF-8 as U+FFFD).
void append_text(std::string& out, std::string_view s);

}  // namespace tav::json
