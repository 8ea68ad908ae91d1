// CTest labels: slow
// Readers of a large plain state judged by what they take, against the
// kestrow program, with the rest of each reply held in the drain (the
// spills' budget as shipped) and written at its reader's pace (a budget of
// 8 MiB the reply never fits):
// - readers above the floor, steady at 4,600 B/s or taking 90 KB every
//   19 s, are never ended (below the floor or stalled), while their twins
//   at 2,000 B/s are, each with a reset and one line naming it;
// - a reader still taking its reply at the read bound (60 s here) at
//   5,000 B/s, a writer beside it, is ended there, not before (its kernel
//   acknowledges 95 KB at a time, up to 26 s apart: no stall), reset and
//   named by one line as it ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "server/testing/kestrow_process.h"
#include "server/testing/log_writer.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {
namespace reader_pace {

using Clock = std::chrono::steady_clock;

struct Server {
  TempDir dir;
  std::filesystem::path data = dir.path() / "data";
  std::unique_ptr<Kestrow> proc;
  std::string plain;  // a large project's full state, some 12 MB plain
  using Env = std::map<std::string, std::optional<std::string>>;
  explicit Server(Env env = {}) {
    env["ZELKOR_DATA"] = data.string();
    env["HOME"] = dir.path().string();
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"}, env, kestrow_e2e_binary());
  }
  bool start() {
    if (!proc->wait_started()) return false;
    plain = request("GET", "/api/state?p=" + std::to_string(plant_samples(data, 3000, 4000, true).first));
    return http(proc->port(), plain, 60).status == 200;
  }
};

// A reader from its own loopback address, on a thread of its own: `rate`
// bytes a second on average, taken `burst` bytes at a time (every
// burst / rate seconds), its socket's buffers as the system sizes them.
class Reader {
 public:
  Reader(int port, const std::string& source, const std::string& req, double rate, std::size_t burst)
      : source(source) {
    fd_ = open_loopback_from(port, source, 60);
    if (!send_all(fd_, req)) return;
    thread_ = std::thread([this, rate, burst] {
      const auto t0 = Clock::now();
      std::vector<char> buf(burst);
      while (!stop_) {
        // Due by now, whole bursts only: a late wake-up catches up.
        const double due = rate * std::chrono::duration<double>(Clock::now() - t0).count();
        const std::size_t want = static_cast<std::size_t>(due / burst) * burst;
        while (!stop_ && got < want) {
          pollfd p{fd_, POLLIN, 0};
          if (::poll(&p, 1, 100) <= 0) continue;
          const ssize_t n = ::recv(fd_, buf.data(), std::min(buf.size(), want - got), MSG_DONTWAIT);
          if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
          }
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
          reset = n < 0 && errno == ECONNRESET;
          ended_after = std::chrono::duration<double>(Clock::now() - t0).count();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~Reader() {
    stop();
    ::close(fd_);
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool open() const { return thread_.joinable(); }

  const std::string source;
  std::atomic<std::size_t> got{0};
  std::atomic<double> ended_after{-1};  // seconds from the request; -1 while it reads
  std::atomic<bool> reset{false};       // ended by a reset, not an end of stream

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The lines of the log naming `source` and holding `what`.
int lines(const std::string& log, const std::string& source, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = log.find(source + " - ", at)) != std::string::npos; ++at) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    n += line.find(what) != std::string::npos;
  }
  return n;
}

TEST(ReaderPace, AReaderAboveTheFloorIsNeverEndedAsBelowIt) {
  Server drained;
  Server paced(Server::Env{{"ZELKOR_E2E_SPILL_BUDGET", "8388608"}});
  ASSERT_TRUE(drained.start()) << drained.proc->err();
  ASSERT_TRUE(paced.start()) << paced.proc->err();
  const struct {
    const char* what;
    Server& server;
    double rate;
    std::size_t burst;
    bool above;
  } cases[] = {
      {"steady 4,600 B/s, its rest in the drain", drained, 4600, 460, true},
      {"90 KB every 19 s, its rest in the drain", drained, 90000.0 / 19, 90000, true},
      {"steady 2,000 B/s, its rest in the drain", drained, 2000, 200, false},
      {"steady 4,600 B/s, written at its pace", paced, 4600, 460, true},
      {"90 KB every 19 s, written at its pace", paced, 90000.0 / 19, 90000, true},
      {"steady 2,000 B/s, written at its pace", paced, 2000, 200, false},
  };
  std::vector<std::unique_ptr<Reader>> readers;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    readers.push_back(std::make_unique<Reader>(c.server.proc->port(), "127.0.0." + std::to_string(21 + i),
                                               c.server.plain, c.rate, c.burst));
    ASSERT_TRUE(readers.back()->open()) << c.what;
  }
  // The grace and four floor windows; a reader below the floor is ended
  // after the grace and one window.
  std::this_thread::sleep_for(std::chrono::seconds(100));
  for (auto& r : readers) r->stop();
  // A line is written as its reply ends.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Reader& r = *readers[i];
    const std::string log = c.server.proc->err();
    std::printf("%s: took %zu bytes, %s\n", c.what, r.got.load(),
                r.ended_after < 0 ? "still reading" : (std::string(r.reset ? "reset" : "ended") + " after " +
                                                       std::to_string(r.ended_after.load()) + " s").c_str());
    if (c.above) {
      EXPECT_LT(r.ended_after.load(), 0) << c.what << ": ended after " << r.ended_after << " s";
      EXPECT_EQ(lines(log, r.source, "连接已重置"), 0) << c.what << "\n" << log;
    } else {
      // Below the floor, or seen to take nothing as long (its window
      // reopens only once it has read what it holds): one line either way.
      EXPECT_TRUE(r.reset) << c.what << ": a reply ended short is reset";
      EXPECT_EQ(lines(log, r.source, "连接已重置"), 1) << c.what << "\n" << log;
    }
  }
}

TEST(ReaderPace, AReaderStillTakingItsReplyAtTheReadBoundIsResetWithItsLine) {
  Server s(Server::Env{{"ZELKOR_E2E_SPILL_BUDGET", "8388608"}, {"ZELKOR_E2E_READ_BOUND_S", "60"}});
  ASSERT_TRUE(s.start()) << s.proc->err();
  LogWriter writer(s.data / "monitor.sqlite3");
  Reader r(s.proc->port(), "127.0.0.31", s.plain, 5000, 500);
  ASSERT_TRUE(r.open());
  // The bound, what its kernel still held for it (a reset is seen once the
  // bytes before it are read: 128 KiB at its pace) and a busy machine's
  // slack.
  const auto until = Clock::now() + std::chrono::seconds(60 + 30 + 30 * slowdown());
  while (r.ended_after < 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double ended = r.ended_after;
  std::printf("took %zu bytes, %s after %.1f s\n", r.got.load(), r.reset ? "reset" : "ended", ended);
  ASSERT_GE(ended, 60) << "ended before the bound, or not at all\n" << s.proc->err();
  EXPECT_TRUE(r.reset) << "a reply ended short is reset, never closed as if whole";
  // Its line was written as it was ended, not with a later count.
  EXPECT_EQ(lines(s.proc->err(), r.source, "回复未能在 60 秒内读完"), 1) << s.proc->err();
  EXPECT_EQ(lines(s.proc->err(), r.source, "连接已"), 1) << "one line\n" << s.proc->err();
}

}  // namespace reader_pace
}  // namespace
}  // namespace tav::testing
