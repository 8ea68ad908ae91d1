// Network settings (network.json: custom domains, trusted proxies, the
// secure-cookie flag) with their per-path cache, the host-name rule (IDNA
// 2003 through GNU libidn) and the set of allowed host names. Read by the
// Host check on every request; written by server_network and set-domain.
#include <fcntl.h>
#include <idna.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <cstdlib>

#include "base/fs.h"
#include "base/ip.h"
#include "base/text.h"
#include "server/access.h"

namespace tav::access {

namespace {

constexpr const char* kBadHost = "请输入有效的域名或 IPv4 地址（不要包含 http://、端口或路径）";
constexpr const char* kNotUnicast = "请填写具体的单播 IP 地址";
constexpr const char* kBadDomain = "域名格式无效：";
constexpr const char* kTooMany = "最多允许绑定 32 个域名或地址";
constexpr const char* kBadProxy = "受信任代理需填写有效 IP 地址：";
constexpr const char* kTooManyProxies = "最多允许填写 32 个受信任代理地址";
constexpr const char* kNotAList = "域名和受信任代理须以列表提交";
constexpr std::size_t kMaxEntries = 32;

// One label: 1-63 of a-z, 0-9 and "-", not starting or ending with "-".
bool domain_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(label.front()) || !alnum(label.back())) return false;
  for (char c : label)
    if (!alnum(c) && c != '-') return false;
  return true;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Walks a JSON value the way a sequence is iterated: array items, object
// keys, a string's characters. Returns false for a value that cannot be
// walked (null, numbers, booleans).
bool walk(const Json& value, std::vector<Json>& out) {
  if (value.is_array()) {
    for (const auto& v : value) out.push_back(v);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) out.emplace_back(it.key());
  } else if (value.is_string()) {
    for (char32_t cp : text::decode(value.get_ref<const std::string&>()))
      out.emplace_back(text::encode_one(cp));
  } else {
    return false;
  }
  return true;
}

// Text items that are not blank after stripping.
std::vector<std::string> text_items(const std::vector<Json>& items) {
  std::vector<std::string> out;
  for (const auto& v : items)
    if (v.is_string() && !text::strip(v.get_ref<const std::string&>()).empty())
      out.push_back(v.get<std::string>());
  return out;
}

void dedupe(std::vector<std::string>& list) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (auto& s : list)
    if (seen.insert(s).second) out.push_back(std::move(s));
  list.swap(out);
}

struct Fingerprint {
  long long mtime_ns = 0;
  long long size = 0;
  bool operator==(const Fingerprint&) const = default;
};

struct CacheEntry {
  Fingerprint fp;
  NetworkConfig config;
};

// Reads the whole file and its fingerprint through one descriptor.
std::string read_with_stamp(const fs::path& path, Fingerprint& fp) {
  tav::fs::StampedRead r = tav::fs::read_regular(path);
  fp = {r.mtime_ns, r.size};
  return std::move(r.data);
}

std::mutex g_network_cache_lock;
std::map<std::string, CacheEntry> g_network_cache;

}  // namespace

Json NetworkConfig::to_json() const {
  Json out = Json::object();
  out["domains"] = domains;
  out["trusted_proxies"] = trusted_proxies;
  out["secure_cookie"] = secure_cookie;
  return out;
}

std::string normalize_hostname(std::optional<std::string_view> value) {
  std::string host = text::strip(value.value_or(""));
  bool bad = host.empty() || host.find('/') != std::string::npos ||
             host.find(':') != std::string::npos || host.front() == '.' ||
             (host.size() >= 2 && host.compare(host.size() - 2, 2, "..") == 0);
  if (!bad)
    for (char32_t cp : text::decode(host))
      if (text::is_space(cp)) bad = true;
  if (bad) throw ValueError(kBadHost);

  if (auto a = ip::parse_v4(host)) {
    if (ip::is_unspecified(*a) || ip::is_multicast(*a)) throw ValueError(kNotUnicast);
    return host;
  }

  std::string name = host;
  while (!name.empty() && name.back() == '.') name.pop_back();
  char* out = nullptr;
  int rc = idna_to_ascii_8z(name.c_str(), &out, 0);
  if (rc != IDNA_SUCCESS || !out) {
    std::free(out);
    throw ValueError(kBadDomain + host);
  }
  std::string ascii = text::ascii_lower(out);
  std::free(out);

  bool ok = ascii.size() <= 253;
  if (ok)
    for (const auto& label : split(ascii, '.'))
      if (!domain_label(label)) ok = false;
  if (ok && ascii.find_first_not_of("0123456789.") == std::string::npos) ok = false;
  if (!ok) throw ValueError(kBadDomain + host);
  return ascii;
}

NetworkConfig read_network_config(const std::optional<fs::path>& root) {
  if (!root || root->empty()) return {};
  fs::path path = *root / "network.json";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  Fingerprint fp{static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                 static_cast<long long>(st.st_size)};
  std::string key = path.string();
  {
    std::lock_guard<std::mutex> guard(g_network_cache_lock);
    auto it = g_network_cache.find(key);
    if (it != g_network_cache.end() && it->second.fp == fp) return it->second.config;
  }

  NetworkConfig config;
  try {
    // The fingerprint stored with the record is the one of the descriptor
    // actually read, so a file replaced between the status query and the
    // read is never cached under the older stamp.
    std::string raw = read_with_stamp(path, fp);
    if (!text::valid_utf8(raw)) return {};
    Json doc = json::parse(raw);
    if (!doc.is_object()) return {};
    std::vector<Json> domains, proxies;
    if (doc.contains("domains") && !walk(doc["domains"], domains)) return {};
    if (doc.contains("trusted_proxies") && !walk(doc["trusted_proxies"], proxies)) return {};
    for (const auto& d : text_items(domains)) {
      try {
        config.domains.push_back(normalize_hostname(d));
      } catch (const ValueError&) {
      }
    }
    for (const auto& p : text_items(proxies))
      if (auto c = detail::canonical_ip(text::strip(p))) config.trusted_proxies.push_back(*c);
    dedupe(config.domains);
    dedupe(config.trusted_proxies);
    if (config.domains.size() > kMaxEntries) config.domains.resize(kMaxEntries);
    if (config.trusted_proxies.size() > kMaxEntries) config.trusted_proxies.resize(kMaxEntries);
    config.secure_cookie = json::truthy(json::get(doc, "secure_cookie"));
  } catch (const std::exception&) {
    return {};
  }

  std::lock_guard<std::mutex> guard(g_network_cache_lock);
  g_network_cache[key] = CacheEntry{fp, config};
  return config;
}

NetworkConfig save_network_config(const fs::path& root, const Json& domains,
                                  const Json& trusted_proxies_list, const Json& secure_cookie) {
  // Only a list is taken as a list: a text would count as its characters
  // and an object as its keys.
  auto items_of = [](const Json& v) {
    std::vector<Json> out;
    if (!json::truthy(v)) return out;
    if (!v.is_array()) throw TypeError(kNotAList);
    walk(v, out);
    return out;
  };
  std::vector<Json> domain_items = items_of(domains);
  std::vector<Json> proxy_items = items_of(trusted_proxies_list);

  NetworkConfig config;
  for (const auto& d : text_items(domain_items)) config.domains.push_back(normalize_hostname(d));
  dedupe(config.domains);
  if (config.domains.size() > kMaxEntries) throw ValueError(kTooMany);
  for (const auto& p : text_items(proxy_items)) {
    auto c = detail::canonical_ip(text::strip(p));
    if (!c) throw ValueError(kBadProxy + p);
    config.trusted_proxies.push_back(*c);
  }
  dedupe(config.trusted_proxies);
  // The reader honours only the first 32; saving more would report a
  // setting that is silently not applied.
  if (config.trusted_proxies.size() > kMaxEntries) throw ValueError(kTooManyProxies);
  config.secure_cookie = json::truthy(secure_cookie);

  fs::path path = root / "network.json";
  // atomic_write creates a missing data directory with mode 0700.
  tav::fs::atomic_write(path, json::pretty(config.to_json(), 2, false) + "\n");
  if (::chmod(path.c_str(), 0600) != 0) tav::fs::raise_errno(path.string());
  {
    std::lock_guard<std::mutex> guard(g_network_cache_lock);
    g_network_cache.erase(path.string());
  }
  return config;
}

HostSet effective_hosts(const std::optional<fs::path>& root, const HostSet* extra) {
  HostSet hosts = {"localhost", "127.0.0.1", "::1"};
  const char* env = std::getenv("ZELKOR_ALLOWED_HOSTS");
  for (const auto& piece : split(env ? env : "", ',')) {
    std::string s = text::strip(piece);
    if (!s.empty()) hosts.insert(text::lower(s));
  }
  if (extra)
    for (const auto& h : *extra)
      if (!h.empty()) hosts.insert(text::lower(text::strip(h)));
  if (root && !root->empty())
    for (const auto& d : read_network_config(root).domains) hosts.insert(text::lower(d));
  return hosts;
}

}  // namespace tav::access
