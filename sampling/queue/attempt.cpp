// One attempt of one claimed sample (see queue.h, process): a short
// transaction that re-checks the job, the model request with no transaction
// open, and one transaction that stores every effect of the answer or of
// the failure. What could not be stored is reconciled before the error
// leaves; a paid answer's text, request id and usage stay with every
// ending. A database busy with another writer is waited for again, and one
// that cannot take a write at all leaves the ending in memory for the
// pool's next pass (write_kept).
#include <deque>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "analysis/evidence.h"
#include "analysis/observation.h"
#include "base/log.h"
#include "base/text.h"
#include "metering/meter.h"
#include "sampling/followup.h"
#include "sampling/queue/queue.h"
#include "sampling/queue/queue_internal.h"
#include "store/disk_full.h"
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
    // The model a refusal names is stored like a model id, cut to its length.
    if (const Json& model = json::get(f.details, "actual"); model.is_string()) {
      std::string kept = detail::cut(model.get_ref<const std::string&>(), providers::MODEL_LIMIT);
      f.details["actual"] = std::move(kept);
    }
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

// The classified answer with its evidence, ready to store.
struct Stored {
  std::string state;  // done or no_answer
  std::string body, refs = "[]", claims = "[]";
  bool known = false, claimed = false;
  evidence::Parsed ev;  // kept whole: the dashboard summary is made from it
  Json info, usage;
  dashboard::Prepared payload;  // built before the storing transaction, which checks it
};

// The sample's payload built with no write lock held, as the storing
// transaction would build it; none when the database cannot be read.
dashboard::Prepared prepare_payload(std::int64_t sid, const Received& out, const Stored& st, Json snapshot) {
  const dashboard::Answered answered{st.state, db::now(),          out.model, st.claims, st.refs,
                                     st.body,  db::dump(st.info), st.known,  std::move(snapshot)};
  try {
    return db::db(false, [&](db::Conn& c) {
      return dashboard::prepare(c, sid, answered, st.state == "done" ? &st.ev : nullptr);
    });
  } catch (const std::exception&) {
    dashboard::Prepared none;
    none.sid = sid;
    return none;
  }
}

// How one attempt is ended in the database. Its stages are tried in this
// order until one is written: the answer with all it brings (ANSWER), the
// failure (FAILURE), the reconciliation that keeps a paid answer's text,
// request id and usage (KEEP), the bare reconciliation (RECONCILE). A stage
// whose write fails for a reason of its own hands over to the next one; a
// database that cannot take a write at all leaves the stage as it is. An
// attempt whose preparation met a busy database, before anything was sent,
// only hands its sample back to the queue (REQUEUE; the reconciliation
// when that fails for a reason of its own).
struct Ending {
  enum Stage { ANSWER, FAILURE, KEEP, RECONCILE, REQUEUE };
  Stage stage = RECONCILE;
  SamplingTask task;
  bool dispatched = false;
  Json cfg = Json::object();
  Json job;  // p and config, for the judge policy
  std::optional<Received> out;
  std::optional<Stored> stored;  // ANSWER
  Failure failure;               // FAILURE and KEEP

  Json sid() const { return json::get(task.sample, "id"); }

  // After the write of the current stage failed with `error`.
  void advance(std::exception_ptr error) {
    if (stage == ANSWER) {
      failure = failure_of(error, out);
      stage = FAILURE;
    } else if (stage == FAILURE) {
      stage = out ? KEEP : RECONCILE;
    } else {
      stage = RECONCILE;
    }
  }
};

void store_answer(db::Conn& c, const Ending& e, StopEvent* stop) {
  const Received& out = *e.out;
  const Stored& a = *e.stored;
  const Json sid = e.sid();
  meter::check_stop(stop);
  c.execute("UPDATE sample SET state=?,at=?,actual=?,answer=?,body=?,refs=?,known=?,claims=?,info=? WHERE id=?",
            {a.state, db::now(), out.model, out.text, a.body, a.refs, a.known ? 1 : 0, a.claims, db::dump(a.info),
             sid});
  if (a.claimed && followup::judge_enabled(c, e.cfg, e.job["p"].get<std::int64_t>(), *db::read_kept(e.job["config"]))) {
    c.execute("INSERT OR IGNORE INTO judge_task(sample,state) VALUES(?,'queued')", {sid});
  }
  dashboard::save(c, a.payload, a.state == "done" ? &a.ev : nullptr);
  meter::finish(c, e.task.ticket, e.cfg, a.usage, "done");
  c.execute("INSERT INTO attempt_receipt VALUES(?,?,?,?)",
            {e.task.attempt, e.task.ticket, request_id_of(out.details), ""});
  c.execute("UPDATE attempt SET state=?,ended=? WHERE id=?", {a.state, db::now(), e.task.attempt});
  c.execute("UPDATE account SET failures=0 WHERE id=?", {json::get(e.task.account, "id")});
}

void store_failure(db::Conn& c, const Ending& e, StopEvent* stop) {
  const Failure& f = e.failure;
  const Json sid = e.sid();
  const Json& a = e.task.account;
  bool refused = json::get(f.details, "outcome") == "refusal";
  std::string state = refused ? "no_answer" : f.uncertain ? "uncertain" : "failed";
  std::string message = detail::cut(f.message, ERROR_LIMIT);
  std::string partial = detail::cut(f.partial, PARTIAL_LIMIT);
  meter::check_stop(stop);
  c.execute("UPDATE sample SET state=?,at=?,error=?,answer=?,info=? WHERE id=?",
            {state, db::now(), message, partial, db::dump(f.details), sid});
  if (refused) {
    const Json& actual = json::get(f.details, "actual");
    c.execute("UPDATE sample SET actual=?,body=answer,known=0,claims='[]',refs='[]' WHERE id=?",
              {json::truthy(actual) ? detail::cut(json::text_form(actual), providers::MODEL_LIMIT) : std::string(),
               sid});
    dashboard::save(c, {sid.get<std::int64_t>()});
  }
  meter::finish(c, e.task.ticket, e.cfg, f.usage, refused ? "done" : state);
  c.execute("INSERT INTO attempt_receipt VALUES(?,?,?,?)", {e.task.attempt, e.task.ticket, f.request_id, partial});
  c.execute("UPDATE attempt SET state=?,ended=?,detail=? WHERE id=?", {state, db::now(), message, e.task.attempt});
  if (refused) {
    c.execute("UPDATE account SET failures=0 WHERE id=?", {json::get(a, "id")});
  } else if (e.dispatched) {
    meter::failure(c, json::get(a, "id").get<std::int64_t>(), db::read(json::get(a, "limits")), f.status, f.delay);
  }
}

// The interrupted attempt turned uncertain (sent) or failed (not sent),
// touching only rows still running; with `keep`, the paid answer's text,
// request id and provider usage stay with it.
void reconcile(db::Conn& c, const Ending& e, bool keep) {
  const char* fallback = e.dispatched ? "uncertain" : "failed";
  const char* detail = e.dispatched ? INTERRUPTED_SENT : INTERRUPTED_UNSENT;
  std::int64_t ts = db::now();
  c.execute(
      "UPDATE sample SET state=?,at=coalesce(at,?),error=CASE WHEN error='' THEN ? ELSE error END "
      "WHERE id=? AND state='running'",
      {fallback, ts, detail, e.sid()});
  c.execute(
      "UPDATE attempt SET state=?,ended=coalesce(ended,?),detail=CASE WHEN detail='' THEN ? ELSE detail END "
      "WHERE id=? AND state='running'",
      {fallback, ts, detail, e.task.attempt});
  if (!keep) {
    c.execute("UPDATE request_cost SET state=? WHERE id=? AND state='running'", {fallback, e.task.ticket});
    return;
  }
  // The usage as the provider reported it: settling it may be what failed.
  const Json& usage = providers::mapping(json::get(e.failure.usage, "usage"));
  c.execute("UPDATE request_cost SET state=?,usage=? WHERE id=? AND state='running'",
            {fallback, db::dump(usage), e.task.ticket});
  std::string partial = detail::cut(e.failure.partial, PARTIAL_LIMIT);
  c.execute("UPDATE sample SET answer=? WHERE id=? AND answer=''", {partial, e.sid()});
  c.execute("INSERT OR IGNORE INTO attempt_receipt VALUES(?,?,?,?)",
            {e.task.attempt, e.task.ticket, e.failure.request_id, partial});
}

// The claim undone: the sample queued again as if it had not been claimed.
// Only a sample still running is touched (a stop's reconciliation at the
// next start may have ended it meanwhile).
void hand_back(db::Conn& c, const Ending& e) {
  if (!c.execute("UPDATE sample SET state='queued' WHERE id=? AND state='running'", {e.sid()}).rowcount()) return;
  c.execute("DELETE FROM request_profile WHERE ticket=?", {e.task.ticket});
  c.execute("DELETE FROM request_cost WHERE id=?", {e.task.ticket});
  c.execute("DELETE FROM attempt WHERE id=?", {e.task.attempt});
}

void write(db::Conn& c, const Ending& e, StopEvent* stop) {
  switch (e.stage) {
    case Ending::REQUEUE: return hand_back(c, e);
    case Ending::ANSWER: return store_answer(c, e, stop);
    case Ending::FAILURE: return store_failure(c, e, stop);
    case Ending::KEEP: return reconcile(c, e, true);
    case Ending::RECONCILE: return reconcile(c, e, false);
  }
}

int primary_code(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const db::OperationalError& e) {
    return e.code & 0xFF;
  } catch (...) {
    return 0;
  }
}

// Another writer holds the lock: waiting again may succeed.
bool busy(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return db::busy(e);
  } catch (...) {
    return false;
  }
}

// The database cannot take any write now (locked, full, read-only, failing
// I/O): no later stage could be written either, so the stage is kept.
bool unwritable(std::exception_ptr error) {
  switch (primary_code(error)) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

// `run()`, run again while another writer keeps the database busy: at most
// `tries` runs, the stop checked between them.
template <class F>
auto again_while_busy(StopEvent* stop, int tries, F&& run) -> decltype(run()) {
  for (int n = 1;; ++n) {
    try {
      return run();
    } catch (const db::OperationalError&) {
      if (n >= tries || !busy(std::current_exception())) throw;
    }
    meter::check_stop(stop);
  }
}

enum class Result {
  ENDED,       // the answer or the failure is stored
  RECONCILED,  // only a reconciliation is stored
  UNWRITTEN,   // the database cannot take the write: the ending is kept
  LOST,        // not even the reconciliation could be stored
};

// Writes `e` from its stage on, each stage in one write transaction tried
// up to `tries` times while the database is busy. `error` ends as the error
// the attempt raises when it is not ENDED: the last error of the answer or
// failure write, else the one it held, else the last write's. Raises only
// meter::Stopping.
Result settle(Ending& e, StopEvent* stop, int tries, std::exception_ptr& error) {
  for (;;) {
    std::exception_ptr failed;
    try {
      again_while_busy(stop, tries, [&] { db::db(true, [&](db::Conn& c) { write(c, e, stop); }); });
    } catch (const meter::Stopping&) {
      throw;
    } catch (...) {
      failed = std::current_exception();
    }
    if (!failed) return e.stage <= Ending::FAILURE ? Result::ENDED : Result::RECONCILED;
    if (e.stage <= Ending::FAILURE || !error) error = failed;
    if (unwritable(failed)) return Result::UNWRITTEN;
    if (e.stage == Ending::RECONCILE) {
      const Json id = e.sid();
      log::error(LOG_NAME, "清理异常采样状态失败 sample=" + (id.is_null() ? std::string("None") : json::text_form(id)) +
                               "\n" + detail::describe(failed));
      return Result::LOST;
    }
    e.advance(failed);
  }
}

// Endings the database could not take, kept until a later pass writes them
// (write_kept), each with the database it belongs to. At most one per
// attempt in flight: nothing new is claimed while one waits.
struct Kept {
  std::filesystem::path database;
  Ending ending;
};
std::mutex g_kept_mu;
std::deque<Kept> g_kept;

void keep(Ending e) {
  const Json id = e.sid();
  log::warning(LOG_NAME, "数据库暂不可写，采样结果留待下一轮保存 sample=" + json::text_form(id));
  std::lock_guard<std::mutex> lock(g_kept_mu);
  g_kept.push_back(Kept{db::database_path(), std::move(e)});
}

}  // namespace

bool write_kept() {
  const std::filesystem::path here = db::database_path();
  std::deque<Kept> mine;
  {
    std::lock_guard<std::mutex> lock(g_kept_mu);
    for (auto it = g_kept.begin(); it != g_kept.end();) {
      if (it->database != here) {
        ++it;
        continue;
      }
      mine.push_back(std::move(*it));
      it = g_kept.erase(it);
    }
  }
  while (!mine.empty()) {
    Ending& e = mine.front().ending;
    std::exception_ptr error;
    Result r = settle(e, nullptr, 1, error);
    if (r == Result::UNWRITTEN) break;
    if (r != Result::LOST) log::info(LOG_NAME, "留存的采样结果已保存 sample=" + json::text_form(e.sid()));
    mine.pop_front();
  }
  if (mine.empty()) return true;
  std::lock_guard<std::mutex> lock(g_kept_mu);
  g_kept.insert(g_kept.begin(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
  return false;
}

void process(const SamplingTask& task, StopEvent* stop) {
  const Json& sample = task.sample;
  const Json& a = task.account;
  const Json sid = json::get(sample, "id");
  Ending e;
  e.task = task;
  std::exception_ptr error;
  try {
    // Step 2: the job, and the hand-back of a claim whose job was paused.
    meter::check_stop(stop);
    bool handed_back = again_while_busy(stop, STORE_TRIES, [&] {
      return db::db(true, [&](db::Conn& c) {
        e.job = db::one(c, "SELECT p,snapshot,config,paused FROM job WHERE id=?", {json::get(sample, "job")});
        if (!json::truthy(e.job["paused"])) return false;
        hand_back(c, e);
        return true;
      });
    });
    if (handed_back) return;

    try {
      // Step 3: what the request needs.
      // Parsed once per process while the job's snapshot text stays the same.
      Json snapshot = std::move(e.job["snapshot"]);
      e.job.erase("snapshot");  // an ending kept in memory holds no more than it needs
      const std::shared_ptr<const Json> shared = db::read_shared(snapshot);
      const Json& snap = *shared;
      const std::shared_ptr<const Json> parsed = db::read_kept(json::get(sample, "config"), Json::object());
      e.cfg = parsed->is_object() ? *parsed : Json::object();
      std::string q = question_of(snap, json::get(sample, "q")).get<std::string>();

      // Step 4: the one request. The connection fields frozen with the
      // sample win over the live row, and a frozen route that no longer
      // matches the row is never sent (a key must not follow a changed
      // address).
      const Json& route = json::get(e.cfg, "connection");
      if (!route.is_object()) throw KeyError("connection");
      Json account = a;
      for (const auto& [k, v] : route.items()) account[k] = v;
      if (!followup::same_route(route, a)) throw ValueError(ROUTE_CHANGED);
      meter::check_stop(stop);
      e.dispatched = true;
      providers::Answer answer = detail::ask(account, e.cfg, q);
      meter::check_stop(stop);
      e.out = Received{text::sanitize(answer.text), detail::cut(answer.model, providers::MODEL_LIMIT), answer.net,
                       answer.sources, answer.details.is_object() ? answer.details : Json::object()};
      const Received& out = *e.out;

      // Step 5: classification and evidence.
      std::string outcome = observation::classify(out.text, q);
      Stored st;
      st.state = outcome == "answer" ? "done" : "no_answer";
      // The evidence goes straight from its plain records to the stored
      // texts; no JSON tree is built for them.
      st.body = out.text;
      if (st.state == "done") {
        const Json& complete = json::get(out.details, "sources_complete");
        st.ev = evidence::parse(out.text, q, out.sources, snap, complete.is_null() ? Json(false) : complete);
        st.body = st.ev.body;
        st.refs = evidence::dump(st.ev.links);
        st.claims = evidence::dump(st.ev.claims);
        st.claimed = !st.ev.claims.empty();
        st.known = st.ev.known;
      }
      st.info = with(with(out.details, "outcome", outcome), "net", out.net);
      st.usage = with(with(out.details, "actual", out.model), "net", out.net);
      st.payload = prepare_payload(sid.get<std::int64_t>(), out, st, std::move(snapshot));
      e.stored = std::move(st);
      e.stage = Ending::ANSWER;
    } catch (const meter::Stopping&) {
      throw;
    } catch (...) {
      // Step 7: the failure, to be recorded in one transaction.
      meter::check_stop(stop);
      e.failure = failure_of(std::current_exception(), e.out);
      e.stage = Ending::FAILURE;
    }
  } catch (const meter::Stopping&) {
    throw;
  } catch (...) {
    // The job could not be read or handed back: only reconciled, or, when
    // another writer kept the database busy, queued again.
    error = std::current_exception();
    e.stage = busy(error) ? Ending::REQUEUE : Ending::RECONCILE;
  }

  // Steps 6, 8 and 10. A busy database is waited for again rather than
  // ending the attempt; one that cannot take the write keeps the ending in
  // memory for the pool's next pass, so a paid answer is never dropped.
  Result r = settle(e, stop, STORE_TRIES, error);
  if (r == Result::ENDED) return;
  if (r == Result::RECONCILED && e.stage == Ending::REQUEUE) {
    log::warning(LOG_NAME, std::string(db::DATABASE_BUSY) + "，采样任务已放回队列 sample=" + json::text_form(sid));
    return;
  }
  if (r == Result::UNWRITTEN) keep(std::move(e));
  std::rethrow_exception(error);
}

}  // namespace tav::queue
