// Throughput of the per-brand figures of one sample: a company with 10 own
// brands, 50 own models over 5 product lines and 20 target sites, a done
// sample with 24 claims and 12 cited links, a question about two lines.
// Reports samples per second (the brand groups are made once, as the
// dashboard builder does per job).
#include <benchmark/benchmark.h>

#include <string>

#include "catalog/portfolio.h"

using tav::Json;

namespace {

// Builds a snapshot, a payload row and a question in memory, then times the metrics call alone.
// The ids follow fixed arithmetic, so runs are comparable, and snapshot, row and question refer to
// the same ranges: own brands from 1, models from 100, lines from 1000.
Json snapshot() {
  Json entities = Json::array();
  for (int b = 1; b <= 10; ++b)
    entities.push_back({{"id", b}, {"kind", "brand"}, {"side", "own"}, {"parent", nullptr}, {"line", nullptr},
                        {"brands", Json::array()}, {"lines", Json::array({1000 + b % 5})}});
  for (int b = 11; b <= 14; ++b)
    entities.push_back({{"id", b}, {"kind", "brand"}, {"side", "rival"}, {"parent", nullptr}, {"line", nullptr}});
  for (int m = 0; m < 50; ++m) {
    const int brand = m % 10 + 1, line = 1000 + m % 5;
    Json brands = Json::array({brand});
    // Every seventh model also joins the next brand, wrapping from 10 to 1: model 149 belongs to
    // brands 10 and 1.
    if (m % 7 == 0) brands.push_back(brand % 10 + 1);
    entities.push_back({{"id", 100 + m}, {"kind", "model"}, {"side", "own"}, {"parent", brand}, {"line", line},
                        {"brands", brands}, {"lines", Json::array({line, 1000 + (m + 1) % 5})}});
  }
  Json sites = Json::array();
  for (int s = 0; s < 20; ++s) {
    Json site{{"target", 1}, {"url", "https://s" + std::to_string(s) + ".example.com/p/" + std::to_string(s)},
              {"subdomains", s % 2}, {"match_scope", s % 3 ? "path" : "domain"}};
    // Sites 0 to 5 belong to brands, 6 to 11 to models, 12 to 16 just to a line, and the last
    // three to neither; absent links are stored as null so the keys exist.
    site["entity"] = s < 12 ? Json(s < 6 ? s + 1 : 100 + s) : Json();
    site["line"] = s >= 12 && s < 17 ? Json(1000 + s % 5) : Json();
    sites.push_back(site);
  }
  Json lines = Json::array();
  for (int l = 1000; l < 1005; ++l) lines.push_back({{"id", l}});
  return Json{{"entities", entities}, {"lines", lines}, {"sites", sites}};
}

Json row() {
  const char* actions[] = {"明确推荐", "条件推荐", "无推荐", "待判"};
  const char* tones[] = {"正向", "中性", "负向", "待判"};
  Json claims = Json::array();
  for (int i = 0; i < 24; ++i) {
    // Claims 5, 11, 17 and 23 have id 0 and list choices instead; the others alternate between
    // models and brands.
    Json c{{"id", i % 6 == 5 ? 0 : (i % 2 ? 1 + i % 10 : 100 + i)},
           {"choices", i % 6 == 5 ? Json::array({1, 2, 100}) : Json::array()},
           {"action", actions[i % 4]},
           {"tone", tones[i % 4]},
           {"topic", ""}};
    if (i % 9 == 0) c["ignored"] = true;
    claims.push_back(c);
  }
  Json links = Json::array();
  // Hosts advance in steps of two, so the last two links, s20 and s22, lie beyond the snapshot's
  // sites.
  for (int i = 0; i < 12; ++i)
    links.push_back({{"url", "https://" + std::string(i % 2 ? "www." : "") + "s" + std::to_string(i * 2) +
                                 ".example.com/p/" + std::to_string(i * 2) + "/item?id=" + std::to_string(i)},
                     {"cited", true}});
  return Json{{"state", "done"}, {"claims", tav::json::dump(claims)}, {"known", true}, {"links", links}};
}

void BM_Metrics(benchmark::State& state) {
  const Json snap = snapshot();
  const Json r = row();
  const Json question{{"targets", "[]"}, {"lines", "[1001,1003]"}};
  const tav::portfolio::Groups groups = tav::portfolio::memberships(snap);
  for (auto _ : state) {
    Json out = tav::portfolio::metrics(r, snap, question, groups);
    // Keeps the compiler from discarding a result nobody reads.
    benchmark::DoNotOptimize(out);
  }
  // One iteration handles one sample, so items per second means samples per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Metrics)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
