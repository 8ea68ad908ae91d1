// tav::dunmere — the global model clients (OpenAI Responses, Google Gemini
// Interactions, Anthropic Claude Messages). The provider clients hand every
// "openai", "gemini" and "claude" question here unchanged. Runs on the
// caller's thread, keeps no state.
#pragma once
#include <string>

#include "base/json.h"
#include "models/providers.h"

namespace tav::dunmere {

// Asks `cfg` ({channel, model, mode[, thinking]}; other keys ignored, `cfg`
// unchanged) the question and returns the Answer (net "yes", "no",
// "unknown" or "off"). The API key comes from providers::key() with the
// channel's credential; a missing key raises ProviderError "缺少 <name> API
// Key" with status 401 before any request. Every other failure is a
// ProviderError too (the refusal "模型拒答" with details outcome "refusal",
// the incomplete answer "模型未返回完整回答", transport errors).
providers::Answer ask(const Json& cfg, const std::string& question);

}  // namespace tav::dunmere
