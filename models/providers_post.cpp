// The fixed native endpoints, the DashScope region and workspace choice, and
// `post`, the one door through which every native request leaves: key
// lookup, headers, stream choice, then the transport.
#include <cstdlib>

#include "base/text.h"
#include "models/hooks.h"
#include "models/providers.h"

// Weak, so a program that links no definition still builds; the symbol's address is then null,
// which is why test_hooks compares it before calling.
extern "C" __attribute__((weak)) const tav::providers::detail::TestHooks* tav_providers_test_hooks();

namespace tav::providers {

namespace detail {
const TestHooks* test_hooks() { return tav_providers_test_hooks ? tav_providers_test_hooks() : nullptr; }
}  // namespace detail

namespace {

constexpr std::string_view DASHSCOPE_CN = "dashscope.aliyuncs.com";
constexpr std::string_view WORKSPACE_SUFFIX = ".maas.aliyuncs.com";

// `value` is what DASHSCOPE_REGION may hold, `host` the region's shared host, and `id` the part of
// a workspace host that names the region.
struct Region {
  std::string_view value, id, host;
};
constexpr Region REGIONS[] = {
    {"cn", "cn-beijing", DASHSCOPE_CN},
    {"intl", "ap-southeast-1", "dashscope-intl.aliyuncs.com"},
    {"us", "us-east-1", "dashscope-us.aliyuncs.com"},
};

// Keeps an unset variable apart from an empty one, so a caller's value_or default applies only
// when the variable is unset.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// One host label: 1..63 of [a-z0-9-], no hyphen at either end.
bool host_label(std::string_view s) {
  // The empty test must come first, as front and back are undefined on an empty view.
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

const Json& ENDPOINTS() {
  static const Json t = Json::parse(R"({
    "baidu": "https://qianfan.baidubce.com/v2/chat/completions",
    "baidu_search": "https://qianfan.baidubce.com/v2/ai_search/chat/completions",
    "deepseek": "https://api.deepseek.com/chat/completions",
    "doubao": "https://ark.cn-beijing.volces.com/api/v3/responses",
    "qwen": "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation",
    "qwen_mm": "https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation",
    "tokenhub": "https://tokenhub.tencentmaas.com/v1/chat/completions"
  })");
  return t;
}

// Only the two Qwen endpoints depend on the environment, which is read again on each call. Setting
// a workspace replaces the shared host altogether.
std::string endpoint_url(std::string_view endpoint) {
  std::string url = json::need(ENDPOINTS(), endpoint).get<std::string>();
  if (endpoint != "qwen" && endpoint != "qwen_mm") return url;

  const std::string region = text::lower(env("DASHSCOPE_REGION").value_or("cn"));
  const Region* chosen = nullptr;
  for (const Region& r : REGIONS)
    if (region == r.value) chosen = &r;
  if (!chosen) throw ProviderError("DASHSCOPE_REGION 应为 cn、intl 或 us");

  std::string host(chosen->host);
  const std::string workspace = text::lower(text::strip(env("DASHSCOPE_WORKSPACE_ID").value_or("")));
  if (!workspace.empty()) {
    // The ID becomes the first label of the host, so a dot or slash in it would change the host or
    // the path of the address.
    if (!host_label(workspace)) throw ProviderError("百炼业务空间 ID 格式无效，请填写控制台中的 ID");
    // Workspace "ws1" in region "intl" gives "ws1.ap-southeast-1.maas.aliyuncs.com".
    host = workspace + "." + std::string(chosen->id) + std::string(WORKSPACE_SUFFIX);
  }
  std::string out;
  std::size_t i = 0;
  // Copies the text before each match, then the chosen host; `i` moves past the match in the
  // unchanged `url`, and the rest from `i` is appended at the end.
  for (std::size_t j; (j = url.find(DASHSCOPE_CN, i)) != std::string::npos; i = j + DASHSCOPE_CN.size())
    out.append(url, i, j - i).append(host);
  return out.append(url, i);
}

Json post(std::string_view endpoint, std::string_view credential, const Json& payload) {
  const std::string secret = key(credential);
  // A missing key fails here with status 401, before an address is built or anything is sent.
  if (secret.empty()) {
    ProviderError e("缺少 " + json::need(CREDENTIALS(), credential).get<std::string>() + " API Key");
    e.status = 401;
    throw e;
  }
  std::string url = endpoint_url(endpoint);
  // The hook sees the finished address, with region and workspace already applied.
  if (const auto* hooks = detail::test_hooks(); hooks && hooks->service_url) url = hooks->service_url(url);

  net::Headers headers{{"Authorization", "Bearer " + secret}};
  const Json& incremental = json::get(mapping(json::get(payload, "parameters")), "incremental_output");
  // The multimodal endpoint streams whatever the payload says; the text one only on a boolean
  // true. The type is tested first because get<bool> throws on other kinds.
  const bool stream = endpoint == "qwen_mm" || (endpoint == "qwen" && incremental.is_boolean() &&
                                                incremental.get<bool>());
  // Stays empty for a plain reply.
  transport::StreamReader decode_events;
  if (stream) {
    headers.emplace_back("Accept", "text/event-stream");
    headers.emplace_back("X-DashScope-SSE", "enable");
    // Captures copies of the key and the endpoint, so the reader does not depend on the caller's
    // string_view.
    decode_events = [secret, ep = std::string(endpoint)](transport::Lines& lines) {
      return read_dashscope_stream(lines, secret, ep);
    };
  }
  return transport::request_json(url, payload, headers, decode_events, secret, std::string(endpoint));
}

}  // namespace tav::providers
