// tav::queue — the sampling queue and judging. The database rows are the
// queue: the sampling pool claims due samples connection by connection
// (acquire) and asks each once (process); the judging pool claims judge
// tasks, one judge call per judge connection in flight (take_judge), and
// runs the judging call (run_judge, annotate). The actions control, paste,
// review and judge run on the server's connection threads.
//
// Threads: service and judge_service run on the server's background threads
// "zelkor-sampling" and "zelkor-judge" until the shared stop event is set;
// their work runs on executor threads named "zelkor-worker-<n>". Claims run
// only on the pool's loop thread. Nothing is shared in memory: each unit of
// work opens its own connection per transaction (writes BEGIN IMMEDIATE),
// and no transaction is open while a model answers. Work that meets the
// stop signal (meter::Stopping) writes nothing more and leaves its rows for
// the start-up recovery. Logs go under LOG_NAME and carry error kinds and
// messages, never keys or answer texts.
#pragma once
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/stop_event.h"
#include "models/providers.h"
#include "store/db.h"

namespace tav::queue {

inline constexpr const char* LOG_NAME = "zelkor.queue";

// ------------------------------------------------------------------ pools --

// A claimed unit of work; empty when there is nothing to do.
using Task = std::any;
using Take = std::function<Task()>;
using Work = std::function<void(Task& task, StopEvent& stop)>;

inline constexpr std::size_t SAMPLING_THREADS = 8;
inline constexpr std::size_t JUDGE_THREADS = 2;
inline constexpr double IDLE_WAIT = 0.25;        // seconds between claims when idle or full
inline constexpr double CLAIM_ERROR_WAIT = 1.0;  // after a claim raised
inline constexpr double DRAIN_WAIT = 1.0;        // for work in flight after the stop

// The pool loop: until `stop` is set, claims one task per iteration while
// fewer than `limit` are in flight and hands it to `work` on an executor of
// `limit` threads named "zelkor-worker-<n>"; waits at most IDLE_WAIT when
// full or when `take` gave nothing (a task of the pool ending, or the stop,
// ends the wait at once; see `retry` below), CLAIM_ERROR_WAIT (logging "无法领取后台任务")
// when it raised. `work` ending by meter::Stopping is quiet; any other error
// logs "后台任务处理失败". On the way out the executor drops unstarted tasks
// and the loop waits at most DRAIN_WAIT for running ones. An error escaping
// the loop itself is raised after that shutdown.
void workers(StopEvent& stop, const Take& take, const Work& work, std::size_t limit);
// The same loop with another longest wait (tests), and `retry`, asked after
// a claim that gave nothing: when the claim function knows that no claim
// can succeed for some seconds, whatever tasks end meanwhile, those
// seconds. The loop then waits that long (at most the longest wait) for
// the stop alone; otherwise as above.
using Retry = std::function<std::optional<double>()>;
void workers(StopEvent& stop, const Take& take, const Work& work, std::size_t limit, double idle_wait,
             const Retry& retry = {});

// The sampling pool: workers(stop, acquire, process, SAMPLING_THREADS).
void service(StopEvent& stop);
// The judging pool: workers(stop, take, work, JUDGE_THREADS), where take
// is take_judge's claim, except that a claim whose first task has no judge
// connection hands a worker sweep_judgeless instead, and passes such tasks
// over while that sweep runs.
void judge_service(StopEvent& stop);

// ---------------------------------------------------------------- claiming --

// One claimed sample: the sample row as the claim read it (state still
// "queued"), the connection's row as the write pass read it, and the ids of
// the attempt and cost ticket the claim opened.
struct SamplingTask {
  Json sample;
  Json account;
  std::int64_t attempt = 0;
  std::int64_t ticket = 0;
};

// Claims at most one due sample. A read pass looks for a connection (not
// paused, out of back-off, with a queued due sample of an unpaused job of a
// non-demo project) that passes its call interval and concurrency now; only
// then a write transaction walks every unpaused connection by last_call, id
// and, inside the savepoint "acquire_account", runs acquire_for_account,
// undoing a connection whose claim raised (warning "跳过领取异常的模型连接
// id=<id>"; the read pass warns "跳过配置异常的模型连接 id=<id>"). nullopt when
// nothing can be claimed; writes of refusals (paused jobs) are committed.
// First writes the endings kept in memory (write_kept) and claims nothing
// while one still waits: no new paid call while an answer is unstored.
// Raises the errors of the queries and transactions themselves. Loop thread
// of the sampling pool only.
// When nothing was claimed because every connection with due work is held
// by its call interval alone, sets `*quiet_for` to the seconds until the
// first of them passes it: no ending call can make a claim succeed sooner.
std::optional<SamplingTask> acquire(std::optional<double>* quiet_for = nullptr);

// The admission of one connection inside the write pass: call interval
// (last_call + interval > ts refuses; equal admits), open tickets against
// limits.concurrency, the earliest due sample (due, id), the follow-up route
// guard, the prompt length (config.promptLength of a follow-up sample, else
// the question's code points), tokens per minute, the budget reservation;
// then last_call = ts, the sample "running" with error '', a "running"
// attempt. nullopt when refused (the guard's and the reservation's writes
// stay). `ts`: seconds with fraction. Errors reach the caller.
std::optional<SamplingTask> acquire_for_account(db::Conn& c, const Json& acc, double ts);

// ------------------------------------------------------------ the attempt --

inline constexpr std::size_t ERROR_LIMIT = 600;       // code points
inline constexpr std::size_t PARTIAL_LIMIT = 200000;  // code points
inline constexpr std::size_t REQUEST_ID_LIMIT = 512;  // code points
inline constexpr const char* CONTENT_FAULT = "接口返回内容异常，请检查连接";
inline constexpr const char* ROUTE_CHANGED = "模型连接已变更，请重新发起采样";
inline constexpr const char* INTERRUPTED_SENT = "采样处理中断，结果待核对";
inline constexpr const char* INTERRUPTED_UNSENT = "采样任务准备或落库异常";
// Writes of one ending while another writer keeps the database busy (each
// waits the storage core's busy time-out).
inline constexpr int STORE_TRIES = 3;

// One attempt of one claimed sample: re-checks the job (a paused job hands
// the claim back: attempt and ticket deleted, sample queued), asks the
// connection once with no transaction open, and stores in one transaction
// either the answer (done / no_answer with evidence, payload, settled
// ticket, receipt, judge task when it has claims and judging is on,
// failures 0) or the failure (no_answer for a refusal, uncertain, failed;
// error cut to ERROR_LIMIT, partial text to PARTIAL_LIMIT, counted against
// the connection once the request was sent). A sample whose frozen
// connection (id, kind, base) differs from the live row is not sent:
// failed with ROUTE_CHANGED, not counted. A failure after an answer arrived
// keeps the answer text in the sample's answer and the receipt. An ending
// that could not be stored is reconciled (uncertain once sent, else
// failed) and the error is raised again; a reconciliation after an answer
// arrived keeps its text, request id and provider usage. A busy database is
// waited for again (STORE_TRIES writes, also for the job check) rather than
// ending the attempt; an
// ending the database cannot take at all (busy, full, read-only, failing
// I/O) is kept in memory for write_kept and the error raised. Raises
// meter::Stopping at the stop check points, writing nothing. Pool threads.
void process(const SamplingTask& task, StopEvent* stop);

// Writes the endings that process kept in memory for the current database,
// oldest first, each from the stage it stopped at, in its own write
// transaction; stops at the first the database still cannot take. True when
// none is left waiting. Never raises (a lost ending is logged as
// "清理异常采样状态失败 sample=<id>"). Kept endings do not outlive the process:
// the next start reconciles their rows like any other left running.
bool write_kept();

// ------------------------------------------------------------ judge tasks --

inline constexpr double JUDGE_RETRY_DELAY = 15.0;  // seconds, failed queued task of the action
inline constexpr double JUDGE_YIELD_DELAY = 2.0;   // seconds, labels overtaken by a review
inline constexpr std::size_t JUDGE_ERROR_LIMIT = 300;
inline constexpr const char* JUDGE_UNFINISHED = "判定未完成";
inline constexpr const char* JUDGE_STATE_CHANGED = "判定任务状态已变更";
inline constexpr const char* JUDGE_OVERTAKEN = "人工复核或重识别已优先保留";
inline constexpr const char* JUDGE_BAD_FORMAT = "判定输出格式错误，已保留待核对";
inline constexpr const char* JUDGE_NO_EVIDENCE = "判定模型未给出可核实的原句";
inline constexpr const char* JUDGE_MISSING_ENTITY = "判定对象不在目录快照中，请重新识别";
inline constexpr const char* JUDGE_BUSY = "该回答正在判定，请稍后查看";

// Claims the oldest due queued judge task whose judge connection (follow-up
// judge, else the job's judgePolicy connection when the key is present,
// else the project's judge) has no task claimed or sent and is not paused,
// of an unpaused job: {sample, p}, or nullopt. The write transaction is
// opened only when a read pass found one. The judge connection is the
// task's stored judge_task.judge (kept by the schema's triggers; null when
// the sample's or job's configuration is no JSON, so such a task is claimed
// like one without a judge, logged once, and fails on its own when run);
// a poll costs a few index steps per distinct judge connection, whatever
// the number of queued tasks. Loop thread of the judging pool.
std::optional<Json> take_judge();

// run_judge(task, stop, true). Pool threads.
Json auto_judge(const Json& task, StopEvent* stop);

// A task without a judge connection is mostly one its judging call refuses
// before any call (no judge, or a frozen policy without one), and a start
// or a judge cleared can leave a year of them queued at once. One at a time
// each would take two write transactions and two new revisions of its
// sample's dashboard row (claimed, then failed), a few dozen log pages. The
// sweep takes them in the claim's order, JUDGELESS_SLICE to a write
// transaction: each is prepared as its judging call would be and, refused,
// ends as that call's failure would end it (failed with the same text, the
// same log line), straight from queued. The first one the call would not
// refuse is claimed and judged (auto_judge) before the sweep goes on past
// it. Between slices the write lock is free and, while a reader keeps more
// than JUDGELESS_LOG_PAGES of the log from being copied back
// (db::log_backlog), the sweep waits, looking every JUDGELESS_LOG_WAIT
// seconds. Returns once a slice finds no more; raises meter::Stopping at
// the stop (a slice cut short rolls back whole), and the database's errors.
inline constexpr std::size_t JUDGELESS_SLICE = 500;
inline constexpr int JUDGELESS_LOG_PAGES = 16384;  // 64 MiB of 4 KiB pages
inline constexpr double JUDGELESS_LOG_WAIT = 0.1;
struct SweepPace {
  std::size_t slice = JUDGELESS_SLICE;
  int log_pages = JUDGELESS_LOG_PAGES;
  double wait = JUDGELESS_LOG_WAIT;
};
void sweep_judgeless(StopEvent& stop, const SweepPace& pace = {});

// Runs annotate for the claimed task `d` ({sample, p}) and records every
// failure on the task: RateLimited re-queues it (due now + delay) and
// returns {updated: 0, queued: true}; another error ends it uncertain or
// failed with its text (first JUDGE_ERROR_LIMIT code points, or
// JUDGE_UNFINISHED), except that with `was_queued` a task still claimed goes
// back to queued, due now + JUDGE_RETRY_DELAY. Automatic runs then return
// null (logging "模型判定失败" for errors other than ValueError and
// ProviderError); others raise the error again. Stopping passes through
// and leaves the task as it is.
Json run_judge(const Json& d, StopEvent* stop, bool automatic, bool was_queued = false);

// The judging call of one done sample (see judge.cpp for the steps): the
// open claims (not "人工复核", with an entity, not ignored) are sent once to
// the judge connection through meter::auxiliary (kind "模型判定", deferred
// when `automatic`, the task moved claimed -> sent in the reservation),
// the verified labels merged with an audit row unless the body, snapshot or
// claim changed meanwhile, the task ended and the payload rebuilt. Returns
// {updated: n} or {updated: 0, queued, changed: true}. Raises the value
// errors of get_context and judge settings, JUDGE_MISSING_ENTITY (before
// any call), the meter's refusals, RateLimited, Stopping, the call's
// ProviderError, JUDGE_BAD_FORMAT and JUDGE_NO_EVIDENCE.
Json annotate(const Json& d, StopEvent* stop, bool automatic);

// The judge prompt of a judge material object {"正文", "目标"}: one first
// line of fixed instructions, a line feed, the material's storage form.
std::string judge_prompt(const Json& material);

// ----------------------------------------------------------------- actions --

// Action "judge": claims the sample's judge task in a write transaction
// (refusing JUDGE_BUSY while claimed or sent) and runs run_judge(d, stop,
// false, was the task queued) on the calling thread.
Json judge(const Json& d, StopEvent* stop = nullptr);

// Action "review": ignores or confirms one claim of a done sample against
// the revision the client saw; adds one audit row "人工复核" and may teach
// the chosen entity an alias. Returns {"ok": true}.
Json review(const Json& d);

// Action "control": "unblock", "budget", "pause", "resume", "retry",
// "retry_uncertain". Returns {"ok": true}. The connection of "unblock" is
// an id as db::num reads it in [1, request::MAX_ID], a boolean refused with
// "数字格式无效".
Json control(const Json& d);

// Action "paste": stores (or previews) an answer read on a web page as a
// job of its own with one "web" sample. Returns {body, refs, claims}
// (preview), {id} (saved or token already used) or {duplicate}.
Json paste(const Json& d);

// --------------------------------------------------------------- context --

// The done sample d.sample of the writable project d.p: every sample column
// as stored, snapshot (its re-identification profile, else the job's
// snapshot, as JSON text) and p. Value errors "记录不存在或不属于当前项目" and
// the demo refusal; KeyError for a missing p or sample. Reads only, on the
// caller's transaction.
Json get_context(db::Conn& c, const Json& d);

// -------------------------------------------------------------- test seam --
namespace detail {
// Replaces the model call of sampling attempts and judging calls (tests);
// an empty function restores adapters::ask.
using AskFn = std::function<providers::Answer(const Json& account, const Json& config, const std::string& question)>;
void set_ask(AskFn fn);
// Runs in paste between the read transaction that reads the answer and the
// write transaction that checks and stores it (tests change rows there);
// an empty function removes it.
void set_paste_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace tav::queue
