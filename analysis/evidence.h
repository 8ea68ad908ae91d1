// tav::evidence — the stored evidence of one answer and what readers compute
// from it: cited links keyed without tracking items (normurl, links), the
// rule-based entity claims (local_claims), the parsing entry (parse_answer),
// the action and tone vocabularies with tones and three-valued flags, link
// attribution to project sites and the per-sample dashboard summary; plain
// (tree-free) forms of the links and claims for the road of a fresh answer.
// Callers: the sampling queue and paste action, the demo seeding, reports,
// the dashboard cache, the organisation portfolio, follow-up statistics,
// re-analysis, alert signals and diagnostics.
//
// Every function is pure: it reads only its arguments (and the read-only
// vocabularies and patterns), changes none of them and may run on any
// thread. Entity ids are the integer ids of catalogue entities. A claim whose
// `id` is absent, null or 0 is unresolved: rule claims carry 0 when several
// entities share the name, and no entity has the id 0.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/evidence_legacy.h"
#include "base/json.h"

namespace tav::analysis {
class Finder;
}

namespace tav::evidence {

// ----------------------------------------------------------- cited links --

// The canonical link key of `raw`: tav::sources::normalize_url's address with
// query items whose form-decoded key is a tracking key ("utm_…" without a
// further "=", "gclid", "fbclid", any letter case) and empty items dropped;
// remaining items keep their text and order; "?" only when some remain.
// The empty text when `raw` is no usable web address (non-text included).
std::string normurl(const Json& raw);

// The cited-link records of one answer, one per distinct normurl key in order
// of first appearance among tav::sources::collect(raw, refs, q): the first
// source record's keys (url replaced by the key), then "original" (that
// record's canonical address) and "markers" (distinct citation numbers from
// the provider's citation_ids and from footnote lines "[n]: …address" of
// `raw`, sorted by character code). Raises nothing of its own;
// tav::sources::SuffixListError passes through.
Json links(const Json& raw, const Json& refs, const Json& q);

// The pattern of footnote lines whose number marks the address after it.
extern const char* const FOOTNOTE_MARKER_PATTERN;
// Query keys dropped by normurl.
extern const char* const TRACKING_KEY_PATTERN;

// ------------------------------------------------------------ rule claims --

// The rule claims of `body` for the entity records `entities`: one claim per
// hit of an entity name or alias (tav::analysis::matches), in hit order, each
// {"id", "choices", "start", "end", "quote", "evidence", "action": "待判",
// "tone": "待判", "topic": "", "method": "词表"}; offsets in code points of
// `body`. Candidates whose exclusion phrase match encloses the hit are
// dropped; several candidates are narrowed by their parent's name within 65
// code points before and 35 after the hit; "id" is 0 when more than one
// remains. A record without "id", "name" or "aliases" raises KeyError; an
// "aliases" text that is not JSON raises ValueError (tav::db::read).
Json local_claims(std::string_view body, const Json& entities);

// ---------------------------------------------------------- plain forms --
// The records of links() and local_claims() before they become JSON, for the
// road of a fresh answer (parse, then summarize and store), which thus never
// builds, copies and frees a JSON tree per claim and per link. to_json gives
// exactly what links() and local_claims() give.

struct Link {
  std::string url;   // the canonical link key
  std::string host, domain, title;
  bool cited = false;
  std::vector<const char*> types;  // evidence types (static texts), in order of first appearance
  std::string original;
  std::vector<std::string> markers;  // sorted by character code
};

struct Claim {
  Json id;                    // the one candidate's id, or 0
  std::vector<Json> choices;  // candidate ids in entity-list order
  std::int64_t start = 0, end = 0;
  std::string quote;          // the hit as written ("quote" and "evidence")
};

// What links() and local_claims() compute, with the same errors.
std::vector<Link> link_records(const Json& raw, const Json& refs, const Json& q);
// link_records of an answer and question already sanitised (valid UTF-8),
// which are neither checked nor copied again.
std::vector<Link> link_records_of(std::string_view raw, const Json& refs, std::string_view q);
std::vector<Claim> claim_records(std::string_view body, const Json& entities);
// The JSON lists; records handed over as rvalues are moved into them.
Json to_json(std::vector<Link> links);
Json to_json(std::vector<Claim> claims);
// json::dump(to_json(x)), written straight from the records: the texts the
// callers store in `refs` and `claims`.
std::string dump(const std::vector<Link>& links);
std::string dump(const std::vector<Claim>& claims);
// Appends the storage text of one claim record (an element of dump's list).
void append(std::string& out, const Claim& claim);
// Appends the storage text of one link record (an element of dump's list)
// without its closing brace, for writers that add members; `no_types`, when
// not empty, stands in for an empty evidence-type list.
void append_open(std::string& out, const Link& link, std::string_view no_types = {});

// ---------------------------------------------------------- parsing entry --

struct Evidence {
  std::string body;  // the visible body, never empty
  Json links;        // cited-link records
  Json claims;       // rule claims over `body`
  bool known = false;
};

// parse_answer's result in plain form.
struct Parsed {
  std::string body;
  std::vector<Link> links;
  std::vector<Claim> claims;
  bool known = false;
  // The body decoded and case-folded once, for the claims and then the
  // summary's company test; null when the claims did not need it.
  std::shared_ptr<const analysis::Finder> folded;
};

// The evidence of one answer: body_text(raw, q); links(raw, refs, q);
// local_claims(body, snap["entities"]); known = truthiness of `complete`.
// Raises ValueError "未收到可用的最终回答" when the body is empty or a pure
// refusal (nothing else is computed then); KeyError 'entities' when `snap`
// lacks it.
Evidence parse_answer(std::string_view raw, std::string_view q, const Json& refs, const Json& snap,
                      const Json& complete = false);

// What parse_answer computes, with the same errors, in plain form: the road
// of a fresh answer, whose caller stores dump() of the lists and summarizes
// the Parsed value itself.
Parsed parse(std::string_view raw, std::string_view q, const Json& refs, const Json& snap,
             const Json& complete = false);

// ------------------------------------------------------ vocabularies, tones --

inline constexpr std::array<std::string_view, 5> ACTIONS = {"明确推荐", "条件推荐", "建议避用", "无推荐", "待判"};
inline constexpr std::array<std::string_view, 5> TONES = {"正向", "中性", "负向", "混合", "待判"};

using IdSet = std::set<std::int64_t>;
// Entity id -> the tone words its claims give it, in order of first touch.
using EntityTones = std::vector<std::pair<Json, std::set<std::string>>>;

// "混合" -> "褒贬并存", "待判" -> "待判定", anything else unchanged.
std::string display_tone(std::string_view tone);

// "混合" when `values` holds it or both "正向" and "负向"; else the first of
// "待判", "负向", "正向", "中性" it holds; else "未提及". Other words count
// for nothing.
std::string combined_tone(const std::set<std::string>& values);

// The entity tones of `claims`: ignored claims add nothing; a resolved claim
// adds its tone (a TONES word, else "待判") to its id; an unresolved one adds
// "待判" to each of its `choices`.
EntityTones entity_tones(const Json& claims);

// combined_tone of every tone the entity tones hold for an id of `ids`.
std::string tone_in_scope(const EntityTones& by_entity, const IdSet& ids);

// tone_in_scope(entity_tones(claims), target_ids).
std::string answer_tone(const Json& claims, const IdSet& target_ids);

// Whether `items` mention ("mention") or explicitly recommend (any other
// `field`) an entity of `ids`: true, false or null (undetermined: a relevant
// claim is unresolved or, for recommendations, has the action "待判"). A claim
// is relevant when its id is in `ids`, or when it is unresolved and one of
// its `choices` is. `ignored` is not looked at.
Json pair_flags(const Json& items, const IdSet& ids, std::string_view field = "action");

// --------------------------------------------------------- site attribution --

// The effective scope of a site: its registered `match_scope` when that is
// "page", "path" or "domain"; else "domain" when the stored address has an
// empty or "/" path and no query, "page" otherwise.
std::string match_scope(const Json& site);

// Whether the address `link` falls under `site` (normurl forms: same port,
// same host or a subdomain when `subdomains` is set, then the scope's path
// and query test). KeyError 'url' when the site has no address.
bool urlmatch(std::string_view link, const Json& site);

// The cited records of `refs` (those whose `cited` is true), each copied with
// `owner` (the one owner of the best-ranked matching sites, else "待归属"),
// `target` (any matching site is a target), `objects` (entities of all
// matching sites in site order) and `evidenceTypes` (["legacy_unknown"] when
// absent or empty). KeyError when a record lacks `url`, a site lacks `url`,
// or a matching site lacks `owner` / `target`.
Json attributed_refs(const Json& refs, const Json& sites);

// ------------------------------------------------------- dashboard summary --

// The sixteen summary members of a done sample (companyMention, scoped,
// modelMention, modelRec, brandRec, mention, rec, rival, cite, needs,
// ownTone, toneByEntity, toneCatalog, negative, entities, links) from its
// stored row (`claims`, `refs`, `known`, `body`) and catalogue snapshot.
// `claims` and `refs` are the stored JSON texts, or the decoded lists
// themselves when the caller has them at hand (a fresh answer's evidence).
// Errors reach the caller (KeyError for a missing required member, ValueError
// for malformed stored JSON); no partial result.
Json summarize(const Json& row, const Json& snap);

// summarize of the row that stores `parsed` (claims, refs, known and body
// from it), computed from the plain lists.
Json summarize(const Parsed& parsed, const Json& snap);
// json::dump(summarize(parsed, snap)), written without building the long
// lists as JSON: for a caller that stores the summary's text.
std::string summary_text(const Parsed& parsed, const Json& snap);

namespace detail {
// Whether two values are the same in every respect their stored text or any
// reader could tell: types (1, 1u and 1.0 differ), texts byte for byte,
// member order. False for values nested more than 32 deep.
bool same_content(const Json& a, const Json& b);

// A few values made from parts of a catalogue snapshot, kept by one thread
// and found again by the parts' whole content (same_content), never by their
// addresses: a changed catalogue always gets a value of its own.
template <class V, std::size_t SLOTS = 4>
class KeptByContent {
 public:
  // The kept value for `parts`, or make() kept in place of the oldest one.
  // make()'s errors pass through and keep nothing.
  template <class Make>
  std::shared_ptr<const V> get(std::initializer_list<const Json*> parts, Make make) {
    for (const Slot& s : slots_) {
      if (!s.value || s.parts.size() != parts.size()) continue;
      bool same = true;
      std::size_t i = 0;
      for (const Json* p : parts) same = same && same_content(s.parts[i++], *p);
      if (same) return s.value;
    }
    auto value = std::make_shared<const V>(make());
    Slot& s = slots_[next_++ % SLOTS];
    s.parts.clear();
    for (const Json* p : parts) s.parts.push_back(*p);
    s.value = value;
    return value;
  }

 private:
  struct Slot {
    std::vector<Json> parts;
    std::shared_ptr<const V> value;
  };
  std::array<Slot, SLOTS> slots_{};
  std::size_t next_ = 0;
};
}  // namespace detail

// Runs of consecutive ids, ascending: {3,1,2,7,8,10} -> [[1,3],[7,8],[10,10]].
Json id_ranges(std::vector<std::int64_t> ids);

}  // namespace tav::evidence
