// The dashboard cache's code: the payload builder, save, the warm-request
// queue and the summary thread, the change cursor and the changed-sample
// feed. The tables and triggers are schema text (store/schema_dashboard.cpp).
#include "views/dashboard.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <mutex>
#include <set>

#include "analysis/evidence.h"
#include "analysis/observation.h"
#include "analysis/positions.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/set_aside.h"
#include "catalog/portfolio.h"
#include "views/diagnostics.h"

namespace tav::dashboard {

StopEvent WAKE;

namespace {

const char* const LOG_NAME = "root";  // background loops log through the process-wide logger

// ------------------------------------------------------------- payload --

const std::string SAMPLE_QUERY =
    "SELECT s.id,s.job,s.q,s.account,s.platform,s.model,s.round,s.due,s.state,s.config,s.at,s.actual,s.known,"
    "s.claims,s.refs,s.body,s.error,s.channel"
    ",json_extract(s.info,'$.sources_complete') as source_complete,json_extract(s.info,'$.sources_basis') as "
    "source_basis,json_extract(s.info,'$.net') AS observed_net,json_extract(s.info,'$.outcome') AS "
    "observed_outcome,json_extract(s.info,'$.observedRegion') AS observed_region,j.name AS job_name,f.profile "
    "FROM sample s JOIN job j ON j.id=s.job LEFT JOIN sample_profile f ON f.sample=s.id WHERE s.id IN (";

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
  std::map<std::int64_t, Json> questions;  // first record per id
  std::optional<portfolio::Groups> groups;
};

std::map<std::int64_t, Json> index_questions(const Json& snap) {
  std::map<std::int64_t, Json> index;
  const Json& qs = json::get(snap, "questions");
  if (!qs.is_array()) return index;
  for (const auto& q : qs)
    if (auto k = id_key(json::get(q, "id"))) index.emplace(*k, q);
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

const char* const FEED_QUERY =
    "SELECT d.sample,coalesce(s.at,s.due),d.gone,t.state,\n"
    "        CAST(CASE WHEN t.state IS NOT NULL AND t.state!='' THEN\n"
    "        json_set(d.payload,'$.judgeState',t.state) ELSE d.payload END AS BLOB)\n"
    "        FROM dashboard_sample d LEFT JOIN sample s ON s.id=d.sample\n"
    "        LEFT JOIN judge_task t ON t.sample=d.sample WHERE d.p=? AND d.rev>?";

struct Entry {
  std::int64_t time;
  std::int64_t sid;
  std::string bytes;
};

std::int64_t time_of(const Json& v) {
  if (auto i = json::as_int(v)) return *i;
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  return 0;
}

std::string bytes_of(const Json& v) {
  if (v.is_binary()) return std::string(v.get_binary().begin(), v.get_binary().end());
  if (v.is_string()) return v.get<std::string>();
  return {};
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

std::map<std::int64_t, Json> rows_of(db::Conn& c, const std::vector<std::int64_t>& ids, const Fresh* fresh);

}  // namespace

std::map<std::int64_t, Json> project_rows(db::Conn& c, const std::vector<std::int64_t>& ids) {
  return rows_of(c, ids, nullptr);
}

namespace {

std::map<std::int64_t, Json> rows_of(db::Conn& c, const std::vector<std::int64_t>& ids, const Fresh* fresh) {
  std::map<std::int64_t, Json> result;
  if (ids.empty()) return result;
  std::string sql = SAMPLE_QUERY;
  db::Args args;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql += i ? ",?" : "?";
    args.emplace_back(ids[i]);
  }
  sql += ")";
  auto judgements = diagnostics::judgement_meta(c, ids);
  std::map<std::int64_t, JobSnapshot> jobs;

  for (Json& row : db::rows(c, sql, args)) {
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
        auto cur = c.execute("SELECT snapshot FROM job WHERE id=?", {job});
        cur.next();
        JobSnapshot js;
        js.snap = db::read_shared(cur[0]);
        js.questions = index_questions(*js.snap);
        it = jobs.emplace(job, std::move(js)).first;
      }
      cached = &it->second;
      if (auto k = id_key(q)) {
        auto found = cached->questions.find(*k);
        if (found != cached->questions.end()) question = found->second;
      }
    }
    if (question.is_null()) question = missing_question(sid, q);
    const Json& snap = cached ? *cached->snap : profiled;

    Json config = db::read(take(row, "config"));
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

void store(db::Conn& c, const std::map<std::int64_t, Json>& built) {
  std::vector<db::Args> updates;
  for (const auto& [sid, payload] : built) updates.push_back({db::dump(payload), sid});
  if (!updates.empty()) c.executemany("UPDATE dashboard_sample SET payload=? WHERE sample=?", updates);
}

}  // namespace

void save(db::Conn& c, const std::vector<std::int64_t>& ids) {
  if (!ids.empty()) store(c, project_rows(c, ids));
}

void save(db::Conn& c, std::int64_t sid, const evidence::Parsed& fresh) {
  const Fresh given{sid, fresh};
  store(c, rows_of(c, {sid}, &given));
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
      if (it != built.end()) updates.push_back({db::dump(it->second), sid, rev});
    }
  });
  if (before_write_hook) before_write_hook();
  if (!updates.empty()) {
    std::size_t written = 0;
    db::db(true, [&](db::Conn& c) {
      // One prepared statement for the batch; the count shows which rows the
      // write condition let through.
      for (const auto& u : updates) {
        c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=? AND rev=? AND payload IS NULL AND gone=0", u);
        written += static_cast<std::size_t>(c.changes());
      }
    });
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
  if (previous && !previous->empty() && previous->size() < 200) {
    auto f = split_colons(*previous);
    if (f.size() == 5 && f[0] == epoch && f[1] == pid) {
      auto a = revision_field(f[2]), b = revision_field(f[3]), g = revision_field(f[4]);
      if (a && b && g && *a <= static_cast<std::uint64_t>(sample_rev) && *b <= static_cast<std::uint64_t>(job_rev) &&
          *g <= static_cast<std::uint64_t>(global))
        delta = Delta{static_cast<std::int64_t>(*a), static_cast<std::int64_t>(*b),
                      static_cast<std::int64_t>(*g) == global};
    }
  }
  return {token, delta};
}

// -------------------------------------------------------------------- feed --

Feed samples(db::Conn& c, std::int64_t p, std::int64_t since, bool encoded) {
  Feed feed;
  std::vector<Entry> entries;
  std::vector<std::int64_t> missing;
  std::map<std::int64_t, std::string> judge_states;
  {
    auto cur = c.execute(FEED_QUERY, {p, since});
    while (cur.next()) {
      const std::int64_t sid = cur[0].get<std::int64_t>();
      if (json::truthy(cur[2])) {
        feed.removed.push_back(sid);
        continue;
      }
      Json payload = cur[4];
      if (payload.is_null()) {
        missing.push_back(sid);
        auto state = json::as_string(cur[3]);
        if (state && !state->empty()) judge_states[sid] = *state;
        continue;
      }
      entries.push_back({time_of(cur[1]), sid, bytes_of(payload)});
    }
  }
  for (std::size_t i = 0; i < missing.size(); i += BATCH) {
    std::vector<std::int64_t> slice(missing.begin() + static_cast<std::ptrdiff_t>(i),
                                    missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), i + BATCH)));
    for (auto& [sid, payload] : project_rows(c, slice)) {
      auto js = judge_states.find(sid);
      if (js != judge_states.end()) payload["judgeState"] = js->second;
      const Json& at = payload["at"];
      entries.push_back({time_of(at.is_null() ? payload["due"] : at), sid, db::dump(payload)});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.time != b.time ? a.time > b.time : a.sid > b.sid;
  });
  if (encoded) {
    std::size_t total = 0;
    for (const auto& e : entries) total += e.bytes.size() + 1;
    feed.encoded.reserve(total);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) feed.encoded += ',';
      feed.encoded += entries[i].bytes;
    }
  } else {
    for (const auto& e : entries) feed.payloads.push_back(db::read(Json(e.bytes)));
  }
  return feed;
}

}  // namespace tav::dashboard
