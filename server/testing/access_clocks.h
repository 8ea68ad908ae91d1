// Fixed clocks for the access tests: the monotonic clock of the attempt
// windows and the wall clock of session lifetimes, both replaced for the
// object's lifetime and moved forward together.
#pragma once
#include <cstdint>

#include "base/clock.h"
#include "server/access.h"

namespace tav::access {

struct Clocks {
  double mono;
  std::int64_t wall_ns = 1700000000LL * 1000000000LL;
  explicit Clocks(double mono_start = 1000.0) : mono(mono_start) {
    detail::set_monotonic_for_test([this] { return mono; });
    clock::set_for_test([this] { return wall_ns; });
  }
  ~Clocks() {
    detail::set_monotonic_for_test(nullptr);
    clock::set_for_test(nullptr);
  }
  Clocks(const Clocks&) = delete;
  Clocks& operator=(const Clocks&) = delete;
  double wall() const { return static_cast<double>(wall_ns) / 1e9; }
  void advance(double s) {
    mono += s;
    wall_ns += static_cast<std::int64_t>(s * 1e9);
  }
};

}  // namespace tav::access
