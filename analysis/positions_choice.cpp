// The explicit first choice of an answer: finds the cue phrases line by line
// and sentence by sentence, drops negated cues, marks hedged or doubtful
// ones, takes the name each cue points at and judges the whole ("yes",
// "multiple", "none", "uncertain"). The position view calls _preference once
// per evaluation of an answer, beside _groups.
#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "base/text.h"

namespace tav::positions {

using namespace detail;

namespace {

// Stripped from both ends of a subject lead and of a scope context.
constexpr U32 LEAD = U" \t\uff0c,:\uff1a-*";

// Every cue costs work proportional to its sentence, so a run-on sentence
// packed with cues would make the scan quadratic. Past this many cues in one
// sentence the rest are not judged and the judgement becomes "uncertain".
constexpr std::size_t MAX_CUES_PER_SENTENCE = 50;

// A list of choices longer than MAX_ENTRIES: "uncertain" with its first
// MAX_ENTRIES entries.
std::pair<std::string, Json> overflow(Json& found) {
  Json first = Json::array();
  for (std::size_t k = 0; k < MAX_ENTRIES; ++k) first.push_back(std::move(found[k]));
  return {"uncertain", std::move(first)};
}

}  // namespace

namespace {

// The name after a cue; with `cat`, an article that the catalogue writes as
// the opening word of a name stays with it ("The Ordinary").
U32 after_cue(U32 segment, const Catalog* cat) {
  const Patterns& P = patterns();
  // The marks that close the cue's emphasis and the words that go with the
  // cue ("**首选推荐**：X", "首推的是 X") come off first.
  U32 s = skip_opening(segment);
  s = skip_opening(s.substr(label_lead(s)));
  // A qualifier of the cue is no name: the name follows the colon or "is"
  // that closes it ("Best choice overall: X", "the best choice for bedrooms
  // is X"), or none is given ("the best choice for allergy sufferers").
  if (std::size_t q = qualifier_label(s)) s = skip_opening(s.substr(q));
  else if (qualifier_word(s)) return {};
  // AFTER_LEAD is anchored at the start: its one hit is a prefix.
  if (auto h = P.AFTER_LEAD.match(s)) {
    // A brand's own article stays with it ("首选 The ONE").
    std::size_t t = U32::npos;
    for (std::size_t k = h->end; k-- > 0 && t == U32::npos;)
      if ((k == 0 || is_ws(s[k - 1])) && the_article(s.substr(k))) t = k;
    const bool own = t != U32::npos && (titled_article(s.substr(t)) || (cat && catalogued_article(s.substr(t), *cat)));
    s = s.substr(own ? t : h->end);
  }
  if (auto h = P.PREF_END.search(s)) s = s.substr(0, h->start);
  s = strip(s);
  // CLOSING_TAIL is anchored at the end of a text without line feeds.
  if (auto h = P.CLOSING_TAIL.search(s)) s = s.substr(0, h->start);
  return _subject(s);
}

}  // namespace

std::u32string_view _candidate_after(std::u32string_view segment) { return after_cue(segment, nullptr); }

std::string _candidate_after(std::string_view segment) {
  std::u32string s = u32(segment);
  return utf8(_candidate_after(U32(s)));
}

namespace {

// A first choice named away from the text after its cue: the item, row or
// labelled line that the cue labels, or the first name under a heading that
// is the cue.
struct Away {
  U32 name;     // a piece of `where`
  U32 where;    // the text that shows it: the evidence
  U32 context;  // the text before the name that may name a scenario
  std::optional<Resolution> resolution = {};  // of `name`, when the catalogue was asked
};

bool resolved_entity(const Resolution& r) { return r.entity && *r.entity != 0; }

bool resolves(const Resolution& r) { return (r.entity && *r.entity != 0) || (r.brand && *r.brand != 0); }

// Whether the catalogue knows `name`; its resolution is kept in `r` for the
// entry that the name may become.
bool resolves(const Catalog& cat, U32 name, std::optional<Resolution>& r) {
  if (!r) r = cat.resolve(utf8(name));
  return resolves(*r);
}

bool all_digits(U32 s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return text::is_digit(c); });
}

bool table_row(U32 line) { return starts_with(lstrip(line), U"|"); }

// The text after the last label colon of `label` that holds something.
U32 after_colon(U32 label) {
  for (std::size_t k = label.size(); k-- > 0;) {
    if ((label[k] != U':' && label[k] != U'\uff1a') || ratio_colon(label, k)) continue;
    U32 rest = strip(label.substr(k + 1));
    if (!rest.empty()) return rest;
  }
  return label;
}

// The names of a table row that a cue in one of its cells may label: the
// two cells whose names the catalogue knows best (a model, an entity, a
// brand; the first kept name that is no rank number otherwise), best first.
// The cue stands in at most one of them, so the other is its subject.
struct RowNames {
  struct Named {
    std::size_t from = 0, to = 0;  // the cell's place in the line
    Away away;
  };
  std::vector<Named> best;  // at most two

  RowNames(U32 line, const Catalog& cat) {
    int scores[2] = {-1, -1};
    for (const Cell& cell : _cells(line)) {
      U32 name = _subject(cell.text);
      if (!_kept(name) || all_digits(name)) continue;
      Resolution r = cat.resolve(utf8(name));
      int score = r.model ? 3 : (r.entity && *r.entity != 0) ? 2 : r.brand ? 1 : 0;
      std::size_t from = static_cast<std::size_t>(cell.offset);
      Named named{from, from + cell.text.size(), Away{name, strip(line), {}, r}};
      if (score > scores[0]) {
        if (!best.empty()) best.resize(1);
        best.insert(best.begin(), named);
        scores[1] = scores[0];
        scores[0] = score;
      } else if (score > scores[1]) {
        best.resize(1);
        best.push_back(named);
        scores[1] = score;
      }
    }
  }
  // The subject of a cue at `cue_at` in the line (npos: no cue in the row).
  std::optional<Away> subject(std::size_t cue_at) const {
    for (const Named& n : best)
      if (cue_at == U32::npos || cue_at < n.from || cue_at > n.to) return n.away;
    return std::nullopt;
  }
};

// The name of a list item whose marker ends at `marker_end`: after a
// scenario label, as the list scan reads such items; else the item's
// subject.
std::optional<Away> list_item(U32 line, std::size_t marker_end, const Catalog& cat) {
  U32 s = strip(line.substr(marker_end));
  auto labelled = scenario_item(s, cat);
  U32 name = labelled ? labelled->name : _subject(s);
  if (!_kept(name)) return std::nullopt;
  std::optional<Resolution> r;
  if (labelled) r = labelled->resolution;
  return Away{name, strip(line), s.substr(0, offset_in(s, name)), r};
}

// The subject of the list item or labelled line that holds a cue.
std::optional<Away> item_subject(U32 line, const Catalog& cat) {
  const Patterns& P = patterns();
  if (auto b = may_bullet(line) ? P.BULLET.match(line) : std::nullopt) return list_item(line, b->end, cat);
  U32 where = strip(line);
  // A line opened by a catalogued name and a colon reads as an item.
  if (auto m = P.LABELLED_LINE.match(where)) {
    U32 name = _subject(m->group(where, 1));
    std::optional<Resolution> r;
    if (_kept(name) && resolves(cat, name, r)) return Away{name, where, {}, r};
  }
  return std::nullopt;
}

// The first name under a heading that is nothing but a cue: the next
// non-blank line's item, table row, or a line that opens with emphasis or a
// catalogued name.
std::optional<Away> under_heading(const std::vector<Line>& lines, std::size_t i, const Catalog& cat) {
  const Patterns& P = patterns();
  for (std::size_t j = i + 1; j < lines.size(); ++j) {
    U32 line = lines[j].text;
    U32 where = strip(line);
    if (where.empty()) continue;
    if (opens_fence(line) || is_quote(line) || tail_line(line)) return std::nullopt;
    if (table_row(line)) {
      // The header row, its divider, then the first data row.
      if (j + 2 >= lines.size() || !table_row(lines[j + 2].text)) return std::nullopt;
      return RowNames(lines[j + 2].text, cat).subject(U32::npos);
    }
    if (auto b = may_bullet(line) ? P.BULLET.match(line) : std::nullopt) return list_item(line, b->end, cat);
    U32 name = _subject(where);
    // Set apart: opened by a heading mark or decoration (emphasis, a code
    // span, a quotation mark, a pictograph).
    bool marked = where[0] == U'#' || is_decoration(where[0]);
    std::optional<Resolution> r;
    if (!_kept(name) || !(marked || resolves(cat, name, r))) return std::nullopt;
    return Away{name, where, {}, r};
  }
  return std::nullopt;
}

// A copula stands in `label`, the text before a cue: "是", "为" or an
// English "is", "are" or "be".
bool copula_in(U32 label) {
  for (U32 w : {U32(U"\u662f"), U32(U"\u4e3a"), U32(U" is "), U32(U" are "), U32(U" be ")})
    if (label.find(w) != U32::npos || (w[0] == U' ' && ends_with(label, w.substr(0, w.size() - 1)))) return true;
  return false;
}

// The name a cue right after it labels: "X —— 首选", "X ⭐首选",
// "**X**：首选", "X（首选）". Only decoration may stand between the two;
// with none, the name must be catalogued.
std::optional<Away> labelled_before(U32 left, U32 sentence, const Catalog& cat) {
  const Patterns& P = patterns();
  std::size_t e = left.size();
  bool parted = false;
  while (e > 0 && is_decoration(left[e - 1])) {
    parted = parted || !is_ws(left[e - 1]);
    --e;
  }
  U32 label = strip_chars(left.substr(0, e), LEAD);
  if (auto b = may_bullet(label) ? P.BULLET.match(label) : std::nullopt) label = label.substr(b->end);
  U32 name = _subject(after_colon(label));
  std::optional<Resolution> r;
  // Without decoration the text before the cue is a scope label
  // ("苹果全家桶用户首选 X") unless it is a catalogued name, whole, or one that
  // a copula joins to the cue ("X 是性价比首选", "X is the clear first choice").
  if (!_kept(name) || (!parted && !(resolves(cat, name, r) && (resolved_entity(*r) || copula_in(label)))))
    return std::nullopt;
  return Away{name, sentence, left.substr(0, offset_in(left, name)), r};
}

// The longest catalogued model that a chosen name opens with, for a name
// that names only a catalogued brand ("青岚 Pro X 是目前最均衡的选择").
// Prefixes end before white space; a kept name has at most 12 words.
// `known`: the name's resolution when the caller has it already; `found`
// receives that of the name returned.
U32 catalogued_start(U32 name, const Catalog& cat, const std::optional<Resolution>& known, Resolution& found) {
  const Resolution whole = known ? *known : cat.resolve(utf8(name));
  found = whole;
  // Only a name that opens with a catalogued brand can open with one of its
  // models.
  if ((whole.entity && *whole.entity != 0) || !whole.brand) return name;
  for (std::size_t k = name.size(); k-- > 1;) {
    if (!is_ws(name[k]) || is_ws(name[k - 1])) continue;
    U32 head = name.substr(0, k);
    Resolution r = cat.resolve(utf8(head));
    if (r.model) {
      found = r;
      return head;
    }
  }
  return name;
}

// The catalogued name that opens the sentence, for a cue that points at a
// pronoun or gives only a qualifier ("北辰 A3 夜间噪音最低，首选它"; "The
// 北辰 A3 is widely considered the best choice for ...").
std::optional<Away> sentence_subject(U32 sentence, const Catalog& cat) {
  U32 first = patterns().CLAUSE_BREAK.split(sentence, 1).front();
  U32 name = _subject(first);
  if (std::size_t d = determiner(name); d > 0 && d < name.size()) name = lstrip(name.substr(d));
  if (!_kept(name)) return std::nullopt;
  Resolution found;
  U32 head = catalogued_start(name, cat, std::nullopt, found);
  if (!(found.entity && *found.entity != 0)) return std::nullopt;
  return Away{head, sentence, {}, found};
}

// A subject that holds an article or possessive before a marked name
// ("For a quiet piano room the **X**") starts there: the words before it
// are no part of the name.
U32 marked_name(U32 label) {
  for (std::size_t p = label.size(); p-- > 1;) {
    if (!is_ws(label[p - 1])) continue;
    U32 rest = label.substr(p);
    std::size_t d = determiner(rest);
    if (d > 0 && d < rest.size() && (rest[d] == U'*' || rest[d] == U'_' || rest[d] == U'`' || rest[d] == U'['))
      return rest;
  }
  return label;
}

// The name a reader takes from a kept name: without an article or
// possessive before it and without a bracketed note after it, when the name
// with them is no catalogued one. `known` is the resolution of `name`, reset
// when the name changes.
U32 as_read(U32 name, const Catalog& cat, std::optional<Resolution>& known) {
  // A criterion ("a purifier with …") keeps its article: the generic test
  // that follows reads it whole.
  // A brand's own article ("The ONE") stays, unless the catalogue knows the
  // name without it ("The EGO LM2156SP").
  // So does an article that the catalogue writes as a name's opening word
  // ("The Ordinary"), where the catalogue does not know the name without it.
  if (std::size_t d = determiner(name);
      d > 0 && d < name.size() && !patterns().GENERIC_PREF.search(name) &&
      ((!titled_article(name) && !catalogued_article(name, cat)) || resolved_entity(cat.resolve(utf8(strip(name.substr(d))))))) {
    U32 rest = strip(name.substr(d));
    if (_kept(rest)) {
      if (!known) known = cat.resolve(utf8(name));
      if (!(known->entity && *known->entity != 0)) {
        name = rest;
        known.reset();
      }
    }
  }
  U32 stem = without_note(name, cat);
  if (stem.size() != name.size()) known.reset();
  return stem;
}

// A table header row (a row with a divider row under it) and the column of
// its cells that a cue names ("| 场景 | 首选 | 理由 |"): npos for none.
std::optional<std::size_t> header_row(const std::vector<Line>& lines, std::size_t i, std::size_t& cue_column) {
  const Patterns& P = patterns();
  cue_column = U32::npos;
  if (i + 1 >= lines.size()) return std::nullopt;
  std::vector<Cell> head = _cells(lines[i].text), divider = _cells(lines[i + 1].text);
  if (head.empty() || divider.size() != head.size()) return std::nullopt;
  for (const Cell& c : divider)
    if (!P.DIVIDER_CELL.fullmatch(_clean(c.text))) return std::nullopt;
  for (std::size_t k = 0; k < head.size(); ++k) {
    U32 cell = _bare(_clean(head[k].text));
    if (may_cue(cell) && P.CUE.search(cell) && _label_word(cell)) {
      cue_column = k;
      break;
    }
  }
  return head.size();
}

// A cue in brackets right after a name: "X（首选）", "X（**首选推荐**）".
bool bracketed(U32 before, U32 after) {
  auto mark = [](char32_t c) { return is_ws(c) || c == U'*' || c == U'_' || c == U'`'; };
  while (!before.empty() && mark(before.back())) before.remove_suffix(1);
  std::size_t k = 0;
  while (k < after.size() && mark(after[k])) ++k;
  after = after.substr(k);
  after = after.substr(label_lead(after));
  k = 0;
  while (k < after.size() && mark(after[k])) ++k;
  after = after.substr(k);
  if (before.empty() || after.empty()) return false;
  constexpr U32 OPEN = U"\uff08(\u3010[", CLOSE = U"\uff09)\u3011]";
  std::size_t o = OPEN.find(before.back());
  return o != U32::npos && after[0] == CLOSE[o];
}

// What follows a name in its sentence makes it no product: an example
// after it ("首选宽基指数基金，比如 X", "an index fund such as X") makes it a
// category.
bool example_follows(U32 rest) {
  rest = lstrip(rest);
  while (!rest.empty() && (rest[0] == U',' || rest[0] == U'\uff0c' || rest[0] == U'\u2014' || rest[0] == U'-' || is_ws(rest[0])))
    rest = rest.substr(1);
  for (U32 w : {U32(U"\u6bd4\u5982"), U32(U"\u4f8b\u5982"), U32(U"\u8b6c\u5982"), U32(U"\u50cf")})
    if (starts_with(rest, w)) return true;
  // 如 X, not 如果 (if).
  if (starts_with(rest, U"\u5982") && !starts_with(rest, U"\u5982\u679c")) return true;
  for (U32 w : {U32(U"such as "), U32(U"like "), U32(U"e.g."), U32(U"for example")})
    if (starts_with(rest, w)) return true;
  return false;
}

// One of an enumeration: a comma, an ideographic comma, "and" or "+" and a
// further word after the name ("Photos, Files and …").
bool enumerated(U32 rest) {
  rest = lstrip(rest);
  if (rest.empty()) return false;
  if (rest[0] == U',' || rest[0] == U'\u3001' || rest[0] == U'+' || rest[0] == U'&') {
    U32 next = lstrip(rest.substr(1));
    return !next.empty() && text::is_alnum(next[0]);
  }
  return starts_with(rest, U"and ");
}

// An uncatalogued name after a cue reads as a product: no technology or
// category by its words (no_product), no common word that is one of an
// enumeration, and no example after it. `rest`: the sentence after it;
// `body`: the whole answer.
bool reads_as_product(U32 name, U32 rest, U32 body) {
  if (no_product(name, body) || example_follows(rest)) return false;
  return !(lone_common(name) && enumerated(rest));
}

// ------------------------------------------------------------ the walk --
// _preference reads lines, the cues of each sentence, the name each cue
// points at and then judges the whole; a table whose header names the first
// choice is read beside it, row by row.

// What one call has found so far.
struct Scan {
  const Catalog& cat;
  U32 body;                  // the reading copy of the answer
  const std::vector<Line>& lines;
  Json found = Json::array();
  bool unsure = false;       // once set, stays set
  std::u32string last_heading;

  // Appends `entry`; false when the list has grown past MAX_ENTRIES, and
  // the scan ends.
  bool add(Json entry) {
    found.push_back(std::move(entry));
    return found.size() <= MAX_ENTRIES;
  }
  // The scope of a choice: the one its context names, else the heading's.
  U32 scope_of(U32 context) const {
    U32 scope = _scope(context);
    return scope.empty() ? _scope(U32(last_heading)) : scope;
  }
};

// The line that holds cues, and its subjects, found once however many cues
// it holds.
struct CueLine {
  std::size_t index;
  U32 line;
  bool heading;  // the line is a heading with a title
  bool row;      // a table row
  std::optional<RowNames> row_names;
  std::optional<std::optional<Away>> item, below;

  // The subject of the item or row that holds a cue at `cue_at` in the line.
  std::optional<Away> holder(std::size_t cue_at, const Catalog& cat) {
    if (row) {
      if (!row_names) row_names.emplace(line, cat);
      return row_names->subject(cue_at);
    }
    if (!item) item = item_subject(line, cat);
    return *item;
  }
  // The first name under the line, a heading that is nothing but a cue.
  std::optional<Away> under(const std::vector<Line>& lines, const Catalog& cat) {
    if (!below) below = under_heading(lines, index, cat);
    return *below;
  }
};

// One cue of a sentence and the texts around it.
struct Cue {
  U32 sentence;
  std::size_t start, end;  // the cue's place in the sentence
  std::size_t rank;        // 0 for the sentence's first cue
  U32 before, after;       // the sentence before and after the cue
  U32 left;                // the cue clause: the last clause of `before`
};

// The place of the bracket that opens before `from` in `s` and closes at
// or after it, when the text from `from` on closes more brackets than it
// opens; npos otherwise.
std::size_t unclosed_before(U32 s, std::size_t from) {
  auto opens = [](char32_t c) { return c == U'(' || c == U'\uff08'; };
  auto closes = [](char32_t c) { return c == U')' || c == U'\uff09'; };
  int depth = 0;
  for (std::size_t k = from; k < s.size(); ++k) depth += closes(s[k]) ? 1 : opens(s[k]) ? -1 : 0;
  if (depth <= 0) return U32::npos;
  for (std::size_t k = from; k-- > 0;) {
    depth += closes(s[k]) ? 1 : opens(s[k]) ? -1 : 0;
    if (depth == 0) return k;
  }
  return U32::npos;
}

Cue cue_at(U32 sentence, const Hit& mark, std::size_t rank, bool row) {
  Cue c{sentence, mark.start, mark.end, rank, sentence.substr(0, mark.start), sentence.substr(mark.end), {}};
  c.left = patterns().CLAUSE_BREAK.split(c.before).back();
  // A comma inside brackets parts no clause ("X (sold as a 20 L, 700 W
  // model) is my top choice"): the clause is the one the bracket opens in.
  if (std::size_t open = unclosed_before(c.before, offset_in(c.before, c.left)); open != U32::npos)
    c.left = c.before.substr(offset_in(c.before, patterns().CLAUSE_BREAK.split(c.before.substr(0, open)).back()));
  if (row) {
    // A cell is a clause of its own.
    if (std::size_t k = c.left.rfind(U'|'); k != U32::npos) c.left = c.left.substr(k + 1);
    if (std::size_t k = c.after.find(U'|'); k != U32::npos) c.after = c.after.substr(0, k);
  }
  return c;
}

// What a cue comes to: dropped (negated or denied), doubtful, or a name.
enum class Outcome { Dropped, Doubtful, Named };

// The cue clause without a scope label that a colon closes before the cue
// ("**No budget limit:** my first choice is X"): the label says for whom,
// and a negation inside it negates no cue.
U32 unlabelled(U32 left) {
  for (std::size_t k = left.size(); k-- > 0;)
    if ((left[k] == U':' || left[k] == U'\uff1a') && !ratio_colon(left, k)) return left.substr(k + 1);
  return left;
}

// Negated cues are dropped, asked or hedged ones doubtful.
Outcome cue_stance(const Cue& c) {
  const Patterns& P = patterns();
  if (P.NEG.search(unlabelled(c.left)) || P.NEG.match(strip(c.after))) return Outcome::Dropped;
  if (ends_with(c.sentence, U"?") || ends_with(c.sentence, U"\uff1f") || P.UNCERTAIN.search(c.left))
    return Outcome::Doubtful;
  return Outcome::Named;
}

// The name a cue points at, as first found.
struct Pointed {
  U32 name;
  std::size_t search_from = 0;        // where to look for it in the sentence
  std::optional<Away> away;           // found away from the cue
  std::optional<Resolution> known;    // the resolution of `name`, once made
  bool kept = false;                  // _kept(name)
  bool subject = false;               // the name stands before the cue
  bool counted = false;               // an article or a measure stands before it
};

// The place of the first dash with blanks on both sides in `s` ("X — a
// gloss"); the size of `s` when there is none.
std::size_t spaced_dash(U32 s) {
  for (std::size_t k = 1; k + 1 < s.size(); ++k)
    if ((s[k] == U'\u2014' || s[k] == U'\u2013' || s[k] == U'-') && is_ws(s[k - 1]) && is_ws(s[k + 1])) return k - 1;
  return s.size();
}

// The subject of a clause with its own verb that the text after a cue opens
// with ("the hearing-aid mode is FDA-authorised"): the words from its
// article to the verb, a copula or auxiliary in small letters. Empty when
// the text opens with no such clause ("here is clearly X", "would have to
// be X").
U32 clause_subject(U32 after) {
  static constexpr std::u32string_view VERBS[] = {U"is", U"are", U"was", U"were", U"has", U"have", U"had",
                                                  U"does", U"do", U"did", U"will", U"can", U"could", U"should",
                                                  U"would", U"may", U"must"};
  static constexpr std::u32string_view ARTICLES[] = {U"the", U"a", U"an", U"this", U"that", U"its", U"their", U"your", U"our"};
  std::size_t b = 0;
  while (b < after.size() && (is_ws(after[b]) || after[b] == U':' || after[b] == U'\uff1a' || after[b] == U'*' || after[b] == U'_')) ++b;
  U32 s = after.substr(b);
  std::size_t e = 0;
  while (e < s.size() && !is_ws(s[e])) ++e;
  if (e == s.size() || std::find(std::begin(ARTICLES), std::end(ARTICLES), s.substr(0, e)) == std::end(ARTICLES)) return {};
  for (std::size_t k = e + 1; k < s.size(); ++k) {
    if (!is_ws(s[k - 1]) || s[k] < U'a' || s[k] > U'z') continue;
    std::size_t w = k;
    while (w < s.size() && s[w] >= U'a' && s[w] <= U'z') ++w;
    if (w < s.size() && !is_ws(s[w])) {
      k = w;
      continue;
    }
    if (std::find(std::begin(VERBS), std::end(VERBS), s.substr(k, w - k)) != std::end(VERBS)) return rstrip(s.substr(0, k));
    k = w;
  }
  return {};
}

// The name written after the cue: "首选 X", and "首选就是它：X". A clause
// with its own verb names only its subject, when that is a name.
U32 name_after(U32 after, const Catalog& cat) {
  U32 tail = after_cue(after, &cat);
  if (std::size_t at = pronoun(tail) ? find(after, tail) : U32::npos; at != U32::npos) {
    U32 rest = lstrip(after.substr(at + tail.size()));
    if (!rest.empty() && (rest[0] == U':' || rest[0] == U'\uff1a')) tail = after_cue(rest.substr(1), &cat);
  }
  if (U32 subject = clause_subject(after); !subject.empty()) tail = after_cue(subject, &cat);
  return tail;
}

// The place of the last word of `s` (white space after it ignored) and the
// word itself.
std::pair<std::size_t, U32> last_word(U32 s) {
  s = rstrip(s);
  std::size_t k = s.size();
  while (k > 0 && !is_ws(s[k - 1])) --k;
  return {k, s.substr(k)};
}

bool ascii_word(U32 w, std::string_view lower) {
  if (w.size() != lower.size()) return false;
  for (std::size_t k = 0; k < w.size(); ++k)
    if (w[k] >= 0x80 || (w[k] | 0x20) != static_cast<char32_t>(lower[k])) return false;
  return true;
}

// Whether an article or a measure ("a", "the", "a pair of") closes the text
// after the cue before `name`, a piece of it that the cue's lead words
// dropped it from.
bool counted_before(U32 after, U32 name) {
  if (name.empty() || name.data() < after.data() || name.data() > after.data() + after.size()) return false;
  U32 before = rstrip(after.substr(0, static_cast<std::size_t>(name.data() - after.data())));
  auto [at, word] = last_word(before);
  if (ascii_word(word, "of")) std::tie(at, word) = last_word(before.substr(0, at));
  return ascii_word(word, "a") || ascii_word(word, "an") || ascii_word(word, "the") || (at > 0 && ascii_word(last_word(before.substr(0, at)).second, "a"));
}

// English copulas that the phrase patterns leave out: "X as the top pick"
// ("I'd put X as the top pick") and a copula with an adverb after it ("X is
// usually the first choice").
std::optional<Hit> english_copula(U32 left) {
  auto [at, word] = last_word(left);
  if (at == 0) return std::nullopt;
  if (ascii_word(word, "as")) return Hit{at - 1, left.size()};
  if (word.size() > 3 && ascii_word(word.substr(word.size() - 2), "ly")) {
    auto [verb_at, verb] = last_word(left.substr(0, at));
    if (verb_at > 0 && (ascii_word(verb, "is") || ascii_word(verb, "remains") || ascii_word(verb, "be")))
      return Hit{verb_at - 1, left.size()};
  }
  return std::nullopt;
}

// The copula that joins a name before the cue to it: the POST_SUBJECT hit
// in the cue clause, unless its "为" closes a catalogued name ("那样华为
// FreeBuds 6i 会是更好的首选"); then the next hit after it.
std::optional<Hit> copula(U32 left, const Catalog& cat) {
  const Patterns& P = patterns();
  std::size_t from = 0;
  while (auto h = P.POST_SUBJECT.search(left.substr(from))) {
    const std::size_t at = from + h->start;
    bool inside = false;
    if (left[at] == U'\u4e3a')
      for (std::size_t p = at > 4 ? at - 4 : 0; p < at && !inside; ++p) inside = cat.aliases(_key(utf8(left.substr(p, at + 1 - p)))) != nullptr;
    if (!inside) return Hit{at, from + h->end};
    from = at + 1;
  }
  return english_copula(left);
}

// A modal verb between a name and its copula ("X 可以作为首选").
U32 without_modal(U32 label) {
  for (U32 m : {U32(U"\u53ef\u4ee5"), U32(U"\u5e94\u8be5"), U32(U"\u4f1a"), U32(U"\u80fd")})
    if (label.size() > m.size() && ends_with(label, m)) return rstrip(label.substr(0, label.size() - m.size()));
  return label;
}

// A subject that opens with a qualifier ("for a single-router setup the
// ASUS RT-BE88U") names what stands after its last article.
U32 after_qualifier(U32 label) {
  if (!qualifier_word(label)) return label;
  for (std::size_t p = label.size(); p-- > 1;) {
    if (!is_ws(label[p - 1])) continue;
    U32 rest = label.substr(p);
    if (std::size_t d = determiner(rest); d > 0 && d < rest.size()) return rest.substr(d);
  }
  return label;
}

// The text that a colon in a subject leaves as its name: what follows the
// label before it ("Best overall: X"), unless a catalogued name stands
// before it and its subtitle after it ("CS50x: Introduction to Computer
// Science").
U32 subject_colon(U32 label, const Catalog& cat) {
  U32 after = after_colon(label);
  if (after.size() == label.size()) return label;
  std::size_t k = label.find_first_of(U":\uff1a");
  while (k != U32::npos && ratio_colon(label, k)) k = label.find_first_of(U":\uff1a", k + 1);
  if (k == U32::npos) return label;
  U32 before = strip(label.substr(0, k));
  std::optional<Resolution> r;
  if (before.empty() || !_kept(before) || !resolved_entity(cat.resolve(utf8(before))) || resolves(cat, after, r)) return after;
  return before;
}

// The name before a cue that a copula joins to it ("X 是首选", "X is the
// top pick").
Pointed subject_name(const Cue& c, const Hit& subject, const Catalog& cat) {
  const Patterns& P = patterns();
  U32 label = strip_chars(c.left.substr(0, subject.start), LEAD);
  if (auto b = P.BULLET.match(label)) label = label.substr(b->end);
  if (auto o = P.OBJECT_LEAD.match(label)) label = label.substr(o->end);
  label = after_qualifier(marked_name(subject_colon(without_modal(strip(label)), cat)));
  Pointed p;
  p.name = _subject(label);
  p.kept = _kept(p.name);
  p.subject = true;
  std::size_t at = c.before.rfind(label);
  p.search_from = at == U32::npos ? 0 : at;
  return p;
}

// The name after the cue; or, where it names nothing the catalogue knows
// or the cue labels a name, the name the cue labels: the name before it,
// the item or row that holds it, the first name under a heading that is
// the cue, or the sentence's subject for a pronoun.
Pointed name_pointed(const Cue& c, CueLine& cl, const Scan& scan) {
  Pointed p;
  p.name = name_after(c.after, scan.cat);
  p.search_from = c.end;
  p.counted = counted_before(c.after, p.name);
  // A pronoun or a bare qualifier after the cue names nothing itself.
  bool pointing = false;
  if (pronoun(p.name)) {
    p.name = {};
    pointing = true;
  } else if (p.name.empty() && qualifier_word(skip_opening(c.after))) {
    pointing = true;
  }
  p.kept = _kept(p.name);
  const bool weak = !p.kept;
  const bool labelled = bracketed(c.before, c.after);
  if (!weak) p.known = scan.cat.resolve(utf8(p.name));
  if (!weak && !labelled && resolves(*p.known)) return p;
  const std::size_t cue_in_line = static_cast<std::size_t>(c.sentence.data() - cl.line.data()) + c.start;
  std::optional<Away> away = labelled_before(c.left, c.sentence, scan.cat);
  if (!away) away = cl.holder(cue_in_line, scan.cat);
  if (!away && cl.heading && p.name.empty()) away = cl.under(scan.lines, scan.cat);
  if (!away && pointing) away = sentence_subject(c.sentence, scan.cat);
  if (away && !(weak || labelled || resolves(scan.cat, away->name, away->resolution))) away.reset();
  if (away) {
    // A name found away from the cue is a kept one.
    p.name = away->name;
    p.counted = false;
    p.kept = true;
    p.known = away->resolution;
    p.away = std::move(away);
  }
  return p;
}

// The name as a reader takes it, with its resolution; Doubtful when it is
// none or an open choice, Dropped when a negation stands before it.
Outcome take_name(Pointed& p, Resolution& resolution, const Catalog& cat) {
  const Patterns& P = patterns();
  U32 name = as_read(p.name, cat, p.known);
  const U32 whole = name;
  std::optional<Resolution> known_whole = p.known;
  name = catalogued_start(name, cat, p.known, resolution);
  // A catalogued model that opens an open choice or a joined name is no
  // choice by itself: the whole is judged.
  if (name.size() != whole.size()) {
    U32 rest = whole.substr(name.size());
    if (open_choice(rest, cat)) return Outcome::Doubtful;
    if (P.JOIN.match(rest) || P.JOIN.match(lstrip(rest))) {
      name = whole;
      resolution = known_whole ? *known_whole : cat.resolve(utf8(whole));
    }
  }
  // "X 或以上", "X or better": an alternative that is no name bounds the
  // choice, and the choice is the name before it.
  if (auto j = !resolved_entity(resolution) ? P.JOIN.search(name) : std::nullopt; j && choice_word(name.substr(j->start))) {
    U32 other = strip(name.substr(j->end));
    if (!other.empty() && !opens_name(other, cat) && !strip(name.substr(0, j->start)).empty()) {
      name = strip(name.substr(0, j->start));
      resolution = cat.resolve(utf8(name));
    }
  }
  // Only a name a reader takes for a product is a first choice; the parts
  // of a joined name are judged one by one.
  if (resolved_entity(resolution) || !_joined(name, Json())) {
    Accepted taken = accept(name, cat, resolution, p.counted || determiner(p.name) > 0);
    if (!taken.ok || open_choice(taken.rest, cat)) return Outcome::Doubtful;
    // What stands between the cue and the name: a negation drops the cue,
    // a hedge makes it doubtful.
    if (!taken.lead.empty() && P.NEG.search(taken.lead)) return Outcome::Dropped;
    if (!taken.lead.empty() && P.UNCERTAIN.search(taken.lead)) return Outcome::Doubtful;
    name = taken.name;
    resolution = taken.resolution;
  }
  if (!resolved_entity(resolution) && !titled_article(name) && P.GENERIC_PREF.search(name)) return Outcome::Doubtful;
  p.name = name;
  return Outcome::Named;
}

// Adds the parts of a joined name ("A 和 B"), each with its own entry;
// false when the list overflowed.
bool add_joined(Scan& scan, U32 name, U32 where, std::size_t pos, U32 context) {
  std::vector<U32> names;
  for (U32 part : split_joins(name)) {
    part = strip(part);
    if (!part.empty()) names.push_back(part);
  }
  // An open choice ("A 或 B", "A or B") names neither.
  bool bad = names.size() < 2 || choice_word(name.substr(first_join(name)->start)) > 0;
  for (U32 part : names) {
    if (bad) break;
    Accepted taken = _kept(part) ? accept(part, scan.cat) : Accepted{};
    bad = !taken.ok || taken.name.size() != part.size();
  }
  if (bad) {
    scan.unsure = true;
    return true;
  }
  const std::string scope8 = utf8(scan.scope_of(context));
  const std::int64_t anchor = static_cast<std::int64_t>(where.data() - scan.body.data());
  const std::string where8 = utf8(shown(where));
  std::size_t cursor = pos;
  for (U32 part : names) {
    std::size_t at = find(where, part, cursor);
    if (at == U32::npos) continue;
    Json member = _item(utf8(part), anchor + static_cast<std::int64_t>(at), where8, scan.cat);
    json::put(member, "scope", scope8);
    cursor = at + part.size();
    // The parts count toward the cap like any other entry: a long run of
    // joined names would otherwise give one entry per name, each carrying
    // its whole sentence.
    if (!scan.add(std::move(member))) return false;
  }
  return true;
}

// The scope of a single choice: its cue clause, the sentence before it, or
// for a name before the cue that sentence without the name and its copula;
// else the heading's; else a condition after the cue ("when …").
std::string single_scope(const Scan& scan, const Cue& c, const Pointed& p, U32 context) {
  const Patterns& P = patterns();
  std::u32string remade;
  if (p.subject) {
    remade = std::u32string(c.before);
    std::size_t at = remade.find(p.name);
    if (at != std::u32string::npos) remade.replace(at, p.name.size(), U" ");
    remade = P.COPULA_FRAME.sub(remade, U"", 0, 1);
    remade = P.FILLER_WORDS.sub(remade, U"");
    context = remade;
  }
  U32 scope = scan.scope_of(strip_chars(context, LEAD));
  if (!scope.empty()) return utf8(scope);
  if (auto h = P.CONDITION_CLAUSE.search(c.after)) return utf8(strip(h->text(c.after)));
  return {};
}

// Judges one cue and adds what it names; false when the list overflowed.
bool read_cue(Scan& scan, CueLine& cl, const Cue& c) {
  const Patterns& P = patterns();
  if (Outcome o = cue_stance(c); o != Outcome::Named) {
    scan.unsure = scan.unsure || o == Outcome::Doubtful;
    return true;
  }
  auto subject = copula(c.left, scan.cat);
  Pointed p = subject ? subject_name(c, *subject, scan.cat) : name_pointed(c, cl, scan);
  // A denial in the clause after the cue drops it; a dash set apart by
  // blanks ends that clause ("X — a gloss that isn't sticky").
  U32 first_clause = c.after;
  if (auto h = P.CLAUSE_END.search(c.after)) first_clause = c.after.substr(0, h->start);
  first_clause = first_clause.substr(0, spaced_dash(first_clause));
  if (P.DENIAL_AFTER.search(first_clause)) return true;
  Resolution resolution;
  Outcome o = p.kept ? take_name(p, resolution, scan.cat) : Outcome::Doubtful;
  if (o != Outcome::Named) {
    scan.unsure = scan.unsure || o == Outcome::Doubtful;
    return true;
  }
  // The text that shows the name (the evidence) and the name's place in it.
  const U32 where = p.away ? p.away->where : c.sentence;
  const std::size_t pos = p.away ? offset_in(where, p.name) : find(c.sentence, p.name, p.search_from);
  if (pos == U32::npos ||
      (!p.away && !resolved_entity(resolution) && !reads_as_product(p.name, where.substr(pos + p.name.size()), scan.body))) {
    scan.unsure = true;
    return true;
  }
  const std::int64_t at = static_cast<std::int64_t>(where.data() - scan.body.data() + pos);
  Json entry = resolved_item(utf8(p.name), resolution, at, utf8(shown(where)));
  if (json::get(entry, "ambiguous").get<bool>()) {
    scan.unsure = true;
    return true;
  }
  // An earlier cue of the sentence lies wholly in `before`, and a cue in
  // `before` would have been an earlier hit: the test for a cue in `before`
  // is whether this is not the sentence's first cue.
  U32 context = p.away ? p.away->context : (!_scope(c.left).empty() || c.rank > 0) ? c.left : c.before;
  if (_joined(p.name, entry)) return add_joined(scan, p.name, where, pos, context);
  json::put(entry, "scope", single_scope(scan, c, p, context));
  return scan.add(std::move(entry));
}

// Reads the cues of a line, sentence by sentence; false when the list
// overflowed.
bool read_line(Scan& scan, CueLine& cl) {
  const Patterns& P = patterns();
  for (const Hit& piece : P.SENTENCE.finditer(cl.line)) {
    U32 sentence = strip(piece.text(cl.line));
    if (sentence.empty() || !may_cue(sentence)) continue;
    std::vector<Hit> marks = P.CUE.finditer(sentence);
    if (marks.size() > MAX_CUES_PER_SENTENCE) {
      marks.resize(MAX_CUES_PER_SENTENCE);
      scan.unsure = true;
    }
    for (std::size_t rank = 0; rank < marks.size(); ++rank) {
      if (!cue_word(sentence, marks[rank].start, marks[rank].end)) continue;
      if (!read_cue(scan, cl, cue_at(sentence, marks[rank], rank, cl.row))) return false;
    }
  }
  return true;
}

// The choices of a table whose header cell is a cue: the cells of its
// column, one per row, each a name alone. Returns the index of the last
// line of the table; sets `overflow` when the list overflowed.
std::size_t read_column(Scan& scan, std::size_t li, std::size_t width, std::size_t column, bool& overflow) {
  const Patterns& P = patterns();
  std::size_t j = li + 2;
  for (; j < scan.lines.size() && table_row(scan.lines[j].text); ++j) {
    const std::vector<Cell> cells = _cells(scan.lines[j].text);
    if (cells.size() != width) {
      scan.unsure = true;
      continue;
    }
    U32 name = _subject(cells[column].text);
    if (!_kept(name)) continue;  // a row without a choice ("—")
    std::optional<Resolution> known;
    name = as_read(name, scan.cat, known);
    Resolution resolution;
    name = catalogued_start(name, scan.cat, known, resolution);
    Accepted taken = accept(name, scan.cat, resolution);
    if (!taken.ok || !taken.lead.empty() || open_choice(taken.rest, scan.cat)) {
      scan.unsure = true;
      continue;
    }
    name = taken.name;
    resolution = taken.resolution;
    if (!resolved_entity(resolution) && P.GENERIC_PREF.search(name)) {
      scan.unsure = true;
      continue;
    }
    const U32 where = strip(scan.lines[j].text);
    const std::int64_t at = static_cast<std::int64_t>(where.data() - scan.body.data() + offset_in(where, name));
    Json entry = resolved_item(utf8(name), resolution, at, utf8(shown(where)));
    if (json::get(entry, "ambiguous").get<bool>() || _joined(name, entry)) {
      scan.unsure = true;
      continue;
    }
    // The row's scenario: its first other cell, when that names one.
    json::put(entry, "scope", utf8(scan.scope_of(_clean(cells[column == 0 ? std::min<std::size_t>(1, cells.size() - 1) : 0].text))));
    if (!scan.add(std::move(entry))) {
      overflow = true;
      break;
    }
  }
  return j - 1;
}

// The judgement of the whole scan.
std::pair<std::string, Json> judgement(Scan& scan) {
  if (scan.found.size() > MAX_ENTRIES) return overflow(scan.found);
  if (scan.unsure) return {"uncertain", std::move(scan.found)};
  if (scan.found.empty()) return {"none", Json::array()};
  const Json& key = scan.found[0]["key"];
  for (const Json& e : scan.found)
    if (e["key"] != key) return {"multiple", std::move(scan.found)};
  return {"yes", std::move(scan.found)};
}

}  // namespace

std::pair<std::string, Json> _preference(std::u32string_view answer, const Catalog& cat) {
  const Patterns& P = patterns();
  const Reading reading(answer);
  const std::vector<Line> lines = line_list(reading.text);
  Scan scan{cat, reading.text, lines, Json::array(), false, {}};
  bool heading_non_list = false;  // NON_LIST hit in the last heading, kept with it
  bool fence = false;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    U32 line = lines[li].text;
    if (opens_fence(line)) {
      fence = !fence;
      continue;
    }
    if (fence || is_quote(line)) continue;
    if (tail_line(line)) break;
    auto head = _header(line);
    const bool heading = head && !head->empty();
    if (heading) {
      scan.last_heading = std::u32string(*head);
      heading_non_list = static_cast<bool>(P.NON_LIST.search(scan.last_heading));
    }
    if (heading_non_list || !may_cue(line) || !P.CUE.search(line)) continue;
    const bool row = table_row(line);
    // A header row is no data row: a cue that is a header cell names its
    // column, read beside the sentences.
    std::size_t column;
    if (auto width = row ? header_row(lines, li, column) : std::nullopt) {
      if (column == U32::npos) continue;
      bool overflowed = false;
      li = read_column(scan, li, *width, column, overflowed);
      if (overflowed) break;
      continue;
    }
    CueLine cl{li, line, heading, row, {}, {}, {}};
    if (!read_line(scan, cl)) break;
  }
  return judgement(scan);
}

std::pair<std::string, Json> _preference(std::string_view body, const Catalog& cat) {
  std::u32string b = u32(body);
  return _preference(U32(b), cat);
}

}  // namespace tav::positions
