// What a stranger can make the kestrow program write to its log before
// signing in: request lines are cut to a few hundred bytes, refusals are
// counted in spells of their reason and client, an attack beside a decoy
// that keeps another spell open still reaches the log with its address and
// count, and so does a guesser beside a flood of cheap refusals from
// hundreds of addresses, whose report counts those addresses, not the
// turns they took in the table; and a guesser behind a trusted proxy beside
// a flood of sign-ins from 6,000 addresses of one IPv6 /64 behind it, both
// named with their counts, the flood as its /64.
// CTest labels: slow
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <regex>
#include <thread>

#include "server/connection_io.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A token-mode server on 127.0.0.1: every request without the token is
// refused.
struct GuardedServer {
  // `proxies`: ZELKOR_TRUSTED_PROXIES, when given.
  explicit GuardedServer(std::optional<std::string> proxies = std::nullopt) {
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--host", "127.0.0.1", "--port", "0"},
                                     std::map<std::string, std::optional<std::string>>{
                                         {"ZELKOR_DATA", (dir.path() / "data").string()},
                                         {"HOME", dir.path().string()},
                                         {"ZELKOR_AUTH_TOKEN", "refusal-access-token-0123456789"},
                                         {"ZELKOR_TRUSTED_PROXIES", proxies}});
    started = proc->wait_started();
  }
  // The raw reply to `raw` sent from `source`.
  std::string send(const std::string& source, const std::string& raw) {
    const int fd = open_loopback_from(proc->port(), source);
    send_all(fd, raw);
    std::string reply = read_until_close(fd);
    ::close(fd);
    return reply;
  }
  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;
};

TEST(RefusalLog, RequestsWithoutACredentialAddLittleLog) {
  GuardedServer s;
  ASSERT_TRUE(s.started) << s.proc->err();
  struct Case {
    const char* name;
    std::string source;  // a client of its own, whose first refusal is logged
    std::string target;
    int count;
    std::size_t most;  // bytes of log they may add
  };
  const Case cases[] = {
      {"long targets", "127.0.0.5", "/api/usage?q=" + std::string(64000, 'a'), 300, 200 * 1024},
      {"short targets", "127.0.0.6", "/api/usage", 3000, 10 * 1024},
      {"the start page", "127.0.0.7", "/", 3000, 10 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = s.proc->err().size();
    for (int i = 0; i < c.count; ++i) {
      const int status = parse_reply(s.send(c.source, request("GET", c.target))).status;
      if (status != 401) {
        ADD_FAILURE() << "request " << i << ": " << status;
        break;
      }
    }
    const std::string log = s.proc->err().substr(before);
    EXPECT_LT(log.size(), c.most) << log.substr(0, 2000);
    EXPECT_NE(log.find(c.source + " - \"GET "), std::string::npos) << "the first is logged";
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
      end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      EXPECT_LT(end - at, server::LOGGED_LINE_BYTES + 200) << log.substr(at, 400);
    }
  }
}

// A decoy refused every 20 s beside a thousand malformed heads of another
// kind from another address: within 90 s of the attack's end the log
// names the attacker with its count.
TEST(RefusalLog, AnAttackBesideADecoyReachesTheLog) {
  GuardedServer s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string decoy = "GET / HTTP/1.1\nHost: 127.0.0.1\n\n";  // bare LF: 400
  const std::string folded = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: 1\r\n  folded\r\n\r\n";  // 400
  const std::string attacker = "127.0.0.66";
  auto next_decoy = Clock::now();
  auto decoy_now = [&] {
    if (Clock::now() < next_decoy) return;
    EXPECT_EQ(parse_reply(s.send("127.0.0.77", decoy)).status, 400);
    next_decoy += std::chrono::seconds(20);
  };
  decoy_now();
  for (int i = 0; i < 1000; ++i) {
    const int status = parse_reply(s.send(attacker, folded)).status;
    if (status != 400) {
      ADD_FAILURE() << "head " << i << ": " << status;
      break;
    }
    decoy_now();
  }
  const auto ended = Clock::now();
  const std::string told = attacker + "（本轮共 1000 次";
  while (s.proc->err().find(told) == std::string::npos && Clock::now() < ended + std::chrono::seconds(90)) {
    decoy_now();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const std::string log = s.proc->err();
  EXPECT_NE(log.find(told), std::string::npos) << log.substr(0, 4000);
  EXPECT_NE(log.find(attacker + " - \"GET / HTTP/1.1\" 400 - Folded header line"), std::string::npos) << log;
  EXPECT_LT(log.size(), 10000u) << log.substr(0, 4000);
}

// 600 addresses send malformed heads, requests without a credential and
// over-long targets as fast as four threads can, while one more address
// sends a wrong token every 7 s (within its own limit): within 80 s of its
// first guess a report names it with most of its guesses, and no report counts more sources
// than there were (or it says its count is a lower bound).
TEST(RefusalLog, AGuesserIsNamedWhateverElseIsRefused) {
  GuardedServer s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string kinds[] = {
      "GET / HTTP/1.1\nHost: 127.0.0.1\n\n",                                          // bare LF: 400
      request("GET", "/api/usage"),                                                    // 401
      "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",  // too long: 414
  };
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t)
    flood.emplace_back([&, t] {
      for (long i = t; !stop; i += 4) {
        const long a = i % 600;
        const std::string source = "127.0." + std::to_string(10 + a / 200) + "." + std::to_string(1 + a % 200);
        try {
          s.send(source, kinds[(i / 600) % 3]);
          ++sent;
        } catch (const std::exception&) {
          // A refused connection is a refusal too; the flood goes on.
        }
      }
    });
  const std::string guesser = "127.0.3.1";
  const std::string form = "token=guess-0123456789abcdef";
  const std::string guess = request("POST", "/session/login",
                                    {{"Content-Type", "application/x-www-form-urlencoded"},
                                     {"Content-Length", std::to_string(form.size())}},
                                    form);
  const auto first = Clock::now();
  int guesses = 0;
  std::smatch m;
  const std::regex named("登录未通过 401：[^\n]*" + std::regex_replace(guesser, std::regex("\\."), "\\.") +
                         "（本轮共 ([0-9]+) 次");
  std::string log;
  while (Clock::now() < first + std::chrono::seconds(80)) {
    if (Clock::now() >= first + std::chrono::seconds(7 * guesses)) {
      EXPECT_EQ(parse_reply(s.send(guesser, guess)).status, 401) << guesses;
      ++guesses;
    }
    log = s.proc->err();
    if (std::regex_search(log, m, named)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  std::printf("%ld refusals of the flood, %d guesses in %.0f s\n", sent.load(), guesses,
              std::chrono::duration<double>(Clock::now() - first).count());
  ASSERT_TRUE(std::regex_search(log, m, named)) << "the guesser is never named:\n" << log.substr(0, 6000);
  EXPECT_GE(std::stoi(m[1].str()), 8) << m[0].str();
  const std::regex sources("另有 ([0-9]+) 个来源");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), sources); it != std::sregex_iterator(); ++it)
    EXPECT_LE(std::stoul((*it)[1].str()), 600u) << (*it)[0].str();
}

// Behind a trusted proxy (127.0.0.1), sign-ins with a wrong token from 6,000
// addresses of one /64, some 300 a second, and one address guessing every
// 3 s: within 90 s of its first guess a report names the guesser with its
// count, and names the flood as its /64.
TEST(RefusalLog, AGuesserBehindAProxyIsNamedBesideAFloodOfOne64) {
  GuardedServer s("127.0.0.1");
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string form = "token=guess-0123456789abcdef";
  auto sign_in = [&](const std::string& client) {
    return request("POST", "/session/login",
                   {{"Content-Type", "application/x-www-form-urlencoded"},
                    {"Content-Length", std::to_string(form.size())},
                    {"X-Forwarded-For", client}},
                   form);
  };
  auto group = [](int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", n);
    return std::string(buf);
  };
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 2; ++t)
    flood.emplace_back([&, t] {
      auto next = Clock::now();
      for (long i = t; !stop; i += 2) {
        const int a = static_cast<int>(i % 6000);
        try {
          s.send("127.0.0.1", sign_in("2001:db8:1:2:" + group(a / 4) + "::" + group(a % 4 + 1)));
          ++sent;
        } catch (const std::exception&) {
          // A refused connection is a refusal too; the flood goes on.
        }
        next += std::chrono::microseconds(6667);
        std::this_thread::sleep_until(next);
      }
    });
  const std::string guesser = "198.51.100.7";
  const auto first = Clock::now();
  int guesses = 0;
  const std::regex named("登录未通过 (401|429)：[^\n]*198\\.51\\.100\\.7（本轮共 ([0-9]+) 次");
  const std::regex flood_named("登录未通过 (401|429)：[^\n]*2001:db8:1:2::/64（本轮共 ([0-9]+) 次");
  std::smatch m;
  std::string log;
  while (Clock::now() < first + std::chrono::seconds(90 * slowdown())) {
    if (Clock::now() >= first + std::chrono::seconds(3 * guesses)) {
      const int status = parse_reply(s.send("127.0.0.1", sign_in(guesser))).status;
      EXPECT_TRUE(status == 401 || status == 429) << guesses << ": " << status;
      ++guesses;
    }
    log = s.proc->err();
    if (std::regex_search(log, m, named) && std::regex_search(log, flood_named)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  stop = true;
  for (std::thread& t : flood) t.join();
  std::printf("%ld sign-ins of the flood, %d guesses in %.0f s\n", sent.load(), guesses,
              std::chrono::duration<double>(Clock::now() - first).count());
  ASSERT_TRUE(std::regex_search(log, m, named)) << "the guesser is never named:\n" << log.substr(0, 6000);
  EXPECT_GE(std::stoi(m[2].str()), 8) << m[0].str();
  EXPECT_TRUE(std::regex_search(log, flood_named)) << log.substr(0, 6000);
  EXPECT_GE(sent.load(), 6000);
}

}  // namespace
}  // namespace tav::testing
