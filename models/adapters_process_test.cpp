// The connection test and model discovery end to end: the real kestrow
// asked through its JSON interface, with an OpenAI-compatible service and an
// Ollama server on loopback as the user-run model services; the requests on
// the wire, the replies, the settled cost tickets, the stored test rows, and
// a saved tariff pricing a test in the usage report.
#include <gtest/gtest.h>

#include <map>

#include "net/testing/mock_server.h"
#include "server/testing/kestrow_process.h"

namespace tav::testing {
namespace {

using net::testing::MockServer;

// A loopback model service answering "METHOD path" with a fixed JSON body
// (404 for anything else).
struct Stub {
  explicit Stub(std::map<std::string, std::string> routes)
      : server([routes = std::move(routes)](net::testing::Exchange& ex) {
          const std::string& r = ex.request();
          const std::string line = r.substr(0, r.find(" HTTP/"));
          auto it = routes.find(line);
          ex.send(it == routes.end() ? MockServer::response(404, "{}") : MockServer::response(200, it->second));
        }) {}
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  // Head lines and body of request `i`.
  std::string line(std::size_t i) const { return head(i).substr(0, head(i).find("\r\n")); }
  std::string header(std::size_t i, const std::string& name) const {
    const std::string h = head(i);
    const auto at = h.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    const auto from = at + name.size() + 4;
    return h.substr(from, h.find("\r\n", from) - from);
  }
  std::string body(std::size_t i) const {
    const std::string r = server.requests().at(i);
    return r.substr(r.find("\r\n\r\n") + 4);
  }
  std::string head(std::size_t i) const {
    const std::string r = server.requests().at(i);
    return r.substr(0, r.find("\r\n\r\n"));
  }
  MockServer server;
};

TEST(ConnectionsOverHttp, DiscoveryAndTestAgainstLoopbackServices) {
  Stub compatible({
      {"GET /v1/models", R"({"data": [{"id": "m-b"}, {"id": "m-a"}, {"id": " padded"}]})"},
      {"POST /v1/chat/completions",
       R"({"id": "r1", "model": "m-a-0601", "choices": [{"message": {"content": "连接成功"}, "finish_reason": "stop"}],
           "usage": {"prompt_tokens": 1000, "completion_tokens": 500,
                     "completion_tokens_details": {"reasoning_tokens": 0}}})"},
  });
  Stub ollama({
      {"GET /api/tags", R"({"models": [{"name": "qwen3:8b"}, {"name": "", "model": "llama3"}]})"},
      {"POST /api/chat",
       R"({"model": "qwen3:8b", "message": {"content": "连接成功", "thinking": "先想"}, "done": true,
           "prompt_eval_count": 20, "eval_count": 7})"},
  });
  Workspace w({{"ZELKOR_MODEL_ORIGINS", compatible.origin() + "," + ollama.origin()}});
  ASSERT_TRUE(w.started) << w.proc->err();

  // Connections as the workspace's form saves them: one with a stored key
  // and prices per million tokens, one without a key.
  auto [status, saved] = w.act("connection", json::dump(Json{{"name", "自建"},
                                                             {"kind", "compatible"},
                                                             {"base", compatible.origin() + "/v1"},
                                                             {"models", {"m-a"}},
                                                             {"key", "sk-wire-test"},
                                                             {"input", 2},
                                                             {"output", 8}}));
  ASSERT_EQ(status, 200) << saved;
  const Json c_id = saved["id"];
  auto [o_status, o_saved] = w.act("connection", json::dump(Json{{"name", "本地"},
                                                                 {"kind", "ollama"},
                                                                 {"base", ollama.origin()},
                                                                 {"models", {"qwen3:8b"}}}));
  ASSERT_EQ(o_status, 200) << o_saved;
  const Json o_id = o_saved["id"];

  // Discovery lists with the stored key; the Ollama server gets no header.
  auto [d1, listed] = w.act("model_discovery", json::dump(Json{{"kind", "compatible"},
                                                               {"base", compatible.origin() + "/v1/"},
                                                               {"account", c_id}}));
  EXPECT_EQ(d1, 200);
  EXPECT_EQ(json::dump(listed), R"({"models":["m-a","m-b"],"truncated":false})");
  EXPECT_EQ(compatible.line(0), "GET /v1/models HTTP/1.1");
  EXPECT_EQ(compatible.header(0, "Authorization"), "Bearer sk-wire-test");
  auto [d2, tags] = w.act("model_discovery", json::dump(Json{{"kind", "ollama"}, {"base", ollama.origin() + "/api/chat/"}}));
  EXPECT_EQ(d2, 200);
  EXPECT_EQ(json::dump(tags), R"({"models":["llama3","qwen3:8b"],"truncated":false})");
  EXPECT_EQ(ollama.line(0), "GET /api/tags HTTP/1.1");
  EXPECT_EQ(ollama.header(0, "Authorization"), "<none>");

  // The tests: the fixed question on the wire, the reply, a settled ticket.
  auto [p1, c_probe] = w.act("probe", json::dump(Json{{"account", c_id}, {"model", "m-a"}}));
  EXPECT_EQ(p1, 200);
  EXPECT_EQ(json::dump(c_probe),
            R"({"actual":"m-a-0601","answer":"连接成功","net":"off","thinking":false,"reasoning_tokens":0})");
  EXPECT_EQ(compatible.line(1), "POST /v1/chat/completions HTTP/1.1");
  EXPECT_EQ(compatible.header(1, "Authorization"), "Bearer sk-wire-test");
  EXPECT_EQ(compatible.header(1, "Content-Type"), "application/json");
  EXPECT_EQ(compatible.body(1),
            R"({"model": "m-a", "messages": [{"role": "user", "content": "请回复“连接成功”。"}], "stream": false})");

  auto [p2, o_probe] =
      w.act("probe", json::dump(Json{{"account", o_id}, {"model", "qwen3:8b"}, {"net", "off"}, {"think", "on"}}));
  EXPECT_EQ(p2, 200);
  EXPECT_EQ(json::dump(o_probe),
            R"({"actual":"qwen3:8b","answer":"连接成功","net":"off","thinking":true,"reasoning_tokens":null})");
  EXPECT_EQ(ollama.line(1), "POST /api/chat HTTP/1.1");
  EXPECT_EQ(ollama.body(1),
            R"({"model": "qwen3:8b", "messages": [{"role": "user", "content": "请回复“连接成功”。"}], "stream": false, "think": true})");

  // 1000 input and 500 output tokens at 2 and 8 per million.
  EXPECT_EQ(json::dump(w.rows("SELECT account,job,sample,kind,state,settled FROM request_cost ORDER BY id")),
            json::dump(Json::array({
                Json{{"account", c_id}, {"job", nullptr}, {"sample", nullptr}, {"kind", "连接测试"}, {"state", "done"},
                     {"settled", 0.006}},
                Json{{"account", o_id}, {"job", nullptr}, {"sample", nullptr}, {"kind", "连接测试"}, {"state", "done"},
                     {"settled", nullptr}},
            })));
  EXPECT_EQ(json::dump(w.rows("SELECT account,model,net,think,actual,observed,error FROM probe_result ORDER BY id")),
            json::dump(Json::array({
                Json{{"account", c_id}, {"model", "m-a"}, {"net", "off"}, {"think", "default"}, {"actual", "m-a-0601"},
                     {"observed", R"({"net":"off","thinking":false,"reasoning_tokens":0})"}, {"error", ""}},
                Json{{"account", o_id}, {"model", "qwen3:8b"}, {"net", "off"}, {"think", "on"}, {"actual", "qwen3:8b"},
                     {"observed", R"({"net":"off","thinking":true,"reasoning_tokens":null})"}, {"error", ""}},
            })));

  // A refused test is the failed request with the message; the key never shows.
  auto [bad, refused] = w.act("probe", json::dump(Json{{"account", c_id}, {"model", "m-x"}}));
  EXPECT_EQ(bad, 400);
  EXPECT_EQ(json::dump(refused), R"({"error":"模型版本未登记在此接口中"})");
  EXPECT_EQ(w.proc->err().find("sk-wire-test"), std::string::npos);

  // A tariff saved for the model prices the next test; the usage report of
  // the workspace shows each test on its connection, route and charge.
  auto [t_status, t_reply] = w.act("tariff", json::dump(Json{{"account", c_id}, {"model", "m-a"}, {"currency", "USD"},
                                                            {"input", 1}, {"output", "2"}}));
  EXPECT_EQ(t_status, 200);
  EXPECT_EQ(json::dump(t_reply), R"({"ok":true})");
  EXPECT_EQ(w.act("probe", json::dump(Json{{"account", c_id}, {"model", "m-a"}})).first, 200);
  auto [pr_status, project] = w.act("project", R"({"name":"用量","brand":"本品"})");
  ASSERT_EQ(pr_status, 200) << project;
  auto usage = [&](const std::string& query) {
    HttpReply r = http(w.proc->port(), request("GET", "/api/usage?p=" + json::dump(project["id"]) + query));
    EXPECT_EQ(r.status, 200) << r.body;
    const Json doc = json::parse(r.body);
    Json shown = Json::array();
    for (const Json& row : doc["rows"])
      shown.push_back(Json::array({row["name"], row["model"], row["actual"], row["kind"], row["currency"], row["basis"],
                                   row["requests"], row["input"], row["output"], row["total"], row["charged"],
                                   row["amount"]}));
    return json::dump(shown);
  };
  EXPECT_EQ(usage("&scope=workspace"),
            R"([["自建","m-a","m-a-0601","连接测试","CNY","custom",1,1000,500,1500,1,0.006],)"
            R"(["本地","qwen3:8b","qwen3:8b","连接测试","","unknown",1,20,7,27,0,0],)"
            R"(["自建","m-a","m-a-0601","连接测试","USD","custom",1,1000,500,1500,1,0.002]])");
  EXPECT_EQ(usage(""), "[]");  // connection tests belong to no project
}

}  // namespace
}  // namespace tav::testing
