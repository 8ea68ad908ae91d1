// CTest labels: slow
// CTest runs alone
// A crowd of slow readers of a large workspace state against the kestrow
// program: 500 clients, each from its own loopback address, taking the full
// state at about 20 KB/s and asking again a second after their reply ends,
// 20 that never read and 20 that ask again at once after a 503, beside a
// plan. Meanwhile the health probe, a delta state and an action are
// answered within 2 s every second, a new page load (from a fresh address
// and from 127.0.0.1) starts within 10 s every 5 s, refusals do not flood
// the log, the spill files stay within four copies of the reply (and 2 GB),
// and once the clients have left no spill file, socket or resident memory
// is left behind. Again on a small data disk (a tmpfs), where the disk keeps
// its free-space floor. And a crowd of quick full states of an empty
// project is answered whole, none refused.
// It runs alone: its bounds are the server's promises to a crowd, and the
// crowd needs the machine.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "catalog/catalog.h"
#include "sampling/testing/stub_model.h"
#include "server/spill.h"
#include "store/db.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int READERS = 500;
constexpr int IDLE = 20;                 // clients that never read
constexpr int EAGER = 20;                // clients that ask again at once after a 503
constexpr std::size_t STEP = 2048;       // bytes a reader takes every 100 ms
constexpr auto READING = std::chrono::seconds(60);
constexpr auto SETTLE = std::chrono::seconds(30);
constexpr std::uint64_t SMALL_DISK = 360ull << 20;

// A connection from loopback address 127.`n`/250.`group`.`n`%250+1 (each
// client its own, as separate machines would be) whose receive buffer is
// small, so the server must follow the reader's pace; group 0 is 127.0.0.1
// itself.
int open_from(int port, int n, unsigned group = 1) {
  const std::string source = group == 0 ? "127.0.0.1"
                                        : "127." + std::to_string(n / 250) + "." + std::to_string(group) + "." +
                                              std::to_string(n % 250 + 1);
  return open_narrow(port, source);
}

// What the server process holds: spill bytes (unnamed files of the data
// directory), its sockets, its other descriptors apart from the database's
// files, and its resident memory in bytes.
struct Held {
  std::uint64_t spill = 0;
  int spills = 0, sockets = 0, others = 0;
  std::uint64_t rss = 0;
};
Held held_by(pid_t pid, const fs::path& data) {
  Held h;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    std::error_code lec;
    const std::string target = fs::read_symlink(e.path(), lec).string();
    if (lec) continue;
    if (target.rfind("socket:", 0) == 0) {
      ++h.sockets;
    } else if (target.rfind(data.string(), 0) == 0 && target.find("(deleted)") != std::string::npos) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) == 0) h.spill += static_cast<std::uint64_t>(st.st_size);
      ++h.spills;
    } else if (target.find("monitor.sqlite3") == std::string::npos && target.rfind(data.string(), 0) != 0) {
      ++h.others;
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) h.rss = std::stoull(line.substr(6)) * 1024;
  return h;
}

std::uint64_t free_bytes(const fs::path& dir) {
  struct statvfs s {};
  return ::statvfs(dir.c_str(), &s) == 0 ? std::uint64_t{s.f_bavail} * s.f_frsize : 0;
}

struct Client {
  int fd = -1;
  bool reads = true;
  bool eager = false;  // asks again at once after a 503
  std::string head;  // the first bytes of the reply
  std::uint64_t got = 0;
  Clock::time_point again;
};

class LongReplies : public StubModelTest {
 protected:
  void crowd(const fs::path& root, bool plan);
};

void LongReplies::crowd(const fs::path& root, bool plan) {
  const fs::path data = root / "data";
  auto environment = env();
  environment["ZELKOR_DATA"] = data.string();
  environment["HOME"] = root.string();
  Kestrow proc({"--port", "0"}, environment);
  ASSERT_TRUE(proc.wait_started()) << proc.err();
  const int port = proc.port();

  // A project whose full state is over 20 MB: 6,000 articles with long
  // titles (the state lists the latest 5,000).
  db::set_root(data);
  p_ = catalog::project_create(Json{{"name", "P"}, {"brand", "本品牌"}})["id"].get<std::int64_t>();
  db::db(true, [&](db::Conn& c) {
    c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'哪款好？','哪款好？','[]','[]','')", {p_});
    q_ = c.lastrowid();
    const std::string title(4500, 't');
    for (int i = 0; i < 6000; ++i)
      c.execute("INSERT INTO article(p,title,url,body,dedup,at,published,sentiment,entity) "
                "VALUES(?,?,?,'',?,?,'','','')",
                {p_, title + std::to_string(i), "https://news.example.com/" + std::to_string(i), std::to_string(i), i});
  });
  const std::string state = "/api/state?p=" + std::to_string(p_);
  const HttpReply first = http(port, request("GET", state), 60);
  ASSERT_EQ(first.status, 200) << first.raw.substr(0, 300);
  const std::uint64_t reply_size = first.body.size();
  ASSERT_GT(reply_size, 20000000u);
  const std::string delta = state + "&cursor=" + json::parse(first.body)["cursor"].get<std::string>();

  // One slow reader that leaves at once starts whatever the server keeps
  // for held replies; what the process holds after it is the baseline.
  {
    const int fd = open_from(port, 999);
    ASSERT_TRUE(send_all(fd, request("GET", state)));
    char buf[4096];
    ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  const Held before = held_by(proc.pid(), data);

  // The plan beside the readers: samples answered by the stub model.
  std::vector<std::int64_t> samples;
  if (plan) {
    const std::int64_t account = connection("/ok/", 4);
    const std::int64_t job = make_job();
    for (int i = 0; i < 40; ++i) samples.push_back(queue_sample(job, account, i + 1));
  }

  std::vector<Client> clients(READERS + IDLE + EAGER);
  for (std::size_t i = READERS; i < READERS + IDLE; ++i) clients[i].reads = false;
  for (std::size_t i = READERS + IDLE; i < clients.size(); ++i) clients[i].eager = true;
  const std::size_t log_before = proc.err().size();
  std::atomic<bool> running{true};
  std::mutex mu;
  std::vector<std::string> late;  // what a normal request met
  std::uint64_t most_spill = 0, most_rss = 0, least_free = UINT64_MAX;
  int most_sockets = 0;
  std::thread normal([&] {
    while (running) {
      const auto round = Clock::now();
      const std::string action_body = "{}";
      const std::vector<std::pair<std::string, std::string>> asks = {
          {"/healthz", request("GET", "/healthz")},
          {"delta", request("GET", delta)},
          {"action", request("POST", "/api/backup_ticket",
                             {{"X-ZELKOR", "1"}, {"Content-Type", "application/json"},
                              {"Content-Length", std::to_string(action_body.size())}},
                             action_body)}};
      for (const auto& [what, text] : asks) {
        const auto t0 = Clock::now();
        const HttpReply r = http(port, text, 10);
        const auto took = Clock::now() - t0;
        if (r.status != 200 || took > std::chrono::seconds(2)) {
          std::lock_guard<std::mutex> lock(mu);
          late.push_back(what + ": " + std::to_string(r.status) + " after " +
                         std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
        }
      }
      const Held now = held_by(proc.pid(), data);
      {
        std::lock_guard<std::mutex> lock(mu);
        most_spill = std::max(most_spill, now.spill);
        most_rss = std::max(most_rss, now.rss);
        most_sockets = std::max(most_sockets, now.sockets);
        least_free = std::min(least_free, free_bytes(data));
      }
      std::this_thread::sleep_until(round + std::chrono::seconds(1));
    }
  });

  // A new page load every 5 s, from an address never seen before and from
  // 127.0.0.1 (which the user's browser shares with any local script): its
  // reply starts within 10 s.
  std::vector<std::thread> loads;
  std::thread pages([&] {
    for (int k = 0; running; ++k) {
      const auto round = Clock::now();
      for (unsigned group : {2u, 0u})
        loads.emplace_back([&, k, group] {
          const auto t0 = Clock::now();
          const int fd = open_from(port, k, group);
          std::string what = group == 0 ? "load from 127.0.0.1" : "load from a fresh address";
          std::string head;
          if (fd >= 0 && send_all(fd, request("GET", state))) {
            char b[64];
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, 15000) > 0) {
              const ssize_t n = ::recv(fd, b, sizeof b, 0);
              if (n > 0) head.assign(b, static_cast<std::size_t>(n));
            }
          }
          const auto took = Clock::now() - t0;
          if (fd >= 0) ::close(fd);
          if (head.rfind("HTTP/1.0 200", 0) != 0 || took > std::chrono::seconds(10)) {
            std::lock_guard<std::mutex> lock(mu);
            late.push_back(what + ": \"" + head.substr(0, 12) + "\" after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
          }
        });
      while (running && Clock::now() < round + std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  int refused = 0, served = 0;
  const auto until = Clock::now() + READING;
  char buf[STEP];
  while (Clock::now() < until) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      if (c.fd < 0) {
        if (now < c.again) continue;
        c.fd = open_from(port, static_cast<int>(i));
        if (c.fd < 0 || !send_all(c.fd, request("GET", state))) {
          if (c.fd >= 0) ::close(c.fd);
          c.fd = -1;
          c.again = now + std::chrono::seconds(1);
          continue;
        }
        ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
        c.head.clear();
        c.got = 0;
      }
      bool ended = false;
      if (c.reads || c.eager) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
          if (c.head.size() < 64) c.head.append(buf, static_cast<std::size_t>(std::min<ssize_t>(n, 64)));
          c.got += static_cast<std::uint64_t>(n);
        }
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        if (c.head.rfind("HTTP/1.0 503", 0) == 0) {
          ++refused;
          ended = true;
        } else if (c.head.rfind("HTTP/1.0 200", 0) == 0 && c.got == static_cast<std::uint64_t>(n)) {
          ++served;
        }
      } else {
        pollfd pf{c.fd, POLLRDHUP, 0};
        ended = ::poll(&pf, 1, 0) > 0 && (pf.revents & (POLLRDHUP | POLLHUP | POLLERR));
      }
      if (ended) {
        ::close(c.fd);
        c.fd = -1;
        c.again = c.eager && c.head.rfind("HTTP/1.0 503", 0) == 0 ? now : now + std::chrono::seconds(1);
      }
    }
    std::this_thread::sleep_until(now + std::chrono::milliseconds(100));
  }
  running = false;
  normal.join();
  pages.join();
  for (auto& t : loads) t.join();
  const std::size_t log_growth = proc.err().size() - log_before;
  for (auto& c : clients)
    if (c.fd >= 0) ::close(c.fd);

  // The figures of the run, for comparing builds.
  std::printf("reply %llu bytes; %d replies started, %d refused; peak spill %llu bytes, peak resident %llu "
              "bytes (%llu before); at most %d sockets; log grew %zu bytes\n",
              static_cast<unsigned long long>(reply_size), served, refused,
              static_cast<unsigned long long>(most_spill), static_cast<unsigned long long>(most_rss),
              static_cast<unsigned long long>(before.rss), most_sockets, log_growth);
  EXPECT_LE(log_growth, 1u << 20);
  EXPECT_GE(served, READERS / 2) << "refused " << refused;
  for (const auto& what : late) ADD_FAILURE() << what;
  EXPECT_LE(most_spill, 4 * reply_size);
  EXPECT_LE(most_spill, 2ull << 30);
  if (plan) {
    for (std::int64_t s : samples)
      EXPECT_EQ(await("SELECT state FROM sample WHERE id=?", {s}, "done", 30), "done") << s;
    EXPECT_GE(least_free, server::SPILL_FREE_FLOOR - (16u << 20));
    EXPECT_EQ(proc.err().find(" 507 "), std::string::npos);
  }

  std::this_thread::sleep_for(SETTLE);
  const Held after = held_by(proc.pid(), data);
  EXPECT_EQ(after.spills, 0) << after.spill << " bytes";
  EXPECT_LE(after.sockets, before.sockets);
  EXPECT_LE(after.others, before.others);
  std::printf("resident %llu bytes %d s after (%llu before)\n", static_cast<unsigned long long>(after.rss),
              static_cast<int>(SETTLE.count()), static_cast<unsigned long long>(before.rss));
  EXPECT_LE(after.rss, before.rss + (100u << 20)) << "before " << before.rss;
}

// Sixteen clients at once, each asking 150 times for the full state of an
// empty project (a reply of a few KB): more than there are direct phases,
// so some wait for one, and none is refused.
TEST_F(LongReplies, QuickFullStatesAreAllAnswered) {
  TempDir dir;
  auto environment = env();
  environment["ZELKOR_DATA"] = (dir.path() / "data").string();
  environment["HOME"] = dir.path().string();
  Kestrow proc({"--port", "0"}, environment);
  ASSERT_TRUE(proc.wait_started()) << proc.err();
  const int port = proc.port();
  db::set_root(dir.path() / "data");
  const auto p = catalog::project_create(Json{{"name", "P"}, {"brand", "本品牌"}})["id"].get<std::int64_t>();
  const std::string state = request("GET", "/api/state?p=" + std::to_string(p));
  std::mutex mu;
  std::map<int, int> statuses;
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      for (int k = 0; k < 150; ++k) {
        const int status = http(port, state, 30).status;
        std::lock_guard<std::mutex> lock(mu);
        ++statuses[status];
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 16 * 150}}));
}

TEST_F(LongReplies, ACrowdOfSlowReadersLeavesRoomAndNothingBehind) {
  TempDir dir;
  crowd(dir.path(), true);
}

TEST_F(LongReplies, OnASmallDiskAPlanRunsBesideThem) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const std::string options = "size=" + std::to_string(SMALL_DISK);
  if (::mount("tmpfs", data.c_str(), "tmpfs", 0, options.c_str()) != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "): the small-disk case needs root and mount rights";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{data};
  crowd(dir.path(), true);
}

}  // namespace
}  // namespace tav::testing
