// Publishing a signed release into an output folder: the archive passes the
// same rules staging applies before anything is signed, and the folder's
// files change only by whole-file renames, signature before manifest.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "base/errors.h"
#include "base/fs.h"
#include "release/brannex.h"
#include "release/release.h"

namespace tav::release {
namespace {

// The published files are meant to be served, so each gets the process's
// default mode (0666 less the umask), the mode openssl gives the signature:
// a new file that receives `fill`'s bytes, flushed to disk.
void write_public(const std::filesystem::path& path, const std::function<void(int)>& fill) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fs::raise_errno(path.string());
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  fill(fd);
  if (::fsync(fd) != 0) fs::raise_errno(path.string());
}

}  // namespace

std::string publish(const std::filesystem::path& archive, const std::filesystem::path& private_key,
                    std::string_view notes, const std::filesystem::path& out) {
  namespace sfs = std::filesystem;
  if (static_cast<std::int64_t>(sfs::file_size(archive)) > ARCHIVE_LIMIT) throw ValueError("程序包超过 64 MB");
  {
    auto bundle = open_zip(archive);
    std::int64_t budget = EXTRACT_LIMIT;
    for (const auto& member : archive_members(*bundle)) {
      if (member.folder) continue;
      auto chunks = member_chunks(*bundle, member, budget);
      while (auto chunk = chunks.next()) budget -= static_cast<std::int64_t>(chunk->size());
    }
  }
  std::string version = package_version(archive);
  sfs::create_directories(out);
  std::string name = std::string(PRODUCT) + "-" + version + ".zip";
  auto target = out / name;
  Json manifest = {{"product", PRODUCT}, {"version", version}, {"package", name}, {"sha256", sha256(archive)},
                   {"notes", std::string(notes)}};
  std::string manifest_text = json_bytes(manifest);
  if (static_cast<std::int64_t>(manifest_text.size()) > RELEASE_JSON_LIMIT)
    throw ValueError("发行说明过长：发行清单超过 64000 字节");
  bool present = sfs::exists(target);
  if (present && sha256(target) != manifest["sha256"]) throw ValueError("同一版本已发布过不同内容，请使用新的版本号");
  auto openssl = brannex::which("openssl");
  if (openssl.empty()) throw ValueError("发行签名需要 OpenSSL");

  TempFolder temp(out, ".publish-");
  auto json_path = temp.path() / "release.json";
  auto sig_path = temp.path() / "release.sig";
  write_public(json_path, [&](int fd) { fs::write_all(fd, manifest_text, json_path.string()); });
  std::vector<std::string> argv = {openssl.string(), "dgst", "-sha256", "-sign", private_key.string(),
                                   "-out", sig_path.string(), json_path.string()};
  int rc = brannex::run(argv, false);
  if (rc != 0) {
    std::string command;
    for (const auto& a : argv) command += (command.empty() ? "" : " ") + a;
    throw ChildFailed("命令 " + command + " 以退出码 " + std::to_string(rc) + " 结束");
  }
  if (!present) {
    auto copy = temp.path() / name;
    write_public(copy, [&](int fd) {
      fs::RegularFile in(archive);
      std::string buf(65536, '\0');
      while (std::size_t n = in.read(buf.data(), buf.size())) fs::write_all(fd, {buf.data(), n}, copy.string());
    });
    sfs::rename(copy, target);
  }
  sfs::rename(sig_path, out / "release.sig");
  sfs::rename(json_path, out / "release.json");
  return version;
}

}  // namespace tav::release
