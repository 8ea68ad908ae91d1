// Damaged databases for the restore's tests (see damaged.h).
#include "release/testing/damaged.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "store/db.h"

namespace tav::release::testkit {
namespace {

// Damages SQLite files by writing raw bytes at computed offsets. Both public functions first fold
// the log into the main file over a connection, close it and drain the pool, and only then patch
// the file through the helper here. The helper opens for reading and writing, so the file must
// already exist and is not truncated; a failed open throws.
void overwrite(const std::filesystem::path& file, std::uintmax_t at, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot damage " + file.string());
}

}  // namespace

void break_a_tree(const std::filesystem::path& database) {
  std::int64_t root = 0, page_size = 0;
  {
    db::Conn c(database, db::Conn::Plain{15000});
    // 400 rows of 200 characters make 80,000 bytes, more than SQLite's largest page of 65,536, so
    // the rows need several leaves and the root becomes an interior page.
    c.executescript("CREATE TABLE IF NOT EXISTS padding(x TEXT);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
                    "INSERT INTO padding SELECT printf('%0200d', i) FROM n;");
    root = db::one(c, "SELECT rootpage AS r FROM sqlite_master WHERE name='padding'")["r"].get<std::int64_t>();
    page_size = db::one(c, "PRAGMA page_size")["page_size"].get<std::int64_t>();
    db::one(c, "PRAGMA wal_checkpoint(TRUNCATE)");
    c.close();
  }
  db::drain_pool();
  // Pages count from 1: root 5 with 4096-byte pages starts at byte 16384.
  const auto at = static_cast<std::uintmax_t>((root - 1) * page_size);
  std::ifstream in(database, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  const int kind = in.get();
  // A leaf root has no child pointer to misdirect.
  if (kind != 0x05) throw std::runtime_error("the padding's root is no interior page");
  // The right-most child pointer of an interior table page, big-endian.
  overwrite(database, at + 8, std::string("\x7f\xff\xff\x00", 4));
}

void break_the_header(const std::filesystem::path& database) {
  {
    // Folded first: a log holding page 1 would mend the header it shadows.
    db::Conn c(database, db::Conn::Plain{15000});
    db::one(c, "PRAGMA wal_checkpoint(TRUNCATE)");
    c.close();
  }
  db::drain_pool();
  overwrite(database, 0, std::string(16, '\x5a'));
}

}  // namespace tav::release::testkit
