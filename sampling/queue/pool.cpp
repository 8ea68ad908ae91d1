// The generic pool loop of the sampling and judging pools and the helpers
// every queue file shares (see queue.h and queue_internal.h).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "store/disk_full.h"
#include "base/text.h"
#include "metering/meter.h"
#include "models/adapters.h"
#include "sampling/queue/executor.h"
#include "sampling/queue/queue.h"
#include "sampling/queue/queue_internal.h"

namespace tav::queue {

namespace detail {
namespace {
std::mutex ask_mu;
AskFn& ask_override() {
  static AskFn fn;
  return fn;
}
}  // namespace

void set_ask(AskFn fn) {
  std::lock_guard<std::mutex> lock(ask_mu);
  ask_override() = std::move(fn);
}

providers::Answer ask(const Json& account, const Json& config, const std::string& question) {
  AskFn fn;
  {
    std::lock_guard<std::mutex> lock(ask_mu);
    fn = ask_override();
  }
  if (fn) return fn(account, config, question);
  return adapters::ask(account, config, question);
}

std::string cut(std::string_view s, std::size_t limit) {
  // Count code points without decoding the whole text (answers are large).
  std::size_t count = 0, pos = 0;
  while (pos < s.size()) {
    if (count == limit) return text::sanitize(s.substr(0, pos));
    std::size_t len = 1;
    text::decode_one(s, pos, len);
    pos += len;
    ++count;
  }
  return text::sanitize(s);
}

std::optional<std::size_t> evidence_anchor(const std::u32string& body, const std::u32string& evidence,
                                           std::int64_t start, std::int64_t end) {
  auto length = static_cast<std::int64_t>(evidence.size());
  auto size = static_cast<std::int64_t>(body.size());
  if (length == 0) return std::nullopt;
  std::int64_t low = std::max<std::int64_t>(0, end - length);
  std::int64_t high = std::min<std::int64_t>(size, start + length);
  if (low > high) return std::nullopt;
  std::u32string_view window(body.data() + low, static_cast<std::size_t>(high - low));
  std::size_t hit = window.find(evidence);
  if (hit == std::u32string_view::npos) return std::nullopt;
  std::int64_t p = low + static_cast<std::int64_t>(hit);
  if (!(p <= start && start < end && end <= p + length)) return std::nullopt;
  return static_cast<std::size_t>(p);
}

}  // namespace detail

void workers(StopEvent& stop, const Take& take, const Work& work, std::size_t limit) {
  workers(stop, take, work, limit, IDLE_WAIT);
}

void workers(StopEvent& stop, const Take& take, const Work& work, std::size_t limit, double idle_wait,
             const Retry& retry) {
  // Bumped by every task once its handle reads done, so a full pool claims
  // again at once instead of at the end of its wait. Shared: a pool thread
  // may outlive the loop.
  auto finished = std::make_shared<Signal>();
  Executor pool(limit, "zelkor-worker", [finished] { finished->notify(); });
  std::vector<Executor::Handle> in_flight;
  auto run = [&stop, work](Task task) {
    return [&stop, work, task = std::move(task)]() mutable {
      try {
        work(task, stop);
      } catch (const meter::Stopping&) {
      } catch (...) {
        // Another program holding the database is no failure: the task is
        // met again.
        if (!db::busy_spell(std::current_exception(), LOG_NAME))
          log::error(LOG_NAME, "后台任务处理失败\n" + detail::describe(std::current_exception()));
      }
    };
  };
  auto shut = [&] {
    pool.shutdown(true);
    if (!in_flight.empty()) pool.wait(in_flight, DRAIN_WAIT);
  };
  try {
    while (!stop.is_set()) {
      // Read before pruning: a task ending after the pruning ends the wait.
      std::uint64_t seen = finished->count();
      std::erase_if(in_flight, [](const Executor::Handle& h) { return h.done(); });
      if (in_flight.size() < limit) {
        Task task;
        try {
          task = take();
        } catch (...) {
          if (!db::busy_spell(std::current_exception(), LOG_NAME))
            log::error(LOG_NAME, "无法领取后台任务\n" + detail::describe(std::current_exception()));
          stop.wait(CLAIM_ERROR_WAIT);
          continue;
        }
        if (task.has_value()) {
          in_flight.push_back(pool.submit(run(std::move(task))));
          continue;
        }
        if (auto quiet = retry ? retry() : std::nullopt) {
          stop.wait(std::clamp(*quiet, 0.0, idle_wait));
          continue;
        }
      }
      finished->wait(stop, seen, idle_wait);
    }
  } catch (...) {
    shut();
    throw;
  }
  shut();
}

}  // namespace tav::queue

namespace tav::queue {

void service(StopEvent& stop) {
  // Both run on the loop thread, one after the other.
  std::optional<double> quiet;
  workers(
      stop,
      [&quiet]() -> Task {
        quiet.reset();
        auto task = acquire(&quiet);
        return task ? Task(std::move(*task)) : Task();
      },
      [](Task& task, StopEvent& s) { process(std::any_cast<SamplingTask&>(task), &s); }, SAMPLING_THREADS, IDLE_WAIT,
      [&quiet] { return quiet; });
}

}  // namespace tav::queue
