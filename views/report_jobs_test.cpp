// Job rows against a real database: billing per currency and basis, the
// counters, pause reasons and budget caps, ordering, the revision scope,
// rows with malformed JSON that must not fail the workspace, and the demo
// project's jobs telling the calls its usage report lists.
#include <gtest/gtest.h>

#include <map>

#include "analysis/testing/rows.h"
#include "demo/testing/demo_db.h"
#include "metering/usage.h"
#include "views/report.h"

namespace tav::testing {
namespace {

class JobRows : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    p_ = project();
  }
  std::int64_t new_job(std::int64_t created, const std::string& config = "{}") {
    return write([&](db::Conn& c) {
             return Json(c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'任务',?,?,?,'{}')",
                                   {p_, "t" + std::to_string(++jobs_), created, config})
                             .lastrowid());
           })
        .get<std::int64_t>();
  }
  void ticket(std::int64_t job, Json settled, Json reserve, const std::string& usage) {
    write([&](db::Conn& c) {
      c.execute("INSERT INTO request_cost(account,job,kind,reserve,settled,state,usage,created) VALUES(1,?,'采样',?,?,'done',?,0)",
                {job, reserve, settled, usage});
      return Json();
    });
  }
  Json jobs(std::int64_t since = 0) {
    return db::db(false, [&](db::Conn& c) { return report::job_rows(c, p_, since); });
  }
  Json job_named(const Json& list, std::int64_t id) {
    for (const auto& j : list)
      if (j["id"] == id) return j;
    return nullptr;
  }
  std::int64_t p_ = 0;
  int jobs_ = 0;
};

TEST_F(JobRows, BillingSumsChargesPerCurrencyAndBasisInFirstMetOrder) {
  std::int64_t j = new_job(100);
  ticket(j, nullptr, nullptr, R"({"estimated_cost":0.5})");             // CNY estimate
  ticket(j, 2, nullptr, "{}");                                         // CNY custom
  ticket(j, nullptr, 1.5, R"({"estimated_cost":0.25})");               // CNY estimate
  ticket(j, nullptr, nullptr, R"({"charge":{"amount":3,"currency":"USD","basis":"tariff"}})");
  ticket(j, nullptr, 4, "{}");                                         // reserved only: no charge
  ticket(j, nullptr, nullptr, "{}");                                   // nothing at all
  ticket(j, nullptr, nullptr, R"({"charge":{"amount":1,"basis":"custom"}})");  // no currency
  ticket(j, nullptr, nullptr, "not json");
  Json billing = job_named(jobs(), j)["billing"];
  EXPECT_EQ(billing, Json::parse(R"({"job":)" + std::to_string(j) +
                                 R"(,"requests":8,"amount":6.75,"estimated":7,"unpriced":4,"charges":[
      {"currency":"CNY","basis":"estimate","amount":0.75},{"currency":"CNY","basis":"custom","amount":2.0},
      {"currency":"USD","basis":"tariff","amount":3}],"unknownCharges":4})"));
}

// Of the calls nothing priced, those that ended without an outcome may have
// been charged: counted apart, and only where there are any.
TEST_F(JobRows, UnpricedCallsOfUnknownOutcomeAreCountedApart) {
  std::int64_t j = new_job(100);
  std::int64_t clean = new_job(100);
  for (const char* state : {"uncertain", "uncertain", "failed", "done"}) {
    ticket(j, nullptr, nullptr, "{}");
    exec("UPDATE request_cost SET state=? WHERE id=(SELECT max(id) FROM request_cost)", {state});
  }
  ticket(j, 2, 1, "{}");  // settled though its outcome was unknown: priced, so not counted
  exec("UPDATE request_cost SET state='uncertain' WHERE id=(SELECT max(id) FROM request_cost)");
  // Reserves still held for calls of unknown outcome are summed apart; a failed call's is not.
  for (const auto& [state, reserve] : std::vector<std::pair<const char*, double>>{{"uncertain", 0.25}, {"uncertain", 0.5}, {"failed", 4}}) {
    ticket(j, nullptr, reserve, "{}");
    exec("UPDATE request_cost SET state=? WHERE id=(SELECT max(id) FROM request_cost)", {state});
  }
  ticket(clean, nullptr, nullptr, "{}");
  Json list = jobs();
  EXPECT_EQ(job_named(list, j)["billing"]["unknownCharges"], 7);
  EXPECT_EQ(job_named(list, j)["billing"]["uncertainCharges"], 4);
  EXPECT_EQ(job_named(list, j)["billing"]["uncertainReserve"], 0.75);
  EXPECT_FALSE(job_named(list, clean)["billing"].contains("uncertainCharges"));
  EXPECT_FALSE(job_named(list, clean)["billing"].contains("uncertainReserve"));
}

TEST_F(JobRows, RowsCarryConfigPauseReasonAndBudget) {
  std::int64_t plain = new_job(100, R"({"rounds":2})");
  std::int64_t budget = new_job(200, "");
  std::int64_t manual = new_job(200, "{broken");
  std::int64_t leftover = new_job(50);
  exec("UPDATE job SET paused=1 WHERE id IN (?,?)", {budget, manual});
  exec("INSERT INTO job_pause_reason(job,reason) VALUES(?,'budget')", {budget});
  exec("INSERT INTO job_pause_reason(job,reason) VALUES(?,'budget')", {leftover});
  exec("INSERT INTO job_limit(job,cap) VALUES(?,12.5)", {budget});
  Json list = jobs();
  ASSERT_EQ(list.size(), 4u);
  // Newest created first; equal times by larger id first.
  EXPECT_EQ(list[0]["id"], manual);
  EXPECT_EQ(list[1]["id"], budget);
  EXPECT_EQ(list[2]["id"], plain);
  EXPECT_EQ(list[3]["id"], leftover);
  std::vector<std::string> keys;
  for (auto it = list[2].begin(); it != list[2].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "created", "paused", "config", "billing", "pauseReason",
                                            "budget"}));
  EXPECT_EQ(list[2]["config"], (Json{{"rounds", 2}}));
  EXPECT_EQ(list[2]["billing"], Json::object());
  EXPECT_EQ(list[2]["budget"], 0);
  EXPECT_EQ(list[1]["config"], nullptr);
  EXPECT_EQ(list[1]["pauseReason"], "budget");
  EXPECT_EQ(list[1]["budget"], 12.5);
  EXPECT_EQ(list[0]["config"], nullptr);  // not JSON: shown as none, logged
  EXPECT_EQ(list[0]["pauseReason"], "manual");
  EXPECT_EQ(list[3]["pauseReason"], "");
}

TEST_F(JobRows, OnlyJobsChangedAfterTheRevisionAreListed) {
  std::int64_t a = new_job(100);
  std::int64_t b = new_job(100);
  std::int64_t top = value("SELECT max(rev) FROM dashboard_job").get<std::int64_t>();
  EXPECT_TRUE(jobs(top).empty());
  ticket(a, 1, nullptr, "{}");  // a ticket renews its job's revision
  Json changed = jobs(top);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["id"], a);
  EXPECT_EQ(changed[0]["billing"]["requests"], 1);
  EXPECT_EQ(jobs().size(), 2u);
  (void)b;
}

// The demo's calls were never metered: its jobs and its usage report read
// the same samples, so the jobs' calls (settled per currency and basis,
// unpriced, of unknown outcome) add up to the report's.
class DemoJobRows : public DemoDb {};

TEST_F(DemoJobRows, CarryTheBillingTheUsageReportLists) {
  const std::int64_t p = pid();
  Json jobs = db::db(false, [&](db::Conn& c) { return report::job_rows(c, p); });
  Json report = db::db(false, [&](db::Conn& c) { return usage::records(c, p); });
  struct Sum {
    std::int64_t calls = 0;
    double amount = 0;
  };
  std::map<std::pair<std::string, std::string>, Sum> by_jobs, by_report;
  std::int64_t job_calls = 0, job_unpriced = 0, job_uncertain = 0, report_calls = 0, report_unpriced = 0,
               report_uncertain = 0;
  for (const Json& j : jobs) {
    const Json& b = j["billing"];
    ASSERT_TRUE(b.contains("requests")) << j.dump();
    job_calls += b["requests"].get<std::int64_t>();
    job_unpriced += b["unknownCharges"].get<std::int64_t>();
    job_uncertain += b.value("uncertainCharges", 0);
    for (const Json& e : b["charges"]) by_jobs[{e["currency"], e["basis"]}].amount += e["amount"].get<double>();
  }
  for (const Json& r : report) {
    report_calls += r["requests"].get<std::int64_t>();
    if (r["basis"] == "unknown") {
      report_unpriced += r["requests"].get<std::int64_t>();
      report_uncertain += r["uncertain"].get<std::int64_t>();
    } else {
      by_report[{r["currency"], r["basis"]}].amount += r["amount"].get<double>();
    }
  }
  EXPECT_EQ(job_calls, report_calls);
  EXPECT_GT(job_calls, job_unpriced);
  EXPECT_EQ(job_unpriced, report_unpriced);
  EXPECT_GT(job_uncertain, 0);
  EXPECT_EQ(job_uncertain, report_uncertain);
  ASSERT_EQ(by_jobs.size(), by_report.size());
  EXPECT_GE(by_jobs.size(), 2u);  // USD and CNY at least
  for (const auto& [key, sum] : by_report) EXPECT_NEAR(by_jobs[key].amount, sum.amount, 1e-9) << key.first << key.second;
}

}  // namespace
}  // namespace tav::testing
