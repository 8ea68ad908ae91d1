// The pool loop and its executor with real short waits: back-to-back claims
// up to the limit, idle polling, the pause after a failed claim, quiet and
// logged work failures, thread names, unstarted work dropped at shutdown and
// the bounded return after the stop.
// CTest labels: slow
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "metering/meter.h"
#include "sampling/queue/executor.h"
#include "sampling/queue/queue.h"

namespace tav::queue {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Work that blocks until released.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0, finished = 0;
  void wait() {
    std::unique_lock<std::mutex> lock(mu);
    ++running;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    ++finished;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
  }
  bool wait_running(int n, double seconds = 3) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return running >= n; });
  }
  int finished_now() {
    std::lock_guard<std::mutex> lock(mu);
    return finished;
  }
};

class Pool : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_sink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    stop_.set();
    if (loop_.joinable()) loop_.join();
    log::set_sink(nullptr);
  }
  void start(Take take, Work work, std::size_t limit) {
    loop_ = std::thread([=, this] { workers(stop_, take, work, limit); });
  }
  // Sets the stop event and returns the seconds until the loop returned.
  double stop_and_join() {
    auto t = Clock::now();
    stop_.set();
    loop_.join();
    return since(t);
  }
  int logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }

  StopEvent stop_;
  std::thread loop_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(Pool, AStopAlreadySetClaimsNothingAndReturnsAtOnce) {
  stop_.set();
  std::atomic<int> takes = 0;
  auto t = Clock::now();
  workers(
      stop_,
      [&]() -> Task {
        ++takes;
        return Task();
      },
      [](Task&, StopEvent&) {}, 8);
  EXPECT_EQ(takes, 0);
  EXPECT_LT(since(t), 0.2);
}

TEST_F(Pool, AnIdlePoolClaimsFourTimesASecond) {
  std::atomic<int> takes = 0;
  start(
      [&]() -> Task {
        ++takes;
        return Task();
      },
      [](Task&, StopEvent&) {}, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(620));
  EXPECT_LT(stop_and_join(), 0.2);
  EXPECT_GE(takes, 2);
  EXPECT_LE(takes, 4);
}

TEST_F(Pool, ClaimsBackToBackUpToTheLimitThenWhenASlotFrees) {
  Latch latch;
  std::atomic<int> takes = 0;
  std::mutex names_mu;
  std::set<std::string> names;
  start([&]() -> Task { return Task(++takes); },
        [&](Task&, StopEvent&) {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          {
            std::lock_guard<std::mutex> lock(names_mu);
            names.insert(name);
          }
          latch.wait();
        },
        3);
  ASSERT_TRUE(latch.wait_running(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(takes, 3) << "a full pool claims nothing";
  auto t = Clock::now();
  latch.release();
  while (takes < 6 && since(t) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(takes, 6);
  EXPECT_LT(since(t), 0.6) << "freed slots are seen within the idle wait";
  // Work refers to this test's locals: the loop ends before they go.
  stop_and_join();
  EXPECT_EQ(names, (std::set<std::string>{"zelkor-worker-0", "zelkor-worker-1", "zelkor-worker-2"}));
}

TEST_F(Pool, AnEndingTaskWakesAFullPoolAtOnce) {
  // The longest wait is an hour here: only the wake of an ending task lets a
  // full pool claim again, and only the stop ends the last, idle wait.
  std::atomic<int> takes = 0, done = 0;
  loop_ = std::thread([&] {
    workers(
        stop_, [&]() -> Task { return takes < 20 ? Task(++takes) : Task(); }, [&](Task&, StopEvent&) { ++done; }, 1,
        3600);
  });
  for (int i = 0; i < 6000 && done < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done, 20);
  stop_and_join();
  EXPECT_EQ(takes, 20);
}

TEST_F(Pool, AClaimThatNamesItsRetryTimeIsTriedAgainThen) {
  // An hour's longest wait again: only the claim function's own answer, a
  // millisecond, lets an empty claim be followed by the next one; the pool
  // is never full here, so no ending task wakes it.
  std::atomic<int> takes = 0;
  std::atomic<int> asked = 0;
  loop_ = std::thread([&] {
    workers(
        stop_,
        [&]() -> Task {
          ++takes;
          return Task();
        },
        [](Task&, StopEvent&) {}, 8, 3600,
        [&]() -> std::optional<double> {
          ++asked;
          return takes < 5 ? 0.001 : 3600.0;
        });
  });
  for (int i = 0; i < 6000 && takes < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop_and_join();
  EXPECT_EQ(takes, 5) << "the fifth answer is an hour, which only the stop cuts short";
  EXPECT_EQ(asked, 5) << "asked once after each empty claim";
}

TEST_F(Pool, OnlyAClaimWithoutAQuietTimeIsWokenByAnEndingTask) {
  // One task runs, then every claim gives nothing. The longest wait is an
  // hour: a third claim comes only when the task's end wakes the loop,
  // which a named quiet time (the claim function's word that nothing can
  // be claimed before it) rules out.
  for (std::optional<double> quiet : {std::optional<double>(), std::optional<double>(3600.0)}) {
    SCOPED_TRACE(quiet ? "quiet for an hour" : "no quiet time");
    Latch latch;
    std::atomic<int> takes = 0;
    StopEvent stop;
    std::thread loop([&] {
      workers(
          stop, [&]() -> Task { return ++takes == 1 ? Task(1) : Task(); }, [&](Task&, StopEvent&) { latch.wait(); },
          8, 3600, [&] { return quiet; });
    });
    ASSERT_TRUE(latch.wait_running(1));
    for (int i = 0; i < 300 && takes < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    latch.release();
    for (int i = 0; i < 300 && latch.finished_now() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 30 && takes < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(takes, quiet ? 2 : 3);
    stop.set();
    loop.join();
  }
}

TEST_F(Pool, AFailedClaimIsLoggedAndPausesOneSecond) {
  // The pause is read from the times of the claims themselves, waiting for
  // the second as long as a loaded machine needs: only its lower bound is a
  // property of the pool.
  std::atomic<int> takes = 0;
  std::mutex m;
  std::vector<Clock::time_point> at;
  start(
      [&]() -> Task {
        {
          std::lock_guard lock(m);
          at.push_back(Clock::now());
        }
        ++takes;
        throw db::OperationalError(10, "disk I/O error");
      },
      [](Task&, StopEvent&) {}, 2);
  for (int i = 0; i < 3000 && takes < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    std::lock_guard lock(m);
    ASSERT_GE(at.size(), 2u);
    EXPECT_GE(std::chrono::duration<double>(at[1] - at[0]).count(), 0.95);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(takes, 2);
  EXPECT_LT(stop_and_join(), 0.2);
  EXPECT_EQ(logged("ERROR [zelkor.queue] 无法领取后台任务"), 2);
  EXPECT_EQ(logged("disk I/O error"), 2);
}

// Another program holding the database (SQLITE_BUSY, SQLITE_LOCKED) is no
// failure of the claim or of the task: the spell of them is one warning,
// without the engine's text or a trace.
TEST_F(Pool, ABusyDatabaseIsOneWarningForTheSpell) {
  std::atomic<int> takes = 0, worked = 0;
  start(
      [&]() -> Task {
        if (++takes % 2) throw db::OperationalError(5, "database is locked");
        return Task(takes.load());
      },
      [&](Task&, StopEvent&) {
        ++worked;
        throw db::OperationalError(6, "database table is locked");
      },
      2);
  for (int i = 0; i < 500 && (takes < 4 || worked < 2); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop_and_join();
  EXPECT_GE(worked, 2);
  EXPECT_EQ(logged("WARNING [zelkor.queue] 数据库正忙"), 1);
  EXPECT_EQ(logged("ERROR"), 0);
  EXPECT_EQ(logged("is locked"), 0);
}

TEST_F(Pool, WorkFailuresAreLoggedOnceAndStoppingQuietly) {
  std::atomic<int> takes = 0, done = 0;
  start([&]() -> Task { return takes < 4 ? Task(++takes) : Task(); },
        [&](Task& task, StopEvent&) {
          int n = std::any_cast<int>(task);
          ++done;
          if (n % 2) throw meter::Stopping();
          throw ValueError("坏数据");
        },
        2);
  while (done < 4 && takes < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop_and_join();
  EXPECT_EQ(logged("后台任务处理失败"), 2);
  EXPECT_EQ(logged("坏数据"), 2);
}

TEST_F(Pool, TheLoopReturnsAboutASecondAfterTheStopWhileWorkRuns) {
  Latch latch;
  start([&]() -> Task { return Task(1); }, [&](Task&, StopEvent&) { latch.wait(); }, 8);
  ASSERT_TRUE(latch.wait_running(8));
  double took = stop_and_join();
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 1.6);
  EXPECT_EQ(latch.finished_now(), 0) << "running work is neither interrupted nor awaited";
  latch.release();
  // The released threads end on their own before the latch goes away.
  for (int i = 0; i < 300 && latch.finished_now() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(latch.finished_now(), 8);
}

TEST(Executor, ShutdownDropsWorkNoThreadStarted) {
  Latch latch;
  std::atomic<bool> second_ran = false;
  Executor pool(1, "zelkor-worker");
  auto first = pool.submit([&] { latch.wait(); });
  auto second = pool.submit([&] { second_ran = true; });
  ASSERT_TRUE(latch.wait_running(1));
  pool.shutdown(true);
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(pool.wait({first}, 0.1));
  latch.release();
  EXPECT_TRUE(pool.wait({first, second}, 2));
  EXPECT_FALSE(second_ran);
  EXPECT_TRUE(pool.submit([&] { second_ran = true; }).done()) << "closed pools take nothing";
  EXPECT_FALSE(second_ran);
}

}  // namespace
}  // namespace tav::queue
