// Backup inspection, the rebinding rule, the preflight's verdicts and the
// restore's effects on the data directory: safety files, kept and dropped
// keys, paused connections, and the key map after a late failure.
#include "release/restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>

#include "base/errors.h"
#include "base/fs.h"
#include "release/brannex.h"
#include "release/testing/damaged.h"
#include "release/testing/programs.h"
#include "store/credentials.h"
#include "store/db.h"
#include "tests/support/testing.h"

// Set: link() answers as vfat, exFAT and many network shares do. This
// program's own definition comes before the C library's for every caller
// in the process, the restore's included.
std::atomic<bool> g_no_hard_links = false;

extern "C" int link(const char* from, const char* to) {
  if (g_no_hard_links) {
    errno = EPERM;
    return -1;
  }
  return ::linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

namespace tav::brannex {
namespace {

namespace sfs = std::filesystem;
using testing::error_of;
using testing::TempDir;

constexpr const char* CORE = "CREATE TABLE project(id INTEGER PRIMARY KEY,demo INT DEFAULT 0);"
                             "CREATE TABLE job(id INTEGER PRIMARY KEY);CREATE TABLE sample(id INTEGER PRIMARY KEY);"
                             "CREATE TABLE question(id INTEGER PRIMARY KEY);"
                             "CREATE TABLE account(id INTEGER PRIMARY KEY,kind TEXT,base TEXT,paused INT DEFAULT 0);";

sfs::path make_db(const sfs::path& path, const std::string& script) {
  db::Conn c(path, db::Conn::Plain{});
  c.executescript(script);
  c.close();
  return path;
}

Json query(const sfs::path& path, const std::string& sql) {
  db::Conn c(path, db::Conn::ReadOnly{});
  return db::rows(c, sql);
}

TEST(BackupInfo, ReportsWhatTheFileHolds) {
  TempDir dir;
  std::string hex(32, 'a');
  struct Case {
    const char* what;
    std::string script;
    Json expected;  // the record, or the refusal's text
  };
  const std::vector<Case> cases = {
      {"bare core tables", std::string(CORE) + "PRAGMA user_version=3;",
       {{"schema", 3}, {"workspace", nullptr}, {"createdUnix", nullptr}, {"backupWriterVersion", nullptr},
        {"samples", 0}, {"projects", 0}}},
      {"demo project not counted, its samples are",
       std::string(CORE) + "PRAGMA user_version=9;INSERT INTO project VALUES(1,1),(2,0),(3,0);"
                           "INSERT INTO sample VALUES(1),(2),(3);",
       {{"schema", 9}, {"workspace", nullptr}, {"createdUnix", nullptr}, {"backupWriterVersion", nullptr},
        {"samples", 3}, {"projects", 2}}},
      {"identity and stamp",
       std::string(CORE) + "CREATE TABLE workspace_identity(id INTEGER PRIMARY KEY,identity TEXT);"
                           "INSERT INTO workspace_identity VALUES(1,'" + hex + "');"
                           "CREATE TABLE backup_manifest(id INTEGER PRIMARY KEY,created INT,writer TEXT);"
                           "INSERT INTO backup_manifest VALUES(1,1700000000,'1.2.3');",
       {{"schema", 0}, {"workspace", hex}, {"createdUnix", 1700000000}, {"backupWriterVersion", "1.2.3"},
        {"samples", 0}, {"projects", 0}}},
      {"tables without row 1",
       std::string(CORE) + "CREATE TABLE workspace_identity(id INTEGER PRIMARY KEY,identity TEXT);"
                           "INSERT INTO workspace_identity VALUES(2,'x');"
                           "CREATE TABLE backup_manifest(id INTEGER PRIMARY KEY,created INT,writer TEXT);",
       {{"schema", 0}, {"workspace", nullptr}, {"createdUnix", nullptr}, {"backupWriterVersion", nullptr},
        {"samples", 0}, {"projects", 0}}},
      {"newer schema", std::string(CORE) + "PRAGMA user_version=11;",
       "备份的数据库版本为 11，当前程序支持到 10，请使用相应版本恢复"},
      {"foreign file", "CREATE TABLE notes(x);", "文件不属于本系统"},
      {"foreign file of a newer schema", "CREATE TABLE notes(x);PRAGMA user_version=12;",
       "备份的数据库版本为 12，当前程序支持到 10，请使用相应版本恢复"},
      {"core table missing", "CREATE TABLE project(id,demo);CREATE TABLE job(id);CREATE TABLE sample(id);"
                             "CREATE TABLE question(id);",
       "文件不属于本系统"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto path = make_db(dir.path() / ("case" + std::to_string(n++) + ".sqlite3"), c.script);
    auto before = fs::read_file(path);
    if (c.expected.is_string()) {
      EXPECT_EQ(error_of<ValueError>([&] { backup_info(path); }), c.expected.get<std::string>()) << c.what;
    } else {
      EXPECT_EQ(backup_info(path), c.expected) << c.what;
    }
    EXPECT_EQ(fs::read_file(path), before) << c.what << ": the file is never changed";
  }
  EXPECT_NE(error_of<sfs::filesystem_error>([&] { backup_info(dir.path() / "missing.sqlite3"); }), "<no error>");
  EXPECT_FALSE(sfs::exists(dir.path() / "missing.sqlite3"));
}

TEST(Rebinding, KeepsKeysOnlyForProvablyTheSameConnections) {
  const std::string ws = std::string(32, 'a'), other = std::string(32, 'b');
  auto triple = [](const char* identity, const char* kind = "openai", const char* base = "https://api.one") {
    return Json::array({identity, kind, base});
  };
  Bindings live{ws, {{"1", triple("i1")}, {"2", triple("i2")}, {"3", triple("i3")}, {"4", triple("i4")}}};
  Json keys = {{"4", "k4"}, {"1", "k1"}, {"2", "k2"}, {"3", "k3"}, {"7", "k7"}};
  struct Case {
    const char* what;
    Bindings live, restored;
    std::vector<std::string> rebind;
    Json retained;
  };
  const std::vector<Case> cases = {
      {"nothing changed", live, live, {}, {{"4", "k4"}, {"1", "k1"}, {"2", "k2"}, {"3", "k3"}}},
      {"changed kind or base gives a new identity",
       live,
       {ws, {{"1", triple("i1")}, {"2", triple("new")}, {"3", triple("i3", "other")}, {"4", triple("i4", "openai", "b")}}},
       {"2", "3", "4"},
       {{"1", "k1"}}},
      {"a deleted connection restored", {ws, {{"1", triple("i1")}}}, {ws, {{"1", triple("i1")}, {"2", triple("i2")}}},
       {"2"}, {{"1", "k1"}}},
      {"another workspace", live, {other, live.accounts}, {"1", "2", "3", "4"}, Json::object()},
      {"no live database", Bindings{}, live, {"1", "2", "3", "4"}, Json::object()},
      {"a backup without identity", live, Bindings{nullptr, live.accounts}, {"1", "2", "3", "4"}, Json::object()},
      {"ids ordered as text", Bindings{}, {ws, {{"9", triple("x")}, {"10", triple("y")}, {"100", triple("z")}}},
       {"10", "100", "9"}, Json::object()},
  };
  for (const auto& c : cases) {
    Rebinding r = rebinding(c.live, c.restored, keys);
    EXPECT_EQ(r.rebind, c.rebind) << c.what;
    EXPECT_EQ(r.retained, c.retained) << c.what;
    for (const auto& id : r.rebind) EXPECT_FALSE(r.verified.count(id)) << c.what;
    EXPECT_EQ(r.verified.size() + r.rebind.size(), c.restored.accounts.size()) << c.what;
  }
}

// A data directory of its own, started like a server start would, with the
// built maintenance program as the preflight's child.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    set_preflight_program_for_test(release::testkit::program("brannex"));
    data_ = dir_.path() / "data";
    db::set_root(data_);
    db::initialize();
  }
  void TearDown() override {
    g_no_hard_links = false;
    db::detail::set_test_hook(nullptr);
    db::drain_pool();
    db::set_root(old_);
  }
  std::int64_t add_account(const std::string& kind, const std::string& base) {
    db::Conn c(db::database_path());
    c.execute("INSERT INTO account(name,kind,base,models,limits,prices) VALUES('a',?,?,'[]','{}','{}')", {kind, base});
    return c.lastrowid();
  }
  void exec(const std::string& sql) {
    db::Conn c(db::database_path());
    c.executescript(sql);
  }
  sfs::path backup(const std::string& name = "backup.sqlite3") {
    return clean_backup(db::database_path(), dir_.path() / name, true);
  }
  std::vector<std::string> safety_files() {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(data_))
      if (e.path().filename().string().rfind("before-restore-", 0) == 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(data_))
      if (e.path().filename().string().rfind(".restore-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  TempDir dir_;
  sfs::path data_, old_;
};

TEST_F(RestoreTest, KeepsKeysOfUnchangedConnectionsAndPausesTheRest) {
  auto same = add_account("openai", "https://a");
  auto changed = add_account("openai", "https://b");
  auto deleted = add_account("openai", "https://c");
  exec("UPDATE account SET paused=1 WHERE id=" + std::to_string(same));
  auto file = backup();
  exec("UPDATE account SET base='https://b2' WHERE id=" + std::to_string(changed) +
       ";DELETE FROM account WHERE id=" + std::to_string(deleted));
  auto created = add_account("openai", "https://d");
  Json keys = {{std::to_string(same), "k-same"}, {std::to_string(changed), "k-changed"},
               {std::to_string(created), "k-created"}};
  db::write_keys(data_ / "credentials.json", keys);

  Json result = restore(file);
  EXPECT_EQ(result["restoredSchema"], 10);
  EXPECT_EQ(result["connectionsToRebind"], Json::array({changed, deleted}));
  EXPECT_EQ(db::secrets(), (Json{{std::to_string(same), "k-same"}}));
  auto files = safety_files();
  ASSERT_EQ(files.size(), 2u);
  std::string stamp = files[0].substr(15, files[0].find('.') - 15);
  EXPECT_EQ(files[0], "before-restore-" + stamp + ".credentials.json");
  EXPECT_EQ(files[1], "before-restore-" + stamp + ".sqlite3");
  EXPECT_EQ(db::read(fs::read_file(data_ / files[0])), keys);
  EXPECT_EQ(query(data_ / files[1], "SELECT id FROM account ORDER BY id"),
            (Json{{{"id", same}}, {{"id", changed}}, {{"id", created}}}));
  // The verified connection keeps the paused value of the backup.
  EXPECT_EQ(query(db::database_path(), "SELECT id,base,paused FROM account ORDER BY id"),
            (Json{{{"id", same}, {"base", "https://a"}, {"paused", 1}},
                  {{"id", changed}, {"base", "https://b"}, {"paused", 1}},
                  {{"id", deleted}, {"base", "https://c"}, {"paused", 1}}}));
  EXPECT_EQ(query(db::database_path(), "SELECT count(*) AS n FROM backup_manifest")[0]["n"], 1);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RestoreTest, AnUnchangedWorkspaceKeepsItsKeyFileAndStillGetsASafetyCopy) {
  auto a = add_account("openai", "https://a");
  auto file = backup();
  db::write_keys(data_ / "credentials.json", {{std::to_string(a), "k"}});
  auto keys_before = fs::read_file(data_ / "credentials.json");
  // What a server kept of the live database's feeds goes with it.
  fs::atomic_write(data_ / "feed-cache" / "known", "x");
  Json result = restore(file);
  EXPECT_FALSE(std::filesystem::exists(data_ / "feed-cache"));
  EXPECT_EQ(result["connectionsToRebind"], Json::array());
  EXPECT_EQ(fs::read_file(data_ / "credentials.json"), keys_before);
  EXPECT_EQ(query(db::database_path(), "SELECT paused FROM account"), (Json{{{"paused", 0}}}));
  auto files = safety_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find(".sqlite3"), std::string::npos);
  restore(file);
  EXPECT_EQ(safety_files().size(), 2u) << "each restore stamps its own safety copy";
}

TEST_F(RestoreTest, IntoAnEmptyDataDirectoryEveryConnectionIsPaused) {
  add_account("openai", "https://a");
  add_account("openai", "https://b");
  auto file = backup();
  db::drain_pool();
  sfs::remove_all(data_);
  sfs::create_directories(data_);
  db::write_keys(data_ / "credentials.json", {{"1", "k1"}});
  Json result = restore(file);
  EXPECT_EQ(result["connectionsToRebind"], Json::array({1, 2}));
  EXPECT_EQ(result["createdUnix"].is_number_integer(), true);
  EXPECT_EQ(db::secrets(), Json::object());
  struct stat st {};
  ASSERT_EQ(::stat(db::database_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto files = safety_files();
  ASSERT_EQ(files.size(), 1u) << "only the key copy: there was no live database";
  EXPECT_NE(files[0].find(".credentials.json"), std::string::npos);
  EXPECT_EQ(query(db::database_path(), "SELECT paused FROM account"), (Json{{{"paused", 1}}, {{"paused", 1}}}));
}

TEST_F(RestoreTest, AnOlderBackupIsMigratedAndReportsItsOwnSchema) {
  add_account("openai", "https://a");
  auto file = backup();
  make_db(file, "PRAGMA user_version=8");
  Json result = restore(file);
  EXPECT_EQ(result["schema"], 8);
  EXPECT_EQ(result["restoredSchema"], 10);
  EXPECT_EQ(query(db::database_path(), "PRAGMA user_version")[0]["user_version"], 10);
}

TEST_F(RestoreTest, ALateFailureKeepsTheKeyMapAndNoSafetyFiles) {
  auto a = add_account("openai", "https://a");
  auto file = backup();
  exec("UPDATE account SET kind='other' WHERE id=" + std::to_string(a));
  Json keys = {{std::to_string(a), "k"}, {"99", "k99"}};
  db::write_keys(data_ / "credentials.json", keys);
  db::detail::set_test_hook([](std::string_view point, const sfs::path&) {
    if (point == "restore-copy") throw std::system_error(EIO, std::generic_category(), "disk");
  });
  EXPECT_EQ(error_of<ValueError>([&] { restore(file); }), "恢复未完成，当前数据库已保留");
  EXPECT_EQ(db::secrets(), keys);
  EXPECT_EQ(query(db::database_path(), "SELECT kind FROM account"), (Json{{{"kind", "other"}}}));
  EXPECT_EQ(safety_files(), std::vector<std::string>()) << "nothing was replaced";
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(RestoreTest, RefusalsLeaveTheLiveDataAlone) {
  auto a = add_account("openai", "https://a");
  db::write_keys(data_ / "credentials.json", {{std::to_string(a), "k"}});
  auto keys_before = fs::read_file(data_ / "credentials.json");
  auto good = backup();
  // A copy whose schema script cannot run, one with a broken relation, a
  // foreign file, and one from a newer program.
  auto broken = make_db(dir_.path() / "broken.sqlite3",
                        "CREATE TABLE project(id INTEGER PRIMARY KEY,demo INT DEFAULT 0);CREATE TABLE job(id);"
                        "CREATE TABLE sample(id);CREATE TABLE question(id);CREATE TABLE account(id);");
  auto orphan = backup("orphan.sqlite3");
  make_db(orphan, "INSERT INTO job(p,name,token,created,config,snapshot) VALUES(999,'j','t',0,'{}','{}')");
  auto foreign = make_db(dir_.path() / "foreign.sqlite3", "CREATE TABLE notes(x)");
  auto newer = backup("newer.sqlite3");
  make_db(newer, "PRAGMA user_version=11");
  const std::vector<std::pair<sfs::path, std::string>> cases = {
      {broken, "备份未通过启动或迁移检查，当前数据库已保留"},
      {orphan, "备份中的数据关联或完整性检查失败"},
      {foreign, "文件不属于本系统"},
      {newer, "备份的数据库版本为 11，当前程序支持到 10，请使用相应版本恢复"},
  };
  auto live_before = fs::read_file(db::database_path());
  for (const auto& [file, message] : cases) {
    EXPECT_EQ(error_of<ValueError>([&] { restore(file); }), message) << file;
    EXPECT_TRUE(safety_files().empty()) << file;
    EXPECT_EQ(fs::read_file(data_ / "credentials.json"), keys_before) << file;
    EXPECT_TRUE(leftovers().empty()) << file;
  }
  EXPECT_EQ(fs::read_file(db::database_path()), live_before);
  EXPECT_EQ(error_of<ValueError>([&] { restore(dir_.path() / "absent.sqlite3"); }),
            "备份文件不存在：" + (dir_.path() / "absent.sqlite3").string());
  EXPECT_EQ(restore(good)["connectionsToRebind"], Json::array()) << "and a good backup still restores";
}

// A good backup rescues a live database that fails its check, wherever the
// damage lies and whether or not the file system gives hard links: the
// damaged file is kept byte for byte under its safety name, which the
// restore names, and as it proves no connection the same, every restored
// one is paused and the whole key map kept aside.
TEST_F(RestoreTest, ADamagedLiveDatabaseIsKeptAsItWasAndTheBackupGoesIn) {
  const struct {
    const char* what;
    void (*damage)(const sfs::path&);
    bool links;
  } cases[] = {
      {"a tree page pointing past the file", release::testkit::break_a_tree, true},
      {"a tree page pointing past the file, no hard links", release::testkit::break_a_tree, false},
      {"a header no engine reads", release::testkit::break_the_header, true},
      {"a header no engine reads, no hard links", release::testkit::break_the_header, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db::drain_pool();
    sfs::remove_all(data_);
    db::initialize();
    const auto a = add_account("openai", "https://a");
    const Json keys = {{std::to_string(a), "k"}};
    db::write_keys(data_ / "credentials.json", keys);
    const auto file = backup("good-" + std::to_string(&c - cases) + ".sqlite3");
    c.damage(db::database_path());
    {
      // The engine's own check fails on it, by its answer or by its error.
      std::string said;
      try {
        db::Conn damaged(db::database_path(), db::Conn::ReadOnly{});
        said = db::rows(damaged, "PRAGMA integrity_check").dump();
      } catch (const db::DatabaseError& e) {
        said = e.what();
      }
      EXPECT_NE(said, R"([{"integrity_check":"ok"}])");
    }
    db::drain_pool();
    const std::string damaged_bytes = fs::read_file(db::database_path());
    g_no_hard_links = !c.links;
    std::optional<sfs::path> kept;
    const Json result = restore(file, &kept);
    g_no_hard_links = false;
    EXPECT_EQ(result["connectionsToRebind"], Json::array({a}));
    EXPECT_EQ(query(db::database_path(), "SELECT paused FROM account"), (Json{{{"paused", 1}}}));
    EXPECT_EQ(query(db::database_path(), "PRAGMA integrity_check"), (Json{{{"integrity_check", "ok"}}}));
    const auto files = safety_files();
    ASSERT_EQ(files.size(), 2u);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, data_ / files[1]);
    EXPECT_EQ(fs::read_file(*kept), damaged_bytes);
    EXPECT_EQ(db::read(fs::read_file(data_ / files[0])), keys);
    EXPECT_EQ(db::secrets(), Json::object());
    EXPECT_TRUE(leftovers().empty());
  }
  // Healthy live data is not named.
  const auto file = backup("healthy.sqlite3");
  std::optional<sfs::path> kept;
  restore(file, &kept);
  EXPECT_FALSE(kept.has_value());
}

// Where link() fails, the live database is copied whole as its safety
// copy, and a data directory without one gets the restored copy without
// a second name; both restore as they do with hard links.
TEST_F(RestoreTest, WithoutHardLinksTheLiveDatabaseIsCopiedAndTheRestoreGoesThrough) {
  const auto a = add_account("openai", "https://a");
  const auto file = backup();
  exec("UPDATE account SET kind='other' WHERE id=" + std::to_string(a));
  g_no_hard_links = true;
  Json result = restore(file);
  EXPECT_EQ(result["connectionsToRebind"], Json::array({a}));
  EXPECT_EQ(query(db::database_path(), "SELECT kind FROM account"), (Json{{{"kind", "openai"}}}));
  auto files = safety_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(query(data_ / files[0], "SELECT kind FROM account"), (Json{{{"kind", "other"}}}));
  struct stat kept {}, live {};
  ASSERT_EQ(::stat((data_ / files[0]).c_str(), &kept), 0);
  ASSERT_EQ(::stat(db::database_path().c_str(), &live), 0);
  EXPECT_EQ(kept.st_nlink, 1u);
  EXPECT_EQ(kept.st_mode & 0777, 0600u);
  EXPECT_TRUE(leftovers().empty());

  db::drain_pool();
  sfs::remove_all(data_);
  sfs::create_directories(data_);
  result = restore(file);
  EXPECT_EQ(result["connectionsToRebind"], Json::array({a}));
  ASSERT_EQ(::stat(db::database_path().c_str(), &live), 0);
  EXPECT_EQ(live.st_mode & 0777, 0600u);
  EXPECT_EQ(safety_files(), std::vector<std::string>());
  EXPECT_TRUE(leftovers().empty());
}

// Failures of the system or the engine are told in the system's own
// sentences, a full disk in the words the server uses, and none names the
// work folder; the live data stays as it was.
TEST_F(RestoreTest, FailuresAreToldInOwnSentencesWithoutWorkFolders) {
  auto good = backup();
  auto forged = dir_.path() / "forged.sqlite3";
  std::string header = fs::read_file(good).substr(0, 100);
  fs::atomic_write(forged, header + std::string(8192, '\x5a'));
  struct Case {
    const char* what;
    std::function<void()> fault;  // at the copy over the live database
    sfs::path file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a full disk", [] { throw std::system_error(ENOSPC, std::generic_category(), "/x/.restore-AbC/monitor.sqlite3"); },
       good, "磁盘空间不足，数据未能写入，请清理磁盘后重试"},
      {"the engine's full on a disk with room", [] { throw db::OperationalError(SQLITE_FULL, "database or disk is full"); },
       good, "恢复未完成，当前数据库已保留"},
      {"an input error", [] { throw std::system_error(EIO, std::generic_category(), "/x/.restore-AbC/live.sqlite3"); },
       good, "恢复未完成，当前数据库已保留"},
      {"a busy database", [] { throw db::OperationalError(SQLITE_BUSY, "database is locked"); }, good,
       "恢复未完成，当前数据库已保留"},
      {"a forged header", nullptr, forged, "备份的数据库完整性检查失败，当前数据库已保留"},
  };
  // The live log folded into the file first, as a restore folds it before
  // it names the file its safety copy.
  db::drain_pool();
  auto live_before = fs::read_file(db::database_path());
  for (const auto& c : cases) {
    db::detail::set_test_hook([&](std::string_view point, const sfs::path&) {
      if (point == "restore-copy" && c.fault) c.fault();
    });
    EXPECT_EQ(error_of<ValueError>([&] { restore(c.file); }), c.message) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
  db::detail::set_test_hook(nullptr);
  EXPECT_EQ(fs::read_file(db::database_path()), live_before);
  EXPECT_EQ(restore(good)["connectionsToRebind"], Json::array()) << "and a good backup still restores";
}

// Bytes this process has handed to write() and its kin so far.
std::uint64_t written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// A "-wal" beside a backup is the engine's log only as far as SQLite would
// replay it: inspection and restore copy that much and no more, and read
// the backup as SQLite reads it with that log. A log made by SQLite itself
// holds two commits that change the manifest's writer; the other files are
// broken copies of it, a log of another page size, and a sparse 4 GiB file.
TEST_F(RestoreTest, OnlyWhatTheLogReallyHoldsIsCopied) {
  auto plain = backup("plain.sqlite3");
  const sfs::path logged = dir_.path() / "logged.sqlite3", other = dir_.path() / "other.sqlite3";
  sfs::copy_file(plain, logged);
  std::string database, log, foreign_log;
  {
    db::Conn c(logged, db::Conn::Plain{});
    c.executescript("PRAGMA journal_mode=WAL;PRAGMA wal_autocheckpoint=0");
    c.executescript("UPDATE backup_manifest SET writer='first'");
    c.executescript("UPDATE backup_manifest SET writer='second'");
    database = fs::read_file(logged);
    log = fs::read_file(logged.string() + "-wal");
    db::Conn o(other, db::Conn::Plain{});
    o.executescript("PRAGMA page_size=8192;PRAGMA journal_mode=WAL;PRAGMA wal_autocheckpoint=0;"
                    "CREATE TABLE x(a);INSERT INTO x VALUES(1)");
    foreign_log = fs::read_file(other.string() + "-wal");
  }
  ASSERT_GT(log.size(), 32u);
  constexpr std::uintmax_t SPARSE = 4ull << 30;
  std::string bad_magic = log;
  bad_magic[0] = 0;
  struct Case {
    const char* name;
    std::optional<std::string> log;  // none: no file beside the backup
    std::uintmax_t grown_to;         // the log made sparse up to this size (0: left as it is)
    const char* writer;              // the manifest's writer then; null: the backup's own
  };
  const std::vector<Case> cases = {
      {"no log", std::nullopt, 0, nullptr},
      {"its log", log, 0, "second"},
      {"its log with the last frame cut short", log.substr(0, log.size() - 100), 0, "first"},
      {"its log followed by 4 GiB of nothing", log, SPARSE, "second"},
      {"4 GiB of nothing", "", SPARSE, nullptr},
      {"its log with a wrong magic number", bad_magic, 0, nullptr},
      {"the log of another page size", foreign_log, 0, nullptr},
  };
  const Json own = inspect_backup(plain);
  std::optional<std::uint64_t> inspect_base, restore_base;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sfs::path file = dir_.path() / (std::string("case-") + std::to_string(&c - cases.data()) + ".sqlite3");
    fs::atomic_write(file, database);
    if (c.log) {
      fs::atomic_write(file.string() + "-wal", *c.log);
      if (c.grown_to) sfs::resize_file(file.string() + "-wal", c.grown_to);
    }
    Json expected = own;
    if (c.writer) expected["backupWriterVersion"] = c.writer;

    std::uint64_t before = written();
    EXPECT_EQ(inspect_backup(file), expected);
    std::uint64_t wrote = written() - before;
    if (!inspect_base) inspect_base = wrote;
    EXPECT_LT(wrote, *inspect_base + database.size()) << "inspection wrote " << wrote;

    before = written();
    Json restored = restore(file);
    wrote = written() - before;
    if (!restore_base) restore_base = wrote;
    EXPECT_LT(wrote, *restore_base + database.size()) << "restore wrote " << wrote;
    EXPECT_EQ(restored["backupWriterVersion"], expected["backupWriterVersion"]);
    EXPECT_EQ(query(db::database_path(), "SELECT writer FROM backup_manifest"),
              (Json{{{"writer", expected["backupWriterVersion"]}}}));
    EXPECT_TRUE(leftovers().empty());
    sfs::remove(file.string() + "-wal");
  }
}


// Everything under `dir` whose name starts with one of the prefixes a
// killed restore or copy could leave: work folders, key stages and temps.
std::vector<std::string> traces(const sfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    for (const char* prefix : {".restore-", ".zelkor-copy-", ".copy-note-", "credentials-"})
      if (name.rfind(prefix, 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

struct Interruption {
  const char* point;
  int signal;
  bool restored;  // the next start finds the restored workspace
  bool links;     // the file system gives hard links
};

class RestoreInterrupted : public RestoreTest, public ::testing::WithParamInterface<Interruption> {};

// A restore of a backup in which one connection has changed since: its key
// goes, the other connection's key stays. The restore runs in a child that
// the named point stops with the signal; then the data directory starts
// again as the server starts it.
TEST_P(RestoreInterrupted, TheNextStartFindsTheOldOrTheRestoredWorkspace) {
  const Interruption& at = GetParam();
  auto same = add_account("openai", "https://a");
  auto changed = add_account("openai", "https://b");
  auto file = backup();
  exec("UPDATE account SET kind='other' WHERE id=" + std::to_string(changed));
  const std::string old_keys = "{\"" + std::to_string(same) + "\": \"k-same\", \"" + std::to_string(changed) +
                               "\": \"k-changed\", \"99\": \"k99\"}";
  fs::atomic_write(data_ / "credentials.json", old_keys);
  db::drain_pool();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    g_no_hard_links = !at.links;
    db::detail::set_test_hook([&at](std::string_view point, const sfs::path&) {
      if (point == at.point) ::raise(at.signal);
    });
    try {
      restore(file);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);  // the point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == at.signal) << "child ended with status " << status;

  sweep_copies();
  db::initialize();
  const Json kinds = query(db::database_path(), "SELECT kind FROM account ORDER BY id");
  const auto files = safety_files();
  if (at.restored) {
    EXPECT_EQ(kinds, (Json{{{"kind", "openai"}}, {{"kind", "openai"}}}));
    EXPECT_EQ(fs::read_file(data_ / "credentials.json"), "{\"" + std::to_string(same) + "\": \"k-same\"}");
    // The replaced database and the whole key map, kept for the user.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(db::read(fs::read_file(data_ / files[0])), db::read(old_keys));
    EXPECT_EQ(query(data_ / files[1], "SELECT kind FROM account ORDER BY id"),
              (Json{{{"kind", "openai"}}, {{"kind", "other"}}}));
  } else {
    EXPECT_EQ(kinds, (Json{{{"kind", "openai"}}, {{"kind", "other"}}}));
    EXPECT_EQ(fs::read_file(data_ / "credentials.json"), old_keys);
    EXPECT_EQ(files, std::vector<std::string>()) << "nothing was replaced";
  }
  EXPECT_EQ(traces(data_), std::vector<std::string>());
}

// Every named point of the restore, by either signal, with and without
// hard links.
std::vector<Interruption> interruptions() {
  const std::pair<const char*, bool> points[] = {
      {"restore-live-folded", false}, {"restore-safety-copied", false}, {"keys-temp-written", false},
      {"restore-keys-staged", false}, {"restore-copy", false},          {"restore-replaced", true},
      {"restore-keys-applied", true}};
  std::vector<Interruption> out;
  for (bool links : {true, false})
    for (const auto& [point, restored] : points)
      for (int signal : {SIGINT, SIGKILL}) out.push_back({point, signal, restored, links});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Points, RestoreInterrupted, ::testing::ValuesIn(interruptions()),
    [](const auto& info) {
      std::string name = info.param.point;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name + (info.param.signal == SIGINT ? "_by_SIGINT" : "_by_SIGKILL") +
             (info.param.links ? "" : "_without_hard_links");
    });

// The log's running checksum as the file format defines it, over `n` bytes
// (a multiple of 8) read as 32-bit words in the byte order `big` names.
void log_sum(const unsigned char* p, std::size_t n, bool big, std::uint32_t& s0, std::uint32_t& s1) {
  auto word = [big](const unsigned char* w) {
    return big ? (std::uint32_t{w[0]} << 24 | std::uint32_t{w[1]} << 16 | std::uint32_t{w[2]} << 8 | w[3])
               : (std::uint32_t{w[3]} << 24 | std::uint32_t{w[2]} << 16 | std::uint32_t{w[1]} << 8 | w[0]);
  };
  for (std::size_t i = 0; i < n; i += 8) {
    s0 += word(p + i) + s1;
    s1 += word(p + i + 4) + s0;
  }
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A backup whose log ends with a well-formed commit frame that claims
// 262,144 pages (1 GiB at 4 KiB a page) while it holds a few hundred:
// inspection and restore refuse it as damaged before writing more than a
// few times its size.
TEST_F(RestoreTest, ALogClaimingMorePagesThanItHoldsIsRefusedCheaply) {
  auto plain = backup("plain.sqlite3");
  const sfs::path forged = dir_.path() / "forged.sqlite3";
  sfs::copy_file(plain, forged);
  std::string log, database;
  {
    db::Conn c(forged, db::Conn::Plain{});
    c.executescript("PRAGMA journal_mode=WAL;PRAGMA wal_autocheckpoint=0;"
                    "UPDATE backup_manifest SET writer='logged'");
    log = fs::read_file(forged.string() + "-wal");
    database = fs::read_file(forged);
  }
  const std::size_t page = 4096, frame = 24 + page;
  ASSERT_EQ((log.size() - 32) % frame, 0u);
  ASSERT_GE(log.size(), 32 + frame);
  const std::size_t last = 32 + ((log.size() - 32) / frame - 1) * frame;
  ASSERT_NE(log.substr(last + 4, 4), std::string(4, '\0')) << "the last frame is a commit";
  const auto* bytes = reinterpret_cast<const unsigned char*>(log.data());
  std::uint32_t s0 = 0, s1 = 0;
  // The chain goes on from the frame before (or the header).
  const std::size_t before = last == 32 ? 24 : last - frame + 16;
  s0 = std::uint32_t{bytes[before]} << 24 | std::uint32_t{bytes[before + 1]} << 16 |
       std::uint32_t{bytes[before + 2]} << 8 | bytes[before + 3];
  s1 = std::uint32_t{bytes[before + 4]} << 24 | std::uint32_t{bytes[before + 5]} << 16 |
       std::uint32_t{bytes[before + 6]} << 8 | bytes[before + 7];
  // The claim in the log, and the same size in the header of page 1, as
  // the engine reads it: from the log when the commit holds it, else from
  // the file.
  put_be32(log, last + 4, 262144);
  put_be32(database, 28, 262144);
  if (log.substr(last, 4) == std::string("\0\0\0\1", 4)) put_be32(log, last + 24 + 28, 262144);
  fs::atomic_write(forged, database);
  bytes = reinterpret_cast<const unsigned char*>(log.data());
  const bool big = bytes[3] & 1;
  log_sum(bytes + last, 8, big, s0, s1);
  log_sum(bytes + last + 24, page, big, s0, s1);
  put_be32(log, last + 16, s0);
  put_be32(log, last + 20, s1);
  fs::atomic_write(forged.string() + "-wal", log);
  const std::uint64_t size = sfs::file_size(forged) + log.size();

  const std::uint64_t bound = 4 * size + (64u << 20);
  auto live_before = fs::read_file(db::database_path());
  std::uint64_t start = written();
  EXPECT_EQ(error_of<ValueError>([&] { inspect_backup(forged); }), "数据库完整性检查失败");
  EXPECT_LT(written() - start, bound);
  start = written();
  EXPECT_EQ(error_of<ValueError>([&] { restore(forged); }), "备份的数据库完整性检查失败，当前数据库已保留");
  EXPECT_LT(written() - start, bound);
  EXPECT_EQ(fs::read_file(db::database_path()), live_before);
  EXPECT_EQ(traces(data_), std::vector<std::string>());
  EXPECT_TRUE(safety_files().empty());
}

// A checked copy killed before its rename leaves no file under the
// target's name, and the next run of any subcommand removes its work
// folder beside the target, wherever that was.
TEST_F(RestoreTest, AKilledBackupLeavesNothingAfterTheNextRun) {
  const sfs::path elsewhere = dir_.path() / "elsewhere";
  sfs::create_directories(elsewhere);
  db::drain_pool();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    db::detail::set_test_hook([](std::string_view point, const sfs::path&) {
      if (point == "checked-copy-made") ::raise(SIGKILL);
    });
    try {
      backup_copy(elsewhere / "copy.sqlite3");
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with status " << status;
  EXPECT_FALSE(sfs::exists(elsewhere / "copy.sqlite3"));
  ASSERT_EQ(traces(elsewhere).size(), 1u) << "the work folder, before the next run";
  sweep_copies();
  EXPECT_EQ(traces(elsewhere), std::vector<std::string>());
  EXPECT_EQ(traces(data_), std::vector<std::string>());
  EXPECT_EQ(query(backup_copy(elsewhere / "copy.sqlite3"), "SELECT count(*) AS n FROM backup_manifest")[0]["n"], 1);
}

}  // namespace
}  // namespace tav::brannex
