// The seven background threads of the server, the start-up primer, and
// their orderly stop: each runs its body with the one shared stop event, is
// named "zelkor-<name>", and is joined within one shared deadline. The
// start-up (main thread) starts and joins them; connection threads only read
// the seven's liveness.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/stop_event.h"

namespace tav::server {

using WorkerBody = std::function<void(StopEvent& stop)>;

// The seven workers in start order: sampling, judge, watch, schedule,
// telemetry, summary, followup. Each body returns once the stop event is
// set.
std::vector<std::pair<std::string, WorkerBody>> worker_table();

// The body of zelkor-prime, the start-up primer of the state feed's plan
// table (views/feed_prime.h). It is none of the seven: it ends once its
// work is done, and the health probe lists threads that live as long as
// the server. It runs at a low CPU priority (nice 10) and the lowest disk
// priority of its class, so requests and the other threads go first.
WorkerBody primer();

// The feeds' plan table and the compressed segments of their replies, kept
// in the data directory's "feed-cache" folder across starts.
// Both are of the database whose epoch they name: load_feed_cache takes
// them only when that is the epoch this start replaced (so neither another
// copy of the database nor an earlier one takes them), and the segments
// only when the table is taken; whatever it refuses is removed at once, as
// are the temporaries of a table's write that was killed. The primer's
// thread loads first, at its full priority, after the start called
// feed_cache_loading before the server listened; until it is done,
// wait_feed_cache (a state reply, before it plans its feed) waits for it,
// for at most 5 s; a table taken names this start's epoch from then on.
// save_feed_cache writes the table under the running epoch (at the
// primer's end and at an orderly stop, when it changed). None fails the server: a failure is logged as a
// warning. Any thread.
void feed_cache_loading();
void load_feed_cache();
void wait_feed_cache();
void save_feed_cache();
// Removes them: for whatever puts another database in place of the live
// one (a restore, a version rolled back), before it does. Never raises.
void drop_feed_cache();

// Wake events of the telemetry and dashboard threads, set by the orderly stop.
StopEvent& telemetry_wake();
StopEvent& dashboard_wake();

class Worker {
 public:
  // Starts the thread at once. A body that throws is logged and ends.
  Worker(std::string name, WorkerBody body, StopEvent& stop);
  ~Worker();
  const std::string& name() const { return name_; }
  bool is_alive() const;
  // Waits for the thread up to `seconds` (0 or less: no wait); true when it
  // ended (it is then joined). A thread still running is left detached.
  bool join_for(double seconds);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Workers in start order.
using WorkerList = std::vector<std::unique_ptr<Worker>>;

}  // namespace tav::server
