// Where the release state lives and how its records are written and hashed;
// every other part of the release channel builds on these.
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/digest.h"
#include "base/fs.h"
#include "base/layout.h"
#include "release/release.h"
#include "store/db.h"

namespace tav::release {

std::recursive_mutex& CHANNEL_LOCK() {
  static std::recursive_mutex lock;
  return lock;
}

std::filesystem::path path_for(std::string_view name) { return db::ROOT() / "releases" / name; }

// The same root the web front-end and the default data folder are found
// under: the checkout for a build folder, the installed tree (or a staged
// version folder) otherwise.
std::filesystem::path program_root() { return layout::install_root(); }

std::filesystem::path trust_path() {
  auto local = path_for("channel.json");
  std::error_code ec;
  if (std::filesystem::is_regular_file(local, ec)) return local;
  return program_root() / "distribution" / "channel.json";
}

void atomic(const std::filesystem::path& path, std::string_view data) { fs::atomic_write(path, data); }

std::string json_bytes(const Json& value) { return json::pretty(value, 2, false) + "\n"; }

std::string sha256(const std::filesystem::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), std::fclose);
  if (!file) throw std::system_error(errno, std::generic_category(), path.string());
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string chunk(131072, '\0');
  for (;;) {
    std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), chunk.data(), n);
    if (n < chunk.size()) {
      if (std::ferror(file.get())) throw std::system_error(EIO, std::generic_category(), path.string());
      break;
    }
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return digest::hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

}  // namespace tav::release
