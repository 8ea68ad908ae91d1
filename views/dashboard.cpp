// The dashboard cache's code: the payload builder, save, the warm-request
// queue and the summary thread, the change cursor and the changed-sample
// feed. The tables and triggers are schema text (store/schema_dashboard.cpp).
#include "views/dashboard.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "analysis/evidence.h"
#include "store/disk_full.h"
#include "analysis/observation.h"
#include "analysis/positions.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/set_aside.h"
#include "catalog/portfolio.h"
#include "views/diagnostics.h"

namespace tav::dashboard {

StopEvent WAKE;

namespace {

const char* const LOG_NAME = "root";  // background loops log through the process-wide logger

// ------------------------------------------------------------- payload --

const std::string SAMPLE_FROM =
    ",j.name AS job_name,f.profile FROM sample s JOIN job j ON j.id=s.job LEFT JOIN sample_profile f ON "
    "f.sample=s.id WHERE s.id";
const std::string SAMPLE_QUERY =
    "SELECT s.id,s.job,s.q,s.account,s.platform,s.model,s.round,s.due,s.state,s.config,s.at,s.actual,s.known,"
    "s.claims,s.refs,s.body,s.error,s.channel"
    ",json_extract(s.info,'$.sources_complete') as source_complete,json_extract(s.info,'$.sources_basis') as "
    "source_basis,json_extract(s.info,'$.net') AS observed_net,json_extract(s.info,'$.outcome') AS "
    "observed_outcome,json_extract(s.info,'$.observedRegion') AS observed_region" +
    SAMPLE_FROM + " IN (";
// The same row as it will read once a writer has stored an answer's values
// (bound as ?1 to ?8, see rows_of), with SQLite's own JSON reading of info.
const std::string ANSWERED_QUERY =
    "SELECT s.id,s.job,s.q,s.account,s.platform,s.model,s.round,s.due,?1 AS state,s.config,?2 AS at,"
    "?3 AS actual,?4 AS known,?5 AS claims,?6 AS refs,?7 AS body,s.error,s.channel"
    ",json_extract(?8,'$.sources_complete') as source_complete,json_extract(?8,'$.sources_basis') as "
    "source_basis,json_extract(?8,'$.net') AS observed_net,json_extract(?8,'$.outcome') AS "
    "observed_outcome,json_extract(?8,'$.observedRegion') AS observed_region" +
    SAMPLE_FROM + "=?9";

// Question ids compare as values: an integer and an equal float are one id.
std::optional<std::int64_t> id_key(const Json& v) {
  if (auto i = json::as_int(v)) return i;
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d >= -9.2e18 && d <= 9.2e18 && static_cast<double>(static_cast<std::int64_t>(d)) == d)
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

struct JobSnapshot {
  std::shared_ptr<const Json> snap;  // shared with other readers of the same text
  std::map<std::int64_t, const Json*> questions;  // first record per id, inside *snap
  std::optional<portfolio::Groups> groups;
};

std::map<std::int64_t, const Json*> index_questions(const Json& snap) {
  std::map<std::int64_t, const Json*> index;
  const Json& qs = json::get(snap, "questions");
  if (!qs.is_array()) return index;
  for (const auto& q : qs)
    if (auto k = id_key(json::get(q, "id"))) index.emplace(*k, &q);
  return index;
}

// Product lines of an entity: its "lines" when non-empty, else its one "line".
Json entity_lines(const Json& e) {
  const Json& lines = json::get(e, "lines");
  if (lines.is_array() && !lines.empty()) return lines;
  return Json::array({json::get(e, "line")});
}

bool shares(const Json& a, const Json& b) {
  if (!a.is_array() || !b.is_array()) return false;
  for (const auto& x : a)
    for (const auto& y : b)
      if (x == y) return true;
  return false;
}

Json applicable(const Json& targets, const Json& lines, const Json& snap) {
  if (targets.is_array() && !targets.empty()) return targets;
  Json out = Json::array();
  const Json& entities = json::get(snap, "entities");
  if (!entities.is_array()) return out;
  for (const auto& e : entities)
    if (json::get(e, "kind") == "model" && shares(entity_lines(e), lines)) out.push_back(json::get(e, "id"));
  return out;
}

Json page_objects(const Json& snap) {
  Json out = Json::array();
  const Json& sites = json::get(snap, "sites");
  if (!sites.is_array()) return out;
  for (const auto& s : sites)
    if (json::truthy(json::get(s, "entity"))) out.push_back(s["entity"]);
  return out;
}

// Moves member `key` out of `obj`.
Json take(Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return nullptr;
  Json v = std::move(*it);
  obj.erase(it);
  return v;
}

Json config_or(const Json& cfg, const char* key, Json dflt) {
  if (cfg.is_object() && cfg.contains(key)) return cfg[key];
  return dflt;
}

// -------------------------------------------------- warm-request queue --

std::mutex request_mu;
std::deque<std::int64_t> requests;

// Samples whose payload could not be built, passed over by the batch and
// any-project selections for a while.
SetAside aside(SET_ASIDE_SECONDS);

// The set-aside samples still in force, as a JSON list for json_each.
std::string aside_list() { return aside.list(); }

void set_aside(std::int64_t sid, const std::string& why) {
  aside.put(sid);
  log::error(LOG_NAME, "样本 " + std::to_string(sid) + " 的摘要无法生成，暂时跳过：" + why);
}

// The payloads of `ids`, built together and, when that fails, one by one;
// a sample that still fails or is not returned is set aside.
std::map<std::int64_t, Json> build_or_set_aside(db::Conn& c, const std::vector<std::int64_t>& ids) {
  try {
    auto built = project_rows(c, ids);
    if (built.size() == ids.size()) return built;
  } catch (const std::exception&) {
    // retried one sample at a time below
  }
  std::map<std::int64_t, Json> out;
  for (std::int64_t sid : ids) {
    try {
      auto one = project_rows(c, {sid});
      auto it = one.find(sid);
      if (it == one.end()) {
        set_aside(sid, "样本或其采样任务不存在");
      } else {
        out.emplace(sid, std::move(it->second));
      }
    } catch (const std::exception& e) {
      set_aside(sid, e.what());
    }
  }
  return out;
}

std::function<void()> before_write_hook;

// ------------------------------------------------------------- cursor --

// A revision field: one or more ASCII digits; nullopt when it is not, and
// INT64_MAX + 1 stands for any value beyond 64 bits (ahead of every revision).
std::optional<std::uint64_t> revision_field(std::string_view f) {
  if (f.empty()) return std::nullopt;
  for (char ch : f)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::size_t i = f.find_first_not_of('0');
  if (i == std::string_view::npos) return 0;
  f.remove_prefix(i);
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  const std::uint64_t beyond = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (ec != std::errc() || ptr != f.data() + f.size() || v > beyond) return beyond;
  return v;
}

std::vector<std::string_view> split_colons(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t i = s.find(':', start);
    out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

std::int64_t scalar(db::Conn& c, const char* sql, const db::Args& args) {
  auto cur = c.execute(sql, args);
  cur.next();
  return cur[0].get<std::int64_t>();
}

// --------------------------------------------------------------- feed --

// The keys of the changed rows and the sizes of their stored payloads, read
// without touching the payloads themselves; the payloads are read in place
// later, where SQLite holds them, never copied into a value.
// The changed rows' revisions, from the index on (p,rev) alone.
const char* const FEED_REVS = "SELECT rev FROM dashboard_sample WHERE p=? AND rev>? AND rev<=?";
// A cache row's sample and gone mark; typeof() reads only the record's
// header, never the payload.
const char* const FEED_ROW = "SELECT sample,gone,typeof(payload) FROM dashboard_sample WHERE rev=?";
// A row's sort time and judge state, for rows no earlier plan knows.
const char* const FEED_SAMPLE =
    "SELECT (SELECT coalesce(at,due) FROM sample WHERE id=?1),(SELECT state FROM judge_task WHERE sample=?1)";
const char* const FEED_PAYLOAD = "SELECT payload FROM dashboard_sample WHERE rev=?";
// A payload that is not in the storage form, or a state that would need
// escaping, gets the judge state from the database's own JSON set function.
const char* const FEED_MERGED =
    "SELECT CAST(json_set(CAST(d.payload AS TEXT),'$.judgeState',t.state) AS BLOB)\n"
    "        FROM dashboard_sample d JOIN judge_task t ON t.sample=d.sample WHERE d.rev=?";

// One prepared statement on a connection's handle whose text and blob
// columns are read as views, valid until the next step or reset.
class Statement {
 public:
  Statement(sqlite3* h, const char* sql) : h_(h) {
    const int rc = sqlite3_prepare_v2(h, sql, -1, &st_, nullptr);
    if (rc != SQLITE_OK) db::raise_sqlite(h, rc);
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, std::int64_t v) {
    sqlite3_reset(st_);
    const int rc = sqlite3_bind_int64(st_, i, v);
    if (rc != SQLITE_OK) db::raise_sqlite(h_, rc);
  }
  bool step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db::raise_sqlite(h_, sqlite3_extended_errcode(h_));
  }
  int type(int i) const { return sqlite3_column_type(st_, i); }
  std::int64_t integer(int i) const { return sqlite3_column_int64(st_, i); }
  double real(int i) const { return sqlite3_column_double(st_, i); }
  std::string_view bytes(int i) const {
    const void* p = sqlite3_column_blob(st_, i);
    return {static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st_, i))};
  }

 private:
  sqlite3* h_;
  sqlite3_stmt* st_ = nullptr;
};

// The sort time of a row: an integer as it is, a real cut towards zero,
// anything else 0.
std::int64_t time_of(const Json& v) {
  if (auto i = json::as_int(v)) return *i;
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  return 0;
}

std::int64_t time_of(const Statement& st, int i) {
  if (st.type(i) == SQLITE_INTEGER) return st.integer(i);
  if (st.type(i) == SQLITE_FLOAT) return static_cast<std::int64_t>(st.real(i));
  return 0;
}

// Truthiness of a column, as json::truthy reads the value.
bool truthy(const Statement& st, int i) {
  switch (st.type(i)) {
    case SQLITE_INTEGER: return st.integer(i) != 0;
    case SQLITE_FLOAT: return st.real(i) != 0.0;
    case SQLITE_NULL: return false;
    default: return !st.bytes(i).empty();
  }
}

// A judge state json_set would write without escapes.
bool plain_state(std::string_view s) {
  for (char ch : s)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-'))
      return false;
  return true;
}

// Samples the feed has reported as passed over, so the log names each once
// (polls repeat every few seconds).
std::mutex passed_mu;
std::set<std::pair<std::int64_t, bool>> passed_logged;  // (sample, could not be built)

void pass_over(std::int64_t sid, bool unbuilt, const std::string& why) {
  std::lock_guard<std::mutex> lock(passed_mu);
  if (passed_logged.size() < 100000 && passed_logged.emplace(sid, unbuilt).second)
    log::warning(LOG_NAME, "样本 " + std::to_string(sid) + " 的摘要" + why);
}

const std::string NOT_AN_OBJECT = "缓存内容不是有效的 JSON 对象，按缺失处理";

// What plans found about cache rows whose stored payload was in the storage
// form (a compact JSON object without "judgeState", as the writers store
// it), by cache row: its sample, the payload's size, the sort time and the
// judge state. A cache row keeps its sample and gone mark for life (they
// change only by replacing the row), and every change of a sample or its
// judge task replaces it under a new revision (the triggers), so all but
// the payload hold while the revision does. A payload rewritten in place is
// caught by FeedStream's writing, which checks every payload planned from
// here and strikes off a row found otherwise. A plan reads the listed rows
// from the index on (p,rev) alone, and reads and checks the rest.
// Kept for one database (its epoch); cleared when full.
struct Known {
  std::int64_t sid = 0;
  std::uint64_t size = 0;
  std::int64_t time = 0;
  std::uint32_t state = 0;  // into known_states; 0: no judge state
};
constexpr std::size_t KNOWN_STATES = 64;
std::mutex known_mu;
std::string known_epoch;
std::unordered_map<std::int64_t, Known> known_rows;  // cache row revision -> what a plan found
// Rows the summary thread stored, for the table a stop writes only: a plan
// of this process whose snapshot began before the store still sees the row
// without its payload, so none trusts them; a later process's plans all
// begin after it.
std::unordered_map<std::int64_t, Known> stored_rows;
std::vector<std::string> known_states{""};
// Changes of the table, and the count when it was last written or read
// back, so that an unchanged table is not written again.
std::uint64_t known_changes = 0, known_saved = 0;

void forget_known(std::int64_t rev) {
  std::lock_guard<std::mutex> lock(known_mu);
  known_changes += known_rows.erase(rev) + stored_rows.erase(rev);
}

// Adds rows found in the storage form to the table (`into`), when it is of
// `epoch`; a row's state is numbered into `states` (1 on: 0 is none).
void keep_found(const std::string& epoch, std::vector<std::pair<std::int64_t, Known>>& fresh,
                const std::vector<std::string>& states,
                std::unordered_map<std::int64_t, Known>& into = known_rows) {
  if (fresh.empty()) return;
  std::lock_guard<std::mutex> lock(known_mu);
  if (known_epoch != epoch) return;
  if (&into == &stored_rows) {
    // Kept only while the two together fit the table.
    if (known_rows.size() + stored_rows.size() + fresh.size() > KNOWN_LIMIT) return;
  }
  // Rows another plan has just learned too (a request beside the
  // start-up primer) take no more room.
  std::size_t adding = 0;
  for (const auto& f : fresh) adding += into.count(f.first) == 0 ? 1 : 0;
  if (into.size() + adding > KNOWN_LIMIT) into.clear();
  if (adding > 0) ++known_changes;
  // These states' numbers, as the process's.
  std::vector<std::uint32_t> number{0};
  for (const auto& st : states) {
    auto it = std::find(known_states.begin(), known_states.end(), st);
    if (it == known_states.end() && known_states.size() < KNOWN_STATES) it = known_states.insert(known_states.end(), st);
    number.push_back(it == known_states.end() ? 0 : static_cast<std::uint32_t>(it - known_states.begin()));
  }
  for (auto& [rev, found] : fresh) {
    if (into.size() >= KNOWN_LIMIT) break;
    if (found.state != 0 && number[found.state] == 0) continue;  // a state past the table's room
    found.state = number[found.state];
    into[rev] = found;
  }
}

// The storage form, as the plan counts on it for a judge state appended by hand.
bool storage_form(const json::Scan& shape) {
  return shape.valid && shape.object && shape.compact && shape.members > 0 && !shape.named;
}

// The payloads of `ids` built on the spot, together and, when that fails,
// one by one; a sample that still fails is passed over. Busy, I/O and other
// engine failures end the feed; a row-level error (SQLite's generic error,
// such as malformed JSON in a column) is the sample's own.
std::map<std::int64_t, Json> build_passing_over(db::Conn& c, const std::vector<std::int64_t>& ids) {
  auto own = [](const db::DatabaseError& e) { return (e.code & 0xFF) == SQLITE_ERROR; };
  try {
    return project_rows(c, ids);
  } catch (const db::DatabaseError& e) {
    if (!own(e)) throw;
  } catch (const std::exception&) {
    // retried one sample at a time below
  }
  std::map<std::int64_t, Json> out;
  for (std::int64_t sid : ids) {
    try {
      out.merge(project_rows(c, {sid}));
    } catch (const db::DatabaseError& e) {
      if (!own(e)) throw;
      pass_over(sid, true, std::string("无法生成，已跳过：") + e.what());
    } catch (const std::exception& e) {
      pass_over(sid, true, std::string("无法生成，已跳过：") + e.what());
    }
  }
  return out;
}

// Samples already reported for a missing question, so the log names each once.
std::mutex missing_mu;
std::set<std::int64_t> missing_logged;

}  // namespace

Json missing_question(std::int64_t sid, const Json& q) {
  {
    std::lock_guard<std::mutex> lock(missing_mu);
    if (missing_logged.size() < 100000 && missing_logged.insert(sid).second)
      log::warning(LOG_NAME, "样本 " + std::to_string(sid) + " 的问题 " + json::dump(q) + " 不在其目录快照中");
  }
  return Json{{"id", q}, {"body", ""}, {"lines", "[]"}, {"targets", "[]"}, {"tag", ""}};
}

// ------------------------------------------------------------- payload --

bool legacy_coverage(const Json& config, const Json& info) {
  return json::get(config, "channel") == "compatible" && json::get(config, "mode") == "off" &&
         json::get(info, "sources_complete").is_boolean() && json::get(info, "sources_complete").get<bool>() &&
         !json::truthy(json::get(info, "sources_basis"));
}

namespace {

// A sample's evidence as its writer just computed it.
struct Fresh {
  std::int64_t sid;
  const evidence::Parsed& parsed;
};

// What the build of one sample read from the database (see Prepared).
struct Trace {
  Json row, snapshot, judgement, review;
};

// The payloads of `ids`; with `answered` (one id) the sample row is read as
// that writer will leave it, and `trace` receives what was read.
std::map<std::int64_t, Json> rows_of(db::Conn& c, const std::vector<std::int64_t>& ids, const Fresh* fresh,
                                     const Answered* answered = nullptr, Trace* trace = nullptr);

}  // namespace

std::map<std::int64_t, Json> project_rows(db::Conn& c, const std::vector<std::int64_t>& ids) {
  return rows_of(c, ids, nullptr);
}

namespace {

std::map<std::int64_t, Json> rows_of(db::Conn& c, const std::vector<std::int64_t>& ids, const Fresh* fresh,
                                     const Answered* answered, Trace* trace) {
  std::map<std::int64_t, Json> result;
  if (ids.empty()) return result;
  std::string sql;
  db::Args args;
  if (answered) {
    sql = ANSWERED_QUERY;
    args = {answered->state,  answered->at,   answered->actual, answered->known ? 1 : 0,
            answered->claims, answered->refs, answered->body,   answered->info,
            ids.front()};
  } else {
    sql = SAMPLE_QUERY;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sql += i ? ",?" : "?";
      args.emplace_back(ids[i]);
    }
    sql += ")";
  }
  auto judgements = diagnostics::judgement_meta(c, ids);
  std::map<std::int64_t, JobSnapshot> jobs;

  for (Json& row : db::rows(c, sql, args)) {
    if (trace) trace->row = row;
    const std::int64_t sid = row["id"].get<std::int64_t>();
    const std::int64_t job = row["job"].get<std::int64_t>();
    const Json q = row["q"];
    Json profile = take(row, "profile");

    Json profiled;  // the snapshot of a re-identified sample
    Json question;
    JobSnapshot* cached = nullptr;
    if (json::truthy(profile)) {
      profiled = db::read(profile);
      const Json& qs = json::get(profiled, "questions");
      if (qs.is_array())
        for (const auto& rec : qs)
          if (json::get(rec, "id") == q) {
            question = rec;
            break;
          }
    } else {
      auto it = jobs.find(job);
      if (it == jobs.end()) {
        JobSnapshot js;
        Json text;
        if (answered && !answered->snapshot.is_null()) {
          text = answered->snapshot;
        } else {
          auto cur = c.execute("SELECT snapshot FROM job WHERE id=?", {job});
          cur.next();
          text = cur[0];
        }
        js.snap = db::read_shared(text);
        if (trace) trace->snapshot = std::move(text);
        js.questions = index_questions(*js.snap);
        it = jobs.emplace(job, std::move(js)).first;
      }
      cached = &it->second;
      if (auto k = id_key(q)) {
        auto found = cached->questions.find(*k);
        if (found != cached->questions.end()) question = *found->second;
      }
    }
    if (question.is_null()) question = missing_question(sid, q);
    const Json& snap = cached ? *cached->snap : profiled;

    const std::shared_ptr<const Json> kept_config = db::read_kept(take(row, "config"));
    const Json& config = *kept_config;
    Json coverage = {{"sources_complete", take(row, "source_complete") == 1},
                     {"sources_basis", take(row, "source_basis")}};
    if (legacy_coverage(config, coverage)) row["known"] = false;
    Json info = {{"net", take(row, "observed_net")},
                 {"outcome", take(row, "observed_outcome")},
                 {"observedRegion", take(row, "observed_region")}};
    Json job_name = take(row, "job_name");
    const std::string state = json::as_string(row["state"]).value_or("");
    Json observed = observation::fields(config, json::as_string(row["channel"]).value_or(""), job_name, state,
                                        info, question);
    for (auto& [k, v] : observed.items()) row[k] = v;
    auto jm = judgements.find(sid);
    row["judgement"] = jm == judgements.end() ? Json::object() : jm->second;
    if (trace) {
      trace->judgement = row["judgement"];
      auto review = positions::current_review(c, sid);
      trace->review = review ? std::move(*review) : Json();
    }

    if (state == "done") {
      // The stored lists are the writer's own, so its records give the same
      // summary without parsing them back, unless `known` was overruled.
      const bool as_written = fresh && fresh->sid == sid && json::truthy(row["known"]) == fresh->parsed.known;
      Json summary = as_written ? evidence::summarize(fresh->parsed, snap) : evidence::summarize(row, snap);
      for (auto& [k, v] : summary.items()) row[k] = v;
      row["position"] = positions::summary(c, sid, json::as_string(row["body"]).value_or(""), snap);
    }
    portfolio::Groups own_groups;
    const portfolio::Groups* groups = nullptr;
    if (cached) {
      if (!cached->groups) cached->groups = portfolio::memberships(snap);
      groups = &*cached->groups;
    } else {
      own_groups = portfolio::memberships(snap);
      groups = &own_groups;
    }
    row["byBrand"] = portfolio::metrics(row, snap, question, *groups);

    row.erase("body");
    row.erase("claims");
    row.erase("refs");
    row["pinned"] = json::truthy(json::get(config, "pinned"));
    row["net"] = config_or(config, "mode", "未知");
    row["think"] = config_or(config, "thinking", "未知");
    row["policy"] = config_or(config, "policy", "");
    row["lines"] = db::read(json::get(question, "lines"));
    row["targets"] = db::read(json::get(question, "targets"));
    row["tag"] = json::get(question, "tag");
    row["question"] = json::get(question, "body");
    row["applicable"] = applicable(row["targets"], row["lines"], snap);
    row["pageObjects"] = page_objects(snap);
    result[sid] = std::move(row);
  }
  return result;
}

}  // namespace

// ------------------------------------------------------------------ saving --

namespace {

const char* const STORE_PAYLOAD = "UPDATE dashboard_sample SET payload=? WHERE sample=?";

void store(db::Conn& c, const std::map<std::int64_t, Json>& built) {
  std::vector<db::Args> updates;
  for (const auto& [sid, payload] : built) updates.push_back({db::dump(payload), sid});
  if (!updates.empty()) c.executemany(STORE_PAYLOAD, updates);
}

}  // namespace

void save(db::Conn& c, const std::vector<std::int64_t>& ids) {
  if (!ids.empty()) store(c, project_rows(c, ids));
}

void save(db::Conn& c, std::int64_t sid, const evidence::Parsed& fresh) {
  const Fresh given{sid, fresh};
  store(c, rows_of(c, {sid}, &given));
}

Prepared prepare(db::Conn& c, std::int64_t sid, const Answered& answered, const evidence::Parsed* fresh) {
  Prepared out;
  out.sid = sid;
  try {
    const std::optional<Fresh> given = fresh ? std::optional<Fresh>(Fresh{sid, *fresh}) : std::nullopt;
    Trace trace;
    auto built = rows_of(c, {sid}, given ? &*given : nullptr, &answered, &trace);
    auto it = built.find(sid);
    if (it == built.end()) return out;
    out.payload = std::move(it->second);
    out.text = db::dump(out.payload);
    out.row = std::move(trace.row);
    out.snapshot = std::move(trace.snapshot);
    out.judgement = std::move(trace.judgement);
    out.review = std::move(trace.review);
  } catch (const std::exception&) {
    // The writer's own build meets the same fault, inside its transaction.
    out.payload = nullptr;
  }
  return out;
}

namespace {

// Whether everything `p` was built from reads the same on `c` now, the
// sample's "at" aside, which `at` receives.
bool unchanged(db::Conn& c, const Prepared& p, Json& at) {
  auto row = c.execute(SAMPLE_QUERY + "?)", {p.sid}).fetchone();
  if (!row) return false;
  at = (*row)["at"];
  (*row)["at"] = json::get(p.row, "at");
  if (*row != p.row) return false;
  if (!json::truthy((*row)["profile"])) {
    auto cur = c.execute("SELECT snapshot=? FROM job WHERE id=?", {p.snapshot, (*row)["job"]});
    if (!cur.next() || cur[0] != 1) return false;
  }
  auto judgements = diagnostics::judgement_meta(c, {p.sid});
  auto jm = judgements.find(p.sid);
  if ((jm == judgements.end() ? Json::object() : jm->second) != p.judgement) return false;
  auto review = positions::current_review(c, p.sid);
  return (review ? *review : Json()) == p.review;
}

}  // namespace

bool save(db::Conn& c, const Prepared& prepared, const evidence::Parsed* fresh) {
  Json at;
  if (prepared.payload.is_null() || !unchanged(c, prepared, at)) {
    if (fresh)
      save(c, prepared.sid, *fresh);
    else
      save(c, {prepared.sid});
    return false;
  }
  if (at == json::get(prepared.payload, "at")) {
    c.execute(STORE_PAYLOAD, {prepared.text, prepared.sid});
  } else {
    // The time is only carried into the payload, never read by the build.
    Json payload = prepared.payload;
    payload["at"] = at;
    store(c, {{prepared.sid, std::move(payload)}});
  }
  return true;
}

void request_warm(std::int64_t p) {
  {
    std::lock_guard<std::mutex> lock(request_mu);
    if (requests.size() < QUEUE_LIMIT && std::find(requests.begin(), requests.end(), p) == requests.end())
      requests.push_back(p);
  }
  WAKE.set();
}

bool warm_batch(std::int64_t p, std::size_t* stored) {
  if (stored) *stored = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> selected;  // (sample, rev)
  std::vector<db::Args> updates;
  std::vector<std::string> texts;  // of `updates`, in order
  db::db(false, [&](db::Conn& c) {
    auto cur = c.execute(
        "SELECT sample,rev FROM dashboard_sample WHERE p=? AND payload IS NULL AND gone=0 "
        "AND sample NOT IN (SELECT value FROM json_each(?)) ORDER BY sample LIMIT 64",
        {p, aside_list()});
    while (cur.next()) selected.emplace_back(cur[0].get<std::int64_t>(), cur[1].get<std::int64_t>());
    if (selected.empty()) return;
    std::vector<std::int64_t> ids;
    for (const auto& s : selected) ids.push_back(s.first);
    auto built = build_or_set_aside(c, ids);
    for (const auto& [sid, rev] : selected) {
      auto it = built.find(sid);
      if (it == built.end()) continue;
      texts.push_back(db::dump(it->second));
      updates.push_back({texts.back(), sid, rev});
    }
  });
  if (before_write_hook) before_write_hook();
  if (!updates.empty()) {
    std::size_t written = 0;
    // The rows written, as a plan of the feed would find them, so that the
    // table kept at a stop covers what this thread built.
    std::string epoch;
    std::vector<std::pair<std::int64_t, Known>> found;
    std::vector<std::string> states;
    db::db(true, [&](db::Conn& c) {
      found.clear();
      states.clear();
      epoch = dashboard::epoch(c);
      Statement of_sample(c.raw(), FEED_SAMPLE);
      // One prepared statement for the batch; the count shows which rows the
      // write condition let through.
      for (std::size_t i = 0; i < updates.size(); ++i) {
        c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=? AND rev=? AND payload IS NULL AND gone=0",
                  updates[i]);
        if (c.changes() == 0) continue;
        ++written;
        // Written under its revision in this transaction: its time and
        // judge state are those of the revision.
        const std::int64_t sid = updates[i][1].get<std::int64_t>(), rev = updates[i][2].get<std::int64_t>();
        if (!storage_form(json::scan(texts[i], "judgeState"))) continue;
        of_sample.bind(1, sid);
        if (!of_sample.step()) continue;
        const bool text_state = of_sample.type(1) == SQLITE_TEXT;
        const bool judged = of_sample.type(1) != SQLITE_NULL && !(text_state && of_sample.bytes(1).empty());
        const std::string state = text_state ? std::string(of_sample.bytes(1)) : std::string();
        if (judged && !(text_state && plain_state(state))) continue;
        Known k{sid, texts[i].size(), time_of(of_sample, 0), 0};
        if (judged) {
          auto at = std::find(states.begin(), states.end(), state);
          k.state = static_cast<std::uint32_t>(at - states.begin()) + 1;
          if (at == states.end()) states.push_back(state);
        }
        found.emplace_back(rev, k);
      }
    });
    keep_found(epoch, found, states, stored_rows);
    if (stored) *stored = written;
  }
  return selected.size() == BATCH;
}

void service(StopEvent& stop) {
  while (!stop.is_set()) {
    WAKE.clear();
    try {
      std::optional<std::int64_t> p;
      {
        std::lock_guard<std::mutex> lock(request_mu);
        if (!requests.empty()) {
          p = requests.front();
          requests.pop_front();
        }
      }
      if (!p) {
        p = db::db(false, [&](db::Conn& c) -> std::optional<std::int64_t> {
          auto cur = c.execute(
              "SELECT p FROM dashboard_sample WHERE gone=0 AND payload IS NULL "
              "AND sample NOT IN (SELECT value FROM json_each(?)) LIMIT 1",
              {aside_list()});
          if (!cur.next()) return std::nullopt;
          return cur[0].get<std::int64_t>();
        });
      }
      if (!p) {
        WAKE.wait(1);
        continue;
      }
      std::size_t stored = 0;
      bool full = warm_batch(*p, &stored);
      // A pass that stored nothing (rows replaced under it, samples set
      // aside) must not spin; the wait comes before re-queueing, which sets
      // WAKE.
      if (stored == 0) WAKE.wait(1);
      if (full) request_warm(*p);
    } catch (const std::exception& e) {
      if (!db::busy_spell(std::current_exception(), LOG_NAME))
        log::error(LOG_NAME, std::string(WARM_FAILED) + "：" + e.what());
      WAKE.wait(1);
    }
  }
}

void reset_for_test() {
  {
    std::lock_guard<std::mutex> lock(request_mu);
    requests.clear();
  }
  aside.clear();
  {
    std::lock_guard<std::mutex> lock(passed_mu);
    passed_logged.clear();
  }
  {
    std::lock_guard<std::mutex> lock(known_mu);
    known_rows.clear();
    stored_rows.clear();
    known_epoch.clear();
    known_changes = known_saved = 0;
  }
  WAKE.clear();
}

void detail::set_before_write_hook(std::function<void()> hook) { before_write_hook = std::move(hook); }

std::vector<std::int64_t> queued_for_test() {
  std::lock_guard<std::mutex> lock(request_mu);
  return {requests.begin(), requests.end()};
}

// ------------------------------------------------------------------ cursor --

std::pair<std::string, std::optional<Delta>> cursor(db::Conn& c, std::int64_t p,
                                                    const std::optional<std::string>& previous) {
  std::string epoch;
  std::int64_t global = 0;
  {
    auto cur = c.execute("SELECT epoch,revision FROM dashboard_context WHERE id=1");
    if (!cur.next()) throw db::OperationalError(SQLITE_ERROR, "dashboard_context row 1 is missing");
    epoch = cur[0].get<std::string>();
    global = cur[1].get<std::int64_t>();
  }
  const std::int64_t sample_rev = scalar(c, "SELECT coalesce(max(rev),0) FROM dashboard_sample WHERE p=?", {p});
  const std::int64_t job_rev = scalar(c, "SELECT coalesce(max(rev),0) FROM dashboard_job WHERE p=?", {p});
  const std::string pid = std::to_string(p);
  std::string token = epoch + ":" + pid + ":" + std::to_string(sample_rev) + ":" + std::to_string(job_rev) + ":" +
                      std::to_string(global);

  std::optional<Delta> delta;
  if (previous && delta_cursor(*previous, epoch, p)) {
    auto f = split_colons(*previous);
    auto a = revision_field(f[2]), b = revision_field(f[3]), g = revision_field(f[4]);
    if (*a <= static_cast<std::uint64_t>(sample_rev) && *b <= static_cast<std::uint64_t>(job_rev) &&
        *g <= static_cast<std::uint64_t>(global))
      delta = Delta{static_cast<std::int64_t>(*a), static_cast<std::int64_t>(*b),
                    static_cast<std::int64_t>(*g) == global};
  }
  return {token, delta};
}

bool delta_cursor(std::string_view previous, std::string_view epoch, std::int64_t p) {
  if (previous.empty() || previous.size() >= 200) return false;
  auto f = split_colons(previous);
  return f.size() == 5 && f[0] == epoch && f[1] == std::to_string(p) && revision_field(f[2]) &&
         revision_field(f[3]) && revision_field(f[4]);
}

std::string epoch(db::Conn& c) {
  return db::one(c, "SELECT epoch FROM dashboard_context WHERE id=1")["epoch"].get<std::string>();
}

// -------------------------------------------------------------------- feed --

FeedStream FeedStream::plan(db::Conn& c, std::int64_t p, std::int64_t since, std::int64_t until, bool build) {
  FeedStream out;
  out.conn_ = &c;
  out.p_ = p;
  out.since_ = since;
  std::vector<std::int64_t> missing;
  std::map<std::int64_t, std::string> judge_states;
  auto state_index = [&](std::string text) {
    auto it = std::find(out.states_.begin(), out.states_.end(), text);
    if (it != out.states_.end()) return static_cast<std::uint32_t>(it - out.states_.begin());
    out.states_.push_back(std::move(text));
    return static_cast<std::uint32_t>(out.states_.size() - 1);
  };
  out.epoch_ = dashboard::epoch(c);
  const std::string& epoch = out.epoch_;
  {
    std::lock_guard<std::mutex> lock(known_mu);
    if (known_epoch != epoch) {
      known_rows.clear();
      stored_rows.clear();
      known_epoch = epoch;
      ++known_changes;
    }
  }
  std::vector<std::pair<std::int64_t, Known>> fresh;  // rows this plan found in the storage form
  std::vector<std::string> fresh_states;
  {
    Statement revs(c.raw(), FEED_REVS);
    Statement row(c.raw(), FEED_ROW);
    Statement of_sample(c.raw(), FEED_SAMPLE);
    std::optional<Statement> stored, merged;
    revs.bind(1, p);
    revs.bind(2, since);
    revs.bind(3, until);
    while (revs.step()) {
      const std::int64_t rev = revs.integer(0);
      std::optional<Known> known;
      std::string state;
      {
        std::lock_guard<std::mutex> lock(known_mu);
        auto it = known_rows.find(rev);
        if (it != known_rows.end()) {
          known = it->second;
          state = known_states[known->state];
        }
      }
      if (known) {
        // Taken on trust; write() checks it.
        if (state.empty()) {
          out.items_.push_back({known->time, known->sid, rev, known->size, 0, FeedStream::Kind::Stored, true});
        } else {
          const std::uint32_t k = state_index(",\"judgeState\":\"" + state + "\"}");
          out.items_.push_back({known->time, known->sid, rev, known->size - 1 + out.states_[k].size(), k,
                                FeedStream::Kind::Merged, true});
        }
        continue;
      }
      row.bind(1, rev);
      if (!row.step()) throw std::logic_error("feed row missing under its revision");
      const std::int64_t sid = row.integer(0);
      if (truthy(row, 1)) {
        out.removed_.push_back(sid);
        continue;
      }
      const std::string_view type = row.bytes(2);
      const bool payload_stored = type == "text" || type == "blob";
      of_sample.bind(1, sid);
      if (!of_sample.step()) throw std::logic_error("no row from the sample's time and state");
      const std::int64_t time = time_of(of_sample, 0);
      // json_set merges any state that is not null and not '' (a text here:
      // the column is declared TEXT).
      const bool text_state = of_sample.type(1) == SQLITE_TEXT;
      const bool judged = of_sample.type(1) != SQLITE_NULL && !(text_state && of_sample.bytes(1).empty());
      state = text_state ? std::string(of_sample.bytes(1)) : std::string();
      bool usable = false;
      if (payload_stored) {
        if (!stored) stored.emplace(c.raw(), FEED_PAYLOAD);
        stored->bind(1, rev);
        if (!stored->step()) throw std::logic_error("feed row without its payload");
        const std::string_view payload = stored->bytes(0);
        const json::Scan shape = json::scan(payload, "judgeState");
        usable = shape.valid && shape.object;
        const bool appendable = !judged || (text_state && plain_state(state));
        if (storage_form(shape) && appendable) {
          Known found{sid, payload.size(), time, 0};
          if (judged) {
            auto it = std::find(fresh_states.begin(), fresh_states.end(), state);
            found.state = static_cast<std::uint32_t>(it - fresh_states.begin()) + 1;
            if (it == fresh_states.end()) fresh_states.push_back(state);
          }
          fresh.emplace_back(rev, found);
        }
        if (!usable) {
          pass_over(sid, false, NOT_AN_OBJECT);
        } else if (!judged) {
          out.items_.push_back({time, sid, rev, payload.size(), 0, FeedStream::Kind::Stored});
        } else if (storage_form(shape) && appendable) {
          const std::uint32_t k = state_index(",\"judgeState\":\"" + state + "\"}");
          out.items_.push_back(
              {time, sid, rev, payload.size() - 1 + out.states_[k].size(), k, FeedStream::Kind::Merged});
        } else {
          if (!merged) merged.emplace(c.raw(), FEED_MERGED);
          merged->bind(1, rev);
          if (!merged->step()) throw std::logic_error("feed row without its judge task");
          out.items_.push_back({time, sid, rev, merged->bytes(0).size(), 0, FeedStream::Kind::Set});
        }
      } else if (type != "null") {
        pass_over(sid, false, NOT_AN_OBJECT);
      }
      if (!usable) {
        missing.push_back(sid);
        if (!state.empty()) judge_states[sid] = state;
      }
    }
  }
  keep_found(epoch, fresh, fresh_states);
  if (!build) missing.clear();
  for (std::size_t i = 0; i < missing.size(); i += BATCH) {
    std::vector<std::int64_t> slice(missing.begin() + static_cast<std::ptrdiff_t>(i),
                                    missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), i + BATCH)));
    for (auto& [sid, payload] : build_passing_over(c, slice)) {
      auto js = judge_states.find(sid);
      if (js != judge_states.end()) payload["judgeState"] = js->second;
      const Json& at = payload["at"];
      const std::int64_t time = time_of(at.is_null() ? payload["due"] : at);
      const std::string text = db::dump(payload);
      out.items_.push_back({time, sid, static_cast<std::int64_t>(out.built_.size()), text.size(), 0,
                            FeedStream::Kind::Built});
      out.built_ += text;
    }
  }
  std::sort(out.items_.begin(), out.items_.end(), [](const FeedStream::Item& a, const FeedStream::Item& b) {
    return a.time != b.time ? a.time > b.time : a.sid > b.sid;
  });
  for (const auto& item : out.items_) out.size_ += item.length;
  if (!out.items_.empty()) out.size_ += out.items_.size() - 1;
  return out;
}

FeedStream stream(db::Conn& c, std::int64_t p, std::int64_t since) {
  return FeedStream::plan(c, p, since, std::numeric_limits<std::int64_t>::max(), true);
}

std::size_t learn(db::Conn& c, std::int64_t p, std::int64_t after, std::int64_t upto) {
  const FeedStream planned = FeedStream::plan(c, p, after, upto, false);
  return planned.count() + planned.removed().size();
}

std::size_t known_count() {
  std::lock_guard<std::mutex> lock(known_mu);
  return known_rows.size();
}

namespace {

// The kept table's form: this mark; the epoch it is of (EPOCH_ROOM bytes,
// padded with zero bytes, and their CRC-32), rewritten in place by each
// start that takes it; the judge states (count, then each as length and
// bytes), the rows (count, then each as revision, sample, size, time and
// state number, lowest revision first), and a CRC-32 of the mark and all
// that follows the epoch.
constexpr std::string_view KNOWN_MARK = "ZKNOWN2\n";
constexpr std::size_t EPOCH_ROOM = 64;
constexpr std::size_t EPOCH_BLOCK = EPOCH_ROOM + 4;

std::string epoch_block(const std::string& epoch) {
  std::string b(EPOCH_BLOCK, '\0');
  std::memcpy(b.data(), epoch.data(), std::min(epoch.size(), EPOCH_ROOM));
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()), EPOCH_ROOM));
  std::memcpy(b.data() + EPOCH_ROOM, &crc, 4);
  return b;
}
constexpr std::size_t KNOWN_SPOTS = 64;

template <class T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Reads the values of a kept table in order; false once past its end.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  template <class T>
  bool get(T& v) {
    if (s_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, s_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool get(std::string& v, std::size_t n) {
    if (s_.size() - at_ < n) return false;
    v.assign(s_.substr(at_, n));
    at_ += n;
    return true;
  }
  bool done() const { return at_ == s_.size(); }
  std::size_t left() const { return s_.size() - at_; }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::size_t> save_known(const std::filesystem::path& path) {
  std::uint64_t version = 0;
  std::string epoch;
  std::vector<std::string> states;
  std::vector<std::pair<std::int64_t, Known>> rows;
  {
    // Copied out, so that plans beside it wait only for the copy.
    std::lock_guard<std::mutex> lock(known_mu);
    if (known_changes == known_saved || known_epoch.empty() || known_epoch.size() > EPOCH_ROOM) return std::nullopt;
    version = known_changes;
    epoch = known_epoch;
    states = known_states;
    rows.reserve(std::min(KNOWN_LIMIT, known_rows.size() + stored_rows.size()));
    for (const auto& row : known_rows) rows.push_back(row);
    for (const auto& row : stored_rows)
      if (rows.size() < KNOWN_LIMIT && !known_rows.count(row.first)) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out(KNOWN_MARK);
  out.reserve(out.size() + EPOCH_BLOCK + 64 * states.size() + 40 * rows.size() + 16);
  out += epoch_block(epoch);
  put(out, static_cast<std::uint32_t>(states.size()));
  for (const auto& st : states) {
    put(out, static_cast<std::uint32_t>(st.size()));
    out += st;
  }
  put(out, static_cast<std::uint64_t>(rows.size()));
  for (const auto& [rev, k] : rows) {
    put(out, rev);
    put(out, k.sid);
    put(out, k.size);
    put(out, k.time);
    put(out, k.state);
  }
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(KNOWN_MARK.size()));
  const std::size_t body = KNOWN_MARK.size() + EPOCH_BLOCK;
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + body), static_cast<uInt>(out.size() - body));
  put(out, static_cast<std::uint32_t>(crc));
  fs::atomic_write(path, out);
  std::lock_guard<std::mutex> lock(known_mu);
  known_saved = std::max(known_saved, version);
  return rows.size();
}

void mark_known(const std::filesystem::path& path, const std::string& epoch) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fs::raise_errno("样本清单缓存无法写入");
  const std::string block = epoch_block(epoch);
  const ssize_t n = ::pwrite(fd, block.data(), block.size(), static_cast<off_t>(KNOWN_MARK.size()));
  const int error = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(block.size())) {
    errno = n < 0 ? error : EIO;
    fs::raise_errno("样本清单缓存无法写入");
  }
}

std::optional<std::size_t> load_known(db::Conn& c, const std::filesystem::path& path,
                                      const std::string& written_under) {
  std::optional<std::string> text = fs::read_file_if_exists(path);
  const std::size_t head = KNOWN_MARK.size() + EPOCH_BLOCK;
  if (!text || text->size() < head + 4 || text->compare(0, KNOWN_MARK.size(), KNOWN_MARK) != 0) return std::nullopt;
  // Of the epoch this start replaced, named in a whole block.
  if (written_under.empty() || written_under.size() > EPOCH_ROOM ||
      text->compare(KNOWN_MARK.size(), EPOCH_BLOCK, epoch_block(written_under)) != 0)
    return std::nullopt;
  const std::string_view body(text->data() + head, text->size() - head - 4);
  std::uint32_t crc = 0;
  std::memcpy(&crc, text->data() + text->size() - 4, 4);
  uLong want = crc32(0, reinterpret_cast<const Bytef*>(text->data()), static_cast<uInt>(KNOWN_MARK.size()));
  want = crc32(want, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  if (crc != want) return std::nullopt;
  Reader in(body);
  std::uint32_t state_count = 0;
  if (!in.get(state_count) || state_count == 0 || state_count > KNOWN_STATES) return std::nullopt;
  std::vector<std::string> states(state_count);
  for (auto& st : states) {
    std::uint32_t n = 0;
    if (!in.get(n) || !in.get(st, n)) return std::nullopt;
  }
  if (!states[0].empty()) return std::nullopt;
  std::uint64_t count = 0;
  constexpr std::size_t ROW_BYTES = 8 + 8 + 8 + 8 + 4;
  if (!in.get(count) || count > KNOWN_LIMIT || in.left() != count * ROW_BYTES) return std::nullopt;

  // Revisions are handed out once per database, so a file that names one
  // beyond the database's is another database's (rows are in revision
  // order: the last is the highest).
  const std::int64_t handed_out =
      scalar(c, "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name='dashboard_sample'),0)", {});
  std::vector<std::int64_t> present;
  {
    Statement all(c.raw(), "SELECT rev FROM dashboard_sample");
    while (all.step()) present.push_back(all.integer(0));
  }
  std::sort(present.begin(), present.end());
  // Read straight into a table of the rows the database still holds, so
  // that no second copy of the file's rows is made.
  std::unordered_map<std::int64_t, Known> rows;
  rows.reserve(std::min<std::size_t>(static_cast<std::size_t>(count), present.size()));
  std::vector<std::int64_t> kept;
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int64_t rev = 0;
    Known k;
    if (!in.get(rev) || !in.get(k.sid) || !in.get(k.size) || !in.get(k.time) || !in.get(k.state) ||
        k.state >= state_count || rev <= last || rev > handed_out)
      return std::nullopt;
    last = rev;
    if (!std::binary_search(present.begin(), present.end(), rev)) continue;
    rows.emplace(rev, k);
    kept.push_back(rev);
  }
  text.reset();
  present = std::vector<std::int64_t>();
  {
    Statement spot(c.raw(), "SELECT sample,length(CAST(payload AS BLOB)) FROM dashboard_sample WHERE rev=?");
    const std::size_t spots = std::min(kept.size(), KNOWN_SPOTS);
    for (std::size_t j = 0; j < spots; ++j) {
      // Spread over the rows, the newest among them.
      const std::int64_t rev = kept[kept.size() - 1 - j * (kept.size() / spots)];
      const Known& k = rows.at(rev);
      spot.bind(1, rev);
      if (!spot.step() || spot.integer(0) != k.sid || spot.type(1) != SQLITE_INTEGER ||
          static_cast<std::uint64_t>(spot.integer(1)) != k.size)
        return std::nullopt;
    }
  }
  const std::string current = epoch(c);
  std::lock_guard<std::mutex> lock(known_mu);
  known_epoch = current;
  known_states = std::move(states);
  known_rows = std::move(rows);
  stored_rows.clear();
  // What the file holds needs no writing again (rows it named that the
  // database no longer holds go with the next change); mark_known names
  // this start's epoch in it.
  known_saved = ++known_changes;
  return known_rows.size();
}

void FeedStream::pieces(std::size_t from, std::size_t to,
                        const std::function<void(std::string_view, std::string_view)>& fn, bool shapes) const {
  std::optional<Statement> stored, merged;
  auto check = [](bool ok) {
    if (!ok) throw std::logic_error("a stored payload changed under the feed's read transaction");
  };
  // Past the first payload that is not what the plan took it for, nothing
  // more is handed on; the rest are still checked, so that one new plan
  // knows every such row of this snapshot.
  bool wrong = false;
  for (std::size_t i = from; i < to; ++i) {
    const Item& item = items_[i];
    if (wrong && !item.trusted) continue;
    switch (item.kind) {
      case Kind::Built:
        fn(std::string_view(built_).substr(static_cast<std::size_t>(item.rev), item.length), {});
        break;
      case Kind::Stored:
      case Kind::Merged: {
        if (!stored) stored.emplace(conn_->raw(), FEED_PAYLOAD);
        stored->bind(1, item.rev);
        const bool found = stored->step() && stored->type(0) != SQLITE_NULL;
        std::string_view payload = found ? stored->bytes(0) : std::string_view();
        // Only a merged row has a judge state; a stored row's index is unused.
        const std::string_view tail =
            item.kind == Kind::Merged ? std::string_view(states_[item.state]) : std::string_view();
        const bool sized =
            found && payload.size() == (item.kind == Kind::Stored ? item.length : item.length + 1 - tail.size());
        if (item.trusted) {
          bool right = sized;
          if (right && shapes) {
            const json::Scan shape = json::scan(payload, "judgeState");
            const bool object = shape.valid && shape.object;
            if (!object) pass_over(item.sid, false, NOT_AN_OBJECT);
            right = object && (item.kind == Kind::Stored || storage_form(shape));
          }
          if (!right) {
            forget_known(item.rev);
            wrong = true;
          }
        } else {
          check(sized);
        }
        if (wrong) break;
        if (item.kind == Kind::Stored)
          fn(payload, {});
        else
          fn(payload.substr(0, payload.size() - 1), tail);
        break;
      }
      case Kind::Set: {
        if (!merged) merged.emplace(conn_->raw(), FEED_MERGED);
        merged->bind(1, item.rev);
        check(merged->step() && merged->bytes(0).size() == item.length);
        fn(merged->bytes(0), {});
        break;
      }
    }
  }
  if (wrong) throw StalePlan("a stored payload is not what the feed's plan took it for");
}

void FeedStream::write(const std::function<void(std::string_view)>& sink) const { write(0, items_.size(), sink); }

void FeedStream::write(std::size_t from, std::size_t to, const std::function<void(std::string_view)>& sink,
                       bool shapes) const {
  bool first = from == 0;
  pieces(
      from, to,
      [&](std::string_view head, std::string_view tail) {
        if (!first) sink(",");
        first = false;
        sink(head);
        if (!tail.empty()) sink(tail);
      },
      shapes);
}

void FeedStream::identify(std::size_t i, std::string& out) const {
  const Item& item = items_[i];
  // A built payload's place in built_ is this plan's own; its bytes say what it is.
  std::string_view text;
  if (item.kind == Kind::Merged) text = states_[item.state];
  if (item.kind == Kind::Built) text = std::string_view(built_).substr(static_cast<std::size_t>(item.rev), item.length);
  const std::int64_t numbers[] = {item.sid, item.kind == Kind::Built ? 0 : item.rev,
                                  static_cast<std::int64_t>(item.length), static_cast<std::int64_t>(item.kind),
                                  static_cast<std::int64_t>(text.size())};
  out.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
  out.append(text);
}

void FeedStream::each(const std::function<void(std::string_view)>& fn) const {
  std::string joined;
  pieces(0, items_.size(), [&](std::string_view head, std::string_view tail) {
    if (tail.empty()) return fn(head);
    joined.assign(head);
    joined += tail;
    fn(joined);
  });
}

Feed samples(db::Conn& c, std::int64_t p, std::int64_t since, bool encoded) {
  for (int attempt = 0;; ++attempt) {
    try {
      const FeedStream plan = stream(c, p, since);
      Feed feed;
      feed.removed = plan.removed();
      if (encoded) {
        feed.encoded.reserve(plan.size());
        plan.write([&](std::string_view piece) { feed.encoded += piece; });
      } else {
        plan.each([&](std::string_view text) { feed.payloads.push_back(db::read(Json(std::string(text)))); });
      }
      return feed;
    } catch (const StalePlan&) {
      if (attempt > 0) throw;
    }
  }
}

}  // namespace tav::dashboard
