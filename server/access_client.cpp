// The client address behind trusted reverse proxies, the trusted proxy set
// and the loopback test. Called by the sign-in limits, the access-token
// decision and the server's secure-cookie test, on any request thread.
#include <cstdlib>

#include "base/ip.h"
#include "base/text.h"
#include "server/access.h"

namespace tav::access {

// Settles which address a request counts as coming from when proxies sit in front. client_ip turns
// the socket peer and the forwarded hops into the same canonical text that trusted_proxies
// collects, so trust is plain string membership in a set. That set is built anew on a call that
// needs it, from the environment and, given a root, the stored network settings.
std::optional<std::string> detail::canonical_ip(std::string_view text) { return ip::peer_text(text); }

std::string detail::attempt_key(std::string_view client) {
  if (client.empty()) return "unknown";
  return ip::host_key(client);
}

std::string _normalize_ip(std::optional<std::string_view> value) {
  std::string s = text::strip(value.value_or(""));
  if (s.empty()) return "";
  if (auto c = detail::canonical_ip(s)) return *c;
  return s;
}

bool loopback(std::optional<std::string_view> host) {
  if (!host) return false;
  if (*host == "localhost") return true;
  auto a = ip::parse(*host);
  return a && ip::is_loopback(*a);
}

std::set<std::string> trusted_proxies(const std::optional<fs::path>& root) {
  std::set<std::string> out;
  const char* env = std::getenv("ZELKOR_TRUSTED_PROXIES");
  std::string_view list = env ? env : "";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string item = _normalize_ip(list.substr(start, comma - start));
    if (!item.empty()) out.insert(item);
    start = comma + 1;
  }
  if (root && !root->empty())
    for (const auto& p : read_network_config(root).trusted_proxies) out.insert(p);
  return out;
}

std::string client_ip(std::string_view peer, const Headers* headers,
                      const std::optional<fs::path>& root) {
  std::string peer_ip = _normalize_ip(peer);
  if (!headers || headers->empty()) return peer_ip;
  std::set<std::string> trusted = trusted_proxies(root);
  // The header counts only when the direct peer is itself a trusted proxy; otherwise a client
  // could choose its own address by sending one.
  if (trusted.empty() || !trusted.count(peer_ip)) return peer_ip;
  std::string forwarded = headers->value("X-Forwarded-For");
  if (forwarded.empty()) return peer_ip;

  std::vector<std::string> chain;
  std::string_view rest = forwarded;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t comma = rest.find(',', start);
    if (comma == std::string_view::npos) comma = rest.size();
    std::string part = text::strip(rest.substr(start, comma - start));
    if (!part.empty())
      if (auto c = detail::canonical_ip(part)) chain.push_back(*c);
    start = comma + 1;
  }
  if (chain.empty()) return peer_ip;
  // Proxies append on the right, so the walk starts there and stops at the first hop not trusted;
  // entries further left are only that hop's claim.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (!trusted.count(*it)) return *it;
  return chain.front();
}

}  // namespace tav::access
