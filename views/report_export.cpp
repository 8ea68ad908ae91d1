// Report export rows: checks that the selected samples belong to the project
// and are no newer than the browser's dashboard cursor, then turns each into
// a self-contained record (answer, attributed sources, claims in display
// words, an undecided one by the sample's judge task, position view, question lines and targets), all in one read
// transaction so the checks and the records see one state.
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "analysis/evidence.h"
#include "analysis/positions.h"
#include "base/request.h"
#include "views/dashboard.h"
#include "views/report.h"
#include "views/report_internal.h"

namespace tav::report {
namespace {

constexpr std::size_t MAX_IDS = 40;

// An undecided label in the words of the workspace's pages, by what the
// sample's judge task is doing: "待判定" while it holds the sample, "判定中"
// once sent, "结果未知" where the call's outcome never came; "未判定" when no
// task holds it (none, or one that ended and left the label open).
const char* undecided_word(const Json& judge_state) {
  const std::string state = judge_state.is_string() ? judge_state.get<std::string>() : std::string();
  if (state == "queued" || state == "claimed") return "待判定";
  if (state == "sent") return "判定中";
  if (state == "uncertain") return "结果未知";
  return "未判定";
}

// A claim's action or tone as the pages show it.
Json display(const Json& word, const Json& judge_state) {
  if (!word.is_string()) return word;
  if (word.get_ref<const std::string&>() == "待判") return undecided_word(judge_state);
  return evidence::display_tone(word.get<std::string>());
}

Json or_null(const Json& record, const char* key) { return json::get(record, key); }

// A list column of a question record (JSON text of ids); empty counts as [].
Json id_list(const Json& text) {
  Json v = db::read(text, Json::array());
  return v.is_array() ? v : Json::array();
}

// A snapshot's entity names by id.
using Names = std::map<std::int64_t, Json>;
Names names_in(const Json& snap) {
  Names names;
  for (const auto& e : json::need(snap, "entities"))
    if (auto id = json::as_int(json::get(e, "id"))) names.emplace(*id, json::get(e, "name"));
  return names;
}

// Turns one selected row into its export item in place; `names` are those of `snap`.
void assemble(db::Conn& c, Json& row, const Json& snap, const Names& names) {
  std::int64_t sid = row["id"].get<std::int64_t>();

  Json claims = db::read(row["claims"], Json::array());
  row.erase("claims");
  const Json judge_state = row["judge_state"];
  row.erase("judge_state");
  Json evidence_entries = Json::array();
  for (const auto& claim : claims) {
    if (json::truthy(json::get(claim, "ignored"))) continue;
    Json object;
    auto id = json::as_int(json::get(claim, "id"));
    auto named = id ? names.find(*id) : names.end();
    object = named != names.end() ? named->second : json::need(claim, "quote");
    Json entry = Json::object();
    entry["对象"] = object;
    entry["动作"] = display(json::need(claim, "action"), judge_state);
    entry["评价倾向"] = display(json::need(claim, "tone"), judge_state);
    const Json& sentence = json::get(claim, "evidence");
    entry["原句"] = sentence.is_null() ? Json("") : sentence;
    evidence_entries.push_back(std::move(entry));
  }

  Json attributed = evidence::attributed_refs(db::read(row["refs"], Json::array()), json::need(snap, "sites"));
  Json refs = Json::array();
  Json sources = Json::array();
  for (const auto& r : attributed) {
    const Json& original = json::get(r, "original");
    refs.push_back(json::truthy(original) ? original : json::get(r, "url"));
    sources.push_back(Json{{"url", or_null(r, "url")},
                           {"original", or_null(r, "original")},
                           {"owner", or_null(r, "owner")},
                           {"target", or_null(r, "target")},
                           {"evidenceTypes", or_null(r, "evidenceTypes")}});
  }
  row["refs"] = std::move(refs);
  row["info"] = db::read(row["info"], Json::object());
  row["evidence"] = std::move(evidence_entries);
  row["sourceEvidence"] = std::move(sources);
  const Json& company = json::get(snap, "company");
  row["company"] = company.is_null() ? Json("") : company;

  json::need(snap, "questions");
  Json question = internal::question_of(snap, sid, row["q"]);
  std::string body = row["body"].is_string() ? row["body"].get<std::string>() : std::string();
  row.erase("body");
  row["position"] = row["state"] == "done" ? positions::position_detail(c, sid, body, snap) : Json();
  Json question_lines = id_list(json::get(question, "lines"));
  Json lines = Json::array();
  for (const auto& line : json::need(snap, "lines"))
    if (request::contains(question_lines, json::get(line, "id"))) lines.push_back(json::get(line, "name"));
  row["lines"] = std::move(lines);
  Json targets = Json::array();
  for (const auto& t : id_list(json::get(question, "targets")))
    if (auto id = json::as_int(t))
      if (auto named = names.find(*id); named != names.end()) targets.push_back(named->second);
  row["targets"] = std::move(targets);
  row["snapshot"] = "任务 " + json::text_form(row["job"]) + " / 分析修订 " + json::text_form(row["revision"]);
}

}  // namespace

Json export_rows(const Json& d) {
  const std::int64_t p = request::id(request::need(d, "p"));
  const Json& given = json::get(d, "ids");
  if (!given.is_array() || given.empty() || given.size() > MAX_IDS) throw ValueError(EXPORT_COUNT);
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  for (const auto& v : given) {
    const std::int64_t id = request::id(v);
    if (seen.insert(id).second) ids.push_back(id);
  }

  return db::db(false, [&](db::Conn& c) {
    std::optional<std::int64_t> seen_revision;
    const Json& cursor = json::get(d, "cursor");
    if (!cursor.is_null()) {
      if (!cursor.is_string()) throw ValueError(EXPORT_CURSOR_INVALID);
      auto delta = dashboard::cursor(c, p, cursor.get<std::string>()).second;
      if (!delta) throw ValueError(EXPORT_CURSOR_STALE);
      seen_revision = delta->sample;
    }
    std::string sql =
        "SELECT s.id,s.job,s.q,s.answer,s.claims,s.refs,s.info,s.body,s.state,ds.rev AS sample_revision,"
        "(SELECT count(*) FROM attempt t WHERE t.sample=s.id) AS attempts,"
        "(SELECT count(*) FROM audit a WHERE a.sample=s.id) AS revision,"
        "(SELECT jt.state FROM judge_task jt WHERE jt.sample=s.id) AS judge_state,f.profile AS own_profile "
        "FROM sample s JOIN job j ON j.id=s.job JOIN dashboard_sample ds ON ds.sample=s.id "
        "LEFT JOIN sample_profile f ON f.sample=s.id WHERE j.p=? AND s.id IN (";
    db::Args args{p};
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sql += i ? ",?" : "?";
      args.push_back(ids[i]);
    }
    sql += ") ORDER BY s.id";
    Json items = db::rows(c, sql, args);
    if (items.size() != ids.size()) throw ValueError(EXPORT_FOREIGN);
    if (seen_revision)
      for (const auto& row : items)
        if (row["sample_revision"].get<std::int64_t>() > *seen_revision) throw ValueError(EXPORT_CHANGED);

    // The snapshot in force of every row (a sample's own profile, else its
    // job's), read with the batch: a year's export asks for thousands of
    // batches, and the job's catalogue parsed again per batch and copied per
    // row, with its names, was most of each row's cost.
    struct JobSnapshot {
      std::shared_ptr<const Json> snap;
      std::optional<Names> names;
    };
    std::map<std::int64_t, JobSnapshot> job_snapshots;
    for (auto& row : items) {
      Json own = std::move(row["own_profile"]);
      row.erase("own_profile");
      if (!own.is_null()) {
        Json snap = db::read(own);
        assemble(c, row, snap, names_in(snap));
        continue;
      }
      std::int64_t job = row["job"].get<std::int64_t>();
      auto found = job_snapshots.find(job);
      if (found == job_snapshots.end())
        found = job_snapshots
                    .emplace(job, JobSnapshot{db::read_shared(db::one(c, "SELECT snapshot FROM job WHERE id=?", {job})["snapshot"]), {}})
                    .first;
      JobSnapshot& in_force = found->second;
      if (!in_force.names) in_force.names = names_in(*in_force.snap);
      assemble(c, row, *in_force.snap, *in_force.names);
    }
    return Json{{"items", std::move(items)}};
  });
}

}  // namespace tav::report
