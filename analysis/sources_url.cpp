// Canonical web addresses of cited sources: HTML reference decoding, the
// generic split, IDNA 2003 host conversion (GNU libidn), IP literals and the
// host-name rule. Called by collect and by tav::evidence::normurl.
#include <idna.h>
#include <punycode.h>
#include <stringprep.h>

#include <array>
#include <cstdlib>

#include "analysis/sources.h"
#include "analysis/sources_internal.h"
#include "base/text.h"

namespace tav::sources {

// --------------------------------------------------------- HTML references --

namespace {

// Numbers the HTML standard maps to other characters (the Windows-1252 block
// and NUL); CR stays CR.
char32_t invalid_charref(std::uint64_t n) {
  static const std::array<char32_t, 32> c1 = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  if (n == 0) return 0xFFFD;
  if (n == 0x0D) return 0x0D;
  if (n >= 0x80 && n <= 0x9F) return c1[n - 0x80];
  return 0;
}

// Control characters and noncharacters: a reference to one gives nothing.
bool dropped_codepoint(std::uint64_t n) {
  if ((n >= 0x1 && n <= 0x8) || n == 0xB || (n >= 0xE && n <= 0x1F) || (n >= 0x7F && n <= 0x9F)) return true;
  if (n >= 0xFDD0 && n <= 0xFDEF) return true;
  return (n & 0xFFFE) == 0xFFFE && n <= 0x10FFFF;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Characters that end a reference name.
bool ends_name(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';'; }

std::string numeric(std::uint64_t n) {
  if (char32_t r = invalid_charref(n)) return text::encode_one(r);
  if ((n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) return text::encode_one(0xFFFD);
  if (dropped_codepoint(n)) return {};
  return text::encode_one(static_cast<char32_t>(n));
}

}  // namespace

std::string html_unescape(std::string_view s) {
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
      bool hex = p + 1 < s.size() && (s[p + 1] == 'x' || s[p + 1] == 'X');
      std::size_t d = p + (hex ? 2 : 1);
      std::size_t e = d;
      std::uint64_t n = 0;
      constexpr std::uint64_t CAP = 0x110000;  // anything above is U+FFFD anyway
      while (e < s.size() && (hex ? is_hex(s[e]) : (s[e] >= '0' && s[e] <= '9'))) {
        n = n * (hex ? 16 : 10) + static_cast<std::uint64_t>(hex ? hex_value(s[e]) : s[e] - '0');
        if (n > CAP) n = CAP;
        ++e;
      }
      if (e == d) {  // "&#" without digits is no reference
        out += '&';
        i = p;
        continue;
      }
      if (e < s.size() && s[e] == ';') ++e;
      out += numeric(n);
      i = e;
      continue;
    }
    // A name: 1 to 32 code points that end no name, then an optional ";".
    std::size_t e = p;
    int count = 0;
    while (e < s.size() && count < 32) {
      std::size_t len;
      char32_t c = text::decode_one(s, e, len);
      if (ends_name(c)) break;
      e += len;
      ++count;
    }
    if (count == 0) {
      out += '&';
      i = p;
      continue;
    }
    if (e < s.size() && s[e] == ';') ++e;
    std::string_view name = s.substr(p, e - p);
    if (auto v = detail::named_reference(name)) {
      out.append(*v);
      i = e;
      continue;
    }
    // The longest prefix (at least two code points, shorter than the whole)
    // that the table knows without ";".
    std::vector<std::size_t> bounds;  // byte ends of each code-point prefix
    for (std::size_t k = 0; k < name.size();) {
      std::size_t len;
      text::decode_one(name, k, len);
      k += len;
      bounds.push_back(k);
    }
    bool replaced = false;
    for (std::size_t x = bounds.size() - 1; x >= 2; --x) {
      std::string_view prefix = name.substr(0, bounds[x - 1]);
      if (auto v = detail::named_reference(prefix)) {
        out.append(*v);
        out.append(name.substr(prefix.size()));
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += '&';
      out.append(name);
    }
    i = e;
  }
  return out;
}

// ------------------------------------------------------------- IP literals --

namespace {

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t dot = s.find('.', i);
    std::string_view part = s.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (part.empty() || part.size() > 3) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    int octet = std::atoi(std::string(part).c_str());
    if (octet > 255) return std::nullopt;
    value = (value << 8) | static_cast<std::uint32_t>(octet);
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return value;
}

std::string ipv4_text(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
         "." + std::to_string(v & 0xFF);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = s.find(sep, i);
    if (j == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

// The eight groups of an IPv6 address text (no zone), or nullopt.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::vector<std::string> parts;
  for (auto p : split(s, ':')) parts.emplace_back(p);
  if (parts.size() < 3) return std::nullopt;
  if (parts.back().find('.') != std::string::npos) {
    auto v4 = parse_ipv4(parts.back());
    if (!v4) return std::nullopt;
    parts.pop_back();
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", (*v4 >> 16) & 0xFFFF);
    parts.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%x", *v4 & 0xFFFF);
    parts.emplace_back(buf);
  }
  if (parts.size() > 9) return std::nullopt;
  std::optional<std::size_t> skip;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) {
      if (skip) return std::nullopt;
      skip = i;
    }
  }
  std::size_t hi, lo, skipped;
  if (skip) {
    hi = *skip;
    lo = parts.size() - *skip - 1;
    if (parts.front().empty() && --hi) return std::nullopt;
    if (parts.back().empty() && --lo) return std::nullopt;
    if (hi + lo >= 8) return std::nullopt;
    skipped = 8 - (hi + lo);
  } else {
    if (parts.size() != 8 || parts.front().empty() || parts.back().empty()) return std::nullopt;
    hi = parts.size();
    lo = 0;
    skipped = 0;
  }
  auto hextet = [](const std::string& h) -> std::optional<std::uint16_t> {
    if (h.empty() || h.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : h) {
      if (!is_hex(c)) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(hex_value(c));
    }
    return static_cast<std::uint16_t>(v);
  };
  std::array<std::uint16_t, 8> g{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < hi; ++i) {
    auto v = hextet(parts[i]);
    if (!v) return std::nullopt;
    g[k++] = *v;
  }
  k += skipped;
  for (std::size_t i = parts.size() - lo; i < parts.size(); ++i) {
    auto v = hextet(parts[i]);
    if (!v) return std::nullopt;
    g[k++] = *v;
  }
  return g;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& g) {
  // IPv4-mapped addresses keep their last 32 bits dotted.
  bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF;
  if (mapped) return "::ffff:" + ipv4_text((static_cast<std::uint32_t>(g[6]) << 16) | g[7]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
    if (i < 7) out += ':';
  }
  return out;
}

}  // namespace

std::optional<std::string> ip_literal(std::string_view host) {
  if (auto v4 = parse_ipv4(host)) return ipv4_text(*v4);
  std::string_view addr = host;
  std::string_view zone;
  std::size_t pct = host.find('%');
  if (pct != std::string_view::npos) {
    addr = host.substr(0, pct);
    zone = host.substr(pct + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return std::nullopt;
  }
  auto v6 = parse_ipv6(addr);
  if (!v6) return std::nullopt;
  std::string out = ipv6_text(*v6);
  if (pct != std::string_view::npos) {
    out += '%';
    out.append(zone);
  }
  return out;
}

// ------------------------------------------------------------------- IDNA --

namespace detail {

namespace {

bool ascii_only(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// RFC 3490 ToASCII of one label: Nameprep (unassigned allowed), ACE prefix
// check, Punycode.
std::optional<std::string> label_to_ascii(const std::string& label) {
  if (ascii_only(label)) {
    if (label.empty() || label.size() > 63) return std::nullopt;
    return label;
  }
  char* prepped = nullptr;
  if (stringprep_profile(label.c_str(), &prepped, "Nameprep", static_cast<Stringprep_profile_flags>(0)) !=
          STRINGPREP_OK ||
      !prepped) {
    std::free(prepped);
    return std::nullopt;
  }
  std::string p(prepped);
  std::free(prepped);
  if (ascii_only(p)) {
    if (p.empty() || p.size() > 63) return std::nullopt;
    return p;
  }
  if (p.rfind("xn--", 0) == 0) return std::nullopt;
  std::u32string cps = text::decode(p);
  std::vector<punycode_uint> in(cps.begin(), cps.end());
  char buf[256];
  std::size_t outlen = sizeof buf - 1;
  if (punycode_encode(in.size(), in.data(), nullptr, &outlen, buf) != PUNYCODE_SUCCESS) return std::nullopt;
  std::string out = "xn--" + std::string(buf, outlen);
  if (out.size() > 63) return std::nullopt;
  return out;
}

bool is_label_dot(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

}  // namespace

std::optional<std::string> idna_to_ascii(std::string_view host) {
  if (host.empty()) return std::string();
  if (ascii_only(host)) {
    auto labels = split(host, '.');
    for (std::size_t i = 0; i + 1 < labels.size(); ++i)
      if (labels[i].empty() || labels[i].size() > 63) return std::nullopt;
    if (labels.back().size() > 63) return std::nullopt;
    return std::string(host);
  }
  std::vector<std::string> labels(1);
  for (std::size_t i = 0; i < host.size();) {
    std::size_t len;
    char32_t c = text::decode_one(host, i, len);
    if (is_label_dot(c)) labels.emplace_back();
    else labels.back().append(host.substr(i, len));
    i += len;
  }
  bool trailing_dot = false;
  if (labels.back().empty()) {
    trailing_dot = true;
    labels.pop_back();
  }
  std::string out;
  for (const auto& l : labels) {
    auto a = label_to_ascii(l);
    if (!a) return std::nullopt;
    if (!out.empty()) out += '.';
    out += *a;
  }
  if (trailing_dot) out += '.';
  return out;
}

}  // namespace detail

// ------------------------------------------------------------ normalize_url --

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool ldh_label(std::string_view l) {
  if (l.empty()) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(l.front()) || !alnum(l.back())) return false;
  for (char c : l)
    if (!alnum(c) && c != '-') return false;
  return true;
}

// The NFKC test of a non-ASCII authority: characters that normalise into
// address delimiters would change where the address points.
bool authority_survives_nfkc(std::string_view netloc) {
  if (detail::ascii_only_text(netloc)) return true;
  std::string n;
  for (char c : netloc)
    if (c != '@' && c != ':' && c != '#' && c != '?') n += c;
  std::string k = text::nfkc(n);
  if (k == n) return true;
  return k.find_first_of("/?#@:") == std::string::npos;
}

}  // namespace

namespace detail {
bool ascii_only_text(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}
}  // namespace detail

std::optional<Address> normalize_url(std::string_view raw) {
  // 1. Size, in code points before anything is trimmed or decoded.
  std::string value = text::sanitize(raw);
  if (text::length(value) > 8192) return std::nullopt;
  // 2. Trim, then decode references once.
  std::string s = html_unescape(text::strip(value));
  // 3. Characters.
  if (s.empty()) return std::nullopt;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    char32_t c = text::decode_one(s, i, len);
    if (c == U'\\' || c < 0x20 || text::is_space(c)) return std::nullopt;
    i += len;
  }
  // 4. Split: scheme, authority, path, query (the fragment is dropped).
  std::size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(s[i])) return std::nullopt;
  std::string scheme = text::ascii_lower(s.substr(0, colon));
  std::string_view rest = std::string_view(s).substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  std::size_t aend = rest.find_first_of("/?#", 2);
  std::string_view netloc = rest.substr(2, aend == std::string_view::npos ? std::string_view::npos : aend - 2);
  std::string_view tail = aend == std::string_view::npos ? std::string_view() : rest.substr(aend);
  bool open_br = netloc.find('[') != std::string_view::npos;
  bool close_br = netloc.find(']') != std::string_view::npos;
  if (open_br != close_br) return std::nullopt;
  std::string_view hostinfo = netloc.substr(netloc.rfind('@') == std::string_view::npos ? 0 : netloc.rfind('@') + 1);
  std::string_view host, port;
  bool bracketed = false;
  if (open_br) {
    std::size_t lb = hostinfo.find('[');
    if (lb == std::string_view::npos) return std::nullopt;  // brackets only before the at sign
    if (lb != 0) return std::nullopt;                       // text between the at sign and "["
    std::size_t rb = hostinfo.find(']', lb);
    if (rb == std::string_view::npos) return std::nullopt;
    host = hostinfo.substr(1, rb - 1);
    std::string_view after = hostinfo.substr(rb + 1);
    if (!after.empty() && after[0] != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    // Only an IPv6 literal may stand in brackets: IPv4 and future literals
    // are refused.
    if (parse_ipv4(host) || !ip_literal(host)) return std::nullopt;
    bracketed = true;
  } else {
    std::size_t c = hostinfo.find(':');
    host = hostinfo.substr(0, c);
    if (c != std::string_view::npos) port = hostinfo.substr(c + 1);
  }
  if (!authority_survives_nfkc(netloc)) return std::nullopt;
  std::size_t hash = tail.find('#');
  std::string_view before_frag = tail.substr(0, hash);
  std::size_t q = before_frag.find('?');
  std::string_view path = before_frag.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : before_frag.substr(q + 1);
  // 5. Scheme, host, user information.
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (host.empty()) return std::nullopt;
  if (netloc.find('@') != std::string_view::npos) return std::nullopt;
  // 6. Port: ASCII digits, 0..65535, leading zeros allowed; any length parses.
  std::optional<unsigned> port_no;
  if (!port.empty()) {
    unsigned long v = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned long>(c - '0');
      if (v > 65535) return std::nullopt;
    }
    port_no = static_cast<unsigned>(v);
  }
  // 7. Host conversion.
  std::string h = text::lower(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  auto converted = detail::idna_to_ascii(h);
  if (!converted) return std::nullopt;
  h = text::ascii_lower(*converted);
  // 8. IP literal, else 9. the name rule.
  std::string authority;
  if (auto ip = ip_literal(h)) {
    h = *ip;
    authority = h.find(':') != std::string::npos ? "[" + h + "]" : h;
  } else {
    if (bracketed) return std::nullopt;
    if (h.size() > 253) return std::nullopt;
    for (auto label : split(h, '.'))
      if (!ldh_label(label)) return std::nullopt;
    authority = h;
  }
  // 10. Port suffix.
  unsigned dflt = scheme == "https" ? 443 : 80;
  if (port_no && *port_no != dflt) authority += ":" + std::to_string(*port_no);
  // 11. Compose.
  std::string url = scheme + "://" + authority + (path.empty() ? std::string("/") : std::string(path));
  if (!query.empty()) {
    url += '?';
    url.append(query);
  }
  return Address{std::move(url), std::move(h)};
}

std::optional<Address> normalize_url(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return normalize_url(std::string_view(value.get_ref<const std::string&>()));
}

}  // namespace tav::sources
