// Alert rules and their evaluation, and complaint hints of watched articles.
// The evaluation rebuilds every group's counters from the window's answers
// on each call; only the per-group state rows carry anything over.
#include "analysis/signals.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "analysis/answer_regex.h"
#include "analysis/evidence.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/request.h"

namespace tav::signals {
namespace {

using catalog::detail::need;

// One group's tallies over the window. An answer adds at most one to each, however many claims it
// makes about the group.
struct Counters {
  // Answers that can be judged: those with a confirmed negative tone, and those with no pending
  // claim at all.
  std::int64_t eligible = 0;
  std::vector<std::int64_t> negative;  // sample ids, in reading order
  std::int64_t pending = 0;
  // Answers counted in both negative and pending, so it never exceeds either.
  std::int64_t overlap = 0;
};

using Group = std::pair<std::int64_t, std::string>;  // (entity id, topic)

// The entity id a claim names, when it is a whole number.
std::optional<std::int64_t> claim_entity(const Json& claim) {
  const Json& id = json::get(claim, "id");
  if (auto v = json::as_int(id)) return v;
  // A whole number stored as a float still names its entity: 7.0 gives 7, while 7.5 gives nothing
  // and the claim is dropped.
  if (id.is_number_float()) {
    double d = id.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// An absent, non-string or empty topic falls into the UNTOPICED group, together with claims that
// carry that very text as their topic.
std::string claim_topic(const Json& claim) {
  const Json& t = json::get(claim, "topic");
  if (t.is_string() && !t.get_ref<const std::string&>().empty()) return t.get<std::string>();
  return UNTOPICED;
}

// A missing tone counts as pending. A tone that is present but not a string becomes "", which is
// neither pending nor negative, so it makes the answer eligible as a non-negative one.
std::string claim_tone(const Json& claim) {
  if (!claim.contains("tone")) return "待判";
  const Json& t = claim["tone"];
  return t.is_string() ? t.get<std::string>() : std::string();
}

// The percentage is the rule's threshold, not the measured share; the measured counts go into the
// note.
std::string title_of(const std::string& name, const std::string& topic, std::int64_t threshold) {
  return name + " · " + topic + " · AI 回答中含负向观点的比例达到 " + std::to_string(threshold) + "%";
}

std::string note_of(std::int64_t days, const Counters& k) {
  return "触发时近 " + std::to_string(days) + " 天，" + std::to_string(k.eligible) + " 条可判回答中有 " +
         std::to_string(k.negative.size()) + " 条含已确认的负向原句（含褒贬并存）。该议题仍有 " +
         std::to_string(k.pending) + " 条回答含待判原句，其中 " + std::to_string(k.overlap) +
         " 条同时含已确认的负向原句。";
}

std::int64_t int_of(const Json& row, const char* key) {
  return json::as_int(json::get(row, key)).value_or(0);
}

// Works in stages on one write connection: entity names, counters from the answers, stored state
// rows, then one pass over the union of groups that opens events, links answers and rewrites
// state.
void evaluate_on(db::Conn& c, const Json& p) {
  Json r = rule(c, p);
  // A disabled rule leaves the state rows as they are, so a later enabled run compares against the
  // flags of the last enabled one.
  if (!json::truthy(r["enabled"])) return;
  std::int64_t min_n = int_of(r, "min_n"), threshold = int_of(r, "threshold");
  std::int64_t days = int_of(r, "days"), cooldown = int_of(r, "cooldown");

  // Serves both as the source of event titles and as the filter for claims: an entity id without
  // an entry here is not counted.
  std::map<std::int64_t, std::string> names;
  for (const Json& e : db::rows(c, "SELECT id,name FROM entity WHERE p=?", {catalog::directory(c, p)}))
    if (auto id = json::as_int(e["id"])) names[*id] = e["name"].is_string() ? e["name"].get<std::string>() : "";

  std::map<Group, Counters> counters;
  auto cur = c.execute(
      "SELECT s.id,s.claims FROM sample s JOIN job j ON j.id=s.job WHERE j.p=? AND s.state='done' AND s.at>=?",
      {p, db::now() - days * 86400});
  while (cur.next()) {
    std::int64_t sid = json::as_int(cur[0]).value_or(0);
    Json claims = db::read(cur[1], Json::array());
    // Tones are gathered per answer before counting. The set folds repeats, so three negative
    // claims in one answer still make one negative answer of the group.
    std::map<Group, std::set<std::string>> tones;
    if (claims.is_array()) {
      for (const Json& claim : claims) {
        if (!claim.is_object()) continue;
        auto eid = claim_entity(claim);
        if (!eid || !names.count(*eid) || json::truthy(json::get(claim, "ignored"))) continue;
        tones[{*eid, claim_topic(claim)}].insert(claim_tone(claim));
      }
    }
    for (const auto& [group, set] : tones) {
      Counters& k = counters[group];
      bool pending = set.count("待判") > 0;
      if (pending) ++k.pending;
      // A confirmed negative decides the answer even beside a pending claim: {负向, 待判} raises
      // eligible, negative, pending and overlap. {正向, 待判} raises pending alone, since its outcome
      // is still open.
      if (set.count("负向") || set.count("混合")) {
        k.negative.push_back(sid);
        if (pending) ++k.overlap;
        ++k.eligible;
      } else if (!pending) {
        ++k.eligible;
      }
    }
  }

  std::map<Group, Json> stored;
  for (const Json& row : db::rows(c, "SELECT * FROM alert_topic_state WHERE p=?", {p})) {
    const Json& topic = row["topic"];
    stored[{int_of(row, "entity"), topic.is_string() ? topic.get<std::string>() : std::string()}] = row;
  }
  // Stored groups are visited even when no answer in the window mentions them. Otherwise their
  // flag would stay at above and their next rise would not count as a crossing.
  std::set<Group> keys;
  for (const auto& kv : counters) keys.insert(kv.first);
  for (const auto& kv : stored) keys.insert(kv.first);

  static const Counters none;
  for (const Group& g : keys) {
    auto ki = counters.find(g);
    const Counters& k = ki == counters.end() ? none : ki->second;
    // Cross-multiplying keeps the test in integers and the threshold inclusive: 3 of 10 at 30%
    // compares 300 >= 300. With no eligible answers the second test reads 0 >= 0, so min_n, at
    // least 1 through settings(), is what keeps an empty group below.
    bool above = k.eligible >= min_n &&
                 static_cast<std::int64_t>(k.negative.size()) * 100 >= threshold * k.eligible;
    std::optional<Json> old;
    if (auto si = stored.find(g); si != stored.end()) {
      old = si->second;
    } else if (g.second == UNTOPICED) {
      // The per-entity row is consulted only until the untopiced group has a row of its own, which
      // the end of this pass writes.
      auto legacy = c.execute("SELECT * FROM alert_state WHERE p=? AND entity=?", {p, g.first}).fetchone();
      if (legacy) old = *legacy;
    }
    // Without an earlier row this is 0, far enough back for any cooldown that settings() accepts
    // to have run out.
    std::int64_t last = old ? int_of(*old, "last") : 0;
    Json event = old ? json::get(*old, "event") : Json();
    bool was_above = old && json::truthy(json::get(*old, "above"));
    // Opening needs a crossing and an expired cooldown. A crossing inside the cooldown is still
    // stored as above, so the cooldown running out later opens nothing until the group has fallen
    // below and risen again.
    if (above && !was_above && db::now() - last >= cooldown * 3600) {
      auto ins = c.execute("INSERT INTO event(p,title,note,created,updated) VALUES(?,?,?,?,?)",
                           {p, title_of(names[g.first], g.second, threshold), note_of(days, k), db::now(),
                            db::now()});
      event = ins.lastrowid();
      last = db::now();
    }
    // One statement for the group's links: with thousands of answers in the
    // window, a statement per pair would dominate the evaluation's time
    // under the write lock. Repeats stay no-ops through the primary key.
    if (above && !event.is_null() && !k.negative.empty())
      c.execute("INSERT OR IGNORE INTO event_sample SELECT ?,value FROM json_each(?)",
                {event, db::dump(Json(k.negative))});
    // Written for groups below the threshold too, which is what re-arms them. `last` is the time
    // of the last opened event, not of this run, and the old event id is kept for later links.
    c.execute("INSERT OR REPLACE INTO alert_topic_state VALUES(?,?,?,?,?,?)",
              {p, g.first, g.second, above ? 1 : 0, last, event});
  }
}

// The sentence separators and complaint words of article hints.
const answer_regex::Regex& separators() {
  static const answer_regex::Regex re("[。！？\\n]+");
  return re;
}
const answer_regex::Regex& complaint() {
  static const answer_regex::Regex re("投诉|召回|故障|失灵|维修延迟|售后响应慢|交付延期|质量争议");
  return re;
}

std::string text_of(const Json& d, const char* key) {
  const Json& v = json::get(d, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

Json defaults(const Json& p) {
  return Json{{"p", p}, {"enabled", 0}, {"min_n", 5}, {"threshold", 30}, {"days", 7}, {"cooldown", 24}};
}

Json rule(db::Conn& c, const Json& p) {
  auto row = c.execute("SELECT * FROM alert_rule WHERE p=?", {p}).fetchone();
  return row ? *row : defaults(p);
}

Json settings(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  db::db(true, [&](db::Conn& c) {
    // Runs before the numbers are read, so a missing or read-only project is reported ahead of a
    // bad value.
    db::writable(c, p);
    auto number = [&](const char* key, std::int64_t dflt, std::int64_t high) {
      return db::num(d.contains(key) ? d.at(key) : Json(dflt), 1, high);
    };
    int enabled = json::truthy(json::get(d, "enabled")) ? 1 : 0;
    std::int64_t min_n = number("min_n", 5, 10000);
    std::int64_t threshold = number("threshold", 30, 100);
    std::int64_t days = number("days", 7, 365);
    std::int64_t cooldown = number("cooldown", 24, 8760);
    c.execute("INSERT OR REPLACE INTO alert_rule VALUES(?,?,?,?,?,?)", {p, enabled, min_n, threshold, days, cooldown});
  });
  evaluate(p);
  return Json{{"ok", true}};
}

void evaluate(const Json& p) {
  db::db(true, [&](db::Conn& c) { evaluate_on(c, p); });
}

std::pair<std::string, std::string> article_hint(db::Conn& c, const Json& p, const Json& d) {
  Json entities = catalog::entities(c, catalog::directory(c, p));
  // The added separator keeps title and body in different sentences, so a complaint word in one
  // never pairs with a name in the other.
  std::string all = text_of(d, "title") + "。" + text_of(d, "body");
  for (std::string_view sentence : sentences(all)) {
    if (complaint().search(sentence)) {
      // A complaint sentence that yields no usable entity does not end the search; the next
      // sentence is tried.
      for (const Json& claim : evidence::local_claims(sentence, entities)) {
        auto id = json::as_int(json::get(claim, "id"));
        if (!id || *id == 0) continue;
        for (const Json& e : entities)
          if (json::as_int(e["id"]) == id)
            return {e["name"].get<std::string>(), text::slice(sentence, 0, 800)};
      }
    }
  }
  return {"", ""};
}

std::vector<std::string_view> sentences(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  answer_regex::Match m;
  while (from <= text.size()) {
    // Without a further separator, `next` lies one past the size and ends the loop after the last
    // piece. A separator at the very end leaves `next` equal to the size, so "甲。" gives "甲" and
    // then "", and an empty text gives one empty piece.
    std::size_t end = text.size(), next = text.size() + 1;
    if (separators().search(text, m, from)) end = m.start(), next = m.end();
    out.push_back(text.substr(from, end - from));
    from = next;
  }
  return out;
}

}  // namespace tav::signals
