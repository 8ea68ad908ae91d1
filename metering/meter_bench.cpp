// Admission and settlement over a realistic meter: 50 connections, each with
// running tickets and a few hundred settled ones in and around the current
// tokens-per-minute window, and one capped job with thousands of tickets.
// Every write runs inside a savepoint that is rolled back, so each iteration
// sees the same tables.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/clock.h"
#include "metering/meter.h"
#include "tests/support/testing.h"

namespace tav {
namespace {

constexpr int ACCOUNTS = 50;
constexpr int RUNNING_PER_ACCOUNT = 8;
constexpr int SETTLED_PER_ACCOUNT = 400;
constexpr std::int64_t NOW = 1800000000;

struct World {
  testing::TempDir dir;
  std::int64_t job = 0;
  std::int64_t running_ticket = 0;
  Json limits = Json{{"rpm", 600}, {"concurrency", 8}, {"fail", 5}, {"qps", 2}, {"tpm", 100000000}};
  Json config = json::parse(
      R"({"model":"m","mode":"auto","thinking":"on","prices":{"input":2,"output":8,"search":0.01,)"
      R"("reasoning":16,"reason_mode":"separate_in_output"}})");

  World() {
    clock::set_for_test([] { return NOW * 1000000000; });
    db::set_root(dir.path());
    db::initialize();
    db::db(true, [&](db::Conn& c) {
      c.execute("INSERT INTO project(name,brand,created) VALUES('P','B',0)");
      std::int64_t p = c.lastrowid();
      c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','t',0,'{}','{}')", {p});
      job = c.lastrowid();
      c.execute("INSERT INTO job_limit VALUES(?,1000000)", {job});
      std::string usage = db::dump(json::parse(
          R"({"prompt_tokens":900,"completion_tokens":700,"search_calls":2,"search_basis":"reported","charge":null})"));
      for (int a = 1; a <= ACCOUNTS; ++a) {
        c.execute("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(?,'A','compatible','','[]',?,'{}')",
                  {a, db::dump(limits)});
        for (int i = 0; i < RUNNING_PER_ACCOUNT + SETTLED_PER_ACCOUNT; ++i) {
          bool running = i < RUNNING_PER_ACCOUNT;
          // Settled tickets spread over the last four minutes; a quarter in the window.
          std::int64_t created = NOW - (i * 240 / SETTLED_PER_ACCOUNT);
          c.execute(
              "INSERT INTO request_cost(account,job,kind,reserve,settled,state,usage,created) "
              "VALUES(?,?,'采样',0.01,?,?,?,?)",
              {a, i % 10 == 0 ? Json(job) : Json(), running ? Json() : Json(0.004), running ? "running" : "done",
               running ? "{}" : usage, created});
          std::int64_t t = c.lastrowid();
          c.execute("INSERT INTO request_profile VALUES(?,'m','auto','on',?)", {t, running ? 2580 : 1600});
          if (running) running_ticket = t;
        }
      }
    });
  }
};

World& world() {
  static World w;
  return w;
}

// A write transaction held for the whole benchmark; each iteration's writes
// are undone by a savepoint.
struct Writer {
  db::Conn c{db::database_path()};
  Writer() { c.execute("BEGIN IMMEDIATE"); }
  ~Writer() { c.rollback(); }
  template <class F>
  void undone(F&& body) {
    c.execute("SAVEPOINT bench");
    body();
    c.execute("ROLLBACK TO bench");
    c.execute("RELEASE bench");
  }
};

void BM_Interval(benchmark::State& state) {
  const Json& limits = world().limits;
  for (auto _ : state) benchmark::DoNotOptimize(meter::interval(limits));
}
BENCHMARK(BM_Interval);

void BM_ConcurrencyCount(benchmark::State& state) {
  World& w = world();
  db::Conn c(db::database_path());
  std::int64_t a = 0;
  for (auto _ : state) {
    auto cur = c.execute("SELECT count(*) FROM request_cost WHERE account=? AND state='running'", {a % ACCOUNTS + 1});
    cur.next();
    benchmark::DoNotOptimize(cur[0]);
    ++a;
  }
  (void)w;
}
BENCHMARK(BM_ConcurrencyCount);

void BM_QuotaReady(benchmark::State& state) {
  World& w = world();
  db::Conn c(db::database_path());
  std::int64_t a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(meter::quota_ready(c, a % ACCOUNTS + 1, w.limits, w.config, 120, double(NOW)));
    ++a;
  }
}
BENCHMARK(BM_QuotaReady);

// Argument 1: a call charged to the capped job (the budget test sums its
// 2,040 tickets); 0: a call outside any job.
void BM_Reserve(benchmark::State& state) {
  World& w = world();
  Writer writer;
  std::optional<std::int64_t> job;
  if (state.range(0)) job = w.job;
  std::int64_t a = 0;
  for (auto _ : state) {
    writer.undone([&] {
      benchmark::DoNotOptimize(
          meter::reserve(writer.c, a % ACCOUNTS + 1, job, std::nullopt, meter::SAMPLING, w.config, 120));
    });
    ++a;
  }
}
BENCHMARK(BM_Reserve)->Arg(1)->Arg(0);

// The whole admission of one call as the sampling queue runs it.
void BM_Admission(benchmark::State& state) {
  World& w = world();
  Writer writer;
  std::int64_t a = 0;
  for (auto _ : state) {
    writer.undone([&] {
      std::int64_t account = a % ACCOUNTS + 1;
      benchmark::DoNotOptimize(meter::interval(w.limits));
      auto cur = writer.c.execute("SELECT count(*) FROM request_cost WHERE account=? AND state='running'", {account});
      cur.next();
      benchmark::DoNotOptimize(cur[0]);
      benchmark::DoNotOptimize(meter::quota_ready(writer.c, account, w.limits, w.config, 120, double(NOW)));
      benchmark::DoNotOptimize(meter::reserve(writer.c, account, w.job, std::nullopt, meter::SAMPLING, w.config, 120));
    });
    ++a;
  }
}
BENCHMARK(BM_Admission);

void BM_Finish(benchmark::State& state) {
  World& w = world();
  Writer writer;
  Json details = json::parse(
      R"({"usage":{"prompt_tokens":1000,"completion_tokens":3000,"reasoning_tokens":2000,"search_basis":"reported",)"
      R"("search_calls":2},"actual":"m-1","net":"yes","reasoning_trace":"…"})");
  for (auto _ : state) {
    writer.undone([&] { meter::finish(writer.c, w.running_ticket, w.config, details, "done"); });
  }
}
BENCHMARK(BM_Finish);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
