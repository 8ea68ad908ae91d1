// The statistics of an automatic plan's batch and the decision taken on it
// (see sampling/followup.h): measure the own-brand mention rate of every
// sample the plan issued, then complete, hold for review or queue the next
// batch. Runs inside the follow-up thread's write transaction, one plan at
// a time.
#include <algorithm>
#include <string>
#include <vector>

#include "analysis/evidence.h"
#include "base/errors.h"
#include "metering/meter.h"
#include "sampling/followup.h"

namespace tav::followup {

namespace {

// Judge task states that still count as pending.
constexpr const char* PENDING_JUDGE[] = {"queued", "claimed", "sent"};

// The texts from here to ATTRIBUTION_PENDING are what stats reports beside a null observation;
// next_action files them under the decision "review". DRIFT_TAIL is only the second half of a
// text, after a label from DRIFTS.
constexpr const char* COUNT_CHANGED = "样本记录数量发生变化，后续轮次已停止";
constexpr const char* REFUSED = "本批出现拒答或澄清请求，请复核后另行决定是否加测";
constexpr const char* FAILED = "本批有失败或待核对的结果，请复核后另行决定是否加测";
constexpr const char* REANALYZED = "已有回答按不同目录重识别，后续轮次已停止";
constexpr const char* VERSION_DRIFT = "实际模型版本未确认或已发生变化，后续轮次已停止";
constexpr const char* DRIFT_TAIL = "与来源样本或同批记录不一致，后续轮次已停止";
constexpr const char* ATTRIBUTION_PENDING = "本批有品牌归属待判定，请复核后另行决定是否加测";

// Reasons next_action chooses itself once a batch could be measured. The first three end the plan
// as complete; SCHEDULED leaves it running.
constexpr const char* TARGET_REACHED = "我方品牌提及率已达到预设区间半宽";
constexpr const char* LIMIT_REACHED = "已达到最大轮数，仍未达到预设精度";
constexpr const char* BUDGET_SHORT = "剩余预算不足以安排下一整批";
constexpr const char* SCHEDULED = "已安排下一批采样";

// Checked in this order: the sample's column, the summary key under source,
// and the label that begins the problem text.
struct Drift {
  const char* column;
  const char* key;
  const char* label;
};
// The order decides which drift is reported when both occur, as stats returns at the first one.
constexpr Drift DRIFTS[] = {{"used_net", "observedNet", "联网结果"}, {"used_region", "observedRegion", "实际地域"}};

// A sample without a judge task has a null state from the LEFT JOIN, which equals none of the
// names and so is not pending.
bool pending_judge(const Json& state) {
  return std::any_of(std::begin(PENDING_JUDGE), std::end(PENDING_JUDGE), [&](const char* s) { return state == s; });
}

// null, "" and the number 0 all mean "nothing observed".
Json observed(const Json& v) {
  if (v.is_null() || v == "" || (json::is_number(v) && v == 0)) return "";
  return v;
}

// The distinct values of `column`, compared as JSON values (numbers
// numerically). Stops at two: no caller needs more.
std::vector<Json> distinct(const Json& rows, const char* column) {
  // Values "yes", "no", "no" give {"yes", "no"}, already proof of disagreement; null, "" and 0
  // together give the single value "".
  std::vector<Json> seen;
  for (const Json& r : rows) {
    Json v = observed(r[column]);
    if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(std::move(v));
    if (seen.size() > 1) break;
  }
  return seen;
}

// Takes the own brands from the job's stored snapshot. Entities without an integer id are skipped,
// and a snapshot without an entities array gives an empty set.
evidence::IdSet own_brands(db::Conn& c, const Json& job) {
  Json snapshot = db::read(db::one(c, "SELECT snapshot FROM job WHERE id=?", {job})["snapshot"]);
  evidence::IdSet ids;
  const Json& entities = json::get(snapshot, "entities");
  if (!entities.is_array()) return ids;
  for (const Json& e : entities) {
    if (json::get(e, "kind") != "brand" || json::get(e, "side") != "own") continue;
    if (auto id = json::as_int(json::get(e, "id"))) ids.insert(*id);
  }
  return ids;
}

}  // namespace

// Three outcomes: null with "" means the batch is unfinished, null with a text means it needs
// review, and an object with "" is a measurement. Each check runs over all rows before the next
// begins, so the order of the loops, not of the samples, decides which problem is named.
std::pair<Json, std::string> stats(db::Conn& c, const Json& plan, const Json& quote) {
  const Json& job = json::need(plan, "job");
  Json rows = db::rows(c,
                       "SELECT s.state AS state,s.actual AS actual,s.claims AS claims,t.state AS judge_state,"
                       "json_extract(s.info,'$.net') AS used_net,"
                       "json_extract(s.info,'$.observedRegion') AS used_region,"
                       "EXISTS(SELECT 1 FROM sample_profile sp WHERE sp.sample=s.id) AS reanalyzed "
                       "FROM sample s LEFT JOIN judge_task t ON t.sample=s.id WHERE s.job=? ORDER BY s.round",
                       {job});
  // Comes before the pending test, so four rows against an issued count of 3 stop the plan even
  // while some are still running.
  if (Json(rows.size()) != json::need(plan, "issued")) return {nullptr, COUNT_CHANGED};
  for (const Json& r : rows) {
    if (r["state"] == "queued" || r["state"] == "running" || pending_judge(r["judge_state"])) return {nullptr, ""};
  }
  for (const Json& r : rows) {
    if (r["state"] == "no_answer") return {nullptr, REFUSED};
  }
  for (const Json& r : rows) {
    // Any state other than "done" that got past the loops above ends here, including ones not
    // named in this function.
    if (r["state"] != "done" || r["judge_state"] == "failed" || r["judge_state"] == "uncertain") return {nullptr, FAILED};
  }
  for (const Json& r : rows) {
    if (json::truthy(r["reanalyzed"])) return {nullptr, REANALYZED};
  }

  const Json& source = json::need(quote, "source");
  std::vector<Json> reported;
  for (const Json& r : rows) {
    if (std::find(reported.begin(), reported.end(), r["actual"]) == reported.end()) reported.push_back(r["actual"]);
  }
  const Json& expected_actual = json::get(source, "actual");
  // The batch must agree on one non-empty string: "v1", "v1", null is two values and fails. The
  // source's version is compared only when it has one.
  const bool version_ok =
      reported.size() == 1 && reported[0].is_string() && reported[0] != "" &&
      (!json::truthy(expected_actual) || expected_actual == reported[0]);
  if (!version_ok) return {nullptr, VERSION_DRIFT};

  for (const Drift& d : DRIFTS) {
    std::vector<Json> values = distinct(rows, d.column);
    Json expected = observed(json::get(source, d.key));
    // With nothing observed at the source the samples need only agree among themselves; otherwise
    // their single value must also be the source's.
    if (values.size() > 1 || (expected != "" && std::find(values.begin(), values.end(), expected) == values.end())) {
      return {nullptr, std::string(d.label) + DRIFT_TAIL};
    }
  }

  const evidence::IdSet own = own_brands(c, job);
  std::int64_t hits = 0;
  for (const Json& r : rows) {
    Json claims = db::read(r["claims"], Json::array());
    Json kept = Json::array();
    // Claims stored as JSON null are not an array and count as no claims.
    if (claims.is_array()) {
      for (const Json& claim : claims) {
        if (!json::truthy(json::get(claim, "ignored"))) kept.push_back(claim);
      }
    }
    Json flag = evidence::pair_flags(kept, own, "mention");
    // One undecidable sample withholds the whole measurement, because counting it as a hit or a
    // miss would shift the rate.
    if (flag.is_null()) return {nullptr, ATTRIBUTION_PENDING};
    if (flag == true) ++hits;
  }

  const auto n = static_cast<std::int64_t>(rows.size());
  // A summary without a list of looks fails in exact_interval (looks < 1).
  const Json& checkpoints = json::need(quote, "checkpoints");
  // All planned looks count, not just those reached: checkpoints [3,8,13,18,20] give 5 at every
  // batch, so the intervals of one plan share the same correction.
  const auto looks = checkpoints.is_array() ? static_cast<std::int64_t>(checkpoints.size()) : 0;
  auto [lower, upper] = exact_interval(hits, n, looks);
  return {Json{{"hits", hits},
               {"n", n},
               {"lower", lower},
               {"upper", upper},
               {"actual", reported[0]},
               {"method", "clopper-pearson-bonferroni"},
               {"looks", looks}},
          ""};
}

// The rounds column takes issued from the plan as it was read, so a "continue" check carries the
// size of the batch judged, not the new total. A null observation is stored as {}.
void record_check(db::Conn& c, const Json& plan, const std::string& decision, const std::string& reason,
                  const Json& observation) {
  c.execute("INSERT INTO followup_check(job,rounds,at,decision,reason,observation) VALUES(?,?,?,?,?,?)",
            {json::need(plan, "job"), json::need(plan, "issued"), db::now(), decision, reason,
             db::dump(json::truthy(observation) ? observation : Json::object())});
}

// Returns true only when a decision was written, which is what advance counts. It opens no
// transaction itself, so undoing partial writes after a throw is left to the caller's.
bool next_action(db::Conn& c, std::int64_t job) {
  auto found = c.execute(
                    "SELECT f.*,j.paused AS paused FROM followup_plan f JOIN job j ON j.id=f.job "
                    "WHERE f.job=? AND f.automatic=1 AND f.status='running'",
                    {job})
                   .fetchone();
  // The plan may have been stopped or paused since advance read its candidates in an earlier
  // transaction.
  if (!found || json::truthy((*found)["paused"])) return false;
  const Json& plan = *found;
  const Json quote = db::read(plan["summary"], Json::object());
  auto [observation, problem] = stats(c, plan, quote);
  if (observation.is_null() && problem.empty()) return false;

  // Fixed before problem is reused below for the completion reasons; computed later, a reached
  // target would be filed as "review".
  const std::string decision = problem.empty() ? "complete" : "review";
  const std::int64_t issued = plan["issued"].get<std::int64_t>();
  if (!observation.is_null()) {
    // Half the width in percentage points: 0.0515 to 0.6915 is 0.64 wide, times 50 gives 32, too
    // wide for a tolerance of 15.
    const double half_width = (observation["upper"].get<double>() - observation["lower"].get<double>()) * 50;
    if (half_width <= json::need(quote, "tolerance").get<double>()) {
      problem = TARGET_REACHED;
    } else if (issued >= plan["maximum"].get<std::int64_t>()) {
      problem = LIMIT_REACHED;
    }
  }
  const std::string stored = db::dump(observation.is_null() ? Json::object() : observation);
  if (!problem.empty()) {
    record_check(c, plan, decision, problem, observation);
    c.execute("UPDATE followup_plan SET status=?,reason=?,observation=? WHERE job=?", {decision, problem, stored, job});
    return true;
  }

  // Takes the first checkpoint above issued in list order, so the list must ascend: issued 3 in
  // [3,8,13,18,20] gives 8. Zero marks that none was found.
  std::int64_t first = 0;
  for (const Json& look : json::need(quote, "checkpoints")) {
    if (look.get<std::int64_t>() > issued) {
      first = look.get<std::int64_t>();
      break;
    }
  }
  if (first == 0) throw ValueError("加测计划没有后续检查点");

  const Json cap = db::one(c, "SELECT cap FROM job_limit WHERE job=?", {job})["cap"];
  const double reserve = json::need(quote, "reservePerRound").get<double>();
  // A null or zero cap counts as no budget. Going from 3 to 8 rounds at 0.8 reserves 4.0, so with
  // a cap of 10 up to 6.0 may be spent already; 1e-12 absorbs floating-point rounding.
  if (!json::truthy(cap) ||
      meter::spent(c, job) + reserve * static_cast<double>(first - issued) > cap.get<double>() + 1e-12) {
    record_check(c, plan, "complete", BUDGET_SHORT, observation);
    c.execute("UPDATE followup_plan SET status='complete',reason=?,observation=? WHERE job=?",
              {BUDGET_SHORT, stored, job});
    return true;
  }

  Json cfg = db::read(db::one(c, "SELECT config FROM sample WHERE job=? ORDER BY round LIMIT 1", {job})["config"]);
  const std::int64_t last = db::one(c, "SELECT max(due) AS last FROM sample WHERE job=?", {job})["last"].get<std::int64_t>();
  const std::int64_t gap = json::need(quote, "gap").get<std::int64_t>();
  // The gap is in minutes and due times in seconds. An overdue batch starts now rather than in the
  // past.
  const std::int64_t due = std::max(last + gap * 60, db::now());
  add_rounds(c, job, json::need(quote, "source"), cfg, issued + 1, first, due, gap);
  record_check(c, plan, "continue", SCHEDULED, observation);
  // issued has to move together with the rows just added, or the next stats call would find a
  // different count and stop the plan.
  c.execute("UPDATE followup_plan SET issued=?,observation=?,reason=? WHERE job=?", {first, stored, SCHEDULED, job});
  // Both keys take the new total of rounds, not the size of the added batch.
  c.execute("UPDATE job SET config=json_set(config,'$.count',?,'$.rounds',?) WHERE id=?", {first, first, job});
  return true;
}

}  // namespace tav::followup
