// Request handling once a request has its slot: the read routes with the
// health probe and the state, POST dispatch with the server actions,
// sign-in and the backup download. Failures are mapped to JSON error
// replies here; nothing below writes a request body, token, cookie or key
// into the log. The checks and the admission questions of the accepting
// thread are in request_checks.cpp.
#include "server/handler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "base/errors.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/spell.h"
#include "base/num.h"
#include "base/text.h"
#include "base/version.h"
#include "metering/meter.h"
#include "metering/usage.h"
#include "server/actions.h"
#include "server/backup.h"
#include "server/connection_io.h"
#include "server/handler_parts.h"
#include "server/reply.h"
#include "server/state_gzip.h"
#include "server/static_files.h"
#include "server/workers.h"
#include "store/db.h"
#include "store/disk_full.h"
#include "views/dashboard.h"
#include "views/diagnostics.h"
#include "views/report.h"

namespace tav::server {
namespace {

constexpr const char* LOCAL_ONLY = "请在本机系统中操作";
constexpr const char* SIGN_IN = "请登录监控工作区";
constexpr const char* FAILED = "服务处理失败，请查看本机日志";
constexpr const char* BODY_LATE = "请求内容未在时限内传完，请重试";
constexpr const char* NOT_JSON = "请求内容不是有效的 JSON 文本";
constexpr const char* TOO_MANY_VALUES = "请求内容的数据项过多";
// Values one action body may build: a tree costs tens of bytes per value,
// so a 2 MB body of empty arrays or tiny members would otherwise grow ten
// times its size in memory, in every request slot at once. The largest
// legitimate actions (a batch of 500 questions, 2,000 model settings of a
// dozen fields) hold less than half of it.
constexpr std::size_t MAX_ACTION_VALUES = 50000;

// Admits a reply found long while it is written (Exchange::admit_held),
// waiting on this thread for a place at most LONG_WAIT_MS, as a request
// known long waits in the accepting thread's line; then Busy. Few wait
// here: once read, a project's size is known before its next request.
void admit_found_long(Exchange& ex) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
  while (ex.admit_held() == Exchange::Admission::Refused) {
    if (std::chrono::steady_clock::now() >= until) throw Busy(SPILL_REFUSED);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Answers a failure that is no user error: a passing condition such as a
// database another program holds (503, one warning), a server with no room
// (503, counted), a full disk (507), or anything else (500, with the error
// logged).
void answer_failure(Exchange& ex, const std::string& what, const std::exception& e) {
  const bool database = db::busy(e);
  if (!database && dynamic_cast<const Busy*>(&e) && e.what() == std::string_view(SPILL_REFUSED))
    return refuse_busy(ex, what);
  if (database || dynamic_cast<const Busy*>(&e)) {
    const std::string message = database ? db::DATABASE_BUSY : e.what();
    log::warning("zelkor", what + " " + message);
    if (ex.reply_started()) return;
    ReplyOptions o;
    o.code = 503;
    o.extra_headers = {{"Retry-After", BUSY_RETRY_S}};
    send_data(ex, Json{{"error", message}}, o);
    return;
  }
  const std::string said = db::write_failure(e);
  if (said == db::DISK_FULL) {
    log::error("zelkor", what + " 处理失败：" + said);
    if (!ex.reply_started()) send_error_reply(ex, 507, db::DISK_FULL);
    return;
  }
  log::error("zelkor", what + " 处理失败\n" + said);
  if (!ex.reply_started()) send_error_reply(ex, 500, FAILED);
}

// Python-style text of a JSON value for str(value or "").
std::string py_text(const Json& v) {
  if (!json::truthy(v)) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return "True";
  if (v.is_number_float()) return json::format_float(v.get<double>());
  if (v.is_number()) return v.dump();
  return json::dumps_utf8(v);
}

std::int64_t query_int(const std::string& text) {
  auto v = parse_int(text);
  if (!v || *v > INT64_MAX || *v < INT64_MIN)
    throw ValueError("invalid literal for int() with base 10: '" + text + "'");
  return static_cast<std::int64_t>(*v);
}

std::int64_t required_int(const std::map<std::string, std::string>& q, const std::string& key) {
  auto it = q.find(key);
  if (it == q.end()) throw KeyError(key);
  return query_int(it->second);
}

bool is_hex_lower(const std::string& s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool parse_form(const std::string& body, access::FormFields& form) {
  if (!text::valid_utf8(body)) return false;
  std::size_t fields = 1;
  for (char c : body)
    if (c == '&') ++fields;
  if (fields > 6) return false;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = body.find('&', i);
    std::string piece = body.substr(i, j == std::string::npos ? j : j - i);
    auto eq = piece.find('=');
    if (!piece.empty() && eq != std::string::npos && eq + 1 < piece.size())
      form[percent_decode(piece.substr(0, eq), true)].push_back(
          percent_decode(piece.substr(eq + 1), true));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return true;
}

std::string first(const access::FormFields& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() || it->second.empty() ? "" : it->second.front();
}

}  // namespace

// ------------------------------------------------------------------ GET --

void Handler::do_GET(Exchange& ex) {
  if (!allowed_host(ex)) {
    log_host_refusal(ex, true);
    send_error_reply(ex, 403, "主机地址未登记");
    return;
  }
  SplitTarget target;
  try {
    target = split_target(ex.target);
  } catch (const ValueError&) {
    send_error_reply(ex, 400, "请求地址无效");
    return;
  }
  auto query = parse_query(target.query);
  try {
    route_get(ex, target.path, query);
  } catch (const NetError&) {
    throw;
  } catch (const KeyError& e) {
    if (!ex.reply_started()) send_error_reply(ex, 400, e.what());
  } catch (const ValueError& e) {
    if (!ex.reply_started()) send_error_reply(ex, 400, e.what());
  } catch (const TypeError& e) {
    if (!ex.reply_started()) send_error_reply(ex, 400, e.what());
  } catch (const std::exception& e) {
    answer_failure(ex, "GET " + target.path, e);
  }
}

void Handler::route_get(Exchange& ex, const std::string& path,
                        const std::map<std::string, std::string>& query) {
  if (path == "/healthz") {
    health(ex);
    return;
  }
  if (path.rfind("/api/", 0) == 0 && !same_site(ex)) {
    log_host_refusal(ex, false);
    send_error_reply(ex, 403, "请从当前工作区访问");
    return;
  }
  if (PUBLIC_STATIC_PATHS().count(path) && send_static(ex, path, false)) return;
  auto sessions = state_->sessions();
  Access access = access_check(ex);
  // A wrong Bearer token while the limit of all is full is refused too.
  if (access == Access::Limited || access == Access::Capped) {
    send_error_reply(ex, 429, TOO_MANY);
    return;
  }
  if (access == Access::SignIn) {
    if (path == "/" || path == "/index.html") {
      std::string language;
      if (auto it = query.find("lang"); it != query.end()) {
        language = it->second;
      } else {
        std::string accept = ex.headers.value("Accept-Language", "zh");
        accept = text::ascii_lower(accept.substr(0, accept.find(',')));
        language = accept.rfind("en", 0) == 0 ? "en" : "zh-CN";
      }
      std::string page = account_of(sessions) ? access::account_login_page(false, language)
                                                  : access::login_page(false, language);
      ReplyOptions o;
      o.kind = HTML_TYPE;
      o.code = 401;
      send_bytes(ex, page, o);
    } else {
      send_error_reply(ex, 401, SIGN_IN);
    }
    return;
  }
  if (path == "/api/usage") {
    std::int64_t v[4] = {0, 0, 0, 0};
    const char* keys[4] = {"p", "from", "until", "brand"};
    for (int i = 0; i < 4; ++i)
      if (auto it = query.find(keys[i]); it != query.end()) v[i] = query_int(it->second);
    auto [p, from, until, brand] = std::tuple(v[0], v[1], v[2], v[3]);
    if (std::min({from, until, brand}) < 0 || (until != 0 && from >= until))
      throw ValueError("时间范围无效");
    auto scope = query.find("scope");
    bool workspace = scope != query.end() && scope->second == "workspace";
    Json rows = db::db(false, [&](db::Conn& c) { return usage::records(c, p, from, until, brand, workspace); });
    send_data(ex, Json{{"rows", std::move(rows)}});
    return;
  }
  if (path == "/api/state") {
    state_route(ex, query);
    return;
  }
  if (path == "/api/source_alignment") {
    std::int64_t p = required_int(query, "p");
    send_data(ex, diagnostics::alignment(p, required_int(query, "id")));
    return;
  }
  if (path == "/api/sample") {
    std::int64_t p = required_int(query, "p");
    send_data(ex, report::detail(p, required_int(query, "id")));
    return;
  }
  if (path == "/api/material") {
    std::int64_t p = required_int(query, "p");
    auto type = query.find("type");
    if (type == query.end()) throw KeyError("type");
    send_data(ex, report::material(p, type->second, required_int(query, "id")));
    return;
  }
  if (path == "/api/backup" && !state_->preview) {
    std::optional<std::string> token;
    if (auto it = query.find("token"); it != query.end()) token = it->second;
    download_backup(ex, token);
    return;
  }
  send_static(ex, path, true);
}

void Handler::health(Exchange& ex) {
  Json doc = Json::object();
  doc["version"] = VERSION();
  doc["status"] = "ok";
  std::string challenge = ex.headers.value("X-ZELKOR-Start-Challenge");
  std::string start_token = env_text("ZELKOR_START_TOKEN");
  if (is_hex_lower(challenge, 32) && is_hex_lower(start_token, 64)) {
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(std::stoi(start_token.substr(2 * i, 2), nullptr, 16));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(challenge.data()),
         challenge.size(), mac, &len);
    doc["start_proof"] = digest::hex(std::string_view(reinterpret_cast<const char*>(mac), len));
  }
  Json workers = Json::object();
  bool all = true;
  if (state_->workers)
    for (const auto& w : *state_->workers) {
      bool alive = w->is_alive();
      workers[w->name()] = alive;
      all = all && alive;
    }
  if (!all) doc["status"] = "degraded";
  doc["workers"] = workers;
  ReplyOptions o;
  o.code = all ? 200 : 503;
  send_data(ex, doc, o);
}

void Handler::state_route(Exchange& ex, const std::map<std::string, std::string>& query) {
  Json p = nullptr;
  if (auto it = query.find("p"); it != query.end()) p = it->second;
  // A cursor that cannot name a delta asks for what no cursor asks for.
  std::optional<std::string> previous;
  if (auto it = query.find("cursor"); it != query.end() && !full_state(query)) previous = it->second;
  auto background = query.find("background");
  bool warm = background != query.end() && background->second == "1" && !state_->preview;
  // The server's own keys, added after the document's.
  Json own = Json::object();
  auto sessions = state_->sessions();
  if (state_->preview) own["offlineDemo"] = true;
  own["accessRequired"] = sessions && sessions->requires_sign_in();
  if (!state_->preview) {
    auto root = db::ROOT();
    access::NetworkConfig settings = access::read_network_config(root);
    Json env_domains = Json::array();
    std::string env = env_text("ZELKOR_ALLOWED_HOSTS");
    std::size_t i = 0;
    for (;;) {
      std::size_t j = env.find(',', i);
      std::string item = text::ascii_lower(text::strip(env.substr(i, j == std::string::npos ? j : j - i)));
      if (!item.empty()) env_domains.push_back(item);
      if (j == std::string::npos) break;
      i = j + 1;
    }
    Json status = Json::object();
    auto* accounts = account_of(sessions);
    bool account = accounts != nullptr;
    status["authMode"] = account ? "account" : (sessions && sessions->requires_sign_in() ? "token" : "local");
    status["username"] = account ? accounts->current_username() : "";
    status["customDomains"] = settings.domains;
    status["envDomains"] = env_domains;
    status["trustedProxies"] = settings.trusted_proxies;
    status["secureCookie"] = settings.secure_cookie || env_text("ZELKOR_SECURE_COOKIE") == "1";
    status["tlsActive"] = static_cast<bool>(state_->tls_context);
    status["listenHost"] = state_->listen_host;
    status["listenPort"] = state_->listen_port;
    own["serverStatus"] = status;
  }
  // The reply is written inside the document's read transaction: the
  // payloads go from the database to the connection one at a time, with
  // "samples" last, after the rest of the document; whatever a slow reader
  // has not taken by then is held apart and sent after the transaction.
  // A plan that met a stored payload it could not count on is made again
  // once, when nothing was sent (a reply's head goes out with its first
  // piece, a compressed one's in one stream only when whole); a reply
  // already under way ends short.
  //
  // A full state (asked as such, or with a cursor of another start or
  // project) known to be long (its project's last full state was not
  // small) was admitted by the accepting thread before the database is
  // read, and, while other long replies are under way, is written once
  // into a body that every request of the same document shares, a recent
  // one answered from it without reading the database at all. Any other
  // state takes a place only once it is found long (state_reply).
  const std::optional<std::string> project = previous ? std::nullopt : state_project(query);
  if (!previous && ex.long_admitted) {
    const Exchange::Admission admission = ex.admit_held();
    if (admission == Exchange::Admission::Refused) throw Busy(SPILL_REFUSED);
    const std::string key = digest::sha256_hex("state\n" + p.dump() + "\n" + (warm ? "1" : "0") + "\n" +
                                               json::dump(own) + "\n" +
                                               (compressed_reply(ex, HELD_MEMORY) ? "gzip" : "plain"));
    if (ex.send_shared(key, admission == Exchange::Admission::Among)) return;
  }
  send_held(ex, [&] { state_reply(ex, p, previous, warm, own, project); });
}

void Handler::state_reply(Exchange& ex, const Json& p, const std::optional<std::string>& previous, bool warm,
                          const Json& own, const std::optional<std::string>& project) {
  // A document as large as a large body (the full state of a big project,
  // ~23 MB for 5,000 long articles) is built on this thread's heap, where
  // the allocator's own trim threshold, raised by such blocks, would keep
  // it once freed: a crowd of full states would leave a heap's worth on
  // every connection thread. So its heap's top is bounded before it is
  // freed, and the heaps trimmed once it has been (as after a burst of
  // bodies); a server that never builds one keeps the allocator's settings.
  struct TrimAfter {
    bool large = false;
    ~TrimAfter() {
      if (large) end_of_burst();
    }
  } trim;
  wait_feed_cache();
  for (int attempt = 0;; ++attempt) {
    try {
      report::state(p, previous, warm, [&](Json& doc, const dashboard::FeedStream* samples) {
        for (auto it = own.begin(); it != own.end(); ++it) doc[it.key()] = it.value();
        // How many payloads "samples" carries, in the head: the browser reads
        // the samples as they arrive and says how far it is.
        if (samples) doc["sampleCount"] = samples->count();
        if (json::truthy(json::get(doc, "warming")) || !samples) {
          ReplyOptions o;
          o.code = 202;
          send_data(ex, doc, o);
          return;
        }
        std::string head = json::dump(doc);
        head.pop_back();
        head += ",\"samples\":[";
        if (head.size() >= BODY_SHARE && !trim.large) {
          trim.large = true;
          bound_heap_tops();
        }
        // A reply found long only here (a project not yet known to be
        // large, or a cursor a revision ahead of the database's) is
        // admitted like one known before, waiting for its place as long
        // as one known would have; a small one takes none.
        const std::uint64_t size = head.size() + samples->size();
        if (project) note_state_size(*project, size);
        if (size >= SMALL_REPLY) admit_found_long(ex);
        send_state_reply(ex, head, *samples);
      });
      return;
    } catch (const dashboard::StalePlan&) {
      if (attempt > 0 || !ex.withdraw_reply()) throw;
    }
  }
}

bool Handler::send_static(Exchange& ex, const std::string& path, bool fallback) {
  OpenedStaticFile opened = open_static_file(path);
  const StaticFile& file = opened.file;
  if (!file.path) {
    if (fallback) send_error_reply(ex, 404, "页面不存在");
    return false;
  }
  ReplyOptions o;
  o.kind = static_mime_type(*file.path);
  if (file.long_cacheable) o.cache_control = IMMUTABLE_CACHE;
  if (!opened.content) {
    // Found but unreadable: the read fails here as it always did.
    send_bytes(ex, fs::read_file(*file.path), o);
    return true;
  }
  const StaticContent& content = *opened.content;
  send_bytes(ex, content.bytes(), [&]() -> const std::string& { return content.gzipped(); }, o);
  return true;
}

// -------------------------------------------------------------- backup --

void Handler::download_backup(Exchange& ex, const std::optional<std::string>& token) {
  std::string host = text::ascii_lower(ex.headers.value("Host"));
  std::string site = ex.headers.value("Sec-Fetch-Site");
  std::string origin = ex.headers.value("Origin");
  bool foreign = !site.empty() && site != "same-origin" && site != "none";
  if (!foreign && !origin.empty()) {
    SplitTarget parts;
    try {
      parts = split_target(origin);
    } catch (const ValueError&) {
      foreign = true;
    }
    foreign = foreign || text::ascii_lower(parts.netloc) != host;
  }
  if (foreign) {
    send_error_reply(ex, 403, "请从当前面板下载备份");
    return;
  }
  bool admitted = token && !token->empty()
                      ? consume_ticket(*token, host)
                      : site == "same-origin" && ex.headers.value("X-ZELKOR") == "1";
  if (!admitted) {
    send_error_reply(ex, 403, "请在系统与更新中重新发起下载");
    return;
  }
  // A download is a long reply: admitted before the copy is made, and sent
  // from the copy's open file by the drain once its reader falls behind.
  if (ex.admit_held() == Exchange::Admission::Refused) throw Busy(SPILL_REFUSED);
  if (!try_take_backup_slot()) {
    send_error_reply(ex, 429, "已有备份正在下载，请稍后重试");
    return;
  }
  // The slot is given back once the download has gone out whole or been
  // broken off, also when the drain sends its rest.
  struct SlotGuard {
    ~SlotGuard() { release_backup_slot(); }
  };
  ex.keep_until_sent(std::make_shared<SlotGuard>());
  TempDirectory tmp(db::ROOT(), ".download-");
  auto copy = tmp.path() / "monitor.sqlite3";
  copy_live_database(copy);
  // The open file outlives the directory removed when this returns.
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fs::raise_errno("无法读取备份副本");
  auto size = std::filesystem::file_size(copy);
  std::shared_ptr<const Spill> body = Spill::of_file(fd, size);
  ex.send_response(200);
  ex.send_header("Content-Type", "application/octet-stream");
  ex.send_header("Content-Length", std::to_string(size));
  ex.send_header("Content-Disposition", "attachment; filename=\"zelkor-monitor-backup.sqlite3\"");
  ex.send_header("Cache-Control", "no-store");
  ex.send_header("Referrer-Policy", "no-referrer");
  ex.send_header("Content-Security-Policy", "frame-ancestors 'none'");
  ex.send_header("X-Content-Type-Options", "nosniff");
  try {
    send_held(ex, [&] {
      ex.end_headers();
      ex.send_body(body);
    });
  } catch (const NetError& e) {
    if (e.kind != NetError::Kind::Connection) throw;
  }
}

// ----------------------------------------------------------------- POST --

namespace {
// Before a reply has started, a POST reads only the client's body: a body
// that did not arrive in time, or a client that left, is the client's own
// doing and no failure of the server.
void client_gone(Exchange& ex, const std::string& path, const NetError& e) {
  if (e.kind != NetError::Kind::Timeout) {
    log::info("zelkor", "POST " + path + " 请求内容未收完：" + e.what());
    return;
  }
  log_timeout(ex.peer_host);
  ex.log_refusal = false;
  try {
    send_error_reply(ex, 408, BODY_LATE);
  } catch (const NetError&) {
  }
}
}  // namespace

void Handler::do_POST(Exchange& ex) {
  SplitTarget target;
  try {
    target = split_target(ex.target);
  } catch (const ValueError&) {
    send_error_reply(ex, 400, "请求地址无效");
    return;
  }
  const std::string& path = target.path;
  const bool previewed = state_->preview && path != "/api/export_rows";
  const bool host = !previewed && allowed_host(ex);
  if (previewed || !host || !same_site(ex)) {
    if (!previewed) log_host_refusal(ex, !host);
    send_error_reply(ex, 403, LOCAL_ONLY);
    return;
  }
  if (path == "/session/login" || path == "/session/logout") {
    try {
      session_action(ex, path);
    } catch (const NetError& e) {
      if (ex.reply_started()) throw;
      client_gone(ex, path, e);
    } catch (const std::exception& e) {
      log::error("zelkor", "POST " + path + " 处理失败\n" + e.what());
      if (!ex.reply_started()) {
        try {
          send_error_reply(ex, 500, FAILED);
        } catch (const NetError&) {
        }
      }
    }
    return;
  }
  Access access = access_check(ex);
  if (access != Access::Allowed) {
    const bool limited = access == Access::Limited || access == Access::Capped;
    // A Bearer guess is logged in spells; a tab without its session is not.
    if (access != Access::SignIn || ex.headers.get("Authorization"))
      log_sign_in_refusal(ex, limited ? 429 : 401, access == Access::Capped);
    send_error_reply(ex, limited ? 429 : 401, limited ? TOO_MANY : SIGN_IN);
    return;
  }
  if (ex.headers.value("X-ZELKOR") != "1" || !ex.headers.get("X-ZELKOR")) {
    send_error_reply(ex, 403, LOCAL_ONLY);
    return;
  }
  std::string name = path.rfind("/api/", 0) == 0 ? path.substr(5) : "";
  if (!known_action(name)) {
    send_error_reply(ex, 404, "没有此操作");
    return;
  }
  try {
    post_work(ex, path, name);
  } catch (const NetError& e) {
    if (ex.reply_started()) throw;
    // Before the reply only the client's body is read: a body that did not
    // arrive in time, or a client that left, is the client's own doing.
    client_gone(ex, path, e);
  } catch (const meter::Stopping&) {
    // Work admitted before the stop stays "running" for the next start to
    // reconcile; the user is told to look again after a restart.
    if (!ex.reply_started()) send_error_reply(ex, 503, "服务正在停止，请启动后查看请求状态");
  } catch (const db::IntegrityError&) {
    if (!ex.reply_started()) send_error_reply(ex, 409, "同一对象已经存在，或关联对象无效");
  } catch (const Error& e) {
    // Value, key, type and index errors carry the finished user message.
    if (!ex.reply_started()) send_error_reply(ex, 400, e.what());
  } catch (const std::exception& e) {
    answer_failure(ex, "POST " + path, e);
  }
}

void Handler::post_work(Exchange& ex, const std::string& path, const std::string& name) {
  std::string length_text = ex.headers.value("Content-Length", "0");
  auto parsed = parse_int(length_text);
  if (!parsed) throw ValueError("invalid literal for int() with base 10: '" + length_text + "'");
  if (*parsed < 1 || *parsed > 2000000) {
    send_error_reply(ex, 413, "请求内容大小无效");
    return;
  }
  // A JSON body may be large and arrive slowly: only the per-read time-out.
  ex.clear_deadline();
  std::string body = ex.read_body(static_cast<std::size_t>(*parsed));
  if (!text::valid_utf8(body)) throw ValueError("请求内容不是有效的 UTF-8 文本");
  Json request;
  try {
    request = json::parse_bounded(body, MAX_ACTION_VALUES);
  } catch (const json::TooManyValues&) {
    send_error_reply(ex, 413, TOO_MANY_VALUES);
    return;
  } catch (const ValueError&) {
    // The parser's own text (a lone surrogate escape, say) is no sentence.
    throw ValueError(NOT_JSON);
  }
  if (!request.is_object()) throw ValueError("请输入 JSON 对象");

  if (state_->preview) {
    bool demo = db::db(false, [&](db::Conn& c) {
      return c.execute("SELECT 1 FROM project WHERE id=? AND demo=1", {json::get(request, "p")}).next();
    });
    if (!demo) {
      send_error_reply(ex, 403, "请选择演示项目");
      return;
    }
  }

  auto root = db::ROOT();
  if (name == "backup_ticket") {
    if (auto site = ex.headers.get("Sec-Fetch-Site"); site && *site != "same-origin") {
      send_error_reply(ex, 403, "请从当前面板下载备份");
      return;
    }
    send_data(ex, backup_ticket(text::ascii_lower(ex.headers.value("Host"))));
    return;
  }
  if (name == "server_network") {
    auto list_of = [&](const char* key) {
      const Json& v = json::get(request, key);
      return json::truthy(v) ? v : Json::array();
    };
    Json saved = access::save_network_config(root, list_of("domains"), list_of("trustedProxies"),
                                             Json(json::truthy(json::get(request, "secureCookie"))))
                     .to_json();
    state_->set_hosts(access::effective_hosts());
    Json reply = Json{{"ok", true}};
    for (auto it = saved.begin(); it != saved.end(); ++it) reply[it.key()] = it.value();
    send_data(ex, reply);
    return;
  }
  if (name == "server_account") {
    auto file = access::account_file_path(root);
    std::string username = access::write_account_file(
        file, py_text(json::get(request, "username")), py_text(json::get(request, "password")));
    db::private_file(file);
    auto manager = std::make_shared<access::ServerAccounts>(file, root / "sessions.json", root);
    std::string cookie = manager->issue_session(true);
    // The requester has just chosen the password: its browser counts as
    // one that signed in with it.
    std::string device = manager->remember_device(ex.headers, cookie);
    state_->set_sessions(manager);
    ReplyOptions o;
    o.extra_headers.emplace_back("Set-Cookie", session_cookie_header(ex, cookie, true));
    if (!device.empty()) o.extra_headers.emplace_back("Set-Cookie", device_cookie_header(ex, device));
    send_data(ex, Json{{"ok", true}, {"username", username}}, o);
    return;
  }
  const Action* action = find_action(name);
  StopEvent* stop = (name == "judge" || name == "probe") ? state_->stop : nullptr;
  Json result = action->handler(request, stop);
  send_data(ex, result);
}

// ------------------------------------------------------------- sign-in --

void Handler::session_action(Exchange& ex, const std::string& path) {
  auto sessions = state_->sessions();
  if (!sessions || !sessions->requires_sign_in() || state_->preview) {
    send_error_reply(ex, 404, "此工作区未启用令牌登录");
    return;
  }
  access::FormFields form;
  bool remember = false;
  std::string cookie;
  std::string device;  // a remembered device's new secret
  if (path == "/session/login") {
    bool ok = true;
    auto length = parse_int(ex.headers.value("Content-Length", "0"));
    ok = length && *length >= 1 && *length <= 4096 &&
         media_type(ex.headers.value("Content-Type")) == FORM_TYPE;
    if (ok) ok = parse_form(ex.read_body(static_cast<std::size_t>(*length)), form);
    if (!ok) {
      send_error_reply(ex, 400, "登录表单格式无效");
      return;
    }
    remember = first(form, "remember") == "1";
    std::string language = first(form, "lang");
    if (language.empty()) language = "zh-CN";
    auto* accounts = account_of(sessions);
    access::LoginOutcome outcome =
        accounts ? accounts->login(form, ex.peer_host, ex.headers)
                 : sessions->sign_in(first(form, "token"), remember,
                                     access::client_ip(ex.peer_host, &ex.headers, db::ROOT()), ex.headers);
    const int status = outcome.status;
    if (status == 401 || status == 429) log_sign_in_refusal(ex, status, outcome.capped);
    if (status == 401) {
      ReplyOptions o;
      o.kind = HTML_TYPE;
      o.code = 401;
      send_bytes(ex, accounts ? access::account_login_page(true, language) : access::login_page(true, language), o);
      return;
    }
    if (status == 429) {
      send_error_reply(ex, 429, TOO_MANY);
      return;
    }
    if (status != 303) {
      send_error_reply(ex, 503, "服务器账号配置暂时不可用");
      return;
    }
    cookie = outcome.cookie_id;
    device = outcome.device;
  } else {
    if (!sessions->allowed(ex.headers)) {
      send_error_reply(ex, 401, "登录已过期");
      return;
    }
    sessions->end(ex.headers);
  }
  std::string lang = first(form, "lang");
  std::string location = !cookie.empty() && (lang == "zh-CN" || lang == "en") ? "/?lang=" + lang : "/";
  std::string set_cookie = session_cookie_header(ex, cookie, remember);
  ex.send_response(303);
  ex.send_header("Set-Cookie", header_safe(set_cookie));
  if (!device.empty()) ex.send_header("Set-Cookie", header_safe(device_cookie_header(ex, device)));
  ex.send_header("Cache-Control", "no-store");
  ex.send_header("Location", header_safe(location));
  ex.send_header("Content-Length", "0");
  ex.end_headers();
}

}  // namespace tav::server
