// Character reference decoding over the generated tables: binary search for
// names, and the reference grammar of HTML text ("&" followed by "#digits",
// "#x" hex digits or up to 32 name characters, ";" optional).
#include "base/html_entities.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace tav::html {
namespace {

// Turns the character references of HTML text into the UTF-8 they stand for. One binary search
// serves the exact lookup, the longest-prefix lookup and the full decoding, so the name table has
// to stay sorted by byte order, or names that are present would be missed. The full decoder goes
// from one ampersand to the next, hands digit runs to the numeric conversion and name runs to the
// table, and copies the text between them unchanged.
const detail::NamedEntity* find(std::string_view name) {
  const auto* begin = detail::NAMED;
  const auto* end = detail::NAMED + detail::NAMED_COUNT;
  const auto* it = std::lower_bound(begin, end, name, [](const detail::NamedEntity& e, std::string_view n) {
    return std::string_view(e.name) < n;
  });
  if (it != end && std::string_view(it->name) == name) return it;
  return nullptr;
}

bool name_char(char32_t c) {
  return c != '\t' && c != '\n' && c != '\f' && c != ' ' && c != '<' && c != '&' && c != '#' && c != ';';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string numeric(std::string_view digits, int base) {
  // Saturate: anything beyond U+10FFFF is replaced the same way.
  unsigned long long v = 0;
  for (char c : digits) {
    // Setting bit 0x20 folds upper case to lower, so 'B' counts as 'b' and gives 11. Characters
    // are not checked here; unescape passes on only digits valid for the base.
    int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * base + d;
    // Pinning the value after each digit keeps it from wrapping round to a valid code point,
    // however many digits follow.
    if (v > 0x10FFFF) v = 0x110000;
  }
  char32_t cp = static_cast<char32_t>(v);
  // Repairs come first, since a code listed there must give its table value rather than its plain
  // encoding.
  for (std::size_t i = 0; i < detail::REPAIRS_COUNT; ++i)
    if (detail::REPAIRS[i].code == cp) return detail::REPAIRS[i].value;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return "\xEF\xBF\xBD";
  // The binary search needs DROPPED in ascending order.
  if (std::binary_search(detail::DROPPED, detail::DROPPED + detail::DROPPED_COUNT, cp)) return "";
  return text::encode_one(cp);
}

}  // namespace

std::optional<std::string_view> named_entity(std::string_view name) {
  if (const auto* e = find(name)) return std::string_view(e->value);
  return std::nullopt;
}

std::optional<EntityMatch> longest_entity(std::string_view s) {
  // Names are at most 32 bytes (all ASCII); try the longest candidate first.
  std::size_t limit = std::min<std::size_t>(s.size(), 33);
  for (std::size_t n = limit; n >= 2; --n)
    if (const auto* e = find(s.substr(0, n))) return EntityMatch{n, e->value};
  return std::nullopt;
}

std::string unescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    std::size_t p = amp + 1;
    if (p < s.size() && s[p] == '#') {
      std::size_t q = p + 1;
      int base = 10;
      if (q < s.size() && (s[q] == 'x' || s[q] == 'X')) {
        base = 16;
        ++q;
      }
      std::size_t start = q;
      while (q < s.size() && (base == 16 ? is_hex(s[q]) : (s[q] >= '0' && s[q] <= '9'))) ++q;
      if (q == start) {  // "&#" without digits stays as written
        out += '&';
        // Resuming at the '#' lets the next round copy it and what follows as plain text.
        i = p;
        continue;
      }
      out += numeric(s.substr(start, q - start), base);
      if (q < s.size() && s[q] == ';') ++q;
      i = q;
      continue;
    }
    // Up to 32 name characters (code points), then an optional ";".
    std::size_t q = p;
    int count = 0;
    while (q < s.size() && count < 32) {
      std::size_t len;
      char32_t c = text::decode_one(s, q, len);
      if (!name_char(c)) break;
      q += len;
      ++count;
    }
    if (count == 0) {
      out += '&';
      i = p;
      continue;
    }
    if (q < s.size() && s[q] == ';') ++q;
    std::string_view ref = s.substr(p, q - p);
    if (const auto* e = find(ref)) {
      out += e->value;
    } else {
      bool done = false;
      // Tries ever shorter prefixes down to two bytes: "notit;" fails, as do "notit" and "noti",
      // then "not" matches and "it;" is appended as written. A one-byte ref skips the loop.
      for (std::size_t x = ref.size() - 1; x > 1; --x) {
        if (const auto* e2 = find(ref.substr(0, x))) {
          out += e2->value;
          out.append(ref.substr(x));
          done = true;
          break;
        }
      }
      if (!done) {
        out += '&';
        out.append(ref);
      }
    }
    // Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    i = q;
  }
  return out;
}

}  // namespace tav::html
