// The claims of the two pools over realistic queues: acquire over 50
// connections with 100,000 queued samples (claims per second, and the cost
// of an idle poll when every connection is at its concurrency limit), and
// take_judge over 100,000 queued judge tasks (a claim, and an idle poll
// while every judge connection is occupied).
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/clock.h"
#include "sampling/queue/queue.h"
#include "tests/support/testing.h"

namespace tav {
namespace {

constexpr int ACCOUNTS = 50;
constexpr int SAMPLES = 100000;
constexpr int TASKS = 100000;
constexpr int JUDGES = 4;
constexpr std::int64_t NOW = 1800000000;
constexpr std::int64_t FIRST_ID = 10000000;

// The wall clock from NOW on, running with real time.
void running_clock() {
  auto start = std::chrono::steady_clock::now();
  clock::set_for_test([start] {
    return NOW * 1000000000 +
           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  });
}

// One project, one question, one job, `accounts` connections with `limits`.
struct Base {
  testing::TempDir dir;
  std::int64_t p = 0, q = 0, job = 0;

  void open(const Json& limits) {
    db::set_root(dir.path());
    db::initialize();
    db::db(true, [&](db::Conn& c) {
      c.execute("INSERT INTO project(name,brand,created) VALUES('P','B',0)");
      p = c.lastrowid();
      c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'哪款好？','q','[]','[]','')", {p});
      q = c.lastrowid();
      c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','bench',0,'{}','{}')", {p});
      job = c.lastrowid();
      for (int a = 0; a < ACCOUNTS; ++a) {
        c.execute(
            "INSERT INTO account(name,kind,base,models,limits,prices) VALUES('A','compatible','b','[\"m\"]',?,'{}')",
            {db::dump(limits)});
      }
    });
  }
  void use() const { db::set_root(dir.path()); }
};

// 100,000 queued samples spread over the connections and the last day.
struct SamplingWorld : Base {
  explicit SamplingWorld(const Json& limits) {
    open(limits);
    db::db(true, [&](db::Conn& c) {
      std::vector<db::Args> rows;
      for (int i = 0; i < SAMPLES; ++i) {
        rows.push_back(
            {job, q, 1 + i % ACCOUNTS, i, NOW - 86400 + (i * 7919) % 86400, R"({"connection":{"id":1},"model":"m"})"});
      }
      c.executemany(
          "INSERT INTO sample(job,q,account,platform,model,round,due,state,config) "
          "VALUES(?,?,?,'c','m',?,?,'queued',?)",
          rows);
    });
  }
};

void BM_AcquireClaim(benchmark::State& state) {
  // Calls are spaced by microseconds and never limited by concurrency, so
  // every iteration claims one sample.
  static SamplingWorld world(Json{{"rpm", 600000000}, {"concurrency", 100000000}, {"fail", 5}});
  world.use();
  running_clock();
  std::int64_t claimed = 0;
  for (auto _ : state) {
    auto task = queue::acquire();
    if (!task) state.SkipWithError("nothing claimed");
    ++claimed;
  }
  state.counters["claims/s"] = benchmark::Counter(double(claimed), benchmark::Counter::kIsRate);
  clock::set_for_test(nullptr);
}
BENCHMARK(BM_AcquireClaim)->Unit(benchmark::kMicrosecond)->Iterations(3000);

// Every connection has due work but all its calls are open.
struct IdleWorld : SamplingWorld {
  IdleWorld() : SamplingWorld(Json{{"rpm", 60}, {"concurrency", 8}, {"fail", 5}}) {
    db::db(true, [&](db::Conn& c) {
      for (int a = 1; a <= ACCOUNTS; ++a) {
        for (int i = 0; i < 8; ++i) {
          c.execute("INSERT INTO request_cost(account,job,kind,reserve,state,created) VALUES(?,?,'采样',0,'running',?)",
                    {a, job, NOW});
        }
      }
    });
  }
};

void BM_AcquireIdlePoll(benchmark::State& state) {
  static IdleWorld world;
  world.use();
  clock::set_for_test([] { return NOW * 1000000000; });
  for (auto _ : state) {
    if (queue::acquire()) state.SkipWithError("claimed");
  }
  clock::set_for_test(nullptr);
}
BENCHMARK(BM_AcquireIdlePoll)->Unit(benchmark::kMicrosecond);

// 100,000 done samples with queued judge tasks, judged by JUDGES
// connections (the project's judge and frozen job policies).
struct JudgeWorld : Base {
  JudgeWorld() {
    open(Json{{"rpm", 60}, {"concurrency", 1}, {"fail", 5}});
    db::db(true, [&](db::Conn& c) {
      c.execute("UPDATE project SET judge=1,judge_model='m' WHERE id=?", {p});
      std::vector<std::int64_t> jobs{job};
      for (int j = 2; j <= JUDGES; ++j) {
        c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j',?,0,?,'{}')",
                  {p, "bench" + std::to_string(j), db::dump(Json{{"judgePolicy", {{"connection", {{"id", j}}}}}})});
        jobs.push_back(c.lastrowid());
      }
      std::vector<db::Args> samples, tasks;
      for (int i = 0; i < TASKS; ++i) {
        // Ids above the demo project's samples.
        samples.push_back({FIRST_ID + i, jobs[i % JUDGES], q, i, "{}"});
        tasks.push_back({FIRST_ID + i, NOW - 3600 + (i * 7919) % 3600});
      }
      c.executemany(
          "INSERT INTO sample(id,job,q,account,platform,model,round,due,state,config) "
          "VALUES(?,?,?,1,'c','m',?,0,'done',?)",
          samples);
      c.executemany("INSERT INTO judge_task(sample,state,due) VALUES(?,'queued',?)", tasks);
    });
  }
};

JudgeWorld& judge_world() {
  static JudgeWorld w;
  return w;
}

void BM_TakeJudgeClaim(benchmark::State& state) {
  judge_world().use();
  clock::set_for_test([] { return NOW * 1000000000; });
  for (auto _ : state) {
    auto task = queue::take_judge();
    if (!task) state.SkipWithError("nothing claimed");
    state.PauseTiming();
    // Ending the task frees its judge connection for the next claim.
    db::db(true,
           [&](db::Conn& c) { c.execute("UPDATE judge_task SET state='done' WHERE sample=?", {(*task)["sample"]}); });
    state.ResumeTiming();
  }
  clock::set_for_test(nullptr);
}
BENCHMARK(BM_TakeJudgeClaim)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_TakeJudgeIdlePoll(benchmark::State& state) {
  judge_world().use();
  clock::set_for_test([] { return NOW * 1000000000; });
  // One task of each judge connection claimed: nothing else may be taken.
  std::vector<Json> held;
  while (auto task = queue::take_judge()) held.push_back(*task);
  for (auto _ : state) {
    if (queue::take_judge()) state.SkipWithError("claimed");
  }
  db::db(true, [&](db::Conn& c) { c.execute("UPDATE judge_task SET state='queued' WHERE state='claimed'"); });
  clock::set_for_test(nullptr);
}
BENCHMARK(BM_TakeJudgeIdlePoll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
