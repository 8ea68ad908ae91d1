// What readers compute from stored evidence: tones and three-valued flags of
// claims, attribution of cited links to project sites and the per-sample
// dashboard summary. Called by the dashboard cache, reports, the organisation
// portfolio and the follow-up statistics.
#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>

#include "analysis/analysis.h"
#include "analysis/evidence.h"
#include "analysis/sources.h"
#include "analysis/sources_internal.h"
#include "base/errors.h"
#include "base/json_append.h"
#include "base/request.h"
#include "base/text.h"
#include "store/db.h"

namespace tav::evidence {

namespace {

using request::need;

bool is_unresolved(const Json& id) {
  if (id.is_null()) return true;
  auto n = json::as_int(id);
  return n && *n == 0;
}

bool in_ids(const IdSet& ids, const Json& id) {
  auto n = json::as_int(id);
  return n && ids.count(*n) > 0;
}

const Json& list_or_empty(const Json& v) {
  static const Json empty = Json::array();
  return v.is_array() ? v : empty;
}

}  // namespace

// ------------------------------------------------------------------ tones --

std::string display_tone(std::string_view tone) {
  if (tone == "混合") return "褒贬并存";
  if (tone == "待判") return "待判定";
  return std::string(tone);
}

std::string combined_tone(const std::set<std::string>& v) {
  if (v.count("混合") || (v.count("正向") && v.count("负向"))) return "混合";
  for (const char* t : {"待判", "负向", "正向", "中性"})
    if (v.count(t)) return t;
  return "未提及";
}

namespace {

// The claims a reader looks at: every claim of a list, or the kept claims of
// a summary, without copying them.
using ClaimRefs = std::vector<const Json*>;

ClaimRefs refs_of(const Json& claims) {
  ClaimRefs out;
  for (const Json& c : list_or_empty(claims)) out.push_back(&c);
  return out;
}

EntityTones tones_of(const ClaimRefs& claims) {
  EntityTones out;
  auto add = [&](const Json& id, const std::string& tone) {
    for (auto& [k, set] : out)
      if (k == id) {
        set.insert(tone);
        return;
      }
    out.push_back({id, {tone}});
  };
  for (const Json* cp : claims) {
    const Json& c = *cp;
    if (json::truthy(json::get(c, "ignored"))) continue;
    const Json& id = json::get(c, "id");
    if (!is_unresolved(id)) {
      const Json& tone = json::get(c, "tone");
      bool known = false;
      if (tone.is_string())
        for (auto t : TONES) known = known || tone.get_ref<const std::string&>() == t;
      add(id, known ? tone.get<std::string>() : "待判");
    } else {
      for (const Json& choice : list_or_empty(json::get(c, "choices"))) add(choice, "待判");
    }
  }
  return out;
}

}  // namespace

EntityTones entity_tones(const Json& claims) { return tones_of(refs_of(claims)); }

std::string tone_in_scope(const EntityTones& by_entity, const IdSet& ids) {
  std::set<std::string> all;
  for (const auto& [id, tones] : by_entity)
    if (in_ids(ids, id)) all.insert(tones.begin(), tones.end());
  return combined_tone(all);
}

std::string answer_tone(const Json& claims, const IdSet& target_ids) {
  return tone_in_scope(entity_tones(claims), target_ids);
}

namespace {

// The fields of a claim that the flags read, taken out once so that the many
// flags of one summary do not search every claim object again.
struct FlagClaim {
  bool unresolved = true;
  std::optional<std::int64_t> id;  // a resolved claim's id when it is an integer
  std::vector<std::int64_t> choices;
  bool recommended = false;  // action "明确推荐"
  bool pending = false;      // action "待判"
};

std::vector<FlagClaim> flag_claims(const ClaimRefs& items) {
  std::vector<FlagClaim> out;
  out.reserve(items.size());
  for (const Json* cp : items) {
    const Json& c = *cp;
    FlagClaim f;
    const Json& id = json::get(c, "id");
    f.unresolved = is_unresolved(id);
    if (!f.unresolved) f.id = json::as_int(id);
    else
      for (const Json& choice : list_or_empty(json::get(c, "choices")))
        if (auto n = json::as_int(choice)) f.choices.push_back(*n);
    const Json& action = json::get(c, "action");
    f.recommended = action == "明确推荐";
    f.pending = action == "待判";
    out.push_back(std::move(f));
  }
  return out;
}

Json flag(const std::vector<FlagClaim>& claims, const IdSet& ids, bool mention) {
  bool undetermined = false;
  for (const FlagClaim& c : claims) {
    bool relevant = false;
    if (!c.unresolved) relevant = c.id && ids.count(*c.id);
    else
      for (std::int64_t choice : c.choices) relevant = relevant || ids.count(choice) > 0;
    if (!relevant) continue;
    if (!c.unresolved && (mention || c.recommended)) return true;
    if (c.unresolved || (!mention && c.pending)) undetermined = true;
  }
  return undetermined ? Json() : Json(false);
}

}  // namespace

Json pair_flags(const Json& items, const IdSet& ids, std::string_view field) {
  return flag(flag_claims(refs_of(items)), ids, field == "mention");
}

// ------------------------------------------------------- site attribution --

namespace {

// The generic split of an address as stored (no validation).
struct Parts {
  std::string scheme, netloc, path, query;
};

// The same split as views into `u`, or into `scratch` when tabs or line
// breaks had to go; the scheme as written.
struct PartsView {
  std::string_view scheme, netloc, path, query;
};

PartsView split_view(std::string_view u, std::string& scratch) {
  // Leading controls and blanks go, and tabs and line breaks anywhere.
  std::size_t b = 0;
  while (b < u.size() && static_cast<unsigned char>(u[b]) <= 0x20) ++b;
  u = u.substr(b);
  if (u.find_first_of("\t\r\n") != std::string_view::npos) {
    scratch.clear();
    for (char c : u)
      if (c != '\t' && c != '\r' && c != '\n') scratch += c;
    u = scratch;
  }
  PartsView p;
  std::string_view rest = u;
  std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    bool ok = true;
    for (std::size_t i = 0; i < colon && ok; ++i) {
      char c = rest[i];
      ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (ok) {
      p.scheme = rest.substr(0, colon);
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.substr(0, 2) == "//") {
    std::size_t e = rest.find_first_of("/?#", 2);
    p.netloc = rest.substr(2, e == std::string_view::npos ? std::string_view::npos : e - 2);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e);
  }
  rest = rest.substr(0, rest.find('#'));
  std::size_t q = rest.find('?');
  p.path = rest.substr(0, q);
  if (q != std::string_view::npos) p.query = rest.substr(q + 1);
  return p;
}

Parts split_url(std::string_view u) {
  std::string scratch;
  PartsView v = split_view(u, scratch);
  return {text::ascii_lower(v.scheme), std::string(v.netloc), std::string(v.path), std::string(v.query)};
}

// Host name of a split address's network location: after the last "@",
// without brackets and port, lower-cased.
std::string hostname(std::string_view h) {
  std::size_t at = h.rfind('@');
  if (at != std::string_view::npos) h = h.substr(at + 1);
  if (!h.empty() && h[0] == '[') {
    std::size_t rb = h.find(']');
    h = h.substr(1, rb == std::string_view::npos ? std::string_view::npos : rb - 1);
  } else {
    h = h.substr(0, h.find(':'));
  }
  return sources::detail::ascii_only_text(h) ? text::ascii_lower(h) : text::lower(h);
}

// A canonical link key taken apart for matching.
struct Key {
  bool valid = false;
  std::string host;
  std::optional<unsigned> port;
  std::string path;  // without trailing "/"
  std::string query;
};

Key key_from_normurl(const std::string& n);

Key key_of(const Json& address) { return key_from_normurl(normurl(address)); }

// The key of a link key just made by normurl. normurl does not always give
// back its own output (references are decoded on every pass), but it does
// for a key without "&", the one character whose decoding could change it,
// and within the length normurl accepts: such a key is taken as it is,
// sparing the plain road a third pass over every address.
// Answers cite the same addresses again and again, so the keys are kept in
// a small per-thread memo; the reference holds until the thread's next call.
const Key& key_of_fresh(const std::string& url) {
  auto make = [](std::string_view u) {
    std::string s(u);
    if (s.empty() || s.size() > 8192 || s.find('&') != std::string::npos) return key_of(Json(s));
    return key_from_normurl(s);
  };
  if (url.size() > 2048) {
    thread_local Key long_key;
    long_key = make(url);
    return long_key;
  }
  thread_local sources::detail::Memo<Key> memo;
  return memo.get(url, make);
}

Key key_from_normurl(const std::string& n) {
  Key k;
  if (n.empty()) return k;
  std::string scratch;
  PartsView p = split_view(n, scratch);
  k.host = hostname(p.netloc);
  if (k.host.empty()) return k;
  k.valid = true;
  std::string_view hp = p.netloc;
  std::size_t colon = hp.empty() || hp[0] != '[' ? hp.find(':') : hp.find("]:");
  if (colon != std::string_view::npos) {
    std::string_view port = hp.substr(colon + (hp[0] == '[' ? 2 : 1));
    k.port = static_cast<unsigned>(std::stoul(std::string(port)));
  }
  std::string_view path = p.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  k.path = path;
  k.query = p.query;
  return k;
}

std::string scope_of(const Json& site, const Parts& stored) {
  const Json& s = json::get(site, "match_scope");
  if (s == "page" || s == "path" || s == "domain") return s.get<std::string>();
  if ((stored.path.empty() || stored.path == "/") && stored.query.empty()) return "domain";
  return "page";
}

std::string stored_url(const Json& site) {
  const Json& u = need(site, "url");
  return u.is_string() ? u.get<std::string>() : std::string();
}

// One site prepared for matching many links: what the matching and the
// ranking read of it, taken out once. `index` is the site's place in the
// list; what an attribution reads of the site beyond this (owner, target) is
// kept as found, absent members raising only where they are used.
struct PreparedSite {
  std::size_t index = 0;
  Parts stored;
  std::string scope;
  Key key;
  bool subdomains = false;
  int scope_rank = 0;          // domain < path < page
  std::size_t path_len = 0;    // the stored path's length for the "path" scope
  std::string host;            // the stored address's host name
  std::size_t host_len = 0;
  std::optional<Json> owner;
  std::optional<bool> target;  // truthiness of "target"
  Json entity;                 // null when absent
};

int scope_rank(const std::string& scope);

PreparedSite prepare(const Json& site, std::size_t index = 0) {
  PreparedSite ps;
  ps.index = index;
  ps.stored = split_url(stored_url(site));
  ps.subdomains = json::truthy(json::get(site, "subdomains"));
  ps.scope = scope_of(site, ps.stored);
  ps.key = key_of(need(site, "url"));
  ps.scope_rank = scope_rank(ps.scope);
  ps.host = hostname(ps.stored.netloc);
  ps.path_len = ps.scope == "path" ? text::length(ps.stored.path) : 0;
  ps.host_len = text::length(ps.host);
  if (site.is_object()) {
    if (site.contains("owner")) ps.owner = site.at("owner");
    if (site.contains("target")) ps.target = json::truthy(site.at("target"));
  }
  ps.entity = json::get(site, "entity");
  return ps;
}

using PreparedSites = std::vector<PreparedSite>;

PreparedSites prepare_all(const Json& sites) {
  PreparedSites out;
  std::size_t i = 0;
  for (const Json& s : list_or_empty(sites)) out.push_back(prepare(s, i++));
  return out;
}

// The prepared sites of a list. Every answer of a project comes with the same
// sites, and preparing one normalises its address, so each thread keeps the
// recent lists, found by their whole content.
std::shared_ptr<const PreparedSites> prepared_sites(const Json& sites) {
  thread_local detail::KeptByContent<PreparedSites> kept;
  return kept.get({&sites}, [&] { return prepare_all(sites); });
}

bool matches_key(const Key& link, const PreparedSite& site) {
  const Key& s = site.key;
  if (!link.valid || !s.valid) return false;
  if (link.port != s.port) return false;
  bool host_ok = link.host == s.host ||
                 (site.subdomains && link.host.size() > s.host.size() + 1 &&
                  link.host.compare(link.host.size() - s.host.size(), s.host.size(), s.host) == 0 &&
                  link.host[link.host.size() - s.host.size() - 1] == '.');
  if (!host_ok) return false;
  if (site.scope_rank == 0) return true;
  if (site.scope_rank == 1)
    return link.path == s.path || link.path.rfind(s.path + "/", 0) == 0;
  return link.path == s.path && link.query == s.query;
}

int scope_rank(const std::string& scope) { return scope == "domain" ? 0 : scope == "path" ? 1 : 2; }

}  // namespace

std::string match_scope(const Json& site) { return scope_of(site, split_url(stored_url(site))); }

bool urlmatch(std::string_view link, const Json& site) {
  return matches_key(key_of(Json(text::sanitize(link))), prepare(site));
}

namespace {

// The project sites of one call, prepared on the first cited link.
class Attribution {
 public:
  explicit Attribution(const Json& sites) : sites_(sites) {}

  // What a cited link with the address `url` and the host `rec_host` (null
  // or a text) adds to its record: owner, target and objects.
  struct Result {
    Json owner;
    bool target = false;
    Json objects;
  };
  Result of(const Json& url, const Json& rec_host) { return of(key_of(url), rec_host); }
  Result of(const Key& link, const Json& rec_host) {
    if (!prepared_) prepared_ = prepared_sites(sites_);
    hits_.clear();
    for (const auto& ps : *prepared_)
      if (matches_key(link, ps)) hits_.push_back(&ps);
    using Rank = std::tuple<int, std::size_t, int, std::size_t>;
    auto rank = [&](const PreparedSite& ps) -> Rank {
      bool same = rec_host.is_string() && ps.host == rec_host.get_ref<const std::string&>();
      return {ps.scope_rank, ps.path_len, same ? 1 : 0, ps.host_len};
    };
    Result r;
    r.objects = Json::array();
    if (hits_.empty()) {
      r.owner = "待归属";
      return r;
    }
    std::vector<const Json*> owners;
    Rank best = rank(*hits_[0]);
    for (std::size_t i = 1; i < hits_.size(); ++i) best = std::max(best, rank(*hits_[i]));
    for (const PreparedSite* ps : hits_) {
      if (rank(*ps) != best) continue;
      const Json& owner = ps->owner ? *ps->owner : need(site(*ps), "owner");
      bool seen = false;
      for (const Json* o : owners) seen = seen || *o == owner;
      if (!seen) owners.push_back(&owner);
    }
    for (const PreparedSite* ps : hits_)
      r.target = (ps->target ? *ps->target : json::truthy(need(site(*ps), "target"))) || r.target;
    for (const PreparedSite* ps : hits_)
      if (!ps->entity.is_null()) r.objects.push_back(ps->entity);
    r.owner = owners.size() == 1 ? *owners[0] : Json("待归属");
    return r;
  }

 private:
  // The site a prepared one was made from, for the errors of absent members.
  const Json& site(const PreparedSite& ps) const { return list_or_empty(sites_).at(ps.index); }

  const Json& sites_;
  std::shared_ptr<const PreparedSites> prepared_;
  std::vector<const PreparedSite*> hits_;
};

// The attributed records of plain link records: the members of to_json's
// record, then owner, target and objects, with the evidence types in place.
Json attributed_links(const std::vector<Link>& links, const Json& sites) {
  Attribution at(sites);
  Json out = Json::array();
  for (const Link& l : links) {
    if (!l.cited) continue;
    Attribution::Result r = at.of(key_of_fresh(l.url), Json(l.host));
    Json types = Json::array();
    for (const char* t : l.types) types.push_back(t);
    if (types.empty()) types.push_back("legacy_unknown");
    Json markers = Json::array();
    for (const std::string& m : l.markers) markers.push_back(m);
    Json rec = json::record(11);
    json::put(rec, "url", l.url);
    json::put(rec, "host", l.host);
    json::put(rec, "domain", l.domain);
    json::put(rec, "title", l.title);
    json::put(rec, "cited", true);
    json::put(rec, "evidenceTypes", std::move(types));
    json::put(rec, "original", l.original);
    json::put(rec, "markers", std::move(markers));
    json::put(rec, "owner", std::move(r.owner));
    json::put(rec, "target", r.target);
    json::put(rec, "objects", std::move(r.objects));
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace

Json attributed_refs(const Json& refs, const Json& sites) {
  Attribution at(sites);
  Json out = Json::array();
  for (const Json& rec : list_or_empty(refs)) {
    if (!json::truthy(json::get(rec, "cited"))) continue;
    Json copy = rec;
    // Room for the three members added below, so the copy grows once.
    if (copy.is_object()) copy.get_ref<Json::object_t&>().reserve(copy.size() + 3);
    Attribution::Result r = at.of(need(rec, "url"), json::get(rec, "host"));
    copy["owner"] = std::move(r.owner);
    copy["target"] = r.target;
    copy["objects"] = std::move(r.objects);
    const Json& types = json::get(rec, "evidenceTypes");
    copy["evidenceTypes"] = json::truthy(types) ? types : Json::array({"legacy_unknown"});
    out.push_back(std::move(copy));
  }
  return out;
}

// ------------------------------------------------------- dashboard summary --

Json id_ranges(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  Json out = Json::array();
  for (std::int64_t id : ids) {
    if (!out.empty()) {
      Json& last = out.back();
      if (last[1].get<std::int64_t>() + 1 == id) {
        last[1] = id;
        continue;
      }
    }
    out.push_back(Json::array({id, id}));
  }
  return out;
}

namespace {

IdSet intersect(const IdSet& a, const IdSet& b) {
  IdSet out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

}  // namespace

namespace {

// A stored JSON list member: its text decoded, or the list itself when the
// caller hands over what it has just made (no second parse on the road of a
// fresh answer).
const Json& stored_list(const Json& v, Json& holder) {
  if (v.is_array()) return v;
  holder = db::read(v, Json::array());
  return holder;
}

}  // namespace

namespace {

// The claims of a stored row, as the summary reads them: the kept claims of
// the decoded list, each member looked up where the summary needs it.
class RowClaims {
 public:
  explicit RowClaims(const Json& row) {
    const Json& claims = stored_list(need(row, "claims"), holder_);
    for (const Json& c : list_or_empty(claims))
      if (!json::truthy(json::get(c, "ignored"))) kept_.push_back(&c);
  }
  EntityTones tones() const { return tones_of(kept_); }
  std::vector<FlagClaim> flags() const { return flag_claims(kept_); }
  bool needs() const {
    for (const Json* cp : kept_) {
      const Json& c = *cp;
      const Json& id = need(c, "id");
      if (!json::truthy(id) || need(c, "action") == "待判" || need(c, "tone") == "待判") return true;
    }
    return false;
  }
  bool negative() const {
    for (const Json* cp : kept_) {
      const Json& c = *cp;
      const Json& id = need(c, "id");
      if (is_unresolved(id)) continue;
      const Json& tone = need(c, "tone");
      if (tone == "负向" || tone == "混合") return true;
    }
    return false;
  }
  Json compact() const {
    Json out = Json::array();
    for (const Json* cp : kept_) {
      const Json& c = *cp;
      auto opt = [&](const char* key, const Json& dflt) { return c.contains(key) ? c.at(key) : dflt; };
      out.push_back(Json::array({need(c, "id"), need(c, "action"), need(c, "tone"), opt("choices", Json::array()),
                                 opt("topic", ""), opt("method", ""), opt("judgeProfile", "")}));
    }
    return out;
  }

 private:
  Json holder_;
  ClaimRefs kept_;
};

// Fresh rule claims: none is ignored, and each has the pending action and
// tone, no topic and the method of rule claims.
class RuleClaims {
 public:
  explicit RuleClaims(const std::vector<Claim>& claims) : claims_(claims) {}
  EntityTones tones() const {
    EntityTones out;
    // Integer ids are found through an index; once another kind of id turns
    // up, every id is compared with each entry as JSON values compare.
    std::vector<std::int64_t> seen;  // the entries' ids while all are integers
    bool all_integers = true;
    auto add = [&](const Json& id) {
      if (all_integers && (id.is_number_integer() || id.is_number_unsigned())) {
        if (auto n = json::as_int(id)) {
          if (std::find(seen.begin(), seen.end(), *n) == seen.end()) {
            seen.push_back(*n);
            out.push_back({id, {PENDING}});
          }
          return;
        }
      }
      all_integers = false;
      for (auto& [k, set] : out)
        if (k == id) return;
      out.push_back({id, {PENDING}});
    };
    for (const Claim& c : claims_) {
      if (!is_unresolved(c.id)) add(c.id);
      else
        for (const Json& choice : c.choices) add(choice);
    }
    return out;
  }
  std::vector<FlagClaim> flags() const {
    std::vector<FlagClaim> out;
    out.reserve(claims_.size());
    for (const Claim& c : claims_) {
      FlagClaim f;
      f.unresolved = is_unresolved(c.id);
      if (!f.unresolved) f.id = json::as_int(c.id);
      else
        for (const Json& choice : c.choices)
          if (auto n = json::as_int(choice)) f.choices.push_back(*n);
      f.pending = true;
      out.push_back(std::move(f));
    }
    return out;
  }
  bool needs() const { return !claims_.empty(); }  // every action is pending
  bool negative() const { return false; }           // and every tone
  Json compact() const {
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(claims_.size());
    for (const Claim& c : claims_) {
      Json entry = Json::array();
      auto& items = entry.get_ref<Json::array_t&>();
      items.reserve(7);
      items.emplace_back(c.id);
      items.emplace_back(PENDING);
      items.emplace_back(PENDING);
      items.emplace_back(Json::array_t(c.choices.begin(), c.choices.end()));
      items.emplace_back("");
      items.emplace_back("词表");
      items.emplace_back("");
      out.push_back(std::move(entry));
    }
    return out;
  }
  // Appends dump(compact()).
  void append_compact(std::string& out) const {
    out += '[';
    for (std::size_t i = 0; i < claims_.size(); ++i) {
      const Claim& c = claims_[i];
      if (i) out += ',';
      out += '[';
      json::append(out, c.id);
      out += ",\"待判\",\"待判\",";
      json::append_list(out, c.choices);
      out += ",\"\",\"词表\",\"\"]";
    }
    out += ']';
  }

 private:
  static constexpr const char* PENDING = "待判";
  const std::vector<Claim>& claims_;
};

// The summary steps over either kind of claims, up to "negative": the
// members the callers then close with "entities" and "links". `cited_hit`
// attributes the cited links (keeping them for the caller) and tells whether
// one is a target, `mentions` whether the body holds a term of the rules and
// `known` the row's member, each called only where its step comes.
// What the summary reads of a catalogue's entities: the id sets by side and
// kind and every id, in list order.
struct LineSets;

struct EntitySets {
  IdSet own, rival, brands, models;
  std::vector<std::int64_t> all_ids;
  Json tone_catalog;  // id_ranges(all_ids)
  // The line sets of the recent line lists with these entities. The sets
  // are kept by one thread only (see summary_head), which alone reaches this.
  mutable std::unique_ptr<detail::KeptByContent<std::vector<LineSets>>> lines;
};

EntitySets entity_sets(const Json& entities) {
  EntitySets out;
  for (const Json& e : list_or_empty(entities)) {
    const Json& id = need(e, "id");
    const Json& kind = need(e, "kind");
    const Json& side = need(e, "side");
    auto n = json::as_int(id);
    if (!n) throw TypeError("entity ids must be integers");
    out.all_ids.push_back(*n);
    if (side == "own") out.own.insert(*n);
    if (side == "rival") out.rival.insert(*n);
    if (side == "own" && kind == "brand") out.brands.insert(*n);
    if (side == "own" && kind == "model") out.models.insert(*n);
  }
  out.tone_catalog = id_ranges(out.all_ids);
  out.lines = std::make_unique<detail::KeptByContent<std::vector<LineSets>>>();
  return out;
}

// One product line: its key in "scoped" and the id sets in its scope.
struct LineSets {
  std::string key;
  IdSet brands, models, own, rival;
};

std::vector<LineSets> line_sets(const Json& lines, const Json& entities, const EntitySets& sets) {
  std::vector<LineSets> out;
  for (const Json& line : list_or_empty(lines)) {
    const Json& lid = need(line, "id");
    IdSet scope;
    for (const Json& e : list_or_empty(entities)) {
      const Json& lines_of = json::get(e, "lines");
      bool in;
      if (json::truthy(lines_of)) {
        in = false;
        for (const Json& l : list_or_empty(lines_of)) in = in || l == lid;
      } else {
        const Json& own_line = need(e, "line");
        in = !json::truthy(own_line) || own_line == lid;
      }
      if (in) scope.insert(*json::as_int(e.at("id")));
    }
    out.push_back({json::text_form(lid), intersect(sets.brands, scope), intersect(sets.models, scope),
                   intersect(sets.own, scope), intersect(sets.rival, scope)});
  }
  return out;
}

template <class Claims, class CitedHit, class Mentions, class Known>
Json summary_head(const Claims& claims, const Json& snap, CitedHit cited_hit, Mentions mentions, Known known) {
  // 2. Entity sets. Every answer of a project comes with the same catalogue,
  // so each thread keeps the sets of the recent ones, and the line sets
  // below; the lists are read again only when their content changes.
  const Json& entities = need(snap, "entities");
  thread_local detail::KeptByContent<EntitySets> kept_sets;
  auto held = kept_sets.get({&entities}, [&] { return entity_sets(entities); });
  const EntitySets& sets = *held;
  const IdSet &own = sets.own, &rival = sets.rival, &brands = sets.brands, &models = sets.models;
  // 3. Cited links.
  bool hit = cited_hit();
  const Json& sites = need(snap, "sites");
  bool has_target = false;
  for (const Json& s : list_or_empty(sites)) has_target = json::truthy(need(s, "target")) || has_target;
  // 4. Entity tones.
  EntityTones tones = claims.tones();
  std::vector<FlagClaim> flags = claims.flags();
  auto pair = [&](const IdSet& ids, bool mention = false) { return flag(flags, ids, mention); };
  // 5. Product lines.
  const Json& lines = need(snap, "lines");
  auto line_held = sets.lines->get({&lines}, [&] { return line_sets(lines, entities, sets); });
  Json scoped = Json::object();
  for (const LineSets& l : *line_held) {
    // Members of a record being made are added in place (the keys are
    // distinct); line keys may repeat, and the last line's members win.
    using json::put;
    Json ls = json::record(7);
    put(ls, "brandRec", l.brands.empty() ? Json() : pair(l.brands));
    put(ls, "modelMention", pair(l.models, true));
    put(ls, "modelRec", l.models.empty() ? Json() : pair(l.models));
    put(ls, "rec", pair(l.own));
    put(ls, "rival", pair(l.rival));
    put(ls, "mention", pair(l.brands, true));
    put(ls, "ownTone", tone_in_scope(tones, l.own));
    scoped[l.key] = std::move(ls);
  }
  // 6-7. Company mention.
  const Json& company = json::get(snap, "company");
  Json company_mention;
  if (json::truthy(company))
    company_mention = mentions({{json::text_form(company), "company"}});
  // 8. cite.
  Json cite;
  if (has_target) {
    if (hit) cite = true;
    else if (known()) cite = false;
  }
  // 9. needs; 10. negative.
  bool needs = claims.needs();
  bool negative = claims.negative();
  // 11. The summary.
  Json tone_by_entity = Json::object();
  for (const auto& [id, set] : tones) tone_by_entity[json::text_form(id)] = combined_tone(set);
  using json::put;
  Json out = json::record(16);
  put(out, "companyMention", std::move(company_mention));
  put(out, "scoped", std::move(scoped));
  put(out, "modelMention", pair(models, true));
  put(out, "modelRec", models.empty() ? Json() : pair(models));
  put(out, "brandRec", brands.empty() ? Json() : pair(brands));
  put(out, "mention", pair(brands, true));
  put(out, "rec", pair(own));
  put(out, "rival", pair(rival));
  put(out, "cite", std::move(cite));
  put(out, "needs", needs);
  put(out, "ownTone", tone_in_scope(tones, own));
  put(out, "toneByEntity", std::move(tone_by_entity));
  put(out, "toneCatalog", sets.tone_catalog);
  put(out, "negative", negative);
  return out;
}

bool any_target(const Json& links) {
  for (const Json& l : links)
    if (json::truthy(json::get(l, "target"))) return true;
  return false;
}

// The summary's test for a term of the rules in the body of a fresh answer.
auto parsed_mentions(const Parsed& parsed) {
  return [&parsed](const std::vector<analysis::Rule>& rules) {
    if (!parsed.folded) return !analysis::matches(parsed.body, rules).empty();
    return parsed.folded->contains(rules);
  };
}

}  // namespace

Json summarize(const Json& row, const Json& snap) {
  // 1. Claims kept.
  RowClaims claims(row);
  Json links;
  Json out = summary_head(
      claims, snap,
      [&] {
        Json refs_holder;
        const Json& refs = stored_list(need(row, "refs"), refs_holder);
        links = attributed_refs(refs, need(snap, "sites"));
        return any_target(links);
      },
      [&](const std::vector<analysis::Rule>& rules) {
        const Json& body = json::get(row, "body");
        return !analysis::matches(body.is_string() ? body.get_ref<const std::string&>() : std::string_view(), rules)
                    .empty();
      },
      [&] { return json::truthy(need(row, "known")); });
  out["entities"] = claims.compact();
  out["links"] = std::move(links);
  return out;
}

Json summarize(const Parsed& parsed, const Json& snap) {
  RuleClaims claims(parsed.claims);
  Json links;
  Json out = summary_head(
      claims, snap,
      [&] {
        links = attributed_links(parsed.links, need(snap, "sites"));
        return any_target(links);
      },
      parsed_mentions(parsed), [&] { return parsed.known; });
  out["entities"] = claims.compact();
  out["links"] = std::move(links);
  return out;
}

std::string summary_text(const Parsed& parsed, const Json& snap) {
  RuleClaims claims(parsed.claims);
  std::vector<std::pair<const Link*, Attribution::Result>> cited;
  Json head = summary_head(
      claims, snap,
      [&] {
        Attribution at(need(snap, "sites"));
        bool hit = false;
        for (const Link& l : parsed.links) {
          if (!l.cited) continue;
          cited.emplace_back(&l, at.of(key_of_fresh(l.url), Json(l.host)));
          hit = hit || cited.back().second.target;
        }
        return hit;
      },
      parsed_mentions(parsed), [&] { return parsed.known; });
  // The head's text without its closing brace, then the two long lists
  // written straight from the records.
  std::string out = json::dump(head);
  out.pop_back();
  out += ",\"entities\":";
  claims.append_compact(out);
  out += ",\"links\":[";
  for (std::size_t i = 0; i < cited.size(); ++i) {
    const auto& [l, r] = cited[i];
    if (i) out += ',';
    append_open(out, *l, "legacy_unknown");
    out += ",\"owner\":";
    json::append(out, r.owner);
    out += r.target ? ",\"target\":true,\"objects\":" : ",\"target\":false,\"objects\":";
    json::append(out, r.objects);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace tav::evidence
