/*
 * Raises engine and system errors against a temporary data folder and checks that disk_full and
 * write_failure agree on each, then tries short_of_room with a demand no disk meets and with a
 * path that does not exist.
 */
#include "store/disk_full.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::db {
namespace {

// On a data folder with room, only the operating system's word counts as a
// full disk; the engine's SQLITE_FULL is a failure of its own.
TEST(DiskFull, OnlyAFolderShortOfRoomOrTheSystemsOwnWordIsAFullDisk) {
  testing::TempDir dir;
  set_root(dir.path());
  // A need of 0 still leaves the 64 MiB ROOM_FLOOR to meet; below it the engine's full and index
  // errors would rightly count as a full disk and fail their rows.
  if (short_of_room(dir.path(), 0)) GTEST_SKIP() << "the temporary folder itself is short of room";
  struct Case {
    const char* name;
    std::function<void()> raise;
    bool full;
  };
  // SQLITE_FULL and SQLITE_IOERR_SHMSIZE are false here only because the folder has room;
  // SQLITE_IOERR_WRITE and EACCES are false whatever the room.
  const Case cases[] = {
      {"engine full", [] { throw OperationalError(SQLITE_FULL, "database or disk is full"); }, false},
      {"engine I/O", [] { throw OperationalError(SQLITE_IOERR_WRITE, "disk I/O error"); }, false},
      {"engine index", [] { throw OperationalError(SQLITE_IOERR_SHMSIZE, "disk I/O error"); }, false},
      {"no space", [] { throw std::system_error(ENOSPC, std::generic_category(), "write"); }, true},
      {"quota", [] { throw std::system_error(EDQUOT, std::generic_category(), "write"); }, true},
      {"denied", [] { throw std::system_error(EACCES, std::generic_category(), "write"); }, false},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(disk_full(e), c.full) << c.name;
      EXPECT_EQ(write_failure(e) == DISK_FULL, c.full) << c.name;
    }
  }
  try {
    throw OperationalError(SQLITE_FULL, "database or disk is full");
  } catch (const std::exception& e) {
    // With room left, the engine's text must survive, followed by the note that the disk is not
    // full.
    EXPECT_NE(write_failure(e).find("database or disk is full"), std::string::npos) << write_failure(e);
    EXPECT_NE(write_failure(e).find("并非磁盘已满"), std::string::npos) << write_failure(e);
  }
}

TEST(DiskFull, AFolderIsShortOfWhatItCannotHold) {
  testing::TempDir dir;
  EXPECT_TRUE(short_of_room(dir.path(), UINTMAX_MAX));
  // The space query fails on a missing path, and that gives false even for the largest need.
  EXPECT_FALSE(short_of_room(dir.path() / "missing" / "deeper", UINTMAX_MAX));
}

}  // namespace
}  // namespace tav::db
