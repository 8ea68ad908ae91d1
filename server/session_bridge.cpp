// Binding of the session contract (session_port.h) to the accounts module
// tav::access: the request handling and the start-up reach sessions,
// accounts and network settings only through it.
#include "server/access.h"
#include "server/session_port.h"

namespace tav::server::access_port {
namespace {

// The request's headers as the accounts module reads them.
class HeaderView : public access::Headers {
 public:
  // Keeps a reference and copies nothing, so a view must not outlive the request's headers. The
  // callers below build one for a single call.
  explicit HeaderView(const server::Headers& h) : h_(h) {}
  std::optional<std::string> get(std::string_view name) const override { return h_.get(name); }
  bool empty() const override { return h_.items().empty(); }

 private:
  const server::Headers& h_;
};

// Serves both sign-in modes with one class. Whether accounts_ is null is the only record of the
// mode, and the methods that differ between modes branch on it.
class Manager : public SessionManager {
 public:
  // The cast finds the mode from the object's real type: a ServerAccounts gives a pointer, a plain
  // Sessions gives null. The argument must not be null, because the token methods use s_
  // unchecked.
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
  // In token mode there is no account to check, so the answer is 503 with no cookie. In account
  // mode the status and cookie id are handed on as the accounts module returned them.
  std::pair<int, std::string> login(const Form& form, const std::string& peer,
                                    const Headers& headers) override {
    if (!accounts_) return {503, ""};
    auto outcome = accounts_->login(form, peer, HeaderView(headers));
    return {outcome.status, outcome.cookie_id};
  }
  std::string current_username() override { return accounts_ ? accounts_->current_username() : ""; }
  // Works in either mode: without accounts it falls back to an ordinary token session, so a caller
  // need not ask for the mode first.
  std::string issue_session(bool remember) override {
    return accounts_ ? accounts_->issue_session(remember) : s_->start(remember);
  }

 private:
  // Must stay declared before accounts_, since members are initialised in declaration order and
  // the cast reads s_.
  std::shared_ptr<access::Sessions> s_;
  // Not owned: it points into the object that s_ keeps alive.
  access::ServerAccounts* accounts_;
};

}  // namespace

HostSet effective_hosts(const std::optional<std::filesystem::path>& root, const HostSet& extra) {
  return access::effective_hosts(root, &extra);
}

// The fields are filled by position, in the order NetworkSettings declares them. Its two lists
// have the same type, so swapping them would still compile.
NetworkSettings read_network_config(const std::filesystem::path& root) {
  access::NetworkConfig c = access::read_network_config(root);
  return {c.domains, c.trusted_proxies, c.secure_cookie};
}

std::set<std::string> trusted_proxies(const std::optional<std::filesystem::path>& root) {
  return access::trusted_proxies(root);
}

std::string client_ip(const std::string& peer, const Headers& headers, const std::filesystem::path& root) {
  // A named variable, because the call below takes the view's address.
  HeaderView view(headers);
  return access::client_ip(peer, &view, root);
}

std::string login_page(bool failed, const std::string& language) {
  return access::login_page(failed, language);
}

std::string account_login_page(bool failed, const std::string& language) {
  return access::account_login_page(failed, language);
}

// The flag is wrapped as Json to suit the accounts module's signature. Nothing is caught here, so
// a refusal reaches the caller as an exception.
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

// Wraps a plain Sessions, so account_mode() is false and login() answers 503.
SessionsPtr token_sessions(const std::string& token,
                           const std::optional<std::filesystem::path>& store_path) {
  return std::make_shared<Manager>(std::make_shared<access::Sessions>(token, store_path));
}

// The ServerAccounts is passed as its base Sessions, and Manager's cast recovers it, which turns
// account mode on.
SessionsPtr account_sessions(const std::filesystem::path& account_file,
                             const std::optional<std::filesystem::path>& store_path,
                             const std::filesystem::path& root) {
  return std::make_shared<Manager>(
      std::make_shared<access::ServerAccounts>(account_file, store_path, root));
}

}  // namespace tav::server::access_port
