// Counting refusals in the spell table (base/spell.h) at the server's size,
// the cost each refusal of a crowd adds: one client refused again and
// again, and a crowd of new /64s keeping the table full (each one takes the
// place of the least counted spell), with the reports asked for as the
// server asks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/spell.h"

namespace {

void OneClientAgainAndAgain(benchmark::State& state) {
  tav::SpellTable table(tav::SpellTable::Limits{});
  double t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.note("请求被拒 400", "203.0.113.7", t));
    t += 0.0001;
  }
}
BENCHMARK(OneClientAgainAndAgain);

void NewAddressesKeepTheTableFull(benchmark::State& state) {
  tav::SpellTable table(tav::SpellTable::Limits{});
  std::vector<std::string> addresses;
  for (int i = 0; i < 65536; ++i) {
    char group[8];
    std::snprintf(group, sizeof group, "%x", i);
    addresses.push_back(std::string("2001:db8:") + group + "::1");
  }
  double t = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.note("401 Unauthorized", addresses[i++ % addresses.size()], t));
    t += 0.0001;
    if (i % 10000 == 0) benchmark::DoNotOptimize(table.due(t));
  }
}
BENCHMARK(NewAddressesKeepTheTableFull);

}  // namespace

BENCHMARK_MAIN();
