// The summary thread through the real kestrow: a data directory whose
// payloads were all cleared (as after an upgrade) is filled within seconds
// of the start, and SIGTERM in the middle of that work still stops the
// server within the shared deadline.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "base/clock.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

class DashboardProcess : public ::testing::Test {
 protected:
  std::unique_ptr<Kestrow> start() {
    auto k = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"},
                                       std::map<std::string, std::optional<std::string>>{
                                           {"ZELKOR_DATA", data().string()}, {"HOME", dir_.path().string()}});
    EXPECT_TRUE(k->wait_started()) << k->err();
    return k;
  }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::int64_t scalar(const std::string& sql) {
    db::Conn c(data() / "monitor.sqlite3");
    auto cur = c.execute(sql);
    cur.next();
    return cur[0].get<std::int64_t>();
  }
  std::int64_t dirty() { return scalar("SELECT count(*) FROM dashboard_sample WHERE gone=0 AND payload IS NULL"); }
  // Copies of the demo answers under new rounds, then every payload cleared.
  void clear_payloads(int copies) {
    db::Conn c(data() / "monitor.sqlite3");
    c.execute("BEGIN IMMEDIATE");
    for (int i = 1; i <= copies; ++i)
      c.execute(
          "INSERT OR IGNORE INTO sample(job,q,account,platform,model,round,due,state,config,at,actual,answer,body,"
          "refs,known,claims,info,error,channel) SELECT job,q,account,platform,model,round+?,due,state,config,at,"
          "actual,answer,body,refs,known,claims,info,error,channel FROM sample WHERE round<1000",
          {1000 * i});
    c.execute("UPDATE dashboard_sample SET payload=NULL WHERE gone=0");
    c.commit();
  }
  TempDir dir_;
};

TEST_F(DashboardProcess, ClearedPayloadsAreFilledAndSigtermStopsInTime) {
  {
    auto k = start();  // makes the database with the demo workspace
    k->signal(SIGTERM);
    ASSERT_TRUE(k->wait_exit());
  }
  clear_payloads(1);
  ASSERT_GT(dirty(), 64);
  {
    auto k = start();
    const double deadline = clock::monotonic() + 20;
    while (dirty() > 0 && clock::monotonic() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dirty(), 0) << k->err();
    EXPECT_EQ(k->err().find("历史回答摘要整理失败"), std::string::npos) << k->err();
    k->signal(SIGTERM);
    EXPECT_EQ(k->wait_exit(), 0);
  }

  // Stop in the middle of refilling a larger set.
  clear_payloads(4);
  const std::int64_t before = dirty();
  auto k = start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double asked = clock::monotonic();
  k->signal(SIGTERM);
  EXPECT_EQ(k->wait_exit(std::chrono::seconds(10)), 0) << k->err();
  EXPECT_LT(clock::monotonic() - asked, 5.0);
  EXPECT_LE(dirty(), before);
}

}  // namespace
}  // namespace tav::testing
