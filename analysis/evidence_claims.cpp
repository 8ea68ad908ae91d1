// Rule-based entity claims and the evidence parsing entry. Called by the
// sampling worker, the paste action, the demo seeding, re-analysis and the
// alert signals.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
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

// The folded form of an entity name, as the matcher compares it, so that
// names written in another width share their term. The same catalogue
// names come with every answer, so each thread keeps the recent ones.
std::string folded_name(const std::string& name) {
  if (name.size() > 256) return analysis::match_fold(name);
  thread_local sources::detail::Memo<std::string, 256> memo;
  return memo.get(name, [](std::string_view n) { return analysis::match_fold(n); });
}

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// A name as written with full-width Latin letters and digits in their
// ASCII form: the only fold that a name read in its own capitals allows.
std::u32string narrow(std::string_view written) {
  std::u32string s = text::decode(written);
  for (char32_t& c : s)
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  return s;
}

bool ascii_letter(char32_t c) { return c < 0x80 && std::isalpha(static_cast<int>(c)); }
bool capital(char32_t c) { return c >= U'A' && c <= U'Z'; }

// How a catalogue spelling must be written to be read as the name.
enum class Writing {
  Any,       // in any case: a name that is no word ("Dyson", "KONA" as "Kona")
  AsName,    // not in small letters: a name made of dictionary words
             // ("Notion", "Wild Turkey"), which small letters write as the
             // plain words ("a notion", "a wild turkey")
  Capitals,  // only in capitals: a short name or alias in capitals whose
             // other writing is a word ("ON" beside "on", "MAC" beside "my
             // Mac"). Any other ("SONY", "ASUS") is the brand's own writing
             // in any case.
};

// Short words that English writes capitalised for ordinary things ("my
// Mac"), which the word list holds the same way as makers' names ("Sony"),
// so only this table tells them apart.
bool capitalised_word(std::u32string_view word) {
  static constexpr std::u32string_view WORDS[] = {U"mac"};
  if (word.size() > 4) return false;
  std::u32string small(word);
  for (char32_t& c : small) c = c < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(c))) : c;
  return std::find(std::begin(WORDS), std::end(WORDS), small) != std::end(WORDS);
}

Writing writing_of(std::u32string_view name) {
  if (name.empty()) return Writing::Any;
  // A short name or alias in capitals is read in capitals only where its
  // other writing is a word ("ON" beside "on", "MAC" beside "my Mac");
  // otherwise it is the maker's own writing in any case ("ASUS" as "Asus").
  const bool short_capitals = name.size() >= 2 && name.size() <= 4 && std::all_of(name.begin(), name.end(), capital);
  if (short_capitals)
    return analysis::common_word(name) || capitalised_word(name) ? Writing::Capitals : Writing::Any;
  // Every word, between blanks or hyphens, a word of the dictionary.
  bool words = false;
  for (std::size_t k = 0; k < name.size();) {
    std::size_t e = k;
    while (e < name.size() && name[e] != U' ' && name[e] != U'-') ++e;
    std::u32string_view word = name.substr(k, e - k);
    if (word.empty() || !std::all_of(word.begin(), word.end(), ascii_letter) ||
        !(analysis::common_word(word) || capitalised_word(word)))
      return Writing::Any;
    words = true;
    k = e + 1;
  }
  return words ? Writing::AsName : Writing::Any;
}

// Whether `written` (narrowed) writes `spelling` as a name: as the
// catalogue does, in capitals throughout, or with the words the catalogue
// capitalises capitalised ("Nest" inside a sentence).
bool as_name(std::u32string_view written, std::u32string_view spelling) {
  if (written == spelling) return true;
  bool letters = false, small = false;
  for (char32_t c : written) {
    if (!ascii_letter(c)) continue;
    letters = true;
    small = small || !capital(c);
  }
  if (letters && !small) return true;
  // Word by word: a capital in the catalogue's writing asks for one here.
  std::size_t i = 0, j = 0;
  while (i < written.size() && j < spelling.size()) {
    while (i < written.size() && !ascii_letter(written[i])) ++i;
    while (j < spelling.size() && !ascii_letter(spelling[j])) ++j;
    if (i == written.size() || j == spelling.size()) break;
    if (capital(spelling[j]) && !capital(written[i])) return false;
    while (i < written.size() && ascii_letter(written[i])) ++i;
    while (j < spelling.size() && ascii_letter(spelling[j])) ++j;
  }
  return letters;
}

// Whether the span [lo, hi) of a folded text has no word of letters next to
// it, blanks between them aside.
bool apart(std::u32string_view text, std::size_t lo, std::size_t hi) {
  auto word = [](char32_t c) { return ascii_letter(c) || c == U'\'' || c == U'\u2019'; };
  std::size_t b = lo;
  while (b > 0 && (text[b - 1] == U' ' || text[b - 1] == U'\t')) --b;
  std::size_t e = hi;
  while (e < text.size() && (text[e] == U' ' || text[e] == U'\t')) ++e;
  return !(b > 0 && word(text[b - 1])) && !(e < text.size() && word(text[e]));
}

// What the rule claims need of an entity list, made from its records alone.
struct NameTable {
  struct Entity {  // one per distinct id, the first record with it
    Json id;
    std::vector<analysis::Rule> exclusions;
    std::size_t parent = NONE;                 // the entity of the record's "parent", when listed
    std::vector<std::u32string> folded_names;  // name then aliases, folded
  };
  std::vector<Entity> entities;
  std::vector<analysis::Rule> names;                          // distinct folded names and aliases
  std::optional<analysis::Terms> name_terms;                  // the names prepared for matching
  std::vector<std::vector<std::size_t>> owners;               // per name: its entities
  std::unordered_map<std::string, std::size_t> name_index;    // folded name -> index in names
  // Per name: its catalogue spellings (narrowed) and how each must be
  // written, when no spelling of it is found in any case; empty when one is.
  std::vector<std::vector<std::pair<std::u32string, Writing>>> spellings;
  std::vector<bool> any_case;  // per name: some spelling matches in any case
};

NameTable build_table(const Json& list) {
  NameTable t;
  std::vector<const Json*> parents;                    // per entity: its record's "parent"
  std::unordered_map<std::string, std::size_t> by_id;  // id key -> entity
  t.entities.reserve(list.size());
  for (const Json& e : list) {
    const Json& id = need(e, "id");
    std::string name = as_text(need(e, "name"));
    Json aliases = db::read(need(e, "aliases"), Json::array());
    std::vector<std::string> names{name};
    if (aliases.is_array())
      for (const Json& a : aliases) names.push_back(as_text(a));
    // A name with an apostrophe is also written with the typographic one,
    // and the other way round ("Harlow’s" for "Harlow's").
    for (std::size_t k = 0, n = names.size(); k < n; ++k) {
      std::string other = names[k];
      bool changed = false;
      for (std::size_t at = 0; at < other.size(); ++at) {
        if (other[at] == '\'') {
          other.replace(at, 1, "\u2019");
          at += 2;
          changed = true;
        } else if (other.compare(at, 3, "\u2019") == 0) {
          other.replace(at, 3, "'");
          changed = true;
        }
      }
      if (changed) names.push_back(std::move(other));
    }
    // A name with a blank between Chinese characters and digits or Latin
    // letters is also written without it ("超轻21" for "超轻 21").
    for (std::size_t k = 0, n = names.size(); k < n; ++k)
      if (std::string joined = analysis::joined_blanks(names[k]); !joined.empty()) names.push_back(std::move(joined));
    std::vector<std::string> exclusions;
    if (e.contains("exclusions")) {
      const Json& ex = e.at("exclusions");
      if (ex.is_array())
        for (const Json& p : ex) exclusions.push_back(as_text(p));
    } else {
      exclusions = legacy_match_rules(name, std::vector<std::string>(names.begin() + 1, names.end()));
    }
    auto [slot, fresh_id] = by_id.emplace(id_key(id), t.entities.size());
    std::size_t who = slot->second;
    std::vector<std::string> folded;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string& n = names[k];
      std::string term = folded_name(n);
      auto [it, fresh] = t.name_index.emplace(term, t.names.size());
      if (fresh) {
        t.names.push_back({term, "alias"});
        t.owners.emplace_back();
        t.spellings.emplace_back();
        t.any_case.push_back(false);
      }
      if (!t.any_case[it->second]) {
        std::u32string written = narrow(n);
        Writing w = writing_of(written);
        if (w == Writing::Any) {
          t.any_case[it->second] = true;
          t.spellings[it->second].clear();
        } else {
          t.spellings[it->second].emplace_back(std::move(written), w);
        }
      }
      auto& ids = t.owners[it->second];
      if (std::find(ids.begin(), ids.end(), who) == ids.end()) ids.push_back(who);
      if (fresh_id) folded.push_back(std::move(term));
    }
    if (!fresh_id) continue;
    NameTable::Entity ent;
    ent.id = id;
    for (std::string& p : exclusions) ent.exclusions.push_back({std::move(p), ""});
    for (const std::string& f : folded)
      if (!f.empty()) ent.folded_names.push_back(text::decode(f));
    t.entities.push_back(std::move(ent));
    parents.push_back(&json::get(e, "parent"));
  }
  t.name_terms.emplace(t.names);
  for (std::size_t i = 0; i < t.entities.size(); ++i) {
    if (parents[i]->is_null()) continue;
    auto pi = by_id.find(id_key(*parents[i]));
    if (pi != by_id.end()) t.entities[i].parent = pi->second;
  }
  return t;
}

// The table of an entity list. The sampling thread sees the same catalogue
// with every answer, so each thread keeps the tables of the recent lists,
// found by the lists' whole content.
std::shared_ptr<const NameTable> name_table(const Json& list) {
  thread_local detail::KeptByContent<NameTable> kept;
  return kept.get({&list}, [&] { return build_table(list); });
}

// The exclusion matches of one entity in the whole text, in text order and
// without overlaps (made on the first hit that needs them), and the index of
// the last one starting at or before the hits seen so far: hits come in text
// order, so one walk over the matches serves all hits of the call.
struct Blocked {
  bool ready = false;
  std::vector<analysis::Span> spans;
  std::size_t cursor = 0;

  // Whether a match encloses the span [start, end).
  bool encloses(std::int64_t start, std::int64_t end) {
    while (cursor + 1 < spans.size() && spans[cursor + 1].start <= start) ++cursor;
    // Matches do not overlap, so only the last one starting at or before the
    // hit can enclose it.
    return cursor < spans.size() && spans[cursor].start <= start && end <= spans[cursor].end;
  }
};

}  // namespace

namespace detail {

namespace {

bool same_at(const Json& a, const Json& b, int depth) {
  if (depth > 32 || a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return true;
    case Json::value_t::boolean: return a.get<bool>() == b.get<bool>();
    case Json::value_t::number_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
    case Json::value_t::number_unsigned: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case Json::value_t::number_float: {
      // Bit for bit: -0.0 and 0.0 are written apart, and a NaN is itself.
      double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Json::value_t::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::binary: {
      const auto &x = a.get_binary(), &y = b.get_binary();
      return x == y && x.has_subtype() == y.has_subtype() && (!x.has_subtype() || x.subtype() == y.subtype());
    }
    case Json::value_t::array: {
      const auto &x = a.get_ref<const Json::array_t&>(), &y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_at(x[i], y[i], depth + 1)) return false;
      return true;
    }
    case Json::value_t::object: {
      const auto &x = a.get_ref<const Json::object_t&>(), &y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !same_at(i->second, j->second, depth + 1)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace

bool same_content(const Json& a, const Json& b) { return same_at(a, b, 0); }

}  // namespace detail

namespace {

// The rule claims of `body_in`; the folded body goes to `keep` when it was
// made. `valid`: the body is known to be valid UTF-8.
std::vector<Claim> rule_claims(std::string_view body_in, const Json& entities,
                               std::shared_ptr<const analysis::Finder>* keep, bool valid = false) {
  // 1. Tables.
  if (!entities.is_array() && !entities.is_null()) throw TypeError("entities must be a list");
  std::vector<Claim> claims;
  if (!entities.is_array() || entities.empty()) return claims;
  std::shared_ptr<const NameTable> held = name_table(entities);
  const NameTable& table = *held;
  if (table.names.empty()) return claims;
  // 2. Name hits. The text is decoded and folded once for the names and
  // every entity's exclusion phrases.
  auto folded = valid ? std::make_shared<const analysis::Finder>(body_in, analysis::Finder::Valid{})
                      : std::make_shared<const analysis::Finder>(body_in);
  if (keep) *keep = folded;
  const analysis::Finder& finder = *folded;
  std::vector<analysis::Match> hits = finder.matches(*table.name_terms);
  analysis::Finder::Occurrences occurrences;  // exclusion phrases shared by entities are found once
  std::vector<Blocked> blocked(table.entities.size());
  const std::u32string_view body_folded = finder.folded();  // for the windows of shared names
  const std::int64_t len = static_cast<std::int64_t>(finder.length());
  claims.reserve(hits.size());
  // 3. One claim per hit with candidates left.
  std::vector<std::size_t> candidates, scoped;
  for (auto& hit : hits) {
    auto oi = table.name_index.find(hit.term);
    if (oi == table.name_index.end()) continue;
    if (!table.any_case[oi->second]) {
      const std::u32string written = narrow(hit.text);
      bool seen = false;
      for (const auto& [spelling, w] : table.spellings[oi->second])
        seen = seen || written == spelling || (w == Writing::AsName && as_name(written, spelling));
      // Several words in small letters are the brand's own writing where
      // they stand apart ("- tern coffee: stamp card"), the plain words
      // where a word of the sentence runs on from them ("waking up early",
      // "a wild turkey").
      if (!seen && written.find(U' ') != std::u32string::npos) {
        auto [lo, hi] = finder.folded_range(static_cast<std::size_t>(hit.start), static_cast<std::size_t>(hit.end));
        seen = apart(body_folded, lo, hi);
      }
      if (!seen) continue;
    }
    candidates.clear();
    for (std::size_t who : table.owners[oi->second]) {
      const NameTable::Entity& ent = table.entities[who];
      if (!ent.exclusions.empty()) {
        Blocked& b = blocked[who];
        if (!b.ready) {
          b.spans = finder.spans(ent.exclusions, occurrences);
          b.ready = true;
        }
        if (b.encloses(hit.start, hit.end)) continue;
      }
      candidates.push_back(who);
    }
    if (candidates.empty()) continue;
    if (candidates.size() > 1) {
      // The window around the hit, folded as the names are: a slice of the
      // folded body (folding goes code point by code point).
      std::int64_t from = std::max<std::int64_t>(hit.start - 65, 0);
      std::int64_t to = std::min<std::int64_t>(hit.end + 35, len);
      auto [lo, hi] = finder.folded_range(static_cast<std::size_t>(from),
                                          static_cast<std::size_t>(std::max(from, to)));
      const std::u32string_view context = body_folded.substr(lo, hi - lo);
      scoped.clear();
      for (std::size_t who : candidates) {
        std::size_t parent = table.entities[who].parent;
        if (parent == NONE) continue;
        bool near = false;
        for (const std::u32string& name : table.entities[parent].folded_names)
          near = near || context.find(name) != std::u32string_view::npos;
        if (near) scoped.push_back(who);
      }
      if (scoped.size() == 1) candidates = scoped;
    }
    Claim claim;
    claim.choices.reserve(candidates.size());
    for (std::size_t who : candidates) claim.choices.push_back(table.entities[who].id);
    claim.id = candidates.size() == 1 ? table.entities[candidates[0]].id : Json(0);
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
    Json claim = json::record(10);
    json::put(claim, "id", std::move(c.id));
    json::put(claim, "choices", Json::array_t(std::make_move_iterator(c.choices.begin()),
                                                          std::make_move_iterator(c.choices.end())));
    json::put(claim, "start", c.start);
    json::put(claim, "end", c.end);
    json::put(claim, "quote", c.quote);
    json::put(claim, "evidence", std::move(c.quote));
    json::put(claim, "action", "待判");
    json::put(claim, "tone", "待判");
    json::put(claim, "topic", "");
    json::put(claim, "method", "词表");
    out.push_back(std::move(claim));
  }
  return out;
}

namespace {

// Appends dump(v): integers, the usual ids, written directly.
void append_id(std::string& out, const Json& v) {
  if (v.is_number_unsigned())  // before is_number_integer, which holds for both
    json::append_int(out, v.get<std::uint64_t>());
  else if (v.is_number_integer())
    json::append_int(out, v.get<std::int64_t>());
  else
    json::append(out, v);
}

}  // namespace

void append(std::string& out, const Claim& c) {
  using namespace std::string_view_literals;
  out += "{\"id\":"sv;
  append_id(out, c.id);
  out += ",\"choices\":["sv;
  for (std::size_t i = 0; i < c.choices.size(); ++i) {
    if (i) out += ',';
    append_id(out, c.choices[i]);
  }
  out += "],\"start\":"sv;
  json::append_int(out, c.start);
  out += ",\"end\":"sv;
  json::append_int(out, c.end);
  out += ",\"quote\":"sv;
  // The quote is written once and its text copied for "evidence".
  const std::size_t at = out.size();
  json::append_text(out, c.quote);
  const std::size_t written = out.size() - at;
  out += ",\"evidence\":"sv;
  out.reserve(out.size() + written + 80);
  out.append(out.data() + at, written);
  out += ",\"action\":\"待判\",\"tone\":\"待判\",\"topic\":\"\",\"method\":\"词表\"}"sv;
}

std::string dump(const std::vector<Claim>& claims) {
  std::size_t size = 2;
  for (const Claim& c : claims) size += 160 + 2 * c.quote.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (const Claim& c : claims) {
    if (out.size() > 1) out += ',';
    append(out, c);
  }
  out += ']';
  return out;
}

Json local_claims(std::string_view body, const Json& entities) { return to_json(claim_records(body, entities)); }

Parsed parse(std::string_view raw, std::string_view q, const Json& refs, const Json& snap, const Json& complete) {
  std::string clean = text::sanitize(raw);
  std::string body = analysis::body_text_of_valid(clean, q);
  if (body.empty() || analysis::pure_refusal(body)) throw ValueError("未收到可用的最终回答");
  Parsed p;
  p.links = link_records_of(clean, refs, text::sanitize(q));
  p.claims = rule_claims(body, need(snap, "entities"), &p.folded, true);  // body_text gives valid text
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
