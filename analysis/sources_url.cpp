// Canonical web addresses of cited sources: reference decoding, the generic
// split, IDNA 2003 host conversion, IP literals and the
// host-name rule. Called by collect and by tav::evidence::normurl.
#include "analysis/sources.h"
#include "analysis/sources_internal.h"
#include "base/errors.h"
#include "base/html_entities.h"
#include "base/ip.h"
#include "base/text.h"
#include "net/url.h"

namespace tav::sources {

// ------------------------------------------------------------- IP literals --

std::optional<std::string> ip_literal(std::string_view host) {
  // An IPv6 literal has a colon and an IPv4 one only digits and dots: a
  // host name is turned away without the parsers (most hosts are names).
  bool colon = false, v4_chars = true;
  for (char c : host) {
    colon = colon || c == ':';
    v4_chars = v4_chars && (c == '.' || (c >= '0' && c <= '9'));
  }
  if (!colon && !v4_chars) return std::nullopt;
  auto a = ip::parse(host);
  if (!a) return std::nullopt;
  return ip::to_string(*a);
}

namespace detail {

std::optional<std::string> idna_to_ascii(std::string_view host) {
  if (ascii_only_text(host)) {
    if (!net::ascii_labels_fit(host)) return std::nullopt;
    return std::string(host);
  }
  try {
    return net::idna_encode(host);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

bool ascii_only_text(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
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

namespace {

std::optional<Address> canonical(std::string_view raw);

}  // namespace

std::optional<Address> normalize_url(std::string_view raw) {
  // Long texts are rare and are not kept.
  if (raw.size() > 2048) return canonical(raw);
  thread_local detail::Memo<std::optional<Address>> memo;
  return memo.get(raw, canonical);
}

namespace {

std::optional<Address> canonical(std::string_view raw) {
  // The steps read views of the text and copy only where they change it:
  // every link of every answer comes through here.
  // 1. Size, in code points before anything is trimmed or decoded.
  std::string repaired;
  std::string_view value = raw;
  if (!text::valid_utf8(raw)) value = repaired = text::sanitize(raw);
  // No more code points than bytes: only a long text needs counting.
  if (value.size() > 8192 && text::length(value) > 8192) return std::nullopt;
  // 2. Trim, then decode references once (only a text with "&" has any).
  std::string decoded;
  std::string_view s = text::stripped(value);
  if (s.find('&') != std::string_view::npos) s = decoded = html::unescape(s);
  // 3. Characters.
  if (s.empty()) return std::nullopt;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {  // ASCII white space and controls all lie at or below U+0020
      if (b == '\\' || b <= 0x20) return std::nullopt;
      ++i;
      continue;
    }
    std::size_t len;
    char32_t c = text::decode_one(s, i, len);
    if (c == U'\\' || c < 0x20 || text::is_space(c)) return std::nullopt;
    i += len;
  }
  // 4. Split: scheme, authority, path, query (the fragment is dropped).
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(s[i])) return std::nullopt;
  std::string scheme = text::ascii_lower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  std::size_t aend = 2;
  while (aend < rest.size() && rest[aend] != '/' && rest[aend] != '?' && rest[aend] != '#') ++aend;
  if (aend == rest.size()) aend = std::string_view::npos;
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
    if (ip::parse_v4(host) || !ip::parse_v6(host)) return std::nullopt;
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
  // 7. Host conversion (an ASCII host comes back from IDNA as it went in,
  // already lower-case).
  const bool ascii_host = detail::ascii_only_text(host);
  std::string h = ascii_host ? text::ascii_lower(host) : text::lower(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  if (ascii_host) {
    if (!net::ascii_labels_fit(h)) return std::nullopt;
  } else {
    auto converted = detail::idna_to_ascii(h);
    if (!converted) return std::nullopt;
    h = text::ascii_lower(*converted);
  }
  // 8. IP literal, else 9. the name rule.
  std::string authority;
  if (auto ip = ip_literal(h)) {
    h = std::move(*ip);
    if (h.find(':') != std::string::npos) authority = "[" + h + "]";
  } else {
    if (bracketed) return std::nullopt;
    if (h.size() > 253) return std::nullopt;
    for (std::size_t i = 0;;) {
      std::size_t dot = h.find('.', i);
      if (!ldh_label(std::string_view(h).substr(i, dot == std::string::npos ? std::string::npos : dot - i)))
        return std::nullopt;
      if (dot == std::string::npos) break;
      i = dot + 1;
    }
  }
  // 10. Port suffix and 11. compose.
  unsigned dflt = scheme == "https" ? 443 : 80;
  std::string url;
  url.reserve(scheme.size() + 3 + h.size() + 8 + path.size() + 1 + query.size());
  url += scheme;
  url += "://";
  if (authority.empty()) url += h;
  else url += authority;
  if (port_no && *port_no != dflt) {
    url += ':';
    url += std::to_string(*port_no);
  }
  if (path.empty()) url += '/';
  else url.append(path);
  if (!query.empty()) {
    url += '?';
    url.append(query);
  }
  return Address{std::move(url), std::move(h)};
}

}  // namespace

std::optional<Address> normalize_url(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return normalize_url(std::string_view(value.get_ref<const std::string&>()));
}

}  // namespace tav::sources
