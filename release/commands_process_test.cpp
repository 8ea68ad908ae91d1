// The built ostrel and brannex programs on a temporary data directory:
// exact standard output, standard error and exit status of each subcommand,
// the usage errors that stop a run before anything happens, and the runs
// refused while a workspace server holds the data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/json.h"
#include "base/version.h"
#include "release/brannex.h"
#include "release/release.h"
#include "release/restore.h"
#include "release/testing/keys.h"
#include "release/testing/programs.h"
#include "release/testing/zipfile.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

namespace sfs = std::filesystem;
using testkit::Ran;
using Env = std::map<std::string, std::optional<std::string>>;

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    sfs::create_directories(work());
    fs::atomic_write(pub(), testkit::signing_key(0).public_pem);
    fs::atomic_write(priv(), testkit::signing_key(0).private_pem);
  }
  sfs::path data() { return dir_.path() / "data"; }
  sfs::path work() { return dir_.path() / "work"; }
  sfs::path pub() { return work() / "public.pem"; }
  sfs::path priv() { return work() / "private.pem"; }
  Env env(Env extra = {}) {
    extra.emplace("ZELKOR_DATA", data().string());
    extra.emplace("HOME", dir_.path().string());
    return extra;
  }
  Ran ostrel(const std::vector<std::string>& args) { return testkit::run("ostrel", args, env()); }
  Ran brannex(const std::vector<std::string>& args, Env extra = {}) {
    return testkit::run("brannex", args, env(std::move(extra)));
  }
  // A package of `version` for the mirror or for verify and stage.
  sfs::path package(const std::string& version) {
    auto path = work() / ("pkg-" + version + ".zip");
    testkit::write_zip(path, testkit::product_files({{"tav/__init__.tav", "VERSION = \"" + version + "\"\n"},
                                                     {"serve", "#!/bin/sh\n"}}));
    return path;
  }
  // The live database as a server start leaves it, made by the hidden
  // start-up mode of the maintenance program.
  void start_data() {
    auto r = brannex({std::string(brannex::INITIALIZE_WORD)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }
  Json live(const std::string& sql) {
    db::Conn c(data() / "monitor.sqlite3", db::Conn::ReadOnly{});
    return db::rows(c, sql);
  }
  void live_exec(const std::string& sql) {
    db::Conn c(data() / "monitor.sqlite3");
    c.executescript(sql);
  }
  static void expect_ran(const Ran& r, int status, const std::string& out, const std::string& err,
                         const std::string& what) {
    EXPECT_EQ(r.status, status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.err, err) << what;
  }

  testing::TempDir dir_;
};

TEST_F(Programs, UsageErrorsExitTwoBeforeAnythingRuns) {
  auto mirror = work().string(), key = pub().string();
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"ostrel", {}},
      {"ostrel", {"trust", "--public-key", key}},
      {"ostrel", {"trust", "--feed", "https://a.example/r/", "--directory", mirror, "--public-key", key}},
      {"ostrel", {"trust", "--directory", mirror}},
      {"ostrel", {"trust", "--directory", mirror, "--public-key", key, "--layout", "hub"}},
      {"ostrel", {"channel", "beta"}},
      {"ostrel", {"prepare"}},
      {"ostrel", {"publish", "p.zip", "--notes", "n", "--out", "o"}},
      {"ostrel", {"check", "extra"}},
      {"brannex", {}},
      {"brannex", {"unknown"}},
      {"brannex", {"verify", "p", "m", "s"}},
      {"brannex", {"stage", "p", "m", "s", "--public-key", key}},
      {"brannex", {"set-domain", "--trusted-proxy"}},
      {"brannex", {"restore"}},
  };
  for (const auto& [program, args] : cases) {
    Ran r = testkit::run(program, args, env());
    std::string what = program;
    for (const auto& a : args) what += " " + a;
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("usage: " + program, 0), 0u) << what << ": " << r.err;
    EXPECT_EQ(r.err.find("操作未完成"), std::string::npos) << what;
    EXPECT_FALSE(sfs::exists(data())) << what << ": nothing ran";
  }
  Ran help = ostrel({"trust", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"登记已独立核实的更新渠道和公钥", "默认识别官网产品渠道，静态镜像可选 static",
                           "将公开的渠道与公钥写入待发行源码目录", "{auto,static,zelkor-hub-v1}"})
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  help = brannex({"--help"});
  EXPECT_NE(help.out.find("ZELKOR 数据与发行包维护"), std::string::npos);
  EXPECT_NE(help.out.find("{backup,restore,inspect-backup,verify,stage,set-admin,set-domain}"), std::string::npos);
  help = brannex({"set-admin", "-h"});
  EXPECT_NE(help.out.find("进程列表"), std::string::npos) << "the help warns about --password";
}

TEST_F(Programs, OstrelTrustStoresTheChannelOrRefusesAlone) {
  expect_ran(ostrel({"trust", "--directory", work().string(), "--public-key", pub().string()}), 0,
             "\"更新渠道已登记\"\n", "", "a local mirror");
  Json stored = json::parse(fs::read_file(data() / "releases" / "channel.json"));
  EXPECT_EQ(stored["uri"], sfs::canonical(work()).string());
  EXPECT_EQ(stored["local"], true);

  fs::atomic_write(work() / "bad.pem", "not a key\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"trust", "--directory", work().string(), "--public-key", (work() / "bad.pem").string()},
       "需要 PEM 编码的 RSA 公钥"},
      {{"trust", "--feed", "http://updates.example/r/", "--public-key", pub().string()}, "更新渠道须使用 HTTPS 目录地址"},
      {{"trust", "--directory", pub().string(), "--public-key", pub().string()}, "请选择本地镜像目录"},
      {{"channel", "preview"}, "请先登记官网发行渠道和独立核实的公钥"},
  };
  auto before = fs::read_file(data() / "releases" / "channel.json");
  for (const auto& [args, message] : refusals) expect_ran(ostrel(args), 1, "", message + "\n", args[0] + " " + args[1]);
  EXPECT_EQ(fs::read_file(data() / "releases" / "channel.json"), before);

  const std::string hub = "https://zelkor.example/app/tav-monitor/releases/stable/";
  expect_ran(ostrel({"trust", "--feed", hub, "--public-key", pub().string(), "--layout", "zelkor-hub-v1"}), 0,
             "\"更新渠道已登记\"\n", "", "a hub feed");
  stored = json::parse(fs::read_file(data() / "releases" / "channel.json"));
  EXPECT_EQ(stored["uri"], hub);
  EXPECT_EQ(stored["local"], false);
  EXPECT_EQ(stored["layout"], "zelkor-hub-v1");
}

TEST_F(Programs, OstrelPublishesChecksPreparesActivatesAndRollsBack) {
  if (brannex::which("openssl").empty()) GTEST_SKIP() << "publishing signs with the openssl tool";
  auto mirror = work() / "mirror";
  fs::atomic_write(work() / "notes.txt", "\xEF\xBB\xBF首发说明\n");
  expect_ran(ostrel({"publish", package("2.1.0").string(), "--private-key", priv().string(), "--notes",
                     (work() / "notes.txt").string(), "--out", mirror.string()}),
             0, "\"2.1.0\"\n", "", "publish");
  EXPECT_EQ(json::parse(fs::read_file(mirror / "release.json"))["notes"], "首发说明\n") << "the mark is gone";

  expect_ran(ostrel({"check"}), 1, "", "尚未登记 ZELKOR 更新渠道与发行公钥\n", "check before trust");
  ASSERT_EQ(ostrel({"trust", "--directory", mirror.string(), "--public-key", pub().string()}).status, 0);
  Ran check = ostrel({"check"});
  ASSERT_EQ(check.status, 0) << check.err;
  Json offered = json::parse(check.out);
  EXPECT_EQ(check.out, json_bytes(offered)) << "indented, non-ASCII as itself";
  EXPECT_NE(check.out.find("首发说明"), std::string::npos);
  EXPECT_EQ(offered["version"], "2.1.0");
  EXPECT_EQ(offered["newer"], true);

  expect_ran(ostrel({"prepare", "2.2.0"}), 1, "", "可安装的版本已变更，请重新检查更新\n", "prepare another");
  Ran prepared = ostrel({"prepare", "2.1.0"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  EXPECT_EQ(json::parse(prepared.out)["staged"], true);

  expect_ran(ostrel({"activate", "2.1.0"}), 1, "", "请先启动当前版本创建工作区\n", "no workspace yet");
  start_data();
  Ran activated = ostrel({"activate", "2.1.0"});
  ASSERT_EQ(activated.status, 0) << activated.err;
  Json a = json::parse(activated.out);
  EXPECT_EQ(activated.out, json_bytes(a));
  EXPECT_EQ(a["active"], "2.1.0");
  EXPECT_EQ(a["backup"].get<std::string>().rfind("before-switch-", 0), 0u);
  Ran back = ostrel({"rollback"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(json::parse(back.out)["active"], "base");
  expect_ran(ostrel({"activate", "1.0.0"}), 1, "", "请先验证并准备该发行包\n", "a version never prepared");
}

TEST_F(Programs, OstrelNotesMustBeReadableUtf8BeforeAnythingIsPublished) {
  auto out = work() / "out";
  fs::atomic_write(work() / "latin1.txt", "caf\xE9");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"latin1.txt", "'utf-8' codec can't decode byte 0xe9 in position 3: invalid utf-8 sequence\n"},
      {"absent.txt", "absent.txt"},
  };
  for (const auto& [name, message] : cases) {
    Ran r = ostrel({"publish", package("2.1.0").string(), "--private-key", priv().string(), "--notes",
                    (work() / name).string(), "--out", out.string()});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_NE(r.err.find(message), std::string::npos) << name << ": " << r.err;
    EXPECT_FALSE(sfs::exists(out)) << name;
  }
}

TEST_F(Programs, BrannexBackupInspectAndRestoreRoundTrip) {
  start_data();
  live_exec("INSERT INTO account(name,kind,base,models,limits,prices) VALUES('a','openai','https://a','[]','{}','{}')");
  auto file = work() / "b.sqlite3";
  std::int64_t before = db::now();
  expect_ran(brannex({"backup", file.string()}), 0, sfs::canonical(work()).string() + "/b.sqlite3\n", "", "backup");
  expect_ran(brannex({"backup", file.string()}), 1, "", "操作未完成 · 请选择一个新的备份文件\n", "again");

  Ran inspected = brannex({"inspect-backup", file.string()});
  ASSERT_EQ(inspected.status, 0) << inspected.err;
  Json info = json::parse(inspected.out);
  EXPECT_EQ(inspected.out, json::pretty(info) + "\n");
  EXPECT_EQ(info["schema"], 9);
  EXPECT_EQ(info["workspace"], live("SELECT identity FROM workspace_identity")[0]["identity"]);
  EXPECT_GE(info["createdUnix"].get<std::int64_t>(), before);
  EXPECT_EQ(info["backupWriterVersion"], VERSION());
  EXPECT_EQ(info["projects"], 0) << "the demo project is not counted";

  Ran restored = brannex({"restore", file.string()});
  ASSERT_EQ(restored.status, 0) << restored.err;
  const std::string head = "数据库已恢复 ";
  ASSERT_EQ(restored.out.rfind(head, 0), 0u) << restored.out;
  Json result = info;
  result["restoredSchema"] = 9;
  result["connectionsToRebind"] = Json::array();
  EXPECT_EQ(restored.out, head + json::dumps_utf8(result) + "\n");
  EXPECT_EQ(restored.err, "");

  auto foreign = work() / "foreign.sqlite3";
  {
    db::Conn c(foreign, db::Conn::Plain{});
    c.executescript("CREATE TABLE notes(x)");
  }
  expect_ran(brannex({"restore", foreign.string()}), 1, "", "操作未完成 · 文件不属于本系统\n", "foreign");
  expect_ran(brannex({"inspect-backup", foreign.string()}), 1, "", "操作未完成 · 文件不属于本系统\n", "inspect");
  Ran missing = brannex({"inspect-backup", (work() / "absent.sqlite3").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("操作未完成 · ", 0), 0u) << missing.err;
  EXPECT_EQ(missing.out, "");
}

TEST_F(Programs, ARunningServerKeepsRestoreAndSwitchesOut) {
  testing::Kestrow server({"--port", "0"}, env());
  ASSERT_TRUE(server.wait_started()) << server.err();
  expect_ran(brannex({"restore", (work() / "absent.sqlite3").string()}), 1, "", "此数据目录已有系统在运行。\n",
             "restore");
  expect_ran(ostrel({"rollback"}), 1, "", "此数据目录已有系统在运行。\n", "rollback");
  Ran backup = brannex({"backup", (work() / "live.sqlite3").string()});
  EXPECT_EQ(backup.status, 0) << "a backup needs no lock: " << backup.err;
}

TEST_F(Programs, BrannexVerifiesAndStagesSignedPackages) {
  auto pkg = package("3.0.0");
  auto sign = [&](const std::string& name, Json manifest) {
    std::string text = manifest.dump(2);
    fs::atomic_write(work() / (name + ".json"), text);
    fs::atomic_write(work() / (name + ".sig"), testkit::sign(testkit::signing_key(0), text));
    return std::pair{(work() / (name + ".json")).string(), (work() / (name + ".sig")).string()};
  };
  Json manifest = {{"product", PRODUCT}, {"version", "3.0.0"}, {"sha256", sha256(pkg)}};
  auto [man, sig] = sign("release", manifest);
  manifest.erase("version");
  auto [bare_man, bare_sig] = sign("bare", manifest);
  std::string key = pub().string();
  expect_ran(brannex({"verify", pkg.string(), man, sig, "--public-key", key}), 0, "签名和摘要已核对 3.0.0\n", "",
             "verify");
  expect_ran(brannex({"verify", "--public-key", key, pkg.string(), bare_man, bare_sig}), 0, "签名和摘要已核对 \n", "",
             "no version");
  expect_ran(brannex({"verify", pkg.string(), man, bare_sig, "--public-key", key}), 1, "",
             "操作未完成 · 发行清单签名无效\n", "wrong signature");
  auto dest = work() / "versions" / "3.0.0";
  expect_ran(brannex({"stage", pkg.string(), "--public-key", key, man, sig, dest.string()}), 0, "已准备新版本 3.0.0\n",
             "", "stage");
  EXPECT_TRUE(sfs::is_regular_file(dest / "serve"));
  expect_ran(brannex({"stage", pkg.string(), man, sig, dest.string(), "--public-key", key}), 1, "",
             "操作未完成 · 请指定一个尚不存在的新版本目录\n", "stage again");
}

TEST_F(Programs, BrannexSetAdminWritesAPrivateAccountFile) {
  std::string password = "correct horse battery";
  auto account = data() / "account.json";
  const std::string name_rule = "用户名应为 1–64 位，以字母或数字开头，可包含中文、点、下划线和短横线。";
  struct Case {
    std::vector<std::string> args;
    Env extra;
    sfs::path file;  // where the account lands; empty when the run fails
    std::string out_or_err;
  };
  auto elsewhere = work() / "auth" / "admin.json";
  const std::vector<Case> cases = {
      {{"set-admin", "--password", "short"}, {}, {}, "密码至少 12 个字符，最多 512 字节，请勿包含换行或空字符。"},
      {{"set-admin", "--username", "-x", "--password", password}, {}, {}, name_rule},
      {{"set-admin"}, {}, {}, "没有可输入密码的终端，请在终端中运行，或用 --password 提供密码"},
      {{"set-admin", "--password", ""}, {}, {}, "没有可输入密码的终端，请在终端中运行，或用 --password 提供密码"},
      {{"set-admin", "--username", "cafe\xCC\x81", "--password", password}, {{"ZELKOR_AUTH_FILE", ""}, {"ZELKOR_INSTALL_METHOD", "deb"}}, account,
       "caf\xC3\xA9"},
      {{"set-admin", "--password", password}, {{"ZELKOR_AUTH_FILE", elsewhere.string()}},
       elsewhere, "admin"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    sfs::remove(account, ec);
    Ran r = brannex(c.args, c.extra);
    std::string what = c.args.size() > 1 ? c.args[1] + " " + c.args.back() : c.args[0];
    if (c.file.empty()) {
      expect_ran(r, 1, "", "操作未完成 · " + c.out_or_err + "\n", what);
      EXPECT_FALSE(sfs::exists(account)) << what;
      continue;
    }
    expect_ran(r, 0, "管理员账号已设置：" + c.out_or_err + " (" + c.file.string() + ")\n", "", what);
    struct stat st {};
    ASSERT_EQ(::stat(c.file.c_str(), &st), 0) << what;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << what;
    EXPECT_EQ(json::parse(fs::read_file(c.file))["username"], c.out_or_err) << what;
  }
}

TEST_F(Programs, BrannexSetAdminAsksTwiceOnTheTerminal) {
  const std::vector<std::string> prompts = {"请输入至少 12 位管理员密码: ", "请再次输入管理员密码: "};
  auto account = data() / "account.json";
  std::string shown;
  Ran r = testkit::run_on_terminal("brannex", {"set-admin"}, env(), prompts,
                                   {"correct horse battery", "correct horse battery!"}, &shown);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "操作未完成 · 两次输入的密码不一致\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(sfs::exists(account));
  EXPECT_EQ(shown.find("correct horse"), std::string::npos) << "the answers were not echoed: " << shown;
  EXPECT_TRUE(r.echo_restored);

  r = testkit::run_on_terminal("brannex", {"set-admin", "--username", "-bad"}, env(), prompts,
                               {"correct horse battery", "correct horse battery"});
  EXPECT_EQ(r.err, "操作未完成 · 用户名应为 1–64 位，以字母或数字开头，可包含中文、点、下划线和短横线。\n")
      << "the password is asked for first";
  EXPECT_FALSE(sfs::exists(account));

  r = testkit::run_on_terminal("brannex", {"set-admin", "--username", "运维"}, env(), prompts,
                               {"correct horse battery", "correct horse battery"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "管理员账号已设置：运维 (" + account.string() + ")\n");
  EXPECT_TRUE(r.echo_restored);
}

TEST_F(Programs, BrannexSetDomainSavesAllThreeSettings) {
  const std::string head = "域名与反代配置已保存 ";
  struct Case {
    std::vector<std::string> args;
    std::string saved;  // the one-line record, or the refusal after the prefix
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {{}, R"({"domains": [], "trusted_proxies": [], "secure_cookie": false})"},
      {{"--https-proxy"}, R"({"domains": [], "trusted_proxies": ["127.0.0.1"], "secure_cookie": true})"},
      {{"--trusted-proxy", "10.0.0.2", "--https-proxy", "--trusted-proxy", "10.0.0.1"},
       R"({"domains": [], "trusted_proxies": ["10.0.0.2", "10.0.0.1"], "secure_cookie": true})"},
      {{"Monitor.Example.COM", "monitor.example.com", "--trusted-proxy", "::1", "10.0.0.9"},
       R"({"domains": ["monitor.example.com", "10.0.0.9"], "trusted_proxies": ["::1"], "secure_cookie": false})"},
      {{"--trusted-proxy", "proxy.local"}, "受信任代理需填写有效 IP 地址：proxy.local", false},
      {{"http://a.example/"}, "请输入有效的域名或 IPv4 地址（不要包含 http://、端口或路径）", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"set-domain"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto before = fs::read_file_if_exists(data() / "network.json");
    Ran r = brannex(args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    if (c.ok) {
      expect_ran(r, 0, head + c.saved + "\n", "", what);
      EXPECT_EQ(json::parse(fs::read_file(data() / "network.json")), json::parse(c.saved)) << what;
    } else {
      expect_ran(r, 1, "", "操作未完成 · " + c.saved + "\n", what);
      EXPECT_EQ(fs::read_file_if_exists(data() / "network.json"), before) << what;
    }
  }
}

}  // namespace
}  // namespace tav::release
