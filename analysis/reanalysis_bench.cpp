// Uncatalogued names of one long clause: `n` recommendations of distinct
// names with no sentence end between them, so every accepted match lies in
// the same clause. Time per call should grow with n, not with n squared:
// compare the figures of the two sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/reanalysis.h"

namespace {

void BM_CandidatesOneClause(benchmark::State& state) {
  std::string body;
  for (std::int64_t i = 0; i < state.range(0); ++i) body += "推荐 Z" + std::to_string(100000 + i) + "，";
  const tav::Json entities = tav::Json::array({{{"name", "本品牌"}, {"aliases", "[]"}}});
  for (auto _ : state) benchmark::DoNotOptimize(tav::reanalysis::candidates(body, entities));
  std::size_t points = 0;
  for (unsigned char ch : body) points += (ch & 0xC0) != 0x80;
  state.counters["code_points"] = static_cast<double>(points);
}
BENCHMARK(BM_CandidatesOneClause)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
