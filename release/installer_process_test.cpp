// The installer hub and telemetry actions through the real kestrow over
// HTTP: their exact replies and refusals, the telemetry state written after
// an opt-in, and an orderly stop while a telemetry send hangs.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/clock.h"
#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "net/testing/mock_server.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using net::testing::MockServer;

// Each test gets a temporary folder and its own server process in it, and talks to that process
// only through its HTTP port, its files and its signals. A test first sets up a local mock service
// and the environment or channel file that points at it, then calls `start`, then `act`. Replies
// are compared as whole JSON values or texts, so a renamed or extra member fails a test.
class ActionsTest : public ::testing::Test {
 protected:
  // The data folder and HOME are set after the caller's entries and so override them. Port 0 lets
  // the system pick a free port, which `act` asks the process for. ASSERT_TRUE returns from the
  // function it stands in, so this one has to be void.
  void start(std::map<std::string, std::optional<std::string>> env = {}) {
    env["ZELKOR_DATA"] = data.string();
    env["HOME"] = dir.path().string();
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"}, env);
    ASSERT_TRUE(proc->wait_started()) << proc->err();
  }
  std::pair<int, Json> act(const std::string& action, const Json& body) {
    std::string text = json::dump(body);
    HttpReply r = http(proc->port(), request("POST", "/api/" + action,
                                             {{"X-ZELKOR", "1"}, {"Content-Type", "application/json"},
                                              {"Content-Length", std::to_string(text.size())}},
                                             text));
    return {r.status, json::parse(r.body)};
  }
  // The order matters: `data` is built from `dir`, and members are destroyed in reverse, so `proc`
  // goes before the folder it works in.
  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  std::unique_ptr<Kestrow> proc;
};

TEST_F(ActionsTest, InstallerActions) {
  // The eight leading bytes are what the linux-amd64 format check looks for; with the filler the
  // file has 608 bytes, the size the manifest announces.
  std::string deb = "!<arch>\n" + std::string(600, 'd');
  // Captured by reference and filled in once the hub's port is known, before any request can
  // arrive.
  std::string base;
  MockServer hub([&](net::testing::Exchange& ex) {
    const auto& req = ex.request();
    // Skips "GET " and reads up to the next space: in "GET /hub/files/zelkor.deb HTTP/1.1" that
    // space is at 25, giving 21 characters.
    std::string path = req.substr(4, req.find(' ', 4) - 4);
    if (path == "/hub/installers/stable.json") {
      Json entry = {{"url", base + "files/zelkor.deb"}, {"sha256", digest::sha256_hex(deb)}, {"bytes", deb.size()}};
      ex.send(MockServer::response(200, Json({{"version", "2.0.0"}, {"platforms", {{"linux-amd64", entry}}}}).dump()));
    } else if (path == "/hub/files/zelkor.deb") {
      ex.send(MockServer::response(200, deb));
    } else {
      ex.send(MockServer::response(404, ""));
    }
  });
  base = "http://127.0.0.1:" + std::to_string(hub.port()) + "/hub/";
  // A hub named by the environment is exempt from the public-address check, so plain http on
  // loopback works here.
  start({{"ZELKOR_UPDATE_SITE", base}});

  const std::string directory =
      "官方更新站点须为完整的 HTTPS 目录地址，例如 https://zelkor.example/app/tav-monitor/";
  // The cases share one process and run in order: the first stores a custom hub, the refused ones
  // leave it, and the empty object clears it, so the upgrade case meets the mock hub again.
  const std::vector<std::tuple<std::string, Json, int, Json>> cases = {
      {"update_site", {{"site", "https://Hub.Example.com/apps/"}}, 200,
       {{"site", "https://hub.example.com/apps/"}, {"custom", true}}},
      {"update_site", {{"site", 5}}, 400, {{"error", directory}}},
      {"update_site", {{"site", "https://10.0.0.1/"}}, 400, {{"error", "更新站点不可指向内网或回环地址"}}},
      {"update_site", Json::object(), 200, {{"site", base}, {"custom", false}}},
      {"installer_upgrade", {{"target", "windows-x64"}}, 400,
       {{"error", "官方更新站点暂未发布 windows-x64 平台的安装包"}}},
      {"telemetry", {{"enabled", "yes"}}, 400, {{"error", "请选择是否参与匿名统计"}}},
  };
  for (const auto& [action, body, status, reply] : cases) {
    auto [got_status, got] = act(action, body);
    EXPECT_EQ(got_status, status) << action << " " << got.dump();
    EXPECT_EQ(got, reply) << action;
  }

  // An empty channel reads as stable, the one manifest the mock serves.
  auto [status, check] = act("installer_check", {{"channel", ""}});
  ASSERT_EQ(status, 200) << check.dump();
  std::vector<std::string> keys;
  for (auto it = check.begin(); it != check.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"channel", "site", "currentVersion", "currentRevision", "target",
                                            "installed", "method", "latestVersion", "latestRevision", "newer",
                                            "notes", "notesEn", "asset", "platforms"}));
  EXPECT_EQ(check["site"], base);
  EXPECT_EQ(check["method"], "linux-local");

  // Without a target the machine's own is used, so linux-amd64 is expected. The manifest names no
  // revision, which counts as 1.
  auto [up_status, upgrade] = act("installer_upgrade", {{"launch", false}});
  ASSERT_EQ(up_status, 200) << upgrade.dump();
  std::string local = (std::filesystem::canonical(data) / "updates" / "zelkor.deb").string();
  EXPECT_EQ(upgrade.dump(), Json({{"ok", true},
                                  {"target", "linux-amd64"},
                                  {"version", "2.0.0"},
                                  {"revision", 1},
                                  {"sha256", digest::sha256_hex(deb)},
                                  {"localPath", local},
                                  {"launched", false},
                                  {"upgradeCommand", "sudo dpkg -i '" + local + "'"},
                                  {"downloadUrl", base + "files/zelkor.deb"}})
                                .dump());
}

TEST_F(ActionsTest, TelemetryOptInAndStopDuringAHangingSend) {
  // A telemetry service that accepts the connection and never answers.
  MockServer silent([](net::testing::Exchange&) { std::this_thread::sleep_for(std::chrono::seconds(4)); });
  // The channel file has to stand before the start; its address leads the telemetry send to the
  // silent service.
  std::filesystem::create_directories(data / "releases");
  fs::atomic_write(data / "releases" / "channel.json",
                   Json({{"uri", "https://127.0.0.1:" + std::to_string(silent.port()) + "/releases/stable"},
                         {"local", false}})
                       .dump());
  start();
  auto [status, reply] = act("telemetry", {{"enabled", true}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply.dump(), R"({"enabled":true,"last":0,"error":false})");
  Json state = json::parse(fs::read_file(data / "telemetry.json"));
  std::vector<std::string> keys;
  for (auto it = state.begin(); it != state.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "instance", "token", "error", "next"}));

  // The woken thread reserves the attempt and hangs in the send.
  double until = clock::monotonic() + 5;
  // Stopping before the connection exists would only test an idle server.
  while (clock::monotonic() < until && silent.connections() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(silent.connections(), 0);
  double start_stop = clock::monotonic();
  proc->signal(SIGTERM);
  EXPECT_EQ(proc->wait_exit(std::chrono::seconds(10)), 0);
  // The service stays silent for 4 seconds, so a stop that waited for the send would exceed 3.
  EXPECT_LT(clock::monotonic() - start_stop, 3.0);
}

}  // namespace
}  // namespace tav::testing
