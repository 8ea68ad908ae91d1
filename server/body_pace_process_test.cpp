// Request bodies of clients that are not browsers, and of clients that hold
// room by sending slowly, against the kestrow program: a streamed body is
// asked for its length, a client that asks before sending its body hears
// at once whether to send it, and slow uploads behind a trusted proxy or
// from several addresses of one client leave another user's action room.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "server/connection_io.h"
#include "server/http.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Hdrs = std::vector<std::pair<std::string, std::string>>;

// An action body of `bytes` bytes that creates a project.
std::string padded_project(std::size_t bytes, const std::string& name) {
  std::string body = R"({"name":")" + name + R"(","brand":"品牌","note":")";
  body += std::string(bytes - body.size() - 2, 'n');
  return body + "\"}";
}

std::string action_head(std::size_t length, Hdrs extra = {}) {
  extra.emplace_back("X-ZELKOR", "1");
  extra.emplace_back("Content-Type", "application/json");
  extra.emplace_back("Content-Length", std::to_string(length));
  return request("POST", "/api/project", extra);
}

// What arrives on `fd` within `wait`, without waiting for the peer to close.
std::string read_within(int fd, std::chrono::milliseconds wait) {
  std::string out;
  const auto until = Clock::now() + wait;
  char buf[4096];
  while (Clock::now() < until && out.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 1))) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(BodyPace, StreamedBodiesAreAskedForTheirLength) {
  Workspace ws;
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const int port = ws.proc->port();
  const std::string chunked = request("POST", "/api/project", {{"X-ZELKOR", "1"}, {"Transfer-Encoding", "chunked"}}) +
                              "1c\r\n{\"name\":\"流\",\"brand\":\"牌\"}\r\n0\r\n\r\n";
  HttpReply r = http(port, chunked);
  EXPECT_EQ(r.status, 411) << r.raw.substr(0, 300);
  EXPECT_NE(r.body.find("needs a Content-Length"), std::string::npos) << r.body;
  if (access("/usr/bin/curl", X_OK) == 0) {
    const std::string cmd = "printf '{\"name\":\"流\",\"brand\":\"牌\"}' | curl -s -o /dev/null -w '%{http_code}' -X POST "
                            "-T - -H 'X-ZELKOR: 1' http://127.0.0.1:" + std::to_string(port) + "/api/project";
    FILE* p = ::popen(cmd.c_str(), "r");
    char code[8] = {};
    if (p && std::fgets(code, sizeof code, p)) {
      EXPECT_STREQ(code, "411");
    }
    if (p) ::pclose(p);
  }
}

TEST(BodyPace, AnnouncedBodiesHearWhetherToSend) {
  Workspace ws;
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const int port = ws.proc->port();
  const auto wait = std::chrono::seconds(10) * slowdown();
  const std::string body = padded_project(1500000, "预告");
  const std::string expect_continue = "HTTP/1.1 100 Continue\r\n\r\n";

  // A body the server will read: 100 Continue before a byte of it, then the
  // answer once it came.
  int fd = open_loopback(port, 20);
  send_all(fd, action_head(body.size(), {{"Expect", "100-continue"}}));
  EXPECT_EQ(read_within(fd, wait), expect_continue);
  send_all(fd, body);
  HttpReply done = parse_reply(read_until_close(fd));
  ::close(fd);
  EXPECT_EQ(done.status, 200) << done.raw.substr(0, 300);

  // A request refused from its head gets its refusal at once, no 100.
  fd = open_loopback(port, 20);
  send_all(fd, request("POST", "/api/project",
                       {{"Content-Length", std::to_string(body.size())}, {"Expect", "100-continue"}}));
  const std::string refused = read_within(fd, wait);
  ::close(fd);
  EXPECT_EQ(parse_reply(refused).status, 403) << refused.substr(0, 200);

  // HTTP/1.0 knows no interim answer: the body is read as it comes.
  fd = open_loopback(port, 20);
  std::string old = action_head(body.size(), {{"Expect", "100-continue"}});
  old.replace(old.find("HTTP/1.1"), 8, "HTTP/1.0");
  send_all(fd, old);
  send_all(fd, body);
  HttpReply plain = parse_reply(read_until_close(fd));
  ::close(fd);
  EXPECT_EQ(plain.status, 200) << plain.raw.substr(0, 300);
  EXPECT_EQ(plain.raw.find("100 Continue"), std::string::npos);
}

// Connections that declare a large body, send its first bytes and then
// hold it, a byte now and then.
class SlowUploads {
 public:
  void open(int port, const std::string& source, std::size_t length, const Hdrs& extra) {
    int fd = open_loopback_from(port, source, 30);
    send_all(fd, action_head(length, extra) + "{\"name\":\"");
    fds_.push_back(fd);
  }
  void trickle() {
    for (int fd : fds_) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  ~SlowUploads() {
    for (int fd : fds_) ::close(fd);
  }

 private:
  std::vector<int> fds_;
};

// Another user's action of 100 KB: its status and how long it took. A
// user kept waiting for room waits BODY_WAIT_MS and then gets 503; well
// under that, a margin a busy two-core machine keeps, shows no wait.
constexpr auto NO_WAIT_FOR_ROOM = std::chrono::milliseconds(server::BODY_WAIT_MS * 7 / 10);
std::pair<int, Clock::duration> hundred_kb_action(int port, const std::string& source, const Hdrs& extra) {
  const std::string body = padded_project(100000, "他人");
  const auto t0 = Clock::now();
  const int status = http_from(port, source, action_head(body.size(), extra) + body, 20).status;
  return {status, Clock::now() - t0};
}

TEST(BodyPace, SlowUploadsBehindAProxyLeaveOtherUsersRoom) {
  Workspace ws(std::map<std::string, std::optional<std::string>>{{"ZELKOR_TRUSTED_PROXIES", "127.0.0.1"}});
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const int port = ws.proc->port();
  // Uploads of nine users that together fill the share of one client.
  SlowUploads slow;
  for (int i = 1; i <= 9; ++i)
    slow.open(port, "127.0.0.1", server::BODY_SHARE / 9, {{"X-Forwarded-For", "203.0.113." + std::to_string(i)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto [status, took] = hundred_kb_action(port, "127.0.0.1", {{"X-Forwarded-For", "203.0.113.50"}});
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, NO_WAIT_FOR_ROOM * slowdown());
}

TEST(BodyPace, AClientTricklingFromFourAddressesLeavesOthersRoom) {
  Workspace ws;
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const int port = ws.proc->port();
  SlowUploads slow;
  // Eight bodies from each of four addresses, together all that the large
  // bodies may hold, each far behind the pace a body must keep.
  const std::size_t length = (server::BODY_BUDGET - server::BODY_RESERVE) / 32;
  for (int a = 2; a <= 5; ++a)
    for (int i = 0; i < 8; ++i) slow.open(port, "127.0.0." + std::to_string(a), length, {});
  const auto behind = Clock::now() + std::chrono::milliseconds(static_cast<int>(server::BODY_PACE_GRACE_S * 1000) + 1000);
  while (Clock::now() < behind) {
    slow.trickle();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  auto [status, took] = hundred_kb_action(port, "127.0.0.9", {});
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, NO_WAIT_FOR_ROOM * slowdown());
}

}  // namespace
}  // namespace tav::testing
