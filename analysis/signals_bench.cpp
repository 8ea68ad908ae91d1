// Cost of one alert evaluation: a project with 40 entities and 20,000 done
// answers in the window, each with five claims over those entities and four
// topics in mixed tones. Reports evaluations per second (the write lock is
// held for the whole of one).
#include <benchmark/benchmark.h>

#include "analysis/signals.h"
#include "catalog/catalog.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace {

using tav::Json;
namespace db = tav::db;

constexpr int ENTITIES = 40;
constexpr int ANSWERS = 20000;

void BM_Evaluate(benchmark::State& state) {
  tav::testing::TempDir dir;
  db::set_root(dir.path());
  db::initialize();
  std::int64_t p = tav::catalog::project_create({{"name", "基准"}, {"brand", "基准品牌"}})["id"].get<std::int64_t>();
  db::db(true, [&](db::Conn& c) {
    std::vector<std::int64_t> ids;
    for (int e = 0; e < ENTITIES; ++e)
      ids.push_back(c.execute("INSERT INTO entity(p,kind,side,name) VALUES(?,?,?,?)",
                              {p, "brand", "rival", "品牌" + std::to_string(e)})
                        .lastrowid());
    std::int64_t q = c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'q','q','[]','[]','t')", {p})
                         .lastrowid();
    std::int64_t j = c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','t',0,'{}','{}')", {p})
                         .lastrowid();
    const char* tones[] = {"正向", "中性", "负向", "混合", "待判"};
    const char* topics[] = {"", "价格", "售后", "质量"};
    std::int64_t now = db::now();
    for (int a = 0; a < ANSWERS; ++a) {
      Json claims = Json::array();
      for (int k = 0; k < 5; ++k)
        claims.push_back({{"id", ids[(a * 7 + k * 13) % ENTITIES]}, {"choices", Json::array()}, {"start", k * 10},
                          {"end", k * 10 + 2}, {"tone", tones[(a + k) % 5]}, {"topic", topics[(a / 3 + k) % 4]},
                          {"method", "词表"}});
      c.execute("INSERT INTO sample(job,q,platform,model,round,due,state,config,at,claims) VALUES(?,?,?,?,?,?,?,?,?,?)",
                {j, q, "p", "m", a, 0, "done", "{}", now - a % 3600, db::dump(claims)});
    }
    c.execute("INSERT INTO alert_rule VALUES(?,1,5,30,7,24)", {p});
  });
  for (auto _ : state) tav::signals::evaluate(p);
  state.SetItemsProcessed(state.iterations() * ANSWERS);
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
