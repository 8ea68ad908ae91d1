// Binding of the session contract (session_port.h) to the accounts module
// tav::access. While that module is not part of the build, an interim
// binding stands in: loopback names and ZELKOR_ALLOWED_HOSTS as allowed
// hosts, a token-mode manager with in-memory sessions and the per-address
// attempt window, and refusals for the account and network settings.
#ifdef TAV_HAVE_ACCESS
#include "server/access.h"
#include "server/session_port.h"

namespace tav::server::access_port {
namespace {

// The request's headers as the accounts module reads them.
class HeaderView : public access::Headers {
 public:
  explicit HeaderView(const server::Headers& h) : h_(h) {}
  std::optional<std::string> get(std::string_view name) const override { return h_.get(name); }
  bool empty() const override { return h_.items().empty(); }

 private:
  const server::Headers& h_;
};

class Manager : public SessionManager {
 public:
  explicit Manager(std::shared_ptr<access::Sessions> s)
      : s_(std::move(s)), accounts_(dynamic_cast<access::ServerAccounts*>(s_.get())) {}
  bool account_mode() const override { return accounts_ != nullptr; }
  bool token_set() const override { return s_->requires_sign_in(); }
  bool allowed(const Headers& headers) override { return s_->allowed(HeaderView(headers)); }
  bool allow_attempt(const std::string& ip) override { return s_->allow_attempt(ip); }
  bool matches(const std::string& value) override { return s_->matches(value); }
  void record_failure(const std::string& ip) override { s_->record_failure(ip); }
  std::string start(bool remember) override { return s_->start(remember); }
  void end(const Headers& headers) override { s_->end(HeaderView(headers)); }
  std::pair<int, std::string> login(const Form& form, const std::string& peer,
                                    const Headers& headers) override {
    if (!accounts_) return {503, ""};
    auto outcome = accounts_->login(form, peer, HeaderView(headers));
    return {outcome.status, outcome.cookie_id};
  }
  std::string current_username() override { return accounts_ ? accounts_->current_username() : ""; }
  std::string issue_session(bool remember) override {
    return accounts_ ? accounts_->issue_session(remember) : s_->start(remember);
  }

 private:
  std::shared_ptr<access::Sessions> s_;
  access::ServerAccounts* accounts_;
};

}  // namespace

HostSet effective_hosts(const std::optional<std::filesystem::path>& root, const HostSet& extra) {
  return access::effective_hosts(root, &extra);
}

NetworkSettings read_network_config(const std::filesystem::path& root) {
  access::NetworkConfig c = access::read_network_config(root);
  return {c.domains, c.trusted_proxies, c.secure_cookie};
}

std::set<std::string> trusted_proxies(const std::optional<std::filesystem::path>& root) {
  return access::trusted_proxies(root);
}

std::string client_ip(const std::string& peer, const Headers& headers, const std::filesystem::path& root) {
  HeaderView view(headers);
  return access::client_ip(peer, &view, root);
}

std::string login_page(bool failed, const std::string& language) {
  return access::login_page(failed, language);
}

std::string account_login_page(bool failed, const std::string& language) {
  return access::account_login_page(failed, language);
}

Json save_network_config(const std::filesystem::path& root, const Json& domains,
                         const Json& trusted_proxies, bool secure_cookie) {
  return access::save_network_config(root, domains, trusted_proxies, Json(secure_cookie)).to_json();
}

std::filesystem::path account_file_path(const std::filesystem::path& root) {
  return access::account_file_path(root);
}

std::string write_account_file(const std::filesystem::path& file, const std::string& username,
                               const std::string& password) {
  return access::write_account_file(file, username, password);
}

std::string workspace_token(const std::string& host, const std::filesystem::path& dir, bool preview) {
  return access::workspace_token(host, dir, preview);
}

SessionsPtr token_sessions(const std::string& token,
                           const std::optional<std::filesystem::path>& store_path) {
  return std::make_shared<Manager>(std::make_shared<access::Sessions>(token, store_path));
}

SessionsPtr account_sessions(const std::filesystem::path& account_file,
                             const std::optional<std::filesystem::path>& store_path,
                             const std::filesystem::path& root) {
  return std::make_shared<Manager>(
      std::make_shared<access::ServerAccounts>(account_file, store_path, root));
}

}  // namespace tav::server::access_port

#else  // the interim binding

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "base/clock.h"
#include "base/errors.h"
#include "base/text.h"
#include "server/session_port.h"

namespace tav::server::access_port {
namespace {

constexpr const char* NOT_YET = "此功能尚未提供";

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string random_id() {
  unsigned char raw[32];
  RAND_bytes(raw, sizeof raw);
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int bits = 0, acc = 0;
  for (unsigned char b : raw) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += abc[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits) out += abc[(acc << (6 - bits)) & 63];
  return out;
}

std::string cookie_value(const Headers& headers) {
  std::string cookie = headers.value("Cookie");
  std::size_t i = 0;
  while (i < cookie.size()) {
    std::size_t j = cookie.find(';', i);
    std::string part = text::strip(cookie.substr(i, j == std::string::npos ? j : j - i));
    auto eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == COOKIE) return part.substr(eq + 1);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return "";
}

class InterimSessions : public SessionManager {
 public:
  explicit InterimSessions(std::string token) : token_(std::move(token)) {}
  bool account_mode() const override { return false; }
  bool token_set() const override { return !token_.empty(); }
  bool allowed(const Headers& headers) override {
    if (token_.empty()) return true;
    std::string auth = headers.value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0 && matches(auth.substr(7))) return true;
    std::string id = cookie_value(headers);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(id);
    return !id.empty() && it != sessions_.end() && it->second > clock::monotonic();
  }
  bool allow_attempt(const std::string& ip) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto& q = failures_[ip.empty() ? "unknown" : ip];
    double now = clock::monotonic();
    while (!q.empty() && q.front() <= now - 60) q.pop_front();
    return q.size() < 10;
  }
  bool matches(const std::string& value) override {
    return !token_.empty() && value.size() == token_.size() &&
           CRYPTO_memcmp(value.data(), token_.data(), value.size()) == 0;
  }
  void record_failure(const std::string& ip) override {
    std::lock_guard<std::mutex> lock(mu_);
    failures_[ip.empty() ? "unknown" : ip].push_back(clock::monotonic());
  }
  std::string start(bool remember) override {
    std::string id = random_id();
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[id] = clock::monotonic() + (remember ? REMEMBER_LIFETIME : LIFETIME);
    return id;
  }
  void end(const Headers& headers) override {
    std::string id = cookie_value(headers);
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(id);
  }
  std::pair<int, std::string> login(const Form&, const std::string&, const Headers&) override {
    return {503, ""};
  }
  std::string current_username() override { return ""; }
  std::string issue_session(bool remember) override { return start(remember); }

 private:
  std::string token_;
  std::mutex mu_;
  std::map<std::string, double> sessions_;
  std::map<std::string, std::deque<double>> failures_;
};

bool loopback_host(const std::string& host) {
  std::string h = text::ascii_lower(host);
  return h == "localhost" || h == "::1" || h.rfind("127.", 0) == 0;
}

std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body>" + body + "</body></html>";
}

}  // namespace

HostSet effective_hosts(const std::optional<std::filesystem::path>&, const HostSet& extra) {
  HostSet out{"localhost", "127.0.0.1", "::1"};
  std::string env = env_text("ZELKOR_ALLOWED_HOSTS");
  std::size_t i = 0;
  while (i <= env.size()) {
    std::size_t j = env.find(',', i);
    std::string item = text::ascii_lower(text::strip(env.substr(i, j == std::string::npos ? j : j - i)));
    if (!item.empty()) out.insert(item);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  for (const auto& e : extra) {
    std::string item = text::ascii_lower(text::strip(e));
    if (!item.empty()) out.insert(item);
  }
  return out;
}

NetworkSettings read_network_config(const std::filesystem::path&) { return {}; }
std::set<std::string> trusted_proxies(const std::optional<std::filesystem::path>&) { return {}; }
std::string client_ip(const std::string& peer, const Headers&, const std::filesystem::path&) {
  return peer;
}

std::string login_page(bool failed, const std::string& language) {
  bool en = language == "en";
  std::string msg = failed ? (en ? "<p>Incorrect token. Please try again.</p>"
                                 : "<p>访问令牌不正确，请核对后重试。</p>")
                           : "";
  return page(en ? "Sign in" : "登录",
              msg + "<form method=\"post\" action=\"/session/login\"><input name=\"token\" "
                    "type=\"password\"><input type=\"checkbox\" name=\"remember\" value=\"1\" "
                    "checked><input type=\"hidden\" name=\"lang\" value=\"" +
                  (en ? std::string("en") : std::string("zh-CN")) +
                  "\"><button>OK</button></form>");
}

std::string account_login_page(bool failed, const std::string& language) {
  bool en = language == "en";
  std::string msg =
      failed ? (en ? "<p>Incorrect username or password.</p>" : "<p>用户名或密码不正确。</p>") : "";
  return page(en ? "Sign in" : "登录", msg);
}

Json save_network_config(const std::filesystem::path&, const Json&, const Json&, bool) {
  throw ValueError(NOT_YET);
}

std::filesystem::path account_file_path(const std::filesystem::path& root) {
  std::string env = env_text("ZELKOR_AUTH_FILE");
  if (!env.empty()) return env;
  if (env_text("ZELKOR_INSTALL_METHOD") == "deb") return "/etc/zelkor-tav-monitor/account.json";
  return root / "account.json";
}

std::string write_account_file(const std::filesystem::path&, const std::string&,
                               const std::string&) {
  throw ValueError(NOT_YET);
}

std::string workspace_token(const std::string& host, const std::filesystem::path&, bool preview) {
  if (preview) return "";
  std::string env = text::strip(env_text("ZELKOR_AUTH_TOKEN"));
  if (!env.empty()) {
    if (env.size() < 24 || env.size() > 512) throw ValueError("ZELKOR_AUTH_TOKEN 须为 24 至 512 字节");
    return env;
  }
  if (loopback_host(host)) return "";
  throw ValueError(
      "远程监听需设置管理员账号（manage set-admin）、ZELKOR_AUTH_TOKEN，或使用默认本机地址和反代");
}

SessionsPtr token_sessions(const std::string& token, const std::optional<std::filesystem::path>&) {
  return std::make_shared<InterimSessions>(token);
}

SessionsPtr account_sessions(const std::filesystem::path&, const std::optional<std::filesystem::path>&,
                             const std::filesystem::path&) {
  throw ValueError(NOT_YET);
}

}  // namespace tav::server::access_port

#endif
