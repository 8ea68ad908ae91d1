// Cost of one full demo create, which every preview start (and every fresh
// data directory) pays inside its start-up transaction: tav::demo::seed on an
// empty in-memory database with the whole schema, and the same followed by
// the portfolio additions and the label correction, as start-up runs them.
#include <benchmark/benchmark.h>

#include "demo/calvix.h"
#include "demo/demo.h"
#include "tests/support/testing.h"

namespace {

using tav::Json;

// The schema statements of a database made by start-up.
const std::vector<std::string>& schema() {
  static const std::vector<std::string> statements = [] {
    tav::testing::TempDir dir;
    tav::db::set_root(dir.path());
    tav::db::initialize();
    std::vector<std::string> out;
    tav::db::db(false, [&](tav::db::Conn& c) {
      auto cur = c.execute(
          "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
          "ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 ELSE 2 END, rowid");
      while (cur.next()) out.push_back(cur[0].get<std::string>() + ";");
    });
    return out;
  }();
  return statements;
}

void run(benchmark::State& state, bool portfolio) {
  const auto& statements = schema();
  for (auto _ : state) {
    state.PauseTiming();
    tav::db::Conn c(":memory:");
    for (const auto& s : statements) c.executescript(s);
    c.execute("INSERT OR IGNORE INTO dashboard_context VALUES(1,'e',0)");
    c.execute("BEGIN IMMEDIATE");
    state.ResumeTiming();
    tav::demo::seed(c);
    if (portfolio) {
      tav::calvix::seed(c);
      tav::calvix::correct_example_labels(c);
    }
    state.PauseTiming();
    c.rollback();
    state.ResumeTiming();
  }
}

void BM_DemoCreate(benchmark::State& state) { run(state, false); }
void BM_DemoCreateWithPortfolio(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_DemoCreate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemoCreateWithPortfolio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
