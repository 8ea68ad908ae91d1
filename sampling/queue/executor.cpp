// The queue's thread pool (see executor.h). Each thread holds a shared
// pointer to the pool state, so a thread still busy when its owner has gone
// finishes its item and ends on its own.
#include "sampling/queue/executor.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tav::queue {

struct Executor::Item {
  std::function<void()> fn;
  // Set under State::mu (so waiters on `finished` see it), read anywhere.
  std::atomic<bool> done{false};
};

// `limit`, `prefix` and `on_finish` are set in the constructor before a thread exists and never
// change, so threads read them without `mu`; the deque, the counters and `closed` need the lock.
struct Executor::State {
  std::mutex mu;
  std::condition_variable work;  // items arrived or shutdown
  mutable std::condition_variable finished;
  std::deque<std::shared_ptr<Item>> pending;
  std::size_t limit = 1;
  std::string prefix;
  std::function<void()> on_finish;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool closed = false;
};

namespace {

// Clearing `fn` here destroys its captures while `mu` is held, so their destructors must not call
// back into this pool.
void finish(Executor::State& s, Executor::Item& item) {
  std::lock_guard<std::mutex> lock(s.mu);
  item.done = true;
  item.fn = nullptr;
  s.finished.notify_all();
}

void thread_main(std::shared_ptr<Executor::State> s, std::string name) {
  pthread_setname_np(pthread_self(), name.c_str());
  for (;;) {
    std::shared_ptr<Executor::Item> item;
    {
      std::unique_lock<std::mutex> lock(s->mu);
      ++s->idle;
      s->work.wait(lock, [&] { return s->closed || !s->pending.empty(); });
      --s->idle;
      // An empty queue after the wait means `closed` is set. Items kept by shutdown(false) are
      // therefore still run before the threads exit.
      if (s->pending.empty()) {
        --s->threads;
        return;
      }
      item = std::move(s->pending.front());
      s->pending.pop_front();
    }
    // An exception leaving a detached thread would end the whole process.
    try {
      item->fn();
    } catch (...) {
    }
    finish(*s, *item);
    // Called without `mu`, so the callback may submit more work; it stands outside the try, so it
    // must not throw.
    if (s->on_finish) s->on_finish();
  }
}

}  // namespace

bool Executor::Handle::done() const { return !item_ || item_->done.load(); }

Executor::Executor(std::size_t threads, std::string prefix, std::function<void()> on_finish)
    : state_(std::make_shared<State>()) {
  // With a limit of 0, submit would never start a thread and its items would wait forever.
  state_->limit = threads == 0 ? 1 : threads;
  state_->prefix = std::move(prefix);
  state_->on_finish = std::move(on_finish);
}

Executor::~Executor() { shutdown(true); }

Executor::Handle Executor::submit(std::function<void()> fn) {
  Handle h;
  h.item_ = std::make_shared<Item>();
  h.item_->fn = std::move(fn);
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->closed) {
    h.item_->done = true;
    h.item_->fn = nullptr;
    return h;
  }
  state_->pending.push_back(h.item_);
  // Idle threads are weighed against the whole backlog, since a woken thread counts as idle until
  // it takes its item: with one idle thread and two items pending, 1 < 2 starts another.
  if (state_->idle < state_->pending.size() && state_->threads < state_->limit) {
    std::string name = state_->prefix + "-" + std::to_string(state_->threads);
    if (name.size() > 15) name.resize(15);
    ++state_->threads;
    std::thread(thread_main, state_, std::move(name)).detach();
  }
  lock.unlock();
  state_->work.notify_one();
  return h;
}

void Executor::shutdown(bool drop_pending) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->closed = true;
    if (drop_pending) {
      // Running items have already left `pending`, so they keep their `fn` and finish normally.
      for (auto& item : state_->pending) {
        item->fn = nullptr;
        item->done = true;
      }
      state_->pending.clear();
      state_->finished.notify_all();
    }
  }
  state_->work.notify_all();
}

bool Executor::wait(const std::vector<Handle>& handles, double seconds) const {
  auto all_done = [&] {
    for (const auto& h : handles) {
      if (h.item_ && !h.item_->done) return false;
    }
    return true;
  };
  std::unique_lock<std::mutex> lock(state_->mu);
  // On timeout the result is the predicate's last value. An empty list returns true at once, and
  // handles must come from this pool, whose `finished` is the only one waited on.
  return state_->finished.wait_for(lock, std::chrono::duration<double>(seconds), all_done);
}

std::size_t Executor::threads() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->threads;
}

}  // namespace tav::queue
