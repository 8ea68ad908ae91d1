// The admitted call outside the sampling queue (judge calls, connection
// tests): polls admission, reserves in the deciding write transaction, calls
// outside any transaction, settles and feeds the breaker (see
// metering/meter.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/text.h"
#include "metering/meter.h"

namespace tav::meter {
namespace {

constexpr double DEADLINE = 65;
constexpr double FULL_WAIT = 0.4;     // reported when calls in flight or tpm are exhausted
constexpr double LEAST_PAUSE = 0.03;  // pauses between admission passes
constexpr double LONGEST_PAUSE = 0.4;
constexpr double LEAST_DEFER = 0.5;   // least delay handed back with RateLimited
constexpr double PAUSED_JOB_DEFER = 1;

std::atomic<double> g_deadline{DEADLINE};

struct Capacity {
  double delay;
  Json limit;
};

struct Failure {
  Json details = Json::object();
  bool uncertain = false;
  int status = 0;
  double retry_after = 0;
};

// What the breaker and the settlement read of a failed call: a
// ProviderError's fields, or nothing for any other error.
Failure failure_of(const std::exception_ptr& error) {
  Failure f;
  try {
    std::rethrow_exception(error);
  } catch (const providers::ProviderError& e) {
    f.details = e.details.is_object() ? e.details : Json::object();
    f.uncertain = e.uncertain;
    f.status = e.status.value_or(0);
    f.retry_after = e.retry_after ? double(*e.retry_after) : 0;
  } catch (...) {
  }
  return f;
}

}  // namespace

namespace detail {
void set_admission_deadline(double seconds) { g_deadline = seconds < 0 ? DEADLINE : seconds; }
}  // namespace detail

providers::Answer auxiliary(const Json& a, const Json& config, const std::string& prompt, std::string_view kind,
                            const std::function<providers::Answer()>& call, std::optional<std::int64_t> job,
                            std::optional<std::int64_t> sid, const AuxiliaryOptions& options) {
  StopEvent* stop = options.stop;
  bool test = kind == CONNECTION_TEST;
  std::int64_t account = json::need(a, "id").get<std::int64_t>();
  std::int64_t length = std::int64_t(text::length(prompt));

  const Json& model = json::need(config, "model");
  Json computed = prices_for(a, model.is_string() ? model.get<std::string>() : json::text_form(model));
  Json cfg = config;
  if (json::truthy(json::get(config, "connection"))) {
    cfg["connection"] = config["connection"];
  } else {
    auto text = [&](const char* key) {
      const Json& v = json::get(a, key);
      return v.is_null() ? Json("") : v;
    };
    cfg["connection"] = Json{{"kind", text("kind")}, {"base", text("base")}};
  }
  if (!config.contains("prices")) cfg["prices"] = computed;

  auto capacity = [&](db::Conn& c) {
    check_stop(stop);
    if (job && *job != 0) {
      Json row = db::one(c, "SELECT paused FROM job WHERE id=?", {*job});
      if (json::truthy(row["paused"])) {
        if (options.defer) throw RateLimited(PAUSED_JOB_DEFER);
        throw ValueError("任务已暂停，请先恢复任务");
      }
    }
    Json rec = db::one(c, "SELECT paused,limits,last_call,not_before FROM account WHERE id=?", {account});
    Json limit = db::read(rec["limits"]);
    if (json::truthy(rec["paused"]) && !test) throw ValueError("连接已暂停，请在模型连接中恢复");
    double ts = clock::time();
    auto real = [](const Json& v) { return json::is_number(v) ? v.get<double>() : 0.0; };
    double delay = std::max(real(rec["last_call"]) + interval(limit), real(rec["not_before"])) - ts;
    if (delay <= 0) {
      auto cur = c.execute("SELECT count(*) FROM request_cost WHERE account=? AND state='running'", {account});
      cur.next();
      const Json& concurrency = json::need(limit, "concurrency");
      if (cur[0].get<double>() >= concurrency.get<double>()) {
        delay = FULL_WAIT;
      } else if (!quota_ready(c, account, limit, cfg, length, ts)) {
        delay = FULL_WAIT;
      }
    }
    return Capacity{std::max(0.0, delay), limit};
  };

  double deadline = clock::monotonic() + g_deadline.load();
  std::optional<std::int64_t> ticket;
  Json limit;
  while (true) {
    check_stop(stop);
    Capacity free = db::db(false, capacity);
    limit = free.limit;
    double delay = free.delay;
    if (delay == 0) {
      // Only the test inside the write transaction decides: another caller
      // may have taken the slot since the read.
      bool admitted = db::db(true, [&](db::Conn& c) {
        Capacity now = capacity(c);
        limit = now.limit;
        delay = now.delay;
        if (delay != 0) return false;
        ticket = reserve(c, account, job, sid, kind, cfg, length);
        if (ticket) {
          if (options.on_reserve) options.on_reserve(c);
          c.execute("UPDATE account SET last_call=? WHERE id=?", {clock::time(), account});
        }
        check_stop(stop);
        return true;
      });
      if (admitted) break;
    }
    if (options.defer) throw RateLimited(std::max(LEAST_DEFER, delay));
    if (clock::monotonic() >= deadline) throw ValueError("接口限速尚未解除，可稍后重试");
    double pause = std::min(LONGEST_PAUSE, std::max(delay, LEAST_PAUSE));
    if (stop) {
      stop->wait(pause);
    } else {
      std::this_thread::sleep_for(std::chrono::duration<double>(pause));
    }
  }
  if (!ticket) throw ValueError("任务已达到预算上限，判定费用待核对");

  // A settlement that fails is rolled back; the ticket then must not hold
  // its connection's slot until the next start, so it turns uncertain in a
  // transaction of its own and the settlement's error goes on.
  auto settle = [&](const std::function<void(db::Conn&)>& body) {
    try {
      db::db(true, body);
    } catch (const Stopping&) {
      throw;
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      try {
        db::db(true, [&](db::Conn& c) {
          c.execute("UPDATE request_cost SET state='uncertain' WHERE id=? AND state='running'", {*ticket});
        });
      } catch (...) {
        // The next start turns the ticket uncertain; the first error is the one to report.
      }
      std::rethrow_exception(error);
    }
  };

  check_stop(stop);
  std::optional<providers::Answer> result;
  try {
    result.emplace(call());
  } catch (const Stopping&) {
    throw;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    Failure f = failure_of(error);
    check_stop(stop);
    settle([&](db::Conn& c) {
      check_stop(stop);
      finish(c, *ticket, cfg, f.details, f.uncertain ? "uncertain" : "failed");
      failure(c, account, limit, f.status, f.retry_after);
    });
    std::rethrow_exception(error);
  }

  check_stop(stop);
  Json details = result->details.is_object() ? result->details : Json::object();
  details["actual"] = result->model;
  details["net"] = result->net.empty() ? std::string("unknown") : result->net;
  settle([&](db::Conn& c) {
    check_stop(stop);
    finish(c, *ticket, cfg, details, "done");
    c.execute("UPDATE account SET failures=0 WHERE id=?", {account});
    if (test) {
      auto busy = c.execute("SELECT 1 FROM sample WHERE account=? AND state IN ('queued','running') LIMIT 1",
                            {account});
      if (!busy.next()) {
        c.execute("UPDATE account SET paused=0 WHERE id=?", {account});
        c.execute("INSERT OR REPLACE INTO breaker_reset SELECT ?,coalesce(max(id),0) FROM request_cost WHERE account=?",
                  {account, account});
      }
    }
  });
  return std::move(*result);
}

}  // namespace tav::meter
