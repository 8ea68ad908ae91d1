// The report export rows of a year's workspace: 20,000 answered samples of a
// project whose job snapshots hold 60 entities, 6 lines, 400 questions and
// 24 sites, each sample with a 3,000-character answer naming brands, eight
// claims and fourteen sources. One iteration is one batch of 40 ids as the
// browser sends them, with its dashboard cursor; the counter gives the time
// per exported sample.
#include <benchmark/benchmark.h>

#include "store/db.h"
#include "tests/support/testing.h"
#include "views/dashboard.h"
#include "views/report.h"
#include "views/testing/report_workspace.h"

namespace {

using tav::Json;
namespace db = tav::db;

constexpr int SAMPLES = 20000;
constexpr int JOBS = 60;
constexpr int QUESTIONS = 400;
constexpr int BATCH = 40;

struct Workspace {
  tav::testing::TempDir dir;
  std::int64_t p = 0;
  std::vector<std::int64_t> ids;
};

Workspace& workspace() {
  static Workspace* w = [] {
    auto* ws = new Workspace;
    ws->p = tav::testing::bench_project(ws->dir.path());
    db::db(true, [&](db::Conn& c) {
      std::int64_t p = ws->p;
      auto [questions, snapshot] = tav::testing::plant_catalogue(c, p, 59, 24, QUESTIONS, "[1,4]");
      std::string answer = "1. 阿尔法：推荐阿尔法与实体3。\n2. 实体6：价格更低。\n";
      while (answer.size() < 3000) answer += "在选择会议设备时，阿尔法与实体3各有所长，需要综合考虑会议室面积与预算。";
      Json claims = Json::array();
      for (int k = 0; k < 8; ++k)
        claims.push_back(Json{{"id", 1 + 3 * (k % 4)}, {"quote", "阿尔法"}, {"action", k % 3 ? "明确推荐" : "待判"},
                              {"tone", k % 2 ? "正向" : "待判"}, {"evidence", "推荐阿尔法与实体3。"}});
      Json refs = Json::array();
      for (int k = 0; k < 14; ++k)
        refs.push_back(Json{{"url", "https://site" + std::to_string(k) + ".example/a/" + std::to_string(k)}, {"cited", k % 2 == 0}});
      std::int64_t sample = 0;
      for (int j = 0; j < JOBS; ++j) {
        std::int64_t job = c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
                                     {p, "任务" + std::to_string(j), "t" + std::to_string(j), 1700000000 + j,
                                      R"({"rounds":3,"groups":[{"account":1,"models":["m"]}]})", snapshot})
                              .lastrowid();
        for (int i = 0; i < SAMPLES / JOBS; ++i, ++sample)
          ws->ids.push_back(
              c.execute("INSERT INTO sample(job,q,account,platform,model,round,due,state,config,at,answer,body,refs,"
                        "claims,known) VALUES(?,?,1,'deepseek','m',?,?,'done','{}',?,?,?,?,?,1)",
                        {job, questions[static_cast<std::size_t>(sample % QUESTIONS)], i / QUESTIONS, 1700000000 + sample,
                         1700000000 + sample, answer, answer, db::dump(refs), db::dump(claims)})
                  .lastrowid());
      }
    });
    return ws;
  }();
  return *w;
}

// Batches as the browser sends them: 40 ids in the order of its list, every
// batch with the cursor the export started from, walking through the year.
void BM_ExportRows(benchmark::State& st) {
  Workspace& w = workspace();
  const std::string cursor = db::db(false, [&](db::Conn& c) { return tav::dashboard::cursor(c, w.p, std::nullopt).first; });
  std::size_t at = 0, rows = 0;
  for (auto _ : st) {
    Json ids = Json::array();
    for (int k = 0; k < BATCH; ++k) ids.push_back(w.ids[(at + static_cast<std::size_t>(k)) % w.ids.size()]);
    at += BATCH;
    Json out = tav::report::export_rows(Json{{"p", w.p}, {"ids", std::move(ids)}, {"cursor", cursor}});
    rows += out["items"].size();
    benchmark::DoNotOptimize(out);
  }
  st.counters["per_sample"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
