// The 15-second busy time-out of a write scope, waited for in real time.
// CTest labels: slow
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

TEST(DbBusy, WriterGivesUpAfterFifteenSecondsWithoutRunningTheBody) {
  tav::testing::TempDir dir;
  set_root(dir.path());
  Conn holder(database_path());
  holder.executescript("PRAGMA journal_mode=WAL");
  holder.executescript("BEGIN IMMEDIATE");
  bool ran = false;
  auto start = std::chrono::steady_clock::now();
  try {
    db(true, [&](Conn&) { ran = true; });
    FAIL();
  } catch (const OperationalError& e) {
    EXPECT_EQ(e.code & 0xFF, SQLITE_BUSY);
  }
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(ran);
  EXPECT_GE(waited, std::chrono::seconds(14));
  EXPECT_LT(waited, std::chrono::seconds(30));
  holder.rollback();
}

}  // namespace
}  // namespace tav::db
