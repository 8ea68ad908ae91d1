// The workspace access token chosen at start-up: none in preview mode or on a
// loopback host, ZELKOR_AUTH_TOKEN, or the data directory's access-token file
// (generated for container and server installs). The file is checked and
// read through one descriptor opened without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "server/access.h"

namespace tav::access {

namespace {

constexpr const char* kEnvLength = "ZELKOR_AUTH_TOKEN 须为 24 至 512 字节";
constexpr const char* kRemote =
    "远程监听需设置管理员账号（manage set-admin）、ZELKOR_AUTH_TOKEN，或使用默认本机地址和反代";
constexpr const char* kNotAFile = "请检查数据目录内的 access-token 文件";
constexpr const char* kBadFormat = "数据目录内的 access-token 格式无效，请在停止程序后恢复或重新生成";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Checks (not a link, a regular file), sets 0600 and reads the token file,
// all on one descriptor.
std::string read_token_file(const fs::path& file) {
  Fd f;
  f.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) {
    if (errno == ELOOP) throw ValueError(kNotAFile);
    tav::fs::raise_errno(file.string());
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) tav::fs::raise_errno(file.string());
  if (!S_ISREG(st.st_mode)) throw ValueError(kNotAFile);
  if (::fchmod(f.fd, 0600) != 0) tav::fs::raise_errno(file.string());
  std::string raw;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      tav::fs::raise_errno(file.string());
    }
    if (n == 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x80) {
      char msg[128];
      std::snprintf(msg, sizeof msg,
                    "'ascii' codec can't decode byte 0x%02x in position %zu: ordinal not in range(128)",
                    c, i);
      throw ValueError(msg);
    }
  }
  return raw;
}

// A token of 24 to 512 bytes, else the value error `message`.
std::string within(std::string token, const char* message) {
  if (token.size() < 24 || token.size() > 512) throw ValueError(message);
  return token;
}

// The shape of a generated token: 36 bytes in URL-safe base64.
bool generated_shape(std::string_view token) {
  if (token.size() != 48) return false;
  for (char c : token)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace

std::string workspace_token(std::string_view host, const fs::path& directory, bool preview, TokenKind* kind) {
  if (kind) *kind = TokenKind::Chosen;
  if (preview) return "";
  std::string given = text::strip(env("ZELKOR_AUTH_TOKEN"));
  if (!given.empty()) {
    return within(std::move(given), kEnvLength);
  }
  if (loopback(host)) return "";

  fs::path file = directory / "access-token";
  std::error_code ec;
  // exists() follows links: a link to nothing counts as no file.
  bool present = fs::exists(file, ec);
  if (ec && ec != std::errc::too_many_symbolic_link_levels && ec != std::errc::not_a_directory)
    throw std::system_error(ec, file.string());
  if (!present) {
    std::string method = env("ZELKOR_INSTALL_METHOD");
    if (method == "docker" || method == "server" || env("ZELKOR_AUTO_TOKEN") == "1") {
      tav::fs::atomic_write(file, detail::urlsafe_b64(detail::random_bytes(36)) + "\n");
    } else {
      throw ValueError(kRemote);
    }
  }
  std::string token = within(text::strip(read_token_file(file)), kBadFormat);
  // A file in another shape was written by hand: its token was chosen.
  if (kind && generated_shape(token)) *kind = TokenKind::Generated;
  return token;
}

}  // namespace tav::access
