// Code-point text helpers; ICU does normalisation, case mapping and the
// character classes so that every scanner agrees on them.
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "base/errors.h"

namespace tav::text {

namespace {

// The decoder proper, kept inside this file so that the scans below inline
// it: decode_one is an exported symbol, which calls within the library
// cannot inline, and these scans run over every answer several times.
[[gnu::always_inline]] inline char32_t decode_at(const unsigned char* p, std::size_t avail, std::size_t& len) {
  unsigned char b0 = p[0];
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0xFFFD;
  }
  // Maximal subpart: consume continuation bytes while they are valid; an
  // incomplete sequence becomes one U+FFFD.
  for (int k = 1; k <= need; ++k) {
    if (static_cast<std::size_t>(k) >= avail) { len = k; return 0xFFFD; }
    unsigned char b = p[k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) { len = k; return 0xFFFD; }
    cp = (cp << 6) | (b & 0x3F);
  }
  len = need + 1;
  return cp;
}

[[gnu::always_inline]] inline char32_t dec(std::string_view s, std::size_t pos, std::size_t& len) {
  return decode_at(reinterpret_cast<const unsigned char*>(s.data()) + pos, s.size() - pos, len);
}

// The length of the run of ASCII bytes at `pos`, looked at eight at a time.
inline std::size_t ascii_run(std::string_view s, std::size_t pos) {
  std::size_t i = pos;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - pos;
}

}  // namespace

char32_t decode_one(std::string_view s, std::size_t pos, std::size_t& len) { return dec(s, pos, len); }

namespace {

// Whether the three bytes at `p` are one whole character whose lead byte
// puts no bound on the second byte (most of CJK): the common case of the
// scans below, tested without the general decoder.
[[gnu::always_inline]] inline bool plain_lead(unsigned char b) {
  return (b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF;
}
[[gnu::always_inline]] inline bool plain_three(const unsigned char* p, std::size_t avail) {
  return plain_lead(p[0]) && avail > 2 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80;
}
// Two such characters at `p` (eight bytes readable): the four continuation
// bytes are tested in one word.
[[gnu::always_inline]] inline bool plain_three_twice(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  std::uint64_t tails = w & 0x0000C0C000C0C000ULL;  // bytes 1, 2, 4 and 5 (little-endian)
  if constexpr (std::endian::native != std::endian::little) tails = 0;  // the byte order the masks assume
  return tails == 0x0000808000808000ULL && plain_lead(p[0]) && plain_lead(p[3]);
}

// The number of bytes of `cp` in UTF-8 (code points that cannot be encoded
// become U+FFFD, three bytes).
[[gnu::always_inline]] inline std::size_t utf8_size(char32_t cp) {
  if (cp < 0x80) return 1;
  if (cp < 0x800) return 2;
  if (cp < 0x10000) return 3;  // surrogates become U+FFFD, also three
  return cp > 0x10FFFF ? 3 : 4;
}

// Writes `cp` at `o` (utf8_size(cp) bytes) and returns the end.
[[gnu::always_inline]] inline char* put_utf8(char* o, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  out.append(buf, static_cast<std::size_t>(put_utf8(buf, cp) - buf));
}

}  // namespace

// Written into a buffer sized up front: the matchers decode every answer
// they read, and growing a string one code point at a time costs more than
// the decoding itself.
std::u32string decode(std::string_view s) {
  std::u32string out(s.size(), U'\0');  // never more code points than bytes
  char32_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      // ASCII eight bytes at a time where it runs that long.
      while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
        for (int k = 0; k < 8; ++k) o[k] = p[i + k];
        o += 8;
        i += 8;
      }
      while (i < n && p[i] < 0x80) *o++ = p[i++];
      continue;
    }
    auto three = [](const unsigned char* q) {
      return (static_cast<char32_t>(q[0] & 0x0F) << 12) | (static_cast<char32_t>(q[1] & 0x3F) << 6) |
             static_cast<char32_t>(q[2] & 0x3F);
    };
    if (i + 8 <= n && plain_three_twice(p + i)) {
      o[0] = three(p + i);
      o[1] = three(p + i + 3);
      o += 2;
      i += 6;
      continue;
    }
    if (plain_three(p + i, n - i)) {
      *o++ = three(p + i);
      i += 3;
      continue;
    }
    std::size_t len;
    *o++ = decode_at(p + i, n - i, len);
    i += len;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string encode_one(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

std::string encode(std::u32string_view cps) {
  std::size_t bytes = 0;
  for (char32_t cp : cps) bytes += utf8_size(cp);
  std::string out(bytes, '\0');
  char* o = out.data();
  for (char32_t cp : cps) o = put_utf8(o, cp);
  return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    if (p[0] < 0x80) {  // ASCII runs are the common case
      i += ascii_run(s, i);
      continue;
    }
    // Then three-byte characters whose lead byte puts no bound on the
    // second byte (most of CJK), two at a time where they can be.
    if (i + 8 <= s.size() && plain_three_twice(p)) {
      i += 6;
      continue;
    }
    if (plain_three(p, s.size() - i)) {
      i += 3;
      continue;
    }
    std::size_t len;
    char32_t cp = dec(s, i, len);
    if (cp == 0xFFFD && s.substr(i, len) != "\xEF\xBF\xBD") return i;
    i += len;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) { return !first_invalid_utf8(s); }

std::string sanitize(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  return encode(decode(s));
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      std::size_t run = ascii_run(s, i);
      i += run;
      n += run;
      continue;
    }
    std::size_t len;
    dec(s, i, len);
    i += len;
    ++n;
  }
  return n;
}

std::size_t byte_offset(std::string_view s, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < index && i < s.size(); ++n) {
    std::size_t len;
    dec(s, i, len);
    i += len;
  }
  return i;
}

std::string slice(std::string_view s, std::int64_t start, std::int64_t end) {
  if (start < 0) start = 0;
  std::size_t b = byte_offset(s, static_cast<std::size_t>(start));
  if (end < 0) return std::string(s.substr(b));
  if (end <= start) return {};
  std::size_t e = b + byte_offset(s.substr(b), static_cast<std::size_t>(end - start));
  return std::string(s.substr(b, e - b));
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
std::size_t first_non_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    if (!is_space(dec(s, i, len))) break;
    i += len;
  }
  return i;
}
// Walks back from the end, so trimming a long text costs only its trailing
// white space.
std::size_t end_non_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    char32_t cp = dec(s, start, len);
    if (start + len != end) {
      // The bytes before `end` are not one whole sequence: treat the last
      // byte as its own (bad) code point, which is never white space.
      return end;
    }
    if (!is_space(cp)) return end;
    end = start;
  }
  return 0;
}
}  // namespace

std::string lstrip(std::string_view s) { return std::string(s.substr(first_non_space(s))); }
std::string rstrip(std::string_view s) { return std::string(s.substr(0, end_non_space(s))); }
std::string_view stripped(std::string_view s) {
  std::size_t b = first_non_space(s);
  std::size_t e = end_non_space(s);
  return e <= b ? std::string_view() : s.substr(b, e - b);
}
std::string strip(std::string_view s) { return std::string(stripped(s)); }

// ASCII, most of what these are asked, is answered without a look-up.
namespace {
bool ascii_alpha(char32_t cp) { return (cp | 0x20) >= U'a' && (cp | 0x20) <= U'z'; }
bool ascii_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }
}  // namespace

bool is_alpha(char32_t cp) { return cp < 0x80 ? ascii_alpha(cp) : u_isalpha(static_cast<UChar32>(cp)); }
bool is_digit(char32_t cp) {
  return cp < 0x80 ? ascii_digit(cp) : u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}
bool is_alnum(char32_t cp) {
  if (cp < 0x80) return ascii_alpha(cp) || ascii_digit(cp);
  int8_t t = u_charType(static_cast<UChar32>(cp));
  return u_isalpha(static_cast<UChar32>(cp)) || t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER ||
         t == U_OTHER_NUMBER;
}
int digit_value(char32_t cp) {
  if (!is_digit(cp)) return -1;
  return u_charDigitValue(static_cast<UChar32>(cp));
}

bool has_alnum(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    if (is_alnum(dec(s, i, len))) return true;
    i += len;
  }
  return false;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const char32_t cp = dec(s, i, len);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += len;
  }
  return false;
}

bool has_layout_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const char32_t cp = dec(s, i, len);
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
      return true;
    i += len;
  }
  return false;
}

void check_name(std::string_view name, std::string_view label) {
  if (has_control(name) || has_layout_control(name))
    throw ValueError(std::string(label) + "不能包含换行符或控制字符");
}

bool has_hidden_layout(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    const char32_t cp = dec(s, i, len);
    if ((cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF)
      return true;
    i += len;
  }
  return false;
}

std::string lf_line_breaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out += s[i];
      continue;
    }
    out += '\n';
    if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
  }
  return out;
}

namespace {
icu::UnicodeString to_icu(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string from_icu(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}
using Getter = const icu::Normalizer2* (*)(UErrorCode&);
std::string normalize(std::string_view s, Getter get) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = get(err);
  if (U_FAILURE(err)) throw std::runtime_error("ICU normaliser unavailable");
  icu::UnicodeString out = n->normalize(to_icu(s), err);
  if (U_FAILURE(err)) throw std::runtime_error("ICU normalisation failed");
  return from_icu(out);
}
}  // namespace

std::string nfc(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFCInstance); }
std::string nfkc(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFKCInstance); }
std::string nfd(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFDInstance); }
std::string nfkd(std::string_view s) { return normalize(s, &icu::Normalizer2::getNFKDInstance); }

std::string casefold(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(u);
}
std::string lower(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toLower(icu::Locale::getRoot());
  return from_icu(u);
}
std::string upper(std::string_view s) {
  icu::UnicodeString u = to_icu(s);
  u.toUpper(icu::Locale::getRoot());
  return from_icu(u);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace tav::text
