// Token-mode sessions: the Cookie header reader, the request check, sign-in
// and sign-out with the attempt limits, sessions.json (SHA-256 digests of
// cookie ids only) and the remembered devices of devices.json. The
// account-mode object derives from Sessions and reuses the files and the
// devices.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/stat.h>

#include <cmath>

#include "base/clock.h"
#include "base/fs.h"
#include "base/text.h"
#include "server/access.h"

namespace tav::access {

// ------------------------------------------------------------ cookie header --

namespace {

// The grammar of the common standard-library cookie reader: a key of legal
// characters, an optional "=value" (quoted, an expires date, or a plain
// word), ended by white space, ";" or the end.
constexpr const char* kCookiePattern =
    R"((?x)\s*(?P<key>[\w\d!#%&'~_`><@,:/\$\*\+\-\.\^\|\)\(\?\}\{\=]+?))"
    R"((\s*=\s*(?P<val>"(?:[^\\"]|\\.)*"|\w{3},\s[\w\d\s-]{9,11}\s[\d:]{8}\sGMT|)"
    R"([\w\d!#%&'~_`><@,:/\$\*\+\-\.\^\|\)\(\?\}\{\=\[\]]*))?\s*(\s+|;|$))";

class CookieRegex {
 public:
  CookieRegex() {
    int err = 0;
    PCRE2_SIZE off = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kCookiePattern), PCRE2_ZERO_TERMINATED, 0,
                          &err, &off, nullptr);
  }
  ~CookieRegex() { pcre2_code_free(code_); }
  pcre2_code* code() const { return code_; }

 private:
  pcre2_code* code_ = nullptr;
};

const CookieRegex& cookie_regex() {
  static const CookieRegex re;
  return re;
}

bool legal_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~:").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Removes the double quotes of a quoted value and resolves \ooo and \c.
std::string unquote(const std::string& v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return v;
  std::string s = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size() || s[i + 1] == '\n') {
      out += s[i];
      continue;
    }
    if (i + 3 < s.size() + 0 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      int c = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      out += text::encode_one(static_cast<char32_t>(c));
      i += 3;
    } else {
      out += s[i + 1];
      i += 1;
    }
  }
  return out;
}

bool is_reserved(const std::string& lower_key) {
  static const std::set<std::string> reserved = {"expires", "path",     "comment",
                                                 "domain",  "max-age",  "secure",
                                                 "httponly", "version", "samesite"};
  return reserved.count(lower_key) != 0;
}

struct CookieRejected {};

// The value of cookie `name` in a Cookie header; throws CookieRejected where
// the standard reader would refuse the header; "" when the name is absent.
std::string read_cookie(std::string_view raw, std::string_view name) {
  pcre2_code* code = cookie_regex().code();
  if (!code) throw CookieRejected{};
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  struct Free {
    pcre2_match_data* m;
    ~Free() { pcre2_match_data_free(m); }
  } free_md{md};

  enum Kind { Attribute, KeyValue };
  struct Item {
    Kind kind;
    std::string key;
    std::optional<std::string> value;
  };
  std::vector<Item> items;
  bool morsel_seen = false;
  std::size_t i = 0;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(raw.data());
  while (i < raw.size()) {
    int rc = pcre2_match(code, subject, raw.size(), i, PCRE2_ANCHORED, md, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    auto group = [&](const char* gname) -> std::optional<std::string> {
      int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(gname));
      if (n < 0 || n >= rc || ov[2 * n] == PCRE2_UNSET) return std::nullopt;
      return std::string(raw.substr(ov[2 * n], ov[2 * n + 1] - ov[2 * n]));
    };
    std::string key = *group("key");
    std::optional<std::string> val = group("val");
    std::size_t next = ov[1];
    if (next == i) break;  // an empty match at the end
    i = next;

    if (key[0] == '$') {
      if (!morsel_seen) continue;
      items.push_back({Attribute, key.substr(1), val});
    } else if (is_reserved(text::ascii_lower(key))) {
      if (!morsel_seen) return "";
      std::string lower = text::ascii_lower(key);
      if (!val && lower != "secure" && lower != "httponly") return "";
      items.push_back({Attribute, key, val ? std::optional<std::string>(unquote(*val)) : val});
    } else if (val) {
      items.push_back({KeyValue, key, unquote(*val)});
      morsel_seen = true;
    } else {
      return "";
    }
  }

  std::string found;
  for (const auto& it : items) {
    if (it.kind == Attribute) {
      if (!is_reserved(text::ascii_lower(it.key))) throw CookieRejected{};
      continue;
    }
    if (!legal_key(it.key)) throw CookieRejected{};
    if (it.key == name) found = *it.value;
  }
  return found;
}

}  // namespace

namespace {
std::string cookie_value(std::string_view raw, std::string_view name) {
  try {
    return read_cookie(raw, name);
  } catch (const CookieRejected&) {
    return "";
  }
}
}  // namespace

std::string Sessions::cookie_id(std::string_view raw) { return cookie_value(raw, COOKIE); }

// ------------------------------------------------------------ sessions.json --

std::string _session_digest(std::string_view cookie_value) {
  return detail::sha256_hex(cookie_value);
}

namespace {

// sessions.json and devices.json hold one object, {member: {digest:
// [expiry in Unix seconds, tag, ...]}}; both are read and written alike.
// The document of `path`: an empty object when it is missing or no object.
Json read_records_file(const std::optional<fs::path>& path) {
  if (!path) return Json::object();
  try {
    std::string raw = tav::fs::read_file(*path);
    if (!text::valid_utf8(raw)) return Json::object();
    Json doc = json::parse(raw);
    return doc.is_object() ? doc : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

// The unexpired records of `member` of `doc` with two to `fields` fields.
PersistedMap records_of(const Json& doc, const char* member, std::size_t fields) {
  PersistedMap out;
  const Json& records = json::get(doc, member);
  if (!records.is_object()) return out;
  double now = clock::time();
  for (auto it = records.begin(); it != records.end(); ++it) {
    const Json& rec = it.value();
    if (!rec.is_array() || rec.size() < 2 || rec.size() > fields || !json::is_number(rec[0])) continue;
    if (rec[0].get<double>() > now) out.set(it.key(), rec);
  }
  return out;
}

PersistedMap load_records(const std::optional<fs::path>& path, const char* member, std::size_t fields = 2) {
  return records_of(read_records_file(path), member, fields);
}

void save_document(const std::optional<fs::path>& path, const Json& doc) {
  if (!path) return;
  json::Style style;
  style.ensure_ascii = true;
  try {
    tav::fs::atomic_write(*path, json::write(doc, style));
    ::chmod(path->c_str(), 0600);
  } catch (const std::system_error&) {
    // What was recorded keeps working in memory; the file keeps its old
    // content.
  }
}

void save_records(const std::optional<fs::path>& path, const char* member, const PersistedMap& records) {
  Json all = Json::object();
  for (const auto& [digest, rec] : records) all[digest] = rec;
  Json doc = Json::object();
  doc[member] = std::move(all);
  save_document(path, doc);
}

constexpr const char* DEVICES_MEMBER = "devices";
// A device's record: [expiry, tag, when last presented (Unix seconds, 0
// never), the digest of the secret it replaced ("" none), until when that
// one still counts, 1 when its client keeps cookies (else 0)]. A record of
// two fields (an older file) is a device never presented that replaced
// nothing; one of five, a device not known to keep cookies. The file holds
// the first five fields only, the digests of devices whose client keeps
// cookies listed apart (KEEPERS_MEMBER): the version before reads records
// of up to five fields and skips longer ones, so a rollback keeps every
// device (only the marks, which it does not know, are lost).
constexpr std::size_t DEVICE_FIELDS = 6;
constexpr std::size_t STORED_DEVICE_FIELDS = 5;
constexpr const char* KEEPERS_MEMBER = "keepsCookies";
// A replaced secret still counts this long, unless the new one is
// presented first: a reply lost to a kill or a dropped connection leaves
// the browser with the old one.
constexpr double REPLACED_SECRET_S = 86400;
// When the time a device was last presented is written again.
constexpr double PRESENTED_WRITE_S = 3600;

double field(const Json& rec, std::size_t i) {
  return rec.size() > i && json::is_number(rec[i]) ? rec[i].get<double>() : 0;
}
std::string text_field(const Json& rec, std::size_t i) {
  return rec.size() > i && rec[i].is_string() ? rec[i].get<std::string>() : "";
}

// The devices of devices.json, its listed keepers marked (a file of the
// version that wrote six fields is read as it stands).
// Marks a device record as one whose browser keeps its cookie, padding a
// record written before the mark had its field.
void mark_keeps_cookies(Json& rec) {
  while (rec.size() < DEVICE_FIELDS) rec.push_back(rec.size() == 3 ? Json("") : Json(0));
  rec[5] = 1;
}

PersistedMap load_devices(const std::optional<fs::path>& path) {
  const Json doc = read_records_file(path);
  PersistedMap devices = records_of(doc, DEVICES_MEMBER, DEVICE_FIELDS);
  const Json& keepers = json::get(doc, KEEPERS_MEMBER);
  if (!keepers.is_array()) return devices;
  for (const Json& d : keepers) {
    Json* rec = d.is_string() ? devices.find(d.get<std::string>()) : nullptr;
    if (!rec) continue;
    mark_keeps_cookies(*rec);
  }
  return devices;
}

void save_devices(const std::optional<fs::path>& path, const PersistedMap& devices) {
  Json all = Json::object(), keepers = Json::array();
  for (const auto& [digest, rec] : devices) {
    Json stored = Json::array();
    for (std::size_t i = 0; i < rec.size() && i < STORED_DEVICE_FIELDS; ++i) stored.push_back(rec[i]);
    if (field(rec, 5) != 0) keepers.push_back(digest);
    all[digest] = std::move(stored);
  }
  Json doc = Json::object();
  doc[DEVICES_MEMBER] = std::move(all);
  doc[KEEPERS_MEMBER] = std::move(keepers);
  save_document(path, doc);
}

// Calls `each(name, value)` for every cookie of every Cookie header, names
// and values stripped, until it returns true; says whether one did.
template <typename Each>
bool any_cookie(const tav::server::Headers& headers, Each each) {
  for (const auto& [name, value] : headers.items()) {
    if (text::ascii_lower(name) != "cookie") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      std::string_view pair = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      const std::size_t eq = pair.find('=');
      const std::string key = text::strip(std::string(pair.substr(0, eq)));
      const std::string v = eq == std::string_view::npos ? "" : text::strip(std::string(pair.substr(eq + 1)));
      if (each(key, v, eq != std::string_view::npos)) return true;
    }
  }
  return false;
}

// Every DEVICE_COOKIE value of every Cookie header, whatever else the
// header holds (another tool's cookie of the same name, a reserved name
// first, a value the strict reader refuses): a remembered device is never
// missed for what stands beside it.
std::vector<std::string> device_values(const tav::server::Headers& headers) {
  std::vector<std::string> out;
  any_cookie(headers, [&](const std::string& key, std::string v, bool has_value) {
    if (!has_value || key != DEVICE_COOKIE) return false;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // Secrets are 43 characters; longer values are no secret of ours and
    // are not hashed.
    if (!v.empty() && v.size() <= 64) out.push_back(std::move(v));
    return false;
  });
  return out;
}

// Whether a Cookie header holds any cookie of the workspace (its session
// or a device's, whatever the value): the client keeps what it is given.
bool keeps_cookies(const tav::server::Headers& headers) {
  return any_cookie(headers, [](const std::string& key, const std::string&, bool) {
    return key == COOKIE || key == DEVICE_COOKIE;
  });
}

}  // namespace

PersistedMap _load_persisted_sessions(const std::optional<fs::path>& path) {
  return load_records(path, "sessions");
}

void _save_persisted_sessions(const std::optional<fs::path>& path, const PersistedMap& records) {
  save_records(path, "sessions", records);
}

// ---------------------------------------------------------------- Sessions --

Sessions::Sessions(std::string token, std::optional<fs::path> store_path, TokenKind kind)
    : token_(std::move(token)), kind_(kind) {
  if (store_path && !store_path->empty()) store_path_ = std::move(store_path);
  persisted_ = _load_persisted_sessions(store_path_);
  if (store_path_) devices_path_ = store_path_->parent_path() / "devices.json";
  devices_ = load_devices(devices_path_);
}

bool Sessions::matches(std::string_view value) const {
  if (token_.empty()) return false;
  return detail::constant_time_equal(token_, value);
}

std::string Sessions::_token_tag() const { return detail::sha256_hex(token_); }

namespace {
// A persisted tag compared with the expected text: plain ASCII text only.
bool tag_equals(const Json& tag, const std::string& expected) {
  if (!tag.is_string()) return false;
  const std::string& s = tag.get_ref<const std::string&>();
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return detail::constant_time_equal(s, expected);
}
}  // namespace

bool Sessions::allowed(const Headers& headers) {
  if (token_.empty()) return true;
  std::string auth = headers.value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0 && matches(std::string_view(auth).substr(7))) return true;
  return session_allowed(headers);
}

bool Sessions::session_allowed(const Headers& headers) {
  std::string sid = cookie_id(headers.value("Cookie"));
  if (sid.empty()) return false;
  std::string tag = _token_tag();
  std::string digest = _session_digest(sid);
  double mono = detail::monotonic();
  double wall = clock::time();
  std::lock_guard<std::mutex> guard(lock_);
  if (const Entry* e = sessions_.find(sid); e && e->expiry > mono) {
    if (!unconfirmed_.empty()) session_presented(sid);
    return true;
  }
  if (!store_path_) return false;
  const Json* rec = persisted_.find(digest);
  if (!rec) return false;
  return (*rec)[0].get<double>() > wall && tag_equals((*rec)[1], tag);
}

std::string Sessions::start(bool remember) {
  double lifetime = remember ? REMEMBER_LIFETIME : LIFETIME;
  double now_mono = detail::monotonic();
  double now_wall = clock::time();
  std::string sid = detail::urlsafe_b64(detail::random_bytes(32));
  std::string tag = _token_tag();
  std::string digest = _session_digest(sid);
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.keep_if([&](const std::string&, const Entry& e) { return e.expiry > now_mono; });
  if (sessions_.size() >= MAX_SESSIONS) sessions_.pop_front();
  sessions_.set(sid, Entry{now_mono + lifetime, ""});
  if (!store_path_) return sid;
  persisted_.keep_if([&](const std::string&, const Json& r) { return r[0].get<double>() > now_wall; });
  if (persisted_.size() >= MAX_SESSIONS) persisted_.pop_front();
  persisted_.set(digest, Json::array({now_wall + lifetime, tag}));
  _save_persisted_sessions(store_path_, persisted_);
  return sid;
}

void Sessions::end(const Headers& headers) {
  std::string sid = cookie_id(headers.value("Cookie"));
  if (sid.empty()) return;
  std::string digest = _session_digest(sid);
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.erase(sid);
  if (store_path_ && persisted_.erase(digest)) _save_persisted_sessions(store_path_, persisted_);
}

// ------------------------------------------------------ attempt limits --

std::size_t _prune_window(WindowTable& buckets, const std::string& key, double cutoff) {
  std::vector<double>* q = buckets.find(key);
  if (!q) return 0;
  std::size_t drop = 0;
  while (drop < q->size() && (*q)[drop] <= cutoff) ++drop;
  q->erase(q->begin(), q->begin() + static_cast<std::ptrdiff_t>(drop));
  if (q->empty()) {
    buckets.erase(key);
    return 0;
  }
  return q->size();
}

void _record_window(WindowTable& buckets, const std::string& key, double ts, double cutoff) {
  _prune_window(buckets, key, cutoff);
  std::vector<double>* q = buckets.find(key);
  if (!q) {
    if (buckets.size() >= MAX_TRACKED_KEYS) buckets.pop_front();
    q = &buckets.set(key, {});
  }
  q->push_back(ts);
}

Sessions::Limit Sessions::attempt_limit(std::string_view ip) {
  return limit_of(detail::attempt_key(ip), !loopback(ip));
}

void Sessions::record_failure(std::string_view ip) { record_failure_of(detail::attempt_key(ip)); }

Sessions::Limit Sessions::limit_of(const std::string& key, bool others_count) {
  double cutoff = detail::monotonic() - RATE_WINDOW;
  std::lock_guard<std::mutex> guard(lock_);
  if (_prune_window(ip_failures_, key, cutoff) >= static_cast<std::size_t>(IP_RATE_LIMIT)) return Limit::Client;
  if (others_count && _prune_window(all_failures_, ALL_KEY, cutoff) >= static_cast<std::size_t>(ALL_FAILURE_LIMIT))
    return Limit::All;
  return Limit::None;
}

void Sessions::record_failure_of(const std::string& key) {
  double now = detail::monotonic();
  std::lock_guard<std::mutex> guard(lock_);
  _record_window(ip_failures_, key, now, now - RATE_WINDOW);
  _record_window(all_failures_, ALL_KEY, now, now - RATE_WINDOW);
}

// ------------------------------------------------------ token sign-in --

Sessions::Verdict Sessions::try_token(std::string_view presented, std::string_view client,
                                      const Headers& headers) {
  // 36 random bytes are not guessed, limit or no limit: comparing first
  // keeps the owner in whoever shares its address.
  const bool generated = kind_ == TokenKind::Generated;
  if (generated && matches(presented)) return Verdict::Allowed;
  const PresentedDevice device = presented_device(headers);
  const std::string key = device.key.empty() ? detail::attempt_key(client) : device.key;
  const Limit limit = limit_of(key, device.key.empty() && !loopback(client));
  if (limit == Limit::Client) return Verdict::Limited;
  if (!generated && matches(presented)) return Verdict::Allowed;
  if (device.replaced) {
    // The device itself shows its present secret: a wrong token beside the
    // one it replaced is a copy's, which ends here and counts against its
    // address, never against the device.
    end_replaced(device.key);
    record_failure_of(detail::attempt_key(client));
    return Verdict::SignIn;
  }
  record_failure_of(key);
  return limit == Limit::All ? Verdict::Capped : Verdict::SignIn;
}

LoginOutcome Sessions::sign_in(std::string_view presented, bool remember, std::string_view client,
                               const Headers& headers) {
  switch (try_token(presented, client, headers)) {
    case Verdict::Allowed: {
      std::string sid = start(remember);
      std::string device = remember_device(headers, sid);
      return {303, std::move(sid), false, std::move(device)};
    }
    case Verdict::Limited:
      return {429, ""};
    case Verdict::Capped:
      return {429, "", true};
    case Verdict::SignIn:
      break;
  }
  return {401, ""};
}

Sessions::Verdict Sessions::bearer_check(const Headers& headers, std::string_view client) {
  if (session_allowed(headers)) return Verdict::Allowed;
  std::string auth = headers.value("Authorization");
  if (auth.rfind("Bearer ", 0) != 0) return Verdict::SignIn;
  return try_token(std::string_view(auth).substr(7), client, headers);
}

// ------------------------------------------------------ remembered devices --

Sessions::FoundDevice Sessions::find_device(const std::vector<std::string>& digests, const std::string& tag,
                                            double wall) const {
  FoundDevice found;
  for (const std::string& d : digests) {
    const Json* rec = devices_.find(d);
    if (rec && field(*rec, 0) > wall && tag_equals((*rec)[1], tag)) return {d, false};
  }
  // A secret that was replaced counts until the new one is presented (its
  // record's replaced digest is cleared then) or its day is over.
  for (const auto& [key, rec] : devices_) {
    if (!(field(rec, 0) > wall) || !tag_equals(rec[1], tag) || !(field(rec, 4) > wall)) continue;
    const std::string replaced = text_field(rec, 3);
    if (replaced.empty()) continue;
    for (const std::string& d : digests)
      if (d == replaced) return {key, true};
  }
  return found;
}

Sessions::PresentedDevice Sessions::presented_device(const Headers& headers) {
  const std::vector<std::string> secrets = device_values(headers);
  if (secrets.empty()) return {};
  std::optional<std::string> tag = device_tag();
  if (!tag) return {};
  std::vector<std::string> digests;
  for (const std::string& secret : secrets) digests.push_back(_session_digest(secret));
  double wall = clock::time();
  std::lock_guard<std::mutex> guard(lock_);
  const FoundDevice found = find_device(digests, *tag, wall);
  if (found.key.empty()) return {};
  Json* rec = devices_.find(found.key);
  const std::string replacing = text_field(*rec, 3);
  Json updated = Json::array({(*rec)[0], (*rec)[1], wall, found.replaced ? replacing : "",
                              found.replaced ? field(*rec, 4) : 0.0, field(*rec, 5) != 0 ? 1 : 0});
  // The new secret has reached its device: the one it replaced is done.
  // The time it was presented orders the devices at the cap; it is
  // written when it first comes and then once an hour at most.
  bool write = (!found.replaced && !replacing.empty()) || field(*rec, 2) == 0 ||
               wall - field(*rec, 2) >= PRESENTED_WRITE_S;
  *rec = std::move(updated);
  if (!found.replaced && !replacing.empty()) {
    // Secrets of sign-ins beside this one's that replaced the same secret
    // (another tab's) never reach this browser, which holds this one: they
    // go, and this one lasts as long as the longest of them.
    std::vector<std::string> siblings;
    for (const auto& [key, r] : devices_)
      if (key != found.key && text_field(r, 3) == replacing && tag_equals(r[1], *tag)) {
        siblings.push_back(key);
        (*rec)[0] = std::max(field(*rec, 0), field(r, 0));
      }
    for (const std::string& key : siblings) devices_.erase(key);
  }
  if (write) save_devices(devices_path_, devices_);
  return {"device:" + found.key, found.replaced};
}

void Sessions::session_presented(const std::string& sid) {
  const std::string* device = unconfirmed_.find(sid);
  if (!device) return;
  if (Json* rec = devices_.find(*device); rec && field(*rec, 5) == 0) {
    mark_keeps_cookies(*rec);
    save_devices(devices_path_, devices_);
  }
  unconfirmed_.erase(sid);
}

void Sessions::end_replaced(const std::string& key) {
  std::lock_guard<std::mutex> guard(lock_);
  Json* rec = key.rfind("device:", 0) == 0 ? devices_.find(key.substr(7)) : nullptr;
  if (!rec || text_field(*rec, 3).empty()) return;
  (*rec)[3] = "";
  (*rec)[4] = 0;
  save_devices(devices_path_, devices_);
}

std::string Sessions::remember_device(const Headers& headers, const std::string& session) {
  std::optional<std::string> tag = device_tag();
  if (!tag) return "";
  std::vector<std::string> digests;
  for (const std::string& secret : device_values(headers)) digests.push_back(_session_digest(secret));
  std::string secret = detail::urlsafe_b64(detail::random_bytes(32));
  std::string digest = _session_digest(secret);
  double wall = clock::time();
  std::lock_guard<std::mutex> guard(lock_);
  devices_.keep_if([&](const std::string&, const Json& r) {
    return field(r, 0) > wall && tag_equals(r[1], *tag);
  });
  // A new secret at every sign-in: a copied cookie is worth nothing once
  // its owner signs in again and presents the new one. Until then the
  // secret the device presented still counts (the reply that carries the
  // new one may be lost); a secret it never received is dropped.
  const bool keeps = keeps_cookies(headers);
  Json rec = Json::array({wall + DEVICE_LIFETIME, *tag, 0, "", 0, keeps ? 1 : 0});
  const FoundDevice found = find_device(digests, *tag, wall);
  if (!found.key.empty()) {
    Json& was = *devices_.find(found.key);
    rec[2] = wall;
    rec[3] = found.replaced ? text_field(was, 3) : found.key;
    rec[4] = wall + REPLACED_SECRET_S;
    rec[5] = 1;
    // A secret presented after its successor was made is met when two
    // sign-ins of one browser (two tabs) run at once, or when the reply
    // carrying the successor was lost. The successor's reply may yet reach
    // the browser after this one's: it counts beside the new secret, as
    // long as a replaced one, until the browser presents either.
    if (found.replaced)
      was[0] = std::min(field(was, 0), wall + REPLACED_SECRET_S);
    else
      devices_.erase(found.key);
  }
  // At the cap a device never presented back goes first, the earliest of a
  // client that keeps no cookies before any of one that does (a script
  // signing in again and again never pushes out a browser that signed in
  // once), then the one presented longest ago.
  while (devices_.size() >= MAX_DEVICES) {
    std::string gone;
    int gone_rank = 3;
    double oldest = 0;
    for (const auto& [key, r] : devices_) {
      const double presented = field(r, 2);
      const int rank = presented != 0 ? 2 : field(r, 5) != 0 ? 1 : 0;
      if (rank < gone_rank || (rank == 2 && gone_rank == 2 && presented < oldest)) {
        gone = key, gone_rank = rank, oldest = presented;
        if (rank == 0) break;
      }
    }
    devices_.erase(gone);
  }
  if (!keeps && !session.empty()) {
    if (unconfirmed_.size() >= MAX_DEVICES) unconfirmed_.pop_front();
    unconfirmed_.set(session, digest);
  }
  devices_.set(digest, std::move(rec));
  save_devices(devices_path_, devices_);
  return secret;
}

}  // namespace tav::access
