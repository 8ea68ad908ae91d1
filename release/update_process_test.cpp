// The update actions through the real kestrow over HTTP: their refusals on
// an installation that registered no channel come back as 400 answers with
// the finished messages.
#include <gtest/gtest.h>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

TEST(KestrowUpdateActions, RefusalsOverHttp) {
  Workspace w;
  ASSERT_TRUE(w.started) << w.proc->err();
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"check_update", Json::object(), "尚未登记 ZELKOR 更新渠道与发行公钥"},
      {"prepare_update", {{"version", "9.0.0"}}, "尚未登记 ZELKOR 更新渠道与发行公钥"},
      {"update_channel", Json::object(), "请选择 stable 或 preview 渠道"},
      {"update_channel", {{"channel", "Stable"}}, "请选择 stable 或 preview 渠道"},
      {"update_channel", {{"channel", "preview"}}, "请先登记官网发行渠道和独立核实的公钥"},
  };
  for (const auto& [action, body, message] : cases) {
    auto [status, reply] = w.act(action, json::dump(body));
    EXPECT_EQ(status, 400) << action << " " << reply.dump();
    EXPECT_EQ(reply, (Json{{"error", message}})) << action;
  }
}

}  // namespace
}  // namespace tav::testing
