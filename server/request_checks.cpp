// The request checks (allowed host, same site, signed in) with the URL
// pieces they read, and the questions the accepting thread asks of a
// complete head before a slot (the body a request will read, whether its
// reply is long, the refusal of one that waited too long). Called on the
// connection threads and the accepting thread; they count nothing but the
// Bearer guesses of access_check.
#include <arpa/inet.h>

#include <cstdlib>

#include "base/ip.h"
#include "base/log.h"
#include "base/num.h"
#include "base/spell.h"
#include "base/text.h"
#include "server/actions.h"
#include "server/connection_io.h"
#include "server/handler.h"
#include "server/handler_parts.h"
#include "server/reply.h"
#include "server/spill.h"
#include "store/db.h"
#include "store/disk_full.h"
#include "views/dashboard.h"

namespace tav::server {
namespace {

bool is_alpha_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

// The administrator-account session object, or null in token mode.
access::ServerAccounts* account_of(const SessionsPtr& sessions) {
  return dynamic_cast<access::ServerAccounts*>(sessions.get());
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string media_type(const std::string& content_type) {
  std::string t = text::ascii_lower(text::strip(content_type.substr(0, content_type.find(';'))));
  if (t.find('/') == std::string::npos) return "text/plain";
  return t;
}

bool known_action(const std::string& name) {
  return !name.empty() &&
         (find_action(name) || name == "backup_ticket" || name == "server_network" || name == "server_account");
}

// A request the server has no room for: 503 with Retry-After. Such
// refusals come in crowds (clients that ask again at once), so they are
// counted and only the first of a spell is logged, with the count of the
// spell before it.
void refuse_busy(Exchange& ex, const std::string& what) {
  static Spell spell(db::BUSY_SPELL_GAP_S);
  if (auto before = spell.note()) {
    std::string line = what + " " + SPILL_REFUSED + "（请求过多，部分请求被拒绝";
    if (*before > 1) line += "；上一轮共拒绝 " + std::to_string(*before) + " 个";
    log::warning("zelkor", line + "）");
  }
  if (ex.reply_started()) return;
  ex.log_refusal = false;
  ReplyOptions o;
  o.code = 503;
  o.extra_headers = {{"Retry-After", BUSY_RETRY_S}};
  send_data(ex, Json{{"error", SPILL_REFUSED}}, o);
}

// Guessing comes in crowds, one refusal a request: a line for each would
// let a stranger grow the log without bound.
void log_sign_in_refusal(Exchange& ex, int status, bool cap) {
  static Spell capped(db::BUSY_SPELL_GAP_S);
  ex.log_refusal = false;
  const std::string what = ex.method + " " + logged_line(ex.target.substr(0, ex.target.find('?')));
  if (cap) {
    if (auto before = capped.note()) {
      std::string line = what + " 登录失败次数已达所有来源合计的上限，新来源的错误尝试暂被拒绝";
      if (*before > 1) line += "（上一轮共拒绝 " + std::to_string(*before) + " 次）";
      log::warning("zelkor", line);
    }
  }
  // Counted for the client the sign-in limits count (behind a trusted
  // proxy, the one it names), else every guess behind it is the proxy's.
  const std::string client = access::client_ip(ex.peer_host, &ex.headers, db::ROOT());
  if (note_refusal("登录未通过 " + std::to_string(status), client))
    log::warning("zelkor", ex.peer_host + " - " + log::escape_controls(what) + " " + std::to_string(status) +
                               " 登录未通过" + (client == ex.peer_host ? "" : "（转发自 " + client + "）"));
}

// A proxy that passes another Host, or a page of another site, repeats its
// refusal with every request: the reason is worth one line a spell.
void log_host_refusal(Exchange& ex, bool host) {
  ex.log_refusal = false;
  if (!note_refusal(host ? "主机名未登记 403" : "并非本站页面发出 403", ex.peer_host)) return;
  auto named = [&](const char* header) {
    std::string v = ex.headers.value(header, "（无）");
    return log::escape_controls(v.size() > 200 ? v.substr(0, 200) + "…" : v);
  };
  std::string line = ex.peer_host + " - " + ex.method + " " +
                     log::escape_controls(logged_line(ex.target.substr(0, ex.target.find('?')))) + " 403 ";
  line += host ? "主机名未登记：Host " + named("Host")
               : "并非本站页面发出：Sec-Fetch-Site " + named("Sec-Fetch-Site") + "，Origin " + named("Origin");
  log::warning("zelkor", line);
}

// ------------------------------------------------------------ URL parts --

std::optional<Authority> split_authority(const std::string& netloc) {
  bool open = netloc.find('[') != std::string::npos;
  bool close = netloc.find(']') != std::string::npos;
  if (open != close) return std::nullopt;
  if (open) {
    std::string inner = netloc.substr(netloc.find('[') + 1);
    inner = inner.substr(0, inner.find(']'));
    in6_addr a{};
    if (::inet_pton(AF_INET6, inner.c_str(), &a) != 1) return std::nullopt;
  }
  Authority out;
  auto at = netloc.rfind('@');
  std::string hostport = at == std::string::npos ? netloc : netloc.substr(at + 1);
  if (at != std::string::npos) {
    std::string userinfo = netloc.substr(0, at);
    auto colon = userinfo.find(':');
    out.has_user = true;
    out.userinfo_user = userinfo.substr(0, colon);
    if (colon != std::string::npos) {
      out.has_password = true;
      out.userinfo_password = userinfo.substr(colon + 1);
    }
  }
  if (hostport.find('[') != std::string::npos) {
    std::string inner = hostport.substr(hostport.find('[') + 1);
    out.host = inner.substr(0, inner.find(']'));
  } else {
    out.host = hostport.substr(0, hostport.find(':'));
  }
  out.host = text::ascii_lower(out.host);
  return out;
}

SplitTarget split_target(const std::string& target) {
  SplitTarget out;
  std::string url = target;
  auto colon = url.find(':');
  if (colon != std::string::npos && colon > 0 && is_alpha_ascii(url[0])) {
    bool ok = true;
    for (std::size_t i = 0; i < colon; ++i) ok = ok && is_scheme_char(url[i]);
    if (ok) {
      out.scheme = text::ascii_lower(url.substr(0, colon));
      url = url.substr(colon + 1);
    }
  }
  if (url.rfind("//", 0) == 0) {
    std::size_t end = url.find_first_of("/?#", 2);
    out.netloc = url.substr(2, end == std::string::npos ? end : end - 2);
    url = end == std::string::npos ? "" : url.substr(end);
    if (!split_authority(out.netloc)) throw ValueError("Invalid IPv6 URL");
  }
  url = url.substr(0, url.find('#'));
  auto q = url.find('?');
  if (q != std::string::npos) {
    out.query = url.substr(q + 1);
    url = url.substr(0, q);
  }
  out.path = url;
  return out;
}

std::map<std::string, std::string> parse_query(const std::string& query) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = query.find('&', i);
    std::string piece = query.substr(i, j == std::string::npos ? j : j - i);
    auto eq = piece.find('=');
    if (eq != std::string::npos && eq + 1 < piece.size()) {
      std::string name = percent_decode(piece.substr(0, eq), true);
      if (!out.count(name)) out[name] = percent_decode(piece.substr(eq + 1), true);
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return out;
}

// -------------------------------------------------------------- checks --

bool Handler::allowed_host(const Exchange& ex) const {
  // "//" + Host split as a URL: the authority ends at the first "/", "?" or "#".
  std::string host = ex.headers.value("Host");
  host = host.substr(0, host.find_first_of("/?#"));
  auto auth = split_authority(host);
  if (!auth || auth->host.empty()) return false;
  if (state_->preview) return true;
  auto extra = state_->hosts();
  return access::effective_hosts(db::ROOT(), extra.get()).count(auth->host) > 0;
}

bool Handler::same_site(const Exchange& ex) const {
  if (auto site = ex.headers.get("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none")
    return false;
  auto origin = ex.headers.get("Origin");
  if (!origin) return true;
  SplitTarget parts;
  try {
    parts = split_target(*origin);
  } catch (const ValueError&) {
    return false;
  }
  if (state_->tls_context) {
    if (parts.scheme != "https") return false;
  } else if (parts.scheme != "http" && parts.scheme != "https") {
    return false;
  }
  auto auth = split_authority(parts.netloc);
  if (!auth) return false;
  if (!auth->userinfo_user.empty() || !auth->userinfo_password.empty()) return false;
  return text::ascii_lower(parts.netloc) == text::ascii_lower(ex.headers.value("Host"));
}

bool Handler::authorized(const Exchange& ex) const {
  auto sessions = state_->sessions();
  return !sessions || sessions->allowed(ex.headers);
}

Handler::Access Handler::access_check(const Exchange& ex) const {
  auto sessions = state_->sessions();
  if (!sessions) return Access::Allowed;
  // Account mode gives a Bearer header nothing, so there is nothing to guess.
  bool bearer = sessions->requires_sign_in() && !account_of(sessions) &&
                ex.headers.value("Authorization").rfind("Bearer ", 0) == 0;
  if (!bearer) return sessions->allowed(ex.headers) ? Access::Allowed : Access::SignIn;
  using Verdict = access::Sessions::Verdict;
  switch (sessions->bearer_check(ex.headers, access::client_ip(ex.peer_host, &ex.headers, db::ROOT()))) {
    case Verdict::Allowed:
      return Access::Allowed;
    case Verdict::Limited:
      return Access::Limited;
    case Verdict::Capped:
      return Access::Capped;
    case Verdict::SignIn:
      break;
  }
  return Access::SignIn;
}

BodyPlan Handler::body_plan(const Exchange& ex) const {
  SplitTarget target;
  try {
    target = split_target(ex.target);
  } catch (const ValueError&) {
    return {};
  }
  const std::string& path = target.path;
  if ((state_->preview && path != "/api/export_rows") || !allowed_host(ex) || !same_site(ex)) return {};
  auto declared = parse_int(ex.headers.value("Content-Length", "0"));
  // Bodies count for the client behind a trusted proxy, as sign-ins do.
  auto client = [&] { return access::detail::attempt_key(access::client_ip(ex.peer_host, &ex.headers, db::ROOT())); };
  if (path == "/session/login") {
    auto sessions = state_->sessions();
    if (!sessions || !sessions->requires_sign_in() || !declared || *declared < 1 || *declared > 4096 ||
        media_type(ex.headers.value("Content-Type")) != FORM_TYPE)
      return {};
    return {static_cast<std::size_t>(*declared), true, client()};
  }
  if (path == "/session/logout" || !authorized(ex) || ex.headers.value("X-ZELKOR") != "1") return {};
  std::string name = path.rfind("/api/", 0) == 0 ? path.substr(5) : "";
  if (!known_action(name) || !declared || *declared < 1 || *declared > 2000000) return {};
  return {static_cast<std::size_t>(*declared), false, holder(ex)};
}

std::string Handler::holder(const Exchange& ex) const {
  // A large body counts for who sends it, not for the address it came
  // from: one session spread over many addresses is one client. The token
  // names no client (every script and browser of the owner may send it),
  // and where nobody signs in nothing tells the owner's clients from each
  // other, so those bodies count for their client address. Keys are
  // digests, never a cookie id (they reach the log when a body gives way).
  const std::string address = access::detail::attempt_key(access::client_ip(ex.peer_host, &ex.headers, db::ROOT()));
  auto sessions = state_->sessions();
  if (!sessions || !sessions->requires_sign_in()) return address;
  const std::string auth = ex.headers.value("Authorization");
  if (!account_of(sessions) && auth.rfind("Bearer ", 0) == 0 && sessions->matches(std::string_view(auth).substr(7)))
    return address;
  // Authorized and no token: by its session cookie.
  return "会话 " + access::_session_digest(access::Sessions::cookie_id(ex.headers.value("Cookie"))).substr(0, 12);
}

// The project a state request names, as the key of its size: the integer
// its "p" reads as ("" without one: the default project); nullopt when it
// names none (the route refuses it).
std::optional<std::string> state_project(const std::map<std::string, std::string>& query) {
  auto p = query.find("p");
  if (p == query.end()) return std::string();
  auto id = parse_int(p->second);
  if (!id || *id > INT64_MAX || *id < INT64_MIN) return std::nullopt;
  return std::to_string(static_cast<std::int64_t>(*id));
}

bool Handler::long_reply(const Exchange& ex) const {
  SplitTarget target;
  try {
    target = split_target(ex.target);
  } catch (const ValueError&) {
    return false;
  }
  bool state = false;
  if (target.path == "/api/state") {
    // Known to be long only by its project's last full state: a small
    // project's state, or one not read since the start, takes no place
    // here and never waits for one (the handler admits it if it turns out
    // long).
    const auto query = parse_query(target.query);
    const auto project = state_project(query);
    const auto size = project ? state_size(*project) : std::nullopt;
    state = size && *size >= SMALL_REPLY && full_state(query);
  }
  const bool backup = target.path == "/api/backup" && !state_->preview;
  return (state || backup) && allowed_host(ex) && same_site(ex) && authorized(ex);
}

bool Handler::quick_full_state(const Exchange& ex) const {
  SplitTarget target;
  try {
    target = split_target(ex.target);
  } catch (const ValueError&) {
    return false;
  }
  return target.path == "/api/state" && full_state(parse_query(target.query));
}

LongPlan Handler::long_plan(const Exchange& ex) const {
  // Long replies count for whom bodies count for. Where sign-in is
  // required, whoever is let in holds the token or the account's session:
  // the owner. Where nobody signs in, an address is all there is: the
  // page's own (the address the page was given, reached from itself), never
  // another loopback address any local program may take, nor a client a
  // trusted proxy names.
  auto sessions = state_->sessions();
  if (sessions && sessions->requires_sign_in()) return LongPlan{holder(ex), authorized(ex)};
  const std::string client = access::client_ip(ex.peer_host, &ex.headers, db::ROOT());
  const auto address = ip::parse(client);
  const bool page = client == ex.peer_host && !ex.local_host.empty() && ex.peer_host == ex.local_host && address &&
                    ip::is_loopback(*address);
  return LongPlan{holder(ex), page};
}

std::optional<std::uint64_t> Handler::state_size(const std::string& project) const {
  std::lock_guard<std::mutex> lock(sizes_mu_);
  auto it = sizes_.find(project);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

void Handler::note_state_size(const std::string& project, std::uint64_t bytes) const {
  // Keys are projects that exist (a state is read before it is noted), so
  // the bound is only a guard: past it the sizes are learnt again.
  constexpr std::size_t MAX_KNOWN = 4096;
  std::lock_guard<std::mutex> lock(sizes_mu_);
  if (sizes_.size() >= MAX_KNOWN && !sizes_.count(project)) sizes_.clear();
  sizes_[project] = bytes;
}

bool Handler::full_state(const std::map<std::string, std::string>& query) const {
  auto cursor = query.find("cursor");
  if (cursor == query.end()) return true;
  auto p = query.find("p");
  if (state_->epoch.empty() || p == query.end()) return false;
  auto id = parse_int(p->second);
  if (!id || *id > INT64_MAX || *id < INT64_MIN) return false;  // refused by the state route
  return !dashboard::delta_cursor(cursor->second, state_->epoch, static_cast<std::int64_t>(*id));
}

void Handler::refuse_waiting(Exchange& ex) {
  std::string path = ex.target.substr(0, ex.target.find('?'));
  refuse_busy(ex, ex.method + " " + path);
}

std::string Handler::session_cookie_header(const Exchange& ex, const std::string& value,
                                           bool remember) const {
  long max_age = value.empty() ? 0 : (remember ? access::REMEMBER_LIFETIME : access::LIFETIME);
  return cookie_header(ex, std::string(access::COOKIE) + "=" + value + "; Path=/", max_age);
}

std::string Handler::device_cookie_header(const Exchange& ex, const std::string& value) const {
  return cookie_header(ex, std::string(access::DEVICE_COOKIE) + "=" + value + "; Path=/session/login",
                       access::DEVICE_LIFETIME);
}

std::string Handler::cookie_header(const Exchange& ex, const std::string& pair_and_path, long max_age) const {
  auto root = db::ROOT();
  access::NetworkConfig settings = access::read_network_config(root);
  std::string proto = ex.headers.value("X-Forwarded-Proto");
  proto = text::ascii_lower(text::strip(proto.substr(0, proto.find(','))));
  bool via_proxy = proto == "https" && access::trusted_proxies(root).count(access::_normalize_ip(ex.peer_host)) > 0;
  bool secure = state_->tls_context || ex.headers.value("Origin").rfind("https://", 0) == 0 ||
                via_proxy || env_text("ZELKOR_SECURE_COOKIE") == "1" || settings.secure_cookie;
  return pair_and_path + "; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(max_age) +
         (secure ? "; Secure" : "");
}

}  // namespace tav::server
