// Tests of asking stored connections: the connection config per kind, the
// Ollama and OpenAI-compatible requests on the wire against loopback
// servers, the native hand-off of a stored key, the binding of a key to the
// address it was stored with, model discovery and the connection test (also
// as workspace actions).
#include "models/adapters.h"

#include <thread>

#include "base/text.h"
#include "catalog/testing/fixture.h"
#include "metering/meter.h"
#include "metering/testing/meter_db.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "server/actions.h"
#include "server/handler.h"
#include "server/testing/fake_stream.h"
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
  // Member order matters here: server is declared before origins, so it is already listening when
  // the initializer of origins calls origin(), which reads server.port(). With the two swapped,
  // the port would be read from an unconstructed server. Each Service names only its own origin in
  // the variable, so the tests finish asking one before they build the next.
  explicit Service(const std::string& body, int status = 200)
      : server(MockServer::reply(MockServer::response(status, body))),
        origins("ZELKOR_MODEL_ORIGINS", origin()) {}
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  // at() throws when fewer than i + 1 requests arrived, so a request that was never sent fails the
  // test instead of reading past the end.
  std::string head(std::size_t i = 0) const {
    const std::string r = server.requests().at(i);
    return r.substr(0, r.find("\r\n\r\n"));
  }
  std::string line(std::size_t i = 0) const { return head(i).substr(0, head(i).find("\r\n")); }
  // The 15 is the length of "Authorization: ". When the header is the last one, head() has already
  // cut off its line end, so find gives npos; npos - at - 15 is still far larger than the rest of
  // the string and substr stops at its end.
  std::string authorization(std::size_t i = 0) const {
    const std::string h = head(i);
    const auto at = h.find("Authorization: ");
    return at == std::string::npos ? "<none>" : h.substr(at + 15, h.find("\r\n", at) - at - 15);
  }
  // Parsing and dumping again drops the whitespace of the wire format, so expectations are written
  // compactly. Key order still counts: "model" comes before "messages" in the expected strings, as
  // it was sent.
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
    // The insert and the read share one write on one connection, so last_insert_rowid() names the
    // row just inserted. The result is a plain Json copy: tests change its base or kind afterwards
    // to get a record that disagrees with the stored row.
    const Json row = write([&](db::Conn& c) {
      c.execute("INSERT INTO account(name,kind,base,models,limits,prices) VALUES('c',?,?,?,'{}','{}')",
                {kind, base, R"(["m","qwen-max","deepseek-chat"])"});
      return db::one(c, "SELECT * FROM account WHERE id=last_insert_rowid()");
    });
    // The key is bound to the row by id, so it can only be saved once the row exists. The Json
    // returned was read before that; ask() has to find the key through the id.
    if (!key.empty()) db::save_secret(row["id"].get<std::int64_t>(), key);
    return row;
  }
};

// The table also fixes which refusal wins. Model "x" with net "web" and think "yes" is wrong three
// times and gets the model refusal, so registration is checked first. "web" and "yes" are unknown
// values and get the invalid-setting text, while "auto", "force" and "on" are known values that a
// kind may still not support, which gives the longer text in direct.
TEST_F(Adapters, SettingsPerKind) {
  const Json ollama{{"models", R"(["m"])"}, {"kind", "ollama"}};
  const Json compatible{{"models", R"(["m"])"}, {"kind", "compatible"}};
  const Json other{{"models", R"(["m"])"}, {"kind", "vllm"}};
  const Json deepseek{{"models", R"(["deepseek-chat"])"}, {"kind", "deepseek"}};
  const std::string direct = "此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入";
  // result holds either the dumped config or the refusal text, so one comparison serves both
  // outcomes. The pointers into direct and the account objects stay valid because those are
  // declared before the table.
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
  // The two-argument form must equal net "off" with think "default", the same fallbacks probe()
  // uses when a request leaves the fields out.
  EXPECT_EQ(json::dump(settings(compatible, "m")), R"({"model":"m","mode":"off","thinking":"default","channel":"compatible"})");
  // A models column that is not valid JSON must come out as a ValueError. Its wording is not
  // pinned: rfind with position 0 can only match at the start, so the check is that the result
  // does not begin with "<".
  EXPECT_EQ(error_of<ValueError>([&] { settings(Json{{"models", "[1,"}, {"kind", "ollama"}}, "m"); }).rfind("<", 0),
            std::string::npos);
}

TEST_F(Adapters, CompatibleChatOnTheWire) {
  // The reply mixes usable and odd values on purpose. The cost of 0 is a real charge and must be
  // kept along with its currency. citations_complete is the number 1, not true, so it does not
  // count as a claim of completeness. Of the three citations, the string and the object become
  // sources, even with "cited" false, and the 7 is dropped, which leaves 2.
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
  // This config has neither "thinking" nor "channel" and is still accepted for a reply of this
  // kind; "mode" is the setting that cannot be missing, as the unsent case below shows.
  const providers::Answer b = ask(bare, J(R"({"model": "m", "mode": "off"})"), "问");
  EXPECT_EQ(t.line(), "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(t.authorization(), "<none>");
  // The reply names a currency but no cost. A currency without an amount says nothing, so neither
  // field is kept.
  EXPECT_FALSE(b.details.contains("provider_charge"));
  EXPECT_FALSE(b.details.contains("currency"));
  EXPECT_EQ(b.details["sources_basis"], "provider_complete");

  // A stored configuration missing a setting the reply's reading needs is
  // refused before the paid request leaves.
  Service unsent(R"({"choices": [{"message": {"content": "x"}}]})");
  const Json u = connection("compatible", unsent.origin());
  // The KeyError has to come before the call: if "mode" were first looked up while the answer was
  // being built, the service would already have done the work. The empty request list below proves
  // the order.
  EXPECT_EQ(error_of<KeyError>([&] { ask(u, J(R"({"model": "m", "thinking": "default", "channel": "compatible"})"), "问"); }),
            "'mode'");
  EXPECT_TRUE(unsent.server.requests().empty());

  Service refused(R"({"choices": [{"message": {"content": "", "refusal": "不答"}, "finish_reason": "stop"}]})");
  const Json r = connection("compatible", refused.origin());
  // The refusal field decides here, although finish_reason is "stop" and the content is merely
  // empty.
  EXPECT_EQ(error_of<ProviderError>([&] { ask(r, settings(r, "m"), "问"); }), "接口拒答");
}

TEST_F(Adapters, OllamaChatOnTheWire) {
  // body_or_error is the answer text or the error text. A missing "done" is accepted, but "done":
  // false, a done_reason of "length", blank content and content that is not a string each make the
  // answer incomplete, even where some text did arrive. Whitespace around real text is kept as it
  // came.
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
  // Indexed by which below: 0 for default, 1 for on, 2 for off. Default leaves "think" out
  // altogether, so the server's own setting applies; off sends an explicit false, which is not the
  // same request.
  const char* const sent[] = {
      R"({"model":"m","messages":[{"role":"user","content":"问"}],"stream":false})",
      R"({"model":"m","messages":[{"role":"user","content":"问"}],"stream":false,"think":true})",
      R"({"model":"m","messages":[{"role":"user","content":"问"}],"stream":false,"think":false})",
  };
  for (const auto& c : cases) {
    Service s(c.reply);
    // The base already ends in the chat path and must not be extended a second time, which the
    // expected request line checks.
    const Json account = connection("ollama", s.origin() + "/api/chat");
    std::string got;
    try {
      const providers::Answer a = ask(account, settings(account, "m", "off", c.thinking), "问");
      got = a.text;
      EXPECT_EQ(a.net, "off");
      EXPECT_EQ(a.details["reasoning_trace"], std::string(c.thinking) == "on");
      // Two entries are expected although each successful reply reports just one counter,
      // prompt_eval_count in the first case and eval_count in the second. The counter that was not
      // reported keeps its place.
      EXPECT_EQ(a.details["usage"].size(), 2u);
    } catch (const ProviderError& e) {
      got = e.what();
      // The service did reply, so the outcome is known and the error is not marked uncertain. The
      // partial text stays empty even for the case with "done": false, whose reply contained "a".
      EXPECT_FALSE(e.uncertain);
      EXPECT_EQ(e.partial, "");
    }
    EXPECT_EQ(got, c.body_or_error) << c.reply;
    // These checks run for the refused cases too: the request is the same whether or not its reply
    // is later found incomplete.
    EXPECT_EQ(s.line(), "POST /api/chat HTTP/1.1");
    const int which = std::string(c.thinking) == "default" ? 0 : std::string(c.thinking) == "on" ? 1 : 2;
    EXPECT_EQ(s.body(), sent[which]);
    EXPECT_EQ(s.authorization(), "<none>");
  }
}

TEST_F(Adapters, NativeKindsLendTheStoredKeyOnly) {
  ScopedEnv env_key("DEEPSEEK_API_KEY", "sk-environment");
  std::vector<std::string> auth;
  // Collects the Authorization value of each outgoing call and answers 500. ask() therefore fails
  // in both uses below, and what matters is which key went out, not the answer.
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
  // An outer key is in force while ask() runs with the connection's own. The stored key must win
  // for that call, and since the call ends by throwing, the check after it shows that the outer
  // key is restored during unwinding as well.
  providers::ScopedKey outer("sk-outer");
  EXPECT_EQ(error_of<ProviderError>([&] { ask(stored, config, "问"); }).rfind("HTTP 500", 0), 0u);
  EXPECT_EQ(providers::auth_context::get(), "sk-outer");
  const Json without = connection("deepseek", "");
  {
    // With an empty scoped key and no stored one, the key comes from the environment variable. The
    // block ends the empty scope before the recorded headers are compared.
    providers::ScopedKey none("");
    error_of<ProviderError>([&] { ask(without, config, "问"); });
  }
  EXPECT_EQ(auth, (std::vector<std::string>{"Bearer sk-stored", "Bearer sk-environment"}));

  // A frozen record naming another address or kind than the stored row
  // never carries the key anywhere.
  Service s(R"({"choices": [{"message": {"content": "x"}}]})");
  Json moved = connection("compatible", s.origin() + "/v1", "sk-bound");
  // Only the copy is changed; the stored row still says /v1. ask() must compare the two before it
  // uses the key, or a key saved for one address would be sent to another.
  moved["base"] = s.origin() + "/v2";
  EXPECT_EQ(error_of<ValueError>([&] { ask(moved, settings(moved, "m"), "问"); }), "接入地址或协议发生变化，请新建连接");
  Json rekinded = connection("compatible", s.origin(), "sk-bound");
  rekinded["kind"] = "ollama";
  EXPECT_EQ(error_of<ValueError>([&] { ask(rekinded, J(R"({"model": "m", "thinking": "default"})"), "问"); }),
            "接入地址或协议发生变化，请新建连接");
  EXPECT_TRUE(s.server.requests().empty());
}

TEST_F(Adapters, DiscoveryFiltersAndOrdersNames) {
  // path is appended to the origin and "/v1", and the expected request line shows it taken off
  // again: "/v1/chat/completions" is listed at "/v1/models" and "/v1/api/chat/" at "/v1/api/tags".
  // In the first reply the second "b" is merged, and names that are padded, empty, not strings or
  // contain a tab are dropped, while a plain space inside a name is fine. An empty Ollama "name"
  // falls back to "model"; the number 5 does not.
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

  // Builds two lists counting down: many holds m2001 to m1, which is 2001 names, and exact stops
  // at m2, which is 2000. The pair sits on either side of the limit.
  std::string many = R"({"data": [)";
  std::string exact = many;
  for (int i = 2001; i >= 1; --i) {
    const std::string item = R"({"id": "m)" + std::to_string(i) + R"("},)";
    many += item;
    if (i > 1) exact += item;
  }
  // Each item ends in a comma, so overwriting the last character turns the trailing comma into the
  // closing bracket.
  many.back() = ']';
  exact.back() = ']';
  // has_more is false here, yet truncated must be true: dropping a name at the limit counts as
  // truncation whatever the service says.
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
  // A name of 160 characters is kept and one of 161 is left out, not shortened. A shortened id
  // would name a model that does not exist.
  const std::string long_name(160, 'n');
  Service s(R"({"data": [{"id": ")" + long_name + R"("}, {"id": ")" + long_name + R"(x"}]})");
  EXPECT_EQ(discover_models(Json{{"kind", "compatible"}, {"base", s.origin()}})["models"], Json::array({long_name}));
}

TEST_F(Adapters, DiscoveryKeysAndRefusals) {
  Service s(R"({"data": [{"id": "m"}]})");
  const Json account = connection("compatible", s.origin() + "/v1", "sk-stored");
  const Json id = account["id"];
  // Fills in kind and base only where the caller left them out. The default base ends in a slash
  // while the stored one does not, so these calls also show that "/v1/" and "/v1" count as the
  // same address for the stored key.
  const auto discover = [&](Json d) {
    d["kind"] = d.value("kind", "compatible");
    d["base"] = d.value("base", s.origin() + "/v1/");
    return discover_models(d);
  };
  // The four calls in turn: the stored key is used; clear_key holds it back; a typed key is
  // trimmed and used even with clear_key; account 0 means no connection, so no key, unlike the
  // unknown id 99999 below, which is refused.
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
      // A typed key that would split the Authorization header.
      {Json{{"key", "sk-a\r\nX-Injected: 1"}}, "密钥不能包含换行符或空字符"},
      {Json{{"key", "sk-a\nb"}}, "密钥不能包含换行符或空字符"},
      {Json{{"key", std::string("sk-a\0b", 6)}}, "密钥不能包含换行符或空字符"},
  };
  // The rows give only what they are about, and the lines below complete the rest. A row without
  // kind and base becomes "compatible", and an Ollama row with an account gets the stored address,
  // so that only its kind differs. The rows that test a missing kind or a missing base match none
  // of these conditions and stay as written. The key with a zero byte is built with an explicit
  // length of 6, since a plain literal would end after "sk-a".
  for (const auto& r : refusals) {
    Json d = r.d;
    if (!d.contains("kind") && !d.contains("base")) d["kind"] = "compatible";
    if (d.contains("kind") && d["kind"] == "compatible" && !d.contains("base")) d["base"] = s.origin() + "/v1";
    if (d.contains("kind") && d["kind"] == "ollama" && d.contains("account")) d["base"] = s.origin() + "/v1";
    EXPECT_EQ(error_of<ValueError>([&] { discover_models(d); }), r.error) << d.dump();
  }
  // Still the four requests from above: each refusal came before anything was sent.
  EXPECT_EQ(s.server.requests().size(), 4u);

  // The workspace action hands the request over unchanged.
  const server::Action* action = server::find_action("model_discovery");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(json::dump(action->handler(Json{{"kind", "compatible"}, {"base", s.origin() + "/v1"}, {"account", id}},
                                       nullptr)),
            R"({"models":["m"],"truncated":false})");
  EXPECT_EQ(s.authorization(4), "Bearer sk-stored");
}

// The connection test over a metered connection (the meter's default
// limits) whose service is a loopback server.
class Probe : public tav::testing::MeterDb {
 protected:
  // The given columns are copied first and kind and base set after them, so a caller can add
  // things like paused or not_before but cannot detach the connection from its service.
  std::int64_t connection(const Service& s, const char* kind = "compatible", const Json& columns = Json::object()) {
    Json all = columns;
    all["kind"] = kind;
    all["base"] = s.origin();
    return account(Json::object(), J(R"({"input":1,"output":2})"), all);
  }
  Json results() { return rows("SELECT account,at,model,net,think,actual,observed,error FROM probe_result"); }
};

TEST_F(Probe, RepliesWithWhatTheServiceReportedAndKeepsARow) {
  const std::string long_text(1000, 'x');
  std::string long_model;
  // Each of these characters takes 3 bytes in UTF-8. The expected name is cut with substr at 160 *
  // 3 = 480 bytes, which is 160 whole characters, so a cut that counted bytes would fail.
  for (int i = 0; i < 20000; ++i) long_model += "型";
  struct Case {
    const char* kind;
    const char* think;
    std::string reply;
    std::string expected;  // the reply mapping
  } cases[] = {
      {"compatible", "default",
       R"({"model": "m-1", "choices": [{"message": {"content": "连接成功"}}],
           "usage": {"prompt_tokens": 9, "completion_tokens": 4, "completion_tokens_details": {"reasoning_tokens": 0}}})",
       R"({"actual":"m-1","answer":"连接成功","net":"off","thinking":false,"reasoning_tokens":0})"},
      {"compatible", "default", R"({"choices": [{"message": {"content": ")" + long_text + R"("}}]})",
       R"({"actual":"","answer":")" + long_text.substr(0, 240) + R"(","net":"off","thinking":null,"reasoning_tokens":null})"},
      {"ollama", "on", R"({"model": "qwen3", "message": {"content": "好", "thinking": "想"}, "done": true})",
       R"({"actual":"qwen3","answer":"好","net":"off","thinking":true,"reasoning_tokens":null})"},
      // A model name longer than any model id and a total no service can
      // count: the name is cut, the settlement goes through.
      {"compatible", "default",
       R"({"model": ")" + long_model + R"(", "choices": [{"message": {"content": "连接成功"}}],
           "usage": {"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 18446744073709551615}})",
       R"({"actual":")" + long_model.substr(0, 160 * 3) + R"(","answer":"连接成功","net":"off","thinking":null,"reasoning_tokens":null})"},
  };
  for (const auto& c : cases) {
    // Leaves one row per pass, so the whole table can be compared. The tickets need no such step
    // because they are selected by the connection, which is new in each pass.
    exec("DELETE FROM probe_result");
    Service s(c.reply);
    const std::int64_t acc = connection(s, c.kind);
    const Json reply = probe(Json{{"account", acc}, {"model", "m"}, {"think", c.think}});
    EXPECT_EQ(json::dump(reply), c.expected) << c.reply;
    EXPECT_NE(s.body().find("请回复“连接成功”。"), std::string::npos);

    // What probe() stores as observed is its reply without the name and the answer text. Removing
    // those two keeps the order of the others, which matters because the column is compared as
    // text.
    Json observed = reply;
    observed.erase("actual");
    observed.erase("answer");
    const Json row{{"account", acc},      {"at", NOW},         {"model", "m"},
                   {"net", "off"},        {"think", c.think},  {"actual", reply["actual"]},
                   {"observed", db::dump(observed)},           {"error", ""}};
    EXPECT_EQ(results(), Json::array({row}));
    const Json ticket = rows("SELECT kind,state,job,sample FROM request_cost WHERE account=?", {acc});
    EXPECT_EQ(json::dump(ticket), R"([{"kind":"连接测试","state":"done","job":null,"sample":null}])");
  }
}

TEST_F(Probe, FailuresLeaveARowAndReachTheCaller) {
  const std::string message(300, 'e');
  Service s(R"({"error": {"message": ")" + message + R"("}})", 500);
  const std::int64_t acc = connection(s);
  std::string full;
  try {
    probe(Json{{"account", acc}, {"model", "m"}});
  } catch (const ProviderError& e) {
    full = e.what();
  }
  // An error of 240 code points or fewer would make the comparison below pass without any cut. It
  // also catches a probe() that did not throw, since full would then be empty. The caller gets the
  // full message; only the row is shortened.
  ASSERT_GT(text::length(full), 240u);
  Json row = results().at(0);
  EXPECT_EQ(row["error"], text::slice(full, 0, 240));
  EXPECT_EQ(row["actual"], "");
  EXPECT_EQ(row["observed"], "{}");
  EXPECT_EQ(row["net"], "off");
  EXPECT_EQ(row["think"], "default");
  EXPECT_EQ(value("SELECT state FROM request_cost WHERE account=?", {acc}), "failed");
  EXPECT_EQ(value("SELECT failures FROM account WHERE id=?", {acc}), 1);

  // Admission that never comes is a failure of the test too.
  meter::detail::set_admission_deadline(0);
  // The connection may not be called for another 30 seconds and the deadline is 0, so the meter
  // gives up at once. That is a ValueError from inside the try block of probe(), which is why it
  // leaves a row, unlike a refusal by settings().
  const std::int64_t late = connection(s, "compatible", Json{{"not_before", double(NOW) + 30}});
  EXPECT_EQ(error_of<ValueError>([&] { probe(Json{{"account", late}, {"model", "m"}}); }),
            "接口限速尚未解除，可稍后重试");
  meter::detail::set_admission_deadline(-1);
  EXPECT_EQ(value("SELECT error FROM probe_result WHERE account=?", {late}), "接口限速尚未解除，可稍后重试");
}

TEST_F(Probe, RefusalsBeforeTheCallLeaveNothing) {
  Service s(R"({"choices": [{"message": {"content": "x"}}]})");
  const std::int64_t acc = connection(s);
  const struct {
    Json d;
    std::string error;
  } refusals[] = {
      {Json{{"account", acc}}, "'model'"},
      {Json{{"model", "m"}}, "'account'"},
      {Json{{"account", 99999}, {"model", "m"}}, "记录不存在或不属于当前项目"},
      {Json{{"account", acc}, {"model", "other"}}, "模型版本未登记在此接口中"},
      {Json{{"account", acc}, {"model", 5}}, "模型版本未登记在此接口中"},
      {Json{{"account", acc}, {"model", "m"}, {"net", nullptr}}, "联网或推理配置无效"},
      {Json{{"account", acc}, {"model", "m"}, {"think", "on"}},
       "此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入"},
  };
  // The common base Error is caught because missing fields and refused values throw different
  // types. A null net counts as present, so it is refused instead of falling back to "off".
  for (const auto& r : refusals) {
    std::string got;
    try {
      probe(r.d);
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, r.error) << r.d.dump();
  }
  StopEvent stop;
  stop.set();
  // The request itself is valid and gets as far as the meter, which throws Stopping. probe() has
  // no handler for that type, so no row is written, and the checks below show no ticket and no
  // request either.
  EXPECT_THROW(probe(Json{{"account", acc}, {"model", "m"}}, &stop), meter::Stopping);
  EXPECT_TRUE(results().empty());
  EXPECT_TRUE(rows("SELECT id FROM request_cost").empty());
  EXPECT_TRUE(s.server.requests().empty());
}

TEST_F(Probe, ASuccessfulTestUnpausesAnIdleConnection) {
  Service s(R"({"choices": [{"message": {"content": "x"}}]})");
  const std::int64_t idle = connection(s, "compatible", Json{{"paused", 1}, {"failures", 4}});
  const std::int64_t busy = connection(s, "compatible", Json{{"paused", 1}, {"failures", 4}});
  const std::int64_t p = project_row();
  // The sample on busy is the only difference between the two connections. A successful test
  // resets the failure count of both, but must not lift the pause where work is waiting.
  sample(job(p), question(p, "问"), busy, NOW);
  // Through the action table, which hands the server's stop event on.
  const server::Action* action = server::find_action("probe");
  ASSERT_NE(action, nullptr);
  StopEvent stop;
  for (std::int64_t acc : {idle, busy}) action->handler(Json{{"account", acc}, {"model", "m"}}, &stop);
  EXPECT_EQ(json::dump(rows("SELECT paused,failures FROM account WHERE id IN (?,?) ORDER BY id", {idle, busy})),
            R"([{"paused":0,"failures":0},{"paused":1,"failures":0}])");
}

TEST_F(Probe, AStopWhileWaitingIsAnswered503WithoutARow) {
  Service s(R"({"choices": [{"message": {"content": "x"}}]})");
  const std::int64_t acc = connection(s, "compatible", Json{{"not_before", double(NOW) + 30}});
  StopEvent stop;
  auto state = std::make_shared<server::ServerState>();
  state->stop = &stop;
  server::Handler handler(state);
  const std::string body = json::dump(Json{{"account", acc}, {"model", "m"}});
  tav::testing::FakeStream stream("POST /api/probe HTTP/1.1\r\nHost: 127.0.0.1\r\nX-ZELKOR: 1\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
  server::Exchange ex(stream, "127.0.0.1", 1);
  ASSERT_TRUE(ex.read_request());
  // do_POST blocks this thread while the test waits for the connection's 30 seconds to pass, so
  // the stop has to come from another thread. The delay gives the request time to reach that wait.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.set();
  });
  handler.do_POST(ex);
  later.join();
  EXPECT_EQ(stream.output.substr(0, stream.output.find("\r\n")), "HTTP/1.0 503 Service Unavailable");
  EXPECT_EQ(stream.output.substr(stream.output.find("\r\n\r\n") + 4), R"({"error":"服务正在停止，请启动后查看请求状态"})");
  EXPECT_TRUE(results().empty());
  EXPECT_TRUE(rows("SELECT id FROM request_cost").empty());
}

TEST_F(Probe, OnlyAFewTestsRunAtOnce) {
  // Four tests wait on a connection whose call interval has not ended; a
  // fifth is told to try later at once (an already stopped one stands in
  // for it until the four are under way), and once they end there is room.
  Service s(R"({"choices": [{"message": {"content": "x"}}]})");
  const std::int64_t acc = connection(s, "compatible", Json{{"not_before", double(NOW) + 30}});
  const Json d{{"account", acc}, {"model", "m"}};
  // stop holds the four waiting tests and later releases them. stopped is already set, so a call
  // with it never waits: it ends in Busy when all places are taken, or else in Stopping, giving
  // its place back.
  StopEvent stop, stopped;
  stopped.set();
  std::vector<std::thread> waiting;
  for (int i = 0; i < 4; ++i)
    waiting.emplace_back([&] { EXPECT_THROW(probe(d, &stop), meter::Stopping); });
  std::string refusal;
  // The limit of 20 seconds is shorter than the 30 the four are waiting for, so the loop ends
  // while they still hold their places. If no refusal came by then, the string stays empty and the
  // check below fails.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       refusal.empty() && std::chrono::steady_clock::now() < until;) {
    try {
      probe(d, &stopped);
    } catch (const Busy& e) {
      refusal = e.what();
    } catch (const meter::Stopping&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(refusal, "连接测试过多，请等当前测试结束后重试");
  // This has to be reached even when the check above fails, which is why that one does not return
  // early: destroying a thread that was not joined ends the whole process.
  stop.set();
  for (auto& t : waiting) t.join();
  // Stopping instead of Busy shows that the four places were given back although each test ended
  // by an exception. Neither outcome leaves a row: Busy is thrown before the try block of probe(),
  // and Stopping passes its handlers by.
  EXPECT_THROW(probe(d, &stopped), meter::Stopping);
  EXPECT_TRUE(results().empty());
}

}  // namespace
}  // namespace tav::adapters
