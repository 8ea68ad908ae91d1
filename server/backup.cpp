// Download tickets, the download slot and the online copy of the live
// database.
#include "server/backup.h"

#include <openssl/rand.h>
#include <stdlib.h>

#include <map>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <utility>

#include "base/clock.h"
#include "base/errors.h"
#include "base/fs.h"
#include "store/db.h"
#include "store/log.h"
#include "store/online_copy.h"

namespace tav::server {
namespace {

// Tickets and the slot are process-wide state: a mutex guards the ticket map, while a semaphore
// holds the slot on its own. A ticket is issued with a host and an expiry, then consumed by one
// lookup that erases it. The database copy touches neither; it checks disk room, creates the
// private file, copies, turns the result into one file and stamps it. Nothing here ties the three
// together, so callers order the steps.
constexpr std::uintmax_t COPY_RESERVE = 64u << 20;

std::mutex token_lock;
std::map<std::string, std::pair<std::string, double>> backup_tokens;
// A semaphore, unlike a mutex, may be released by a thread other than the one that took it.
// Release only after a successful take, since the count must not pass 1.
std::binary_semaphore backup_slot{1};

// Base64url without padding: 32 bytes are 256 bits, giving 42 characters of 6 bits and a 43rd from
// the last 4 bits, shifted left by 2. Old high bits in acc are harmless because of the mask with
// 63.
std::string urlsafe_token() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("random source failed");
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char b : raw) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += abc[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits) out += abc[(acc << (6 - bits)) & 63];
  return out;
}

}  // namespace

Json backup_ticket_at(const std::string& host, double now) {
  std::lock_guard<std::mutex> lock(token_lock);
  // Purging comes before the count, so expired tickets never use up the limit.
  for (auto it = backup_tokens.begin(); it != backup_tokens.end();) {
    if (it->second.second <= now) it = backup_tokens.erase(it);
    else ++it;
  }
  if (backup_tokens.size() >= MAX_TICKETS) throw ValueError("下载请求过多，请稍后重试");
  std::string token = urlsafe_token();
  backup_tokens[token] = {host, now + TICKET_LIFETIME};
  return Json{{"token", token}};
}

bool consume_ticket_at(const std::string& token, const std::string& host, double now) {
  std::lock_guard<std::mutex> lock(token_lock);
  auto it = backup_tokens.find(token);
  if (it == backup_tokens.end()) return false;
  // Copies the pair, because the erase below would leave references dangling. Erasing before the
  // check spends the ticket even on a wrong host.
  auto [issued_host, expiry] = it->second;
  backup_tokens.erase(it);
  return issued_host == host && expiry > now;
}

Json backup_ticket(const std::string& host) { return backup_ticket_at(host, clock::monotonic()); }

bool consume_ticket(const std::string& token, const std::string& host) {
  return consume_ticket_at(token, host, clock::monotonic());
}

void clear_tickets() {
  std::lock_guard<std::mutex> lock(token_lock);
  backup_tokens.clear();
}

bool try_take_backup_slot() { return backup_slot.try_acquire(); }
void release_backup_slot() { backup_slot.release(); }

TempDirectory::TempDirectory(const std::string& prefix)
    : TempDirectory(std::filesystem::temp_directory_path(), prefix) {}

TempDirectory::TempDirectory(const std::filesystem::path& parent, const std::string& prefix) {
  try {
    folder_.emplace(parent, prefix);
  } catch (const std::system_error& e) {
    // Keeps the error code for callers and replaces only the text.
    throw std::system_error(e.code(), "无法创建临时目录");
  }
  path_ = folder_->path();
}

void TempDirectory::remove() {
  folder_.reset();
  path_.clear();
}

void copy_live_database(const std::filesystem::path& copy) {
  // The copy shares the live database's disk: it is not made where it
  // would leave the plan's writers less than a reserve.
  std::error_code ec;
  std::uintmax_t live = std::filesystem::file_size(db::database_path(), ec);
  // On failure file_size returns the largest value, which would wrap the sum passed to
  // require_room.
  if (ec) live = 0;
  std::uintmax_t log = std::filesystem::file_size(db::database_path().string() + "-wal", ec);
  if (ec) log = 0;
  fs::require_room(copy.parent_path(), live + log + COPY_RESERVE, copy.string());
  db::private_file(copy);
  db::Conn source(db::database_path());
  db::Conn target(copy);
  source.execute("PRAGMA busy_timeout=15000");
  db::copy_database(source.raw(), target.raw());
  // One self-contained file: the copy took the live database's WAL flag.
  target.executescript("PRAGMA journal_mode=DELETE");
  // Stamped after the journal switch, so the row lands in the single file.
  db::stamp_backup(target);
  target.close();
  source.close();
  // The copy's snapshot kept the log from starting over; writers of the
  // plan have grown it meanwhile.
  db::recover_log(db::database_path());
}

}  // namespace tav::server
