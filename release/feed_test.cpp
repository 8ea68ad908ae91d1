// Reaching a channel: the bounded download (mirror and web, no redirects),
// the hub's feed pointer, and the signed manifest proved before it is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "base/errors.h"
#include "base/fs.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/testing/keys.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using net::testing::MockServer;
using testing::error_of;
using testing::TempDir;

// A web directory: request path -> (status, body, extra headers).
struct Site {
  // The key is the whole request target, query string included, so a path with "?via=update" and
  // the same path without it are two separate entries.
  std::map<std::string, std::tuple<int, std::string, std::vector<std::pair<std::string, std::string>>>> files;
  // The returned function holds a pointer to this Site and looks into the map at request time. The
  // Site must therefore outlive the server, and entries changed between two requests show up in
  // the next reply.
  MockServer::Handler handler() {
    return [this](net::testing::Exchange& ex) {
      const auto& req = ex.request();
      // "GET " takes four characters, so the target starts at index 4. For "GET /c/a.json
      // HTTP/1.1" the next space is at 13, and 13 - 4 gives the nine characters of "/c/a.json".
      std::string path = req.substr(4, req.find(' ', 4) - 4);
      auto it = files.find(path);
      if (it == files.end()) {
        ex.send(MockServer::response(404, "missing"));
        return;
      }
      auto& [status, body, headers] = it->second;
      ex.send(MockServer::response(status, body, headers));
    };
  }
};

// Same cut as in the handler, used on the requests the server has recorded so a test can see what
// was really asked for.
std::string request_path(const std::string& raw) { return raw.substr(4, raw.find(' ', 4) - 4); }

// Walks one local mirror through the name rule, the size limit and unreadable sources, using the
// message to tell which check refused.
TEST(Download, NameRuleLimitsAndMirrorFailures) {
  TempDir dir;
  auto mirror = dir.path() / "mirror";
  std::filesystem::create_directories(mirror);
  Json cfg = {{"uri", mirror.string()}, {"local", true}};
  fs::atomic_write(mirror / "a.json", std::string(100, 'x'));
  auto dest = dir.path() / "out";

  // One name for each way to break the rule: empty, a leading dot, dash or underscore, both kinds
  // of slash, a space, a non-ASCII letter, and 112 characters.
  const std::vector<std::string> bad_names = {"", ".x", "-x", "_x", "a/b", "a\\b", "a b", "é", std::string(112, 'a')};
  for (const auto& name : bad_names) {
    EXPECT_EQ(error_of<ValueError>([&] { download(cfg, name, dest, 10); }), "发行文件名无效") << name;
    // A refused name must leave no output file behind, which shows that the name is checked before
    // the destination is touched.
    EXPECT_FALSE(std::filesystem::exists(dest));
  }
  // 111 characters is the longest name allowed: it passes the name rule and fails later, because
  // the mirror holds no such file. Together with the 112 case above this fixes the limit from both
  // sides.
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, std::string(111, 'a'), dest, 10); }),
            "更新渠道暂时无法读取 " + std::string(111, 'a'));
  EXPECT_FALSE(std::filesystem::exists(dest));  // not opened before the source

  // The limit is inclusive: 100 bytes under a limit of 100 succeed, and the same file under 99 is
  // refused.
  download(cfg, "a.json", dest, 100);
  EXPECT_EQ(fs::read_file(dest).size(), 100u);
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, "a.json", dest, 99); }), "发行文件超出大小上限");
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, "sub", dest, 99); }), "更新渠道暂时无法读取 sub");
  // A folder whose name passes the rule must give the same message as a missing file, so the
  // source has to be a readable file and not merely exist.
  std::filesystem::create_directories(mirror / "sub");
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, "sub", dest, 99); }), "更新渠道暂时无法读取 sub");
}

TEST(Download, WebNoRedirectsLimitAndHubQuery) {
  TempDir dir;
  Site site;
  site.files["/c/release.json"] = {200, std::string(64000, 'x'), {}};
  // The redirect points at a file that exists on this server, so a client that followed it would
  // leave a second request in the server's record.
  site.files["/c/moved.json"] = {302, "", {{"Location", "/c/release.json"}}};
  site.files["/c/ZELKOR-TAV-Monitor-1.4.0.zip?via=update"] = {200, "zip", {}};
  site.files["/c/ZELKOR-TAV-Monitor-1.4.0.zip"] = {200, "plain", {}};
  MockServer server(site.handler());
  std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/c/";
  auto dest = dir.path() / "out";

  Json cfg = {{"uri", base}, {"local", false}};
  download(cfg, "release.json", dest, 64000);
  EXPECT_EQ(fs::read_file(dest).size(), 64000u);
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, "release.json", dest, 63999); }), "发行文件超出大小上限");
  // The refused download may or may not have left a file here; remove accepts both, and the next
  // case starts without one.
  std::filesystem::remove(dest);
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, "moved.json", dest, 100); }),
            "更新渠道暂时无法读取 moved.json");
  EXPECT_EQ(request_path(server.requests().back()), "/c/moved.json");  // the target was never asked for
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, "gone.json", dest, 100); }), "更新渠道暂时无法读取 gone.json");

  // The same archive name is served with two bodies, so the content of the result tells which
  // address was requested: "plain" without a layout, "zip" once the hub layout adds the query.
  download(cfg, "ZELKOR-TAV-Monitor-1.4.0.zip", dest, 100);
  EXPECT_EQ(fs::read_file(dest), "plain");
  cfg["layout"] = HUB_LAYOUT;
  download(cfg, "ZELKOR-TAV-Monitor-1.4.0.zip", dest, 100);
  EXPECT_EQ(fs::read_file(dest), "zip");
  download(cfg, "release.json", dest, 64000);
  // The hub layout adds the query to the archive but not to the manifest, whose path must arrive
  // bare.
  EXPECT_EQ(request_path(server.requests().back()), "/c/release.json");

  // A scheme other than web ones ends in the ordinary "cannot read" message, not in an error type
  // the caller would not expect.
  cfg["uri"] = "ftp://127.0.0.1/";
  EXPECT_EQ(error_of<ValueError>([&] { download(cfg, "release.json", dest, 100); }),
            "更新渠道暂时无法读取 release.json");
}

// Serves a Site over loopback HTTPS with a certificate from a throwaway authority. The member
// order matters: the authority writes into dir, and the server needs both site and ca, so they are
// built before it and destroyed after it.
class HubFeed : public ::testing::Test {
 protected:
  void SetUp() override { net::testing::hooks().ca_file = ca.ca_file(); }
  // The hook is shared by the whole process, so it is cleared again to keep later tests from using
  // an authority file whose folder is gone.
  void TearDown() override { net::testing::hooks().ca_file.clear(); }
  TempDir dir;
  net::testing::TestCa ca{dir.path()};
  Site site;
  // Port 0 leaves the choice of a free port to the system; host() reads back the one that was
  // given.
  MockServer server{site.handler(), "127.0.0.1", 0, ca.server_context({}, {"127.0.0.1"})};
  std::string host() { return "https://127.0.0.1:" + std::to_string(server.port()); }
};

// Each case publishes one pointer and compares a single string: the rewritten path on success, or
// "! " and the error text on refusal. That lets good and bad pointers share one table.
TEST_F(HubFeed, PointerNamesTheVersionFolder) {
  struct Case {
    std::string path, pointer, expected;
  };
  // A good pointer turns the ending "releases/<channel>/" into "v/<version>/" and keeps whatever
  // stood before it. A release candidate on stable, a final version on preview and a missing
  // channel get the same mismatch message, while a version that is not text, or not in three
  // parts, is refused for itself.
  const std::vector<Case> cases = {
      {"/app/tav-monitor/releases/preview/", R"({"version": "1.5.0-rc.2", "channel": "preview"})",
       "/app/tav-monitor/v/1.5.0-rc.2/"},
      {"/releases/stable/", R"({"version": "1.5.0", "channel": "stable", "more": 1})", "/v/1.5.0/"},
      {"/releases/stable/", R"({"version": "1.5.0-rc.1", "channel": "stable"})", "! 发行渠道与返回版本不一致"},
      {"/releases/preview/", R"({"version": "1.5.0", "channel": "preview"})", "! 发行渠道与返回版本不一致"},
      {"/releases/stable/", R"({"version": "1.5.0"})", "! 发行渠道与返回版本不一致"},
      {"/releases/stable/", R"({"version": 15})", "! 更新渠道返回的版本无效"},
      {"/releases/stable/", R"([1])", "! 更新渠道返回的版本无效"},
      {"/releases/stable/", R"({"version": "1.5"})", "! 发行版本号无效"},
      {"/releases/stable/", "\xEF\xBB\xBF{}", "! Unexpected UTF-8 BOM (decode using utf-8-sig)"},
      {"/releases/stable/", std::string(4097, ' '), "! 发行文件超出大小上限"},
  };
  for (const auto& c : cases) {
    site.files[c.path + "latest.json"] = {200, c.pointer, {}};
    Json cfg = {{"uri", host() + c.path}, {"local", false}, {"key", "k"}, {"layout", HUB_LAYOUT}};
    TempDir temp;
    std::string got;
    // The refusals are not all of one type, since the byte order mark is reported by the text
    // decoder or parser, so std::exception is caught here instead of ValueError.
    try {
      auto [effective, version] = resolve_feed(cfg, temp.path());
      // The port differs from run to run, so the host part is cut off before the comparison.
      got = effective["uri"].get<std::string>().substr(host().size());
      // The rewritten record keeps the original address under "feed", because "uri" now names the
      // version folder and the channel could not be read from it any more.
      EXPECT_EQ(effective["feed"], host() + c.path);
      EXPECT_EQ(effective["key"], "k");
      EXPECT_EQ(version, Json::parse(c.pointer)["version"]);
    } catch (const std::exception& e) {
      got = std::string("! ") + e.what();
    }
    EXPECT_EQ(got, c.expected) << c.pointer;
  }
  // 4096 bytes exactly are read.
  std::string padded = R"({"version": "1.5.0", "channel": "stable"})";
  // Trailing spaces are valid in JSON, so padding reaches the exact limit without changing the
  // content. 4097 bytes were refused in the table above.
  padded += std::string(4096 - padded.size(), ' ');
  site.files["/releases/stable/latest.json"] = {200, padded, {}};
  TempDir temp;
  EXPECT_EQ(resolve_feed({{"uri", host() + "/releases/stable/"}, {"local", false}, {"layout", HUB_LAYOUT}},
                         temp.path()).second, "1.5.0");
}

TEST(ResolveFeed, StaticRecordsAndRefusals) {
  TempDir temp;
  // A record with no layout, a null one or "static" comes back unchanged and without a version,
  // even when its address looks just like a hub feed. The layout decides, not the address.
  const std::vector<Json> unchanged = {
      {{"uri", "https://other.example/r/"}, {"local", false}},
      {{"uri", "https://other.example/app/tav-monitor/releases/stable/"}, {"local", false}},
      {{"uri", "/mirror"}, {"local", true}, {"layout", nullptr}},
      {{"uri", "https://zelkor.example/r/"}, {"local", false}},
      {{"uri", "https://zelkor.example/app/tav-monitor/releases/stable/"}, {"local", false}, {"layout", "static"}},
  };
  for (const auto& cfg : unchanged) {
    auto [effective, version] = resolve_feed(cfg, temp.path());
    EXPECT_EQ(effective, cfg);
    EXPECT_EQ(version, std::nullopt);
  }
  // Resolving a static record must not fetch anything, so the work folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

  // "local" has to be a real boolean: the text "false" and the number 0 are both refused. The hub
  // layout also rules out a local mirror and an address that does not end in a release channel
  // folder.
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json::array(), "更新渠道配置无效"},
      {{{"uri", "/m"}, {"local", "false"}}, "更新渠道配置无效"},
      {{{"uri", "/m"}, {"local", 0}}, "更新渠道配置无效"},
      {{{"uri", 5}, {"local", false}}, "更新渠道配置无效"},
      {{{"uri", "/m"}, {"local", true}, {"layout", HUB_LAYOUT}}, "发行渠道格式或地址无效"},
      {{{"uri", "https://a.example/x/"}, {"local", false}, {"layout", HUB_LAYOUT}}, "发行渠道格式或地址无效"},
      {{{"uri", "https://a.example/releases/stable/"}, {"local", false}, {"layout", "other"}},
       "发行渠道格式或地址无效"},
  };
  for (const auto& [cfg, message] : refused)
    EXPECT_EQ(error_of<ValueError>([&] { resolve_feed(cfg, temp.path()); }), message) << cfg.dump();
}

// A mirror with a signed manifest; `edit` changes the manifest before it is signed.
struct Mirror {
  TempDir dir;
  Json cfg;
  // The record carries the public half of key 0 whichever key signs, so passing signer 1 produces
  // a signature that is well formed but does not match.
  explicit Mirror(const Json& manifest, int signer = 0) {
    cfg = {{"uri", dir.path().string()}, {"local", true}, {"key", testkit::signing_key(0).public_pem}};
    write(manifest.dump(2), signer);
  }
  // The signature covers exactly the text written to release.json. Calling this again replaces
  // both files together, so oversized or odd content is still correctly signed.
  void write(const std::string& text, int signer = 0) {
    fs::atomic_write(dir.path() / "release.json", text);
    fs::atomic_write(dir.path() / "release.sig", testkit::sign(testkit::signing_key(signer), text));
  }
};

// The digest belongs to no real file. That is enough here, since fetching the manifest checks the
// form of the digest and leaves the archive alone.
Json good_manifest() {
  return {{"product", PRODUCT},
          {"version", "1.4.0"},
          {"package", "ZELKOR-TAV-Monitor-1.4.0.zip"},
          {"sha256", std::string(64, 'a')},
          {"notes", "n"}};
}

TEST(FetchManifest, ProvedBeforeReadThenChecked) {
  Mirror ok(good_manifest());
  TempDir temp;
  auto m = fetch_manifest(ok.cfg, temp.path());
  EXPECT_EQ(m.value, good_manifest());
  // The returned key is a path, not the text: the key from the record is written to a file in the
  // work folder.
  EXPECT_EQ(fs::read_file(m.key), testkit::signing_key(0).public_pem);
  EXPECT_EQ(m.manifest, temp.path() / "release.json");

  // Copies the good manifest and replaces or adds one member, so each case differs from a valid
  // manifest in a single place.
  auto with = [](const char* key, Json value) {
    Json m = good_manifest();
    m[key] = std::move(value);
    return m;
  };
  // These manifests carry good signatures, so the refusals come from the content checks. They also
  // show that the digest must be 64 lower-case hex digits and that the archive name must match the
  // signed version.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({1}), "签名清单中的发行版本无效"},
      {with("version", 14), "签名清单中的发行版本无效"},
      {with("version", "1.4"), "发行版本号无效"},
      {with("sha256", std::string(64, 'A')), "签名清单中的产品、版本或文件名无效"},
      {with("sha256", std::string(63, 'a')), "签名清单中的产品、版本或文件名无效"},
      {with("product", "zelkor-tav-monitor"), "签名清单中的产品、版本或文件名无效"},
      {with("package", "ZELKOR-TAV-Monitor-1.4.1.zip"), "签名清单中的产品、版本或文件名无效"},
  };
  for (const auto& [manifest, message] : cases) {
    Mirror mirror(manifest);
    TempDir t;
    EXPECT_EQ(error_of<ValueError>([&] { fetch_manifest(mirror.cfg, t.path()); }), message) << manifest.dump();
  }

  // The channel is compared only under the hub layout.
  Mirror preview(with("channel", "preview"));
  // Without the hub layout the same preview manifest is accepted, so the refusal that follows is
  // due to the layout and the chosen channel alone.
  fetch_manifest(preview.cfg, temp.path());
  preview.cfg["layout"] = HUB_LAYOUT;
  preview.cfg["channel"] = "stable";
  EXPECT_EQ(error_of<ValueError>([&] { fetch_manifest(preview.cfg, temp.path()); }),
            "签名清单中的渠道与所选官网渠道不一致");

  // Signed by another key, or too long: refused before the manifest is read.
  Mirror other(Json::array({1}), 1);
  EXPECT_EQ(error_of<ValueError>([&] { fetch_manifest(other.cfg, temp.path()); }), "发行清单签名无效");
  Mirror big(good_manifest());
  // The signature is right for this long text, so the size limit must be what refuses it.
  big.write(good_manifest().dump() + std::string(64001, ' '));
  EXPECT_EQ(error_of<ValueError>([&] { fetch_manifest(big.cfg, temp.path()); }), "发行文件超出大小上限");
  Mirror unsigned_(good_manifest());
  std::filesystem::remove(unsigned_.dir.path() / "release.sig");
  EXPECT_EQ(error_of<ValueError>([&] { fetch_manifest(unsigned_.cfg, temp.path()); }),
            "更新渠道暂时无法读取 release.sig");
}

// The openssl found through PATH can refuse a signature but cannot approve one: exit 0 does not
// save a bad signature, exit 1 turns down a good one, and with no such program the good one still
// passes.
TEST(VerifySignature, PlantedOpensslCannotPassABadSignature) {
  TempDir dir;
  auto bin = dir.path() / "bin";
  std::filesystem::create_directories(bin);
  fs::atomic_write(bin / "openssl", "#!/bin/sh\nexit 0\n");
  ::chmod((bin / "openssl").c_str(), 0755);
  fs::atomic_write(dir.path() / "m.json", "{}");
  fs::atomic_write(dir.path() / "key.pem", testkit::signing_key(0).public_pem);
  fs::atomic_write(dir.path() / "good.sig", testkit::sign(testkit::signing_key(0), "{}"));
  // Signed with key 1 over the same text, so the key is the one thing wrong with it.
  fs::atomic_write(dir.path() / "bad.sig", testkit::sign(testkit::signing_key(1), "{}"));
  fs::atomic_write(dir.path() / "not.pem", "hello");
  auto check = [&](const char* sig, const char* key = "key.pem") {
    return error_of<ValueError>(
        [&] { brannex::verify_signature(dir.path() / "m.json", dir.path() / sig, dir.path() / key); });
  };
  // The folder "empty" is not created, which stands for a machine where PATH leads to no openssl
  // at all.
  for (std::string path : {bin.string(), (dir.path() / "empty").string()}) {
    testing::ScopedEnv env("PATH", path);
    EXPECT_EQ(check("good.sig"), "<no error>") << path;
    EXPECT_EQ(check("bad.sig"), "发行清单签名无效") << path;
  }
  testing::ScopedEnv env("PATH", (dir.path() / "empty").string());
  EXPECT_EQ(check("good.sig", "not.pem"), "需要 PEM 编码的公钥");
  // The planted program now reports failure, to check the opposite direction with a signature that
  // is known to be good.
  fs::atomic_write(bin / "openssl", "#!/bin/sh\nexit 1\n");
  ::chmod((bin / "openssl").c_str(), 0755);
  testing::ScopedEnv planted("PATH", bin.string());
  EXPECT_EQ(check("good.sig"), "发行清单签名无效");
}

}  // namespace
}  // namespace tav::release
