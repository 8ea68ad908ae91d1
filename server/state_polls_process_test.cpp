// Polls of the workspace state against the kestrow program: after a
// restart every open tab asks with a cursor of the start before, and those
// polls wait for their place like full states while the health probe, a
// delta and an action are answered; after a burst of delta polls the
// server rests, its database handles and memory back near where they were.
// CTest runs alone
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::optional<std::string>>;

// A local-mode server on a data directory that outlives it.
std::unique_ptr<Kestrow> start_on(const TempDir& dir) {
  auto proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"},
                                        Env{{"ZELKOR_DATA", (dir.path() / "data").string()},
                                            {"HOME", dir.path().string()}});
  EXPECT_TRUE(proc->wait_started()) << proc->err();
  return proc;
}

// The project and cursor of a full state of the default project.
std::pair<std::string, std::string> full_state(int port) {
  HttpReply r = http(port, request("GET", "/api/state"), 60);
  EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
  Json doc = json::parse(r.body);
  return {doc["project"].dump(), doc["cursor"].get<std::string>()};
}

// The health probe, a delta of `project` from `cursor` and an action, each
// answered (not 503) within a generous two seconds.
void probes_are_answered(int port, const std::string& project, const std::string& cursor, int round) {
  const auto bound = std::chrono::seconds(2) * slowdown();
  auto t0 = Clock::now();
  EXPECT_EQ(http(port, request("GET", "/healthz"), 10).status, 200) << "round " << round;
  EXPECT_LT(Clock::now() - t0, bound) << "health probe, round " << round;
  t0 = Clock::now();
  HttpReply delta = http(port, request("GET", "/api/state?p=" + project + "&cursor=" + cursor), 10);
  EXPECT_EQ(delta.status, 200) << "round " << round << " " << delta.raw.substr(0, 200);
  EXPECT_LT(Clock::now() - t0, bound) << "delta, round " << round;
  t0 = Clock::now();
  const std::string body = R"({"name":"探针)" + std::to_string(round) + R"(","brand":"品牌"})";
  HttpReply action = http(port, request("POST", "/api/project",
                                        {{"X-ZELKOR", "1"}, {"Content-Length", std::to_string(body.size())}}, body),
                          10);
  EXPECT_EQ(action.status, 200) << "round " << round << " " << action.raw.substr(0, 200);
  EXPECT_LT(Clock::now() - t0, bound) << "action, round " << round;
}

TEST(StatePolls, StaleCursorsAfterARestartWaitLikeFullStates) {
  TempDir dir;
  auto before = start_on(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto [project, stale] = full_state(before->port());
  before->signal(SIGTERM);
  ASSERT_EQ(before->wait_exit(), 0);

  auto proc = start_on(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const int port = proc->port();
  const std::string fresh = full_state(port).second;
  ASSERT_NE(fresh.substr(0, fresh.find(':')), stale.substr(0, stale.find(':'))) << "a new epoch";

  // Two hundred tabs poll at once with the cursor of the start before.
  std::vector<int> tabs;
  const std::string poll = request("GET", "/api/state?p=" + project + "&cursor=" + stale);
  for (int i = 0; i < 200; ++i) {
    tabs.push_back(open_loopback(port, 60));
    send_all(tabs.back(), poll);
  }
  for (int round = 0; round < 3; ++round) probes_are_answered(port, project, fresh, round);
  int full = 0, busy = 0;
  for (int fd : tabs) {
    HttpReply r = parse_reply(read_until_close(fd));
    ::close(fd);
    if (r.status == 200 && r.body.find("\"delta\":false") != std::string::npos) ++full;
    else if (r.status == 503) ++busy;
    else ADD_FAILURE() << r.raw.substr(0, 200);
  }
  EXPECT_GT(full, 0) << busy << " refused";
}

// Database handles open on the live database, and resident memory.
struct Held {
  int handles = 0;
  std::uint64_t rss = 0;
};
Held held_by(pid_t pid) {
  Held h;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(e.path(), lec).string();
    if (!lec && target.size() >= 15 && target.compare(target.size() - 15, 15, "monitor.sqlite3") == 0) ++h.handles;
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) h.rss = std::stoull(line.substr(6)) * 1024;
  return h;
}

TEST(StatePolls, AfterABurstOfDeltaPollsTheServerRests) {
  TempDir dir;
  auto proc = start_on(dir);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const int port = proc->port();
  const auto [project, cursor] = full_state(port);
  const std::string poll = request("GET", "/api/state?p=" + project + "&cursor=" + cursor);
  // At rest: a few seconds after the first requests.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const Held resting = held_by(proc->pid());

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> pollers;
  for (int t = 0; t < 32; ++t)
    pollers.emplace_back([&] {
      while (!stop) answered += http(port, poll, 30).status == 200;
    });
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const Held busy = held_by(proc->pid());
  stop = true;
  for (auto& t : pollers) t.join();
  EXPECT_GT(answered.load(), 0);

  // Back near rest once it has been idle a few seconds (the deadline is
  // generous; it is met in a few seconds): the handles of the burst closed,
  // and much of what the burst took given back (about half here: caches
  // the burst filled, and pages each thread heap keeps around what stays,
  // remain); a server that never rests keeps all of it.
  const auto deadline = Clock::now() + std::chrono::seconds(30) * slowdown();
  const std::uint64_t near = resting.rss + (busy.rss - std::min(busy.rss, resting.rss)) * 3 / 4;
  Held now = held_by(proc->pid());
  while (Clock::now() < deadline && (now.handles > resting.handles + 2 || now.rss > near)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    now = held_by(proc->pid());
  }
  std::printf("handles %d at rest, %d busy, %d after; resident %llu, %llu, %llu\n", resting.handles, busy.handles,
              now.handles, static_cast<unsigned long long>(resting.rss), static_cast<unsigned long long>(busy.rss),
              static_cast<unsigned long long>(now.rss));
  EXPECT_LE(now.handles, resting.handles + 2);
  EXPECT_LE(now.rss, near);
}

}  // namespace
}  // namespace tav::testing
