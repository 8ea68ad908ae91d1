// What a new thread costs in a process that holds the analysis modules: the
// server starts one per connection, and most never analyse an answer, so
// their start must not pay for the analysers' per-thread tables. Reports the
// time of one start and join, for a thread that does nothing and for one
// that normalises one address (and so makes its thread's tables).
#include <benchmark/benchmark.h>

#include <thread>

#include "analysis/sources.h"

namespace {

void BM_ThreadStartIdle(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] {});
    t.join();
  }
}
BENCHMARK(BM_ThreadStartIdle)->UseRealTime();

void BM_ThreadStartNormalizeOne(benchmark::State& state) {
  for (auto _ : state) {
    std::thread t([] { benchmark::DoNotOptimize(tav::sources::normalize_url("https://Example.com/a?b=1")); });
    t.join();
  }
}
BENCHMARK(BM_ThreadStartNormalizeOne)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
