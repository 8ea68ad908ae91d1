// Throughput of the evidence road of one answer: parse_answer (or its plain
// form, parse) followed by the dashboard summary of the result, over a corpus of realistic answers
// of 2 to 8 KB (Chinese and English, reasoning blocks, footnotes, Markdown
// and bare links with tracking items). Reports answers per second.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/evidence.h"
#include "analysis/sources.h"
#include "base/text.h"

namespace ev = tav::evidence;
using tav::Json;

namespace {

// BRANDS and MODELS are parallel: entry b of one is the maker of entry b of the other. The code
// below writes their length as a plain 10, and that of SITES as 8, so a shorter table would be
// read past its end.
const char* const BRANDS[] = {"华硕", "联想", "戴尔", "惠普", "Acer", "Apple", "小米", "华为", "荣耀", "Razer"};
const char* const MODELS[] = {"天选5 Pro", "拯救者Y9000P", "XPS 15", "暗影精灵10", "Swift Go 14", "MacBook Air",
                              "Redmi Book Pro", "MateBook X Pro", "MagicBook Art", "Blade 16"};
const char* const SITES[] = {"www.asus.com.cn", "www.lenovo.com.cn", "www.dell.com", "zhuanlan.zhihu.com",
                             "www.smzdm.com",   "item.jd.com",       "www.bilibili.com", "news.example.co.uk"};

// Ids run in order of insertion: brand b gets 2b+1 and its model 2b+2, so the brands have 1, 3, 5
// and so on. The parents of the two "X1" records and the `entity` of the sites are computed from
// this; another order would point them at other entities.
Json snapshot() {
  Json entities = Json::array();
  int id = 1;
  for (int b = 0; b < 10; ++b) {
    int brand = id++;
    entities.push_back({{"id", brand}, {"name", BRANDS[b]}, {"aliases", "[]"}, {"exclusions", Json::array()},
                        {"parent", nullptr}, {"kind", "brand"}, {"side", b < 2 ? "own" : "rival"},
                        {"line", b % 3 ? Json(b % 3) : Json()}});
    // Models carry no "exclusions" member, so build_table derives their phrases with
    // legacy_match_rules, while the brands' empty list skips that step. "aliases" is JSON text, as
    // db::read decodes it.
    entities.push_back({{"id", id++}, {"name", MODELS[b]}, {"aliases", "[\"" + std::string(MODELS[b]) + " 2024\"]"},
                        {"parent", brand}, {"kind", "model"}, {"side", b < 2 ? "own" : "rival"}, {"line", 1}});
  }
  // Two models that share a name, told apart by their brand.
  entities.push_back({{"id", id++}, {"name", "X1"}, {"aliases", "[]"}, {"exclusions", Json::array()}, {"parent", 1},
                      {"kind", "model"}, {"side", "own"}, {"line", 2}});
  // Both records own the name "X1". A hit gets an id only when exactly one parent, 1 (华硕) or 3
  // (联想), is named in the window around it; with both or neither it keeps two choices and the id
  // 0.
  entities.push_back({{"id", id++}, {"name", "X1"}, {"aliases", "[]"}, {"exclusions", Json::array()}, {"parent", 3},
                      {"kind", "model"}, {"side", "rival"}, {"line", 2}});
  Json sites = Json::array();
  for (int s = 0; s < 8; ++s)
    sites.push_back({{"id", s + 1}, {"url", std::string("https://") + SITES[s] + (s % 2 ? "/" : "/docs")},
                     {"owner", s < 2 ? "我方" : s < 4 ? "竞品" : "第三方"}, {"target", s == 0 ? 1 : 0},
                     {"subdomains", s % 3 == 0 ? 1 : 0}, {"entity", s < 4 ? Json(s * 2 + 1) : Json()},
                     {"match_scope", s % 2 ? Json() : Json("path")}});
  return {{"company", "华硕集团"}, {"entities", entities}, {"sites", sites},
          {"lines", Json::array({{{"id", 1}}, {{"id", 2}}})}, {"questions", Json::array()}};
}

std::string answer(std::mt19937& rng, std::size_t target_bytes) {
  // The raw numbers of mt19937 taken modulo n repeat from run to run for the same seed.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // body_text removes this block, but parse collects links from the whole sanitised text, so the
  // draft address is still part of that work.
  std::string a = "<think>用户想买笔记本，我需要比较" + std::string(BRANDS[pick(10)]) + "和" + BRANDS[pick(10)] +
                  "的型号，预算大概在八千元左右，先看看 https://www.example.com/draft 的评测。</think>\n\n";
  a += "## 推荐结论\n\n根据您的需求（办公和轻度游戏），以下几款值得考虑：\n\n";
  int n = 1;
  // The size is in bytes, and a Chinese character takes three. The last item may overshoot the
  // target, and the reference lines come on top of it.
  while (a.size() < target_bytes) {
    std::size_t b = pick(10);
    std::string site = SITES[pick(8)];
    a += std::to_string(n) + ". **" + BRANDS[b] + " " + MODELS[b] + "**：性能释放稳定，屏幕素质出色，";
    a += pick(2) ? "续航约 10 小时，适合移动办公[" + std::to_string(n) + "]。" : "散热表现优秀【" + std::to_string(n) + "】。";
    // The query mixes a tracking item with a real one: normurl drops utm_source and keeps "?id=3".
    if (pick(3) == 0) a += "详见 [官方页面](https://" + site + "/product/" + std::to_string(pick(1000)) + "?utm_source=ai&id=3)。";
    if (pick(4) == 0) a += " It offers great value (see https://" + site + "/review/" + std::to_string(n) + ").";
    if (pick(5) == 0) a += " 相比 X1 这类机型，华硕的 X1 更轻薄。";
    a += "\n   - 优点：做工扎实，键盘手感好；缺点：价格偏高。\n";
    ++n;
  }
  a += "\n参考来源\n";
  // `n` is already one past the last item, so each item gets one reference line with its number.
  // Here gclid is the whole query, so the link key ends up without a "?".
  for (int i = 1; i < n; ++i)
    a += "[" + std::to_string(i) + "] " + BRANDS[pick(10)] + " 官方评测 https://" + SITES[pick(8)] + "/a/" +
         std::to_string(i) + "?gclid=xyz\n";
  return a;
}

// answers[i] and refs[i] belong together; the one snapshot serves them all.
struct Corpus {
  std::vector<std::string> answers;
  std::vector<Json> refs;
  Json snap = snapshot();
  Corpus() {
    std::mt19937 rng(7);
    for (int i = 0; i < 64; ++i) {
      // Targets lie between 2048 and 8191 bytes.
      answers.push_back(answer(rng, 2048 + static_cast<std::size_t>(rng() % 6144)));
      // The paths "/s/0" to "/s/5" occur in no generated answer, so these sources add link records
      // instead of merging with those of the text.
      Json r = Json::array();
      for (int k = 0; k < 6; ++k)
        r.push_back({{"url", std::string("https://") + SITES[rng() % 8] + "/s/" + std::to_string(k)},
                     {"title", "来源 " + std::to_string(k)}, {"cited", k % 2 == 0},
                     {"citation_ids", Json::array({k + 1})}});
      refs.push_back(std::move(r));
    }
  }
};

// Built on the first call and then shared, so all benchmarks read the same answers.
Corpus& corpus_instance() {
  static Corpus c;
  return c;
}

// No generated answer consists of this question alone, so body_text does not empty the body and
// parse does not throw.
const char* const QUESTION = "八千元左右的笔记本推荐？";

// Runs `one` over the answers of the corpus in turn; reports answers per
// second.
template <class One>
void over_answers(benchmark::State& state, One one) {
  // Fetched before the timed loop, which keeps building the corpus out of the figures.
  Corpus& corpus = corpus_instance();
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    const std::string& raw = corpus.answers[i % corpus.answers.size()];
    one(raw, corpus.refs[i % corpus.refs.size()], corpus.snap);
    bytes += raw.size();
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // kIsRate divides the count by the elapsed time: 10000 iterations in 2 seconds show as 5000.
  state.counters["answers/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The summary is made from the lists just built (`stored` false) or, as the
// dashboard filler does later, from the stored JSON texts.
void road(benchmark::State& state, bool stored) {
  over_answers(state, [&](const std::string& raw, const Json& refs, const Json& snap) {
    ev::Evidence e = ev::parse_answer(raw, QUESTION, refs, snap, true);
    // The lists are moved out of `e` when `stored` is false, so only `known` and `body` may be
    // read from it afterwards. When it is true, writing the texts is timed as well as decoding
    // them in summarize.
    Json row = {{"claims", stored ? Json(tav::json::dump(e.claims)) : std::move(e.claims)},
                {"refs", stored ? Json(tav::json::dump(e.links)) : std::move(e.links)},
                {"known", e.known ? 1 : 0}, {"body", e.body}, {"state", "done"}};
    Json summary = ev::summarize(row, snap);
    benchmark::DoNotOptimize(summary);
  });
}
void BM_ParseAndSummarize(benchmark::State& state) { road(state, false); }
void BM_ParseAndSummarizeStored(benchmark::State& state) { road(state, true); }
BENCHMARK(BM_ParseAndSummarize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseAndSummarizeStored)->Unit(benchmark::kMicrosecond);

// The road of a fresh answer: the answer read in plain form, its lists
// written in their storage form and the payload summary made from the plain
// lists, as the sampling worker does in one transaction.
void BM_ParsePlainAndSummarize(benchmark::State& state) {
  over_answers(state, [](const std::string& raw, const Json& refs, const Json& snap) {
    ev::Parsed p = ev::parse(raw, QUESTION, refs, snap, true);
    std::string claims = ev::dump(p.claims), stored_refs = ev::dump(p.links);
    // Passing the whole Parsed value also hands over `folded`, the body already folded for the
    // claims.
    Json summary = ev::summarize(p, snap);
    benchmark::DoNotOptimize(claims);
    benchmark::DoNotOptimize(stored_refs);
    benchmark::DoNotOptimize(summary);
  });
}
BENCHMARK(BM_ParsePlainAndSummarize)->Unit(benchmark::kMicrosecond);

// The same road with the summary written as the text a caller stores.
void BM_ParsePlainAndSummaryText(benchmark::State& state) {
  over_answers(state, [](const std::string& raw, const Json& refs, const Json& snap) {
    ev::Parsed p = ev::parse(raw, QUESTION, refs, snap, true);
    std::string claims = ev::dump(p.claims), stored_refs = ev::dump(p.links);
    // The benchmark before this one stops at the JSON summary and never dumps it, so the two end
    // in different forms.
    std::string summary = ev::summary_text(p, snap);
    benchmark::DoNotOptimize(claims);
    benchmark::DoNotOptimize(stored_refs);
    benchmark::DoNotOptimize(summary);
  });
}
BENCHMARK(BM_ParsePlainAndSummaryText)->Unit(benchmark::kMicrosecond);

// The steps of the road on their own, to see where the time goes.
void BM_BodyText(benchmark::State& state) {
  Corpus& c = corpus_instance();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tav::analysis::body_text(c.answers[i++ % c.answers.size()], "q"));
}
// links returns a JSON list, so this includes building the tree that parse avoids.
void BM_Links(benchmark::State& state) {
  Corpus& c = corpus_instance();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ev::links(c.answers[i % c.answers.size()], c.refs[i % c.refs.size()], "q"));
    ++i;
  }
}
// The raw answer goes in with its reasoning block, so more text is scanned than in parse. The name
// table is kept per thread: after the first call an iteration pays for comparing the entity list,
// not for building the table.
void BM_LocalClaims(benchmark::State& state) {
  Corpus& c = corpus_instance();
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ev::local_claims(c.answers[i++ % c.answers.size()], c.snap["entities"]));
}
// The rows are prepared outside the timed loop and hold stored texts, so each iteration includes
// decoding both lists.
void BM_Summarize(benchmark::State& state) {
  Corpus& c = corpus_instance();
  std::vector<Json> rows;
  for (std::size_t i = 0; i < c.answers.size(); ++i) {
    ev::Evidence e = ev::parse_answer(c.answers[i], "q", c.refs[i], c.snap, true);
    rows.push_back({{"claims", tav::json::dump(e.claims)}, {"refs", tav::json::dump(e.links)}, {"known", 1},
                    {"body", e.body}});
  }
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ev::summarize(rows[i++ % rows.size()], c.snap));
}
void BM_NormalizeUrl(benchmark::State& state) {
  std::string url = "https://www.smzdm.com/product/123?utm_source=ai&id=3";
  for (auto _ : state) benchmark::DoNotOptimize(tav::sources::normalize_url(url));
}
BENCHMARK(BM_BodyText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Links)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalClaims)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Summarize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeUrl)->Unit(benchmark::kMicrosecond);

}  // namespace

// This expands to main, which must stand outside the unnamed namespace to be the program's entry
// point.
BENCHMARK_MAIN();
