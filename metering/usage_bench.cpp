// The usage and cost report over a realistic workspace: 100k settled cost
// tickets of 20 connections, a few routes and call kinds each, over 2000
// samples of 20 jobs with cached dashboard payloads for most of them, so
// that a brand filter takes both the payload and the snapshot path.
#include <benchmark/benchmark.h>

#include "metering/usage.h"
#include "tests/support/testing.h"

namespace tav {
namespace {

// Ticket i belongs to sample i % SAMPLES, so each sample carries 100000 / 2000 = 50 tickets.
constexpr int TICKETS = 100000;
constexpr int ACCOUNTS = 20;
constexpr int JOBS = 20;
constexpr int SAMPLES = 2000;
// A fixed clock instead of the current time: ticket i is created at NOW - i, so every run measures
// the same data.
constexpr std::int64_t NOW = 1800000000;

struct World {
  testing::TempDir dir;
  std::int64_t p = 0;

  World() {
    db::set_root(dir.path());
    db::initialize();
    // The ids that lastrowid returns feed the later inserts, so questions must precede jobs and
    // samples, and samples must precede tickets.
    db::db(true, [&](db::Conn& c) {
      c.execute("INSERT INTO project(name,brand,created) VALUES('P','B',0)");
      p = c.lastrowid();
      std::vector<std::int64_t> questions;
      Json snapshot_questions = Json::array();
      for (int i = 0; i < 50; ++i) {
        c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,'[]','[]','')",
                  {p, "问题" + std::to_string(i), "问题" + std::to_string(i)});
        questions.push_back(c.lastrowid());
        // Odd questions target brand 12 and even ones brand 13; the payloads below split the
        // samples between the brands in the same way.
        snapshot_questions.push_back(
            Json{{"id", questions.back()}, {"targets", i % 2 ? "[12]" : "[13]"}, {"lines", "[]"}});
      }
      const Json snapshot{{"entities", json::parse(R"([{"id":12,"kind":"brand","side":"own"},
                                                      {"id":13,"kind":"brand","side":"own"}])")},
                          {"questions", snapshot_questions}};
      std::vector<std::int64_t> jobs;
      for (int j = 0; j < JOBS; ++j) {
        c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j',?,0,'{}',?)",
                  {p, "t" + std::to_string(j), db::dump(snapshot)});
        jobs.push_back(c.lastrowid());
      }
      for (int a = 1; a <= ACCOUNTS; ++a)
        c.execute("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(?,?,'compatible','','[]','{}','{}')",
                  {a, "连接" + std::to_string(a)});
      std::vector<std::int64_t> samples;
      // The samples left without a payload are s = 0, 10, 20 and so on. They are even, so their
      // questions target 13: a filter on 12 has to consult the snapshot for them and then turns
      // them down.
      for (int s = 0; s < SAMPLES; ++s) {
        c.execute(
            "INSERT INTO sample(job,q,account,platform,model,round,due,state,config) VALUES(?,?,?,'api','m',?,0,'done','{}')",
            {jobs[s % JOBS], questions[s % questions.size()], 1 + s % ACCOUNTS, s});
        samples.push_back(c.lastrowid());
        // Nine in ten samples have their payload cached.
        Json payload = s % 10 ? Json{{"byBrand", Json{{s % 2 ? "12" : "13", Json::object()}}}} : Json();
        c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?",
                  {payload.is_null() ? Json() : Json(db::dump(payload)), samples.back()});
      }
      const char* routes[][3] = {{"m", "off", "default"}, {"m", "auto", "on"}, {"m-pro", "force", "off"}};
      for (int i = 0; i < TICKETS; ++i) {
        const int s = i % SAMPLES;
        const bool judge = i % 7 == 0;
        // The different moduli spread the combinations over many report rows. Where i % 3 is 0,
        // reasoning tokens, USD and the first route come together: i = 3 gives 120 reasoning
        // tokens, a custom USD charge and the route m, off, default.
        Json usage{{"prompt_tokens", 800 + i % 400},
                   {"completion_tokens", 600 + i % 900},
                   {"completion_tokens_details", Json{{"reasoning_tokens", i % 3 ? 0 : 120}}},
                   {"search_calls", i % 4},
                   {"search_basis", i % 5 ? "reported" : "trigger"},
                   {"requested_thinking", "default"},
                   {"returned_model", i % 2 ? "m-0601" : "m"},
                   {"charge", i % 11 ? Json{{"amount", 0.0042}, {"currency", i % 3 ? "CNY" : "USD"},
                                            {"basis", i % 13 ? "custom" : "provider"}}
                                      : Json()}};
        c.execute(
            "INSERT INTO request_cost(account,job,sample,kind,reserve,settled,state,usage,created) "
            "VALUES(?,?,?,?,0.01,0.004,?,?,?)",
            {1 + s % ACCOUNTS, jobs[s % JOBS], samples[s], judge ? "模型判定" : "采样",
             i % 50 ? "done" : "failed", db::dump(usage), NOW - i});
        const auto& r = routes[i % 3];
        // The arguments are evaluated before this insert runs, so lastrowid still names the ticket
        // just stored.
        c.execute("INSERT INTO request_profile VALUES(?,?,?,?,1400)", {c.lastrowid(), r[0], r[1], r[2]});
      }
    });
  }
};

// Built on the first call and then shared by both benchmarks, so the inserts are paid for once per
// process.
World& world() {
  static World w;
  return w;
}

void report(benchmark::State& state, std::int64_t brand) {
  // Fetching the world ahead of the loop keeps its construction out of the measured time.
  World& w = world();
  std::size_t rows = 0;
  for (auto _ : state) {
    Json out = db::db(false, [&](db::Conn& c) { return usage::records(c, w.p, 0, 0, brand); });
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = double(rows);
  // Throughput is stated in stored tickets, also when the filter leaves some of them out of the
  // sums.
  state.SetItemsProcessed(state.iterations() * TICKETS);
}

void BM_UsageReport(benchmark::State& state) { report(state, 0); }
// Brand 12 matches the 1000 odd samples, hence 50000 tickets. Another 10000, from the 200 samples
// without a payload, are fetched and then rejected through the snapshot.
void BM_UsageReportBrandFilter(benchmark::State& state) { report(state, 12); }

BENCHMARK(BM_UsageReport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsageReportBrandFilter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
