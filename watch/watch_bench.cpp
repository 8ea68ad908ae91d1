// Reading costs of the web watches: decoding and reducing a 2 MB page to its
// readable text (UTF-8 and GBK pages of paragraphs, lists, tables, scripts
// and navigation; an unlabelled windows-1251 page; a windows-1250 page whose
// capitals are all valid UTF-8), and the items of a 150-item RSS feed in
// UTF-8 and in GBK.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/testing.h"
#include "watch/watch.h"

namespace {

std::string page(std::size_t size) {
  std::string out = "<html><head><meta charset=\"utf-8\"><title>某品牌产品页面 · 官方网站</title>"
                    "<script>var x = 1;</script><style>p{margin:0}</style></head><body><nav>首页 产品 联系</nav>";
  for (int i = 0; out.size() < size; ++i) {
    out += "<div class=\"s\"><h2>第" + std::to_string(i) + "节 产品规格</h2><p>这款设备采用 新一代 技术，&nbsp;续航  "
           "长达 30 小时。Battery life &amp; comfort are <b>excellent</b>.</p><ul><li>重量：120 g</li>"
           "<li>颜色：黑色</li></ul><table><tr><td>型号</td><td>X" + std::to_string(i) + "-Pro</td></tr></table>"
           "<script>track(" + std::to_string(i) + ");</script></div>\n";
  }
  return out.substr(0, size) + "</body></html>";
}

void BM_DecodeAndPageText(benchmark::State& state) {
  std::string raw = page(2'000'000);
  for (auto _ : state) {
    auto t = tav::watch::page_text(tav::watch::decode(raw, "text/html; charset=utf-8"));
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(BM_DecodeAndPageText)->Unit(benchmark::kMillisecond);

void BM_DecodeFallbackGb18030(benchmark::State& state) {
  // No declaration and GBK bytes: the UTF-8 try fails, GB 18030 decodes.
  std::string raw;
  while (raw.size() < 2'000'000) raw += "<p>\xD6\xD0\xCE\xC4\xB2\xFA\xC6\xB7 text</p>";
  for (auto _ : state) benchmark::DoNotOptimize(tav::watch::page_text(tav::watch::decode(raw, "")));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(BM_DecodeFallbackGb18030)->Unit(benchmark::kMillisecond);

void BM_DecodeUnlabelledCyrillic(benchmark::State& state) {
  // No declaration and windows-1251 bytes: the detector's scan, bounded by
  // what it needs to decide, then the single-byte reading.
  std::string raw;
  const std::string para = tav::testing::encoded(
      "<p>Новое устройство с современной технологией, доставка по всей России.</p>\n", "windows-1251");
  while (raw.size() < 2'000'000) raw += para;
  for (auto _ : state) benchmark::DoNotOptimize(tav::watch::page_text(tav::watch::decode(raw, "")));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(BM_DecodeUnlabelledCyrillic)->Unit(benchmark::kMillisecond);

void BM_DecodeLabelsOwnTextThatIsValidUtf8(benchmark::State& state) {
  // windows-1250 capitals whose pairs are all valid UTF-8 (PÓŁKA, RÓŻNE):
  // the whole page is walked in both readings before the label reads it.
  std::string raw = "<title>CENNIK</title>";
  while (raw.size() < 2'000'000) raw += "<p>CENNIK: P\xD3\xA3KA 45 PLN, ST\xD3\xA3 320 PLN, R\xD3\xAFNE 5 PLN</p>\n";
  for (auto _ : state)
    benchmark::DoNotOptimize(tav::watch::page_text(tav::watch::decode(raw, "text/html; charset=windows-1250")));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(raw.size()));
}
BENCHMARK(BM_DecodeLabelsOwnTextThatIsValidUtf8)->Unit(benchmark::kMillisecond);

// A 150-item RSS feed declaring `label`, its text in UTF-8.
std::string rss(const std::string& label) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"" + label + "\"?><rss version=\"2.0\" "
                    "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>新闻</title>";
  for (int i = 0; i < 150; ++i)
    xml += "<item><title>第" + std::to_string(i) + "条 某品牌发布新品</title><link>/news/" + std::to_string(i) +
           "</link><description>摘要</description><content:encoded><![CDATA[<p>" + std::string(20, 'x') +
           "正文段落，介绍产品与服务。</p><p>第二段。</p>]]></content:encoded><pubDate>Mon, 01 Jan 2024 00:00:00 "
           "+0000</pubDate></item>";
  xml += "</channel></rss>";
  return xml;
}

void BM_FeedItems(benchmark::State& state) {
  const std::string xml = rss("UTF-8");
  for (auto _ : state) benchmark::DoNotOptimize(tav::watch::feed_items(xml, "https://news.example/feed.xml"));
  state.SetItemsProcessed(state.iterations() * 150);
}
BENCHMARK(BM_FeedItems)->Unit(benchmark::kMicrosecond);

void BM_FeedItemsGbk(benchmark::State& state) {
  // The same feed served in GBK: converted to UTF-8 before it is parsed.
  const std::string xml = tav::testing::encoded(rss("gbk"), "GBK");
  for (auto _ : state) benchmark::DoNotOptimize(tav::watch::feed_items(xml, "https://news.example/feed.xml"));
  state.SetItemsProcessed(state.iterations() * 150);
}
BENCHMARK(BM_FeedItemsGbk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
