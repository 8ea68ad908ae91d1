// Action bodies whose few bytes make a large tree, against the kestrow
// program: bursts of 2 MB bodies of hostile shapes (deep arrays, empty
// arrays, many small members, long strings) from 32 clients keep resident
// memory within bounds while they are read, and give it back after each
// burst, also while two open tabs keep polling the state (so the server is
// never idle long enough for its rest).
// CTest labels: slow
// CTest runs alone
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

constexpr std::size_t BODY = 2000000;
constexpr int CLIENTS = 32;
constexpr int BURSTS = 10;
constexpr std::uint64_t MB = 1u << 20;

// A body of about BODY bytes: `item` repeated inside an array under "name".
std::string filled(const std::string& item) {
  std::string body = R"({"brand":"牌","name":[)" + item;
  while (body.size() + item.size() + 3 <= BODY) body += "," + item;
  return body + "]}";
}

std::vector<std::string> hostile_shapes() {
  std::string members = R"({"brand":"牌","name":"探针")";
  for (int i = 0; members.size() + 24 < BODY; ++i) members += ",\"k" + std::to_string(i) + "\":0";
  members += "}";
  return {
      filled(std::string(200, '[') + std::string(200, ']')),  // deep arrays
      filled("[]"),                                           // empty arrays
      members,                                                // many small members
      filled("\"" + std::string(60000, 's') + "\""),          // long strings
  };
}

TEST(HostileBodies, TreesStayBoundedAndMemoryGoesBack) {
  Workspace ws;
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const int port = ws.proc->port();
  const pid_t pid = ws.proc->pid();
  ASSERT_EQ(http(port, request("GET", "/api/state"), 30).status, 200);
  // The start-up primer's work is no rest: on two cores it may still be
  // preparing the demo's feed when the first burst comes.
  for (int i = 0; i < 300 && ws.proc->err().find("样本清单预读") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Two open tabs, polling more often than the idle rest could begin.
  std::atomic<bool> stop{false};
  std::vector<std::thread> tabs;
  for (int t = 0; t < 2; ++t)
    tabs.emplace_back([&, t] {
      while (!stop) {
        http_from(port, "127.0.0." + std::to_string(100 + t), request("GET", "/api/state"), 30);
        for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::uint64_t rest = process_memory(pid, "VmRSS");
  const std::vector<std::string> shapes = hostile_shapes();

  for (int burst = 0; burst < BURSTS; ++burst) {
    std::vector<std::future<int>> posts;
    for (int c = 0; c < CLIENTS; ++c)
      posts.push_back(std::async(std::launch::async, [&, c] {
        const std::string& body = shapes[static_cast<std::size_t>(c) % shapes.size()];
        return http_from(port, "127.0.1." + std::to_string(1 + c),
                         request("POST", "/api/project",
                                 {{"X-ZELKOR", "1"}, {"Content-Length", std::to_string(body.size())}}, body),
                         60)
            .status;
      }));
    for (int c = 0; c < CLIENTS; ++c) {
      const int status = posts[static_cast<std::size_t>(c)].get();
      // Trees of too many values are refused before they grow; long
      // strings are read and refused by the action.
      if (c % shapes.size() == 3) EXPECT_TRUE(status == 400 || status == 503) << burst << " " << c << ": " << status;
      else EXPECT_TRUE(status == 413 || status == 503) << burst << " " << c << ": " << status;
    }
    // Settles while the tabs keep polling.
    std::uint64_t now = process_memory(pid, "VmRSS");
    for (int i = 0; i < 100 && now > rest + 50 * MB; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      now = process_memory(pid, "VmRSS");
    }
    EXPECT_LE(now, rest + 50 * MB) << "after burst " << burst;
  }
  stop = true;
  for (auto& t : tabs) t.join();
  const std::uint64_t peak = process_memory(pid, "VmHWM");
  std::printf("resident at rest %llu MB, peak %llu MB\n", static_cast<unsigned long long>(rest / MB),
              static_cast<unsigned long long>(peak / MB));
  EXPECT_LE(peak, rest + 300 * MB);
  EXPECT_EQ(http(port, request("GET", "/healthz"), 10).status, 200);
}

}  // namespace
}  // namespace tav::testing
