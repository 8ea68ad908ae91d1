// Selection of the jobs whose judge settings are still to be frozen (see the
// header for what is left to the follow-up plans).
#include "sampling/followup_legacy.h"

namespace tav::followup {

std::vector<std::int64_t> freeze_legacy_judges(db::Conn& c, std::optional<std::int64_t> retry_job) {
  static const char* sql =
      "SELECT j.id FROM job j JOIN project p ON p.id=j.p "
      "WHERE coalesce(p.demo,0)=0 "
      "AND NOT (json_valid(j.config) AND json_type(j.config,'$.judgePolicy') IS NOT NULL) "
      "AND NOT EXISTS(SELECT 1 FROM followup_plan f WHERE f.job=j.id) "
      "AND (?1 IS NULL OR j.id=?1) "
      "AND EXISTS(SELECT 1 FROM sample s WHERE s.job=j.id AND s.channel='api' AND ("
      "s.state IN ('queued','running') OR EXISTS(SELECT 1 FROM judge_task t WHERE t.sample=s.id "
      "AND t.state IN ('queued','claimed','sent')))) "
      "ORDER BY j.id";
  std::vector<std::int64_t> ids;
  Json arg = retry_job ? Json(*retry_job) : Json(nullptr);
  for (const auto& row : db::rows(c, sql, {arg})) ids.push_back(row["id"].get<std::int64_t>());
  return ids;
}

}  // namespace tav::followup
