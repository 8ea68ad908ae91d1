// The follow-up plan's budget hold, written by the cost meter's reservation
// (see metering/followup_budget.h).
#include "metering/followup_budget.h"

namespace tav::followup {

void budget_blocked(db::Conn& c, std::int64_t job) {
  c.execute("UPDATE followup_plan SET reason=? WHERE job=? AND status IN ('fixed','running') AND reason!=?",
            {BUDGET_HOLD, job, BUDGET_HOLD});
}

}  // namespace tav::followup
