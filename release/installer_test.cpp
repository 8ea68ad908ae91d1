// The installer hub: custom hub validation and precedence, version order,
// platform targets with an injected system name, the installer format
// checks, and the manifest check and download against loopback stubs.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/digest.h"
#include "base/errors.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/version.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "release/installer.h"
#include "release/release.h"
#include "release/testing/zipfile.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using net::testing::MockServer;
using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

const std::string DIRECTORY = "官方更新站点须为完整的 HTTPS 目录地址，例如 https://zelkor.example/app/tav-monitor/";
const std::string DOMAIN = "更新站点须使用公网 HTTPS 域名";
const std::string INWARD = "更新站点不可指向内网或回环地址";

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    db::set_root(data.path());
  }
  void TearDown() override {
    set_system_name_for_test("");
    set_installer_starter_for_test(nullptr);
    db::set_root(old_);
  }
  TempDir data;
  std::filesystem::path old_;
  ScopedEnv no_method_{"ZELKOR_INSTALL_METHOD", std::nullopt};
  ScopedEnv no_site_{"ZELKOR_UPDATE_SITE", std::nullopt};
};

TEST_F(InstallerTest, ValidateHubSite) {
  struct Case {
    std::string raw, want;  // want: the address, or the message
  } cases[] = {
      {"  https://hub.example.com/apps/  ", "https://hub.example.com/apps/"},
      {"HTTPS://Hub.Example.COM:8443/Apps/", "https://hub.example.com:8443/Apps/"},
      {"https://hub.example.com", "https://hub.example.com/"},
      {"https://hub.example.com/?#", "https://hub.example.com/"},
      {"https://8.8.8.8/", "https://8.8.8.8/"},
      {"https://[2001:4860::8888]/x/", "https://[2001:4860::8888]/x/"},
      {"http://hub.example.com/", DIRECTORY},
      {"https:///path/", DIRECTORY},
      {"https://user@hub.example.com/", DIRECTORY},
      {"https://@hub.example.com/", DIRECTORY},
      {"https://u:p@hub.example.com/", DIRECTORY},
      {"https://hub.example.com/apps", DIRECTORY},
      {"https://hub.example.com/a/?q=1", DIRECTORY},
      {"https://hub.example.com/a/#top", DIRECTORY},
      {"https://hub.example.com/a/../", DIRECTORY},
      {"https://hub.example.com/./", DIRECTORY},
      {"https://hub.example.com//a/", DIRECTORY},
      {"https://hub.example.com/a%20b/", DIRECTORY},
      {"https://hub.example.com/a b/", DIRECTORY},
      {"https://[::1/", DIRECTORY},
      {"", DIRECTORY},
      {"https://localhost/", DOMAIN},
      {"https://LOCALHOST.localdomain./", DOMAIN},
      {"https://printer.local/", DOMAIN},
      {"https://127.0.0.1/", INWARD},
      {"https://10.1.2.3/", INWARD},
      {"https://172.16.0.9/", INWARD},
      {"https://192.168.1.1/", INWARD},
      {"https://169.254.1.1/", INWARD},
      {"https://224.0.0.1/", INWARD},
      {"https://0.0.0.0/", INWARD},
      {"https://[::1]/", INWARD},
      {"https://[::]/", INWARD},
      {"https://[fe80::1]/", INWARD},
      {"https://[fd00::1]/", INWARD},
      {"https://[ff02::1]/", INWARD},
      {"https://[::ffff:127.0.0.1]/", INWARD},
      {"https://[::ffff:10.0.0.1]/", INWARD},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = validate_hub_site(c.raw);
    } catch (const ValueError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.raw;
  }
}

TEST_F(InstallerTest, HubPrecedenceAndSaving) {
  auto custom = db::ROOT() / "update-site.json";
  EXPECT_EQ(save_installer_hub("  ").dump(), R"({"site":"https://zelkor.example/app/tav-monitor/","custom":false})");

  atomic(path_for("channel.json"), R"({"uri": "https://mirror.example.com/x/releases/preview/", "local": false})");
  EXPECT_EQ(installer_hub_url(), "https://mirror.example.com/x/");
  for (const char* odd : {"not json", "[1]", R"({"site": 5})", R"({"site": "  "})"}) {
    atomic(custom, odd);
    EXPECT_EQ(installer_hub_url(), "https://mirror.example.com/x/") << odd;
  }
  for (const char* channel : {R"({"uri": "https://m.example.com/releases/stable", "local": true})",
                              R"({"uri": "http://m.example.com/releases/stable"})",
                              R"({"uri": "https://m.example.com/releases/beta"})"}) {
    atomic(path_for("channel.json"), channel);
    EXPECT_EQ(installer_hub_url(), DEFAULT_HUB_ROOT) << channel;
  }

  EXPECT_EQ(save_installer_hub(" https://Hub.example.com/apps/ ").dump(),
            R"({"site":"https://hub.example.com/apps/","custom":true})");
  EXPECT_EQ(fs::read_file(custom), "{\n  \"site\": \"https://hub.example.com/apps/\"\n}\n");
  EXPECT_EQ(installer_hub_url(), "https://hub.example.com/apps/");

  EXPECT_EQ(error_of<ValueError>([] { save_installer_hub("https://10.0.0.1/"); }), INWARD);
  EXPECT_EQ(installer_hub_url(), "https://hub.example.com/apps/");  // untouched

  {
    ScopedEnv env("ZELKOR_UPDATE_SITE", "  http://10.0.0.5:8080/mirror//  ");
    EXPECT_EQ(installer_hub_url(), "http://10.0.0.5:8080/mirror/");
    EXPECT_EQ(save_installer_hub("https://other.example.com/").dump(),
              R"({"site":"https://other.example.com/","custom":true})");
    EXPECT_EQ(installer_hub_url(), "http://10.0.0.5:8080/mirror/");
  }
  EXPECT_EQ(save_installer_hub("").dump(), R"({"site":"https://zelkor.example/app/tav-monitor/","custom":false})");
  EXPECT_FALSE(std::filesystem::exists(custom));
}

TEST_F(InstallerTest, NewerRelease) {
  // The running version is whatever the package declares; build cases on it.
  auto key = version_key(VERSION());
  std::string next_patch = std::to_string(key[0]) + "." + std::to_string(key[1]) + "." + std::to_string(key[2] + 1);
  std::string base = std::to_string(key[0]) + "." + std::to_string(key[1]) + "." + std::to_string(key[2]);
  EXPECT_TRUE(is_newer_release(next_patch + "-alpha.1", 0));
  EXPECT_EQ(is_newer_release(VERSION(), REVISION), false);
  EXPECT_EQ(is_newer_release(VERSION(), REVISION + 1), true);
  if (key[3] == 3) {
    EXPECT_FALSE(is_newer_release(base + "-rc.2", 99));
  }
  EXPECT_EQ(error_of<ValueError>([] { is_newer_release("v9.0.0", 0); }), "发行版本号无效");
}

TEST_F(InstallerTest, CurrentTargetWithInjectedSystem) {
  struct Case {
    std::optional<std::string> env;
    std::string system;
    std::string want;
  } cases[] = {
      {" DoCkEr ", "Linux", R"({"target":"docker-amd64","installed":true,"method":"docker"})"},
      {"docker", "Windows", R"({"target":"docker-amd64","installed":true,"method":"docker"})"},
      {"DEB", "Darwin", R"({"target":"linux-amd64","installed":true,"method":"deb"})"},
      {"zip", "Linux", R"({"target":"linux-amd64","installed":false,"method":"linux-local"})"},
      {"command", "FreeBSD", R"({"target":"linux-amd64","installed":false,"method":"linux-local"})"},
      {std::nullopt, "Windows", R"({"target":"windows-x64","installed":false,"method":"windows-local"})"},
      {std::nullopt, "Darwin", R"({"target":"macos-universal","installed":false,"method":"macos-local"})"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ZELKOR_INSTALL_METHOD", c.env);
    set_system_name_for_test(c.system);
    EXPECT_EQ(current_target().dump(), c.want) << c.system;
  }
}

TEST_F(InstallerTest, BinaryFormats) {
  auto file = data.path() / "installer";
  auto pe = [](std::uint32_t offset, std::size_t size, bool signature) {
    std::string b(size, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>(offset >> (8 * i) & 0xff);
    if (signature && offset + 4 <= size) b.replace(offset, 4, std::string("PE\0\0", 4));
    return b;
  };
  const std::string NO_MZ = "Windows 安装包格式校验失败（缺少 MZ 头）";
  const std::string OFFSET = "Windows 安装包 PE 偏移无效";
  const std::string NO_PE = "Windows 安装包格式校验失败（缺少 PE 签名）";
  struct Case {
    std::string bytes, target, error;  // error "" passes
  } cases[] = {
      {pe(128, 512, true), "windows-x64", ""},
      {pe(506, 512, true), "windows-x64", ""},
      {pe(507, 512, true), "windows-x64", OFFSET},
      {pe(63, 512, true), "windows-x64", OFFSET},
      {pe(58, 64, true), "windows-x64", OFFSET},
      {pe(128, 512, false), "windows-x64", NO_PE},
      {pe(128, 63, true), "windows-x64", NO_MZ},
      {"ZM" + std::string(200, '\0'), "windows-x64", NO_MZ},
      {"xar!rest", "macos-universal", ""},
      {"xar?rest", "macos-universal", "macOS 安装包格式校验失败（缺少 XAR 头）"},
      {"!<arch>\ndebian-binary", "linux-amd64", ""},
      {"!<arch>\r\n", "linux-amd64", "Linux DEB 安装包格式校验失败"},
      {"anything", "riscv-board", ""},
  };
  for (const auto& c : cases) {
    fs::atomic_write(file, c.bytes);
    std::string got = error_of<ValueError>([&] { verify_binary_format(file, c.target); });
    EXPECT_EQ(got, c.error.empty() ? "<no error>" : c.error) << c.target << " " << c.bytes.size();
  }

  testkit::write_zip(file, {{"a.tar", "image bytes"}, {"b.txt", "more"}});
  EXPECT_NO_THROW(verify_binary_format(file, "docker-amd64"));
  testkit::write_zip(file, {{"a.tar", "image bytes"}, {"b.txt", "more", 0x800, 0, std::nullopt, 1234u}});
  EXPECT_EQ(error_of<ValueError>([&] { verify_binary_format(file, "docker-amd64"); }), "Docker 离线包 ZIP 损坏");
  fs::atomic_write(file, "PK but not really");
  EXPECT_THROW(verify_binary_format(file, "docker-amd64"), std::runtime_error);
  EXPECT_EQ(error_of<ValueError>([&] { verify_binary_format(file, "docker-amd64"); }).find("<other error"), 0u);
}

// A hub on a loopback stub, reached through ZELKOR_UPDATE_SITE.
class HubStubTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    site_env.emplace("ZELKOR_UPDATE_SITE", site());
  }
  std::string site() { return "http://127.0.0.1:" + std::to_string(server.port()) + "/hub/"; }
  void put(const std::string& path, std::string raw) {
    std::lock_guard lock(mu);
    replies[path] = std::move(raw);
  }
  void manifest(const Json& value, const std::string& channel = "stable") {
    put("/hub/installers/" + channel + ".json", MockServer::response(200, value.dump()));
  }
  // A deb of `size` bytes served at /hub/files/<name>; returns its digest.
  std::string deb(const std::string& name, std::size_t size = 600) {
    std::string body = "!<arch>\n" + std::string(size - 8, 'd');
    put("/hub/files/" + name, MockServer::response(200, body));
    return digest::sha256_hex(body);
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.substr(4, r.find(' ', 4) - 4));
    return out;
  }
  std::mutex mu;
  std::map<std::string, std::string> replies;
  MockServer server{[this](net::testing::Exchange& ex) {
    const auto& req = ex.request();
    std::string path = req.substr(4, req.find(' ', 4) - 4);
    std::lock_guard lock(mu);
    auto it = replies.find(path);
    ex.send(it == replies.end() ? MockServer::response(404, "") : it->second);
  }};
  std::optional<ScopedEnv> site_env;
};

TEST_F(HubStubTest, CheckResult) {
  std::string notes(20000, 'n');
  Json platforms = {{"linux-amd64", {{"version", "0.0.1"}, {"revision", 3}, {"url", "x"}}},
                    {"windows-x64", {{"version", "9.9.9"}}}};
  manifest({{"version", "999.0.0"}, {"notes", notes}, {"platforms", platforms}});
  Json r = check_installer_update("beta");
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"channel", "site", "currentVersion", "currentRevision", "target",
                                            "installed", "method", "latestVersion", "latestRevision", "newer",
                                            "notes", "notesEn", "asset", "platforms"}));
  EXPECT_EQ(r["channel"], "stable");
  EXPECT_EQ(r["site"], site());
  EXPECT_EQ(r["currentVersion"], VERSION());
  EXPECT_EQ(r["currentRevision"], 1);
  EXPECT_EQ(r["latestVersion"], "999.0.0");
  EXPECT_EQ(r["latestRevision"], 3);
  EXPECT_EQ(r["newer"], true);
  EXPECT_EQ(r["notes"].get<std::string>().size(), 16000u);
  EXPECT_EQ(r["notesEn"], "");
  EXPECT_EQ(r["asset"], platforms["linux-amd64"]);
  EXPECT_EQ(r["platforms"], platforms);
  const std::string req = server.requests().back();
  EXPECT_TRUE(req.starts_with("GET /hub/installers/stable.json HTTP/1.1\r\n"));
  EXPECT_NE(req.find("\r\nUser-Agent: ZELKOR-Monitor/" + VERSION() + "\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nAccept: application/json, application/octet-stream\r\n"), std::string::npos);

  // No version anywhere and no entry for this target; a named channel.
  manifest({{"channel", "preview"}, {"platforms", {{"windows-x64", {{"version", "9.9.9"}}}}}}, "preview");
  r = check_installer_update("preview");
  EXPECT_EQ(r["channel"], "preview");
  EXPECT_EQ(r["latestVersion"], "");
  EXPECT_EQ(r["latestRevision"], 0);
  EXPECT_EQ(r["newer"], false);
  EXPECT_TRUE(r["asset"].is_null());

  // A version outside the pattern is shown but never newer.
  manifest({{"version", " v9.0.0 "}, {"revision", "7"}, {"platforms", Json::object()}});
  r = check_installer_update();
  EXPECT_EQ(r["latestVersion"], "v9.0.0");
  EXPECT_EQ(r["latestRevision"], 7);
  EXPECT_EQ(r["newer"], false);
}

TEST_F(HubStubTest, CheckRefusals) {
  auto padded = [](std::size_t size) {
    std::string body = R"({"platforms": {}, "pad": ")";
    body += std::string(size - body.size() - 2, 'p') + "\"}";
    return body;
  };
  const std::string path = "/hub/installers/stable.json";
  put(path, MockServer::response(200, padded(65536)));
  EXPECT_NO_THROW(check_installer_update());
  struct Case {
    std::string reply, error;
  } cases[] = {
      {MockServer::response(200, padded(65537)), "更新文件超出允许大小上限"},
      {MockServer::response(204, ""), "更新服务器返回 HTTP 204"},
      {MockServer::response(302, "", {{"Location", "/hub/elsewhere.json"}}), "无法连接更新站点：HTTP Error 302"},
      {MockServer::response(500, "oops"), "无法连接更新站点：HTTP Error 500"},
      {MockServer::response(200, "\xEF\xBB\xBF{\"platforms\": {}}"), "更新站点返回的清单格式无效"},
      {MockServer::response(200, "{\"platforms\": {}, \"n\": \"\xFF\"}"), "更新站点返回的清单格式无效"},
      {MockServer::response(200, "[1]"), "更新站点未返回有效的安装包清单"},
      {MockServer::response(200, "{\"version\": \"1.0.0\"}"), "更新站点未返回有效的安装包清单"},
      {MockServer::response(200, R"({"revision": "1.5", "platforms": {}})"), "安装包清单中的 revision 不是整数"},
  };
  for (const auto& c : cases) {
    put(path, c.reply);
    EXPECT_EQ(error_of<ValueError>([] { check_installer_update(); }), c.error) << c.reply.substr(0, 40);
  }
  auto asked = paths();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/hub/elsewhere.json"), 0);
}

TEST_F(HubStubTest, DebianUpgradeWithReuseAndSweep) {
  ScopedEnv method("ZELKOR_INSTALL_METHOD", "deb");
  std::string digest = deb("zelkor_2.0.0_amd64.deb");
  manifest({{"version", "2.0.0"},
            {"platforms",
             {{"linux-amd64",
               {{"url", site() + "files/zelkor_2.0.0_amd64.deb"}, {"sha256", text::upper(digest)}, {"bytes", 600}}}}}});
  auto updates = db::ROOT() / "updates";
  std::filesystem::create_directories(updates);
  fs::atomic_write(updates / "old.1234abcd.part", "stale");

  Json r = download_and_upgrade_installer();
  std::string local = (updates / "zelkor_2.0.0_amd64.deb").string();
  Json want = {{"ok", true},           {"target", "linux-amd64"},
               {"version", "2.0.0"},   {"revision", 1},
               {"sha256", digest},     {"localPath", local},
               {"launched", false},    {"upgradeCommand", "sudo dpkg -i '" + local + "'"},
               {"downloadUrl", site() + "files/zelkor_2.0.0_amd64.deb"}};
  EXPECT_EQ(r.dump(), want.dump());
  EXPECT_FALSE(std::filesystem::exists(updates / "old.1234abcd.part"));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(updates)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"zelkor_2.0.0_amd64.deb"});

  // Reused: no second download, the sweep still runs.
  fs::atomic_write(updates / "x.part", "stale");
  auto downloads = [&] {
    auto asked = paths();
    return std::count(asked.begin(), asked.end(), "/hub/files/zelkor_2.0.0_amd64.deb");
  };
  auto before = downloads();
  EXPECT_EQ(download_and_upgrade_installer("stable", "", false).dump(), want.dump());
  EXPECT_EQ(downloads(), before);
  EXPECT_FALSE(std::filesystem::exists(updates / "x.part"));

  // A file of that name with another digest is fetched again and replaced.
  fs::atomic_write(updates / "zelkor_2.0.0_amd64.deb", std::string(600, 'x'));
  download_and_upgrade_installer();
  EXPECT_EQ(sha256(updates / "zelkor_2.0.0_amd64.deb"), digest);
}

TEST_F(HubStubTest, DockerCommandAndQuotedPath) {
  ScopedEnv method("ZELKOR_INSTALL_METHOD", "docker");
  auto zip = data.path() / "package.zip";
  testkit::write_zip(zip, {{"zelkor-monitor-r4-linux-amd64.tar", std::string(700, 't')}});
  std::string body = fs::read_file(zip);
  put("/hub/files/offline.zip/", MockServer::response(200, body));
  Json entry = {{"url", site() + "files/offline.zip/"}, {"sha256", digest::sha256_hex(body)}, {"bytes", body.size()}};
  manifest({{"version", "2.0.0"}, {"revision", 6}, {"platforms", {{"docker-amd64", entry}}}});
  std::filesystem::create_directories(data.path() / "it's data");
  db::set_root(data.path() / "it's data");
  std::string root = db::ROOT().string();
  Json r = download_and_upgrade_installer();
  std::string local = root + "/updates/offline.zip";
  EXPECT_EQ(r["revision"], 6);  // the check's latest revision
  std::string quoted = root.replace(root.find('\''), 1, "'\\''") + "/updates/offline.zip";
  EXPECT_EQ(r["upgradeCommand"], "unzip -o '" + quoted +
                                     "' -d zelkor-v2-update && cd zelkor-v2-update && docker load -i "
                                     "zelkor-monitor-r1-linux-amd64.tar && docker compose up -d --wait");
  EXPECT_EQ(r["localPath"], local);

  entry["revision"] = "4";
  manifest({{"version", "2.0.0"}, {"platforms", {{"docker-amd64", entry}}}});
  r = download_and_upgrade_installer();
  EXPECT_NE(r["upgradeCommand"].get<std::string>().find("docker load -i zelkor-monitor-r4-linux-amd64.tar"),
            std::string::npos);
  EXPECT_EQ(r["revision"], 4);
}

TEST_F(HubStubTest, UpgradeRefusals) {
  ScopedEnv method("ZELKOR_INSTALL_METHOD", "deb");
  std::string digest = deb("good.deb");
  std::string short_digest = deb("short.deb", 599);
  put("/hub/files/long.deb", MockServer::response(200, "!<arch>\n" + std::string(593, 'd')));
  put("/hub/files/notdeb.deb", MockServer::response(200, std::string(600, 'z')));
  std::string notdeb = digest::sha256_hex(std::string(600, 'z'));
  std::string other_port = "http://127.0.0.1:" + std::to_string(server.port() + 1) + "/hub/files/good.deb";
  struct Case {
    Json entry;
    std::string target, error;
  } cases[] = {
      {nullptr, "", "官方更新站点暂未发布 linux-amd64 平台的安装包"},
      {{{"url", site() + "files/good.deb"}, {"sha256", digest}, {"bytes", 600}}, "riscv",
       "官方更新站点暂未发布 riscv 平台的安装包"},
      {{{"url", site() + "files/good.deb"}, {"sha256", digest}, {"bytes", 511}}, "", "安装包清单缺少有效的字节数或 SHA-256 校验值"},
      {{{"url", site() + "files/good.deb"}, {"sha256", digest}, {"bytes", INSTALLER_LIMIT + 1}}, "", "安装包清单缺少有效的字节数或 SHA-256 校验值"},
      {{{"url", site() + "files/good.deb"}, {"sha256", "abc"}, {"bytes", 600}}, "", "安装包清单缺少有效的字节数或 SHA-256 校验值"},
      {{{"sha256", digest}, {"bytes", 600}}, "", "安装包下载地址与更新站点来源不一致，已拒绝下载"},
      {{{"url", other_port}, {"sha256", digest}, {"bytes", 600}}, "", "安装包下载地址与更新站点来源不一致，已拒绝下载"},
      {{{"url", "/hub/files/good.deb"}, {"sha256", digest}, {"bytes", 600}}, "", "安装包下载地址与更新站点来源不一致，已拒绝下载"},
      {{{"url", site() + "files/good.exe"}, {"sha256", digest}, {"bytes", 600}}, "", "安装包文件名格式无效"},
      {{{"url", site() + "files/-good.deb"}, {"sha256", digest}, {"bytes", 600}}, "", "安装包文件名格式无效"},
      {{{"url", site() + "files/g%20.deb"}, {"sha256", digest}, {"bytes", 600}}, "", "安装包文件名格式无效"},
      {{{"url", site() + "files/short.deb"}, {"sha256", short_digest}, {"bytes", 600}}, "", "下载的安装包 SHA-256 校验未通过，已自动丢弃"},
      {{{"url", site() + "files/long.deb"}, {"sha256", digest}, {"bytes", 600}}, "", "更新文件超出允许大小上限"},
      {{{"url", site() + "files/good.deb"}, {"sha256", std::string(64, 'a')}, {"bytes", 600}}, "", "下载的安装包 SHA-256 校验未通过，已自动丢弃"},
      {{{"url", site() + "files/notdeb.deb"}, {"sha256", notdeb}, {"bytes", 600}}, "", "Linux DEB 安装包格式校验失败"},
      {{{"url", site() + "files/good.deb"}, {"sha256", digest}, {"bytes", "6x"}}, "", "安装包清单中的 bytes 不是整数"},
      {{{"url", site() + "files/good.deb"}, {"sha256", digest}, {"bytes", 600}, {"revision", "r2"}}, "", "安装包清单中的 revision 不是整数"},
  };
  for (const auto& c : cases) {
    Json platforms = Json::object();
    if (!c.entry.is_null()) platforms["linux-amd64"] = c.entry;
    manifest({{"version", "2.0.0"}, {"platforms", platforms}});
    EXPECT_EQ(error_of<ValueError>([&] { download_and_upgrade_installer("stable", c.target); }), c.error)
        << c.entry.dump();
  }
  // Nothing partial, nothing unverified was left behind.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(db::ROOT() / "updates", ec))
    ADD_FAILURE() << "left: " << e.path();
}

TEST_F(HubStubTest, StartsOnlyWhereThePlatformAllows) {
  std::vector<std::vector<std::string>> started;
  set_installer_starter_for_test(
      [&](const std::vector<std::string>& argv, const std::filesystem::path&, bool) { started.push_back(argv); });
  std::string exe = "MZ" + std::string(58, '\0') + std::string("\x80\0\0\0", 4) + std::string(64, '\0') +
                    std::string("PE\0\0", 4) + std::string(400, 'x');
  put("/hub/files/setup.exe", MockServer::response(200, exe));
  manifest({{"version", "2.0.0"},
            {"platforms",
             {{"windows-x64",
               {{"url", site() + "files/setup.EXE"}, {"sha256", digest::sha256_hex(exe)}, {"bytes", exe.size()}}}}}});
  put("/hub/files/setup.EXE", MockServer::response(200, exe));
  set_system_name_for_test("Windows");
  // A plain-HTTP hub never starts an installer.
  Json r = download_and_upgrade_installer();
  EXPECT_EQ(r["launched"], false);
  EXPECT_EQ(r["upgradeCommand"], "");
  EXPECT_TRUE(started.empty());
  // A Windows installer is not started on another system.
  set_system_name_for_test("Linux");
  EXPECT_EQ(download_and_upgrade_installer("stable", "windows-x64")["launched"], false);
  EXPECT_TRUE(started.empty());
}

// The same over loopback HTTPS, where starting is allowed.
TEST_F(InstallerTest, StartsAnInstallerFromAnHttpsHub) {
  TempDir work;
  net::testing::TestCa ca{work.path()};
  net::testing::hooks().ca_file = ca.ca_file();
  std::string exe = "MZ" + std::string(58, '\0') + std::string("\x80\0\0\0", 4) + std::string(64, '\0') +
                    std::string("PE\0\0", 4) + std::string(400, 'x');
  std::string pkg = "xar!" + std::string(600, 'p');
  std::string base;
  MockServer server(
      [&](net::testing::Exchange& ex) {
        const auto& req = ex.request();
        std::string path = req.substr(4, req.find(' ', 4) - 4);
        Json platforms = {
            {"windows-x64", {{"url", base + "setup.exe"}, {"sha256", digest::sha256_hex(exe)}, {"bytes", exe.size()}}},
            {"macos-universal", {{"url", base + "app.pkg"}, {"sha256", digest::sha256_hex(pkg)}, {"bytes", pkg.size()}}}};
        if (path == "/installers/stable.json")
          ex.send(MockServer::response(200, Json({{"version", "2.0.0"}, {"platforms", platforms}}).dump()));
        else ex.send(MockServer::response(200, path == "/setup.exe" ? exe : pkg));
      },
      "127.0.0.1", 0, ca.server_context({}, {"127.0.0.1"}));
  base = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  ScopedEnv env("ZELKOR_UPDATE_SITE", base);
  std::vector<std::pair<std::vector<std::string>, bool>> started;
  set_installer_starter_for_test([&](const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                     bool detached) {
    EXPECT_EQ(cwd, db::ROOT() / "updates");
    started.emplace_back(argv, detached);
  });
  std::string exe_path = (db::ROOT() / "updates" / "setup.exe").string();
  std::string pkg_path = (db::ROOT() / "updates" / "app.pkg").string();

  set_system_name_for_test("Windows");
  EXPECT_EQ(download_and_upgrade_installer()["launched"], true);
  EXPECT_EQ(download_and_upgrade_installer("stable", "", true, false)["launched"], true);
  EXPECT_EQ(download_and_upgrade_installer("stable", "", false)["launched"], false);
  set_system_name_for_test("Darwin");
  EXPECT_EQ(download_and_upgrade_installer()["launched"], true);
  {
    ScopedEnv docker("ZELKOR_INSTALL_METHOD", "docker");  // a container on a Mac opens nothing
    EXPECT_EQ(download_and_upgrade_installer("stable", "macos-universal")["launched"], false);
  }
  using Start = std::pair<std::vector<std::string>, bool>;
  EXPECT_EQ(started, (std::vector<Start>{{{exe_path, "/S"}, true},
                                         {{exe_path}, true},
                                         {{"/usr/bin/open", pkg_path}, false}}));
  net::testing::hooks().ca_file.clear();
}

TEST_F(InstallerTest, CustomHubResolvingInwardIsRefusedBeforeConnecting) {
  save_installer_hub("https://hub.inward.test/apps/");
  for (const char* address : {"127.0.0.1", "10.0.0.7", "::ffff:192.168.0.1"}) {
    net::testing::ScopedResolver resolver(std::map<std::string, std::vector<std::string>>{
        {"hub.inward.test", {"93.184.216.34", address}}});
    EXPECT_EQ(error_of<ValueError>([] { check_installer_update(); }), INWARD) << address;
  }
}

}  // namespace
}  // namespace tav::release
