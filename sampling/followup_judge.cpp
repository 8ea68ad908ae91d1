// The judge settings of jobs and samples (see sampling/followup.h): the
// frozen judge policy made for new jobs and for legacy jobs at start-up and
// on a retry, and the choice of judge connection, model and call settings
// when a sample is judged.
#include "base/errors.h"
#include "metering/meter.h"
#include "models/adapters.h"
#include "sampling/followup.h"
#include "sampling/followup_internal.h"

namespace tav::followup {

namespace {

// Turns a project's current judge into a self-contained policy of connection, config and prices,
// and later turns that policy, or the live project, into the settings for one judging.
// frozen_judge builds the policy, freeze_legacy_judges stores it in the config of jobs that lack
// one, and judge_settings reads it back. A follow-up sample carries its policy in its own config
// under followupJudge, while other samples use their job's judgePolicy. The project's judge is
// consulted only when neither applies. The account row is read afresh at each judging and checked
// against the policy.
const char* ACCOUNT_BY_ID = "SELECT * FROM account WHERE id=?";

std::string text_of(const Json& v) {
  if (v.is_null()) return "";
  return json::text_form(v);
}

bool is_extension(const Json& cfg) { return json::get(cfg, "purpose") == "extension"; }

// Tests for the key, not its value. A judgePolicy of null still counts, so such a job stays
// without a judge instead of picking up the project's later choice.
bool has_job_policy(const Json& job_config) { return job_config.is_object() && job_config.contains("judgePolicy"); }

}  // namespace

// Returns null when the project names no judge. Only judge and judge_model are read from
// `project`, which is why freeze_legacy_judges can pass its joined job row.
Json frozen_judge(db::Conn& c, const Json& project, bool allow_paused) {
  const Json& judge = json::get(project, "judge");
  if (!json::truthy(judge)) return nullptr;
  Json account = db::one(c, ACCOUNT_BY_ID, {judge});
  if (json::truthy(json::get(account, "paused")) && !allow_paused) throw ValueError(JUDGE_PAUSED_FOR_PLAN);
  std::string model = text_of(json::get(project, "judge_model"));
  Json settings = adapters::settings(account, model);
  return Json{{"connection", connection(account)}, {"config", settings}, {"prices", meter::prices_for(account, model)}};
}

void freeze_legacy_judges(db::Conn& c, std::optional<std::int64_t> retry_job) {
  // A config that is not a JSON object cannot take the new keys; such a job
  // is left as it is (its samples report the unreadable config when judged)
  // instead of failing the whole start.
  static const std::string select =
      "SELECT j.id,j.config,p.judge,p.judge_model FROM job j JOIN project p ON p.id=j.p WHERE ";
  // json_type gives SQL NULL only for an absent path; a stored JSON null gives the text 'null'. A
  // job frozen without a judge is therefore not selected again.
  static const std::string conditions =
      " AND p.demo=0 AND json_valid(j.config) AND json_type(j.config)='object'"
      " AND json_type(j.config,'$.judgePolicy') IS NULL"
      " AND NOT EXISTS(SELECT 1 FROM followup_plan f WHERE f.job=j.id)";
  // The second half of the UNION finds jobs whose samples have finished but still wait for
  // judging.
  static const std::string pending =
      "j.id IN (SELECT job FROM sample WHERE state IN ('queued','running') AND channel='api'"
      " UNION SELECT s.job FROM sample s JOIN judge_task t ON t.sample=s.id"
      " WHERE t.state IN ('queued','claimed','sent') AND s.channel='api')";
  Json jobs = retry_job ? db::rows(c, select + "j.id=?" + conditions, {*retry_job})
                        : db::rows(c, select + pending + conditions);
  std::int64_t frozen_at = db::now();
  for (const auto& row : jobs) {
    Json config = db::read(row["config"], Json::object());
    Json policy;
    try {
      policy = frozen_judge(c, row, true);
    } catch (const ValueError& e) {
      // One unusable judge must not stop the remaining jobs, so the refusal is stored, and
      // judge_settings repeats its text when a sample of this job is judged.
      policy = nullptr;
      config["judgePolicyError"] = e.what();
      config["judgePolicyRequested"] = Json{{"account", row["judge"]}, {"model", row["judge_model"]}};
    }
    config["judgePolicy"] = policy;
    config["judgePolicySource"] = retry_job ? "retry" : "upgrade";
    config["judgePolicyFrozenAt"] = frozen_at;
    c.execute("UPDATE job SET config=? WHERE id=?", {db::dump(config), row["id"]});
  }
}

JudgeSettings judge_settings(db::Conn& c, const Json& cfg, const Json& project, const Json& job_config) {
  JudgeSettings out;
  bool extension = is_extension(cfg);
  if (extension || has_job_policy(job_config)) {
    // A follow-up sample never falls back to its job's policy.
    const Json& policy = extension ? json::get(cfg, "followupJudge") : job_config["judgePolicy"];
    if (!json::truthy(policy)) {
      const Json& error = json::get(job_config, "judgePolicyError");
      if (json::truthy(job_config) && json::truthy(error)) {
        throw ValueError(FROZEN_JUDGE_UNUSABLE + text_of(error));
      }
      throw ValueError(JUDGE_NOT_ENABLED);
    }
    const Json& route = json::need(policy, "connection");
    const Json& config = json::need(policy, "config");
    out.account = db::one(c, ACCOUNT_BY_ID, {json::need(route, "id")});
    const Json& model = json::need(config, "model");
    // The frozen policy is compared with the live account, so a route that no longer matches or a
    // model since removed is refused.
    if (!same_route(route, out.account) || !offers_model(out.account, model)) {
      throw ValueError(JUDGE_ROUTE_CHANGED);
    }
    out.model = text_of(model);
    out.settings = config;
    out.settings["purpose"] = extension ? "extension" : "baseline";
    out.settings["prices"] = json::get(policy, "prices");
    out.settings["connection"] = route;
  } else {
    const Json& judge = json::get(project, "judge");
    if (!json::truthy(judge)) throw ValueError(NO_PROJECT_JUDGE);
    out.account = db::one(c, ACCOUNT_BY_ID, {judge});
    out.model = text_of(json::get(project, "judge_model"));
    out.settings = adapters::settings(out.account, out.model);
  }
  // Applies to both branches: freeze_legacy_judges also freezes paused accounts, so the pause has
  // to be checked here.
  if (json::truthy(json::get(out.account, "paused"))) throw ValueError(JUDGE_PAUSED);
  return out;
}

// Chooses the source in the same order as judge_settings but never looks at the account, so
// judge_settings can still throw after a true result.
bool judge_enabled(db::Conn& c, const Json& cfg, std::int64_t p, const Json& job_config) {
  if (is_extension(cfg)) return json::truthy(json::get(cfg, "followupJudge"));
  if (has_job_policy(job_config)) return json::truthy(job_config["judgePolicy"]);
  return json::truthy(db::one(c, "SELECT judge FROM project WHERE id=?", {p})["judge"]);
}

}  // namespace tav::followup
