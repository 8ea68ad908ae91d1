// The demo seeding run: recognition of an existing demo project, the row
// writer that inserts or rewrites in place, and the fixed order in which the
// project, catalogue, questions, sites, jobs, samples and watch records are
// written. Called by tav::db::initialize inside its start-up transaction.
#include <ctime>
#include <stdexcept>

#include "analysis/analysis.h"
#include "analysis/question_meta.h"
#include "base/clock.h"
#include "base/errors.h"
#include "catalog/catalog.h"
#include "demo/demo.h"
#include "server/access.h"

namespace tav::demo {
namespace {

// The enumerator's value is the index into TABLE_NAMES, SELECTIONS and EXPECTED_ROWS, so those
// arrays have to keep the order of Table.
std::size_t at(Table t) { return static_cast<std::size_t>(t); }

// Used both to write the jobs and to recognise them later: with another form, a project seeded
// before would no longer match and would never be refreshed. Day 7 gives demo-day-7.
std::string day_token(int day) { return std::string(fixed::TOKEN_PREFIX) + std::to_string(day); }

// Selection of each table's demo rows, one parameter: the project id.
constexpr std::array<const char*, 10> SELECTIONS = {
    "id=?", "p=?", "p=?", "p=?", "p=?", "p=?", "job IN (SELECT id FROM job WHERE p=?)",
    "site IN (SELECT id FROM site WHERE p=?)", "p=?", "p=?"};

// Unique columns moved aside before a refresh rewrites the rows in order.
struct Release {
  Table table;
  const char* sql;  // parameters: placeholder, id
  // False for sample.round alone: written rounds run from 1 to 8, so a negative id cannot meet one
  // of them.
  bool text;        // text placeholder, else the negative id
};
// A unique column that is written through Put needs an entry here, or a refresh can collide with a
// row that comes later in the queue.
constexpr std::array<Release, 7> RELEASES = {{
    {Table::line, "UPDATE line SET name=? WHERE id=?", true},
    {Table::entity, "UPDATE entity SET name=? WHERE id=?", true},
    {Table::question, "UPDATE question SET norm=? WHERE id=?", true},
    {Table::site, "UPDATE site SET url=? WHERE id=?", true},
    {Table::job, "UPDATE job SET token=? WHERE id=?", true},
    {Table::sample, "UPDATE sample SET round=? WHERE id=?", false},
    {Table::article, "UPDATE article SET dedup=? WHERE id=?", true},
}};

// Binds the id twice, so the statement must hold exactly two placeholders.
bool has_row(db::Conn& c, const char* sql, const Json& pid) {
  auto cur = c.execute(sql, {pid, pid});
  return cur.next();
}

// A project row with nothing else of the demo beside it.
bool bare_project(db::Conn& c, const Json& pid) {
  // Index 0 is the project table itself and is skipped. One row in another table is enough to
  // answer no.
  for (std::size_t t = 1; t < SELECTIONS.size(); ++t) {
    std::string sql = "SELECT 1 FROM " + std::string(TABLE_NAMES[t]) + " WHERE " + SELECTIONS[t] + " LIMIT 1";
    if (c.execute(sql, {pid}).next()) return false;
  }
  return true;
}

// Carries ids from one writing step to the next. Later steps look up questions and sites by
// position, so both vectors must keep the order of SCENARIOS and SITES.
struct Context {
  Context(db::Conn& c, Put& put) : c(c), put(put) {}
  db::Conn& c;
  Put& put;
  // Base of the stored times: the present on a create, the project's stored creation time on a
  // refresh.
  std::int64_t clock = 0;
  std::int64_t p = 0;
  std::array<std::int64_t, 2> lines{};
  std::int64_t own = 0, rival = 0;
  std::vector<std::int64_t> questions, sites;
  Json snap;
};

void write_catalogue(Context& x) {
  x.p = x.put(Table::project, {{"name", fixed::PROJECT_NAME},
                               {"brand", fixed::PROJECT_BRAND},
                               {"demo", 1},
                               {"created", x.clock}});
  // This row does not go through Put. On a refresh the project id already owns one, so a plain
  // insert would conflict.
  x.c.execute("INSERT INTO company_name VALUES(?,?) ON CONFLICT(owner) DO UPDATE SET name=excluded.name",
              {x.p, fixed::COMPANY});
  // Order counts in these writers: a refresh hands out stored ids in ascending order, so swapping
  // two put calls for one table would swap the identities of their rows.
  for (std::size_t i = 0; i < LINES.size(); ++i) x.lines[i] = x.put(Table::line, {{"p", x.p}, {"name", LINES[i]}});
  x.own = x.put(Table::entity, {{"p", x.p},
                                {"kind", "brand"},
                                {"side", "own"},
                                {"name", fixed::OWN_BRAND},
                                {"aliases", db::dump(Json::array({"Qixu"}))}});
  x.rival = x.put(Table::entity, {{"p", x.p},
                                  {"kind", "brand"},
                                  {"side", "rival"},
                                  {"name", fixed::RIVAL_BRAND},
                                  {"aliases", db::dump(Json::array({"Langbo"}))}});
  struct Group {
    std::int64_t line, parent;
    std::vector<std::string_view> models;
  };
  // Six models after two brands make the eight entity rows that recognition counts, so a model
  // added here also changes EXPECTED_ROWS. The brands are written first because the models store
  // their ids as parent.
  const std::array<Group, 4> groups = {{{x.lines[0], x.own, {"S20", "S20 Pro"}},
                                        {x.lines[1], x.own, {"D4", "D8"}},
                                        {x.lines[0], x.rival, {"M2"}},
                                        {x.lines[1], x.rival, {"H4"}}}};
  for (const Group& g : groups) {
    const bool own_side = g.parent == x.own;
    for (std::string_view name : g.models) {
      std::int64_t id = x.put(Table::entity, {{"p", x.p},
                                              {"kind", "model"},
                                              {"side", own_side ? "own" : "rival"},
                                              {"name", name},
                                              {"parent", g.parent},
                                              {"line", g.line},
                                              {"aliases", "[]"}});
      // Keyed by the entity id, which survives a refresh, hence the upsert. The series is the
      // first byte of the name, S for S20 Pro, so a model name has to start with an ASCII
      // character.
      x.c.execute(
          "INSERT INTO entity_profile VALUES(?,?,?,?) ON CONFLICT(entity) DO UPDATE SET "
          "series=excluded.series,url=excluded.url,availability=excluded.availability",
          {id, std::string(name.substr(0, 1)), product_page(own_side ? OWN_HOST : RIVAL_HOST, name),
           fixed::AVAILABLE});
    }
  }
}

void write_questions_and_sites(Context& x) {
  for (std::size_t i = 0; i < SCENARIOS.size(); ++i) {
    const Scenario& s = SCENARIOS[i];
    x.questions.push_back(x.put(Table::question, {{"p", x.p},
                                                  {"body", s.question},
                                                  {"norm", analysis::qnorm(s.question)},
                                                  {"lines", db::dump(Json::array({x.lines[i / 4]}))},
                                                  {"targets", "[]"},
                                                  {"tag", fixed::QUESTION_TAG}}));
  }
  Json meta = Json::object();
  meta["source"] = fixed::QUESTION_SOURCE;
  meta["brandCue"] = fixed::QUESTION_CUE;
  observation::set_meta(x.c, Json(x.questions), meta, true);
  for (const Site& site : SITES) {
    x.sites.push_back(x.put(Table::site, {{"p", x.p},
                                          {"url", site.url},
                                          {"type", "page"},
                                          {"owner", site.owner},
                                          {"target", site.target},
                                          {"period", 0},
                                          {"due", 0}}));
  }
}

// The route document of a sample.
Json route(std::string_view model, int version, std::int64_t account) {
  // Members are added in the order of the stored text, which the create test compares as a whole
  // string.
  Json cfg = Json::object();
  cfg["model"] = model;
  cfg["thinking"] = "default";
  cfg["mode"] = "off";
  cfg["pinned"] = true;
  cfg["purpose"] = "baseline";
  cfg["env"] = Json::object();
  cfg["env"]["language"] = "zh-CN";
  cfg["env"]["context"] = "new";
  cfg["policy"] = version < 2 ? "all" : "fixed";
  cfg["connection"] = Json::object();
  cfg["connection"]["kind"] = "demo";
  cfg["connection"]["id"] = account;
  return cfg;
}

// Derives a sample from its coordinates, the batch time and the snapshot, so a refresh repeats the
// same rounds, states and times. The state is settled first, because the answer, info and actual
// model depend on it.
void write_sample(Context& x, std::int64_t job, int day, bool repeated, std::int64_t batch, int slot, int index,
                  int version) {
  const Scenario& scene = SCENARIOS[static_cast<std::size_t>(index)];
  // Rotates the rounds by question index. A remainder keeps the sign of its dividend in C++, hence
  // the added 8: slot 0 with index 3 gives -3, then 5, then round 6. The eight slots still cover
  // rounds 1 to 8 once each.
  const int round_no = repeated ? ((slot - index) % 8 + 8) % 8 + 1 : 1;
  const Platform& platform = PLATFORMS[static_cast<std::size_t>(version)];
  const int tag = sample_tag(day, slot, version);

  // In repeated jobs the exceptions sit at fixed rounds, so each of the seven days gets one
  // failed, one uncertain, one refused and one clarifying sample.
  std::string state = "done", error, outcome = "answer";
  if (repeated && version == 2 && round_no == 6) {
    state = "failed", error = fixed::FAILED;
  } else if (repeated && version == 3 && round_no == 8) {
    state = "uncertain", error = fixed::UNCERTAIN;
  } else if (repeated && version == 4 && round_no == 7) {
    state = "no_answer", outcome = "refusal";
  } else if (repeated && version == 4 && round_no == 8) {
    state = "no_answer", outcome = "clarification";
  } else if (!repeated && tag < 2 && !(day == 13 && index == 0 && version < 2)) {
    state = "failed", error = fixed::FAILED;
  }

  Answer a{"", "", Json::array(), Json::array(), false};
  if (state == "done") {
    // Daily jobs pass no round at all, not round 1. The snapshot must be filled by now.
    a = fixture_answer(scene, index, day, version, x.snap, tag,
                       repeated ? std::optional<int>(round_no) : std::nullopt);
  } else if (state == "no_answer") {
    a.answer = a.body = std::string(outcome == "refusal" ? fixed::REFUSAL : fixed::CLARIFICATION);
  }
  // A refusal or clarification is still a received reply and carries usage and an actual model.
  // Failed and uncertain samples store an empty object and an empty model.
  const bool received = state == "done" || state == "no_answer";
  Json info = Json::object();
  if (received) {
    info["net"] = "off";
    info["outcome"] = outcome;
    info["usage"] = Json::object();
    info["usage"]["prompt_tokens"] = 24;
    info["usage"]["completion_tokens"] = 98;
  }
  const std::int64_t account = version < 2 ? -1 : -version;
  // Round 6 of version 2 falls 1800 + 14 = 1814 seconds after the batch. The last daily sample
  // comes 161 + 28 = 189 seconds after it, within the 900 seconds that batch_time keeps free
  // before the clock.
  const std::int64_t when = batch + (repeated ? 360 * (round_no - 1) : 23 * index) + 7 * version;

  std::optional<Json> before;
  // Matches a single sample: day 0 has index 0, so round 1 is slot 0.
  if (day == 0 && version == 0 && round_no == 1) before = review_example(a.claims);

  // Dumped once, after review_example has had the claims, and used for both the sample and the
  // audit's after column, so the two texts agree.
  const std::string claims = db::dump(a.claims);
  const std::int64_t sid = x.put(Table::sample, {{"job", job},
                                                 {"q", x.questions[static_cast<std::size_t>(index)]},
                                                 {"account", account},
                                                 {"platform", platform.platform},
                                                 {"model", platform.model},
                                                 {"round", round_no},
                                                 {"due", when},
                                                 {"state", state},
                                                 {"config", db::dump(route(platform.model, version, account))},
                                                 {"at", when},
                                                 {"actual", received ? std::string(platform.model) : ""},
                                                 {"answer", a.answer},
                                                 {"body", a.body},
                                                 {"refs", db::dump(a.refs)},
                                                 {"known", a.known ? 1 : 0},
                                                 {"claims", claims},
                                                 {"info", db::dump(info)},
                                                 {"error", error}});
  if (before) {
    // The sample keeps its id on a refresh, so the guard prevents a second audit row and leaves
    // the first as it is. Sample and method are bound twice, for the values and for the guard.
    x.c.execute(
        "INSERT INTO audit(sample,at,method,before,after) SELECT ?,?,?,?,?\n"
        "                        WHERE NOT EXISTS (SELECT 1 FROM audit WHERE sample=? AND method=?)",
        {sid, when + 90, fixed::REVIEW_METHOD, db::dump(*before), claims, sid, fixed::REVIEW_METHOD});
  }
}

void write_jobs_and_samples(Context& x) {
  const std::string snapshot = db::dump(x.snap);  // the same text for all fourteen jobs
  for (int day = 0; day < 14; ++day) {
    // Days 0 to 6 ask one question in eight rounds, days 7 to 13 ask eight questions once. With
    // five versions both give 8 * 5 = 40 samples, the count stored in the config.
    const bool repeated = day < 7;
    const std::int64_t batch = batch_time(x.clock, day);
    std::string name = repeated ? std::string(SCENARIOS[static_cast<std::size_t>(day)].topic) +
                                      std::string(fixed::RETEST_SUFFIX)
                                : std::string(fixed::DAILY_JOB);
    Json config = Json::object();
    config["count"] = 40;
    config["rounds"] = repeated ? 8 : 1;
    // existing_fixture reads this from the day 0 job, so a changed fixture reaches a demo project
    // with current names only after SEED_REVISION is raised.
    config["demoRevision"] = SEED_REVISION;
    const std::int64_t job = x.put(Table::job, {{"p", x.p},
                                                {"name", name},
                                                {"token", day_token(day)},
                                                {"created", batch},
                                                {"config", db::dump(config)},
                                                {"snapshot", snapshot}});
    for (int slot = 0; slot < 8; ++slot) {
      const int index = repeated ? day : slot;
      for (int version = 0; version < 5; ++version) write_sample(x, job, day, repeated, batch, slot, index, version);
    }
  }
}

void write_watch_records(Context& x) {
  for (std::size_t i = 0; i < SITES.size(); ++i) {
    const Site& site = SITES[i];
    // The baseline visit lies 14 days before the clock and the second one 5 days. An empty
    // addition leaves the body, and so the digest, the same.
    for (int refresh = 0; refresh < 2; ++refresh) {
      const std::string body = refresh ? site.text + std::string(site.addition) : site.text;
      const std::string_view change = refresh == 0          ? fixed::VISIT_BASELINE
                                      : site.addition.empty() ? fixed::VISIT_SAME
                                                              : fixed::VISIT_CHANGED;
      Json step = Json::object();
      step["url"] = site.url;
      step["status"] = 200;
      x.put(Table::visit, {{"site", x.sites[i]},
                           {"at", x.clock - (refresh ? 5 : 14) * 86400},
                           {"status", 200},
                           {"final", site.url},
                           {"title", site.title},
                           {"body", body},
                           {"digest", access::detail::sha256_hex(body)},
                           {"change", change},
                           {"chain", db::dump(Json::array({step}))},
                           {"error", ""}});
    }
  }
  // 432000 seconds are five days, the moment of the second visits. The fixed token turns a
  // repeated insert into nothing, so a refresh keeps the existing record.
  x.c.execute(
      "INSERT INTO content_change(p,site,at,note,metric,questions,controls,days,token)\n"
      "        VALUES(?,?,?,?,?,?,?,?,?) ON CONFLICT(p,token) DO NOTHING",
      {x.p, x.sites[1], x.clock - 432000, fixed::CHANGE_NOTE, "cite", db::dump(Json::array({x.questions[5]})),
       db::dump(Json::array({x.questions[4]})), 5, fixed::CHANGE_TOKEN});
  const std::int64_t event = x.put(Table::event, {{"p", x.p},
                                                  {"title", fixed::EVENT_TITLE},
                                                  {"created", x.clock - 86400},
                                                  {"updated", x.clock}});
  const std::array<std::string_view, 2> hosts = {GUIDE_HOST, NOTES_HOST};
  for (int i = 0; i < 2; ++i) {
    // The articles fall 86400 - 86000 = 400 seconds and then 2900 seconds after the event's
    // creation.
    x.put(Table::article, {{"p", x.p},
                           {"event", event},
                           {"title", fixed::ARTICLE_TITLES[static_cast<std::size_t>(i)]},
                           {"url", address(hosts[static_cast<std::size_t>(i)], "/notes/seat-distance")},
                           {"body", fixed::ARTICLE_BODY},
                           {"dedup", "demo-note-" + std::to_string(i)},
                           {"at", x.clock - 86000 + i * 2500},
                           {"published", ""},
                           {"sentiment", fixed::ARTICLE_SENTIMENT},
                           {"entity", fixed::ARTICLE_ENTITY}});
  }
}

}  // namespace

std::int64_t batch_time(std::int64_t clock, int day) {
  // localtime_r is not required to read TZ again, so a zone changed since the last call could be
  // missed without this.
  tzset();
  const std::time_t t = static_cast<std::time_t>(clock);
  std::tm local{};
  localtime_r(&t, &local);
  std::tm when{};
  when.tm_year = local.tm_year;
  when.tm_mon = local.tm_mon;
  // Zero and negative days are allowed, since mktime normalises them: 1 March with day 0 gives 1 -
  // 13 = -12, which is 16 February when that month has 28 days.
  when.tm_mday = local.tm_mday - 13 + day;
  when.tm_hour = 11;
  when.tm_isdst = -1;  // let the zone decide, so 11:00 stays 11:00 across DST
  const std::int64_t eleven = static_cast<std::int64_t>(std::mktime(&when));
  // Takes effect on day 13 when the clock is before 11:15 local time: at 10:00 the job moves to
  // 9:45.
  return std::min(eleven, clock - 900);
}

int sample_tag(int day, int slot, int version) {
  // The slashes keep coordinates apart; without them 1/11/0 and 11/1/0 would give the same key.
  const std::string key = std::to_string(day) + "/" + std::to_string(slot) + "/" + std::to_string(version);
  const std::string hex = access::detail::sha256_hex(key);
  return static_cast<int>(std::stoul(hex.substr(0, 6), nullptr, 16) % 100);
}

// Three answers: an empty Queues means there is no demo project, so create; a filled one lists the
// ids to rewrite; no value means leave the database alone. Doubtful cases get the last answer,
// because a refresh overwrites rows.
std::optional<Queues> existing_fixture(db::Conn& c) {
  Json found = db::rows(c, "SELECT id,name,brand FROM project WHERE demo=1 ORDER BY id LIMIT 1");
  if (found.empty()) return Queues{};
  const Json pid = found[0]["id"];
  const Json& name = found[0]["name"];
  const Json& brand = found[0]["brand"];
  const bool current = name == fixed::PROJECT_NAME && brand == fixed::PROJECT_BRAND;
  const bool earlier = name == fixed::EARLIER_NAME && brand == fixed::EARLIER_BRAND;
  // Name and brand must match as a pair. The earlier name with the current brand counts as edited.
  if (!current && !earlier) return std::nullopt;
  if (has_row(c, "SELECT 1 FROM company_project WHERE p=? OR owner=?", pid)) return std::nullopt;
  // An earlier start-up wrote the project row alone: complete it in place.
  if (bare_project(c, pid)) return Queues{{Table::project, {pid.get<std::int64_t>()}}};

  // The revision is asked for the current names alone; the earlier pair goes on whatever its
  // config says.
  if (current) {
    Json rows = db::rows(c, "SELECT config FROM job WHERE p=? AND token='demo-day-0'", {pid});
    Json config = rows.empty() ? Json() : db::read(rows[0]["config"]);
    if (!config.is_object()) return std::nullopt;
    // A missing member counts as revision 0 and allows a refresh. A value that as_int does not
    // accept leaves the project alone.
    const Json revision = config.contains("demoRevision") ? config["demoRevision"] : Json(0);
    const auto stored = json::as_int(revision);
    if (!stored || *stored >= SEED_REVISION) return std::nullopt;
  }

  // A set drops duplicates, so this shows which tokens exist but not how many jobs there are; the
  // row count below covers that.
  std::set<std::string> tokens;
  for (const Json& row : db::rows(c, "SELECT token FROM job WHERE p=?", {pid}))
    tokens.insert(json::as_string(row["token"]).value_or(""));
  std::set<std::string> expected;
  for (int day = 0; day < 14; ++day) expected.insert(day_token(day));
  if (tokens != expected) return std::nullopt;

  // With this marker present, the second own brand and the portfolio event are left out of the
  // selections. Counted in, they would break the match with EXPECTED_ROWS and block the refresh.
  const bool portfolio = c.execute("SELECT 1 FROM portfolio_seed WHERE p=?", {pid}).next();
  Queues queues;
  for (std::size_t t = 0; t < TABLE_NAMES.size(); ++t) {
    std::string selection = SELECTIONS[t];
    if (portfolio && static_cast<Table>(t) == Table::entity)
      selection += " AND NOT(kind='brand' AND side='own' AND name=?)";
    if (portfolio && static_cast<Table>(t) == Table::event) selection += " AND title!=?";
    db::Args args = {pid};
    if (portfolio && static_cast<Table>(t) == Table::entity) args.push_back(fixed::SECOND_BRAND);
    if (portfolio && static_cast<Table>(t) == Table::event) args.push_back(fixed::PORTFOLIO_EVENT);
    std::vector<std::int64_t> ids;
    // Ascending ids repeat the order of the first seeding, which the put calls follow.
    auto cur = c.execute("SELECT id FROM " + std::string(TABLE_NAMES[t]) + " WHERE " + selection + " ORDER BY id",
                         args);
    while (cur.next()) ids.push_back(cur[0].get<std::int64_t>());
    if (ids.size() != EXPECTED_ROWS[t]) return std::nullopt;
    queues[static_cast<Table>(t)] = std::move(ids);
  }
  return queues;
}

Put::Put(db::Conn& c, Queues old) : c_(c), old_(std::move(old)) {}

// Takes the next queued id and updates that row, or inserts if the table has no queue, and returns
// the id either way, so the writers need not know which run it is. Column names become part of the
// SQL text; values are bound.
std::int64_t Put::operator()(Table table, std::initializer_list<Field> fields) {
  const std::string name = TABLE_NAMES[at(table)];
  db::Args args;
  args.reserve(fields.size() + 1);
  for (const Field& f : fields) args.push_back(f.second);
  auto queue = old_.find(table);
  if (queue != old_.end()) {
    std::size_t& next = next_[at(table)];
    // The writers asked for more rows than were recognised. Inserting here would hide that
    // mismatch.
    if (next >= queue->second.size()) throw std::logic_error("demo refresh ran out of " + name + " rows");
    const std::int64_t identity = queue->second[next++];
    std::string sql = "UPDATE " + name + " SET ";
    bool first = true;
    for (const Field& f : fields) {
      if (!first) sql += ",";
      first = false;
      sql.append(f.first).append("=?");
    }
    sql += " WHERE id=?";
    args.push_back(identity);
    // Columns that the caller did not list keep their stored values through a refresh.
    c_.execute(sql, args);
    return identity;
  }
  std::string cols, marks;
  for (const Field& f : fields) {
    if (!cols.empty()) cols += ",", marks += ",";
    cols += f.first;
    marks += "?";
  }
  return c_.execute("INSERT INTO " + name + "(" + cols + ") VALUES(" + marks + ")", args).lastrowid();
}

// Has to run before the first rewrite: if two rows have swapped names, giving the first its proper
// name would hit the unique constraint while the second still holds it.
void Put::release_unique_columns() {
  for (const Release& r : RELEASES) {
    auto queue = old_.find(r.table);
    if (queue == old_.end()) continue;
    for (std::int64_t id : queue->second) {
      // The id makes each placeholder distinct. The literal is split because d and e are hex
      // digits and would otherwise be read into the escape before them.
      Json placeholder = r.text ? Json("\x1f" "demo-refresh-" + std::to_string(id)) : Json(-id);
      c_.execute(r.sql, {placeholder, id});
    }
  }
}

void seed(db::Conn& c) {
  std::optional<Queues> old = existing_fixture(c);
  if (!old) return;
  // Read before the queues are moved into put.
  const bool refresh = !old->empty();
  Put put(c, std::move(*old));
  Context x{c, put};
  if (refresh) {
    put.release_unique_columns();
    // Keeps job, visit and article dates where they were, and picks the same first demo project as
    // existing_fixture.
    x.clock = c.execute("SELECT created FROM project WHERE demo=1 ORDER BY id LIMIT 1").fetchone()->at("created").get<std::int64_t>();
  } else {
    x.clock = clock::now_s();
  }
  write_catalogue(x);
  write_questions_and_sites(x);
  // Needs the lines, entities, questions and sites in place, and has to precede the jobs that
  // store it and the answers built from it.
  x.snap = catalog::snapshot(c, x.p);
  write_jobs_and_samples(x);
  write_watch_records(x);
}

}  // namespace tav::demo
