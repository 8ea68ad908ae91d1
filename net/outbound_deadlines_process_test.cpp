// CTest labels: slow
// Outbound exchanges that never finish, through the server program with its
// outbound test seams (pages on loopback, time limits scaled down): the
// article preview of a page that trickles its head or cannot be reached,
// the watch thread checking a healthy site while a hostile one trickles,
// and model discovery and the connection test against a service that
// trickles. Each ends within its deadline and a second.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json.h"
#include "net/testing/mock_server.h"
#include "server/testing/kestrow_process.h"

namespace tav::testing {
namespace {

using net::testing::MockServer;

// Sends `first`, then `piece` every `pause` until the client leaves (at
// most a few minutes).
MockServer::Handler trickle(std::string first, std::string piece, std::chrono::milliseconds pause) {
  return [=](net::testing::Exchange& ex) {
    if (!ex.send(first)) return;
    for (int i = 0; i < 2000 && ex.send(piece); ++i) std::this_thread::sleep_for(pause);
  };
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(OutboundDeadlines, PreviewAndWatchThreadOutlastATricklingPage) {
  // Scaled by 0.2: the fetch's 25 s deadline is 5 s, its 10 s per read 2 s;
  // the hostile page sends a byte every 0.5 s, well inside each read.
  const double deadline = 5;
  MockServer hostile(trickle("HTTP/1.1 200 OK\r\nX-Slow: ", "x", std::chrono::milliseconds(500)));
  MockServer healthy(MockServer::reply(MockServer::response(
      200, "<title>新品</title><p>正文</p>", {{"Content-Type", "text/html; charset=utf-8"}})));
  const std::string pages = "slow.example:80=" + std::to_string(hostile.port()) +
                            ",good.example:80=" + std::to_string(healthy.port()) +
                            ",gone.example:80=" + std::to_string(net::testing::closed_port());
  Workspace w({{"ZELKOR_E2E_PAGES", pages}, {"ZELKOR_E2E_TIME_SCALE", "0.2"}}, kestrow_e2e_binary());
  ASSERT_TRUE(w.started) << w.proc->err();
  auto [st, made] = w.act("project", R"({"name":"监控","brand":"自有品牌"})");
  ASSERT_EQ(st, 200) << made;
  const std::string p = std::to_string(made["id"].get<std::int64_t>());

  struct Case {
    std::string url;
    std::string error;
    double at_least;
  } cases[] = {
      {"http://slow.example/", "读取超时", deadline},
      {"http://gone.example/", "无法连接原文地址，请核对网址或稍后重试", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto start = std::chrono::steady_clock::now();
    auto [status, reply] = w.act("article_preview", R"({"p":)" + p + R"(,"url":")" + c.url + R"("})");
    double took = seconds_since(start);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(reply.value("error", ""), c.error);
    EXPECT_GE(took, c.at_least * 0.9);
    EXPECT_LT(took, c.at_least + 1);
  }
  EXPECT_EQ(w.proc->err().find("ERROR"), std::string::npos) << w.proc->err();

  // The hostile site first: once the watch thread is inside its trickle,
  // the healthy one becomes due too, and must still get its visit.
  auto site = [&](const std::string& url) {
    auto [status, reply] = w.act("site", R"({"p":)" + p + R"(,"url":")" + url + R"(","period":1})");
    EXPECT_EQ(status, 200) << reply;
  };
  const int before = hostile.connections();
  site("http://slow.example/");
  auto trickling = std::chrono::steady_clock::now();
  while (hostile.connections() == before && seconds_since(trickling) < 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(hostile.connections(), before) << "the watch thread never came to the hostile site";
  trickling = std::chrono::steady_clock::now();
  site("http://good.example/");

  const std::string visits = "SELECT s.url, v.error FROM visit v JOIN site s ON s.id=v.site WHERE s.p=" + p +
                             " ORDER BY v.id";
  Json rows = Json::array();
  while (rows.size() < 2 && seconds_since(trickling) < deadline + 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rows = w.rows(visits);
  }
  EXPECT_LT(seconds_since(trickling), deadline + 2);
  EXPECT_EQ(json::dump(rows),
            R"([{"url":"http://slow.example/","error":"读取超时"},{"url":"http://good.example/","error":""}])");
}

TEST(OutboundDeadlines, ModelDiscoveryAndTestEndAtTheirCeilings) {
  // Scaled by 0.02: a GET waits 0.3 s at a time and ends by 0.6 s; a plain
  // reply waits 2.4 s at a time and ends by 4.8 s. The service sends a byte
  // every 0.1 s: the head of the model list, the body of the test's reply.
  MockServer service([](net::testing::Exchange& ex) {
    bool get = ex.request().rfind("GET ", 0) == 0;
    trickle(get ? "HTTP/1.1 200 OK\r\nX-Slow: " : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                  "Content-Length: 100000\r\n\r\n",
            " ", std::chrono::milliseconds(100))(ex);
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(service.port());
  Workspace w({{"ZELKOR_MODEL_ORIGINS", origin}, {"ZELKOR_E2E_TIME_SCALE", "0.02"}}, kestrow_e2e_binary());
  ASSERT_TRUE(w.started) << w.proc->err();
  auto [status, saved] = w.act("connection", json::dump(Json{{"name", "自建"},
                                                             {"kind", "compatible"},
                                                             {"base", origin + "/v1"},
                                                             {"models", {"m"}},
                                                             {"key", "sk-slow"}}));
  ASSERT_EQ(status, 200) << saved;

  struct Case {
    std::string action, body;
    double ceiling;
  } cases[] = {
      {"model_discovery", json::dump(Json{{"kind", "compatible"}, {"base", origin + "/v1"}, {"account", saved["id"]}}),
       0.6},
      {"probe", json::dump(Json{{"account", saved["id"]}, {"model", "m"}}), 4.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto start = std::chrono::steady_clock::now();
    auto [st, reply] = w.act(c.action, c.body);
    double took = seconds_since(start);
    EXPECT_EQ(st, 400);
    EXPECT_EQ(reply.value("error", ""), "模型连接中断或超时，请核对接入地址与服务状态");
    EXPECT_GE(took, c.ceiling * 0.9);
    EXPECT_LT(took, c.ceiling + 1);
  }
}

}  // namespace
}  // namespace tav::testing
