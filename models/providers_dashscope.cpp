// Qwen models on Alibaba DashScope: the text or multimodal generation
// request with search and reasoning parameters, and the reshaping of the
// plain or streamed reply for the chat-completion reader.
#include "models/providers_internal.h"
#include "models/thinking.h"

namespace tav::providers {

Answer qwen_call(const std::string& model, const Json& messages, std::string_view mode,
                 const std::optional<Json>& thinking_mode) {
  const bool multimodal = qwen_multimodal(model);
  Json parameters = Json{{"enable_search", mode != "off"}};
  const Json thinking = thinking_mode ? *thinking_mode : Json(multimodal ? "default" : "off");
  const Json reasoning = thinking::wire_options("qwen", model, mode, detail::reasoning_text(thinking));
  for (auto& [k, v] : reasoning.items()) parameters[k] = v;
  // Reasoning text arrives only incrementally, so any request that may
  // reason is streamed; the multimodal endpoint streams always.
  if (multimodal || thinking != "off") parameters["incremental_output"] = true;

  Json input_messages = messages;
  if (multimodal) {
    for (Json& m : input_messages)
      if (m.is_object()) m["content"] = Json::array({Json{{"text", json::get(m, "content")}}});
  } else {
    parameters["result_format"] = "message";
  }
  if (mode != "off") {
    Json search = Json{{"enable_source", true}, {"enable_citation", true}};
    if (mode == "force") search["forced_search"] = true;
    parameters["search_options"] = std::move(search);
  }
  Json body = Json::object();
  body["model"] = model;
  body["input"] = Json{{"messages", std::move(input_messages)}};
  body["parameters"] = std::move(parameters);

  const Json reply = post(multimodal ? "qwen_mm" : "qwen", "DASHSCOPE_API_KEY", body);
  const Json& output = mapping(json::get(reply, "output"));
  Json answer_input = output;
  answer_input["usage"] = mapping(json::get(reply, "usage"));
  answer_input["request_id"] = json::get(reply, "request_id");
  answer_input["model"] =
      json::truthy(json::get(reply, "model")) ? json::get(reply, "model") : json::get(output, "model");
  const Json& source_data = json::truthy(json::get(output, "search_info")) ? json::get(output, "search_info")
                                                                            : json::get(reply, "search_info");
  return choice(answer_input, model, mode, source_data, std::nullopt, "qwen");
}

}  // namespace tav::providers
