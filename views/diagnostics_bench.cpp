// Throughput of the alignment view's passage matching at its bounds: 40
// answer passages against 80 page passages of 650 code points, Chinese text
// from a shared vocabulary with English product words and footnote numbers,
// so that many pairs pass the keep rule. Reports calls per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "base/text.h"
#include "views/diagnostics.h"

using tav::Json;

namespace {

const char* const WORDS[] = {"续航", "屏幕", "性能", "价格", "散热", "重量", "键盘", "接口", "音质", "做工",
                             "轻薄", "游戏", "办公", "学生", "推荐", "表现", "稳定", "清晰", "充电", "品牌",
                             "Pro",  "Air",  "OLED", "RTX",  "16GB", "评测", "官方", "参数", "体验", "适合"};

// A passage of exactly `n` code points ending in "。", made of vocabulary
// words joined by short fillers.
std::string passage(std::mt19937& rng, std::size_t n, bool footnote) {
  std::string s;
  std::size_t len = 0;
  std::uniform_int_distribution<int> pick(0, std::size(WORDS) - 1);
  while (len + 4 < n) {
    std::string w = WORDS[pick(rng)];
    w += (rng() % 3 == 0) ? " " : "的";
    len += tav::text::length(w);
    s += w;
  }
  if (footnote) {
    s += "[2]";
    len += 3;
  }
  while (len + 1 < n) {
    s += "好";
    ++len;
  }
  return s + "。";
}

void BM_Suggestions(benchmark::State& state) {
  std::mt19937 rng(7);
  std::string answer, page;
  for (int i = 0; i < 40; ++i) answer += passage(rng, 650, i % 5 == 0) + "\n";
  for (int i = 0; i < 80; ++i) page += passage(rng, 650, false) + "\n";
  if (tav::diagnostics::passages(answer, 40).size() != 40 || tav::diagnostics::passages(page, 80).size() != 80)
    state.SkipWithError("corpus is not at the bounds");
  const Json markers = Json::array({"2"});
  std::size_t found = 0;
  for (auto _ : state) {
    Json s = tav::diagnostics::suggestions(answer, page, markers);
    found += s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["suggestions"] = benchmark::Counter(double(found) / double(state.iterations()));
}
BENCHMARK(BM_Suggestions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
