// tav::dunmere — the global model clients (OpenAI Responses, Google Gemini
// Interactions, Anthropic Claude Messages). The provider clients hand every
// "openai", "gemini" and "claude" question here unchanged. Runs on the
// caller's thread, keeps no state; CATALOG is built once and only read.
//
// The provider clients call ask() and this module calls their key(),
// counter(), references() and ProviderError: the two refer to each other
// only from their implementation files (this header includes providers.h,
// providers.h never includes this one), so neither contract depends on the
// other's being complete.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "models/providers.h"
#include "net/net.h"

namespace tav::dunmere {

// Channel key -> {name, credential, docs, regions, url, models: {id ->
// display name}}, in the order "openai", "gemini", "claude".
const Json& CATALOG();

// The elements of `v` that are objects, in order; empty when `v` is no array.
std::vector<std::reference_wrapper<const Json>> items(const Json& v);

// The request of one channel: body (key order is the wire order) and the
// headers handed to the transport, in order.
struct Request {
  Json body;
  net::Headers headers;
};
// openai/gemini: {model, input, store: false[, tools][, reasoning |
// generation_config]}; claude: {model, max_tokens: 8192, messages[, tools]
// [, thinking]}. `mode` other than "off" adds the web-search tool;
// `thinking` "on" (and for claude "off") adds the reasoning member.
Request build_request(const std::string& channel, const Json& model, const std::string& question,
                      const std::string& mode, const std::string& thinking, const std::string& key);

// What a channel's reader found in one reply.
struct Reading {
  Json usage = Json::object();  // a copy of the reply's usage plus the reader's keys
  Json parts = Json::array();   // text pieces, as sent (non-texts are skipped when joined)
  Json refs = Json::array();    // citation objects, as sent
  bool reasoning = false;
  bool refused = false;
  bool incomplete = true;
  std::optional<std::int64_t> searches;  // claude only: the vendor's own count
};
// Never raises; malformed members are skipped.
Reading read_reply(const std::string& channel, const std::string& mode, const Json& reply);

// Asks `cfg` ({channel, model, mode[, thinking]}; other keys ignored, `cfg`
// unchanged) the question and returns the Answer (net "yes", "no",
// "unknown" or "off"; details usage, reasoning_trace, sources_complete,
// sources_basis, request_id, actual[, provider_charge][, currency]).
// Raises, in this order:
//   KeyError  cfg without channel, model or mode, or a channel CATALOG lacks
//   ProviderError "缺少 <name> API Key" status 401  no key (providers::key
//       of the channel's credential); nothing sent
//   every transport ProviderError unchanged
//   ProviderError "模型拒答"  certain, partial = the body, details + outcome
//       "refusal"
//   ProviderError "模型未返回完整回答"  uncertain, partial = the body; the
//       reply was incomplete or its body is blank
providers::Answer ask(const Json& cfg, const std::string& question);

}  // namespace tav::dunmere
