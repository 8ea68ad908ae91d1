// tav::followup — follow-up plans and the judge settings of jobs. This
// header holds what the rest of the system calls: the route record of a
// connection and the dispatch guard of follow-up samples, the frozen judge
// policy of a job and the judge settings of a sample, and the budget hooks
// of the cost meter and the queue's budget action.
//
// Transactions: every function here runs on its caller's connection inside
// the caller's transaction and never commits or rolls back; the ones that
// write need a write transaction. connection and same_route touch no
// storage. No state of its own: any thread may call.
//
// The judge of a sample has one precedence everywhere (judge_settings,
// judge_enabled and the queue's judge-task claim agree on it): the
// followupJudge of a follow-up sample (config.purpose "extension"), else the
// job's judgePolicy when the key is present (even when null), else the
// project's current judge.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "store/db.h"

namespace tav::followup {

// ---------------------------------------------------------------- texts --

inline constexpr const char* BUDGET_HOLD = "预算不足，已暂停发出新请求";
inline constexpr const char* ROUTE_CHANGED_HOLD = "来源连接或模型发生变化，已暂停";
inline constexpr const char* CAP_REQUIRED = "自动加测任务需要保留正数预算上限";
inline constexpr const char* JUDGE_PAUSED_FOR_PLAN = "判定连接已暂停，请在模型连接中恢复";
inline constexpr const char* FROZEN_JUDGE_UNUSABLE = "冻结的判定设置不可用 · ";
inline constexpr const char* JUDGE_NOT_ENABLED = "本次任务未启用判定模型";
inline constexpr const char* JUDGE_ROUTE_CHANGED = "本次加测的判定连接已变更";
inline constexpr const char* NO_PROJECT_JUDGE = "请先在模型连接中选择项目的判定模型";
inline constexpr const char* JUDGE_PAUSED = "判定模型连接已暂停";

// --------------------------------------------------------------- routes --

// The route record of a connection row (or any mapping with the four
// keys): a new object {id, name, kind, base} in this order. KeyError naming
// the first missing key.
Json connection(const Json& account);

// True when the stored route record `saved` and the connection `current`
// agree on id, kind and base (compared in that order, as JSON values without
// normalising: 2 equals 2.0, "a/" differs from "a"). A key missing from
// `saved` (or a `saved` that is no object) counts as null, so an empty
// record never matches. `current` must hold the three keys (KeyError).
// The name is recorded but never compared.
bool same_route(const Json& saved, const Json& current);

// The last test before the queue claims `sample` (a row with job and model)
// for sending through `account` (its row). Ordinary samples (cfg.purpose not
// "extension") are always ready and nothing is read or written. A follow-up
// sample is ready when same_route(cfg.connection, account) holds and the
// sample row's model is in the account's models list; otherwise its job is
// paused ("UPDATE job SET paused=1") and its plan's reason becomes
// ROUTE_CHANGED_HOLD, and false is returned; the sample itself is left
// queued. KeyError 'connection' for a follow-up config without that key
// (the claim rolls back its savepoint and skips the connection). Needs a
// write transaction.
bool ready_to_dispatch(db::Conn& c, const Json& sample, const Json& cfg, const Json& account);

// ---------------------------------------------------------- judge policy --

// The judge policy of `project` (any row with judge and judge_model):
// {connection: route record, config: adapters::settings of the connection
// and the model (web search "off", reasoning "default"), prices:
// meter::prices_for of them}; null when the project's judge is empty.
// Raises ValueError JUDGE_PAUSED_FOR_PLAN for a paused connection unless
// `allow_paused`; "记录不存在或不属于当前项目" when the connection is gone;
// every error of adapters::settings ("模型版本未登记在此接口中", ...) and of
// prices_for. Reads only.
Json frozen_judge(db::Conn& c, const Json& project, bool allow_paused = false);

// Freezes a judge policy into the jobs that carry none yet (legacy jobs:
// config without the key judgePolicy) of non-demo projects that have no
// follow-up plan: with `retry_job` only that job, else every job with a
// "queued" or "running" api sample or with a "queued", "claimed" or "sent"
// judge task of an api sample. Each selected job gets, appended to its
// config (other keys keep value and place): on a ValueError of
// frozen_judge (paused connections are accepted) judgePolicyError (its
// text) and judgePolicyRequested {account, model}; then judgePolicy (the
// policy or null), judgePolicySource ("upgrade", or "retry" with
// `retry_job`) and judgePolicyFrozenAt (one db::now() for the whole call).
// A config that is not a JSON object is never selected: such a job stays
// as it is rather than stop the start. Any other error passes through.
// Needs a write transaction. Called by start-up and by the retry of a
// sample.
void freeze_legacy_judges(db::Conn& c, std::optional<std::int64_t> retry_job = std::nullopt);

// --------------------------------------------------------- judge settings --

// What a judge call of one sample uses.
struct JudgeSettings {
  Json account;       // the judge connection's full row
  std::string model;  // the judge model
  Json settings;      // the call settings handed to adapters::ask
};

// The judge of a sample, by the precedence above. `cfg` is the sample's
// parsed config, `project` the project row, `job_config` the job's parsed
// config (null when none). From a frozen policy the settings are the
// policy's config with purpose ("extension" for a follow-up sample,
// "baseline" for a job policy), prices and connection set; from the
// project's judge they are adapters::settings unchanged. Raises ValueError,
// in the order the checks run:
//   FROZEN_JUDGE_UNUSABLE + job_config.judgePolicyError  empty frozen policy
//       and the job carries an error
//   JUDGE_NOT_ENABLED      empty frozen policy, no error
//   "记录不存在或不属于当前项目"  the judge connection is gone
//   JUDGE_ROUTE_CHANGED    the frozen connection's id, kind or base differ
//       now, or the frozen model left its models list
//   NO_PROJECT_JUDGE       project path without a judge
//   adapters::settings' errors (project path)
//   JUDGE_PAUSED           the judge connection is paused (every path, last)
// KeyError for a frozen policy without connection.id or config.model.
// Reads only.
JudgeSettings judge_settings(db::Conn& c, const Json& cfg, const Json& project, const Json& job_config = nullptr);

// Whether a stored sample gets a judge task: the truth of cfg.followupJudge
// for a follow-up sample, else of job_config.judgePolicy when that key is
// present, else of the judge column of project `p` ("记录不存在或不属于当前项目"
// when the project is gone). Connection, model and pause are tested later
// by judge_settings. Reads only.
bool judge_enabled(db::Conn& c, const Json& cfg, std::int64_t p, const Json& job_config = nullptr);

// ---------------------------------------------------------- budget hooks --

// Called by the cost meter when it refuses a follow-up call of `job` for
// the budget: the plan's reason becomes BUDGET_HOLD when its status is
// "fixed" or "running" and its reason differs. Needs a write transaction.
void budget_blocked(db::Conn& c, std::int64_t job);

// Called by the queue's budget action before it changes the cap of `job`:
// ValueError CAP_REQUIRED when `value` is 0 and the job has an automatic
// follow-up plan; otherwise nothing. Reads only.
void validate_cap(db::Conn& c, std::int64_t job, double value);

}  // namespace tav::followup
