// tav::editions — what sampling plans need of editions and schedules: the
// question set a plan names (scope), its repeat period (schedule_options)
// and the schedule a repeating launch leaves (register_schedule). The least
// version, until the editions module itself lands.
//
// All three run on the caller's connection inside its transaction (scope
// reads, register_schedule writes) and keep no state; any thread may call.
#pragma once
#include <cstdint>

#include "base/json.h"
#include "store/db.h"

namespace tav::editions {

// Null when d["edition"] is falsy; else the edition of project d["p"] as
// {id, name, revision, questions} (the stored question records, in edition
// order). Raises "记录不存在或不属于当前项目" for no such edition, and
// "已发布问题集中的问题已固定，更换选题请另存为新版本" when d["questions"]
// is present and not null but is no list or not the same set of values
// (compared without conversion) as the records' ids. Reads only.
Json scope(db::Conn& c, const Json& d);

// The repeat period in seconds of the plan request `d`: repeat_days (0 when
// absent or falsy) through db::num in 0..365, times 86400. Above 0, rounds
// (default 1, 1..100) and gap (default 0, 0..525600 minutes) go through
// db::num too and (rounds - 1) × gap must stay below repeat_days × 1440, else
// "一批采样的最后一轮须在下个周期开始前".
std::int64_t schedule_options(const Json& d);

// For `period` > 0, inserts the schedule of the launched plan `d`: its
// template (the members p, name, questions, edition, groups, rounds, gap,
// budget, env that `d` has, in this order), d["token"], the period, the next
// run at `first_due` + `period`, the rotation offset d["rounds"] (1 when
// absent) and `job` as the last job. Does nothing for 0. A second schedule
// of the same project and token raises db::IntegrityError.
void register_schedule(db::Conn& c, const Json& d, std::int64_t job, std::int64_t period, std::int64_t first_due);

}  // namespace tav::editions
