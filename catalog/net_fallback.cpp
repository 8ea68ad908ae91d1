// Interim address checks used by the catalogue until the outbound-HTTP module
// provides tav::pelloran::validate and tav::tirsa::product_url. Both are weak
// definitions: the real ones replace them at link time, after which this file
// can be deleted. They do the least the catalogue relies on: a scheme and host
// are required, the stored forms are trimmed and normalised.
#include <algorithm>

#include "base/text.h"
#include "net/pelloran.h"
#include "net/tirsa.h"

namespace {

// Cuts an address into its parts by hand and builds two checks on the result, working from the
// text alone. Both strip the input, refuse blanks or control characters inside it, and then look
// at the scheme. validate returns the text as typed apart from trailing slashes, while product_url
// puts the address together again from its normalised parts.
struct Parts {
  // The scheme is in lower case, the host keeps its case and any brackets, and rest is empty or
  // begins with "/", "?" or "#".
  std::string scheme, host, port, rest;
  bool userinfo = false;
};

// scheme://[user@]host[:port][/path...] ; false when no scheme or host.
bool split(std::string_view s, Parts& out) {
  const auto colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  out.scheme = tav::text::ascii_lower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 3);
  // The host part ends at the first of these characters, so an "@" or ":" in a path or query is
  // not taken for user info or a port.
  const auto end = rest.find_first_of("/?#");
  std::string_view auth = rest.substr(0, end);
  out.rest = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  if (const auto at = auth.rfind('@'); at != std::string_view::npos) {
    out.userinfo = true;
    auth = auth.substr(at + 1);
  }
  // A bracketed IPv6 host contains colons itself, so the port is looked for after the bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (!auth.empty() && auth.front() == '[') {
    const auto close = auth.find(']');
    if (close == std::string_view::npos) return false;
    out.host = std::string(auth.substr(0, close + 1));
    auth = auth.substr(close + 1);
    if (!auth.empty() && auth.front() == ':') out.port = std::string(auth.substr(1));
  } else {
    const auto c = auth.rfind(':');
    out.host = std::string(auth.substr(0, c));
    if (c != std::string_view::npos) out.port = std::string(auth.substr(c + 1));
  }
  return !out.host.empty();
}

bool has_blank_or_control(std::string_view s) {
  // Read as unsigned, because bytes of UTF-8 text above 127 could be negative as plain char and
  // would then count as control characters.
  for (unsigned char ch : s)
    if (ch <= 32 || ch == 127) return true;
  return false;
}

}  // namespace

namespace tav::pelloran {

__attribute__((weak)) std::string validate(std::string_view raw, bool resolve) {
  const std::string s = text::strip(raw);
  if (s.empty()) throw ModelAddressError("请填写模型接入地址");
  if (has_blank_or_control(s)) throw ModelAddressError("模型接入地址格式无效");
  Parts parts;
  if (!split(s, parts) || (parts.scheme != "http" && parts.scheme != "https"))
    throw ModelAddressError("模型地址须含协议与主机，可保留接口路径");
  std::string out = s;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace tav::pelloran

namespace tav::tirsa {

__attribute__((weak)) std::string product_url(std::string_view raw) {
  const std::string s = text::strip(raw);
  if (has_blank_or_control(s)) throw InvalidProductURL("请输入公开的 HTTP 或 HTTPS 网页地址");
  Parts parts;
  if (!split(s, parts)) throw InvalidProductURL("监控地址地址格式无效");
  if ((parts.scheme != "http" && parts.scheme != "https") || parts.userinfo)
    throw InvalidProductURL("请输入公开的 HTTP 或 HTTPS 网页地址");
  // Lower case and the removal of final dots come before the host tests; otherwise "localhost."
  // would pass as a name containing a dot.
  std::string host = text::ascii_lower(parts.host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) throw InvalidProductURL("请输入公开的 HTTP 或 HTTPS 网页地址");
  const std::string default_port = parts.scheme == "http" ? "80" : "443";
  if (!parts.port.empty() && parts.port != "80" && parts.port != "443")
    throw InvalidProductURL("请输入公开的 HTTP 或 HTTPS 网页地址");
  if (host.front() != '[' && (host.find('.') == std::string::npos || host.ends_with(".localhost") ||
                              host.ends_with(".local") || host.ends_with(".internal")))
    throw InvalidProductURL("监控地址须指向公开网页");
  std::string rest = parts.rest;
  if (const auto hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  if (rest.empty() || rest.front() != '/') rest = "/" + rest;
  std::string out = parts.scheme + "://" + host;
  if (!parts.port.empty() && parts.port != default_port) out += ":" + parts.port;
  return out + rest;
}

}  // namespace tav::tirsa
