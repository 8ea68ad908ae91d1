// The pasted-answer action (see queue.h, paste): an answer read on an
// assistant's web page, analysed like an API answer and stored as a job of
// its own with one "web" sample, once per token and without duplicates; or
// only previewed.
#include "analysis/evidence.h"
#include "analysis/observation.h"
#include "catalog/catalog.h"
#include "sampling/queue/queue.h"
#include "views/dashboard.h"

namespace tav::queue {

namespace {
constexpr const char* PASTE_JOB = "网页录入";
constexpr const char* TOKEN_TAKEN = "该录入编号已被其他任务使用，请换一个编号";
constexpr std::int64_t LATEST_AT = 4102444800;
}  // namespace

Json paste(const Json& d) {
  return db::db(true, [&](db::Conn& c) -> Json {
    const Json& p = json::need(d, "p");
    db::writable(c, p);
    Json question = db::one(c, "SELECT * FROM question WHERE id=? AND p=?", {json::need(d, "q"), p});
    std::string raw = db::text(json::get(d, "answer"), 180000);
    Json snap = catalog::snapshot(c, p);
    std::string qtext = question["body"].is_string() ? question["body"].get<std::string>() : std::string();
    std::string kind = observation::classify(raw, qtext, d.contains("outcome") ? d["outcome"] : Json(""));
    std::string state = kind == "answer" ? "done" : "no_answer";
    std::string body = raw;
    evidence::Parsed ev;
    if (state == "done") {
      ev = evidence::parse(raw, qtext, Json::array(), snap, json::get(d, "known") == true);
      body = ev.body;
    }
    Json env = observation::environment(json::get(d, "env"), "web");
    if (json::truthy(json::get(d, "preview")))
      return Json{{"body", body}, {"refs", evidence::to_json(std::move(ev.links))},
                  {"claims", evidence::to_json(std::move(ev.claims))}};

    std::string token = db::text(json::get(d, "token"), 180);
    if (auto held = c.execute("SELECT id,name FROM job WHERE p=? AND token=?", {p, token}).fetchone()) {
      // A replayed save returns its first sample; a token of any other job
      // is refused rather than answered with that job's sample.
      auto sample = c.execute("SELECT id FROM sample WHERE job=? AND channel='web'", {(*held)["id"]}).fetchone();
      if ((*held)["name"] != PASTE_JOB || !sample) throw ValueError(TOKEN_TAKEN);
      return Json{{"id", (*sample)["id"]}};
    }
    std::string platform = db::text(json::get(d, "platform"), 120);
    std::string model = db::text(json::truthy(json::get(d, "model")) ? d["model"] : Json("版本未确认"), 160);
    if (!json::truthy(json::get(d, "allow_duplicate"))) {
      auto dup = c.execute(
                      "SELECT s.id FROM sample s JOIN job j ON j.id=s.job WHERE j.p=? AND s.q=? AND s.platform=? "
                      "AND s.model=? AND s.answer=? AND s.channel='web' LIMIT 1",
                      {p, question["id"], platform, model, raw})
                     .fetchone();
      if (dup) return Json{{"duplicate", (*dup)["id"]}};
    }
    std::int64_t at = db::num(json::truthy(json::get(d, "at")) ? d["at"] : Json(db::now()), 1, LATEST_AT);
    c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
              {p, PASTE_JOB, token, at, db::dump(Json{{"count", 1}}), db::dump(snap)});
    std::int64_t job = c.lastrowid();
    c.execute(
        "INSERT INTO sample(job,q,platform,model,round,due,state,config,at,actual,answer,body,refs,known,claims,"
        "channel,info)\nVALUES(?,?,?,?,1,?,?,?,?,?,?,?,?,?,?,'web',?)",
        {job, question["id"], platform, model, at, state, db::dump(Json{{"env", env}, {"purpose", "manual"}}), at, "",
         raw, body, evidence::dump(ev.links), ev.known ? 1 : 0, evidence::dump(ev.claims),
         db::dump(Json{{"outcome", kind}})});
    std::int64_t sid = c.lastrowid();
    if (state == "done")
      dashboard::save(c, sid, ev);
    else
      dashboard::save(c, {sid});
    return Json{{"id", sid}};
  });
}

}  // namespace tav::queue
