// The native ask dispatch: hands the global channels to tav::dunmere, Qwen
// to the DashScope request and Doubao to the Ark branch, and builds the chat
// requests of TokenHub, Qianfan and DeepSeek with the search verdict each of
// their replies allows.
#include "models/dunmere.h"
#include "models/providers_internal.h"
#include "models/thinking.h"

namespace tav::providers {
namespace {

// {model, messages, stream: false}, then the reasoning options in their order.
Json chat_body(const Json& model, const Json& messages, const Json& options) {
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = messages;
  body["stream"] = false;
  for (auto& [k, v] : options.items()) body[k] = v;
  return body;
}

Answer tokenhub(const Json& conf, const Json& model, const std::string& mode, const Json& messages,
                const Json& options) {
  if (json::get(conf, "route") != "tokenhub")
    throw ProviderError("这是旧版腾讯任务。请用原问题集新建测试，以 TokenHub 自动搜索采样。");
  Json body = chat_body(model, messages, options);
  if (mode == "auto") body["web_search_options"] = Json{{"enable", true}};
  else if (mode != "off") throw ProviderError("腾讯 TokenHub 支持自动搜索和关闭联网");
  const Json reply = post("tokenhub", "TOKENHUB_API_KEY", body);
  const Json& message = mapping(json::get(first_choice(reply), "message"));
  const Json source_data = Json::array({json::get(message, "search_results"), json::get(message, "annotations")});
  return choice(reply, json::text_form(model), mode, source_data, std::nullopt, "tencent");
}

Answer qianfan(const Json& conf, const Json& model, const std::string& mode, const Json& messages,
               const Json& options) {
  Json body = chat_body(model, messages, options);
  if (mode != "off") {
    body["enable_corner_markers"] = true;
    // Configurations saved before routes existed never asked for required
    // search, so only a routed "force" does.
    body["search_mode"] = mode == "force" && json::truthy(json::get(conf, "route")) ? "required" : "auto";
  }
  const Json reply = post(mode != "off" ? "baidu_search" : "baidu", "BAIDU_API_KEY", body);
  const Json& first = first_choice(reply);
  const Json& message = mapping(json::get(first, "message"));
  // The search state may sit on the message, the choice or the reply; the
  // first non-empty one counts, and only an object can show a finished search.
  std::optional<bool> searched;
  for (const Json* state : {&json::get(message, "processing_state"), &json::get(first, "processing_state"),
                            &json::get(reply, "processing_state")})
    if (json::truthy(*state)) {
      if (json::get(*state, "action") == "search_finish") searched = true;
      break;
    }
  return choice(reply, json::text_form(model), mode, json::get(reply, "references"), searched, "baidu");
}

Answer deepseek(const Json& model, const std::string& mode, const Json& messages, const Json& options) {
  Json body = chat_body(model, messages, options);
  if (mode != "off") body["tools"] = Json::array({Json{{"type", "deepseek_web_search"}}});
  const Json reply = post("deepseek", "DEEPSEEK_API_KEY", body);
  const Json& message = mapping(json::get(first_choice(reply), "message"));
  const Json& calls = json::get(message, "server_tool_calls");
  std::vector<std::reference_wrapper<const Json>> searches;
  for (const Json& group : objects(calls))
    for (const Json& call : objects(json::get(group, "calls")))
      if (json::get(call, "type") == "deepseek_web_search") searches.emplace_back(call);

  std::optional<bool> searched;
  for (const Json& s : searches)
    if (json::get(s, "status") == "completed") searched = true;
  // An explicit empty list of tool calls shows no search ran, unless the
  // usage counts searches anyway.
  if (calls.is_array() && calls.empty() && !search_usage("deepseek", mode, json::get(reply, "usage")).count)
    searched = false;

  Json source_data = Json::array({json::get(message, "annotations")});
  for (const Json& s : searches)
    source_data.push_back(json::truthy(json::get(s, "sources")) ? json::get(s, "sources") : json::get(s, "page"));
  return choice(reply, json::text_form(model), mode, source_data, searched, "deepseek");
}

}  // namespace

Answer ask(const Json& conf, const std::string& question) {
  const std::string channel = json::text_form(json::need(conf, "channel"));
  const Json& model = json::need(conf, "model");
  const std::string mode = json::text_form(json::need(conf, "mode"));
  if (channel == "openai" || channel == "gemini" || channel == "claude") return dunmere::ask(conf, question);

  const Json messages = Json::array({Json{{"role", "user"}, {"content", question}}});
  const std::string model_id = json::text_form(model);
  if (channel == "qwen")
    return qwen_call(model_id, messages, mode,
                     conf.contains("thinking") ? std::optional<Json>(conf["thinking"]) : std::nullopt);

  Json reasoning = conf.contains("thinking") ? conf["thinking"]
                   : channel == "deepseek" && mode != "off" ? Json("off")
                                                             : Json("default");
  const Json options = thinking::wire_options(channel, model_id, mode, detail::reasoning_text(reasoning));
  if (channel == "tencent") return tokenhub(conf, model, mode, messages, options);
  if (channel == "baidu") return qianfan(conf, model, mode, messages, options);
  if (channel == "deepseek") return deepseek(model, mode, messages, options);
  if (channel == "doubao") return detail::ark_ask(model, mode, question, options);
  throw ProviderError("未知的采样平台");
}

}  // namespace tav::providers
