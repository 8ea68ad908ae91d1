// tav::followup::freeze_legacy_judges: freezes the judge settings of jobs
// that still have work open and were made before jobs carried their own
// judge policy. Called by tav::db::initialize (and later by the queue's
// retry control) on a connection inside the caller's write transaction.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "store/db.h"

namespace tav::followup {

// Selects the jobs with an "api" sample "queued" or "running", or with a
// judge task "queued", "claimed" or "sent" for such a sample (only
// `retry_job` when given), of non-demo projects, whose config has no
// judgePolicy and that have no follow-up plan; returns their ids in
// ascending order. Never commits.
//
// Until the follow-up plans land, the judge settings of a project cannot be
// frozen here, so the selected jobs are left unchanged: they keep judging
// with the project's current judge, which is what such jobs did before, and
// the full freezing will pick them up at the next start.
std::vector<std::int64_t> freeze_legacy_judges(db::Conn& c, std::optional<std::int64_t> retry_job = std::nullopt);

}  // namespace tav::followup
