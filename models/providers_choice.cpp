// The one reader of chat-completion replies (DeepSeek, TokenHub, Qianfan,
// DashScope after reshaping, OpenAI-compatible servers): answer text, model,
// web-search verdict, sources and details, or the refusal, truncation and
// empty-answer errors.
#include "base/text.h"
#include "models/providers.h"

namespace tav::providers {

namespace {

// The reply's model as text, "" when empty.
std::string reply_model(const Json& obj) {
  const Json& m = json::get(obj, "model");
  return json::truthy(m) ? json::text_form(m) : "";
}

// Any one of three places is enough. A false "_reasoning_trace" does not settle the matter; the
// message and its tool calls are still looked at.
bool reasoning_seen(const Json& obj, const Json& message) {
  if (json::truthy(json::get(obj, "_reasoning_trace"))) return true;
  if (json::truthy(json::get(message, "reasoning_content"))) return true;
  for (const Json& call : objects(json::get(message, "server_tool_calls")))
    if (json::truthy(json::get(call, "reasoning_content"))) return true;
  return false;
}

}  // namespace

// The details grow step by step, so each error carries what was known when it was thrown: a reply
// without a choice has the request id and search figures, but no finish or reasoning entry.
Answer choice(const Json& obj, std::string_view model, std::string_view mode, const Json& source_data,
              std::optional<bool> searched, std::string_view channel) {
  const Json& usage = mapping(json::get(obj, "usage"));
  SearchObservation obs = search_usage(channel, mode, usage);

  Json details = Json::object();
  // Starts from the last spelling, so the entry exists even when no id is usable. The first
  // non-empty one wins: an empty "id" with "request_id" of "r1" gives "r1".
  Json request_id = json::get(obj, "request_Id");
  for (const char* k : {"id", "request_id", "request_Id"})
    if (json::truthy(json::get(obj, k))) {
      request_id = json::get(obj, k);
      break;
    }
  details["request_id"] = request_id;
  details["usage"] = usage;
  // A missing count is stored as null, to keep it apart from a reported 0.
  details["search_calls"] = obs.count ? Json(*obs.count) : Json();
  details["search_basis"] = obs.basis;

  // A reported count decides both ways; a count of 0 means no search on any
  // basis; anything else leaves the verdict open.
  if (!searched && (obs.basis == "reported" || obs.count == 0)) searched = obs.count.value_or(0) > 0;

  const Json& first = first_choice(obj);
  if (first.empty()) throw ProviderError("接口未返回最终回答", false, "", std::nullopt, details);

  const Json& message = mapping(json::get(first, "message"));
  std::string text = message_text(json::get(message, "content"));
  const Json& finish = json::get(first, "finish_reason");

  // A source list has no queries of its own, so mapping turns it into an empty object here.
  Json queries = query_traces(json::get(obj, "search_queries"),
                              json::get(mapping(source_data), "search_queries"));
  if (!queries.empty()) details["queries"] = std::move(queries);
  details["finish"] = finish;
  details["reasoning_trace"] = reasoning_seen(obj, message);

  // Refusals are checked before truncation and empty text, since a refused reply often has no
  // content and would otherwise be reported as an empty answer.
  const Json& refusal = json::get(message, "refusal");
  if (finish == "content_filter" || finish == "sensitive" || json::truthy(refusal)) {
    Json refused = details;
    refused["outcome"] = "refusal";
    refused["actual"] = reply_model(obj);
    throw ProviderError("接口拒答", false, !text.empty() ? text : message_text(refusal), std::nullopt,
                        std::move(refused));
  }
  if (finish == "length" || finish == "max_tokens")
    throw ProviderError("回答截断或接口拒答 · " + finish.get<std::string>(), false, text, std::nullopt, details);
  // Stripping only serves the test; the answer keeps its outer whitespace.
  if (text::strip(text).empty()) throw ProviderError("最终回答为空", false, "", std::nullopt, details);

  Json sources = references(source_data);
  std::string net;
  // "off" wins even over sources, and sources win over a verdict of false.
  if (mode == "off") net = "off";
  else if (searched == true || !sources.empty()) net = "yes";
  else if (searched == false) net = "no";
  else net = "unknown";
  return Answer(std::move(text), reply_model(obj), std::move(net), std::move(sources), std::move(details));
}

}  // namespace tav::providers
