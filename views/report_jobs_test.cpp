// Job rows against a real database: billing per currency and basis, the
// counters, pause reasons and budget caps, ordering, the revision scope,
// rows with malformed JSON that must not fail the workspace, and the demo
// project's jobs telling the calls its usage report lists.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "analysis/testing/rows.h"
#include "base/fs.h"
#include "demo/testing/demo_db.h"
#include "metering/usage.h"
#include "tests/support/testing.h"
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

// Billing read again after each change of a job's tickets tells the change:
// a summary kept from an earlier read must not outlive what it was read from.
TEST_F(JobRows, BillingFollowsEveryChangeOfItsTickets) {
  std::int64_t j = new_job(100);
  std::int64_t other = new_job(100);
  ticket(other, 1, nullptr, "{}");
  EXPECT_EQ(job_named(jobs(), j)["billing"], Json::object());
  struct Step {
    const char* what;
    std::function<void()> change;
    std::int64_t requests;
    double amount;
    std::int64_t unknown;
  };
  const std::vector<Step> steps = {
      {"first ticket", [&] { ticket(j, nullptr, nullptr, "{}"); }, 1, 0, 1},
      {"settled", [&] { exec("UPDATE request_cost SET settled=2.5 WHERE job=?", {j}); }, 1, 2.5, 0},
      {"second ticket", [&] { ticket(j, 1, nullptr, "{}"); }, 2, 3.5, 0},
      {"usage rewritten",
       [&] { exec("UPDATE request_cost SET settled=NULL,usage='{\"estimated_cost\":0.25}' WHERE job=? AND settled=1", {j}); },
       2, 2.75, 0},
      {"one gone", [&] { exec("DELETE FROM request_cost WHERE job=? AND settled=2.5", {j}); }, 1, 0.25, 0},
  };
  for (const Step& step : steps) {
    step.change();
    for (std::int64_t since : {std::int64_t{0}, std::int64_t{1}}) {
      const Json billing = job_named(jobs(since), j)["billing"];
      EXPECT_EQ(billing.value("requests", Json()), step.requests) << step.what;
      EXPECT_DOUBLE_EQ(billing.value("amount", Json(-1)).get<double>(), step.amount) << step.what;
      EXPECT_EQ(billing.value("unknownCharges", Json()), step.unknown) << step.what;
    }
  }
  EXPECT_EQ(job_named(jobs(), other)["billing"]["requests"], 1);
}

// The kept billing outlives the process: the next start takes the file its
// predecessor wrote, and only that; a summary taken back still gives way to
// a change made after it was written.
TEST_F(JobRows, KeptBillingIsTakenOnlyFromThisDatabasesLastStart) {
  std::int64_t j = new_job(100);
  ticket(j, 1, nullptr, "{}");
  jobs();
  const std::filesystem::path path = dir_.path() / "billing";
  ASSERT_TRUE(report::save_billing(path));
  EXPECT_FALSE(report::save_billing(path));  // unchanged since
  const std::string epoch = value("SELECT epoch FROM dashboard_context").get<std::string>();
  const std::string kept = fs::read_file(path);
  auto load = [&](const std::string& text, const std::string& under) {
    fs::atomic_write(path, text);
    return db::db(false, [&](db::Conn& c) { return report::load_billing(c, path, under); });
  };
  std::string past = Json::parse(kept).dump();
  const std::string rev = value("SELECT rev FROM dashboard_job WHERE job=?", {j}).dump();
  past.replace(past.find("," + rev + ","), rev.size() + 2, "," + std::to_string(std::stoll(rev) + 1000) + ",");
  struct Case {
    const char* what;
    std::string text, under;
    bool taken;
  };
  for (const Case& k : std::vector<Case>{{"another start's", kept, "0123", false},
                                          {"cut short", kept.substr(0, kept.size() / 2), epoch, false},
                                          {"a revision not yet handed out", past, epoch, false},
                                          {"not JSON", "\x01\x02", epoch, false},
                                          {"its predecessor's", kept, epoch, true}})
    EXPECT_EQ(load(k.text, k.under).has_value(), k.taken) << k.what;
  // Taken, it is written again under this start's epoch, for the next one.
  ASSERT_TRUE(report::save_billing(path));
  EXPECT_EQ(json::parse(fs::read_file(path))["epoch"], epoch);
  ticket(j, 2, nullptr, "{}");
  EXPECT_EQ(job_named(jobs(), j)["billing"]["requests"], 2);
}

// Whether `got` is `want`: the same keys in the same order, numbers within
// 1e-9; `where` names the first difference.
bool same(const Json& got, const Json& want, std::string& where, const std::string& at = "") {
  if (want.is_number() && got.is_number()) {
    if (std::abs(got.get<double>() - want.get<double>()) <= 1e-9) return true;
  } else if (want.is_object() && got.is_object() && want.size() == got.size()) {
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g)
      if (w.key() != g.key() || !same(*g, *w, where, at + "." + w.key())) {
        if (where.empty()) where = at + "." + w.key();
        return false;
      }
    return true;
  } else if (want.is_array() && got.is_array() && want.size() == got.size()) {
    for (std::size_t i = 0; i < want.size(); ++i)
      if (!same(got[i], want[i], where, at + "[" + std::to_string(i) + "]")) return false;
    return true;
  } else if (got == want) {
    return true;
  }
  if (where.empty()) where = at + ": " + got.dump() + " against " + want.dump();
  return false;
}

// Cases written from a description of the billing alone, by someone who had
// read none of this code: calls recorded, changed and removed between reads,
// restarts, and reads of only the jobs changed after a mark.
TEST_F(JobRows, BillingOfTheWrittenCases) {
  const Json cases = json::parse(fs::read_file(source_dir() / "views" / "report_jobs_cases.json"));
  ASSERT_TRUE(cases.is_array());
  const std::filesystem::path kept = dir_.path() / "billing";
  for (const Json& k : cases) {
    const std::string name = k["name"];
    SCOPED_TRACE(name);
    p_ = project(name);
    std::map<std::string, std::int64_t> job, ticket, mark;
    for (const Json& step : k["steps"]) {
      const std::string op = step["op"];
      SCOPED_TRACE(step.dump());
      if (op == "job") {
        job[step["job"]] = new_job(100);
      } else if (op == "ticket") {
        ticket[step["ticket"]] = write([&](db::Conn& c) {
                                   return Json(c.execute("INSERT INTO request_cost(account,job,kind,reserve,settled,"
                                                         "state,usage,created) VALUES(1,?,'采样',?,?,?,?,0)",
                                                         {job.at(step["job"]), step.value("reserve", Json()),
                                                          step.value("settled", Json()), step["state"], step["usage"]})
                                                   .lastrowid());
                                 }).get<std::int64_t>();
      } else if (op == "update") {
        for (const auto& [column, v] : step["set"].items()) {
          ASSERT_TRUE(column == "settled" || column == "reserve" || column == "state" || column == "usage") << column;
          exec("UPDATE request_cost SET " + column + "=? WHERE id=?", {v, ticket.at(step["ticket"])});
        }
      } else if (op == "delete") {
        exec("DELETE FROM request_cost WHERE id=?", {ticket.at(step["ticket"])});
      } else if (op == "cap") {
        exec("INSERT OR REPLACE INTO job_limit(job,cap) VALUES(?,?)", {job.at(step["job"]), step["cap"]});
      } else if (op == "mark") {
        mark[step["mark"]] = value("SELECT coalesce(max(rev),0) FROM dashboard_job").get<std::int64_t>();
      } else if (op == "restart") {
        // As a stop and a start do: the table written, the start's own
        // changes, then the table taken back.
        report::save_billing(kept);
        exec("UPDATE request_cost SET state='uncertain' WHERE state='running'");
        const std::string epoch = value("SELECT epoch FROM dashboard_context").get<std::string>();
        db::db(false, [&](db::Conn& c) { return report::load_billing(c, kept, epoch); });
      } else if (op == "read") {
        const Json list = jobs(step.contains("since") ? mark.at(step["since"]) : 0);
        std::map<std::int64_t, Json> listed;
        for (const Json& row : list) listed[row["id"].get<std::int64_t>()] = row["billing"];
        const Json& expect = step["expect"];
        EXPECT_EQ(listed.size(), expect.size());
        for (const auto& [who, want] : expect.items()) {
          auto it = listed.find(job.at(who));
          if (it == listed.end()) {
            ADD_FAILURE() << "job " << who << " not listed";
            continue;
          }
          Json full = want;
          if (!want.empty()) {
            full = Json{{"job", it->first}};
            for (const auto& [key, v] : want.items()) full[key] = v;
          }
          std::string where;
          EXPECT_TRUE(same(it->second, full, where)) << "job " << who << where << "\n" << it->second.dump();
        }
      } else {
        FAIL() << "unknown step " << op;
      }
    }
  }
}

// The demo's calls were never metered: its jobs and its usage report read
// the same samples, so the jobs' calls (settled per currency and basis,
// unpriced, of unknown outcome) add up to the report's.
class DemoJobRows : public DemoDb {};

void expect_jobs_tell_the_report(std::int64_t p) {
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

TEST_F(DemoJobRows, CarryTheBillingTheUsageReportLists) { expect_jobs_tell_the_report(pid()); }

// The demo's billing is read from its samples, so a changed sample's usage
// shows in its job's billing at once, as in the report.
TEST_F(DemoJobRows, FollowAChangedSample) {
  const std::int64_t p = pid();
  expect_jobs_tell_the_report(p);
  auto read = [&] { return db::db(false, [&](db::Conn& c) { return report::job_rows(c, p); }); };
  const Json before = read();
  exec("UPDATE sample SET info=json_set(info,'$.usage.prompt_tokens',123456789,'$.usage.completion_tokens',1) "
       "WHERE id=(SELECT min(id) FROM sample WHERE job IN (SELECT id FROM job WHERE p=" + std::to_string(p) +
       ") AND json_type(info,'$.usage.prompt_tokens')='integer')");
  EXPECT_NE(read(), before);
  expect_jobs_tell_the_report(p);
}

}  // namespace
}  // namespace tav::testing
