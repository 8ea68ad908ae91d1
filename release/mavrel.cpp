// The release key reader: PEM armour, strict Base64 and the few DER elements
// of an RSA SubjectPublicKeyInfo, read by hand so that exactly one shape of
// key passes and every refusal has its own sentence; and the Windows
// signature check through PowerShell, judged by its exit status alone.
#include "release/mavrel.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/process.h"
#include "base/text.h"

// Turns a PEM public key into its modulus and exponent as Base64 JSON, then uses that JSON to have
// a signature checked by a child process. parameters joins the armoured lines, decodes them and
// walks the nested DER with part, which hands back views into the decoded buffer. verify_windows
// adds the message and signature to the same object and passes it to run_with_input, where one
// deadline covers feeding, draining and waiting for the child. Malformed input ends in ValueError.
extern char** environ;

namespace tav::mavrel {
namespace {

constexpr std::string_view BEGIN = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view END = "-----END PUBLIC KEY-----";
// OBJECT IDENTIFIER rsaEncryption followed by NULL (13 bytes; the last is a zero).
constexpr std::string_view RSA_ALGORITHM{"\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13};

// The result is a view into the caller's buffer. An all-zero value comes back empty, which lets
// parameters reject a zero modulus or exponent by size alone.
std::string_view strip_zeros(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  return s;
}

bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string; in parameters the first part call
  // then refuses it.
  if (text.size() % 4 != 0) throw ValueError("Base64 编码无效");
  // At most two '=' count as padding. In "====" the first two remain as data and fail the alphabet
  // test below.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // EVP_DecodeBlock tolerates surrounding whitespace, so the alphabet has to be checked before it
  // runs.
  for (std::size_t i = 0; i < text.size() - pad; ++i)
    if (!base64_char(text[i])) throw ValueError("Base64 编码无效");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw ValueError("Base64 编码无效");
  // "QQ==" decodes to 3 bytes with pad 2, leaving the single byte "A".
  out.resize(static_cast<std::size_t>(n) - pad);  // EVP_DecodeBlock counts padding as zero bytes
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // The extra byte holds the NUL that EVP_EncodeBlock appends; its return value excludes it, so
  // the resize below drops it. One input byte gives 4 characters in a 5-byte buffer.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Splits one tag-length-value element off the front and returns its contents and whatever follows.
// Both are views, so the storage behind raw must outlive them.
std::pair<std::string_view, std::string_view> part(std::string_view raw, unsigned char tag) {
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != tag) throw ValueError("RSA 公钥编码无效");
  std::size_t size = static_cast<unsigned char>(raw[1]);
  std::size_t start = 2;
  // Long form: the low seven bits count the length bytes. 82 01 0a gives k = 2, size = 266 and
  // start = 4. A count of zero, the indefinite form, is refused.
  if (size & 0x80) {
    std::size_t k = size & 0x7f;
    if (k < 1 || k > 4 || raw.size() < 2 + k) throw ValueError("RSA 公钥长度无效");
    size = 0;
    for (std::size_t i = 0; i < k; ++i) size = size << 8 | static_cast<unsigned char>(raw[2 + i]);
    start = 2 + k;
  }
  // start never exceeds raw.size() here, so subtracting cannot wrap, whereas adding a large
  // declared size to start might.
  if (raw.size() - start < size) throw ValueError("RSA 公钥不完整");
  return {raw.substr(start, size), raw.substr(start + size)};
}

Json parameters(std::string_view pem) {
  const std::string stripped = text::strip(pem);
  std::string_view body = stripped;
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (true) {
    std::size_t cut = body.find_first_of("\r\n", i);
    lines.push_back(body.substr(i, cut == std::string_view::npos ? std::string_view::npos : cut - i));
    if (cut == std::string_view::npos) break;
    // CRLF is consumed as one break, a lone CR or LF also as one. A blank line inside the armour
    // adds nothing to the joined text.
    i = cut + (body[cut] == '\r' && cut + 1 < body.size() && body[cut + 1] == '\n' ? 2 : 1);
  }
  if (lines.size() < 3 || lines.front() != BEGIN || lines.back() != END)
    throw ValueError("需要 PEM 编码的 RSA 公钥");
  std::string joined;
  for (std::size_t l = 1; l + 1 < lines.size(); ++l) joined += lines[l];
  // Kept in a named local because every view taken below points into it.
  std::string der = base64_decode(joined);

  auto [spki, tail] = part(der, 0x30);
  auto [algorithm, rest] = part(spki, 0x30);
  auto [bits, end] = part(rest, 0x03);
  // The first byte of a BIT STRING counts its unused bits and must be zero. The emptiness test
  // comes first so that bits[0] is valid. Leftover bytes at either level are refused.
  if (!tail.empty() || !end.empty() || algorithm != RSA_ALGORITHM || bits.empty() || bits[0] != '\0')
    throw ValueError("发行公钥算法无效");
  auto [key, after] = part(bits.substr(1), 0x30);
  auto [modulus, rest2] = part(key, 0x02);
  auto [exponent, rest3] = part(rest2, 0x02);
  // DER puts a zero before an integer whose top bit is set, so a 2048-bit modulus arrives as 257
  // bytes and is measured as 256.
  modulus = strip_zeros(modulus);
  exponent = strip_zeros(exponent);
  if (!after.empty() || !rest3.empty() || modulus.size() < 256 || modulus.size() > 1024 || exponent.empty() ||
      exponent.size() > 8)
    throw ValueError("发行公钥参数无效");
  Json out = Json::object();
  out["n"] = base64_encode(modulus);
  out["e"] = base64_encode(exponent);
  return out;
}

}  // namespace tav::mavrel

// ------------------------------------------------------- Windows check --
namespace tav::mavrel {
namespace {

// Runs argv with `input` on standard input, draining and dropping its
// output; the exit status (-1 when killed by a signal). Past `timeout`
// seconds the child is killed and reaped, and TimeoutError raised.
int run_with_input(const std::vector<std::string>& argv, std::string_view input, double timeout) {
  int in[2], out[2];
  // Close-on-exec keeps the original pipe ends out of the child; only the dup2 copies survive. If
  // the child inherited the write end of its own input, it would not see end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    throw std::system_error(e, std::generic_category(), "pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args = process::exec_args(argv);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, and it does not search PATH.
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::system_error(rc, std::generic_category(), argv[0]);
  }
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  int to_child = in[1], from_child = out[0];
  std::size_t written = 0;
  if (input.empty()) {
    ::close(to_child);
    to_child = -1;
  }
  const double deadline = clock::monotonic() + timeout;
  bool timed_out = false;
  char buf[4096];
  // Reading and writing are interleaved so that a child blocked on a full output pipe cannot stall
  // the sending of its input. The loop ends when the output closes, on a poll failure or at the
  // deadline.
  while (from_child >= 0) {
    double left = deadline - clock::monotonic();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2] = {{from_child, POLLIN, 0}, {to_child, POLLOUT, 0}};
    // Waits about a second at most before the deadline is looked at again. The added millisecond
    // keeps a tiny remainder, such as 0.0004 s, from becoming a zero timeout and a busy loop.
    int n = ::poll(fds, to_child >= 0 ? 2 : 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    // Any event counts, since a hang-up may arrive without POLLIN and only read then reports the
    // end.
    if (fds[0].revents) {
      ssize_t got = ::read(from_child, buf, sizeof buf);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(from_child);
        from_child = -1;
      }
    }
    if (to_child >= 0 && fds[1].revents) {
      ssize_t put = ::write(to_child, input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A partial write leaves the pipe open, and the next round continues from written.
      if (written == input.size() || (put < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(to_child);  // standard input closed after the request
        to_child = -1;
      }
    }
  }
  if (to_child >= 0) ::close(to_child);
  if (from_child >= 0) ::close(from_child);
  int status = 0;
  // The output ended; the child may still linger until the deadline.
  while (!timed_out) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // With no child left to wait for, the status is unknown and reported as -1, which
    // verify_windows treats as a refusal.
    if (done < 0 && errno != EINTR) return -1;
    if (clock::monotonic() >= deadline) timed_out = true;
    else ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait collects the child and leaves no zombie; an
  // interrupted wait is retried.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  throw TimeoutError("PowerShell 签名检查超时");
}

}  // namespace

// Returns true when the child accepts the signature and false when PowerShell is not found,
// meaning nothing was checked. A bad key or a refused signature throws ValueError, and running out
// of time throws TimeoutError.
bool verify_windows(std::string_view manifest, std::string_view signature, std::string_view pem, double timeout) {
  const char* root = std::getenv("SystemRoot");
  std::filesystem::path program =
      std::filesystem::path(root ? root : "C:/Windows") / "System32/WindowsPowerShell/v1.0/powershell.exe";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) return false;
  Json request = parameters(pem);
  request["msg"] = base64_encode(manifest);
  request["sig"] = base64_encode(signature);
  std::string line = json::write(request, {.item_sep = ", ", .key_sep = ": ", .ensure_ascii = true});
  // The request travels on standard input, so the command line stays the same whatever the
  // manifest's size or content.
  int rc = run_with_input({program.string(), "-NoLogo", "-NoProfile", "-NonInteractive", "-Command",
                           std::string(WINDOWS_VERIFY)},
                          line, timeout);
  if (rc != 0) throw ValueError("发行清单签名无效");
  return true;
}

}  // namespace tav::mavrel
