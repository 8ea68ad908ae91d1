// The 15-second busy time-out of a write scope, waited for in real time.
// CTest labels: slow
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <thread>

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

// Writers of this process queue before SQLite: the same time-out and error
// hold there, and a thread's second write scope does not hang on the queue.
TEST(DbBusy, InProcessWritersGiveUpAfterFifteenSecondsToo) {
  tav::testing::TempDir dir;
  set_root(dir.path());
  {
    Conn setup(database_path());
    setup.executescript("PRAGMA journal_mode=WAL");
  }
  struct Case {
    const char* what;
    bool same_thread;
  } cases[] = {{"behind another thread's scope", false}, {"nested in the thread's own scope", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> held, done;
    std::thread holder([&] {
      db(true, [&](Conn&) {
        held.set_value();
        done.get_future().wait();
      });
    });
    held.get_future().wait();
    bool ran = false;
    auto start = std::chrono::steady_clock::now();
    auto second = [&] {
      try {
        db(true, [&](Conn&) { ran = true; });
        ADD_FAILURE() << "the second scope ran";
      } catch (const OperationalError& e) {
        EXPECT_EQ(e.code & 0xFF, SQLITE_BUSY);
        EXPECT_STREQ(e.what(), "database is locked");
      }
    };
    if (c.same_thread) {
      done.set_value();
      holder.join();
      db(true, [&](Conn&) { second(); });
    } else {
      second();
      done.set_value();
      holder.join();
    }
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ran);
    EXPECT_GE(waited, std::chrono::seconds(14));
    EXPECT_LT(waited, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace tav::db
