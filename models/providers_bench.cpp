// Throughput of the reply readers every sampled answer passes through: a
// DashScope event stream of a long answer (incremental chunks, search info,
// usage on every event) read into one reply, and a chat-completion reply
// with a hundred cited sources read into an Answer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "models/providers.h"

using tav::Json;
namespace pv = tav::providers;

namespace {

// Serves prepared lines from memory, so the stream benchmark times the reading alone, without a
// network. An object gives its lines once: the position only moves forward, and past the last line
// each call answers nullopt.
class VectorLines : public tav::transport::Lines {
 public:
  explicit VectorLines(const std::vector<std::string>& lines) : lines_(lines) {}
  std::optional<std::string> next() override {
    if (pos_ >= lines_.size()) return std::nullopt;
    // The lines are const, so each call copies one out; that copy is part of the measured time.
    return lines_[pos_++];
  }

 private:
  // Held by reference, so the vector must outlive this reader.
  const std::vector<std::string>& lines_;
  std::size_t pos_ = 0;
};

Json search_info() {
  Json results = Json::array();
  for (int i = 0; i < 12; ++i)
    results.push_back({{"index", i + 1}, {"title", "评测文章 " + std::to_string(i)},
                       {"url", "https://news" + std::to_string(i) + ".example.com/article/" + std::to_string(i)}});
  return {{"search_results", results}, {"search_queries", Json::array({"笔记本 推荐", "轻薄本 2025"})}};
}

// `events` chunks of about 40 characters each, search info on the first.
std::vector<std::string> stream(int events) {
  std::vector<std::string> lines;
  for (int i = 0; i < events; ++i) {
    // Only the last chunk finishes: with 200 events, chunk 199 carries "stop" and the others the
    // text "null", not a JSON null.
    Json output = {{"choices", Json::array({Json{{"message", {{"content", "这是第" + std::to_string(i) +
                                                                           "段回答，推荐华硕天选和联想拯救者两款。"}}},
                                                 {"finish_reason", i + 1 == events ? "stop" : "null"}}})}};
    if (i == 0) output["search_info"] = search_info();
    // Output tokens are a running total: 0 on the first event, 199 * 12 = 2388 on event 199.
    Json event = {{"request_id", "req-1"},
                  {"usage", {{"input_tokens", 120}, {"output_tokens", i * 12}, {"plugins", {{"search", {{"count", 1}}}}}}},
                  {"output", output}};
    lines.push_back("id:" + std::to_string(i));
    lines.push_back("data:" + tav::json::dump(event));
    // A blank line ends an event in the server-sent events format.
    lines.push_back("");
  }
  lines.push_back("data: [DONE]");
  return lines;
}

// The lines are built once, outside the timed loop. The reader is made anew in each round, because
// a used one has nothing left to give.
void BM_DashScopeStream(benchmark::State& state) {
  const auto lines = stream(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VectorLines source(lines);
    benchmark::DoNotOptimize(pv::read_dashscope_stream(source, "sk-bench", "qwen"));
  }
  // Counts events, not streams, so the rates for 200 and 2000 events compare directly: a lower one
  // at 2000 means the cost grows faster than the length.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DashScopeStream)->Arg(200)->Arg(2000);

void BM_ChatCompletion(benchmark::State& state) {
  Json annotations = Json::array();
  for (int i = 0; i < 100; ++i)
    annotations.push_back({{"type", "url_citation"},
                           {"url_citation", {{"url", "https://site" + std::to_string(i) + ".example.com/p"},
                                             {"title", "来源 " + std::to_string(i)}}}});
  std::string text;
  // The markers run from [0] to [99] twice over the 200 lines.
  for (int i = 0; i < 200; ++i) text += "推荐华硕天选 5 Pro，性能与散热兼顾。[" + std::to_string(i % 100) + "]\n";
  Json reply = {{"id", "c1"},
                {"model", "deepseek-chat"},
                {"usage", {{"prompt_tokens", 30}, {"completion_tokens", 900}, {"server_tool_use", {{"tool_search", 2}}}}},
                {"choices", Json::array({Json{{"message", {{"content", text}, {"annotations", annotations}}},
                                              {"finish_reason", "stop"}}})}};
  // Wrapped in a list, the shape in which the DeepSeek branch of ask passes its annotations.
  Json source_data = Json::array({annotations});
  for (auto _ : state) benchmark::DoNotOptimize(pv::choice(reply, "deepseek-chat", "auto", source_data, {}, "deepseek"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatCompletion);

}  // namespace

BENCHMARK_MAIN();
