// tav::queue::Executor — the fixed-size thread pool under the sampling and
// judging pools: at most `threads` named threads, created as work arrives,
// completion handles, and a shutdown that drops work no thread has started.
// Threads left running after a shutdown keep the pool's shared state alive
// by themselves, so the owner may return (or be destroyed) without waiting.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tav::queue {

class Executor {
 public:
  struct State;
  struct Item;

  // Completion of one submitted item; copyable, any thread.
  class Handle {
   public:
    // True once the item ran to its end or was dropped by shutdown.
    bool done() const;

   private:
    friend class Executor;
    std::shared_ptr<Item> item_;
  };

  // `threads` >= 1; thread names are `prefix` followed by "-<n>" (n from 0),
  // cut to the 15 bytes a thread name may hold. `on_finish`, when given,
  // runs on the pool thread after each item's handle reads done.
  Executor(std::size_t threads, std::string prefix, std::function<void()> on_finish = nullptr);
  // shutdown(true) without waiting.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues `fn`; a free thread starts it, else a new thread while fewer than
  // `threads` exist. `fn` must not throw (what escapes is swallowed). After
  // shutdown the item is dropped at once (its handle reads done).
  Handle submit(std::function<void()> fn);

  // Stops taking work; with `drop_pending` the items no thread has started
  // are discarded (their handles read done). Never waits for running items.
  void shutdown(bool drop_pending);

  // Waits up to `seconds` until every handle reads done; true when they do.
  bool wait(const std::vector<Handle>& handles, double seconds) const;

  // Threads alive now (tests).
  std::size_t threads() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tav::queue
