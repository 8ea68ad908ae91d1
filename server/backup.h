// Live database backups for download: the one-time download tickets, the
// single download slot and the consistent copy of the live database made
// with SQLite's online backup while the server keeps running. Called from
// connection threads; the ticket store guards itself with its own lock.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/fs.h"
#include "base/json.h"

namespace tav::server {

inline constexpr std::size_t BACKUP_CHUNK = 65536;
inline constexpr int MAX_TICKETS = 64;
inline constexpr double TICKET_LIFETIME = 60.0;

// Issues a ticket for `host` (the lower-cased Host text): purges expired
// tickets, refuses with ValueError "下载请求过多，请稍后重试" when 64 remain,
// else stores a new 43-character URL-safe ticket valid for 60 s on the
// monotonic clock and returns {"token": ticket}.
Json backup_ticket(const std::string& host);
// Removes `token` in every case; true only when it existed, was issued for
// exactly `host` and has not expired.
bool consume_ticket(const std::string& token, const std::string& host);
// The same with an explicit monotonic reading (tests).
Json backup_ticket_at(const std::string& host, double now);
bool consume_ticket_at(const std::string& token, const std::string& host, double now);
// Forgets every ticket (tests).
void clear_tickets();

// The one download slot, taken without waiting.
bool try_take_backup_slot();
void release_backup_slot();

// A private temporary directory removed with its content when the object
// goes away: under TMPDIR, or inside `parent`, where the next start finds
// it by its prefix should a crash keep it (fs::sweep_work_folders).
class TempDirectory {
 public:
  explicit TempDirectory(const std::string& prefix);
  TempDirectory(const std::filesystem::path& parent, const std::string& prefix);
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Removes it now (safe to call twice).
  void remove();

 private:
  std::optional<fs::WorkFolder> folder_;
  std::filesystem::path path_;
};

// Copies the live database (tav::db::database_path()) into `copy`, an
// owner-only file created first, with the online backup (256 pages a step,
// 0.05 s pause when the source is busy or locked, 15 s busy time-outs), puts
// the copy in rollback-journal mode (one file), then stamps it with its
// backup_manifest row. Both connections are closed
// on every path; database errors raise tav::db::DatabaseError. Raises
// ENOSPC first when the copy's folder has less room than the live database
// and its log plus 64 MiB left for the server's own writes.
void copy_live_database(const std::filesystem::path& copy);

}  // namespace tav::server
