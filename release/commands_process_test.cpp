// The built ostrel and brannex programs on a temporary data directory:
// exact standard output, standard error and exit status of each subcommand,
// the usage errors that stop a run before anything happens, and the runs
// refused while a workspace server holds the data directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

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
#include "store/testing/stop_at.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

namespace sfs = std::filesystem;
using testkit::Ran;
using Env = std::map<std::string, std::optional<std::string>>;

// Runs the built programs as child processes and checks their output, error text and exit status.
// Programs gives each test a temporary folder with a data directory and a work folder; env hands
// over that directory in ZELKOR_DATA, so one run affects the next only through files. SetUp makes
// the work folder and the key pair but not the data directory, which lets a test see that a
// refused run created nothing. package and sign build inputs, start_data makes the live database
// where a test needs one, and expect_ran compares all three results of a run.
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
    // emplace leaves a name alone that is already there, so a ZELKOR_DATA or HOME given in extra
    // wins over these defaults.
    extra.emplace("ZELKOR_DATA", data().string());
    extra.emplace("HOME", dir_.path().string());
    return extra;
  }
  Ran ostrel(const std::vector<std::string>& args) { return testkit::run("ostrel", args, env()); }
  Ran brannex(const std::vector<std::string>& args, Env extra = {}) {
    return testkit::run("brannex", args, env(std::move(extra)));
  }
  // A package of `version` for the mirror or for verify and stage; `serve`
  // is its server starter, recorded with mode 0755 as an archiver on a
  // POSIX system writes it.
  sfs::path package(const std::string& version, const std::string& serve = "#!/bin/sh\n") {
    auto path = work() / ("pkg-" + version + ".zip");
    auto files = testkit::product_files({{"tav/__init__.tav", "VERSION = \"" + version + "\"\n"}});
    // The upper 16 bits of a ZIP entry's external attributes carry the POSIX mode, so 0100755, a
    // regular file with rwxr-xr-x, is shifted by 16.
    files.push_back({std::string(PRODUCT) + "/serve", serve, 0x800, 0100755u << 16});
    testkit::write_zip(path, files);
    return path;
  }
  // Signs `manifest` as name.json and name.sig in the work folder.
  std::pair<std::string, std::string> sign(const std::string& name, const Json& manifest) {
    // The text is made once and used for both the file and the signature: a signature covers exact
    // bytes, so one differing space would void it.
    std::string text = manifest.dump(2);
    fs::atomic_write(work() / (name + ".json"), text);
    fs::atomic_write(work() / (name + ".sig"), testkit::sign(testkit::signing_key(0), text));
    return {(work() / (name + ".json")).string(), (work() / (name + ".sig")).string()};
  }
  // The live database as a server start leaves it, made by the hidden
  // start-up mode of the maintenance program.
  void start_data() {
    auto r = brannex({std::string(brannex::INITIALIZE_WORD)});
    // A failed ASSERT leaves only this helper, not the test that called it, so the checks that
    // follow in the test still run.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }
  Json live(const std::string& sql) {
    // Opened read-only, so looking at the database cannot change what a later run of a program
    // finds.
    db::Conn c(data() / "monitor.sqlite3", db::Conn::ReadOnly{});
    return db::rows(c, sql);
  }
  void live_exec(const std::string& sql) {
    db::Conn c(data() / "monitor.sqlite3");
    c.executescript(sql);
  }
  static void expect_ran(const Ran& r, int status, const std::string& out, const std::string& err,
                         const std::string& what) {
    // The child's error text goes into the message, since a wrong status alone would not tell why
    // the run failed.
    EXPECT_EQ(r.status, status) << what << "\n" << r.err;
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(r.err, err) << what;
  }

  testing::TempDir dir_;
};

TEST_F(Programs, UsageErrorsExitTwoBeforeAnythingRuns) {
  auto mirror = work().string(), key = pub().string();
  // trust wants exactly one of --feed and --directory together with a key: the rows give neither,
  // both, or no key. The others leave out a required argument, add one too many or use an unknown
  // word.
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
    // rfind with position 0 can match only at the start, so 0 means that the text begins with the
    // usage line of the right program.
    EXPECT_EQ(r.err.rfind("usage: " + program, 0), 0u) << what << ": " << r.err;
    // That prefix belongs to failures of a command that has started; its absence shows the run
    // ended while its arguments were read.
    EXPECT_EQ(r.err.find("操作未完成"), std::string::npos) << what;
    EXPECT_FALSE(sfs::exists(data())) << what << ": nothing ran";
  }
  Ran help = ostrel({"trust", "--help"});
  // Help that was asked for is a success and goes to standard output, unlike the usage errors
  // above.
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
  // The result is printed as JSON, so even a plain sentence arrives in quotes.
  expect_ran(ostrel({"trust", "--directory", work().string(), "--public-key", pub().string()}), 0,
             "\"更新渠道已登记\"\n", "", "a local mirror");
  Json stored = json::parse(fs::read_file(data() / "releases" / "channel.json"));
  EXPECT_EQ(stored["uri"], sfs::canonical(work()).string());
  EXPECT_EQ(stored["local"], true);

  fs::atomic_write(work() / "bad.pem", "not a key\n");
  // These messages stand alone, because ostrel puts no prefix before a failure as brannex does.
  // The last row is refused since the stored channel is still the local mirror, which has no hub
  // channel to switch.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"trust", "--directory", work().string(), "--public-key", (work() / "bad.pem").string()},
       "需要 PEM 编码的 RSA 公钥"},
      {{"trust", "--feed", "http://updates.example/r/", "--public-key", pub().string()}, "更新渠道须使用 HTTPS 目录地址"},
      {{"trust", "--directory", pub().string(), "--public-key", pub().string()}, "请选择本地镜像目录"},
      {{"channel", "preview"}, "请先登记官网发行渠道和独立核实的公钥"},
  };
  auto before = fs::read_file(data() / "releases" / "channel.json");
  for (const auto& [args, message] : refusals) expect_ran(ostrel(args), 1, "", message + "\n", args[0] + " " + args[1]);
  // Comparing bytes shows that no refused run rewrote the record, not even with equal contents in
  // another form.
  EXPECT_EQ(fs::read_file(data() / "releases" / "channel.json"), before);

  const std::string hub = "https://zelkor.example/app/tav-monitor/releases/stable/";
  expect_ran(ostrel({"trust", "--feed", hub, "--public-key", pub().string(), "--layout", "zelkor-hub-v1"}), 0,
             "\"更新渠道已登记\"\n", "", "a hub feed");
  stored = json::parse(fs::read_file(data() / "releases" / "channel.json"));
  // The address already ends in one slash, so it is stored exactly as given.
  EXPECT_EQ(stored["uri"], hub);
  EXPECT_EQ(stored["local"], false);
  EXPECT_EQ(stored["layout"], "zelkor-hub-v1");
}

// The whole road of a release as an operator walks it, with no file mode
// set by hand anywhere: the staged starter runs because staging kept its
// execute bit, and the server it starts reports the version as active.
TEST_F(Programs, OstrelReleaseRoundTripStartsTheActivatedVersion) {
  if (brannex::which("openssl").empty()) GTEST_SKIP() << "publishing signs with the openssl tool";
  auto mirror = work() / "mirror";
  // The starter leaves its record here. printf repeats its format for each argument, so its own
  // path, the options and the two variables each end in "|".
  auto seen = work() / "seen";
  // The staged starter notes how it was started, then runs this build's
  // server in its place.
  std::string serve = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" \"$ZELKOR_DATA\" \"$ZELKOR_STARTED_VERSION\" > '" +
                      seen.string() + "'\nexec '" + testing::kestrow_binary().string() + "' \"$@\"\n";
  // The file begins with a UTF-8 byte order mark, which must not reach the published notes.
  fs::atomic_write(work() / "notes.txt", "\xEF\xBB\xBF首发说明\n");
  expect_ran(ostrel({"publish", package("2.1.0", serve).string(), "--private-key", priv().string(), "--notes",
                     (work() / "notes.txt").string(), "--out", mirror.string()}),
             0, "\"2.1.0\"\n", "", "publish");
  EXPECT_EQ(json::parse(fs::read_file(mirror / "release.json"))["notes"], "首发说明\n") << "the mark is gone";
  // The three published files are served alike: the process's default mode.
  mode_t mask = ::umask(0);
  ::umask(mask);
  for (const char* name : {"release.json", "release.sig", "ZELKOR-TAV-Monitor-2.1.0.zip"}) {
    struct stat st {};
    ASSERT_EQ(::stat((mirror / name).c_str(), &st), 0) << name;
    // With a umask of 022 this asks for 0644. A mask can be read only by setting one, hence the
    // two calls above, the second of which puts it back.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << name;
  }

  // Asked before trust, so that the refusal comes from the missing registration and not from the
  // mirror.
  expect_ran(ostrel({"check"}), 1, "", "尚未登记 ZELKOR 更新渠道与发行公钥\n", "check before trust");
  ASSERT_EQ(ostrel({"trust", "--directory", mirror.string(), "--public-key", pub().string()}).status, 0);
  Ran check = ostrel({"check"});
  ASSERT_EQ(check.status, 0) << check.err;
  Json offered = json::parse(check.out);
  // Printing the parsed answer again must give the same bytes, which fixes indentation and key
  // order as well.
  EXPECT_EQ(check.out, json_bytes(offered)) << "indented, non-ASCII as itself";
  EXPECT_NE(check.out.find("首发说明"), std::string::npos);
  EXPECT_EQ(offered["version"], "2.1.0");
  EXPECT_EQ(offered["newer"], true);

  // prepare takes the version the operator was shown and compares it with the one now offered;
  // 2.2.0 is not 2.1.0, so nothing is staged.
  expect_ran(ostrel({"prepare", "2.2.0"}), 1, "", "可安装的版本已变更，请重新检查更新\n", "prepare another");
  Ran prepared = ostrel({"prepare", "2.1.0"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  EXPECT_EQ(json::parse(prepared.out)["staged"], true);

  // Activation needs an existing database, and staging has not made one. The same command succeeds
  // once start_data has run.
  expect_ran(ostrel({"activate", "2.1.0"}), 1, "", "请先启动当前版本创建工作区\n", "no workspace yet");
  start_data();
  Ran activated = ostrel({"activate", "2.1.0"});
  ASSERT_EQ(activated.status, 0) << activated.err;
  Json a = json::parse(activated.out);
  EXPECT_EQ(activated.out, json_bytes(a));
  EXPECT_EQ(a["active"], "2.1.0");
  // Only the start of the name is checked; what follows it differs from one switch to the next.
  EXPECT_EQ(a["backup"].get<std::string>().rfind("before-switch-", 0), 0u);

  auto active_version = [&] {
    // Port 0 lets the system pick a free port, and server.port() tells which, so tests running
    // side by side do not collide.
    testing::Kestrow server({"--port", "0"}, env());
    EXPECT_TRUE(server.wait_started()) << server.err();
    auto state = testing::http(server.port(), testing::request("GET", "/api/state"));
    EXPECT_EQ(state.status, 200) << state.body;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0) << server.err();
    // A failed request gives a null value, so the caller's comparison fails instead of the parser
    // throwing on an error page.
    return state.status == 200 ? json::parse(state.body)["release"]["active"] : Json();
  };
  EXPECT_EQ(active_version(), "2.1.0");
  // The programs resolve the data directory, so the expected paths are resolved too; a temporary
  // folder may lie behind a symbolic link.
  auto folder = sfs::canonical(data()) / "releases" / "versions" / "2.1.0";
  EXPECT_EQ(fs::read_file(seen), (folder / "serve").string() + "|--port|0|" + sfs::canonical(data()).string() +
                                     "|2.1.0|")
      << "the same options and data directory, marked as handed over";

  Ran back = ostrel({"rollback"});
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(json::parse(back.out)["active"], "base");
  // Removed first, because the file from the earlier start would otherwise make the check below
  // meaningless.
  sfs::remove(seen);
  EXPECT_EQ(active_version(), "base");
  EXPECT_FALSE(sfs::exists(seen)) << "the installation's own server started";
  // Version 1.0.0 was never staged here, so activation stops before any switch.
  expect_ran(ostrel({"activate", "1.0.0"}), 1, "", "请先验证并准备该发行包\n", "a version never prepared");
}

TEST_F(Programs, OstrelNotesMustBeReadableUtf8BeforeAnythingIsPublished) {
  auto out = work() / "out";
  // The byte E9 follows three ASCII letters, so it sits at position 3, counted from 0, as the
  // expected message says.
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
    // The text for the absent file comes partly from the system, so only a part of the message is
    // looked for.
    EXPECT_NE(r.err.find(message), std::string::npos) << name << ": " << r.err;
    // The notes are read before the output folder is made, so a failure leaves no half-finished
    // mirror.
    EXPECT_FALSE(sfs::exists(out)) << name;
  }
}

TEST_F(Programs, BrannexBackupInspectAndRestoreRoundTrip) {
  start_data();
  live_exec("INSERT INTO account(name,kind,base,models,limits,prices) VALUES('a','openai','https://a','[]','{}','{}')");
  auto file = work() / "b.sqlite3";
  // Taken before the backup, so its creation time must be equal to or later than this one, without
  // a fixed time in the test.
  std::int64_t before = db::now();
  // The printed path has its folder resolved, hence canonical on the folder. The same command
  // again must refuse, as a backup never replaces a file.
  expect_ran(brannex({"backup", file.string()}), 0, sfs::canonical(work()).string() + "/b.sqlite3\n", "", "backup");
  expect_ran(brannex({"backup", file.string()}), 1, "", "操作未完成 · 请选择一个新的备份文件\n", "again");

  Ran inspected = brannex({"inspect-backup", file.string()});
  ASSERT_EQ(inspected.status, 0) << inspected.err;
  Json info = json::parse(inspected.out);
  EXPECT_EQ(inspected.out, json::pretty(info) + "\n");
  EXPECT_EQ(info["schema"], 10);
  EXPECT_EQ(info["workspace"], live("SELECT identity FROM workspace_identity")[0]["identity"]);
  EXPECT_GE(info["createdUnix"].get<std::int64_t>(), before);
  EXPECT_EQ(info["backupWriterVersion"], VERSION());
  EXPECT_EQ(info["projects"], 0) << "the demo project is not counted";

  Ran restored = brannex({"restore", file.string()});
  ASSERT_EQ(restored.status, 0) << restored.err;
  const std::string head = "数据库已恢复 ";
  ASSERT_EQ(restored.out.rfind(head, 0), 0u) << restored.out;
  // restore prints the inspected facts and then two more keys. The comparison is on text, so they
  // must be added in this order.
  Json result = info;
  result["restoredSchema"] = 10;
  result["connectionsToRebind"] = Json::array();
  EXPECT_EQ(restored.out, head + json::dumps_utf8(result) + "\n");
  EXPECT_EQ(restored.err, "");

  auto foreign = work() / "foreign.sqlite3";
  {
    // The block closes the connection before the programs open the file.
    db::Conn c(foreign, db::Conn::Plain{});
    c.executescript("CREATE TABLE notes(x)");
  }
  expect_ran(brannex({"restore", foreign.string()}), 1, "", "操作未完成 · 文件不属于本系统\n", "foreign");
  expect_ran(brannex({"inspect-backup", foreign.string()}), 1, "", "操作未完成 · 文件不属于本系统\n", "inspect");
  // A file with a database's header and no database after it: the system's
  // sentence, the engine's text only in the log line before it, and no work
  // folder named.
  auto forged = work() / "forged.sqlite3";
  {
    // An SQLite header is 100 bytes long. Real ones followed by 8192 filler bytes look like a
    // database at first and fail only when the contents are checked.
    std::string header = fs::read_file(foreign).substr(0, 100);
    fs::atomic_write(forged, header + std::string(8192, 'Z'));
  }
  Ran refused = brannex({"restore", forged.string()});
  EXPECT_EQ(refused.status, 1);
  const std::string sentence = "操作未完成 · 备份的数据库完整性检查失败，当前数据库已保留\n";
  EXPECT_TRUE(refused.err.size() >= sentence.size() &&
              refused.err.compare(refused.err.size() - sentence.size(), sentence.size(), sentence) == 0)
      << refused.err;
  EXPECT_EQ(refused.err.find(".restore-"), std::string::npos) << refused.err;
  Ran missing = brannex({"inspect-backup", (work() / "absent.sqlite3").string()});
  EXPECT_EQ(missing.status, 1);
  // What follows the prefix is not pinned, only that the failure is an expected one with status 1
  // and no output.
  EXPECT_EQ(missing.err.rfind("操作未完成 · ", 0), 0u) << missing.err;
  EXPECT_EQ(missing.out, "");
}

// A FIFO where a backup (or its log) should be is refused at once, by
// inspection and by restore, and leaves no temporary folder. Were it opened
// by name, the open would block until a writer came: a watchdog plays that
// writer after 30 s, so a hang fails here instead of stalling the run.
TEST_F(Programs, InspectAndRestoreRefuseAFifoAtOnce) {
  start_data();
  auto good = work() / "good.sqlite3";
  ASSERT_EQ(brannex({"backup", good.string()}).status, 0);
  auto fifo = work() / "pipe.sqlite3";
  // This file is a sound backup; only the log name beside it is a FIFO, so the program has to look
  // at that path as well.
  auto beside = work() / "with-fifo-log.sqlite3";
  sfs::copy_file(good, beside);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((beside.string() + "-wal").c_str(), 0600), 0);
  auto tmp = work() / "tmp";
  sfs::create_directories(tmp);
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& folder : {tmp, data()})
      for (const auto& e : sfs::directory_iterator(folder))
        if (folder == tmp || e.path().filename().string().starts_with(".restore-"))
          names.push_back(e.path().string());
    return names;
  };
  // Each pair holds the file given to the program and the FIFO the watchdog must open, which
  // differ when the log is the FIFO.
  for (const auto& [file, pipe] : {std::pair{fifo, fifo}, std::pair{beside, sfs::path(beside.string() + "-wal")}}) {
    for (const char* command : {"inspect-backup", "restore"}) {
      SCOPED_TRACE(std::string(command) + " " + file.filename().string());
      // Both flags are shared between this thread and the watchdog, so they have to be atomic.
      std::atomic<bool> done = false, fired = false;
      std::thread watchdog([&] {
        // 300 waits of 100 ms make the 30 s. Looking at done after each wait lets the join below
        // return within about a tenth of a second.
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) return;
        fired = true;
        // Opening a FIFO for writing without blocking fails at once if nobody reads it, so the
        // watchdog cannot hang itself; a reader stuck in open is released.
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      });
      Ran r = brannex({command, file.string()}, {{"TMPDIR", tmp.string()}});
      // Set before the join, otherwise each quick run would wait the full 30 s.
      done = true;
      watchdog.join();
      EXPECT_FALSE(fired) << "the program waited on the FIFO";
      expect_ran(r, 1, "", "操作未完成 · 备份应为一个普通文件\n", command);
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
  // The untouched backup passes with the same temporary folder, so the refusals above came from
  // the FIFOs.
  EXPECT_EQ(brannex({"inspect-backup", good.string()}, {{"TMPDIR", tmp.string()}}).status, 0);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Programs, ARunningServerKeepsRestoreAndSwitchesOut) {
  // The server stays up until the end of the test and holds the data directory all that time.
  testing::Kestrow server({"--port", "0"}, env());
  ASSERT_TRUE(server.wait_started()) << server.err();
  // The file does not exist, yet the busy directory is what gets reported: the lock is taken
  // before the backup is looked at. This refusal also carries no prefix, as guarded writes it
  // alone.
  expect_ran(brannex({"restore", (work() / "absent.sqlite3").string()}), 1, "", "此数据目录已有系统在运行。\n",
             "restore");
  expect_ran(ostrel({"rollback"}), 1, "", "此数据目录已有系统在运行。\n", "rollback");
  Ran backup = brannex({"backup", (work() / "live.sqlite3").string()});
  EXPECT_EQ(backup.status, 0) << "a backup needs no lock: " << backup.err;
}

// What killed writes, switches, channel switches and publishes kept is gone
// after the next run of each program (ostrel check, a brannex subcommand, a
// server start); what only looks like it, or lies where the sweep has no
// business, stays.
TEST_F(Programs, EveryProgramSweepsWhatKilledRunsKept) {
  start_data();
  const bool publishing = !brannex::which("openssl").empty();
  const sfs::path tmp = dir_.path() / "tmp", site = work() / "site", out = site / "out";
  sfs::create_directories(tmp);
  const auto old_root = db::ROOT();
  // path_for, activate and publish are called from the test's own code here, so its root must be
  // set as well; ZELKOR_DATA reaches only the child programs.
  db::set_root(data());
  // The starter and the receipt stand in for a version that was staged earlier, so that activate
  // has something to switch to.
  fs::atomic_write(path_for("versions") / "9.0.0" / "serve", "#!/bin/sh\n");
  fs::atomic_write(path_for("receipts") / "9.0.0.sha256", std::string(64, 'a'));
  sfs::create_directories(data() / "backups");
  brannex::clean_backup(data() / "monitor.sqlite3", data() / "backups" / "before-switch-1.sqlite3");
  const std::string shape = ".network.json.0123456789ab.tmp";
  // Each name resembles a leftover but differs in one point: it lacks the random part, lies in a
  // folder that is not swept, or does not have the full form of a temporary folder.
  const std::vector<sfs::path> stays = {data() / ".x.tmp", data() / "backups" / shape, work() / shape,
                                        tmp / "zelkor-channel-mine", data() / "backups" / "before-switch-1.sqlite3"};
  for (const auto& path : stays) fs::atomic_write(path, "mine");
  if (publishing) release::publish(package("9.0.0"), priv(), "old", out);

  // What each sweep must find gone: everything under these folders that
  // is not one of `stays`, beyond the files a finished run keeps.
  auto traces = [&] {
    std::vector<std::string> found;
    for (const auto& dir : {data(), data() / "backups", path_for(""), path_for("receipts"), tmp, site, out}) {
      std::error_code ec;
      // With an error code a missing folder, such as the output folder when nothing is published,
      // is passed over instead of ending the test.
      for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (std::find(stays.begin(), stays.end(), it->path()) != stays.end()) continue;
        // Names with a leading dot or "zelkor-" are working names, and a "before-switch-" copy
        // belongs to an unfinished switch, apart from the one planted above.
        if (name.starts_with(".") || name.starts_with("zelkor-") ||
            (name.starts_with("before-switch-") && name != "before-switch-1.sqlite3"))
          found.push_back(it->path().string());
      }
    }
    return found;
  };
  auto plant = [&] {
    for (const auto& target : {data() / "network.json", data() / "account.json", path_for("channel.json"),
                               path_for("receipts") / "9.1.0.sha256"})
      db::testing::stopped_at("atomic-temp-synced", SIGKILL, [&] { fs::atomic_write(target, "new"); });
    // SIGKILL cannot be caught, so no cleanup code runs and the snapshot stays behind.
    db::testing::stopped_at("switch-snapshot-taken", SIGKILL, [] { activate("9.0.0"); });
    db::testing::stopped_at("channel-folder-made", SIGKILL, [&] {
      // The folder normally goes away with this object; being killed at the hook leaves it in
      // place.
      TempFolder held(tmp, CHANNEL_PREFIX);
      db::detail::test_hook("channel-folder-made", held.path());
    });
    // An interrupted publish adds exactly one trace, hence 9 instead of 8 in the count below.
    if (publishing)
      db::testing::stopped_at("publish-signature-placed", SIGINT,
                              [&] { release::publish(package("9.1.0"), priv(), "new", out); });
    EXPECT_EQ(traces().size(), publishing ? 9u : 8u) << "before the next run";
  };
  // The channel folders are planted under tmp, so each program needs its temporary directory there
  // to find them.
  const Env with_tmp = {{"TMPDIR", tmp.string()}};
  const std::vector<std::pair<std::string, std::function<void()>>> runs = {
      {"ostrel check", [&] { EXPECT_EQ(testkit::run("ostrel", {"check"}, env(with_tmp)).status, 1); }},
      {"brannex backup",
       [&] { EXPECT_EQ(brannex({"backup", (work() / "copy.sqlite3").string()}, with_tmp).status, 0); }},
      {"kestrow start",
       [&] {
         testing::Kestrow server({"--port", "0"}, env(with_tmp));
         EXPECT_TRUE(server.wait_started()) << server.err();
       }},
  };
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    // The leftovers are planted afresh for each program, because the one before has already
    // removed them.
    plant();
    run();
    EXPECT_EQ(traces(), std::vector<std::string>());
    for (const auto& path : stays) EXPECT_TRUE(sfs::exists(path)) << path;
    // The manifest and signature in the output folder must still match after a publish was
    // interrupted between its files.
    if (publishing) brannex::verify_signature(out / "release.json", out / "release.sig", pub());
    sfs::remove(work() / "copy.sqlite3");
  }
  // The killed switches never got as far as recording an active version, and the sweep must not
  // complete them.
  EXPECT_FALSE(sfs::exists(path_for("activation.json")));
  db::set_root(old_root);
}

TEST_F(Programs, BrannexVerifiesAndStagesSignedPackages) {
  auto pkg = package("3.0.0");
  Json manifest = {{"product", PRODUCT}, {"version", "3.0.0"}, {"sha256", sha256(pkg)}};
  auto [man, sig] = sign("release", manifest);
  // Signed a second time without a version, to show that verify then prints its sentence with
  // nothing after the final space.
  manifest.erase("version");
  auto [bare_man, bare_sig] = sign("bare", manifest);
  std::string key = pub().string();
  expect_ran(brannex({"verify", pkg.string(), man, sig, "--public-key", key}), 0, "签名和摘要已核对 3.0.0\n", "",
             "verify");
  // The option stands before the file names here and between them in the stage run below; both
  // orders must be understood.
  expect_ran(brannex({"verify", "--public-key", key, pkg.string(), bare_man, bare_sig}), 0, "签名和摘要已核对 \n", "",
             "no version");
  // The signature is genuine but belongs to the other manifest, so checking the key alone would
  // not be enough.
  expect_ran(brannex({"verify", pkg.string(), man, bare_sig, "--public-key", key}), 1, "",
             "操作未完成 · 发行清单签名无效\n", "wrong signature");
  auto dest = work() / "versions" / "3.0.0";
  expect_ran(brannex({"stage", pkg.string(), "--public-key", key, man, sig, dest.string()}), 0, "已准备新版本 3.0.0\n",
             "", "stage");
  EXPECT_TRUE(sfs::is_regular_file(dest / "serve"));
  // The folder made by the first run is still there, and staging never writes into an existing
  // one.
  expect_ran(brannex({"stage", pkg.string(), man, sig, dest.string(), "--public-key", key}), 1, "",
             "操作未完成 · 请指定一个尚不存在的新版本目录\n", "stage again");
}

TEST_F(Programs, BrannexStageKeepsOnlyTheOwnersExecuteBit) {
  struct Case {
    std::string name;
    std::uint32_t recorded;  // the POSIX mode in the archive, 0 for none
    mode_t staged;           // before the umask
  };
  // Only the owner's execute bit decides: 0650 lets the group execute but not the owner, so it is
  // staged as 0644, while 0700 becomes 0744. The recorded read and write bits are not copied, and
  // start.sh gets 0755 whatever was recorded.
  const std::vector<Case> cases = {
      {"serve", 0100755, 0744},         {"bin/kestrow", 0106755, 0744},  // set-id bits dropped
      {"bin/owner-only", 0100700, 0744}, {"bin/group-only", 0100650, 0644},
      {"doc/readme", 0100644, 0644},     {"doc/from-windows", 0, 0644},
      {"start.sh", 0100644, 0755},
  };
  std::vector<testkit::ZipEntry> files = testkit::product_files({{"tav/__init__.tav", "VERSION = \"3.0.0\"\n"}});
  for (const auto& c : cases) files.push_back({std::string(PRODUCT) + "/" + c.name, "#!/bin/sh\n", 0x800, c.recorded << 16});
  auto pkg = work() / "modes.zip";
  testkit::write_zip(pkg, files);
  auto [man, sig] = sign("modes", {{"product", PRODUCT}, {"version", "3.0.0"}, {"sha256", sha256(pkg)}});
  auto dest = work() / "versions" / "3.0.0";
  Ran staged = brannex({"stage", pkg.string(), man, sig, dest.string(), "--public-key", pub().string()});
  ASSERT_EQ(staged.status, 0) << staged.err;
  mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((dest / c.name).c_str(), &st), 0) << c.name;
    // The umask still applies: 0744 stays 0744 under 022 but becomes 0700 under 077.
    EXPECT_EQ(st.st_mode & 07777, c.staged & ~mask) << c.name;
  }
}

// A local mirror is a folder anyone may have put anything into: a file that
// is no regular file is refused before it is read (a FIFO would hang the
// check for good), and a check clears the working folders killed runs left.
TEST_F(Programs, OstrelCheckRefusesMirrorFilesThatAreNoRegularFiles) {
  auto mirror = work() / "mirror";
  auto pkg = package("2.1.0");
  Json manifest = {{"product", PRODUCT},
                   {"version", "2.1.0"},
                   {"package", "ZELKOR-TAV-Monitor-2.1.0.zip"},
                   {"sha256", sha256(pkg)},
                   {"notes", ""}};
  auto healthy = [&] {
    // Built anew for each case, so that exactly one file is wrong at a time. The path stays the
    // same, so the registered channel remains valid.
    sfs::remove_all(mirror);
    sfs::create_directories(mirror);
    std::string text = json_bytes(manifest);
    fs::atomic_write(mirror / "release.json", text);
    fs::atomic_write(mirror / "release.sig", testkit::sign(testkit::signing_key(0), text));
    sfs::copy_file(pkg, mirror / "ZELKOR-TAV-Monitor-2.1.0.zip");
  };
  healthy();
  ASSERT_EQ(ostrel({"trust", "--directory", mirror.string(), "--public-key", pub().string()}).status, 0);
  ASSERT_EQ(ostrel({"check"}).status, 0);

  // Runs a killed process left, one another process is still working in,
  // and one just begun.
  auto staging = data() / "releases" / "staging";
  for (const char* name : {".tmp-killed", ".tmp-working", ".tmp-begun"}) {
    sfs::create_directories(staging / name);
    fs::atomic_write(staging / name / "release.json", "{}");
  }
  auto long_ago = sfs::file_time_type::clock::now() - std::chrono::hours(1);
  // Set after the file inside was written, since creating an entry renews the folder's own time.
  sfs::last_write_time(staging / ".tmp-killed", long_ago);
  sfs::last_write_time(staging / ".tmp-working", long_ago);
  int working = ::open((staging / ".tmp-working").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The lock marks the folder as in use, so it must survive although it is as old as the killed
  // one. It lasts until the descriptor is closed after the loop.
  ASSERT_EQ(::flock(working, LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::string file;
    std::function<void(const sfs::path&)> plant;
  };
  // A FIFO would block the reader, a folder cannot be read as a file, and the link leads to a
  // device that never ends.
  const std::vector<Case> cases = {
      {"release.sig", [](const sfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"release.json", [](const sfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"release.sig", [](const sfs::path& p) { sfs::create_directory(p); }},
      {"release.json", [](const sfs::path& p) { sfs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    healthy();
    sfs::remove(mirror / c.file);
    c.plant(mirror / c.file);
    expect_ran(ostrel({"check"}), 1, "", "更新渠道暂时无法读取 " + c.file + "\n", c.file);
    std::set<std::string> left;
    for (const auto& e : sfs::directory_iterator(staging)) left.insert(e.path().filename().string());
    // The old, unlocked folder is gone; the locked one and the fresh one remain, and the refused
    // check left none of its own.
    EXPECT_EQ(left, (std::set<std::string>{".tmp-working", ".tmp-begun"})) << c.file;
  }
  ::close(working);
}

TEST_F(Programs, HostileArchivesEndWithTheReadersOwnMessages) {
  const std::string R = std::string(PRODUCT) + "/";
  const std::string init = "VERSION = \"3.0.0\"\n";
  auto lying = [&](bool deflate) {
    // The contents are 18 bytes long while the entry declares 5, so a reader that trusts the
    // declared size would overrun it or cut the file short.
    testkit::ZipEntry e(R + "tav/__init__.tav", init, 0x800, 0, 5u);  // inflates past its declared 5 bytes
    e.deflate = deflate;
    return std::vector<testkit::ZipEntry>{e};
  };
  struct Case {
    std::string what;
    std::optional<std::vector<testkit::ZipEntry>> entries;  // none: bytes that are no ZIP at all
    std::string message;
  };
  // The rows cover a file that is no archive, a false size in both storage methods, and a false
  // checksum with a correct size.
  const std::vector<Case> cases = {
      {"no zip", std::nullopt, "发行包不是有效的 ZIP 归档"},
      {"stored past its size", lying(false), "发行包成员已损坏"},
      {"deflated past its size", lying(true), "发行包成员已损坏"},
      {"wrong checksum", std::vector<testkit::ZipEntry>{{R + "tav/__init__.tav", init, 0x800, 0, std::nullopt, 1234u}},
       "发行包成员已损坏"},
  };
  for (const auto& c : cases) {
    auto pkg = work() / "hostile.zip";
    if (c.entries)
      testkit::write_zip(pkg, *c.entries);
    else
      fs::atomic_write(pkg, "PK\x03\x04 but nothing after it");
    auto out = work() / "out";
    // The public key file serves as the notes merely because it is readable text; the refusal must
    // come from the archive.
    expect_ran(ostrel({"publish", pkg.string(), "--private-key", priv().string(), "--notes", pub().string(), "--out",
                       out.string()}),
               1, "", c.message + "\n", "publish " + c.what);
    EXPECT_FALSE(sfs::exists(out)) << c.what;
    // The manifest is properly signed and has the true digest of the broken archive, so stage
    // passes both checks and fails on reading it.
    auto [man, sig] = sign("hostile", {{"product", PRODUCT}, {"version", "3.0.0"}, {"sha256", sha256(pkg)}});
    auto dest = work() / "versions" / "3.0.0";
    expect_ran(brannex({"stage", pkg.string(), man, sig, dest.string(), "--public-key", pub().string()}), 1, "",
               "操作未完成 · " + c.message + "\n", "stage " + c.what);
    EXPECT_FALSE(sfs::exists(dest)) << c.what;
  }
}

TEST_F(Programs, BrannexRestoreRefusesSchemaObjectsTheProgramDoesNotCreate) {
  start_data();
  // One object of each kind is planted, and each is harmless to SQLite itself, so an integrity
  // check alone would accept these files.
  const std::vector<std::string> planted = {
      "CREATE TRIGGER wipe AFTER UPDATE ON sample BEGIN DELETE FROM project; END",
      // The program's own trigger name with another body: start-up's
      // IF NOT EXISTS would leave it in place.
      "DROP TRIGGER account_binding_insert;"
      "CREATE TRIGGER account_binding_insert AFTER INSERT ON account BEGIN DELETE FROM project; END",
      "CREATE VIEW everything AS SELECT * FROM project",
      "CREATE TABLE notes(x)",
      "CREATE INDEX project_by_brand ON project(brand)",
  };
  // A backup copies what start-up left in the live log into the database
  // file (its content stays the same): the bytes are read after the first.
  ASSERT_EQ(brannex({"backup", (work() / "first.sqlite3").string()}).status, 0);
  auto live_bytes = fs::read_file(data() / "monitor.sqlite3");
  for (std::size_t i = 0; i < planted.size(); ++i) {
    auto file = work() / ("crafted-" + std::to_string(i) + ".sqlite3");
    // Each object gets a fresh backup, so a refusal can be due only to the statement planted in
    // that round.
    ASSERT_EQ(brannex({"backup", file.string()}).status, 0);
    {
      // The connection closes with the block, before restore reads the file.
      db::Conn c(file, db::Conn::Plain{});
      c.executescript(planted[i]);
    }
    expect_ran(brannex({"restore", file.string()}), 1, "",
               "操作未完成 · 备份含有本系统不会创建的数据库对象（触发器、视图、表或索引），当前数据库已保留\n",
               planted[i]);
    EXPECT_EQ(fs::read_file(data() / "monitor.sqlite3"), live_bytes) << planted[i];
    for (const auto& e : sfs::directory_iterator(data()))
      EXPECT_NE(e.path().filename().string().rfind("before-restore-", 0), 0u) << planted[i] << ": nothing replaced";
  }
}

// True when every folder from the root down to `p` lets other users pass.
bool others_may_pass(const sfs::path& p) {
  for (sfs::path at = p;; at = at.parent_path()) {
    struct stat st {};
    // On a folder the execute bit for others is the right to pass through it. A folder that cannot
    // be examined counts as closed.
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    // The second test ends the walk where a path is its own parent. A relative path never gets
    // that far: it runs down to the empty path, where stat fails.
    if (at == at.root_path() || at.parent_path() == at) return true;
  }
}

// A backup is one file, and reading it writes nothing beside it: not for a
// backup made now, not for one an older program left in WAL mode, and not
// where the user may not write at all.
TEST_F(Programs, BackupsAreSingleFilesThatReadingLeavesAlone) {
  start_data();
  auto shelf = work() / "shelf";
  sfs::create_directories(shelf);
  for (const char* name : {"made-now.sqlite3", "left-in-wal.sqlite3"})
    ASSERT_EQ(brannex({"backup", (shelf / name).string()}).status, 0);
  {
    db::Conn older(shelf / "left-in-wal.sqlite3", db::Conn::Plain{});
    // The journal mode is stored in the file itself, so it outlasts this connection and the next
    // reader finds it.
    older.executescript("PRAGMA journal_mode=WAL");
  }
  // Byte 18 of the SQLite header is the write version of the format: 1 for a rollback journal, 2
  // for WAL.
  auto journal = [](const sfs::path& p) { return static_cast<int>(fs::read_file(p)[18]); };
  EXPECT_EQ(journal(shelf / "made-now.sqlite3"), 1) << "rollback journal";
  ASSERT_EQ(journal(shelf / "left-in-wal.sqlite3"), 2);
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : sfs::directory_iterator(shelf)) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> shelved = {"made-now.sqlite3", "left-in-wal.sqlite3"};
  ASSERT_EQ(listing(), shelved);

  for (const auto& name : shelved) {
    Ran r = brannex({"inspect-backup", (shelf / name).string()});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    // Reading a database in WAL mode by its name could create "-wal" and "-shm" files beside it,
    // which this listing would show.
    EXPECT_EQ(listing(), shelved) << name;
  }

  // Then as a user who cannot write the shelf: an unprivileged one when
  // this runs as root (who may write anywhere), else this user with the
  // shelf made read-only.
  bool root = ::geteuid() == 0;
  unsigned uid = root ? 65534 : ::getuid(), gid = root ? 65534 : ::getgid();
  Env reader_env = env();
  // Declared outside the branch, so that the folder lives until the end of the test and not just
  // while it is being set up.
  std::optional<testing::TempDir> reachable;
  if (root) {
    // TMPDIR may name a folder that only this user may enter or write, as
    // a CI machine may set it: the reader then gets copies of the shelf and
    // the data where it can reach them, and a temporary folder of its own.
    sfs::path base = dir_.path();
    if (!others_may_pass(base)) {
      for (const char* passable : {"/tmp", "/var/tmp"}) {
        if (!others_may_pass(passable)) continue;
        // TempDir is created while TMPDIR names the passable folder; the former value returns when
        // this pass of the loop ends.
        testing::ScopedEnv elsewhere("TMPDIR", passable);
        reachable.emplace();
        break;
      }
      if (!reachable) GTEST_SKIP() << "no folder here that another user may enter";
      base = reachable->path();
      sfs::copy(data(), base / "data", sfs::copy_options::recursive);
      sfs::copy(shelf, base / "shelf", sfs::copy_options::recursive);
      shelf = base / "shelf";
      // Both names are given explicitly, so env keeps these copies instead of filling in the
      // fixture's folders.
      reader_env = env({{"ZELKOR_DATA", (base / "data").string()}, {"HOME", base.string()}});
    }
    ::chmod(base.c_str(), 0711);
    ::chmod(shelf.parent_path().c_str(), 0711);
    const sfs::path reader_data = reader_env.at("ZELKOR_DATA").value();
    for (const auto& e : sfs::recursive_directory_iterator(reader_data))
      ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(reader_data.c_str(), uid, gid), 0);
    // The reader owns the backup files but not the shelf, so it may open them and still cannot
    // create anything beside them.
    for (const auto& name : shelved) ASSERT_EQ(::chown((shelf / name).c_str(), uid, gid), 0);
    const sfs::path reader_tmp = base / "reader-tmp";
    sfs::create_directory(reader_tmp);
    ASSERT_EQ(::chown(reader_tmp.c_str(), uid, gid), 0);
    ::chmod(reader_tmp.c_str(), 0700);
    // The program needs some folder it may write for its working files, and this one is closed to
    // other users.
    reader_env["TMPDIR"] = reader_tmp.string();
  } else {
    ::chmod(shelf.c_str(), 0555);
  }
  auto as_reader = [&](const std::vector<std::string>& args) {
    return testkit::run_as(uid, gid, "brannex", args, reader_env);
  };
  // A status of 125 is taken to mean that the user could not be changed, so the test is skipped
  // and not counted as a failure.
  if (as_reader({"--help"}).status == 125) GTEST_SKIP() << "this machine lets no process change its user";
  for (const auto& name : shelved) {
    for (const char* command : {"inspect-backup", "restore"}) {
      Ran r = as_reader({command, (shelf / name).string()});
      // restore has to succeed as well: the data directory belongs to the reader, and only the
      // shelf is closed to writing.
      EXPECT_EQ(r.status, 0) << command << " " << name << ": " << r.err;
      EXPECT_EQ(listing(), shelved) << command << " " << name;
    }
  }
  ::chmod(shelf.c_str(), 0755);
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
  // An empty --password is treated like a missing one and asks for a terminal. An empty
  // ZELKOR_AUTH_FILE counts as unset, so the file goes to the data directory. The name typed as
  // "e" plus a combining accent is saved as the single character.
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
    // Removed before each row, so a file from an earlier success cannot hide a failure; the error
    // code covers the usual case that there is none.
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
    // Readable and writable for the owner alone, also where the file lies outside the data
    // directory.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << what;
    EXPECT_EQ(json::parse(fs::read_file(c.file))["username"], c.out_or_err) << what;
  }
}

TEST_F(Programs, BrannexSetAdminAsksTwiceOnTheTerminal) {
  const std::vector<std::string> prompts = {"请输入至少 12 位管理员密码: ", "请再次输入管理员密码: "};
  auto account = data() / "account.json";
  std::string shown;
  // The second answer has one more character, so both are long enough and only the comparison can
  // fail.
  Ran r = testkit::run_on_terminal("brannex", {"set-admin"}, env(), prompts,
                                   {"correct horse battery", "correct horse battery!"}, &shown);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "操作未完成 · 两次输入的密码不一致\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(sfs::exists(account));
  EXPECT_EQ(shown.find("correct horse"), std::string::npos) << "the answers were not echoed: " << shown;
  // Echo must come back after a failure too, or the operator's terminal would stay silent.
  EXPECT_TRUE(r.echo_restored);

  r = testkit::run_on_terminal("brannex", {"set-admin", "--username", "-bad"}, env(), prompts,
                               {"correct horse battery", "correct horse battery"});
  EXPECT_EQ(r.err, "操作未完成 · 用户名应为 1–64 位，以字母或数字开头，可包含中文、点、下划线和短横线。\n")
      << "the password is asked for first";
  EXPECT_FALSE(sfs::exists(account));

  // A name in Chinese characters is valid, and it is printed as typed.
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
    // Holds what the previous row saved, so a refusal must leave those settings and not merely an
    // absent file.
    auto before = fs::read_file_if_exists(data() / "network.json");
    Ran r = brannex(args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    if (c.ok) {
      expect_ran(r, 0, head + c.saved + "\n", "", what);
      // Compared as parsed values, because the file may be laid out differently from the one-line
      // record on the screen.
      EXPECT_EQ(json::parse(fs::read_file(data() / "network.json")), json::parse(c.saved)) << what;
    } else {
      expect_ran(r, 1, "", "操作未完成 · " + c.saved + "\n", what);
      EXPECT_EQ(fs::read_file_if_exists(data() / "network.json"), before) << what;
    }
  }
}

}  // namespace
}  // namespace tav::release
