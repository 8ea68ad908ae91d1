// The estimate, launch and stop actions of follow-up plans and the queueing of a
// batch of rounds (see sampling/followup.h). The launch re-prepares the
// plan inside its write transaction, so the quote the user accepted is
// compared against the same state that the inserts see.
#include <string>

#include "base/errors.h"
#include "base/request.h"
#include "sampling/followup.h"

namespace tav::followup {

// Quotes a plan, turns an accepted quote into a job with its first samples, and stops automatic
// plans. estimate and launch both pass the request through options and prepare, and launch inserts
// only when prepare yields the same quote digest again. The job, its budget cap, the plan row and
// the first rounds are written in one transaction. A repeated token returns the stored plan
// instead of creating a second job.
Json estimate(const Json& d) {
  const Json& p = request::checked_id(json::need(d, "p"));
  Json opts = options(d);
  return db::db(false, [&](db::Conn& c) { return prepare(c, p, opts).summary; });
}

// Queues rounds `start` to `end`, both included. The first falls on `due` whatever its number, and
// `gap` is in minutes: with start 4, end 6 and gap 10 the rounds are due at due, due+600 and
// due+1200.
void add_rounds(db::Conn& c, std::int64_t job, const Json& src, const Json& cfg, std::int64_t start,
                std::int64_t end, std::int64_t due, std::int64_t gap) {
  const Json& account = json::need(json::need(cfg, "connection"), "id");
  std::vector<db::Args> rows;
  for (std::int64_t r = start; r <= end; ++r) {
    const std::int64_t at = due + (r - start) * gap * 60;
    // Copied for each round, because plannedAt differs from round to round.
    Json sample_cfg = cfg;
    sample_cfg["plannedAt"] = at;
    rows.push_back({job, json::need(src, "q"), account, json::need(src, "platform"), json::need(src, "model"), r, at,
                    db::dump(sample_cfg)});
  }
  c.executemany(
      "INSERT INTO sample(job,q,account,platform,model,round,due,config,state) VALUES(?,?,?,?,?,?,?,?,'queued')", rows);
}

Json launch(const Json& d) {
  const Json& pid = request::checked_id(json::need(d, "p"));
  Json opts = options(d);
  const std::string key = "followup-" + db::text(json::get(d, "token"), 160);
  const std::string quote = db::text(json::get(d, "quote"), 64);
  // Leaves the token out, so that a reused token can be told apart by what was requested with it.
  const std::string request = digest(Json{{"options", opts}, {"quote", quote}});
  return db::db(true, [&](db::Conn& c) {
    const Json p = db::writable(c, pid)["id"];
    // The LEFT JOIN also finds a job that has this token but no plan; its null request differs
    // from the digest and is refused as a reused token.
    auto earlier = c.execute(
                        "SELECT j.id AS id,f.request AS request,f.summary AS summary FROM job j "
                        "LEFT JOIN followup_plan f ON f.job=j.id WHERE j.p=? AND j.token=?",
                        {p, key})
                       .fetchone();
    // Answered before prepare runs, so repeating a successful launch still works after prices or
    // the source have changed.
    if (earlier) {
      if ((*earlier)["request"] != request) throw ValueError(TOKEN_REUSED);
      Json stored = db::read((*earlier)["summary"], Json::object());
      // The stored summary was written before the id was added to it, so the id is filled in from
      // the job row.
      stored["id"] = (*earlier)["id"];
      return stored;
    }
    auto [summary, cfg, snap] = prepare(c, p, opts);
    if (summary["quote"] != quote) throw ValueError(QUOTE_CHANGED);
    if (!summary["canLaunch"].get<bool>()) throw ValueError(summary["blockReason"].get<std::string>());

    const Json& src = summary["source"];
    const bool automatic = opts["automatic"].get<bool>();
    const Json rounds = opts["rounds"];
    Json group = {{"account", json::need(json::need(cfg, "connection"), "id")},
                  {"models", Json::array({src["model"]})},
                  {"mode", "fixed"},
                  {"net", json::need(cfg, "mode")},
                  {"think", json::need(cfg, "thinking")}};
    // Describes the first batch only. With rounds 3 and maxRounds 9 the job counts 3, and the 9
    // goes into followup_plan.maximum.
    Json job_doc = {{"count", rounds},
                    {"rounds", rounds},
                    {"unique", 1},
                    {"budget", opts["budget"]},
                    {"edition", src["edition"]},
                    {"purpose", "extension"},
                    {"repeatSeconds", 0},
                    {"groups", Json::array({group})},
                    {"judge", json::truthy(json::get(cfg, "followupJudge"))}};
    const std::int64_t now = db::now();
    c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
              {p, automatic ? "自动加测" : "定向加测", key, now, db::dump(job_doc), db::dump(snap)});
    // Must be read before the next INSERT, which would replace it.
    const std::int64_t job = c.lastrowid();
    c.execute("INSERT INTO job_limit(job,cap) VALUES(?,?)", {job, opts["budget"]});
    c.execute(
        "INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason) "
        "VALUES(?,?,?,?,?,?,?,?,?)",
        {job, src["sample"], request, db::dump(summary), rounds, opts["maxRounds"], automatic ? 1 : 0,
         automatic ? "running" : "fixed", automatic ? "已安排首批采样" : "按固定轮数加测"});
    add_rounds(c, job, src, cfg, 1, rounds.get<std::int64_t>(), now, opts["gap"].get<std::int64_t>());
    summary["id"] = job;
    return summary;
  });
}

// Refuses fixed plans. An automatic plan that is no longer running keeps its status and reason,
// yet the call still returns ok. Samples already queued are not touched.
Json stop(const Json& d) {
  const Json& pid = request::checked_id(json::need(d, "p"));
  const Json& job = request::checked_id(json::need(d, "job"));
  return db::db(true, [&](db::Conn& c) {
    const Json p = db::writable(c, pid)["id"];
    Json plan = db::one(c,
                        "SELECT f.job AS job,f.automatic AS automatic,f.status AS status FROM followup_plan f "
                        "JOIN job j ON j.id=f.job WHERE f.job=? AND j.p=?",
                        {job, p});
    if (plan["automatic"] != 1) throw ValueError(FIXED_PLAN);
    c.execute("UPDATE followup_plan SET status='stopped',reason=? WHERE job=? AND status='running'",
              {STOPPED, plan["job"]});
    return Json{{"ok", true}};
  });
}

}  // namespace tav::followup
