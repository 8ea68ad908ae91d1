// Hostile and unusual answers of 160,000 code points through both answer
// scans: the evidence road (parse_answer and the dashboard summary) and the
// candidate-list scanner (_groups and _preference). Every row checks what
// the scans find and fails when one pass of either scan takes longer than
// its budget, so a path that turns quadratic shows up here long before an
// answer stalls a worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "analysis/evidence.h"
#include "analysis/positions.h"
#include "base/json.h"
#include "base/text.h"

namespace {

using tav::Json;
namespace ev = tav::evidence;
namespace positions = tav::positions;

constexpr std::size_t SIZE = 160000;  // code points, the position view's cut
constexpr double BUDGET_S = 2.0;      // per scan of one answer, generously

// Appends whole units while the next one still fits, so the result never exceeds `code_points` and
// may fall short by up to `unit_cps` - 1. With SIZE and a unit of 9 it gives 17,777 units, 159,993
// code points. `unit_cps` is the caller's count and is not checked against `unit`; zero would loop
// forever.
std::string repeat(const std::string& unit, std::size_t code_points, std::size_t unit_cps) {
  std::string out;
  for (std::size_t n = 0; n + unit_cps <= code_points; n += unit_cps) out += unit;
  return out;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Builds the catalogue for all rows. `add` fills a record with defaults and then lets `extra`
// override them, which is how Jabra gets its alias. Note the two shapes: `aliases` is JSON text
// inside a string, `exclusions` a real array.
Json snapshot() {
  Json entities = Json::array();
  auto add = [&](int id, const char* kind, Json parent, const std::string& name, const char* side, Json extra) {
    Json e = {{"id", id}, {"kind", kind}, {"parent", parent}, {"name", name}, {"aliases", "[]"},
              {"side", side}, {"line", nullptr}};
    for (auto& [k, v] : extra.items()) e[k] = v;
    entities.push_back(std::move(e));
  };
  add(1, "brand", nullptr, "Jabra", "own", {{"aliases", "[\"捷波朗\"]"}, {"exclusions", Json::array()}});
  add(2, "model", 1, "Speak 750", "own", {{"exclusions", Json::array()}});
  add(3, "brand", nullptr, "Poly", "rival", {{"exclusions", Json::array()}});
  // The empty `extra` leaves this record without an `exclusions` key, unlike the others. The row
  // excluded_name_everywhere depends on it: "peak area" must yield no claim there.
  add(4, "brand", nullptr, "Peak", "rival", Json::object());  // legacy exclusion phrases
  // Many entities whose exclusion phrases all occur in the text.
  for (int k = 0; k < 200; ++k)
    add(100 + k, "model", 3, "M" + std::to_string(k), "rival",
        {{"exclusions", Json::array({"二手 M" + std::to_string(k), "翻新"})}});
  return {{"company", "捷波朗"}, {"entities", entities}, {"sites", Json::array()}, {"lines", Json::array()}};
}

struct Row {
  const char* name;
  // A function rather than a string, so that the long text is built when its benchmark runs, not
  // while the table is initialised.
  std::function<std::string()> answer;
  // What the scans must find: checked on the results, empty when fine.
  std::function<std::string(const ev::Evidence&, const Json& groups, const std::pair<std::string, Json>& pref)> check;
};

// Turns a condition into the form `Row::check` returns: empty on success, otherwise the thing that
// should have been found.
std::string expect(bool ok, const char* what) { return ok ? std::string() : std::string(what); }

// register_rows hands out pointers to these elements, so the table needs static storage and must
// stay above `registered`, whose initialiser reads it.
const Row ROWS[] = {
    {"blank_line",
     [] { return "开头\n" + blanks(SIZE - 20) + "\n首选 Jabra。"; },
     [](const ev::Evidence& e, const Json&, const auto& p) {
       // The cue covers the candidate-list scanner and the claims cover the evidence road, so both
       // must get past the blanks.
       return expect(p.first == "yes" && !e.claims.empty(), "the cue after the blank line");
     }},
    {"blank_run_inside_a_line",
     [] { return "x" + blanks(SIZE - 20) + "x 首选 Jabra。"; },
     [](const ev::Evidence&, const Json&, const auto& p) { return expect(p.first == "yes", "the cue"); }},
    {"leading_blanks_before_a_cue",
     [] { return blanks(SIZE - 20) + "the first choice is Jabra."; },
     [](const ev::Evidence&, const Json&, const auto& p) {
       return expect(p.first == "yes" && p.second.size() == 1, "one first choice");
     }},
    {"closing_label_with_blanks_on_every_line",
     [] { return "首选 Jabra。\n" + repeat("参考资料" + blanks(1000) + "x\n", SIZE - 20, 1006); },
     [](const ev::Evidence&, const Json&, const auto& p) { return expect(p.first == "yes", "the cue"); }},
    {"item_followed_by_full_stops",
     [] { return "推荐品牌：\n- Jabra" + repeat("。", SIZE - 20, 1); },
     [](const ev::Evidence&, const Json& g, const auto&) { return expect(g.size() == 1, "one group"); }},
    {"heading_with_a_long_blank_run",
     [] { return "# 推荐" + blanks(SIZE - 40) + "品牌\n- Jabra\n- Poly\n"; },
     [](const ev::Evidence&, const Json& g, const auto&) {
       // The size test comes first so that `g[0]` is not read from an empty array. "ordered" is
       // expected although the items are dashes, and both names must survive the blank run in the
       // heading.
       return expect(g.size() == 1 && g[0]["status"] == "ordered" && g[0]["entries"].size() == 2,
                     "one ordered group under the heading");
     }},
    {"item_with_a_blank_run",
     [] { return "推荐品牌：\n- Jabra" + blanks(SIZE - 40) + "b\n- Poly\n"; },
     [](const ev::Evidence&, const Json& g, const auto&) { return expect(g.size() == 1, "one group"); }},
    {"joined_names_in_short_sentences",
     [] { return repeat("首选 A1、B2。", SIZE, 9); },
     [](const ev::Evidence&, const Json&, const auto& p) {
       // 17,777 sentences name two candidates each, so exactly 100 entries shows that the cap was
       // reached and held.
       return expect(p.first == "uncertain" && p.second.size() == 100, "the cap of 100 entries");
     }},
    {"joined_cues_in_one_sentence",
     [] { return repeat("首选甲、乙，", SIZE - 10, 6) + "。"; },
     [](const ev::Evidence&, const Json&, const auto& p) {
       // Commas join 26,665 units into one sentence with a single full stop at the end. Only the
       // upper bound is checked here, not an exact count.
       return expect(p.first == "uncertain" && p.second.size() <= 100, "at most 100 entries");
     }},
    {"no_name_after_many_cues",
     [] { return repeat("首选其实是排名第一的那种又大又静音的机型莫属。", SIZE, 23); },
     [](const ev::Evidence&, const Json&, const auto& p) {
       // Each of the 6,956 sentences has a cue but no name, so descriptive words must not be
       // returned as a choice.
       return expect(p.first == "uncertain" && p.second.empty(), "no first choice");
     }},
    {"no_name_in_many_list_items",
     [] { return "推荐品牌：\n" + repeat("- 其实是排名第一的那种又大又静音的 Pro 机型或者别的\n", SIZE - 20, 31); },
     [](const ev::Evidence&, const Json& g, const auto&) {
       // The list must still be reported as one group even though none of its items yields an
       // entry; "Pro" alone must not count as a name.
       return expect(g.size() == 1 && g[0]["entries"].empty(), "a list without names");
     }},
    {"excluded_name_everywhere",
     [] { return repeat("peak area Peak ", SIZE, 15); },
     [](const ev::Evidence& e, const Json&, const auto&) {
       // The integer division matches the whole units that `repeat` emits, 10,666 of them.
       // Equality catches both a claimed "peak area" and a missed "Peak".
       return expect(e.claims.size() == SIZE / 15, "one claim per free Peak");
     }},
    {"exclusions_of_many_entities",
     [] {
       // One unit holds every excluded phrase of the 200 models once, so each name appears only
       // inside its own exclusion.
       std::string unit;
       for (int k = 0; k < 200; ++k) unit += "二手 M" + std::to_string(k) + " 翻新 ";
       // The numbers have one to three digits, so the length is measured instead of written by
       // hand: 90 + 900 + 1,100 = 2,090 code points, which fits 76 times. A byte count would be
       // larger and give fewer units.
       return repeat(unit, SIZE, tav::text::length(unit));
     },
     [](const ev::Evidence& e, const Json&, const auto&) { return expect(e.claims.empty(), "no free name"); }},
    {"blank_lines_before_a_footnote",
     [] { return "首选 Jabra。[1]\n" + repeat("\n", SIZE - 60, 1) + "[1]: https://a.example/x\n"; },
     [](const ev::Evidence& e, const Json&, const auto& p) {
       // The marker and its definition are separated by almost the whole answer and must still be
       // joined. The size of `links` is tested before its first element is read.
       return expect(p.first == "yes" && e.links.size() == 1 && e.links[0]["markers"].size() == 1,
                     "the footnote's link and marker");
     }},
    {"open_brackets",
     [] { return "答案 " + repeat("[", SIZE - 40, 1) + " [链接](https://a.example/x) 结束"; },
     [](const ev::Evidence& e, const Json&, const auto&) {
       // None of the 159,960 opening brackets is closed before the real link, and they must
       // neither hide it nor add links of their own.
       return expect(e.links.size() == 1, "the Markdown link after the brackets");
     }},
    {"unclosed_link_destinations",
     [] { return "首选 Jabra。" + repeat("](a【1", SIZE - 20, 5); },
     [](const ev::Evidence& e, const Json&, const auto&) {
       return expect(e.claims.size() == 1, "the one name before the destinations");
     }},
};

// Runs one row. The snapshot is built once and shared by all rows; the catalogue and the answer
// are built before the loop, so their cost is not timed.
void BM_HostileAnswer(benchmark::State& state, const Row* row) {
  static const Json snap = snapshot();
  auto cat = positions::_catalog(snap);
  std::string answer = row->answer();
  double worst = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ev::Evidence e = ev::parse_answer(answer, "", Json::array(), snap, true);
    // Claims and links go in as dumped JSON text, so this serialising is part of the evidence
    // road's time.
    Json summary = ev::summarize({{"claims", tav::json::dump(e.claims)}, {"refs", tav::json::dump(e.links)},
                                  {"known", 1}, {"body", e.body}},
                                 snap);
    auto t1 = std::chrono::steady_clock::now();
    // Decoding comes before the cut, so the limit counts code points and cannot split a UTF-8
    // sequence. A shorter body passes through whole. Both steps count towards the second span.
    std::u32string body = tav::text::decode(e.body).substr(0, positions::BODY_LIMIT);
    Json groups = positions::_groups(body, *cat);
    auto pref = positions::_preference(body, *cat);
    auto t2 = std::chrono::steady_clock::now();
    // Keeps the longest single span, not a sum or a mean: 1.5 s for each road stays within the
    // budget of 2.0 s. The check below runs after `t2` and is not charged.
    worst = std::max({worst, std::chrono::duration<double>(t1 - t0).count(),
                      std::chrono::duration<double>(t2 - t1).count()});
    std::string wrong = row->check(e, groups, pref);
    if (!wrong.empty()) {
      // SkipWithError marks the run as failed but does not leave the loop, hence the break.
      state.SkipWithError(("wrong result: " + wrong).c_str());
      break;
    }
    // No check reads the summary, so this keeps the compiler from discarding the work that made
    // it.
    benchmark::DoNotOptimize(summary);
  }
  state.counters["worst_s"] = worst;
  if (worst > BUDGET_S) state.SkipWithError(("over budget: " + std::to_string(worst) + " s").c_str());
}

// A run of letters and hyphens without a digit: no model code, found
// without reading the rest of the run again from every letter.
void BM_ModelCodeOnHyphenRun(benchmark::State& state) {
  // 80,000 repetitions of "a-", with a possible start at every letter.
  std::string name = repeat("a-", SIZE, 2);
  double worst = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool found = positions::has_model_code(name);
    worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (found) {
      state.SkipWithError("wrong result: a model code in a run without digits");
      break;
    }
  }
  state.counters["worst_s"] = worst;
  if (worst > BUDGET_S) state.SkipWithError(("over budget: " + std::to_string(worst) + " s").c_str());
}
BENCHMARK(BM_ModelCodeOnHyphenRun)->Unit(benchmark::kMillisecond)->Iterations(2);

// Two fixed iterations keep the library from repeating slow rows until it has enough time for
// statistics. The return value exists only to initialise `registered`.
int register_rows() {
  for (const Row& row : ROWS)
    benchmark::RegisterBenchmark((std::string("BM_HostileAnswer/") + row.name).c_str(), BM_HostileAnswer, &row)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
  return 0;
}
// Initialised after ROWS, because it stands later in the same file, and before main runs the
// registered benchmarks.
const int registered = register_rows();

}  // namespace

BENCHMARK_MAIN();
