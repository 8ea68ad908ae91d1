// Rule-based entity claims and the evidence parsing entry. Called by the
// sampling worker, the paste action, the demo seeding, re-analysis and the
// alert signals.
#include <unordered_map>

#include "analysis/analysis.h"
#include "analysis/evidence.h"
#include "base/errors.h"
#include "base/request.h"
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
  const Json* record;
  std::vector<std::string> names;  // name then aliases, as written
  std::vector<std::string> exclusions;
};

}  // namespace

Json local_claims(std::string_view body_in, const Json& entities) {
  std::string body = text::sanitize(body_in);
  // 1. Tables.
  std::vector<std::pair<std::string, std::vector<Json>>> owners;  // folded term -> ids
  std::unordered_map<std::string, std::size_t> owner_index;
  std::unordered_map<std::string, EntityInfo> info;  // id key -> entity
  if (!entities.is_array() && !entities.is_null()) throw TypeError("entities must be a list");
  static const Json no_entities = Json::array();
  const Json& list = entities.is_array() ? entities : no_entities;  // records are referenced below
  for (const Json& e : list) {
    const Json& id = need(e, "id");
    std::string name = as_text(need(e, "name"));
    Json aliases = db::read(need(e, "aliases"), Json::array());
    EntityInfo ent{&e, {name}, {}};
    if (aliases.is_array())
      for (const Json& a : aliases) ent.names.push_back(as_text(a));
    if (e.contains("exclusions")) {
      const Json& ex = e.at("exclusions");
      if (ex.is_array())
        for (const Json& p : ex) ent.exclusions.push_back(as_text(p));
    } else {
      ent.exclusions = legacy_match_rules(name, std::vector<std::string>(ent.names.begin() + 1, ent.names.end()));
    }
    for (const std::string& n : ent.names) {
      std::string term = text::casefold(n);
      auto [it, fresh] = owner_index.emplace(term, owners.size());
      if (fresh) owners.push_back({term, {}});
      auto& ids = owners[it->second].second;
      bool listed = false;
      for (const Json& x : ids) listed = listed || x == id;
      if (!listed) ids.push_back(id);
    }
    info.emplace(id_key(id), std::move(ent));
  }
  Json claims = Json::array();
  if (owners.empty()) return claims;
  // 2. Name hits.
  std::vector<analysis::Rule> rules;
  rules.reserve(owners.size());
  for (const auto& o : owners) rules.push_back({o.first, "alias"});
  std::vector<analysis::Match> hits = analysis::matches(body, rules);
  std::unordered_map<std::string, std::vector<analysis::Match>> blocked;
  std::u32string body_cps;  // decoded once, for the windows of shared names
  bool decoded = false;
  // 3. One claim per hit with candidates left.
  for (const auto& hit : hits) {
    auto oi = owner_index.find(hit.term);
    if (oi == owner_index.end()) continue;
    std::vector<Json> candidates;
    for (const Json& id : owners[oi->second].second) {
      std::string key = id_key(id);
      const EntityInfo& ent = info.at(key);
      if (!ent.exclusions.empty()) {
        auto bi = blocked.find(key);
        if (bi == blocked.end()) {
          std::vector<analysis::Rule> ex;
          for (const auto& p : ent.exclusions) ex.push_back({p, ""});
          bi = blocked.emplace(key, analysis::matches(body, ex)).first;
        }
        bool enclosed = false;
        for (const auto& m : bi->second) enclosed = enclosed || (m.start <= hit.start && hit.end <= m.end);
        if (enclosed) continue;
      }
      candidates.push_back(id);
    }
    if (candidates.empty()) continue;
    if (candidates.size() > 1) {
      if (!decoded) {
        body_cps = text::decode(body);
        decoded = true;
      }
      std::int64_t len = static_cast<std::int64_t>(body_cps.size());
      std::int64_t from = std::max<std::int64_t>(hit.start - 65, 0);
      std::int64_t to = std::min<std::int64_t>(hit.end + 35, len);
      std::string context =
          text::casefold(text::encode(std::u32string_view(body_cps).substr(from, std::max<std::int64_t>(to - from, 0))));
      std::vector<Json> scoped;
      for (const Json& id : candidates) {
        const Json& parent = json::get(*info.at(id_key(id)).record, "parent");
        if (parent.is_null()) continue;
        auto pi = info.find(id_key(parent));
        if (pi == info.end()) continue;
        bool near = false;
        for (const std::string& n : pi->second.names) {
          std::string folded = text::casefold(n);
          near = near || (!folded.empty() && context.find(folded) != std::string::npos);
        }
        if (near) scoped.push_back(id);
      }
      if (scoped.size() == 1) candidates = scoped;
    }
    Json claim = Json::object();
    claim["id"] = candidates.size() == 1 ? candidates[0] : Json(0);
    claim["choices"] = candidates;
    claim["start"] = hit.start;
    claim["end"] = hit.end;
    claim["quote"] = hit.text;
    claim["evidence"] = hit.text;
    claim["action"] = "待判";
    claim["tone"] = "待判";
    claim["topic"] = "";
    claim["method"] = "词表";
    claims.push_back(std::move(claim));
  }
  return claims;
}

Evidence parse_answer(std::string_view raw, std::string_view q, const Json& refs, const Json& snap,
                      const Json& complete) {
  std::string body = analysis::body_text(raw, q);
  if (body.empty() || analysis::pure_refusal(body)) throw ValueError("未收到可用的最终回答");
  Evidence ev;
  ev.links = links(Json(text::sanitize(raw)), refs, Json(text::sanitize(q)));
  ev.claims = local_claims(body, need(snap, "entities"));
  ev.known = json::truthy(complete);
  ev.body = std::move(body);
  return ev;
}

}  // namespace tav::evidence
