// The DashScope server-sent event stream: framing lines into events and
// folding the events into one mapping shaped like a plain DashScope reply.
// Every failure keeps the text received so far and the usage gathered.
#include <exception>

#include "base/text.h"
#include "models/providers.h"
#include "net/net.h"

namespace tav::providers {

// Joins the data lines up to a blank line into one event: "data: a", "data: b" and an empty line
// give "a\nb". Once the lines run out, ended_ keeps later calls from reading again, and they
// return nullopt.
std::optional<std::string> EventData::next() {
  std::string data;
  bool pending = false;
  while (!ended_) {
    std::optional<std::string> line = lines_.next();
    if (!line) {
      ended_ = true;
      break;
    }
    if (line->empty()) {
      // A blank line closes an event only if a data line came before it, so blocks without data
      // yield nothing.
      if (pending) return data;
      continue;
    }
    if (line->compare(0, 5, "data:") != 0) continue;  // event, id, comment and blank-only lines
    // Skips all leading spaces. For a bare "data:" the result is npos: nothing is appended, but
    // the event still counts as pending and may come out empty.
    std::size_t start = line->find_first_not_of(' ', 5);
    if (pending) data += '\n';
    if (start != std::string::npos) data.append(*line, start);
    pending = true;
  }
  // An event cut off by the end of the stream, without its closing blank line, is still delivered.
  if (pending) return data;
  return std::nullopt;
}

namespace {

struct StreamState {
  std::vector<std::string> chunks;
  Json sources = Json::array();
  Json request_id = "";
  Json model = "";
  Json finish = "";
  // Travels with errors as well as feeding the final result, so what is gathered here survives a
  // failure midway.
  Json details = Json{{"usage", Json::object()}, {"reasoning_trace", false}};

  std::string text() const {
    std::string out;
    for (const auto& c : chunks) out += c;
    return out;
  }
  // An error of the stream, carrying the text so far and the details.
  ProviderError error(const std::string& message, bool uncertain) const {
    return ProviderError(message, uncertain, text(), std::nullopt, details);
  }
};

}  // namespace

Json read_dashscope_stream(transport::Lines& lines, const std::string& secret, std::string_view endpoint) {
  StreamState st;
  EventData events(lines);
  for (;;) {
    std::optional<std::string> event;
    try {
      event = events.next();
    } catch (const ProviderError& e) {
      // The transport's size cap: keep what arrived before it.
      throw st.error(e.what(), e.uncertain);
    } catch (const net::NetworkError&) {
      // Nesting keeps the original network error reachable for callers that unwrap it.
      std::throw_with_nested(st.error("千问响应流中断，已保留收到的正文", true));
    } catch (const ValueError&) {
      std::throw_with_nested(st.error("千问响应流中断，已保留收到的正文", true));
    }
    // The end of the lines and "[DONE]" both just leave the loop; whether the reply is complete is
    // decided after it by the finish reason.
    if (!event || text::strip(*event) == "[DONE]") break;

    Json obj;
    try {
      obj = json::parse(*event);
    } catch (const ValueError&) {
      std::throw_with_nested(st.error("百炼返回的流式数据无法解析", true));
    }
    if (!obj.is_object()) throw st.error("百炼返回的流式数据格式无效", true);

    // Id and usage are taken before the error check below, so that an event reporting a failure
    // still contributes them to the details it throws.
    if (json::truthy(json::get(obj, "request_id"))) st.request_id = obj["request_id"];
    if (json::truthy(st.request_id)) st.details["request_id"] = st.request_id;
    merge_usage(st.details["usage"], json::get(obj, "usage"));

    if (!success_code(json::get(obj, "code")) || json::truthy(json::get(obj, "error"))) {
      ProviderError e = response_error(obj, 200, endpoint, secret);
      e.partial = st.text();
      e.details = st.details;
      throw e;
    }

    const Json& output = mapping(json::get(obj, "output"));
    if (json::truthy(json::get(obj, "model"))) st.model = obj["model"];
    else if (json::truthy(json::get(output, "model"))) st.model = output["model"];

    for (const Json* info : {&json::get(output, "search_info"), &json::get(obj, "search_info")}) {
      if (!json::truthy(*info)) continue;
      for (Json& item : references(*info)) st.sources.push_back(std::move(item));
      st.details["queries"] =
          query_traces(json::get(st.details, "queries"), json::get(mapping(*info), "search_queries"));
    }

    auto parts = objects(json::get(output, "choices"));
    // An event without choices, such as one with usage alone, has already been folded in above.
    if (parts.empty()) continue;
    const Json& part = parts.front();
    const Json& msg = mapping(json::get(part, "message"));
    if (json::truthy(json::get(msg, "reasoning_content"))) st.details["reasoning_trace"] = true;
    // Appended before the refusal check, so text arriving in the same event as a refusal is part
    // of what is kept.
    st.chunks.push_back(message_text(json::get(msg, "content")));
    const Json& refusal = json::get(msg, "refusal");
    if (json::truthy(refusal)) {
      std::string so_far = st.text();
      Json refused = st.details;
      refused["outcome"] = "refusal";
      refused["actual"] = st.model;
      refused["request_id"] = st.request_id;
      // If no text came before the refusal, the refusal's own wording becomes the partial text.
      throw ProviderError("千问接口拒答", false, so_far.empty() ? message_text(refusal) : so_far, std::nullopt,
                          std::move(refused));
    }
    const Json& finish = json::get(part, "finish_reason");
    // The text "null" counts as not finished, like a real null or "". The last real reason wins.
    if (!finish.is_null() && finish != "" && finish != "null") st.finish = finish;
  }
  // Text alone, or even "[DONE]", does not make a reply complete: without a finish reason it is
  // thrown as an error carrying the text.
  if (!json::truthy(st.finish)) throw st.error("千问响应流缺少结束标记，已保留收到的正文", true);

  Json queries = json::get(st.details, "queries");
  Json output = Json::object();
  output["_reasoning_trace"] = st.details["reasoning_trace"];
  output["choices"] = Json::array({Json{{"message", Json{{"content", st.text()}}}, {"finish_reason", st.finish}}});
  // A second pass over records that references() itself produced. It merges an address seen in
  // several events, uniting its ids and cited flag, and applies the source limit to the whole
  // reply instead of to one event.
  output["search_info"] = Json{{"search_results", references(st.sources)},
                               {"search_queries", queries.is_null() ? Json::array() : queries}};
  Json result = Json::object();
  result["request_id"] = st.request_id;
  result["model"] = st.model;
  result["usage"] = st.details["usage"];
  result["output"] = std::move(output);
  return result;
}

}  // namespace tav::providers
