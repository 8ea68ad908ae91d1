// CTest labels: slow
// Readers of a held plain state that the kestrow program ends by its own
// limits: one taking about 2 KB a second (below the pace floor) and one
// taking nothing at all (a stall). Each is ended with a reset, never a
// clean end of stream short of the reply's length, and named by one line
// of the log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {
namespace unfinished {

using Clock = std::chrono::steady_clock;

// Occurrences of `needle` in `text`.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(UnfinishedReplies, AreResetAndNamedOnce) {
  TempDir dir;
  const auto data = dir.path() / "data";
  Kestrow proc({"--port", "0"}, {{"ZELKOR_DATA", data.string()}, {"HOME", dir.path().string()}});
  ASSERT_TRUE(proc.wait_started()) << proc.err();
  const int port = proc.port();
  const std::int64_t p = plant_samples(data, 3000, 4000, true).first;  // a plain state of some 12 MB
  const std::string state = request("GET", "/api/state?p=" + std::to_string(p));
  ASSERT_EQ(http(port, state, 60).status, 200);

  struct Case {
    const char* name;
    std::string source;
    std::size_t step;  // bytes taken every 250 ms
    std::string line;  // what its log line says after its address
  };
  const Case cases[] = {
      {"below the floor", "127.0.0.4", 512, " - 回复读取过慢"},
      // "回复 N 秒未被读取": N is the time its window's step earns it, 20 s and more.
      {"stalled", "127.0.0.5", 0, " - 回复 "},
  };
  struct Outcome {
    std::string got;
    int error = 0;  // errno of the read that ended it; 0 for a clean end of stream
  };
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    readers.emplace_back([&, i] {
      const Case& c = cases[i];
      Outcome& o = outcomes[i];
      const int fd = open_narrow(port, c.source);
      if (fd < 0 || !send_all(fd, state)) {
        o.error = -1;
        return;
      }
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      // At its pace until the server has named it (or not in two minutes),
      // then as fast as it can, to the end of what it was sent.
      const auto until = Clock::now() + std::chrono::seconds(120 * slowdown());
      std::string buf(1 << 16, '\0');
      for (;;) {
        const bool named = proc.err().find(c.source + c.line) != std::string::npos;
        const bool late = Clock::now() > until;
        if (late && Clock::now() > until + std::chrono::seconds(30)) break;
        const std::size_t want = named || late ? buf.size() : c.step;
        const ssize_t n = want ? ::recv(fd, buf.data(), want, 0) : -1;
        if (n > 0) o.got.append(buf.data(), static_cast<std::size_t>(n));
        if (n == 0) break;
        if (n < 0 && want && errno != EAGAIN && errno != EWOULDBLOCK) {
          o.error = errno;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(named || late ? 5 : 250));
      }
      ::close(fd);
    });
  for (auto& t : readers) t.join();

  const std::string log = proc.err();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Outcome& o = outcomes[i];
    ASSERT_EQ(o.got.substr(0, o.got.find("\r\n")), "HTTP/1.0 200 OK") << o.got.substr(0, 200);
    const std::size_t end = o.got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    const std::size_t length = std::stoull(parse_reply(o.got.substr(0, end + 4)).header("Content-Length").value_or("0"));
    EXPECT_LT(o.got.size() - end - 4, length);
    EXPECT_EQ(o.error, ECONNRESET) << "ended after " << o.got.size() << " bytes";
    EXPECT_EQ(count(log, cases[i].source + " - "), 1u) << log;
    EXPECT_EQ(count(log, cases[i].source + cases[i].line), 1u) << log;
  }
}

}  // namespace unfinished
}  // namespace
}  // namespace tav::testing
