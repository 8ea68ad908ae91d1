// The update actions through the real kestrow over HTTP: their refusals on
// an installation that registered no channel come back as 400 answers with
// the finished messages.
#include <gtest/gtest.h>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

const std::string TOKEN = "test-access-token-0123456789abcdef";

TEST(KestrowUpdateActions, RefusalsOverHttp) {
  TempDir dir;
  Kestrow k({"--port", "0"}, {{"ZELKOR_DATA", (dir.path() / "data").string()},
                              {"HOME", dir.path().string()},
                              {"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(k.wait_started()) << k.err();
  auto post = [&](const std::string& action, const Json& body) {
    std::string text = json::dump(body);
    return http(k.port(), request("POST", "/api/" + action,
                                  {{"Authorization", "Bearer " + TOKEN},
                                   {"X-ZELKOR", "1"},
                                   {"Content-Length", std::to_string(text.size())}},
                                  text));
  };
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"check_update", Json::object(), "尚未登记 ZELKOR 更新渠道与发行公钥"},
      {"prepare_update", {{"version", "9.0.0"}}, "尚未登记 ZELKOR 更新渠道与发行公钥"},
      {"update_channel", Json::object(), "请选择 stable 或 preview 渠道"},
      {"update_channel", {{"channel", "Stable"}}, "请选择 stable 或 preview 渠道"},
      {"update_channel", {{"channel", "preview"}}, "请先登记官网发行渠道和独立核实的公钥"},
  };
  for (const auto& [action, body, message] : cases) {
    HttpReply r = post(action, body);
    EXPECT_EQ(r.status, 400) << action << " " << r.body;
    EXPECT_EQ(json::parse(r.body), (Json{{"error", message}})) << action;
  }
}

}  // namespace
}  // namespace tav::testing
