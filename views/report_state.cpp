// The workspace state document: the project check and warming test in a
// first read transaction, then the change cursor, the changed-sample feed,
// the job rows, the connections and (for the full form) every list of the
// workspace from one second read transaction, so the cursor and the data
// sent with it belong to one snapshot.
#include "analysis/signals.h"
#include "base/num.h"
#include "base/version.h"
#include "catalog/catalog.h"
#include "metering/meter.h"
#include "models/models.h"
#include "release/release.h"
#include "release/telemetry.h"
#include "sampling/editions.h"
#include "store/credentials.h"
#include "views/dashboard.h"
#include "views/diagnostics.h"
#include "views/report.h"

namespace tav::report {
namespace {

// The connection columns the browser may see. Listed rather than "*" so a
// column added later (a secret, say) never reaches the browser unreviewed.
constexpr const char* ACCOUNTS =
    "SELECT id,name,kind,base,models,limits,prices,failures,paused,not_before,last_call FROM account ORDER BY id";

// `p` as an integer, the way a general integer conversion reads it.
std::int64_t project_id(const Json& p) {
  if (auto v = json::as_int(p)) return *v;
  if (p.is_boolean()) return p.get<bool>() ? 1 : 0;
  std::string s = p.is_string() ? p.get<std::string>() : json::text_form(p);
  auto parsed = parse_int(s);
  if (!parsed || *parsed > INT64_MAX || *parsed < INT64_MIN)
    throw ValueError("invalid literal for int() with base 10: '" + s + "'");
  return static_cast<std::int64_t>(*parsed);
}

// The connections with their JSON columns decoded, key_set and queueHint;
// `credentials_error` receives the message of an unreadable credential file.
Json accounts(db::Conn& c, std::string& credentials_error) {
  Json list = db::rows(c, ACCOUNTS);
  Json keys = Json::object();
  try {
    keys = db::secrets();
  } catch (const db::CredentialsError& e) {
    credentials_error = e.what();
  }
  for (auto& a : list) {
    for (const char* column : {"models", "prices", "limits"}) a[column] = db::read(a[column]);
    const Json& key = json::get(keys, std::to_string(a["id"].get<std::int64_t>()));
    a["key_set"] = key.is_string() && !key.get<std::string>().empty();
  }
  Json hints = meter::queue_hints(c, list);
  for (auto& a : list) {
    const Json& hint = json::get(hints, std::to_string(a["id"].get<std::int64_t>()));
    a["queueHint"] = hint.is_null() ? Json::object() : hint;
  }
  return list;
}

Json channel_names() {
  Json names = Json::object();
  for (auto it = models::CHANNELS().begin(); it != models::CHANNELS().end(); ++it)
    if (it.key() != "yuanbao_app") names[it.key()] = json::get(it.value(), "name");
  return names;
}

// The eighteen keys of the full form, added to `doc` in their order.
void add_full(db::Conn& c, std::int64_t p, Json& doc) {
  Json projects = db::rows(c,
                           "SELECT p.id,p.name,p.brand,p.demo,p.judge,p.judge_model,coalesce(m.owner,p.id) AS directory\n"
                           "FROM project p LEFT JOIN company_project m ON m.p=p.id ORDER BY p.demo DESC,p.id");
  Json catalog = catalog::snapshot(c, p);
  Json sites = catalog::site_rows(c, p);
  Json visits = db::rows(c,
                         "SELECT v.id,v.site,v.at,v.status,v.final,v.title,v.change,v.error,v.omitted,v.guess,"
                         "v.reasons,v.channel,v.declared\n"
                         "FROM visit v JOIN site s ON s.id=v.site WHERE s.p=? ORDER BY v.id DESC LIMIT 5000",
                         {p});
  // Why a visit left feed items out, by reason ({} when it left none out).
  // A text no check wrote reads as none, so one bad row cannot fail the workspace.
  for (Json& v : visits) {
    try {
      v["reasons"] = db::read(v["reasons"], Json::object());
    } catch (const std::exception&) {
      v["reasons"] = Json::object();
    }
  }
  Json articles = db::rows(c,
                           "SELECT id,event,site,title,url,at,published,sentiment,entity\n"
                           "FROM article WHERE p=? ORDER BY at DESC,id DESC LIMIT 5000",
                           {p});
  Json events = db::rows(c,
                         "SELECT e.*,coalesce(f.fact,'待证实') AS fact\n"
                         "FROM event e LEFT JOIN event_fact f ON f.event=e.id WHERE e.p=? ORDER BY e.updated DESC "
                         "LIMIT 5000",
                         {p});

  doc["contentChanges"] = diagnostics::changes(c, p);
  doc["telemetry"] = telemetry::status();
  doc["release"] = release::status();
  doc["probes"] = db::rows(c, "SELECT * FROM probe_result ORDER BY id DESC LIMIT 60");
  doc["catalogHistory"] = db::rows(c,
                                   "SELECT id,entity,at,before,after FROM catalog_history WHERE owner=? ORDER BY id "
                                   "DESC LIMIT 200",
                                   {catalog::directory(c, p)});
  doc["editions"] = editions::editions(c, p);
  doc["schedules"] =
      db::rows(c, "SELECT id,period,next_due,paused,error,last_job,offset FROM schedule WHERE p=? ORDER BY id DESC", {p});
  doc["version"] = VERSION();
  doc["projects"] = std::move(projects);
  doc["project"] = p;  // set again; keeps its second place
  doc["catalog"] = std::move(catalog);
  doc["sites"] = std::move(sites);
  doc["visits"] = std::move(visits);
  doc["events"] = std::move(events);
  doc["articles"] = std::move(articles);
  doc["rule"] = signals::rule(c, p);
  doc["eventSamples"] = db::rows(c, "SELECT es.* FROM event_sample es JOIN event e ON e.id=es.event WHERE e.p=?", {p});
  doc["modelCatalog"] = models::public_catalog();
  doc["channelNames"] = channel_names();
}

}  // namespace

namespace {

// The warming form when a background poll finds too many payloads missing;
// `p` receives the project id.
std::optional<Json> first_block(const Json& p_arg, bool background, std::int64_t& p) {
  return db::db(false, [&](db::Conn& c) -> std::optional<Json> {
    Json chosen = json::truthy(p_arg) ? p_arg : db::one(c, DEFAULT_PROJECT)["id"];
    p = project_id(chosen);
    db::one(c, "SELECT id FROM project WHERE id=?", {p});
    if (!background) return std::nullopt;
    auto cur = c.execute("SELECT count(*) FROM dashboard_sample WHERE p=? AND gone=0 AND payload IS NULL", {p});
    cur.next();
    std::int64_t pending = cur[0].get<std::int64_t>();
    if (pending >= 1) dashboard::request_warm(p);
    if (pending <= WARMING_THRESHOLD) return std::nullopt;
    return Json{{"warming", true}, {"project", p}, {"pending", pending}};
  });
}

// The delta or full form from one read transaction. With `list` the
// payloads go into the document as "samples" in their place; otherwise
// `write` gets the document without them and the planned feed.
void second_block(std::int64_t p, const std::optional<std::string>& previous, bool list,
                  const StateWriter& write) {
  db::db(false, [&](db::Conn& c) {
    auto [cursor, delta] = dashboard::cursor(c, p, previous);
    const dashboard::FeedStream feed = dashboard::stream(c, p, delta ? delta->sample : 0);
    std::string credentials_error;
    Json connections = accounts(c, credentials_error);
    auto pending = c.execute(
        "SELECT count(*) FROM judge_task t JOIN sample s ON s.id=t.sample JOIN job j ON j.id=s.job\n"
        "WHERE t.state IN ('queued','claimed','sent') AND j.p=?",
        {p});
    pending.next();

    Json doc;
    doc["credentialsError"] = credentials_error;
    doc["project"] = p;
    doc["cursor"] = cursor;
    doc["delta"] = delta.has_value();
    if (list) {
      Json payloads = Json::array();
      feed.each([&](std::string_view text) { payloads.push_back(db::read(Json(std::string(text)))); });
      doc["samples"] = std::move(payloads);
    }
    doc["removed"] = feed.removed();
    doc["jobs"] = job_rows(c, p, delta ? delta->job : 0);
    doc["accounts"] = std::move(connections);
    doc["judgePending"] = pending[0];
    if (!(delta && delta->same_global)) add_full(c, p, doc);
    write(doc, list ? nullptr : &feed);
  });
}

}  // namespace

void state(const Json& p_arg, const std::optional<std::string>& previous, bool background, const StateWriter& write) {
  std::int64_t p = 0;
  if (std::optional<Json> warming = first_block(p_arg, background, p)) {
    write(*warming, nullptr);
    return;
  }
  second_block(p, previous, false, write);
}

State state(const Json& p_arg, const std::optional<std::string>& previous, bool background, bool encoded_samples) {
  std::int64_t p = 0;
  if (std::optional<Json> warming = first_block(p_arg, background, p)) return State{std::move(*warming), ""};
  for (int attempt = 0;; ++attempt) {
    try {
      State out;
      second_block(p, previous, !encoded_samples, [&](Json& doc, const dashboard::FeedStream* samples) {
        out.doc = std::move(doc);
        if (samples) {
          out.samples.reserve(samples->size());
          samples->write([&](std::string_view piece) { out.samples += piece; });
        }
      });
      return out;
    } catch (const dashboard::StalePlan&) {
      if (attempt > 0) throw;
    }
  }
}

}  // namespace tav::report
