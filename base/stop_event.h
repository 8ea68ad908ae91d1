// A one-way flag with timed waits: the background threads share one and
// sleep on it, so setting it wakes every sleeper at once. A Signal is a
// counter that other threads bump and that is waited on together with the
// flag (a pool loop waking when one of its tasks ends, or at the stop).
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tav {

class Signal;

class StopEvent {
 public:
  void set();
  void clear() {
    std::lock_guard<std::mutex> lock(m_);
    flag_ = false;
  }
  bool is_set() const {
    std::lock_guard<std::mutex> lock(m_);
    return flag_;
  }
  // Waits up to `seconds` (forever when negative); true when the flag is set.
  bool wait(double seconds = -1) {
    std::unique_lock<std::mutex> lock(m_);
    if (seconds < 0) {
      cv_.wait(lock, [&] { return flag_; });
      return true;
    }
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return flag_; });
  }

 private:
  friend class Signal;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool flag_ = false;
  // Signals being waited on together with this event. Lock order:
  // waiters_m_, then a signal's own mutex, then m_.
  std::mutex waiters_m_;
  std::vector<Signal*> waiters_;
};

class Signal {
 public:
  // Bumps the count and wakes the waiter; any thread.
  void notify() {
    {
      std::lock_guard<std::mutex> lock(m_);
      ++count_;
    }
    cv_.notify_all();
  }
  std::uint64_t count() const {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
  }
  // Waits up to `seconds` until the count differs from `seen` or `stop` is
  // set; true when `stop` is set.
  bool wait(StopEvent& stop, std::uint64_t seen, double seconds) {
    {
      std::lock_guard<std::mutex> lock(stop.waiters_m_);
      stop.waiters_.push_back(this);
    }
    bool stopped;
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stop.is_set() || count_ != seen; });
      stopped = stop.is_set();
    }
    std::lock_guard<std::mutex> lock(stop.waiters_m_);
    stop.waiters_.erase(std::find(stop.waiters_.begin(), stop.waiters_.end(), this));
    return stopped;
  }

 private:
  friend class StopEvent;
  // Taking the mutex orders the wake after a waiter's test of the flag.
  void wake() {
    { std::lock_guard<std::mutex> lock(m_); }
    cv_.notify_all();
  }
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t count_ = 0;
};

inline void StopEvent::set() {
  {
    std::lock_guard<std::mutex> lock(m_);
    flag_ = true;
  }
  cv_.notify_all();
  std::lock_guard<std::mutex> lock(waiters_m_);
  for (Signal* s : waiters_) s->wake();
}

}  // namespace tav
