// The channel catalogue's tables and its two per-model rules (web-search
// modes, DashScope route). The tables are literal JSON documents read once on
// first use; see models.h for who reads what.
#include "models/models.h"

#include "base/text.h"
#include "models/dunmere.h"
#include "models/thinking.h"

namespace tav::models {

namespace {

// Builds the catalogue tables and joins them into the document for the front-end. A table is
// parsed from its literal inside a function-local static, so the first caller pays for it and
// later callers get the same object; build_channels also pulls in the global clients' catalogue at
// that moment. The tables refer to each other by plain strings: a channel's credential must be a
// key of CREDENTIALS, and a mode from modes_for must be a key of MODE_NAMES. public_catalog walks
// CHANNELS, asks modes_for about each model and attaches the reasoning values for each mode.
Json load(const char* literal) { return json::parse(literal); }

}  // namespace

namespace {

// The global channels take name, credential and model ids from the global
// clients' own catalogue, so every model offered here is one whose reasoning
// profile the clients know.
Json build_channels() {
  // The empty openai, gemini and claude entries hold those channels' places in the display order,
  // between tencent and yuanbao_app; the loop below fills them in.
  Json t = load(R"json({
    "qwen": {"name": "通义千问（阿里云百炼）", "credential": "DASHSCOPE_API_KEY",
             "models": ["qwen3-max", "qwen-max", "qwen-plus", "qwen-turbo", "qwen-flash",
                        "qwen3.8-2.4t-a95b", "qwen3-vl-plus", "qwen-vl-max", "qwq-plus"]},
    "doubao": {"name": "豆包（火山方舟）", "credential": "ARK_API_KEY",
               "models": ["doubao-seed-1-6-251015", "doubao-seed-1-6-flash-250828",
                          "doubao-seed-1-6-thinking-250715", "doubao-seed-character-251128",
                          "doubao-1-5-pro-32k-250115"]},
    "deepseek": {"name": "DeepSeek", "credential": "DEEPSEEK_API_KEY",
                 "models": ["deepseek-chat", "deepseek-reasoner"]},
    "baidu": {"name": "百度千帆", "credential": "BAIDU_API_KEY",
              "models": ["ernie-5.1", "ernie-5.5-flash-preview", "ernie-4.5-turbo-128k",
                         "ernie-4.5-turbo-32k", "ernie-x1-turbo-32k", "ernie-x1.1-preview",
                         "deepseek-r1", "deepseek-v3"]},
    "tencent": {"name": "腾讯混元（TokenHub）", "credential": "TOKENHUB_API_KEY",
                "models": ["hy3", "hy4", "hunyuan-t1-latest", "hunyuan-turbos-latest"]},
    "openai": {},
    "gemini": {},
    "claude": {},
    "yuanbao_app": {"name": "元宝 App 人工实测", "credential": "TOKENHUB_API_KEY",
                    "models": ["yuanbao-hunyuan", "yuanbao-deepseek"]}
  })json");
  // Assigning to a key that is already there replaces its value and keeps its position. A
  // catalogue channel without a placeholder would be added after yuanbao_app. Only the model ids
  // are taken over; their display names are dropped.
  for (const auto& [channel, entry] : dunmere::CATALOG().items()) {
    Json ids = Json::array();
    for (const auto& [id, display] : entry.at("models").items()) ids.push_back(id);
    t[channel] = Json{{"name", entry.at("name")}, {"credential", entry.at("credential")}, {"models", std::move(ids)}};
  }
  return t;
}

}  // namespace

// The static sits inside the function because build_channels calls into another module: it runs on
// first use, whatever order the modules' globals are set up in, and C++ makes concurrent first
// calls wait for one initialisation.
const Json& CHANNELS() {
  static const Json t = build_channels();
  return t;
}

// Channels may share a key: tencent and yuanbao_app both name TOKENHUB_API_KEY. A new credential
// in CHANNELS needs its row here too.
const Json& CREDENTIALS() {
  static const Json t = load(R"json({
    "DASHSCOPE_API_KEY": "阿里云百炼",
    "ARK_API_KEY": "火山方舟",
    "DEEPSEEK_API_KEY": "DeepSeek",
    "BAIDU_API_KEY": "百度千帆",
    "TOKENHUB_API_KEY": "腾讯 TokenHub",
    "OPENAI_API_KEY": "OpenAI",
    "GEMINI_API_KEY": "Google Gemini",
    "ANTHROPIC_API_KEY": "Anthropic"
  })json");
  return t;
}

// Kept separately from the model lists in CHANNELS, and neither contains the other:
// qwen3-max-2025-09-23 appears only here, qwq-plus only there.
const Json& PRESETS() {
  static const Json t = load(R"json({
    "qwen": {"qwen3-max": "alias", "qwen3-max-2025-09-23": "snapshot",
             "qwen-max": "alias", "qwen-max-2025-01-25": "snapshot",
             "qwen-plus": "alias", "qwen-plus-2025-09-11": "snapshot",
             "qwen-turbo": "alias", "qwen-turbo-2025-07-15": "snapshot",
             "qwen-flash": "alias", "qwen-flash-2025-07-28": "snapshot"},
    "doubao": {"doubao-seed-1-6-251015": "snapshot", "doubao-seed-1-6-flash-250828": "snapshot",
               "doubao-seed-1-6-thinking-250715": "snapshot",
               "doubao-1-5-pro-32k-250115": "snapshot"},
    "deepseek": {"deepseek-chat": "alias", "deepseek-reasoner": "alias"},
    "baidu": {"ernie-5.1": "alias", "ernie-4.5-turbo-128k": "alias", "ernie-4.5-turbo-32k": "alias",
              "ernie-x1-turbo-32k": "alias", "deepseek-r1": "alias", "deepseek-v3": "alias"},
    "tencent": {"hy3": "alias", "hy4": "alias", "hunyuan-t1-latest": "alias",
                "hunyuan-t1-20250711": "snapshot", "hunyuan-turbos-latest": "alias",
                "hunyuan-turbos-20250716": "snapshot"},
    "openai": {"gpt-5.1": "alias", "gpt-5.1-2025-11-13": "snapshot",
               "gpt-5": "alias", "gpt-5-2025-08-07": "snapshot",
               "gpt-5-mini": "alias", "gpt-5-mini-2025-08-07": "snapshot",
               "gpt-4.1": "alias", "gpt-4.1-2025-04-14": "snapshot",
               "o3": "alias", "o3-2025-04-16": "snapshot"},
    "gemini": {"gemini-2.5-pro": "alias", "gemini-2.5-flash": "alias",
               "gemini-2.5-flash-preview-09-2025": "snapshot", "gemini-2.0-flash-001": "snapshot"},
    "claude": {"claude-opus-4-5": "alias", "claude-opus-4-5-20251101": "snapshot",
               "claude-sonnet-4-5": "alias", "claude-sonnet-4-5-20250929": "snapshot",
               "claude-opus-4-1-20250805": "snapshot"}
  })json");
  return t;
}

const Json& MODE_NAMES() {
  static const Json t = load(R"json({"off": "关闭联网", "auto": "自动联网", "force": "强制联网"})json");
  return t;
}

// Keyed by route, not by channel: there is no "qwen" row, and DashScope and Qianfan have two
// routes each.
const Json& ROUTES() {
  static const Json t = load(R"json({
    "qianfan_chat": "千帆模型对话",
    "qianfan_search": "千帆智能搜索生成",
    "dashscope_text": "百炼文本生成",
    "dashscope_mm": "百炼多模态生成",
    "ark": "火山方舟",
    "deepseek": "DeepSeek 开放平台",
    "tokenhub": "腾讯 TokenHub",
    "responses": "OpenAI Responses",
    "interactions": "Gemini Interactions",
    "messages": "Claude Messages",
    "wsa_qwen": "千问（旧版元宝检索）",
    "wsa_hunyuan": "混元（旧版元宝检索）"
  })json");
  return t;
}

// Compares whole pieces of the id, not substrings, so "vlm-1" gives "vlm" and "1" and does not
// count as "vl". Only "qvq" is matched as a prefix of a piece.
bool qwen_multimodal(std::string_view model) {
  const std::string id = text::ascii_lower(model);
  // Split at "-" and "." so "qwen3-vl-plus", "qwen-vl-max", "qwen2.5-vl-72b"
  // and "qwen-omni-turbo" all show their marker as one piece.
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : id) {
    if (ch == '-' || ch == '.' || ch == '_' || ch == '/' || ch == ':') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  // The last piece has no separator after it, so it is added here; without this "qwen3-vl" would
  // lose its "vl".
  parts.push_back(cur);
  for (const std::string& part : parts) {
    if (part == "vl" || part == "omni" || part == "audio" || part.rfind("qvq", 0) == 0) return true;
  }
  return false;
}

// Channel names are compared exactly, including letter case, so "Qwen" would end at the final
// fallback. Only qwen looks at the model id.
std::vector<std::string> modes_for(std::string_view channel, std::string_view model) {
  if (channel == "qwen") {
    // The multimodal route has no web search.
    if (qwen_multimodal(model)) return {"off"};
    return {"off", "auto", "force"};
  }
  if (channel == "baidu") return {"off", "auto", "force"};
  // These clients send one and the same search request for "auto" and
  // "force" (TokenHub refuses "force" outright), so only "auto" is offered.
  if (channel == "tencent" || channel == "deepseek" || channel == "doubao" || channel == "openai" ||
      channel == "gemini" || channel == "claude")
    return {"off", "auto"};
  // The order differs from the other channels on purpose of the default: the first element counts,
  // so this channel starts with "auto".
  if (channel == "yuanbao_app") return {"auto", "off"};
  return {"off"};  // unknown channels: no web search
}

// Builds a new document on each call, so the caller may change the result without touching the
// shared tables.
Json public_catalog() {
  Json channels = Json::object();
  for (const auto& [key, entry] : CHANNELS().items()) {
    Json models = Json::array();
    // Indexing a const object requires the key to exist, so this relies on build_channels having
    // filled all three placeholders.
    for (const Json& id : entry["models"]) {
      const std::string m = id.get<std::string>();
      const std::vector<std::string> modes = modes_for(key, m);
      // The reasoning values each offered search mode allows, so the forms
      // offer exactly what the settings check accepts.
      Json thinking = Json::object();
      // The profile depends on the mode as well as the model, hence one lookup per mode. at()
      // throws if the profile name or its "modes" member is missing, so a gap in the profiles
      // fails the whole call.
      for (const std::string& mode : modes)
        thinking[mode] = thinking::PROFILES().at(thinking::profile(key, m, mode)).at("modes");
      // A brace list whose elements are all pairs starting with a string becomes a JSON object;
      // the vector of modes becomes an array.
      models.push_back(Json{{"id", m}, {"modes", modes}, {"thinking", std::move(thinking)}});
    }
    channels[key] = Json{{"name", entry["name"]}, {"models", std::move(models)}};
  }
  return Json{{"channels", std::move(channels)}, {"presets", PRESETS()}};
}

}  // namespace tav::models
