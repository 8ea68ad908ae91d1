// The built brannex restoring a good backup where the live database is
// damaged, and where link() fails as it does on vfat, exFAT and many
// network shares (preloaded into brannex: this machine mounts none of
// them): the restore goes through, keeps the live file as it was under its
// safety name and, when it was damaged, names it.
#include <gtest/gtest.h>

#include <set>

#include "base/fs.h"
#include "release/restore.h"
#include "release/testing/damaged.h"
#include "release/testing/programs.h"
#include "server/testing/judged_workspace.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

namespace sfs = std::filesystem;
using release::testkit::Ran;

std::int64_t rescued_samples(const sfs::path& database) {
  db::Conn c(database, db::Conn::ReadOnly{});
  return db::one(c, "SELECT count(*) AS n FROM sample")["n"].get<std::int64_t>();
}

std::vector<std::string> safety_names(const sfs::path& data) {
  std::vector<std::string> out;
  for (const auto& e : sfs::directory_iterator(data))
    if (e.path().filename().string().rfind("before-restore-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

TEST(RestoreRescue, AGoodBackupGoesInOverADamagedDatabaseAndWithoutHardLinks) {
  TempDir dir;
  const sfs::path shim = binary_dir() / "tests" / "libno_hard_links.so";
  ASSERT_TRUE(sfs::exists(shim)) << shim;
  const auto source = dir.path() / "source";
  judged_project(source, 300, "done");
  const auto backup = dir.path() / "backup.sqlite3";
  Ran backed_up = release::testkit::run("brannex", {"backup", backup.string()}, data_env(source));
  ASSERT_EQ(backed_up.status, 0) << backed_up.err;
  const struct {
    const char* what;
    void (*damage)(const sfs::path&);  // null: a healthy live database
    bool links;
    bool live;  // a live database to replace
  } cases[] = {
      {"a live database failing its check", release::testkit::break_a_tree, true, true},
      {"a live file that is no database", release::testkit::break_the_header, true, true},
      {"no hard links", nullptr, false, true},
      {"no hard links, a damaged live database", release::testkit::break_a_tree, false, true},
      {"no hard links, no live database", nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = dir.path() / (std::string("live-") + std::to_string(&c - cases));
    std::string before;
    if (c.live) {
      judged_project(data, 20, "done");
      if (c.damage) c.damage(data / "monitor.sqlite3");
      db::drain_pool();
      before = fs::read_file(data / "monitor.sqlite3");
    } else {
      sfs::create_directories(data);
    }
    auto env = data_env(data);
    if (!c.links) env["LD_PRELOAD"] = shim.string();
    Ran ran = release::testkit::run("brannex", {"restore", backup.string()}, env);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.rfind("数据库已恢复 {", 0), 0u) << ran.out;
    EXPECT_EQ(rescued_samples(data / "monitor.sqlite3"), rescued_samples(backup));
    const auto kept = safety_names(data);
    if (!c.live) {
      EXPECT_EQ(kept, std::vector<std::string>());
      continue;
    }
    std::vector<std::string> databases;
    for (const auto& name : kept)
      if (name.ends_with(".sqlite3")) databases.push_back(name);
    ASSERT_EQ(databases.size(), 1u);
    const std::string& database = databases[0];
    EXPECT_EQ(fs::read_file(data / database), before);
    const std::string named = "\n恢复前的数据库未通过完整性检查，已原样保存为 " + (data / database).string() + "\n";
    if (c.damage) EXPECT_NE(ran.out.find(named), std::string::npos) << ran.out;
    else EXPECT_EQ(ran.out.find("未通过完整性检查"), std::string::npos) << ran.out;
    std::set<std::string> left;
    for (const auto& e : sfs::directory_iterator(data))
      if (e.path().filename().string().rfind(".restore-", 0) == 0) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>());
  }
}

}  // namespace
}  // namespace tav::testing
