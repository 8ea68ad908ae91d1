// The portfolio demo data: the one-time portfolio additions to the demo
// project and the one-time correction of its brand claim labels. Both are
// called by tav::db::initialize right after tav::demo::seed, on its start-up
// connection; the texts come from demo/fixtures.h.
#include "demo/calvix.h"

#include <set>
#include <stdexcept>

#include "catalog/portfolio.h"
#include "demo/demo.h"

namespace tav::calvix {
namespace {

namespace fixed = demo::fixed;

std::int64_t id_of(const Json& row) { return row.at("id").get<std::int64_t>(); }

// Returns the first own-side row with this name, or null. The pointer leads into entities, so that
// array must outlive it and stay unchanged. Kind is not compared.
const Json* first_entity(const Json& entities, std::string_view name) {
  for (const Json& row : entities)
    if (row["name"] == name && row["side"] == "own") return &row;
  return nullptr;
}

// True when the distinct tokens are exactly the prefix followed by 0 to 13. Repeated tokens
// collapse in the set; a job with another token, or with none (counted as an empty string), makes
// it false.
bool day_tokens_only(const Json& jobs) {
  std::set<std::string> tokens, expected;
  for (const Json& job : jobs) tokens.insert(json::as_string(job["token"]).value_or(""));
  for (int day = 0; day < 14; ++day) expected.insert(std::string(fixed::TOKEN_PREFIX) + std::to_string(day));
  return tokens == expected;
}

std::int64_t insert_id(db::Conn& c, std::string_view sql, const db::Args& args) {
  return c.execute(sql, args).lastrowid();
}

// Search and reasoning details of the "DS-A" and "W-A" samples.
void add_sample_details(db::Conn& c, const Json& pid) {
  for (const Json& s : db::rows(c,
                                "SELECT s.id,s.model,s.state,s.config,s.info FROM sample s JOIN job j ON "
                                "j.id=s.job WHERE j.p=? AND s.model IN ('W-A','DS-A') ORDER BY s.id",
                                {pid})) {
    Json config = db::read(s["config"], Json::object());
    Json info = db::read(s["info"], Json::object());
    if (!config.is_object() || !info.is_object()) throw TypeError("demo sample documents must be objects");
    // Details of what happened during a run are added just to samples in these two states; the
    // others get the config change alone.
    const bool observed = s["state"] == "done" || s["state"] == "no_answer";
    Json usage = info.contains("usage") && info["usage"].is_object() ? info["usage"] : Json::object();
    if (s["model"] == "DS-A") {
      config["thinking"] = "on";
      if (observed) {
        usage["reasoning_tokens"] = 32;
        // Reasoning tokens are not added on top: 100 prompt and 50 completion tokens give 150, not
        // 182. at() throws if either count is missing.
        usage["total_tokens"] =
            usage.at("prompt_tokens").get<std::int64_t>() + usage.at("completion_tokens").get<std::int64_t>();
        info["reasoning_trace"] = true;
      }
    } else {
      config["mode"] = "auto";
      if (observed) {
        // Derived from the id, so the result is repeatable: id 9 gives 0 searches and "no", id 10
        // gives 1 and "yes".
        const int n = id_of(s) % 3 != 0 ? 1 : 0;
        usage["search_calls"] = n;
        usage["search_basis"] = "reported";
        info["net"] = n ? "yes" : "no";
        info["search_calls"] = n;
        info["search_basis"] = "reported";
      }
    }
    if (observed) info["usage"] = usage;
    c.execute("UPDATE sample SET config=?,info=? WHERE id=?", {db::dump(config), db::dump(info), s["id"]});
  }
}

// The demo event over the (at most four) newest done samples with a negative
// or mixed claim on the shared model.
void add_event(db::Conn& c, const Json& pid, std::int64_t model) {
  Json collected = Json::array();
  auto cur = c.execute(
      "SELECT s.id,s.at,s.claims FROM sample s JOIN job j ON j.id=s.job WHERE j.p=? AND s.state='done' "
      "ORDER BY s.at DESC,s.id DESC",
      {pid});
  // The size is tested first, so the cursor is not stepped again once four samples are held.
  while (collected.size() < 4 && cur.next()) {
    const Json claims = db::read(cur[2], Json::array());
    for (const Json& claim : claims) {
      if (json::as_int(json::get(claim, "id")) != model) continue;
      const Json& tone = json::get(claim, "tone");
      if (tone != fixed::EVENT_TONES[0] && tone != fixed::EVENT_TONES[1]) continue;
      const Json& ignored = json::get(claim, "ignored");
      // A claim counts when its ignored flag is null or false.
      if (!(ignored.is_null() || ignored == false)) continue;
      Json hit = Json::object();
      hit["id"] = cur[0];
      hit["at"] = cur[1];
      collected.push_back(hit);
      // One matching claim is enough. Without the break, a sample with two would be collected
      // twice and linked to the event twice.
      break;
    }
  }
  if (collected.empty()) return;
  // Rows arrive newest first, so the first hit supplies both event dates.
  const Json newest = collected[0]["at"];
  const std::int64_t event = insert_id(c, "INSERT INTO event(p,title,note,created,updated) VALUES(?,?,?,?,?)",
                                       {pid, fixed::PORTFOLIO_EVENT, fixed::PORTFOLIO_NOTE, newest, newest});
  for (const Json& hit : collected) c.execute("INSERT INTO event_sample(event,sample) VALUES(?,?)", {event, hit["id"]});
}

}  // namespace

// Runs once per demo project: the portfolio_seed row is checked at the start and written at the
// end. Units, brand and line links come first, then the job snapshots that embed them, then
// samples and the event.
void seed(db::Conn& c) {
  Json found = db::rows(c, "SELECT id FROM project WHERE demo=1 AND name=? AND brand=?",
                        {fixed::PROJECT_NAME, fixed::PROJECT_BRAND});
  if (found.empty()) return;
  const Json pid = found[0]["id"];
  if (c.execute("SELECT 1 FROM portfolio_seed WHERE p=?", {pid}).next()) return;
  const Json jobs = db::rows(c, "SELECT id,snapshot,token FROM job WHERE p=? ORDER BY id", {pid});
  // Returns without writing the marker, so a project with a different set of jobs is left as it is
  // and checked again on the next call.
  if (!day_tokens_only(jobs)) return;

  // Read before the second brand is inserted, so that brand is missing from this list; own and
  // shared point into it.
  const Json entities = db::rows(c, "SELECT * FROM entity WHERE p=? ORDER BY id", {pid});
  const Json* own = first_entity(entities, fixed::OWN_BRAND);
  if (!own) throw std::runtime_error("the demo project has no own brand");
  const std::int64_t own_brand = id_of(*own);
  const std::int64_t second = insert_id(c, "INSERT INTO entity(p,kind,side,name,aliases) VALUES(?,'brand','own',?,'[]')",
                                        {pid, fixed::SECOND_BRAND});
  const Json* shared = first_entity(entities, fixed::SHARED_MODEL);
  // The shared model needs a line, because the second unit and the second brand are both tied to
  // it.
  if (!shared || !json::as_int((*shared)["line"])) throw std::runtime_error("the demo project has no shared model");
  const std::int64_t model = id_of(*shared);
  const std::int64_t model_line = (*shared)["line"].get<std::int64_t>();

  std::vector<std::int64_t> lines;
  for (const Json& row : db::rows(c, "SELECT id FROM line WHERE p=? ORDER BY id", {pid})) lines.push_back(id_of(row));

  struct Unit {
    std::string_view name;
    std::vector<std::int64_t> brands, lines;
  };
  // The first unit gets both brands and every line; the second gets the second brand and the
  // shared model's line, so the two overlap there.
  for (const Unit& unit : {Unit{fixed::FIRST_UNIT, {own_brand, second}, lines},
                           Unit{fixed::SECOND_UNIT, {second}, {model_line}}}) {
    const std::int64_t id = insert_id(c, "INSERT INTO org_unit(owner,name) VALUES(?,?)", {pid, unit.name});
    for (std::int64_t brand : unit.brands) c.execute("INSERT INTO unit_brand(unit,brand) VALUES(?,?)", {id, brand});
    for (std::int64_t line : unit.lines) c.execute("INSERT INTO unit_line(unit,line) VALUES(?,?)", {id, line});
  }
  c.execute("INSERT INTO model_brand(model,brand) VALUES(?,?)", {model, second});
  c.execute("INSERT INTO brand_line(brand,line) VALUES(?,?)", {second, model_line});

  const std::string own_prefix = demo::address(demo::OWN_HOST, "/");
  const std::string guide_prefix = demo::address(demo::GUIDE_HOST, "/");
  // Maps site id to entity id: sites on the own host go to the own brand, guide sites to the
  // shared model. Others stay unlinked, here and in the snapshots.
  std::map<std::int64_t, std::int64_t> linked;
  for (const Json& site : db::rows(c, "SELECT id,url FROM site WHERE p=? ORDER BY id", {pid})) {
    const std::string url = json::as_string(site["url"]).value_or("");
    if (url.starts_with(own_prefix)) linked[id_of(site)] = own_brand;
    else if (url.starts_with(guide_prefix)) linked[id_of(site)] = model;
  }
  for (const auto& [site, entity] : linked)
    c.execute("INSERT OR REPLACE INTO site_entity(site,entity) VALUES(?,?)", {site, entity});

  // Read back from the table so that the snapshots receive the row as stored, including columns
  // the insert did not name.
  const Json brand_row = db::one(c, "SELECT * FROM entity WHERE id=?", {second});
  for (const Json& job : jobs) {
    Json snap = db::read(job["snapshot"]);
    if (!snap.is_object()) throw TypeError("a demo job snapshot must be an object");
    Json& items = snap.at("entities");
    items.push_back(brand_row);
    // The new brand must already be in items. C++17 evaluates the right side first, so items, a
    // reference into snap, is last used before the units member is added.
    snap["units"] = portfolio::attach(c, pid, items);
    for (Json& site : snap.at("sites")) {
      const auto id = json::as_int(json::get(site, "id"));
      if (id && linked.count(*id)) site["entity"] = linked[*id];
    }
    c.execute("UPDATE job SET snapshot=? WHERE id=?", {db::dump(snap), job["id"]});
  }

  add_sample_details(c, pid);
  // Drops the stored payloads, since the samples and snapshots of this project have just changed.
  c.execute("UPDATE dashboard_sample SET payload=NULL WHERE p=?", {pid});
  add_event(c, pid, model);
  c.execute("INSERT INTO portfolio_seed(p) VALUES(?)", {pid});
}

// Needs the portfolio_seed row, so it does nothing until seed has completed for the project. Its
// own done mark sits in the config of the first day's job.
void correct_example_labels(db::Conn& c) {
  Json found = db::rows(c,
                        "SELECT ps.p,j.id,j.config FROM portfolio_seed ps JOIN project p ON p.id=ps.p AND p.demo=1 "
                        "JOIN job j ON j.p=ps.p AND j.token='demo-day-0' LIMIT 1");
  if (found.empty()) return;
  const Json pid = found[0]["p"];
  Json config = db::read(found[0]["config"], Json::object());
  if (!config.is_object()) throw TypeError("the demo marker job config must be an object");
  const Json& done = json::get(config, "entityAttribution");
  // Accepts the mark as a number equal to 1 or as true.
  if ((json::is_number(done) && done.get<double>() == 1) || done == true) return;

  std::set<std::int64_t> brands, models;
  for (const Json& row : db::rows(c, "SELECT id FROM entity WHERE p=? AND kind='brand'", {pid})) brands.insert(id_of(row));
  for (const Json& row : db::rows(c, "SELECT id FROM entity WHERE p=? AND kind='model'", {pid})) models.insert(id_of(row));

  const Json samples = db::rows(c,
                                "SELECT s.id,s.claims FROM sample s JOIN job j ON j.id=s.job WHERE j.p=? AND "
                                "j.token LIKE 'demo-day-%' AND s.state='done' ORDER BY s.id",
                                {pid});
  for (const Json& s : samples) {
    Json claims = db::read(s["claims"], Json::array());
    // The call edits claims in place; a sample with nothing to change gets neither an update nor
    // an audit row.
    if (!demo::separate_fixture_recommendations(claims, brands, models)) continue;
    const std::string text = db::dump(claims);
    // The correction is logged just for samples that already have a review entry. The row takes
    // the stored text as before and the new text as after.
    if (c.execute("SELECT 1 FROM audit WHERE sample=? AND method=?", {s["id"], fixed::REVIEW_METHOD}).next()) {
      c.execute("INSERT INTO audit(sample,at,method,before,after) VALUES(?,?,?,?,?)",
                {s["id"], db::now(), fixed::CORRECTION_METHOD, s["claims"], text});
    }
    c.execute("UPDATE sample SET claims=? WHERE id=?", {text, s["id"]});
  }
  // Set even if no sample changed, so later calls skip the scan.
  config["entityAttribution"] = 1;
  c.execute("UPDATE job SET config=? WHERE id=?", {db::dump(config), found[0]["id"]});
}

}  // namespace tav::calvix
