// Helpers shared by the sample detail and the report export: the snapshot a
// sample is analysed against and its question record in it. Not part of the
// module's contract.
#pragma once
#include <cstdint>

#include "base/json.h"
#include "store/db.h"

namespace tav::report::internal {

// The sample's re-identification profile when it has one, else `job_snapshot`
// (already parsed). Reads on `c` in the caller's transaction.
Json snapshot_in_force(db::Conn& c, std::int64_t sid, Json job_snapshot);

// The first record of `snap`["questions"] whose id is `q`; the empty record of
// dashboard::missing_question (logged once) when there is none.
Json question_of(const Json& snap, std::int64_t sid, const Json& q);

}  // namespace tav::report::internal
