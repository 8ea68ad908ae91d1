// Public web address checks: one normalised form for stored page and feed
// addresses, and the refusal of every host that is, or resolves to, a
// non-public network.
#include "net/tirsa.h"

#include <algorithm>
#include <initializer_list>

#include "base/ip.h"
#include "base/text.h"
#include "net/net.h"

namespace tav::tirsa {
namespace {

const char* const MALFORMED = "监控地址地址格式无效";
const char* const NOT_WEB = "请输入公开的 HTTP 或 HTTPS 网页地址";
const char* const NOT_PUBLIC = "监控地址须指向公开网页";

// Global, not multicast and not in a reserved block (the deprecated
// site-local fec0::/10 is absent from the special-purpose registry), judged
// by the IPv4 address an IPv6 translation address reaches.
bool public_address(ip::Address a) {
  if (auto v4 = ip::reached_v4(a)) a = *v4;
  return ip::is_global(a) && !ip::is_multicast(a) && !ip::is_reserved(a);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string product_url(std::string_view raw) {
  std::string stripped = text::strip(raw);
  net::SplitAddress parts;
  std::string host;
  std::optional<int> port;
  try {
    parts = net::split_url(stripped);
    host = parts.hostname().value_or("");
    while (!host.empty() && host.back() == '.') host.pop_back();
    host = text::lower(net::idna_encode(host));
    // A full-width or ideographic full stop at the end becomes "." only now.
    while (!host.empty() && host.back() == '.') host.pop_back();
    port = parts.port();
  } catch (const ValueError&) {
    throw InvalidProductURL(MALFORMED);
  }

  bool has_space = false;
  for (char32_t c : text::decode(stripped))
    if (c < 32 || text::is_space(c)) has_space = true;
  if ((parts.scheme != "http" && parts.scheme != "https") || host.empty() || parts.username() ||
      parts.password() || (port && *port != 80 && *port != 443) || has_space)
    throw InvalidProductURL(NOT_WEB);

  if (auto literal = ip::parse(host)) {
    if (!public_address(*literal)) throw InvalidProductURL(NOT_PUBLIC);
  } else if (!net::ldh_name(host)) {
    // Quotes, "<", "\\", "%", "_" or back-ticks name no host; such text would
    // only travel on into pages, logs and requests.
    throw InvalidProductURL(MALFORMED);
  } else if (host.find('.') == std::string::npos || ends_with(host, ".localhost") ||
             ends_with(host, ".local") || ends_with(host, ".internal")) {
    throw InvalidProductURL(NOT_PUBLIC);
  }

  std::string netloc = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  int default_port = parts.scheme == "https" ? 443 : 80;
  if (port && *port != default_port) netloc += ":" + std::to_string(*port);
  std::string out = parts.scheme + "://" + netloc + (parts.path.empty() ? "/" : parts.path);
  if (!parts.query.empty()) out += "?" + parts.query;
  return out;
}

CheckResult check_url(std::string_view url, std::optional<double> deadline) {
  std::string normalised = product_url(url);
  net::SplitAddress parts = net::split_url(normalised);
  std::string host = parts.hostname().value_or("");
  auto port = parts.port();
  int p = port ? *port : (parts.scheme == "https" ? 443 : 80);
  std::vector<std::string> addresses = net::resolve(host, p, deadline);
  if (addresses.empty()) throw InvalidProductURL(NOT_PUBLIC);
  for (const auto& a : addresses) {
    auto parsed = ip::parse(a);
    if (!parsed || !public_address(*parsed)) throw InvalidProductURL(NOT_PUBLIC);
  }
  return {std::move(parts), std::move(host), std::move(addresses)};
}

namespace {
bool in(std::string_view tag, std::initializer_list<std::string_view> set) {
  for (auto t : set)
    if (t == tag) return true;
  return false;
}
bool skipped(std::string_view tag) {
  return in(tag, {"script", "style", "noscript", "svg", "nav", "footer", "template"});
}
}  // namespace

void ProductPage::handle_starttag(const std::string& tag, const html::Attributes&) {
  if (skipped(tag)) ++skip;
  if (skip > 0) return;
  if (tag == "title") title_on = true;
  if (in(tag, {"p", "br", "div", "li", "h1", "h2", "h3", "td", "tr", "section", "article"})) parts.emplace_back("\n");
}

void ProductPage::handle_endtag(const std::string& tag) {
  if (skipped(tag)) {
    skip = std::max(skip - 1, 0);
    return;
  }
  if (skip > 0) return;
  if (tag == "title") title_on = false;
  if (in(tag, {"p", "div", "tr", "li", "section", "article"})) parts.emplace_back("\n");
}

void ProductPage::handle_data(const std::string& data) {
  if (skip > 0) return;
  if (title_on) {
    title.push_back(data);
    return;
  }
  parts.push_back(data);
}

}  // namespace tav::tirsa
