// One client holding the whole large-body budget from four addresses, with
// bodies sent but for their last bytes and a new one always waiting for
// room, against the kestrow program: honest catalogue imports over slow
// links (10 and 14 KiB/s, below the pace a body must keep; 50 KiB/s with a
// stall of 15 s) are read and stored, and the bodies that give way are the
// holder's, told the server was busy. The log says so in a line or two.
// CTest labels: slow
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "catalog/bulk.h"
#include "catalog/testing/xlsx.h"
#include "server/http.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string action_head(const std::string& action, std::size_t length) {
  return request("POST", "/api/" + action,
                 {{"X-ZELKOR", "1"}, {"Content-Type", "application/json"}, {"Content-Length", std::to_string(length)}});
}

// The holder: HOLDERS bodies from four addresses filling what large bodies
// may hold (within each address's share), each sent but for its last bytes
// and then kept alive with a byte now and then; every body the server ends
// is sent again, and one more is always waiting for room. Collects the
// replies its ended bodies got.
class Holder {
 public:
  // Bodies of the largest size an action takes, and one of what is left,
  // fill the large-body budget exactly; one more waits for room.
  static constexpr std::size_t LARGEST = 2000000, FILL = server::BODY_BUDGET - server::BODY_RESERVE;
  static constexpr int HOLDERS = static_cast<int>(FILL / LARGEST) + 1;
  static std::size_t length(int i) { return i == HOLDERS - 1 ? FILL % LARGEST : LARGEST; }
  // Held back from each body: a byte of it every TRICKLE keeps the body
  // from the read time-out for far longer than the test runs.
  static constexpr std::size_t SPARE = 64;
  static constexpr auto TRICKLE = std::chrono::seconds(5);

  explicit Holder(int port) : port_(port) {
    for (int i = 0; i <= HOLDERS; ++i) open(i);
    thread_ = std::thread([this] { run(); });
  }
  ~Holder() {
    stop_ = true;
    thread_.join();
    for (const Body& b : bodies_)
      if (b.fd >= 0) ::close(b.fd);
  }
  // The replies to the holder's bodies that had been sent but for their
  // spare bytes: bodies that were being read and were ended.
  std::vector<std::string> replies() {
    std::lock_guard<std::mutex> lock(mu_);
    return replies_;
  }

 private:
  struct Body {
    int fd = -1;
    std::size_t left = 0, spare = 0;
    std::string got;
  };
  void open(int i) {
    Body& b = bodies_.size() > static_cast<std::size_t>(i) ? bodies_[static_cast<std::size_t>(i)]
                                                            : bodies_.emplace_back();
    b.fd = open_loopback_from(port_, "127.0.0." + std::to_string(2 + i % 4), 30);
    send_all(b.fd, action_head("project", length(i)));
    b.left = length(i) - SPARE;
    b.spare = SPARE - 1;  // the last byte never comes
    b.got.clear();
  }
  void run() {
    const std::string chunk(65536, 'x');
    auto trickle = Clock::now() + TRICKLE;
    auto reopen = Clock::now();
    while (!stop_) {
      const bool keep_alive = Clock::now() >= trickle;
      if (keep_alive) trickle = Clock::now() + TRICKLE;
      for (std::size_t i = 0; i < bodies_.size() && !stop_; ++i) {
        Body& b = bodies_[i];
        if (b.fd < 0) {
          // One body again every quarter second: the holder churns, but
          // leaves a two-core machine room to run the test.
          if (Clock::now() < reopen) continue;
          reopen = Clock::now() + std::chrono::milliseconds(250);
          open(static_cast<int>(i));
        }
        bool ended = false;
        while (b.left > 0) {
          ssize_t n = ::send(b.fd, chunk.data(), std::min(chunk.size(), b.left), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
          if (n <= 0) {
            ended = true;
            break;
          }
          b.left -= static_cast<std::size_t>(n);
        }
        if (!ended && b.left == 0 && b.spare > 0 && keep_alive &&
            ::send(b.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
          --b.spare;
        char buf[4096];
        for (;;) {
          ssize_t n = ::recv(b.fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            b.got.append(buf, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
          break;
        }
        if (!ended) continue;
        if (b.left == 0) {
          std::lock_guard<std::mutex> lock(mu_);
          replies_.push_back(b.got);
        }
        ::close(b.fd);
        b.fd = -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const int port_;
  std::vector<Body> bodies_;
  std::mutex mu_;
  std::vector<std::string> replies_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A catalogue file of `rows` rows whose "bulk" action body is about
// `bytes` long; every row adds its own aliases to the brand `brand`.
std::string catalogue_import(const Json& p, const std::string& brand, int rows, std::size_t bytes) {
  std::string file = "产品线,归属,品牌,产品型号,别名\n";
  // Base64 makes four bytes of three.
  const std::size_t row_bytes = (bytes * 3 / 4 - 200) / static_cast<std::size_t>(rows);
  int alias = 0;
  for (int r = 0; r < rows; ++r) {
    std::string row = "旗舰,竞品," + brand + ",,";
    // Aliases of 40 characters: a row stays within the 80 a row may name.
    while (row.size() + 41 < row_bytes) row += "a" + std::to_string(1000000 + alias++) + std::string(32, 'x') + "|";
    file += row + "\n";
  }
  EXPECT_LE(file.size(), bulk::MAX_FILE_BYTES);
  return json::dump(Json{{"kind", "catalog"}, {"p", p}, {"content", base64(file)}, {"name", "目录.csv"}});
}

// Sends `body` at `rate` bytes a second (holding back for `stall` once
// `stall_at` bytes are out) from `source`; the reply.
HttpReply upload(int port, const std::string& source, const std::string& body, double rate,
                 std::size_t stall_at = 0, std::chrono::seconds stall = std::chrono::seconds(0)) {
  const int fd = open_loopback_from(port, source, 60);
  send_all(fd, action_head("bulk", body.size()));
  const auto t0 = Clock::now();
  std::chrono::duration<double> paused{0};
  const std::size_t piece = static_cast<std::size_t>(rate / 10);
  for (std::size_t sent = 0; sent < body.size();) {
    if (stall.count() > 0 && paused.count() == 0 && sent >= stall_at) {
      std::this_thread::sleep_for(stall);
      paused = stall;
    }
    const std::size_t n = std::min(piece, body.size() - sent);
    if (!send_all(fd, std::string_view(body).substr(sent, n))) break;
    sent += n;
    // On schedule from the start, so a late wake-up does not slow the link.
    std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                           paused + std::chrono::duration<double>(sent / rate)));
  }
  HttpReply r = parse_reply(read_until_close(fd));
  ::close(fd);
  return r;
}

TEST(BodyHolder, SlowHonestImportsAreReadAndTheHolderGivesWay) {
  Workspace ws;
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const int port = ws.proc->port();
  Json p = ws.act("project", R"({"name":"监控","brand":"本牌"})").second["id"];
  ASSERT_TRUE(p.is_number());
  // The imports' sizes and rates keep the test under a minute: each is
  // sent below the pace a body must keep (or stalls far longer than the
  // window it is judged over), which is what the holder's bodies are too.
  struct Import {
    const char* brand;
    int rows;
    std::size_t bytes;
    double rate;
    std::size_t stall_at;
    int stall_s;
  };
  const Import imports[] = {
      {"慢速甲", 500, 300000, 10 * 1024.0, 0, 0},
      {"慢速乙", 500, 500000, 14 * 1024.0, 0, 0},
      {"停顿丙", 500, 700000, 50 * 1024.0, 200000, 15},
  };
  Holder holder(port);
  // Until the holder's bodies are in and behind their pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(server::BODY_PACE_WINDOW_S * 1000) + 1000));

  std::vector<std::future<HttpReply>> sent;
  int source = 20;
  for (const Import& im : imports) {
    const std::string body = catalogue_import(p, im.brand, im.rows, im.bytes);
    sent.push_back(std::async(std::launch::async, [&, body, im, from = "127.0.0." + std::to_string(source++)] {
      return upload(port, from, body, im.rate, im.stall_at, std::chrono::seconds(im.stall_s));
    }));
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(imports[i].brand);
    HttpReply r = sent[i].get();
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 400) << "\n" << ws.proc->err().substr(0, 4000);
    EXPECT_EQ(json::parse(r.body)["count"], imports[i].rows);
    const Json aliases = ws.rows("SELECT json_array_length(aliases) FROM entity WHERE name='" +
                                 std::string(imports[i].brand) + "' AND p=" + p.dump());
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_GT(aliases[0].front().get<int>(), imports[i].rows);
  }
  // The holder's bodies that were being read gave way, told the server
  // was busy.
  const std::vector<std::string> replies = holder.replies();
  int busy = 0;
  for (const std::string& raw : replies)
    if (parse_reply(raw).status == 503 && raw.find("服务器繁忙") != std::string::npos) ++busy;
  EXPECT_GE(busy, static_cast<int>(std::size(imports))) << replies.size() << " ended";
  const std::string log = ws.proc->err();
  std::size_t lines = 0;
  for (std::size_t at = log.find("让位给"); at != std::string::npos; at = log.find("让位给", at + 1)) ++lines;
  EXPECT_GE(lines, 1u) << log.substr(0, 2000);
  EXPECT_LE(lines, 2u) << "once per spell";
}

}  // namespace
}  // namespace tav::testing
