// Publishing with keys made by the openssl tool, then the published folder
// used as a local mirror channel: check, prepare, prepare again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "base/errors.h"
#include "base/fs.h"
#include "base/log.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/restore.h"
#include "release/testing/zipfile.h"
#include "store/db.h"
#include "store/testing/stop_at.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;
using testing::TempDir;

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    db::set_root(data.path());
    openssl = brannex::which("openssl");
    if (openssl.empty()) GTEST_SKIP() << "no openssl";
    priv = work.path() / "private.pem";
    pub = work.path() / "public.pem";
    ASSERT_EQ(brannex::run({openssl.string(), "genrsa", "-out", priv.string(), "2048"}, true), 0);
    ASSERT_EQ(brannex::run({openssl.string(), "rsa", "-in", priv.string(), "-pubout", "-out", pub.string()}, true), 0);
  }
  void TearDown() override { db::set_root(old_); }
  std::filesystem::path package(const std::string& version, const std::string& extra = "") {
    auto path = work.path() / ("pkg-" + version + extra + ".zip");
    testkit::write_zip(path, testkit::product_files({{"tav/__init__.tav", "# init\nVERSION = '" + version + "'\n"},
                                                     {"serve", "#!/bin/sh\n" + extra}}));
    return path;
  }
  std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir work, data;
  std::filesystem::path old_, openssl, priv, pub;
};

TEST_F(PublishTest, PublishThenCheckAndPrepareFromTheMirror) {
  auto out = work.path() / "site" / "mirror";
  EXPECT_EQ(publish(package("9.0.0"), priv, "首发", out), "9.0.0");
  EXPECT_EQ(listing(out), (std::vector<std::string>{"ZELKOR-TAV-Monitor-9.0.0.zip", "release.json", "release.sig"}));
  std::string text = fs::read_file(out / "release.json");
  Json m = json::parse(text);
  EXPECT_EQ(text, json_bytes(m));
  EXPECT_NE(text.find("首发"), std::string::npos);
  std::vector<std::string> keys;
  for (auto& [k, v] : m.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "version", "package", "sha256", "notes"}));
  EXPECT_EQ(m["sha256"], sha256(out / "ZELKOR-TAV-Monitor-9.0.0.zip"));
  brannex::verify_signature(out / "release.json", out / "release.sig", pub);

  // Same archive, new notes: the package stays; another archive under the version is refused.
  auto stamp = std::filesystem::last_write_time(out / "ZELKOR-TAV-Monitor-9.0.0.zip");
  publish(package("9.0.0"), priv, "notes 2", out);
  EXPECT_EQ(std::filesystem::last_write_time(out / "ZELKOR-TAV-Monitor-9.0.0.zip"), stamp);
  EXPECT_EQ(json::parse(fs::read_file(out / "release.json"))["notes"], "notes 2");
  std::string before = fs::read_file(out / "release.json");
  EXPECT_EQ(error_of<ValueError>([&] { publish(package("9.0.0", "x"), priv, "", out); }),
            "同一版本已发布过不同内容，请使用新的版本号");
  fs::atomic_write(work.path() / "bad.pem", "not a key");
  EXPECT_NE(error_of<std::runtime_error>([&] { publish(package("9.1.0"), work.path() / "bad.pem", "", out); }),
            "<no error>");
  {
    testing::ScopedEnv no_tools("PATH", (work.path() / "nothing").string());
    EXPECT_EQ(error_of<ValueError>([&] { publish(package("9.1.0"), priv, "", out); }), "发行签名需要 OpenSSL");
  }
  EXPECT_EQ(fs::read_file(out / "release.json"), before);
  EXPECT_EQ(listing(out), (std::vector<std::string>{"ZELKOR-TAV-Monitor-9.0.0.zip", "release.json", "release.sig"}));
  auto big = work.path() / "big.zip";
  fs::atomic_write(big, std::string(ARCHIVE_LIMIT + 1, '\0'));
  EXPECT_EQ(error_of<ValueError>([&] { publish(big, priv, "", out); }), "程序包超过 64 MB");
  // Notes that would make a manifest no reader accepts are refused before anything is written.
  EXPECT_EQ(error_of<ValueError>([&] { publish(package("9.2.0"), priv, std::string(64000, 'n'), out); }),
            "发行说明过长：发行清单超过 64000 字节");
  EXPECT_EQ(fs::read_file(out / "release.json"), before);

  // The folder serves as a local mirror channel.
  configure(out.string(), pub, true);
  EXPECT_EQ(update()["notes"], "notes 2");
  Json r = update(true, "9.0.0");
  EXPECT_EQ(r["staged"], true);
  EXPECT_EQ(fs::read_file(path_for("receipts") / "9.0.0.sha256").size(), 64u);
  EXPECT_TRUE(std::filesystem::is_empty(path_for("staging")));
  std::filesystem::remove(out / "ZELKOR-TAV-Monitor-9.0.0.zip");
  EXPECT_EQ(update(true, "9.0.0")["staged"], true);  // reused without the archive
}

// ----------------------------------------------------- interrupted publishes

// Ctrl-C or kill -9 after each rename of a publish; then the sweep that
// every run of the programs makes, or the next publish itself. Afterwards
// no work folder is left in the output folder, beside it or noted in the
// data directory, every file there is whole, and the published pair
// verifies; one stopped between its two renames is finished, and the run
// that finishes it says so.
TEST_F(PublishTest, AStoppedPublishIsFinishedOrUndoneByTheNextRun) {
  struct Stop {
    const char* point;
    int signal;
  };
  const Stop stops[] = {{"publish-package-placed", SIGINT},   {"publish-package-placed", SIGKILL},
                        {"publish-signature-placed", SIGINT}, {"publish-signature-placed", SIGKILL},
                        {"publish-manifest-placed", SIGINT},  {"publish-manifest-placed", SIGKILL}};
  struct Next {
    const char* name;
    bool data;       // a data directory notes the work folder
    bool publishes;  // the run publishes 9.1.0 again
  };
  const Next next_runs[] = {{"any run", true, false}, {"next publish", true, true},
                            {"next publish, no data directory", false, true}};
  const auto old_package = package("9.0.0"), new_package = package("9.1.0");
  int n = 0;
  for (const auto& stop : stops) {
    for (const auto& next : next_runs) {
      SCOPED_TRACE(std::string(stop.point) + (stop.signal == SIGINT ? " SIGINT " : " SIGKILL ") + next.name);
      const auto site = work.path() / ("site" + std::to_string(n++));
      const auto out = site / "mirror";
      publish(old_package, priv, "old", out);
      if (!next.data) db::set_root(work.path() / "no-data");
      db::testing::stopped_at(stop.point, stop.signal, [&] { publish(new_package, priv, "new", out); });
      const bool between = std::string_view(stop.point) == "publish-signature-placed";
      if (between)
        EXPECT_EQ(error_of<ValueError>([&] { brannex::verify_signature(out / "release.json", out / "release.sig", pub); }),
                  "发行清单签名无效");
      std::vector<std::string> said;
      log::set_sink([&](const std::string& line) { said.push_back(line); });
      brannex::sweep_copies();  // what every run of the programs does first
      if (next.publishes) publish(new_package, priv, "again", out);
      log::set_sink(nullptr);
      db::set_root(data.path());
      EXPECT_EQ(said.size(), between ? 1u : 0u);
      if (between && !said.empty()) EXPECT_NE(said[0].find("已补全此前中断的发布"), std::string::npos) << said[0];
      const bool finished = between || next.publishes || std::string_view(stop.point) == "publish-manifest-placed";

      EXPECT_EQ(listing(site), std::vector<std::string>{"mirror"});
      EXPECT_EQ(listing(out), (std::vector<std::string>{"ZELKOR-TAV-Monitor-9.0.0.zip", "ZELKOR-TAV-Monitor-9.1.0.zip",
                                                        "release.json", "release.sig"}));
      EXPECT_TRUE(std::none_of(std::filesystem::directory_iterator(db::ROOT()), {},
                               [](const auto& e) { return e.path().filename().string().starts_with("."); }));
      brannex::verify_signature(out / "release.json", out / "release.sig", pub);
      Json manifest = json::parse(fs::read_file(out / "release.json"));
      EXPECT_EQ(manifest["version"], finished ? "9.1.0" : "9.0.0");
      EXPECT_EQ(sha256(out / "ZELKOR-TAV-Monitor-9.1.0.zip"), sha256(new_package));
      EXPECT_EQ(sha256(out / "ZELKOR-TAV-Monitor-9.0.0.zip"), sha256(old_package));
    }
  }
}

// A stopped publish's manifest follows only the signature it placed: once
// another publish has put a whole pair in its place, the sweep leaves that
// pair alone.
TEST_F(PublishTest, AStoppedPublishNeverOverwritesALaterPair) {
  const auto out = work.path() / "site" / "mirror", other = work.path() / "other";
  publish(package("9.0.0"), priv, "old", out);
  db::testing::stopped_at("publish-signature-placed", SIGKILL, [&] { publish(package("9.1.0"), priv, "new", out); });
  publish(package("9.2.0"), priv, "later", other);
  for (const char* file : {"release.sig", "release.json"})
    fs::atomic_write(out / file, fs::read_file(other / file));
  brannex::sweep_copies();
  EXPECT_EQ(listing(work.path() / "site"), std::vector<std::string>{"mirror"});
  EXPECT_EQ(json::parse(fs::read_file(out / "release.json"))["notes"], "later");
  brannex::verify_signature(out / "release.json", out / "release.sig", pub);
}

// Two publishes into one folder at once, the first held 0.4 s between the
// renames of its signature and its manifest (a slow disk, a busy machine):
// the second waits for it, so both succeed and the folder ends with the
// second's pair, which verifies.
TEST_F(PublishTest, PublishesIntoOneFolderTakeTurns) {
  const auto out = work.path() / "site" / "mirror";
  publish(package("9.0.0"), priv, "old", out);
  const auto first = package("9.1.0"), second = package("9.2.0");
  int between[2];
  ASSERT_EQ(::pipe(between), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    db::detail::set_test_hook([&](std::string_view at, const std::filesystem::path&) {
      if (at != "publish-signature-placed") return;
      [[maybe_unused]] ssize_t w = ::write(between[1], "x", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    try {
      publish(first, priv, "first", out);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(between[1]);
  char c = 0;
  ASSERT_EQ(::read(between[0], &c, 1), 1) << "the first publish never placed its signature";
  ::close(between[0]);
  EXPECT_EQ(publish(second, priv, "second", out), "9.2.0");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(json::parse(fs::read_file(out / "release.json"))["notes"], "second");
  brannex::verify_signature(out / "release.json", out / "release.sig", pub);
  EXPECT_EQ(listing(work.path() / "site"), std::vector<std::string>{"mirror"});
  EXPECT_EQ(listing(out), (std::vector<std::string>{"ZELKOR-TAV-Monitor-9.0.0.zip", "ZELKOR-TAV-Monitor-9.1.0.zip",
                                                    "ZELKOR-TAV-Monitor-9.2.0.zip", "release.json", "release.sig"}));
}

}  // namespace
}  // namespace tav::release
