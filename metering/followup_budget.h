// tav::followup::budget_blocked — the one follow-up plan write the cost
// meter needs when it refuses an extension call for the budget. Kept beside
// the meter until the follow-up module exists; that module takes it over.
#pragma once
#include <cstdint>

#include "store/db.h"

namespace tav::followup {

inline constexpr const char* BUDGET_HOLD = "预算不足，已暂停发出新请求";

// Sets the reason of the plan of `job` to BUDGET_HOLD when its status is
// "fixed" or "running" and its reason is not that text already. Runs on the
// caller's write transaction; never commits; database errors reach the
// caller.
void budget_blocked(db::Conn& c, std::int64_t job);

}  // namespace tav::followup
