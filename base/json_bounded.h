// The JSON reader for documents from outside whose tree must stay bounded
// by a count of values, not only by the bytes of their text (a request
// body). Pure and safe from any thread, like json::parse.
#pragma once
#include <cstddef>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"

namespace tav::json {

// Raised by parse_bounded when a document holds more values than allowed.
struct TooManyValues : ValueError {
  using ValueError::ValueError;
};

// json::parse with its errors, except that a document of more than
// `max_values` values (every scalar, array and object counts one, so an
// object member counts by its value) raises TooManyValues as soon as the
// one past them is read, before the tree grows further: a tree costs tens of
// bytes per value, however few bytes of text make each.
Json parse_bounded(std::string_view text, std::size_t max_values);

}  // namespace tav::json
