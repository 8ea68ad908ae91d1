// The sample detail document: the stored sample with its JSON columns parsed,
// judge task, catalogue entities, uncatalogued recommendations, observation
// fields, position view, cost tickets, tone, reasoning evidence, attempts,
// audit trail and re-identification history, all from one read transaction.
#include "analysis/evidence.h"
#include "analysis/observation.h"
#include "analysis/positions.h"
#include "analysis/reanalysis.h"
#include "metering/meter.h"
#include "metering/usage.h"
#include "models/thinking.h"
#include "views/dashboard.h"
#include "views/report.h"
#include "views/report_internal.h"

namespace tav::report {

namespace internal {

// A sample_profile row replaces the job's snapshot as a whole; the two are not merged. The job's
// snapshot is taken by value so it can be moved out when there is no such row.
Json snapshot_in_force(db::Conn& c, std::int64_t sid, Json job_snapshot) {
  auto profile = c.execute("SELECT profile FROM sample_profile WHERE sample=?", {sid}).fetchone();
  return profile ? db::read((*profile)["profile"]) : std::move(job_snapshot);
}

// The first record whose id equals `q` wins. A snapshot whose questions are absent or no array
// ends in the same fallback as one that lacks the id, so callers get a record in each case.
Json question_of(const Json& snap, std::int64_t sid, const Json& q) {
  const Json& questions = json::get(snap, "questions");
  if (questions.is_array())
    for (const auto& record : questions)
      if (json::get(record, "id") == q) return record;
  return dashboard::missing_question(sid, q);
}

}  // namespace internal

namespace {

// Turns null and other non-text values into "", so a nullable column can go to functions that take
// a string.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// One cost ticket row completed with its searches, charge and token counts.
void complete_ticket(Json& t) {
  Json usage = db::read(t["usage"], Json::object());
  t.erase("usage");
  // The account's kind is selected only to interpret the searches; it is copied out before the key
  // is erased and does not reach the document.
  Json channel = t["channel"];
  t.erase("channel");
  auto searches = meter::search_observation(Json{{"channel", channel}, {"mode", t["mode"]}}, Json{{"usage", usage}});
  usage::Tokens n = usage::tokens(usage);
  // null means the number of searches is not known, while 0 is a known count: a ticket sent with
  // mode "off" reads 0 with basis "off".
  t["search_calls"] = searches.count ? Json(*searches.count) : Json();
  t["search_basis"] = searches.basis;
  t["estimated_cost"] = json::get(usage, "estimated_cost");
  t["charge"] = usage::saved_charge(usage, t["settled"]);
  t["input"] = n.input;
  t["output"] = n.output;
  t["reasoning"] = n.reasoning;
  t["total"] = n.total;
  // Either sign is enough: the flag stored in the usage, or a reasoning count that is present and
  // not 0. Usage with reasoning_tokens 3 and no flag gives true; a null count alone gives false.
  t["reasonObserved"] = json::truthy(json::get(usage, "reasoning_observed")) ||
                        (!n.reasoning.is_null() && n.reasoning != 0);
}

}  // namespace

Json detail(std::int64_t p, std::int64_t sid) {
  return db::db(false, [&](db::Conn& c) {
    // The join on the job's project is what ties the sample to `p`: a sample of another project
    // yields no row and is refused like an unknown id.
    Json doc = db::one(c, "SELECT s.*, j.snapshot,j.name AS job_name FROM sample s JOIN job j ON j.id=s.job WHERE s.id=? AND j.p=?",
                       {sid, p});
    // Parsed before the key is erased below. The snapshot and the job name are working columns of
    // the query and must not appear in the document.
    Json snap = internal::snapshot_in_force(c, sid, db::read(doc["snapshot"]));
    doc.erase("snapshot");
    auto task = c.execute("SELECT state,error FROM judge_task WHERE sample=?", {sid}).fetchone();
    doc["judgeTask"] = task ? *task : Json();
    doc["entities"] = json::get(snap, "entities");
    std::string body = text_of(doc["body"]);
    doc["candidates"] = reanalysis::candidates(body, doc["entities"]);
    // Parsed in place, so the four keys keep their column position. This has to come before the
    // observation fields and the legacy check, which take config and info in parsed form.
    for (const char* column : {"claims", "refs", "config", "info"}) doc[column] = db::read(doc[column]);

    Json question = internal::question_of(snap, sid, doc["q"]);
    Json job_name = doc["job_name"];
    doc.erase("job_name");
    std::string state = text_of(doc["state"]);
    Json fields = observation::fields(doc["config"], text_of(doc["channel"]), job_name, state, doc["info"], question);
    // The fields become top-level keys in the order they are returned, which is part of the
    // document's format.
    for (auto it = fields.begin(); it != fields.end(); ++it) doc[it.key()] = it.value();
    bool done = state == "done";
    if (done) doc["position"] = positions::position_detail(c, sid, body, snap);
    // Overrides the stored `known` in the reply only: a sample stored with known = 1 reads false
    // here, and its row is left as it is.
    if (dashboard::legacy_coverage(doc["config"], doc["info"])) {
      doc["known"] = false;
      doc["info"]["sources_basis"] = "legacy_unknown";
    }

    // The left join keeps tickets without a request_profile row; their mode, thinking and
    // requestModel are null.
    Json cost = db::rows(c,
                         "SELECT t.id AS ticket,t.kind,t.state,t.settled,t.usage,a.kind AS channel,r.net AS mode,r.think "
                         "AS thinking,r.model AS requestModel,t.created\n                            FROM request_cost t JOIN account "
                         "a ON a.id=t.account\n                            LEFT JOIN request_profile r ON r.ticket=t.id "
                         "WHERE t.sample=? ORDER BY t.id",
                         {sid});
    for (auto& t : cost) complete_ticket(t);
    doc["cost"] = std::move(cost);
    if (done) {
      // Collects the ids of the entities on the "own" side in the snapshot in force, so a
      // re-identified sample is judged by its profile's sides. Entities that are no array leave
      // the set empty.
      evidence::IdSet own;
      const Json& entities = doc["entities"];
      if (entities.is_array())
        for (const auto& e : entities)
          if (json::get(e, "side") == "own")
            if (auto id = json::as_int(json::get(e, "id"))) own.insert(*id);
      doc["ownTone"] = evidence::answer_tone(doc["claims"].is_null() ? Json::array() : doc["claims"], own);
    }
    doc["reasoningEvidence"] = thinking::evidence(doc["info"].is_object() ? doc["info"] : Json::object());
    doc["attempts"] = db::rows(c,
                               "SELECT a.started,a.ended,a.state,a.detail,r.request_id,r.partial,r.ticket\n            "
                               "FROM attempt a LEFT JOIN attempt_receipt r ON r.attempt=a.id WHERE a.sample=? ORDER BY a.id",
                               {sid});
    // The revision is the number of audit rows, 0 for a sample without any. It is counted before
    // the rows are moved into the document and added last, to keep the key order.
    Json audit = db::rows(c, "SELECT at,method,before,after FROM audit WHERE sample=? ORDER BY id", {sid});
    std::size_t revision = audit.size();
    doc["audit"] = std::move(audit);
    doc["analysisHistory"] =
        db::rows(c, "SELECT id,at,profile,claims FROM analysis_history WHERE sample=? ORDER BY id", {sid});
    doc["revision"] = revision;
    return doc;
  });
}

}  // namespace tav::report
