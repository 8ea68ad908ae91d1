// Throughput of the workspace state route (GET /api/state) through the
// request handler, on an empty workspace and on one with 1,000 answered
// samples, each request a fresh exchange as on a connection thread. The
// database scope's connection set-up dominated this route before idle
// connections were reused.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "server/handler.h"
#include "server/testing/fake_stream.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace {

using tav::Json;
namespace db = tav::db;

// A workspace under a fresh directory; with `samples`, a project with one
// job, 50 questions and that many answered samples.
std::int64_t workspace(const std::filesystem::path& dir, int samples) {
  db::set_root(dir);
  db::initialize();
  return db::db(true, [&](db::Conn& c) -> std::int64_t {
    std::int64_t p = db::one(c, "SELECT id FROM project ORDER BY id LIMIT 1")["id"];
    if (samples == 0) return p;
    std::int64_t job = c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
                                 {p, "基线", "t1", 1700000000, "{}", "{}"})
                           .lastrowid();
    std::vector<std::int64_t> questions;
    for (int q = 0; q < 50; ++q)
      questions.push_back(c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,?,?,?)",
                                    {p, "哪款会议设备更适合中型会议室？" + std::to_string(q), "q" + std::to_string(q),
                                     "[]", "[]", ""})
                              .lastrowid());
    std::string answer;
    while (answer.size() < 2000) answer += "在选择会议设备时，需要综合考虑会议室面积、参会人数与预算。";
    for (int i = 0; i < samples; ++i)
      c.execute("INSERT INTO sample(job,q,platform,model,round,due,state,config,at,answer,body) "
                "VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                {job, questions[static_cast<std::size_t>(i % 50)], "openai", "model-" + std::to_string(i / 50 % 4),
                 i / 200, 1700000000 + i, "done", "{}", 1700000000 + i, answer, answer});
    return p;
  });
}

void BM_StateRoute(benchmark::State& st) {
  tav::testing::TempDir dir;
  std::int64_t p = workspace(dir.path(), static_cast<int>(st.range(0)));
  auto state = std::make_shared<tav::server::ServerState>();
  tav::server::Handler handler(state);
  const std::string request =
      "GET /api/state?p=" + std::to_string(p) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto _ : st) {
    tav::testing::FakeStream stream(request);
    tav::server::Exchange ex(stream, "127.0.0.1", 1);
    ex.read_request();
    handler.do_GET(ex);
    if (stream.output.rfind("HTTP/1.0 200", 0) != 0) {
      st.SkipWithError(stream.output.substr(0, 200).c_str());
      break;
    }
    benchmark::DoNotOptimize(stream.output);
  }
  st.SetItemsProcessed(st.iterations());
  db::drain_pool();
}
BENCHMARK(BM_StateRoute)->Arg(0)->Arg(1000)->ArgName("samples")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
