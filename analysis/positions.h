// tav::positions — finds in one answer body the candidate lists it offers and
// the first choice it states, resolving names against the catalogue captured
// with the sample; builds the position view, its compact and detail forms,
// and stores the users' corrections kept in `position_review`. Called by the
// dashboard filler, the report builder and the review action (request
// threads, sampling and judging workers, dashboard filler).
//
// Threads: every function runs on its caller's thread and is a pure function
// of its arguments and of a read-only Catalog, except the index cache behind
// _catalog/_lexicon (bounded, one internal lock, shared by all threads) and
// the review helpers at the end, which work inside the caller's transaction.
//
// Texts: the UTF-8 entry points take any bytes (bad sequences read as
// U+FFFD). Every offset, length and position counts Unicode code points. The
// std::u32string_view overloads work on decoded text (as text::decode gives
// it: valid code points only) and return views into their argument.
//
// Errors: nothing here fails on ordinary answer text; doubtful findings become
// the status or judgement "uncertain". Malformed snapshot fields raise
// (KeyError / ValueError / TypeError, see _catalog); errors of `norm` and of
// the database pass through unchanged.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tav::db {
class Conn;
}

namespace tav::positions {

// ------------------------------------------------------------ constants --

inline constexpr std::int64_t VERSION = 1;        // version of these rules
inline constexpr std::size_t MAX_ENTRIES = 100;   // most entries of a list of choices
inline constexpr std::size_t LEXICON_SIZE = 24;   // indexes kept by the cache
inline constexpr std::size_t BODY_LIMIT = 160000; // code points the position view scans
inline constexpr std::size_t SCOPE_LIMIT = 160;   // longest scenario label

// List statuses and first-choice judgements (the review checks users' values).
inline constexpr std::array<std::string_view, 5> STATUSES{"ordered", "none", "multiple", "tie",
                                                          "uncertain"};
inline constexpr std::array<std::string_view, 4> PREFERENCES{"yes", "none", "multiple", "uncertain"};
bool is_status(std::string_view s);
bool is_preference(std::string_view s);

// The keys the compact summary of a position view keeps, in order.
inline constexpr std::array<std::string_view, 13> SUMMARY_KEYS{
    "version", "status", "brandOK", "modelOK",  "brands",   "models",      "items",
    "preference", "firstBrand", "firstModel", "scope", "revision", "displayNames"};

// ------------------------------------------------------------- patterns --

// One hit of a pattern: [start, end) and up to four capturing groups, all in
// code points of the subject; a group that took no part is (-1, -1).
struct Hit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::array<std::int64_t, 8> groups{-1, -1, -1, -1, -1, -1, -1, -1};

  bool has(int g) const { return groups[2 * (g - 1)] >= 0; }
  std::size_t group_start(int g) const { return static_cast<std::size_t>(groups[2 * (g - 1)]); }
  std::size_t group_end(int g) const { return static_cast<std::size_t>(groups[2 * (g - 1) + 1]); }
  // Text of the hit / of group g (empty when the group took no part).
  std::u32string_view text(std::u32string_view s) const { return s.substr(start, end - start); }
  std::u32string_view group(std::u32string_view s, int g) const {
    return has(g) ? s.substr(group_start(g), group_end(g) - group_start(g)) : std::u32string_view{};
  }
};

// A phrase pattern compiled once (PCRE2, 32-bit code units = code points;
// UTF, UCP, JIT, newline LF; optionally caseless). `\s` is the system's
// white-space set (tav::answer_regex::translate_spaces: U+001C..U+001F
// included, U+180E not). "^" is the start of the subject, "$" its end or
// before a final LF. Every match runs under the match and depth limits of
// tav::answer_regex; a limit error counts as no match and is logged once per
// pattern.
// Subjects must hold valid code points. Immutable; any thread may use it.
class Pattern {
 public:
  Pattern(std::string_view name, std::string_view source, bool caseless);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  std::string_view name() const { return name_; }
  // First hit starting at or after `pos` (look-behind sees text before pos;
  // "^" never matches at pos > 0).
  std::optional<Hit> search(std::u32string_view s, std::size_t pos = 0) const;
  // A hit that starts at 0 / that covers the whole subject.
  std::optional<Hit> match(std::u32string_view s) const;
  std::optional<Hit> fullmatch(std::u32string_view s) const;
  // Successive non-overlapping hits, left to right (an empty hit is followed
  // by a search that refuses another empty hit at the same place).
  std::vector<Hit> finditer(std::u32string_view s) const;
  // Pieces between hits; maxsplit 0 splits at every hit, else at most that
  // many times. The patterns split here have no capturing groups.
  std::vector<std::u32string_view> split(std::u32string_view s, std::size_t maxsplit = 0) const;
  // Every hit (count 0) or the first `count` hits replaced by `repl`, or by
  // the text of group `group` when group > 0.
  std::u32string sub(std::u32string_view s, std::u32string_view repl, std::size_t count = 0,
                     int group = 0) const;

 private:
  struct Impl;
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

// Every phrase pattern of the scanner, compiled on first use of patterns().
struct Patterns {
  // module-level set
  const Pattern& BULLET;
  const Pattern& HEADING;
  const Pattern& CANDIDATES;
  const Pattern& NON_LIST;
  const Pattern& SCENARIO;
  const Pattern& TIE;
  const Pattern& GENERIC;
  const Pattern& ACTION_LABEL;
  const Pattern& MODEL_CODE;
  const Pattern& CUE;
  const Pattern& RANK_LABEL;
  const Pattern& NEG;
  const Pattern& UNCERTAIN;
  const Pattern& JOIN;
  const Pattern& TABLE_HEADER;
  const Pattern& GROUPS;
  const Pattern& TRAIL;
  const Pattern& SEMANTIC;
  const Pattern& PREF_END;
  const Pattern& POST_SUBJECT;
  const Pattern& GENERIC_PREF;
  // applied in place by one function each
  const Pattern& SENTENCE;
  const Pattern& CLAUSE_BREAK;
  const Pattern& CLAUSE_END;
  const Pattern& DENIAL_AFTER;
  const Pattern& OBJECT_LEAD;
  const Pattern& COPULA_FRAME;
  const Pattern& FILLER_WORDS;
  const Pattern& CONDITION_CLAUSE;
  const Pattern& AFTER_LEAD;
  const Pattern& CLOSING_TAIL;
  const Pattern& LABELLED_LINE;
  const Pattern& SENTENCE_MARK;
  const Pattern& MODEL_WORD;
  const Pattern& BRAND_WORD;
  const Pattern& DIVIDER_CELL;
  const Pattern& MODEL_COLUMN;
  const Pattern& BRAND_COLUMN;
  const Pattern& CELL_PIPE;
  // tav::analysis::TAIL for code points: a full match on a line ends a scan.
  const Pattern& TAIL;
  // the clause table of a title over a list (title_polarity)
  const Pattern& TITLE_PURPOSE;
  const Pattern& TITLE_TOPIC;
  const Pattern& TITLE_SAFE;
  const Pattern& TITLE_WARN;
  const Pattern& TITLE_AVOID;
  const Pattern& TITLE_BUY;
};
const Patterns& patterns();

// ---------------------------------------------------------------- lines --

// One line of a body: its text without a final CR, LF or CR LF (a boundary
// of another kind — U+000B, U+000C, U+001C..U+001E, U+0085, U+2028, U+2029 —
// stays in it), and the body offset of its first code point.
struct Line {
  std::u32string_view text;
  std::int64_t offset = 0;
};
// The body cut at every line boundary (CR LF counts as one). An empty body
// has no lines; a body ending with a boundary has no empty last line.
std::vector<Line> line_list(std::u32string_view body);

// ------------------------------------------------- name keys and capture --

// The name key: tav::analysis::norm of `s`, stripped, inner white-space runs
// joined by one blank. May be empty.
std::string _key(std::string_view s);
// "x:" and the name key: the entity key of an uncatalogued name.
std::string _raw_key(std::string_view s);

// One catalogue record, read from one snapshot entity.
struct Record {
  std::int64_t eid = 0;
  Json kind = "brand";  // as stored; "brand" when missing
  Json parent;          // as stored; null when missing
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::string> excludes;
  bool operator==(const Record&) const = default;
};
using Records = std::vector<Record>;

// The snapshot's `entities` list (a reference into it); an empty list when
// the key is missing. TypeError when the snapshot is no mapping or
// `entities` is no list.
const Json& _entries(const Json& snapshot);
// The texts of an alias or exclusion value: a list, or the JSON text of one
// (an empty text, null, or JSON of anything but a list gives no texts). Keeps
// the items that are texts with a non-white-space code point, unchanged and in
// order. ValueError (the parser's message) for malformed JSON text.
std::vector<std::string> _strings(const Json& value);
// The records of a snapshot (no cache). An entity without `id` or `name`
// raises KeyError 'id' / 'name'; an id that is no integer (nor an integer
// text or finite number) raises ValueError; a name that is no text, or an
// entity that is no mapping, raises TypeError.
Records _records(const Json& snapshot);

class Catalog;
// The name index of a snapshot, through the cache (errors as _records; on an
// error nothing is cached). The index is shared and never changes.
std::shared_ptr<const Catalog> _catalog(const Json& snapshot);
// The index of `records` through the cache: the 24 most recently used distinct
// records values keep their index; equal records give the same index object
// while it is cached. The lock is held only for the bookkeeping.
std::shared_ptr<const Catalog> _lexicon(const Records& records);

// ---------------------------------------------------------- name index --

// The four values of a resolution: entity, brand, model (ids or none) and
// whether the name fitted several entities without a choice.
struct Resolution {
  std::optional<std::int64_t> entity;
  std::optional<std::int64_t> brand;
  std::optional<std::int64_t> model;
  bool ambiguous = false;
  bool operator==(const Resolution&) const = default;
};

// The catalogue name index of one captured catalogue. Immutable after
// construction; any number of threads may read one index at once.
class Catalog {
 public:
  struct Row {
    Json kind;                          // as recorded
    Json parent;                        // as recorded
    std::vector<std::string> excludes;  // name keys of the exclusions, empty keys left out
  };
  struct BrandKey {
    std::string key;                 // an `aliases` key held by at least one brand
    std::size_t length = 0;          // in code points
    std::vector<std::int64_t> ids;   // the brand entities among its ids
  };

  // Builds the index (one pass over names and aliases). Errors of `norm` pass.
  explicit Catalog(const Records& records);

  // Ids (ascending; a set) whose name or alias has the name key of `value`,
  // narrowed to the entities in or under the `context` name when a non-empty
  // context is given, without entities whose exclusion key occurs in the key
  // of `value`.
  std::vector<std::int64_t> _exact(std::string_view value, std::string_view context = {}) const;
  // Exact match, else brand name + one of its models, else the context's
  // brand, else the empty result. Never fails.
  Resolution resolve(std::string_view raw, std::string_view context = {}) const;
  // The same for a name already keyed (the _key of raw).
  Resolution resolve_key(const std::string& key, std::string_view context = {}) const;
  // The resolution of a known entity; KeyError when `eid` is no row.
  Resolution identity(std::int64_t eid) const;

  bool has(std::int64_t eid) const { return rows_.count(eid) != 0; }
  const std::unordered_map<std::int64_t, Row>& rows() const { return rows_; }
  // Ids filed under a name key, or nullptr.
  const std::vector<std::int64_t>* aliases(const std::string& key) const;
  // The `aliases` keys in first-entry order.
  const std::vector<std::string>& alias_keys() const { return alias_order_; }
  // The non-empty `aliases` keys that begin with the code point `first`,
  // in first-entry order; nullptr when none.
  const std::vector<std::string>* opening(char32_t first) const;
  // Brand keys filed under their first code point, longest first; nullptr
  // when none.
  const std::vector<BrandKey>* brands(char32_t first) const;
  std::size_t brand_lists() const { return brands_.size(); }

 private:
  std::optional<std::int64_t> parent_row(const Row& row) const;
  bool kind_is(std::int64_t eid, std::string_view kind) const;
  std::vector<std::int64_t> exact_key(const std::string& key, const std::string* context_key) const;

  std::unordered_map<std::int64_t, Row> rows_;
  std::unordered_map<std::string, std::vector<std::int64_t>> aliases_;
  std::vector<std::string> alias_order_;
  std::unordered_map<char32_t, std::vector<BrandKey>> brands_;
  std::unordered_map<char32_t, std::vector<std::string>> openers_;
};

// ------------------------------------------------- cleaning and joins --

// The text without surrounding white space, one wrapping marker pair
// (emphasis, quotes, brackets) and one closing mark or footnote per pass,
// repeated until a pass changes nothing. A piece of `value`.
std::u32string_view _clean(std::u32string_view value);
std::string _clean(std::string_view value);
// True when `name` reads as two names around a connective; always false when
// `item` is a candidate entry whose `entity` is set.
bool _joined(std::u32string_view name, const Json& item = Json());
bool _joined(std::string_view name, const Json& item = Json());

// ------------------------------------------------------ classification --

// The title of a heading line (possibly empty), or nullopt for no heading.
std::optional<std::u32string_view> _header(std::u32string_view line);
std::optional<std::string> _header(std::string_view line);
// The scenario label a title or label names (at most 160 code points), or "".
std::u32string_view _scope(std::u32string_view title);
std::string _scope(std::string_view title);
// The candidate name at the start of a piece of list text; a piece of `s`.
std::u32string_view _noun(std::u32string_view s);
std::string _noun(std::string_view s);
// Whether a name can be a product or brand name.
bool _plausible(std::u32string_view raw);
bool _plausible(std::string_view raw);

// Names as assistants write them in Markdown. Every name the scans keep goes
// through these, so that no kept name carries markup:
// _bare takes off both ends, pass after pass, white space, Markdown
// emphasis, code and strike marks, list markers, medals, stars and other
// pictographs, dashes, label colons and closing marks, a closing bracket
// without its opening one (an opening one without its closing one), and a
// bracketed label word at the end ("（首选）"); it then cuts the name before
// any mark or pictograph left inside it. A piece of `name` (offsets stay
// exact); possibly empty.
std::u32string_view _bare(std::u32string_view name);
std::string _bare(std::string_view name);
// The candidate name of a piece of list text: _noun of the text after the
// decoration it opens with (pictographs, closing marks and brackets, label
// colons), made _bare. A piece of `s`.
std::u32string_view _subject(std::u32string_view s);
std::string _subject(std::string_view s);
// A cue or rank label standing for no name: "首选", "首推", "推荐",
// "首选推荐", "次选", "备选", "top pick" and the like (a full match of CUE, or
// of the rank labels), after its marks and pictographs are taken off.
bool _label_word(std::u32string_view s);
// A name of product shape, with nothing else in it: brand words (capital
// letters, or letters of a script without case), model codes and numbers
// ("WH-1000XM5", "4070"), and a Chinese brand or series word of at most six
// characters, holding no function character (的, 是, 非, 或 ...), that
// opens the name or is written onto the token before it ("小米14",
// "北辰 A3", "K70至尊版"); or Chinese characters alone, in runs of at most
// eight without function characters ("北辰", "阿里云盘"). At least one Latin
// token or number and one letter otherwise; at most 8 tokens and 48 code
// points. A word in small letters only (a word of the sentence, unless an id
// such as "qwen-turbo"), a rating ("PA++++") or any other mark makes it no
// name.
bool _shaped(std::u32string_view name);
bool _shaped(std::string_view name);
// _plausible and no label word (a bare name: nothing is taken off first):
// the test every kept name passes.
bool _kept(std::u32string_view name);

// ------------------------------------------------------ candidate items --

// A new candidate entry with the fields raw, entity, brand, model, key,
// start, end (start + code points of raw), evidence, ambiguous, in this
// order. `override_id`: "auto" resolves `raw` (with `context`); a truthy id
// takes that entity (KeyError when it is no row of `cat`); anything falsy
// marks the name uncatalogued.
Json _item(std::string_view raw, std::int64_t start, std::string_view evidence, const Catalog& cat,
           std::string_view context = {}, const Json& override_id = "auto");

// ---------------------------------------------------------------- tables --

// One cell of a table row: its text as written and its offset in the line.
struct Cell {
  std::u32string_view text;
  std::int64_t offset = 0;
};
// The cells of a Markdown table row; empty for a blank line or one without a
// pipe.
std::vector<Cell> _cells(std::u32string_view line);

// The table whose header row is lines[i]: nullopt when none starts there;
// else the index of the first line after it and its group (nullopt when the
// table is no candidate list: no name column, a non-list title, or a
// title that `warned` against what it lists). The index is at least i + 2.
std::optional<std::pair<std::size_t, std::optional<Json>>> _table(const std::vector<Line>& lines,
                                                                  std::size_t i,
                                                                  std::u32string_view title,
                                                                  const Catalog& cat, bool warned = false);

// --------------------------------------------------------------- scans --

// Every candidate group of the body in body order: mappings with `scope`,
// `entries`, `status` ("ordered", "tie", "uncertain") and `kind` ("model",
// "brand", ""). Applies no cap of its own.
Json _groups(std::string_view body, const Catalog& cat);
Json _groups(std::u32string_view body, const Catalog& cat);

// The first-choice judgement ("yes", "multiple", "none", "uncertain") and the
// first-choice entries (candidate entries with `scope` added), at most
// MAX_ENTRIES of them: an entry past the cap, the parts of a joined name
// included, ends the scan with "uncertain" and the first MAX_ENTRIES. At most
// 50 cues of one sentence are judged; a sentence with more makes the
// judgement "uncertain" (keeps the scan linear).
std::pair<std::string, Json> _preference(std::string_view body, const Catalog& cat);
std::pair<std::string, Json> _preference(std::u32string_view body, const Catalog& cat);
// The name with which the text after a cue opens; a piece of `segment`.
std::u32string_view _candidate_after(std::u32string_view segment);
std::string _candidate_after(std::string_view segment);

// -------------------------------------------------------- position view --
// The position view is a JSON object with these 18 keys in this order:
// version, displayNames, status, brandOK, modelOK, brands, models, items,
// preference, firstBrand, firstModel, scope, listScope, revision, entries,
// groups, choices, source. It is never stored; every reader evaluates it
// afresh. All functions of this block are pure and may run on any thread.

// Whether the text holds a model code (a search of MODEL_CODE).
bool has_model_code(std::string_view s);
// "e:" and the id (an id held as text is appended unchanged); null when the
// id is not set (null, 0, "").
Json _id_key(const Json& eid);
// The brand-level ("brand") or model-level ("model") keys of the entries in
// list order without repeats: the entity key of the entry's brand / model,
// else (brand level only) its brandKey, else its own key.
Json _ordered_keys(const Json& entries, std::string_view level);
// Assembles the position view from settled values; the lists are carried
// unchanged. An entry or choice without raw, key, ambiguous or entity (where
// read) raises KeyError.
Json _view(Json status, Json entries, Json groups, Json preference, Json choices, Json scope, Json kind,
           Json source, Json revision);
// The position view of an answer body against a catalogue snapshot: the
// scanners over the first BODY_LIMIT code points, at most MAX_ENTRIES groups
// and MAX_ENTRIES entries per group (past either limit, or past the text
// cut, status and preference become "uncertain"), then the review value
// `override` (an object; anything else or {} means none) laid over it.
// Errors of _catalog and the scanners pass through; nothing else is raised.
Json evaluate(std::string_view body, const Json& snapshot, const Json& override = nullptr);
// The compact form: the SUMMARY_KEYS of a view, in that order. KeyError when
// the view lacks one.
Json compact(const Json& view);

// -------------------------------------------------- summary and detail --
// Read inside the caller's transaction (any thread with its own connection);
// a revision inserted earlier on the same connection is seen.

inline constexpr std::int64_t HISTORY_LIMIT = 40;  // revisions a detail lists

// The review value of the sample's latest revision; {} when it has none.
// ValueError (the parser's message) for a stored value that is no JSON.
Json _latest(db::Conn& c, std::int64_t sid);
// The compact view of the sample with its latest correction applied (the
// dashboard payload's "position").
Json summary(db::Conn& c, std::int64_t sid, std::string_view body, const Json& snapshot);
// The position detail (not named `detail`: that is the scanners' internal
// namespace): the full view followed by "history", the HISTORY_LIMIT newest
// revisions, newest first, each {revision, at, reason, ruleVersion, before,
// status, preference, entries, choices} with the names ("raw") of the
// stored lists. KeyError 'raw' for a stored list element without a name.
Json position_detail(db::Conn& c, std::int64_t sid, std::string_view body, const Json& snapshot);

// -------------------------------------------------------- review table --
// The table and its trigger are created by the storage core's schema script
// (tav::positions::SCHEMA). These helpers run inside the caller's
// transaction: a write transaction for add_review.

// Stores one correction as the sample's next revision (1 for the first), at
// the storage core's current time, `value` in storage JSON form; returns the
// revision. IntegrityError when the sample does not exist or another writer
// took the same revision first.
std::int64_t add_review(db::Conn& c, std::int64_t sample, const Json& value, std::string_view reason);
// The sample's correction in force (highest revision) as a row mapping with
// sample, revision, at, value (the stored text) and reason; nullopt when none.
std::optional<Json> current_review(db::Conn& c, std::int64_t sample);
// The `limit` newest corrections of a sample, newest first (rows as above).
Json recent_reviews(db::Conn& c, std::int64_t sample, std::int64_t limit = 40);

// Checks submitted names against the body (code points, exact comparison)
// and the sample's catalogue and returns one candidate entry per item, in
// submission order (first-choice mode: each with `scope` added). List mode
// keeps the names in body order from `lower` on; first-choice mode requires
// the evidence sentence and leaves the order free. ValueError, in the order
// checked: "候选项需为不超过 100 项的清单", "请核对候选项格式", the text()
// messages of raw (160) and evidence (3000), "名称位置已变动，请重新打开原文",
// "证据原句需包含所选位置的名称", "需要按原文顺序填写候选名称与原句",
// "请选择本条回答采样时目录中的对象",
// "名称有多个归属，请选择目录对象或保留目录外的名称", the text() message of
// scope (160). Each sentence's occurrences are found once (linear) and
// tested by binary search.
Json _review_items(std::u32string_view body, const Catalog& cat, const Json& values, bool choices = false,
                   std::int64_t lower = 0);
Json _review_items(std::string_view body, const Catalog& cat, const Json& values, bool choices = false,
                   std::int64_t lower = 0);

// The action "position_review": opens its own write transaction (BEGIN
// IMMEDIATE; the caller holds none), checks the request against the latest
// revision, the body and the sample's catalogue, stores the whole corrected
// state as the next revision, rebuilds the sample's dashboard payload
// (tav::dashboard::save) in the same transaction and replies
// {"ok": true, "revision": n}. KeyError 'p' / 'sample' for a missing key;
// every refusal is a ValueError with a finished message and stores nothing.
// Any request thread may call it.
Json review(const Json& request);

}  // namespace tav::positions
