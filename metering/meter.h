// tav::meter — the cost meter: admits every paid model call (connection
// pause, back-off, call spacing, calls in flight, tokens per minute, job
// pause and budget), opens a cost ticket before the call and settles it
// afterwards, keeps a failure breaker per connection, estimates the tokens
// and cost of planned calls, and tells the workspace why queued samples wait.
// "Request reservations are local estimates. Provider invoices remain
// authoritative."
//
// Threads and transactions: nothing here has a thread or a lock of its own.
// interval, check_stop, quota_ready, reserve, finish, failure,
// observed_tokens and queue_hints run their statements on the connection of
// their caller's transaction and never commit; the admission steps belong in
// one write transaction begun at once (db::db(true, ...)), which the
// database serialises among writers. Only auxiliary opens transactions of
// its own, and none is held open while it waits or while the model call
// runs. token_range, prices_for, bounds and search_observation are pure.
//
// Money is in the unit of the connection's prices; an amount that cannot be
// computed is NULL, never 0. Ticket times (`created`) are whole seconds of
// db::now(); last_call, not_before and `ts` carry fractions (clock::time()).
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/stop_event.h"
#include "models/providers.h"
#include "store/db.h"

namespace tav::meter {

// ------------------------------------------------------------- records --

// Ticket kinds.
inline constexpr const char* SAMPLING = "采样";
inline constexpr const char* JUDGE = "模型判定";
inline constexpr const char* CONNECTION_TEST = "连接测试";

// The schema text (store/schema_meter.cpp): attempt_receipt,
// job_pause_reason, job_limit, request_cost with cost_queue, cost_job,
// cost_sample, cost_by_time, request_profile, breaker_reset.
extern const std::string SCHEMA;

// Leave dispatched requests for reconciliation on restart. Raised by
// check_stop when the server's stop signal is set: the caller ends its work
// at once without settling, failing or retrying what is in flight (a ticket
// already reserved stays "running"; the next start turns it "uncertain").
// Deliberately not a tav::Error: it is never a user message and never an
// ordinary failure.
struct Stopping : std::exception {
  const char* what() const noexcept override { return ""; }
};

// Raised by auxiliary when its caller asked to be deferred instead of
// waiting: ask again after `delay` seconds. No ticket exists when it is
// raised. Not a user message either.
struct RateLimited : std::exception {
  explicit RateLimited(double delay) : delay(delay) {}
  const char* what() const noexcept override { return "rate limited"; }
  double delay;
};

// ------------------------------------------------------------ estimates --

// (input low, input high, output low, output high), in tokens.
struct TokenRange {
  std::int64_t input_low = 0, input_high = 0, output_low = 0, output_high = 0;
  bool operator==(const TokenRange&) const = default;
};

// The fixed rule for a question of `length` code points: (max(length / 2
// rounded down, 12), length + 80, 250, 2400 when cfg.thinking is exactly
// "on", else 1200).
TokenRange token_range(const Json& cfg, std::int64_t length);

// The price table of `model` on the connection row `account`: every key of
// its `prices` (JSON text or an object) except by_model, with the keys of
// by_model[model] laid over them. A new object. ValueError from the JSON
// reader for malformed text; TypeError "连接单价格式无效" when the prices,
// by_model or the model's entry is not an object.
Json prices_for(const Json& account, std::string_view model);

// (low, high, missing price names in part order).
struct Bounds {
  double low = 0, high = 0;
  std::vector<std::string> missing;
};

// The cost range of one call: the parts input, output, search (0 to 2
// searches when cfg.mode is "auto" or "force") and, when prices.reason_mode
// is not "included" and cfg.thinking is not "off", reasoning (0 to output
// high; under "separate_in_output" the output's low count becomes 0). A part
// whose high count is 0 is skipped; a part without a price key is listed in
// `missing`. Tokens from `history` when given, else token_range. TypeError
// "连接单价格式无效" for a present price that is not a number.
Bounds bounds(const Json& cfg, std::int64_t length, const Json& prices,
              const std::optional<TokenRange>& history = std::nullopt);

// ------------------------------------------------------------ admission --

// The least seconds between two calls: max(1 / qps when qps is non-zero,
// 60 / rpm). KeyError 'rpm' without rpm; TypeError for a non-number;
// std::domain_error for an rpm of 0 (the catalogue stores 1..10000).
double interval(const Json& limit);

// Raises Stopping when `stop` is given and set; returns otherwise.
void check_stop(const StopEvent* stop);

// True when the call fits the connection's tokens per minute: always when
// limits.tpm is 0 or missing (no statement runs) or when no ticket of the
// connection was opened in (ts - 60, ...]; otherwise when the window's
// profile tokens + the call's largest input + largest output <= tpm.
bool quota_ready(db::Conn& c, std::int64_t account, const Json& limits, const Json& cfg, std::int64_t length,
                 double ts);

// What job `job` has spent so far, as the budget tests count it: per
// ticket the settled amount, else the larger of its reserve and its usage
// record's estimated_cost (each 0 when missing, and no estimate from a
// usage text that is no JSON); 0.0 without tickets. One indexed read of the
// job's running total (job_spend), which the triggers on request_cost keep
// in the same transaction as every change of a ticket's charge.
double spent(db::Conn& c, std::int64_t job);

// Opens the cost ticket of one call and returns its id, or nullopt when the
// job's budget refuses it. With a job (not 0) whose job_limit cap is > 0 the
// call is refused when a price is missing or spent() + the call's high bound
// exceeds cap + 1e-12; a refusal tells the follow-up plan when
// config.purpose is "extension", records the pause reason "budget" and
// pauses the job, all on `c`. A ticket is a "running" request_cost row
// (reserve = high bound, NULL when a price is missing) with its
// request_profile (model, mode or "off", thinking or "default", largest
// input + largest output). Database errors reach the caller.
std::optional<std::int64_t> reserve(db::Conn& c, std::int64_t account, std::optional<std::int64_t> job,
                                    std::optional<std::int64_t> sid, std::string_view kind, const Json& config,
                                    std::int64_t length);

// ----------------------------------------------------------- settlement --

// "Read the normalized receipt or interpret original provider usage saved by
// older versions." The web searches of one answer: (0, "off") when
// config.mode is "off"; else the first of details, then details.usage, that
// states its search_basis ("unreported" -> (none, "unreported"), "off" -> (0, "off"),
// "trigger"/"reported" with an accepted search_calls); else what
// providers::search_usage derives for config.channel.
providers::SearchObservation search_observation(const Json& config, const Json& details);

// Settles ticket `ticket` with the final `state` ("done", "failed",
// "uncertain"): builds the usage record from details.usage (search_calls,
// search_basis, estimated_cost when searches counted by trigger are priced,
// then tav::usage::annotate), computes the settled amount from
// config.prices (NULL when a count or price it needs is missing), stores
// the observed total tokens in the profile when known, and writes state,
// usage and settled. Malformed usage never fails it; database and charge
// errors reach the caller (whose transaction then rolls back).
void finish(db::Conn& c, std::int64_t ticket, const Json& config, const Json& details, std::string_view state);

// --------------------------------------------------------------- breaker --

// Counts one failed call of connection `account`: failures + 1; pauses at
// status 401/402/403, at failures >= limits.fail, or (when limits.fail_rate
// is non-zero) when the finished tickets since the breaker reset in the
// last `window` minutes number at least `minimum` and their bad share
// reaches fail_rate percent; pushes not_before to now + wait, where wait is
// `delay` (clamped to [0, 86400]; non-finite counts as 0) when non-zero,
// else for 429 the back-off min(60, 2^min(failures, 6)), else 0. Never
// lifts a pause or moves not_before back. ValueError "记录不存在或不属于当前项目"
// for a missing row, KeyError 'fail' without a fail limit (nothing written).
void failure(db::Conn& c, std::int64_t account, const Json& limits, int status, double delay);

// ------------------------------------------------- call outside the queue --

struct AuxiliaryOptions {
  StopEvent* stop = nullptr;                    // the server's stop signal
  std::function<void(db::Conn&)> on_reserve = {};  // runs in the reservation transaction
  bool defer = false;                           // RateLimited instead of waiting
};

// Runs one paid call that does not come from the sampling queue (kind
// JUDGE or CONNECTION_TEST) for the connection row `a` under the same
// admission and metering as a sampling request, and returns what `call`
// returned. Waits (polling every 0.03..0.4 s, at most about 65 s) until the
// connection may be asked; reserves in the same write transaction as the
// deciding test and stamps last_call; runs `call` outside any transaction;
// settles the ticket and, after a failure, reports it to the breaker; a
// success resets failures, and a successful connection test on a connection
// without queued or running samples lifts its pause and resets its breaker
// window. `config` must hold `model` (KeyError); its own `prices` and
// non-empty `connection` are used when present.
// Errors: Stopping at every stop test (after the reservation the ticket
// stays "running"); RateLimited (with defer) when not due or full, or with
// delay 1 when the job is paused; ValueError "任务已暂停，请先恢复任务",
// "连接已暂停，请在模型连接中恢复" (not for a connection test),
// "接口限速尚未解除，可稍后重试" (deadline), "任务已达到预算上限，判定费用待核对"
// (the refusal's writes stay committed), "记录不存在或不属于当前项目"; an error of
// `on_reserve` unchanged (nothing reserved); the call's own error unchanged
// after settlement. When the settlement itself fails it is rolled back, the
// ticket is turned "uncertain" in a fresh write transaction (if still
// running) so it frees its concurrency slot, and the settlement's error is
// raised. Any thread; no transaction may be open on the calling thread.
providers::Answer auxiliary(const Json& a, const Json& config, const std::string& prompt, std::string_view kind,
                            const std::function<providers::Answer()>& call,
                            std::optional<std::int64_t> job = std::nullopt,
                            std::optional<std::int64_t> sid = std::nullopt, const AuxiliaryOptions& options = {});

// --------------------------------------------------------------- history --

// The token range of the 30 newest "done" sampling tickets of `account`
// whose profile matches cfg's model, mode and thinking (KeyError when one is
// missing): (min input, max input, min output, max output) over the records
// whose input (prompt_tokens when present, else input_tokens) and output
// (completion_tokens when present, else output_tokens) are both
// non-negative JSON integers, when there are at least 3; else nullopt.
// ValueError for a usage text that is not JSON. Read-only.
std::optional<TokenRange> observed_tokens(db::Conn& c, std::int64_t account, const Json& cfg);

// ----------------------------------------------------------------- hints --

// The queue hint of every account in `accounts` (objects with `id` and the
// parsed `limits`), as an object keyed by the decimal account id in input
// order: {} without a due head sample; else {job, [blocked: "concurrency" |
// "tpm"], [nextCheck]}. At most three read-only queries; none for an empty
// list. KeyError when a hinted account's limits lack `concurrency`.
Json queue_hints(db::Conn& c, const Json& accounts);

// The hint of one account row whose `limits` may still be JSON text.
Json queue_hint(db::Conn& c, const Json& acc);

// ------------------------------------------------------------ test hooks --
namespace detail {
// Replaces the 65 s admission deadline of auxiliary; a negative value
// restores it. Tests only.
void set_admission_deadline(double seconds);
}  // namespace detail

}  // namespace tav::meter
