// The pasted-answer action (see queue.h, paste): an answer read on an
// assistant's web page, analysed like an API answer and stored as a job of
// its own with one "web" sample, once per token and without duplicates; or
// only previewed.
#include <functional>
#include <optional>

#include "base/request.h"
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

std::function<void()> paste_hook;

// What a pasted answer is read from: its question's text and the
// project's catalogue snapshot (with its stored text).
struct Inputs {
  Json question;
  std::string qtext;
  Json snap;
  std::string snap_text;

  static Inputs read(db::Conn& c, const Json& d, const Json& p) {
    db::writable(c, p);
    Inputs in;
    in.question = db::one(c, "SELECT * FROM question WHERE id=? AND p=?", {json::need(d, "q"), p});
    in.snap = catalog::snapshot(c, p);
    in.snap_text = db::dump(in.snap);
    if (in.question["body"].is_string()) in.qtext = in.question["body"].get<std::string>();
    return in;
  }
};

// The answer's outcome and, for an answer, its evidence.
struct Reading {
  std::string kind;
  evidence::Parsed ev;
};

Reading read_answer(const Json& d, const std::string& raw, const Inputs& in) {
  Reading r;
  r.kind = observation::classify(raw, in.qtext, d.contains("outcome") ? d["outcome"] : Json(""));
  if (r.kind == "answer") r.ev = evidence::parse(raw, in.qtext, Json::array(), in.snap, json::get(d, "known") == true);
  return r;
}

}  // namespace

Json paste(const Json& d) {
  const Json& p = request::checked_id(json::need(d, "p"));
  request::checked_id(json::get(d, "q"));
  // A long answer is read first in a read transaction; the write
  // transaction checks and reads everything again and keeps that reading
  // only when the question text and the catalogue are still the same.
  struct Ready {
    std::string qtext, snap_text;
    Reading reading;
  };
  std::optional<Ready> ready;
  try {
    ready = db::db(false, [&](db::Conn& c) {
      Inputs in = Inputs::read(c, d, p);
      Reading r = read_answer(d, db::text(json::get(d, "answer"), 180000), in);
      return Ready{std::move(in.qtext), std::move(in.snap_text), std::move(r)};
    });
  } catch (const std::exception&) {
    ready.reset();  // the write transaction decides
  }
  if (paste_hook) paste_hook();
  return db::db(true, [&](db::Conn& c) -> Json {
    const Inputs in = Inputs::read(c, d, p);
    const Json& question = in.question;
    std::string raw = db::text(json::get(d, "answer"), 180000);
    Reading reading = ready && ready->qtext == in.qtext && ready->snap_text == in.snap_text
                          ? std::move(ready->reading)
                          : read_answer(d, raw, in);
    const std::string& kind = reading.kind;
    evidence::Parsed& ev = reading.ev;
    std::string state = kind == "answer" ? "done" : "no_answer";
    std::string body = state == "done" ? ev.body : raw;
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
              {p, PASTE_JOB, token, at, db::dump(Json{{"count", 1}}), in.snap_text});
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

void detail::set_paste_hook(std::function<void()> hook) { paste_hook = std::move(hook); }

}  // namespace tav::queue
