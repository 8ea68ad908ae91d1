// The instance lock: one holder per data directory, released with its
// handle, refused data directories.
#include "server/instance_lock.h"

#include <gtest/gtest.h>

#include "base/errors.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::server {
namespace {

TEST(InstanceLock, SecondHandleIsRefusedUntilTheFirstCloses) {
  tav::testing::TempDir dir;
  db::set_root(dir.path() / "data");
  InstanceLock first = lock_instance();
  EXPECT_TRUE(first.held());
  try {
    // The returned handle is dropped, so a granted lock would be released at once; only FAIL() on
    // the next line would reveal it.
    lock_instance();
    FAIL() << "a second lock was granted";
  } catch (const InstanceBusy& e) {
    EXPECT_STREQ(e.what(), "此数据目录已有系统在运行。");
  }
  first.release();
  InstanceLock again = lock_instance();
  EXPECT_TRUE(again.held());
  // Size 0 holds for the POSIX branch, which never writes to the file; the _WIN32 branch puts one
  // byte into an empty file.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "data" / "instance.lock"), 0u);
}

TEST(InstanceLock, HomeDirectoryIsRefusedBeforeAnyLockFile) {
  tav::testing::TempDir home;
  // Makes the temporary directory the home directory, so the refusal can be provoked without
  // touching the real one.
  tav::testing::ScopedEnv env("HOME", home.path().string());
  db::set_root(home.path());
  try {
    lock_instance();
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "请为 ZELKOR_DATA 指定专用数据目录");
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "instance.lock"));
}

}  // namespace
}  // namespace tav::server
