// Re-identification of stored answers with the current catalogue, and the
// uncatalogued names an answer recommends. The carried-over claims keep
// their offsets valid because the sample's body never changes here.
#include "analysis/reanalysis.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/answer_regex.h"
#include "analysis/evidence.h"
#include "analysis/signals.h"
#include "base/json_append.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/request.h"
#include "store/db.h"
#include "views/dashboard.h"

namespace tav::reanalysis {
namespace {

using catalog::detail::need;

// Whether the stored candidate list `stored` is the new claim's.
bool same_choices(const Json& stored, const evidence::Claim& item) {
  if (!stored.is_array() || stored.size() != item.choices.size()) return false;
  return std::equal(item.choices.begin(), item.choices.end(), stored.begin());
}

// A stored offset as the whole number it equals, if any: only such a value
// can equal a new claim's integer offset.
std::optional<std::int64_t> whole(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The stored claims that a new claim could continue, by span, each list in
// stored order. A stored claim without its span, entity or candidates
// cannot be matched and is left out.
using Spans = std::map<std::pair<std::int64_t, std::int64_t>, std::vector<const Json*>>;

Spans spans_of(const Json& old) {
  Spans out;
  if (!old.is_array()) return out;
  for (const Json& before : old) {
    if (!before.is_object() || !before.contains("start") || !before.contains("end") || !before.contains("id") ||
        !before.contains("choices"))
      continue;
    auto start = whole(before["start"]), end = whole(before["end"]);
    if (start && end) out[{*start, *end}].push_back(&before);
  }
  return out;
}

// The first stored claim at the new claim's span that it continues, or
// nullptr.
const Json* predecessor(const Spans& spans, const evidence::Claim& item) {
  auto found = spans.find({item.start, item.end});
  if (found == spans.end()) return nullptr;
  for (const Json* before : found->second) {
    if (same_choices((*before)["choices"], item) ||
        std::find(item.choices.begin(), item.choices.end(), (*before)["id"]) != item.choices.end())
      return before;
  }
  return nullptr;
}

// The profile's question list with the sample's own entry refreshed from
// the current catalogue, when that question still exists there.
Json refreshed_questions(const Json& previous, const Json& current, const Json& q) {
  Json out = json::get(previous, "questions");
  if (!out.is_array()) return out;
  const Json& now = json::get(current, "questions");
  if (!now.is_array()) return out;
  for (Json& entry : out) {
    if (!entry.is_object() || json::get(entry, "id") != q) continue;
    for (const Json& fresh : now) {
      if (json::get(fresh, "id") != q) continue;
      for (const char* key : {"lines", "targets", "tag"}) entry[key] = json::get(fresh, key);
      break;
    }
  }
  return out;
}

std::function<void()> between_hook;

// What one re-identification reads: the sample row with its job's
// snapshot, the stored profile when there is one, and the current
// catalogue snapshot.
struct Inputs {
  Json s;
  std::optional<Json> stored;
  Json current;

  static Inputs read(db::Conn& c, const Json& p, const Json& sample_id) {
    Inputs in;
    in.s = db::one(c,
                   "SELECT s.*,j.snapshot FROM sample s JOIN job j ON j.id=s.job WHERE s.id=? AND j.p=? AND "
                   "s.state='done'",
                   {sample_id, p});
    auto cur = c.execute("SELECT profile FROM sample_profile WHERE sample=?", {in.s["id"]});
    if (auto row = cur.fetchone()) in.stored = (*row)["profile"];
    in.current = catalog::snapshot(c, p);
    return in;
  }

  // The texts the outcome is made from; equal texts give equal outcomes.
  std::string key() const {
    std::string out;
    for (const Json* v : {&s["q"], &s["body"], &s["claims"], stored ? &*stored : &s["snapshot"]}) {
      const std::string t = v->is_string() ? v->get<std::string>() : db::dump(*v);
      out += (v == &s["snapshot"] ? "S" : "") + std::to_string(t.size()) + (v->is_string() ? "s" : "j") + t;
    }
    return out + db::dump(current);
  }
};

// The writes a re-identification makes of its inputs.
struct Outcome {
  Json previous;
  Json prof;
  std::string after;
  std::size_t matched = 0;
};

Outcome reidentify(const Inputs& in, bool use_scope) {
  const Json& s = in.s;
  Outcome out;
  out.previous = db::read(in.stored ? *in.stored : s["snapshot"]);
  const Json& current = in.current;
  Json& prof = out.prof;
  prof = out.previous.is_object() ? out.previous : Json::object();
  prof["entities"] = current["entities"];
  prof["sites"] = current["sites"];
  if (use_scope) {
    prof["lines"] = current["lines"];
    prof["questions"] = refreshed_questions(out.previous, current, s["q"]);
  }

  // New claims stay plain records written straight to their stored text;
  // only a carried-over claim becomes a JSON record, to take the stored
  // claim's members.
  Json old = db::read(s["claims"], Json::array());
  const Spans spans = spans_of(old);
  std::vector<evidence::Claim> next_items = evidence::claim_records(
      s["body"].is_string() ? s["body"].get<std::string>() : std::string(), prof["entities"]);
  std::string& after = out.after;
  after = "[";
  for (evidence::Claim& item : next_items) {
    if (after.size() > 1) after += ',';
    const Json* before = predecessor(spans, item);
    if (!before || (json::get(*before, "method") != "人工复核" && !same_choices((*before)["choices"], item))) {
      evidence::append(after, item);
      continue;
    }
    std::vector<evidence::Claim> one;
    one.push_back(std::move(item));
    Json carried = std::move(evidence::to_json(std::move(one))[0]);
    for (auto it = before->begin(); it != before->end(); ++it)
      if (it.key() != "choices") carried[it.key()] = it.value();
    json::append(after, carried);
  }
  after += ']';
  out.matched = next_items.size();
  return out;
}

}  // namespace

Json refresh(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  const Json& sample_id = request::checked_id(need(d, "sample"));
  bool use_scope = d.contains("use_scope") && d.at("use_scope").is_boolean() && d.at("use_scope").get<bool>();
  // The claims of a long answer are found first in a read transaction; the
  // write transaction reads and checks everything again and keeps that
  // outcome only when its inputs are still the same texts.
  std::optional<std::pair<std::string, Outcome>> ready;
  try {
    ready = db::db(false, [&](db::Conn& c) {
      db::writable(c, p);
      Inputs in = Inputs::read(c, p, sample_id);
      return std::make_pair(in.key(), reidentify(in, use_scope));
    });
  } catch (const std::exception&) {
    ready.reset();  // the write transaction decides
  }
  if (between_hook) between_hook();
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    const Inputs in = Inputs::read(c, p, sample_id);
    const Json& s = in.s;
    const Json sid = s["id"];
    std::optional<Outcome> fresh;
    if (!ready || ready->first != in.key()) fresh = reidentify(in, use_scope);
    const Outcome& out = fresh ? *fresh : ready->second;
    c.execute("INSERT INTO analysis_history(sample,at,profile,claims) VALUES(?,?,?,?)",
              {sid, db::now(), db::dump(out.previous), s["claims"]});
    c.execute("INSERT OR REPLACE INTO sample_profile VALUES(?,?)", {sid, db::dump(out.prof)});
    c.execute("UPDATE sample SET claims=? WHERE id=?", {out.after, sid});
    c.execute("INSERT INTO audit(sample,at,method,before,after) VALUES(?,?,?,?,?)",
              {sid, db::now(), "按当前目录重新识别", s["claims"], out.after});
    dashboard::save(c, {sid.get<std::int64_t>()});
    return Json{{"matched", out.matched}};
  });
}

void detail::set_between_hook(std::function<void()> hook) { between_hook = std::move(hook); }

namespace {

const char* const GENERIC[] = {"优先", "先",   "采用", "选择", "进行", "购买", "试用", "试测", "核对",
                               "查阅", "使用", "参考", "考虑", "根据", "结合", "确认", "验证"};

const answer_regex::Regex& trigger() {
  static const answer_regex::Regex re(
      "(?:推荐|优先考虑|可考虑|建议选用|可以试测|建议试测)\\s*"
      "([A-Z][A-Za-z0-9._-]{1,25}|[\\x{4e00}-\\x{9fff}]{2,8}(?:仪器|科技|科学|品牌|公司))"
      "(?=[\\s，。、；：:或和的]|$)");
  return re;
}

}  // namespace

Json candidates(std::string_view body, const Json& entities) {
  std::set<std::string> known;
  for (const Json& e : entities) {
    known.insert(analysis::qnorm(e.at("name").get<std::string>()));
    Json aliases = db::read(e.at("aliases"), Json::array());
    if (aliases.is_array())
      for (const Json& a : aliases)
        if (a.is_string()) known.insert(analysis::qnorm(a.get<std::string>()));
  }

  std::vector<std::pair<std::string, std::string>> found;
  std::unordered_map<std::string, std::size_t> place;  // name → its entry in `found`
  auto note = [&](std::string_view clause) {
    std::optional<std::string> evidence;  // the clause trimmed and cut, made once
    trigger().each(clause, [&](const answer_regex::Match& m) {
      std::string name(m.group(1));
      if (known.count(analysis::qnorm(name))) return true;
      for (const char* word : GENERIC)
        if (name.rfind(word, 0) == 0) return true;
      if (!evidence) evidence = text::slice(text::strip(clause), 0, 450);
      auto [at, fresh] = place.emplace(name, found.size());
      if (fresh) found.emplace_back(std::move(name), *evidence);
      else found[at->second].second = *evidence;
      return true;
    });
  };
  for (std::string_view clause : signals::sentences(body)) note(clause);

  Json out = Json::array();
  for (std::size_t i = 0; i < found.size() && i < 10; ++i)
    out.push_back(Json{{"name", found[i].first}, {"evidence", found[i].second}});
  return out;
}

}  // namespace tav::reanalysis
