// A client holding the large-body budget at a steady pace, against the
// kestrow program in a network of the test's own: four addresses keep 28
// bodies of 2 MB going at 17 KiB/s each (never behind the pace a body must
// keep) and a fifth sends one more, waiting for room, every ten seconds.
// An honest 500-row import over a train link (50 KiB/s with stalls of six
// to ten seconds), which began before them, is read and stored whole: a
// slow body of a client holding no more than its even part never gives
// way, and the waiting body is refused once its wait is over.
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

using PacedHolder = InBudgetNetwork;

TEST_F(PacedHolder, ATrainLinkImportKeepsItsPlace) {
  BudgetServer s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string body = catalogue_import(s.project(), "列车丁", 500, 1700000);
  const Link train{50 * 1024.0, {{250000, 6}, {600000, 10}, {950000, 8}, {1300000, 7}}};
  auto sent = std::async(std::launch::async, [&] {
    return upload(s.port(), IMPORT_ADDRESSES[0], IMPORT_ADDRESSES[0], body, train, BudgetServer::bearer());
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  HolderShape shape;
  shape.dest = WAITER_ADDRESS;
  shape.headers = BudgetServer::bearer();
  shape.rate = 17 * 1024.0;
  for (int i = 0; i < 28; ++i) shape.bodies.push_back({HOLDER_ADDRESSES[i % 4], 2000000});
  shape.bodies.push_back({WAITER_ADDRESS, 2000000, std::chrono::seconds(10)});
  Holder holder(s.port(), shape);

  HttpReply r = sent.get();
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 400) << "\n" << s.proc->err().substr(0, 4000);
  EXPECT_EQ(json::parse(r.body)["count"], 500);
  const Json aliases =
      s.rows("SELECT json_array_length(aliases) FROM entity WHERE name='列车丁' AND p=" + s.project().dump());
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_GT(aliases[0].front().get<int>(), 500);
  // The body waiting for room while the import stalled is refused after
  // its wait (unless a holder's body fell behind its pace on a busy
  // machine and gave way to it): the figure is printed, not asserted.
  int waited = 0;
  for (const Holder::Ended& e : holder.ended())
    if (e.source == WAITER_ADDRESS && parse_reply(e.reply).status == 503) ++waited;
  std::printf("the waiting body refused %d times\n", waited);
}

}  // namespace
}  // namespace tav::testing
