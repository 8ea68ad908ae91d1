// Tests of the credential store: reading and caching credentials.json, its
// one written layout, direct key saves, the staged commit together with
// database rows, recovery of every on-disk state a crash can leave, and
// child processes killed at each step of a key change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "store/credentials.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

using tav::testing::TempDir;

// Fixture that gives each test its own ROOT inside a fresh temporary directory, with initialize()
// run as at start-up. Its helpers write and read the files and rows directly, not through the
// store, so a test can set up any on-disk state and check the exact bytes left behind.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "data";
    set_root(root_);
    initialize();
  }
  void TearDown() override { detail::set_test_hook(nullptr); }

  std::filesystem::path keys_path() const { return root_ / "credentials.json"; }
  // The stream is a temporary, so it is flushed and closed by the end of the statement and the
  // bytes are there for the next read.
  void put_keys(const std::string& bytes) { std::ofstream(keys_path(), std::ios::binary) << bytes; }
  std::string keys_text() { return fs::read_file(keys_path()); }

  // Names in ROOT that hold a copy of the keys besides credentials.json.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_)) {
      std::string n = e.path().filename().string();
      // rfind with position 0 is a prefix test. The dash matters: credentials.json has a dot there
      // and is not counted.
      if (n.rfind("credentials-", 0) == 0) out.push_back(n);
    }
    return out;
  }
  // 32 characters match the hex form of the 16 random bytes in a real stage name.
  std::string stage_name(char fill) { return "credentials-stage-" + std::string(32, fill) + ".pending"; }
  // The fixed id 1 keeps the table at one row, so a later call replaces the name instead of adding
  // a second one.
  void commit_row(const std::string& name) {
    Conn c(database_path());
    c.execute("INSERT OR REPLACE INTO credential_commit(id,filename) VALUES(1,?)", {name});
  }
  std::int64_t accounts() {
    Conn c(database_path());
    return one(c, "SELECT count(*) AS n FROM account")["n"].get<std::int64_t>();
  }
  static void add_account(Conn& c, std::int64_t id) {
    c.execute("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(?,'n','deepseek','','[]','{}','{}')",
              {id});
  }

  TempDir dir_;
  std::filesystem::path root_;
};

// Checks the exact message as well as the type. An error of another type leaves this function and
// fails the test.
template <class F>
void expect_value_error(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// ------------------------------------------------------------------ reads

TEST_F(CredentialsTest, MissingFileIsAnEmptyMapAndStaysMissing) {
  EXPECT_EQ(secrets(), Json::object());
  EXPECT_FALSE(std::filesystem::exists(keys_path()));
}

TEST_F(CredentialsTest, ValidFilesKeepNamesAndOrderExactly) {
  put_keys("{}");
  EXPECT_EQ(secrets(), Json::object());
  put_keys("{\n  \"12\": \"k\",\n \"007\": \"\", \"\uff13\": \"x\", \"1\": \"\u00e9\"}");
  EXPECT_EQ(secrets().dump(), R"({"12":"k","007":"","３":"x","1":"é"})");
}

TEST_F(CredentialsTest, AnyBadContentIsOneErrorAndNoPartialMap) {
  // Between them these reach the different checks of parse_map: not UTF-8, not JSON, not an
  // object, a name with a non-digit or no character, a value that is not a string. One bad member
  // among good ones rejects the whole map.
  const std::string bad[] = {
      "[]", "5", "\"x\"", "null", R"({"1": 5})", R"({"a": "k"})", R"({"+1": "k"})", R"({"": "k"})",
      R"({"1": "k", "2": null})", "{\"1\": \"\xff\"}", "\xef\xbb\xbf{}", R"({"1": "k")", "", R"({"1.0": "k"})",
  };
  for (const auto& bytes : bad) {
    SCOPED_TRACE(bytes);
    put_keys(bytes);
    expect_value_error([] { secrets(); }, "连接密钥文件无法读取。请从备份恢复 credentials.json，再保存密钥。");
    try {
      // expect_value_error also accepts the base ValueError, so the exact type is checked by a
      // second call. That call fails again because a failed parse empties the cache.
      secrets();
    } catch (const CredentialsError&) {
      continue;
    }
    ADD_FAILURE() << "not a CredentialsError";
  }
  put_keys(R"({"1": "ok"})");
  EXPECT_EQ(secrets()["1"], "ok");
}

TEST_F(CredentialsTest, CallersGetTheirOwnCopy) {
  put_keys(R"({"1": "a"})");
  Json m = secrets();
  // The next secrets() is answered from the cache, so a change that leaked into the cached map
  // would show there.
  m["1"] = "changed";
  m["2"] = "added";
  EXPECT_EQ(secrets().dump(), R"({"1":"a"})");
}

TEST_F(CredentialsTest, CacheIsKeyedByModificationTimeAndSize) {
  put_keys(R"({"1": "aaaa"})");
  EXPECT_EQ(secrets()["1"], "aaaa");
  struct stat st {};
  ASSERT_EQ(::stat(keys_path().c_str(), &st), 0);
  put_keys(R"({"1": "bbbb"})");  // same size, time put back: not noticed
  // utimensat takes the access time first, then the modification time. Both go back with their
  // nanoseconds, because the cache compares the full nanosecond value.
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, keys_path().c_str(), times, 0), 0);
  EXPECT_EQ(secrets()["1"], "aaaa");
  // A write to another file leaves the cache alone.
  write_keys(root_ / "copy.json", Json::object({{"9", "z"}}));
  // The file already holds "bbbb", so seeing "aaaa" proves that write_keys left the cache in place
  // for a different path.
  EXPECT_EQ(secrets()["1"], "aaaa");
  put_keys(R"({"1": "ccccc"})");  // new size
  EXPECT_EQ(secrets()["1"], "ccccc");
}

// ----------------------------------------------------------------- writes

TEST_F(CredentialsTest, WrittenLayoutIsOneAsciiLine) {
  Json m = Json::object({{"1", "a\"b\\\n\t"}, {"2", "caf\u00e9 \U0001F600"}});
  write_keys(keys_path(), m);
  EXPECT_EQ(keys_text(), "{\"1\": \"a\\\"b\\\\\\n\\t\", \"2\": \"caf\\u00e9 \\ud83d\\ude00\"}");
  EXPECT_EQ(secrets(), m);
  struct stat st {};
  ASSERT_EQ(::stat(keys_path().c_str(), &st), 0);
  // The mask drops the file-type bits. The mode is that of the temporary file, which rename
  // carries over to the target.
  EXPECT_EQ(st.st_mode & 07777, 0600);
  write_keys(keys_path(), Json::object());
  EXPECT_EQ(keys_text(), "{}");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, FailedRenameLeavesNoTemporaryFileAndTheTargetUnchanged) {
  // A file cannot be renamed onto a directory, so write_keys fails at its last step before the
  // target changes, when the temporary file is fully written and has to be removed.
  std::filesystem::create_directories(root_ / "blocked" / "inside");
  EXPECT_THROW(write_keys(root_ / "blocked", Json::object({{"1", "k"}})), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "blocked" / "inside"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, SaveSecretChecksTheKeyAndKeepsOtherMembers) {
  put_keys("not json");
  save_secret(7, "");  // nothing, not even a read
  save_secret(7, nullptr);
  EXPECT_EQ(keys_text(), "not json");
  put_keys(R"({"3": "c", "7": "old", "1": "a"})");
  // Three spaces are not falsy, so this gets past the early return and is refused by text()
  // instead. The next call is one character over the 4096 limit.
  expect_value_error([] { save_secret(7, "   "); }, "请填写必填内容");
  expect_value_error([] { save_secret(7, std::string(4097, 'k')); }, "文本长度应在 4096 字以内");
  EXPECT_EQ(keys_text(), R"({"3": "c", "7": "old", "1": "a"})");
  // The surrounding spaces are trimmed. Member 7 keeps its place in the file, and the new member 9
  // goes to the end.
  save_secret(7, "  new  ");
  save_secret(9, "nine");
  EXPECT_EQ(keys_text(), R"({"3": "c", "7": "new", "1": "a", "9": "nine"})");
  put_keys("[]");
  EXPECT_THROW(save_secret(7, "k"), CredentialsError);
  EXPECT_EQ(keys_text(), "[]");
}

// ----------------------------------------------------------- staged commit

TEST_F(CredentialsTest, KeyChangeCommitsRowsAndKeysTogether) {
  put_keys(R"({"1": "a"})");
  std::int64_t got = account_transaction("secret", false, [&](Conn& c, KeyChange& change) {
    add_account(c, 2);
    change(c, 2);
    return std::int64_t{2};
  });
  EXPECT_EQ(got, 2);
  EXPECT_EQ(keys_text(), R"({"1": "a", "2": "secret"})");
  EXPECT_EQ(accounts(), 1);
  EXPECT_TRUE(leftovers().empty());
  // The row outlives its stage file: it still names the stage after the rename, which is harmless
  // because no file of that name remains.
  Conn c(database_path());
  std::string name = one(c, "SELECT filename FROM credential_commit WHERE id=1")["filename"].get<std::string>();
  EXPECT_EQ(name.rfind("credentials-stage-", 0), 0u);
  EXPECT_EQ(name.size(), std::string("credentials-stage-.pending").size() + 32);
}

TEST_F(CredentialsTest, NoKeyAndNoClearTouchesNoFile) {
  // With no new key and no clear the map is never read, so even a broken file does not stop the
  // row from being written.
  put_keys("broken");
  account_transaction("", false, [&](Conn& c, KeyChange& change) {
    add_account(c, 2);
    change(c, 2);
  });
  EXPECT_EQ(keys_text(), "broken");
  EXPECT_EQ(accounts(), 1);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, ClearWinsAndCreatesTheFileWhenMissing) {
  // Erasing an absent member is no error, and the empty map is still staged and applied, which
  // creates the file as "{}".
  account_transaction("", true, [&](Conn& c, KeyChange& change) { change(c, 5); });
  EXPECT_EQ(keys_text(), "{}");
  put_keys(R"({"5": "x", "6": "y"})");
  account_transaction("new", true, [&](Conn& c, KeyChange& change) { change(c, 5); });
  EXPECT_EQ(keys_text(), R"({"6": "y"})");
}

TEST_F(CredentialsTest, UnreadableFileStopsTheScopeBeforeItsTransaction) {
  put_keys("[1]");
  bool ran = false;
  EXPECT_THROW(account_transaction("k", false, [&](Conn&, KeyChange&) { ran = true; }), CredentialsError);
  EXPECT_FALSE(ran);
  // No write lock was left behind.
  db(true, [](Conn& c) { add_account(c, 3); });
}

TEST_F(CredentialsTest, BodyErrorRollsBackAndRemovesTheStage) {
  put_keys(R"({"1": "a"})");
  struct Boom : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(account_transaction("k", false,
                                   [&](Conn& c, KeyChange& change) {
                                     add_account(c, 2);
                                     // Two calls place two stage files, and the rollback has to
                                     // delete both.
                                     change(c, 2);
                                     change(c, 2);
                                     throw Boom("x");
                                   }),
               Boom);
  EXPECT_EQ(accounts(), 0);
  EXPECT_EQ(keys_text(), R"({"1": "a"})");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, FailingCommitRollsBackAndRemovesTheStage) {
  {
    Conn c(database_path());
    // A deferred foreign key is checked at COMMIT, not at the INSERT. The body therefore succeeds
    // and the error comes from the commit itself.
    c.executescript("CREATE TABLE late(x INT REFERENCES project(id) DEFERRABLE INITIALLY DEFERRED)");
  }
  EXPECT_THROW(account_transaction("k", false,
                                   [&](Conn& c, KeyChange& change) {
                                     add_account(c, 2);
                                     change(c, 2);
                                     c.execute("INSERT INTO late VALUES(999)");
                                   }),
               IntegrityError);
  EXPECT_EQ(accounts(), 0);
  EXPECT_FALSE(std::filesystem::exists(keys_path()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, TwoChangesInOneScopeLeaveBothAndNoStage) {
  account_transaction("k", false, [&](Conn& c, KeyChange& change) {
    add_account(c, 2);
    change(c, 2);
    add_account(c, 3);
    // Both calls work on the same map, so the second stage holds members 2 and 3. Applying that
    // one alone is enough, and the first is deleted.
    change(c, 3);
  });
  EXPECT_EQ(keys_text(), R"({"2": "k", "3": "k"})");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, OtherThreadsWaitForAKeyChangeToFinish) {
  put_keys(R"({"1": "a"})");
  std::atomic<bool> inside{false}, read_done{false};
  std::thread scope([&] {
    account_transaction("b", false, [&](Conn& c, KeyChange& change) {
      inside = true;
      // Gives the reader time to get through if LOCK did not hold it back.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(read_done.load());
      change(c, 1);
    });
  });
  while (!inside) std::this_thread::yield();
  // The scope took LOCK before it set inside, so this waits until the stage is applied and must
  // see "b", never "a".
  Json seen = secrets();
  read_done = true;
  scope.join();
  EXPECT_EQ(seen["1"], "b");
}

// --------------------------------------------------------------- recovery

TEST_F(CredentialsTest, RecoveryAppliesOnlyTheCommittedStage) {
  put_keys(R"({"1": "old"})");
  std::ofstream(root_ / stage_name('a')) << R"({"1": "new"})";
  std::ofstream(root_ / stage_name('b')) << R"({"1": "other"})";
  std::ofstream(root_ / "credentials-1234abcd.tmp") << R"({"1": "half)";
  commit_row(stage_name('a'));
  // secrets() recovers before it looks at the cache: stage a, named by the row, replaces the file,
  // while stage b and the cut-off temporary file are deleted.
  EXPECT_EQ(secrets()["1"], "new");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, RecoveryWithoutACommittedRowDeletesEveryStage) {
  put_keys(R"({"1": "old"})");
  std::ofstream(root_ / stage_name('a')) << R"({"1": "new"})";
  std::ofstream(root_ / stage_name('b')) << R"({"1": "newer"})";
  {
    // recover_keys expects its caller to hold LOCK; secrets() takes it by itself.
    std::lock_guard<std::recursive_mutex> lock(LOCK);
    recover_keys();
  }
  EXPECT_EQ(keys_text(), R"({"1": "old"})");
  EXPECT_TRUE(leftovers().empty());
  // A row naming a stage applied earlier: an unrelated stage still goes.
  commit_row(stage_name('c'));
  std::ofstream(root_ / stage_name('d')) << R"({"1": "x"})";
  EXPECT_EQ(secrets()["1"], "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CredentialsTest, StageAddedAfterAQuietListingIsStillRecovered) {
  put_keys(R"({"1": "old"})");
  commit_row(stage_name('a'));
  // A directory last changed long ago: its clean listing is remembered.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // A listing is remembered only if ROOT last changed more than two seconds earlier, so the
  // directory is dated back an hour.
  std::filesystem::last_write_time(root_, long_ago);
  EXPECT_EQ(secrets()["1"], "old");
  EXPECT_EQ(secrets()["1"], "old");
  // Creating the file moves the directory's time from an hour ago to now, which is what makes the
  // next read list ROOT again.
  std::ofstream(root_ / stage_name('a')) << R"({"1": "new"})";
  EXPECT_EQ(secrets()["1"], "new");
  EXPECT_TRUE(leftovers().empty());
  // A crash's temporary file after another quiet listing goes too.
  std::filesystem::last_write_time(root_, long_ago);
  EXPECT_EQ(secrets()["1"], "new");
  std::ofstream(root_ / "credentials-00ff.tmp") << R"({"1": "half)";
  EXPECT_EQ(secrets()["1"], "new");
  EXPECT_TRUE(leftovers().empty());
}

// Does not use the fixture, whose initialize() call would defeat the check that no database file
// appears.
TEST(Recovery, WithoutStageFilesOpensNoDatabase) {
  TempDir dir;
  set_root(dir.path());
  std::ofstream(dir.path() / "credentials-00ff.tmp") << "{}";
  {
    std::lock_guard<std::recursive_mutex> lock(LOCK);
    recover_keys();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "monitor.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "credentials-00ff.tmp"));
}

// ----------------------------------------------------------- crash points

struct CrashCase {
  const char* point;
  bool committed;  // the rows and the key change survive the crash
};

// Runs the same test once for each crash point, on the fixture's fresh ROOT.
class KillAt : public CredentialsTest, public ::testing::WithParamInterface<CrashCase> {};

// Runs a key change in a child process that is killed at `point`.
void change_in_child(const char* point, int changes) {
  // The record of temporary files in flight dies with the child, so the parent's recovery treats
  // the child's unfinished file as stale.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    detail::set_test_hook([point](std::string_view at, const std::filesystem::path&) {
      // SIGKILL cannot be caught: no catch block or destructor runs, and the files stay exactly as
      // they were at that step.
      if (at == point) ::raise(SIGKILL);
    });
    // No exception may leave the child's branch, or the child would go on running the parent's
    // tests. Both of its normal exits fail the signal check below.
    try {
      account_transaction("new", false, [&](Conn& c, KeyChange& change) {
        for (int i = 0; i < changes; ++i) {
          c.execute("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(?,'n','x','','[]','{}','{}')",
                    {2 + i});
          change(c, 2 + i);
        }
      });
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);  // the hook never fired
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with status " << status;
}

TEST_P(KillAt, RestartEndsInTheStateOfTheCommit) {
  save_secret(1, "old");
  change_in_child(GetParam().point, 1);
  initialize();  // the next start
  if (GetParam().committed) {
    // The keys are read straight from the file, not through secrets(), so start-up itself must
    // have finished the change.
    EXPECT_EQ(accounts(), 1);
    EXPECT_EQ(keys_text(), R"({"1": "old", "2": "new"})");
  } else {
    EXPECT_EQ(accounts(), 0);
    EXPECT_EQ(keys_text(), R"({"1": "old"})");
  }
  EXPECT_TRUE(leftovers().empty());
}

// The commit divides the cases. Before it, a crash leaves a temporary file, a stage without a row,
// or a row in an open transaction that the database rolls back, so the old keys stay. After it,
// the row names the stage, which is either still to be moved or already in place.
INSTANTIATE_TEST_SUITE_P(Steps, KillAt,
                         ::testing::Values(CrashCase{"keys-temp-written", false}, CrashCase{"stage-placed", false},
                                           CrashCase{"commit-row-written", false}, CrashCase{"committed", true},
                                           CrashCase{"stage-applied", true}),
                         [](const auto& info) {
                           std::string n = info.param.point;
                           // Test names in gtest may not contain dashes, so "stage-placed" becomes
                           // "stage_placed".
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST_F(CredentialsTest, CrashAfterCommitOfTwoChangesAppliesTheLastStage) {
  save_secret(1, "old");
  change_in_child("committed", 2);
  // The kill comes before the first stage is discarded, so both are still there. The second change
  // replaced the row, which names the stage holding 2 and 3; the other holds only 2 and is
  // deleted.
  EXPECT_EQ(leftovers().size(), 2u);
  EXPECT_EQ(secrets().dump(), R"({"1":"old","2":"new","3":"new"})");
  EXPECT_EQ(accounts(), 2);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace tav::db
