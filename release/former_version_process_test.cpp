// A backup this build makes, restored by the version before: the folder of
// that version's programs is named by TAV_TEST_PROGRAMS (its brannex does
// the restore; this build's programs come from the build folder). Without
// it, as in CI, which has no older build, the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json.h"
#include "release/restore.h"
#include "release/testing/programs.h"
#include "server/testing/judged_workspace.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

namespace sfs = std::filesystem;
using release::testkit::Ran;

// This build's brannex: an absolute name runs that very program.
Ran current(const std::vector<std::string>& args, const sfs::path& data) {
  return release::testkit::run((binary_dir() / "bin" / "brannex").string(), args, data_env(data));
}

Ran before(const std::vector<std::string>& args, const sfs::path& data) {
  return release::testkit::run("brannex", args, data_env(data));
}

// The text of the judge task's update trigger in the database of `data`.
Json judge_trigger(const sfs::path& data) {
  db::Conn c(data / "monitor.sqlite3", db::Conn::ReadOnly{});
  return db::rows(c, "SELECT sql FROM sqlite_master WHERE name='dashboard_judge_task_update'");
}

TEST(FormerVersion, RestoresABackupThisBuildMade) {
  const char* programs = std::getenv("TAV_TEST_PROGRAMS");
  if (!programs || !*programs)
    GTEST_SKIP() << "skipped: TAV_TEST_PROGRAMS names no build of the version before to restore with";
  TempDir dir;
  const auto started = dir.path() / "started";
  Ran made = current({std::string(brannex::INITIALIZE_WORD)}, started);
  ASSERT_EQ(made.status, 0) << made.err;
  const Json own = judge_trigger(started);
  const auto file = dir.path() / "backup.sqlite3";
  Ran backed_up = current({"backup", file.string()}, started);
  ASSERT_EQ(backed_up.status, 0) << backed_up.err;

  // Into the folder this build started, and into an empty one.
  sfs::create_directories(dir.path() / "empty");
  for (const auto& data : {started, dir.path() / "empty"}) {
    Ran restored = before({"restore", file.string()}, data);
    EXPECT_EQ(restored.status, 0) << data << ": " << restored.err;
  }
  // This build restores the same backup, and its start has its own
  // trigger back.
  Ran again = current({"restore", file.string()}, started);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(judge_trigger(started), own);
}

}  // namespace
}  // namespace tav::testing
