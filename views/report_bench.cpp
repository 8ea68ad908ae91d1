// The workspace state document on a generated workspace of 100,000 answered
// samples with stored payloads, 300 jobs with one cost ticket per sample, and
// a catalogue of 40 entities, 6 lines, 200 questions and 12 sites: the full
// form on a first poll, and the incremental form after 0 and after 100
// changed samples (the browser's constant poll).
#include <benchmark/benchmark.h>

#include "store/db.h"
#include "tests/support/testing.h"
#include "views/dashboard.h"
#include "views/report.h"
#include "views/testing/report_workspace.h"

namespace {

using tav::Json;
namespace db = tav::db;

// The remainder of the division goes to the first jobs: 100000 / 300 is 333 with 100 left over, so
// jobs 0 to 99 hold 334 samples and the other 200 hold 333.
constexpr int SAMPLES = 100000;
constexpr int JOBS = 300;
constexpr int QUESTIONS = 200;

struct Workspace {
  tav::testing::TempDir dir;
  std::int64_t p = 0;
  std::string payload;  // a real payload, reused with each sample's id
};

// The static is filled on the first call and shared by both benchmarks, so samples changed by one
// run stay changed for the next. The object is never deleted, so its temporary directory is not
// torn down while the database may still be in use.
Workspace& workspace() {
  static Workspace* w = [] {
    auto* ws = new Workspace;
    ws->p = tav::testing::bench_project(ws->dir.path());
    db::db(true, [&](db::Conn& c) {
      std::int64_t p = ws->p;
      auto [questions, snapshot] = tav::testing::plant_catalogue(c, p, 39, 12, QUESTIONS);
      // size() counts bytes: the sentence takes 100 in UTF-8, so the loop stops after 20 copies.
      std::string answer;
      while (answer.size() < 2000) answer += "在选择会议设备时，推荐阿尔法与实体3，需要综合考虑会议室面积与预算。";
      std::string claims = R"([{"id":1,"quote":"阿尔法","action":"明确推荐","tone":"正向","evidence":"推荐阿尔法"}])";
      std::string refs = R"([{"url":"https://site1.example/a","cited":true}])";
      std::int64_t sample = 0;
      for (int j = 0; j < JOBS; ++j) {
        std::int64_t job = c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
                                     {p, "任务" + std::to_string(j), "t" + std::to_string(j), 1700000000 + j,
                                      R"({"rounds":3,"groups":[{"account":1,"models":["m"]}]})", snapshot})
                              .lastrowid();
        for (int i = 0; i < SAMPLES / JOBS + (j < SAMPLES % JOBS ? 1 : 0); ++i, ++sample) {
          // Question and round come from the same counter: i = 199 is the last question of round 0
          // and i = 200 the first of round 1, so no job repeats a question within a round.
          // `sample` runs on across jobs, which gives each sample a later time than the one
          // before.
          std::int64_t sid =
              c.execute("INSERT INTO sample(job,q,account,platform,model,round,due,state,config,at,answer,body,refs,"
                        "claims,known) VALUES(?,?,1,'deepseek','m',?,?,'done','{}',?,?,?,?,?,1)",
                        {job, questions[static_cast<std::size_t>(i % QUESTIONS)], i / QUESTIONS, 1700000000 + sample,
                         1700000000 + sample, answer, answer, refs, claims})
                  .lastrowid();
          c.execute("INSERT INTO request_cost(account,job,sample,kind,settled,state,usage,created) "
                    "VALUES(1,?,?,'采样',0.01,'done','{\"prompt_tokens\":120,\"completion_tokens\":800}',0)",
                    {job, sid});
        }
      }
      std::int64_t first = db::one(c, "SELECT min(id) AS id FROM sample")["id"];
      ws->payload = db::dump(tav::dashboard::project_rows(c, {first}).at(first));
      // Every row gets the one payload with its own sample id put in. Were the payloads missing,
      // the background polls below would exceed WARMING_THRESHOLD and time the warming form
      // instead.
      c.execute("UPDATE dashboard_sample SET payload=json_set(?,'$.id',sample)", {ws->payload});
    });
    return ws;
  }();
  return *w;
}

std::string cursor_now(std::int64_t p) {
  return db::db(false, [&](db::Conn& c) { return tav::dashboard::cursor(c, p, std::nullopt).first; });
}

// Changes `n` samples the way a writer that saves their payloads does.
void change_samples(int n) {
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE sample SET error=error||'x' WHERE id IN (SELECT id FROM sample ORDER BY random() LIMIT ?)", {n});
    // Refills the payloads that are NULL after the update; 100 left missing would be above the
    // threshold of 64, and the poll would not be incremental.
    c.execute("UPDATE dashboard_sample SET payload=json_set(?,'$.id',sample) WHERE payload IS NULL",
              {workspace().payload});
  });
}

void BM_StateFull(benchmark::State& st) {
  Workspace& w = workspace();
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto doc = tav::report::state(w.p, std::nullopt, true, true);
    bytes = doc.samples.size();
    benchmark::DoNotOptimize(doc);
  }
  st.counters["sample_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateFull)->Unit(benchmark::kMillisecond);

void BM_StateIncremental(benchmark::State& st) {
  Workspace& w = workspace();
  const int changed = static_cast<int>(st.range(0));
  for (auto _ : st) {
    st.PauseTiming();
    // The cursor is taken before the change, so the changed samples are newer than it and fall
    // into the delta. Both steps stay outside the timing.
    std::string cursor = cursor_now(w.p);
    if (changed) change_samples(changed);
    st.ResumeTiming();
    auto doc = tav::report::state(w.p, cursor, true, true);
    // A full or warming reply would time other work under this benchmark's name, so the run is
    // reported as an error.
    if (doc.doc["delta"] != true) st.SkipWithError("not incremental");
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_StateIncremental)->Arg(0)->Arg(100)->ArgName("changed")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
