// tav::followup — follow-up plans and the judge settings of jobs. This
// header holds what the rest of the system calls: the route record of a
// connection and the dispatch guard of follow-up samples, the frozen judge
// policy of a job and the judge settings of a sample, and the budget hooks
// of the cost meter and the queue's budget action.
//
// Transactions: every function here that takes a connection runs inside
// the caller's transaction and never commits or rolls back; the ones that
// write need a write transaction. The actions (estimate, launch, stop) and
// the background advance (advance, service) open their own. connection and same_route touch no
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
#include <utility>

#include "base/json.h"
#include "base/stop_event.h"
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

// ---------------------------------------------------------- plan options --

// An integer from a request value: an integer (never a boolean or a float,
// not even 3.0) or a text of 1 to 16 ASCII digits once stripped ("007" is
// 7; signs and other scripts are refused), within lo..hi. ValueError
// "<name>须为 <lo> 至 <hi> 的整数" otherwise.
std::int64_t integer(const Json& value, std::int64_t lo, std::int64_t hi, const std::string& name);

// A budget amount: an empty value (null, 0, "", [], {}) is 0.0; a number
// or a decimal text (sign, point, exponent allowed) its value. ValueError
// "请输入有效的任务预算" for booleans, other kinds and unreadable texts;
// "预算应在 0 至 1 亿元之间" unless finite and within 0..100000000.0.
double money(const Json& value);

// The validated options of a plan request `d`:
// {sample, rounds, gap, budget (float), automatic, maxRounds, batchSize,
// tolerance (null for fixed rounds)}. Checked in the order rounds (default
// 3, 1..100, "首批轮数"), automatic (true/false only, else "自动加测开关无效"),
// budget (money, default 0), then for automatic plans only maxRounds
// (default rounds, rounds..100, "最大轮数"), batchSize (default rounds,
// 1..100, "每批轮数") and tolerance (default 15, 1..50, "目标半宽（百分点）");
// sample (required, 1..2^53-1, "来源样本"); gap (default 0, 0..525600,
// "间隔分钟"). A fixed plan's maxRounds and batchSize are its rounds. A key
// present with null is validated as null. The first refusal raises.
Json options(const Json& d);

// SHA-256 (64 lowercase hex digits) of the canonical text of `value`: keys
// sorted by code point at every depth, no white space, non-ASCII as UTF-8,
// floats in their shortest form keeping ".0" (1 and 1.0 differ).
std::string digest(const Json& value);

// ---------------------------------------------------------- preparation --

// What a plan request checks out to: the plan summary (22 keys, ending in
// canLaunch, blockReason and quote), the config every sample of the plan
// carries (the source sample's config with prices, purpose "extension",
// sourceSample, sourceJob, followupJudge, sourcePolicy, policy "fixed" and
// promptLength set), and the source job's snapshot holding only the source
// question.
struct Prepared {
  Json summary, cfg, snapshot;
};

// Checks the source sample of `opts` (options()) in project `p` and prices
// the plan. ValueError, first failing check first: the texts of
// db::writable; "记录不存在或不属于当前项目" (sample of another project or
// none, connection gone); "网页样本请从相同网页另行采样；可从 API 样本发起定向加测"
// (no api sample or no connection); "来源样本的接口或地址已变更，请选择同一连接的有效样本";
// "来源样本的模型已从当前连接移除"; "采样连接已暂停，请在模型连接中恢复";
// "原任务缺少采样时的问题内容"; JUDGE_PAUSED_FOR_PLAN. Launch blocks are not
// errors but the summary's blockReason. Reads only.
Prepared prepare(db::Conn& c, const Json& p, const Json& opts);

// The planned looks: rounds, rounds + batchSize, ... below maxRounds, then
// maxRounds once.
Json checkpoints(std::int64_t rounds, std::int64_t max_rounds, std::int64_t batch);

// --------------------------------------------------- estimate and launch --

inline constexpr const char* TOKEN_REUSED = "本次提交标识已用于另一组加测条件，请重新估算";
inline constexpr const char* QUOTE_CHANGED = "费用或采样条件已变化，请重新估算后启动";

// Action "followup_estimate": the plan summary of request `d` (keys p and
// the plan options), in one read transaction. Refuses with the texts of
// options() and prepare(); KeyError 'p' without p. Writes nothing.
Json estimate(const Json& d);

// Action "followup_launch": creates the plan of request `d` (p, the plan
// options, token, quote) in one write transaction: a job named "自动加测" or
// "定向加测" with the submission key "followup-<token>", its budget cap, the
// plan record and the first batch of queued samples; returns the summary
// with the job's "id" last. A repeated submission with the same options and
// quote returns the stored summary and writes nothing; other conditions
// under that key raise TOKEN_REUSED. Refuses (nothing written) with the
// texts of options(), db::text (token up to 160, quote up to 64 code
// points), db::writable, prepare(), QUOTE_CHANGED when the fresh quote
// differs, and the summary's blockReason when it cannot launch.
Json launch(const Json& d);

// Queues rounds start..end of a plan's question as samples of `job`: round
// r is due at due + (r - start) * gap minutes, its config is `cfg` with
// plannedAt set to that time. `src` gives q, platform and model; the
// account is cfg.connection.id. Needs the caller's write transaction.
void add_rounds(db::Conn& c, std::int64_t job, const Json& src, const Json& cfg, std::int64_t start,
                std::int64_t end, std::int64_t due, std::int64_t gap);

// Action "followup_stop": request {p, job}. A "running" automatic plan
// becomes "stopped" with STOPPED; its queued samples still run. Any other
// status of an automatic plan is left as it is. Returns {"ok": true}.
// Refuses with the texts of db::writable, "记录不存在或不属于当前项目" for a job
// without a plan in project p, and FIXED_PLAN for a plan of fixed rounds.
// One write transaction.
inline constexpr const char* STOPPED = "已停止后续批次，本批仍按计划执行";
inline constexpr const char* FIXED_PLAN = "该任务按固定轮数采样";
Json stop(const Json& d);

// ------------------------------------------------------------ statistics --

// The exact (Clopper-Pearson) two-sided interval of `hits` out of `total`
// with the 5 % error split evenly over `looks`: (lower, upper) as fractions
// of 1, each the midpoint of a 48-step bisection bracket (0.0 for no hits,
// 1.0 for all hits, (0.0, 1.0) for no samples). Tail sums are exactly
// rounded. ValueError for looks < 1, hits outside 0..total, or totals above
// MAX_INTERVAL_TOTAL (the binomials would leave 128 bits). Pure.
inline constexpr std::int64_t MAX_INTERVAL_TOTAL = 130;
std::pair<double, double> exact_interval(std::int64_t hits, std::int64_t total, std::int64_t looks);

// --------------------------------------------------------------- batches --

// The statistics of the samples of an automatic plan after a batch. `plan`
// is its followup_plan row (job, issued), `quote` the parsed plan summary
// (source.actual, source.observedNet, source.observedRegion, checkpoints).
// Returns one of
//   (observation, "")  a finished, clean batch: {hits, n, lower, upper,
//       actual, method "clopper-pearson-bonferroni", looks} in this order;
//   (null, "")         a sample still queued or running, or a judge task
//       still queued, claimed or sent: look again later;
//   (null, problem)    the first failing check, in this order: record count
//       differs from issued, refusal (no_answer), failure (another state or
//       a failed/uncertain judge task), re-identified answer (sample_profile),
//       model version, web-search drift, region drift, own-brand attribution
//       pending (texts in the .cpp, asserted by the tests).
// ValueError "记录不存在或不属于当前项目" when the job row is gone; the JSON
// reader's ValueError for malformed claims or snapshot; the errors of
// exact_interval. Reads only, on the caller's connection.
std::pair<Json, std::string> stats(db::Conn& c, const Json& plan, const Json& quote);

// Appends one row to the check history of `plan` (a mapping with job and
// issued): rounds = issued, at = db::now(), the decision word, reason and
// the observation's compact JSON ("{}" when it is null or empty). Needs a
// write transaction.
void record_check(db::Conn& c, const Json& plan, const std::string& decision, const std::string& reason,
                  const Json& observation);

// The batch decision of the automatic plan of `job`: false (nothing
// written) when the plan is not automatic and "running", its job is paused,
// or the batch is not settled; otherwise writes one check row and the plan
// and returns true:
//   a problem of stats      -> "review", the problem, observation {}
//   half-width (upper - lower) * 50 <= tolerance
//                           -> "complete", "我方品牌提及率已达到预设区间半宽"
//   issued >= maximum       -> "complete", "已达到最大轮数，仍未达到预设精度"
//   no cap, or spent + reservePerRound * (next checkpoint - issued) above
//   cap + 1e-12             -> "complete", "剩余预算不足以安排下一整批"
//   else "continue": add_rounds queues issued+1 .. the next checkpoint with
//   the first sample's config, from max(last due + gap minutes, now); the
//   plan's issued and the job's count and rounds become that checkpoint,
//   reason "已安排下一批采样".
// Errors (a missing job_limit row, malformed or incomplete summary, no
// checkpoint after issued, those of stats, database errors) pass through
// and the caller's transaction rolls all of it back. Needs the caller's
// write transaction (the follow-up thread's).
bool next_action(db::Conn& c, std::int64_t job);

// Logged when a plan's decision or a whole pass fails.
inline constexpr const char* BATCH_CHECK_FAILED = "定向加测批次检查失败";
// How long a plan whose decision failed is passed over, in seconds.
inline constexpr std::int64_t SET_ASIDE_SECONDS = 300;

// One pass of the background advance: reads up to `limit` candidates in
// one read transaction (automatic "running" plans, job not paused, no
// sample queued or running, no judge task pending, not set aside), lowest
// job first, then runs next_action for each in a write transaction of its
// own. A decision that fails rolls back that plan only: it is logged
// (BATCH_CHECK_FAILED), set aside for SET_ASIDE_SECONDS (in memory, by the
// replaceable clock) and the pass goes on. Returns the number of decisions
// written. Errors of the candidate read pass through. Follow-up thread (and
// tests) only.
std::int64_t advance(std::int64_t limit = 8);

// The body of the zelkor-followup thread: advance() at once and then about
// every 2 s until `stop` is set; a failing pass is logged
// (BATCH_CHECK_FAILED) and the loop goes on. The wait ends early when
// `stop` is set.
void service(StopEvent& stop);

// Test hook: forgets the plans set aside.
void reset_for_test();

// ------------------------------------------------------------- job rows --

// Adds the plan of each follow-up job to its row of the workspace's job
// list, in place, under "followup": {source (the summary's description of
// the source sample), issued, maximum, automatic (bool), status, reason,
// observation, checkpoints, tolerance, history}; history holds the plan's
// checks {rounds, at, decision, reason, observation} in ascending rounds.
// Rows without a plan get no key. Rows are matched by "id" (the later of
// two rows with one id). Two queries per 200 distinct ids, none for an
// empty list. Returns `jobs`. Reads only, inside the caller's transaction;
// a malformed stored JSON text raises the reader's ValueError.
Json& decorate_jobs(db::Conn& c, Json& jobs);

}  // namespace tav::followup
