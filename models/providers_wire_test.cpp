// Tests of the native requests of tav::providers: endpoints and the
// DashScope region and workspace, posting (key, headers, stream choice),
// each channel's request body on the wire (exact key order) and the reading
// of each channel's reply. Most cases go through the transport's fake
// exchange; a few go over loopback HTTP and HTTPS servers.
#include <gtest/gtest.h>
#include <set>

#include "models/dunmere.h"
#include "models/providers.h"
#include "models/thinking.h"
#include "models/testing/hooks.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "tests/support/testing.h"

namespace tav::providers {
namespace {

using net::detail::TestHooks;
using net::testing::MockServer;
using tav::testing::ScopedEnv;

Json J(const char* text) { return Json::parse(text); }

// Chat shape with `choices` at the top level, where a DashScope reply wraps them in `output`.
// Tests that fall back on it look at what was sent, not at the answer.
const char* const CHAT_OK = R"({"id": "c1", "model": "m-reply",
    "choices": [{"message": {"content": "答案"}, "finish_reason": "stop"}]})";

// Every DashScope and key variable cleared, and one key for every service.
struct Environment {
  // A nullopt leaves the variable unset. Without these two, a region or workspace set on the
  // developer's machine would change the host that the tests expect.
  ScopedEnv region{"DASHSCOPE_REGION", std::nullopt};
  ScopedEnv workspace{"DASHSCOPE_WORKSPACE_ID", std::nullopt};
  // The values differ per service, so a request that picked the wrong key shows up in its
  // Authorization header.
  ScopedEnv keys[5] = {{"DEEPSEEK_API_KEY", "sk-deep"},
                       {"BAIDU_API_KEY", "sk-baidu"},
                       {"ARK_API_KEY", "sk-ark"},
                       {"DASHSCOPE_API_KEY", "sk-dash"},
                       {"TOKENHUB_API_KEY", "sk-hub"}};
};

// Records every exchange and answers with `reply` (a JSON body, or a
// prepared reply).
class FakeService {
 public:
  // The handler keeps `this`, so the object must stay where it was built. It records the exchange
  // first and then hands out a copy of `reply`, which lets a test change `reply` between two
  // requests.
  explicit FakeService(std::string body = CHAT_OK)
      : scope_([this](const TestHooks::Exchange& ex) {
          sent.push_back(ex);
          return reply;
        }) {
    reply.body = std::move(body);
  }
  std::vector<TestHooks::Exchange> sent;
  TestHooks::Reply reply;

  // The last request body in the storage form (key order as sent).
  std::string body() const { return sent.empty() ? "<nothing sent>" : json::dump(J(sent.back().body->c_str())); }
  // Call it after an exchange: unlike body(), it has no text for an empty list. Names must match
  // exactly, case included.
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : sent.back().headers)
      if (n == name) return v;
    return "<absent>";
  }

 private:
  // Declared last, so it is built after `sent` and `reply` and torn down before them; the handler
  // can then not run on members that are gone.
  net::testing::ScopedTransport scope_;
};

// Turns the outcome of `fn` into one text to compare. The bracketed forms stand apart from a
// provider's message, and a foreign exception fails the comparison instead of ending the test.
// `status` is written only for a ProviderError, so it otherwise keeps the caller's value.
template <class F>
std::string provider_error(F&& fn, std::optional<int>* status = nullptr) {
  try {
    fn();
  } catch (const ProviderError& e) {
    if (status) *status = e.status;
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other: ") + e.what() + ">";
  }
  return "<no error>";
}

TEST(Endpoints, FixedHostsAndDashScopeRegions) {
  Environment env;
  EXPECT_EQ(ENDPOINTS().size(), 7u);
  for (const auto& [k, url] : ENDPOINTS().items()) EXPECT_EQ(url.get<std::string>().rfind("https://", 0), 0u) << k;
  EXPECT_EQ(endpoint_url("qwen"), "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation");

  const std::string path = "/api/v1/services/aigc/multimodal-generation/generation";
  struct Case {
    // An unset region means the plain host, yet a region set to "" is refused. Case is ignored but
    // blanks are not: "INTL" passes and " cn" fails. The workspace is trimmed and lowercased, "
    // Team-7 " giving team-7, and one of blanks counts as none. With "eu" and "bad_id" both wrong,
    // the region is reported.
    std::optional<std::string> region, workspace;
    std::string expected;  // host, or the error
  } cases[] = {
      {std::nullopt, std::nullopt, "dashscope.aliyuncs.com"},
      {"INTL", std::nullopt, "dashscope-intl.aliyuncs.com"},
      {"Us", "   ", "dashscope-us.aliyuncs.com"},
      {"", std::nullopt, "DASHSCOPE_REGION 应为 cn、intl 或 us"},
      {" cn", std::nullopt, "DASHSCOPE_REGION 应为 cn、intl 或 us"},
      {"eu", "bad_id", "DASHSCOPE_REGION 应为 cn、intl 或 us"},
      {"intl", " Team-7 ", "team-7.ap-southeast-1.maas.aliyuncs.com"},
      {std::nullopt, "a", "a.cn-beijing.maas.aliyuncs.com"},
      {"us", "9", "9.us-east-1.maas.aliyuncs.com"},
      {"cn", std::string(63, 'w'), std::string(63, 'w') + ".cn-beijing.maas.aliyuncs.com"},
  };
  for (const auto& c : cases) {
    ScopedEnv r("DASHSCOPE_REGION", c.region), w("DASHSCOPE_WORKSPACE_ID", c.workspace);
    std::string got;
    try {
      got = endpoint_url("qwen_mm");
      // Comparing from the path's start to the end of the URL shows that nothing follows the path.
      EXPECT_EQ(got.substr(got.find(path)), path);
      got = got.substr(8, got.find(path) - 8);
    } catch (const ProviderError& e) {
      got = e.what();
      // A refused setting is found before a request exists, so the error has no HTTP status and
      // its outcome is not in doubt.
      EXPECT_FALSE(e.uncertain);
      EXPECT_FALSE(e.status);
    }
    EXPECT_EQ(got, c.expected) << c.region.value_or("-") << " " << c.workspace.value_or("-");
  }
  // The ID becomes one label of the host name. A dot would split it in two, and a DNS label may
  // not begin or end with a hyphen.
  for (const char* bad : {"-team", "team-", "team_7", "team.7"}) {
    ScopedEnv w("DASHSCOPE_WORKSPACE_ID", bad);
    EXPECT_EQ(provider_error([] { endpoint_url("qwen"); }), "百炼业务空间 ID 格式无效，请填写控制台中的 ID") << bad;
  }
  // One character above the 63 that a DNS label may have; the table has the longest ID that
  // passes.
  ScopedEnv w("DASHSCOPE_WORKSPACE_ID", std::string(64, 'w'));
  EXPECT_EQ(provider_error([] { endpoint_url("qwen"); }), "百炼业务空间 ID 格式无效，请填写控制台中的 ID");

  // The other services never read the DashScope settings.
  ScopedEnv r("DASHSCOPE_REGION", "mars");
  // The overlong workspace and the region "mars" are both in force here, so reading either would
  // raise an error.
  for (const char* k : {"baidu", "baidu_search", "deepseek", "doubao", "tokenhub"})
    EXPECT_EQ(endpoint_url(k), ENDPOINTS()[k].get<std::string>());
}

TEST(Post, KeysHeadersAndStreamChoice) {
  Environment env;
  FakeService service(R"({"ok": 1})");
  {
    ScopedEnv no_key("DASHSCOPE_API_KEY", std::nullopt);
    ScopedEnv bad_region("DASHSCOPE_REGION", "mars");
    std::optional<int> status;
    // The key is missing and the region is wrong, and the key is what gets reported: it is checked
    // first.
    EXPECT_EQ(provider_error([] { post("qwen", "DASHSCOPE_API_KEY", Json::object()); }, &status),
              "缺少 阿里云百炼 API Key");
    // post() gives a missing key the status 401 itself; no request was made.
    EXPECT_EQ(status, 401);
    EXPECT_EQ(provider_error([] { post("deepseek", "DEEPSEEK_API_KEY", Json::object()); }), "<no error>");
  }
  {
    ScopedEnv bad_region("DASHSCOPE_REGION", "mars");
    EXPECT_EQ(provider_error([] { post("qwen", "DASHSCOPE_API_KEY", Json::object()); }),
              "DASHSCOPE_REGION 应为 cn、intl 或 us");
  }
  ASSERT_EQ(service.sent.size(), 1u);  // only the DeepSeek request left
  EXPECT_EQ(service.sent[0].url, "https://api.deepseek.com/chat/completions");
  EXPECT_EQ(service.sent[0].endpoint, "deepseek");
  EXPECT_EQ(service.sent[0].headers,
            (net::Headers{{"Accept", "application/json"}, {"Authorization", "Bearer sk-deep"},
                          {"Content-Type", "application/json"}}));

  // Which requests ask for a stream: qwen_mm does in both forms, even with the flag false, qwen
  // does for a boolean true but not for "true" or 1, and deepseek ignores the flag.
  struct Case {
    const char* endpoint;
    const char* payload;
    bool streamed;
  } cases[] = {
      {"qwen_mm", R"({"parameters": {"incremental_output": false}})", true},
      {"qwen_mm", "{}", true},
      {"qwen", R"({"parameters": {"incremental_output": true}})", true},
      {"qwen", R"({"parameters": {"incremental_output": "true"}})", false},
      {"qwen", R"({"parameters": {"incremental_output": 1}})", false},
      {"qwen", R"({"parameters": {}})", false},
      {"deepseek", R"({"parameters": {"incremental_output": true}})", false},
  };
  for (const auto& c : cases) {
    post(c.endpoint, c.endpoint[0] == 'q' ? "DASHSCOPE_API_KEY" : "DEEPSEEK_API_KEY", J(c.payload));
    EXPECT_EQ(service.header("Accept"), c.streamed ? "text/event-stream" : "application/json") << c.payload;
    EXPECT_EQ(service.header("X-DashScope-SSE"), c.streamed ? "enable" : "<absent>") << c.payload;
  }

  // Asked for a stream, answered with plain JSON: read as plain JSON.
  EXPECT_EQ(post("qwen_mm", "DASHSCOPE_API_KEY", Json::object()), J(R"({"ok": 1})"));
  // Answered with a stream: the reader's reply, bound to this key.
  service.reply.headers = {{"Content-Type", "text/event-stream"}};
  // The reply's Content-Type now selects the stream reader. The message is the key from
  // Environment itself, so [已隐藏] shows that post() hands the reader the key it sent.
  service.reply.body = "data: {\"request_id\": \"s1\", \"code\": \"Bad\", \"message\": \"sk-dash\"}\n\n";
  EXPECT_EQ(provider_error([] { post("qwen_mm", "DASHSCOPE_API_KEY", Json::object()); }),
            "HTTP 200 · Bad [已隐藏]");
  service.reply.body = "data: {\"output\": {\"choices\": [{\"message\": {\"content\": \"x\"}, "
                       "\"finish_reason\": \"stop\"}]}}\n\n";
  EXPECT_EQ(post("qwen_mm", "DASHSCOPE_API_KEY", Json::object())["output"]["choices"][0]["message"]["content"], "x");

  // A key of blanks is a key, sent unchanged; the context key wins.
  service.reply = TestHooks::Reply{200, {}, R"({"ok": 1})"};
  ScopedKey blanks("  ");
  post("doubao", "ARK_API_KEY", Json::object());
  // "Bearer " and the two blanks make three spaces; ARK_API_KEY holds "sk-ark" and is passed over.
  EXPECT_EQ(service.header("Authorization"), "Bearer   ");
}

TEST(Ask, RequestBodiesOnTheWire) {
  Environment env;
  // Shared stretch of the chat bodies, from the messages up to `stream`. Ark and DashScope take
  // the question under `input`, so their cases spell the body out.
  const std::string M = R"("messages":[{"role":"user","content":"问题"}],"stream":false)";
  struct Case {
    // `thinking` left out is not the same as "default": DeepSeek with search then sends
    // "disabled", whereas "default" sends no field.
    const char* conf;
    // For Baidu the path follows the search mode: "off" goes to plain chat, the others to
    // ai_search. For Qwen it follows the model: qwen3-vl-plus goes to multimodal-generation.
    std::string url;
    // One setting may take several forms. Baidu's reasoning is `enable_thinking` in plain chat,
    // `enable_reasoning` in ai_search and a `thinking` object for deepseek-v3. A forced Baidu
    // search is "required" with the route qianfan_search and "auto" without it. The multimodal
    // form sends content as a part list, drops `result_format` and sets `incremental_output`.
    std::string body;
  } cases[] = {
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "auto"})",
       "https://api.deepseek.com/chat/completions",
       R"({"model":"deepseek-chat",)" + M + R"(,"thinking":{"type":"disabled"},"tools":[{"type":"deepseek_web_search"}]})"},
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "off"})", "https://api.deepseek.com/chat/completions",
       R"({"model":"deepseek-chat",)" + M + "}"},
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "force", "thinking": "default"})",
       "https://api.deepseek.com/chat/completions",
       R"({"model":"deepseek-chat",)" + M + R"(,"tools":[{"type":"deepseek_web_search"}]})"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": "tokenhub", "thinking": "on"})",
       "https://tokenhub.tencentmaas.com/v1/chat/completions",
       R"({"model":"hy3",)" + M + R"(,"reasoning_effort":"high","web_search_options":{"enable":true}})"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "off", "route": "tokenhub", "thinking": "off"})",
       "https://tokenhub.tencentmaas.com/v1/chat/completions",
       R"({"model":"hy3",)" + M + R"(,"reasoning_effort":"no_think"})"},
      {R"({"channel": "baidu", "model": "ernie-4.5-turbo-32k", "mode": "force", "route": "qianfan_search"})",
       "https://qianfan.baidubce.com/v2/ai_search/chat/completions",
       R"({"model":"ernie-4.5-turbo-32k",)" + M + R"(,"enable_corner_markers":true,"search_mode":"required"})"},
      {R"({"channel": "baidu", "model": "ernie-4.5-turbo-32k", "mode": "force"})",
       "https://qianfan.baidubce.com/v2/ai_search/chat/completions",
       R"({"model":"ernie-4.5-turbo-32k",)" + M + R"(,"enable_corner_markers":true,"search_mode":"auto"})"},
      {R"({"channel": "baidu", "model": "ERNIE-5.1", "mode": "off", "thinking": "on"})",
       "https://qianfan.baidubce.com/v2/chat/completions", R"({"model":"ERNIE-5.1",)" + M + R"(,"enable_thinking":true})"},
      {R"({"channel": "baidu", "model": "ERNIE-5.1", "mode": "auto", "route": "qianfan_search", "thinking": "on"})",
       "https://qianfan.baidubce.com/v2/ai_search/chat/completions",
       R"({"model":"ERNIE-5.1",)" + M + R"(,"enable_reasoning":true,"enable_corner_markers":true,"search_mode":"auto"})"},
      {R"({"channel": "baidu", "model": "deepseek-v3", "mode": "off", "thinking": "on"})",
       "https://qianfan.baidubce.com/v2/chat/completions",
       R"({"model":"deepseek-v3",)" + M + R"(,"thinking":{"type":"enabled"}})"},
      {R"({"channel": "doubao", "model": "ep-2025", "mode": "off", "thinking": "off"})",
       "https://ark.cn-beijing.volces.com/api/v3/responses",
       R"({"model":"ep-2025","input":"问题","stream":false,"thinking":{"type":"disabled"}})"},
      {R"({"channel": "doubao", "model": "doubao-seed-1-6-251015", "mode": "auto", "thinking": "on"})",
       "https://ark.cn-beijing.volces.com/api/v3/responses",
       R"({"model":"doubao-seed-1-6-251015","input":"问题","stream":false,"thinking":{"type":"enabled"},)"
       R"("tools":[{"type":"web_search","sources":["doubao"]}]})"},
      {R"({"channel": "qwen", "model": "qwen-plus", "mode": "auto"})",
       "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation",
       R"({"model":"qwen-plus","input":{"messages":[{"role":"user","content":"问题"}]},)"
       R"("parameters":{"enable_search":true,"enable_thinking":false,"result_format":"message",)"
       R"("search_options":{"enable_source":true,"enable_citation":true}}})"},
      {R"({"channel": "qwen", "model": "qwen-plus", "mode": "force", "thinking": "default"})",
       "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation",
       R"({"model":"qwen-plus","input":{"messages":[{"role":"user","content":"问题"}]},)"
       R"("parameters":{"enable_search":true,"incremental_output":true,"result_format":"message",)"
       R"("search_options":{"enable_source":true,"enable_citation":true,"forced_search":true}}})"},
      {R"({"channel": "qwen", "model": "qwen3.8-2.4t-a95b", "mode": "off"})",
       "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation",
       R"({"model":"qwen3.8-2.4t-a95b","input":{"messages":[{"role":"user","content":"问题"}]},)"
       R"("parameters":{"enable_search":false,"result_format":"message"}})"},
      {R"({"channel": "qwen", "model": "qwen3-vl-plus", "mode": "off"})",
       "https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation",
       R"({"model":"qwen3-vl-plus","input":{"messages":[{"role":"user","content":[{"text":"问题"}]}]},)"
       R"("parameters":{"enable_search":false,"incremental_output":true}})"},
      {R"({"channel": "qwen", "model": "qwen3-vl-plus", "mode": "off", "thinking": "on"})",
       "https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation",
       R"({"model":"qwen3-vl-plus","input":{"messages":[{"role":"user","content":[{"text":"问题"}]}]},)"
       R"("parameters":{"enable_search":false,"enable_thinking":true,"incremental_output":true}})"},
  };
  for (const auto& c : cases) {
    FakeService service(R"({"x": 1})");
    try {
      ask(J(c.conf), "问题");
    } catch (const ProviderError&) {
      // the canned reply is no answer; only the request matters here
    }
    // An ASSERT, because the next line reads sent[0] and must not run on an empty list.
    ASSERT_EQ(service.sent.size(), 1u) << c.conf;
    EXPECT_EQ(service.sent[0].url, c.url) << c.conf;
    // body() parses and dumps again, so spacing on the wire is not compared but key order is.
    EXPECT_EQ(service.body(), c.body) << c.conf;
  }
}

TEST(Ask, RefusedBeforeSending) {
  Environment env;
  FakeService service;
  struct Case {
    // The pairs also fix the order of the checks: yuanbao_app with `thinking` null reports the
    // reasoning setting, without it the unknown platform. An absent `thinking` is allowed, a null
    // one is not. A missing required key gives its quoted name as the text.
    const char* conf;
    const char* error;
  } cases[] = {
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": ""})",
       "这是旧版腾讯任务。请用原问题集新建测试，以 TokenHub 自动搜索采样。"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": "wsa_qwen"})",
       "这是旧版腾讯任务。请用原问题集新建测试，以 TokenHub 自动搜索采样。"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "force", "route": "tokenhub"})",
       "腾讯 TokenHub 支持自动搜索和关闭联网"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "thinking": "maybe"})", "深度推理设置无效"},
      {R"({"channel": "yuanbao_app", "model": "x", "mode": "auto"})", "未知的采样平台"},
      {R"({"channel": "yuanbao_app", "model": "x", "mode": "auto", "thinking": null})", "深度推理设置无效"},
      {R"({"channel": "qwen", "model": "qwen-plus", "mode": "auto", "thinking": "unknown"})", "深度推理设置无效"},
      {R"({"model": "x", "mode": "auto"})", "'channel'"},
      {R"({"channel": "deepseek", "mode": "auto"})", "'model'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tav::testing::error_of<Error>([&] { ask(J(c.conf), "问"); }), c.error) << c.conf;
  EXPECT_TRUE(service.sent.empty());
}

// Every channel, model, search mode and reasoning value the catalogue offers
// is accepted by the settings check and sent by the channel's client; every
// mode it does not offer is refused by the settings check, before a ticket.
TEST(Ask, CatalogueOffersExactlyWhatTheClientsSend) {
  Environment env;
  // The loop also covers the global channels, whose keys Environment does not set.
  ScopedEnv global[3] = {{"OPENAI_API_KEY", "sk-o"}, {"GEMINI_API_KEY", "sk-g"}, {"ANTHROPIC_API_KEY", "sk-a"}};
  FakeService service;
  // Models whose rules say the service's default is all that can be asked,
  // per search mode ("off" or "on").
  const std::set<std::string> only_default = {"qwen/qwen-max/off", "qwen/qwen-max/on",
                                              "doubao/doubao-seed-character-251128/off",
                                              "doubao/doubao-seed-character-251128/on"};
  for (const auto& [channel, entry] : CHANNELS().items()) {
    if (channel == "yuanbao_app") continue;  // tested by hand, never a connection
    for (const Json& id : entry["models"]) {
      const std::string model = id.get<std::string>();
      const std::vector<std::string> offered = modes_for(channel, model);
      // Goes through all three modes, not just the offered ones, so that refusals are tested too.
      for (const char* mode : {"off", "auto", "force"}) {
        const std::string where = channel + " " + model + " " + mode;
        const Json raw{{"channel", channel}, {"model", model}, {"mode", mode}};
        if (std::find(offered.begin(), offered.end(), mode) == offered.end()) {
          EXPECT_EQ(tav::testing::error_of<ValueError>([&] { settings(raw, false); }).rfind("当前模型支持的联网方式为", 0),
                    0u)
              << where;
          continue;
        }
        const std::string profile = thinking::profile(channel, model, mode);
        // "auto" and "force" share the key ending in "on", so one entry in `only_default` covers
        // both.
        const std::string key = channel + "/" + model + "/" + (std::string(mode) == "off" ? "off" : "on");
        // The equality works in both directions: a listed model that gains a profile fails here,
        // as does an unlisted one without. Baidu has its own check after the loop.
        if (channel != "baidu") { EXPECT_EQ(profile == "default", only_default.count(key) > 0) << where; }
        for (const Json& value : thinking::PROFILES()[profile]["modes"]) {
          Json with = raw;
          with["thinking"] = value;
          const Json conf = settings(with, false);
          const std::size_t before = service.sent.size();
          try {
            ask(conf, "问");
          } catch (const ProviderError&) {  // the canned reply need not suit every reader
          }
          // Exactly one more than before: a client that refuses the value sends nothing, and one
          // that sends twice fails too.
          EXPECT_EQ(service.sent.size(), before + 1) << where << " " << value;
        }
      }
    }
  }
  // Baidu's catalogue models without a rule of their own leave reasoning to
  // the service only while search is off; with search each has its profile.
  for (const Json& id : CHANNELS()["baidu"]["models"])
    EXPECT_NE(thinking::profile("baidu", id.get<std::string>(), "auto"), "default") << id;
  // The global channels list exactly the global clients' catalogue.
  for (const auto& [channel, entry] : dunmere::CATALOG().items()) {
    // Built in catalogue order and compared as arrays, so CHANNELS() must list the same IDs in the
    // same order.
    Json ids = Json::array();
    for (const auto& [model, name] : entry["models"].items()) ids.push_back(model);
    EXPECT_EQ(CHANNELS()[channel]["models"], ids) << channel;
    EXPECT_EQ(CHANNELS()[channel]["credential"], entry["credential"]) << channel;
  }
}

TEST(Ask, ChatChannelsReadTheirSearchVerdict) {
  Environment env;
  struct Case {
    const char* conf;
    const char* reply;
    // "unknown" means that the reply gives no evidence: a processing_state that is a string tells
    // nothing, nor does a DeepSeek message without server_tool_calls. An empty call list is "no"
    // by itself, but a usage count of 2 beside it makes "yes". TokenHub's count of 0 is a "no".
    const char* net;
    // Annotation sources come before those of tool calls. The failed search call still yields its
    // page, while the call of type "other" is ignored. For TokenHub a URL in both results and
    // annotations becomes one entry marked `cited`.
    const char* sources;
  } cases[] = {
      // Qianfan: the search state may sit on the choice; only an object counts
      {R"({"channel": "baidu", "model": "ernie-4.5-turbo-32k", "mode": "auto"})",
       R"({"choices": [{"processing_state": {"action": "search_finish"}, "message": {"content": "答"}}]})", "yes", "[]"},
      {R"({"channel": "baidu", "model": "ernie-4.5-turbo-32k", "mode": "auto"})",
       R"({"processing_state": "search_finish", "choices": [{"message": {"content": "答"}}]})", "unknown", "[]"},
      {R"({"channel": "baidu", "model": "ernie-4.5-turbo-32k", "mode": "auto"})",
       R"({"references": [{"url": "https://ref.example", "title": "R", "id": 1}],
           "choices": [{"message": {"content": "答^[1]^"}}]})",
       "yes", R"([{"url": "https://ref.example", "title": "R", "citation_ids": ["1"]}])"},
      // DeepSeek: an explicit empty tool-call list means no search
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "auto"})",
       R"({"choices": [{"message": {"content": "答", "server_tool_calls": []}}]})", "no", "[]"},
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "auto"})",
       R"({"choices": [{"message": {"content": "答"}}]})", "unknown", "[]"},
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "auto"})",
       R"({"usage": {"server_tool_use": {"tool_search": 2}},
           "choices": [{"message": {"content": "答", "server_tool_calls": []}}]})", "yes", "[]"},
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "auto"})",
       R"({"choices": [{"message": {"content": "答", "annotations": [{"url": "https://an.example"}],
           "server_tool_calls": [{"calls": [{"type": "deepseek_web_search", "status": "failed", "sources": [],
                                             "page": {"url": "https://page.example"}},
                                            {"type": "other", "sources": [{"url": "https://no.example"}]}]}]}}]})",
       "yes", R"([{"url": "https://an.example", "title": ""}, {"url": "https://page.example", "title": ""}])"},
      {R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "auto"})",
       R"({"choices": [{"message": {"content": "答", "server_tool_calls": [{"calls": [
           {"type": "deepseek_web_search", "status": "completed", "sources": []}]}]}}]})", "yes", "[]"},
      // TokenHub: search results and annotations of the message
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": "tokenhub"})",
       R"({"choices": [{"message": {"content": "答", "search_results": [{"url": "https://s.example", "title": "S"}],
           "annotations": [{"type": "url_citation", "url_citation": {"url": "https://s.example"}}]}}]})",
       "yes", R"([{"url": "https://s.example", "title": "S", "cited": true}])"},
      {R"({"channel": "tencent", "model": "hy3", "mode": "auto", "route": "tokenhub"})",
       R"({"usage": {"tool_usage": {"web_search_call": 0}}, "choices": [{"message": {"content": "答"}}]})", "no", "[]"},
  };
  for (const auto& c : cases) {
    FakeService service(c.reply);
    Answer a = ask(J(c.conf), "问");
    EXPECT_EQ(a.net, c.net) << c.reply;
    EXPECT_EQ(a.sources, J(c.sources)) << c.reply;
  }
}

TEST(Ask, ArkResponsesReading) {
  Environment env;
  const char* conf_auto = R"({"channel": "doubao", "model": "doubao-seed-1-6-251015", "mode": "auto"})";
  struct Case {
    const char* conf;
    // The search verdict weighs usage first: a count of 2 gives "yes" and 0 gives "no", even
    // beside a failed call. Without a count, a failed call gives "unknown", and no call gives "no"
    // if the status is "completed" but "unknown" if it is absent. Mode "off" overrides even a
    // completed call.
    const char* reply;
    const char* expected;  // net|text, or the error
    // Answer text that came before the failure, or the refusal's words when there is none. Blank
    // text is kept as it came, though it does not count as an answer.
    const char* partial;
  } cases[] = {
      {conf_auto,
       R"({"id": "r1", "status": "completed", "model": "doubao-m", "output": [
           {"type": "reasoning", "summary": [{"text": "想"}]},
           {"type": "message", "content": [{"type": "output_text", "text": "A"}, {"type": "output_text"},
                                           {"type": "output_text", "text": "B"}]}]})",
       "no|A\nB", ""},
      {conf_auto, R"({"output": [{"type": "message", "content": [{"type": "output_text", "text": "A"}]}]})",
       "unknown|A", ""},
      {conf_auto,
       R"({"status": "completed", "usage": {"tool_usage": {"web_search": 2}},
           "output": [{"type": "message", "content": [{"type": "output_text", "text": "A"}]}]})",
       "yes|A", ""},
      {conf_auto,
       R"({"status": "completed", "usage": {"tool_usage": {"web_search": 0}}, "output": [
           {"type": "web_search_call", "status": "failed", "action": {"query": "x"}},
           {"type": "message", "content": [{"type": "output_text", "text": "A"}]}]})",
       "no|A", ""},
      {conf_auto,
       R"({"status": "completed", "output": [{"type": "web_search_call", "status": "failed"},
           {"type": "message", "content": [{"type": "output_text", "text": "A"}]}]})",
       "unknown|A", ""},
      {R"({"channel": "doubao", "model": "doubao-seed-1-6-251015", "mode": "off"})",
       R"({"status": "completed", "output": [{"type": "web_search_call", "status": "completed"},
           {"type": "message", "content": [{"type": "output_text", "text": "A"}]}]})",
       "off|A", ""},
      {conf_auto,
       R"({"status": "completed", "model": "doubao-m", "output": [{"type": "message", "content": [
           {"type": "output_text", "text": "部分"}, {"type": "refusal", "refusal": "不答"}]}]})",
       "豆包接口拒答", "部分"},
      {conf_auto,
       R"({"status": "completed", "output": [{"type": "message", "content": [{"type": "refusal", "refusal": "不答"}]}]})",
       "豆包接口拒答", "不答"},
      {conf_auto,
       R"({"status": "incomplete", "output": [{"type": "message", "content": [
           {"type": "output_text", "text": "部分"}, {"type": "refusal", "refusal": "不答"}]}]})",
       "豆包未返回完整回答 · incomplete", "部分"},
      {conf_auto,
       R"({"status": "completed", "output": [{"type": "message", "content": [{"type": "output_text", "text": " \n"}]}]})",
       "豆包未返回完整回答 · completed", " \n"},
      {conf_auto, R"({"output": []})", "豆包未返回完整回答 · ", ""},
  };
  // Text parts are joined by a newline and a part without `text` is skipped, hence "A\nB". An
  // incomplete status outranks a refusal in the error, and the trailing status is empty when the
  // reply has none.
  for (const auto& c : cases) {
    FakeService service(c.reply);
    std::string got, partial;
    try {
      Answer a = ask(J(c.conf), "问");
      got = a.net + "|" + a.text;
    } catch (const ProviderError& e) {
      got = e.what();
      partial = e.partial;
      EXPECT_FALSE(e.uncertain);
    }
    EXPECT_EQ(got, c.expected) << c.reply;
    EXPECT_EQ(partial, c.partial) << c.reply;
  }

  FakeService service(R"({"id": "r1", "status": "completed", "model": "doubao-m",
      "usage": {"input_tokens": 3},
      "output": [{"type": "reasoning", "encrypted_content": "", "summary": [{"text": ""}]},
                 {"type": "web_search_call", "status": "completed",
                  "action": {"query": "a", "queries": ["a", "b"], "sources": [{"url": "https://act.example"}]}},
                 {"type": "message", "content": [{"type": "output_text", "text": "A",
                     "annotations": [{"type": "url_citation", "url": "https://cite.example", "title": "C"}]}]}]})");
  Answer a = ask(J(conf_auto), "问");
  EXPECT_EQ(a.model, "doubao-m");
  // A completed search call is enough for "yes", even though usage reports no count and
  // `search_calls` below is null.
  EXPECT_EQ(a.net, "yes");
  // The message's citation leads although the search call stands before it in `output`; the call's
  // own source follows without `cited`.
  EXPECT_EQ(a.sources, J(R"([{"url": "https://cite.example", "title": "C", "cited": true},
                             {"url": "https://act.example", "title": ""}])"));
  // `query` gives a and `queries` gives a, b; the repeat is dropped. The reasoning item has
  // neither text nor encrypted content, so the trace is false.
  EXPECT_EQ(json::dump(a.details),
            R"({"request_id":"r1","usage":{"input_tokens":3},"reasoning_trace":false,"search_calls":null,)"
            R"("search_basis":"unreported","queries":["a","b"]})");

  service.reply.body = R"({"status": "completed", "output": [{"type": "message", "content": [
      {"type": "refusal", "refusal": "不答"}]}], "model": "doubao-m"})";
  try {
    ask(J(conf_auto), "问");
    ADD_FAILURE();
  } catch (const ProviderError& e) {
    // A refusal keeps the same leading details but has no `queries`, and ends with the outcome and
    // the model that answered. The reply has no `id`, so request_id is null.
    EXPECT_EQ(json::dump(e.details), R"({"request_id":null,"usage":{},"reasoning_trace":false,"search_calls":null,)"
                                     R"("search_basis":"unreported","outcome":"refusal","actual":"doubao-m"})");
  }
}

TEST(Ask, QwenReplyReshaping) {
  Environment env;
  FakeService service(R"({"request_id": "top", "model": "",
      "usage": {"input_tokens": 2, "plugins": {"search": {"count": 1}}},
      "search_info": {"search_results": [{"url": "https://top.example", "title": "T"}]},
      "output": {"model": "qwen-inner", "request_id": "inner", "usage": {"x": 1}, "search_info": {},
                 "choices": [{"message": {"content": "答"}, "finish_reason": "stop"}]}})");
  Answer a = ask(J(R"({"channel": "qwen", "model": "qwen-plus", "mode": "auto", "thinking": "off"})"), "问");
  // The empty `model` at the top falls back to the one in `output`.
  EXPECT_EQ(a.model, "qwen-inner");
  EXPECT_EQ(a.net, "yes");
  // `search_info` inside `output` is empty, so the one at the top is used.
  EXPECT_EQ(a.sources, J(R"([{"url": "https://top.example", "title": "T"}])"));
  // Both levels have a request_id and a usage; the top one wins.
  EXPECT_EQ(a.details["request_id"], "top");
  EXPECT_EQ(a.details["usage"]["input_tokens"], 2);
  // The count of 1 under usage.plugins.search gives the basis "trigger", see search_usage().
  EXPECT_EQ(a.details["search_basis"], "trigger");
  EXPECT_EQ(a.details["search_calls"], 1);

  service.reply.body = R"({"output": {"request_id": "inner", "choices": [{"message": {"content": "答"}}]}})";
  a = ask(J(R"({"channel": "qwen", "model": "qwen-plus", "mode": "auto", "thinking": "off"})"), "问");
  // A request_id found only inside `output` is not taken over.
  EXPECT_EQ(a.details["request_id"], nullptr);
  EXPECT_EQ(a.model, "");

  // The multimodal form keeps every key of a message, content in its place.
  service.sent.clear();
  service.reply.body = R"({"output": {"choices": [{"message": {"content": "答"}, "finish_reason": "stop"}]}})";
  // `name` stands after `content` so that a rewrite which moved content to the end would show in
  // the body.
  const Json messages = J(R"([{"role": "system", "content": "c", "name": "n"}])");
  qwen_call("qwen-vl-max", messages, "off");
  EXPECT_EQ(service.body(), R"({"model":"qwen-vl-max","input":{"messages":[{"role":"system","content":[{"text":"c"}],)"
                            R"("name":"n"}]},"parameters":{"enable_search":false,"incremental_output":true}})");
  // "yes" is refused before anything is sent, so the count stays at 1.
  EXPECT_EQ(tav::testing::error_of<ValueError>([&] { qwen_call("qwen-plus", messages, "off", Json("yes")); }),
            "深度推理设置无效");
  EXPECT_EQ(service.sent.size(), 1u);
}

// The streamed DashScope reply over a real loopback connection, and HTTP
// error replies of a native service over TLS.
TEST(Ask, OverLoopbackServers) {
  Environment env;
  // The text comes once as a string and once as a part list, and the request ID, model and usage
  // are spread over two events, so the answer is right only if the reader folds them.
  std::string sse =
      "data: {\"request_id\": \"s1\", \"output\": {\"choices\": [{\"message\": {\"reasoning_content\": \"想\", "
      "\"content\": \"第一\"}, \"finish_reason\": \"null\"}]}}\n\n"
      "data: {\"model\": \"qwen3-vl-plus\", \"usage\": {\"output_tokens\": 9}, \"output\": {\"choices\": "
      "[{\"message\": {\"content\": [{\"text\": \"第二\"}]}, \"finish_reason\": \"stop\"}]}}\n\n"
      "data: [DONE]\n\n";
  MockServer plain(MockServer::reply(MockServer::response(200, sse, {{"Content-Type", "text/event-stream"}})));
  {
    // Replaces scheme, host and port; the request line below shows that the path stays. The block
    // ends it before the TLS part sets another origin.
    testing::ScopedServiceOrigin origin("http://127.0.0.1:" + std::to_string(plain.port()));
    Answer a = ask(J(R"({"channel": "qwen", "model": "qwen3-vl-plus", "mode": "off"})"), "问");
    EXPECT_EQ(a.text, "第一第二");
    EXPECT_EQ(a.model, "qwen3-vl-plus");
    EXPECT_EQ(a.net, "off");
    EXPECT_EQ(a.details["request_id"], "s1");
    EXPECT_EQ(a.details["reasoning_trace"], true);
    EXPECT_EQ(a.details["usage"], J(R"({"output_tokens": 9})"));
  }
  ASSERT_EQ(plain.requests().size(), 1u);
  const std::string head = plain.requests()[0];
  EXPECT_EQ(head.rfind("POST /api/v1/services/aigc/multimodal-generation/generation HTTP/1.1\r\n", 0), 0u);
  // The leading and closing line breaks make this match whole header lines, and the three must
  // stand next to each other in this order.
  EXPECT_NE(head.find("\r\nAccept: text/event-stream\r\nAuthorization: Bearer sk-dash\r\nX-DashScope-SSE: enable\r\n"),
            std::string::npos);

  // Order matters: objects are destroyed in reverse, so the server goes before the CA and the CA
  // before the directory it was given.
  tav::testing::TempDir dir;
  net::testing::TestCa ca(dir.path());
  MockServer tls(
      [](net::testing::Exchange& ex) {
        // The model name in the request picks the reply, so one server covers both errors.
        bool limited = ex.request().find("deepseek-reasoner") != std::string::npos;
        ex.send(limited ? MockServer::response(429, R"({"error": {"code": "rate_limit", "message": "slow down"}})",
                                               {{"Retry-After", "999999"}})
                        : MockServer::response(401, R"({"error": {"message": "bad key sk-deep", "code": 401}})"));
      },
      "127.0.0.1", 0, ca.server_context({"localhost"}, {"127.0.0.1"}));
  // A setting that outlives the test unless cleared below. Use EXPECT and no ASSERT until then,
  // since an ASSERT returns early and would leave it to later tests.
  net::testing::hooks().ca_file = ca.ca_file();
  testing::ScopedServiceOrigin origin("https://127.0.0.1:" + std::to_string(tls.port()));
  std::optional<int> status;
  // The first 401 is the HTTP status, the second the `code` in the body. The body also repeats the
  // key, which comes back hidden.
  EXPECT_EQ(provider_error([] { ask(J(R"({"channel": "deepseek", "model": "deepseek-chat", "mode": "off"})"), "问"); },
                           &status),
            "HTTP 401 · 401 bad key [已隐藏]");
  EXPECT_EQ(status, 401);
  try {
    ask(J(R"({"channel": "deepseek", "model": "deepseek-reasoner", "mode": "off"})"), "问");
    ADD_FAILURE();
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "HTTP 429 · rate_limit slow down");
    EXPECT_EQ(e.status, 429);
    // 999999 seconds is cut to 86400, one day.
    EXPECT_EQ(e.retry_after, 86400);
    EXPECT_FALSE(e.uncertain);
  }
  net::testing::hooks().ca_file.clear();
  // Two requests for two calls: neither the 401 nor the 429 was tried again.
  ASSERT_EQ(tls.requests().size(), 2u);
  EXPECT_EQ(tls.requests()[0].rfind("POST /chat/completions HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace tav::providers
