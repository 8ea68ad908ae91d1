// Small code-point helpers shared by the tav::positions sources (stripping,
// searching, encoding views). Private to analysis/positions*.cpp; not part of
// the module's contract.
#pragma once
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"

namespace tav::positions::detail {

using U32 = std::u32string_view;

// text::is_space with the ASCII answer inline: the scans ask it of nearly
// every code point, mostly ASCII ones.
inline bool is_ws(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return text::is_space(c);
}

inline U32 lstrip(U32 s) {
  std::size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  return s.substr(i);
}

inline U32 rstrip(U32 s) {
  std::size_t n = s.size();
  while (n > 0 && is_ws(s[n - 1])) --n;
  return s.substr(0, n);
}

inline U32 strip(U32 s) { return rstrip(lstrip(s)); }

// Strips the code points of `set` from both ends.
inline U32 strip_chars(U32 s, U32 set) {
  std::size_t b = 0, e = s.size();
  while (b < e && set.find(s[b]) != U32::npos) ++b;
  while (e > b && set.find(s[e - 1]) != U32::npos) --e;
  return s.substr(b, e - b);
}

inline U32 rstrip_chars(U32 s, U32 set) {
  std::size_t e = s.size();
  while (e > 0 && set.find(s[e - 1]) != U32::npos) --e;
  return s.substr(0, e);
}

inline std::size_t leading_ws(U32 s) { return s.size() - lstrip(s).size(); }

inline bool starts_with(U32 s, U32 p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(U32 s, U32 p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// Python's str.find: npos when absent; an empty needle is found at `from`
// when from <= size.
inline std::size_t find(U32 s, U32 needle, std::size_t from = 0) {
  if (from > s.size()) return U32::npos;
  return s.find(needle, from);
}

// text::encode and text::decode, byte for byte, written out here so that the
// common sequences (ASCII, two and three bytes without special cases) take
// no call per code point: every line, candidate and sentence of an answer
// crosses between the two forms. Anything else goes through text's own
// decoder, so bad bytes read exactly as there.
inline std::string utf8(U32 s) {
  std::size_t n = 0;
  for (char32_t c : s) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 || c > 0x10FFFF ? 3 : 4;
  std::string out(n, '\0');
  char* o = out.data();
  for (char32_t c : s) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000 || c > 0x10FFFF) {
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::u32string u32(std::string_view s) {
  std::u32string out(s.size(), U'\0');  // never more code points than bytes
  char32_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  auto cont = [p](std::size_t k) { return (p[k] & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && cont(i + 1)) {
      *o++ = (static_cast<char32_t>(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
      i += 2;
    } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && i + 2 < n && cont(i + 1) && cont(i + 2)) {
      *o++ = (static_cast<char32_t>(b & 0x0F) << 12) | (static_cast<char32_t>(p[i + 1] & 0x3F) << 6) |
             (p[i + 2] & 0x3F);
      i += 3;
    } else {
      std::size_t len = 1;
      *o++ = text::decode_one(s, i, len);
      i += len;
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

// Pre-tests that rule a pattern out without running it: each is false only
// where the pattern cannot hit, because every hit holds a code point (or a
// pair) that the test looks for; case partners included (the Kelvin sign for
// "k", long s for "s"). Each is held against its pattern by a property test.
// CUE can hit somewhere in s.
bool may_cue(U32 s);
// BULLET can match at the start of the line.
bool may_bullet(U32 line);
// TAIL can fully match the line.
bool may_close(U32 line);
// GROUPS / SEMANTIC can hit somewhere in s.
bool may_group(U32 s);
bool may_semantic(U32 s);

// An object with room for `n` members, and a member appended to it without
// the search operator[] makes first: for objects the scans build from
// distinct constant keys, where the search can never find one.
inline constexpr std::size_t ITEM_ROOM = 12;  // members a candidate entry can reach
inline Json object_with(std::size_t n) {
  Json o = Json::object();
  o.get_ref<Json::object_t&>().reserve(n);
  return o;
}
inline void add(Json& obj, const char* key, Json value) {
  auto& members = obj.get_ref<Json::object_t&>();
  members.Container::emplace_back(key, std::move(value));
}

// Python truthiness of an id-like value (null, 0, "" and false are unset).
inline bool truthy(const Json& v) { return json::truthy(v); }

}  // namespace tav::positions::detail
