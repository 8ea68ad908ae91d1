// A client holding the large-body budget as an attacker would, against the
// kestrow program in a network of the test's own: four addresses send 28
// bodies of 2 MB, each in one burst but for its last byte, and then stall
// (every body the server ends is sent again at once); a fifth address
// sends one more, waiting for room, every ten seconds. Beside it two
// honest 500-row catalogue imports of 1.7 MB, one over a 14 KiB/s link
// (below the pace a body must keep) and one at 50 KiB/s that stalls for
// fifteen seconds, are read and stored whole, and it is the holder's
// bodies that are refused.
// CTest labels: slow
// CTest needs: network
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "base/json.h"
#include "server/http.h"
#include "server/testing/body_holders.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

constexpr int BODIES = 28;
constexpr std::size_t BURST_BODY = 2000000;

using BurstHolder = InBudgetNetwork;

TEST_F(BurstHolder, SlowHonestImportsAreStoredAndTheHolderIsRefused) {
  BudgetServer s;
  ASSERT_TRUE(s.started) << s.proc->err();
  HolderShape shape;
  shape.dest = WAITER_ADDRESS;
  shape.headers = BudgetServer::bearer();
  for (int i = 0; i < BODIES; ++i) shape.bodies.push_back({HOLDER_ADDRESSES[i % 4], BURST_BODY});
  shape.bodies.push_back({WAITER_ADDRESS, BURST_BODY, std::chrono::seconds(10)});
  Holder holder(s.port(), shape);
  // Until the holder's bodies are in and behind their pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(server::BODY_PACE_WINDOW_S * 1000) + 1000));

  struct Import {
    const char* brand;
    Link link;
  };
  const Import imports[] = {
      {"慢速乙", Link{14 * 1024.0}},
      {"停顿丙", Link{50 * 1024.0, {{600000, 15}}}},
  };
  std::vector<std::future<HttpReply>> sent;
  for (std::size_t i = 0; i < std::size(imports); ++i) {
    const std::string body = catalogue_import(s.project(), imports[i].brand, 500, 1700000);
    ASSERT_LE(body.size(), 1700000u);
    sent.push_back(std::async(std::launch::async, [&, body, i] {
      const auto t0 = std::chrono::steady_clock::now();
      HttpReply r = upload(s.port(), IMPORT_ADDRESSES[i], IMPORT_ADDRESSES[i], body, imports[i].link, BudgetServer::bearer());
      std::printf("%s: %d after %.1f s\n", imports[i].brand, r.status,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      return r;
    }));
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(imports[i].brand);
    HttpReply r = sent[i].get();
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 400) << "\n" << s.proc->err().substr(0, 4000);
    EXPECT_EQ(json::parse(r.body)["count"], 500);
    const Json aliases = s.rows("SELECT json_array_length(aliases) FROM entity WHERE name='" +
                                std::string(imports[i].brand) + "' AND p=" + s.project().dump());
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_GT(aliases[0].front().get<int>(), 500);
  }
  // Bodies of the four addresses that had come but for their last byte
  // were refused, told the server was busy.
  int busy = 0;
  for (const Holder::Ended& e : holder.ended())
    if (e.sent && e.source != WAITER_ADDRESS && parse_reply(e.reply).status == 503 &&
        e.reply.find("服务器繁忙") != std::string::npos)
      ++busy;
  std::printf("holder bodies refused as busy: %d\n", busy);
  EXPECT_GE(busy, 2);
}

}  // namespace
}  // namespace tav::testing
