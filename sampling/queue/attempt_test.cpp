// One sampling attempt against a scripted model call: every ending with the
// rows it leaves (sample, attempt, receipt, ticket, connection, judge task),
// the code-point cuts, the hand-back of a paused job, the stop check points
// and the reconciliation of endings that could not be stored.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "base/text.h"
#include "metering/meter.h"
#include "sampling/testing/queue_db.h"

namespace tav::testing {
namespace {

using providers::ProviderError;

// The status is set on the finished exception because the constructor call here takes none. An
// empty status reaches failure_of as 0, the way a request that got no HTTP answer is reported to
// the meter.
ProviderError provider_error(const std::string& message, bool uncertain, const std::string& partial,
                             std::optional<std::int64_t> retry, const Json& details, std::optional<int> status) {
  ProviderError e(message, uncertain, partial, retry, details);
  e.status = status;
  return e;
}

// Tests here share one account, acc_, and go through the real claim and the real process; the
// model call is what ask_ scripts. The last task stays in task_ so that its attempt, ticket and
// receipt can be looked up afterwards.
class Attempt : public QueueDb {
 protected:
  // Queues, claims and processes one sample with `script` set up first.
  std::int64_t run(const std::function<void()>& script, const Json& patch = Json::object()) {
    // Starting from 3 failures tells the three outcomes apart: 0 means the count was reset, 4 that
    // this attempt was counted, and 3 that the account was not touched. The times are cleared so
    // that an earlier run cannot delay this claim.
    exec("UPDATE account SET failures=3,not_before=0,last_call=0,paused=0");
    exec("UPDATE request_cost SET state='done' WHERE state='running'");
    std::int64_t s = queue_sample(make_job(), acc_, NOW, patch);
    // The script runs after the sample is queued and before it is claimed. An account change made
    // here therefore differs from the connection frozen in the sample's config, which the route
    // and name tests depend on.
    script();
    task_ = claim();
    queue::process(task_, &stop_);
    return s;
  }
  // Receipts are looked up by their attempt column, so this holds for the latest run only.
  Json receipt() { return row("attempt_receipt", task_.attempt, "attempt"); }

  queue::SamplingTask task_;
  StopEvent stop_;
};

// Each row of the table is one path through process: the first three end in store_answer, the
// others in store_failure. The ticket state can differ from the sample state: a refusal leaves the
// sample no_answer but its ticket done, since the request did complete.
TEST_F(Attempt, EveryEndingLeavesItsRows) {
  struct Case {
    const char* what;
    std::function<void(ScriptedAsk&)> script;
    const char* state;
    const char* error;
    const char* answer;
    const char* actual;
    const char* ticket;
    const char* request_id;
    const char* partial;
    int failures;
    bool judged;
  } cases[] = {
      {"answer with claims",
       [](ScriptedAsk& a) {
         // This text yields claims, so store_answer also queues a judge task. The next case is
         // stored as done too, but has no claims and so gets none.
         a.answer("推荐本品牌，对手牌一般。", Json{{"request_id", "r-1"}});
       },
       "done", "", "推荐本品牌，对手牌一般。", "m-1", "done", "r-1", "", 0, true},
      {"answer without claims", [](ScriptedAsk& a) { a.answer("今天天气不错。"); }, "done", "", "今天天气不错。", "m-1",
       "done", "", "", 0, false},
      {"refusal text", [](ScriptedAsk& a) { a.answer("抱歉，我无法回答这个问题。"); }, "no_answer", "",
       "抱歉，我无法回答这个问题。", "m-1", "done", "", "", 0, false},
      {"refused request",
       [](ScriptedAsk& a) {
         // The outcome in the details, not the status 400, decides this ending: store_failure
         // turns it into no_answer, takes the model name from the details and resets the failure
         // count instead of raising it.
         a.fail(provider_error("内容被拒绝", false, "部分文字", std::nullopt,
                               Json{{"outcome", "refusal"}, {"actual", "m-2"}, {"request_id", "r-2"}}, 400));
       },
       "no_answer", "内容被拒绝", "部分文字", "m-2", "done", "r-2", "部分文字", 0, false},
      {"uncertain request",
       [](ScriptedAsk& a) { a.fail(provider_error("HTTP 429 · 限流", true, "", 30, Json::object(), 429)); },
       "uncertain", "HTTP 429 · 限流", "", "", "uncertain", "", "", 4, false},
      {"failed request without status",
       [](ScriptedAsk& a) { a.fail(provider_error("连接被重置", false, "半句", std::nullopt, Json::object(), {})); },
       "failed", "连接被重置", "半句", "", "failed", "", "半句", 4, false},
      {"no usable body: the paid answer is kept",
       [](ScriptedAsk& a) {
         // The request succeeds but step 5 throws, with e.out already set. failure_of then puts
         // the whole received text into partial, which becomes both the sample's answer and the
         // receipt's partial. The actual column stays empty because store_failure fills it for
         // refusals only.
         a.answer("<think>只是思考</think>", Json{{"request_id", "r-3"}});
       },
       "failed", "未收到可用的最终回答", "<think>只是思考</think>", "", "failed", "r-3", "<think>只是思考</think>", 4,
       false},
  };
  for (const auto& c : cases) {
    std::int64_t s = run([&] { c.script(ask_); });
    Json sample = row("sample", s);
    EXPECT_EQ(sample["state"], c.state) << c.what;
    EXPECT_EQ(sample["error"], c.error) << c.what;
    EXPECT_EQ(sample["answer"], c.answer) << c.what;
    EXPECT_EQ(sample["actual"], c.actual) << c.what;
    EXPECT_EQ(sample["at"], NOW) << c.what;
    Json attempt = row("attempt", task_.attempt);
    EXPECT_EQ(attempt["state"], c.state) << c.what;
    EXPECT_EQ(attempt["detail"], c.error) << c.what;
    EXPECT_EQ(attempt["ended"], NOW) << c.what;
    EXPECT_EQ(row("request_cost", task_.ticket)["state"], c.ticket) << c.what;
    EXPECT_EQ(receipt()["ticket"], task_.ticket) << c.what;
    EXPECT_EQ(receipt()["request_id"], c.request_id) << c.what;
    EXPECT_EQ(receipt()["partial"], c.partial) << c.what;
    EXPECT_EQ(row("account", acc_)["failures"], c.failures) << c.what;
    // A missing row reads as a null Json, so the unjudged cases assert that no judge task exists
    // at all.
    EXPECT_EQ(value("SELECT state FROM judge_task WHERE sample=?", {s}), c.judged ? Json("queued") : Json()) << c.what;
  }
  // What the endings store beyond the table.
  Json done = rows("SELECT * FROM sample WHERE answer=?", {"推荐本品牌，对手牌一般。"})[0];
  EXPECT_EQ(json::parse(done["info"].get<std::string>())["outcome"], "answer");
  EXPECT_NE(done["claims"], "[]");
  Json refusal = rows("SELECT * FROM sample WHERE answer=?", {"抱歉，我无法回答这个问题。"})[0];
  // For a no_answer the evidence parser is not run: the body is the received text and the claims
  // keep their default of an empty list.
  EXPECT_EQ(refusal["body"], "抱歉，我无法回答这个问题。");
  EXPECT_EQ(refusal["claims"], "[]");
  EXPECT_EQ(json::parse(refusal["info"].get<std::string>())["outcome"], "refusal");
  Json refused = rows("SELECT * FROM sample WHERE error=?", {"内容被拒绝"})[0];
  // The body is copied from the answer column by a second UPDATE. It has to follow the one that
  // stores the partial text, because SQLite computes the new values from the row as it stood
  // before the statement.
  EXPECT_EQ(refused["body"], "部分文字");
  EXPECT_EQ(refused["known"], 0);
  // The 429 backs the connection off by the service's delay.
  Json uncertain = rows("SELECT * FROM sample WHERE state='uncertain'")[0];
  // Only the provider's details go into info. The status and the delay are handed to the meter
  // instead, so empty details are stored as an empty object.
  EXPECT_EQ(json::parse(uncertain["info"].get<std::string>()), Json::object());
}

TEST_F(Attempt, TheServiceDelayBacksTheConnectionOff) {
  run([&] { ask_.fail(provider_error("HTTP 429 · 限流", true, "", 30, Json::object(), 429)); });
  // The retry value of 30 becomes the failure's delay, which meter::failure adds to the current
  // time. run cleared not_before first, so the value can only come from this attempt.
  EXPECT_EQ(row("account", acc_)["not_before"], double(NOW + 30));
}

// All three cases throw before dispatched is set. store_failure then skips meter::failure, so a
// fault in the job or its configuration does not count against the connection.
TEST_F(Attempt, FailuresBeforeTheRequestAreNotCounted) {
  struct Case {
    const char* what;
    std::function<void(std::int64_t account)> arrange;
    Json patch;
    const char* error;
  } cases[] = {
      {"question missing from the snapshot", [&](auto) {}, Json::object(), queue::CONTENT_FAULT},
      {"config without connection", [&](auto) {}, Json{{"connection", nullptr}}, queue::CONTENT_FAULT},
      {"connection moved since the plan",
       [&](auto a) { exec("UPDATE account SET base='http://127.0.0.1:10' WHERE id=?", {a}); }, Json::object(),
       queue::ROUTE_CHANGED},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::int64_t s = run(
        [&] {
          // Only the first case empties the question list. The update has no WHERE, but each run
          // makes its own job, so the later cases have their questions again.
          if (n == 0) exec("UPDATE job SET snapshot=json_set(snapshot,'$.questions',json('[]'))");
          c.arrange(acc_);
        },
        c.patch);
    ++n;
    // The last case moves the live address after the sample was queued, which makes same_route
    // fail. Setting it again after each case keeps such a change from reaching the next sample's
    // frozen connection.
    exec("UPDATE account SET base='http://127.0.0.1:9'");
    EXPECT_EQ(row("sample", s)["state"], "failed") << c.what;
    EXPECT_EQ(row("sample", s)["error"], c.error) << c.what;
    EXPECT_EQ(row("request_cost", task_.ticket)["state"], "failed") << c.what;
    EXPECT_EQ(row("account", acc_)["failures"], 3) << c.what;
  }
  EXPECT_TRUE(ask_.calls().empty());
}

TEST_F(Attempt, TheFrozenConnectionFieldsAreSentWithTheLiveRow) {
  run([&] {
    exec("UPDATE account SET name='改过的名字' WHERE id=?", {acc_});
    ask_.answer("推荐本品牌。");
  });
  auto calls = ask_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].account["name"], "A") << "the name stored with the sample wins";
  // process starts from the claimed account row and lays the frozen connection fields over it, so
  // the request carries both.
  EXPECT_EQ(calls[0].account["limits"], row("account", acc_)["limits"]);
  EXPECT_EQ(calls[0].question, QUESTION);
  EXPECT_EQ(calls[0].config["model"], "m");
}

TEST_F(Attempt, AChangedJobSnapshotIsReadAfreshNeverFromTheCache) {
  // The first attempt parses the job's snapshot; the second must see the
  // snapshot as it stands then, in the request and in the payload.
  std::int64_t job = make_job();
  // The job keeps its id while its snapshot text changes. A cache keyed by the job alone would
  // return the old question in the second round.
  Json changed = db::read(row("job", job)["snapshot"]);
  for (auto& q : changed["questions"]) q["body"] = "换过的问题？";
  for (const char* question : {QUESTION, "换过的问题？"}) {
    SCOPED_TRACE(question);
    if (std::string(question) != QUESTION) exec("UPDATE job SET snapshot=? WHERE id=?", {db::dump(changed), job});
    // This test calls process directly to reuse one job, so it must clear the account's times
    // itself, as run does.
    exec("UPDATE account SET not_before=0,last_call=0");
    std::int64_t s = queue_sample(job, acc_);
    ask_.answer("推荐本品牌。");
    task_ = claim();
    queue::process(task_, &stop_);
    EXPECT_EQ(ask_.calls().back().question, question);
    Json payload = db::read(db::db(false, [&](db::Conn& c) {
      return db::one(c, "SELECT payload FROM dashboard_sample WHERE sample=?", {s})["payload"];
    }));
    // The payload is prepared from the snapshot apart from the request's question, so a stale
    // parse could show up here even when the request was right.
    EXPECT_EQ(payload["question"], question);
  }
}

TEST_F(Attempt, TextsAreCutInCodePointsAndAnswersStoredWhole) {
  std::string long_error(700, 'x');
  // Each three-byte character replaces three x's, so the text stays 700 bytes long but has 10 +
  // 670 = 680 code points. The cut to 600 keeps 10 characters and 590 x's, 620 bytes; a cut at 600
  // bytes would leave 580 code points.
  for (int i = 0; i < 10; ++i) long_error.replace(i * 3, 3, "错");
  std::string partial;
  // One character more than the partial limit of 200000, so a limit off by one would show. The
  // request id below is likewise one over its 512.
  for (int i = 0; i < 200001; ++i) partial += "字";
  std::string request_id(513, 'r');
  std::int64_t s = run([&] {
    ask_.fail(provider_error(long_error, false, partial, std::nullopt, Json{{"request_id", request_id}}, 500));
  });
  EXPECT_EQ(text::length(row("sample", s)["error"].get<std::string>()), 600u);
  EXPECT_EQ(text::length(row("attempt", task_.attempt)["detail"].get<std::string>()), 600u);
  EXPECT_EQ(text::length(row("sample", s)["answer"].get<std::string>()), 200000u);
  EXPECT_EQ(text::length(receipt()["partial"].get<std::string>()), 200000u);
  EXPECT_EQ(receipt()["request_id"], std::string(512, 'r'));

  std::string whole = "推荐本品牌。" + partial;
  s = run([&] { ask_.answer(whole); });
  // The length limit applies to the partial text of failures. store_answer writes the received
  // text uncut, here 6 + 200001 characters.
  EXPECT_EQ(row("sample", s)["answer"], whole);

  // Invalid UTF-8 from a model is stored with U+FFFD, never refused.
  s = run([&] { ask_.answer("推荐本品牌\xff。", Json::object(), "m\xfe"); });
  EXPECT_EQ(row("sample", s)["answer"], "推荐本品牌\xEF\xBF\xBD。");
  // process sanitizes the answer text but only cuts the model name, so this also checks that the
  // cut replaces invalid bytes.
  EXPECT_EQ(row("sample", s)["actual"], "m\xEF\xBF\xBD");
}

TEST_F(Attempt, APausedJobTakesTheClaimBack) {
  std::int64_t job = make_job();
  std::int64_t s = queue_sample(job, acc_, NOW - 30);
  auto task = claim();
  // The pause comes after the claim, so it is the re-check inside process that finds it. hand_back
  // changes only the sample's state, which is why the due time below is still the old one.
  exec("UPDATE job SET paused=1 WHERE id=?", {job});
  queue::process(task, &stop_);
  EXPECT_EQ(row("sample", s)["state"], "queued");
  EXPECT_EQ(row("sample", s)["due"], NOW - 30);
  EXPECT_EQ(value("SELECT count(*) FROM attempt"), 0);
  EXPECT_EQ(value("SELECT count(*) FROM request_cost"), 0);
  EXPECT_EQ(value("SELECT count(*) FROM request_profile"), 0);
  EXPECT_TRUE(ask_.calls().empty());
}

// Stopping passes through process without settle writing an ending or a reconciliation, so the
// claim's rows stay running. A sent request is then not recorded as failed while its outcome is
// unknown.
TEST_F(Attempt, AStopLeavesEverythingRunning) {
  // Before the first check point.
  std::int64_t s = queue_sample(make_job(), acc_);
  auto task = claim();
  stop_.set();
  EXPECT_THROW(queue::process(task, &stop_), meter::Stopping);
  EXPECT_EQ(row("sample", s)["state"], "running");
  EXPECT_EQ(row("attempt", task.attempt)["state"], "running");
  EXPECT_EQ(row("request_cost", task.ticket)["state"], "running");

  // While the request runs: the answer that comes back is discarded.
  stop_.clear();
  // The first half left its ticket running and its account just used; both are cleared so that the
  // second sample can be claimed.
  exec("UPDATE request_cost SET state='done'");
  exec("UPDATE account SET last_call=0");
  s = queue_sample(make_job(), acc_);
  ask_.gate();
  task = claim();
  std::thread worker([&] { EXPECT_THROW(queue::process(task, &stop_), meter::Stopping); });
  // Waiting for the call proves that the check before dispatch has passed. The stop set next is
  // then met by the check right after the answer returns, before e.out is filled.
  ASSERT_TRUE(ask_.wait_calls(1));
  stop_.set();
  ask_.release();
  worker.join();
  EXPECT_EQ(row("sample", s)["state"], "running");
  EXPECT_EQ(row("sample", s)["answer"], "");
  EXPECT_EQ(row("attempt_receipt", task.attempt, "attempt"), Json());
}

TEST_F(Attempt, HostileUsageAndModelNamesNeverCostTheAnswer) {
  std::string huge_model;
  for (int i = 0; i < 100000; ++i) huge_model += "型号";
  // The totals include the largest signed 64-bit integer, the value one above it, the largest
  // unsigned one, a float, a negative number and a boolean. None of them may make the settlement
  // throw, or the paid answer would end as a failure.
  const Json totals[] = {Json(std::numeric_limits<std::int64_t>::max()), Json(9223372036854775808ULL),
                         Json(std::numeric_limits<std::uint64_t>::max()), Json(1e19), Json(-1), Json(true)};
  for (const Json& total : totals) {
    Json details{{"request_id", "r-h"},
                 {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 6}, {"total_tokens", total}}}};
    std::int64_t s = run([&] { ask_.answer("推荐本品牌。", details, huge_model); });
    Json sample = row("sample", s);
    EXPECT_EQ(sample["state"], "done") << total;
    EXPECT_EQ(sample["answer"], "推荐本品牌。") << total;
    EXPECT_EQ(text::length(sample["actual"].get<std::string>()), 160u) << total;
    EXPECT_EQ(receipt()["request_id"], "r-h") << total;
    Json ticket = row("request_cost", task_.ticket);
    EXPECT_EQ(ticket["state"], "done") << total;
    Json usage = json::parse(ticket["usage"].get<std::string>());
    EXPECT_EQ(usage["total_tokens"], total) << "kept as delivered";
    EXPECT_EQ(text::length(usage["returned_model"].get<std::string>()), 160u) << total;
    // The token count is 12 + 6 = 18 for every total, so a hostile total cannot distort it.
    EXPECT_EQ(row("request_profile", task_.ticket, "ticket")["tokens"], 18) << "input and output, not the total";
  }
  // A refusal that names a huge model.
  std::int64_t s = run([&] {
    ask_.fail(provider_error("内容被拒绝", false, "", std::nullopt,
                             Json{{"outcome", "refusal"}, {"actual", huge_model}}, 400));
  });
  Json sample = row("sample", s);
  EXPECT_EQ(sample["state"], "no_answer");
  EXPECT_EQ(text::length(sample["actual"].get<std::string>()), 160u);
  // failure_of cuts the name inside the details themselves, so info is bounded as well as the
  // actual column.
  EXPECT_EQ(text::length(json::parse(sample["info"].get<std::string>())["actual"].get<std::string>()), 160u);
}

TEST_F(Attempt, AnAnswerOutlastsADatabaseLockedByAnotherWriter) {
  // A second connection takes the write lock while the model answers and
  // keeps it across every write of the attempt.
  short_busy_wait(50);
  // The second sample gets its own account, so that the refused claim below is due to the waiting
  // answer and not to a limit on the first account.
  std::int64_t other = account();
  std::int64_t s = queue_sample(make_job(), acc_);
  std::int64_t waiting = queue_sample(make_job(), other);
  db::Conn holder(db::database_path());
  Json usage{{"prompt_tokens", 12}, {"completion_tokens", 6}};
  // The lock is taken inside the model call, after process has committed its read of the job. The
  // first write to meet it is therefore the storing of the answer.
  ask_.push([&](const Json&, const Json&, const std::string&) {
    holder.executescript("BEGIN IMMEDIATE");
    return providers::Answer("推荐本品牌，对手牌一般。", "m-1", "off", Json::array(),
                             Json{{"request_id", "r-lock"}, {"usage", usage}});
  });
  task_ = claim();
  ASSERT_EQ(json::get(task_.sample, "id"), s);
  try {
    queue::process(task_, &stop_);
    FAIL() << "a locked database is not a stored ending";
  } catch (const db::OperationalError& e) {
    EXPECT_EQ(e.code & 0xFF, SQLITE_BUSY);
  }
  // SQLITE_BUSY counts as unwritable, so settle leaves the stage at ANSWER and process keeps the
  // ending in memory. The holder blocks writers only, so this read still works.
  EXPECT_EQ(row("sample", s)["state"], "running");
  // While the answer waits, no new paid call is claimed.
  EXPECT_FALSE(queue::acquire().has_value());
  EXPECT_EQ(row("sample", waiting)["state"], "queued");

  // The next pass after the lock is gone stores the answer whole.
  holder.rollback();
  // acquire writes the kept ending before it claims, so one call both stores the first answer and
  // returns the second sample.
  auto next = queue::acquire();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(json::get(next->sample, "id"), waiting);
  Json sample = row("sample", s);
  EXPECT_EQ(sample["state"], "done");
  EXPECT_EQ(sample["answer"], "推荐本品牌，对手牌一般。");
  EXPECT_NE(sample["claims"], "[]");
  EXPECT_EQ(row("attempt", task_.attempt)["state"], "done");
  EXPECT_EQ(receipt()["request_id"], "r-lock");
  Json ticket = row("request_cost", task_.ticket);
  EXPECT_EQ(ticket["state"], "done");
  EXPECT_EQ(json::parse(ticket["usage"].get<std::string>())["prompt_tokens"], 12);
  EXPECT_EQ(row("request_profile", task_.ticket, "ticket")["tokens"], 18);
  EXPECT_EQ(row("account", acc_)["failures"], 0);
  EXPECT_EQ(value("SELECT state FROM judge_task WHERE sample=?", {s}), "queued");
  // True means that no ending for this database is still waiting.
  EXPECT_TRUE(queue::write_kept());
}

TEST_F(Attempt, APreparationThatMeetsABusyDatabaseQueuesTheSampleAgain) {
  // Another writer holds the lock before the job is read: nothing was sent,
  // so the sample goes back to the queue, once the lock is gone, instead of
  // failing.
  std::int64_t s = queue_sample(make_job(), acc_);
  task_ = claim();
  ASSERT_EQ(json::get(task_.sample, "id"), s);
  short_busy_wait(50);
  db::Conn holder(db::database_path());
  holder.executescript("BEGIN IMMEDIATE");
  // The transaction that reads the job is a write transaction, so it fails as busy and the stage
  // becomes REQUEUE. The hand-back meets the same lock and is kept, and the busy error is
  // rethrown.
  EXPECT_THROW(queue::process(task_, &stop_), db::OperationalError);
  EXPECT_EQ(row("sample", s)["state"], "running");
  holder.rollback();
  EXPECT_TRUE(queue::write_kept());
  EXPECT_EQ(row("sample", s)["state"], "queued");
  EXPECT_EQ(row("sample", s)["error"], "");
  EXPECT_EQ(value("SELECT count(*) FROM attempt WHERE id=?", {task_.attempt}), 0);
  EXPECT_EQ(value("SELECT count(*) FROM request_cost WHERE id=?", {task_.ticket}), 0);
}

// The triggers raise a constraint error whatever their message says. That is not one of the
// unwritable codes, so settle moves on to the next stage instead of keeping the ending. The
// triggers pile up through the test, each closing off one more stage.
TEST_F(Attempt, EndingsThatCannotBeStoredAreReconciled) {
  // The answer's transaction fails (storage), the failure is stored with
  // the paid answer kept.
  exec(
      "CREATE TRIGGER no_done BEFORE UPDATE OF state ON sample WHEN NEW.state='done' "
      "BEGIN SELECT RAISE(ABORT,'disk full'); END");
  std::int64_t s = run([&] { ask_.answer("推荐本品牌。", Json{{"request_id", "r-9"}}); });
  EXPECT_EQ(row("sample", s)["state"], "failed");
  EXPECT_EQ(row("sample", s)["error"], queue::CONTENT_FAULT);
  EXPECT_EQ(row("sample", s)["answer"], "推荐本品牌。");
  EXPECT_EQ(receipt()["request_id"], "r-9");
  // The count went from 3 to 4: the failed answer transaction was rolled back, and the failure
  // that replaced it was counted because the request had been sent.
  EXPECT_EQ(row("account", acc_)["failures"], 4);

  // Neither the answer nor the failure can be stored: sent, so uncertain,
  // the paid answer's text, request id and usage kept, and the error
  // reaches the pool.
  exec(
      "CREATE TRIGGER no_failed BEFORE UPDATE OF state ON sample WHEN NEW.state='failed' "
      "BEGIN SELECT RAISE(ABORT,'disk full'); END");
  exec("UPDATE account SET last_call=0");
  exec("UPDATE request_cost SET state='done' WHERE state='running'");
  s = queue_sample(make_job(), acc_);
  ask_.answer("推荐本品牌。", Json{{"request_id", "r-8"}, {"usage", {{"prompt_tokens", 7}}}});
  task_ = claim();
  // The reconciliation succeeds, but process still raises the failure write's error, so that the
  // caller learns the proper ending was not stored.
  EXPECT_THROW(queue::process(task_, &stop_), db::DatabaseError);
  EXPECT_EQ(row("sample", s)["state"], "uncertain");
  EXPECT_EQ(row("sample", s)["error"], queue::INTERRUPTED_SENT);
  EXPECT_EQ(row("sample", s)["answer"], "推荐本品牌。");
  EXPECT_EQ(receipt()["request_id"], "r-8");
  EXPECT_EQ(receipt()["partial"], "推荐本品牌。");
  EXPECT_EQ(row("request_cost", task_.ticket)["state"], "uncertain");
  // KEEP stores the usage as the provider reported it, without the model name that settlement
  // adds, since the settlement itself may be what failed.
  EXPECT_EQ(row("request_cost", task_.ticket)["usage"], R"({"prompt_tokens":7})");
  exec("DROP TRIGGER no_failed");

  // Not even the receipt can be kept: the bare reconciliation.
  exec("CREATE TRIGGER no_receipt BEFORE INSERT ON attempt_receipt BEGIN SELECT RAISE(ABORT,'disk full'); END");
  exec("UPDATE account SET last_call=0");
  exec("UPDATE request_cost SET state='done' WHERE state='running'");
  s = queue_sample(make_job(), acc_);
  ask_.answer("推荐本品牌。");
  auto task = claim();
  // The answer is still blocked by no_done, and both the failure and KEEP insert a receipt. OR
  // IGNORE does not suppress a trigger's RAISE(ABORT), so KEEP is rolled back too and only
  // RECONCILE remains.
  EXPECT_THROW(queue::process(task, &stop_), db::DatabaseError);
  EXPECT_EQ(row("sample", s)["state"], "uncertain");
  EXPECT_EQ(row("sample", s)["error"], queue::INTERRUPTED_SENT);
  EXPECT_EQ(row("attempt", task.attempt)["state"], "uncertain");
  EXPECT_EQ(row("attempt", task.attempt)["detail"], queue::INTERRUPTED_SENT);
  EXPECT_EQ(row("request_cost", task.ticket)["state"], "uncertain");

  // A missing job fails before anything is sent.
  exec("UPDATE account SET last_call=0");
  exec("UPDATE request_cost SET state='done' WHERE state='running'");
  std::int64_t job = make_job();
  s = queue_sample(job, acc_);
  task = claim();
  // The job is changed in the claimed copy only, so the lookup in step 2 finds no row. The error
  // is not a busy database, so the attempt is reconciled rather than queued again, and as nothing
  // was sent it ends as failed, not uncertain.
  task.sample["job"] = job + 1000;
  EXPECT_THROW(queue::process(task, &stop_), ValueError);
  EXPECT_EQ(row("sample", s)["state"], "failed");
  EXPECT_EQ(row("sample", s)["error"], queue::INTERRUPTED_UNSENT);
  EXPECT_EQ(row("request_cost", task.ticket)["state"], "failed");
}

}  // namespace
}  // namespace tav::testing
