// tav::models — the channel catalogue: the native AI services a connection
// may use (display name, credential variable, known model ids), the web-search
// modes and routes with their labels, and the preset model versions per
// connection kind. Read by the catalogue's connection forms, the provider
// clients, the reasoning settings and the workspace state.
//
// Every table is built once on first use and never changes afterwards; the
// accessors return references to the same immutable objects, so any thread
// may read them at any time (also during other modules' static set-up).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tav::models {

// Channel key -> entry {"name": display name, "credential": credential
// variable name (a key of CREDENTIALS), "models": [model id, ...]}, in display
// order. The global channels ("openai", "gemini", "claude") are copied from
// the global clients' own catalogue (dunmere::CATALOG). Keys: "qwen", "doubao", "deepseek", "baidu", "tencent", "openai",
// "gemini", "claude" and "yuanbao_app" (answers tested by hand in the app; it
// cannot back a model connection).
const Json& CHANNELS();

// Credential variable name -> display name of the service's key. Holds the
// credential of every channel.
const Json& CREDENTIALS();

// Connection kind -> {model id -> class}. The class "snapshot" marks a dated
// version (pinned automatically when it joins a connection); "alias" marks a
// name the service moves to newer versions. Kinds without presets have no
// entry.
const Json& PRESETS();

// Web-search mode ("off", "auto", "force") -> display name.
const Json& MODE_NAMES();

// Route -> display label, including the routes of the earlier Tencent
// interface ("wsa_qwen", "wsa_hunyuan").
const Json& ROUTES();

// The web-search modes a model offers on a channel, never empty; the first is
// the default. A channel the catalogue does not know offers "off" only.
std::vector<std::string> modes_for(std::string_view channel, std::string_view model);

// True when the model id names a DashScope model that must be asked through
// multimodal generation (vision-language, omni and visual-reasoning models).
// Accepts any id of any channel; the test ignores letter case.
bool qwen_multimodal(std::string_view model);

// The JSON document the web front-end reads to offer channels and presets:
// {"channels": {key: {"name", "models": [{"id", "modes", "thinking": {mode:
// [reasoning values the model allows in that mode]}}]}}, "presets": PRESETS}.
Json public_catalog();

}  // namespace tav::models
