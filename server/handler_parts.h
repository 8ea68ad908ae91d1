// Pieces shared by the request handler's two files (handler.cpp,
// request_checks.cpp); no other module needs them.
#pragma once
#include <string>

#include "server/handler.h"

namespace tav::server {

inline constexpr const char* FORM_TYPE = "application/x-www-form-urlencoded";
inline constexpr const char* TOO_MANY = "登录尝试过于频繁，请稍后重试。Too many sign-in attempts.";
// Seconds a client is asked to wait before trying a busy server again.
inline constexpr const char* BUSY_RETRY_S = "5";

// The administrator-account session object, or null in token mode.
access::ServerAccounts* account_of(const SessionsPtr& sessions);
// The variable's value, "" when unset.
std::string env_text(const char* name);
// The media type of a Content-Type value, lower-cased ("text/plain" when
// it names none).
std::string media_type(const std::string& content_type);
// A name of the action table or one of the three server actions.
bool known_action(const std::string& name);

// The project a state request's query names, as the key of its remembered
// size: its "p" as an integer, "" without one (the default project);
// nullopt when "p" is no integer (the route refuses it).
std::optional<std::string> state_project(const std::map<std::string, std::string>& query);
// A request the server has no room for: 503 with Retry-After (counted,
// the first of a spell logged under `what`).
void refuse_busy(Exchange& ex, const std::string& what);
// Logs a refused sign-in or Bearer token about to be answered with
// `status` (401, 429): counted, only the first of a spell logged, with the
// count of the spell before it. With `cap`, the refusal came from the
// limit of all clients together, whose spells are logged apart.
void log_sign_in_refusal(Exchange& ex, int status, bool cap);
// Logs a request about to be refused with 403 by the allowed-host check
// (`host`) or the same-site check: which check and what the request named,
// only the first of a spell of each check, with the count of the spell
// before it.
void log_host_refusal(Exchange& ex, bool host);

}  // namespace tav::server
