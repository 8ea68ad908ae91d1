// The signature and digest checks of a release package. The `openssl` tool
// may only refuse: a signature counts as proved once OpenSSL in this process
// agrees, so a planted program on the search path cannot pass a bad one.
#include "release/brannex.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <endian.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/process.h"
#include "base/fs.h"
#include "release/mavrel.h"
#include "release/release.h"
#include "release/restore.h"
#include "store/db.h"
#include "store/online_copy.h"

extern char** environ;

namespace tav::brannex {
namespace {

constexpr const char* BAD_SIGNATURE = "发行清单签名无效";
constexpr const char* NOT_A_FILE = "备份应为一个普通文件";
constexpr const char* DAMAGED = "数据库完整性检查失败";

// `from` read through one descriptor into the new owner-only file `to`, up
// to `limit` bytes and to the size that descriptor reported when opened (a
// file someone keeps appending to ends there). The open never blocks, and
// anything but a regular file is refused. The folder of `to` must have room
// for what is copied before anything is written.
void copy_through_descriptor(const std::filesystem::path& from, const std::filesystem::path& to,
                             long long limit = std::numeric_limits<long long>::max()) {
  std::unique_ptr<fs::RegularFile> in;
  try {
    in = std::make_unique<fs::RegularFile>(from);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::invalid_argument || e.code() == std::errc::is_a_directory) throw ValueError(NOT_A_FILE);
    throw;
  }
  const long long size = std::min(in->size(), limit);
  fs::require_room(to.parent_path(), static_cast<std::uintmax_t>(size), to.string());
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fs::raise_errno(to.string());
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  std::vector<char> buf(65536);
  for (long long left = size; left > 0;) {
    std::size_t n = in->read(buf.data(), static_cast<std::size_t>(std::min<long long>(left, buf.size())));
    if (n == 0) break;
    fs::write_all(fd, {buf.data(), n}, to.string());
    left -= static_cast<long long>(n);
  }
}

// Exactly `n` bytes of `in` into `buf`; false when the file ends first.
bool read_exactly(fs::RegularFile& in, char* buf, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    std::size_t k = in.read(buf + got, n - got);
    if (k == 0) return false;
    got += k;
  }
  return true;
}

std::uint32_t big_endian(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// The write-ahead log's running checksum over `data` (a multiple of 8
// bytes), its words read in the byte order the log's magic names.
void log_checksum(const char* data, std::size_t n, bool big, std::uint32_t sum[2]) {
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint32_t x0, x1;
    if (big) {
      x0 = big_endian(data + i);
      x1 = big_endian(data + i + 4);
    } else {
      std::memcpy(&x0, data + i, 4);
      std::memcpy(&x1, data + i + 4, 4);
      x0 = le32toh(x0);
      x1 = le32toh(x1);
    }
    sum[0] += x0 + sum[1];
    sum[1] += x1 + sum[0];
  }
}

// The page size a database file's header names, 0 for a file that is no
// SQLite database.
std::uint32_t database_page_size(const std::filesystem::path& database) {
  char header[100];
  fs::RegularFile in(database);
  if (!read_exactly(in, header, sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) return 0;
  std::uint32_t size = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
  return size == 1 ? 65536 : size;
}

// How much of the log `wal` SQLite would replay onto a database of
// `page_size`: its header and the frames up to the last commit frame of the
// unbroken run of valid ones (the salts of the header, the checksum chain,
// a page number), as SQLite's own recovery reads it; 0 when the header is
// no log header of that page size or no commit frame follows it. A sparse
// or foreign file beside a backup thus costs one read of its first frame.
// The database size the last commit claims must fit in the `database_pages`
// of the file and the frames before it: the engine would write a larger
// claim out in full, zeros and all, before any check could refuse it.
long long replayed_log_length(const std::filesystem::path& wal, std::uint32_t page_size,
                              long long database_pages) {
  fs::RegularFile in(wal);
  char header[32];
  if (!read_exactly(in, header, sizeof header)) return 0;
  const std::uint32_t magic = big_endian(header);
  if ((magic & 0xFFFFFFFE) != 0x377F0682 || big_endian(header + 4) != 3007000 ||
      big_endian(header + 8) != page_size)
    return 0;
  const bool big = magic & 1;
  std::uint32_t sum[2] = {0, 0};
  log_checksum(header, 24, big, sum);
  if (sum[0] != big_endian(header + 24) || sum[1] != big_endian(header + 28)) return 0;
  std::vector<char> frame(24 + static_cast<std::size_t>(page_size));
  long long at = sizeof header, replayed = 0, frames = 0, claimed = 0;
  while (read_exactly(in, frame.data(), frame.size())) {
    if (big_endian(frame.data()) == 0 || std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;
    log_checksum(frame.data(), 8, big, sum);
    log_checksum(frame.data() + 24, page_size, big, sum);
    if (sum[0] != big_endian(frame.data() + 16) || sum[1] != big_endian(frame.data() + 20)) break;
    at += static_cast<long long>(frame.size());
    ++frames;
    if (std::uint32_t pages = big_endian(frame.data() + 4)) {  // a commit frame
      replayed = at;
      claimed = pages;
      if (claimed > database_pages + frames) throw ValueError(DAMAGED);
    }
  }
  return replayed;
}

}  // namespace

int run(const std::vector<std::string>& argv, bool quiet, const std::vector<std::string>* env,
        const std::filesystem::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet)
    for (int fd : {0, 1, 2})
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args = process::exec_args(argv);
  std::vector<char*> vars;
  if (env) vars = process::exec_args(*env);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env ? vars.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    fs::raise_errno(argv[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

void verify_in_process(const std::filesystem::path& manifest, const std::filesystem::path& signature,
                       const std::filesystem::path& public_key) {
  std::string pem = fs::read_file(public_key);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  if (!key) throw ValueError("需要 PEM 编码的公钥");
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) throw ValueError("发行公钥需为 RSA 公钥");
  std::string sig = fs::read_file(signature);
  std::string data = fs::read_file(manifest);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0)
    throw std::runtime_error("OpenSSL 无法验证签名");
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size());
  if (ok != 1) throw ValueError(BAD_SIGNATURE);
}

// An outside verifier said yes; OpenSSL in this process must agree, and
// any disagreement is a bad signature.
void confirm(const std::filesystem::path& manifest, const std::filesystem::path& signature,
             const std::filesystem::path& public_key) {
  try {
    verify_in_process(manifest, signature, public_key);
  } catch (const ValueError&) {
    throw ValueError(BAD_SIGNATURE);
  } catch (const std::system_error&) {
    throw ValueError(BAD_SIGNATURE);
  }
}

}  // namespace

std::filesystem::path which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

void verify_signature(const std::filesystem::path& manifest, const std::filesystem::path& signature,
                      const std::filesystem::path& public_key) {
  if (auto openssl = which("openssl"); !openssl.empty()) {
    int rc = run({openssl.string(), "dgst", "-sha256", "-verify", public_key.string(), "-signature",
                          signature.string(), manifest.string()},
                 true);
    if (rc != 0) throw ValueError(BAD_SIGNATURE);
    confirm(manifest, signature, public_key);
    return;
  }
  if (release::WINDOWS &&
      mavrel::verify_windows(fs::read_file(manifest), fs::read_file(signature), fs::read_file(public_key))) {
    confirm(manifest, signature, public_key);
    return;
  }
  verify_in_process(manifest, signature, public_key);
}

Json verify(const std::filesystem::path& package, const std::filesystem::path& manifest,
            const std::filesystem::path& signature, const std::filesystem::path& public_key) {
  verify_signature(manifest, signature, public_key);
  Json value = json::parse(fs::read_file(manifest));
  auto member = [&](const char* key) { return value.is_object() && value.contains(key) ? value[key] : Json(); };
  if (!value.is_object() || member("product") != Json(std::string(release::PRODUCT)) ||
      member("sha256") != Json(release::sha256(package)))
    throw ValueError("产品标识或文件摘要与签名清单不一致");
  return value;
}

}  // namespace tav::brannex

namespace tav::brannex {

Json stage(const std::filesystem::path& package, const std::filesystem::path& manifest,
           const std::filesystem::path& signature, const std::filesystem::path& public_key,
           const std::filesystem::path& dest_arg) {
  namespace sfs = std::filesystem;
  const std::string too_big = "升级包超过 64 MB 上限";
  sfs::path dest = sfs::weakly_canonical(sfs::absolute(dest_arg));
  std::error_code ec;
  if (sfs::symlink_status(dest, ec).type() != sfs::file_type::not_found)
    throw ValueError("请指定一个尚不存在的新版本目录");
  sfs::create_directories(dest.parent_path());
  // Beside a folder of the user's choice the work folder is noted in the
  // data directory while it lives, so the next run of either program finds
  // it after a crash (release::sweep_release_work knows the versions
  // folder); the next stage beside the same place finds it too.
  std::optional<release::TempFolder> note;
  if (dest.parent_path() != sfs::weakly_canonical(sfs::absolute(release::path_for("versions"))))
    note_work_folders(note, dest.parent_path(), release::STAGE_PREFIX);
  fs::sweep_work_folders(dest.parent_path(), release::STAGE_PREFIX);
  release::TempFolder temp(dest.parent_path(), release::STAGE_PREFIX);

  if (static_cast<std::int64_t>(sfs::file_size(package)) > release::ARCHIVE_LIMIT) throw ValueError(too_big);
  auto copy = temp.path() / "checked.zip";
  {
    std::ifstream in(package, std::ios::binary);
    if (!in) fs::raise_errno(package.string());
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fs::raise_errno(copy.string());
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    std::string buf;
    std::int64_t copied = 0;
    while (true) {
      buf.resize(static_cast<std::size_t>(std::min<std::int64_t>(65536, release::ARCHIVE_LIMIT - copied + 1)));
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      auto got = in.gcount();
      if (got <= 0) break;
      copied += got;
      if (copied > release::ARCHIVE_LIMIT) throw ValueError(too_big);
      fs::write_all(fd, {buf.data(), static_cast<std::size_t>(got)}, copy.string());
    }
    if (in.bad()) fs::raise_errno(package.string());
  }
  Json verified = verify(copy, manifest, signature, public_key);

  auto program = temp.path() / "program";
  if (!sfs::create_directory(program)) throw std::system_error(EEXIST, std::generic_category(), program.string());
  {
    auto bundle = release::open_zip(copy);
    std::int64_t remaining = release::EXTRACT_LIMIT;
    for (const auto& member : release::archive_members(*bundle)) {
      std::string_view name = member.name;
      if (!name.empty() && name.back() == '/') name.remove_suffix(1);
      sfs::path target = program;
      std::size_t slash = name.find('/');
      if (slash != std::string_view::npos) target /= std::string(name.substr(slash + 1));
      if (member.folder) {
        sfs::create_directories(target);
        continue;
      }
      sfs::create_directories(target.parent_path());
      // Of the recorded mode only the owner's execute bit is kept, so the
      // starters a version ships can run; never a set-id bit, never a mode
      // a member without a recorded one did not ask for.
      bool executable = ((member.attributes >> 16) & 0xF000) == 0x8000 && ((member.attributes >> 16) & 0100);
      int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0744 : 0644);
      if (fd < 0) fs::raise_errno(target.string());
      std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
      auto chunks = release::member_chunks(*bundle, member, remaining);
      while (auto chunk = chunks.next()) {
        remaining -= static_cast<std::int64_t>(chunk->size());
        fs::write_all(fd, {chunk->data(), chunk->size()}, target.string());
      }
    }
    if (!sfs::is_regular_file(sfs::symlink_status(program / "serve"))) throw ValueError("升级包缺少系统入口");
  }
  if (sfs::is_regular_file(sfs::symlink_status(program / "start.sh")))
    sfs::permissions(program / "start.sh", sfs::perms(0755), sfs::perm_options::replace);
  db::detail::test_hook("stage-extracted", program);
  sfs::rename(program, dest);
  return verified;
}

}  // namespace tav::brannex

namespace tav::brannex {

bool needs_immutable(const std::filesystem::path& path) {
  char header[20] = {};
  try {
    fs::RegularFile file(path);
    std::size_t got = 0;
    while (got < sizeof header)
      if (std::size_t n = file.read(header + got, sizeof header - got)) got += n;
      else break;
    if (got < sizeof header) return false;
  } catch (const std::system_error&) {
    return false;  // SQLite reports what is wrong with it
  }
  std::error_code ec;
  bool wal = std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16) && header[18] == 2 &&
             header[19] == 2;
  return wal && !std::filesystem::exists(std::filesystem::symlink_status(path.string() + "-wal", ec));
}

BackupSize backup_size(const std::filesystem::path& source) {
  BackupSize out;
  try {
    fs::RegularFile in(source);
    char header[100];
    if (!read_exactly(in, header, sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
      out.bytes = static_cast<std::uintmax_t>(in.size());
      return out;
    }
    out.bytes = static_cast<std::uintmax_t>(in.size());
    out.version = static_cast<std::int64_t>(big_endian(header + 60));
    std::uint32_t page_size = (static_cast<unsigned char>(header[16]) << 8) | static_cast<unsigned char>(header[17]);
    if (page_size == 1) page_size = 65536;
    const std::filesystem::path log = source.string() + "-wal";
    std::error_code ec;
    if (page_size && std::filesystem::symlink_status(log, ec).type() != std::filesystem::file_type::not_found)
      out.bytes += static_cast<std::uintmax_t>(
          replayed_log_length(log, page_size, static_cast<long long>(out.bytes / page_size)));
  } catch (const std::system_error&) {
    // What cannot be read is copy_backup_file's to report.
  }
  return out;
}

void copy_backup_file(const std::filesystem::path& source, const std::filesystem::path& copy) {
  copy_through_descriptor(source, copy);
  std::filesystem::path log = source.string() + "-wal";
  std::error_code ec;
  if (std::filesystem::symlink_status(log, ec).type() == std::filesystem::file_type::not_found) return;
  // Only what SQLite would replay, read from the copy's page size: a log of
  // no commit (or no log at all) leaves the copy as it is.
  std::uint32_t page_size = database_page_size(copy);
  long long replayed = 0;
  try {
    if (page_size)
      replayed = replayed_log_length(log, page_size,
                                     static_cast<long long>(std::filesystem::file_size(copy) / page_size));
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::invalid_argument || e.code() == std::errc::is_a_directory) throw ValueError(NOT_A_FILE);
    throw;
  }
  if (replayed > 0) copy_through_descriptor(log, copy.string() + "-wal", replayed);
}

std::filesystem::path clean_backup(const std::filesystem::path& source_arg, const std::filesystem::path& target_arg,
                                   bool stamp, bool sealed) {
  namespace sfs = std::filesystem;
  sfs::path source = sfs::canonical(sfs::absolute(source_arg));
  sfs::path target = sfs::weakly_canonical(sfs::absolute(target_arg));
  std::error_code ec;
  if (source == target || sfs::symlink_status(target, ec).type() != sfs::file_type::not_found)
    throw ValueError("请选择一个新的备份文件");
  if (!sfs::exists(target.parent_path())) {
    sfs::create_directories(target.parent_path());
    sfs::permissions(target.parent_path(), sfs::perms(0700), sfs::perm_options::replace);
  }
  fs::sweep_work_folders(target.parent_path(), CHECKED_COPY_PREFIX);
  release::TempFolder temp(target.parent_path(), CHECKED_COPY_PREFIX);
  auto copy = temp.path() / "copy.sqlite3";
  int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fs::raise_errno(copy.string());
  ::close(fd);
  // A backup is read from a private copy taken through one descriptor:
  // SQLite opening the given name itself would block on a FIFO put there.
  sfs::path read_from = source;
  if (sealed) {
    read_from = temp.path() / "source.sqlite3";
    copy_backup_file(source, read_from);
  }
  {
    sqlite3* src = nullptr;
    std::string uri = db::read_only_uri(read_from) + (sealed && needs_immutable(read_from) ? "&immutable=1" : "");
    int rc = sqlite3_open_v2(uri.c_str(), &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> source_db(src, sqlite3_close_v2);
    if (rc != SQLITE_OK) throw db::OperationalError(rc, src ? sqlite3_errmsg(src) : sqlite3_errstr(rc));
    sqlite3_busy_timeout(src, 15000);
    // The pages the source holds (its log's last commit included) all land
    // in the copy.
    auto pragma = [src](const char* sql) -> std::uintmax_t {
      sqlite3_stmt* st = nullptr;
      int rc = sqlite3_prepare_v2(src, sql, -1, &st, nullptr);
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(st, sqlite3_finalize);
      if (rc == SQLITE_OK) rc = sqlite3_step(st);
      if (rc != SQLITE_ROW) throw db::OperationalError(rc, sqlite3_errmsg(src));
      return static_cast<std::uintmax_t>(sqlite3_column_int64(st, 0));
    };
    fs::require_room(temp.path(), pragma("PRAGMA page_count") * pragma("PRAGMA page_size"), target.string());
    db::Conn out(copy, db::Conn::Plain{15000});
    db::copy_database(src, out.raw());
    // The copy took the source's WAL flag with its first page; a backup must
    // be one self-contained file that can be read where nothing may be
    // written beside it.
    out.executescript("PRAGMA journal_mode=DELETE");
    if (stamp) db::stamp_backup(out);
    if (!db::intact(out)) throw ValueError(DAMAGED);
    Json tables = db::rows(out, "SELECT name FROM sqlite_master WHERE type='table'");
    for (const char* core : {"project", "job", "sample", "question", "account"}) {
      bool found = false;
      for (const auto& row : tables) found = found || row["name"] == Json(core);
      if (!found) throw ValueError("文件不属于本系统");
    }
    source_db.reset();
    out.close();
  }
  db::detail::test_hook("checked-copy-made", copy);
  sfs::rename(copy, target);
  return target;
}

}  // namespace tav::brannex
