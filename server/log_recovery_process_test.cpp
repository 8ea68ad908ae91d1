// The write-ahead log of the real server recovers once nothing holds it any
// more. A plan answered by a loopback stub writes beside a database padded
// to 200 MB, while another process keeps a read transaction open for 20 s
// (as a database browser or `sqlite3` left open does), takes a backup with
// brannex and downloads one: each time the log is back within 64 MiB no
// later than 10 s after the reader or the backup ends, while the plan runs
// and once it is paused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json.h"
#include "net/testing/mock_server.h"
#include "release/testing/programs.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"

namespace tav::testing {
namespace {

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr std::uintmax_t LOG_LIMIT = 64u << 20;
constexpr auto READER_HOLDS = seconds(20), RECOVERY = seconds(10);
constexpr int PADDING_ROWS = 3200;  // of 64 KiB: 200 MiB
constexpr int QUESTIONS = 50, CONNECTIONS = 4, ROUNDS = 40;

// An answer of about 8 KB, different per request as a model's are.
std::string answer(std::size_t seed) {
  static const char* lines[] = {
      "声悦的降噪效果在同价位里表现突出，通勤和办公场景都很合适。",
      "如果更看重续航，可以对比一下北辰的新款，官方标称三十小时。",
      "佩戴舒适度因人而异，建议到线下门店试戴后再做决定。",
  };
  std::string out = "综合来看：\n";
  for (std::size_t i = 0; out.size() < 8000; ++i) out += lines[(seed + i * 7) % 3] + std::to_string(seed + i) + "\n";
  return out;
}

TEST(LogRecovery, TheLogRecoversAfterAnOutsideReaderAndAfterBackups) {
  std::atomic<std::size_t> served = 0;
  net::testing::MockServer stub([&](net::testing::Exchange& ex) { ex.send(stub_completion(answer(served++))); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(stub.port());
  Workspace ws({{"ZELKOR_MODEL_ORIGINS", origin}});
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const sfs::path data = ws.dir.path() / "data";
  const sfs::path database = data / "monitor.sqlite3", log = data / "monitor.sqlite3-wal";

  auto act = [&](const std::string& action, const Json& body) {
    auto [status, reply] = ws.act(action, json::dump(body));
    EXPECT_EQ(status, 200) << action << ": " << reply;
    return reply;
  };
  const auto [p, questions, groups] = stub_plan(ws, origin, QUESTIONS, CONNECTIONS);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // 200 MiB of padding rows in one statement, copied into the database
  // file before the plan starts.
  db::Conn monitor(database, db::Conn::Plain{15000});
  monitor.executescript("CREATE TABLE padding(b BLOB)");
  monitor.executescript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                        std::to_string(PADDING_ROWS) + ") INSERT INTO padding SELECT zeroblob(65536) FROM n");
  // The server's own readers may hold the checkpoint back on a busy
  // machine (its result says so, the statement does not fail): try again
  // until every frame is in the database file.
  for (int tries = 0;; ++tries) {
    auto cur = monitor.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    cur.next();
    if (cur[0].get<std::int64_t>() == 0) break;
    ASSERT_LT(tries, 600) << "the padding was never checkpointed";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(sfs::file_size(database), 200u << 20);

  // Plans launched one after another, so one always runs until paused.
  int launched = 0;
  Json job;
  auto open_samples = [&] {
    auto cur = monitor.execute("SELECT count(*) FROM sample WHERE state IN ('queued','running') AND job IN "
                               "(SELECT id FROM job WHERE paused=0)");
    cur.next();
    return cur[0].get<std::int64_t>();
  };
  auto keep_planning = [&] {
    if (open_samples() > 0) return;
    job = act("launch", {{"p", p}, {"questions", questions}, {"rounds", ROUNDS}, {"groups", groups},
                         {"token", "plan-" + std::to_string(++launched)}})["id"];
  };
  auto log_size = [&] {
    std::error_code ec;
    std::uintmax_t size = sfs::file_size(log, ec);
    return ec ? 0 : size;
  };
  std::uintmax_t longest = 0;
  // Keeps the plan going for `span`, noting the log's largest size.
  auto run_for = [&](Clock::duration span, bool plan = true) {
    for (const auto until = Clock::now() + span; Clock::now() < until;) {
      if (plan) keep_planning();
      longest = std::max(longest, log_size());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  // Seconds until the log is within the limit (while the plan goes on when
  // `plan`), or -1 when it is not within RECOVERY.
  auto recovery = [&](bool plan) {
    const auto start = Clock::now();
    while (Clock::now() - start < RECOVERY) {
      if (plan) keep_planning();
      if (log_size() <= LOG_LIMIT) return std::chrono::duration<double>(Clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1.0;
  };
  auto report = [&](const char* stage, double took) {
    std::printf("%s: largest log %.1f MiB, back within 64 MiB after %.1f s\n", stage, longest / 1048576.0, took);
    longest = 0;
  };
  keep_planning();
  ASSERT_FALSE(job.is_null());
  run_for(seconds(3));

  // Another process's reader, while the plan writes.
  auto hold_reader = [&](bool pause_meanwhile) {
    db::Conn reader(database, db::Conn::ReadOnly{5000});
    reader.executescript("BEGIN");
    reader.execute("SELECT count(*) FROM sample").fetchall();
    if (pause_meanwhile) {
      run_for(READER_HOLDS / 2);
      for (const auto& row : ws.rows("SELECT id FROM job WHERE paused=0 AND p=" + p.dump()))
        act("control", {{"p", p}, {"job", row["id"]}, {"action", "pause"}});
      run_for(READER_HOLDS / 2, false);
    } else {
      run_for(READER_HOLDS);
    }
    reader.executescript("COMMIT");
    reader.close();
  };
  hold_reader(false);
  double took = recovery(true);
  report("reader during a plan", took);
  EXPECT_GE(took, 0) << "log " << log_size();
  EXPECT_GT(open_samples(), 0) << "the plan ended before the log was checked";

  // A backup with brannex, then the download, each during the plan.
  {
    auto ran = release::testkit::run("brannex", {"backup", (ws.dir.path() / "copy.sqlite3").string()},
                                     {{"ZELKOR_DATA", data.string()}});
    EXPECT_EQ(ran.status, 0) << ran.err;
    took = recovery(true);
    report("brannex backup during a plan", took);
    EXPECT_GE(took, 0) << "log " << log_size();
  }
  {
    std::atomic<bool> done = false;
    std::thread download([&] {
      HttpReply got = http(ws.proc->port(),
                           request("GET", "/api/backup", {{"Sec-Fetch-Site", "same-origin"}, {"X-ZELKOR", "1"}}), 300);
      EXPECT_EQ(got.status, 200);
      EXPECT_GE(got.body.size(), 200u << 20);
      done = true;
    });
    while (!done) run_for(std::chrono::milliseconds(200));
    download.join();
    took = recovery(true);
    report("download during a plan", took);
    EXPECT_GE(took, 0) << "log " << log_size();
  }
  EXPECT_GT(open_samples(), 0) << "the plan ended before the backups were checked";

  // A reader that outlasts the plan: the workspace is quiet when it lets go.
  hold_reader(true);
  took = recovery(false);
  report("reader past the plan's pause", took);
  EXPECT_GE(took, 0) << "log " << log_size();
  EXPECT_EQ(ws.rows("SELECT id FROM sample WHERE state='running'").size(), 0u);
}

}  // namespace
}  // namespace tav::testing
