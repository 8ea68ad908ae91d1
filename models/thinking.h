// tav::thinking — the deep-reasoning setting of a model connection: which
// values ("default", "on", "off") a model allows on a channel in a web-search
// mode, the value a configuration without a setting implies, and the request
// fields that carry a setting to a native service, the evidence of
// reasoning in an answer and the setting's display. Read by the provider
// clients' settings check and native requests and the connection test.
//
// The tables are built once, on first use, from the channel catalogue plus
// hand-written corrections, and never change afterwards: every function is
// pure and may be called from any thread at any time.
#pragma once
#include <string>
#include <string_view>

#include "base/json.h"

namespace tav::thinking {

// Setting value -> label: "default" "模型默认", "on" "开启", "off" "关闭".
const Json& LABELS();

// Evidence state -> label: "reported" "有推理记录", "zero" "推理 Token 为 0",
// "unknown" "未回传推理信息".
const Json& EVIDENCE();

// Profile name -> {"modes": [allowed values, in the order default, on, off],
// "note": text ending a refusal}. Profiles: "switch", "fixed_on", "default",
// "baidu_search", "baidu_51_search", "ark_endpoint".
const Json& PROFILES();

// Channel -> {model id -> [profile with search off, profile with search on]}.
// Keys are the catalogue's ids and the lower-case ids of the hand rules.
const Json& RULES();

// Channel -> {id prefix -> profile pair}, walked in order for ids RULES lacks
// ("doubao": "ep-" custom inference endpoints).
const Json& PREFIX_RULES();

// All tables in one document for the plan form and views: {labels,
// evidence_labels, profiles, models (RULES), prefixes (PREFIX_RULES)}.
const Json& CATALOG();

// The profile name (a key of PROFILES) for the model on the channel: the
// first of its pair when `mode` is "off", the second otherwise; looked up by
// the lower-cased id, then by prefix, else "default".
std::string profile(std::string_view channel, std::string_view model, std::string_view mode);

// Returns when `value` is text and one of the profile's modes; otherwise
// raises ValueError "<model as given> 当前可选的深度推理设置为<labels joined
// by 、>。<note>".
void validate(std::string_view channel, std::string_view model, std::string_view mode, const Json& value);

// The reasoning value of a configuration without an explicit setting, the
// first rule that holds: the plan's own `thinking` when the key is present
// (returned as it is); "off" for "qwen" whose `route` is missing, null, ""
// or "dashscope_text"; "off" for "deepseek" whose `mode` is not "off";
// "unknown" for "yuanbao_app" and for "tencent" whose route is not
// "tokenhub"; else "default". KeyError when `channel` is missing, or `mode`
// for a "deepseek" plan.
Json policy(const Json& plan);

// The request-body fields that carry `value` for the channel, model and mode,
// to be merged into the body in their order: {} for "default"; ValueError
// "深度推理设置无效" for anything but "default", "on", "off"; "qwen": {} for a
// "fixed_on" model, else {"enable_thinking": on}; "tencent":
// {"reasoning_effort": "high" | "no_think"}; "baidu" with search on:
// {"enable_reasoning": on}; "baidu" with the id "ernie-5.1" (any case):
// {"enable_thinking": on}; otherwise {"thinking": {"type": "enabled" |
// "disabled"}}.
Json wire_options(std::string_view channel, std::string_view model, std::string_view mode,
                  std::string_view value);

// Whether an answer shows reasoning: {"state": "reported" | "zero" |
// "unknown", "tokens": n or null} from `details` (answer details or a sample's
// info; must be an object). tokens is the reasoning count that
// usage::tokens reads from the details' usage (the reader the cost meter and
// the usage report use), null when it gives none or the usage is no object.
// "reported" when details.reasoning_trace is non-empty or tokens is non-zero;
// "zero" when tokens is 0; else "unknown".
Json evidence(const Json& details);

// `plan` itself when it has `thinking`; else a copy with
// "suggested_thinking" = policy(plan) added last. policy's KeyErrors pass.
Json for_form(const Json& plan);

// The label of a plan's setting: "人工实测未记录" for "yuanbao_app";
// "旧版未单列" without `thinking`; else LABELS' label (KeyError for a value
// without one, or a plan without channel).
std::string setting_name(const Json& plan);

}  // namespace tav::thinking
