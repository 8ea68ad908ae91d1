// Tests of the write-ahead log's recovery: once a reader that held the log
// back has gone, the log starts over again under busy writers, a quiet
// workspace's log is emptied, and recover_log empties it at once unless a
// reader still uses it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "store/db.h"
#include "store/log.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

using tav::testing::TempDir;
using Clock = std::chrono::steady_clock;

class LogPaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_root(dir_.path());
    Conn c(database_path());
    c.executescript("PRAGMA journal_mode=WAL");
    c.executescript("CREATE TABLE t(id INTEGER PRIMARY KEY,v)");
    c.close();
  }

  // `scopes` write scopes of about ten pages each.
  void write(int scopes) {
    const std::string blob(4000, 'x');
    for (int k = 0; k < scopes; ++k)
      db(true, [&](Conn& c) {
        for (int i = 0; i < 10; ++i) c.execute("INSERT INTO t(v) VALUES(?)", {blob});
      });
  }

  std::uintmax_t log_size() {
    std::error_code ec;
    auto size = std::filesystem::file_size(dir_.path() / "monitor.sqlite3-wal", ec);
    return ec ? 0 : size;
  }

  std::int64_t rows() {
    return db(false, [&](Conn& c) { return one(c, "SELECT count(*) AS n FROM t")["n"].get<std::int64_t>(); });
  }

  TempDir dir_;
};

TEST_F(LogPaceTest, AReaderThatLetGoNoLongerHoldsTheLogBack) {
  // The reader keeps its snapshot while the log grows past 60 MiB: every
  // RESTART tried meanwhile gives up and the wait before the next one
  // doubles, to some 16,000 pages by then. Once the reader has gone the log
  // must start over within the next few thousand pages, not after 16,000.
  Conn reader(database_path());
  reader.executescript("BEGIN");
  reader.execute("SELECT count(*) FROM t").fetchall();
  while (log_size() < (60u << 20)) write(20);
  reader.executescript("COMMIT");
  reader.close();
  std::uintmax_t pinned = log_size();
  write(300);  // about 3,000 pages, 12 MiB
  EXPECT_LT(log_size(), 32u << 20) << "the log held " << pinned << " bytes while the reader kept it";
  EXPECT_GT(rows(), 0);
}

TEST_F(LogPaceTest, RecoverLogEmptiesTheLogUnlessAReaderStillUsesIt) {
  write(100);
  const std::int64_t stored = rows();
  ASSERT_GT(log_size(), 0u);
  for (bool older : {true, false}) {
    SCOPED_TRACE(older ? "the reader keeps older pages" : "the reader reads the whole log");
    Conn reader(database_path());
    reader.executescript("BEGIN");
    reader.execute("SELECT count(*) FROM t").fetchall();
    if (older) write(10);
    std::uintmax_t before = log_size();
    EXPECT_FALSE(recover_log(database_path()));
    EXPECT_EQ(log_size(), before);
    reader.executescript("COMMIT");
    reader.close();
  }
  EXPECT_TRUE(recover_log(database_path()));
  EXPECT_EQ(log_size(), 0u);
  EXPECT_EQ(rows(), stored + 100);
  // An empty log, and a database that is not there: nothing to do, nothing made.
  EXPECT_TRUE(recover_log(database_path()));
  EXPECT_FALSE(recover_log(dir_.path() / "missing.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing.sqlite3"));
}

TEST_F(LogPaceTest, TheKeeperEmptiesTheLogOfAQuietWorkspace) {
  StopEvent stop;
  std::thread keeper([&] { keep_log(stop); });
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    write(100);
    ASSERT_GT(log_size(), 0u);
    const auto deadline = Clock::now() + std::chrono::duration<double>(QUIET_SECONDS + 4);
    while (log_size() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log_size(), 0u);
  }
  stop.set();
  keeper.join();
  EXPECT_EQ(rows(), 2000);
}

}  // namespace
}  // namespace tav::db
