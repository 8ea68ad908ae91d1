// Cost tickets against a database made by start-up: the schema, the
// tokens-per-minute test, the budget reservation with its refusal, and the
// settlement amounts of the worked examples.
#include <gtest/gtest.h>

#include "metering/meter.h"
#include "metering/testing/meter_db.h"

namespace tav::testing {
namespace {

using meter::finish;
using meter::quota_ready;
using meter::reserve;

// Exercises the life of a cost ticket on a real database: the schema, the tokens-per-minute test,
// the reservation that opens a ticket or pauses the job, and the settlement that replaces the
// reserved bound with an amount. The first fixture supplies an account, a project and a job, and
// reserves inside a write. The second builds on it, settling one fresh ticket per call and reading
// back the stored row. Prices are per million tokens, so most expected amounts can be worked out
// by hand. Where both are removed, profiles are deleted before tickets because they refer to them.
Json J(const char* text) { return json::parse(text); }

class MeterTicket : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    acc_ = account();
    p_ = project_row();
    job_ = job(p_);
  }
  // A refusal comes back as nullopt and not as an exception, so the write still completes and the
  // pause it recorded stays in the database for the tests to read.
  std::optional<std::int64_t> open(const Json& config, std::optional<std::int64_t> job, std::int64_t length = 100) {
    std::optional<std::int64_t> t;
    write([&](db::Conn& c) {
      t = reserve(c, acc_, job, std::nullopt, meter::SAMPLING, config, length);
      return Json();
    });
    return t;
  }
  // REPLACE lets a test set the cap of the same job again without a key conflict.
  void cap(double value) { exec("INSERT OR REPLACE INTO job_limit VALUES(?,?)", {job_, value}); }

  std::int64_t acc_ = 0, p_ = 0, job_ = 0;
};

// Running the schema again must neither fail nor touch existing rows, so the ticket is written
// before the two extra runs.
TEST_F(MeterTicket, SchemaRunsTwiceAndKeepsRows) {
  std::int64_t t = ticket({.account = acc_});
  write([](db::Conn& c) {
    c.executescript(meter::SCHEMA);
    c.executescript(meter::SCHEMA);
    return Json();
  });
  EXPECT_EQ(value("SELECT count(*) FROM request_cost WHERE id=?", {t}), 1);
  for (const char* name : {"attempt_receipt", "job_pause_reason", "job_limit", "request_cost", "request_profile",
                           "breaker_reset", "cost_queue", "cost_job", "cost_sample", "cost_by_time"}) {
    EXPECT_EQ(value("SELECT count(*) FROM sqlite_master WHERE name=?", {name}), 1) << name;
  }
  // The profile refers to its ticket: the ticket cannot go first.
  EXPECT_THROW(exec("DELETE FROM request_cost WHERE id=?", {t}), db::IntegrityError);
  exec("DELETE FROM request_profile WHERE ticket=?", {t});
  exec("DELETE FROM request_cost WHERE id=?", {t});
  // A reset on a connection without tickets points at 0.
  exec("INSERT OR REPLACE INTO breaker_reset SELECT ?,coalesce(max(id),0) FROM request_cost WHERE account=?",
       {acc_, acc_});
  // max(id) over no rows still yields one row holding NULL, so the INSERT writes a row and
  // coalesce turns the NULL into 0.
  EXPECT_EQ(value("SELECT since_id FROM breaker_reset WHERE account=?", {acc_}), 0);
}

// Start-up runs a second time on the same database. A ticket still marked running then has an
// unknown outcome, while a finished one has to keep its state; the running one is a judge call, so
// the change is not limited to sampling.
TEST_F(MeterTicket, RestartTurnsRunningTicketsUncertain) {
  std::int64_t a = ticket({.account = acc_, .kind = meter::JUDGE, .state = "running"});
  std::int64_t b = ticket({.account = acc_, .state = "done"});
  db::initialize();
  EXPECT_EQ(value("SELECT state FROM request_cost WHERE id=?", {a}), "uncertain");
  EXPECT_EQ(value("SELECT state FROM request_cost WHERE id=?", {b}), "done");
}

TEST_F(MeterTicket, QuotaCountsTheLastMinuteOfTickets) {
  const Json tpm = J(R"({"tpm":1000})");
  const Json cfg = Json::object();  // length 100: estimate 180 + 1200 = 1380
  // The last two cases use length 0, estimated at 80 + 1200 = 1280, which is already above tpm
  // 1000. The ticket therefore carries a negative token count to reach the edge: -280 + 1280 =
  // 1000 is admitted, -279 + 1280 = 1001 is not. The negative figure is only a device for hitting
  // the boundary.
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> tickets;  // (age in seconds, tokens)
    Json limits;
    std::int64_t length;
    bool ready;
  } cases[] = {
      {"no tpm", {{1, 999999}}, J("{}"), 100, true},
      {"tpm 0", {{1, 999999}}, J(R"({"tpm":0})"), 100, true},
      {"empty window admits a call above tpm", {}, tpm, 100, true},
      {"a ticket exactly 60 s old is outside", {{60, 999999}}, tpm, 100, true},
      {"a ticket 59 s old is inside", {{59, 1}}, tpm, 100, false},
      {"sum equal to tpm", {{10, 1000 - 80 - 1200}}, J(R"({"tpm":1000})"), 0, true},
      {"one token more", {{10, 1000 - 80 - 1200 + 1}}, J(R"({"tpm":1000})"), 0, false},
  };
  for (const auto& c : cases) {
    // Every case uses the same account, so tickets of the previous case would otherwise still be
    // in its window.
    exec("DELETE FROM request_profile");
    exec("DELETE FROM request_cost");
    for (auto [age, tokens] : c.tickets) ticket({.account = acc_, .created = NOW - age, .tokens = tokens});
    // The time is passed in, so the ages of 59 and 60 seconds are exact and do not depend on how
    // long the test takes.
    bool got = db::db(false, [&](db::Conn& c2) { return quota_ready(c2, acc_, c.limits, cfg, c.length, double(NOW)); });
    EXPECT_EQ(got, c.ready) << c.name;
  }
}

TEST_F(MeterTicket, ReserveOpensARunningTicketWithItsProfile) {
  Json cfg = J(R"({"model":"m1","mode":"auto","thinking":"on","prices":{"input":2,"output":8,"search":0.01,)"
               R"("reasoning":16,"reason_mode":"separate_extra"}})");
  auto t = open(cfg, job_);
  ASSERT_TRUE(t);
  Json row = rows("SELECT * FROM request_cost WHERE id=?", {*t})[0];
  EXPECT_EQ(row["state"], "running");
  EXPECT_EQ(row["usage"], "{}");
  EXPECT_TRUE(row["settled"].is_null());
  // The bound fits 180 input tokens at 2 and 2400 output tokens at 8, 0.01956 together, plus 2400
  // reasoning tokens at 16, 0.0384, plus 0.02 for searches. The stored token figure, 2580, is 180
  // + 2400.
  EXPECT_NEAR(row["reserve"].get<double>(), 0.07796, 1e-12);
  EXPECT_EQ(row["created"], NOW);
  EXPECT_EQ(row["kind"], "采样");
  EXPECT_EQ(json::dump(rows("SELECT model,net,think,tokens FROM request_profile WHERE ticket=?", {*t})[0]),
            R"({"model":"m1","net":"auto","think":"on","tokens":2580})");

  // Without a job, or prices, the ticket opens with no reserve and default profile values.
  auto bare = open(Json::object(), std::nullopt);
  ASSERT_TRUE(bare);
  // An unknown bound is NULL, not 0, which would read as a call that costs nothing.
  EXPECT_TRUE(value("SELECT reserve FROM request_cost WHERE id=?", {*bare}).is_null());
  EXPECT_TRUE(value("SELECT job FROM request_cost WHERE id=?", {*bare}).is_null());
  EXPECT_EQ(json::dump(rows("SELECT model,net,think FROM request_profile WHERE ticket=?", {*bare})[0]),
            R"({"model":"","net":"off","think":"default"})");
}

TEST_F(MeterTicket, BudgetAdmitsUpToTheCapAndPausesTheJobBeyondIt) {
  const Json priced = J(R"({"prices":{"input":1000,"output":1000}})");  // bound: (180 + 1200) / 1000 = 1.38
  // The bound is 1.38, and a sum equal to the cap is admitted. With 1.0 already settled and cap
  // 2.38 the call just fits, although the old ticket had reserved 5.0. For an unsettled ticket the
  // larger of reserve and estimate counts: max(0.5, 1.01) + 1.38 = 2.39 exceeds 2.38. A missing
  // price refuses only under a positive cap, because the bound cannot be known.
  struct Case {
    const char* name;
    Json cap;  // null: no job_limit row
    std::vector<Json> spent;  // tickets of the job: {settled, reserve, estimated_cost}
    Json config;
    bool opened;
  } cases[] = {
      {"no cap row, prices missing", nullptr, {}, Json::object(), true},
      {"cap 0 means no test", 0.0, {}, Json::object(), true},
      {"negative cap means no test", -1.0, {}, Json::object(), true},
      {"missing price refuses under a cap", 100.0, {}, Json::object(), false},
      {"bound equal to the cap", 1.38, {}, priced, true},
      {"spent plus bound equal to the cap", 2.38, {J(R"({"settled":1.0,"reserve":5.0})")}, priced, true},
      {"settled counts, not the larger reserve", 2.38, {J(R"({"settled":1.0,"reserve":9.0})")}, priced, true},
      {"unsettled counts the larger of reserve and estimate", 2.38,
       {J(R"({"reserve":0.5,"estimated_cost":1.0})")}, priced, true},
      {"unsettled estimate above the room", 2.38, {J(R"({"reserve":0.5,"estimated_cost":1.01})")}, priced, false},
      {"beyond the cap", 1.3799, {}, priced, false},
  };
  for (const auto& c : cases) {
    // A new job for each case, since a refusal pauses the job and earlier tickets would count
    // towards its spending.
    std::int64_t job = this->job(p_);
    if (!c.cap.is_null()) exec("INSERT INTO job_limit VALUES(?,?)", {job, c.cap});
    for (const auto& s : c.spent) {
      Json usage = s.contains("estimated_cost") ? Json{{"estimated_cost", s["estimated_cost"]}} : Json::object();
      ticket({.account = acc_, .job = job, .reserve = json::get(s, "reserve"), .settled = json::get(s, "settled"),
              .usage = usage});
    }
    // Taken after the earlier tickets are written, so that a refusal can be shown to leave no
    // ticket of its own behind.
    Json before = value("SELECT count(*) FROM request_cost");
    auto t = open(c.config, job);
    EXPECT_EQ(t.has_value(), c.opened) << c.name;
    EXPECT_EQ(value("SELECT paused FROM job WHERE id=?", {job}), c.opened ? 0 : 1) << c.name;
    // Json() is null and stands for a job without a reason row, which is what an admitted call has
    // to leave.
    EXPECT_EQ(value("SELECT reason FROM job_pause_reason WHERE job=?", {job}), c.opened ? Json() : Json("budget"))
        << c.name;
    if (!c.opened) {
      EXPECT_EQ(value("SELECT count(*) FROM request_cost"), before) << c.name;
    }
  }
}

// Compares meter::spent with a sum made afresh from the tickets after each kind of change: insert,
// settlement, deletion, restart and a move between jobs. Two jobs are watched, so an amount booked
// to the wrong one shows up.
TEST_F(MeterTicket, RunningSpendingTotalEqualsTheSumOverTickets) {
  const Json priced = J(R"({"prices":{"input":1000,"output":1000},"mode":"off"})");  // bound 1.38 each
  const std::int64_t other = job(p_);
  cap(1000.0);
  exec("INSERT INTO job_limit VALUES(?,1000.0)", {other});
  // The sum each reservation once made over every ticket of the job.
  auto part_sum = [&](std::int64_t job) {
    // A settled amount wins even when it is smaller than the reserve. Otherwise the larger of
    // reserve and estimate counts, with a missing one taken as 0: reserve 0.5 and estimate 0.75
    // count as 0.75.
    return value("SELECT coalesce(sum(coalesce(settled,max(coalesce(reserve,0),"
                 "coalesce(json_extract(usage,'$.estimated_cost'),0)))),0) FROM request_cost WHERE job=?",
                 {job})
        .get<double>();
  };
  auto check = [&](const char* step) {
    for (std::int64_t job : {job_, other}) {
      double total = 0;
      write([&](db::Conn& c) {
        total = meter::spent(c, job);
        return Json();
      });
      // The same amounts added in another order: equal up to rounding.
      EXPECT_NEAR(total, part_sum(job), 1e-9) << step << " job " << job;
    }
  };
  auto settle = [&](std::int64_t t, const char* details, const char* state) {
    write([&](db::Conn& c) {
      finish(c, t, priced, J(details), state);
      return Json();
    });
  };

  std::vector<std::int64_t> opened;
  // The first three reservations go to job_ and the fourth to the other job.
  for (int i = 0; i < 4; ++i) opened.push_back(*open(priced, i == 3 ? other : job_));
  check("reservations");
  EXPECT_NEAR(part_sum(job_), 3 * 1.38, 1e-9);
  // Settles at (1000 + 500) * 1000 / 1000000 = 1.5, more than the 1.38 reserved, so the total has
  // to rise.
  settle(opened[0], R"({"usage":{"prompt_tokens":1000,"completion_tokens":500}})", "done");
  // A failed call is still charged for the tokens it reports: 1.0 takes the place of its 1.38
  // bound.
  settle(opened[1], R"({"usage":{"prompt_tokens":1000,"completion_tokens":0}})", "failed");
  // A usage that is no mapping gives no token counts, so settled stays NULL and the reserve of
  // 1.38 goes on counting.
  settle(opened[3], R"({"usage":[1]})", "uncertain");
  check("settlements");
  // A claim handed back before its request went out takes its ticket away.
  exec("DELETE FROM request_profile WHERE ticket=?", {opened[2]});
  exec("DELETE FROM request_cost WHERE id=?", {opened[2]});
  check("deletion of an unsent ticket");
  opened.push_back(*open(priced, job_));
  ticket({.account = acc_, .job = job_, .reserve = 0.5, .usage = J(R"({"estimated_cost":0.75})")});
  // Restart changes the state of running tickets but none of their amounts, so the total must not
  // move.
  db::initialize();
  check("restart");
  // Moves one reservation of 1.38: job_ falls to 1.5 + 1.0 + 0.75 = 3.25 and the other job rises
  // to 2.76.
  exec("UPDATE request_cost SET job=? WHERE id=?", {other, opened.back()});
  check("ticket moved to another job");
  exec("DELETE FROM request_profile");
  exec("DELETE FROM request_cost");
  check("every ticket gone");

  // A usage text that is no JSON counts no estimate and stops no write.
  ticket({.account = acc_, .job = job_, .reserve = 0.25, .usage = "{broken"});
  exec("UPDATE request_cost SET usage='{broken too' WHERE job=?", {job_});
  write([&](db::Conn& c) {
    // Compared with a literal and not through check(), because json_extract in its query raises an
    // error on malformed JSON. With no settled amount and no readable estimate, the reserve of
    // 0.25 is what remains.
    EXPECT_DOUBLE_EQ(meter::spent(c, job_), 0.25);
    return Json();
  });
}

TEST_F(MeterTicket, ExtensionRefusalHoldsTheFollowUpPlan) {
  std::int64_t q = question(p_, "问题");
  std::int64_t source = sample(job_, q, acc_, 0, "done");
  // The plan starts as running with an empty reason, so the text found after the refusal can only
  // come from the reservation.
  exec("INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason) "
       "VALUES(?,?,'{}','{}',0,10,1,'running','')",
       {job_, source});
  cap(0.0001);
  // At a price of 1 per million, a cap of 0.0001 covers just 100 tokens, so this call cannot fit.
  EXPECT_FALSE(open(J(R"({"purpose":"extension","prices":{"input":1,"output":1}})"), job_));
  EXPECT_EQ(value("SELECT reason FROM followup_plan WHERE job=?", {job_}), "预算不足，已暂停发出新请求");
  EXPECT_EQ(value("SELECT paused FROM job WHERE id=?", {job_}), 1);
  // A second refusal replaces the reason row instead of adding one.
  EXPECT_FALSE(open(J(R"({"purpose":"extension","prices":{"input":1,"output":1}})"), job_));
  EXPECT_EQ(value("SELECT count(*) FROM job_pause_reason WHERE job=?", {job_}), 1);
}

// ------------------------------------------------------------ settlement --

class MeterSettle : public MeterTicket {
 protected:
  // Leaves exactly one ticket and settles it. The token figure 777 is a marker: finding it
  // afterwards means the settlement had no total to write and left the reserved figure alone. The
  // usage text is parsed before it is returned, so that callers can look up its keys.
  Json settle(const Json& config, const Json& details, const std::string& state = "done") {
    exec("DELETE FROM request_profile");
    exec("DELETE FROM request_cost");
    std::int64_t t = ticket({.account = acc_, .state = "running", .tokens = 777});
    write([&](db::Conn& c) {
      finish(c, t, config, details, state);
      return Json();
    });
    Json row = rows("SELECT r.state,r.settled,r.usage,f.tokens FROM request_cost r JOIN request_profile f "
                    "ON f.ticket=r.id WHERE r.id=?",
                    {t})[0];
    row["usage"] = json::parse(row["usage"].get<std::string>());
    return row;
  }
};

TEST_F(MeterSettle, SettledAmounts) {
  // Input and output cost 0.002 + 0.024 and two searches 0.02, together 0.046. The 2000 reasoning
  // tokens lie inside the output, so 0.016 is taken off at the output price and 0.032 added at
  // their own, which gives 0.062.
  const char* worked = R"({"input":2,"output":8,"search":0.01,"reasoning":16,"reason_mode":"separate_in_output"})";
  // NULL means the cost cannot be known, which differs from 0. An unknown search count is harmless
  // when searches are free, but blocks the amount when they have a price or none is given.
  // Reasoning flagged as extra is added at the output price: 1000 and then 500 tokens at 2 give
  // 0.002 + 0.001 = 0.003.
  struct Case {
    const char* name;
    const char* config;  // without prices
    const char* prices;
    const char* details;
    double settled;  // negative: NULL
  } cases[] = {
      {"worked example", R"({"mode":"auto","thinking":"on"})", worked,
       R"({"usage":{"prompt_tokens":1000,"completion_tokens":3000,"reasoning_tokens":2000,)"
       R"("search_basis":"reported","search_calls":2}})",
       0.062},
      {"float division", R"({"mode":"off"})", R"({"input":1,"output":1})",
       R"({"usage":{"prompt_tokens":1000,"completion_tokens":0}})", 0.001},
      {"truth value skipped for the next key", R"({"mode":"off"})", R"({"input":1,"output":1})",
       R"({"usage":{"prompt_tokens":true,"input_tokens":120,"completion_tokens":0}})", 0.00012},
      {"count at the limit is missing", R"({"mode":"off"})", R"({"input":1,"output":1})",
       R"({"usage":{"prompt_tokens":8000000000000,"completion_tokens":0}})", -1},
      {"count below the limit and fractions count", R"({"mode":"off"})", R"({"input":0,"output":1})",
       R"({"usage":{"prompt_tokens":7999999999999,"completion_tokens":12.5}})", 1.25e-05},
      {"mode off ignores reported searches", R"({"mode":"off"})", R"({"input":1,"output":1,"search":5})",
       R"({"usage":{"prompt_tokens":0,"completion_tokens":0,"search_calls":3,"search_basis":"reported"}})", 0},
      {"unknown searches with a free search price", R"({"mode":"auto","channel":"x"})",
       R"({"input":1,"output":1,"search":0})", R"({"usage":{"prompt_tokens":1000,"completion_tokens":0}})", 0.001},
      {"unknown searches with a search price", R"({"mode":"auto","channel":"x"})",
       R"({"input":1,"output":1,"search":0.01})", R"({"usage":{"prompt_tokens":1000,"completion_tokens":0}})", -1},
      {"unknown searches without a search price", R"({"mode":"auto","channel":"x"})", R"({"input":1,"output":1})",
       R"({"usage":{"prompt_tokens":1000,"completion_tokens":0}})", -1},
      {"trigger count with a free search price", R"({"mode":"auto"})", R"({"input":1,"output":1,"search":0})",
       R"({"usage":{"prompt_tokens":1000,"completion_tokens":0,"search_basis":"trigger","search_calls":3}})",
       0.001},
      {"separate_extra with thinking off", R"({"mode":"off","thinking":"off"})",
       R"({"input":1,"output":1,"reason_mode":"separate_extra"})",
       R"({"usage":{"prompt_tokens":1000,"completion_tokens":0}})", 0.001},
      {"reasoning without its price", R"({"mode":"off","thinking":"on"})",
       R"({"input":1,"output":1,"reason_mode":"separate_in_output"})",
       R"({"usage":{"prompt_tokens":0,"completion_tokens":1000,"reasoning_tokens":500}})", -1},
      {"reasoning on top of the output billed as output", R"({"mode":"off"})", R"({"input":1,"output":2})",
       R"({"usage":{"prompt_tokens":0,"completion_tokens":1000,"reasoning_tokens":500,"reasoning_extra":true}})",
       0.003},
      {"reasoning on top without its count", R"({"mode":"off"})", R"({"input":1,"output":2})",
       R"({"usage":{"prompt_tokens":0,"completion_tokens":1000,"reasoning_extra":true}})", -1},
      {"missing output price", R"({"mode":"off"})", R"({"input":1})",
       R"({"usage":{"prompt_tokens":10,"completion_tokens":10}})", -1},
      {"usage not a mapping", R"({"mode":"off"})", R"({"input":1,"output":1})", R"({"usage":[1,2]})", -1},
  };
  for (const auto& c : cases) {
    Json config = J(c.config);
    config["prices"] = J(c.prices);
    Json row = settle(config, J(c.details));
    EXPECT_EQ(row["state"], "done") << c.name;
    if (c.settled < 0) {
      EXPECT_TRUE(row["settled"].is_null()) << c.name << " " << row["settled"];
    } else {
      // Requires a floating-point value even for an amount of 0, so a zero cost is told apart from
      // NULL and is not stored as an integer.
      ASSERT_TRUE(row["settled"].is_number_float()) << c.name << " " << row["settled"];
      EXPECT_NEAR(row["settled"].get<double>(), c.settled, 1e-9) << c.name;
    }
  }
}

TEST_F(MeterSettle, UsageRecord) {
  // The usage is compared as dumped text, so the order of keys matters as well as their values. In
  // the trigger case the delivered estimate of 9 is dropped and 0.001 + 3 * 0.01 = 0.031 is
  // written as the meter's own estimate, while settled stays NULL. In the first case the unknown
  // basis becomes unreported, yet the free search price still allows an amount.
  struct Case {
    const char* name;
    const char* config;
    const char* details;
    const char* usage;
    Json settled;
    Json tokens;
  } cases[] = {
      {"provider keys first, then the meter's", R"({"mode":"auto","thinking":"on","prices":{"input":1,"output":1,"search":0}})",
       R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"search_basis":"x","estimated_cost":9},"actual":"m-1","net":"yes"})",
       R"({"prompt_tokens":10,"completion_tokens":5,"search_basis":"unreported","search_calls":null,)"
       R"("requested_thinking":"on","returned_model":"m-1","search_observed":true,"charge":{"amount":1.5e-05,"currency":"CNY","basis":"custom"}})",
       1.5e-05, 15},
      {"trigger priced: estimate, not settled", R"({"mode":"auto","prices":{"input":1,"output":1,"search":0.01}})",
       R"({"usage":{"estimated_cost":9,"prompt_tokens":1000,"completion_tokens":0,"search_basis":"trigger","search_calls":3}})",
       R"({"prompt_tokens":1000,"completion_tokens":0,"search_basis":"trigger","search_calls":3,"estimated_cost":0.031,)"
       R"("requested_thinking":"default","charge":{"amount":0.031,"currency":"CNY","basis":"estimate"}})",
       nullptr, 1000},
      {"nothing known keeps the reserved tokens", R"({"mode":"off"})", R"({})",
       R"({"search_calls":0,"search_basis":"off","requested_thinking":"default","charge":null})", nullptr, 777},
  };
  for (const auto& c : cases) {
    // Settling as failed shows that the state is stored as given and does not affect how amounts
    // and tokens are worked out.
    Json row = settle(J(c.config), J(c.details), "failed");
    EXPECT_EQ(row["state"], "failed") << c.name;
    EXPECT_EQ(json::dump(row["usage"]), c.usage) << c.name;
    if (c.settled.is_null()) {
      EXPECT_TRUE(row["settled"].is_null()) << c.name;
    } else {
      EXPECT_NEAR(row["settled"].get<double>(), c.settled.get<double>(), 1e-12) << c.name;
    }
    // The total is written only when one is known; the last case therefore still shows the 777 the
    // ticket was opened with.
    EXPECT_EQ(row["tokens"], c.tokens) << c.name;
  }
}

TEST_F(MeterSettle, HostileUsageNeverFailsTheSettlement) {
  // Totals no provider can report: the ticket settles from its input and
  // output, counts their sum and stores the usage as delivered.
  for (const char* total : {"9223372036854775807", "9223372036854775808", "18446744073709551615", "1e19", "-1",
                            "true"}) {
    Json details = J((std::string(R"({"usage":{"prompt_tokens":1000,"completion_tokens":0,"total_tokens":)") + total +
                      "}}")
                         .c_str());
    Json row = settle(J(R"({"mode":"off","prices":{"input":1,"output":1}})"), details);
    EXPECT_EQ(row["state"], "done") << total;
    // An unusable total is passed over in favour of input plus output, 1000 + 0.
    EXPECT_EQ(row["tokens"], 1000) << total;
    EXPECT_NEAR(row["settled"].get<double>(), 0.001, 1e-12) << total;
    EXPECT_EQ(row["usage"]["total_tokens"], details["usage"]["total_tokens"]) << total;
  }
  // A reported model name is kept to the length of a model id.
  std::string model;
  for (int i = 0; i < 200000; ++i) model += "模";
  Json row = settle(J(R"({"mode":"off"})"), Json{{"usage", Json::object()}, {"actual", model}});
  // The character takes three bytes in UTF-8 and substr counts bytes, so 160 characters are 480
  // bytes. The cut has to fall between characters, or the stored text would end in a broken one.
  EXPECT_EQ(row["usage"]["returned_model"], model.substr(0, 160 * 3));
}

// Settlement only updates rows, so an unknown ticket id matches nothing: no error is raised and no
// ticket is created.
TEST_F(MeterSettle, MissingTicketChangesNothing) {
  write([](db::Conn& c) {
    finish(c, 424242, Json::object(), Json::object(), "done");
    return Json();
  });
  EXPECT_EQ(value("SELECT count(*) FROM request_cost"), 0);
}

}  // namespace
}  // namespace tav::testing
