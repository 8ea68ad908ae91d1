// The plan and check history of follow-up jobs on the workspace's job rows
// (see sampling/followup.h). Called by the job-row builder of the state
// request inside its read transaction; ids go to SQLite in bounded slices
// so a long job list costs a fixed number of statements per slice.
#include <map>
#include <string>
#include <vector>

#include "sampling/followup.h"

namespace tav::followup {

namespace {
constexpr std::size_t SLICE = 200;

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}
}  // namespace

Json& decorate_jobs(db::Conn& c, Json& jobs) {
  // Keyed by the id's JSON text: a later row with the same id replaces the
  // earlier one, while the id list keeps the order of first appearance.
  std::map<std::string, Json*> by_id;
  db::Args ids;
  for (Json& row : jobs) {
    const Json& id = json::need(row, "id");
    auto [it, fresh] = by_id.insert_or_assign(db::dump(id), &row);
    if (fresh) ids.push_back(id);
  }
  auto row_of = [&](const Json& job) -> Json* {
    auto it = by_id.find(db::dump(job));
    return it == by_id.end() ? nullptr : it->second;
  };
  for (std::size_t at = 0; at < ids.size(); at += SLICE) {
    db::Args slice(ids.begin() + static_cast<std::ptrdiff_t>(at),
                   ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + SLICE)));
    const std::string marks = placeholders(slice.size());
    auto plans = c.execute(
        "SELECT job,source,issued,maximum,automatic,status,reason,observation,summary FROM followup_plan "
        "WHERE job IN (" + marks + ")",
        slice);
    while (auto plan = plans.fetchone()) {
      Json* row = row_of((*plan)["job"]);
      if (!row) continue;
      Json summary = db::read((*plan)["summary"], Json::object());
      Json entry = Json::object();
      entry["source"] = json::get(summary, "source");
      entry["issued"] = (*plan)["issued"];
      entry["maximum"] = (*plan)["maximum"];
      entry["automatic"] = (*plan)["automatic"] == 1;
      entry["status"] = (*plan)["status"];
      entry["reason"] = (*plan)["reason"];
      entry["observation"] = db::read((*plan)["observation"], Json::object());
      entry["checkpoints"] = json::get(summary, "checkpoints");
      entry["tolerance"] = json::get(summary, "tolerance");
      entry["history"] = Json::array();
      (*row)["followup"] = std::move(entry);
    }
    auto checks = c.execute("SELECT * FROM followup_check WHERE job IN (" + marks + ") ORDER BY job,rounds", slice);
    while (auto check = checks.fetchone()) {
      Json* row = row_of((*check)["job"]);
      if (!row || !row->contains("followup")) continue;
      (*row)["followup"]["history"].push_back(Json{{"rounds", (*check)["rounds"]},
                                                   {"at", (*check)["at"]},
                                                   {"decision", (*check)["decision"]},
                                                   {"reason", (*check)["reason"]},
                                                   {"observation", db::read((*check)["observation"], Json::object())}});
    }
  }
  return jobs;
}

}  // namespace tav::followup
