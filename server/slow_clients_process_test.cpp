// Slow clients against the kestrow program: forty connections trickling
// their request heads or their declared bodies leave the server free for a
// normal client, and the head and body deadlines still end them.
// CTest labels: slow
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;

class Server {
 public:
  Server() {
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"},
                                     std::map<std::string, std::optional<std::string>>{
                                         {"ZELKOR_DATA", (dir.path() / "data").string()}, {"HOME", dir.path().string()}});
    started = proc->wait_started();
  }
  int port() const { return proc->port(); }
  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;
};

// Forty connections that each get `opening` at once and then one byte of
// `drip` a second until stopped.
class Tricklers {
 public:
  Tricklers(int port, const std::string& opening, std::string drip) : drip_(std::move(drip)) {
    for (int i = 0; i < 40; ++i) {
      fds_.push_back(open_loopback(port, 30));
      send_all(fds_.back(), opening);
    }
    thread_ = std::thread([this] {
      for (std::size_t i = 0; !stop_ && i < drip_.size(); ++i) {
        for (int fd : fds_) ::send(fd, &drip_[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        for (int t = 0; t < 10 && !stop_; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~Tricklers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  const std::vector<int>& fds() const { return fds_; }

 private:
  std::string drip_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A normal client over a few seconds: the health probe answers 200 within
// 1 s every time, and the workspace state is served too.
void normal_client_is_served(int port) {
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    auto t0 = Clock::now();
    HttpReply r = http(port, request("GET", "/healthz"), 5);
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 200);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(http(port, request("GET", "/api/state"), 10).status, 200);
  }
}

TEST(SlowClients, TricklingHeadsLeaveRoomAndEndAtTheHeadDeadline) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const auto start = Clock::now();
  Tricklers slow(s.port(), "GET /healthz HTTP/1.0\r\n", "X-Slow: " + std::string(100, 'a'));
  normal_client_is_served(s.port());

  // Twenty seconds after they were accepted, the server closes them.
  for (int fd : slow.fds()) {
    std::string got = read_until_close(fd);
    EXPECT_EQ(got, "");
  }
  auto ended = Clock::now() - start;
  EXPECT_GT(ended, std::chrono::seconds(19));
  EXPECT_LT(ended, std::chrono::seconds(22));
  EXPECT_NE(s.proc->err().find("Request timed out"), std::string::npos);
}

// A thousand connections that send part of a head and then nothing all
// time out together: a line or two of log, not one each.
TEST(SlowClients, AThousandTimeOutsAreLoggedOncePerSpell) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::size_t logged = s.proc->err().size();
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(open_loopback(s.port(), 60));
    send_all(idle.back(), "GET /healthz HTTP/1.0\r\n");
  }
  for (int fd : idle) {
    EXPECT_EQ(read_until_close(fd), "");
    ::close(fd);
  }
  const std::string log = s.proc->err().substr(logged);
  EXPECT_LT(log.size(), 10000u) << log.substr(0, 2000);
  EXPECT_NE(log.find("Request timed out"), std::string::npos);
  EXPECT_EQ(http(s.port(), request("GET", "/healthz"), 10).status, 200);
}

TEST(SlowClients, TricklingDeclaredBodiesLeaveRoom) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  Tricklers slow(s.port(),
                 request("POST", "/api/project", {{"X-ZELKOR", "1"}, {"Content-Length", "1000000"}}) + "{\"name\":",
                 std::string(100, ' '));
  normal_client_is_served(s.port());
}

TEST(SlowClients, BodyPastItsDeadlineIsCutOff) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  // A hundred declared bytes may take BODY_DEADLINE_BASE_S and a little: a
  // byte a second keeps every single read alive but not the whole body.
  int fd = open_loopback(s.port(), 40);
  ASSERT_TRUE(send_all(fd, request("POST", "/api/project", {{"X-ZELKOR", "1"}, {"Content-Length", "100"}})));
  const auto start = Clock::now();
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    for (int i = 0; i < 100 && !stop; ++i) {
      ::send(fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  HttpReply r = parse_reply(read_until_close(fd));
  auto ended = Clock::now() - start;
  stop = true;
  drip.join();
  ::close(fd);
  EXPECT_GE(r.status, 400) << r.raw;
  EXPECT_GT(ended, std::chrono::seconds(19));
  EXPECT_LT(ended, std::chrono::seconds(22));
}

}  // namespace
}  // namespace tav::testing
