// Process-level tests of the demo: the real kestrow seeds the demo project on
// an empty data directory and in preview mode, a restart leaves every demo
// row as it was, and the catalogue refuses changes to the demo.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/json.h"
#include "demo/testing/demo_db.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;

// Returns the first project flagged as demo, or a null value when there is none, which then fails
// the caller's name check.
Json demo_project(Kestrow& k) {
  HttpReply r = http(k.port(), request("GET", "/api/state"));
  EXPECT_EQ(r.status, 200) << r.body;
  const Json state = json::parse(r.body);
  for (const Json& p : state["projects"])
    if (p["demo"] == 1) return p;
  return Json();
}

// Requires exit status 0 within ten seconds of SIGTERM. A failed assertion ends only this helper;
// the calling test goes on.
void stop(Kestrow& k) {
  k.signal(SIGTERM);
  ASSERT_EQ(k.wait_exit(std::chrono::seconds(10)), 0) << k.err();
}

TEST(DemoProcess, EmptyDirectoryServesTheDemoAndARestartKeepsEveryRow) {
  TempDir dir;
  const Env env = {{"ZELKOR_DATA", (dir.path() / "data").string()}, {"HOME", dir.path().string()}};
  std::string first;
  {
    // Port 0 lets the system pick a free port, so parallel runs do not collide; k.port() gives the
    // one chosen.
    Kestrow k({"--port", "0"}, env);
    ASSERT_TRUE(k.wait_started()) << k.err();
    Json demo = demo_project(k);
    EXPECT_EQ(demo["name"], "栖序科技 · 虚构演示");
    const std::string body = R"({"p":)" + demo["id"].dump() + R"(,"name":"新产品线"})";
    // The length is counted in bytes, as HTTP requires, and the name in the body is multi-byte
    // UTF-8. The exact error text below shows that the read-only rule refused it, not a malformed
    // request.
    HttpReply refused = http(k.port(), request("POST", "/api/line",
                                               {{"X-ZELKOR", "1"}, {"Content-Length", std::to_string(body.size())}},
                                               body));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["error"], "演示项目为只读，请创建自己的监控项目");
    stop(k);
  }
  // The test opens the same data directory itself, but only after the server has exited.
  db::set_root(dir.path() / "data");
  first = demo_rows();
  // Guards the final comparison, which two empty results would also pass.
  EXPECT_NE(first.find("demo-day-13"), std::string::npos);
  {
    Kestrow k({"--port", "0"}, env);
    ASSERT_TRUE(k.wait_started()) << k.err();
    stop(k);
  }
  EXPECT_EQ(demo_rows(), first);
}

TEST(DemoProcess, PreviewServesTheDemoProject) {
  TempDir tmp;
  Kestrow k({"--preview", "--port", "0"},
            {{"TMPDIR", tmp.path().string()}, {"HOME", tmp.path().string()}, {"ZELKOR_DATA", std::nullopt}});
  ASSERT_TRUE(k.wait_started()) << k.err();
  // An unrelated Host name must still be answered in preview mode.
  HttpReply r = http(k.port(), request("GET", "/api/state", {{"Host", "any.example"}}));
  ASSERT_EQ(r.status, 200);
  Json state = json::parse(r.body);
  Json names = Json::array();
  for (const Json& p : state["projects"]) names.push_back(p["name"]);
  // Comparing the whole list proves that the demo is the only project.
  EXPECT_EQ(names, Json::array({"栖序科技 · 虚构演示"}));
  stop(k);
}

}  // namespace
}  // namespace tav::testing
