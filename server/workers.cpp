// Worker threads with a completion flag, so that the orderly stop can wait
// for each with a time-out and leave a hanging one behind.
#include "server/workers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "base/fs.h"
#include "base/log.h"
#include "release/telemetry.h"
#include "sampling/followup.h"
#include "sampling/queue/queue.h"
#include "sampling/editions.h"
#include "server/state_gzip.h"
#include "store/db.h"
#include "views/dashboard.h"
#include "views/feed_prime.h"
#include "views/report.h"
#include "watch/watch.h"

namespace tav::server {
std::vector<std::pair<std::string, WorkerBody>> worker_table() {
  return {{"sampling", queue::service},  {"judge", queue::judge_service}, {"watch", watch::loop},
          {"schedule", editions::loop},  {"telemetry", telemetry::loop},    {"summary", dashboard::service},
          {"followup", followup::service}};
}

namespace {
// A start after the machine's own start finds the database on disk only. A
// full state reads its payloads in the order of their times, page by page
// across the file: at a year that measured twice as slow as reading the whole
// file in order first, which the kernel is asked here to do in the
// background, in slices (one request for the whole file reads a few MB). A
// file over half the machine's memory is left to be read as it is asked for.
// The descriptor is never closed: closing any descriptor of the file would
// drop the locks SQLite holds on it through its own.
void read_ahead_database() {
  static const int fd = ::open(db::database_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (::fstat(fd, &st) == 0 && pages > 0 && page > 0 &&
      static_cast<double>(st.st_size) <= static_cast<double>(pages) * static_cast<double>(page) / 2) {
    constexpr off_t SLICE = 8 << 20;
    for (off_t at = 0; at < st.st_size; at += SLICE) ::posix_fadvise(fd, at, SLICE, POSIX_FADV_WILLNEED);
  }
}
}  // namespace

WorkerBody primer() {
  return [](StopEvent& stop) {
    // What the last process kept, before anything else: the first state
    // reply waits for it.
    load_feed_cache();
    read_ahead_database();
    // Both apply to the calling thread alone on Linux; a refusal leaves it
    // at the process's priority. Nice 10 weighs about a tenth of a request's
    // thread, yet still gets ahead beside the sampling workers (nice 19
    // would leave it nearly nothing on a busy machine, and its reading is
    // what the first request would do anyway).
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, 10);
#ifdef SYS_ioprio_set
    constexpr int IOPRIO_WHO_PROCESS = 1, IOPRIO_CLASS_BE = 2, IOPRIO_CLASS_SHIFT = 13, LOWEST = 7;
    ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, static_cast<int>(tid), (IOPRIO_CLASS_BE << IOPRIO_CLASS_SHIFT) | LOWEST);
#endif
    dashboard::PrimeOptions options;
    options.prepare = [](const dashboard::FeedStream& feed) { prepare_state_gzip(feed); };
    dashboard::Primed primed = dashboard::prime(stop, options);
    save_feed_cache();
    // The stored segments read back once, so that a later compressed reply
    // need not read them before its head; after the primer, so as not to
    // slow the first replies of a start.
    check_state_gzip_store();
    // Then what changes is prepared while the server runs, so that the
    // next start finds it (the first compressed reply after a restart
    // compresses only what changed since the last pass).
    while (!stop.wait(dashboard::KEEP_PREPARED_S)) dashboard::keep_prepared(primed.prepared, options);
  };
}

namespace {
std::filesystem::path feed_cache() { return db::ROOT() / "feed-cache"; }

std::mutex loading_mu;
std::condition_variable loading_cv;
bool loading = false;
}  // namespace

void feed_cache_loading() {
  std::lock_guard<std::mutex> lock(loading_mu);
  loading = true;
}

void wait_feed_cache() {
  std::unique_lock<std::mutex> lock(loading_mu);
  loading_cv.wait_for(lock, std::chrono::seconds(5), [] { return !loading; });
}

void load_feed_cache() {
  struct Done {
    ~Done() {
      {
        std::lock_guard<std::mutex> lock(loading_mu);
        loading = false;
      }
      loading_cv.notify_all();
    }
  } done;
  const std::filesystem::path known_path = feed_cache() / "known";
  std::optional<std::size_t> known;
  try {
    // What a write killed under way kept.
    fs::sweep_temporaries(feed_cache(), [](std::string_view name) { return name == "known" || name == "billing"; });
  } catch (const std::exception& e) {
    log::warning("root", std::string("样本清单缓存无法读取：") + e.what());
  }
  try {
    const std::string written_under = db::epoch_before_start();
    std::string epoch;
    known = db::db(false, [&](db::Conn& c) {
      epoch = dashboard::epoch(c);
      return dashboard::load_known(c, known_path, written_under);
    });
    // A table refused (another database's, an earlier copy's, a damaged
    // one) goes at once, with the store beside it; one taken names this
    // start's epoch from now on, as the store's head does.
    if (known) dashboard::mark_known(known_path, epoch);
    else std::filesystem::remove(known_path);
    open_state_gzip_store(feed_cache() / "segments", written_under, epoch, known.has_value());
  } catch (const std::exception& e) {
    log::warning("root", std::string("样本清单缓存无法读取：") + e.what());
    if (!known) {
      std::error_code ec;
      std::filesystem::remove(known_path, ec);
    }
  }
  // The jobs' billing kept by the last process, taken or dropped on its own.
  const std::filesystem::path billing_path = feed_cache() / "billing";
  try {
    const std::string written_under = db::epoch_before_start();
    const auto billing =
        db::db(false, [&](db::Conn& c) { return report::load_billing(c, billing_path, written_under); });
    if (billing) report::save_billing(billing_path);
    else std::filesystem::remove(billing_path);
  } catch (const std::exception& e) {
    log::warning("root", std::string("任务费用缓存无法读取：") + e.what());
    std::error_code ec;
    std::filesystem::remove(billing_path, ec);
  }
}

void drop_feed_cache() {
  std::error_code ec;
  std::filesystem::remove_all(feed_cache(), ec);
}

void save_feed_cache() {
  try {
    dashboard::save_known(feed_cache() / "known");
  } catch (const std::exception& e) {
    log::warning("root", std::string("样本清单缓存无法写入：") + e.what());
  }
  try {
    report::save_billing(feed_cache() / "billing");
  } catch (const std::exception& e) {
    log::warning("root", std::string("任务费用缓存无法写入：") + e.what());
  }
}

StopEvent& telemetry_wake() { return telemetry::WAKE(); }

StopEvent& dashboard_wake() { return dashboard::WAKE; }

Worker::Worker(std::string name, WorkerBody body, StopEvent& stop)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  auto state = state_;
  std::string thread_name = "zelkor-" + name_;
  thread_ = std::thread([state, body = std::move(body), &stop, thread_name] {
    pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
    try {
      body(stop);
    } catch (const std::exception& e) {
      log::error("zelkor", "后台线程 " + thread_name + " 异常结束：" + e.what());
    }
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->done = true;
    }
    state->cv.notify_all();
  });
}

Worker::~Worker() {
  if (thread_.joinable()) thread_.detach();
}

bool Worker::is_alive() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return !state_->done;
}

bool Worker::join_for(double seconds) {
  bool done;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    if (seconds > 0)
      state_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state_->done; });
    done = state_->done;
  }
  if (done && thread_.joinable()) thread_.join();
  return done;
}

}  // namespace tav::server
