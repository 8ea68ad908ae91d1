// The replaceable wall clock.
#include "base/clock.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace tav::clock {
namespace {
std::mutex g_mutex;
std::shared_ptr<std::function<std::int64_t()>> g_fake;
}  // namespace

std::int64_t now_ns() {
  std::shared_ptr<std::function<std::int64_t()>> fake;
  {
    // The lock covers only the pointer copy, which keeps the function alive through the call below
    // even if set_for_test replaces it meanwhile.
    std::lock_guard<std::mutex> lock(g_mutex);
    fake = g_fake;
  }
  if (fake) return (*fake)();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double time() { return static_cast<double>(now_ns()) / 1e9; }

std::int64_t now_s() {
  std::int64_t ns = now_ns();
  // Rounds down on both sides of zero: -1500000000 ns gives -(2499999999 / 1000000000) = -2, where
  // plain division would give -1.
  return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_for_test(std::function<std::int64_t()> wall_ns) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An empty function becomes a null pointer, which sends now_ns to the system clock.
  g_fake = wall_ns ? std::make_shared<std::function<std::int64_t()>>(std::move(wall_ns)) : nullptr;
}

}  // namespace tav::clock
