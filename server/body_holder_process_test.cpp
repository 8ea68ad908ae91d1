// One client holding the whole large-body budget from four addresses, with
// bodies sent but for their last bytes and a new one always waiting for
// room, against the kestrow program: honest catalogue imports over slow
// links (10 and 14 KiB/s, below the pace a body must keep; 50 KiB/s with a
// stall of 15 s) are read and stored, and the bodies that give way are the
// holder's, told the server was busy. The log says so in a line or two.
// CTest labels: slow
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/json.h"
#include "server/http.h"
#include "server/testing/body_holders.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The holder: bodies from four addresses filling what large bodies may hold
// (within each address's share; bodies of the largest size an action takes,
// and one of what is left), each sent but for its last bytes and then kept
// alive with a byte now and then; every body the server ends is sent
// again, and one more is always waiting for room.
HolderShape trickling_holder() {
  constexpr std::size_t LARGEST = 2000000, FILL = server::BODY_BUDGET - server::BODY_RESERVE;
  constexpr int HOLDERS = static_cast<int>(FILL / LARGEST) + 1;
  HolderShape shape;
  for (int i = 0; i <= HOLDERS; ++i)
    shape.bodies.push_back({"127.0.0." + std::to_string(2 + i % 4), i == HOLDERS - 1 ? FILL % LARGEST : LARGEST});
  // Held back from each body: a byte of it every five seconds keeps the
  // body from the read time-out for far longer than the test runs.
  shape.spare = 64;
  shape.trickle = std::chrono::seconds(5);
  return shape;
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
  Holder holder(port, trickling_holder());
  // Until the holder's bodies are in and behind their pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(server::BODY_PACE_WINDOW_S * 1000) + 1000));

  std::vector<std::future<HttpReply>> sent;
  int source = 20;
  for (const Import& im : imports) {
    const std::string body = catalogue_import(p, im.brand, im.rows, im.bytes);
    sent.push_back(std::async(std::launch::async, [&, body, im, from = "127.0.0." + std::to_string(source++)] {
      Link link{im.rate};
      if (im.stall_s > 0) link.stalls.push_back({im.stall_at, static_cast<double>(im.stall_s)});
      return upload(port, from, "127.0.0.1", body, link);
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
  const std::vector<Holder::Ended> replies = holder.ended();
  int busy = 0;
  for (const Holder::Ended& e : replies)
    if (e.sent && parse_reply(e.reply).status == 503 && e.reply.find("服务器繁忙") != std::string::npos) ++busy;
  EXPECT_GE(busy, static_cast<int>(std::size(imports))) << replies.size() << " ended";
  const std::string log = ws.proc->err();
  std::size_t lines = 0;
  for (std::size_t at = log.find("让位给"); at != std::string::npos; at = log.find("让位给", at + 1)) ++lines;
  EXPECT_GE(lines, 1u) << log.substr(0, 2000);
  EXPECT_LE(lines, 2u) << "once per spell";
}

}  // namespace
}  // namespace tav::testing
