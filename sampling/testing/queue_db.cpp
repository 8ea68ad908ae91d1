// Test support for the sampling queue (see queue_db.h).
#include "sampling/testing/queue_db.h"

#include <gtest/gtest.h>

#include <chrono>

#include "catalog/catalog.h"
#include "sampling/followup.h"

namespace tav::testing {

// Puts a scripted function in place of the queue's model call and seeds the rows that queue tests
// work on. Each call is recorded, takes the oldest pushed step and runs it, so steps have to be
// pushed before the queue asks. One mutex guards the script, the call log and the release flag;
// one condition variable wakes both wait_calls() and gated steps. The fixture half writes jobs and
// samples, then claims them through queue::acquire().
ScriptedAsk::ScriptedAsk() {
  queue::detail::set_ask([this](const Json& account, const Json& config, const std::string& q) {
    Step step;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Logged before the step runs, so wait_calls() also counts calls that are still blocked or
      // about to throw.
      calls_.push_back({account, config, q});
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
      }
    }
    cv_.notify_all();
    if (!step) throw providers::ProviderError("脚本没有更多回答");
    // Runs with mu_ unlocked, because a gate step locks it again and std::mutex isn't recursive.
    return step(account, config, q);
  });
}

ScriptedAsk::~ScriptedAsk() {
  // Gates open before the hook is removed; a step still waiting would otherwise have nothing left
  // to wake it.
  release();
  queue::detail::set_ask(nullptr);
}

void ScriptedAsk::push(Step step) {
  std::lock_guard<std::mutex> lock(mu_);
  steps_.push_back(std::move(step));
}

void ScriptedAsk::answer(const std::string& text, const Json& details, const std::string& model) {
  // Captures copies, since the step runs long after the caller's arguments may be gone.
  push([=](const Json&, const Json&, const std::string&) {
    return providers::Answer(text, model, "off", Json::array(), details);
  });
}

void ScriptedAsk::fail(const providers::ProviderError& error) {
  // The return type is spelled out because a body that only throws would deduce void, which
  // doesn't convert to Step.
  push([=](const Json&, const Json&, const std::string&) -> providers::Answer { throw error; });
}

void ScriptedAsk::gate(const std::string& text) {
  push([this, text](const Json&, const Json&, const std::string&) {
    std::unique_lock<std::mutex> lock(mu_);
    // released_ is never reset, so one release() opens every gate, including those pushed later.
    cv_.wait(lock, [&] { return released_; });
    return providers::Answer(text, "m-1", "off");
  });
}

void ScriptedAsk::release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

bool ScriptedAsk::wait_calls(std::size_t n, double seconds) {
  std::unique_lock<std::mutex> lock(mu_);
  // The count runs from construction: after two earlier calls, waiting for one more means n = 3.
  // Gives false on time-out.
  return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return calls_.size() >= n; });
}

std::vector<ScriptedAsk::Call> ScriptedAsk::calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void QueueDb::SetUp() {
  MeterDb::SetUp();
  p_ = project("P", "本品牌");
  brand_ = value("SELECT id FROM entity WHERE p=? AND name='本品牌'", {p_}).get<std::int64_t>();
  rival_ = insert("INSERT INTO entity(p,kind,side,name) VALUES(?,'brand','rival','对手牌')", {p_});
  q_ = question(p_, QUESTION);
  acc_ = account();
  exec("UPDATE project SET judge=?,judge_model='m' WHERE id=?", {acc_, p_});
}

void QueueDb::TearDown() { MeterDb::TearDown(); }

std::int64_t QueueDb::make_job(const Json& config) {
  return write([&](db::Conn& c) {
           static int n = 0;
           // The snapshot is taken in the same write scope as the insert, so later catalogue
           // changes don't reach this job.
           c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j',?,?,?,?)",
                     {p_, "q" + std::to_string(++n), NOW, db::dump(config), db::dump(catalog::snapshot(c, p_))});
           return Json(c.lastrowid());
         })
      .get<std::int64_t>();
}

Json QueueDb::route_config(std::int64_t account) {
  Json row = account_row(account);
  return Json{{"connection", followup::connection(row)},
              {"model", "m"},
              {"mode", "off"},
              {"thinking", "default"},
              {"channel", "compatible"}};
}

std::int64_t QueueDb::queue_sample(std::int64_t job, std::int64_t account, std::int64_t due, const Json& patch) {
  Json cfg = route_config(account);
  for (const auto& [k, v] : patch.items()) cfg[k] = v;
  return sample(job, q_, account, due, "queued", cfg);
}

Json QueueDb::row(const std::string& table, std::int64_t id, const std::string& key) {
  // Table and key names come from the tests' own literals.
  Json all = rows("SELECT * FROM " + table + " WHERE " + key + "=?", {id});
  // With a key that matches several rows this is whichever comes first, as the query sets no
  // order.
  return all.empty() ? Json() : all[0];
}

std::int64_t QueueDb::done_sample(std::int64_t job, const Json& claims) {
  std::int64_t s = sample(job, q_, acc_, NOW, "done", route_config(acc_));
  // Body and answer hold the same text, so a position counted in one, such as 3 for 本, fits the
  // other.
  exec("UPDATE sample SET body=?,answer=?,claims=? WHERE id=?", {BODY, BODY, db::dump(claims), s});
  return s;
}

queue::SamplingTask QueueDb::claim() {
  auto task = queue::acquire();
  // EXPECT rather than ASSERT, which can't be used in a function returning a value; after a
  // failure the test goes on with an empty task.
  EXPECT_TRUE(task.has_value()) << "nothing was claimed";
  return task ? *task : queue::SamplingTask{};
}

void QueueDb::short_busy_wait(int ms) {
  // Drained first, so that an idle connection with the old time-out isn't handed out again;
  // busy_timeout belongs to a single SQLite connection.
  db::drain_pool();
  // A read handle and the process's write handle alike.
  for (bool write : {false, true})
    db::db(write, [&](db::Conn& c) { c.executescript("PRAGMA busy_timeout=" + std::to_string(ms)); });
}

}  // namespace tav::testing
