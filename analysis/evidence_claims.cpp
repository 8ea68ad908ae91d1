// Rule-based entity claims and the evidence parsing entry. Called by the
// sampling worker, the paste action, the demo seeding, re-analysis and the
// alert signals.
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "analysis/analysis.h"
#include "analysis/evidence.h"
#include "analysis/sources_internal.h"
#include "base/errors.h"
#include "base/request.h"
#include "base/json_append.h"
#include "base/text.h"
#include "store/db.h"

namespace tav::evidence {

namespace {

using request::need;

std::string as_text(const Json& v) {
  if (!v.is_string()) throw TypeError("entity names and aliases must be text");
  return v.get<std::string>();
}

// Entity ids as map keys (any JSON value, compared by its storage form).
std::string id_key(const Json& id) { return json::dump(id); }

struct EntityInfo {
  const Json* record = nullptr;
  const Json* id = nullptr;
  std::vector<std::string> names;  // name then aliases, as written
  std::vector<std::string> exclusions;
  // The exclusion matches in the whole text, in text order and without
  // overlaps (made on the first hit that needs them), and the index of the
  // last one starting at or before the hits seen so far: hits come in text
  // order, so one walk over the matches serves all hits of the call.
  bool blocked_ready = false;
  std::vector<analysis::Span> blocked;
  std::size_t cursor = 0;
  std::optional<std::vector<std::string>> folded_names;  // made on first need
};

// The folded form of an entity name. The same catalogue names come with
// every answer, and folding goes through ICU, so each thread keeps the
// recent ones.
std::string folded_name(const std::string& name) {
  if (name.size() > 256) return text::casefold(name);
  thread_local sources::detail::Memo<std::string, 256> memo;
  return memo.get(name, [](std::string_view n) { return text::casefold(n); });
}

// Whether an exclusion match of `ent` encloses the span [start, end).
bool enclosed(EntityInfo& ent, std::int64_t start, std::int64_t end) {
  const auto& b = ent.blocked;
  while (ent.cursor + 1 < b.size() && b[ent.cursor + 1].start <= start) ++ent.cursor;
  // Matches do not overlap, so only the last one starting at or before the
  // hit can enclose it.
  return ent.cursor < b.size() && b[ent.cursor].start <= start && end <= b[ent.cursor].end;
}

}  // namespace

namespace {

// The rule claims of `body_in`; the folded body goes to `keep` when it was
// made.
std::vector<Claim> rule_claims(std::string_view body_in, const Json& entities,
                               std::shared_ptr<const analysis::Finder>* keep) {
  // 1. Tables.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> owners;  // folded term -> entities
  std::unordered_map<std::string, std::size_t> owner_index;
  std::vector<EntityInfo> info;                     // one per distinct id, first record wins
  std::unordered_map<std::string, std::size_t> by_id;  // id key -> index in info
  if (!entities.is_array() && !entities.is_null()) throw TypeError("entities must be a list");
  static const Json no_entities = Json::array();
  const Json& list = entities.is_array() ? entities : no_entities;  // records are referenced below
  info.reserve(list.size());
  for (const Json& e : list) {
    const Json& id = need(e, "id");
    std::string name = as_text(need(e, "name"));
    Json aliases = db::read(need(e, "aliases"), Json::array());
    EntityInfo ent;
    ent.record = &e;
    ent.id = &id;
    ent.names.push_back(name);
    if (aliases.is_array())
      for (const Json& a : aliases) ent.names.push_back(as_text(a));
    if (e.contains("exclusions")) {
      const Json& ex = e.at("exclusions");
      if (ex.is_array())
        for (const Json& p : ex) ent.exclusions.push_back(as_text(p));
    } else {
      ent.exclusions = legacy_match_rules(name, std::vector<std::string>(ent.names.begin() + 1, ent.names.end()));
    }
    auto [slot, fresh_id] = by_id.emplace(id_key(id), info.size());
    std::size_t who = slot->second;
    for (const std::string& n : ent.names) {
      std::string term = folded_name(n);
      auto [it, fresh] = owner_index.emplace(term, owners.size());
      if (fresh) owners.push_back({term, {}});
      auto& ids = owners[it->second].second;
      if (std::find(ids.begin(), ids.end(), who) == ids.end()) ids.push_back(who);
    }
    if (fresh_id) info.push_back(std::move(ent));
  }
  std::vector<Claim> claims;
  if (owners.empty()) return claims;
  // 2. Name hits. The text is decoded and folded once for the names and
  // every entity's exclusion phrases.
  auto folded = std::make_shared<const analysis::Finder>(body_in);
  if (keep) *keep = folded;
  const analysis::Finder& finder = *folded;
  std::vector<analysis::Rule> rules;
  rules.reserve(owners.size());
  for (const auto& o : owners) rules.push_back({o.first, "alias"});
  std::vector<analysis::Match> hits = finder.matches(rules);
  analysis::Finder::Occurrences occurrences;  // exclusion phrases shared by entities are found once
  const std::u32string_view body_cps = finder.text();  // for the windows of shared names
  // 3. One claim per hit with candidates left.
  std::vector<std::size_t> candidates;
  for (auto& hit : hits) {
    auto oi = owner_index.find(hit.term);
    if (oi == owner_index.end()) continue;
    candidates.clear();
    for (std::size_t who : owners[oi->second].second) {
      EntityInfo& ent = info[who];
      if (!ent.exclusions.empty()) {
        if (!ent.blocked_ready) {
          std::vector<analysis::Rule> ex;
          for (const auto& p : ent.exclusions) ex.push_back({p, ""});
          ent.blocked = finder.spans(ex, occurrences);
          ent.blocked_ready = true;
        }
        if (enclosed(ent, hit.start, hit.end)) continue;
      }
      candidates.push_back(who);
    }
    if (candidates.empty()) continue;
    if (candidates.size() > 1) {
      std::int64_t len = static_cast<std::int64_t>(body_cps.size());
      std::int64_t from = std::max<std::int64_t>(hit.start - 65, 0);
      std::int64_t to = std::min<std::int64_t>(hit.end + 35, len);
      std::string context =
          text::casefold(text::encode(body_cps.substr(from, std::max<std::int64_t>(to - from, 0))));
      std::vector<std::size_t> scoped;
      for (std::size_t who : candidates) {
        const Json& parent = json::get(*info[who].record, "parent");
        if (parent.is_null()) continue;
        auto pi = by_id.find(id_key(parent));
        if (pi == by_id.end()) continue;
        EntityInfo& p = info[pi->second];
        if (!p.folded_names) {
          p.folded_names.emplace();
          for (const std::string& n : p.names) p.folded_names->push_back(folded_name(n));
        }
        bool near = false;
        for (const std::string& folded : *p.folded_names)
          near = near || (!folded.empty() && context.find(folded) != std::string::npos);
        if (near) scoped.push_back(who);
      }
      if (scoped.size() == 1) candidates = scoped;
    }
    Claim claim;
    claim.choices.reserve(candidates.size());
    for (std::size_t who : candidates) claim.choices.push_back(*info[who].id);
    claim.id = candidates.size() == 1 ? *info[candidates[0]].id : Json(0);
    claim.start = hit.start;
    claim.end = hit.end;
    claim.quote = std::move(hit.text);
    claims.push_back(std::move(claim));
  }
  return claims;
}

}  // namespace

std::vector<Claim> claim_records(std::string_view body, const Json& entities) {
  return rule_claims(body, entities, nullptr);
}

Json to_json(std::vector<Claim> claims) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(claims.size());
  for (Claim& c : claims) {
    Json claim = sources::detail::record(10);
    sources::detail::put(claim, "id", std::move(c.id));
    sources::detail::put(claim, "choices", Json::array_t(std::make_move_iterator(c.choices.begin()),
                                                          std::make_move_iterator(c.choices.end())));
    sources::detail::put(claim, "start", c.start);
    sources::detail::put(claim, "end", c.end);
    sources::detail::put(claim, "quote", c.quote);
    sources::detail::put(claim, "evidence", std::move(c.quote));
    sources::detail::put(claim, "action", "待判");
    sources::detail::put(claim, "tone", "待判");
    sources::detail::put(claim, "topic", "");
    sources::detail::put(claim, "method", "词表");
    out.push_back(std::move(claim));
  }
  return out;
}

void append(std::string& out, const Claim& c) {
  out += "{\"id\":";
  json::append(out, c.id);
  out += ",\"choices\":";
  json::append_list(out, c.choices);
  out += ",\"start\":" + std::to_string(c.start) + ",\"end\":" + std::to_string(c.end) + ",\"quote\":";
  json::append_text(out, c.quote);
  out += ",\"evidence\":";
  json::append_text(out, c.quote);
  out += ",\"action\":\"待判\",\"tone\":\"待判\",\"topic\":\"\",\"method\":\"词表\"}";
}

std::string dump(const std::vector<Claim>& claims) {
  std::string out = "[";
  for (const Claim& c : claims) {
    if (out.size() > 1) out += ',';
    append(out, c);
  }
  out += ']';
  return out;
}

Json local_claims(std::string_view body, const Json& entities) { return to_json(claim_records(body, entities)); }

Parsed parse(std::string_view raw, std::string_view q, const Json& refs, const Json& snap, const Json& complete) {
  std::string body = analysis::body_text(raw, q);
  if (body.empty() || analysis::pure_refusal(body)) throw ValueError("未收到可用的最终回答");
  Parsed p;
  p.links = link_records_of(text::sanitize(raw), refs, text::sanitize(q));
  p.claims = rule_claims(body, need(snap, "entities"), &p.folded);
  p.known = json::truthy(complete);
  p.body = std::move(body);
  return p;
}

Evidence parse_answer(std::string_view raw, std::string_view q, const Json& refs, const Json& snap,
                      const Json& complete) {
  Parsed p = parse(raw, q, refs, snap, complete);
  Evidence ev;
  ev.links = to_json(std::move(p.links));
  ev.claims = to_json(std::move(p.claims));
  ev.known = p.known;
  ev.body = std::move(p.body);
  return ev;
}

}  // namespace tav::evidence
