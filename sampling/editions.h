// tav::editions — published question sets and periodic schedules. An edition
// freezes a named list of question records under a revision number and is
// never changed; a schedule keeps the request of a launched repeating plan
// and starts a new job from it once per period on the `schedule` thread.
// The module's table schema (SCHEMA) is declared in store/schema.h.
//
// Two kinds of functions live here:
// - Workspace actions (`publish` = "edition", `control` = "schedule"): each
//   opens its own write transaction, commits when it returns and rolls back
//   on any error. Request threads call them; any thread may.
// - Operations taking a db::Conn& (`editions`, `scope`, `register_schedule`)
//   run inside the caller's transaction and never begin or end one.
// Errors are ValueError (or KeyError for a missing key) with the user
// message; database errors pass through unchanged.
//
// The plan module calls `schedule_options`, `scope` and `register_schedule`
// while it builds and saves plans, and the schedule pass calls the plan
// module's save operation back; that call is made only from the .cpp side.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "base/json.h"
#include "base/stop_event.h"
#include "store/db.h"

namespace tav::editions {

// ---------------------------------------------------------------- editions --

inline constexpr const char* NONE_CHOSEN = "请至少选择一道题";
inline constexpr const char* FROZEN = "已发布问题集中的问题已固定，更换选题请另存为新版本";

// Action "edition": publishes `d`["questions"] (question ids of project
// `d`["p"]) as the edition `d`["name"]. Returns {"id", "revision"}: the newest
// revision of that name when its frozen text equals the new one (nothing is
// written), else a new row with the next revision (1 for a new name).
// Refusals in check order: db::writable's (missing project, demo project);
// db::text's for the name (limit 100); catalog::check_ids's for the ids
// ("选项过多或格式无效" also for null; an absent list counts as empty);
// NONE_CHOSEN when no id remains. Missing "p": KeyError.
Json publish(const Json& d);

// Every edition of project `p`, newest id first: the row's columns with
// "questions" replaced by the frozen records' ids in published order.
Json editions(db::Conn& c, const Json& p);

// The edition a plan request names, or null when `d`["edition"] is absent or
// falsy: {"id", "name", "revision", "questions" (the frozen records)}. An
// edition of another project or none: db::MISSING. When `d`["questions"] is
// present and not null, its values as a set (compared without conversion:
// the text "12" is not the id 12) must equal the set of frozen ids, else
// ValueError FROZEN; a text or object is compared by its characters or keys
// (and so always differs); a value that cannot form a set (a number, a
// boolean, a list holding a list or object) is refused with FROZEN too.
// Reads only.
Json scope(db::Conn& c, const Json& d);

// --------------------------------------------------------------- schedules --

inline constexpr const char* BATCH_TOO_LONG = "一批采样的最后一轮须在下个周期开始前";
inline constexpr const char* BAD_ACTION = "周期计划操作无效";
inline constexpr const char* PASS_FAILED = "读取周期计划失败";
// The longest failure text a paused schedule keeps, in code points.
inline constexpr std::size_t ERROR_LIMIT = 300;
// Due schedules taken by one pass; the rest wait for the next pass.
inline constexpr int PASS_LIMIT = 50;
// Seconds the schedule thread waits after a pass.
inline constexpr double PASS_INTERVAL = 10.0;

// The repeat period of plan `d` in seconds (0 for a one-off plan):
// "repeat_days" (falsy counts as 0) through db::num in 0..365; when above 0,
// "rounds" (default 1) in 1..100 and "gap" (default 0, minutes) in 0..525600
// must place the batch's last round strictly before the next period, else
// ValueError BATCH_TOO_LONG. Pure.
std::int64_t schedule_options(const Json& d);

// Stores the schedule of launched plan `d` (its "p" and "token" already
// checked by the plan module) in the caller's write transaction: nothing when
// `period` is 0; else one row whose template holds those of "p", "name",
// "questions", "edition", "groups", "rounds", "gap", "budget", "env" that
// `d` has (values as sent, this key order), next_due `first` + `period`,
// offset the integer of "rounds" (1 when absent) and last_job `job`. KeyError
// without "p" or "token"; db::IntegrityError for a second schedule with the
// same project and token. (The design's name `register` is a C++ keyword.)
void register_schedule(db::Conn& c, const Json& d, std::int64_t job, std::int64_t period, std::int64_t first);

// Action "schedule": `d`["action"] "pause" or "resume" on schedule `d`["id"]
// of project `d`["p"]. Pausing sets paused; resuming clears it and, for a
// paused schedule whose next_due has passed, moves next_due to the first
// instant of its period grid strictly after now. Both clear the error.
// Returns {"ok": true}. Refusals in check order: db::writable's, db::MISSING
// for a schedule not of that project, BAD_ACTION. Missing "p"/"id": KeyError.
Json control(const Json& d);

// The plan module's save operation as a pass calls it: the pass's write
// connection, the period's plan object and the schedule's offset (launch is
// always true). Returns the job object whose "id" is the job's id.
using SavePlan = std::function<Json(db::Conn& c, const Json& plan, std::int64_t offset)>;

// One schedule pass at `clock` (whole seconds; now when absent). Takes at most
// PASS_LIMIT unpaused schedules due at `clock` (longest overdue first, then by
// id) and handles each in a write transaction of its own, re-reading its row:
// - the previous job still has a queued or running sample: the period is
//   skipped (next_due moves past `clock` by whole periods);
// - else the template plus "token" "period-<id>-<slot>" and "start" `clock`
//   goes to `save` inside the savepoint scheduled_batch; next_due moves past
//   `clock`, offset grows by the template's "rounds" (1 when absent),
//   last_job becomes the job and error is cleared;
// - a template that is not a JSON object, or any error of the save other than
//   a database error (an IntegrityError included), rolls back to the
//   savepoint and pauses the schedule with the message cut to ERROR_LIMIT
//   code points; next_due stays.
// A database error (busy, I/O) rolls back the schedule at hand and ends the
// pass by raising it; schedules handled before it stay committed.
// `save` absent binds the plan module's save operation.
void dispatch(std::optional<std::int64_t> clock = std::nullopt, const SavePlan& save = {});

// The schedule thread's body: a pass, then a wait of PASS_INTERVAL on `stop`,
// until `stop` is set. A failing pass is logged at error level as PASS_FAILED
// with the error and does not end the loop.
void loop(StopEvent& stop);

}  // namespace tav::editions
