// A crowd of large request bodies against the kestrow program: a thousand
// connections from sixteen addresses, each declaring a body of 2,000,000
// bytes and sending all but its end as fast as the server takes it, keep the server's
// resident memory within its body budget, while the health probe, a delta
// of the state and an action from another address are answered.
// CTest labels: slow
// CTest runs alone
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/json.h"
#include "server/http.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The bodies' senders: each connection gets its head, then as much of its
// body, all but its last bytes, as its socket takes, round after round,
// until stopped.
class BodyCrowd {
 public:
  BodyCrowd(int port, int connections, int addresses) {
    const std::string head = request("POST", "/api/project", {{"X-ZELKOR", "1"}, {"Content-Length", "2000000"}});
    for (int i = 0; i < connections; ++i) {
      Sender s;
      s.fd = open_loopback_from(port, "127.0.0." + std::to_string(2 + i % addresses), 30);
      // The last bytes never come: a body read whole would be answered
      // and gone, while bodies still arriving are what fills memory.
      s.left = 2000000 - 1000;
      send_all(s.fd, head);
      senders_.push_back(s);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~BodyCrowd() {
    stop_ = true;
    thread_.join();
    for (const Sender& s : senders_) ::close(s.fd);
  }

 private:
  struct Sender {
    int fd = -1;
    std::size_t left = 0;
  };
  void run() {
    const std::string chunk(65536, 'x');
    while (!stop_) {
      bool moved = false;
      for (Sender& s : senders_) {
        if (stop_) return;
        while (s.left > 0) {
          ssize_t n = ::send(s.fd, chunk.data(), std::min(chunk.size(), s.left), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) s.left = 0;  // answered and gone
            break;
          }
          s.left -= static_cast<std::size_t>(n);
          moved = true;
        }
      }
      if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::vector<Sender> senders_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(BodyCrowd, LargeBodiesStayWithinTheBudgetAndOthersAreAnswered) {
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  Workspace ws;
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const int port = ws.proc->port();
  const pid_t pid = ws.proc->pid();
  HttpReply full = http(port, request("GET", "/api/state"), 30);
  ASSERT_EQ(full.status, 200) << full.raw.substr(0, 300);
  const Json doc = json::parse(full.body);
  const std::string delta = "/api/state?p=" + doc["project"].dump() + "&cursor=" + doc["cursor"].get<std::string>();
  const std::uint64_t resting = std::max(process_memory(pid, "VmRSS"), process_memory(pid, "VmHWM"));

  {
    BodyCrowd crowd(port, 1000, 16);
    const auto bound = std::chrono::seconds(2) * slowdown();
    for (int round = 0; round < 6; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      auto t0 = Clock::now();
      HttpReply health = http(port, request("GET", "/healthz"), 10);
      EXPECT_EQ(health.status, 200) << health.raw.substr(0, 200);
      EXPECT_LT(Clock::now() - t0, bound) << "health probe, round " << round;
      t0 = Clock::now();
      HttpReply changes = http(port, request("GET", delta), 10);
      EXPECT_EQ(changes.status, 200) << changes.raw.substr(0, 200);
      EXPECT_LT(Clock::now() - t0, bound) << "delta, round " << round;
      t0 = Clock::now();
      const std::string made = R"({"name":"探针)" + std::to_string(round) + R"(","brand":"品牌"})";
      HttpReply action = http(port, request("POST", "/api/project", {{"X-ZELKOR", "1"},
                                                                     {"Content-Length", std::to_string(made.size())}},
                                            made),
                              10);
      EXPECT_EQ(action.status, 200) << action.raw.substr(0, 300);
      EXPECT_LT(Clock::now() - t0, bound) << "action, round " << round;
    }
  }
  const std::uint64_t peak = process_memory(pid, "VmHWM");
  std::printf("resident peak %llu bytes, %llu before the crowd\n", static_cast<unsigned long long>(peak),
              static_cast<unsigned long long>(resting));
  EXPECT_LE(peak, resting + server::BODY_BUDGET + (100u << 20));
  EXPECT_EQ(http(port, request("GET", "/healthz"), 10).status, 200);
}

}  // namespace
}  // namespace tav::testing
