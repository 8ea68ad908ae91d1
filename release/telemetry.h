// tav::telemetry — the anonymous daily report, sent only after the user has
// agreed. The state lives in ROOT/telemetry.json (missing means off); the
// connection threads change it through consent() and read it through
// status(); the telemetry thread runs loop() and is the only caller of
// tick(). LOCK guards every read-modify-write of the state and is never
// held during the network send.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/stop_event.h"

namespace tav::telemetry {

inline constexpr std::int64_t DAY = 86400;      // seconds
inline constexpr std::int64_t RESERVE = 900;    // seconds: reservation and ordinary pause
inline constexpr std::int64_t WEEK = 7 * DAY;   // seconds: pause after a refusal
inline constexpr double PASS_WAIT = 60;         // seconds between two passes at most
inline constexpr double SEND_TIMEOUT = 6;       // seconds, connect and each read
// The maker's application root; a reserved host, so nothing is reached
// through it unless an operator registers a real channel.
inline constexpr std::string_view DEFAULT_ROOT = "https://zelkor.example/app/tav-monitor/";

// The process-wide re-entrant lock around the state file.
std::recursive_mutex& LOCK();
// Wakes the telemetry thread: set by consent() and by the server's stop.
StopEvent& WAKE();

// ------------------------------------------------------------------ state --

// ROOT / "telemetry.json", the data directory read at every call.
std::filesystem::path file();

// The state as stored when it is valid; {"enabled": false} for a missing
// file; {"enabled": false, "error": true} for content that is not UTF-8
// JSON, not an object, has a non-boolean `enabled`, (when enabled) an
// `instance` or `token` other than 64 lowercase hex digits, or a `last` or
// `next` that is not a whole number of 0 or more. Other read failures
// (permissions, a folder) raise std::system_error. Caller holds LOCK.
Json settings();

// Writes `value` as the new telemetry.json (atomic; the old content stays
// on failure, which raises std::system_error). Caller holds LOCK.
void save(const Json& value);

// {"enabled", "last", "error"} of the current state, read under LOCK.
// Any thread.
Json status();

// Applies the user's choice `data.enabled` (a JSON boolean, else ValueError
// "请选择是否参与匿名统计" with nothing read, written or woken). The first
// opt-in makes `instance` and `token` (32 random bytes each, hex); a change
// sets `enabled`, `error` false and `next` (last + DAY when opting in after
// an acknowledged report, else 0) and writes the state; an unchanged choice
// writes nothing. Sets WAKE in every accepted case. Returns status().
// Connection threads.
Json consent(const Json& data);

// ----------------------------------------------------------------- report --

// The telemetry address: the registered HTTPS release channel's address
// with its /releases/stable or /releases/preview ending replaced by
// /telemetry, else DEFAULT_ROOT + "telemetry". Raises ValueError "本机发行
// 渠道配置无效" for a channel file that is not an object or whose `uri` is
// not text, the JSON reader's ValueError for a file that is not UTF-8 JSON,
// std::system_error when it cannot be read.
std::string endpoint();

// "deb" or "docker" when ZELKOR_INSTALL_METHOD is exactly one of them;
// "command" when ROOT/installation-method holds exactly that (blanks
// around it stripped); else "zip". Content that is not ASCII raises
// ValueError; a read failure std::system_error.
std::string method();

// A reply outside the 200 range (redirects included; they are never
// followed), with its status and Retry-After header.
struct HttpError : std::runtime_error {
  HttpError(int status, std::optional<std::string> retry_after)
      : std::runtime_error("HTTP " + std::to_string(status)), status(status), retry_after(std::move(retry_after)) {}
  int status;
  std::optional<std::string> retry_after;
};

// A failure to resolve, connect, complete TLS or read within SEND_TIMEOUT,
// or a send aborted because `abort` answered true.
struct NetworkFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A reply that is not well-formed HTTP.
struct ProtocolFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Posts `payload` as compact ASCII JSON to endpoint() with Content-Type
// application/json and User-Agent ZELKOR-Monitor/telemetry (no redirects,
// http and https only, certificates verified, no proxy). Returns when the
// reply is 200 with a JSON object whose `ok` is true (at most 1024 body
// bytes read). Raises HttpError, NetworkFailure, ProtocolFailure, the JSON
// reader's ValueError, ValueError "统计服务未确认接收", or endpoint()'s
// errors. `abort` is polled while the request runs (the server's stop).
void send(const Json& payload, const std::function<bool()>& abort = {});

// -------------------------------------------------------------- schedule --

// "windows", "linux", "macos" or "other" for release::system_name().
std::string platform();

// One pass of the schedule: when enabled and due, reserves the attempt
// (next = now + RESERVE), sends outside LOCK, then records the outcome
// (acknowledged: last = now, next = now + DAY; refused 400/401/403/404/410:
// next = now + WEEK; 429: Retry-After clamped to RESERVE..WEEK; any other
// failure: now + RESERVE), unless the user opted out or the state was
// replaced meanwhile. Failures of the locked phases and ProtocolFailure
// leave it. Telemetry thread only.
void tick(const std::function<bool()>& abort = {});

// The body of the telemetry thread: passes until `stop` is set, waiting at
// most PASS_WAIT seconds on WAKE between them; a failed pass is logged.
void loop(StopEvent& stop);

// Test seam: replaces the send step of tick() (the schedule's clock is the
// replaceable wall clock). Null restores the real send.
void set_sender_for_test(std::function<void(const Json&)> sender);

}  // namespace tav::telemetry
