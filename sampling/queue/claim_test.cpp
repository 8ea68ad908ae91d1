// Claiming due samples: which connections and samples are eligible, the
// admission edges (interval equality, concurrency, tokens, budget, route),
// the fair order, the savepoint that undoes a failing connection and the
// read pass that never takes the write lock when nothing is due.
#include <gtest/gtest.h>

#include "base/log.h"
#include "sampling/testing/queue_db.h"

namespace tav::testing {
namespace {

class Claim : public QueueDb {
 protected:
  // The samples claimed by successive acquire calls, until none is left.
  std::vector<std::int64_t> drain() {
    std::vector<std::int64_t> out;
    while (auto task = queue::acquire()) {
      out.push_back(task->sample["id"].get<std::int64_t>());
      // Free the connection again: settle the ticket, move last_call back.
      exec("UPDATE request_cost SET state='done' WHERE id=?", {task->ticket});
      exec("UPDATE account SET last_call=0");
    }
    return out;
  }
};

TEST_F(Claim, ClaimsOneDueSampleWithAttemptTicketAndCallTime) {
  std::int64_t job = make_job();
  std::int64_t s = queue_sample(job, acc_);
  exec("UPDATE sample SET error='旧错误' WHERE id=?", {s});
  auto task = claim();
  // The task holds the rows as read before the claim's own writes.
  EXPECT_EQ(task.sample["state"], "queued");
  EXPECT_EQ(task.sample["error"], "旧错误");
  EXPECT_EQ(task.account["last_call"], 0.0);
  Json sample = row("sample", s);
  EXPECT_EQ(sample["state"], "running");
  EXPECT_EQ(sample["error"], "");
  EXPECT_EQ(row("attempt", task.attempt)["state"], "running");
  EXPECT_EQ(row("attempt", task.attempt)["started"], NOW);
  Json ticket = row("request_cost", task.ticket);
  EXPECT_EQ(ticket["state"], "running");
  EXPECT_EQ(ticket["kind"], "采样");
  EXPECT_EQ(ticket["sample"], s);
  EXPECT_EQ(row("account", acc_)["last_call"], double(NOW));
  EXPECT_FALSE(queue::acquire()) << "interval and concurrency hold the connection";
}

TEST_F(Claim, IneligibleConnectionsJobsAndSamplesAreNeverClaimed) {
  // `quiet`: the time acquire names when nothing but call intervals holds
  // the connections with due work.
  struct Case {
    const char* what;
    std::function<void(std::int64_t job, std::int64_t sample)> arrange;
    std::optional<double> quiet = std::nullopt;
  } cases[] = {
      {"connection paused", [&](auto, auto) { exec("UPDATE account SET paused=1"); }},
      {"connection in back-off", [&](auto, auto) { exec("UPDATE account SET not_before=?", {NOW + 0.5}); }},
      {"job paused", [&](auto job, auto) { exec("UPDATE job SET paused=1 WHERE id=?", {job}); }},
      {"demo project", [&](auto job, auto) { exec("UPDATE project SET demo=1 WHERE id=?", {p_}); }},
      {"due later",
       [&](auto, auto s) {
         exec("UPDATE sample SET due=? WHERE id=?", {NOW + 1, s});
       }},
      {"not queued", [&](auto, auto s) { exec("UPDATE sample SET state='failed' WHERE id=?", {s}); }},
      {"one call open at concurrency 1", [&](auto, auto) { ticket({.account = acc_, .state = "running"}); }},
      {"interval not over by a thousandth",
       [&](auto, auto) { exec("UPDATE account SET last_call=?", {NOW - 2 + 0.001}); }, 0.001},
      {"interval over by ten minutes, nothing due",
       [&](auto, auto s) {
         exec("UPDATE sample SET due=? WHERE id=?", {NOW + 1, s});
         exec("UPDATE account SET last_call=?", {NOW - 600});
       }},
      {"one connection inside its interval, another with its one call open",
       [&](auto job, auto) {
         exec("UPDATE account SET last_call=?", {NOW - 2 + 0.001});
         std::int64_t other = account();
         queue_sample(job, other);
         ticket({.account = other, .state = "running"});
       }},
  };
  for (const auto& c : cases) {
    std::int64_t job = make_job();
    std::int64_t s = queue_sample(job, acc_);
    c.arrange(job, s);
    std::optional<double> quiet;
    EXPECT_FALSE(queue::acquire(&quiet)) << c.what;
    EXPECT_EQ(quiet.has_value(), c.quiet.has_value()) << c.what;
    if (quiet && c.quiet) {
      EXPECT_NEAR(*quiet, *c.quiet, 1e-6) << c.what;
    }
    EXPECT_EQ(value("SELECT count(*) FROM attempt"), 0) << c.what;
    exec("DELETE FROM request_profile");
    exec("DELETE FROM request_cost");
    exec("UPDATE sample SET state='done'");
    exec("UPDATE account SET paused=0,not_before=0,last_call=0");
    exec("UPDATE project SET demo=0");
  }
  // 30 calls a minute: exactly two seconds after the last call is enough.
  exec("UPDATE account SET last_call=?", {NOW - 2});
  queue_sample(make_job(), acc_);
  EXPECT_TRUE(queue::acquire());
  // Changed limits are the ones applied at the next claim: one second after
  // the last call, 30 a minute refuses and 60 a minute admits.
  exec("UPDATE request_cost SET state='done'");
  exec("UPDATE account SET last_call=?", {NOW - 1});
  queue_sample(make_job(), acc_);
  EXPECT_FALSE(queue::acquire());
  exec("UPDATE account SET limits=json_set(limits,'$.rpm',60)");
  EXPECT_TRUE(queue::acquire());
}

TEST_F(Claim, TakesSamplesByDueThenIdAndConnectionsByLastCall) {
  std::int64_t other = account();
  std::int64_t job = make_job();
  std::int64_t late = queue_sample(job, acc_, NOW - 5);
  std::int64_t first = queue_sample(job, acc_, NOW - 10);
  std::int64_t second = queue_sample(job, acc_, NOW - 10);
  std::int64_t elsewhere = queue_sample(job, other, NOW - 20);
  exec("UPDATE account SET last_call=? WHERE id=?", {NOW - 100, acc_});
  exec("UPDATE account SET last_call=? WHERE id=?", {NOW - 50, other});
  auto a = claim();
  auto b = claim();
  EXPECT_EQ(a.sample["id"], first);
  EXPECT_EQ(b.sample["id"], elsewhere) << "the claimed connection goes to the back";
  exec("UPDATE request_cost SET state='done'");
  exec("UPDATE account SET last_call=0");
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{second, late}));
}

TEST_F(Claim, RefusalsKeepTheirPausesAndOtherConnectionsAreServed) {
  // The budget: a cap the first call would pass pauses the job.
  std::int64_t capped = account({}, json::parse(R"({"input":1000,"output":1000})"));
  std::int64_t capped_job = make_job();
  exec("INSERT INTO job_limit VALUES(?,0.0001)", {capped_job});
  queue_sample(capped_job, capped);
  // The route: a follow-up sample whose connection moved pauses its job.
  std::int64_t moved = account();
  std::int64_t followup_job = make_job();
  std::int64_t source = queue_sample(followup_job, moved, NOW, Json{{"purpose", "extension"}, {"promptLength", 10}});
  exec(
      "INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason) "
      "VALUES(?,?,'{}','{}',1,10,1,'running','')",
      {followup_job, source});
  exec("UPDATE account SET base='http://127.0.0.1:10' WHERE id=?", {moved});
  // Tokens per minute: a full window refuses without writing.
  std::int64_t busy = account(Json{{"tpm", 100}});
  ticket({.account = busy, .created = NOW - 10, .tokens = 90});
  queue_sample(make_job(), busy);
  exec("UPDATE account SET last_call=? WHERE id IN (?,?)", {-1, capped, moved});

  std::int64_t served = queue_sample(make_job(), acc_);
  exec("UPDATE account SET last_call=1 WHERE id=?", {acc_});
  auto task = claim();
  EXPECT_EQ(task.sample["id"], served);
  EXPECT_EQ(value("SELECT paused FROM job WHERE id=?", {capped_job}), 1);
  EXPECT_EQ(value("SELECT reason FROM job_pause_reason WHERE job=?", {capped_job}), "budget");
  EXPECT_EQ(value("SELECT paused FROM job WHERE id=?", {followup_job}), 1);
  EXPECT_EQ(value("SELECT reason FROM followup_plan WHERE job=?", {followup_job}), "来源连接或模型发生变化，已暂停");
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE state='queued'"), 3);
  EXPECT_EQ(value("SELECT count(*) FROM request_cost WHERE state='running'"), 1);

  // When every connection refuses, nothing is claimed but the pauses stay.
  exec("DELETE FROM job_pause_reason");
  exec("UPDATE job SET paused=0");
  exec("UPDATE request_cost SET state='done' WHERE id=?", {task.ticket});
  exec("UPDATE sample SET state='done' WHERE id=?", {served});
  EXPECT_FALSE(queue::acquire());
  EXPECT_EQ(value("SELECT count(*) FROM job WHERE paused=1"), 2);
}

TEST_F(Claim, AFailingConnectionIsUndoneLoggedAndSkipped) {
  std::vector<std::string> lines;
  log::set_sink([&](const std::string& line) { lines.push_back(line); });
  std::int64_t broken = account();
  exec("UPDATE account SET limits='{not json' WHERE id=?", {broken});
  std::int64_t failing = account();
  std::int64_t bad = queue_sample(make_job(), failing);
  queue_sample(make_job(), broken);
  // A claim that fails after the reservation: its ticket, call time and
  // sample state go with the savepoint.
  exec("CREATE TRIGGER refuse_attempt BEFORE INSERT ON attempt WHEN NEW.sample=" + std::to_string(bad) +
       " BEGIN SELECT RAISE(ABORT,'boom'); END");
  exec("UPDATE account SET last_call=? WHERE id IN (?,?)", {-1, broken, failing});
  std::int64_t good = queue_sample(make_job(), acc_);
  auto task = claim();
  log::set_sink(nullptr);
  EXPECT_EQ(task.sample["id"], good);
  EXPECT_EQ(row("sample", bad)["state"], "queued");
  EXPECT_EQ(row("account", failing)["last_call"], -1.0);
  EXPECT_EQ(value("SELECT count(*) FROM request_cost WHERE account=?", {failing}), 0);
  auto logged = [&](const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos && l.find("WARNING") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("跳过配置异常的模型连接 id=" + std::to_string(broken)));
  EXPECT_TRUE(logged("跳过领取异常的模型连接 id=" + std::to_string(broken)));
  EXPECT_TRUE(logged("跳过领取异常的模型连接 id=" + std::to_string(failing)));
}

TEST_F(Claim, AnIdleQueueNeverTakesTheWriteLock) {
  queue_sample(make_job(), acc_, NOW + 60);
  // Another writer holds the lock; an idle claim must not wait for it.
  db::Conn other(db::database_path());
  other.execute("BEGIN IMMEDIATE");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue::acquire());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  other.rollback();
}

}  // namespace
}  // namespace tav::testing
