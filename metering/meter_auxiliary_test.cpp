// The admitted call outside the sampling queue: admission waits and
// refusals, the reservation, settlement and breaker after the call, the way
// back for a paused connection, stops, and a settlement that fails. The
// clock runs in real time from a fixed start; waits are a few tenths of a
// second where the wait is the point.
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "metering/meter.h"
#include "metering/testing/meter_db.h"

namespace tav::testing {
namespace {

using providers::Answer;
using providers::ProviderError;

Json J(const char* text) { return json::parse(text); }

class MeterAuxiliary : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    running_clock();
    p_ = project_row();
    job_ = job(p_);
  }
  void TearDown() override {
    meter::detail::set_admission_deadline(-1);
    MeterDb::TearDown();
  }
  static Answer answer() {
    return Answer("答案", "m-2024", "yes", Json::array(),
                  J(R"({"usage":{"prompt_tokens":1000,"completion_tokens":1000}})"));
  }
  Answer run(std::int64_t acc, const std::string& kind = meter::JUDGE,
             std::function<Answer()> call = answer, std::optional<std::int64_t> job = std::nullopt,
             const meter::AuxiliaryOptions& options = {}, const Json& config = J(R"({"model":"m","mode":"off"})")) {
    return meter::auxiliary(account_row(acc), config, "问题", kind, call, job, std::nullopt, options);
  }
  Json last_ticket() { return rows("SELECT * FROM request_cost ORDER BY id DESC LIMIT 1")[0]; }
  std::int64_t p_ = 0, job_ = 0;
};

TEST_F(MeterAuxiliary, AdmitsCallsAndSettles) {
  std::int64_t acc = account(Json::object(), J(R"({"input":1,"output":1})"), J(R"({"failures":3})"));
  int calls = 0;
  Answer got = run(acc, meter::JUDGE, [&] {
    ++calls;
    // The reservation committed before the call: the ticket runs and last_call is stamped.
    EXPECT_EQ(value("SELECT state FROM request_cost"), "running");
    EXPECT_GT(value("SELECT last_call FROM account WHERE id=?", {acc}).get<double>(), double(NOW) - 1);
    return answer();
  }, job_);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got.text, "答案");
  Json t = last_ticket();
  EXPECT_EQ(t["state"], "done");
  EXPECT_EQ(t["kind"], "模型判定");
  EXPECT_EQ(t["job"], job_);
  EXPECT_NEAR(t["settled"].get<double>(), 0.002, 1e-12);
  Json usage = json::parse(t["usage"].get<std::string>());
  EXPECT_EQ(usage["returned_model"], "m-2024");
  EXPECT_EQ(usage["search_observed"], true);
  EXPECT_EQ(account_row(acc)["failures"], 0);
}

TEST_F(MeterAuxiliary, OwnPricesAndDerivedConnection) {
  // The frozen prices of the configuration are the ones reserved and settled.
  std::int64_t acc = account(Json::object(), J(R"({"input":1,"output":1})"));
  run(acc, meter::JUDGE, answer, std::nullopt, {}, J(R"({"model":"m","mode":"off","prices":{"input":3,"output":3}})"));
  EXPECT_NEAR(last_ticket()["settled"].get<double>(), 0.006, 1e-12);
  // An empty connection is replaced by the row's kind and base: the gateway's bare receipt is read as dollars.
  std::int64_t gateway = account(Json::object(), Json::object(), J(R"({"base":"https://openrouter.ai/api/v1"})"));
  run(gateway, meter::JUDGE,
      [] { return Answer("答案", "", "", Json::array(), J(R"({"usage":{"cost":0.25}})")); }, std::nullopt, {},
      J(R"({"model":"m","mode":"off","connection":{}})"));
  Json usage = json::parse(last_ticket()["usage"].get<std::string>());
  EXPECT_EQ(json::dump(usage["charge"]), R"({"amount":0.25,"currency":"USD","basis":"provider"})");
  EXPECT_FALSE(usage.contains("returned_model"));  // the answer named no model
  EXPECT_EQ(error_of<KeyError>([&] { run(acc, meter::JUDGE, answer, std::nullopt, {}, J("{}")); }), "'model'");
}

TEST_F(MeterAuxiliary, WaitsForSpacingOrDefers) {
  // rpm 60: one call a second; last_call 0.7 s ago leaves 0.3 s.
  std::int64_t acc = account(J(R"({"rpm":60})"), Json::object(), Json{{"last_call", clock::time() - 0.7}});
  meter::AuxiliaryOptions defer{.defer = true};
  try {
    run(acc, meter::JUDGE, answer, std::nullopt, defer);
    ADD_FAILURE() << "no RateLimited";
  } catch (const meter::RateLimited& e) {
    EXPECT_EQ(e.delay, 0.5);  // the least delay handed back
  }
  EXPECT_EQ(value("SELECT count(*) FROM request_cost"), 0);
  double start = clock::monotonic();
  run(acc);
  double waited = clock::monotonic() - start;
  EXPECT_GT(waited, 0.1);
  EXPECT_LT(waited, 2.0);

  std::int64_t later = account(Json::object(), Json::object(), Json{{"not_before", double(NOW) + 30}});
  try {
    run(later, meter::JUDGE, answer, std::nullopt, defer);
    ADD_FAILURE() << "no RateLimited";
  } catch (const meter::RateLimited& e) {
    EXPECT_NEAR(e.delay, 30, 1);
  }
}

TEST_F(MeterAuxiliary, FullConnectionWaitsUntilTheDeadline) {
  std::int64_t acc = account(J(R"({"concurrency":1})"));
  ticket({.account = acc, .kind = meter::SAMPLING, .state = "running"});
  meter::detail::set_admission_deadline(0.5);
  double start = clock::monotonic();
  EXPECT_EQ(error_of<ValueError>([&] { run(acc); }), "接口限速尚未解除，可稍后重试");
  EXPECT_GT(clock::monotonic() - start, 0.4);
  EXPECT_EQ(value("SELECT count(*) FROM request_cost"), 1);
}

TEST_F(MeterAuxiliary, RefusalsBeforeAnyTicket) {
  std::int64_t paused = account(Json::object(), Json::object(), J(R"({"paused":1})"));
  std::int64_t acc = account();
  std::int64_t paused_job = job(p_, true);
  std::int64_t capped = job(p_);
  exec("INSERT INTO job_limit VALUES(?,1)", {capped});  // no prices: any call is refused
  meter::AuxiliaryOptions defer{.defer = true};
  EXPECT_EQ(error_of<ValueError>([&] { run(paused); }), "连接已暂停，请在模型连接中恢复");
  EXPECT_EQ(error_of<ValueError>([&] { run(acc, meter::JUDGE, answer, paused_job); }), "任务已暂停，请先恢复任务");
  try {
    run(acc, meter::JUDGE, answer, paused_job, defer);
    ADD_FAILURE() << "no RateLimited";
  } catch (const meter::RateLimited& e) {
    EXPECT_EQ(e.delay, 1);
  }
  EXPECT_EQ(error_of<ValueError>([&] { run(acc, meter::JUDGE, answer, 424242); }), "记录不存在或不属于当前项目");
  EXPECT_EQ(value("SELECT count(*) FROM request_cost"), 0);
  // The budget refusal's writes stay committed.
  EXPECT_EQ(error_of<ValueError>([&] { run(acc, meter::JUDGE, answer, capped); }), "任务已达到预算上限，判定费用待核对");
  EXPECT_EQ(value("SELECT paused FROM job WHERE id=?", {capped}), 1);
  EXPECT_EQ(value("SELECT count(*) FROM request_cost"), 0);
}

TEST_F(MeterAuxiliary, ConnectionTestBringsAPausedConnectionBack) {
  std::int64_t acc = account(Json::object(), Json::object(), J(R"({"paused":1,"failures":5})"));
  std::int64_t older = ticket({.account = acc, .state = "failed"});
  run(acc, meter::CONNECTION_TEST);
  Json row = account_row(acc);
  EXPECT_EQ(row["paused"], 0);
  EXPECT_EQ(row["failures"], 0);
  EXPECT_GT(last_ticket()["id"].get<std::int64_t>(), older);
  EXPECT_EQ(value("SELECT since_id FROM breaker_reset WHERE account=?", {acc}), last_ticket()["id"]);
  EXPECT_EQ(last_ticket()["kind"], "连接测试");
  EXPECT_TRUE(last_ticket()["job"].is_null());

  // With a queued sample the pause stays; failures still reset.
  std::int64_t busy = account(Json::object(), Json::object(), J(R"({"paused":1,"failures":5})"));
  sample(job_, question(p_, "问"), busy, NOW);
  run(busy, meter::CONNECTION_TEST);
  EXPECT_EQ(account_row(busy)["paused"], 1);
  EXPECT_EQ(account_row(busy)["failures"], 0);
  EXPECT_TRUE(value("SELECT since_id FROM breaker_reset WHERE account=?", {busy}).is_null());
}

TEST_F(MeterAuxiliary, FailedCallIsSettledAndCountedThenRaised) {
  std::int64_t acc = account();
  try {
    run(acc, meter::JUDGE, []() -> Answer {
      ProviderError e("HTTP 429 · 限流", true, "", std::nullopt, J(R"({"usage":{"prompt_tokens":5}})"));
      e.status = 429;
      throw e;
    });
    ADD_FAILURE() << "no error";
  } catch (const ProviderError& e) {
    EXPECT_STREQ(e.what(), "HTTP 429 · 限流");
  }
  Json t = last_ticket();
  EXPECT_EQ(t["state"], "uncertain");
  EXPECT_EQ(json::parse(t["usage"].get<std::string>())["prompt_tokens"], 5);
  Json row = account_row(acc);
  EXPECT_EQ(row["failures"], 1);
  EXPECT_NEAR(row["not_before"].get<double>() - clock::time(), 2, 0.5);

  // Any other error fails the ticket with empty details.
  EXPECT_EQ(error_of<std::runtime_error>([&] {
              run(account(), meter::JUDGE, []() -> Answer { throw std::runtime_error("boom"); });
            }),
            "boom");
  EXPECT_EQ(last_ticket()["state"], "failed");
}

TEST_F(MeterAuxiliary, FailingSettlementFreesTheSlot) {
  // Limits without `fail` make the breaker refuse inside the settlement.
  std::int64_t acc = account(J(R"({"fail":null})"));
  EXPECT_EQ(error_of<KeyError>([&] {
              run(acc, meter::JUDGE, []() -> Answer { throw ProviderError("坏了"); });
            }),
            "'fail'");
  Json t = last_ticket();
  EXPECT_EQ(t["state"], "uncertain");
  EXPECT_EQ(t["usage"], "{}");  // the settlement was rolled back
  EXPECT_EQ(account_row(acc)["failures"], 0);
}

TEST_F(MeterAuxiliary, StopsLeaveTheTicketRunning) {
  StopEvent stop;
  meter::AuxiliaryOptions options{.stop = &stop};
  std::int64_t acc = account();
  EXPECT_THROW(run(acc, meter::JUDGE, [&] {
                 stop.set();
                 return answer();
               }, std::nullopt, options),
               meter::Stopping);
  EXPECT_EQ(last_ticket()["state"], "running");

  // A stop while waiting ends the wait within one pause; nothing is reserved.
  std::int64_t later = account(Json::object(), Json::object(), Json{{"not_before", double(NOW) + 30}});
  stop.clear();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.set();
  });
  EXPECT_THROW(run(later, meter::JUDGE, answer, std::nullopt, options), meter::Stopping);
  setter.join();
  EXPECT_EQ(value("SELECT count(*) FROM request_cost WHERE account=?", {later}), 0);
}

TEST_F(MeterAuxiliary, FailingReserveHookLeavesNothing) {
  std::int64_t acc = account();
  meter::AuxiliaryOptions options{.on_reserve = [](db::Conn&) { throw ValueError("判定任务已被取消"); }};
  EXPECT_EQ(error_of<ValueError>([&] { run(acc, meter::JUDGE, answer, std::nullopt, options); }),
            "判定任务已被取消");
  EXPECT_EQ(value("SELECT count(*) FROM request_cost"), 0);
  EXPECT_EQ(account_row(acc)["last_call"], 0.0);
}

}  // namespace
}  // namespace tav::testing
