// The settings check that turns requested connection settings into the call
// configuration ask() receives, and the display labels of configurations,
// current and saved by earlier versions.
#include "base/errors.h"
#include "base/text.h"
#include "models/providers.h"
#include "models/thinking.h"

namespace tav::providers {
namespace {

// [A-Za-z0-9][A-Za-z0-9._:/-]{0,159}
bool model_id(std::string_view s) {
  // Spelled out as ASCII ranges, so the locale has no say and the bytes of a multi-byte character
  // are refused.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (s.empty() || s.size() > 160 || !alnum(s[0])) return false;
  for (char c : s.substr(1))
    if (!alnum(c) && c != '.' && c != '_' && c != ':' && c != '/' && c != '-') return false;
  return true;
}

// The interface each platform is asked through; "baidu" and "qwen" depend on
// the mode and the model.
std::optional<std::string> route_for(std::string_view channel, std::string_view mode, std::string_view model) {
  // Any mode other than "off" goes to the search interface; settings() has already limited the
  // mode to those offered.
  if (channel == "baidu") return mode == "off" ? "qianfan_chat" : "qianfan_search";
  if (channel == "qwen") return qwen_multimodal(model) ? "dashscope_mm" : "dashscope_text";
  static const std::pair<std::string_view, const char*> fixed[] = {
      {"doubao", "ark"},       {"deepseek", "deepseek"},   {"tencent", "tokenhub"},
      {"openai", "responses"}, {"gemini", "interactions"}, {"claude", "messages"}};
  for (const auto& [c, r] : fixed)
    if (channel == c) return r;
  return std::nullopt;
}

}  // namespace

// The order of the checks decides which message a request with several faults gets: platform,
// model, mode, route, thinking, then key. Later steps also rely on earlier ones, since the modes
// are looked up with a checked channel and model.
Json settings(const Json& raw, bool check_keys) {
  const Json& channel_value = json::get(raw, "channel");
  if (!channel_value.is_string() || !CHANNELS().contains(channel_value.get<std::string>()))
    throw ValueError("不支持的平台");
  const std::string channel = channel_value.get<std::string>();

  const Json& model_value = json::get(raw, "model");
  // Numbers are let through and turned into text, so 42 becomes the model "42".
  if (model_value.is_boolean() || model_value.is_structured())
    throw ValueError("请填写控制台中的模型 ID 或推理接入点");
  const std::string model = text::strip(model_value.is_null() ? "" : json::text_form(model_value));
  if (!model_id(model)) throw ValueError("请填写控制台中的模型 ID 或推理接入点");

  const std::vector<std::string> modes = modes_for(channel, model);
  // Only an absent mode takes the first one offered. An explicit null counts as given and is
  // refused below, since it equals no mode name.
  const Json mode_value = raw.contains("mode") ? raw["mode"] : Json(modes.front());
  bool offered = false;
  for (const auto& m : modes) offered = offered || mode_value == m;
  if (!offered) {
    std::string names;
    for (const auto& m : modes) names += (names.empty() ? "" : "、") + MODE_NAMES()[m].get<std::string>();
    throw ValueError("当前模型支持的联网方式为" + names);
  }
  // Cannot fail on the type, because the value has just compared equal to a string.
  const std::string mode = mode_value.get<std::string>();

  const Json& given_route = json::get(raw, "route");
  // For other channels a given route is ignored and replaced by the one from route_for().
  if (channel == "tencent" && !given_route.is_null() && given_route != "" && given_route != "tokenhub")
    throw ValueError("当前版本使用腾讯 TokenHub。请选用 Hy3 或 Hy4 重新建立采样。");
  // A catalogue channel without an interface (answers tested by hand) cannot
  // be asked, so it is refused like an unknown one.
  const auto route = route_for(channel, mode, model);
  if (!route) throw ValueError("不支持的平台");

  Json plan = Json::object();
  plan["channel"] = channel;
  plan["model"] = model;
  plan["mode"] = mode;
  plan["route"] = *route;

  Json selection;
  if (raw.contains("thinking")) {
    selection = raw["thinking"];
  } else {
    // Needs channel, mode and route in the plan already, and no "thinking" key yet. The answer is
    // kept only if the profile offers it: for qwen-plus in auto mode "off" is kept, while for
    // qwen-max the policy also says "off" but the selection stays "default".
    Json previous = thinking::policy(plan);
    selection = "default";
    for (const Json& allowed : thinking::PROFILES()[thinking::profile(channel, model, mode)]["modes"])
      if (allowed == previous) selection = previous;
  }
  thinking::validate(channel, model, mode, selection);

  const std::string credential = CHANNELS()[channel]["credential"].get<std::string>();
  // Comes last, so a missing key is reported only for settings that are otherwise valid.
  if (check_keys && key(credential).empty())
    throw ValueError("缺少 API Key · " + CREDENTIALS()[credential].get<std::string>());
  plan["thinking"] = std::move(selection);
  return plan;
}

std::string label(const Json& conf) {
  const Json& channel = json::need(conf, "channel");
  // Read before the channel is looked at, so a configuration without a mode throws KeyError even
  // where the label does not depend on it.
  const Json& mode = json::need(conf, "mode");
  // An absent route becomes "", but an explicit null stays null and does not match the baidu
  // comparison with "" below.
  const Json& route = conf.contains("route") ? conf["route"] : Json("");
  if (channel == "yuanbao_app") return "元宝 App 人工实测";
  if (channel == "tencent") {
    // These two must precede the ROUTES() lookup, which would name wsa_hunyuan as a search
    // interface although search was off.
    if (mode == "off" && route == "wsa_qwen") return "千问（旧版元宝检索关闭）";
    if (mode == "off" && route == "wsa_hunyuan") return "混元（旧版元宝检索关闭）";
    if (route.is_string() && ROUTES().contains(route.get<std::string>()))
      return ROUTES()[route.get<std::string>()].get<std::string>();
    return "腾讯（旧版接口）";
  }
  if (channel == "baidu") {
    if (route == "" && mode == "force") return "千帆智能搜索生成（旧版未传搜索策略）";
    return mode != "off" ? "千帆智能搜索生成" : "千帆模型对话";
  }
  return json::need(json::need(CHANNELS(), json::text_form(channel)), "name").get<std::string>();
}

std::string mode_label(const Json& plan, bool raw) {
  const Json& mode = json::need(plan, "mode");
  const Json& channel = json::need(plan, "channel");
  const Json& route = json::get(plan, "route");
  // Tested before raw, so this wording is returned even when the plain mode value was asked for.
  // Here a null route counts the same as an absent one.
  if (channel == "baidu" && mode == "force" && (route.is_null() || route == ""))
    return "旧版未传策略（接口默认自动）";
  const std::string text = json::text_form(mode);
  if (raw) return text;
  // A mode without a display name is shown as it was saved, for example "sometimes".
  const Json& name = json::get(MODE_NAMES(), text);
  return name.is_string() ? name.get<std::string>() : text;
}

}  // namespace tav::providers
