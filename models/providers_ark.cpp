// Doubao models and custom inference endpoints on Volcengine Ark, through
// Ark's Responses interface: the request and the reading of its output items
// (message text, reasoning, web-search calls, citations).
#include "base/text.h"
#include "models/providers_internal.h"

namespace tav::providers::detail {

// Sends one question as a non-streamed request, then sorts the reply's output items into message
// parts, a reasoning flag and search calls. Text and details are built before the refusal and
// completeness checks, so that both errors can carry them; only a reply passing both has its
// queries, sources and net value worked out.
Answer ark_ask(const Json& model, std::string_view mode, const std::string& question, const Json& options) {
  Json body = Json::object();
  body["model"] = model;
  body["input"] = question;
  body["stream"] = false;
  // Options are laid over the basic fields and replace those of the same name; tools is written
  // afterwards, so with search on the web_search entry wins.
  for (auto& [k, v] : options.items()) body[k] = v;
  if (mode != "off") body["tools"] = Json::array({Json{{"type", "web_search"}, {"sources", Json::array({"doubao"})}}});
  const Json reply = post("doubao", "ARK_API_KEY", body);

  // The collected parts and searches are references into reply, which must stay alive and
  // unchanged until the end.
  auto output = objects(json::get(reply, "output"));
  std::vector<std::reference_wrapper<const Json>> parts, searches;
  bool reasoning = false, any_search_item = false;
  for (const Json& item : output) {
    const Json& type = json::get(item, "type");
    if (type == "message") {
      for (const Json& part : objects(json::get(item, "content"))) parts.emplace_back(part);
    } else if (type == "reasoning") {
      if (json::truthy(json::get(item, "encrypted_content"))) reasoning = true;
      for (const Json& s : objects(json::get(item, "summary")))
        if (json::truthy(json::get(s, "text"))) reasoning = true;
    } else if (type == "web_search_call") {
      // Every call is noted, but only a completed one counts as proof of a search. A lone failed
      // call, without sources or a count, therefore ends as "unknown", not "no".
      any_search_item = true;
      if (json::get(item, "status") == "completed") searches.emplace_back(item);
    }
  }

  std::string text;
  bool first = true;
  for (const Json& part : parts) {
    const Json& t = json::get(part, "text");
    if (json::get(part, "type") != "output_text" || !t.is_string()) continue;
    // Tested by flag and not by text.empty(), so an empty first part still gets its separator: ""
    // and "a" give "\na".
    if (!first) text += '\n';
    text += t.get_ref<const std::string&>();
    first = false;
  }

  const Json& usage = mapping(json::get(reply, "usage"));
  SearchObservation obs = search_usage("doubao", mode, usage);
  Json details = Json::object();
  details["request_id"] = json::get(reply, "id");
  details["usage"] = usage;
  details["reasoning_trace"] = reasoning;
  details["search_calls"] = obs.count ? Json(*obs.count) : Json();
  details["search_basis"] = obs.basis;

  const Json& model_value = json::get(reply, "model");
  const std::string answered = json::truthy(model_value) ? json::text_form(model_value) : "";
  const Json& status = json::get(reply, "status");
  // A refusal counts only in a completed reply; with status "incomplete" the next check reports
  // the failure instead.
  for (const Json& part : parts) {
    if (json::get(part, "type") != "refusal" || status != "completed") continue;
    Json refused = details;
    refused["outcome"] = "refusal";
    refused["actual"] = answered;
    throw ProviderError("豆包接口拒答", false, !text.empty() ? text : message_text(json::get(part, "refusal")),
                        std::nullopt, std::move(refused));
  }
  // A missing status is accepted as long as there is text. Blank text fails even when completed,
  // and the message then ends in "· completed".
  if (status == "failed" || status == "incomplete" || status == "cancelled" || text::strip(text).empty())
    throw ProviderError("豆包未返回完整回答 · " + (status.is_null() ? std::string() : json::text_form(status)), false,
                        text, std::nullopt, details);

  std::vector<const Json*> query_values;
  Json cited = Json::array();
  // Annotations go in ahead of search actions, so references lists the addresses cited in the text
  // first and keeps them first under its cap.
  for (const Json& part : parts) cited.push_back(json::get(part, "annotations"));
  for (const Json& search : searches) {
    const Json& action = mapping(json::get(search, "action"));
    query_values.push_back(&json::get(action, "query"));
    query_values.push_back(&json::get(action, "queries"));
    cited.push_back(json::get(search, "action"));
  }
  Json queries = query_traces_of(query_values);
  if (!queries.empty()) details["queries"] = std::move(queries);
  Json sources = references(cited);

  // The absence of call items proves no search only once the reply is completed.
  const bool no_search = status == "completed" && !any_search_item;
  std::string net;
  if (mode == "off") net = "off";
  else if (!searches.empty() || !sources.empty() || obs.count.value_or(0) >= 1) net = "yes";
  else if (obs.count == 0 || no_search) net = "no";
  else net = "unknown";
  return Answer(std::move(text), answered, std::move(net), std::move(sources), std::move(details));
}

}  // namespace tav::providers::detail
