// Registrable site domains: the Public Suffix List beside the library, read
// once per process, and a bounded cache of host results. Called by collect
// (through site_domain) and at server start (preload_suffix_rules).
#include <dlfcn.h>
#include <zlib.h>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "analysis/sources.h"
#include "analysis/sources_internal.h"
#include "base/log.h"
#include "base/text.h"

namespace tav::sources {

namespace {

// Returns the whole decompressed content. Damage can show in three places, and each ends in
// SuffixListError: a negative gzread, the error state left after the last read, and the result of
// gzclose.
std::string read_gzip(const std::filesystem::path& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw SuffixListError("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string out;
  char buf[65536];
  while (true) {
    int n = gzread(f, buf, sizeof buf);
    if (n < 0) {
      int err = 0;
      std::string msg = gzerror(f, &err);
      gzclose(f);
      throw SuffixListError("damaged gzip data in " + path.string() + ": " + msg);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // zlib reads a file without a gzip header as it is; the list must be gzip.
  bool direct = gzdirect(f) != 0;
  int err = 0;
  const char* msg = gzerror(f, &err);
  // Copied before gzclose, which frees the stream that owns the message.
  std::string emsg = msg ? msg : "";
  int rc = gzclose(f);
  if (err != Z_OK && err != Z_BUF_ERROR) throw SuffixListError("damaged gzip data in " + path.string() + ": " + emsg);
  // A file cut off inside its gzip stream leaves Z_BUF_ERROR, which the test above lets through;
  // gzclose reports it again, and it is refused here.
  if (rc != Z_OK) throw SuffixListError("damaged gzip data in " + path.string());
  if (direct && !out.empty()) throw SuffixListError("not a gzip file: " + path.string());
  return out;
}

}  // namespace

SuffixRules load_suffix_rules(const std::filesystem::path& path) {
  std::string data = read_gzip(path);
  if (!text::valid_utf8(data)) throw SuffixListError("malformed UTF-8 in " + path.string());
  SuffixRules rules;
  std::size_t i = 0;
  std::size_t lineno = 0;
  while (i < data.size()) {
    std::size_t e = data.find_first_of("\r\n", i);
    std::string_view line = std::string_view(data).substr(i, e == std::string::npos ? std::string::npos : e - i);
    if (e == std::string::npos) i = data.size();
    else i = (data[e] == '\r' && e + 1 < data.size() && data[e + 1] == '\n') ? e + 2 : e + 1;
    ++lineno;
    std::string rule = text::strip(line);
    if (rule.empty() || rule.rfind("//", 0) == 0) continue;
    std::unordered_set<std::string>* bucket = &rules.exact;
    if (rule[0] == '!') {
      bucket = &rules.exceptions;
      rule.erase(0, 1);
    } else if (rule.rfind("*.", 0) == 0) {
      bucket = &rules.wild;
      rule.erase(0, 2);
    }
    // The "!" or "*." is already off, so only the domain is converted: 公司.cn is stored as
    // xn--55qx5d.cn, the form hosts have when they are looked up.
    auto converted = detail::idna_to_ascii(rule);
    if (!converted)
      throw SuffixListError("rule refused by IDNA on line " + std::to_string(lineno) + " of " + path.string());
    // ASCII rules come back from idna_to_ascii unchanged, so their case is folded here; lookups
    // compare exact lower-case text.
    bucket->insert(text::ascii_lower(*converted));
  }
  return rules;
}

std::filesystem::path suffix_list_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&suffix_list_path), &info) && info.dli_fname) {
    std::error_code ec;
    std::filesystem::path lib = std::filesystem::weakly_canonical(info.dli_fname, ec);
    if (ec) lib = info.dli_fname;
    return lib.parent_path() / "public_suffix_list.dat.gz";
  }
  return "public_suffix_list.dat.gz";
}

// ----------------------------------------------------------------- caches --

namespace {

constexpr std::size_t DOMAIN_CACHE_SIZE = 16384;

// rules_mu guards the rule set, the retired sets and the path; cache_mu guards lru and index
// together. No function here holds both at once, so they need no locking order.
struct State {
  std::mutex rules_mu;
  std::shared_ptr<const SuffixRules> rules;
  // Rule sets handed out before a test reset stay alive: callers hold
  // references to them.
  std::vector<std::shared_ptr<const SuffixRules>> retired;
  std::optional<std::filesystem::path> path_override;

  std::mutex cache_mu;
  std::list<std::pair<std::string, std::string>> lru;  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, std::string>>::iterator> index;
};

State& state() {
  static State* s = new State();  // never destroyed: worker threads may outlive static teardown
  return *s;
}

std::optional<std::string> cache_get(State& st, const std::string& host) {
  std::lock_guard lock(st.cache_mu);
  auto it = st.index.find(host);
  if (it == st.index.end()) return std::nullopt;
  st.lru.splice(st.lru.begin(), st.lru, it->second);
  return it->second->second;
}

void cache_put(State& st, const std::string& host, const std::string& domain) {
  std::lock_guard lock(st.cache_mu);
  auto it = st.index.find(host);
  // Two threads can miss the same host at once and both compute it; the later one finds the entry
  // and only refreshes its place.
  if (it != st.index.end()) {
    st.lru.splice(st.lru.begin(), st.lru, it->second);
    return;
  }
  st.lru.emplace_front(host, domain);
  st.index.emplace(host, st.lru.begin());
  if (st.lru.size() > DOMAIN_CACHE_SIZE) {
    st.index.erase(st.lru.back().first);
    st.lru.pop_back();
  }
}

}  // namespace

// The lock is held through the load, so threads arriving together wait and the file is read once.
// If the load throws, rules stays null and the next call starts over.
const SuffixRules& suffix_rules() {
  State& st = state();
  std::lock_guard lock(st.rules_mu);
  if (!st.rules) {
    auto path = st.path_override ? *st.path_override : suffix_list_path();
    st.rules = std::make_shared<const SuffixRules>(load_suffix_rules(path));
  }
  return *st.rules;
}

bool preload_suffix_rules() {
  try {
    suffix_rules();
    return true;
  } catch (const SuffixListError& e) {
    log::warning("tav.sources", std::string("public suffix list unavailable; cited sources cannot be collected: ") +
                                    e.what());
    return false;
  }
}

// Tries the suffixes of the host from longest to shortest and keeps the largest suffix size,
// counted in labels. For a.shop.co.uk, co.uk matches at k = 2 and gives size 2, so the result
// starts at label 1: shop.co.uk.
std::string registrable_domain(const std::string& host, const SuffixRules& rules) {
  std::vector<std::string_view> labels;
  std::size_t i = 0;
  while (true) {
    std::size_t d = host.find('.', i);
    labels.push_back(std::string_view(host).substr(i, d == std::string::npos ? std::string::npos : d - i));
    if (d == std::string::npos) break;
    i = d + 1;
  }
  std::size_t n = labels.size();
  // Without a matching rule the last label alone is the suffix: a.b.zz gives b.zz.
  std::size_t suffix_size = 1;
  // Byte offset where the suffix starting at label k begins.
  std::vector<std::size_t> starts(n);
  for (std::size_t k = 0, off = 0; k < n; ++k) {
    starts[k] = off;
    off += labels[k].size() + 1;
  }
  std::string key;
  for (std::size_t k = 0; k < n; ++k) {
    key.assign(host, starts[k], std::string::npos);
    if (rules.exceptions.count(key)) {
      // An exception overrides what was found so far and ends the search; its suffix is the rule
      // without its first label. With !city.ward.jp, a.city.ward.jp has n = 4 and k = 1, so the
      // size is 2 and city.ward.jp results.
      suffix_size = n - k - 1;
      break;
    }
    if (rules.exact.count(key)) suffix_size = std::max(suffix_size, n - k);
    // The star must stand for a real label, hence k > 0 and one label more: with *.ward.jp,
    // b.ward.jp matches at k = 1 and gets size 3 - 1 + 1 = 3.
    if (k > 0 && rules.wild.count(key)) suffix_size = std::max(suffix_size, n - k + 1);
  }
  if (n <= suffix_size) return host;
  return host.substr(starts[n - suffix_size - 1]);
}

std::string site_domain(const std::string& host) {
  if (ip_literal(host)) return host;
  State& st = state();
  if (auto hit = cache_get(st, host)) return *hit;
  // Throws when the list cannot be loaded, before anything is cached for this host.
  std::string domain = registrable_domain(host, suffix_rules());
  cache_put(st, host, domain);
  return domain;
}

namespace testing {
void set_suffix_list_path(std::optional<std::filesystem::path> path) {
  State& st = state();
  {
    std::lock_guard lock(st.rules_mu);
    if (st.rules) st.retired.push_back(std::move(st.rules));
    st.rules.reset();
    st.path_override = std::move(path);
  }
  // Domains computed from the former rules must go as well, or site_domain would keep returning
  // them.
  std::lock_guard lock(st.cache_mu);
  st.lru.clear();
  st.index.clear();
}
}  // namespace testing

}  // namespace tav::sources
