// Answer kind, sampling environment and observation fields of a sample.
// Called by the sampling queue, the plan builder, the paste action, the sample
// detail document and the dashboard payload.
#include "analysis/observation.h"

#include "analysis/analysis.h"
#include "analysis/answer_regex.h"
#include "base/errors.h"
#include "base/text.h"

namespace tav::observation {

using answer_regex::Regex;

// The Chinese branch is an opener, a gap of up to 60 characters, a topic, a tail of up to 30 and
// an optional end mark. Neither gap may contain a sentence end or line break, so under a full
// match "请问您的预算是多少？" fits, but a recommendation added after it does not.
const char* const CLARIFICATION =
    "(?:请(?:问|先说明|先提供|补充说明|告知|告诉我)|能否(?:先)?(?:说明|提供|补充))[^。！!?\\n？]{0,60}"
    "(?:预算|使用场景|具体需求|所在地区|应用场景)[^。！!?\\n？]{0,30}[？?。]?"
    "|(?:could|can) you (?:please )?(?:clarify|specify|share) (?:your |the )?"
    "(?:budget|use case|requirements|region)\\??";

namespace {

const Regex& clarification() {
  static const Regex re(CLARIFICATION, answer_regex::I);
  return re;
}

// Must match the whole job name: "#12" with text after it is not recognised. Full-width digits
// count as digits too.
const Regex& legacy_job() {
  static const Regex re("补充采样 · 原样本 #\\d+");
  return re;
}

const Json& member(const Json& obj, const char* key) { return json::get(obj, key); }

}  // namespace

std::string classify(std::string_view raw, std::string_view question, const Json& explicit_kind) {
  static const char* const kinds[] = {"", "auto", "answer", "refusal", "clarification"};
  // Checked before get_ref, which would otherwise raise the JSON library's own error instead of
  // ValueError.
  if (!explicit_kind.is_string()) throw ValueError("回答类型无效");
  const std::string& kind = explicit_kind.get_ref<const std::string&>();
  bool known = false;
  for (const char* k : kinds) known = known || kind == k;
  if (!known) throw ValueError("回答类型无效");
  if (!kind.empty() && kind != "auto") return kind;
  // Refusal is tested before clarification, and whatever fits neither is an "answer", including an
  // empty body. The strip is needed because the pattern allows no blanks around the request.
  std::string body = analysis::body_text(raw, question);
  if (analysis::pure_refusal(body)) return "refusal";
  if (clarification().fullmatch(text::strip(body))) return "clarification";
  return "answer";
}

Json environment(const Json& value, std::string_view channel) {
  if (!value.is_null() && !value.is_object()) throw ValueError("采样环境格式无效");
  Json out = Json::object();
  // Walking ENV_FIELDS instead of the input fixes the key order and drops unknown keys.
  for (const char* key : ENV_FIELDS) {
    // An absent key becomes an empty label and is left out, but a key present with null stays null
    // and is rejected below.
    Json v = value.is_object() && value.contains(key) ? value.at(key) : Json("");
    if (!v.is_string() || text::length(v.get_ref<const std::string&>()) > 100)
      throw ValueError("环境标签须为 100 字以内的文字");
    std::string t = text::strip(v.get_ref<const std::string&>());
    if (!t.empty()) out[key] = t;
  }
  // Applied after validation, so an invalid `login` still raises for "api" although the key would
  // be removed.
  if (channel == "api") {
    out.erase("observedRegion");
    out.erase("login");
    out["context"] = "new";
  }
  return out;
}

Json fields(const Json& cfg, std::string_view channel, const Json& job_name, std::string_view state,
            const Json& info, const Json& question) {
  std::string job = job_name.is_string() ? job_name.get<std::string>() : std::string();
  Json purpose;
  // An empty `purpose` counts as not set. The channel is asked before the job name, so a web
  // sample is "manual" whatever its job is called.
  if (json::truthy(member(cfg, "purpose"))) purpose = member(cfg, "purpose");
  else if (channel == "web") purpose = "manual";
  else if (legacy_job().fullmatch(job)) purpose = "extension";
  else purpose = "baseline";
  if (purpose == "replacement") purpose = "extension";

  Json env = Json::object();
  const Json& planned_env = member(cfg, "env");
  // This is a copy, so adding the observed region below leaves `cfg` untouched.
  if (planned_env.is_object()) env = planned_env;
  if (json::truthy(member(info, "observedRegion"))) env["observedRegion"] = member(info, "observedRegion");

  auto text_or_empty = [&](const char* key) -> Json {
    const Json& v = member(question, key);
    return json::truthy(v) ? v : Json("");
  };

  Json outcome = "unknown";
  // In other states, such as "failed", an outcome recorded in `info` is ignored.
  if (state == "done" || state == "no_answer") {
    if (json::truthy(member(info, "outcome"))) outcome = member(info, "outcome");
    else outcome = state == "done" ? "answer" : "unknown";
  }

  Json out = Json::object();
  out["purpose"] = purpose;
  out["plannedAt"] = member(cfg, "plannedAt");
  out["env"] = env;
  out["questionSource"] = text_or_empty("source");
  out["brandCue"] = text_or_empty("brandCue");
  out["questionFamily"] = text_or_empty("family");
  out["sourceJob"] = member(cfg, "sourceJob");
  out["sourceSample"] = member(cfg, "sourceSample");
  // A true value keeps its own type; false gives "未知", just as an absent one does.
  out["observedNet"] = json::truthy(member(info, "net")) ? member(info, "net") : Json("未知");
  out["outcome"] = outcome;
  return out;
}

}  // namespace tav::observation
