// Launching the largest plan a job may hold: 20,000 samples (200 questions
// × 25 rounds × 4 versions in mode "all") on a connection with observed
// token history, priced, stored with its job, cap and queued samples. Each
// launch runs in a write transaction that is rolled back, so every
// iteration sees the same tables. Reports the process's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "base/clock.h"
#include "base/errors.h"
#include "sampling/plan.h"
#include "tests/support/testing.h"

namespace tav {
namespace {

constexpr std::int64_t NOW = 1800000000;

struct World {
  testing::TempDir dir;
  Json request;

  World() {
    clock::set_for_test([] { return NOW * 1000000000; });
    db::set_root(dir.path());
    db::initialize();
    db::db(true, [&](db::Conn& c) {
      c.execute("INSERT INTO project(name,brand,created) VALUES('P','B',0)");
      const std::int64_t p = c.lastrowid();
      Json questions = Json::array();
      for (int i = 0; i < 200; ++i) {
        std::string body = "第 " + std::to_string(i) + " 题：预算五千元以内，哪款降噪耳机通勤最合适？请列出推荐理由。";
        c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,'[]','[]','开放选型题')",
                  {p, body, body});
        questions.push_back(c.lastrowid());
      }
      c.execute(
          "INSERT INTO account(name,kind,base,models,limits,prices) VALUES('本地','ollama','http://127.0.0.1:11434',"
          "'[\"a\",\"b\",\"c\",\"d\"]','{\"pinned\":[\"a\"]}',"
          "'{\"input\":2,\"output\":8,\"reason_mode\":\"included\",\"by_model\":{\"b\":{\"input\":3}}}')");
      const std::int64_t acc = c.lastrowid();
      for (int i = 0; i < 30; ++i) {
        c.execute("INSERT INTO request_cost(account,kind,state,usage,created) VALUES(?,'采样','done',?,?)",
                  {acc, db::dump({{"prompt_tokens", 40 + i}, {"completion_tokens", 600 + 10 * i}}), NOW - i});
        c.execute("INSERT INTO request_profile VALUES(?,'a','off','default',0)", {c.lastrowid()});
      }
      request = {{"p", p},
                 {"questions", questions},
                 {"rounds", 25},
                 {"gap", 60},
                 {"token", "bench"},
                 {"budget", 500},
                 {"env", {{"language", "zh"}, {"region", "华东"}}},
                 {"groups", {{{"account", acc}, {"models", {"a", "b", "c", "d"}}, {"mode", "all"}}}}};
    });
  }
};

World& world() {
  static World w;
  return w;
}

struct Discard {};

void BM_Launch20000(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    try {
      db::db(true, [&](db::Conn& c) {
        Json reply = plan::save_plan(c, w.request, true);
        benchmark::DoNotOptimize(reply);
        throw Discard{};  // rolls the launch back
      });
    } catch (const Discard&) {
    }
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  state.counters["samples"] = 20000;
}
BENCHMARK(BM_Launch20000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Estimate20000(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    Json result = plan::plan(w.request, false);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Estimate20000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A group naming `n` versions (all but one unregistered), as long as a body
// allows at the largest argument: the refusal should cost time in
// proportion to n.
void BM_EstimateLongGroup(benchmark::State& state) {
  World& w = world();
  Json d = w.request;
  Json models = Json::array({"a"});
  for (std::int64_t i = 0; i < state.range(0); ++i) models.push_back("v" + std::to_string(1000000 + i));
  d["groups"][0]["models"] = models;
  for (auto _ : state) {
    try {
      plan::plan(d, false);
      state.SkipWithError("accepted");
    } catch (const ValueError&) {
    }
  }
}
BENCHMARK(BM_EstimateLongGroup)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
