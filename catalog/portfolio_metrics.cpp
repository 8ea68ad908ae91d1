// The read side of the organisation portfolio over a catalogue snapshot: the
// brand groups, the question-scope test and the per-brand figures of one
// sample that the dashboard payload stores as "byBrand". Pure functions.
#include <map>
#include <string>

#include "catalog/portfolio.h"
#include "catalog/request.h"

namespace tav::portfolio {

namespace {

using catalog::detail::need;
using evidence::IdSet;

// Hands back the same reference it was given, so a list taken from the snapshot is walked in
// place. The argument has to outlive the result.
const Json& list_of(const Json& v) {
  if (!v.is_array()) throw TypeError("快照数据格式无效");
  return v;
}

std::int64_t id_of(const Json& record) {
  const auto n = json::as_int(need(record, "id"));
  if (!n) throw TypeError("快照数据格式无效");
  return *n;
}

// A null or any other non-integer is simply not in the set, so callers can pass an absent entity
// or line without testing it first.
bool has(const IdSet& set, const Json& v) {
  const auto n = json::as_int(v);
  return n && set.count(*n) > 0;
}

void add_ints(IdSet& set, const Json& values) {
  for (const Json& v : values)
    if (auto n = json::as_int(v)) set.insert(*n);
}

// An entity record's product lines: its "lines" when that is a non-empty
// list, else its single "line" when set. Older snapshots carry only "line".
Json lines_of(const Json& e) {
  const Json& lines = json::get(e, "lines");
  if (lines.is_array() && !lines.empty()) return lines;
  const Json& line = json::get(e, "line");
  return json::truthy(line) ? Json::array({line}) : Json::array();
}

}  // namespace

// Groups come out in the order in which their brands first appear among the entities. Brands are
// gathered in a pass of their own, so a model listed ahead of its brand still finds the group.
Groups memberships(const Json& snap) {
  const Json& entities = list_of(need(snap, "entities"));
  Groups groups;
  std::map<std::int64_t, std::size_t> at;  // brand id -> position in groups
  for (const Json& e : entities) {
    if (need(e, "kind") != "brand" || need(e, "side") != "own") continue;
    Group g;
    g.brand = id_of(e);
    // The brand is a member of its own id set; subset later erases it again to get the models
    // alone.
    g.ids.insert(g.brand);
    add_ints(g.lines, lines_of(e));
    // A repeated brand record replaces the earlier group in its place.
    auto [it, fresh] = at.emplace(g.brand, groups.size());
    if (fresh) groups.push_back(std::move(g));
    else groups[it->second] = std::move(g);
  }
  for (const Json& e : entities) {
    if (need(e, "kind") != "model" || need(e, "side") != "own") continue;
    const std::int64_t model = id_of(e);
    const Json& brands = json::get(e, "brands");
    // A non-empty "brands" list replaces the parent altogether. A null parent ends up as one
    // non-integer owner, which the loop skips.
    const Json owners = brands.is_array() && !brands.empty() ? brands : Json::array({json::get(e, "parent")});
    const Json lines = lines_of(e);
    for (const Json& b : owners) {
      const auto n = json::as_int(b);
      if (!n) continue;
      auto it = at.find(*n);
      // Brands without a group, such as rivals, are passed over.
      if (it == at.end()) continue;
      groups[it->second].ids.insert(model);
      add_ints(groups[it->second].lines, lines);
    }
  }
  // Runs after the models, because their lines may already have filled the set. With two or more
  // brands nothing tells whose the snapshot's lines are, so the sets stay empty.
  if (groups.size() == 1 && groups[0].lines.empty() && snap.contains("lines"))
    for (const Json& line : list_of(snap.at("lines")))
      if (auto n = json::as_int(need(line, "id"))) groups[0].lines.insert(*n);
  return groups;
}

bool in_scope(const Json& q, std::int64_t, const Group& scope) {
  const Json targets = db::read(need(q, "targets"), Json::array());
  const Json lines = db::read(need(q, "lines"), Json::array());
  for (const Json& t : list_of(targets))
    if (has(scope.ids, t)) return true;
  // Named targets decide alone: without a hit the question is out of scope, even when one of its
  // lines would match.
  if (!targets.empty()) return false;
  for (const Json& l : list_of(lines))
    if (has(scope.lines, l)) return true;
  // Reached with no targets and no matching line, so only a question that names neither applies to
  // every brand.
  return lines.empty();
}

namespace {

// What every figure set of one sample shares, with the link-to-site matches
// remembered: urlmatch canonicalises both addresses, and the same pairs come
// up again for every brand and line.
struct Sample {
  // The row, links and sites are borrowed and must outlive the sample; the claims are its own
  // filtered copy.
  const Json& row;
  Json claims;
  evidence::EntityTones tones;
  const Json& links;
  const Json& sites;
  // match[link][site]: -1 unknown, else 0/1. Sites are addressed by their
  // position in the snapshot's list.
  std::vector<std::vector<signed char>> match;

  bool matches(std::size_t link, std::size_t site) {
    signed char& m = match[link][site];
    if (m < 0) {
      const Json& url = need(links[link], "url");
      m = url.is_string() && evidence::urlmatch(url.get_ref<const std::string&>(), sites[site]) ? 1 : 0;
    }
    return m == 1;
  }
};

Json subset(Sample& s, std::int64_t brand, const IdSet& ids, const std::vector<std::size_t>& target_sites) {
  IdSet model_ids = ids;
  // Without the brand itself, what remains are the models, for the two model figures.
  model_ids.erase(brand);
  Json cited = Json::array();
  if (!target_sites.empty())
    for (std::size_t i = 0; i < s.links.size(); ++i)
      for (std::size_t site : target_sites)
        if (s.matches(i, site)) {
          // Stores the link's position, once per link however many target sites it matches.
          cited.push_back(i);
          break;
        }
  const IdSet only{brand};
  Json out = Json::object();
  out["mention"] = evidence::pair_flags(s.claims, only, "mention");
  out["rec"] = evidence::pair_flags(s.claims, ids);
  out["brandRec"] = evidence::pair_flags(s.claims, only);
  out["modelMention"] = evidence::pair_flags(s.claims, model_ids, "mention");
  // Null says there is no model to recommend, as opposed to false for models that were not
  // recommended.
  out["modelRec"] = model_ids.empty() ? Json() : evidence::pair_flags(s.claims, model_ids);
  out["ownTone"] = evidence::tone_in_scope(s.tones, ids);
  Json cite;
  // Three states: null without target sites, true once a link matches, and false only if the row's
  // links are known. Otherwise a miss stays null.
  if (!target_sites.empty()) {
    if (!cited.empty()) cite = true;
    else if (json::truthy(need(s.row, "known"))) cite = false;
  }
  out["targetLinks"] = std::move(cited);
  out["cite"] = std::move(cite);
  return out;
}

}  // namespace

Json metrics(const Json& row, const Json& snap, const Json& question, const Groups& groups) {
  std::vector<const Group*> chosen;
  for (const Group& g : groups)
    if (in_scope(question, g.brand, g)) chosen.push_back(&g);
  Json out = Json::object();
  // Returns before the claims are parsed, so a sample that is not done may hold unreadable ones.
  if (need(row, "state") != "done") {
    for (const Group* g : chosen) out[std::to_string(g->brand)] = Json::object();
    return out;
  }
  if (chosen.empty()) return out;

  Json claims = Json::array();
  const Json stored = db::read(need(row, "claims"), Json::array());
  for (const Json& c : list_of(stored))
    if (!json::truthy(json::get(c, "ignored"))) claims.push_back(c);
  static const Json no_links = Json::array();
  const Json& links = json::truthy(json::get(row, "links")) ? list_of(row.at("links")) : no_links;
  const Json& sites = list_of(need(snap, "sites"));
  Sample s{row, std::move(claims), {}, links, sites, {}};
  // Has to read s.claims, since the local array was moved into the sample above.
  s.tones = evidence::entity_tones(s.claims);
  s.match.assign(links.size(), std::vector<signed char>(sites.size(), -1));
  // Checked once here: a bare number would otherwise iterate as one element.
  const Json question_lines = db::read(need(question, "lines"), Json::array());
  (void)list_of(question_lines);

  for (const Group* g : chosen) {
    std::vector<std::size_t> targets;
    for (std::size_t i = 0; i < sites.size(); ++i) {
      const Json& site = sites[i];
      if (!json::truthy(need(site, "target"))) continue;
      const Json& entity = json::get(site, "entity");
      // A site with an entity is judged by that entity alone. Without one its line decides, and a
      // sole brand takes it in any case.
      const bool counts = json::truthy(entity) ? has(g->ids, entity)
                                               : has(g->lines, json::get(site, "line")) || groups.size() == 1;
      if (counts) targets.push_back(i);
    }
    Json figures = subset(s, g->brand, g->ids, targets);
    Json by_line = Json::object();
    for (const Json& line : question_lines) {
      // Also guarantees that the line is an integer, which the key built from it below depends on.
      if (!has(g->lines, line)) continue;
      IdSet line_ids;
      for (const Json& e : list_of(need(snap, "entities"))) {
        const std::int64_t id = id_of(e);
        if (!g->ids.count(id)) continue;
        for (const Json& l : lines_of(e))
          if (l == line) {
            line_ids.insert(id);
            break;
          }
      }
      // The brand counts on each of its lines, even when its own record does not list that line.
      line_ids.insert(g->brand);
      std::vector<std::size_t> tied;
      for (std::size_t i : targets) {
        const Json& entity = json::get(sites[i], "entity");
        const Json& site_line = json::get(sites[i], "line");
        if (json::truthy(entity) ? has(line_ids, entity) : (!json::truthy(site_line) || site_line == line))
          tied.push_back(i);
      }
      // A line repeated in the question writes the same key again and adds no second entry.
      by_line[std::to_string(*json::as_int(line))] = subset(s, g->brand, line_ids, tied);
    }
    figures["byLine"] = std::move(by_line);
    out[std::to_string(g->brand)] = std::move(figures);
  }
  return out;
}

}  // namespace tav::portfolio
