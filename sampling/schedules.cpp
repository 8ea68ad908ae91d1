// Schedules: the repeat settings of a plan, the schedule row a launched
// repeating plan leaves, the pause and resume action, and the pass of the
// `schedule` thread that starts one job per due period through the plan
// module's save operation.
#include <exception>
#include <limits>

#include "base/log.h"
#include "base/request.h"
#include "base/text.h"
#include "sampling/editions.h"
#include "sampling/plan.h"

namespace tav::editions {
namespace {

constexpr std::int64_t DAY = 86400;
constexpr std::int64_t WIDE_LOW = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t WIDE_HIGH = std::numeric_limits<std::int64_t>::max();
constexpr const char* KEPT_KEYS[] = {"p", "name", "questions", "edition", "groups", "rounds", "gap", "budget", "env"};

// Floor division for the period grid (times before the grid's origin too).
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The rounds a plan object asks for: its "rounds" as an integer, 1 when absent.
std::int64_t rounds_of(const Json& d) {
  return request::has(d, "rounds") ? db::num(d.at("rounds"), WIDE_LOW, WIDE_HIGH) : 1;
}

// The plan module's save, bound here in the .cpp so that the two modules'
// contracts do not include each other (plans register schedules, the pass
// saves plans).
Json plan_module_save(db::Conn& c, const Json& plan, std::int64_t offset) {
  return plan::save_plan(c, plan, true, offset);
}

// The message of a refused start as the schedule row keeps it.
std::string refusal_text(const std::exception& e) { return text::slice(e.what(), 0, ERROR_LIMIT); }

// Handles due schedule `id` in its own write transaction; nothing when the
// row is no longer due (paused or handled since the candidates were read).
void handle(std::int64_t id, std::int64_t clock, const SavePlan& save) {
  db::db(true, [&](db::Conn& c) {
    auto found = c.execute("SELECT * FROM schedule WHERE id=? AND paused=0 AND next_due<=?", {id, clock}).fetchone();
    if (!found) return;
    const Json& s = *found;
    auto period_value = json::as_int(s["period"]);
    auto next_due = json::as_int(s["next_due"]);
    if (!period_value || *period_value <= 0 || !next_due) {
      // Only registration writes these columns; a row it did not write is
      // paused rather than divided by.
      c.execute("UPDATE schedule SET paused=1,error=? WHERE id=?", {"周期计划的周期无效", id});
      return;
    }
    std::int64_t period = *period_value;
    std::int64_t slot = *next_due + floor_div(clock - *next_due, period) * period;

    if (c.execute("SELECT 1 FROM sample WHERE job=? AND state IN ('running','queued') LIMIT 1", {s["last_job"]})
            .next()) {
      c.execute("UPDATE schedule SET next_due=? WHERE id=?", {slot + period, id});
      return;
    }

    c.execute("SAVEPOINT scheduled_batch");
    try {
      Json plan = json::parse(s["template"].get<std::string>());
      if (!plan.is_object()) throw TypeError("周期计划模板不是对象");
      plan["token"] = "period-" + std::to_string(id) + "-" + std::to_string(slot);
      plan["start"] = clock;
      std::int64_t rounds = rounds_of(plan);
      Json job = save(c, plan, s["offset"].get<std::int64_t>());
      c.execute("UPDATE schedule SET next_due=?,offset=offset+?,last_job=?,error='' WHERE id=?",
                {slot + period, rounds, json::need(job, "id"), id});
    } catch (const db::OperationalError&) {
      throw;  // the transaction rolls back and the pass ends
    } catch (const std::exception& e) {
      c.execute("ROLLBACK TO scheduled_batch");
      c.execute("UPDATE schedule SET paused=1,error=? WHERE id=?", {refusal_text(e), id});
    }
    c.execute("RELEASE scheduled_batch");
  });
}

}  // namespace

std::int64_t schedule_options(const Json& d) {
  const Json& raw = json::get(d, "repeat_days");
  std::int64_t days = db::num(json::truthy(raw) ? raw : Json(0), 0, 365);
  if (days > 0) {
    std::int64_t rounds = db::num(request::value_or(d, "rounds", Json(1)), 1, 100);
    std::int64_t gap = db::num(request::value_or(d, "gap", Json(0)), 0, 525600);
    if ((rounds - 1) * gap >= days * 1440) throw ValueError(BATCH_TOO_LONG);
  }
  return days * DAY;
}

void register_schedule(db::Conn& c, const Json& d, std::int64_t job, std::int64_t period, std::int64_t first) {
  if (period == 0) return;
  Json tmpl = Json::object();
  for (const char* key : KEPT_KEYS)
    if (request::has(d, key)) tmpl[key] = d.at(key);
  c.execute("INSERT INTO schedule(p,template,token,period,next_due,offset,last_job) VALUES(?,?,?,?,?,?,?)",
            {request::need(d, "p"), db::dump(tmpl), request::need(d, "token"), period, first + period, rounds_of(d),
             job});
}

Json control(const Json& d) {
  const Json& p = request::checked_id(request::need(d, "p"));
  const Json& id = request::checked_id(request::need(d, "id"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    Json s = db::one(c, "SELECT * FROM schedule WHERE id=? AND p=?", {id, p});
    const Json& action = json::get(d, "action");
    if (action != "pause" && action != "resume") throw ValueError(BAD_ACTION);
    bool pause = action == "pause";
    std::int64_t due = s["next_due"].get<std::int64_t>();
    std::int64_t period = s["period"].get<std::int64_t>();
    std::int64_t now = db::now();
    if (!pause && s["paused"] != 0 && due < now && period > 0) due += (floor_div(now - due, period) + 1) * period;
    c.execute("UPDATE schedule SET paused=?,next_due=?,error='' WHERE id=?", {pause ? 1 : 0, due, s["id"]});
    return Json{{"ok", true}};
  });
}

void dispatch(std::optional<std::int64_t> clock, const SavePlan& save) {
  SavePlan bound = save ? save : SavePlan(plan_module_save);
  std::int64_t at = clock ? *clock : db::now();
  Json due = db::db(false, [&](db::Conn& c) {
    return db::rows(c, "SELECT id FROM schedule WHERE paused=0 AND next_due<=? ORDER BY next_due,id LIMIT ?",
                    {at, PASS_LIMIT});
  });
  for (const auto& row : due) handle(row["id"].get<std::int64_t>(), at, bound);
}

void loop(StopEvent& stop) {
  while (!stop.is_set()) {
    try {
      dispatch();
    } catch (const std::exception& e) {
      log::error("zelkor", std::string(PASS_FAILED) + "\n" + e.what());
    }
    stop.wait(PASS_INTERVAL);
  }
}

}  // namespace tav::editions
