// Throughput of the candidate-list scanner: the principal-list scan and the
// first-choice scan of one answer, over a corpus of generated answers of
// 2 to 8 KB (Chinese and English; lists, headed sections, scenario items,
// tables, first-choice sentences, a closing source list) against a
// catalogue of 200 entities; and the same two scans over the Markdown
// answers of the scanner's tests (bold labels, medals, tables, headings;
// links, cue columns, qualifiers, bracketed notes, pronouns).
// Reports answers per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/positions.h"
#include "analysis/testing/markdown_answers.h"
#include "analysis/testing/markdown_answers_2.h"

namespace {

using tav::Json;
namespace positions = tav::positions;

constexpr int BRANDS = 40;
constexpr int MODELS_PER_BRAND = 4;  // 40 + 160 = 200 entities

const char* const CN_BRANDS[] = {"捷波朗", "缤特力", "亿联", "索尼", "铁三角", "森海塞尔", "罗德", "舒尔",
                                 "小米", "华为", "联想", "罗技", "漫步者", "飞利浦", "得胜", "麦克赛尔"};

std::string brand_name(int b) { return "Brand" + std::string(1, static_cast<char>('A' + b % 26)) + std::to_string(b); }
std::string model_name(int b, int m) { return "X" + std::to_string(b * 10 + m) + "-Pro"; }

Json catalogue_snapshot() {
  Json ents = Json::array();
  int id = 1;
  for (int b = 0; b < BRANDS; ++b) {
    int bid = id++;
    Json aliases = Json::array();
    aliases.push_back(std::string(CN_BRANDS[b % 16]) + std::to_string(b));
    ents.push_back({{"id", bid}, {"kind", "brand"}, {"parent", nullptr}, {"name", brand_name(b)},
                    {"aliases", tav::json::dump(aliases)}, {"exclusions", Json::array()}});
    for (int m = 0; m < MODELS_PER_BRAND; ++m) {
      ents.push_back({{"id", id++}, {"kind", "model"}, {"parent", bid}, {"name", model_name(b, m)},
                      {"aliases", "[]"}, {"exclusions", Json::array({"二手"})}});
    }
  }
  return {{"entities", ents}};
}

// One answer of about `target` bytes assembled from typical sections.
std::string answer(std::mt19937& rng, std::size_t target) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto brand = [&] { return brand_name(pick(BRANDS)); };
  auto model = [&] {
    int b = pick(BRANDS);
    return brand_name(b) + " " + model_name(b, pick(MODELS_PER_BRAND));
  };
  const char* filler[] = {
      "在选择会议设备时，需要综合考虑会议室面积、参会人数、预算以及与现有视频会议平台的兼容性。",
      "以下建议基于公开评测和常见使用反馈整理，具体仍需结合实际环境试用后再做决定。",
      "When choosing a speakerphone, consider room size, the number of participants and how it connects.",
      "全向麦克风的拾音半径、回声消除能力以及扩展级联能力，是影响中大型会议体验的关键因素。",
  };
  std::string out = filler[pick(4)];
  out += "\n\n";
  int section = 0;
  while (out.size() < target) {
    switch ((section++ + pick(3)) % 6) {
      case 0: {
        out += "## 推荐型号\n\n";
        int n = 3 + pick(5);
        for (int k = 1; k <= n; ++k)
          out += std::to_string(k) + ". **" + model() + "** - 音质清晰，适合" + std::to_string(4 + k) +
                 "人左右的会议室，支持蓝牙与USB连接\n";
        out += "\n";
        break;
      }
      case 1: {
        out += "根据不同场景：\n\n";
        out += "- 小型会议室：" + model() + "\n- 居家办公：" + model() + "\n- 大型会议室：" + model() + "\n\n";
        break;
      }
      case 2: {
        out += "| 排名 | 品牌 | 型号 | 理由 |\n|---|---|---|---|\n";
        int n = 3 + pick(4);
        for (int k = 1; k <= n; ++k) {
          int b = pick(BRANDS);
          out += "| " + std::to_string(k) + " | " + brand_name(b) + " | " + model_name(b, pick(4)) +
                 " | 降噪出色，续航长 |\n";
        }
        out += "\n";
        break;
      }
      case 3: {
        out += "综合来看，首选是" + model() + "，预算有限时首选" + brand() + "。如果需要更大的拾音范围，" +
               "我建议把" + model() + "作为首选。\n\n";
        out += "The first choice is " + model() + " when the room is small. My top pick for teams: " + model() +
               " because it is portable.\n\n";
        break;
      }
      case 4: {
        out += "### 选购要点\n\n- 拾音范围与人数匹配\n- 确认接口类型\n- 比较价格与售后\n\n";
        out += filler[pick(4)];
        out += "\n\n";
        break;
      }
      default: {
        out += "Here are some options:\n\n";
        int n = 2 + pick(4);
        for (int k = 0; k < n; ++k) out += "- " + model() + " offers reliable echo cancellation\n";
        out += "\n";
        out += filler[pick(4)];
        out += "\n\n";
      }
    }
  }
  out += "参考资料：\n- [1] https://example.com/review\n";
  return out;
}

struct Corpus {
  Json snapshot = catalogue_snapshot();
  std::vector<std::string> answers;
  std::size_t bytes = 0;
  Corpus() {
    std::mt19937 rng(20240601);
    for (int k = 0; k < 64; ++k) {
      answers.push_back(answer(rng, 2048 + (rng() % 6144)));
      bytes += answers.back().size();
    }
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

// The two scans the position view makes of one answer; the number of groups
// and choices found.
std::size_t scan(const std::string& body, const positions::Catalog& cat) {
  Json g = positions::_groups(body, cat);
  auto p = positions::_preference(body, cat);
  benchmark::DoNotOptimize(g);
  benchmark::DoNotOptimize(p);
  return g.size() + p.second.size();
}

void BM_ScanAnswer(benchmark::State& state) {
  const Corpus& c = corpus();
  auto cat = positions::_catalog(c.snapshot);
  std::size_t i = 0, groups = 0;
  for (auto _ : state) groups += scan(c.answers[i++ % c.answers.size()], *cat);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (c.bytes / c.answers.size())));
  state.counters["found_per_answer"] =
      benchmark::Counter(static_cast<double>(groups) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ScanAnswer)->Unit(benchmark::kMicrosecond);

// The same with the catalogue taken through the index cache on every answer,
// as the position view does.
void BM_ScanAnswerWithCatalogLookup(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t i = 0;
  for (auto _ : state) scan(c.answers[i++ % c.answers.size()], *positions::_catalog(c.snapshot));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ScanAnswerWithCatalogLookup)->Unit(benchmark::kMicrosecond);

// A set of answers as assistants write them in Markdown, each scanned in
// turn against the catalogue they name.
void scan_markdown(benchmark::State& state, const std::vector<tav::positions::testing::MarkdownAnswer>& answers) {
  auto cat = positions::_catalog(tav::positions::testing::markdown_snapshot());
  std::size_t i = 0;
  for (auto _ : state) scan(answers[i++ % answers.size()].body, *cat);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ScanMarkdownAnswers(benchmark::State& state) {
  scan_markdown(state, tav::positions::testing::markdown_answers());
}
BENCHMARK(BM_ScanMarkdownAnswers)->Unit(benchmark::kMicrosecond);

// The second set: links, comparison tables with a cue column, qualifiers,
// bracketed notes, pronouns.
void BM_ScanMarkdownAnswers2(benchmark::State& state) {
  scan_markdown(state, tav::positions::testing::markdown_answers_2());
}
BENCHMARK(BM_ScanMarkdownAnswers2)->Unit(benchmark::kMicrosecond);

void BM_BuildIndex(benchmark::State& state) {
  auto records = positions::_records(corpus().snapshot);
  for (auto _ : state) {
    positions::Catalog cat(records);
    benchmark::DoNotOptimize(cat);
  }
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
