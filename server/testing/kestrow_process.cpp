// Process and HTTP helpers for the server's process-level tests.
#include "server/testing/kestrow_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "net/testing/mock_server.h"
#include "store/db.h"
#include "tests/support/testing.h"

extern char** environ;

namespace tav::testing {
namespace {

// A connection to `dest`:`port` (IPv4 or IPv6), from `source` when given.
// A `receive_buffer` is set before the connect, where the window is agreed.
int connect_between(const std::string& source, const std::string& dest, int port, int timeout_s,
                    int receive_buffer = 0) {
  // Fills `out` with a numeric address and returns the length its family needs for bind and
  // connect. IPv4 is tried first, then IPv6 in the same storage; host names are not looked up but
  // throw.
  auto address = [](const std::string& text, int at_port, sockaddr_storage& out) -> socklen_t {
    out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(at_port));
      return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(at_port));
      return sizeof(sockaddr_in6);
    }
    throw std::runtime_error("not an address: " + text);
  };
  sockaddr_storage to{};
  const socklen_t to_len = address(dest, port, to);
  // The family comes from `dest`, so `source` has to be of the same one or the bind fails.
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (!source.empty()) {
    sockaddr_storage from{};
    // Port 0 leaves the source port to the system; only the address is fixed.
    const socklen_t from_len = address(source, 0, from);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), from_len) != 0) {
      ::close(fd);
      throw std::runtime_error("bind to " + source + " failed");
    }
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), to_len) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // Limits each single send or receive, not the whole exchange, and is stretched by slowdown(). It
  // is set after the connect, so it does not cover that. A call that runs out of time fails like
  // any other error.
  timeval tv{timeout_s * slowdown(), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The caller owns the socket and closes it.
  return fd;
}

// From `source` (a loopback address) when given.
int connect_loopback(int port, int timeout_s, const std::string& source = "") {
  return connect_between(source, "127.0.0.1", port, timeout_s);
}

// A file that is not there yet reads as empty text, which lets wait_started() poll the output from
// the first moment.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Names compare without regard to case, and the first match wins; a test of repeated headers goes
// through `headers` itself.
std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (text::ascii_lower(k) == text::ascii_lower(name)) return v;
  return std::nullopt;
}

// Splits at the first blank line. Without one, the whole text counts as head and the body is
// empty. The body is kept as received, so a chunked reply still has its chunk sizes in it.
HttpReply parse_reply(const std::string& raw) {
  HttpReply r;
  r.raw = raw;
  auto end = raw.find("\r\n\r\n");
  r.head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  std::istringstream in(r.head);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // getline() cuts at the line feed only, which leaves the carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      auto sp = line.find(' ');
      // Reads the number after the first space: "HTTP/1.1 404 Not Found" gives 404. Without a
      // space the status keeps its initial value.
      if (sp != std::string::npos) r.status = std::atoi(line.c_str() + sp + 1);
      continue;
    }
    auto colon = line.find(':');
    // A line without a colon is no header and is passed over.
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    // Takes off one space only, so further blanks in a value stay visible to a test.
    if (!v.empty() && v[0] == ' ') v.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), v);
  }
  return r;
}

int open_loopback(int port, int timeout_s) { return connect_loopback(port, timeout_s); }

int open_between(const std::string& source, const std::string& dest, int port, int timeout_s) {
  return connect_between(source, dest, port, timeout_s);
}

int open_loopback_from(int port, const std::string& source, int timeout_s) {
  return connect_loopback(port, timeout_s, source);
}

// Goes on after partial sends until all is out. False means an error or a timeout, with some bytes
// perhaps already sent. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that
// would end the test program.
bool send_all(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A close, a reset and a timeout all end the reading alike, and what came before is returned. When
// the server keeps the connection open, this returns only after the socket's receive timeout.
std::string read_until_close(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string exchange_raw(int port, const std::string& req, int timeout_s) {
  int fd = connect_loopback(port, timeout_s);
  // The result is ignored on purpose of reading on: a server that refuses a request early may have
  // replied although the send failed.
  send_all(fd, req);
  std::string out = read_until_close(fd);
  ::close(fd);
  return out;
}

HttpReply http(int port, const std::string& req, int timeout_s) {
  return parse_reply(exchange_raw(port, req, timeout_s));
}

HttpReply http_from(int port, const std::string& source, const std::string& req, int timeout_s) {
  return http_between(source, "127.0.0.1", port, req, timeout_s);
}

// One request on one connection, with the reply read to the end. Failures to bind or connect
// throw; a connection lost later gives a reply with whatever had arrived.
HttpReply http_between(const std::string& source, const std::string& dest, int port, const std::string& req,
                       int timeout_s) {
  int fd = connect_between(source, dest, port, timeout_s);
  send_all(fd, req);
  std::string out = read_until_close(fd);
  ::close(fd);
  return parse_reply(out);
}

// Returns nothing only when the handshake fails; once it succeeds there is a reply, even if an
// empty one. A `max_version` of 0 sets no upper limit.
std::optional<HttpReply> https(int port, const std::string& req, int max_version) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Accepts any certificate, such as the self-signed ones of make_certificate().
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // Level 0 and the low minimum let the client offer old protocol versions. At a higher level
  // OpenSSL may turn them down on the client's side, and the test would not see the server's own
  // answer.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
  if (max_version) SSL_CTX_set_max_proto_version(ctx, max_version);
  int fd = connect_loopback(port, 10);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::optional<HttpReply> result;
  if (SSL_connect(ssl) == 1) {
    SSL_write(ssl, req.data(), static_cast<int>(req.size()));
    std::string out;
    char buf[65536];
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    result = parse_reply(out);
  }
  // OpenSSL keeps its errors in a queue for each thread; those of a failed handshake would
  // otherwise show up in a later, unrelated call.
  ERR_clear_error();
  // SSL_set_fd() leaves the socket with its caller, so freeing the connection does not close it
  // and the close below is needed.
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return result;
}

// Adds a Host header only when the caller gives none, whatever its case, so a test can send its
// own. No Content-Length is added: a caller with a body has to name its length.
std::string request(const std::string& method, const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body) {
  std::string out = method + " " + path + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& [k, v] : headers) host = host || text::ascii_lower(k) == "host";
  if (!host) out += "Host: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "\r\n" + body;
  return out;
}

std::filesystem::path kestrow_binary() { return programs_dir() / "kestrow"; }
std::filesystem::path kestrow_e2e_binary() {
  return std::filesystem::path(TAV_BINARY_DIR) / "tests" / "kestrow_e2e";
}

// Finds the line that starts with the field and turns its kB into bytes: "VmRSS:   2048 kB" gives
// 2,097,152. The number is read past the leading blanks and up to the unit. The result is 0 when
// the process is gone or the field is not listed.
std::uint64_t process_memory(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Binds to port 0 and asks which port the system chose. The socket is closed before the return, so
// nothing reserves the port afterwards.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// Starts the program with its output going to two files, which out(), err() and wait_started()
// read while it runs. It does not wait for the server to be ready.
Kestrow::Kestrow(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env,
                 std::filesystem::path binary) {
  static int counter = 0;
  // The process id keeps test programs running side by side apart, the counter the servers within
  // one program.
  auto base = std::filesystem::temp_directory_path() /
              ("kestrow-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  out_path_ = base.string() + ".out";
  err_path_ = base.string() + ".err";
  std::map<std::string, std::string> vars;
  // Only these three are inherited; any other variable of the test's environment stays out unless
  // `env` names it.
  for (const char* k : {"PATH", "HOME", "TMPDIR"})
    if (const char* v = std::getenv(k)) vars[k] = v;
  // An entry with a value sets or replaces a variable; one without a value removes it, also an
  // inherited one.
  for (const auto& [k, v] : env) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp = process::exec_args(env_text);
  std::string bin = binary.string();
  std::vector<std::string> argv_text{bin};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = process::exec_args(argv_text);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The child opens its output files itself, emptied first and readable by the owner only.
  posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn() returns the error number itself, so anything but 0 is a failure. It does not
  // search PATH: `binary` has to be a path.
  if (posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + bin);
  posix_spawn_file_actions_destroy(&fa);
}

Kestrow::~Kestrow() {
  // Once reaped, the process id may already belong to another process, so it must not be signalled
  // again. Otherwise the server is killed outright and waited for, which leaves no zombie.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove(out_path_, ec);
  std::filesystem::remove(err_path_, ec);
}

// Polls the output every 20 ms for the start line and takes the port from it, which is how a
// server started with port 0 is found: a line with ":40123/" after the host gives 40123. False
// means that the program ended first or time ran out.
bool Kestrow::wait_started(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout * slowdown();
  // The host is either in brackets, as an IPv6 address has colons of its own, or runs up to the
  // port's colon.
  static const std::regex line(R"(ZELKOR TAV Monitor \S+   https?://(\[[^\]]+\]|[^/]+):(\d+)/)");
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = read_text(out_path_);
    std::smatch m;
    if (std::regex_search(out, m, line)) {
      start_line_ = out.substr(0, out.find('\n'));
      port_ = std::stoi(m[2]);
      return true;
    }
    // Asked after the output was searched. A zero timeout only looks, so a program that fails at
    // once does not cost the whole wait.
    if (wait_exit(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Gives the exit status, or nothing when the time runs out. The status is kept once the process is
// reaped, so later calls return the same answer.
std::optional<int> Kestrow::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout * slowdown();
  for (;;) {
    if (!reaped_) {
      pid_t r = ::waitpid(pid_, &status_, WNOHANG);
      if (r == pid_) reaped_ = true;
    }
    // Death by a signal is reported the way a shell does it: SIGKILL, number 9, gives 137.
    if (reaped_) return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    // Checked after the waitpid, so even a timeout of 0 looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Call it only before wait_exit() has reported an exit: after that the id is no longer this
// process's.
void Kestrow::signal(int sig) { ::kill(pid_, sig); }

std::string Kestrow::out() const { return read_text(out_path_); }
std::string Kestrow::err() const { return read_text(err_path_); }

// Writes a self-signed certificate for localhost, good for two days, and its key, encrypted when a
// passphrase is given. The command goes through the shell: `dir` is quoted, so it may have spaces
// but no single quote, and the passphrase has to be a plain word.
std::pair<std::filesystem::path, std::filesystem::path> make_certificate(
    const std::filesystem::path& dir, const std::string& passphrase) {
  auto cert = dir / "cert.pem";
  auto key = dir / "key.pem";
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj /CN=localhost -keyout '" +
                    key.string() + "' -out '" + cert.string() + "' " +
                    (passphrase.empty() ? "-noenc" : "-passout pass:" + passphrase) + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return {cert, key};
}

// The folder settings are written after `env` is copied, so each workspace keeps to its own folder
// whatever a test passes. A server that does not come up leaves `started` false instead of
// throwing.
Workspace::Workspace(const std::map<std::string, std::optional<std::string>>& env, std::filesystem::path binary) {
  std::map<std::string, std::optional<std::string>> all = env;
  all["ZELKOR_DATA"] = (dir.path() / "data").string();
  all["HOME"] = dir.path().string();
  proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"}, std::move(all), std::move(binary));
  started = proc->wait_started();
}

std::pair<int, Json> Workspace::act(const std::string& action, const std::string& text) {
  return post_action(proc->port(), action, text);
}

// The length counts bytes, as Content-Length must, so text beyond ASCII is sent whole.
std::pair<int, Json> post_action(int port, const std::string& action, const std::string& text) {
  HttpReply r = http(port, request("POST", "/api/" + action,
                                           {{"X-ZELKOR", "1"}, {"Content-Type", "application/json"},
                                            {"Content-Length", std::to_string(text.size())}},
                                           text));
  try {
    return {r.status, json::parse(r.body)};
  } catch (...) {
    // A reply that is no JSON comes back as a string, so a test can still compare or print it.
    return {r.status, Json(r.body)};
  }
}

Json Workspace::rows(const std::string& sql) {
  // The root is shared by the process, and plant_samples() or another workspace may have moved it
  // since the last call.
  db::set_root(dir.path() / "data");
  return db::db(false, [&](db::Conn& c) { return db::rows(c, sql); });
}

// Tries what the helpers below depend on: a mount inside a user and mount namespace of its own.
// The shell sees `dir` as $0, the first argument after its script. The mount goes away with the
// namespace, so nothing is left on the system.
bool namespaces_available(const std::filesystem::path& dir) {
  std::string cmd = "unshare -r -m /bin/sh -c 'mount -t tmpfs -o size=1m tmpfs \"$0\"' '" + dir.string() +
                    "' >/dev/null 2>&1";
  return std::filesystem::exists("/usr/bin/unshare") && std::system(cmd.c_str()) == 0;
}

// Runs the server with its data folder on a tmpfs of `size`. `prepare` is shell text run after the
// mount and before the server, so it can put files there. Other processes still see the plain
// folder underneath; seen_by() gives the path to the mounted one.
std::unique_ptr<Kestrow> on_small_disk(const std::filesystem::path& data, const std::string& size,
                                       const std::string& prepare) {
  std::filesystem::create_directories(data);
  // Status 77 tells a refused mount from an exit of the server. The exec puts the server in the
  // shell's place, so the process id held by Kestrow is the server's own for signals and memory
  // readings.
  std::string script = "mount -t tmpfs -o size=" + size + R"( tmpfs "$ZELKOR_DATA" || exit 77
)" + prepare + R"(
exec "$KESTROW" --port 0)";
  return std::make_unique<Kestrow>(
      std::vector<std::string>{"-r", "-m", "/bin/sh", "-c", script},
      std::map<std::string, std::optional<std::string>>{{"ZELKOR_DATA", data.string()},
                                                        {"HOME", data.parent_path().string()},
                                                        {"KESTROW", kestrow_binary().string()}},
      "/usr/bin/unshare");
}

// Works like on_small_disk(), but for the temporary folder: the copy from /dev/zero runs until the
// 1 MB is used up, and its failure at that point is expected. Only TMPDIR is mounted, so `data`
// stays on the ordinary disk.
std::unique_ptr<Kestrow> with_full_temporary_folder(const std::filesystem::path& data,
                                                    const std::filesystem::path& tmp) {
  std::filesystem::create_directories(tmp);
  const std::string script = R"(mount -t tmpfs -o size=1m tmpfs "$TMPDIR" || exit 77
cat /dev/zero > "$TMPDIR/fill" 2>/dev/null
exec "$KESTROW" --port 0)";
  return std::make_unique<Kestrow>(
      std::vector<std::string>{"-r", "-m", "/bin/sh", "-c", script},
      std::map<std::string, std::optional<std::string>>{{"ZELKOR_DATA", data.string()},
                                                        {"HOME", data.parent_path().string()},
                                                        {"TMPDIR", tmp.string()},
                                                        {"KESTROW", kestrow_binary().string()}},
      "/usr/bin/unshare");
}

// Leads through the root folder of the process as the kernel shows it, with the mounts of its
// namespace. `path` has to be absolute, since it is simply appended, and the process has to be
// alive.
std::filesystem::path seen_by(pid_t pid, const std::filesystem::path& path) {
  return "/proc/" + std::to_string(pid) + "/root" + path.string();
}

// Writes blocks of 64 KB until one fails or 4,096 are out, at most 256 MB. False means that the
// file could not be opened; true does not say whether the disk became full.
bool fill(pid_t pid, const std::filesystem::path& data) {
  std::ofstream out(seen_by(pid, data / "fill"), std::ios::binary);
  if (!out) return false;
  const std::string block(1 << 16, '\0');
  // Flushing each block brings a full disk to light at once: the stream then stays failed and the
  // next write ends the loop.
  for (int i = 0; i < 4096 && out.write(block.data(), static_cast<std::streamsize>(block.size())); ++i)
    out.flush();
  return true;
}

// The token counts are fixed, 40 and 900 making 940, so usage does not depend on `content`.
std::string stub_completion(const std::string& content) {
  Json reply{{"id", "req-1"},
             {"object", "chat.completion"},
             {"model", "m"},
             {"choices", Json::array({Json{{"index", 0},
                                           {"message", {{"role", "assistant"}, {"content", content}}},
                                           {"finish_reason", "stop"}}})},
             {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 900}, {"total_tokens", 940}}}};
  return net::testing::MockServer::response(200, json::dump(reply), {{"Content-Type", "application/json"}});
}

// Sets everything up through the server's own actions: the project first, because the questions
// need its id, then the connections. A status other than 200 is reported as a test failure with
// the action's name and reply.
StubPlan stub_plan(Workspace& ws, const std::string& origin, int questions, int connections) {
  auto act = [&](const std::string& action, const Json& body) {
    auto [status, reply] = ws.act(action, json::dump(body));
    EXPECT_EQ(status, 200) << action << ": " << reply;
    return reply;
  };
  StubPlan plan;
  plan.p = act("project", {{"name", "耳机"}, {"brand", "声悦"}})["id"];
  Json items = Json::array();
  for (int i = 0; i < questions; ++i) items.push_back("第" + std::to_string(i + 1) + "问：哪款降噪耳机好？");
  plan.questions = act("questions", {{"p", plan.p}, {"items", items}})["ids"];
  plan.groups = Json::array();
  for (int i = 0; i < connections; ++i) {
    // Each connection gets a base path of its own, ending in /c1, /c2 and so on, by which a stub
    // server can tell their requests apart.
    Json id = act("connection", {{"name", "桩模型" + std::to_string(i + 1)},
                                 {"kind", "compatible"},
                                 {"base", origin + "/v1/c" + std::to_string(i + 1)},
                                 {"models", {"m"}},
                                 {"key", "sk-stub"},
                                 {"rpm", 10000},
                                 {"concurrency", 8},
                                 {"input", 1},
                                 {"output", 2}})["id"];
    plan.groups.push_back({{"account", id}, {"models", {"m"}}});
  }
  return plan;
}

// Returns the ids of the project and of the last sample, which is 0 when `n` is 0. It writes into
// the database directly, without going through a server.
std::pair<std::int64_t, std::int64_t> plant_samples(const std::filesystem::path& data, int n, std::size_t bytes,
                                                     bool varied) {
  db::set_root(data);
  const std::int64_t p = catalog::project_create(Json{{"name", "P"}, {"brand", "本品牌"}})["id"].get<std::int64_t>();
  std::int64_t last = 0;
  // A fixed start value makes varied padding the same on every run. It must not be 0, from which
  // the shifts below never get away.
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  auto pad = [&] {
    if (!varied) return std::string(bytes, 'x');
    std::string out(bytes, '0');
    for (char& ch : out) {
      // A step of a xorshift generator; the low four bits pick one hex digit. The state carries on
      // from sample to sample, so their padding differs.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      ch = "0123456789abcdef"[x & 15];
    }
    return out;
  };
  db::db(true, [&](db::Conn& c) {
    c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'哪款好？','哪款好？','[]','[]','')", {p});
    const std::int64_t q = c.lastrowid();
    // A job whose judging was settled when it was made (no start-up step
    // for older jobs), by a connection paused from the start: its tasks stay
    // queued, so no judge worker changes a state a test reads.
    c.execute("INSERT INTO account(name,kind,base,models,limits,prices,paused) "
              "VALUES('判定','compatible','https://judge.example/v1','[\"m\"]','{}','{}',1)");
    const std::int64_t judge = c.lastrowid();
    c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'任务','t1',0,?,'{}')",
              {p, db::dump(Json{{"judgePolicy", {{"connection", {{"id", judge}}}, {"config", {{"model", "m"}}}}}})});
    const std::int64_t job = c.lastrowid();
    for (int i = 0; i < n; ++i) {
      c.execute("INSERT INTO sample(job,q,platform,model,round,due,state,config,at,answer,body) "
                "VALUES(?,?,'openai','m',?,?,'done','{}',?,'','')",
                {job, q, i, 1700000000 + i, 1700000000 + i});
      last = c.lastrowid();
      // Fills a dashboard row that has to exist once the sample is inserted. The index at the end
      // of the padding makes payloads differ even when it is all the same letter.
      c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?",
                {json::dump(Json{{"id", last}, {"pad", pad() + std::to_string(i)}}), last});
      c.execute("INSERT INTO judge_task(sample,state) VALUES(?,'queued')", {last});
    }
  });
  db::drain_pool();
  return {p, last};
}

// Asks for a receive buffer of 16 KB, so a server sending to a client that does not read soon
// finds the connection full. A failed bind or connect gives -1 instead of an exception.
int open_narrow(int port, const std::string& source) {
  try {
    return connect_between(source, "127.0.0.1", port, 60, 16384);
  } catch (const std::runtime_error&) {
    return -1;
  }
}

}  // namespace tav::testing
