// Tests of the DashScope event stream reader: framing of server-sent event
// lines, folding of events into one reply, and every failure with the text
// and details it keeps. Lines come from a scripted reader that can fail
// like a broken connection at a chosen point.
#include <gtest/gtest.h>

#include "models/providers.h"
#include "net/net.h"

namespace tav::providers {
namespace {

Json J(const char* text) { return Json::parse(text); }

// Hands out the scripted lines one at a time; after them it raises `fail`
// (when set) instead of ending. Counts how many lines were fetched.
class ScriptedLines : public transport::Lines {
 public:
  explicit ScriptedLines(std::vector<std::string> lines, std::function<void()> fail = nullptr)
      : lines_(std::move(lines)), fail_(std::move(fail)) {}
  std::optional<std::string> next() override {
    if (pos_ < lines_.size()) return lines_[pos_++];
    // Counts the read that meets the end too: four scripted lines read to their end make fetched()
    // 5. With `fail_` set, a further call raises again.
    ++pos_;
    if (fail_) fail_();
    return std::nullopt;
  }
  std::size_t fetched() const { return pos_; }

 private:
  std::vector<std::string> lines_;
  std::function<void()> fail_;
  std::size_t pos_ = 0;
};

// Drains the reader into a list. The loop tests whether an event is present, not whether it has
// text, so an empty event is collected as "".
std::vector<std::string> frames(std::vector<std::string> lines) {
  ScriptedLines source(std::move(lines));
  EventData events(source);
  std::vector<std::string> out;
  while (auto e = events.next()) out.push_back(*e);
  return out;
}

// One event line holding a chunk with `content` and an optional finish.
std::string chunk(const std::string& content, const std::string& finish = "null") {
  // `finish` goes in as a string, so the default is the text "null" and not a JSON null;
  // EndingRules spells out a raw line to cover the JSON null.
  return "data: " + json::dump(Json{{"output", {{"choices", Json::array({Json{
                                                   {"message", {{"content", content}}},
                                                   {"finish_reason", finish}}})}}}});
}

struct Outcome {
  Json result;
  std::string error;
  bool uncertain = false;
  std::string partial;
  Json details;
  bool has_cause = false;
};

Outcome run(std::vector<std::string> lines, std::function<void()> fail = nullptr) {
  ScriptedLines source(std::move(lines), std::move(fail));
  Outcome o;
  try {
    o.result = read_dashscope_stream(source, "sk-secret", "qwen_mm");
  } catch (const ProviderError& e) {
    o.error = e.what();
    o.uncertain = e.uncertain;
    o.partial = e.partial;
    o.details = e.details;
    // std::throw_with_nested throws a type derived from both the error and std::nested_exception.
    // The handler takes a reference, so the cast sees that full type and finds a wrapped cause.
    o.has_cause = dynamic_cast<const std::nested_exception*>(&e) != nullptr;
  }
  return o;
}

// Framing rules the table pins: spaces after the colon go but a tab stays, data lines of one event
// join with a newline, and a line of spaces does not end an event. Input that stops without an
// empty line still gives up its pending event, and "Data:" or an indented field is ignored.
TEST(EventData, FramingTable) {
  struct Case {
    std::vector<std::string> lines;
    std::vector<std::string> events;
  } cases[] = {
      {{"id: 1", "event: result", ": comment", "data: {\"a\": 1}", ""}, {"{\"a\": 1}"}},
      {{"data:   {}", "", "data:\t{}", ""}, {"{}", "\t{}"}},
      {{"data: {", "data: }", ""}, {"{\n}"}},
      {{"data: last"}, {"last"}},
      {{"data: a", "   ", "data: b", "", "", "data: c"}, {"a\nb", "c"}},
      {{"data:", ""}, {""}},
      {{"Data: x", " data: y", ""}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames(c.lines), c.events) << c.lines.size();
}

TEST(EventData, FetchesLinesOnlyWhenAsked) {
  ScriptedLines source({"data: 1", "", "data: 2", ""});
  EventData events(source);
  EXPECT_EQ(events.next(), "1");
  // Two lines are the data line and the empty line that closes it. Reading ahead here would hold
  // back a finished event until the service sent more.
  EXPECT_EQ(source.fetched(), 2u);
  EXPECT_EQ(events.next(), "2");
  EXPECT_EQ(events.next(), std::nullopt);
  EXPECT_EQ(events.next(), std::nullopt);
  // Four lines and one read of the end make 5. The second nullopt must come without another fetch,
  // which would make it 6.
  EXPECT_EQ(source.fetched(), 5u);
}

// Text comes from a string, then from a part list. "null" and "" do not count as a finish, the
// second choice is skipped, and the text after [DONE] is no JSON, so parsing it would raise an
// error.
TEST(DashScopeStream, FoldsEventsIntoOneReply) {
  auto o = run({
      R"(data: {"request_id": "req-1", "usage": {"input_tokens": 5, "output_tokens_details": {"reasoning_tokens": 2}},)"
      R"( "output": {"model": "qwen-inner", "search_info": {"search_results": [{"url": "https://a.example", "title": "A"}],)"
      R"( "search_queries": ["q1"]}, "choices": [{"message": {"reasoning_content": "想", "content": "A"},)"
      R"( "finish_reason": "null"}, {"message": {"content": "不读"}}]}})",
      "",
      R"(data: {"model": "qwen-top", "usage": {"output_tokens": 7}, "search_info": {"search_results": [)"
      R"({"url": "https://a.example", "title": "other"}, {"url": "https://b.example"}], "search_queries": ["q2", "q1"]},)"
      R"( "output": {"choices": [{"message": {"content": [{"type": "text", "text": "B"}]}, "finish_reason": ""}]}})",
      "",
      chunk("", "stop"),
      "",
      "data:  [DONE] ",
      "",
      "data: never parsed",
  });
  ASSERT_EQ(o.error, "");
  // The dump pins key order too. Usage merges key by key, 5 from the first event and 7 from the
  // second; a repeated URL keeps its first title, and the queries q1, then q2 and q1, end as q1,
  // q2. Reasoning leaves just the flag, not its text.
  EXPECT_EQ(json::dump(o.result),
            R"({"request_id":"req-1","model":"qwen-top",)"
            R"("usage":{"input_tokens":5,"output_tokens_details":{"reasoning_tokens":2},"output_tokens":7},)"
            R"("output":{"_reasoning_trace":true,"choices":[{"message":{"content":"AB"},"finish_reason":"stop"}],)"
            R"("search_info":{"search_results":[{"url":"https://a.example","title":"A"},)"
            R"({"url":"https://b.example","title":""}],"search_queries":["q1","q2"]}}})");
}

TEST(DashScopeStream, EndingRules) {
  // The lines may end without [DONE]: a finish reason is what completes it.
  auto done = run({chunk("A"), "", chunk("B", "stop")});
  EXPECT_EQ(done.result["output"]["choices"][0], J(R"({"message": {"content": "AB"}, "finish_reason": "stop"})"));
  EXPECT_EQ(done.result["output"]["search_info"], J(R"({"search_results": [], "search_queries": []})"));
  // Fields that no event sent still exist with empty values. operator[] would yield null for an
  // absent key, and null differs from "".
  EXPECT_EQ(done.result["request_id"], "");
  EXPECT_EQ(done.result["model"], "");

  struct Case {
    std::vector<std::string> lines;
    std::string partial;
  } unfinished[] = {
      {{chunk("A"), "", "data: [DONE]", "", chunk("late", "stop")}, "A"},
      {{chunk("A", "null"), "", R"(data: {"output": {"choices": [{"message": {"content": "B"}, "finish_reason": null}]}})"},
       "AB"},
      {{}, ""},
  };
  // No finish reason arrives in these: a "stop" behind [DONE] is not read, and neither the text
  // "null" nor a JSON null completes the reply.
  for (const auto& c : unfinished) {
    auto o = run(c.lines);
    EXPECT_EQ(o.error, "千问响应流缺少结束标记，已保留收到的正文");
    EXPECT_TRUE(o.uncertain);
    EXPECT_EQ(o.partial, c.partial);
  }
  EXPECT_EQ(run({}).details, J(R"({"usage": {}, "reasoning_trace": false})"));
}

TEST(DashScopeStream, FailureTable) {
  const std::string usage_event = R"(data: {"request_id": "r9", "usage": {"input_tokens": 4}})";
  struct Case {
    std::vector<std::string> lines;
    std::function<void()> fail;
    std::string error;
    // True where the stream broke or could not be read, false where the service itself reported an
    // error or a refusal.
    bool uncertain;
    // Text folded before the failure. A refusal's words stand in only when no text came: "不能回答"
    // alone, but "前文后" without "不".
    std::string partial;
    const char* details;
    // Set where another exception was wrapped: network, decoding or JSON parsing. A ProviderError
    // from the line source passes through unwrapped.
    bool cause;
  } cases[] = {
      {{usage_event, "", chunk("一"), "", chunk("二")},
       [] { throw net::NetworkError(net::NetworkError::Reset, "connection reset"); },
       "千问响应流中断，已保留收到的正文", true, "一",  // the event being collected is lost
       R"({"usage":{"input_tokens":4},"reasoning_trace":false,"request_id":"r9"})", true},
      {{chunk("一"), ""}, [] { throw ValueError("'utf-8' codec can't decode"); },
       "千问响应流中断，已保留收到的正文", true, "一", nullptr, true},
      {{chunk("一"), ""}, [] { throw ProviderError("回答超出 8 MB 上限", true); }, "回答超出 8 MB 上限", true, "一",
       R"({"usage":{},"reasoning_trace":false})", false},
      {{chunk("一"), "", "data: {oops", ""}, nullptr, "百炼返回的流式数据无法解析", true, "一", nullptr, true},
      {{"data:", ""}, nullptr, "百炼返回的流式数据无法解析", true, "", nullptr, true},
      {{chunk("一"), "", "data: [1, 2]", ""}, nullptr, "百炼返回的流式数据格式无效", true, "一", nullptr, false},
      {{chunk("一"), "", R"(data: {"request_id": "r2", "usage": {"output_tokens": 3}, "code": "Arrearage",)"
                         R"( "message": "Access denied, key sk-secret overdue"})", ""},
       nullptr, "HTTP 200 · Arrearage Access denied, key [已隐藏] overdue", false, "一",
       R"({"usage":{"output_tokens":3},"reasoning_trace":false,"request_id":"r2"})", false},
      {{R"(data: {"code": "200", "error": {"message": "bad"}})"}, nullptr, "HTTP 200 · 200 bad", false, "", nullptr,
       false},
      {{R"(data: {"request_id": "r3", "output": {"model": "qwen-x", "choices": [{"message": {"content": "",)"
        R"( "refusal": "不能回答"}}]}})"},
       nullptr, "千问接口拒答", false, "不能回答",
       R"({"usage":{},"reasoning_trace":false,"request_id":"r3","outcome":"refusal","actual":"qwen-x"})", false},
      {{chunk("前文"), "", R"(data: {"output": {"choices": [{"message": {"content": "后", "refusal": "不"}}]}})"},
       nullptr, "千问接口拒答", false, "前文后",
       R"({"usage":{},"reasoning_trace":false,"outcome":"refusal","actual":"","request_id":""})", false},
  };
  for (const auto& c : cases) {
    auto o = run(c.lines, c.fail);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.uncertain, c.uncertain) << c.error;
    EXPECT_EQ(o.partial, c.partial) << c.error;
    if (c.details) {
      EXPECT_EQ(json::dump(o.details), c.details) << c.error;
    }
    EXPECT_EQ(o.has_cause, c.cause) << c.error;
  }
}

TEST(DashScopeStream, SuccessCodesAreNoErrors) {
  for (const char* code : {"200", "\"200\"", "0", "\"0\"", "0.0", "false", "\"\"", "null"}) {
    // `code` is pasted in as raw JSON, so the quoted entries test strings. The same "200" beside
    // an `error` object is still a failure, as FailureTable shows.
    auto o = run({std::string(R"(data: {"code": )") + code + R"(, "output": {"choices": [{"message": {"content": "x"},)"
                  R"( "finish_reason": "stop"}]}})"});
    EXPECT_EQ(o.error, "") << code;
  }
  // The closing hint about model ID and key region is appended for this pair of code and message;
  // the Arrearage case above gets none.
  auto named = run({R"(data: {"code": "InvalidParameter", "message": "url error"})"});
  EXPECT_EQ(named.error, "HTTP 200 · InvalidParameter url error。本次使用百炼多模态接口，请核对模型 ID 与 Key 所属地域。");
}

}  // namespace
}  // namespace tav::providers
