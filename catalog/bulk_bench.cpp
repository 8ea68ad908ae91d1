// Time to read an upload into a grid: a workbook of a header and 500 rows of
// 32 columns (shared strings, inline strings and numbers), and a CSV file of
// about 1.3 MB with quoted cells. Reports milliseconds per file.
#include <benchmark/benchmark.h>

#include <string>

#include "catalog/bulk.h"
#include "catalog/testing/xlsx.h"

using tav::Json;

namespace {

// Fills the sheet to the reader's limits: 501 rows, the header included, by 32 columns.
Json workbook_request() {
  std::string rows, shared;
  for (int i = 0; i < 400; ++i) shared += "<si><t>共享文本" + std::to_string(i) + "</t></si>";
  for (int r = 1; r <= 501; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 32; ++c) {
      std::string ref;
      // Column 26 becomes "AA" and column 31 "AF", the last column workbook reads; one fixed
      // prefix is enough up to "AZ".
      if (c >= 26) ref += 'A';
      ref += static_cast<char>('A' + c % 26);
      ref += std::to_string(r);
      // The modulo keeps each index within the 400 shared strings, since an index outside the
      // table is refused.
      if (c % 3 == 0)
        rows += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r * 32 + c) % 400) + "</v></c>";
      else if (c % 3 == 1)
        rows += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>行" + std::to_string(r) + "列" + std::to_string(c) +
                "</t></is></c>";
      else
        rows += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 1.5) + "</v></c>";
    }
    rows += "</row>";
  }
  const std::string archive = tav::testing::zip(tav::testing::book(rows, shared));
  return Json{{"content", tav::testing::base64(archive)}, {"name", "题库.xlsx"}};
}

Json csv_request() {
  std::string text = "问题,产品线,题型,适用型号,问题来源\n";
  // The limit applies to decoded bytes. A row takes well under 200, so the one that ends the loop
  // still fits.
  for (int i = 0; text.size() < tav::bulk::MAX_FILE_BYTES - 200; ++i)
    text += "\"第" + std::to_string(i) + "个问题，哪款笔记本适合\"\"设计\"\"工作？\",轻薄本|游戏本,开放选型题,X1、X2,真实搜索\n";
  // The ".csv" name sends grid down its delimited-text path.
  return Json{{"content", tav::testing::base64(text)}, {"name", "题库.csv"}};
}

void BM_GridWorkbook(benchmark::State& state) {
  // Built before the timed loop, so zipping and base64 encoding are not measured, while grid's
  // decoding is.
  const Json d = workbook_request();
  for (auto _ : state) {
    auto g = tav::bulk::grid(d);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_GridWorkbook)->Unit(benchmark::kMillisecond);

void BM_GridCsv(benchmark::State& state) {
  const Json d = csv_request();
  for (auto _ : state) {
    // Freeing the previous grid is timed too, as g dies in each pass.
    auto g = tav::bulk::grid(d);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_GridCsv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
