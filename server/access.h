// tav::access — who may use the workspace server and from where: token and
// account sessions (with their sessions.json), sign-in attempt limits, the
// client address behind trusted proxies, the administrator account file, the
// workspace access token, network settings with the allowed host names, and
// the two sign-in pages. Called by the server's start-up, request checks,
// sign-in routes and the server_network / server_account actions.
//
// Error kinds: tav::ValueError, tav::KeyError, tav::TypeError carry finished
// user messages (quoted below); std::system_error (std::filesystem errors
// included) is a file-system failure with the system's text.
//
// Secrets (tokens, cookie ids, passwords, verifiers) never reach a log line,
// an error text or a reply from this module; cookie ids reach the disk only as
// SHA-256 digests. Every file written here is replaced whole through
// tav::fs::atomic_write and left with mode 0600.
//
// Threads: every function and method may be called from any request thread at
// once. Session objects and host sets are meant to be held through shared
// pointers and replaced whole (see SessionsRef / HostSetRef): a request that
// read the old object keeps using it to its end.
#pragma once
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/ip.h"
#include "base/json.h"
#include "server/http.h"

namespace tav::access {

namespace fs = std::filesystem;

// ------------------------------------------------------------- constants --

inline constexpr const char* COOKIE = "zelkor_session";
inline constexpr int LIFETIME = 86400;            // seconds; also the cookie's Max-Age
inline constexpr int REMEMBER_LIFETIME = 2592000;  // 30 days, with the form's remember box
inline constexpr std::size_t MAX_SESSIONS = 128;  // per session map and in sessions.json

inline constexpr int IP_RATE_LIMIT = 10;        // per client address within one window
inline constexpr int USER_FAILURE_LIMIT = 25;   // per user key within one window
inline constexpr int RATE_WINDOW = 60;          // seconds
// Failed sign-ins of every client together within one window: beyond it
// guesses from new addresses are refused until the oldest leave the window,
// so many addresses cannot multiply the guesses one address is allowed.
// Anyone can fill it, so it never refuses a generated token, a client at
// the machine (loopback) or a remembered device.
inline constexpr int ALL_FAILURE_LIMIT = 300;
// A remembered device: a browser or client that signed in successfully
// holds a secret of 32 random bytes in this cookie (Path /session/login,
// HttpOnly, SameSite=Strict); the server keeps only its SHA-256 digest, in
// devices.json beside sessions.json, bound to the credential it signed in
// with. An address is shared (a NAT, a home network's /64, a proxy, one
// machine), a device is not: a remembered device meets its own limit
// (IP_RATE_LIMIT under its own key) instead of its address's, the user
// name's and the limit of all.
inline constexpr const char* DEVICE_COOKIE = "zelkor_device";
// Seconds a device stays remembered after its last successful sign-in;
// also the cookie's Max-Age (400 days, the most a browser keeps).
inline constexpr int DEVICE_LIFETIME = 400 * 86400;
// Most devices remembered at once; one never presented back goes first,
// then the one presented longest ago.
inline constexpr std::size_t MAX_DEVICES = 64;
// IPv6 clients are counted per network of this prefix length.
inline constexpr int ATTEMPT_PREFIX_V6 = ip::HOST_PREFIX_V6;
inline constexpr std::size_t MAX_TRACKED_KEYS = 4096;

// Fixed account-file path of Debian-package installs.
inline constexpr const char* DEB_ACCOUNT_FILE = "/etc/zelkor-tav-monitor/account.json";

// --------------------------------------------------------------- headers --

// The request's header collection (the server's own type).
using Headers = server::Headers;

// ---------------------------------------------------------- ordered maps --

// A map from text to V that keeps insertion order ("oldest" = first
// inserted). Setting an existing key keeps its place. Not thread-safe: the
// owning session object's lock guards it.
template <class V>
class OrderedMap {
 public:
  using Item = std::pair<std::string, V>;
  using List = std::list<Item>;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& o) { for (const auto& it : o.items_) set(it.first, it.second); }
  OrderedMap& operator=(const OrderedMap& o) {
    if (this != &o) {
      OrderedMap copy(o);
      swap(copy);
    }
    return *this;
  }
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;
  void swap(OrderedMap& o) noexcept {
    items_.swap(o.items_);
    index_.swap(o.index_);
  }

  V* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }
  V& set(const std::string& key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return *v;
    }
    items_.emplace_back(key, std::move(value));
    index_.emplace(key, std::prev(items_.end()));
    return items_.back().second;
  }
  bool erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    items_.erase(it->second);
    index_.erase(it);
    return true;
  }
  void pop_front() {
    if (items_.empty()) return;
    index_.erase(items_.front().first);
    items_.pop_front();
  }
  // Keeps, in order, only the items for which keep(key, value) is true.
  template <class Pred>
  void keep_if(Pred keep) {
    for (auto it = items_.begin(); it != items_.end();) {
      if (keep(it->first, it->second)) {
        ++it;
      } else {
        index_.erase(it->first);
        it = items_.erase(it);
      }
    }
  }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  typename List::const_iterator begin() const { return items_.begin(); }
  typename List::const_iterator end() const { return items_.end(); }

 private:
  List items_;
  std::unordered_map<std::string, typename List::iterator> index_;
};

// -------------------------------------------------- sign-in attempt limits --

// Key -> monotonic timestamps (seconds), oldest first; at most
// MAX_TRACKED_KEYS keys. Guarded by the owning session object's lock.
using WindowTable = OrderedMap<std::vector<double>>;

// Drops the key's timestamps <= cutoff (and the key once empty); returns how
// many remain. The caller holds the table's lock.
std::size_t _prune_window(WindowTable& buckets, const std::string& key, double cutoff);
// Prunes the key, then appends `ts`; a new key first evicts the earliest
// inserted key when the table is full. The caller holds the table's lock.
void _record_window(WindowTable& buckets, const std::string& key, double ts, double cutoff);

// ------------------------------------------------------- token sessions --

// One persisted record of sessions.json: the JSON array [expiry in Unix
// seconds, tag text], kept as loaded so that it is written back unchanged.
using PersistedMap = OrderedMap<Json>;

// SHA-256 hex digest of a cookie id (the key of sessions.json).
std::string _session_digest(std::string_view cookie_value);
// Live records of sessions.json (expiry a number above the wall clock);
// an empty map on any problem with the file, or without a path.
PersistedMap _load_persisted_sessions(const std::optional<fs::path>& path);
// Writes {"sessions": records} compact and ASCII-escaped, atomically, mode
// 0600. Without a path does nothing; file-system errors are ignored.
void _save_persisted_sessions(const std::optional<fs::path>& path, const PersistedMap& records);

// The posted sign-in form: field name -> its values in order.
using FormFields = std::map<std::string, std::vector<std::string>>;

// The result of a sign-in (Sessions::sign_in, ServerAccounts::login): 303
// with the new cookie id; 401 a wrong token, user name or password (or a
// password over 512 bytes); 429 a limit reached or the password-check
// slots busy; 503 the account file unreadable or invalid. The cookie id is
// "" except for 303.
struct LoginOutcome {
  int status = 0;
  std::string cookie_id;
  bool capped = false;  // a 429 of the limit of all failures together
  // With 303: the new secret of the requesting device, for DEVICE_COOKIE.
  std::string device{};
};

// How the workspace token was come by. A chosen one (ZELKOR_AUTH_TOKEN, a
// hand-written access-token file) may be weak, so a client's guesses meet
// its limit before they are compared; a generated one (36 random bytes)
// cannot be guessed, so it is compared before any limit.
enum class TokenKind { Chosen, Generated };

// Token mode's session object, and the base of account mode's.
//
// requires_sign_in() is the "token is set" test of the server: true when a
// sign-in is needed (sign-in pages and routes exist). In token mode the token
// is fixed at construction; an empty token lets every request in.
class Sessions {
 public:
  // Loads sessions.json from `store_path` (none or empty path: memory only)
  // and the remembered devices from devices.json beside it. Never fails on a
  // bad or missing file.
  explicit Sessions(std::string token, std::optional<fs::path> store_path = std::nullopt,
                    TokenKind kind = TokenKind::Chosen);
  virtual ~Sessions() = default;
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  virtual bool requires_sign_in() const { return !token_.empty(); }

  // Constant-time comparison of the token with `value` (no trimming); false
  // when no token is set.
  bool matches(std::string_view value) const;
  // The sign-in limit a client has reached: Client when IP_RATE_LIMIT
  // failures of this address (its attempt_key: "" counts as "unknown",
  // IPv6 by its /64) lie within the window; else All when ALL_FAILURE_LIMIT
  // failures of all addresses do and the address is no loopback address;
  // else None. Records nothing.
  enum class Limit { None, Client, All };
  Limit attempt_limit(std::string_view ip);
  // attempt_limit(ip) == Limit::None.
  bool allow_attempt(std::string_view ip) { return attempt_limit(ip) == Limit::None; }
  // Records one wrong token for the address (and among all failures).
  void record_failure(std::string_view ip);
  // The zelkor_session value of a Cookie header text; "" when absent or when
  // the header is malformed.
  static std::string cookie_id(std::string_view raw);
  // SHA-256 hex of the token (of "" without one).
  std::string _token_tag() const;

  // True when the request may use the workspace: no token; "Bearer <token>"
  // in Authorization; a live in-memory session; or a live persisted session
  // bound to the current token. Changes nothing.
  virtual bool allowed(const Headers& headers);
  // Creates a session (LIFETIME, or REMEMBER_LIFETIME with `remember`) and
  // returns its new 43-character cookie id; drops the oldest session when
  // MAX_SESSIONS are live; persists it when there is a store path (a failed
  // write is ignored).
  std::string start(bool remember = false);
  // Ends the session named by the request's cookie, in memory and on disk.
  void end(const Headers& headers);

  // One token presented by `client` (client_ip's address), from a device
  // the request names or from its address. The order keeps the owner in:
  //   a generated token is compared first, a correct one let in whatever
  //   any limit says;
  //   the client's own limit (the remembered device's, else its address's)
  //   refuses with Limited before a chosen token is compared;
  //   a wrong token is recorded under that key and among all failures, and
  //   is Capped while the limit of all is full (a remembered device and a
  //   loopback client are outside it), else SignIn.
  // A request refused Limited records nothing.
  enum class Verdict { Allowed, SignIn, Limited, Capped };
  Verdict try_token(std::string_view presented, std::string_view client, const Headers& headers);
  // The token-mode sign-in (POST /session/login): try_token, then on a
  // correct token a new session (LIFETIME, or REMEMBER_LIFETIME with
  // `remember`) and a new secret for the requesting device.
  LoginOutcome sign_in(std::string_view presented, bool remember, std::string_view client,
                       const Headers& headers);
  // A request that carries "Authorization: Bearer <value>": Allowed for a
  // live session of its cookie (no guess is made then), else try_token of
  // the value.
  Verdict bearer_check(const Headers& headers, std::string_view client);

  // The window key of the remembered device that one of the request's
  // DEVICE_COOKIE values names, in any Cookie header ("device:" and the
  // digest of its present secret, which every sign-in of the device
  // replaces; the secret it replaced names it too until the present one
  // is presented, or for REPLACED_SECRET_S), or "" when they name none
  // remembered for the current credential. Notes that the device was
  // presented (written to devices.json when its new secret first comes,
  // else hourly at most). Never call with the lock held.
  std::string device_key(const Headers& headers) { return presented_device(headers).key; }
  // device_key, and whether the device was named by the secret a sign-in
  // replaced (a copy of which may be in other hands).
  struct PresentedDevice {
    std::string key;
    bool replaced = false;
  };
  PresentedDevice presented_device(const Headers& headers);
  // A wrong credential came with the replaced secret of the device `key`
  // (as device_key gives it): that secret names the device no more, and the
  // failure is the address's, not the device's. Never call with the lock
  // held.
  void end_replaced(const std::string& key);
  // After a successful sign-in: gives the device the request named, if
  // any, a new secret (the one it presented still counts until the new one
  // is presented, or a day), else remembers a new device (at MAX_DEVICES
  // a device never presented goes first, the earliest, then the one
  // presented longest ago; records of other credentials and past their
  // time go); returns the new secret, "" when the credential cannot be
  // read. Writes devices.json when there is a store path (a failed write
  // is ignored). Never call with the lock held.
  // `session` is the cookie id issued with it: a device whose client shows
  // that it keeps cookies (it presented a cookie of the workspace, or later
  // presents that session) outlasts, among devices never presented, those
  // of clients that keep none (scripts that sign in again and again).
  std::string remember_device(const Headers& headers, const std::string& session = "");

  const std::optional<fs::path>& store_path() const { return store_path_; }

 protected:
  // The tag a remembered device is bound to: that of the credential in
  // force (here the token tag); nullopt when it cannot be read.
  virtual std::optional<std::string> device_tag() { return _token_tag(); }
  // A live in-memory or persisted session of the request's cookie.
  bool session_allowed(const Headers& headers);
  // The remembered device one of `digests` names: the key of its record,
  // and whether by the secret it replaced. With the lock held.
  struct FoundDevice {
    std::string key;
    bool replaced = false;
  };
  FoundDevice find_device(const std::vector<std::string>& digests, const std::string& tag, double wall) const;
  Limit limit_of(const std::string& key, bool others_count);
  // The session `sid` was presented: the device issued with it keeps
  // cookies. With the lock held.
  void session_presented(const std::string& sid);
  void record_failure_of(const std::string& key);

  struct Entry {
    double expiry = 0;      // monotonic seconds
    std::string verifier;   // account mode: the 32-byte verifier; token mode: ""
  };
  std::string token_;
  TokenKind kind_ = TokenKind::Chosen;
  std::optional<fs::path> store_path_;
  OrderedMap<Entry> sessions_;
  PersistedMap persisted_;
  // devices.json beside sessions.json: digest of a device's present
  // secret -> [expiry in Unix seconds, tag, last presented, digest of the
  // secret it replaced, until when that counts, 1 when its client keeps
  // cookies], oldest sign-in first.
  std::optional<fs::path> devices_path_;
  PersistedMap devices_;
  // Cookie id of a session -> the device issued with it, until the session
  // is presented (at most MAX_DEVICES, the oldest dropped first).
  OrderedMap<std::string> unconfirmed_;
  WindowTable ip_failures_;
  // The failures of every client (token mode) or every failed sign-in
  // (account mode), under the one key ALL_KEY.
  WindowTable all_failures_;
  static constexpr const char* ALL_KEY = "*";
  std::mutex lock_;  // not re-entrant; guards the maps, tables and file writes
};

// ------------------------------------------------- account-mode sessions --

// The account as read: user name (NFC text), salt (16 bytes), verifier (32
// bytes), bytes held in std::string.
struct Account {
  std::string username;
  std::string salt;
  std::string verifier;
};

// The tag that binds a persisted account-mode session to the account:
// SHA-256 (hex) over a fixed label and the verifier, so sessions.json never
// holds the verifier itself. Records of the earlier form (the verifier in
// hex) match no tag and end once.
std::string account_session_tag(std::string_view verifier);

// Account mode's session object: one administrator account in the account
// file; sessions are bound to its verifier, so any rewrite of the file ends
// them. requires_sign_in() is always true; Bearer tokens give no access.
class ServerAccounts : public Sessions {
 public:
  // Reads the account once; raises read_account's errors (or the file
  // status's std::system_error) when the file is missing or invalid.
  explicit ServerAccounts(fs::path path, std::optional<fs::path> store_path = std::nullopt,
                          std::optional<fs::path> root = std::nullopt);

  bool requires_sign_in() const override { return true; }
  // The account's user name, or "" when the account cannot be read.
  std::string current_username();
  // The account, re-read only when the file's mtime (ns) or size changed.
  // Raises read_account's errors or std::system_error. Never call with the
  // object's lock held.
  Account _account();
  // A new session bound to the current account (the requester's session of
  // the server_account action). Raises when the account cannot be read.
  std::string issue_session(bool remember = false);
  // The account-mode sign-in; counts attempts per client address (the
  // attempt_key of client_ip of peer, headers, root), failures per user key
  // and failures of all (refused at ALL_FAILURE_LIMIT). A remembered device
  // counts its attempts under its own key instead of its address, and it
  // and a loopback client meet no other limit: those are counts that
  // strangers can fill. Takes a password-check slot without waiting (a
  // remembered device has a slot of its own). On success the requesting
  // device gets a new secret. Never raises for account-file problems (503
  // instead).
  LoginOutcome login(const FormFields& fields, std::string_view peer, const Headers& headers);
  // Cookie sessions only, bound to the current verifier; false when the
  // account cannot be read.
  bool allowed(const Headers& headers) override;

  const fs::path& path() const { return path_; }

 protected:
  fs::path path_;
  std::optional<fs::path> root_;
  std::optional<std::pair<long long, long long>> cached_stamp_;  // (mtime ns, size)
  std::optional<Account> cached_account_;
  std::optional<std::string> device_tag() override;

  WindowTable ip_attempts_;
  WindowTable user_failures_;
  std::counting_semaphore<2> checks_{2};  // password-check slots
  // The slot of remembered devices, which strangers cannot keep busy.
  std::counting_semaphore<2> device_checks_{1};
};

// Session objects are shared between request threads and replaced whole by
// the server_account action: keep one in std::atomic<SessionsRef>.
using SessionsRef = std::shared_ptr<Sessions>;

// ------------------------------------------------ client address, proxies --

// Canonical text of an IPv4/IPv6 address (RFC 5952, zone kept, an
// IPv4-mapped address as its IPv4 address); any other text comes back
// stripped, unchanged; absent or blank gives "".
std::string _normalize_ip(std::optional<std::string_view> value);
// "localhost" exactly, or an address in 127.0.0.0/8 or ::1.
bool loopback(std::optional<std::string_view> host);
// Canonical addresses of ZELKOR_TRUSTED_PROXIES, plus the stored proxies of
// the data directory's network settings when `root` is given and not empty.
std::set<std::string> trusted_proxies(const std::optional<fs::path>& root = std::nullopt);
// The client address: the peer, or — when the peer is a trusted proxy — the
// right-most untrusted address of X-Forwarded-For (the left-most when all are
// trusted). `headers` null counts as no headers.
std::string client_ip(std::string_view peer, const Headers* headers = nullptr,
                      const std::optional<fs::path>& root = std::nullopt);

// -------------------------------------------------- administrator account --

// NFC; 1-64 code points of letters/digits/"."/"_"/"-", first a letter or
// digit. ValueError "用户名应为 1–64 位，以字母或数字开头，可包含中文、点、下划线和短横线。"
std::string account_name(std::string_view value);
// scrypt(N=32768, r=8, p=3, 96 MiB ceiling) of the UTF-8 password: 32 bytes.
std::string password_hash(std::string_view password, std::string_view salt);
// {"schema":1,"username":…,"salt":hex,"verifier":hex} with a fresh salt.
// ValueError: the name rule first, then "密码至少 12 个字符，最多 512 字节，请勿包含换行或空字符。"
Json make_account(std::string_view username, std::string_view password);
// Writes the account file (indented, UTF-8, trailing line feed, mode 0600;
// a missing directory 0700) and returns the normalised user name. Nothing is
// touched when a rule refuses the input.
std::string write_account_file(const fs::path& path, std::string_view username,
                               std::string_view password);
// Reads and checks the account file. ValueError "服务器账号文件无效" (over
// 4096 bytes, schema not 1, salt not 16 / verifier not 32 bytes), the JSON
// reader's ValueError, the name rule's ValueError, a hex ValueError;
// KeyError for a missing member; TypeError for a member that is not text;
// std::system_error when the file cannot be opened or read.
Account read_account(const fs::path& path);
// The one account-file path of both start-up and the server_account action:
// ZELKOR_AUTH_FILE when set and not empty, else DEB_ACCOUNT_FILE when
// ZELKOR_INSTALL_METHOD is "deb", else <root>/account.json.
fs::path account_file_path(const fs::path& root);

// ---------------------------------------------------- workspace access token --

// The token the server requires ("" = none): nothing in preview mode;
// ZELKOR_AUTH_TOKEN (stripped, 24-512 bytes) when set; nothing on a loopback
// host; else the data directory's access-token file, generated when
// ZELKOR_INSTALL_METHOD is "docker"/"server" or ZELKOR_AUTO_TOKEN is "1".
// ValueError texts:
//   "ZELKOR_AUTH_TOKEN 须为 24 至 512 字节"
//   "远程监听需设置管理员账号（manage set-admin）、ZELKOR_AUTH_TOKEN，或使用默认本机地址和反代"
//   "请检查数据目录内的 access-token 文件" (a link, directory or other non-file)
//   "数据目录内的 access-token 格式无效，请在停止程序后恢复或重新生成"
//   a decoder message for bytes outside ASCII.
// std::system_error when the file cannot be written, chmod-ed or read.
// `kind`, when given, is set to Generated for a token of the file in the
// shape the server generates (48 URL-safe base64 characters), else Chosen.
// Call once at start-up, under the instance lock.
std::string workspace_token(std::string_view host, const fs::path& directory, bool preview = false,
                            TokenKind* kind = nullptr);

// ------------------------------------------------------ network settings --

// The network.json record; lists are the caller's own copies.
struct NetworkConfig {
  std::vector<std::string> domains;
  std::vector<std::string> trusted_proxies;
  bool secure_cookie = false;
  // {"domains": [...], "trusted_proxies": [...], "secure_cookie": bool}
  Json to_json() const;
};

// The allowed host names (lower-case texts).
using HostSet = std::set<std::string>;
// Held by the server and replaced whole by server_network: keep one in
// std::atomic<HostSetRef>.
using HostSetRef = std::shared_ptr<const HostSet>;

// A custom domain in canonical form: a unicast IPv4 address unchanged, or an
// IDNA 2003 ASCII name in lower case without a trailing dot. ValueError:
//   "请输入有效的域名或 IPv4 地址（不要包含 http://、端口或路径）"
//   "请填写具体的单播 IP 地址"
//   "域名格式无效：" + the stripped input
std::string normalize_hostname(std::optional<std::string_view> value);
// The settings of <root>/network.json (cached by path, mtime and size); the
// defaults without root or for a missing or damaged file. Never raises for
// the file's state.
NetworkConfig read_network_config(const std::optional<fs::path>& root);
// Validates, then writes <root>/network.json. `domains` and
// `trusted_proxies_list` are JSON arrays (null, false, 0, "" and [] give
// nothing); non-text and blank items are skipped; duplicates are removed
// before counting. ValueError, in
// this order: normalize_hostname's texts, "最多允许绑定 32 个域名或地址",
// "受信任代理需填写有效 IP 地址：" + the item as given,
// "最多允许填写 32 个受信任代理地址"; TypeError "域名和受信任代理须以列表提交" for any other
// value (a non-empty text or object, a number, true). std::system_error when writing fails. Nothing is written
// when a check fails.
NetworkConfig save_network_config(const fs::path& root, const Json& domains = Json(),
                                  const Json& trusted_proxies_list = Json(),
                                  const Json& secure_cookie = false);
// "localhost", "127.0.0.1", "::1", ZELKOR_ALLOWED_HOSTS, `extra` and the
// stored domains of `root`, lower-cased.
HostSet effective_hosts(const std::optional<fs::path>& root = std::nullopt,
                        const HostSet* extra = nullptr);

// --------------------------------------------------------- sign-in pages --

// The token-mode and account-mode sign-in documents (UTF-8). Only the exact
// language "en" gives English; anything else gives Chinese ("zh-CN").
// Pure; never refuses input.
std::string login_page(bool failed = false, std::string_view language = "zh-CN");
std::string account_login_page(bool failed = false, std::string_view language = "zh-CN");

// ------------------------------------------------ shared secret helpers --

namespace detail {
// Lowercase hex SHA-256 of `data`.
std::string sha256_hex(std::string_view data);
// `n` secure random bytes (OpenSSL); raises std::runtime_error if the source fails.
std::string random_bytes(std::size_t n);
// URL-safe base64 without "=" padding.
std::string urlsafe_b64(std::string_view bytes);
// Equal length and equal bytes, in time independent of where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);
// Lowercase hex, and Python bytes.fromhex (ValueError on bad digits).
std::string hex(std::string_view bytes);
std::string unhex(std::string_view text);
// read_account, also giving the (mtime ns, size) stamp of the descriptor
// that was read.
Account read_account_stamped(const fs::path& path, std::pair<long long, long long>* stamp);
// The canonical text of an IP address (tav::ip::peer_text: an IPv4-mapped
// address as its IPv4 address), or nullopt; the one form in which client,
// peer and proxy addresses compare.
std::optional<std::string> canonical_ip(std::string_view text);
// The key under which the sign-in limits count a client address (canonical
// text): its /ATTEMPT_PREFIX_V6 network for IPv6 ("2001:db8:1:2::/64"),
// "unknown" for "", the text itself otherwise.
std::string attempt_key(std::string_view client);
// The clock of session expiries and attempt windows (monotonic seconds);
// tests may replace it (nullptr restores the real one).
double monotonic();
void set_monotonic_for_test(std::function<double()> fn);
}  // namespace detail

}  // namespace tav::access
