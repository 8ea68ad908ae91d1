// A one-way flag with timed waits: the background threads share one and
// sleep on it, so setting it wakes every sleeper at once.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tav {

class StopEvent {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(m_);
      flag_ = true;
    }
    cv_.notify_all();
  }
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
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool flag_ = false;
};

}  // namespace tav
