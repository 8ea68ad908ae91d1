// Claiming due samples for the sampling pool (see queue.h): a read pass
// that only gates, then a write pass that admits one connection at a time
// inside a savepoint and claims its earliest due sample.
#include <algorithm>
#include <cmath>
#include <memory>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "metering/meter.h"
#include "sampling/followup.h"
#include "sampling/queue/queue.h"
#include "sampling/queue/queue_internal.h"

namespace tav::queue {

namespace {

// Binds the exact time for the back-off and the whole second for the due time. EXISTS leaves out
// connections with no due work, so they can't affect the wait that acquire reports.
const char* CANDIDATES =
    "SELECT a.* FROM account a\n"
    "    WHERE a.paused=0 AND a.not_before<=?\n"
    "    AND EXISTS (\n"
    "        SELECT 1 FROM sample s JOIN job j ON j.id=s.job JOIN project p ON p.id=j.p\n"
    "        WHERE s.account=a.id AND s.state='queued' AND s.due<=? AND j.paused=0 AND p.demo=0\n"
    "    )\n"
    "    ORDER BY a.last_call,a.id";
// Counts tickets still marked running, so a reservation takes up its connection's concurrency
// until its ticket leaves that state.
const char* OPEN_CALLS = "SELECT count(*) FROM request_cost WHERE account=? AND state='running'";
const char* NEXT_SAMPLE =
    "SELECT s.* FROM sample s JOIN job j ON j.id=s.job JOIN project p ON p.id=j.p\n"
    "    WHERE s.account=? AND s.state='queued' AND s.due<=? AND j.paused=0 AND p.demo=0\n"
    "    ORDER BY s.due,s.id LIMIT 1";

// Rounds down: at 100.9 a sample due at 100 qualifies and one due at 101 doesn't.
std::int64_t whole(double ts) { return static_cast<std::int64_t>(std::floor(ts)); }

// A missing or non-numeric value counts as 0, so a connection without a usable last_call is
// treated as long idle.
double real(const Json& v) { return json::is_number(v) ? v.get<double>() : 0.0; }

// Interval and concurrency: the two tests both passes make. A connection
// refused by its interval alone gives, in `wait`, the seconds until it
// would pass.
bool free_now(db::Conn& c, const Json& acc, const Json& limits, double ts, double* wait = nullptr) {
  // At 30 calls a minute the interval is 2 s: a last call 1.999 s ago is refused with a wait of
  // 0.001, while exactly 2 s passes because the test is strict.
  double next = real(json::get(acc, "last_call")) + meter::interval(limits);
  if (next > ts) {
    if (wait) *wait = next - ts;
    return false;
  }
  // From here on a refusal leaves `wait` untouched, which is how acquire tells a full connection
  // from one merely inside its interval.
  auto cur = c.execute(OPEN_CALLS, {json::need(acc, "id")});
  cur.next();
  Json open = cur[0];
  const Json& concurrency = json::need(limits, "concurrency");
  if (!json::is_number(concurrency)) throw TypeError("并发上限格式无效");
  return open.get<double>() < concurrency.get<double>();
}

// Parsed on every claim in both passes, and the texts seldom change.
std::shared_ptr<const Json> limits_of(const Json& acc) {
  auto limits = db::read_kept(json::get(acc, "limits"));
  if (!limits->is_object()) throw ValueError("连接限额格式无效");
  return limits;
}

}  // namespace

// Must run inside acquire's write transaction and savepoint. An empty result is a refusal and
// keeps what the checks wrote, such as a job's pause; an exception makes the caller undo
// everything done for this connection.
std::optional<SamplingTask> acquire_for_account(db::Conn& c, const Json& acc, double ts) {
  // Holds the parsed limits alive for as long as the reference below is used.
  const std::shared_ptr<const Json> kept = limits_of(acc);
  const Json& limits = *kept;
  // Tested again because another claim may have used the connection since the read pass.
  if (!free_now(c, acc, limits, ts)) return std::nullopt;
  auto found = c.execute(NEXT_SAMPLE, {json::need(acc, "id"), whole(ts)}).fetchone();
  if (!found) return std::nullopt;
  Json sample = std::move(*found);
  const std::shared_ptr<const Json> parsed = db::read_kept(sample["config"]);
  const Json& cfg = *parsed;
  if (!followup::ready_to_dispatch(c, sample, cfg, acc)) return std::nullopt;
  std::int64_t length = 0;
  if (json::get(cfg, "purpose") == "extension") {
    length = db::num(json::need(cfg, "promptLength"), 0, INT64_MAX);
  } else {
    // Other samples are measured by their question's text; a body that isn't a string counts as
    // length 0.
    Json body = db::one(c, "SELECT body FROM question WHERE id=?", {sample["q"]})["body"];
    length = static_cast<std::int64_t>(text::length(body.is_string() ? body.get<std::string>() : std::string()));
  }
  std::int64_t account = json::need(acc, "id").get<std::int64_t>();
  if (!meter::quota_ready(c, account, limits, cfg, length, ts)) return std::nullopt;
  auto ticket = meter::reserve(c, account, sample["job"].get<std::int64_t>(), sample["id"].get<std::int64_t>(),
                               meter::SAMPLING, cfg, length);
  if (!ticket || *ticket == 0) return std::nullopt;
  // Starts the next interval and sends the connection to the back of the last_call order.
  c.execute("UPDATE account SET last_call=? WHERE id=?", {ts, account});
  c.execute("UPDATE sample SET state='running',error='' WHERE id=?", {sample["id"]});
  // Has to stay the last insert, since lastrowid below supplies the attempt's id.
  c.execute("INSERT INTO attempt(sample,started,state) VALUES(?,?,'running')", {sample["id"], db::now()});
  return SamplingTask{std::move(sample), acc, c.lastrowid(), *ticket};
}

// Writes `quiet_for` only when the read pass finds that call intervals alone hold back the
// connections with due work; otherwise the caller's value stays as it was.
std::optional<SamplingTask> acquire(std::optional<double>* quiet_for) {
  if (!write_kept()) return std::nullopt;
  double ts = clock::time();
  // The soonest end of a call interval, while no candidate was refused for
  // anything else.
  std::optional<double> held;
  bool other = false;
  bool found = db::db(false, [&](db::Conn& c) {
    Json candidates = db::rows(c, CANDIDATES, {ts, whole(ts)});
    for (const auto& acc : candidates) {
      try {
        double wait = 0;
        // One passing connection is enough to go on to the write pass, which chooses afresh.
        if (free_now(c, acc, *limits_of(acc), ts, &wait)) return true;
        if (wait > 0) {
          // Keeps the shortest wait: 3 s and then 1.5 s leave 1.5.
          held = std::min(held.value_or(wait), wait);
        } else {
          // A full connection has no known time at which it frees up, so no quiet time can be
          // promised.
          other = true;
        }
      } catch (...) {
        other = true;
        log::warning(LOG_NAME, "跳过配置异常的模型连接 id=" + json::text_form(json::get(acc, "id")) + "\n" +
                                   detail::describe(std::current_exception()));
      }
    }
    return false;
  });
  if (!found) {
    if (quiet_for && held && !other) *quiet_for = held;
    return std::nullopt;
  }
  // Read anew because the first pass took time; this value becomes the claimed connection's
  // last_call.
  ts = clock::time();
  return db::db(true, [&](db::Conn& c) -> std::optional<SamplingTask> {
    Json accounts = db::rows(c, "SELECT * FROM account WHERE paused=0 AND not_before<=? ORDER BY last_call,id", {ts});
    for (const auto& acc : accounts) {
      c.execute("SAVEPOINT acquire_account");
      std::optional<SamplingTask> task;
      try {
        task = acquire_for_account(c, acc, ts);
      } catch (...) {
        std::string why = detail::describe(std::current_exception());
        // Rolling back to a savepoint leaves it open, so it must also be released before the next
        // connection opens one of the same name.
        c.execute("ROLLBACK TO SAVEPOINT acquire_account");
        c.execute("RELEASE SAVEPOINT acquire_account");
        log::warning(LOG_NAME, "跳过领取异常的模型连接 id=" + json::text_form(json::get(acc, "id")) + "\n" + why);
        continue;
      }
      // Reached on refusals too, so pauses written by the checks survive even when no connection
      // yields a sample.
      c.execute("RELEASE SAVEPOINT acquire_account");
      if (task) return task;
    }
    return std::nullopt;
  });
}

}  // namespace tav::queue
