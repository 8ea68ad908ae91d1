// CTest labels: slow
// Slow readers of large plain states against the kestrow program, one
// reply's share of the spill budget at half and the read bound at 15 s,
// while a writer writes all along:
// - one reader of a state larger than the budget (8 MiB): the page's
//   compressed state, another project's state and a second client's plain
//   state are answered whole every time;
// - two readers of a state below the budget (20 MiB) but above one reply's
//   share: both answered 200, the second whole.
// Each time the write-ahead log can be checkpointed again within the bound
// (it is tried until a minute has passed), and the slow reply is whole,
// still being read, or ended with a line in the log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "server/testing/kestrow_process.h"
#include "server/testing/log_writer.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {
namespace read_bound {

namespace sfs = std::filesystem;

constexpr std::size_t STEP = 4096;  // bytes a slow reader takes every 100 ms

struct Server {
  TempDir dir;
  sfs::path data = dir.path() / "data";
  std::unique_ptr<Kestrow> proc;
  explicit Server(std::uint64_t budget) {
    proc = std::make_unique<Kestrow>(
        std::vector<std::string>{"--port", "0"},
        std::map<std::string, std::optional<std::string>>{{"ZELKOR_DATA", data.string()},
                                                          {"HOME", dir.path().string()},
                                                          {"ZELKOR_E2E_SPILL_BUDGET", std::to_string(budget)},
                                                          {"ZELKOR_E2E_SPILL_SHARE", "50"},
                                                          {"ZELKOR_E2E_READ_BOUND_S", "15"}},
        kestrow_e2e_binary());
  }
  int port() const { return proc->port(); }
};

// A reader taking STEP bytes every 100 ms from a narrow connection, on a
// thread of its own until stop().
class SlowReader {
 public:
  SlowReader(int port, const std::string& req) {
    fd_ = open_narrow(port);
    if (fd_ < 0 || !send_all(fd_, req)) return;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] {
      while (!stop_ && !ended) {
        take();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~SlowReader() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return thread_.joinable(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool whole() const {
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto length = parse_reply(got.substr(0, end + 4)).header("Content-Length");
    return length && got.size() == end + 4 + std::stoull(*length);
  }

  std::string got;
  bool ended = false;  // the server closed or reset the connection

 private:
  void take() {
    char buf[STEP];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A slow reply (its reader stopped) is 200, and when it was cut short the
// server said why.
void expect_whole_or_told(const SlowReader& r, const Kestrow& proc) {
  EXPECT_EQ(r.got.substr(0, r.got.find("\r\n")), "HTTP/1.0 200 OK");
  if (r.ended && !r.whole()) EXPECT_NE(proc.err().find("读取过慢"), std::string::npos) << "cut without a word";
}

// The whole reply to `req` read at full speed: its status, or -1 when the
// body fell short of its length.
int whole_status(int port, const std::string& req) {
  const HttpReply r = http(port, req, 60);
  const auto length = r.header("Content-Length");
  if (r.status == 200 && (!length || r.body.size() != std::stoull(*length))) return -1;
  return r.status;
}

TEST(ReadBound, OneSlowReaderOverTheBudgetLeavesTheOthersTheirReplies) {
  Server s(8u << 20);
  ASSERT_TRUE(s.proc->wait_started()) << s.proc->err();
  // Some 16 MB plain (half of it compressed), and some 400 KB.
  const std::int64_t big = plant_samples(s.data, 4000, 4000, true).first;
  const std::int64_t other = plant_samples(s.data, 100, 4000, true).first;
  const std::string plain = request("GET", "/api/state?p=" + std::to_string(big));
  const std::string gzip = request("GET", "/api/state?p=" + std::to_string(big), {{"Accept-Encoding", "gzip"}});
  const std::string small = request("GET", "/api/state?p=" + std::to_string(other));
  // Each read once alone, so that the compressed one's segments are made.
  for (const std::string* req : {&plain, &gzip, &small}) ASSERT_EQ(whole_status(s.port(), *req), 200);

  LogWriter writer(s.data / "monitor.sqlite3");
  SlowReader slow(s.port(), plain);
  ASSERT_TRUE(slow.open());
  // Its reply has filled its share of the spills by now.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const struct {
    const char* what;
    const std::string& req;
  } others[] = {{"the page's compressed state", gzip}, {"another project's state", small}, {"a second plain state", plain}};
  for (int round = 0; round < 3; ++round)
    for (const auto& o : others) EXPECT_EQ(whole_status(s.port(), o.req), 200) << o.what << ", round " << round;
  EXPECT_TRUE(writer.checkpointable());
  slow.stop();
  expect_whole_or_told(slow, *s.proc);
}

TEST(ReadBound, TwoReadersBelowTheBudgetAreBothAnswered) {
  Server s(20u << 20);
  ASSERT_TRUE(s.proc->wait_started()) << s.proc->err();
  // Some 16 MB plain: below the budget, above one reply's share.
  const std::int64_t p = plant_samples(s.data, 4000, 4000, true).first;
  const std::string plain = request("GET", "/api/state?p=" + std::to_string(p));
  ASSERT_EQ(whole_status(s.port(), plain), 200);

  LogWriter writer(s.data / "monitor.sqlite3");
  SlowReader first(s.port(), plain);
  ASSERT_TRUE(first.open());
  // The second asks while the first is still reading, and reads at once.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(whole_status(s.port(), plain), 200);
  EXPECT_TRUE(writer.checkpointable());
  first.stop();
  expect_whole_or_told(first, *s.proc);
}

}  // namespace read_bound
}  // namespace
}  // namespace tav::testing
