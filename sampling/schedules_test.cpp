// Schedules against a real database: repeat settings, registration's row and
// template, pause and resume on the period grid, and passes with a given
// clock and a stub save (missed and skipped periods, refusals, the pass
// limit, offsets, period tokens) and the thread's loop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"

#include "catalog/testing/fixture.h"
#include "sampling/editions.h"

namespace tav::editions {
namespace {

using testing::error_of;

// The schedule() helper defaults to a first start one DAY earlier, so T is the instant at which
// most schedules here first fall due.
constexpr std::int64_t T = 1'800'000'000;
constexpr std::int64_t DAY = 86400;

// The batch check compares minutes: 3 rounds with a gap of 720 span 2 x 720 = 1440, which is not
// below one day's 1440, so it is refused; a gap of 719 spans 1438 and passes. A single round spans
// 0 whatever its gap. An absent "rounds" means 1, but an explicit null is a format error.
TEST(ScheduleOptions, PeriodAndBatchChecks) {
  struct Case {
    Json plan;
    std::int64_t seconds;  // -1: refused with `message`
    std::string message;
  };
  const Case cases[] = {
      {Json::object(), 0, ""},
      {Json{{"repeat_days", nullptr}, {"rounds", "x"}}, 0, ""},  // one-off plans skip the batch checks
      {Json{{"repeat_days", ""}}, 0, ""},
      {Json{{"repeat_days", false}}, 0, ""},
      {Json{{"repeat_days", 365}}, 365 * DAY, ""},
      {Json{{"repeat_days", "7"}}, 7 * DAY, ""},
      {Json{{"repeat_days", 366}}, -1, "数值应在 0 至 365 之间"},
      {Json{{"repeat_days", -1}}, -1, "数值应在 0 至 365 之间"},
      {Json{{"repeat_days", "一"}}, -1, "数字格式无效"},
      {Json{{"repeat_days", 1}, {"rounds", 3}, {"gap", 720}}, -1, BATCH_TOO_LONG},
      {Json{{"repeat_days", 1}, {"rounds", 3}, {"gap", 719}}, DAY, ""},
      {Json{{"repeat_days", 1}, {"rounds", 1}, {"gap", 525600}}, DAY, ""},
      {Json{{"repeat_days", 1}, {"rounds", 2}, {"gap", 525600}}, -1, BATCH_TOO_LONG},
      {Json{{"repeat_days", 1}, {"gap", 525601}}, -1, "数值应在 0 至 525600 之间"},
      {Json{{"repeat_days", 1}, {"rounds", 101}}, -1, "数值应在 1 至 100 之间"},
      {Json{{"repeat_days", 1}, {"rounds", nullptr}}, -1, "数字格式无效"},
  };
  for (const auto& k : cases) {
    // The sign of seconds decides whether a value or a refusal is expected. A refused case
    // compares the full message, so the text shown to the user is pinned too.
    if (k.seconds >= 0)
      EXPECT_EQ(schedule_options(k.plan), k.seconds) << k.plan.dump();
    else
      EXPECT_EQ(error_of<ValueError>([&] { schedule_options(k.plan); }), k.message) << k.plan.dump();
  }
}

// Helpers that write job, sample and schedule rows directly, so a test can set up any state
// without going through the plan module.
class ScheduleTest : public testing::CatalogTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, since project() needs the database it prepares.
    CatalogTest::SetUp();
    p_ = project();
  }
  std::int64_t job(const std::string& token, const std::string& sample_state = "") {
    return write([&](db::Conn& c) {
             std::int64_t id = c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j',?,0,'{}','{}')",
                                         {p_, token})
                                   .lastrowid();
             // Without a state the job has no samples, which a pass treats as finished. With one,
             // a question is inserted first because the sample row refers to it.
             if (!sample_state.empty()) {
               std::int64_t q = c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) "
                                          "VALUES(?,?,?,'[]','[]','开放选型题')",
                                          {p_, token, token})
                                    .lastrowid();
               c.execute("INSERT INTO sample(job,q,platform,model,round,due,state,config) VALUES(?,?,'x','m',1,0,?,'{}')",
                         {id, q, sample_state});
             }
             return Json(id);
           })
        .get<std::int64_t>();
  }
  // A schedule launched with plan `plan` (given "p" and "token") at `first`.
  std::int64_t schedule(Json plan, std::int64_t first = T - DAY, std::int64_t period = DAY,
                        const std::string& sample_state = "") {
    plan["p"] = p_;
    // The counter gives each schedule its own token. The table refuses duplicates, and the id is
    // looked up by this token below.
    if (!plan.contains("token")) plan["token"] = "launch-" + std::to_string(++launches_);
    std::int64_t j = job(plan["token"].get<std::string>(), sample_state);
    write([&](db::Conn& c) {
      // next_due becomes first + period, so the default arguments give exactly T.
      register_schedule(c, plan, j, period, first);
      return Json();
    });
    return value("SELECT id FROM schedule WHERE token=?", {plan["token"]}).get<std::int64_t>();
  }
  Json row(std::int64_t id) { return rows("SELECT * FROM schedule WHERE id=?", {id})[0]; }
  // The assignments are raw SQL, which allows states that control() would never write, such as a
  // broken template.
  void set(std::int64_t id, const std::string& assignments) {
    write([&](db::Conn& c) {
      c.execute("UPDATE schedule SET " + assignments + " WHERE id=?", {id});
      return Json();
    });
  }
  // A stub save that records its calls and inserts a job per call.
  SavePlan recorder() {
    // This runs inside the transaction and savepoint of the pass, so a refused schedule loses the
    // inserted job. calls_ lives in memory and keeps the call even then.
    return [this](db::Conn& c, const Json& plan, std::int64_t offset) {
      calls_.push_back(Json{{"plan", plan}, {"offset", offset}});
      std::int64_t id = c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j',?,0,'{}','{}')",
                                  {plan["p"], plan["token"]})
                            .lastrowid();
      // The pass stores this id as last_job; the unfinished-job check of the next period looks at
      // that job's samples.
      return Json{{"id", id}, {"questions", 1}};
    };
  }
  std::int64_t p_ = 0;
  int launches_ = 0;
  Json calls_ = Json::array();
};

TEST_F(ScheduleTest, RegistrationKeepsOnlyTheTemplateKeysInTheirOrder) {
  // The keys are deliberately out of order and mixed with some that must not be kept, such as
  // "start", "purpose" and "repeat_days".
  Json plan = Json::parse(R"({"env":{"region":"cn"},"rounds":"3","start":1,"purpose":"baseline","baseline":true,
    "repeat_days":1,"gap":5,"questions":[1,2],"name":"周报","budget":9.5,"groups":[{"account":1}],"edition":null})");
  std::int64_t id = schedule(plan, T + 7200);
  Json r = row(id);
  // The stored text is compared and not the parsed object, so the order of the keys counts. An
  // explicit null edition survives, and "rounds" stays the string "3" although the offset below is
  // the number 3.
  EXPECT_EQ(r["template"], db::dump(Json::parse(R"({"p":)" + std::to_string(p_) +
                                                R"(,"name":"周报","questions":[1,2],"edition":null,"groups":[{"account":1}],)"
                                                R"("rounds":"3","gap":5,"budget":9.5,"env":{"region":"cn"}})")));
  EXPECT_EQ(r["next_due"], T + 7200 + DAY);
  EXPECT_EQ(r["offset"], 3);
  EXPECT_EQ(r["paused"], 0);
  EXPECT_EQ(r["error"], "");
  EXPECT_EQ(r["period"], DAY);

  // No period, no row; without a token, KeyError; a second launch token, IntegrityError.
  std::int64_t once = job("once");
  write([&](db::Conn& c) {
    register_schedule(c, Json{{"p", p_}, {"token", "once"}}, once, 0, T);
    return Json();
  });
  EXPECT_EQ(value("SELECT count(*) FROM schedule"), 1);
  EXPECT_EQ(error_of<KeyError>([&] {
              write([&](db::Conn& c) {
                register_schedule(c, Json{{"p", p_}}, 1, DAY, T);
                return Json();
              });
            }),
            "'token'");
  // The token of the first schedule is used again, so the insert breaks the uniqueness of the
  // table.
  EXPECT_THROW(write([&](db::Conn& c) {
                 register_schedule(c, Json{{"p", p_}, {"token", r["token"]}}, r["last_job"].get<std::int64_t>(), DAY, T);
                 return Json();
               }),
               db::IntegrityError);
}

// Resuming moves an overdue schedule to the first grid instant after now. At T + 90000 one whole
// day has passed, so the due time is T + (1 + 1) x DAY; exactly at T + DAY the result is the same,
// because that instant counts as passed. A due time equal to now or later stays, as does that of a
// schedule that was not paused.
TEST_F(ScheduleTest, ResumeSkipsTheGridInstantsThatPassedWhilePaused) {
  struct Case {
    bool paused;
    std::int64_t now;
    std::string action;
    std::int64_t paused_after;
    std::int64_t next_due_after;
  };
  const Case cases[] = {
      {true, T + 90000, "resume", 0, T + 2 * DAY},
      {true, T + DAY, "resume", 0, T + 2 * DAY},
      {true, T, "resume", 0, T},
      {true, T - 5, "resume", 0, T},
      {false, T + 90000, "resume", 0, T},
      {false, T + 90000, "pause", 1, T},
      {true, T + 90000, "pause", 1, T},
  };
  for (const auto& k : cases) {
    std::int64_t id = schedule(Json::object(), T - DAY);
    set(id, std::string("paused=") + (k.paused ? "1" : "0") + ",error='模板无效'");
    // The test clock counts nanoseconds, hence the factor. It is removed straight after the call,
    // so the override does not outlast the action it is meant for.
    clock::set_for_test([&] { return k.now * 1'000'000'000; });
    EXPECT_EQ(control(Json{{"p", p_}, {"id", id}, {"action", k.action}}), (Json{{"ok", true}}));
    clock::set_for_test(nullptr);
    Json r = row(id);
    EXPECT_EQ(r["paused"], k.paused_after) << k.action << " at T+" << k.now - T;
    EXPECT_EQ(r["next_due"], k.next_due_after) << k.action << " at T+" << k.now - T;
    // Both actions clear the error, even when the due time does not move.
    EXPECT_EQ(r["error"], "");
  }
}

// The cases fix the order of the checks: the read-only demo project comes before the record
// lookup, and the lookup before the action. So "bogus" in the wrong project reports the missing
// record. Actions are matched with their exact case.
TEST_F(ScheduleTest, ControlRefusalsComeInCheckOrderAndChangeNothing) {
  std::int64_t id = schedule(Json::object());
  std::int64_t other = project("Q", "别的品牌");
  std::int64_t demo_id = demo();
  Json before = row(id);
  struct Case {
    Json request;
    std::string message;
  };
  const Case cases[] = {
      {Json{{"p", demo_id}, {"id", id}, {"action", "pause"}}, "演示项目为只读，请创建自己的监控项目"},
      {Json{{"p", 99999}, {"id", id}, {"action", "pause"}}, "记录不存在或不属于当前项目"},
      {Json{{"p", other}, {"id", id}, {"action", "bogus"}}, "记录不存在或不属于当前项目"},
      {Json{{"p", p_}, {"id", id}, {"action", "Pause"}}, BAD_ACTION},
      {Json{{"p", p_}, {"id", id}, {"action", "RESUME"}}, BAD_ACTION},
      {Json{{"p", p_}, {"id", id}}, BAD_ACTION},
      {Json{{"p", p_}, {"id", id}, {"action", nullptr}}, BAD_ACTION},
  };
  for (const auto& k : cases)
    EXPECT_EQ(error_of<ValueError>([&] { control(k.request); }), k.message) << k.request.dump();
  // A missing id is found before the database is opened, and as a KeyError rather than a
  // ValueError.
  EXPECT_EQ(error_of<KeyError>([&] { control(Json{{"p", p_}, {"action", "pause"}}); }), "'id'");
  EXPECT_EQ(row(id), before);
}

// Three whole periods lie between the due time T and the clock, so the slot is T + 3 x DAY and the
// missed ones are not made up. The token carries the slot, while "start" carries the clock, 5
// seconds later.
TEST_F(ScheduleTest, PassStartsOneJobForTheLatestMissedPeriod) {
  std::int64_t id = schedule(Json{{"rounds", 2}, {"name", "周报"}}, T - DAY);
  std::int64_t clock = T + 3 * DAY + 5;
  dispatch(clock, recorder());
  ASSERT_EQ(calls_.size(), 1u);
  Json plan = calls_[0]["plan"];
  EXPECT_EQ(plan["token"], "period-" + std::to_string(id) + "-" + std::to_string(T + 3 * DAY));
  EXPECT_EQ(plan["start"], clock);
  EXPECT_EQ(plan["name"], "周报");
  // Registration already counted the 2 rounds of the launch, so the first repeat starts at 2 and
  // leaves 4 behind.
  EXPECT_EQ(calls_[0]["offset"], 2);
  Json r = row(id);
  EXPECT_EQ(r["next_due"], T + 4 * DAY);
  EXPECT_EQ(r["offset"], 4);
  EXPECT_EQ(r["last_job"], value("SELECT id FROM job WHERE token=?", {plan["token"]}));

  // Not due again before next_due; due exactly at it, with slot = next_due.
  dispatch(T + 4 * DAY - 1, recorder());
  EXPECT_EQ(calls_.size(), 1u);
  dispatch(T + 4 * DAY, recorder());
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1]["plan"]["token"], "period-" + std::to_string(id) + "-" + std::to_string(T + 4 * DAY));
  EXPECT_EQ(calls_[1]["offset"], 4);
  EXPECT_EQ(row(id)["offset"], 6);
}

// Only queued and running samples hold a period back; the other states count as finished. Either
// way next_due moves to T + 3 x DAY, but a skipped period leaves last_job and offset alone, so the
// rotation loses no place.
TEST_F(ScheduleTest, UnfinishedPreviousJobSkipsThePeriod) {
  struct Case {
    std::string state;
    bool skipped;
  };
  const Case cases[] = {{"queued", true},     {"running", true}, {"done", false},
                        {"no_answer", false}, {"failed", false}, {"uncertain", false}};
  for (const auto& k : cases) {
    calls_ = Json::array();
    std::int64_t id = schedule(Json::object(), T - DAY, DAY, k.state);
    Json before = row(id);
    dispatch(T + 2 * DAY + 1, recorder());
    Json r = row(id);
    EXPECT_EQ(calls_.size(), k.skipped ? 0u : 1u) << k.state;
    EXPECT_EQ(r["next_due"], T + 3 * DAY) << k.state;
    EXPECT_EQ(r["last_job"] == before["last_job"], k.skipped) << k.state;
    EXPECT_EQ(r["offset"] == before["offset"], k.skipped) << k.state;
    set(id, "paused=1");  // out of the next case's pass
  }
}

TEST_F(ScheduleTest, ARefusalPausesOnlyItsScheduleAndRollsBackItsWrites) {
  // All five schedules fall due at T, so one pass meets them in id order. The good one comes right
  // after a refused one, which shows that the refusal does not end the pass.
  std::int64_t bad = schedule(Json{{"name", "坏"}});
  std::int64_t good = schedule(Json{{"name", "好"}});
  // This template fails while it is parsed and the next one because it is an array, so neither
  // reaches the save function.
  std::int64_t broken = schedule(Json::object());
  set(broken, "template='{not json'");
  std::int64_t listed = schedule(Json::object());
  set(listed, "template='[1]'");
  std::int64_t keyless = schedule(Json{{"name", "缺键"}});
  auto base = recorder();
  std::string long_message(400, 'x');
  dispatch(T, [&](db::Conn& c, const Json& plan, std::int64_t offset) -> Json {
    Json job = base(c, plan, offset);  // written, then rolled back
    if (plan["name"] == "坏") throw ValueError("题目已删除：" + long_message);
    if (plan["name"] == "缺键") throw KeyError("groups");
    return job;
  });
  Json r = row(bad);
  EXPECT_EQ(r["paused"], 1);
  // The message is cut by characters and not by bytes: 6 characters of Chinese and 294 of filler
  // make 300.
  EXPECT_EQ(r["error"], "题目已删除：" + std::string(294, 'x'));
  // The due time is not moved by a refusal, so resuming the schedule later starts from the period
  // that failed.
  EXPECT_EQ(r["next_due"], T);
  // The save had inserted this job before it threw, so its absence shows the rollback to the
  // savepoint.
  EXPECT_TRUE(value("SELECT id FROM job WHERE token=?", {"period-" + std::to_string(bad) + "-" + std::to_string(T)})
                  .is_null());
  EXPECT_EQ(row(keyless)["error"], "'groups'");
  EXPECT_EQ(row(broken)["paused"], 1);
  EXPECT_NE(row(broken)["error"], "");
  EXPECT_EQ(row(listed)["paused"], 1);
  Json g = row(good);
  EXPECT_EQ(g["paused"], 0);
  EXPECT_EQ(g["next_due"], T + DAY);

  // A paused schedule is never taken, however overdue.
  calls_ = Json::array();
  dispatch(T + 30 * DAY, recorder());
  for (const auto& call : calls_) EXPECT_EQ(call["plan"]["name"], "好");
}

TEST_F(ScheduleTest, ADatabaseErrorEndsThePassAndKeepsTheRowAtHand) {
  // The three fall due at T - 10, T and T + 10, and a pass at T + 10 takes them in that order.
  std::int64_t first = schedule(Json{{"name", "一"}}, T - DAY - 10);
  std::int64_t second = schedule(Json{{"name", "二"}}, T - DAY);
  std::int64_t third = schedule(Json{{"name", "三"}}, T - DAY + 10);
  Json before = row(second);
  auto base = recorder();
  EXPECT_THROW(dispatch(T + 10,
                        [&](db::Conn& c, const Json& plan, std::int64_t offset) -> Json {
                          // Unlike a refusal, an operational error is thrown on. The transaction
                          // of this schedule rolls back, the schedule is not paused, and the pass
                          // stops before the third.
                          if (plan["name"] == "二") throw db::OperationalError(5, "database is locked");
                          return base(c, plan, offset);
                        }),
               db::OperationalError);
  EXPECT_EQ(row(first)["next_due"], T + DAY - 10);  // committed before the failure
  EXPECT_EQ(row(second), before);
  EXPECT_EQ(row(third)["next_due"], T + 10);  // left for the next pass
}

TEST_F(ScheduleTest, APassTakesAtMostFiftyLongestOverdueFirst) {
  std::vector<std::int64_t> ids;
  // The due times are T, T - 1 and T - 2, with 20 schedules each.
  for (int i = 0; i < 60; ++i) ids.push_back(schedule(Json::object(), T - DAY - (i % 3)));
  dispatch(T, recorder());
  EXPECT_EQ(calls_.size(), 50u);
  // The 40 due at T-2 and T-1 come first, then the 10 smallest ids of those due at T.
  Json waiting = rows("SELECT id FROM schedule WHERE next_due<=? ORDER BY id", {T});
  ASSERT_EQ(waiting.size(), 10u);
  std::vector<std::int64_t> left;
  for (const auto& w : waiting) left.push_back(w["id"].get<std::int64_t>());
  std::vector<std::int64_t> expected;
  for (int i = 0; i < 60; ++i)
    if (i % 3 == 0) expected.push_back(ids[static_cast<std::size_t>(i)]);
  // After the 40 older ones the pass had 10 places left, so of the 20 due at T the first 10 ids
  // were taken and the last 10 remain.
  expected.erase(expected.begin(), expected.begin() + 10);
  EXPECT_EQ(left, expected);
  dispatch(T, recorder());
  EXPECT_EQ(calls_.size(), 60u);
}

// The launch used rounds 0 to 3, so registration stores 4. Each repeat then receives the stored
// offset and adds its 4 rounds: 4, then 8, leaving 12.
TEST_F(ScheduleTest, OffsetsContinueTheRotationAcrossPeriods) {
  std::int64_t id = schedule(Json{{"rounds", 4}}, T - DAY);
  dispatch(T, recorder());
  dispatch(T + DAY, recorder());
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0]["offset"], 4);
  EXPECT_EQ(calls_[1]["offset"], 8);
  EXPECT_EQ(row(id)["offset"], 12);
}

TEST_F(ScheduleTest, LoopRunsAPassAtOnceAndEndsWhenStopped) {
  StopEvent stopped;
  stopped.set();
  // The first start lies one period back, so the schedule is already due when the loop begins.
  std::int64_t id = schedule(Json::object(), db::now() - DAY);
  loop(stopped);  // set before the first pass: no pass at all
  EXPECT_EQ(row(id)["paused"], 0);

  StopEvent stop;
  // The loop passes no save function, so this is the one test here that runs the real plan module.
  std::thread thread([&] { loop(stop); });
  // The pass happens on the other thread, so the row is polled. The limit turns a loop that never
  // runs a pass into a failed check instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (row(id)["paused"] == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(row(id)["paused"], 1);  // an empty template is refused by the plan module
  auto asked = std::chrono::steady_clock::now();
  stop.set();
  thread.join();
  // The loop is by now most likely waiting between passes, so a quick join shows that set() ends
  // that wait.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
}

}  // namespace
}  // namespace tav::editions
