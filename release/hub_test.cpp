// A hub channel from end to end over loopback HTTPS: the feed pointers of
// both channels, version folders with signed manifests and archives that
// carry their own channel record, a prepare that proves the embedded
// channel, and switching between stable and preview.
#include <gtest/gtest.h>

#include <map>

#include "base/errors.h"
#include "base/fs.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "release/release.h"
#include "release/testing/keys.h"
#include "release/testing/zipfile.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using net::testing::MockServer;
using testing::error_of;
using testing::TempDir;

// Plays the hub in memory: pointer() and release() fill the map the HTTPS server answers from,
// while the code under test keeps its state in a separate data folder.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::testing::hooks().ca_file = ca.ca_file();
    // The state root is global to the process. It is remembered here and put back in TearDown, so
    // the tests do not write into the real data folder or disturb each other.
    old_ = db::ROOT();
    db::set_root(data.path());
  }
  void TearDown() override {
    net::testing::hooks().ca_file.clear();
    db::set_root(old_);
  }
  std::string site() { return "https://127.0.0.1:" + std::to_string(server.port()) + "/app/tav-monitor"; }
  std::string feed(const std::string& channel) { return site() + "/releases/" + channel + "/"; }
  // The record an installation would hold for this hub; tests also build it into archives and then
  // alter one member to provoke a refusal.
  Json record(const std::string& channel) {
    return {{"uri", feed(channel)}, {"local", false}, {"key", testkit::signing_key(0).public_pem}, {"layout", HUB_LAYOUT}};
  }
  void pointer(const std::string& channel, const std::string& version) {
    // The server's handler reads the map under the same lock, so a test can publish a new pointer
    // while the server is running.
    std::lock_guard lock(mu);
    files["/app/tav-monitor/releases/" + channel + "/latest.json"] =
        Json({{"version", version}, {"channel", channel}}).dump();
  }
  // One version folder; `embedded` is the channel record built into it.
  void release(const std::string& version, const std::string& channel, const Json& embedded,
               const std::string& signed_version = "") {
    std::string package = std::string(PRODUCT) + "-" + version + ".zip";
    auto zip = work.path() / package;
    testkit::write_zip(zip, testkit::product_files({{"tav/__init__.tav", "VERSION = \"" + version + "\"\n"},
                                                    {"serve", "#!/bin/sh\n"},
                                                    {"distribution/channel.json", json_bytes(embedded)}}));
    // The folder and the archive keep `version`, while the manifest can be signed for another one.
    // This yields a validly signed manifest in the wrong folder, which the signature check alone
    // would not notice.
    std::string v = signed_version.empty() ? version : signed_version;
    std::string manifest = Json({{"product", PRODUCT},
                                 {"version", v},
                                 {"package", std::string(PRODUCT) + "-" + v + ".zip"},
                                 {"sha256", sha256(zip)},
                                 {"channel", channel}})
                               .dump(2);
    std::string dir = "/app/tav-monitor/v/" + version + "/";
    std::lock_guard lock(mu);
    files[dir + "release.json"] = manifest;
    files[dir + "release.sig"] = testkit::sign(testkit::signing_key(0), manifest);
    // The archive is published under the address with the query alone; a request without it gets a
    // 404 and the test fails.
    files[dir + package + "?via=update"] = fs::read_file(zip);
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.substr(4, r.find(' ', 4) - 4));
    return out;
  }

  TempDir work, data;
  net::testing::TestCa ca{work.path()};
  // The lock and the map stand before the server, so they exist before its handler can run and are
  // destroyed after it.
  std::mutex mu;
  std::map<std::string, std::string> files;
  MockServer server{[this](net::testing::Exchange& ex) {
                      const auto& req = ex.request();
                      std::string path = req.substr(4, req.find(' ', 4) - 4);
                      std::string body;
                      bool found;
                      {
                        // The body is copied under the lock and sent after it is released, so a
                        // slow transfer does not block a test that is publishing.
                        std::lock_guard lock(mu);
                        auto it = files.find(path);
                        found = it != files.end();
                        if (found) body = it->second;
                      }
                      ex.send(MockServer::response(found ? 200 : 404, body));
                    },
                    "127.0.0.1", 0, ca.server_context({}, {"127.0.0.1"})};
  std::filesystem::path old_;
};

TEST_F(HubTest, PrepareProvesTheEmbeddedChannel) {
  // trust_path() prefers a channel.json in the data folder to the one shipped with the program, so
  // this makes the loopback hub the registered channel.
  atomic(path_for("channel.json"), json_bytes(record("stable")));
  pointer("stable", "9.0.0");
  Json embedded = record("stable");
  release("9.0.0", "stable", embedded);
  // Without arguments update() reports whether something newer exists; the call after it, with
  // true and a version, downloads and stages it.
  EXPECT_EQ(update()["newer"], true);
  EXPECT_EQ(update(true, "9.0.0")["staged"], true);
  EXPECT_TRUE(std::filesystem::is_regular_file(path_for("versions") / "9.0.0" / "serve"));
  auto asked = paths();
  EXPECT_EQ(asked.back(), "/app/tav-monitor/v/9.0.0/ZELKOR-TAV-Monitor-9.0.0.zip?via=update");
  std::size_t before = server.requests().size();
  EXPECT_EQ(update(true, "9.0.0")["staged"], true);  // reused: pointer, manifest, signature only
  // Three more requests and not four: the pointer and the signed manifest are checked again, but
  // the archive already staged is not downloaded a second time.
  EXPECT_EQ(server.requests().size(), before + 3);

  // A release built for another feed, or with another key, is refused.
  pointer("stable", "9.1.0");
  // The three variants below replace the same version folder in turn, each with one member of the
  // embedded record changed: address, key, then the type of "local".
  Json other = embedded;
  other["uri"] = feed("preview");
  release("9.1.0", "stable", other);
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.1.0"); }), "程序内置更新渠道、公钥或目录格式不匹配");
  other = embedded;
  other["key"] = testkit::signing_key(1).public_pem;
  release("9.1.0", "stable", other);
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.1.0"); }), "程序内置更新渠道、公钥或目录格式不匹配");
  other = embedded;
  // 0 is not accepted in place of false, so the embedded record has to match in type as well as in
  // meaning.
  other["local"] = 0;
  release("9.1.0", "stable", other);
  EXPECT_EQ(error_of<ValueError>([] { update(true, "9.1.0"); }), "程序内置更新渠道、公钥或目录格式不匹配");
  // None of the three refusals may leave a version folder behind, since its presence would look
  // like a staged release.
  EXPECT_FALSE(std::filesystem::exists(path_for("versions") / "9.1.0"));

  // The pointer and the signed manifest must name one version.
  pointer("stable", "9.2.0");
  // The pointer says 9.2.0, but its folder holds a manifest signed for 9.1.0. The plain check
  // already refuses this, before any archive is asked for.
  release("9.2.0", "stable", embedded, "9.1.0");
  EXPECT_EQ(error_of<ValueError>([] { update(); }), "签名版本与已选择的发行记录不一致");
}

TEST_F(HubTest, SwitchingChannels) {
  // The channel name is compared exactly: a capital letter or a null is refused, not read as a
  // default.
  EXPECT_EQ(error_of<ValueError>([] { switch_channel(Json("Preview")); }), "请选择 stable 或 preview 渠道");
  EXPECT_EQ(error_of<ValueError>([] { switch_channel(Json()); }), "请选择 stable 或 preview 渠道");
  EXPECT_EQ(error_of<ValueError>([] { switch_channel(Json("preview")); }), "请先登记官网发行渠道和独立核实的公钥");
  Json mirror = {{"uri", work.path().string()}, {"local", true}, {"key", "k"}, {"layout", "static"}};
  atomic(path_for("channel.json"), json_bytes(mirror));
  EXPECT_EQ(error_of<ValueError>([] { switch_channel(Json("preview")); }), "请先登记官网发行渠道和独立核实的公钥");
  // The refusals so far were decided from the argument and the local record, without contacting
  // the hub.
  EXPECT_TRUE(server.requests().empty());

  Json stable = record("stable");
  // A member the program does not know, added to see that a switch carries it over.
  stable["extra"] = 1;
  atomic(path_for("channel.json"), json_bytes(stable));
  std::string before = fs::read_file(path_for("channel.json"));

  pointer("preview", "9.5.0");  // a final version offered on preview
  EXPECT_EQ(error_of<ValueError>([] { switch_channel(Json("preview")); }), "发行渠道与返回版本不一致");
  pointer("preview", "9.5.0-rc.2");
  // The pointer is acceptable this time, but the manifest is signed for rc.1, so the switch fails
  // one step later than before.
  release("9.5.0-rc.2", "preview", record("preview"), "9.5.0-rc.1");
  EXPECT_EQ(error_of<ValueError>([] { switch_channel(Json("preview")); }), "签名版本与已选择的发行记录不一致");
  // Publishing again overwrites the folder: the version now agrees, and the signed channel is what
  // is wrong.
  release("9.5.0-rc.2", "stable", record("preview"));
  EXPECT_EQ(error_of<ValueError>([] { switch_channel(Json("preview")); }), "签名清单中的渠道与所选官网渠道不一致");
  // After three failed switches the record is the same byte for byte, so the new channel is proved
  // before the file is written.
  EXPECT_EQ(fs::read_file(path_for("channel.json")), before);

  release("9.5.0-rc.2", "preview", record("preview"));
  EXPECT_EQ(switch_channel(Json("preview")), Json({{"channel", "preview"}, {"version", "9.5.0-rc.2"}}));
  Json now = json::parse(fs::read_file(path_for("channel.json")));
  Json want = stable;
  want["uri"] = feed("preview");
  // Comparing the dumped text, not the values, is what makes the order of the members count.
  EXPECT_EQ(now.dump(), want.dump());  // only the address changed, order kept
}

}  // namespace
}  // namespace tav::release
