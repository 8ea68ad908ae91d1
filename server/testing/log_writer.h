// Test support for the server's process tests: a second connection that
// keeps writing into the workspace's database beside the running server, so
// its write-ahead log grows while slow readers hold their snapshots.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "store/db.h"

namespace tav::testing {

// Writes a 4 KiB row every 50 ms into `database` while it lives.
class LogWriter {
 public:
  explicit LogWriter(const std::filesystem::path& database)
      : path_(database), conn_(database, db::Conn::Plain{15000}) {
    conn_.executescript("CREATE TABLE IF NOT EXISTS scribble(b BLOB)");
    thread_ = std::thread([this] {
      while (!stop_) {
        conn_.execute("INSERT INTO scribble VALUES(zeroblob(4096))");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~LogWriter() {
    stop_ = true;
    thread_.join();
  }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Whether a checkpoint copies every frame of the log into the database,
  // tried for a minute (past any read bound the tests set, on any machine).
  bool checkpointable() {
    for (int tries = 0; tries < 600; ++tries) {
      db::Conn c(path_, db::Conn::Plain{15000});
      auto cur = c.execute("PRAGMA wal_checkpoint(PASSIVE)");
      cur.next();
      if (cur[0].get<std::int64_t>() == 0 && cur[1].get<std::int64_t>() == cur[2].get<std::int64_t>()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::filesystem::path path_;
  db::Conn conn_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tav::testing
