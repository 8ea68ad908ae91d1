// Model endpoint address checks: form, scheme and origin rules, then the
// network class of an IP literal and, before a request, of every address the
// host resolves to. Only the environment variable ZELKOR_MODEL_ORIGINS is
// read; nothing is cached.
#include "net/pelloran.h"

#include <cstdlib>
#include <set>

#include "base/ip.h"
#include "base/text.h"
#include "net/net.h"

namespace tav::pelloran {
namespace {

// Decides whether a model endpoint address may be used and, on request, which IP addresses it may
// be reached at. The form check splits the text, derives a normalised origin and looks it up among
// the built-in and registered ones; that answer then governs both plain HTTP and private
// addresses. Resolution comes after the form check and puts every address found through the same
// classifier as an IP literal. Refusals are exceptions carrying one of the messages below, so a
// normal return means the checks that were asked for have passed.
const char* const BLANK = "请填写模型接入地址";
const char* const MALFORMED = "模型接入地址格式无效";
const char* const NEED_SCHEME_HOST = "模型地址须含协议与主机，可保留接口路径";
const char* const NEED_HTTPS = "远程模型请使用 HTTPS，自建 HTTP 服务需先登记 ZELKOR_MODEL_ORIGINS";
const char* const REGISTER_PRIVATE = "此内网模型地址需在 ZELKOR_MODEL_ORIGINS 中登记完整来源";
const char* const BAD_RANGE = "模型地址指向不支持的网络范围";
const char* const NO_IP = "模型地址没有可连接的 IP";
const char* const MIXED = "模型地址解析结果不符合该来源的网络范围";

// Compared as exact text with the normalised host, and only for port 11434.
const char* const LOCAL_HOSTS[] = {"localhost", "127.0.0.1", "::1", "host.docker.internal"};

struct PrivateNet {
  ip::Address net;
  int prefix;
};

// Built once, on the first call. The parse results are dereferenced unchecked, so every entry must
// be a valid address literal.
const std::vector<PrivateNet>& private_nets() {
  static const std::vector<PrivateNet> nets = {
      {*ip::parse("10.0.0.0"), 8},
      {*ip::parse("172.16.0.0"), 12},
      {*ip::parse("192.168.0.0"), 16},
      {*ip::parse("fc00::"), 7},
  };
  return nets;
}

// The checks shared by both uses; returns the split address and the origin
// and whether the origin is permitted.
struct Checked {
  std::string address;
  net::SplitAddress parts;
  Origin target;
  bool allowed;
};

Checked check_form(std::string_view raw) {
  // Measured before stripping, so surrounding white space counts towards the limit.
  if (text::length(raw) > 2048) throw ModelAddressError(BLANK);
  std::string address = text::strip(raw);
  if (address.empty()) throw ModelAddressError(BLANK);
  // The ends are already stripped, so any white space found here lies inside the address.
  for (char32_t c : text::decode(address))
    if (c == U'\\' || c < 32 || text::is_space(c)) throw ModelAddressError(MALFORMED);

  net::SplitAddress parts = net::split_url(address);
  auto host = parts.hostname();
  // User information is refused even when present but empty, which is stricter than for the
  // entries read by permitted_origin.
  if ((parts.scheme != "https" && parts.scheme != "http") || !host ||
      host->find('%') != std::string::npos || parts.username() || parts.password() ||
      !parts.query.empty() || !parts.fragment.empty())
    throw ModelAddressError(NEED_SCHEME_HOST);

  Origin target = origin(parts);
  bool allowed = permitted_origin(target);
  auto port = parts.port();
  if ((port && *port == 0) || (parts.scheme == "http" && !allowed)) throw ModelAddressError(NEED_HTTPS);

  // Literals are classified even when the caller wants no resolution. Only the exception matters;
  // the returned class is dropped.
  if (auto literal = ip::parse(target.host))
    check_address(ip::to_string(*literal), allowed);
  else if (!net::ldh_name(target.host))
    throw ModelAddressError(NEED_SCHEME_HOST);  // quotes, "<", "_" and the like name no host
  return {std::move(address), std::move(parts), std::move(target), allowed};
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Origin origin(const net::SplitAddress& parts) {
  std::string host = text::ascii_lower(net::idna_encode(parts.hostname().value_or("")));
  while (!host.empty() && host.back() == '.') host.pop_back();
  auto port = parts.port();
  int p = port && *port != 0 ? *port : (parts.scheme == "https" ? 443 : 80);
  return {parts.scheme, host, p};
}

bool permitted_origin(const Origin& target) {
  // The scheme is not compared, so these hosts are permitted over both http and https.
  if (target.port == 11434)
    for (const char* h : LOCAL_HOSTS)
      if (target.host == h) return true;
  const char* env = std::getenv("ZELKOR_MODEL_ORIGINS");
  std::string list = env ? env : "";
  std::size_t start = 0;
  for (;;) {
    // Empty items, as from ",," or an unset variable, are skipped. The last item has no comma
    // after it, which ends the loop.
    std::size_t comma = list.find(',', start);
    std::string item = text::strip(
        std::string_view(list).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) {
      net::SplitAddress parts = net::split_url(item);
      auto user = parts.username();
      auto pass = parts.password();
      bool shape = (parts.scheme == "http" || parts.scheme == "https") && parts.hostname() &&
                   (!user || user->empty()) && (!pass || pass->empty()) && parts.query.empty() &&
                   parts.fragment.empty() && (parts.path.empty() || parts.path == "/");
      if (shape && origin(parts) == target) return true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// A false result means a public address, not a refusal; refusals are thrown.
bool check_address(std::string_view address, bool trusted) {
  auto parsed = ip::parse(address);
  if (!parsed)
    throw ValueError("'" + std::string(address) + "' does not appear to be an IPv4 or IPv6 address");
  ip::Address a = *parsed;
  if (auto v4 = ip::reached_v4(a)) a = *v4;
  if (ip::is_link_local(a) || ip::is_multicast(a) || ip::is_unspecified(a) ||
      (ip::is_reserved(a) && !ip::is_loopback(a)))
    throw ModelAddressError(BAD_RANGE);
  bool is_private = ip::is_loopback(a);
  for (const auto& n : private_nets())
    if (ip::in_network(a, n.net, n.prefix)) is_private = true;
  if (is_private) {
    if (trusted) return true;
    throw ModelAddressError(REGISTER_PRIVATE);
  }
  if (ip::is_global(a)) return false;
  throw ModelAddressError(BAD_RANGE);
}

std::string validate(std::string_view raw, bool resolve) {
  if (resolve) {
    // Called only for its exceptions; no deadline is passed, and the resolved addresses are
    // discarded.
    resolve_checked(raw);
    return without_trailing_slashes(text::strip(raw));
  }
  return without_trailing_slashes(check_form(raw).address);
}

Resolved resolve_checked(std::string_view raw, std::optional<double> deadline) {
  Checked c = check_form(raw);
  std::vector<std::string> addresses = net::resolve(c.target.host, c.target.port, deadline);
  if (addresses.empty()) throw ModelAddressError(NO_IP);
  // Holds at most two values, true for private or loopback and false for public; both together
  // mean a mixed answer.
  std::set<bool> kinds;
  for (const auto& a : addresses) kinds.insert(check_address(a, c.allowed));
  if (kinds.size() > 1 || (c.parts.scheme == "http" && kinds.count(false)))
    throw ModelAddressError(MIXED);
  return {std::move(c.parts), std::move(c.target.host), std::move(addresses)};
}

}  // namespace tav::pelloran
