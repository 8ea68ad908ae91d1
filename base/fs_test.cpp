// Atomic file replacement, reads and the log line format.
#include "base/fs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "store/testing/stop_at.h"
#include "tests/support/testing.h"

namespace fs = std::filesystem;

namespace {
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
}  // namespace

TEST(AtomicWrite, ReplacesWholeFileOwnerOnlyAndLeavesNoTemporary) {
  tav::testing::TempDir tmp;
  fs::path target = tmp.path() / "sub" / "file.json";
  tav::fs::atomic_write(target, "one");
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
  EXPECT_EQ(mode_of(target), 0600u);
  tav::fs::atomic_write(target, "two");
  EXPECT_EQ(tav::fs::read_file(target), "two");
  EXPECT_EQ(entries(target.parent_path()), 1u);
}

TEST(AtomicWrite, ReplacesASymbolicLinkInsteadOfFollowingIt) {
  tav::testing::TempDir tmp;
  fs::path outside = tmp.path() / "outside";
  tav::fs::atomic_write(outside, "keep");
  fs::path link = tmp.path() / "link";
  fs::create_symlink(outside, link);
  tav::fs::atomic_write(link, "new");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(tav::fs::read_file(outside), "keep");
  EXPECT_EQ(tav::fs::read_file(link), "new");
}

TEST(AtomicWrite, FailedRenameKeepsOldContentAndRemovesTemporary) {
  tav::testing::TempDir tmp;
  fs::path target = tmp.path() / "dir-in-the-way";
  fs::create_directory(target);
  fs::create_directory(target / "child");  // renaming a file over a non-empty directory fails
  EXPECT_THROW(tav::fs::atomic_write(target, "x"), std::system_error);
  EXPECT_EQ(entries(tmp.path()), 1u);
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(ReadFile, MissingFileIsNulloptOnlyForTheIfExistsForm) {
  tav::testing::TempDir tmp;
  EXPECT_FALSE(tav::fs::read_file_if_exists(tmp.path() / "none"));
  EXPECT_THROW(tav::fs::read_file(tmp.path() / "none"), std::system_error);
}

TEST(Log, LineFormatAndLevelFilter) {
  std::vector<std::string> lines;
  tav::log::set_sink([&](const std::string& l) { lines.push_back(l); });
  tav::clock::set_for_test([] { return std::int64_t{1700000000123456789}; });
  tav::log::set_level(tav::log::Level::INFO);
  tav::log::debug("zelkor", "hidden");
  tav::log::warning("zelkor.queue", "pass failed");
  tav::clock::set_for_test(nullptr);
  tav::log::set_sink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,123 WARNING \[zelkor\.queue\] pass failed)")))
      << lines[0];
  EXPECT_TRUE(tav::log::set_level_name("debug"));
  EXPECT_EQ(tav::log::level(), tav::log::Level::DEBUG);
  EXPECT_FALSE(tav::log::set_level_name("loud"));
  tav::log::set_level(tav::log::Level::INFO);
}

// Work folders: one whose maker lives (here or in another process) stays,
// one whose maker was killed goes at the next sweep, and nothing else under
// the parent is touched, whatever its name.
TEST(WorkFolder, ASweepRemovesOnlyWhatAKilledMakerKept) {
  tav::testing::TempDir tmp;
  const fs::path parent = tmp.path();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tav::fs::WorkFolder held(parent, ".copy-");
    tav::fs::atomic_write(held.path() / "data", std::string(4096, 'x'));
    (void)!::write(ready[1], "k", 1);
    ::pause();  // until killed
    ::_exit(0);
  }
  char k = 0;
  ASSERT_EQ(::read(ready[0], &k, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  tav::fs::WorkFolder ours(parent, ".copy-");
  fs::create_directory(parent / ".copy-user");       // a name of the user's
  fs::create_directory(parent / ".copy-toolong1");   // not six characters
  tav::fs::atomic_write(parent / ".copy-file01", "");  // not a folder
  fs::create_directory(parent / ".other-abcdef");
  EXPECT_EQ(entries(parent), 6u);
  EXPECT_EQ(tav::fs::sweep_work_folders(parent, ".copy-"), 0u) << "both makers live";
  EXPECT_EQ(mode_of(ours.path()), 0700u);

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::vector<fs::path> seen;
  EXPECT_EQ(tav::fs::sweep_work_folders(parent, ".copy-", [&](const fs::path& p) {
              seen.push_back(p);
              EXPECT_EQ(tav::fs::read_file(p / "data").size(), 4096u) << "shown before it goes";
            }),
            1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(fs::exists(seen[0]));
  EXPECT_TRUE(fs::is_directory(ours.path()));
  EXPECT_EQ(entries(parent), 5u);
  EXPECT_EQ(tav::fs::sweep_work_folders(parent / "absent", ".copy-"), 0u);
}

// ------------------------------------------------- killed atomic writes --

namespace {
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
bool network_json(std::string_view name) { return name == "network.json"; }
}  // namespace

// Ctrl-C or kill -9 before and after the rename: the target holds the old
// or the new content, and a sweep takes the temporary file a killed writer
// kept; a second write then works as ever.
TEST(AtomicWrite, AKilledWriteLeavesOldOrNewContentAndASweptTemporary) {
  struct Stop {
    const char* point;
    int signal;
    const char* content;  // what the target holds after the stop
  };
  const Stop stops[] = {{"atomic-temp-synced", SIGINT, "old"},
                        {"atomic-temp-synced", SIGKILL, "old"},
                        {"atomic-renamed", SIGINT, "new"},
                        {"atomic-renamed", SIGKILL, "new"}};
  for (const auto& stop : stops) {
    SCOPED_TRACE(std::string(stop.point) + (stop.signal == SIGINT ? " SIGINT" : " SIGKILL"));
    tav::testing::TempDir tmp;
    const fs::path target = tmp.path() / "network.json";
    tav::fs::atomic_write(target, "old");
    tav::db::testing::stopped_at(stop.point, stop.signal, [&] { tav::fs::atomic_write(target, "new"); });
    EXPECT_EQ(tav::fs::read_file(target), stop.content);
    tav::fs::sweep_temporaries(tmp.path(), network_json);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"network.json"});
    tav::fs::atomic_write(target, "again");
    EXPECT_EQ(tav::fs::read_file(target), "again");
  }
}

// Only the temporary files of atomic_write for the accepted names, whose
// writer is gone, are swept: a write under way in another process keeps
// its file until that process dies, and every look-alike stays.
TEST(AtomicWrite, ASweepTakesOnlyTemporariesOfKilledWriters) {
  tav::testing::TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string hex = "0123456789ab";
  int ready[2], resume[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(resume), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A writer that stops with its temporary file written and locked.
    tav::fs::detail::set_test_hook([&](std::string_view point, const fs::path&) {
      if (point != "atomic-temp-synced") return;
      (void)!::write(ready[1], "k", 1);
      char c;
      (void)!::read(resume[0], &c, 1);
    });
    tav::fs::atomic_write(dir / "network.json", "live");
    ::_exit(0);
  }
  char k = 0;
  ASSERT_EQ(::read(ready[0], &k, 1), 1);

  const std::vector<std::string> kept = {
      ".x.tmp",                                  // a user's own
      ".network.json.0123456789a.tmp",           // eleven digits
      ".network.json.0123456789AB.tmp",          // upper-case digits
      ".network.json.0123456789ab.tmp.bak",      // more after the shape
      "network.json.0123456789ab.tmp",           // not hidden
      ".notes.json." + hex + ".tmp",             // a name the sweep does not own
      "..0123456789ab.tmp",                      // no name
  };
  for (const auto& name : kept) tav::fs::atomic_write(dir / name, "mine");
  fs::create_directory(dir / (".network.json.aaaaaaaaaaaa.tmp"));               // a folder of the shape
  fs::create_symlink(dir / ".x.tmp", dir / (".network.json.bbbbbbbbbbbb.tmp"));  // a link of the shape
  const fs::path dead = dir / (".network.json." + hex + ".tmp");
  tav::fs::atomic_write(dead, "half");  // as a killed writer leaves it: unlocked
  const auto before = names_in(dir);
  ASSERT_EQ(before.size(), kept.size() + 4);

  EXPECT_EQ(tav::fs::sweep_temporaries(dir, network_json), 1u) << "the dead writer's only";
  EXPECT_FALSE(fs::exists(dead));
  auto live = names_in(dir);
  EXPECT_EQ(live.size(), before.size() - 1) << "the living writer's file stays";

  // Once the writer is killed, its file goes too.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(tav::fs::sweep_temporaries(dir, network_json), 1u);
  EXPECT_FALSE(fs::exists(dir / "network.json"));
  for (const auto& name : kept) EXPECT_EQ(tav::fs::read_file(dir / name), "mine") << name;
  EXPECT_TRUE(fs::is_directory(dir / ".network.json.aaaaaaaaaaaa.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir / ".network.json.bbbbbbbbbbbb.tmp"));
  EXPECT_EQ(tav::fs::sweep_temporaries(dir / "absent", network_json), 0u);
  for (int fd : {ready[0], ready[1], resume[0], resume[1]}) ::close(fd);
}
