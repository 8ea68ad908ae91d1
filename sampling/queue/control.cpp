// The queue control action (see queue.h, control): breaker reset, budget
// cap, pause and resume of a job, and the retry of one API sample, each in
// one write transaction.
#include <cmath>

#include "base/num.h"
#include "base/request.h"
#include "sampling/followup.h"
#include "sampling/queue/queue.h"
#include "sampling/queue/queue_internal.h"

namespace tav::queue {

namespace {

constexpr double BUDGET_MAX = 100000000;
const char* JOB_OF_PROJECT = "SELECT id FROM job WHERE id=? AND p=?";

// The cap a request asks for; every empty value is 0 and true is 1.
double budget_of(const Json& d) {
  const Json& v = json::get(d, "budget");
  std::optional<double> value;
  if (!json::truthy(v)) {
    value = 0.0;
  } else if (v.is_boolean()) {
    value = 1.0;
  } else if (v.is_number()) {
    value = v.get<double>();
  } else if (v.is_string()) {
    value = parse_float(v.get_ref<const std::string&>());
  }
  if (!value || !std::isfinite(*value) || *value < 0 || *value > BUDGET_MAX) throw ValueError("预算金额无效");
  return *value;
}

void retry(db::Conn& c, const Json& d, const char* expected) {
  Json s = db::one(c, "SELECT s.* FROM sample s JOIN job j ON j.id=s.job WHERE s.id=? AND j.p=?",
                   {json::need(d, "sample"), d["p"]});
  if (s["channel"] == "web" || s["state"] != expected) throw ValueError("样本状态已变更，请刷新");
  auto last = c.execute("SELECT id FROM attempt WHERE sample=? ORDER BY id DESC LIMIT 1", {s["id"]}).fetchone();
  if (last) {
    Json info = db::read(s["info"], Json::object());
    const Json& request_id = json::get(info, "request_id");
    const Json& answer = s["answer"];
    c.execute(
        "INSERT OR IGNORE INTO attempt_receipt VALUES(?,NULL,?,?)",
        {(*last)["id"], json::truthy(request_id) ? detail::cut(json::text_form(request_id), REQUEST_ID_LIMIT) : "",
         answer.is_string() ? answer : Json("")});
  }
  c.execute("UPDATE sample SET state='queued',due=?,error='' WHERE id=?", {db::now(), s["id"]});
  followup::freeze_legacy_judges(c, s["job"].get<std::int64_t>());
}

}  // namespace

Json control(const Json& d) {
  // What the request alone decides is checked before the write lock is
  // waited for: the operation, every id it gives and the budget amount.
  const Json& action = json::get(d, "action");
  static const Json OPERATIONS = {"unblock", "budget", "pause", "resume", "retry", "retry_uncertain"};
  if (!request::contains(OPERATIONS, action)) throw ValueError("未知操作");
  const Json& p = request::checked_id(json::need(d, "p"));
  for (const char* key : {"account", "job", "sample"}) request::checked_id(json::get(d, key));
  const std::int64_t account = action == "unblock" ? request::id(json::need(d, "account")) : 0;
  const double cap = action == "budget" ? budget_of(d) : 0.0;
  db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    if (action == "unblock") {
      c.execute("UPDATE account SET paused=0,failures=0,not_before=0 WHERE id=?", {account});
      c.execute("INSERT OR REPLACE INTO breaker_reset SELECT ?,coalesce(max(id),0) FROM request_cost WHERE account=?",
                {account, account});
    } else if (action == "budget") {
      Json job = db::one(c, JOB_OF_PROJECT, {json::need(d, "job"), d["p"]})["id"];
      followup::validate_cap(c, job.get<std::int64_t>(), cap);
      c.execute("INSERT OR REPLACE INTO job_limit(job,cap) VALUES(?,?)", {job, cap});
    } else if (action == "pause" || action == "resume") {
      Json job = db::one(c, JOB_OF_PROJECT, {json::need(d, "job"), d["p"]})["id"];
      c.execute("DELETE FROM job_pause_reason WHERE job=?", {job});
      c.execute("UPDATE job SET paused=? WHERE id=?", {action == "pause" ? 1 : 0, job});
    } else {
      retry(c, d, action == "retry" ? "failed" : "uncertain");
    }
  });
  return Json{{"ok", true}};
}

}  // namespace tav::queue
