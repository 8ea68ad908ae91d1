// Tests of the model request transport against loopback HTTP and HTTPS
// servers: the request on the wire, reply caps, error members, status
// replies (redirects not followed), streams, time-outs, address refusals and
// the certainty of each failure on both roads.
#include "net/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "tests/support/testing.h"

namespace tav::transport {
namespace {

using net::testing::MockServer;
using providers::ProviderError;
using tav::testing::ScopedEnv;

// Sends real requests through request_json to loopback servers and checks both what arrived on the
// wire and what came back to the caller. The helper call() folds a returned value or a
// ProviderError into one Outcome, so a test can compare message, certainty, status and retry delay
// side by side. Most servers speak plain HTTP on a fresh port, so their origin is registered in
// ZELKOR_MODEL_ORIGINS before the compatible road will accept them. Time limits, the CA file, the
// resolver and the transport itself are replaced through process-wide hooks, which have to be set
// before the call and put back afterwards.
const std::string NETWORK = "模型连接中断或超时，请核对接入地址与服务状态";
const std::string UNPARSABLE = "模型返回了无法解析的响应";

// Has no trailing slash, so tests append a path directly and the same text can serve as a
// registered origin.
std::string base(const MockServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

std::string origin_env(const MockServer& s) { return base(s); }

// An empty message means the call returned; value then holds the result. After a ProviderError
// value stays null and the other fields are copied from the error.
struct Outcome {
  std::string message;
  bool uncertain = false;
  std::optional<int> status;
  std::optional<std::int64_t> retry_after;
  Json value;
};

// Mirrors the defaults of request_json, so a short call takes the compatible road with POST. Only
// ProviderError is caught; the ValueError for a URL without a scheme passes through.
Outcome call(const std::string& url, const Json& payload, const net::Headers& headers = {},
             const StreamReader& stream = nullptr, const std::string& secret = "",
             const std::string& endpoint = "compatible", const std::string& method = "POST") {
  Outcome o;
  try {
    o.value = request_json(url, payload, headers, stream, secret, endpoint, method);
  } catch (const ProviderError& e) {
    o.message = e.what();
    o.uncertain = e.uncertain;
    o.status = e.status;
    o.retry_after = e.retry_after;
  }
  return o;
}

TEST(Transport, ExactRequestOnTheWire) {
  MockServer server(MockServer::reply(MockServer::response(200, R"({"ok": true})")));
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
  Json payload = Json::parse(R"({"model": "m", "messages": [{"role": "user", "content": "你好"}], "n": 1.5})");
  // The caller's headers test both replacement rules. "accept" takes the place of the default
  // Accept at the front and keeps the caller's spelling, while "text/plain" is overwritten because
  // a request with a body is sent as JSON.
  auto o = call(base(server) + "/v1/聊天/", payload,
                {{"Authorization", "Bearer k"}, {"accept", "text/event-stream"}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.value, Json::parse(R"({"ok": true})"));
  // Keys stay in the order of the payload, separators carry a blank, and the Chinese text is sent
  // as itself. Content-Length below counts bytes, so these two characters add six.
  std::string body = "{\"model\": \"m\", \"messages\": [{\"role\": \"user\", \"content\": \"你好\"}], \"n\": 1.5}";
  ASSERT_EQ(server.requests().size(), 1u);
  // The whole request is compared, so header order matters too. The path is percent-encoded byte
  // by byte, three bytes per Chinese character, and its final slash is kept.
  EXPECT_EQ(server.requests()[0], "POST /v1/%E8%81%8A%E5%A4%A9/ HTTP/1.1\r\n"
                                  "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
                                  "Accept-Encoding: identity\r\n"
                                  "accept: text/event-stream\r\n"
                                  "Authorization: Bearer k\r\n"
                                  "Content-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                  "Connection: close\r\n\r\n" + body);
}

TEST(Transport, GetSendsNoBodyAndNullPayloadIsNull) {
  MockServer server(MockServer::reply(MockServer::response(200, R"({"data": []})")));
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
  // The payload is given on purpose: a GET must drop it along with Content-Type and
  // Content-Length.
  call(base(server) + "/v1/models", Json{{"ignored", 1}}, {}, nullptr, "", "compatible", "GET");
  // A null payload is still a body for POST: it is written as the four bytes "null", hence the
  // Content-Length of 4.
  call(base(server) + "/v1/x", nullptr);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                         "\r\nAccept-Encoding: identity\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reqs[1].find("Content-Type: application/json\r\nContent-Length: 4\r\n"), std::string::npos);
  EXPECT_EQ(reqs[1].substr(reqs[1].size() - 4), "null");
}

TEST(Transport, BodyCapAtEightMillionBytes) {
  // The wrapping {"a": " takes seven bytes and "} two, so 8,000,000 - 9 letters make a body of
  // exactly the cap.
  std::string exact = "{\"a\": \"" + std::string(8'000'000 - 9, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 8'000'000u);
  for (bool over : {false, true}) {
    // A trailing blank is still valid JSON, so at 8,000,001 bytes only the cap can refuse the
    // reply. The transport reads one byte past the cap to notice it.
    std::string body = over ? exact + " " : exact;
    MockServer server(MockServer::reply(MockServer::response(200, body)));
    ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
    auto o = call(base(server) + "/v1", Json::object());
    if (over) {
      EXPECT_EQ(o.message, "回答超出 8 MB 上限");
      EXPECT_TRUE(o.uncertain);
    } else {
      EXPECT_EQ(o.message, "");
      EXPECT_EQ(o.value["a"].get_ref<const std::string&>().size(), 8'000'000u - 9);
    }
  }
}

// The rows with a falsy error member, null or {}, count as success. A "code" member is judged only
// for the endpoints that use it, so "Throttling" fails for qwen and passes for deepseek.
// Unreadable replies are uncertain, whereas an error stated by the service is certain.
TEST(Transport, ReplyBodyTable) {
  struct Case {
    std::string endpoint, body, message;
    bool uncertain;
  } cases[] = {
      {"compatible", "", UNPARSABLE, true},
      {"compatible", "not json", UNPARSABLE, true},
      {"compatible", "[1, 2]", "接口返回格式无效", true},
      {"compatible", "\"text\"", "接口返回格式无效", true},
      {"compatible", "\xEF\xBB\xBF{\"ok\": 1}", "", false},
      {"compatible", R"({"error": null, "x": 1})", "", false},
      {"compatible", R"({"error": {}, "x": 1})", "", false},
      {"compatible", R"({"error": "quota exhausted"})", "HTTP 200 · quota exhausted", false},
      {"compatible", R"({"error_code": 17, "error_msg": "limit"})", "HTTP 200 · 17 limit", false},
      {"qwen", R"({"code": "", "output": {}})", "", false},
      {"qwen", R"({"code": "200"})", "", false},
      {"qwen", R"({"code": 200.0})", "", false},
      {"qwen", R"({"code": 0})", "", false},
      {"qwen", R"({"code": false})", "", false},
      {"qwen", R"({"code": null})", "", false},
      {"qwen", R"({"code": "Throttling", "message": "slow down"})", "HTTP 200 · Throttling slow down", false},
      // The message is stripped, so the code's own trailing blank goes too.
      {"qwen", R"({"code": "200 "})", "HTTP 200 · 200", false},
      {"qwen", R"({"code": true})", "HTTP 200 · True", false},
      {"baidu_search", R"({"code": 3})", "HTTP 200 · 3", false},
      {"deepseek", R"({"code": "Throttling"})", "", false},
  };
  for (const auto& c : cases) {
    MockServer server(MockServer::reply(MockServer::response(200, c.body)));
    ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
    auto o = call(base(server) + "/v1", Json::object(), {}, nullptr, "", c.endpoint);
    EXPECT_EQ(o.message, c.message) << c.endpoint << " " << c.body;
    EXPECT_EQ(o.uncertain, c.uncertain) << c.body;
    // A status is attached only to replies outside 200..299, so errors found inside a 200 reply
    // leave it unset.
    EXPECT_FALSE(o.status) << c.body;
  }
}

// The HTML body of the 500 cannot be parsed and is treated as an empty object, so the message
// falls back to the status number. In the 401 row the service echoes the secret, which must come
// back masked.
TEST(Transport, StatusRepliesOnBothRoads) {
  struct Case {
    std::string raw;
    std::string message;
    int status;
    std::optional<std::int64_t> retry;
  } cases[] = {
      {MockServer::response(302, "", {{"Location", "http://127.0.0.1:1/elsewhere"}}, "Found"), "HTTP 302 · 302",
       302, std::nullopt},
      {MockServer::response(429, R"({"error": {"code": "rate_limit", "message": "slow"}})", {{"Retry-After", "7"}}),
       "HTTP 429 · rate_limit slow", 429, 7},
      {MockServer::response(500, "<html><body>oops</body></html>"), "HTTP 500 · 500", 500, std::nullopt},
      {MockServer::response(401, R"({"error": {"message": "bad key sk-secret-1"}})"),
       "HTTP 401 · 401 bad key [已隐藏]", 401, std::nullopt},
  };
  for (const auto& c : cases) {
    // "compatible" is checked, resolved and pinned, while "deepseek" connects directly; status
    // handling must not differ between them.
    for (std::string endpoint : {"compatible", "deepseek"}) {
      MockServer server(MockServer::reply(c.raw));
      ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
      auto o = call(base(server) + "/v1", Json::object(), {}, nullptr, "sk-secret-1", endpoint);
      EXPECT_EQ(o.message, c.message) << endpoint;
      EXPECT_FALSE(o.uncertain);
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.retry_after, c.retry);
      // The 302 names another address, so a followed redirect or a retry would show up as
      // something other than one plain connection here.
      EXPECT_EQ(server.connections(), 1) << "one request, no redirect followed";
    }
  }
}

TEST(Transport, EmptySecretMasksNothing) {
  MockServer server(MockServer::reply(MockServer::response(400, R"({"message": "bad key"})")));
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
  // No secret is passed, so the service's words must come through unaltered.
  auto o = call(base(server) + "/v1", Json::object());
  EXPECT_EQ(o.message, "HTTP 400 · 400 bad key");
}

TEST(Transport, StreamedReplies) {
  // Mixes CRLF and LF endings and leaves the last line without one, so trimming and the
  // unterminated tail are both covered.
  std::string sse = "data: {\"a\": 1}\r\n\r\ndata: 第二\n\ndata: [DONE]";
  MockServer server(MockServer::reply(MockServer::response(200, sse, {{"Content-Type", "text/event-stream; charset=utf-8"}})));
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
  std::vector<std::string> seen;
  auto reader = [&](Lines& lines) {
    while (auto l = lines.next()) seen.push_back(*l);
    return Json("done");
  };
  auto o = call(base(server) + "/v1", Json::object(), {}, reader);
  EXPECT_EQ(o.value, "done");
  // Blank lines arrive as empty strings, because the end of the stream is signalled by nullopt and
  // not by emptiness. Readers rely on them as event separators.
  EXPECT_EQ(seen, (std::vector<std::string>{"data: {\"a\": 1}", "", "data: 第二", "", "data: [DONE]"}));

  MockServer plain(MockServer::reply(MockServer::response(200, R"({"x": 1})", {{"Content-Type", "application/json"}})));
  ScopedEnv env2("ZELKOR_MODEL_ORIGINS", origin_env(plain));
  bool called = false;
  // A reader is supplied, but the reply is application/json, so it must be ignored and the body
  // parsed as an ordinary object.
  auto o2 = call(base(plain) + "/v1", Json::object(), {}, [&](Lines&) { called = true; return Json(); });
  EXPECT_FALSE(called);
  EXPECT_EQ(o2.value, (Json{{"x", 1}}));

  // The bytes ff fe are not valid UTF-8. next() raises ValueError inside the reader, which
  // request_json turns into the unparsable message.
  MockServer bad(MockServer::reply(MockServer::response(200, "data: \xff\xfe\n", {{"Content-Type", "text/event-stream"}})));
  ScopedEnv env3("ZELKOR_MODEL_ORIGINS", origin_env(bad));
  auto o3 = call(base(bad) + "/v1", Json::object(), {}, reader);
  EXPECT_EQ(o3.message, UNPARSABLE);
  EXPECT_TRUE(o3.uncertain);

  // A ProviderError thrown by the reader itself must reach the caller with its own message and not
  // be remapped.
  auto raising = [](Lines&) -> Json { throw ProviderError("流中断", true, "部分"); };
  MockServer again(MockServer::reply(MockServer::response(200, "data: x\n", {{"Content-Type", "text/event-stream"}})));
  ScopedEnv env4("ZELKOR_MODEL_ORIGINS", origin_env(again));
  auto o4 = call(base(again) + "/v1", Json::object(), {}, raising);
  EXPECT_EQ(o4.message, "流中断");
}

// One line of 8,000,001 bytes is refused before the reader gets it. In the other run each line is
// 999,999 letters plus a newline, 1,000,000 bytes: eight lines reach the cap exactly and are
// delivered, and the ninth exceeds it.
TEST(Transport, StreamCappedPerLineAndInTotal) {
  for (bool one_line : {true, false}) {
    std::string body = one_line ? std::string(8'000'001, 'x') : "";
    if (!one_line)
      for (int i = 0; i < 9; ++i) body += std::string(999'999, 'y') + "\n";
    MockServer server(MockServer::reply(MockServer::response(200, body, {{"Content-Type", "text/event-stream"}})));
    ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
    int lines_seen = 0;
    auto o = call(base(server) + "/v1", Json::object(), {}, [&](Lines& lines) {
      while (lines.next()) ++lines_seen;
      return Json();
    });
    EXPECT_EQ(o.message, "回答超出 8 MB 上限");
    EXPECT_TRUE(o.uncertain);
    EXPECT_EQ(lines_seen, one_line ? 0 : 8);
  }
}

TEST(Transport, RefusedConnectionCertaintyByRoad) {
  int port = net::testing::closed_port();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  // Registering the closed port lets the compatible call pass the address check and fail at the
  // connection, which is the case under test.
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", "http://127.0.0.1:" + std::to_string(port));
  auto native = call(url, Json::object(), {}, nullptr, "", "deepseek");
  EXPECT_EQ(native.message, NETWORK);
  // A refused connection to a fixed service address proves that nothing was sent. The compatible
  // road reports the same failure as uncertain.
  EXPECT_FALSE(native.uncertain);
  auto compatible = call(url, Json::object());
  EXPECT_EQ(compatible.message, NETWORK);
  EXPECT_TRUE(compatible.uncertain);
}

TEST(Transport, ReadTimeoutAfterSendingIsUncertainOnBothRoads) {
  net::testing::hooks().transport_timeout_scale = 0.01;  // 15 s -> 0.15 s
  for (std::string endpoint : {"compatible", "openai"}) {
    // The handler sleeps 0.5 s without replying, longer than both the scaled wait of 0.15 s and
    // the scaled GET ceiling of 0.3 s.
    MockServer server([](net::testing::Exchange&) { std::this_thread::sleep_for(std::chrono::milliseconds(500)); });
    ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
    auto o = call(base(server) + "/v1/models", Json::object(), {}, nullptr, "", endpoint, "GET");
    EXPECT_EQ(o.message, NETWORK) << endpoint;
    EXPECT_TRUE(o.uncertain) << endpoint;
    // The request did reach the server, which is why the time-out has to be reported as uncertain.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // The hook is shared by the whole process, so a scale left behind would shorten the limits of
  // later tests.
  net::testing::hooks().transport_timeout_scale = 1.0;
}

// Services that keep every single wait short but never finish are cut off
// at the ceiling of the whole exchange (30 s for a GET, 240 s for a plain
// reply, 600 s for an event stream; scaled down here), which an event
// stream reaches only after the plain reply's would have passed.
TEST(Transport, CeilingsEndServicesThatNeverFinish) {
  // Each ceiling is the real one times the scale: 30 x 0.02 = 0.6 s, 240 x 0.005 = 1.2 s and 600 x
  // 0.005 = 3.0 s. The single waits scale to 0.3 s for GET and 0.6 s for POST, well above the 50
  // ms between pieces, so only the ceiling can end a call. At that pace the promised 100,000 bytes
  // would take about 5,000 s.
  struct Case {
    const char* what;
    std::string method;
    bool stream;
    double scale, ceiling;
    std::string first, piece;
  } cases[] = {
      {"trickled head", "GET", false, 0.02, 0.6, "HTTP/1.1 200 OK\r\nX-Slow: ", "x"},
      {"trickled body", "POST", false, 0.005, 1.2,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n", " "},
      {"endless event stream", "POST", true, 0.005, 3.0, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n",
       "data: {}\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    net::testing::hooks().transport_timeout_scale = c.scale;
    // Sends the opening bytes and then keeps trickling until a send fails, which is what ends the
    // handler once the client has closed.
    MockServer server([&c](net::testing::Exchange& ex) {
      if (!ex.send(c.first)) return;
      while (ex.send(c.piece)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
    int events = 0;
    StreamReader reader = [&](Lines& lines) {
      while (lines.next()) ++events;
      return Json();
    };
    auto start = std::chrono::steady_clock::now();
    auto o = call(base(server) + "/v1", Json::object(), {}, c.stream ? reader : nullptr, "", "compatible", c.method);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.message, NETWORK);
    EXPECT_TRUE(o.uncertain);
    // For the event stream this demands more than 2.7 s, well past the 1.2 s of a plain reply, so
    // it shows that the deadline was extended. The upper bound allows one second for slow
    // machines.
    EXPECT_GT(took, c.ceiling * 0.9);
    EXPECT_LT(took, c.ceiling + 1);
    if (c.stream) { EXPECT_GT(events, 0); }
  }
  net::testing::hooks().transport_timeout_scale = 1.0;
}

// With no origin registered, the first three addresses are refused by the model address check,
// which is certain. The unclosed bracket fails as a malformed URL instead and takes the general
// path for a ValueError, which is uncertain.
TEST(Transport, RefusedAddressesAreCertainAndNeverSent) {
  MockServer server(MockServer::reply(MockServer::response(200, "{}")));
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", std::nullopt);
  struct Case {
    std::string url, message;
    bool uncertain;
  } cases[] = {
      {base(server) + "/v1", "远程模型请使用 HTTPS，自建 HTTP 服务需先登记 ZELKOR_MODEL_ORIGINS", false},
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/v1", "此内网模型地址需在 ZELKOR_MODEL_ORIGINS 中登记完整来源", false},
      {"https://169.254.169.254/v1", "模型地址指向不支持的网络范围", false},
      {"https://[::1/v1", UNPARSABLE, true},
  };
  for (const auto& c : cases) {
    auto o = call(c.url, Json::object());
    EXPECT_EQ(o.message, c.message) << c.url;
    EXPECT_EQ(o.uncertain, c.uncertain) << c.url;
  }
  EXPECT_EQ(server.connections(), 0);
  // The scheme test comes before the guarded exchange, so this ValueError is not converted and has
  // to be caught outside call().
  EXPECT_THROW(request_json("no-scheme", Json::object()), ValueError);
}

TEST(Transport, HeaderWithLineBreakRefusedBeforeConnecting) {
  MockServer server(MockServer::reply(MockServer::response(200, "{}")));
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
  // Headers are checked before any connection is opened. The resulting ValueError gives the
  // unparsable message, and the server sees no connection at all.
  auto o = call(base(server) + "/v1", Json::object(), {{"X-Key", "a\r\nX-Evil: 1"}});
  EXPECT_EQ(o.message, UNPARSABLE);
  EXPECT_EQ(server.connections(), 0);
}

TEST(Transport, CompatibleHttpsPinnedToCheckedAddress) {
  tav::testing::TempDir dir;
  net::testing::TestCa ca(dir.path());
  net::testing::hooks().ca_file = ca.ca_file();
  // The certificate names llm.corp.test and not the loopback address, so the handshake has to use
  // the host name although the connection goes to the resolved address.
  MockServer server(MockServer::reply(MockServer::response(200, R"({"via": "tls"})")), "127.0.0.1", 0,
                    ca.server_context({"llm.corp.test"}));
  net::testing::ScopedResolver resolver(
      std::map<std::string, std::vector<std::string>>{{"llm.corp.test", {"127.0.0.1"}}});
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", "https://llm.corp.test:" + std::to_string(server.port()));
  auto o = call("https://llm.corp.test:" + std::to_string(server.port()) + "/v1/chat", Json::object());
  // Cleared before the checks, because a failing ASSERT leaves the function at once and would
  // otherwise keep the test CA active.
  net::testing::hooks().ca_file.clear();
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(o.value, (Json{{"via", "tls"}}));
  ASSERT_EQ(server.requests().size(), 1u);
  // The Host header must carry the name and port from the URL, not the address that was connected.
  EXPECT_NE(server.requests()[0].find("\r\nHost: llm.corp.test:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos);
}

TEST(Transport, EnvironmentProxiesAreIgnored) {
  MockServer server(MockServer::reply(MockServer::response(200, R"({"direct": true})")));
  // Nothing listens on the proxy port, so a call that honoured one of these variables would fail.
  // The no_proxy variables get no value, so that loopback is not exempted and the test cannot pass
  // by accident.
  int dead = net::testing::closed_port();
  std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
  ScopedEnv a("http_proxy", proxy), b("HTTP_PROXY", proxy), c("https_proxy", proxy), d("ALL_PROXY", proxy),
      e("all_proxy", proxy), f("no_proxy", std::nullopt), g("NO_PROXY", std::nullopt);
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", origin_env(server));
  for (std::string endpoint : {"compatible", "deepseek"}) {
    auto o = call(base(server) + "/v1", Json::object(), {}, nullptr, "", endpoint);
    EXPECT_EQ(o.value, (Json{{"direct", true}})) << endpoint << " " << o.message;
  }
}

// Both servers cover the same names and differ only in the last certificate argument, so the
// second call fails on trust alone. That failure is neither a refused connection nor a failed
// lookup, and therefore counts as uncertain even on the fixed road.
TEST(Transport, NativeRoadVerifiesTls) {
  tav::testing::TempDir dir;
  net::testing::TestCa ca(dir.path());
  MockServer good(MockServer::reply(MockServer::response(200, R"({"ok": 1})")), "127.0.0.1", 0,
                  ca.server_context({"localhost"}, {"127.0.0.1"}));
  MockServer self_signed(MockServer::reply(MockServer::response(200, R"({"ok": 1})")), "127.0.0.1", 0,
                         ca.server_context({"localhost"}, {"127.0.0.1"}, true));
  net::testing::hooks().ca_file = ca.ca_file();
  auto ok = call("https://127.0.0.1:" + std::to_string(good.port()) + "/v1", Json::object(), {}, nullptr, "", "openai");
  auto bad = call("https://127.0.0.1:" + std::to_string(self_signed.port()) + "/v1", Json::object(), {}, nullptr, "",
                  "openai");
  net::testing::hooks().ca_file.clear();
  EXPECT_EQ(ok.value, (Json{{"ok", 1}})) << ok.message;
  EXPECT_EQ(bad.message, NETWORK);
  EXPECT_TRUE(bad.uncertain);
  // The handshake must fail before the request is written, so the server recorded either nothing
  // or an empty request.
  EXPECT_TRUE(self_signed.requests().empty() || self_signed.requests()[0].empty());
}

TEST(Transport, FakeExchangeForCallersTests) {
  std::vector<std::string> seen;
  // The replacement answers before a road is chosen, so these example hosts are neither resolved
  // nor connected. It still goes through the normal status and JSON handling.
  net::testing::ScopedTransport fake([&](const net::detail::TestHooks::Exchange& ex) {
    seen.push_back(ex.method + " " + ex.url + " " + ex.endpoint + " " + ex.body.value_or("-"));
    net::detail::TestHooks::Reply r;
    // The endpoint name picks the status, so one fake covers both a success and a limit.
    // Retry-After is sent with each, but is read only from the 429.
    r.status = ex.endpoint == "openai" ? 429 : 200;
    r.headers = {{"Retry-After", "3"}};
    r.body = R"({"choices": []})";
    return r;
  });
  auto ok = call("https://anything.example/v1", Json{{"q", 1}}, {}, nullptr, "", "deepseek");
  EXPECT_EQ(ok.value, Json::parse(R"({"choices": []})"));
  auto limited = call("https://api.example/v1", Json{{"q", 1}}, {}, nullptr, "", "openai");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.retry_after, 3);
  ASSERT_EQ(seen.size(), 2u);
  // The fake sees the body already serialised, blanks included, and the URL exactly as the caller
  // gave it.
  EXPECT_EQ(seen[0], "POST https://anything.example/v1 deepseek {\"q\": 1}");
}

}  // namespace
}  // namespace tav::transport
