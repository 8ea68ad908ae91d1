// One attempt of one claimed sample (see queue.h, process): a short
// transaction that re-checks the job, the model request with no transaction
// open, and one transaction that stores every effect of the answer or of
// the failure. What could not be stored is reconciled before the error
// leaves.
#include <stdexcept>

#include "analysis/evidence.h"
#include "analysis/observation.h"
#include "base/log.h"
#include "base/text.h"
#include "metering/meter.h"
#include "sampling/followup.h"
#include "sampling/queue/queue.h"
#include "sampling/queue/queue_internal.h"
#include "views/dashboard.h"

namespace tav::queue {

namespace {

// A fault that is recorded with CONTENT_FAULT rather than its own text.
struct ContentFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a failed attempt is recorded.
struct Failure {
  std::string message;
  bool uncertain = false;
  std::string partial;
  std::string request_id;
  int status = 0;
  double delay = 0;
  Json details = Json::object();
  Json usage = Json::object();  // handed to the meter's settlement
};

// The answer as received, made safe to store: invalid UTF-8 becomes U+FFFD.
struct Received {
  std::string text;
  std::string model;
  std::string net;
  Json sources;
  Json details;
};

std::string request_id_of(const Json& details) {
  const Json& id = json::get(details, "request_id");
  return json::truthy(id) ? detail::cut(json::text_form(id), REQUEST_ID_LIMIT) : "";
}

// `details` with `key` set: a key it holds keeps its place.
Json with(Json details, const char* key, const Json& value) {
  if (!details.is_object()) details = Json::object();
  details[key] = value;
  return details;
}

Failure failure_of(std::exception_ptr e, const std::optional<Received>& out) {
  Failure f;
  try {
    std::rethrow_exception(e);
  } catch (const providers::ProviderError& pe) {
    f.message = pe.what();
    f.uncertain = pe.uncertain;
    f.partial = pe.partial;
    f.status = pe.status.value_or(0);
    f.delay = pe.retry_after && *pe.retry_after != 0 ? double(*pe.retry_after) : 0.0;
    f.details = pe.details.is_object() ? pe.details : Json::object();
  } catch (const ValueError& ve) {
    f.message = ve.what();
  } catch (...) {
    f.message = CONTENT_FAULT;
  }
  f.usage = f.details;
  f.request_id = request_id_of(f.details);
  if (out) {
    // A paid answer is never lost: its text and request id stay with the
    // failed attempt, and its usage settles the ticket.
    f.partial = out->text;
    if (f.request_id.empty()) f.request_id = request_id_of(out->details);
    f.usage = with(with(out->details, "actual", out->model), "net", out->net);
  }
  return f;
}

const Json& question_of(const Json& snap, const Json& q) {
  const Json& questions = json::get(snap, "questions");
  if (questions.is_array()) {
    for (const auto& entry : questions) {
      if (json::get(entry, "id") == q) {
        const Json& body = json::get(entry, "body");
        if (!body.is_string()) break;
        return body;
      }
    }
  }
  throw ContentFault("question not in the job's snapshot");
}

void reconcile(const Json& sample, std::int64_t attempt, std::int64_t ticket, bool dispatched) {
  const char* fallback = dispatched ? "uncertain" : "failed";
  const char* detail = dispatched ? INTERRUPTED_SENT : INTERRUPTED_UNSENT;
  try {
    db::db(true, [&](db::Conn& c) {
      std::int64_t ts = db::now();
      c.execute(
          "UPDATE sample SET state=?,at=coalesce(at,?),error=CASE WHEN error='' THEN ? ELSE error END "
          "WHERE id=? AND state='running'",
          {fallback, ts, detail, json::get(sample, "id")});
      c.execute(
          "UPDATE attempt SET state=?,ended=coalesce(ended,?),detail=CASE WHEN detail='' THEN ? ELSE detail END "
          "WHERE id=? AND state='running'",
          {fallback, ts, detail, attempt});
      c.execute("UPDATE request_cost SET state=? WHERE id=? AND state='running'", {fallback, ticket});
    });
  } catch (...) {
    const Json& id = json::get(sample, "id");
    log::error(LOG_NAME, "清理异常采样状态失败 sample=" + (id.is_null() ? std::string("None") : json::text_form(id)) +
                             "\n" + detail::describe(std::current_exception()));
  }
}

}  // namespace

void process(const SamplingTask& task, StopEvent* stop) {
  const Json& sample = task.sample;
  const Json& a = task.account;
  const Json sid = json::get(sample, "id");
  bool settled = false, dispatched = false;
  Json cfg = Json::object();
  try {
    // Step 2: the job, and the hand-back of a claim whose job was paused.
    meter::check_stop(stop);
    Json job;
    bool handed_back = db::db(true, [&](db::Conn& c) {
      job = db::one(c, "SELECT p,snapshot,config,paused FROM job WHERE id=?", {json::get(sample, "job")});
      if (!json::truthy(job["paused"])) return false;
      c.execute("DELETE FROM request_profile WHERE ticket=?", {task.ticket});
      c.execute("DELETE FROM request_cost WHERE id=?", {task.ticket});
      c.execute("DELETE FROM attempt WHERE id=?", {task.attempt});
      c.execute("UPDATE sample SET state='queued' WHERE id=?", {sid});
      return true;
    });
    if (handed_back) {
      settled = true;
      return;
    }

    std::optional<Received> out;
    try {
      // Step 3: what the request needs.
      // Parsed once per process while the job's snapshot text stays the same.
      const std::shared_ptr<const Json> shared = db::read_shared(job["snapshot"]);
      const Json& snap = *shared;
      Json parsed = db::read(json::get(sample, "config"), Json::object());
      cfg = parsed.is_object() ? parsed : Json::object();
      std::string q = question_of(snap, json::get(sample, "q")).get<std::string>();

      // Step 4: the one request. The connection fields frozen with the
      // sample win over the live row, and a frozen route that no longer
      // matches the row is never sent (a key must not follow a changed
      // address).
      const Json& route = json::get(cfg, "connection");
      if (!route.is_object()) throw KeyError("connection");
      Json account = a;
      for (const auto& [k, v] : route.items()) account[k] = v;
      if (!followup::same_route(route, a)) throw ValueError(ROUTE_CHANGED);
      meter::check_stop(stop);
      dispatched = true;
      providers::Answer answer = detail::ask(account, cfg, q);
      meter::check_stop(stop);
      out = Received{text::sanitize(answer.text), text::sanitize(answer.model), answer.net, answer.sources,
                     answer.details.is_object() ? answer.details : Json::object()};

      // Step 5: classification and evidence.
      std::string outcome = observation::classify(out->text, q);
      std::string state = outcome == "answer" ? "done" : "no_answer";
      // The evidence goes straight from its plain records to the stored
      // texts; no JSON tree is built for them.
      std::string body = out->text;
      std::string refs = "[]", claims = "[]";
      bool known = false, claimed = false;
      evidence::Parsed ev;  // kept whole: the dashboard summary is made from it
      if (state == "done") {
        const Json& complete = json::get(out->details, "sources_complete");
        ev = evidence::parse(out->text, q, out->sources, snap, complete.is_null() ? Json(false) : complete);
        body = ev.body;
        refs = evidence::dump(ev.links);
        claims = evidence::dump(ev.claims);
        claimed = !ev.claims.empty();
        known = ev.known;
      }
      Json info = with(with(out->details, "outcome", outcome), "net", out->net);
      Json usage = with(with(out->details, "actual", out->model), "net", out->net);

      // Step 6: every effect of the answer in one transaction.
      db::db(true, [&](db::Conn& c) {
        meter::check_stop(stop);
        c.execute("UPDATE sample SET state=?,at=?,actual=?,answer=?,body=?,refs=?,known=?,claims=?,info=? WHERE id=?",
                  {state, db::now(), out->model, out->text, body, refs, known ? 1 : 0, claims, db::dump(info), sid});
        if (claimed && followup::judge_enabled(c, cfg, job["p"].get<std::int64_t>(), db::read(job["config"]))) {
          c.execute("INSERT OR IGNORE INTO judge_task(sample,state) VALUES(?,'queued')", {sid});
        }
        if (state == "done")
          dashboard::save(c, sid.get<std::int64_t>(), ev);
        else
          dashboard::save(c, {sid.get<std::int64_t>()});
        meter::finish(c, task.ticket, cfg, usage, "done");
        c.execute("INSERT INTO attempt_receipt VALUES(?,?,?,?)",
                  {task.attempt, task.ticket, request_id_of(out->details), ""});
        c.execute("UPDATE attempt SET state=?,ended=? WHERE id=?", {state, db::now(), task.attempt});
        c.execute("UPDATE account SET failures=0 WHERE id=?", {json::get(a, "id")});
      });
      settled = true;
      return;
    } catch (const meter::Stopping&) {
      throw;
    } catch (...) {
      // Steps 7 and 8: the failure, recorded in one transaction.
      meter::check_stop(stop);
      Failure f = failure_of(std::current_exception(), out);
      bool refused = json::get(f.details, "outcome") == "refusal";
      std::string state = refused ? "no_answer" : f.uncertain ? "uncertain" : "failed";
      std::string message = detail::cut(f.message, ERROR_LIMIT);
      std::string partial = detail::cut(f.partial, PARTIAL_LIMIT);
      db::db(true, [&](db::Conn& c) {
        meter::check_stop(stop);
        c.execute("UPDATE sample SET state=?,at=?,error=?,answer=?,info=? WHERE id=?",
                  {state, db::now(), message, partial, db::dump(f.details), sid});
        if (refused) {
          const Json& actual = json::get(f.details, "actual");
          c.execute("UPDATE sample SET actual=?,body=answer,known=0,claims='[]',refs='[]' WHERE id=?",
                    {json::truthy(actual) ? text::sanitize(json::text_form(actual)) : std::string(), sid});
          dashboard::save(c, {sid.get<std::int64_t>()});
        }
        meter::finish(c, task.ticket, cfg, f.usage, refused ? "done" : state);
        c.execute("INSERT INTO attempt_receipt VALUES(?,?,?,?)", {task.attempt, task.ticket, f.request_id, partial});
        c.execute("UPDATE attempt SET state=?,ended=?,detail=? WHERE id=?", {state, db::now(), message, task.attempt});
        if (refused) {
          c.execute("UPDATE account SET failures=0 WHERE id=?", {json::get(a, "id")});
        } else if (dispatched) {
          meter::failure(c, json::get(a, "id").get<std::int64_t>(), db::read(json::get(a, "limits")), f.status,
                         f.delay);
        }
      });
      settled = true;
      return;
    }
  } catch (const meter::Stopping&) {
    throw;
  } catch (...) {
    if (!settled) reconcile(sample, task.attempt, task.ticket, dispatched);
    throw;
  }
}

}  // namespace tav::queue
