// The background advance of automatic follow-up plans (see
// sampling/followup.h): the zelkor-followup thread looks about every 2 s for
// plans whose batch has settled and lets the batch decision act on each in
// a write transaction of its own. A plan whose decision fails is set aside
// for a while so that it cannot hold up the plans after it.
#include <string>
#include <vector>

#include "base/log.h"
#include "base/set_aside.h"
#include "sampling/followup.h"

namespace tav::followup {

namespace {

const char* const LOG_NAME = "root";  // background loops log through the process-wide logger
constexpr double PASS_SECONDS = 2.0;

SetAside failed_plans(SET_ASIDE_SECONDS);

}  // namespace

std::int64_t advance(std::int64_t limit) {
  // The candidate read runs in its own read transaction and ends before any
  // decision: each decision re-reads its plan and batch under the write lock.
  std::vector<std::int64_t> jobs = db::db(false, [&](db::Conn& c) {
    auto cur = c.execute(
        "SELECT f.job FROM followup_plan f JOIN job j ON j.id=f.job "
        "WHERE f.automatic=1 AND f.status='running' AND j.paused=0 "
        "AND f.job NOT IN (SELECT value FROM json_each(?)) "
        "AND NOT EXISTS(SELECT 1 FROM sample s WHERE s.job=f.job AND s.state IN ('queued','running')) "
        "AND NOT EXISTS(SELECT 1 FROM sample s JOIN judge_task t ON t.sample=s.id "
        "WHERE s.job=f.job AND t.state IN ('queued','claimed','sent')) "
        "ORDER BY f.job LIMIT ?",
        {failed_plans.list(), limit});
    std::vector<std::int64_t> out;
    while (cur.next()) out.push_back(cur[0].get<std::int64_t>());
    return out;
  });
  std::int64_t decided = 0;
  for (std::int64_t job : jobs) {
    try {
      if (db::db(true, [&](db::Conn& c) { return next_action(c, job); })) ++decided;
    } catch (const std::exception&) {
      failed_plans.put(job);
      log::error(LOG_NAME, std::string(BATCH_CHECK_FAILED) + " job=" + std::to_string(job) + "\n" +
                               log::describe(std::current_exception()));
    }
  }
  return decided;
}

void service(StopEvent& stop) {
  while (!stop.is_set()) {
    try {
      advance();
    } catch (const std::exception&) {
      log::error(LOG_NAME, std::string(BATCH_CHECK_FAILED) + "\n" + log::describe(std::current_exception()));
    }
    stop.wait(PASS_SECONDS);
  }
}

void reset_for_test() { failed_plans.clear(); }

}  // namespace tav::followup
