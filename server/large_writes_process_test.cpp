// Writes that touch every judged sample of a project whose dashboard rows
// hold payloads of the size seen in use (about 4 KB), through the real
// programs: a judge changed and cleared, a start that freezes a legacy
// job's judge, an upgrade, a restore, failed upgrade starts, and the judge
// change on a disk that is really full and with the temporary folder full
// (a small tmpfs in a mount namespace of the server's own; machines that
// cannot make one skip those tests).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "base/json.h"
#include "release/restore.h"
#include "release/testing/programs.h"
#include "server/testing/judged_workspace.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "store/schema.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

namespace sfs = std::filesystem;

const std::string DISK_FULL = "磁盘空间不足，数据未能写入，请清理磁盘后重试";
constexpr int SAMPLES = 1500;

// The live database of `data` as a start leaves it, then `sql` on it.
void live_database(const sfs::path& data, const std::string& sql) {
  auto made = release::testkit::run("brannex", {std::string(brannex::INITIALIZE_WORD)}, data_env(data));
  ASSERT_EQ(made.status, 0) << made.err;
  db::Conn c(data / "monitor.sqlite3");
  c.executescript(sql);
  c.close();
}

Json read(const sfs::path& database, const std::string& sql) {
  db::Conn c(database, db::Conn::Plain{});
  return db::rows(c, sql);
}

// The project's judge, where its tasks are routed, and how many dashboard
// rows still hold their payload.
Json judge_state(const sfs::path& database) {
  return read(database,
              "SELECT (SELECT judge FROM project WHERE id=1001) AS judge,"
              " (SELECT group_concat(DISTINCT coalesce(judge,'none')) FROM judge_task) AS routed,"
              " (SELECT count(*) FROM dashboard_sample WHERE p=1001 AND payload IS NOT NULL) AS payloads")[0];
}

std::string judge_body(std::optional<int> account, const std::string& model) {
  Json body{{"p", JUDGED_P}};
  if (account) body.update({{"account", *account}, {"model", model}});
  return json::dump(body);
}

TEST(LargeWrites, JudgeChangedAndClearedOverEveryJudgedSample) {
  TempDir dir;
  const auto data = dir.path() / "data";
  judged_project(data, SAMPLES, "done");
  Kestrow server({"--port", "0"}, data_env(data));
  ASSERT_TRUE(server.wait_started()) << server.err();
  const struct {
    std::optional<int> account;
    const char* model;
    Json judge, routed;
  } cases[] = {{OTHER_JUDGE, "n", OTHER_JUDGE, std::to_string(OTHER_JUDGE)}, {std::nullopt, "", nullptr, "none"}};
  for (const auto& c : cases) {
    auto [status, reply] = post_action(server.port(), "judge_config", judge_body(c.account, c.model));
    EXPECT_EQ(status, 200) << reply;
    EXPECT_EQ(judge_state(data / "monitor.sqlite3"),
              (Json{{"judge", c.judge}, {"routed", c.routed}, {"payloads", SAMPLES}}));
  }
  EXPECT_EQ(server.err().find("ERROR"), std::string::npos) << server.err();
}

TEST(LargeWrites, AStartFreezesTheJudgeOfALegacyJobWithQueuedTasks) {
  TempDir dir;
  const auto data = dir.path() / "data";
  judged_project(data, SAMPLES, "queued", R"({"rounds":1})");
  Kestrow server({"--port", "0"}, data_env(data));
  ASSERT_TRUE(server.wait_started()) << server.err();
  Json job = read(data / "monitor.sqlite3",
                  "SELECT json_extract(config,'$.judgePolicy.connection.id') AS judge,"
                  " json_extract(config,'$.judgePolicySource') AS source FROM job WHERE id=1001")[0];
  EXPECT_EQ(job, (Json{{"judge", JUDGE}, {"source", "upgrade"}}));
  server.signal(SIGTERM);
  EXPECT_TRUE(server.wait_exit());
}

// A database stamped with the version before the judge routes, still
// holding every payload and the triggers an earlier build made: its
// upgrade routes every task.
void version_nine(const sfs::path& data) {
  judged_project(data, SAMPLES, "done");
  db::Conn c(data / "monitor.sqlite3");
  c.executescript("DROP TRIGGER dashboard_judge_task_update;" + dashboard::FORMER_TRIGGERS +
                  "UPDATE judge_task SET judge=NULL;PRAGMA user_version=9");
  c.close();
}

Json upgraded(const sfs::path& database) {
  return read(database,
              "SELECT (SELECT user_version FROM pragma_user_version) AS version,"
              " (SELECT count(*) FROM judge_task WHERE judge=1001) AS routed,"
              " (SELECT count(*) FROM dashboard_sample WHERE p=1001 AND payload IS NOT NULL) AS payloads")[0];
}

const Json UPGRADED{{"version", db::SCHEMA_VERSION}, {"routed", SAMPLES}, {"payloads", SAMPLES}};

TEST(LargeWrites, AnOlderDatabaseHoldingItsPayloadsIsUpgraded) {
  TempDir dir;
  const auto data = dir.path() / "data";
  version_nine(data);
  Kestrow server({"--port", "0"}, data_env(data));
  ASSERT_TRUE(server.wait_started()) << server.err();
  EXPECT_EQ(upgraded(data / "monitor.sqlite3"), UPGRADED);
}

TEST(LargeWrites, ABackupOfSuchADatabaseIsRestored) {
  TempDir dir;
  const auto old = dir.path() / "old", data = dir.path() / "data";
  version_nine(old);
  const auto backup = dir.path() / "backup.sqlite3";
  sfs::copy_file(old / "monitor.sqlite3", backup);
  live_database(data, "");
  auto restored = release::testkit::run("brannex", {"restore", backup.string()}, data_env(data));
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(upgraded(data / "monitor.sqlite3"), UPGRADED);
}

TEST(LargeWrites, FailedUpgradeStartsKeepOneCopyAndSayWhere) {
  TempDir dir;
  const auto data = dir.path() / "data";
  // The spending totals the upgrade fills are a view here: its upgrade
  // fails on every start, after the copy.
  live_database(data,
                "DROP TABLE job_spend;CREATE VIEW job_spend AS SELECT 0 AS job,0 AS total;PRAGMA user_version=9");
  std::set<std::string> said;
  for (int start = 0; start < 3; ++start) {
    Kestrow server({"--port", "0"}, data_env(data));
    auto code = server.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 1) << server.err();
    said.insert(server.err());
  }
  std::vector<sfs::path> copies;
  for (const auto& entry : sfs::directory_iterator(data / "backups")) copies.push_back(entry.path());
  ASSERT_EQ(copies.size(), 1u);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said.begin()->find(copies[0].string()), std::string::npos) << *said.begin();
  EXPECT_EQ(read(copies[0], "SELECT user_version AS v FROM pragma_user_version")[0]["v"], 9);
  EXPECT_EQ(read(data / "monitor.sqlite3", "SELECT user_version AS v FROM pragma_user_version")[0]["v"], 9);
}

TEST(LargeWrites, OnAFullDiskTheJudgeChangeIsRefusedAndNothingIsLost) {
  TempDir dir;
  if (!namespaces_available(dir.path())) GTEST_SKIP() << "no user and mount namespaces here";
  const auto source = dir.path() / "source", data = dir.path() / "data";
  judged_project(source, SAMPLES, "done");
  auto server = on_small_disk(data, "64m", "cp -a '" + source.string() + "'/. \"$ZELKOR_DATA\"/");
  ASSERT_TRUE(server->wait_started()) << server->err();
  const auto seen = [&](const char* name) { return seen_by(server->pid(), data / name); };
  if (!sfs::exists(seen("monitor.sqlite3"))) GTEST_SKIP() << "the server's namespace cannot be reached from here";
  // SQLite resolves the /proc/<pid>/root link to this test's own root, so
  // the server's database is read from a copy of it and its log.
  const auto copy_to = [&](const sfs::path& copy) {
    sfs::remove_all(copy);
    sfs::create_directories(copy);
    for (const char* name : {"monitor.sqlite3", "monitor.sqlite3-wal"})
      if (sfs::exists(seen(name))) sfs::copy_file(seen(name), copy / name);
    return copy / "monitor.sqlite3";
  };
  int copies = 0;
  const auto stored = [&] { return judge_state(copy_to(dir.path() / ("seen-" + std::to_string(copies++)))); };
  // The disk is filled only once the server's start has written all it
  // will: every dashboard row summarized (the demo project's are not yet
  // when it starts) and its log copied back and emptied, as an idle server
  // leaves it. A write of its own still under way as the disk fills is
  // refused part-way, and the log space it took stays in the file, where
  // the judge change then fits.
  const auto log_empty = [&] {
    std::error_code absent;
    return sfs::file_size(seen("monitor.sqlite3-wal"), absent) == 0 || absent;
  };
  const auto settled = [&] {
    if (!log_empty()) return false;
    const Json unsummarized = read(copy_to(dir.path() / "settling"),
                                   "SELECT count(*) AS n FROM dashboard_sample WHERE payload IS NULL AND gone=0");
    return unsummarized[0]["n"] == 0 && log_empty();
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60) * slowdown();
  while (!settled() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(settled()) << server->err();
  ASSERT_TRUE(fill(server->pid(), data));
  const Json before = stored();
  EXPECT_EQ(before["payloads"], SAMPLES);
  auto [status, reply] = post_action(server->port(), "judge_config", judge_body(OTHER_JUDGE, "n"));
  EXPECT_EQ(status, 507) << reply << server->err();
  EXPECT_EQ(reply.value("error", ""), DISK_FULL);
  EXPECT_EQ(stored(), before);
  // Room again: the same change goes through.
  sfs::remove(seen_by(server->pid(), data / "fill"));
  std::tie(status, reply) = post_action(server->port(), "judge_config", judge_body(OTHER_JUDGE, "n"));
  EXPECT_EQ(status, 200) << reply;
  EXPECT_EQ(stored()["routed"], std::to_string(OTHER_JUDGE));
}

// SQLite's temporary files are the data directory's: with the system's
// temporary folder full and the data disk with room, a judge change whose
// statement journal outgrows memory still goes through.
TEST(LargeWrites, WithTheTemporaryFolderFullTheJudgeChangeGoesThrough) {
  TempDir dir;
  if (!namespaces_available(dir.path())) GTEST_SKIP() << "no user and mount namespaces here";
  const auto data = dir.path() / "data";
  judged_project(data, SAMPLES, "done");
  auto server = with_full_temporary_folder(data, dir.path() / "tmp");
  ASSERT_TRUE(server->wait_started()) << server->err();
  auto [status, reply] = post_action(server->port(), "judge_config", judge_body(OTHER_JUDGE, "n"));
  EXPECT_EQ(status, 200) << reply << server->err();
  EXPECT_EQ(judge_state(data / "monitor.sqlite3")["routed"], std::to_string(OTHER_JUDGE));
}

}  // namespace
}  // namespace tav::testing
