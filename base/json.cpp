// The JSON writer family and reader over nlohmann::ordered_json. The writer is
// our own because the system needs separators and escaping that the library's
// dump() cannot produce, and one float form everywhere.
#include "base/json.h"
#include "base/json_append.h"
#include "base/json_equal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace tav::json {
namespace {

void put_hex4(std::string& out, unsigned v) {
  static const char* digits = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xF];
}

// Whether any of the eight bytes of `w` (all below 0x80) is a control
// character, a quotation mark or a backslash. Exact as to whether, not
// which.
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
  auto zero_byte = [&](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
  return (((w - 0x20 * ONES) & ~w & HIGH) | zero_byte(w ^ ('"' * ONES)) | zero_byte(w ^ ('\\' * ONES))) != 0;
}

void escape_ascii(std::string& out, unsigned char b, bool ensure_ascii) {
  switch (b) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      if (b < 0x20 || (ensure_ascii && b == 0x7F)) put_hex4(out, b);
      else out += static_cast<char>(b);
  }
}

// The ASCII-escaped form: every character outside ' '..'~' as \uXXXX.
void write_escaped(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      escape_ascii(out, b, true);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = text::decode_one(s, i, len);
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      put_hex4(out, 0xD800 + (v >> 10));
      put_hex4(out, 0xDC00 + (v & 0x3FF));
    } else {
      put_hex4(out, cp);
    }
    i += len;
  }
}

// The length of the start of `s` that is written as it stands: ASCII that
// needs no escape (looked at eight bytes at a time) and whole multi-byte
// characters.
std::size_t kept_as_is(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (!(w & 0x8080808080808080ULL) && !needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    unsigned char b = p[i];
    if (b < 0x80) {
      if (b < 0x20 || b == '"' || b == '\\') return i;
      ++i;
      continue;
    }
    if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && n - i > 2 && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      i += 3;  // most of CJK: no bound on the second byte
      continue;
    }
    std::size_t len = 0;
    char32_t cp = text::decode_one(s, i, len);
    if (cp == 0xFFFD && !(len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) return i;
    i += len;
  }
  return n;
}

// The quoted form with non-ASCII kept. Most texts need no escape and no
// repair: they are checked once and copied with their quotes in one step.
// Otherwise the stretches between escapes and bad sequences (each written
// as U+FFFD) are copied whole.
void write_kept(std::string& out, std::string_view s) {
  std::size_t i = kept_as_is(s);
  std::size_t at = out.size();
  if (i == s.size()) {
    out.append(s.size() + 2, '"');
    std::memcpy(out.data() + at + 1, s.data(), s.size());
    return;
  }
  out.append(i + 1, '"');
  std::memcpy(out.data() + at + 1, s.data(), i);
  std::size_t run = i;  // bytes [run, i) are still to be copied
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\') {
        ++i;
        continue;
      }
      out.append(s.data() + run, i - run);
      escape_ascii(out, b, false);
      run = ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = text::decode_one(s, i, len);
    if (cp == 0xFFFD && !(len == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) {
      out.append(s.data() + run, i - run);
      out.append("\xEF\xBF\xBD", 3);
      run = i + len;
    }
    i += len;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
  if (!ensure_ascii) return write_kept(out, s);
  out += '"';
  write_escaped(out, s);
  out += '"';
}

void newline(std::string& out, const Style& st, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(st.indent) * depth, ' ');
}

void write_value(std::string& out, const Json& v, const Style& st, int depth) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += format_float(v.get<double>()); return;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), st.ensure_ascii); return;
    case Json::value_t::binary: {
      // Bytes have no JSON form of their own; written as a list of integers.
      Json arr = Json::array();
      for (auto b : v.get_binary()) arr.push_back(static_cast<int>(b));
      write_value(out, arr, st, depth);
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) { out += "[]"; return; }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += st.indent >= 0 ? std::string_view(",") : st.item_sep;
        first = false;
        if (st.indent >= 0) newline(out, st, depth + 1);
        write_value(out, item, st, depth + 1);
      }
      if (st.indent >= 0) newline(out, st, depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) { out += "{}"; return; }
      std::vector<const std::pair<const std::string, Json>*> items;
      items.reserve(v.size());
      for (const auto& kv : v.get_ref<const Json::object_t&>()) items.push_back(&kv);
      if (st.sort_keys)
        std::stable_sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* kv : items) {
        if (!first) out += st.indent >= 0 ? std::string_view(",") : st.item_sep;
        first = false;
        if (st.indent >= 0) newline(out, st, depth + 1);
        write_string(out, kv->first, st.ensure_ascii);
        out += st.key_sep;
        write_value(out, kv->second, st, depth + 1);
      }
      if (st.indent >= 0) newline(out, st, depth);
      out += '}';
      return;
    }
    case Json::value_t::discarded: out += "null"; return;
  }
}

}  // namespace

std::string format_float(double v) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then laid out the way the reference float
  // repr does: fixed notation for decimal exponents -4 <= e < 16.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp10 = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char ch : mant)
    if (ch != '.') digits += ch;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int decpt = exp10 + 1;  // value = 0.digits * 10^decpt
  std::string out = neg ? "-" : "";
  if (decpt > -4 && decpt <= 16) {
    if (decpt <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-decpt), '0');
      out += digits;
    } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, decpt);
      out += '.';
      out += digits.substr(decpt);
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  int e = decpt - 1;
  out += e < 0 ? "e-" : "e+";
  int ae = e < 0 ? -e : e;
  if (ae < 10) out += '0';
  out += std::to_string(ae);
  return out;
}

std::string write(const Json& value, const Style& style) {
  std::string out;
  write_value(out, value, style, 0);
  return out;
}

std::string dump(const Json& value) { return write(value, Style{}); }

void append(std::string& out, const Json& value) { write_value(out, value, Style{}, 0); }

void append_text(std::string& out, std::string_view s) { write_string(out, s, false); }

std::string dumps(const Json& value) {
  return write(value, Style{-1, ", ", ": ", true, false});
}

std::string dumps_utf8(const Json& value) {
  return write(value, Style{-1, ", ", ": ", false, false});
}

std::string pretty(const Json& value, int indent, bool ensure_ascii) {
  return write(value, Style{indent, ",", ": ", ensure_ascii, false});
}

namespace {

// Builds the tree from parser events instead of the library's DOM builder:
// nesting is refused past MAX_DEPTH before any value is copied, and keys are
// found through a hash index once an object grows, so one object with very
// many keys costs linear time (the ordered map itself searches linearly).
// A repeated key keeps its first position and takes the last value.
class Builder {
 public:
  explicit Builder(std::size_t max_values) : left_(max_values ? max_values : SIZE_MAX) {}
  Json root;

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Json::number_integer_t v) { return put(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v); }
  bool string(Json::string_t& v) { return put(std::move(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary_t(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    auto& items = static_cast<Json::object_t::Container&>(open_.back().node->get_ref<Json::object_t&>());
    Frame& f = open_.back();
    std::optional<std::size_t> found;
    if (f.index) {
      auto it = f.index->find(k);
      if (it != f.index->end()) found = it->second;
    } else {
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].first == k) { found = i; break; }
    }
    if (found) {
      slot_ = &items[*found].second;
      return true;
    }
    if (!f.index && items.size() >= kIndexFrom) {
      f.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < items.size(); ++i) f.index->emplace(items[i].first, i);
    }
    if (f.index) f.index->emplace(k, items.size());
    items.emplace_back(std::move(k), Json());
    slot_ = &items.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The library's parse messages quote the offending token, which may be
    // megabytes long; only a bounded prefix is kept. A number out of range is
    // named without its digits.
    if (e.id == 406) throw ValueError("Number out of range at byte " + std::to_string(position));
    std::string msg = e.what();
    if (msg.size() > kMaxMessage) msg = text::sanitize(std::string_view(msg).substr(0, kMaxMessage)) + "...";
    throw ValueError(msg);
  }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  static constexpr std::size_t kMaxMessage = 200;

  struct Frame {
    Json* node;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };
  std::vector<Frame> open_;
  Json* slot_ = nullptr;

  std::size_t left_;  // values the document may still hold

  template <class V>
  Json* place(V&& v) {
    if (left_ == 0) throw TooManyValues("Too many values in one document");
    --left_;
    if (open_.empty()) {
      root = Json(std::forward<V>(v));
      return &root;
    }
    Json& top = *open_.back().node;
    if (top.is_array()) {
      auto& arr = top.get_ref<Json::array_t&>();
      arr.emplace_back(std::forward<V>(v));
      return &arr.back();
    }
    *slot_ = Json(std::forward<V>(v));
    return slot_;
  }
  template <class V>
  bool put(V&& v) {
    place(std::forward<V>(v));
    return true;
  }
  bool open(Json empty) {
    if (open_.size() >= MAX_DEPTH)
      throw ValueError("Nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
    open_.push_back(Frame{place(std::move(empty)), nullptr});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

// One pass of the builder; `max_values` 0 for no bound.
Json parse_with(std::string_view text, bool allow_bom, std::size_t max_values) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    if (!allow_bom) throw ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
    text.remove_prefix(3);
  }
  Builder b(max_values);
  try {
    Json::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true, false);
  } catch (const Json::exception& e) {
    // Any other library failure (a bad character in a string, say) is still
    // a malformed document for the caller.
    throw ValueError(std::string("Malformed JSON (") + std::to_string(e.id) + ")");
  }
  return std::move(b.root);
}
}  // namespace

Json parse(std::string_view text, bool allow_bom) { return parse_with(text, allow_bom, 0); }

Json parse_bounded(std::string_view text, std::size_t max_values) { return parse_with(text, false, max_values); }

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;  // NaN is true
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    case Json::value_t::binary: return !v.get_binary().empty();
    case Json::value_t::discarded: return false;
  }
  return false;
}

bool is_int(const Json& v) { return v.is_number_integer(); }

bool is_number(const Json& v) { return v.is_number(); }

bool equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !equal(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

std::optional<std::int64_t> as_int(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> as_string(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

const Json& get(const Json& obj, std::string_view key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

const Json& need(const Json& obj, std::string_view key) {
  if (!obj.is_object()) throw KeyError(std::string(key));
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(std::string(key));
  return *it;
}

std::string text_form(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return format_float(v.get<double>());
  if (v.is_null()) return "None";
  return dumps_utf8(v);
}

// ------------------------------------------------------------------ scan --

namespace {

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Whether any byte of `w` is below `n` (n at most 128); exact for the word.
constexpr std::uint64_t has_below(std::uint64_t w, std::uint64_t n) { return (w - ONES * n) & ~w & HIGHS; }
constexpr std::uint64_t has_byte(std::uint64_t w, std::uint64_t b) { return has_below(w ^ (ONES * b), 1); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::size_t FAIL = std::string_view::npos;

// The index just past the string that opens at t[i]; FAIL when it is not
// one. `escaped` is set when it holds an escape. Payload texts are mostly
// string bytes, so runs without a quote, backslash or control character are
// passed eight bytes at a time.
std::size_t skip_string(std::string_view t, std::size_t i, bool& escaped) {
  const char* p = t.data();
  const std::size_t n = t.size();
  ++i;
  for (;;) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (has_byte(w, '"') | has_byte(w, '\\') | has_below(w, 0x20)) break;
      i += 8;
    }
    if (i >= n) return FAIL;
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return FAIL;
    if (c != '\\') {
      ++i;
      continue;
    }
    escaped = true;
    if (i + 1 >= n) return FAIL;
    const char e = p[i + 1];
    if (e == 'u') {
      if (i + 6 > n) return FAIL;
      for (std::size_t k = i + 2; k < i + 6; ++k)
        if (!is_hex(p[k])) return FAIL;
      i += 6;
    } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      i += 2;
    } else {
      return FAIL;
    }
  }
}

std::size_t skip_digits(std::string_view t, std::size_t i) {
  const std::size_t start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  return i == start ? FAIL : i;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
std::size_t skip_number(std::string_view t, std::size_t i) {
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !is_digit(t[i])) return FAIL;
  if (t[i] == '0')
    ++i;
  else
    i = skip_digits(t, i);
  if (i < t.size() && t[i] == '.' && (i = skip_digits(t, i + 1)) == FAIL) return FAIL;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    i = skip_digits(t, i);
  }
  return i;
}

}  // namespace

Scan scan(std::string_view t, std::string_view key) {
  Scan out;
  const std::size_t n = t.size();
  std::size_t i = 0;
  bool spaced = false;
  auto skip_space = [&] {
    const std::size_t start = i;
    while (i < n && is_space(t[i])) ++i;
    spaced |= i != start;
  };
  // Open containers, innermost last: true for an object.
  std::vector<bool> open;
  open.reserve(16);
  enum class Next { Value, Key, After };
  Next next = Next::Value;
  skip_space();
  const bool top_object = i < n && t[i] == '{';
  std::size_t members = 0;
  bool named = false;
  for (;;) {
    skip_space();
    if (next == Next::Key) {
      if (i >= n || t[i] != '"') return out;
      const std::size_t start = i;
      bool escaped = false;
      if ((i = skip_string(t, i, escaped)) == FAIL) return out;
      if (open.size() == 1) {
        ++members;
        named |= escaped || t.substr(start + 1, i - start - 2) == key;
      }
      skip_space();
      if (i >= n || t[i] != ':') return out;
      ++i;
      next = Next::Value;
      continue;
    }
    if (next == Next::After) {
      if (open.empty()) break;
      if (i >= n) return out;
      const bool object = open.back();
      if (t[i] == ',') {
        ++i;
        next = object ? Next::Key : Next::Value;
      } else if (t[i] == (object ? '}' : ']')) {
        ++i;
        open.pop_back();
      } else {
        return out;
      }
      continue;
    }
    if (i >= n) return out;
    const char c = t[i];
    if (c == '{' || c == '[') {
      if (open.size() >= MAX_DEPTH) return out;
      open.push_back(c == '{');
      ++i;
      skip_space();
      if (i < n && t[i] == (c == '{' ? '}' : ']')) {
        ++i;
        open.pop_back();
        next = Next::After;
      } else {
        next = c == '{' ? Next::Key : Next::Value;
      }
      continue;
    }
    if (c == '"') {
      bool escaped = false;
      i = skip_string(t, i, escaped);
    } else if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      i = t.substr(i, word.size()) == word ? i + word.size() : FAIL;
    } else {
      i = skip_number(t, i);
    }
    if (i == FAIL) return out;
    next = Next::After;
  }
  skip_space();
  if (i != n) return out;
  out.valid = true;
  out.object = top_object;
  out.compact = !spaced;
  out.members = members;
  out.named = named;
  return out;
}

}  // namespace tav::json
