// Tests of asking stored connections: the connection config per kind, the
// Ollama and OpenAI-compatible requests on the wire against loopback
// servers, the native hand-off of a stored key, the binding of a key to the
// address it was stored with, and model discovery (also as the workspace
// action).
#include "models/adapters.h"

#include "catalog/testing/fixture.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "server/actions.h"
#include "store/credentials.h"

namespace tav::adapters {
namespace {

using net::testing::MockServer;
using providers::ProviderError;
using tav::testing::error_of;
using tav::testing::ScopedEnv;

Json J(const std::string& text) { return Json::parse(text); }

// A loopback model service answering every request with `body`, registered
// as a permitted private origin.
struct Service {
  explicit Service(const std::string& body, int status = 200)
      : server(MockServer::reply(MockServer::response(status, body))),
        origins("ZELKOR_MODEL_ORIGINS", origin()) {}
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  std::string head(std::size_t i = 0) const {
    const std::string r = server.requests().at(i);
    return r.substr(0, r.find("\r\n\r\n"));
  }
  std::string line(std::size_t i = 0) const { return head(i).substr(0, head(i).find("\r\n")); }
  std::string authorization(std::size_t i = 0) const {
    const std::string h = head(i);
    const auto at = h.find("Authorization: ");
    return at == std::string::npos ? "<none>" : h.substr(at + 15, h.find("\r\n", at) - at - 15);
  }
  std::string body(std::size_t i = 0) const {
    const std::string r = server.requests().at(i);
    return json::dump(J(r.substr(r.find("\r\n\r\n") + 4)));
  }
  MockServer server;
  ScopedEnv origins;
};

class Adapters : public tav::testing::CatalogTest {
 protected:
  // A connection row with `models` registered and, when given, a stored key.
  Json connection(const std::string& kind, const std::string& base, const std::string& key = "") {
    const Json row = write([&](db::Conn& c) {
      c.execute("INSERT INTO account(name,kind,base,models,limits,prices) VALUES('c',?,?,?,'{}','{}')",
                {kind, base, R"(["m","qwen-max","deepseek-chat"])"});
      return db::one(c, "SELECT * FROM account WHERE id=last_insert_rowid()");
    });
    if (!key.empty()) db::save_secret(row["id"].get<std::int64_t>(), key);
    return row;
  }
};

TEST_F(Adapters, SettingsPerKind) {
  const Json ollama{{"models", R"(["m"])"}, {"kind", "ollama"}};
  const Json compatible{{"models", R"(["m"])"}, {"kind", "compatible"}};
  const Json other{{"models", R"(["m"])"}, {"kind", "vllm"}};
  const Json deepseek{{"models", R"(["deepseek-chat"])"}, {"kind", "deepseek"}};
  const std::string direct = "此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入";
  struct Case {
    const Json* account;
    const char *model, *net, *think, *result;
  } cases[] = {
      {&ollama, "m", "off", "on", R"({"model":"m","mode":"off","thinking":"on","channel":"ollama"})"},
      {&ollama, "m", "off", "off", R"({"model":"m","mode":"off","thinking":"off","channel":"ollama"})"},
      {&ollama, "m", "auto", "default", direct.c_str()},
      {&compatible, "m", "off", "default", R"({"model":"m","mode":"off","thinking":"default","channel":"compatible"})"},
      {&compatible, "m", "off", "on", direct.c_str()},
      {&compatible, "m", "force", "default", direct.c_str()},
      {&other, "m", "off", "on", R"({"model":"m","mode":"off","thinking":"on","channel":"vllm"})"},
      {&compatible, "m", "web", "default", "联网或推理配置无效"},
      {&ollama, "m", "off", "yes", "联网或推理配置无效"},
      {&compatible, "x", "web", "yes", "模型版本未登记在此接口中"},
      {&deepseek, "deepseek-chat", "off", "default",
       R"({"channel":"deepseek","model":"deepseek-chat","mode":"off","route":"deepseek","thinking":"default"})"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = json::dump(settings(*c.account, c.model, c.net, c.think));
    } catch (const ValueError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.model << " " << c.net << " " << c.think;
  }
  EXPECT_EQ(json::dump(settings(compatible, "m")), R"({"model":"m","mode":"off","thinking":"default","channel":"compatible"})");
  EXPECT_EQ(error_of<ValueError>([&] { settings(Json{{"models", "[1,"}, {"kind", "ollama"}}, "m"); }).rfind("<", 0),
            std::string::npos);
}

TEST_F(Adapters, CompatibleChatOnTheWire) {
  Service s(R"({"id": "r9", "model": "m-1", "cost": 0, "currency": "USD", "citations_complete": 1,
      "citations": ["https://a.example/", {"url": "https://b.example/", "cited": false}, 7],
      "choices": [{"message": {"content": "答案"}, "finish_reason": "stop"}]})");
  const Json account = connection("compatible", s.origin() + "/v1", "sk-stored");
  const providers::Answer a = ask(account, settings(account, "m"), "问题");
  EXPECT_EQ(s.line(), "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(s.authorization(), "Bearer sk-stored");
  EXPECT_EQ(s.body(), R"({"model":"m","messages":[{"role":"user","content":"问题"}],"stream":false})");
  EXPECT_EQ(a.text, "答案");
  EXPECT_EQ(a.model, "m-1");
  EXPECT_EQ(a.net, "off");
  EXPECT_EQ(a.sources.size(), 2u);
  EXPECT_EQ(a.details["provider_charge"], 0);
  EXPECT_EQ(a.details["currency"], "USD");
  EXPECT_EQ(a.details["sources_complete"], false);
  EXPECT_EQ(a.details["sources_basis"], "unreported");

  // A base that already names the chat path is not extended; no key, no header.
  Service t(R"({"currency": "USD", "citations_complete": true, "choices": [{"message": {"content": "x"}}]})");
  const Json bare = connection("vllm", t.origin() + "/v1/chat/completions");
  const providers::Answer b = ask(bare, J(R"({"model": "m", "mode": "off"})"), "问");
  EXPECT_EQ(t.line(), "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(t.authorization(), "<none>");
  EXPECT_FALSE(b.details.contains("provider_charge"));
  EXPECT_FALSE(b.details.contains("currency"));
  EXPECT_EQ(b.details["sources_basis"], "provider_complete");

  Service refused(R"({"choices": [{"message": {"content": "", "refusal": "不答"}, "finish_reason": "stop"}]})");
  const Json r = connection("compatible", refused.origin());
  EXPECT_EQ(error_of<ProviderError>([&] { ask(r, settings(r, "m"), "问"); }), "接口拒答");
}

TEST_F(Adapters, OllamaChatOnTheWire) {
  struct Case {
    const char *thinking, *reply, *body_or_error;
  } cases[] = {
      {"default", R"({"model": "llama", "message": {"content": "  保留空白 "}, "prompt_eval_count": 5})", "  保留空白 "},
      {"on", R"({"message": {"content": "a", "thinking": "想"}, "done": true, "eval_count": 2})", "a"},
      {"off", R"({"message": {"content": "a"}, "done": false})", "Ollama 未返回完整回答"},
      {"off", R"({"message": {"content": " \n "}})", "Ollama 未返回完整回答"},
      {"off", R"({"message": {"content": 3}})", "Ollama 未返回完整回答"},
      {"off", R"({"message": {"content": "a"}, "done_reason": "length"})", "Ollama 未返回完整回答"},
  };
  const char* const sent[] = {
      R"({"model":"m","messages":[{"role":"user","content":"问"}],"stream":false})",
      R"({"model":"m","messages":[{"role":"user","content":"问"}],"stream":false,"think":true})",
      R"({"model":"m","messages":[{"role":"user","content":"问"}],"stream":false,"think":false})",
  };
  for (const auto& c : cases) {
    Service s(c.reply);
    const Json account = connection("ollama", s.origin() + "/api/chat");
    std::string got;
    try {
      const providers::Answer a = ask(account, settings(account, "m", "off", c.thinking), "问");
      got = a.text;
      EXPECT_EQ(a.net, "off");
      EXPECT_EQ(a.details["reasoning_trace"], std::string(c.thinking) == "on");
      EXPECT_EQ(a.details["usage"].size(), 2u);
    } catch (const ProviderError& e) {
      got = e.what();
      EXPECT_FALSE(e.uncertain);
      EXPECT_EQ(e.partial, "");
    }
    EXPECT_EQ(got, c.body_or_error) << c.reply;
    EXPECT_EQ(s.line(), "POST /api/chat HTTP/1.1");
    const int which = std::string(c.thinking) == "default" ? 0 : std::string(c.thinking) == "on" ? 1 : 2;
    EXPECT_EQ(s.body(), sent[which]);
    EXPECT_EQ(s.authorization(), "<none>");
  }
}

TEST_F(Adapters, NativeKindsLendTheStoredKeyOnly) {
  ScopedEnv env_key("DEEPSEEK_API_KEY", "sk-environment");
  std::vector<std::string> auth;
  net::testing::ScopedTransport fake([&](const net::detail::TestHooks::Exchange& ex) {
    for (const auto& [n, v] : ex.headers)
      if (n == "Authorization") auth.push_back(v);
    net::detail::TestHooks::Reply r;
    r.status = 500;
    r.body = "{}";
    return r;
  });
  const Json stored = connection("deepseek", "", "sk-stored");
  const Json config = settings(stored, "deepseek-chat");
  providers::ScopedKey outer("sk-outer");
  EXPECT_EQ(error_of<ProviderError>([&] { ask(stored, config, "问"); }).rfind("HTTP 500", 0), 0u);
  EXPECT_EQ(providers::auth_context::get(), "sk-outer");
  const Json without = connection("deepseek", "");
  {
    providers::ScopedKey none("");
    error_of<ProviderError>([&] { ask(without, config, "问"); });
  }
  EXPECT_EQ(auth, (std::vector<std::string>{"Bearer sk-stored", "Bearer sk-environment"}));

  // A frozen record naming another address or kind than the stored row
  // never carries the key anywhere.
  Service s(R"({"choices": [{"message": {"content": "x"}}]})");
  Json moved = connection("compatible", s.origin() + "/v1", "sk-bound");
  moved["base"] = s.origin() + "/v2";
  EXPECT_EQ(error_of<ValueError>([&] { ask(moved, settings(moved, "m"), "问"); }), "接入地址或协议发生变化，请新建连接");
  Json rekinded = connection("compatible", s.origin(), "sk-bound");
  rekinded["kind"] = "ollama";
  EXPECT_EQ(error_of<ValueError>([&] { ask(rekinded, J(R"({"model": "m", "thinking": "default"})"), "问"); }),
            "接入地址或协议发生变化，请新建连接");
  EXPECT_TRUE(s.server.requests().empty());
}

TEST_F(Adapters, DiscoveryFiltersAndOrdersNames) {
  struct Case {
    const char *kind, *path, *reply, *result;
  } cases[] = {
      {"compatible", "/chat/completions",
       R"({"data": [{"id": "b"}, {"id": "A"}, {"id": "b"}, {"id": " c"}, {"id": 7}, "bare", {"id": "t\tab"},
                    {"id": ""}, {"id": "中文 模型"}]})",
       R"({"models":["A","b","中文 模型"],"truncated":false})"},
      {"ollama", "/api/chat/",
       R"({"models": [{"name": "", "model": "qwen3:8b"}, {"name": 5, "model": "x"}, {"name": "llama3"}]})",
       R"({"models":["llama3","qwen3:8b"],"truncated":false})"},
      {"compatible", "", R"({"data": [], "has_more": 0})", R"({"models":[],"truncated":false})"},
      {"compatible", "", R"({"data": [{"id": "z"}], "has_more": true})", R"({"models":["z"],"truncated":true})"},
      {"compatible", "", R"({"data": {"id": "z"}})", "服务端未提供可识别的模型列表，可手工输入模型 ID"},
      {"ollama", "", R"({"data": []})", "服务端未提供可识别的模型列表，可手工输入模型 ID"},
  };
  for (const auto& c : cases) {
    Service s(c.reply);
    std::string got;
    try {
      got = json::dump(discover_models(Json{{"kind", c.kind}, {"base", s.origin() + "/v1" + c.path}}));
    } catch (const ValueError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.reply;
    EXPECT_EQ(s.line(), std::string("GET /v1") + (std::string(c.kind) == "ollama" ? "/api/tags" : "/models") +
                            " HTTP/1.1");
  }

  std::string many = R"({"data": [)";
  std::string exact = many;
  for (int i = 2001; i >= 1; --i) {
    const std::string item = R"({"id": "m)" + std::to_string(i) + R"("},)";
    many += item;
    if (i > 1) exact += item;
  }
  many.back() = ']';
  exact.back() = ']';
  many += ", \"has_more\": false}";
  exact += "}";
  for (const auto& [reply, size, truncated] :
       {std::tuple{many, 2000u, true}, std::tuple{exact, 2000u, false}}) {
    Service s(reply);
    const Json out = discover_models(Json{{"kind", "compatible"}, {"base", s.origin()}});
    EXPECT_EQ(out["models"].size(), size);
    EXPECT_EQ(out["truncated"], truncated);
    EXPECT_EQ(out["models"][0], "m10");  // code point order; the 2001st seen ("m1") is the one dropped
  }
  const std::string long_name(160, 'n');
  Service s(R"({"data": [{"id": ")" + long_name + R"("}, {"id": ")" + long_name + R"(x"}]})");
  EXPECT_EQ(discover_models(Json{{"kind", "compatible"}, {"base", s.origin()}})["models"], Json::array({long_name}));
}

TEST_F(Adapters, DiscoveryKeysAndRefusals) {
  Service s(R"({"data": [{"id": "m"}]})");
  const Json account = connection("compatible", s.origin() + "/v1", "sk-stored");
  const Json id = account["id"];
  const auto discover = [&](Json d) {
    d["kind"] = d.value("kind", "compatible");
    d["base"] = d.value("base", s.origin() + "/v1/");
    return discover_models(d);
  };
  discover(Json{{"account", id}});
  discover(Json{{"account", id}, {"clear_key", true}});
  discover(Json{{"account", id}, {"clear_key", true}, {"key", "  sk-typed "}});
  discover(Json{{"account", 0}});
  ASSERT_EQ(s.server.requests().size(), 4u);
  EXPECT_EQ(s.authorization(0), "Bearer sk-stored");
  EXPECT_EQ(s.authorization(1), "<none>");
  EXPECT_EQ(s.authorization(2), "Bearer sk-typed");
  EXPECT_EQ(s.authorization(3), "<none>");

  const struct {
    Json d;
    std::string error;
  } refusals[] = {
      {Json{{"kind", "deepseek"}, {"base", "::"}}, "此连接请使用平台预置目录"},
      {Json{{"base", "https://x.example"}}, "此连接请使用平台预置目录"},
      {Json{{"kind", "ollama"}}, "请填写模型接入地址"},
      {Json{{"account", id}, {"kind", "compatible"}, {"key", "sk-typed"}, {"base", s.origin() + "/v2"}},
       "接入地址或协议发生变化，请新建连接"},
      {Json{{"account", id}, {"kind", "ollama"}}, "接入地址或协议发生变化，请新建连接"},
      {Json{{"account", 99999}}, "记录不存在或不属于当前项目"},
      {Json{{"key", std::string(4097, 'k')}}, "文本长度应在 4096 字以内"},
  };
  for (const auto& r : refusals) {
    Json d = r.d;
    if (!d.contains("kind") && !d.contains("base")) d["kind"] = "compatible";
    if (d.contains("kind") && d["kind"] == "compatible" && !d.contains("base")) d["base"] = s.origin() + "/v1";
    if (d.contains("kind") && d["kind"] == "ollama" && d.contains("account")) d["base"] = s.origin() + "/v1";
    EXPECT_EQ(error_of<ValueError>([&] { discover_models(d); }), r.error) << d.dump();
  }
  EXPECT_EQ(s.server.requests().size(), 4u);

  // The workspace action hands the request over unchanged.
  const server::Action* action = server::find_action("model_discovery");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(json::dump(action->handler(Json{{"kind", "compatible"}, {"base", s.origin() + "/v1"}, {"account", id}},
                                       nullptr)),
            R"({"models":["m"],"truncated":false})");
  EXPECT_EQ(s.authorization(4), "Bearer sk-stored");
}

}  // namespace
}  // namespace tav::adapters
