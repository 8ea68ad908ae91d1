// The built brannex restoring onto a data directory whose disk is really
// small (a tmpfs in a user and mount namespace of its own; machines that
// cannot make one skip): a restore that lacks room is refused before any
// copy, saying how much it needs, and leaves the folder as it was; one
// with the room it named goes through and keeps one safety copy.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/fs.h"
#include "base/json.h"
#include "release/restore.h"
#include "release/testing/programs.h"
#include "server/testing/judged_workspace.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

namespace sfs = std::filesystem;
using release::testkit::Ran;

constexpr std::uintmax_t MIB = 1u << 20;

// Every file under `dir` by its relative name, with its bytes; not the
// instance lock, which a restore takes before anything else.
std::map<std::string, std::string> files(const sfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : sfs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "instance.lock")
      out[sfs::relative(e.path(), dir).string()] = fs::read_file(e.path());
  return out;
}

std::int64_t samples(const sfs::path& database) {
  db::Conn c(database, db::Conn::ReadOnly{});
  return db::one(c, "SELECT count(*) AS n FROM sample")["n"].get<std::int64_t>();
}

// brannex restores `backup` onto a copy of `live` on a tmpfs left with
// `room` bytes free, brannex with `preload` in LD_PRELOAD when given; what
// the data directory held afterwards is copied to `after`. Exit status 77
// when the tmpfs cannot be made.
Ran restore_on_small_disk(const sfs::path& disk, const sfs::path& live, const sfs::path& backup,
                          std::uintmax_t room, const sfs::path& after, const std::string& preload) {
  sfs::create_directories(disk);
  sfs::create_directories(after);
  const std::string script = "mount -t tmpfs -o size=" + std::to_string(room + 64 * MIB) +
                             " tmpfs \"$DISK\" || exit 77\n"
                             "cp -a \"$LIVE\" \"$ZELKOR_DATA\" || exit 78\n"
                             "free=$(df -B1 --output=avail \"$DISK\" | tail -1)\n"
                             "head -c $((free - $ROOM)) /dev/zero > \"$DISK/fill\" || exit 78\n"
                             "LD_PRELOAD=\"$PRELOAD\" \"$BRANNEX\" restore \"$BACKUP\"\n"
                             "status=$?\n"
                             "cp -a \"$ZELKOR_DATA\"/. \"$AFTER\"/ || exit 78\n"
                             "exit $status\n";
  auto env = data_env(disk / "data");
  env.insert({{"DISK", disk.string()},
              {"LIVE", live.string()},
              {"BACKUP", backup.string()},
              {"ROOM", std::to_string(room)},
              {"AFTER", after.string()},
              {"PRELOAD", preload},
              {"BRANNEX", release::testkit::program("brannex").string()}});
  return release::testkit::run("/usr/bin/unshare", {"-r", "-m", "/bin/sh", "-c", script}, env);
}

TEST(RestoreRoom, ARestoreWithoutRoomIsRefusedBeforeAnyCopy) {
  TempDir dir;
  if (!namespaces_available(dir.path())) GTEST_SKIP() << "no user and mount namespaces here";
  const auto source = dir.path() / "source", live = dir.path() / "live";
  judged_project(source, 1500, "done");
  const auto backup = dir.path() / "backup.sqlite3";
  Ran backed_up = release::testkit::run("brannex", {"backup", backup.string()}, data_env(source));
  ASSERT_EQ(backed_up.status, 0) << backed_up.err;
  Ran started = release::testkit::run("brannex", {std::string(brannex::INITIALIZE_WORD)}, data_env(live));
  ASSERT_EQ(started.status, 0) << started.err;
  const auto size = sfs::file_size(backup);
  // Its clean copy and the file that copy is read from, then the copy and
  // its migration's log; and the live log, folded into the live file.
  std::error_code no_log;
  const auto live_log = sfs::file_size(live / "monitor.sqlite3-wal", no_log);
  const std::uintmax_t need = 2 * size + (no_log ? 0 : live_log);
  // Where link() fails (as on vfat, exFAT and many network shares; here
  // preloaded into brannex), the live file and its log are copied as well.
  const std::uintmax_t copy = sfs::file_size(live / "monitor.sqlite3") + (no_log ? 0 : live_log);
  const std::string no_links = (binary_dir() / "tests" / "libno_hard_links.so").string();
  const auto mib = [](std::uintmax_t bytes) { return std::to_string((bytes + MIB - 1) / MIB); };
  const std::string sentence = "磁盘空间不足：恢复此备份需要数据目录所在磁盘有 " + mib(need) + " MiB 可用空间，现有 ";
  const std::string without_links = "磁盘空间不足：恢复此备份需要数据目录所在磁盘有 " + mib(need + copy) +
                                    " MiB 可用空间（其中 " + mib(copy) +
                                    " MiB 用于另存当前数据库：此文件系统不支持硬链接），现有 ";
  const struct {
    const char* what;
    std::uintmax_t room;
    bool restored;
    bool links;
  } cases[] = {{"room for one copy and a half", size + size / 2, false, true},
               {"room for what it names", need + 4 * MIB, true, true},
               {"no hard links, room for half the copy of the live file", need + copy / 2, false, false},
               {"no hard links, room for what it names", need + copy + 4 * MIB, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto disk = dir.path() / (std::string("disk-") + std::to_string(&c - cases));
    const auto after = dir.path() / (std::string("after-") + std::to_string(&c - cases));
    Ran ran = restore_on_small_disk(disk, live, backup, c.room, after, c.links ? "" : no_links);
    if (ran.status == 77) GTEST_SKIP() << "the tmpfs cannot be mounted here";
    if (!c.restored) {
      EXPECT_EQ(ran.status, 1) << ran.err;
      EXPECT_EQ(ran.err.rfind("操作未完成 · " + (c.links ? sentence : without_links), 0), 0u) << ran.err;
      EXPECT_NE(ran.err.find(" MiB，请清理磁盘后重试，当前数据库已保留\n"), std::string::npos) << ran.err;
      EXPECT_EQ(files(after), files(live));
      continue;
    }
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The live folder's other files, the restored database with no log
    // beside it, and one safety copy: the live database as it was.
    std::set<std::string> expected{"monitor.sqlite3"}, names;
    for (const auto& [name, bytes] : files(live))
      if (name.rfind("monitor.sqlite3", 0) != 0) expected.insert(name);
    std::vector<std::string> kept;
    for (const auto& [name, bytes] : files(after))
      if (name.rfind("before-restore-", 0) == 0) kept.push_back(name);
      else names.insert(name);
    EXPECT_EQ(names, expected);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(samples(after / kept[0]), samples(live / "monitor.sqlite3"));
    EXPECT_EQ(samples(after / "monitor.sqlite3"), samples(backup));
  }
}

}  // namespace
}  // namespace tav::testing
