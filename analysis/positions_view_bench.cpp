// Throughput of the position view: summary() of generated answers of 2 to
// 8 KB (numbered lists, scenario items, tables, first-choice sentences)
// against a catalogue of 150 entities, read through a database of review
// rows; and _review_items at its worst case: 100 items naming a word that
// occurs thousands of times, each with a 3,000-character sentence.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/positions.h"
#include "base/text.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace {

using tav::Json;
namespace positions = tav::positions;

constexpr int BRANDS = 30;
constexpr int MODELS = 4;  // per brand: 30 + 120 = 150 entities

std::string brand(int b) { return "品牌" + std::to_string(b) + "号"; }
std::string model(int b, int m) { return "Z" + std::to_string(b) + std::to_string(m) + "0 Pro"; }

Json snapshot() {
  Json ents = Json::array();
  int id = 1;
  for (int b = 0; b < BRANDS; ++b) {
    int bid = id++;
    ents.push_back({{"id", bid}, {"kind", "brand"}, {"parent", nullptr}, {"name", brand(b)}, {"aliases", "[]"}});
    for (int m = 0; m < MODELS; ++m)
      ents.push_back({{"id", id++}, {"kind", "model"}, {"parent", bid}, {"name", model(b, m)}, {"aliases", "[]"}});
  }
  return {{"entities", ents}};
}

std::string answer(std::mt19937& rng, std::size_t target) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto named = [&] {
    int b = pick(BRANDS);
    return pick(3) == 0 ? brand(b) : brand(b) + " " + model(b, pick(MODELS));
  };
  const char* prose[] = {
      "选择时需要结合预算、使用场景以及售后服务网络综合判断，不同需求的侧重点并不相同。\n",
      "以下内容根据公开评测与用户反馈整理，仅供参考，实际购买前建议到门店体验。\n",
      "Battery life, build quality and the service network matter as much as the headline specs.\n",
  };
  const char* scenes[] = {"小型会议室", "居家办公", "预算有限", "大型会议室"};
  std::string out = prose[pick(3)];
  while (out.size() < target) {
    switch (pick(5)) {
      case 0: {
        out += "\n## 推荐型号\n\n";
        int n = 3 + pick(6);
        for (int i = 1; i <= n; ++i) out += std::to_string(i) + ". **" + named() + "**：表现稳定，适合日常使用\n";
        break;
      }
      case 1:
        out += "\n根据不同场景：\n\n";
        for (const char* s : scenes) out += std::string("- ") + s + "：" + named() + "\n";
        break;
      case 2: {
        out += "\n| 品牌 | 型号 | 说明 |\n|---|---|---|\n";
        for (int i = 0; i < 4; ++i) {
          int b = pick(BRANDS);
          out += "| " + brand(b) + " | " + model(b, pick(MODELS)) + " | 性价比高 |\n";
        }
        break;
      }
      case 3:
        out += "\n综合来看，首选是 " + named() + "。如果预算有限，也可以考虑 " + named() + "。\n";
        break;
      default:
        out += prose[pick(3)];
    }
  }
  return out;
}

void BM_Summary(benchmark::State& state) {
  tav::testing::TempDir dir;
  tav::db::Conn c(dir.path() / "bench.sqlite3");
  c.executescript(
      "CREATE TABLE position_review(sample INTEGER NOT NULL, revision INTEGER NOT NULL, at INTEGER NOT NULL,"
      " value TEXT NOT NULL, reason TEXT NOT NULL, PRIMARY KEY(sample,revision));");
  std::mt19937 rng(7);
  std::vector<std::string> answers;
  std::size_t bytes = 0;
  for (int i = 0; i < 64; ++i) {
    answers.push_back(answer(rng, 2048 + (i * 6144) / 63));
    bytes += answers.back().size();
  }
  // Every fourth sample has a stored correction of its first choice.
  for (int i = 0; i < 64; i += 4)
    c.execute("INSERT INTO position_review VALUES(?,1,0,?,'')",
              {i, R"({"preference":"none","choices":[],"ruleVersion":1,"priorSummary":{},"revision":1})"});
  const Json snap = snapshot();
  std::size_t i = 0;
  for (auto _ : state) {
    std::size_t k = i++ % answers.size();
    benchmark::DoNotOptimize(positions::summary(c, static_cast<std::int64_t>(k), answers[k], snap));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (bytes / answers.size())));
  state.counters["answers/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Summary)->Unit(benchmark::kMicrosecond);

// 4,000 occurrences of the name before a 3,000-character sentence that holds
// it 100 times. In first-choice mode the running offset never moves, so every
// item walks all earlier occurrences before its sentence covers one.
void BM_ReviewItemsWorst(benchmark::State& state) {
  const bool choices = state.range(0) != 0;
  std::string sentence;
  while (tav::text::length(sentence) + 30 <= 3000) sentence += "名字" + std::string(28, 'x');
  sentence += std::string(3000 - tav::text::length(sentence), 'y');
  std::string body;
  for (int i = 0; i < 4000; ++i) body += "名字，";
  body += sentence;
  Json items = Json::array();
  for (int i = 0; i < 100; ++i) items.push_back({{"raw", "名字"}, {"evidence", sentence}});
  auto cat = positions::_catalog(snapshot());
  for (auto _ : state) benchmark::DoNotOptimize(positions::_review_items(body, *cat, items, choices));
  state.SetLabel(choices ? "first-choice mode" : "list mode");
}
BENCHMARK(BM_ReviewItemsWorst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
