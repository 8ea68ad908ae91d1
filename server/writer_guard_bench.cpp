// The guard for every writer: each write action and import kind run on its
// largest legal input (2 MB bodies, 1.3 MB files of 500 rows with maximal
// alias and "适用型号" cells, the 20,000-sample plan, a plan group as long as
// a body allows, 180,000-character answers) while a second thread keeps
// sending small `post` actions. The longest a probing post waits for the
// write lock is the longest write-lock hold the action caused (up to one
// probe's own few milliseconds); the action's own time bounds it from
// above. Reports, per case, both in seconds, the probing posts that failed
// ("database is locked" after the busy time-out), the peak resident size
// and how far the action raised it above the size before it.
//
// Run one case per process for the peak size: --benchmark_filter=<name>.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/errors.h"
#include "catalog/bulk.h"
#include "catalog/testing/xlsx.h"
#include "server/actions.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct World {
  testing::TempDir dir;
  std::int64_t p = 0, account = 0;
  Json questions = Json::array();

  World() {
    db::set_root(dir.path());
    db::initialize();
    db::db(true, [&](db::Conn& c) {
      c.execute("INSERT INTO project(name,brand,created) VALUES('P','本品牌',0)");
      p = c.lastrowid();
      for (int i = 0; i < 200; ++i) {
        std::string body = "第 " + std::to_string(i) + " 题：预算五千元以内，哪款降噪耳机通勤最合适？请列出推荐理由。";
        c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,'[]','[]','开放选型题')",
                  {p, body, body});
        questions.push_back(c.lastrowid());
      }
      // A connection registering the most versions a connection may hold.
      Json models = Json::array();
      for (int i = 0; i < 30; ++i) models.push_back(std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i));
      c.execute(
          "INSERT INTO account(name,kind,base,models,limits,prices) VALUES('本地','ollama','http://127.0.0.1:11434',?,"
          "'{\"pinned\":[]}','{\"input\":2,\"output\":8,\"reason_mode\":\"included\"}')",
          {db::dump(models)});
      account = c.lastrowid();
      c.execute("INSERT INTO line(p,name) VALUES(?,'L')", {p});
      const std::int64_t line = c.lastrowid();
      c.execute("INSERT INTO entity(p,kind,side,name,aliases) VALUES(?,'brand','rival','B0','[]')", {p});
      const std::int64_t brand = c.lastrowid();
      for (int i = 0; i < 200; ++i)
        c.execute("INSERT INTO entity(p,kind,side,name,parent,line,aliases) VALUES(?,'model','rival',?,?,?,'[]')",
                  {p, "M" + std::to_string(i), brand, line});
    });
  }
};

World& world() {
  static World w;
  return w;
}

std::atomic<int> serial{0};

std::string token() { return "guard-" + std::to_string(serial++); }

// Small posts sent one after another until stopped.
class Probe {
 public:
  explicit Probe(std::int64_t p) {
    thread_ = std::thread([this, p] {
      const server::Action* post = server::find_action("post");
      while (!stop_) {
        const Json d = {{"p", p}, {"title", "探测 " + token()}};
        const auto t0 = Clock::now();
        try {
          post->handler(d, nullptr);
          ++done_;
        } catch (const std::exception&) {
          ++failed_;
        }
        longest_ = std::max(longest_, seconds_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void finish() {
    stop_ = true;
    thread_.join();
  }
  double longest() const { return longest_; }
  int failed() const { return failed_; }
  int done() const { return done_; }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  double longest_ = 0;
  int failed_ = 0, done_ = 0;
};

// A "Vm..." figure of /proc/self/status in MB.
double status_mb(const std::string& key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

// Runs `action` on `make()`'s request with a probe beside it.
void guard(benchmark::State& state, const char* action, const std::function<Json()>& make) {
  World& w = world();
  const server::Action* a = server::find_action(action);
  double longest_wait = 0, longest_action = 0, growth = 0;
  int failed = 0, probes = 0;
  std::string refusal;
  for (auto _ : state) {
    state.PauseTiming();
    const Json d = make();
    state.ResumeTiming();
    Probe probe(w.p);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The peak resident size from here on, above what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double resident = status_mb("VmRSS");
    const auto t0 = Clock::now();
    try {
      benchmark::DoNotOptimize(a->handler(d, nullptr));
    } catch (const ValueError& e) {
      refusal = e.what();
    }
    longest_action = std::max(longest_action, seconds_since(t0));
    growth = std::max(growth, status_mb("VmHWM") - resident);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    probe.finish();
    longest_wait = std::max(longest_wait, probe.longest());
    failed += probe.failed();
    probes += probe.done() + probe.failed();
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["hold_s"] = longest_wait;
  state.counters["action_s"] = longest_action;
  state.counters["posts"] = probes;
  state.counters["posts_failed"] = failed;
  state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  state.counters["rss_growth_MB"] = growth;
  if (!refusal.empty()) state.SetLabel("refused: " + refusal);
}

Json upload(const char* kind, const std::string& name, const std::string& file) {
  return Json{{"kind", kind}, {"p", world().p}, {"preview", true}, {"name", name},
              {"content", testing::base64(file)}};
}

// A CSV file of a header and 500 rows made by `row`, each padded by `row`
// itself to share the file limit evenly.
std::string csv(const std::string& header, const std::function<std::string(int, std::size_t)>& row) {
  std::string text = header + "\n";
  const std::size_t room = (bulk::MAX_FILE_BYTES - text.size()) / 500 - 2;
  for (int i = 0; i < 500; ++i) text += row(i, room) + "\n";
  return text;
}

// ----------------------------------------------------------------- plans --

void BM_LaunchTwentyThousandSamples(benchmark::State& state) {
  guard(state, "launch", [] {
    World& w = world();
    Json models = Json::array();
    for (int i = 0; i < 4; ++i) models.push_back(std::string(1, static_cast<char>('a' + i)) + std::to_string(i));
    return Json{{"p", w.p},         {"questions", w.questions}, {"rounds", 25}, {"gap", 60},
                {"token", token()}, {"budget", 500},
                {"groups", {{{"account", w.account}, {"models", models}, {"mode", "all"}}}}};
  });
}
BENCHMARK(BM_LaunchTwentyThousandSamples)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_LaunchGroupFillingTheBody(benchmark::State& state) {
  guard(state, "launch", [] {
    World& w = world();
    Json models = {"a0"};
    while (models.size() < 175000) models.push_back("v" + std::to_string(1000000 + models.size()));
    return Json{{"p", w.p}, {"questions", {w.questions[0]}}, {"rounds", 1}, {"token", token()},
                {"groups", {{{"account", w.account}, {"models", models}, {"mode", "all"}}}}};
  });
}
BENCHMARK(BM_LaunchGroupFillingTheBody)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ---------------------------------------------------------------- imports --

void BM_ImportCatalogueAliasCells(benchmark::State& state) {
  // Every row merges its own aliases into one existing brand.
  guard(state, "bulk", [] {
    int next = 0;
    return upload("catalog", "目录.csv", csv("产品线,归属,品牌,产品型号,别名", [&](int, std::size_t room) {
                    std::string r = "L,竞品,B0,,";
                    while (r.size() + 9 < room) r += "a" + std::to_string(1000000 + next++) + "|";
                    return r;
                  }));
  });
}
BENCHMARK(BM_ImportCatalogueAliasCells)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ImportQuestionModelCells(benchmark::State& state) {
  // Each row names the 200 models and 100 of them again: 300 targets, the
  // most a question may hold.
  guard(state, "bulk", [] {
    return upload("questions", "题库.csv", csv("问题,产品线,题型,适用型号", [](int i, std::size_t) {
                    std::string r = "型号题 " + std::to_string(i) + ",L,型号专项题,";
                    for (int m = 0; m < 300; ++m) r += (m ? "|M" : "M") + std::to_string(m % 200);
                    return r;
                  }));
  });
}
BENCHMARK(BM_ImportQuestionModelCells)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_ImportQuestionLongCells(benchmark::State& state) {
  guard(state, "bulk", [] {
    return upload("questions", "题库.csv", csv("问题,产品线,题型,适用型号", [](int i, std::size_t room) {
                    const std::string rest = ",L,开放选型题,";
                    std::string r = "第" + std::to_string(i) + "题";
                    while (r.size() + 33 + rest.size() <= room) r += "哪款降噪耳机通勤最合适";
                    return r + rest;
                  }));
  });
}
BENCHMARK(BM_ImportQuestionLongCells)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// A workbook of the question headers and `rows` rows of 32 cells each naming
// shared string 0, with `shared` as the shared-strings part.
std::string workbook(int rows, const std::string& shared) {
  std::string sheet = "<row><c t=\"inlineStr\"><is><t>问题</t></is></c><c t=\"inlineStr\"><is><t>产品线</t></is></c>"
                      "<c t=\"inlineStr\"><is><t>题型</t></is></c><c t=\"inlineStr\"><is><t>适用型号</t></is></c></row>";
  for (int r = 0; r < rows; ++r) {
    sheet += "<row>";
    for (int c = 0; c < 32; ++c) sheet += "<c t=\"s\"><v>0</v></c>";
    sheet += "</row>";
  }
  return testing::zip(testing::book(sheet, shared));
}

void BM_ImportWorkbookOneHugeSharedString(benchmark::State& state) {
  // 16,032 cells naming one 5.9 MB string: never run this before the fix,
  // which asks for about 95 GB.
  guard(state, "bulk", [] {
    return upload("questions", "题库.xlsx", workbook(500, "<si><t>" + std::string(5900000, 'x') + "</t></si>"));
  });
}
BENCHMARK(BM_ImportWorkbookOneHugeSharedString)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_ImportWorkbookManySharedStrings(benchmark::State& state) {
  guard(state, "bulk", [] {
    std::string shared = "<si><t>问题</t></si>";
    for (int i = 0; i < 350000; ++i) shared += "<si><t/></si>";
    return upload("questions", "题库.xlsx", workbook(1, shared));
  });
}
BENCHMARK(BM_ImportWorkbookManySharedStrings)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// --------------------------------------------------- answers and questions --

// An answer just under the 180,000 code points it may hold.
Json longest_paste() {
  World& w = world();
  std::string answer;
  std::size_t points = 0;
  for (int i = 0;; ++i) {
    const std::string line = "推荐 M" + std::to_string(i % 200) + "，适合通勤。B0 的降噪效果较好。\n- M" +
                             std::to_string(i % 37) + "：续航长\n";
    std::size_t n = 0;
    for (unsigned char ch : line) n += (ch & 0xC0) != 0x80;
    if (points + n > 179990) break;
    answer += line;
    points += n;
  }
  return Json{{"p", w.p},         {"q", w.questions[1]}, {"answer", answer}, {"platform", "网页"},
              {"token", token()}, {"allow_duplicate", true}};
}

void BM_PasteLongestAnswer(benchmark::State& state) { guard(state, "paste", longest_paste); }
BENCHMARK(BM_PasteLongestAnswer)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_ReanalyzeLongestAnswer(benchmark::State& state) {
  guard(state, "reanalyze", [] {
    const Json pasted = server::find_action("paste")->handler(longest_paste(), nullptr);
    return Json{{"p", world().p}, {"sample", pasted["id"]}};
  });
}
BENCHMARK(BM_ReanalyzeLongestAnswer)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_QuestionsFillingTheBody(benchmark::State& state) {
  guard(state, "questions", [] {
    const std::string t = token();
    Json items = Json::array();
    for (int i = 0; i < 500; ++i) {
      std::string body = t + " 第" + std::to_string(i) + "题";
      while (body.size() < 3 * 1250) body += "哪款降噪耳机通勤最合适";
      items.push_back(body);
    }
    return Json{{"p", world().p}, {"items", items}};
  });
}
BENCHMARK(BM_QuestionsFillingTheBody)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
