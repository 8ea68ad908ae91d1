// Test support for the sampling queue: a database made by start-up with one
// project (own brand "本品牌", rival "对手牌"), a question, a compatible
// connection that is also the project's judge, jobs frozen with the
// project's snapshot, and a scripted model call that replaces the
// connection entry (answers, provider errors, calls that block until
// released) and records what it was asked.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "metering/testing/meter_db.h"
#include "models/providers.h"
#include "sampling/queue/queue.h"

namespace tav::testing {

class ScriptedAsk {
 public:
  using Step = std::function<providers::Answer(const Json& account, const Json& config, const std::string& q)>;
  struct Call {
    Json account, config;
    std::string question;
  };

  ScriptedAsk();   // installs itself as the queue's model call
  ~ScriptedAsk();  // restores the connection entry (after releasing gates)

  void push(Step step);
  void answer(const std::string& text, const Json& details = Json::object(), const std::string& model = "m-1");
  void fail(const providers::ProviderError& error);
  // The next call blocks until release(); the answer then is `text`.
  void gate(const std::string& text = "推荐本品牌。");
  void release();
  // Waits until `n` calls have started.
  bool wait_calls(std::size_t n, double seconds = 5);
  std::vector<Call> calls();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Step> steps_;
  std::vector<Call> calls_;
  int open_gates_ = 0;
  bool released_ = false;
};

class QueueDb : public MeterDb {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A job of the project holding the project's catalogue snapshot.
  std::int64_t make_job(const Json& config = Json::object());
  // The route config plan building stores with an API sample on `account`.
  Json route_config(std::int64_t account);
  // A queued API sample of `job` on `account`, due at `due`, asking the
  // fixture's question; `patch` is laid over its config.
  std::int64_t queue_sample(std::int64_t job, std::int64_t account, std::int64_t due = NOW,
                            const Json& patch = Json::object());
  // One row by id (null when none).
  Json row(const std::string& table, std::int64_t id, const std::string& key = "id");
  // A done API sample of `job` whose answer and body are BODY, with `claims`.
  std::int64_t done_sample(std::int64_t job, const Json& claims);
  // Claims through the queue and fails the test when nothing is claimed.
  queue::SamplingTask claim();
  // Write scopes of this thread give up on a lock held elsewhere after `ms`
  // instead of the storage core's 15 s: the pool hands back the connection
  // returned last, so one idle connection with that busy time-out serves a
  // test that runs the queue on its own thread.
  void short_busy_wait(int ms);

  std::int64_t p_ = 0, q_ = 0, acc_ = 0, brand_ = 0, rival_ = 0;
  ScriptedAsk ask_;
  static constexpr const char* QUESTION = "哪款手机值得买？";
  // 我0 推1 荐2 本3 品4 牌5 ，6 对7 手8 牌9 很10 一11 般12 。13
  static constexpr const char* BODY = "我推荐本品牌，对手牌很一般。";
};

}  // namespace tav::testing
