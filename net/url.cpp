// Address splitting and IDNA 2003 host encoding; see url.h for the rules.
// libidn does Nameprep and Punycode per label; the label loop and the ASCII
// fast path are ours so that the length rules match what users are told.
#include "net/url.h"

#include <idna.h>

#include <vector>

#include "base/errors.h"
#include "base/ip.h"
#include "base/text.h"

namespace tav::net {
namespace {

// Cuts an address into five strings and, separately, encodes host names for IDNA. split_url
// consumes its text from the left for scheme and authority, then takes the fragment and query off
// the end, and what is left is the path. The SplitAddress methods parse netloc again on each call,
// so a malformed port raises from port() and not from split_url. idna_encode takes a bare host,
// such as hostname() returns, and does no splitting of its own.
bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The host part of the authority and the port text (nullopt when empty).
std::pair<std::string, std::optional<std::string>> host_info(const std::string& netloc) {
  // The last "@" ends the user info: "a@b@host" has host "host" and user name "a@b".
  auto at = netloc.rfind('@');
  std::string hostinfo = at == std::string::npos ? netloc : netloc.substr(at + 1);
  std::string host, port;
  // Brackets are looked for before any colon, because an IPv6 literal holds colons itself:
  // "[::1]:8080" gives "::1" and "8080".
  auto br = hostinfo.find('[');
  if (br != std::string::npos) {
    std::string bracketed = hostinfo.substr(br + 1);
    auto close = bracketed.find(']');
    host = bracketed.substr(0, close);
    if (close != std::string::npos) {
      std::string rest = bracketed.substr(close + 1);
      auto colon = rest.find(':');
      if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
  } else {
    // The first colon ends the host, so "h:1:2" yields the port text "1:2", which port() then
    // rejects.
    auto colon = hostinfo.find(':');
    host = hostinfo.substr(0, colon);
    if (colon != std::string::npos) port = hostinfo.substr(colon + 1);
  }
  if (port.empty()) return {host, std::nullopt};
  return {host, port};
}

// Raises when normalization would create a delimiter that the split did not see, for example
// U+FF0F turning into "/". ASCII text is skipped because NFKC leaves it unchanged.
void check_netloc_nfkc(const std::string& netloc) {
  if (netloc.empty() || is_ascii(netloc)) return;
  std::string n;
  // Delimiters already written are taken out first, so one found after normalization must have
  // come from another character.
  for (char c : netloc)
    if (c != '@' && c != ':' && c != '#' && c != '?') n += c;
  std::string norm = text::nfkc(n);
  if (norm == n) return;
  for (char c : std::string_view("/?#@:"))
    if (norm.find(c) != std::string::npos)
      throw ValueError("netloc '" + netloc + "' contains invalid characters under NFKC normalization");
}

}  // namespace

std::optional<std::string> SplitAddress::username() const {
  auto at = netloc.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  std::string userinfo = netloc.substr(0, at);
  return userinfo.substr(0, userinfo.find(':'));
}

std::optional<std::string> SplitAddress::password() const {
  auto at = netloc.rfind('@');
  if (at == std::string::npos) return std::nullopt;
  std::string userinfo = netloc.substr(0, at);
  auto colon = userinfo.find(':');
  // "user@h" has no password, while "user:@h" has an empty, present one.
  if (colon == std::string::npos) return std::nullopt;
  return userinfo.substr(colon + 1);
}

std::optional<std::string> SplitAddress::hostname() const {
  std::string host = host_info(netloc).first;
  if (host.empty()) return std::nullopt;
  auto pct = host.find('%');
  if (pct == std::string::npos) return text::lower(host);
  return text::lower(host.substr(0, pct)) + host.substr(pct);
}

std::optional<int> SplitAddress::port() const {
  auto port = host_info(netloc).second;
  if (!port) return std::nullopt;
  bool digits = true;
  for (char c : *port)
    if (c < '0' || c > '9') digits = false;
  if (!digits) throw ValueError("Port could not be cast to integer value as '" + *port + "'");
  // Leading zeros are dropped before the length is judged: "000080" becomes "80" and "0000"
  // becomes "0". More than five significant digits already exceed 65535, and testing that first
  // keeps std::stol from overflowing.
  std::size_t i = port->find_first_not_of('0');
  std::string sig = i == std::string::npos ? "0" : port->substr(i);
  if (sig.size() > 5 || std::stol(sig) > 65535) throw ValueError("Port out of range 0-65535");
  return static_cast<int>(std::stol(sig));
}

SplitAddress split_url(std::string_view raw) {
  std::string url;
  url.reserve(raw.size());
  // The unsigned cast matters where char is signed: bytes from 0x80 up would otherwise be negative
  // and be skipped as if they were spaces.
  std::size_t lead = 0;
  while (lead < raw.size() && static_cast<unsigned char>(raw[lead]) <= 0x20) ++lead;
  for (char c : raw.substr(lead))
    if (c != '\t' && c != '\r' && c != '\n') url += c;

  SplitAddress s;
  // A scheme needs a leading letter and only scheme characters up to the first colon. "host:80"
  // therefore reads as scheme "host" and path "80", while "a_b:c" stays whole as a path.
  auto colon = url.find(':');
  if (colon != std::string::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i)
      if (!scheme_char(url[i])) ok = false;
    if (ok) {
      s.scheme = text::ascii_lower(url.substr(0, colon));
      url = url.substr(colon + 1);
    }
  }
  if (url.size() >= 2 && url[0] == '/' && url[1] == '/') {
    // The delimiter found stays in url for the cuts below: "//h?x" gives netloc "h" and leaves
    // "?x".
    auto end = url.find_first_of("/?#", 2);
    s.netloc = url.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    url = end == std::string::npos ? "" : url.substr(end);
    bool open = s.netloc.find('[') != std::string::npos;
    bool close = s.netloc.find(']') != std::string::npos;
    if (open != close) throw ValueError("Invalid IPv6 URL");
  }
  // The fragment goes before the query, so a "?" after "#" belongs to the fragment: "a#b?c" has
  // fragment "b?c" and no query.
  if (auto h = url.find('#'); h != std::string::npos) {
    s.fragment = url.substr(h + 1);
    url = url.substr(0, h);
  }
  if (auto q = url.find('?'); q != std::string::npos) {
    s.query = url.substr(q + 1);
    url = url.substr(0, q);
  }
  s.path = url;
  check_netloc_nfkc(s.netloc);
  if (s.netloc.find('[') != std::string::npos && s.netloc.find(']') != std::string::npos) {
    std::string inner = s.netloc.substr(s.netloc.find('[') + 1);
    inner = inner.substr(0, inner.find(']'));
    auto addr = ip::parse(inner);
    if (!addr) throw ValueError("'" + inner + "' does not appear to be an IPv4 or IPv6 address");
    if (addr->version == 4) throw ValueError("An IPv4 address cannot be in brackets");
  }
  return s;
}

bool ascii_labels_fit(std::string_view host) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::size_t len = (dot == std::string_view::npos ? host.size() : dot) - start;
    if (len >= 64) return false;
    // This return must precede the empty-label test: "a." passes with its empty last label, while
    // "a..b" and "." fail below.
    if (dot == std::string_view::npos) return true;
    if (len == 0) return false;  // only the last label may be empty
    start = dot + 1;
  }
}

std::string idna_encode(std::string_view host) {
  if (host.empty()) return "";
  if (is_ascii(host)) {
    if (!ascii_labels_fit(host)) throw ValueError("label empty or too long");
    return std::string(host);
  }
  std::u32string cps = text::decode(host);
  // Starts with one open label, so n separators give n + 1 labels.
  std::vector<std::u32string> labels(1);
  for (char32_t c : cps) {
    if (c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61)
      labels.emplace_back();
    else
      labels.back() += c;
  }
  bool trailing_dot = false;
  // Only one empty label is taken off; "ü.." still has one left, which raises in the loop.
  if (labels.back().empty()) {
    trailing_dot = true;
    labels.pop_back();
  }
  std::string out;
  for (const auto& label : labels) {
    // Testing out for emptiness is enough to place the dots, as no empty label is ever appended.
    // Every separator is written as an ASCII ".".
    if (!out.empty()) out += '.';
    if (label.empty()) throw ValueError("label empty or too long");
    std::vector<std::uint32_t> in(label.begin(), label.end());
    char buf[256] = {0};
    // Turns "bücher" into "xn--bcher-kva". The length is passed explicitly, so the input needs no
    // terminator.
    int rc = idna_to_ascii_4i(in.data(), in.size(), buf, IDNA_ALLOW_UNASSIGNED);
    if (rc != IDNA_SUCCESS) {
      if (rc == IDNA_INVALID_LENGTH) throw ValueError("label empty or too long");
      if (rc == IDNA_CONTAINS_ACE_PREFIX) throw ValueError("Label starts with ACE prefix");
      throw ValueError(std::string("Invalid host name label: ") + idna_strerror(static_cast<Idna_rc>(rc)));
    }
    std::string enc(buf);
    if (enc.empty() || enc.size() >= 64) throw ValueError("label empty or too long");
    out += enc;
  }
  if (trailing_dot) out += '.';
  return out;
}

// Counts the characters since the last dot; zero at a dot or at the end means an empty label, so
// ".a", "a..b" and "a." all fail. Label length is not limited here, unlike in ascii_labels_fit.
bool ldh_name(std::string_view host) {
  if (host.empty()) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
    ++label;
  }
  return label > 0;
}

}  // namespace tav::net
