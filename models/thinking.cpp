// The reasoning-setting tables and their three readers plus the request
// fields of a setting. RULES starts from every catalogue model as a free
// switch and is then corrected per channel in a fixed order (a later step
// overwrites an earlier one), so the order below is part of the rules.
#include "models/thinking.h"

#include "base/errors.h"
#include "base/text.h"
#include "metering/usage.h"
#include "models/models.h"
#include "models/providers.h"

namespace tav::thinking {
namespace {

// Index 0 applies with web search off and index 1 with it on; `profile` picks by position, so
// swapping the arguments would silently exchange the two cases.
Json pair(const char* off, const char* on) { return Json::array({off, on}); }

// Every model the catalogue lists for `channel`, each with the same pair.
Json every_model(const char* channel, const Json& p) {
  // `at` throws when the catalogue lacks the channel or its model list, so a blanket rule can't
  // quietly end up empty.
  Json out = Json::object();
  for (const Json& id : models::CHANNELS().at(channel).at("models")) out[id.get<std::string>()] = p;
  return out;
}

// Runs once, as the initialiser of the static in `RULES`. Each profile name written here must be a
// key of `PROFILES`, because `validate` looks it up with `at`.
Json build_rules() {
  Json rules = Json::object();
  for (const auto& [channel, entry] : models::CHANNELS().items()) {
    Json models = Json::object();
    for (const Json& id : json::get(entry, "models")) models[id.get<std::string>()] = pair("switch", "switch");
    rules[channel] = std::move(models);
  }
  // Assigning the whole channel drops the switch pairs set above, so this has to come before the
  // single-model lines. For "ernie-5.1" the blanket pair goes in first, then the next line
  // replaces it: "switch" with search off, "baidu_51_search" with search on.
  rules["baidu"] = every_model("baidu", pair("default", "baidu_search"));
  rules["baidu"]["ernie-5.1"] = pair("switch", "baidu_51_search");
  rules["baidu"]["ernie-5.5-flash-preview"] = pair("fixed_on", "baidu_search");
  rules["baidu"]["ernie-x1-turbo-32k"] = pair("default", "switch");
  rules["baidu"]["ernie-x1.1-preview"] = pair("default", "switch");
  rules["baidu"]["deepseek-r1"] = pair("default", "switch");
  rules["openai"] = every_model("openai", pair("fixed_on", "fixed_on"));
  rules["claude"] = every_model("claude", pair("fixed_on", "fixed_on"));
  // Must follow the blanket "claude" line, which would otherwise turn this model back to
  // "fixed_on".
  rules["claude"]["claude-haiku-5-5"] = pair("switch", "switch");
  rules["gemini"] = every_model("gemini", pair("fixed_on", "fixed_on"));
  // Here the channel isn't replaced: only the named ids change, and the other catalogue models
  // keep their switch pair. An id the catalogue doesn't list is added by the assignment.
  rules["qwen"]["qwen-max"] = pair("default", "default");
  rules["qwen"]["qwen3.8-2.4t-a95b"] = pair("fixed_on", "fixed_on");
  rules["doubao"]["doubao-seed-character-251128"] = pair("default", "default");
  return rules;
}

// Expects `name` already in lower case, since both the exact and the prefix comparison are
// case-sensitive. The result refers to a static table or the static fallback, so it stays valid
// after the return.
const Json& pair_for(std::string_view channel, const std::string& name) {
  static const Json fallback = pair("default", "default");
  const Json& exact = json::get(json::get(RULES(), channel), name);
  // An exact entry beats a prefix. An unknown channel or id comes back as null and falls through,
  // and a channel without prefix rules gives the loop nothing to walk.
  if (!exact.is_null()) return exact;
  for (const auto& [prefix, p] : json::get(PREFIX_RULES(), channel).items())
    if (name.rfind(prefix, 0) == 0) return p;
  return fallback;
}

}  // namespace

const Json& LABELS() {
  static const Json t = Json::parse(R"({"default": "模型默认", "on": "开启", "off": "关闭"})");
  return t;
}

const Json& EVIDENCE() {
  static const Json t =
      Json::parse(R"({"reported": "有推理记录", "zero": "推理 Token 为 0", "unknown": "未回传推理信息"})");
  return t;
}

const Json& CATALOG() {
  static const Json t = Json{{"labels", LABELS()},
                             {"evidence_labels", EVIDENCE()},
                             {"profiles", PROFILES()},
                             {"models", RULES()},
                             {"prefixes", PREFIX_RULES()}};
  return t;
}

// "default" is among the modes of every profile, so `validate` accepts it for any model. The order
// of `modes` is also the order of the labels in a refusal.
const Json& PROFILES() {
  static const Json t = Json::parse(R"({
    "switch": {"modes": ["default", "on", "off"], "note": ""},
    "fixed_on": {"modes": ["default", "on"], "note": "此模型固定使用深度推理模式。"},
    "default": {"modes": ["default"], "note": "此模型在当前接口的深度推理开关尚未确认。"},
    "baidu_search": {"modes": ["default"], "note": "千帆智能搜索接口未提供此模型的深度推理开关。"},
    "baidu_51_search": {"modes": ["default"],
                        "note": "文心 5.1 在当前智能搜索接口仅可沿用默认。选「关闭联网」后可设置深度推理。"},
    "ark_endpoint": {"modes": ["default", "on", "off"],
                     "note": "自定义接入点的开关取决于底层模型，可用「试调用」验证。"}
  })");
  return t;
}

const Json& RULES() {
  static const Json t = build_rules();
  return t;
}

const Json& PREFIX_RULES() {
  static const Json t = Json{{"doubao", Json{{"ep-", pair("ark_endpoint", "ark_endpoint")}}}};
  return t;
}

std::string profile(std::string_view channel, std::string_view model, std::string_view mode) {
  const Json& p = pair_for(channel, text::lower(model));
  // Only the exact text "off" selects index 0; any other mode, the empty string included, counts
  // as search on.
  return p[mode == "off" ? 0 : 1].get<std::string>();
}

void validate(std::string_view channel, std::string_view model, std::string_view mode, const Json& value) {
  const Json& record = PROFILES().at(profile(channel, model, mode));
  // The type check comes first, so null or a number goes straight to the refusal below. The
  // comparison is exact: "On" doesn't match "on".
  if (value.is_string())
    for (const Json& allowed : record["modes"])
      if (allowed == value) return;
  // For a "fixed_on" model refused "off", the loop joins the labels of "default" and "on" with one
  // "、", then the profile's note follows the full stop. The model is shown as the caller typed it,
  // not lower-cased.
  std::string message = std::string(model) + " 当前可选的深度推理设置为";
  bool first = true;
  for (const Json& allowed : record["modes"]) {
    if (!first) message += "、";
    message += LABELS()[allowed.get<std::string>()].get<std::string>();
    first = false;
  }
  throw ValueError(message + "。" + record["note"].get<std::string>());
}

Json policy(const Json& plan) {
  // Presence of the key decides, not its value, so an explicit null is returned too.
  if (plan.contains("thinking")) return plan["thinking"];
  if (!plan.contains("channel")) throw KeyError("channel");
  const Json& channel = plan["channel"];
  const Json& route = json::get(plan, "route");
  if (channel == "qwen" && (route.is_null() || route == "" || route == "dashscope_text")) return "off";
  if (channel == "deepseek") {
    if (!plan.contains("mode")) throw KeyError("mode");
    if (plan["mode"] != "off") return "off";
  }
  // A "tencent" plan without a route reads as null here, which differs from "tokenhub", and so
  // gives "unknown".
  if (channel == "yuanbao_app" || (channel == "tencent" && route != "tokenhub")) return "unknown";
  return "default";
}

Json wire_options(std::string_view channel, std::string_view model, std::string_view mode,
                  std::string_view value) {
  // An empty object adds nothing to the body, which leaves the choice to the service. This return
  // precedes the check below, which knows only "on" and "off".
  if (value == "default") return Json::object();
  if (value != "on" && value != "off") throw ValueError("深度推理设置无效");
  const bool on = value == "on";
  if (channel == "qwen") {
    // The value isn't checked against the model's modes here; that is the job of `validate`. A
    // "fixed_on" model gets no field even for "off".
    if (profile(channel, model, mode) == "fixed_on") return Json::object();
    return Json{{"enable_thinking", on}};
  }
  if (channel == "tencent") return Json{{"reasoning_effort", on ? "high" : "no_think"}};
  // The search-on case must be tested first: "ernie-5.1" with search on needs `enable_reasoning`,
  // and only with search off reaches the next line. Other "baidu" models with search off fall
  // through to the generic `thinking` field.
  if (channel == "baidu" && mode != "off") return Json{{"enable_reasoning", on}};
  if (channel == "baidu" && text::lower(model) == "ernie-5.1") return Json{{"enable_thinking", on}};
  return Json{{"thinking", Json{{"type", on ? "enabled" : "disabled"}}}};
}

Json evidence(const Json& details) {
  const Json& raw = json::get(details, "usage");
  // The usage reader is the one the cost meter and the usage report use, so
  // a probe's reasoning figure always agrees with theirs.
  const Json tokens = raw.is_object() ? usage::tokens(raw).reasoning : Json(nullptr);
  // A missing count and a count of 0 are kept apart: null leads to "unknown", 0 to "zero". A
  // reasoning trace outranks both, so a count of 0 with a trace is "reported".
  const bool counted = !tokens.is_null();
  const bool zero = counted && tokens.get<double>() == 0;
  const char* state = json::truthy(json::get(details, "reasoning_trace")) || (counted && !zero) ? "reported"
                      : zero                                                                    ? "zero"
                                                                                                : "unknown";
  return Json{{"state", state}, {"tokens", tokens}};
}

Json for_form(const Json& plan) {
  if (plan.contains("thinking")) return plan;
  Json out = plan;
  out["suggested_thinking"] = policy(plan);
  return out;
}

std::string setting_name(const Json& plan) {
  // Tested before `thinking`, so this channel shows the same label even when its plan carries a
  // setting.
  if (json::need(plan, "channel") == "yuanbao_app") return "人工实测未记录";
  if (!plan.contains("thinking")) return "旧版未单列";
  const Json& value = plan["thinking"];
  if (!value.is_string()) throw KeyError(json::text_form(value));
  return json::need(LABELS(), value.get<std::string>()).get<std::string>();
}

}  // namespace tav::thinking
