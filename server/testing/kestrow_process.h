// Test support for the server: starting the built kestrow program on a free
// loopback port with its own environment, and a small raw HTTP client (plain
// or TLS) that sends one request and reads the whole reply.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tests/support/testing.h"

namespace tav::testing {

struct HttpReply {
  int status = 0;
  std::string head;                                  // status line and headers
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;
  std::optional<std::string> header(const std::string& name) const;
};

// Parses a raw HTTP/1.0 reply.
HttpReply parse_reply(const std::string& raw);

// A connection to 127.0.0.1:`port` with `timeout_s` on its reads and
// writes; the caller closes it. Raises std::runtime_error when refused.
int open_loopback(int port, int timeout_s = 10);
// The same from the loopback address `source` (any of 127.0.0.0/8), so a
// test can be many clients.
int open_loopback_from(int port, const std::string& source, int timeout_s = 10);
// The same from the local address `source` to `dest` (see http_between).
int open_between(const std::string& source, const std::string& dest, int port, int timeout_s = 10);
// Writes all of `bytes` (false when the peer is gone), and reads until the
// peer closes or a read times out.
bool send_all(int fd, std::string_view bytes);
std::string read_until_close(int fd);

// Sends `request` bytes to 127.0.0.1:`port` and reads until the peer closes.
std::string exchange_raw(int port, const std::string& request, int timeout_s = 10);
HttpReply http(int port, const std::string& request, int timeout_s = 10);
// The same from the loopback address `source`.
HttpReply http_from(int port, const std::string& source, const std::string& request, int timeout_s = 10);
// The same from the local address `source` to `dest` (IPv4 or IPv6, for a
// test in a network of its own; see private_network.h).
HttpReply http_between(const std::string& source, const std::string& dest, int port, const std::string& request,
                       int timeout_s = 10);

// The same over TLS, without certificate checks; `max_version` caps the
// protocol (for example TLS1_1_VERSION). Nullopt when the handshake fails.
std::optional<HttpReply> https(int port, const std::string& request, int max_version = 0);

// Builds a request: method, path, headers (Host added when absent), body.
std::string request(const std::string& method, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& body = "");

// The built server program.
std::filesystem::path kestrow_binary();
// The same with the outbound test seams (ZELKOR_E2E_PAGES,
// ZELKOR_E2E_TIME_SCALE; frontend/e2e/kestrow_e2e.cpp).
std::filesystem::path kestrow_e2e_binary();

// A running kestrow child. The environment starts empty apart from PATH,
// HOME, TMPDIR and ZELKOR_DATA; `env` adds or replaces entries (a nullopt
// value removes one). `binary` runs another copy of the program (an
// installed tree).
class Kestrow {
 public:
  Kestrow(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env,
          std::filesystem::path binary = kestrow_binary());
  ~Kestrow();

  // Waits for the start line; false when the process ended first.
  bool wait_started(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the process to end; its exit status, or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void signal(int sig);

  int port() const { return port_; }
  const std::string& start_line() const { return start_line_; }
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int port_ = 0;
  std::string start_line_;
  std::filesystem::path out_path_, err_path_;
};

// A local-mode kestrow (no sign-in) on a free port with a fresh data
// directory, for tests that drive actions through the real program; `env`
// adds to the program's environment (ZELKOR_MODEL_ORIGINS for loopback
// model services).
class Workspace {
 public:
  explicit Workspace(const std::map<std::string, std::optional<std::string>>& env = {},
                     std::filesystem::path binary = kestrow_binary());
  // POSTs the JSON text `body` to /api/<action>: the status and the parsed
  // reply (the raw body as a JSON text when it is no JSON).
  std::pair<int, Json> act(const std::string& action, const std::string& body);
  // Rows of the server's database, read beside the running server.
  Json rows(const std::string& sql);

  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;
};

// POSTs the JSON text `body` to /api/<action> of the local-mode server on
// `port`: the status and the parsed reply (the raw body as a JSON text when
// it is no JSON).
std::pair<int, Json> post_action(int port, const std::string& action, const std::string& body);

// Whether this machine lets a test mount a tmpfs at `dir` in a user and
// mount namespace of its own.
bool namespaces_available(const std::filesystem::path& dir);
// kestrow with its data directory `data` on a tmpfs of `size` in a user and
// mount namespace of its own (exit status 77 when the mount fails);
// `prepare` runs in the shell after the mount.
std::unique_ptr<Kestrow> on_small_disk(const std::filesystem::path& data, const std::string& size,
                                       const std::string& prepare);
// kestrow over `data` whose temporary folder (TMPDIR) is `tmp`, made a
// small tmpfs filled to the last byte in a user and mount namespace of its
// own (exit status 77 when the mount fails).
std::unique_ptr<Kestrow> with_full_temporary_folder(const std::filesystem::path& data,
                                                    const std::filesystem::path& tmp);
// Fills the tmpfs that `pid` sees at `data` until no byte more fits; false
// when the process's view of it cannot be reached.
bool fill(pid_t pid, const std::filesystem::path& data);
// `path` as the process `pid` sees it in its own mount namespace.
std::filesystem::path seen_by(pid_t pid, const std::filesystem::path& path);

// A chat completion of an OpenAI-compatible service carrying `content`, as
// a whole HTTP reply for a loopback stub model.
std::string stub_completion(const std::string& content);

// A project with `questions` questions and `connections` compatible
// connections to the stub at `origin` (model "m"), made through the
// actions; every action's status is checked with EXPECT_EQ, so callers
// assert on ::testing::Test::HasFailure() afterwards.
struct StubPlan {
  Json p, questions, groups;  // project id, question ids, the launch's groups
};
StubPlan stub_plan(Workspace& ws, const std::string& origin, int questions, int connections);

// A project of `n` answered samples with stored payloads of about `bytes`
// each (hex digits of a fixed pseudo-random sequence when `varied`, so they
// compress as little as real text; else one letter), every one with a
// judge task that stays queued (its judge connection is paused), written
// beside a running server over `data`. Returns the project and its newest
// sample.
std::pair<std::int64_t, std::int64_t> plant_samples(const std::filesystem::path& data, int n, std::size_t bytes,
                                                     bool varied = false);

// A connection to 127.0.0.1:`port`, from `source` (a loopback address) when
// given, whose receive buffer is small, so that the server must follow its
// reader's pace or hold what it has not taken; reads time out after 60 s.
// -1 when refused.
int open_narrow(int port, const std::string& source = "");

// A status field of a running process in bytes ("VmRSS", "VmHWM"); 0 when
// it cannot be read.
std::uint64_t process_memory(pid_t pid, const std::string& field);

// A free loopback port (bound then released).
int free_port();

// A self-signed certificate and key made with the openssl tool under `dir`;
// with `passphrase` the key is protected by it. Returns {cert, key}.
std::pair<std::filesystem::path, std::filesystem::path> make_certificate(
    const std::filesystem::path& dir, const std::string& passphrase = "");

}  // namespace tav::testing
