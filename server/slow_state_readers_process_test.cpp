// CTest labels: slow
// Slow readers of a large workspace state against the kestrow program:
// forty clients each taking the full state at about 20 KB/s for a minute
// are never cut while they read, and meanwhile a normal client gets the
// health probe and a delta state within 2 s every time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "catalog/catalog.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int READERS = 40;
constexpr std::size_t STEP = 2048;  // bytes a reader takes every 100 ms
constexpr auto READING = std::chrono::seconds(60);

struct Reader {
  int fd = -1;
  std::string got;
  bool ended = false;  // the server closed the connection
};

// The body length a reply head declares, or 0 while the head is incomplete.
std::size_t declared_total(const std::string& got) {
  const auto end = got.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const HttpReply head = parse_reply(got.substr(0, end + 4));
  const auto length = head.header("Content-Length");
  return length ? end + 4 + std::stoull(*length) : 0;
}

TEST(SlowStateReaders, AreNeverCutAndLeaveRoomForOthers) {
  TempDir dir;
  Kestrow proc({"--port", "0"}, {{"ZELKOR_DATA", (dir.path() / "data").string()}, {"HOME", dir.path().string()}});
  ASSERT_TRUE(proc.wait_started()) << proc.err();
  const int port = proc.port();

  // A project whose full state is some 4 MB: 2,500 articles with long titles.
  db::set_root(dir.path() / "data");
  const std::int64_t p = catalog::project_create(Json{{"name", "P"}, {"brand", "本品牌"}})["id"].get<std::int64_t>();
  db::db(true, [&](db::Conn& c) {
    const std::string title(1500, 't');
    for (int i = 0; i < 2500; ++i)
      c.execute("INSERT INTO article(p,title,url,body,dedup,at,published,sentiment,entity) "
                "VALUES(?,?,?,'',?,?,'','','')",
                {p, title + std::to_string(i), "https://news.example.com/" + std::to_string(i), std::to_string(i), i});
  });
  const std::string state = "/api/state?p=" + std::to_string(p);

  // The normal client's cursor, from one full state read at full speed.
  const HttpReply first = http(port, request("GET", state), 30);
  ASSERT_EQ(first.status, 200) << first.raw.substr(0, 300);
  ASSERT_GT(first.body.size(), 3750000u);
  const std::string delta = state + "&cursor=" + json::parse(first.body)["cursor"].get<std::string>();

  // The readers arrive over four seconds.
  std::vector<Reader> readers(READERS);
  for (auto& r : readers) {
    r.fd = open_narrow(port);
    ASSERT_GE(r.fd, 0);
    ASSERT_TRUE(send_all(r.fd, request("GET", state)));
    ::fcntl(r.fd, F_SETFL, O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::atomic<bool> reading{true};
  std::vector<std::string> late;  // what a normal request met
  std::thread normal([&] {
    while (reading) {
      for (const std::string& path : {std::string("/healthz"), delta}) {
        const auto t0 = Clock::now();
        const HttpReply r = http(port, request("GET", path), 10);
        const auto took = Clock::now() - t0;
        if (r.status != 200 || took > std::chrono::seconds(2))
          late.push_back(path + ": " + std::to_string(r.status) + " after " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  const auto until = Clock::now() + READING;
  char buf[STEP];
  while (Clock::now() < until) {
    for (auto& r : readers) {
      if (r.ended) continue;
      const ssize_t n = ::recv(r.fd, buf, sizeof buf, 0);
      if (n > 0) r.got.append(buf, static_cast<std::size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) r.ended = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reading = false;
  normal.join();

  for (std::size_t i = 0; i < readers.size(); ++i) {
    const Reader& r = readers[i];
    EXPECT_EQ(r.got.substr(0, r.got.find("\r\n")), "HTTP/1.0 200 OK") << i;
    const std::size_t total = declared_total(r.got);
    // Cut: closed before the whole reply came.
    EXPECT_FALSE(r.ended && r.got.size() < total) << i << ": closed after " << r.got.size() << " of " << total;
    EXPECT_GT(r.got.size(), 300000u) << i;  // it kept receiving
    ::close(r.fd);
  }
  for (const auto& what : late) ADD_FAILURE() << what;
}

}  // namespace
}  // namespace tav::testing
