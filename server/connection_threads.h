// Internals of the connection server shared by its two files (not a
// contract for other modules): a connection the accepting loop owns while
// its request arrives (http.cpp), and the pool of connection threads that
// serve requests once they have a slot (connection_threads.cpp).
#pragma once
#include <sys/epoll.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "server/connection_io.h"
#include "server/http.h"

namespace tav::server {

// A connection whose request has not fully arrived; owned by the loop.
struct WorkspaceServer::Pending {
  // Share: a body waiting, unread, for its share of the body budget.
  enum class Phase { Handshake, Head, Share, Body };
  int fd = -1;
  SslPtr ssl{nullptr, SSL_free};
  std::string peer;
  std::string client;  // whom its body counts for (BodyPlan::client), once its head is in
  int port = 0;
  Clock::time_point accepted, last_read, deadline;
  std::uint64_t id = 0;
  Phase phase = Phase::Head;
  bool long_reply = false;
  bool quick_state = false;  // a full state not known to be long (quick_full_state)
  LongPlan long_plan;  // whom a long reply counts for (its client never "")
  Clock::time_point wait_until;  // a long request waiting for its place
  std::string buf;
  HeadScan scan;
  std::size_t need = 0;  // Body: bytes of head and body wanted
  std::size_t body_length = 0;
  bool under_head_deadline = false;
  bool expect_continue = false;  // an HTTP/1.1 head with "Expect: 100-continue"
  BodyPace pace;  // its recent progress (Body)
  std::shared_ptr<void> share;  // of the body budget, until the request has been handled
  bool eof = false;
  std::uint32_t events = EPOLLIN;
};

// Connection threads, at most one per slot, started on demand and kept for
// the next request; shared with the threads so that it outlives a server
// object destroyed while they finish. An idle thread waits on a wake-up of
// its own for the job handed to it, so a hand-off wakes exactly that thread.
struct WorkspaceServer::Pool {
  std::counting_semaphore<SLOTS> slots{SLOTS};
  std::atomic<int> free{SLOTS};
  std::atomic<bool> resting{false};  // a rest of the idle server under way
  // A thread's own wake-up: a plain wait, with no spinning (a loaded
  // machine needs the processor for the thread handing the job over).
  struct Idle {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    std::function<void()> job;  // empty when woken to end
    void wake() {
      {
        std::lock_guard<std::mutex> lock(mu);
        woken = true;
      }
      cv.notify_one();
    }
    void wait() {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return woken; });
      woken = false;
    }
  };
  std::mutex mu;
  std::vector<Idle*> idle;  // the most recently idle last
  std::deque<std::function<void()>> jobs;  // handed over while every thread is busy
  int threads = 0;
  bool closing = false;

  static void run(const std::shared_ptr<Pool>& pool, std::function<void()> job) {
    Idle me;
    for (;;) {
      job();
      job = nullptr;
      {
        std::lock_guard<std::mutex> lock(pool->mu);
        if (!pool->jobs.empty()) {
          job = std::move(pool->jobs.front());
          pool->jobs.pop_front();
          continue;
        }
        if (pool->closing) {
          --pool->threads;
          return;
        }
        pool->idle.push_back(&me);
      }
      me.wait();
      if (!me.job) {
        std::lock_guard<std::mutex> lock(pool->mu);
        --pool->threads;
        return;
      }
      job = std::move(me.job);
      me.job = nullptr;
    }
  }

  // Raises when a needed thread cannot be started (the job is not kept).
  static void submit(const std::shared_ptr<Pool>& pool, std::function<void()> job) {
    std::unique_lock<std::mutex> lock(pool->mu);
    if (!pool->idle.empty()) {
      Idle* thread = pool->idle.back();
      pool->idle.pop_back();
      thread->job = std::move(job);
      lock.unlock();
      thread->wake();
      return;
    }
    if (pool->threads >= SLOTS) {
      pool->jobs.push_back(std::move(job));  // a busy thread takes it next
      return;
    }
    std::thread([pool, job = std::move(job)]() mutable { run(pool, std::move(job)); }).detach();
    ++pool->threads;
  }

  // Idle threads end, so that what each keeps for itself (its stack's
  // pages, its allocator's cache) goes back to its heap and the system; the
  // next requests start threads again.
  void end_idle() {
    std::vector<Idle*> waking;
    {
      std::lock_guard<std::mutex> lock(mu);
      waking.swap(idle);
    }
    for (Idle* thread : waking) thread->wake();
  }

  // Idle threads end now, busy ones after their job.
  void close() {
    std::vector<Idle*> waking;
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
      waking.swap(idle);
    }
    for (Idle* thread : waking) thread->wake();
  }
};

// The bare 503 on a non-blocking socket: it fits an empty send buffer, and
// a failure is ignored like any failure of this reply.
void send_busy(int fd);

}  // namespace tav::server
