// CTest labels: slow
// One client churning slow readers of a large plain state against the
// kestrow program, the spill budget at a test's size so that every such
// reply goes on at its reader's pace: twelve connections from one loopback
// address opened every 4 s, each taking nothing and dropped after 10 s.
// Meanwhile another address asks a small project's full state, as the page
// does when a project is opened, every second: it is answered 200 every
// time, never refused after waiting for a place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "server/http.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {
namespace two_clients {

using Clock = std::chrono::steady_clock;

TEST(TwoClientsLongReplies, OneChurningSlowReadersNeverKeepsTheOthersStateOut) {
  TempDir dir;
  const auto data = dir.path() / "data";
  // 8 MiB of spills, half of it one reply's: the large state (some 12 MB)
  // never fits, so each slow reader is written to at its own pace.
  Kestrow proc({"--port", "0"},
               {{"ZELKOR_DATA", data.string()}, {"HOME", dir.path().string()}, {"ZELKOR_E2E_SPILL_BUDGET", "8388608"}},
               kestrow_e2e_binary());
  ASSERT_TRUE(proc.wait_started()) << proc.err();
  const int port = proc.port();
  const std::int64_t large = plant_samples(data, 3000, 4000, true).first;
  const std::int64_t small = plant_samples(data, 20, 200).first;
  const std::string churned = request("GET", "/api/state?p=" + std::to_string(large));
  const std::string opened = request("GET", "/api/state?p=" + std::to_string(small));
  ASSERT_EQ(http(port, churned, 60).status, 200);

  // 3 a second from 127.0.0.2, each closed 10 s after it was opened.
  std::atomic<bool> churning{true};
  std::atomic<int> sent{0};
  std::thread churn([&] {
    std::deque<std::pair<Clock::time_point, int>> open;
    auto next = Clock::now();
    while (churning || !open.empty()) {
      const auto now = Clock::now();
      while (!open.empty() && (open.front().first <= now || !churning)) {
        ::close(open.front().second);
        open.pop_front();
      }
      if (churning && now >= next) {
        const int fd = open_narrow(port, "127.0.0.2");
        if (fd >= 0 && send_all(fd, churned)) {
          open.emplace_back(now + std::chrono::seconds(10), fd);
          ++sent;
        } else if (fd >= 0) {
          ::close(fd);
        }
        next += std::chrono::milliseconds(4000 / 12);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // Once the churn has filled what it can.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  struct Try {
    int status;
    double seconds;
  };
  std::vector<Try> tries;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const HttpReply r = http_from(port, "127.0.0.3", opened, 60 * slowdown());
    tries.push_back({r.status, std::chrono::duration<double>(Clock::now() - t0).count()});
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  churning = false;
  churn.join();
  std::printf("%d slow readers opened; the small project's state:", sent.load());
  for (const Try& t : tries) std::printf(" %d in %.2f s;", t.status, t.seconds);
  std::printf("\n");
  EXPECT_GE(sent.load(), 60);
  for (std::size_t i = 0; i < tries.size(); ++i)
    EXPECT_EQ(tries[i].status, 200) << "try " << i << " after " << tries[i].seconds << " s";
  EXPECT_EQ(http_from(port, "127.0.0.2", opened, 60).status, 200) << "the churning client itself, once it stopped";
}

}  // namespace two_clients
}  // namespace
}  // namespace tav::testing
