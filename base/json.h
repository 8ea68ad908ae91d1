// The JSON vocabulary of the whole system: the ordered mapping type, the writer
// family (storage form, spaced form, ASCII-escaped and indented forms), the
// reader, truthiness and strict number tests.
//
// Floats are always written in the shortest form that reads back to the same
// double, with ".0" on integral values and an exponent only below 1e-4 or from
// 1e16 on ("2.0", "0.0001", "1e-05", "1e+16"); NaN and infinities are written
// as null. Key order is insertion order everywhere. All functions are pure and
// safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace tav {

using Json = nlohmann::ordered_json;

namespace json {

// Layout choices of one writer. indent < 0 writes everything on one line.
struct Style {
  int indent = -1;
  std::string_view item_sep = ",";
  std::string_view key_sep = ":";
  bool ensure_ascii = false;  // escape every character outside ' '..'~' as \uXXXX
  bool sort_keys = false;     // by code point, else insertion order
};

// Writes `value` with `style`. Strings that are not valid UTF-8 are written
// with U+FFFD in place of each bad sequence. Never throws for any Json value.
std::string write(const Json& value, const Style& style);

// Storage form: no white space, non-ASCII kept as UTF-8. Every JSON column
// and every JSON reply uses it.
std::string dump(const Json& value);

// Spaced form: ", " between items and ": " after keys, non-ASCII escaped.
std::string dumps(const Json& value);

// Spaced form with non-ASCII kept.
std::string dumps_utf8(const Json& value);

// Indented form (items end lines with ","; keys followed by ": ").
std::string pretty(const Json& value, int indent = 2, bool ensure_ascii = false);

// The float text described above.
std::string format_float(double v);

// Deepest nesting of arrays and objects that parse accepts. Outside input
// deeper than this is refused, so no tree in the system is deep enough to
// exhaust a stack when it is copied, compared or written.
inline constexpr std::size_t MAX_DEPTH = 256;

// Parses one JSON document in time linear in its size (an object with many
// keys included; a repeated key keeps its first position and its last
// value). A malformed text raises ValueError with the parser's message cut
// to about 200 bytes; nesting past MAX_DEPTH raises ValueError "Nesting
// deeper than 256 levels"; a number beyond the double range raises
// ValueError "Number out of range at byte N" (never quoting the digits). A leading UTF-8 byte-order mark is refused with
// ValueError "Unexpected UTF-8 BOM (decode using utf-8-sig)" unless
// `allow_bom`, in which case it is skipped.
Json parse(std::string_view text, bool allow_bom = false);

// Raised by parse_bounded when a document holds more values than allowed.
struct TooManyValues : ValueError {
  using ValueError::ValueError;
};

// json::parse with its errors, for documents from outside whose tree must
// stay bounded by a count of values, not only by the bytes of their text (a
// request body): a document of more than `max_values` values (every
// scalar, array and object counts one, so an object member counts by its
// value) raises TooManyValues as soon as the one past them is read, before
// the tree grows further: a tree costs tens of bytes per value, however few
// bytes of text make each. No byte-order mark is accepted.
Json parse_bounded(std::string_view text, std::size_t max_values);

// What one pass over a JSON text found, building nothing: for texts stored
// by others (a cache column, say) that are passed on without parsing.
struct Scan {
  bool valid = false;    // exactly one value of the RFC 8259 grammar, nested at most MAX_DEPTH deep
  bool object = false;   // and that value is an object
  bool compact = false;  // with no white space outside strings, as dump writes
  std::size_t members = 0;  // members at the top level of the object
  bool named = false;    // a top-level member's name is `key` as written, or holds an escape
};

// Scans `text` in one linear pass. Strictly RFC 8259, as a browser's parser
// reads it: no control character inside strings, no leading zeros, no
// literal but true, false and null; UTF-8 is not checked. Never throws.
Scan scan(std::string_view text, std::string_view key);

// Truthiness: false for null, false, 0, 0.0, "", [], {} and empty binary;
// true for everything else (NaN included).
bool truthy(const Json& value);

// An integer (signed or unsigned), never a boolean or a float.
bool is_int(const Json& value);

// An integer or a float, never a boolean.
bool is_number(const Json& value);

// The value as int64 when it is an integer that fits; nullopt otherwise
// (booleans and floats included).
std::optional<std::int64_t> as_int(const Json& value);

// The text of a string value, or nullopt for any other kind.
std::optional<std::string> as_string(const Json& value);

// A new object with room for `n` members, for records whose members are
// added once each, in order, by put(): no search for an existing key and no
// growing on the way, which the answer scans would otherwise pay per claim,
// link and candidate.
inline Json record(std::size_t n) {
  Json obj = Json::object();
  obj.get_ref<Json::object_t&>().reserve(n);
  return obj;
}
// Appends member `key` to an object that does not hold it yet.
inline void put(Json& obj, const char* key, Json value) {
  obj.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

// Member `key` of an object, or null when absent or when `obj` is no object.
// Never inserts (unlike operator[] on a non-const Json).
const Json& get(const Json& obj, std::string_view key);

// Member `key` of an object that must hold it (null included); KeyError
// naming the key when `obj` is no object or lacks it.
const Json& need(const Json& obj, std::string_view key);

// The text form of a value where a reply's value is shown or compared as
// text: texts as they are, integers in decimal, floats in the float form
// above, true/false as "True"/"False", null as "None", anything else in the
// spaced form with non-ASCII kept.
std::string text_form(const Json& value);

}  // namespace json
}  // namespace tav
