// Tests of the data directory: where ROOT points, owner-only directories and
// files and their refusals, the access-list bookkeeping behind a fake
// icacls, and the backup stamp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/fs.h"
#include "base/version.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

using tav::testing::ScopedEnv;
using tav::testing::TempDir;

// Exercises the data directory functions on real files in a fresh TempDir, comparing permission
// bits and exact error texts. ROOT cases run in a forked child that sends its answer back through
// a pipe, because the value sticks to the process that first asks. The Acl fixture hands
// restrict_acl_with a runner that records its arguments and returns a chosen status, so no icacls
// program is started. The set of files already handled outlives a test, which is why it is reset
// around each Acl case.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The temporary stream closes at the end of the statement, so the content is on disk for the next
// call. The name hides the POSIX function inside this namespace, hence ::write in root_in_child.
void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p) << s; }

// Catches ValueError alone; an exception of another type leaves the helper and fails the test
// through gtest.
template <class F>
void expect_value_error(F&& f, const char* message) {
  try {
    f();
    // ADD_FAILURE records the failure without throwing, so it does not end up in the handler
    // below.
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// ------------------------------------------------------------------ ROOT

// ROOT is fixed at its first use, so each case asks a fresh child process.
std::string root_in_child(const std::optional<std::string>& env, const std::filesystem::path& cwd) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The child starts with a copy of the parent's memory, so a ROOT already fixed in the parent
  // would be inherited along with it.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (env) ::setenv("ZELKOR_DATA", env->c_str(), 1);
    else ::unsetenv("ZELKOR_DATA");
    // Environment and working directory are both set before ROOT() is asked. The codes 2 and 3
    // reach the status check at the end, and _exit leaves without running the parent's exit
    // handlers or flushing its copied buffers.
    if (::chdir(cwd.c_str()) != 0) ::_exit(2);
    std::string r = ROOT().string();
    if (::write(fds[1], r.data(), r.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now; otherwise the read loop would never see end of
  // file and would wait forever.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal fails here too, so an empty result cannot pass for an answer.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(Root, ComesFromZelkorDataResolvedAgainstTheWorkingDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // An empty value counts as set and resolves to the working directory itself, unlike an unset
  // one, which gives the default.
  EXPECT_EQ(root_in_child("", dir.path()), dir.path().string());
  // Neither sub nor data exists, so resolving must cope with missing parts: sub/../data becomes
  // data.
  EXPECT_EQ(root_in_child("sub/../data", dir.path()), (dir.path() / "data").string());
  EXPECT_EQ(root_in_child("new/", dir.path()), (dir.path() / "new").string());
  // The link is followed although x below it does not exist yet.
  EXPECT_EQ(root_in_child("link/x", dir.path()), (dir.path() / "real" / "x").string());
  EXPECT_EQ(root_in_child((dir.path() / "abs").string(), "/"), (dir.path() / "abs").string());
}

TEST(Root, DefaultsToDataBesideTheLibraryFolder) {
  TempDir dir;
  std::filesystem::path got = root_in_child(std::nullopt, dir.path());
  // The full path depends on where the library lies, so the test pins the last name and that the
  // working directory plays no part.
  EXPECT_EQ(got.filename(), "data");
  EXPECT_NE(got.parent_path(), dir.path());
}

// ----------------------------------------------------- private_directory

TEST(PrivateDirectory, CreatesOwnerOnlyAndTightensAnExistingOne) {
  TempDir dir;
  // None of a, b and data exists, so the missing parents have to be made as well.
  std::filesystem::path fresh = dir.path() / "a" / "b" / "data";
  private_directory(fresh);
  EXPECT_EQ(mode_of(fresh), 0700);
  std::filesystem::path loose = dir.path() / "loose";
  std::filesystem::create_directory(loose);
  ::chmod(loose.c_str(), 0755);
  write(loose / "keep", "x");
  private_directory(loose);
  EXPECT_EQ(mode_of(loose), 0700);
  EXPECT_TRUE(std::filesystem::exists(loose / "keep"));
}

TEST(PrivateDirectory, RefusesRootAndHomeEvenThroughALink) {
  TempDir dir;
  std::filesystem::path home = dir.path() / "home";
  std::filesystem::create_directory(home);
  ::chmod(home.c_str(), 0755);
  std::filesystem::create_directory_symlink(home, dir.path() / "to-home");
  // HOME points into the temporary directory, so a refusal that failed to happen would change this
  // folder and not the real home.
  ScopedEnv env("HOME", home.string());
  expect_value_error([] { private_directory("/"); }, "请为 ZELKOR_DATA 指定专用数据目录");
  expect_value_error([&] { private_directory(home); }, "请为 ZELKOR_DATA 指定专用数据目录");
  expect_value_error([&] { private_directory(dir.path() / "to-home"); }, "请为 ZELKOR_DATA 指定专用数据目录");
  // x does not exist, yet the path still comes down to home and has to be refused.
  expect_value_error([&] { private_directory(home / "x" / ".."); }, "请为 ZELKOR_DATA 指定专用数据目录");
  EXPECT_EQ(mode_of(home), 0755);  // refused before anything changed
  private_directory(home / "data");  // a folder inside home is fine
  EXPECT_EQ(mode_of(home / "data"), 0700);
}

TEST(PrivateDirectory, RefusesADirectoryOfAnotherUserInsteadOfChangingIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
  TempDir dir;
  std::filesystem::path theirs = dir.path() / "theirs";
  std::filesystem::create_directory(theirs);
  ::chmod(theirs.c_str(), 0755);
  // Root could change the mode of this directory without an error, so the refusal has to come from
  // comparing the owner.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  expect_value_error([&] { private_directory(theirs); }, "请为 ZELKOR_DATA 指定专用数据目录");
  EXPECT_EQ(mode_of(theirs), 0755);
}

TEST(PrivateDirectory, AFileInThePlaceIsAnOsError) {
  TempDir dir;
  write(dir.path() / "file", "x");
  EXPECT_THROW(private_directory(dir.path() / "file"), std::system_error);
}

// ---------------------------------------------------------- private_file

TEST(PrivateFile, CreatesEmptyOwnerOnlyOrTightensKeepingContent) {
  TempDir dir;
  private_file(dir.path() / "new.db");
  EXPECT_EQ(mode_of(dir.path() / "new.db"), 0600);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "new.db"), 0u);
  write(dir.path() / "old.db", "content");
  ::chmod((dir.path() / "old.db").c_str(), 0644);
  private_file(dir.path() / "old.db");
  EXPECT_EQ(mode_of(dir.path() / "old.db"), 0600);
  EXPECT_EQ(fs::read_file(dir.path() / "old.db"), "content");
}

TEST(PrivateFile, RefusesSymbolicLinksAndNonFiles) {
  TempDir dir;
  write(dir.path() / "target", "x");
  ::chmod((dir.path() / "target").c_str(), 0644);
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link");
  // Opening a dangling link for creation would make its target, which the check on nowhere below
  // rules out.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  expect_value_error([&] { private_file(dir.path() / "link"); }, "数据目录中的文件不能为符号链接");
  expect_value_error([&] { private_file(dir.path() / "dangling"); }, "数据目录中的文件不能为符号链接");
  EXPECT_EQ(mode_of(dir.path() / "target"), 0644);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
  std::filesystem::create_directory(dir.path() / "adir");
  EXPECT_THROW(private_file(dir.path() / "adir"), std::system_error);
  // Opening a FIFO can wait for a peer, and none ever comes here, so private_file has to refuse it
  // without waiting.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  EXPECT_THROW(private_file(dir.path() / "fifo"), std::system_error);
}

// --------------------------------------------------------- access lists

TEST(CredentialPath, NameRules) {
  struct Case {
    const char* name;
    bool expected;
  };
  // Case is ignored and only the last path component counts. It must be credentials.json itself or
  // end in .credentials.json: mycredentials.json lacks the dot, and .bak, .pending and .tmp end
  // differently.
  const Case cases[] = {
      {"credentials.json", true},        {"CREDENTIALS.Json", true},       {"old.credentials.json", true},
      {"x/y/Backup.CREDENTIALS.JSON", true}, {"credentials.json.bak", false}, {"mycredentials.json", false},
      {"credentials-stage-0123.pending", false}, {"credentials-ab.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_credential_path(c.name), c.expected) << c.name;
}

class Acl : public ::testing::Test {
 protected:
  // The applied set belongs to the process, so entries of an earlier test would otherwise suppress
  // runs or shift the counts.
  void SetUp() override { detail::acl_reset(); }
  void TearDown() override { detail::acl_reset(); }
  TempDir dir_;
  std::vector<std::vector<std::string>> calls_;
  // What the next run reports: 0 is success, another number a failing exit, and nullopt a run that
  // did not start or finish.
  std::optional<int> status_ = 0;
  detail::AclRunner runner() {
    // Captures the fixture by pointer, so status_ is read at each run and a test can change it
    // between calls.
    return [this](const std::vector<std::string>& args) {
      calls_.push_back(args);
      return status_;
    };
  }
};

TEST_F(Acl, RunsIcaclsOncePerFileVersionWithTheDomainPrincipal) {
  ScopedEnv user("USERNAME", " alice ");
  ScopedEnv domain("USERDOMAIN", "CORP");
  std::filesystem::path f = dir_.path() / "credentials.json";
  write(f, "{}");
  detail::restrict_acl_with(f, runner());
  ASSERT_EQ(calls_.size(), 1u);
  // The spaces around alice are trimmed, and the domain is put before the name with a backslash.
  EXPECT_EQ(calls_[0], (std::vector<std::string>{f.string(), "/inheritance:r", "/grant:r", "CORP\\alice:(F)"}));
  detail::restrict_acl_with(f, runner());
  EXPECT_EQ(calls_.size(), 1u);  // unchanged file: nothing to do
  // Size and content stay the same, so the modification time alone must make this a new version of
  // the file.
  std::filesystem::last_write_time(f, std::filesystem::last_write_time(f) + std::chrono::seconds(5));
  detail::restrict_acl_with(f, runner());
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(Acl, SkipsWhatItMustNotTouchAndRecordsOnlySuccess) {
  ScopedEnv user("USERNAME", "bob");
  ScopedEnv domain("USERDOMAIN", std::nullopt);
  std::filesystem::path f = dir_.path() / "credentials.json";
  write(f, "{}");
  write(dir_.path() / "other.json", "{}");
  // The name matches the rule and the target is a real credentials file, so being a link is the
  // one reason to skip it.
  std::filesystem::create_symlink(f, dir_.path() / "x.credentials.json");
  detail::restrict_acl_with(dir_.path() / "other.json", runner());
  detail::restrict_acl_with(dir_.path() / "missing.credentials.json", runner());
  detail::restrict_acl_with(dir_.path() / "x.credentials.json", runner());
  EXPECT_TRUE(calls_.empty());
  status_ = 5;  // failing run: tried again next time
  detail::restrict_acl_with(f, runner());
  status_ = std::nullopt;  // not started or timed out
  detail::restrict_acl_with(f, runner());
  ASSERT_EQ(calls_.size(), 2u);
  // Without USERDOMAIN the principal is the bare user name.
  EXPECT_EQ(calls_[0][3], "bob:(F)");
  EXPECT_EQ(detail::acl_applied_count(), 0u);
  {
    // f has not been recorded after two failed runs, so the missing third call comes from the
    // blank name and not from the applied set.
    ScopedEnv blank("USERNAME", "  ");
    status_ = 0;
    detail::restrict_acl_with(f, runner());
    EXPECT_EQ(calls_.size(), 2u);  // no principal, no run
  }
}

TEST_F(Acl, EmptiesTheSetBeforeItWouldPass512Keys) {
  ScopedEnv user("USERNAME", "bob");
  for (int i = 0; i < 513; ++i) {
    std::filesystem::path f = dir_.path() / (std::to_string(i) + ".credentials.json");
    write(f, "{}");
    detail::restrict_acl_with(f, runner());
    // Index 511 is the 512th file and still fits. The 513th finds the set full, empties it and is
    // recorded alone, which leaves 1.
    if (i == 511) {
      EXPECT_EQ(detail::acl_applied_count(), 512u);
    }
  }
  EXPECT_EQ(detail::acl_applied_count(), 1u);
}

TEST(AclOffWindows, TouchesNeitherTheFileNorTheAppliedSet) {
  TempDir dir;
  const auto file = dir.path() / "credentials.json";
  write(file, "{}");
  // 0644 is looser than private_file would leave it, so an unwanted tightening would show in the
  // mode check below.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  detail::acl_reset();
  restrict_windows_acl(file);
  restrict_windows_acl(dir.path() / "missing.credentials.json");
  EXPECT_EQ(detail::acl_applied_count(), 0u);
  EXPECT_EQ(mode_of(file), 0644);
  EXPECT_EQ(tav::fs::read_file(file), "{}");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing.credentials.json"));
}

// ------------------------------------------------------ stamp, sync

TEST(StampBackup, OneRowWithTheLaterTimeAndVersion) {
  TempDir dir;
  Conn copy(dir.path() / "copy.sqlite3", Conn::Plain{});
  stamp_backup(copy);
  // Sets the time far back, so the second stamp must replace the row: keeping it would leave
  // created at 1, and adding one would give two rows.
  copy.executescript("UPDATE backup_manifest SET created=1");
  stamp_backup(copy);
  Json got = rows(copy, "SELECT * FROM backup_manifest");
  ASSERT_EQ(got.size(), 1u);
  // The two seconds allow for the clock moving on between the stamp and this check.
  EXPECT_GE(got[0]["created"].get<std::int64_t>(), now() - 2);
  EXPECT_EQ(got[0]["writer"], VERSION());
  EXPECT_FALSE(copy.in_transaction());
}

TEST(SyncDirectory, FlushesRootAndReportsAMissingOne) {
  TempDir dir;
  // set_root replaces the root directly, so no child process is needed here.
  set_root(dir.path());
  EXPECT_NO_THROW(sync_directory());
  set_root(dir.path() / "missing");
  EXPECT_THROW(sync_directory(), std::system_error);
}

}  // namespace
}  // namespace tav::db
