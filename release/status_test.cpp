// Release status, platform target and installer hub address over a data
// directory arranged by each test.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/version.h"
#include "release/release.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::ScopedEnv;

// Each test gets an empty temporary directory as the data root, and the former root is put back
// afterwards because it is shared by the whole process.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    db::set_root(dir_.path());
  }
  void TearDown() override { db::set_root(old_); }
  // Without the starter only the directory is made, which status() must not list as staged.
  void stage(const std::string& name, bool starter = true) {
    std::filesystem::create_directories(path_for("versions") / name);
    if (starter) atomic(path_for("versions") / name / "serve", "#!/bin/sh\n");
  }
  testing::TempDir dir_;
  std::filesystem::path old_;
  // nullopt removes the variable, so a value set where the tests are run cannot choose the method;
  // the next member does the same for the hub address.
  ScopedEnv no_method_{"ZELKOR_INSTALL_METHOD", std::nullopt};
  ScopedEnv no_site_{"ZELKOR_UPDATE_SITE", std::nullopt};
};

TEST_F(StatusTest, FreshDataDirectory) {
  Json s = status();
  Json want = {{"version", VERSION()},       {"revision", 1},
               {"target", "linux-amd64"},    {"installed", false},
               {"method", "linux-local"},    {"hubSite", "https://zelkor.example/app/tav-monitor/"},
               {"configured", false},        {"channel", nullptr},
               {"staged", Json::array()},    {"active", "base"},
               {"previous", nullptr}};
  // Comparing dumps checks the order of the members as well as their values.
  EXPECT_EQ(s.dump(), want.dump());
}

TEST_F(StatusTest, StagedVersionsInCharacterOrder) {
  stage("1.9.0");
  stage("1.10.0");
  stage("2.0.0", false);  // no server starter
  stage("next");
  atomic(path_for("versions") / "3.0.0", "a file");
  // Each missing entry fails a different condition: 2.0.0 has no serve file, "next" does not start
  // with a digit, and 3.0.0 is a file rather than a directory.
  EXPECT_EQ(status()["staged"], Json::array({"1.10.0", "1.9.0"}));
}

TEST_F(StatusTest, ChannelAndActivation) {
  // The record exists but does not parse, which separates configured from channel.
  atomic(path_for("channel.json"), "{not json");
  Json s = status();
  EXPECT_EQ(s["configured"], true);
  EXPECT_EQ(s["channel"], nullptr);

  atomic(path_for("channel.json"),
         json_bytes({{"uri", "https://hub.example/app/tav-monitor/releases/preview/"},
                     {"local", false},
                     {"key", "k"},
                     {"layout", "zelkor-hub-v1"}}));
  atomic(path_for("activation.json"), json_bytes({{"active", "1.3.0"}, {"previous", "base"}}));
  s = status();
  EXPECT_EQ(s["channel"], "preview");
  EXPECT_EQ(s["hubSite"], "https://hub.example/app/tav-monitor/");
  EXPECT_EQ(s["active"], "1.3.0");
  EXPECT_EQ(s["previous"], "base");

  // "[]" parses but is not an object, while "{" does not parse at all; both must surface as
  // ValueError.
  atomic(path_for("activation.json"), "[]");
  EXPECT_THROW(status(), ValueError);
  atomic(path_for("activation.json"), "{");
  EXPECT_THROW(status(), ValueError);
}

TEST_F(StatusTest, TargetFollowsTheInstallMethod) {
  struct Case {
    const char* env;
    const char* target;
    bool installed;
    const char* method;
  };
  const Case cases[] = {{" DoCkEr ", "docker-amd64", true, "docker"},
                        {"DEB", "linux-amd64", true, "deb"},
                        {"zip", "linux-amd64", false, "linux-local"},
                        {"", "linux-amd64", false, "linux-local"}};
  // The first two rows show trimming and case folding. The last two match no method and fall to
  // the system name, so they need a host that is neither Windows nor Darwin.
  for (const auto& c : cases) {
    ScopedEnv env("ZELKOR_INSTALL_METHOD", c.env);
    Json t = current_target();
    EXPECT_EQ(t.dump(), Json({{"target", c.target}, {"installed", c.installed}, {"method", c.method}}).dump())
        << c.env;
  }
}

// Sources are added from the weakest to the strongest and none is removed, so each new expectation
// also shows that the later source outranks the earlier ones.
TEST_F(StatusTest, HubAddressSources) {
  EXPECT_EQ(installer_hub_url(), "https://zelkor.example/app/tav-monitor/");
  // The suffix fits, but local is true, so the default address stays.
  atomic(path_for("channel.json"), json_bytes({{"uri", "https://m.example/x/releases/stable"}, {"local", true}}));
  EXPECT_EQ(installer_hub_url(), "https://zelkor.example/app/tav-monitor/");
  atomic(path_for("channel.json"), json_bytes({{"uri", " https://m.example/x/releases/stable// "}}));
  EXPECT_EQ(installer_hub_url(), "https://m.example/x/");
  // An unparsable custom file is passed over, and the channel record still supplies the address.
  atomic(db::ROOT() / "update-site.json", "not json");
  EXPECT_EQ(installer_hub_url(), "https://m.example/x/");
  atomic(db::ROOT() / "update-site.json", json_bytes({{"site", " https://custom.example/hub// "}}));
  EXPECT_EQ(installer_hub_url(), "https://custom.example/hub/");
  // Plain http is accepted from the environment, whereas a channel record must use https.
  ScopedEnv env("ZELKOR_UPDATE_SITE", " http://10.0.0.1/mirror ");
  EXPECT_EQ(installer_hub_url(), "http://10.0.0.1/mirror/");
}

}  // namespace
}  // namespace tav::release
