// Tests of the connection scope, the JSON-to-SQLite binder and the row and
// input helpers of tav::db.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

using tav::testing::TempDir;

// A fresh data directory holding the base tables and a few test tables.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_root(dir_.path());
    Conn c(database_path());
    c.executescript("PRAGMA journal_mode=WAL");
    c.executescript(SCHEMA);
    c.executescript(
        "CREATE TABLE t(id INTEGER PRIMARY KEY,v,w TEXT UNIQUE);"
        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(x INT REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
    c.close();
  }

  std::int64_t count(const std::string& table) {
    return db(false, [&](Conn& c) { return one(c, "SELECT count(*) AS n FROM " + table)["n"].get<std::int64_t>(); });
  }

  TempDir dir_;
};

// ------------------------------------------------------------------ text

struct TextCase {
  const char* name;
  Json value;
  std::int64_t limit;
  bool required;
  const char* expected;  // the returned text, or the error message
  bool error;
};

TEST(Text, TableOfCases) {
  std::string chinese200;
  for (int i = 0; i < 200; ++i) chinese200 += "中";
  std::string a199(199, 'a');
  const TextCase cases[] = {
      {"null required", nullptr, 200, true, "请填写必填内容", true},
      {"null optional", nullptr, 80, false, "", false},
      {"three spaces", "   ", 200, true, "请填写必填内容", true},
      {"blank optional", " \t\n", 200, false, "", false},
      {"stripped", "  名称 \n", 200, true, "名称", false},
      {"unicode spaces stripped", "\u00a0\u3000abc\u3000", 200, true, "abc", false},
      {"integer", 12, 200, true, "文本长度应在 200 字以内", true},
      {"boolean", true, 200, true, "文本长度应在 200 字以内", true},
      {"list", Json::array({"a"}), 50, true, "文本长度应在 50 字以内", true},
      {"object", Json::object(), 200, false, "文本长度应在 200 字以内", true},
      {"200 code points pass", Json(std::string(200, 'x')), 200, true, nullptr, false},
      {"201 with spaces refused before stripping", Json("  " + a199), 200, true, "文本长度应在 200 字以内", true},
      {"200 chinese pass", Json(chinese200), 200, true, nullptr, false},
      {"201 chinese refused", Json(chinese200 + "中"), 200, true, "文本长度应在 200 字以内", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.error) {
      try {
        text(tc.value, tc.limit, tc.required);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), tc.expected);
      }
    } else {
      std::string expected = tc.expected ? tc.expected : tc.value.get<std::string>();
      EXPECT_EQ(text(tc.value, tc.limit, tc.required), expected);
    }
  }
}

// ------------------------------------------------------------------- num

struct NumCase {
  const char* name;
  Json value;
  std::int64_t low, high;
  std::optional<std::int64_t> expected;  // nullopt: error
  const char* message;
};

TEST(Num, TableOfCases) {
  const char* bad = "数字格式无效";
  const char* range = "数值应在 1 至 30 之间";
  const double inf = std::numeric_limits<double>::infinity();
  const NumCase cases[] = {
      {"text", "12", 1, 30, 12, nullptr},
      {"text with spaces", " 7 ", 1, 30, 7, nullptr},
      {"float truncated", 2.9, 1, 30, 2, nullptr},
      {"negative float toward zero", -2.9, -5, 5, -2, nullptr},
      {"low bound", 1, 1, 30, 1, nullptr},
      {"high bound", 30, 1, 30, 30, nullptr},
      {"below", 0, 1, 30, std::nullopt, range},
      {"above", 31, 1, 30, std::nullopt, range},
      {"decimal text", "2.5", 1, 30, std::nullopt, bad},
      {"empty text", "", 1, 30, std::nullopt, bad},
      {"blank text", "   ", 1, 30, std::nullopt, bad},
      {"null", nullptr, 1, 30, std::nullopt, bad},
      {"list", Json::array({1}), 1, 30, std::nullopt, bad},
      {"object", Json::object(), 1, 30, std::nullopt, bad},
      {"exponent", "1e3", 1, 30, std::nullopt, bad},
      {"hex", "0x10", 1, 30, std::nullopt, bad},
      {"true", true, 0, 1, 1, nullptr},
      {"false", false, 0, 1, 0, nullptr},
      {"underscores", "1_0", 1, 30, 10, nullptr},
      {"double underscore", "1__0", 1, 30, std::nullopt, bad},
      {"full-width digits", "\uff11\uff12", 1, 30, 12, nullptr},
      {"leading zeros and sign", "+007", 1, 30, 7, nullptr},
      {"huge text not wrapped", "18446744073709551617", 1, 30, std::nullopt, range},
      {"huge unsigned", Json(std::uint64_t{18446744073709551615ull}), 1, 30, std::nullopt, range},
      {"huge float", 1e300, 1, 30, std::nullopt, range},
      {"nan", std::nan(""), 1, 30, std::nullopt, bad},
      {"infinity", inf, 1, 30, std::nullopt, bad},
      {"negative infinity", -inf, 1, 30, std::nullopt, bad},
      {"int64 bounds", "9007199254740991", 1, 9007199254740991, 9007199254740991, nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.expected) {
      EXPECT_EQ(num(tc.value, tc.low, tc.high), *tc.expected);
    } else {
      try {
        num(tc.value, tc.low, tc.high);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), tc.message);
      }
    }
  }
}

TEST(Num, RangeMessageWritesNegativeBounds) {
  try {
    num(-10, -5, 5);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "数值应在 -5 至 5 之间");
  }
}

// ------------------------------------------------------------ read, dump

TEST(Read, TableOfCases) {
  struct Case {
    const char* name;
    Json s, dflt, expected;
  };
  const Case cases[] = {
      {"null gives default", nullptr, Json::array(), Json::array()},
      {"empty text gives default", "", Json::object(), Json::object()},
      {"zero gives default", 0, 5, 5},
      {"empty list gives default", Json::array(), "d", "d"},
      {"json null is not the default", "null", 5, nullptr},
      {"object keeps order", R"({"b":1,"a":[2.0,"中"]})", nullptr, Json::parse(R"({"b":1,"a":[2.0,"中"]})")},
      {"number text", "3", nullptr, 3},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(read(tc.s, tc.dflt), tc.expected);
  }
  Json obj = read(R"({"b":1,"a":2})");
  EXPECT_EQ(obj.begin().key(), "b");
  EXPECT_TRUE(read("2.0").is_number_float());
}

TEST(Read, Errors) {
  EXPECT_THROW(read(R"({"a":1)"), ValueError);  // truncated object
  EXPECT_THROW(read("\xef\xbb\xbf{}"), ValueError);
  EXPECT_THROW(read(5), TypeError);
  EXPECT_THROW(read(true), TypeError);
  EXPECT_THROW(read(Json::array({1})), TypeError);
  EXPECT_THROW(read(Json::object({{"a", 1}})), TypeError);
}

TEST(ReadShared, OneValuePerTextAndAChangedTextNeverMeetsTheOld) {
  struct Reader {
    const char* name;
    std::function<std::shared_ptr<const Json>(const Json&)> read;
  } readers[] = {
      {"read_shared", [](const Json& s) { return read_shared(s); }},
      {"read_kept", [](const Json& s) { return read_kept(s); }},
  };
  const std::string first = R"({"questions":[{"id":1,"body":"甲"}]})";
  const std::string changed = R"({"questions":[{"id":1,"body":"乙"}]})";  // same length
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    auto a = r.read(first);
    EXPECT_EQ(a.get(), r.read(first).get()) << "an unchanged text is parsed once";
    auto b = r.read(changed);
    EXPECT_EQ((*b)["questions"][0]["body"], "乙");
    // Pushed out by other texts, the first is parsed again to the same value.
    for (int i = 0; i < 100; ++i) r.read("[" + std::to_string(i) + "]");
    EXPECT_EQ(*r.read(first), *a);
    EXPECT_EQ((*r.read(changed))["questions"][0]["body"], "乙");
    // Falsy columns read as read() reads them.
    EXPECT_TRUE(r.read(nullptr)->is_null());
    EXPECT_TRUE(r.read("")->is_null());
    EXPECT_THROW(r.read(R"({"a":)"), ValueError);
  }
  // A default stands in for a falsy column; a long text is never kept.
  EXPECT_TRUE(read_kept("", Json::object())->is_object());
  const std::string long_text = "[" + std::string(READ_KEPT_TEXT, ' ') + "1]";
  EXPECT_NE(read_kept(long_text).get(), read_kept(long_text).get());
  EXPECT_EQ(*read_kept(long_text), Json::array({1}));
}

TEST(Dump, CompactWithChineseKept) {
  EXPECT_EQ(dump(Json::object({{"名称", 1}})), "{\"名称\":1}");
  EXPECT_EQ(dump(Json::parse(R"({"z":[1,2.0,null,true],"a":"/\"\\"})")), R"({"z":[1,2.0,null,true],"a":"/\"\\"})");
}

TEST(Now, WholeSecondsOfTheWallClock) {
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::int64_t n = now();
  EXPECT_GE(n, before);
  EXPECT_LE(n, before + 2);
}

// ----------------------------------------------------------------- scope

TEST_F(DbTest, WriteScopeCommitsAndReturnsTheBodysResult) {
  std::int64_t id = db(true, [](Conn& c) {
    return c.execute("INSERT INTO t(v,w) VALUES(?,?)", {1, "a"}).lastrowid();
  });
  EXPECT_EQ(id, 1);
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DbTest, BodyErrorRollsBackAndReachesTheCallerUnchanged) {
  struct Marker : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(db(true,
                  [](Conn& c) {
                    c.execute("INSERT INTO t(v,w) VALUES(1,'a')");
                    throw Marker("boom");
                  }),
               Marker);
  EXPECT_EQ(count("t"), 0);
  // The connection was closed and its lock released: a new writer gets in
  // at once.
  auto start = std::chrono::steady_clock::now();
  db(true, [](Conn& c) { c.execute("INSERT INTO t(v,w) VALUES(1,'a')"); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DbTest, ConstraintViolationIsAnIntegrityErrorAndUndoesEarlierWrites) {
  db(true, [](Conn& c) { c.execute("INSERT INTO t(v,w) VALUES(1,'a')"); });
  try {
    db(true, [](Conn& c) {
      c.execute("INSERT INTO t(v,w) VALUES(2,'b')");
      c.execute("INSERT INTO t(v,w) VALUES(3,'a')");
    });
    FAIL();
  } catch (const IntegrityError& e) {
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos);
    EXPECT_EQ(e.code & 0xFF, SQLITE_CONSTRAINT);
  }
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DbTest, AWronglyTypedKeyIsAnIntegrityErrorInEveryRunner) {
  // A rowid given as text or a real is refused by the data it carries, like
  // a constraint, whichever runner sent it.
  const std::function<void(Conn&)> runners[] = {
      [](Conn& c) { c.execute("INSERT INTO t(id,v,w) VALUES(?,1,'x')", {"abc"}); },
      [](Conn& c) { c.executemany("INSERT INTO t(id,v,w) VALUES(?,1,'x')", std::vector<Args>{{Json(1.5)}}); },
      [](Conn& c) { c.executescript("INSERT INTO t(id,v,w) VALUES('abc',1,'x')"); },
  };
  for (const auto& run : runners) {
    try {
      db(true, run);
      FAIL();
    } catch (const IntegrityError& e) {
      EXPECT_EQ(e.code & 0xFF, SQLITE_MISMATCH);
    }
  }
}

TEST_F(DbTest, ForeignKeysAreEnforcedInEveryScope) {
  EXPECT_THROW(db(true,
                  [](Conn& c) {
                    c.execute("INSERT INTO line(p,name) VALUES(99,'x')");
                  }),
               IntegrityError);
}

TEST_F(DbTest, FailingCommitRollsBackAndReportsTheCommitError) {
  // A deferred foreign key is checked only at COMMIT.
  try {
    db(true, [](Conn& c) {
      c.execute("INSERT INTO t(v,w) VALUES(1,'a')");
      c.execute("INSERT INTO child VALUES(42)");
    });
    FAIL();
  } catch (const IntegrityError& e) {
    EXPECT_NE(std::string(e.what()).find("FOREIGN KEY"), std::string::npos);
  }
  EXPECT_EQ(count("t"), 0);
  EXPECT_EQ(count("child"), 0);
}

TEST_F(DbTest, BadStatementIsAnOperationalError) {
  EXPECT_THROW(db(false, [](Conn& c) { c.execute("SELEKT 1"); }), OperationalError);
}

TEST_F(DbTest, ReadScopeSeesOneSnapshot) {
  db(true, [](Conn& c) { c.execute("INSERT INTO t(v,w) VALUES(1,'a')"); });
  db(false, [&](Conn& c) {
    EXPECT_EQ(one(c, "SELECT count(*) AS n FROM t")["n"], 1);
    std::thread writer([] { db(true, [](Conn& w) { w.execute("INSERT INTO t(v,w) VALUES(2,'b')"); }); });
    writer.join();  // a WAL reader neither blocks the writer nor sees it
    EXPECT_EQ(one(c, "SELECT count(*) AS n FROM t")["n"], 1);
  });
  EXPECT_EQ(count("t"), 2);
}

TEST_F(DbTest, SecondWriterWaitsForTheFirst) {
  Conn holder(database_path());
  holder.executescript("BEGIN IMMEDIATE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    holder.executescript("INSERT INTO t(v,w) VALUES(1,'a')");
    holder.commit();
  });
  db(true, [](Conn& c) { c.execute("INSERT INTO t(v,w) VALUES(2,'b')"); });
  release.join();
  EXPECT_EQ(count("t"), 2);
}

TEST_F(DbTest, ScopesReuseIdleConnectionsOfTheSameFileOnly) {
  drain_pool();
  sqlite3* first = db(false, [](Conn& c) { return c.raw(); });
  // The next read scope, on any thread, gets the same connection back,
  // outside any transaction. Write scopes have a handle of their own, the
  // same one on every thread, with the pragmas and a larger page cache.
  sqlite3* writer = nullptr;
  std::thread([&] {
    EXPECT_EQ(db(false, [](Conn& c) { return c.raw(); }), first);
    writer = db(true, [&](Conn& c) {
      EXPECT_EQ(one(c, "PRAGMA foreign_keys")["foreign_keys"], 1);
      EXPECT_EQ(one(c, "PRAGMA busy_timeout")["timeout"], 15000);
      EXPECT_EQ(one(c, "PRAGMA cache_size")["cache_size"], -32768);
      c.execute("INSERT INTO t(v,w) VALUES(1,'a')");
      return c.raw();
    });
  }).join();
  EXPECT_NE(writer, first);
  // A failed scope rolls back and still leaves a clean connection.
  EXPECT_THROW(db(true, [&](Conn& c) {
                 EXPECT_EQ(c.raw(), writer);
                 c.execute("INSERT INTO t(v,w) VALUES(2,'b')");
                 throw ValueError("stop");
               }),
               ValueError);
  db(false, [&](Conn& outer) {
    EXPECT_EQ(outer.raw(), first);
    EXPECT_EQ(one(outer, "SELECT count(*) AS n FROM t")["n"], 1);
    // Two scopes open at once get two connections; a write scope beside an
    // open read scope still gets the write handle.
    db(false, [&](Conn& inner) { EXPECT_NE(inner.raw(), outer.raw()); });
    db(true, [&](Conn& inner) { EXPECT_EQ(inner.raw(), writer); });
  });
  // A database file replaced behind the pool's back is opened afresh, by
  // readers and writers alike.
  std::filesystem::rename(database_path(), dir_.path() / "old.sqlite3");
  std::filesystem::remove(dir_.path() / "monitor.sqlite3-wal");
  std::filesystem::remove(dir_.path() / "monitor.sqlite3-shm");
  {
    Conn c(database_path());
    c.executescript("CREATE TABLE fresh(x)");
    c.close();
  }
  db(false, [&](Conn& c) {
    EXPECT_EQ(one(c, "SELECT count(*) AS n FROM sqlite_master WHERE name='fresh'")["n"], 1);
  });
  db(true, [&](Conn& c) { c.execute("INSERT INTO fresh VALUES(1)"); });
  EXPECT_EQ(db(false, [](Conn& c) { return one(c, "SELECT count(*) AS n FROM fresh")["n"]; }), 1);
}

// The statements a connection has prepared, and whether any is mid-run.
struct Prepared {
  int count = 0;
  bool busy = false;
};
Prepared prepared(sqlite3* h) {
  Prepared p;
  for (sqlite3_stmt* st = sqlite3_next_stmt(h, nullptr); st; st = sqlite3_next_stmt(h, st)) {
    ++p.count;
    p.busy = p.busy || sqlite3_stmt_busy(st);
  }
  return p;
}

TEST_F(DbTest, StatementsArePreparedOncePerConnectionAndGivenBackIdle) {
  drain_pool();
  const char* insert = "INSERT INTO t(v,w) VALUES(?,?)";
  sqlite3* h = db(true, [&](Conn& c) {
    c.execute(insert, {1, "a"});
    c.execute(insert, {2, "b"});
    // Left mid-result: the next scope must not find it holding a snapshot.
    one(c, "SELECT * FROM t ORDER BY id");
    return c.raw();
  });
  Prepared after_first = prepared(h);
  EXPECT_FALSE(after_first.busy);
  db(true, [&](Conn& c) {
    ASSERT_EQ(c.raw(), h);
    // A statement that failed, or whose binding failed halfway, is usable
    // again with nothing of the earlier values.
    EXPECT_THROW(c.execute(insert, {3, "a"}), IntegrityError);
    EXPECT_THROW(c.execute(insert, {4, Json::array()}), ValueError);
    c.execute(insert, {5, "c"});
    EXPECT_EQ(one(c, "SELECT v FROM t WHERE w='c'")["v"], 5);
    // The same text twice at once: two statements, each with its own rows.
    Cursor outer = c.execute("SELECT v FROM t ORDER BY id");
    ASSERT_TRUE(outer.next());
    EXPECT_EQ(c.execute("SELECT v FROM t ORDER BY id").fetchall().size(), 3u);
    ASSERT_TRUE(outer.next());
    EXPECT_EQ(outer[0], 2);
  });
  EXPECT_FALSE(prepared(h).busy);
  // Only the two texts new in the second scope were added: the rest (BEGIN
  // IMMEDIATE and COMMIT included) came prepared from the first.
  EXPECT_EQ(prepared(h).count, after_first.count + 2);
}

TEST_F(DbTest, ReusedStatementsFollowSchemaChangesAndClosingFinalizesThem) {
  drain_pool();
  const char* all = "SELECT * FROM t";
  db(true, [&](Conn& c) { c.execute("INSERT INTO t(v,w) VALUES(1,'a')"); });
  EXPECT_EQ(db(false, [&](Conn& c) { return c.execute(all).names(); }), (std::vector<std::string>{"id", "v", "w"}));
  {
    Conn other(database_path());
    other.executescript("ALTER TABLE t ADD COLUMN z DEFAULT 7");
    other.close();
  }
  db(false, [&](Conn& c) {
    Json rows_now = rows(c, all);
    ASSERT_EQ(rows_now.size(), 1u);
    EXPECT_EQ(dump(rows_now[0]), R"({"id":1,"v":1,"w":"a","z":7})");
  });
  // A connection with statements kept closes without complaint.
  Conn c(database_path());
  c.execute(all).fetchall();
  EXPECT_NO_THROW(c.close());
}

TEST_F(DbTest, TheLogIsCheckpointedAfterCommitsOnceItPassesAThousandPages) {
  // About 3,000 pages in 30 scopes: without checkpoints the log would hold
  // them all; checkpointed, writers start it over and it stays near 1,000.
  const std::string blob(4000, 'x');
  for (int k = 0; k < 30; ++k) {
    db(true, [&](Conn& c) {
      for (int i = 0; i < 100; ++i) c.execute("INSERT INTO t(v) VALUES(?)", {blob});
    });
  }
  auto log_pages = std::filesystem::file_size(dir_.path() / "monitor.sqlite3-wal") / 4096;
  EXPECT_LT(log_pages, 1600u);
  EXPECT_EQ(count("t"), 3000);
}

TEST_F(DbTest, ACheckpointRunsPerThousandPagesAddedWhetherOrNotTheLogStartsOver) {
  // 300 scopes of about ten pages each. A reader that keeps its snapshot
  // keeps the log from starting over, so it grows past 1,000 pages and
  // stays there; a checkpoint at every commit beyond that point would run
  // some 200 times.
  const std::string blob(4000, 'x');
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "a reader keeps the log" : "the log starts over");
    Conn reader(database_path());
    if (pinned) {
      reader.executescript("BEGIN");
      reader.execute("SELECT count(*) FROM t").fetchall();
    }
    std::size_t before = detail::checkpoints_run();
    for (int k = 0; k < 300; ++k) {
      db(true, [&](Conn& c) {
        for (int i = 0; i < 10; ++i) c.execute("INSERT INTO t(v) VALUES(?)", {blob});
      });
    }
    std::size_t ran = detail::checkpoints_run() - before;
    EXPECT_GE(ran, 1u);
    EXPECT_LE(ran, 4u);
    if (pinned) reader.executescript("COMMIT");
    reader.close();
  }
  EXPECT_EQ(count("t"), 6000);
}

TEST_F(DbTest, BusyWritersAndAPollingReaderKeepTheLogBounded) {
  // Four writer threads, each commit about ten pages, with no pause between
  // scopes, and a reader in short snapshots throughout: some 80 MiB written
  // in all. A checkpoint run after the mutex is given back never catches up
  // with the next writer, and the log held everything.
  const std::string blob(4000, 'x');
  const auto log = dir_.path() / "monitor.sqlite3-wal";
  std::atomic<bool> writing = true;
  std::uintmax_t longest = 0;
  std::thread reader([&] {
    while (writing) {
      db(false, [&](Conn& c) { c.execute("SELECT max(id) FROM t").fetchall(); });
      std::error_code ec;
      longest = std::max(longest, std::filesystem::file_size(log, ec));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int k = 0; k < 500; ++k) {
        db(true, [&](Conn& c) {
          for (int i = 0; i < 10; ++i) c.execute("INSERT INTO t(v) VALUES(?)", {blob});
        });
      }
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();
  EXPECT_LT(longest, 56u << 20);
  EXPECT_LT(std::filesystem::file_size(log), 56u << 20);
  EXPECT_EQ(count("t"), 20000);
}

TEST_F(DbTest, WritersOfOneProcessTakeTurnsWithoutLockErrors) {
  constexpr int THREADS = 6, SCOPES = 40;
  std::atomic<int> failures = 0;
  std::vector<std::thread> writers;
  for (int i = 0; i < THREADS; ++i) {
    writers.emplace_back([&] {
      for (int k = 0; k < SCOPES; ++k) {
        try {
          db(true, [](Conn& c) {
            std::int64_t next = one(c, "SELECT coalesce(max(v),0)+1 AS n FROM t")["n"].get<std::int64_t>();
            c.execute("INSERT INTO t(v) VALUES(?)", {next});
          });
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  // Each scope saw the one before it: the values are 1..n without repeats.
  EXPECT_EQ(db(false, [](Conn& c) { return dump(one(c, "SELECT count(DISTINCT v) AS d,max(v) AS m FROM t")); }),
            R"({"d":240,"m":240})");
}

// One statement whose trigger rewrites rows keeps a statement journal that
// SQLite holds in memory up to a threshold and then moves to its file in one
// write: journals from a few pages to megabytes, either side of that
// threshold, must commit alike (the system library fails a move whose one
// write passes 128 KiB, as full).
TEST_F(DbTest, AStatementRewritingRowsThroughATriggerCommitsAtAnyJournalSize) {
  for (int n : {4, 14, 15, 16, 17, 30, 31, 32, 33, 60, 1500}) {
    SCOPED_TRACE(n);
    db(true, [n](Conn& c) {
      c.executescript(
          "DROP TRIGGER IF EXISTS t_copy; DROP TABLE IF EXISTS copy; DELETE FROM t;"
          "CREATE TABLE copy(id INTEGER PRIMARY KEY,body BLOB);"
          "CREATE TRIGGER t_copy AFTER UPDATE ON t BEGIN INSERT OR REPLACE INTO copy VALUES(NEW.id,NEW.w); END;");
      c.execute(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?)"
          " INSERT INTO t(id,v,w) SELECT i,0,hex(randomblob(2000)) FROM n",
          {n});
      c.executescript("INSERT INTO copy SELECT id,w FROM t;");
    });
    EXPECT_EQ(db(true, [](Conn& c) { return c.execute("UPDATE t SET v=1,w=hex(randomblob(2000))").rowcount(); }), n);
    EXPECT_EQ(
        db(false, [](Conn& c) { return one(c, "SELECT count(*) AS n FROM t JOIN copy USING(id) WHERE copy.body=t.w")["n"]; }),
        n);
  }
}

TEST_F(DbTest, WaitingWritersAreServedInTheOrderTheyCame) {
  // Writers queue one after another behind a holder, which then ends its
  // scope and at once asks for another: each is served in the order it
  // came, and the holder's second scope comes after all of them.
  constexpr int WAITERS = 4;
  std::promise<void> held, release;
  std::thread holder([&] {
    db(true, [&](Conn&) {
      held.set_value();
      release.get_future().wait();
    });
    db(true, [](Conn& c) { c.execute("INSERT INTO t(v) VALUES(99)"); });
  });
  held.get_future().wait();
  std::vector<std::thread> waiters;
  for (int i = 0; i < WAITERS; ++i) {
    waiters.emplace_back([i] { db(true, [i](Conn& c) { c.execute("INSERT INTO t(v) VALUES(?)", {i}); }); });
    while (detail::writers_waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
  }
  release.set_value();
  holder.join();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(db(false, [](Conn& c) { return dump(one(c, "SELECT group_concat(v,',') AS o FROM (SELECT v FROM t ORDER BY id)")); }),
            R"({"o":"0,1,2,3,99"})");
}

// ------------------------------------------------------------ one, rows

TEST_F(DbTest, OneTakesTheFirstRowOrRefuses) {
  db(true, [](Conn& c) {
    c.execute("INSERT INTO t(v,w) VALUES(1,'a')");
    c.execute("INSERT INTO t(v,w) VALUES(2,'b')");
    EXPECT_EQ(one(c, "SELECT v FROM t ORDER BY id")["v"], 1);
    try {
      one(c, "SELECT * FROM t WHERE id=?", {99});
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "记录不存在或不属于当前项目");
    }
  });
}

TEST_F(DbTest, RowsKeepColumnOrderStorageClassAndTheFirstOfDuplicateNames) {
  db(true, [](Conn& c) {
    EXPECT_EQ(rows(c, "SELECT * FROM t"), Json::array());
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {1, "a"});
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {1.0, "b"});
    Json got = rows(c, "SELECT t.id, x.id, t.v AS value, x.w FROM t JOIN t x ON x.id=3-t.id ORDER BY t.id");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(dump(got[0]), R"({"id":1,"value":1,"w":"b"})");
    EXPECT_EQ(dump(got[1]), R"({"id":2,"value":1.0,"w":"a"})");
    EXPECT_TRUE(got[0]["value"].is_number_integer());
    EXPECT_TRUE(got[1]["value"].is_number_float());
  });
}

TEST_F(DbTest, CursorReadsByPositionAndNameAndReportsChanges) {
  db(true, [](Conn& c) {
    Cursor ins = c.execute("INSERT INTO t(v,w) VALUES(?,?)", {Json::binary({1, 2, 0}), "x"});
    EXPECT_EQ(ins.lastrowid(), 1);
    EXPECT_EQ(ins.rowcount(), 1);
    c.executemany("INSERT INTO t(v,w) VALUES(?,?)", {{2, "y"}, {3, "z"}});
    EXPECT_EQ(c.execute("UPDATE t SET v=v WHERE id>1").rowcount(), 2);
    Cursor cur = c.execute("SELECT id, v, w, w AS w2 FROM t ORDER BY id");
    ASSERT_TRUE(cur.next());
    EXPECT_EQ(cur[0], 1);
    EXPECT_EQ(cur["w"], "x");
    EXPECT_TRUE(cur["v"].is_binary());
    EXPECT_EQ(cur["v"].get_binary().size(), 3u);
    EXPECT_THROW(cur["missing"], KeyError);
    EXPECT_THROW(cur[9], IndexError);
    auto second = cur.fetchone();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["id"], 2);
    Json rest = cur.fetchall();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["w2"], "z");
    EXPECT_FALSE(cur.next());
    EXPECT_THROW(c.execute("SELECT 1; SELECT 2"), OperationalError);
    EXPECT_THROW(c.execute("SELECT 1; SELEKT"), OperationalError);
    EXPECT_EQ(c.execute("SELECT 1; -- a note\n")[0], 1);
  });
}

TEST_F(DbTest, SavepointsAreOrdinaryStatements) {
  db(true, [](Conn& c) {
    c.execute("INSERT INTO t(v,w) VALUES(1,'a')");
    c.execute("SAVEPOINT s1");
    c.execute("INSERT INTO t(v,w) VALUES(2,'b')");
    c.execute("ROLLBACK TO s1");
    c.execute("RELEASE s1");
  });
  EXPECT_EQ(count("t"), 1);
}

// ---------------------------------------------------------------- binder

TEST_F(DbTest, BinderMapsJsonValuesToSqliteTypes) {
  db(true, [](Conn& c) {
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {true, "1"});
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {false, "2"});
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {nullptr, "3"});
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {2.5, "4"});
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {Json(std::int64_t{-9007199254740993}), "5"});
    c.execute("INSERT INTO t(v,w) VALUES(?,?)", {"中文", "6"});
    Json got = rows(c, "SELECT v, typeof(v) AS k FROM t ORDER BY id");
    EXPECT_EQ(dump(got),
              R"([{"v":1,"k":"integer"},{"v":0,"k":"integer"},{"v":null,"k":"null"},{"v":2.5,"k":"real"},)"
              R"({"v":-9007199254740993,"k":"integer"},{"v":"中文","k":"text"}])");
  });
}

TEST_F(DbTest, BinderRefusesArraysObjectsAndOversizedIntegersBeforeSending) {
  for (const Json& bad : {Json::array({1}), Json::object({{"a", 1}}), Json(std::uint64_t{1} << 63)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(db(true, [&](Conn& c) { c.execute("INSERT INTO t(v,w) VALUES(?,'x')", {bad}); }), ValueError);
  }
  EXPECT_EQ(count("t"), 0);
  EXPECT_THROW(db(false, [](Conn& c) { c.execute("SELECT ?", {1, 2}); }), OperationalError);
}

// -------------------------------------------------------------- writable

TEST_F(DbTest, WritableRefusesTheDemoProjectAndMissingIds) {
  db(true, [](Conn& c) {
    c.execute("INSERT INTO project(id,name,brand,demo,created) VALUES(1,'演示','b',1,5)");
    c.execute("INSERT INTO project(id,name,brand,created) VALUES(2,'我的','b',6)");
    try {
      writable(c, 1);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "演示项目为只读，请创建自己的监控项目");
    }
    try {
      writable(c, 3);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "记录不存在或不属于当前项目");
    }
    EXPECT_EQ(dump(writable(c, 2)),
              R"({"id":2,"name":"我的","brand":"b","demo":0,"judge":null,"judge_model":"","created":6})");
  });
}

}  // namespace
}  // namespace tav::db
