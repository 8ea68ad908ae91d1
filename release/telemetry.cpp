// The telemetry state file and the user's consent, the report's address and
// its post, and the daily schedule run by the telemetry thread. The state is
// only ever changed under LOCK; the send runs outside it, so a slow service
// never holds up the workspace.
#include "release/telemetry.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <system_error>

#include "base/clock.h"
#include "base/digest.h"
#include "base/errors.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/num.h"
#include "base/text.h"
#include "base/version.h"
#include "net/url.h"
#include "release/installer.h"
#include "release/outbound.h"
#include "release/release.h"
#include "store/db.h"

namespace tav::telemetry {
namespace {

constexpr std::size_t STATE_LIMIT = 65536;  // bytes of telemetry.json read at most
constexpr std::size_t REPLY_LIMIT = 1024;   // bytes of the acknowledgement read

// The function-local static is returned by reference, so set_sender_for_test replaces the very
// object tick() looks at. While it is empty, tick() uses the real send().
std::function<void(const Json&)>& sender_seam() {
  static std::function<void(const Json&)> fn;
  return fn;
}

// Accepts exactly the form random_hex() produces: 64 lower-case hexadecimal digits. Upper-case
// digits or 63 characters fail.
bool hex64(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// An absent member is fine; a present one must be a non-negative integer, so 1.5, -1 and true all
// fail. Unsigned values are accepted first, without being converted to a signed type.
bool whole_or_missing(const Json& state, const char* key) {
  auto it = state.find(key);
  if (it == state.end()) return true;
  if (it->is_number_unsigned()) return true;
  return it->is_number_integer() && it->get<std::int64_t>() >= 0;
}

// The identifiers are checked only while reporting is enabled, so a switched-off state with a
// malformed instance is still valid.
bool valid_state(const Json& s) {
  if (!s.is_object() || !json::get(s, "enabled").is_boolean()) return false;
  if (s["enabled"].get<bool>() && !(hex64(json::get(s, "instance")) && hex64(json::get(s, "token")))) return false;
  return whole_or_missing(s, "last") && whole_or_missing(s, "next");
}

std::int64_t int_member(const Json& s, const char* key) { return json::as_int(json::get(s, key)).value_or(0); }

// 32 random bytes become 64 characters. RAND_bytes signals success with 1, and anything else
// throws, so the buffer is never used unfilled.
std::string random_hex() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  return digest::hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// A file in the data directory, or nullopt when it does not exist; other
// read failures raise.
std::optional<fs::StampedRead> read_if_exists(const std::filesystem::path& path, std::size_t limit) {
  try {
    return fs::read_regular(path, limit);
  } catch (const std::system_error& e) {
    // Only absence becomes nullopt; a permission error, for example, must not look like a state
    // that was never written.
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
}

}  // namespace

// Being recursive, it lets a thread that already holds it call status() or consent() without
// deadlocking.
std::recursive_mutex& LOCK() {
  static std::recursive_mutex lock;
  return lock;
}

// consent() sets it and loop() clears it at the start of each pass.
StopEvent& WAKE() {
  static StopEvent event;
  return event;
}

std::filesystem::path file() { return db::ROOT() / "telemetry.json"; }

// Gives one of three results: disabled alone when there is no file, disabled with error set when
// the file is unusable, or the stored state unchanged. It takes no lock, so code that reads,
// changes and saves must hold LOCK across all three steps.
Json settings() {
  // One byte beyond the limit is requested, so that a file of exactly 65,536 bytes passes and a
  // longer one can be recognised as too large.
  auto read = read_if_exists(file(), STATE_LIMIT + 1);
  if (!read) return {{"enabled", false}};
  Json invalid = {{"enabled", false}, {"error", true}};
  if (read->data.size() > STATE_LIMIT) return invalid;
  Json value;
  try {
    value = json::parse(read->data);
  } catch (const ValueError&) {
    return invalid;
  }
  return valid_state(value) ? value : invalid;
}

void save(const Json& value) { release::atomic(file(), release::json_bytes(value)); }

// Copies out three members only; the instance and token stay out of what the workspace sees.
Json status() {
  std::lock_guard<std::recursive_mutex> guard(LOCK());
  Json state = settings();
  return {{"enabled", json::truthy(json::get(state, "enabled"))},
          {"last", json::get(state, "last").is_null() ? Json(0) : state["last"]},
          {"error", json::truthy(json::get(state, "error"))}};
}

// A value that is not a boolean throws before anything is read or woken. The file is written only
// when the choice differs from the stored one, so repeating a choice leaves it untouched.
Json consent(const Json& data) {
  const Json& wanted = json::get(data, "enabled");
  if (!wanted.is_boolean()) throw ValueError("请选择是否参与匿名统计");
  bool enabled = wanted.get<bool>();
  {
    std::lock_guard<std::recursive_mutex> guard(LOCK());
    Json state = settings();
    if (enabled != json::truthy(json::get(state, "enabled"))) {
      // Opting out keeps the identifiers, so they are normally reused here. An unusable file was
      // read as a state without them and therefore gets new ones.
      if (enabled && !json::truthy(json::get(state, "instance"))) {
        state["instance"] = random_hex();
        state["token"] = random_hex();
      }
      state["enabled"] = enabled;
      state["error"] = false;
      std::int64_t last = int_member(state, "last");
      // Switching off and on again does not bring the next report forward: with last at 1000 it is
      // due at 1000 + DAY. With no earlier report, next is 0 and the first one is due at once.
      state["next"] = enabled && last != 0 ? last + DAY : 0;
      save(state);
    }
  }
  // Done after the lock is released and even when nothing changed; tick() then decides whether a
  // report is due.
  WAKE().set();
  return status();
}

// Turns the channel's address into the report's. A missing record, or one that is local or not a
// plain https address, gives the fallback; a record of the wrong shape throws, which tick() counts
// as a failed send.
std::string endpoint() {
  auto path = release::trust_path();
  std::error_code ec;
  std::string fallback = std::string(DEFAULT_ROOT) + "telemetry";
  if (!std::filesystem::is_regular_file(path, ec)) return fallback;
  Json cfg = json::parse(fs::read_regular(path, 1 << 20).data);
  if (!cfg.is_object() || !json::get(cfg, "uri").is_string()) throw ValueError("本机发行渠道配置无效");
  std::string uri = cfg["uri"].get<std::string>();
  while (!uri.empty() && uri.back() == '/') uri.pop_back();
  auto parts = net::split_url(uri);
  if (json::truthy(json::get(cfg, "local")) || parts.scheme != "https" || !parts.hostname() || parts.username() ||
      parts.password() || !parts.query.empty() || !parts.fragment.empty())
    return fallback;
  // A path of "/x/releases/stable" becomes "/x/telemetry"; any other ending, such as
  // "/releases/beta", uses the fallback.
  for (std::string_view suffix : {"/releases/stable", "/releases/preview"})
    if (uri.ends_with(suffix)) return uri.substr(0, uri.size() - suffix.size()) + "/telemetry";
  return fallback;
}

// The environment is compared exactly, unlike in current_target(), so "DOCKER" or " deb" does not
// count. The marker file is consulted next, and it can yield only "command".
std::string method() {
  const char* env = std::getenv("ZELKOR_INSTALL_METHOD");
  if (env && (std::string_view(env) == "deb" || std::string_view(env) == "docker")) return env;
  auto path = db::ROOT() / "installation-method";
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    std::string data = fs::read_regular(path, 4096).data;
    // Reading the bytes as unsigned char makes the comparison work where plain char is signed.
    for (unsigned char c : data)
      if (c >= 0x80) throw ValueError("installation-method 不是 ASCII 文本");
    if (text::strip(data) == "command") return "command";
  }
  return "zip";
}

// Returns only when the service answers 200 with "ok" set to true; every other ending throws, and
// tick() chooses the pause by the exception's type.
void send(const Json& payload, const std::function<bool()>& abort) {
  release::outbound::Request request;
  request.method = "POST";
  request.url = endpoint();
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", "ZELKOR-Monitor/telemetry"}, {"Accept", ""}};
  request.body = json::write(payload, {.ensure_ascii = true});
  request.connect_timeout = static_cast<long>(SEND_TIMEOUT);
  request.stall_timeout = static_cast<long>(SEND_TIMEOUT);
  request.total_timeout = release::outbound::total_timeout_for(REPLY_LIMIT, static_cast<long>(SEND_TIMEOUT));
  request.abort = abort;
  std::string body;
  auto result = release::outbound::perform(request, [&](const release::outbound::Reply&, std::string_view piece) {
    // Clipping each piece keeps the body at or below REPLY_LIMIT, so the subtraction cannot wrap.
    // Returning false at the limit ends the transfer.
    body.append(piece.substr(0, REPLY_LIMIT - body.size()));
    return body.size() < REPLY_LIMIT;
  });
  switch (result.outcome) {
    case release::outbound::Outcome::done:
    // Stopping at the reply limit is not a failure in itself; the shortened body goes on to the
    // checks below.
    case release::outbound::Outcome::stopped:
      break;
    case release::outbound::Outcome::protocol:
      throw ProtocolFailure(result.error);
    case release::outbound::Outcome::aborted:
      throw NetworkFailure("telemetry send stopped");
    case release::outbound::Outcome::network:
      throw NetworkFailure(result.error);
  }
  // The status is judged before the body, so a refusal or a redirect becomes an HttpError whatever
  // text comes with it.
  long status = result.reply.status;
  if (status < 200 || status > 299) throw HttpError(static_cast<int>(status), result.reply.header("Retry-After"));
  Json reply = json::parse(body);
  // Comparing with Json(true) turns away 1 and "true", and a 201 is refused although it passed the
  // range check above.
  if (status != 200 || !reply.is_object() || json::get(reply, "ok") != Json(true))
    throw ValueError("统计服务未确认接收");
}

std::string platform() {
  std::string name = release::system_name();
  if (name == "Windows") return "windows";
  if (name == "Linux") return "linux";
  if (name == "Darwin") return "macos";
  return "other";
}

namespace {

// The pause after a refusal carrying `status` (and Retry-After for 429).
std::int64_t pause_after(const HttpError& e) {
  // These refusals wait a week; every other status except 429 waits RESERVE.
  if (e.status == 400 || e.status == 401 || e.status == 403 || e.status == 404 || e.status == 410) return WEEK;
  if (e.status != 429) return RESERVE;
  std::string value = text::strip(e.retry_after.value_or(""));
  if (value.empty()) return RESERVE;
  for (char c : value)
    if (c < '0' || c > '9') return RESERVE;  // an HTTP date or a fraction
  auto seconds = parse_int(value);
  if (!seconds) return RESERVE;
  // Both bounds are applied before the conversion: "120" is raised to RESERVE, "3600" is kept, and
  // "1000000" is cut to WEEK.
  if (*seconds < RESERVE) return RESERVE;
  if (*seconds > WEEK) return WEEK;
  return static_cast<std::int64_t>(*seconds);
}

}  // namespace

// Works in three steps: reserve the next attempt under LOCK, send without it, then take it again
// and record the outcome in a freshly read state.
void tick(const std::function<bool()>& abort) {
  Json report;
  {
    std::lock_guard<std::recursive_mutex> guard(LOCK());
    Json state = settings();
    std::int64_t now = clock::now_s();
    if (json::get(state, "enabled") != Json(true) || int_member(state, "next") > now) return;
    // Saved before the send, so if the process dies or an exception leaves this function, the next
    // attempt still waits RESERVE instead of following at once.
    state["next"] = now + RESERVE;
    save(state);
    report = {{"instance", state["instance"]},
              {"token", state["token"]},
              {"version", VERSION()},
              {"platform", platform()},
              {"method", method()}};
  }

  bool ok = false;
  std::int64_t pause = RESERVE;
  // HttpError selects its own pause and the other listed types keep RESERVE. Anything else, such
  // as ProtocolFailure, leaves the function with only the reservation stored.
  try {
    if (sender_seam()) sender_seam()(report);
    else send(report, abort);
    ok = true;
  } catch (const HttpError& e) {
    pause = pause_after(e);
  } catch (const ValueError&) {
  } catch (const NetworkFailure&) {
  } catch (const std::system_error&) {
  }

  std::lock_guard<std::recursive_mutex> guard(LOCK());
  // consent() may have changed the file during the send, so the earlier copy must not be written
  // back. The outcome is dropped when reporting is now off or the instance is a different one.
  Json state = settings();
  if (json::get(state, "enabled") != Json(true) || json::get(state, "instance") != report["instance"]) return;
  // The clock is read again, so the pause counts from the end of the send. last moves only on
  // success.
  std::int64_t now = clock::now_s();
  state["error"] = !ok;
  if (ok) state["last"] = now;
  state["next"] = now + (ok ? DAY : pause);
  save(state);
}

void loop(StopEvent& stop) {
  auto stopping = [&stop] { return stop.is_set(); };
  while (!stop.is_set()) {
    // Cleared before the tick, not after it: a consent given while the tick runs leaves the event
    // set, and the wait below ends at once.
    WAKE().clear();
    try {
      tick(stopping);
    } catch (const std::exception& e) {
      // A failed pass is logged and the loop goes on, so one exception does not end the telemetry
      // thread.
      log::error("zelkor", std::string("匿名统计未完成，将等待下次检查\n") + e.what());
    }
    if (stop.is_set()) return;
    // The wait watches WAKE and not stop, so whoever sets stop must set WAKE as well, or the loop
    // may sleep for up to PASS_WAIT.
    WAKE().wait(PASS_WAIT);
  }
}

void set_sender_for_test(std::function<void(const Json&)> sender) { sender_seam() = std::move(sender); }

}  // namespace tav::telemetry
