// tav::observation — the kind of an answer (answer, refusal, clarification),
// the sampling-environment labels and the observation fields of a stored
// sample. Called by the sampling queue and paste action (classify), the plan
// builder and paste action (environment), the sample detail document and the
// dashboard payload (fields). The question metadata of the same namespace
// lives in analysis/question_meta.h.
//
// All functions are pure and safe from any thread; the compiled CLARIFICATION
// pattern is shared read-only.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tav::observation {

// The clarification-request pattern (caseless, Unicode semantics), matched
// against the whole trimmed body.
extern const char* const CLARIFICATION;

// The environment keys, in the order results keep them.
inline constexpr std::array<const char*, 5> ENV_FIELDS = {"language", "region", "observedRegion", "login",
                                                         "context"};

// The answer kind: "answer", "refusal" or "clarification". `explicit_kind`
// "" or "auto" classifies automatically (body_text, then pure_refusal, then
// a full match of CLARIFICATION on the trimmed body); "answer", "refusal" or
// "clarification" is returned unchanged without reading the text. Anything
// else (other case, blanks, null, a non-text) raises ValueError "回答类型无效".
std::string classify(std::string_view raw, std::string_view question = "", const Json& explicit_kind = "");

// The validated environment record: keys of ENV_FIELDS in that order, each a
// trimmed non-empty text; empty labels are left out. `value` null counts as
// {}; a non-mapping raises ValueError "采样环境格式无效"; a label that is not a
// text or longer than 100 code points (before trimming) raises ValueError
// "环境标签须为 100 字以内的文字". For channel "api" `observedRegion` and `login`
// are removed and `context` is "new".
Json environment(const Json& value, std::string_view channel);

// The ten observation fields of one sample, in this order: purpose,
// plannedAt, env, questionSource, brandCue, questionFamily, sourceJob,
// sourceSample, observedNet, outcome. `cfg` is the route configuration,
// `info` the sample's information record, `question` its question record
// ({} when not found); a member that is absent, or a value that is not a
// mapping, reads as absent. Never throws.
Json fields(const Json& cfg, std::string_view channel, const Json& job_name, std::string_view state,
            const Json& info, const Json& question);

}  // namespace tav::observation
