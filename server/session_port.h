// What the request handling and the start-up need of the accounts module:
// the session manager of the sign-in mode and the network-settings helpers.
// The handler sees only this contract; session_bridge.cpp binds it to
// tav::access. Managers guard their own state and may be called from any
// connection thread.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "server/http.h"

namespace tav::server {

// A parsed sign-in form: field name to its values in body order.
using Form = std::map<std::string, std::vector<std::string>>;

class SessionManager {
 public:
  virtual ~SessionManager() = default;
  // Account mode (the administrator account) rather than token mode.
  virtual bool account_mode() const = 0;
  // The manager's token is set: sign-in is required (always in account mode).
  virtual bool token_set() const = 0;
  // The request may use the workspace.
  virtual bool allowed(const Headers& headers) = 0;
  // Token mode sign-in.
  virtual bool allow_attempt(const std::string& ip) = 0;
  virtual bool matches(const std::string& value) = 0;
  virtual void record_failure(const std::string& ip) = 0;
  virtual std::string start(bool remember) = 0;
  // Ends the session named by the request's cookie.
  virtual void end(const Headers& headers) = 0;
  // Account mode: (303, cookie) on success, else (401|429|503, "").
  virtual std::pair<int, std::string> login(const Form& form, const std::string& peer,
                                            const Headers& headers) = 0;
  virtual std::string current_username() = 0;
  virtual std::string issue_session(bool remember) = 0;
};

using SessionsPtr = std::shared_ptr<SessionManager>;
using HostSet = std::set<std::string>;

struct NetworkSettings {
  std::vector<std::string> domains;
  std::vector<std::string> trusted_proxies;
  bool secure_cookie = false;
};

namespace access_port {

inline constexpr const char* COOKIE = "zelkor_session";
inline constexpr long LIFETIME = 86400;
inline constexpr long REMEMBER_LIFETIME = 2592000;

// Loopback names, ZELKOR_ALLOWED_HOSTS, `extra` and (with a root) the
// domains of network.json, all lower-cased.
HostSet effective_hosts(const std::optional<std::filesystem::path>& root, const HostSet& extra);
NetworkSettings read_network_config(const std::filesystem::path& root);
std::set<std::string> trusted_proxies(const std::optional<std::filesystem::path>& root);
std::string client_ip(const std::string& peer, const Headers& headers,
                      const std::filesystem::path& root);
// Sign-in pages as UTF-8 HTML bytes.
std::string login_page(bool failed, const std::string& language);
std::string account_login_page(bool failed, const std::string& language);
// Validates and writes network.json; returns the record as saved
// ({"domains", "trusted_proxies", "secure_cookie"}). ValueError on refusal.
// `domains` and `trusted_proxies` are the request's values (lists, or
// anything else the validation refuses).
Json save_network_config(const std::filesystem::path& root, const Json& domains,
                         const Json& trusted_proxies, bool secure_cookie);
// The administrator account file: ZELKOR_AUTH_FILE when set and not empty,
// the fixed path of Debian-package installs, else account.json in `root`.
std::filesystem::path account_file_path(const std::filesystem::path& root);
// Writes the administrator account; returns the stored user name.
std::string write_account_file(const std::filesystem::path& file, const std::string& username,
                               const std::string& password);
// The workspace access token ("" when none is needed); ValueError on refusal.
std::string workspace_token(const std::string& host, const std::filesystem::path& dir, bool preview);
SessionsPtr token_sessions(const std::string& token,
                           const std::optional<std::filesystem::path>& store_path);
SessionsPtr account_sessions(const std::filesystem::path& account_file,
                             const std::optional<std::filesystem::path>& store_path,
                             const std::filesystem::path& root);

}  // namespace access_port
}  // namespace tav::server
