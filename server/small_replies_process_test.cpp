// CTest labels: slow
// A small reply never waits behind long ones, against the kestrow program,
// the spill budget at a test's size so that every slow reader of the large
// state is written to at its own pace and keeps its place while it reads:
// - local programs churning slow readers of a large plain state (each
//   address opening reads at a steady rate, each connection taking nothing
//   and dropped after 10 s) from one, four and twelve other loopback
//   addresses, and from the page's own address beside four others, while
//   the page asks a small project's full state every second: 200 within a
//   second every time;
// - the owner's own four tabs reading a large project's state while a fifth
//   opens a small project: answered within half a second.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {
namespace small_replies {

using Clock = std::chrono::steady_clock;

struct Server {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  // 8 MiB of spills, half of it one reply's: the large state (some 12 MB)
  // never fits, so each slow reader is written to at its own pace.
  Kestrow proc{{"--port", "0"},
               {{"ZELKOR_DATA", data.string()}, {"HOME", dir.path().string()}, {"ZELKOR_E2E_SPILL_BUDGET", "8388608"}},
               kestrow_e2e_binary()};
};

// Local programs opening slow readers of `req`: from each of `sources`,
// `per_4s` connections every 4 s, evenly spread, each sending the request,
// reading nothing and closed 10 s after it was opened.
class Churn {
 public:
  Churn(int port, std::vector<std::string> sources, int per_4s, const std::string& req)
      : thread_([this, port, sources = std::move(sources), per_4s, req] {
          std::deque<std::pair<Clock::time_point, int>> open;
          const auto gap = std::chrono::microseconds(4000000 / per_4s / static_cast<int>(sources.size()));
          auto next = Clock::now();
          std::size_t turn = 0;
          while (on_ || !open.empty()) {
            const auto now = Clock::now();
            while (!open.empty() && (open.front().first <= now || !on_)) {
              ::close(open.front().second);
              open.pop_front();
            }
            if (on_ && now >= next) {
              const int fd = open_narrow(port, sources[turn++ % sources.size()]);
              if (fd >= 0 && send_all(fd, req)) {
                open.emplace_back(now + std::chrono::seconds(10), fd);
                ++sent;
              } else if (fd >= 0) {
                ::close(fd);
              }
              next += gap;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~Churn() {
    on_ = false;
    thread_.join();
  }
  std::atomic<int> sent{0};

 private:
  std::atomic<bool> on_{true};
  std::thread thread_;
};

struct Try {
  int status;
  double seconds;
};

// One request, given up (status 0) after `timeout_s`, far past its bound.
Try timed(int port, const std::string& source, const std::string& req, int timeout_s) {
  const auto t0 = Clock::now();
  const HttpReply r = http_from(port, source, req, timeout_s);
  return {r.status, std::chrono::duration<double>(Clock::now() - t0).count()};
}

std::vector<std::string> loopback(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back("127.0.0." + std::to_string(i));
  return out;
}

TEST(SmallReplies, ThePagesSmallStateNeverWaitsWhoeverChurnsSlowReaders) {
  Server s;
  ASSERT_TRUE(s.proc.wait_started()) << s.proc.err();
  const int port = s.proc.port();
  const std::int64_t large = plant_samples(s.data, 3000, 4000, true).first;
  const std::int64_t small = plant_samples(s.data, 20, 200).first;
  const std::string churned = request("GET", "/api/state?p=" + std::to_string(large));
  const std::string opened = request("GET", "/api/state?p=" + std::to_string(small));
  // Both read once, whole, as the page reads them first.
  ASSERT_EQ(http(port, churned, 60).status, 200);
  ASSERT_EQ(http(port, opened, 60).status, 200);

  const struct {
    const char* who;
    std::vector<std::string> sources;
    int per_4s;  // each source's slow readers every 4 s
  } cases[] = {
      {"one other address", loopback(2, 2), 12},
      {"four other addresses", loopback(2, 5), 3},
      {"twelve other addresses", loopback(2, 13), 3},
      {"the page's own address beside four others", loopback(1, 5), 3},
  };
  const double bound = 1.0 * slowdown();
  for (const auto& c : cases) {
    std::vector<Try> tries;
    int sent = 0;
    {
      Churn churn(port, c.sources, c.per_4s, churned);
      // Once the churn has filled what it can.
      std::this_thread::sleep_for(std::chrono::seconds(6));
      for (int i = 0; i < 15; ++i) {
        tries.push_back(timed(port, "127.0.0.1", opened, 60 * slowdown()));
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      sent = churn.sent.load();
    }
    std::printf("%s: %d slow readers opened; the page's small state:", c.who, sent);
    for (const Try& t : tries) std::printf(" %d in %.2f s;", t.status, t.seconds);
    std::printf("\n");
    EXPECT_GE(sent, 30) << c.who;
    for (std::size_t i = 0; i < tries.size(); ++i) {
      EXPECT_EQ(tries[i].status, 200) << c.who << ", try " << i;
      EXPECT_LE(tries[i].seconds, bound) << c.who << ", try " << i;
    }
    // The churn's connections are closed: the next case starts afresh.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

// A tab reading the state at a steady 40 KB/s from 127.0.0.1 (a page
// parsing a year), on a thread of its own until it is destroyed.
class ReadingTab {
 public:
  ReadingTab(int port, const std::string& req) {
    fd_ = open_narrow(port, "127.0.0.1");
    if (fd_ < 0 || !send_all(fd_, req)) return;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~ReadingTab() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return thread_.joinable(); }
  std::atomic<std::size_t> got{0};

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SmallReplies, AFifthTabsSmallProjectIsAnsweredBesideFourTabsReadingALargeOne) {
  Server s;
  ASSERT_TRUE(s.proc.wait_started()) << s.proc.err();
  const int port = s.proc.port();
  const std::int64_t large = plant_samples(s.data, 3000, 4000, true).first;
  const std::int64_t small = plant_samples(s.data, 20, 200).first;
  const std::string year = request("GET", "/api/state?p=" + std::to_string(large));
  const std::string opened = request("GET", "/api/state?p=" + std::to_string(small));
  ASSERT_EQ(http(port, year, 60).status, 200);

  std::vector<std::unique_ptr<ReadingTab>> tabs;
  for (int i = 0; i < 4; ++i) {
    tabs.push_back(std::make_unique<ReadingTab>(port, year));
    ASSERT_TRUE(tabs.back()->open());
  }
  // The tabs have their replies under way (or waiting for a place).
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::vector<Try> tries;
  for (int i = 0; i < 5; ++i) {
    tries.push_back(timed(port, "127.0.0.1", opened, 10 * slowdown()));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::printf("the fifth tab's small project:");
  for (const Try& t : tries) std::printf(" %d in %.2f s;", t.status, t.seconds);
  std::printf("\n");
  for (std::size_t i = 0; i < tries.size(); ++i) {
    EXPECT_EQ(tries[i].status, 200) << "try " << i;
    EXPECT_LE(tries[i].seconds, 0.5 * slowdown()) << "try " << i;
  }
  // The tabs' own share of the places is full: one of them may still wait.
  int reading = 0;
  for (const auto& t : tabs) reading += t->got.load() > 0;
  EXPECT_GE(reading, 3) << "the tabs' large states are under way";
}

}  // namespace small_replies
}  // namespace
}  // namespace tav::testing
