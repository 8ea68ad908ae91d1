// Cost of the dashboard cache's hot paths on a database made by start-up:
// project_rows over 64-sample batches of done samples (2 to 8 KB answers,
// a 200-entity catalogue), a fresh answer's payload stored in its writer's
// transaction (built there, or prepared before it and checked there; the
// counter in_write_us is the time inside the write transaction), and one
// state poll's cursor plus encoded feed on a 100k-sample project with 0 and
// with 100 changed samples; and what a new server process does before its
// first full state: the plan table read back, the full feed planned from it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <random>

#include "analysis/evidence.h"
#include "catalog/catalog.h"
#include "tests/support/testing.h"
#include "views/dashboard.h"

namespace {

using tav::Json;
namespace db = tav::db;
namespace dash = tav::dashboard;

constexpr int DONE_SAMPLES = 640;
constexpr int BIG_PROJECT = 100000;

struct Data {
  tav::testing::TempDir dir;
  std::int64_t p = 0, big = 0;
  std::vector<std::int64_t> done;
};

std::int64_t insert(db::Conn& c, const std::string& sql, const db::Args& args) {
  return c.execute(sql, args).lastrowid();
}

// A 2-8 KB answer that names catalogue entities in list lines and prose.
std::string answer(std::mt19937& rng, const std::vector<std::string>& names) {
  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  std::uniform_int_distribution<std::size_t> size(2000, 8000);
  std::string body = "## 推荐清单\n";
  const std::size_t target = size(rng);
  int n = 1;
  while (body.size() < target) {
    body += std::to_string(n++) + ". " + names[pick(rng)] + "：续航出色，做工扎实，适合日常办公与差旅使用。";
    body += "与 " + names[pick(rng)] + " 相比价格更低，售后网点覆盖更广，参考 https://site" +
            std::to_string(n % 7) + ".example/review/" + std::to_string(n) + " 。\n";
  }
  return body + "\n综合来看首选 " + names[0] + "。\n";
}

Data& data() {
  static Data d;
  static bool made = [] {
    db::set_root(d.dir.path());
    db::initialize();
    db::db(true, [&](db::Conn& c) {
      std::mt19937 rng(7);
      d.p = insert(c, "INSERT INTO project(name,brand,created) VALUES('基准','阿尔法',0)", {});
      std::vector<std::int64_t> lines, own_brands;
      for (int i = 0; i < 10; ++i)
        lines.push_back(insert(c, "INSERT INTO line(p,name) VALUES(?,?)", {d.p, "产品线" + std::to_string(i)}));
      std::vector<std::string> names;
      for (int i = 0; i < 200; ++i) {
        const bool brand = i % 5 == 0;
        const bool own = i < 100;
        std::string name = (own ? "阿尔法" : "贝塔") + std::string(brand ? "品牌" : "型号") + std::to_string(i);
        Json parent = !brand && !own_brands.empty() ? Json(own_brands.back()) : Json();
        std::int64_t id = insert(c, "INSERT INTO entity(p,kind,side,name,line,parent) VALUES(?,?,?,?,?,?)",
                                 {d.p, brand ? "brand" : "model", own ? "own" : "rival", name, lines[i % 10],
                                  own ? parent : Json()});
        if (brand && own) own_brands.push_back(id);
        names.push_back(name);
      }
      for (int i = 0; i < 7; ++i)
        insert(c, "INSERT INTO site(p,url,type,owner,target,period,due) VALUES(?,?,'page','自有',?,86400,0)",
               {d.p, "https://site" + std::to_string(i) + ".example/", i % 2});
      std::vector<std::int64_t> questions;
      for (int i = 0; i < 20; ++i)
        questions.push_back(insert(c, "INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,?,'[]','选购')",
                                   {d.p, "问题" + std::to_string(i), "问题" + std::to_string(i),
                                    "[" + std::to_string(lines[i % 10]) + "]"}));
      Json snap = tav::catalog::snapshot(c, d.p);
      std::int64_t job = insert(c, "INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','t',0,'{}',?)",
                                {d.p, db::dump(snap)});
      for (int i = 0; i < DONE_SAMPLES; ++i) {
        std::string body = answer(rng, names);
        Json claims = tav::evidence::local_claims(body, snap["entities"]);
        Json refs = Json::array();
        for (int k = 0; k < 4; ++k)
          refs.push_back({{"url", "https://site" + std::to_string(k) + ".example/review/" + std::to_string(k)},
                          {"cited", true}});
        d.done.push_back(insert(
            c,
            "INSERT INTO sample(job,q,platform,model,round,due,state,config,at,body,claims,refs,known,info) "
            "VALUES(?,?,'deepseek','m',?,0,'done','{\"mode\":\"auto\"}',?,?,?,?,1,'{\"outcome\":\"answer\"}')",
            {job, questions[i % 20], i, 1000 + i, body, db::dump(claims), db::dump(refs)}));
      }
      // The big project: 100k stored payloads of realistic size.
      std::string stored = db::dump(dash::project_rows(c, {d.done[0]})[d.done[0]]);
      d.big = insert(c, "INSERT INTO project(name,brand,created) VALUES('大项目','阿尔法',0)", {});
      std::int64_t big_q = insert(c, "INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'q','q','[]','[]','')",
                                  {d.big});
      std::int64_t big_job = insert(
          c, "INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','t',0,'{}',?)", {d.big, db::dump(snap)});
      std::vector<db::Args> rows;
      for (int i = 0; i < BIG_PROJECT; ++i) rows.push_back({big_job, big_q, i, i});
      c.executemany("INSERT INTO sample(job,q,platform,model,round,due,state,config,at) "
                    "VALUES(?,?,'deepseek','m',?,0,'done','{}',?)",
                    rows);
      c.execute("UPDATE dashboard_sample SET payload=? WHERE p=?", {stored, d.big});
    });
    return true;
  }();
  (void)made;
  return d;
}

void BM_ProjectRows64(benchmark::State& state) {
  Data& d = data();
  std::size_t at = 0;
  for (auto _ : state) {
    std::vector<std::int64_t> ids(d.done.begin() + at, d.done.begin() + at + 64);
    at = (at + 64) % d.done.size();
    db::db(false, [&](db::Conn& c) { benchmark::DoNotOptimize(dash::project_rows(c, ids)); });
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

// A fresh answer stored as the sampling attempt stores it: the sample row
// and its payload in one write transaction, the payload either built there
// or prepared in a read transaction before it.
void fresh_answer(benchmark::State& state, bool prepared) {
  Data& d = data();
  struct Fresh {
    std::int64_t sid;
    tav::evidence::Parsed ev;
    tav::dashboard::Answered answered;
  };
  std::vector<Fresh> fresh;
  db::db(false, [&](db::Conn& c) {
    for (std::size_t i = 0; i < 64; ++i) {
      Json row = db::one(c, "SELECT s.id,s.body,q.body AS question,j.snapshot FROM sample s JOIN question q ON "
                            "q.id=s.q JOIN job j ON j.id=s.job WHERE s.id=?",
                         {d.done[i]});
      tav::evidence::Parsed ev = tav::evidence::parse(row["body"].get<std::string>(), row["question"].get<std::string>(),
                                                      Json::array(), db::read(row["snapshot"]), true);
      dash::Answered a{"done", 2000, "m-2", tav::evidence::dump(ev.claims), tav::evidence::dump(ev.links), ev.body,
                       R"({"outcome":"answer","net":"off"})", ev.known, row["snapshot"]};
      fresh.push_back(Fresh{d.done[i], std::move(ev), std::move(a)});
    }
  });
  std::size_t at = 0;
  double in_write = 0;
  for (auto _ : state) {
    const Fresh& f = fresh[at];
    at = (at + 1) % fresh.size();
    std::optional<dash::Prepared> ready;
    if (prepared) ready = db::db(false, [&](db::Conn& c) { return dash::prepare(c, f.sid, f.answered, &f.ev); });
    auto start = std::chrono::steady_clock::now();
    db::db(true, [&](db::Conn& c) {
      const dash::Answered& a = f.answered;
      c.execute("UPDATE sample SET state=?,at=?,actual=?,body=?,refs=?,known=?,claims=?,info=? WHERE id=?",
                {a.state, a.at, a.actual, a.body, a.refs, a.known ? 1 : 0, a.claims, a.info, f.sid});
      if (ready)
        dash::save(c, *ready, &f.ev);
      else
        dash::save(c, f.sid, f.ev);
    });
    in_write += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["in_write_us"] = in_write / static_cast<double>(state.iterations());
}

void BM_FreshAnswerBuiltInTransaction(benchmark::State& state) { fresh_answer(state, false); }
void BM_FreshAnswerPrepared(benchmark::State& state) { fresh_answer(state, true); }

// One state poll: cursor then the encoded feed from the cursor's delta.
void poll(benchmark::State& state, std::int64_t changed) {
  Data& d = data();
  std::string token = db::db(false, [&](db::Conn& c) {
    auto [now, delta] = dash::cursor(c, d.big, std::nullopt);
    // The same token as it stood `changed` sample changes ago.
    auto last = now.rfind(':'), third = now.rfind(':', now.rfind(':', last - 1) - 1);
    auto fourth = now.find(':', third + 1);
    std::int64_t rev = std::stoll(now.substr(third + 1, fourth - third - 1));
    return now.substr(0, third + 1) + std::to_string(rev - changed) + now.substr(fourth);
  });
  std::size_t bytes = 0;
  for (auto _ : state) {
    db::db(false, [&](db::Conn& c) {
      auto [now, delta] = dash::cursor(c, d.big, token);
      if (!delta) state.SkipWithError("no delta");
      auto feed = dash::samples(c, d.big, delta ? delta->sample : 0, true);
      bytes = feed.encoded.size();
      benchmark::DoNotOptimize(feed);
    });
  }
  state.counters["feed_bytes"] = static_cast<double>(bytes);
}

void BM_CursorAndFeed100k_0Changed(benchmark::State& state) { poll(state, 0); }
void BM_CursorAndFeed100k_100Changed(benchmark::State& state) { poll(state, 100); }

// What a new server process does before its first full state: the plan
// table of the 100k project read back (kept by an earlier one), then the
// full feed's plan from it, which is all its first byte waits on.
void BM_KnownTable100k(benchmark::State& state) {
  Data& d = data();
  tav::testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "known";
  dash::reset_for_test();
  db::db(false, [&](db::Conn& c) { dash::learn(c, d.big, 0, std::numeric_limits<std::int64_t>::max()); });
  std::size_t rows = dash::save_known(path).value_or(0);
  if (rows == 0) {
    state.SkipWithError(("no table to keep: " + std::to_string(dash::known_count()) + " rows known").c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    dash::reset_for_test();
    state.ResumeTiming();
    rows = db::db(false, [&](db::Conn& c) { return dash::load_known(c, path, dash::epoch(c)).value_or(0); });
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_FullPlan100kFromKnownTable(benchmark::State& state) {
  Data& d = data();
  db::db(false, [&](db::Conn& c) { dash::learn(c, d.big, 0, std::numeric_limits<std::int64_t>::max()); });
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    db::db(false, [&](db::Conn& c) {
      const dash::FeedStream feed = dash::stream(c, d.big, 0);
      bytes = feed.size();
      benchmark::DoNotOptimize(bytes);
    });
  }
  state.counters["feed_MB"] = static_cast<double>(bytes) / 1e6;
}

BENCHMARK(BM_ProjectRows64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshAnswerBuiltInTransaction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshAnswerPrepared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CursorAndFeed100k_0Changed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CursorAndFeed100k_100Changed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KnownTable100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullPlan100kFromKnownTable)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
