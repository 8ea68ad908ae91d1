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

std::u32string_view _candidate_after(std::u32string_view segment) {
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
  if (auto h = P.AFTER_LEAD.match(s)) s = s.substr(h->end);
  if (auto h = P.PREF_END.search(s)) s = s.substr(0, h->start);
  s = strip(s);
  // CLOSING_TAIL is anchored at the end of a text without line feeds.
  if (auto h = P.CLOSING_TAIL.search(s)) s = s.substr(0, h->start);
  return _subject(s);
}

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
    if (label[k] != U':' && label[k] != U'\uff1a') continue;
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
  if (!_kept(name) || (!parted && !resolves(cat, name, r))) return std::nullopt;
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
  if (std::size_t d = determiner(name); d > 0 && d < name.size() && !patterns().GENERIC_PREF.search(name)) {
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
// enumeration, and no example after it. `rest`: the sentence after it.
bool reads_as_product(U32 name, U32 rest) {
  if (no_product(name) || example_follows(rest)) return false;
  return !(lone_common(name) && enumerated(rest));
}

}  // namespace

std::pair<std::string, Json> _preference(std::u32string_view answer, const Catalog& cat) {
  const Patterns& P = patterns();
  const Reading reading(answer);
  const U32 body = reading.text;
  Json found = Json::array();
  bool unsure = false;
  std::u32string last_heading;
  bool heading_non_list = false;  // NON_LIST hit in last_heading, kept with it
  bool fence = false;
  const std::vector<Line> lines = line_list(body);

  for (std::size_t li = 0; li < lines.size(); ++li) {
    U32 line = lines[li].text;
    if (opens_fence(line)) {
      fence = !fence;
      continue;
    }
    if (fence || is_quote(line)) continue;
    if (tail_line(line)) break;
    auto head = _header(line);
    if (head && !head->empty()) {
      last_heading = std::u32string(*head);
      heading_non_list = static_cast<bool>(P.NON_LIST.search(last_heading));
    }
    if (heading_non_list) continue;
    if (!may_cue(line) || !P.CUE.search(line)) continue;
    const bool heading = head && !head->empty();
    const bool row = table_row(line);
    if (row) {
      // A header row is no data row. A cue that is a header cell names its
      // column: the cells under it are the choices, one per row.
      std::size_t column;
      if (auto width = header_row(lines, li, column)) {
        if (column == U32::npos) continue;
        std::size_t j = li + 2;
        for (; j < lines.size() && table_row(lines[j].text); ++j) {
          const std::vector<Cell> cells = _cells(lines[j].text);
          if (cells.size() != *width) {
            unsure = true;
            continue;
          }
          U32 name = _subject(cells[column].text);
          if (!_kept(name)) continue;  // a row without a choice ("—")
          std::optional<Resolution> known;
          name = as_read(name, cat, known);
          Resolution resolution;
          name = catalogued_start(name, cat, known, resolution);
          Accepted taken = accept(name, cat, resolution);
          if (!taken.ok || !taken.lead.empty() || open_choice(taken.rest, cat)) {
            unsure = true;
            continue;
          }
          name = taken.name;
          resolution = taken.resolution;
          if (auto e = resolution.entity; !(e && *e != 0) && P.GENERIC_PREF.search(name)) {
            unsure = true;
            continue;
          }
          const U32 where = strip(lines[j].text);
          const std::int64_t at = static_cast<std::int64_t>(where.data() - body.data() + offset_in(where, name));
          Json entry = resolved_item(utf8(name), resolution, at, utf8(shown(where)));
          if (json::get(entry, "ambiguous").get<bool>() || _joined(name, entry)) {
            unsure = true;
            continue;
          }
          // The row's scenario: its first other cell, when that names one.
          U32 scope = _scope(_clean(cells[column == 0 ? std::min<std::size_t>(1, cells.size() - 1) : 0].text));
          if (scope.empty()) scope = _scope(U32(last_heading));
          json::put(entry, "scope", utf8(scope));
          found.push_back(std::move(entry));
          if (found.size() > MAX_ENTRIES) return overflow(found);
        }
        li = j - 1;
        continue;
      }
    }
    // The line's subjects, found once however many cues the line holds.
    std::optional<RowNames> row_names;
    std::optional<std::optional<Away>> item, below;
    auto holder = [&](std::size_t cue_at) -> std::optional<Away> {
      if (row) {
        if (!row_names) row_names.emplace(line, cat);
        return row_names->subject(cue_at);
      }
      if (!item) item = item_subject(line, cat);
      return *item;
    };

    for (const Hit& piece : P.SENTENCE.finditer(line)) {
      U32 sentence = strip(piece.text(line));
      if (sentence.empty()) continue;

      std::vector<Hit> marks;
      if (may_cue(sentence)) marks = P.CUE.finditer(sentence);
      if (marks.size() > MAX_CUES_PER_SENTENCE) {
        marks.resize(MAX_CUES_PER_SENTENCE);
        unsure = true;
      }
      for (std::size_t mi = 0; mi < marks.size(); ++mi) {
        const Hit& mark = marks[mi];
        if (!cue_word(sentence, mark.start, mark.end)) continue;
        U32 before = sentence.substr(0, mark.start);
        U32 after = sentence.substr(mark.end);
        U32 left = P.CLAUSE_BREAK.split(before).back();
        if (row) {
          // A cell is a clause of its own.
          if (std::size_t k = left.rfind(U'|'); k != U32::npos) left = left.substr(k + 1);
          if (std::size_t k = after.find(U'|'); k != U32::npos) after = after.substr(0, k);
        }

        // Negated: dropped.
        if (P.NEG.search(left) || P.NEG.match(strip(after))) continue;
        // Asked or hedged: doubtful.
        if (ends_with(sentence, U"?") || ends_with(sentence, U"\uff1f") || P.UNCERTAIN.search(left)) {
          unsure = true;
          continue;
        }

        U32 tail = _candidate_after(after);
        // A pronoun with a colon after it points at the name after the colon
        // ("首选就是它：X").
        if (std::size_t at = pronoun(tail) ? find(after, tail) : U32::npos; at != U32::npos) {
          U32 rest = lstrip(after.substr(at + tail.size()));
          if (!rest.empty() && (rest[0] == U':' || rest[0] == U'\uff1a')) tail = _candidate_after(rest.substr(1));
        }
        // A pronoun or a bare qualifier after the cue names nothing itself:
        // the subject of the item or the sentence is meant, if any.
        bool pointed = false;
        if (pronoun(tail)) {
          tail = {};
          pointed = true;
        } else if (tail.empty() && qualifier_word(skip_opening(after))) {
          pointed = true;
        }
        auto subject = P.POST_SUBJECT.search(left);
        U32 name;
        std::size_t search_from;
        std::optional<Away> away;
        std::optional<Resolution> known;  // the resolution of `name`, once made
        bool kept;                        // _kept(name)
        if (subject) {
          U32 label = strip_chars(left.substr(0, subject->start), LEAD);
          if (auto b = P.BULLET.match(label)) label = label.substr(b->end);
          if (auto o = P.OBJECT_LEAD.match(label)) label = label.substr(o->end);
          label = after_colon(strip(label));
          label = marked_name(label);
          name = _subject(label);
          kept = _kept(name);
          std::size_t at = before.rfind(label);
          search_from = at == U32::npos ? 0 : at;
        } else {
          name = tail;
          search_from = mark.end;
          // The cue may label a name instead of naming one after it: then
          // the labelled name is the choice. A name after the cue that the
          // catalogue does not know yields to a catalogued subject of the
          // item or row that holds the cue.
          kept = _kept(name);
          const bool weak = !kept;
          const bool labelled = bracketed(before, after);
          if (!weak) known = cat.resolve(utf8(name));
          if (weak || labelled || !resolves(*known)) {
            const std::size_t cue_at = static_cast<std::size_t>(sentence.data() - line.data()) + mark.start;
            away = labelled_before(left, sentence, cat);
            if (!away) away = holder(cue_at);
            if (!away && heading && name.empty()) {
              if (!below) below = under_heading(lines, li, cat);
              away = *below;
            }
            if (!away && pointed) away = sentence_subject(sentence, cat);
            if (away && !(weak || labelled || resolves(cat, away->name, away->resolution))) away.reset();
            if (away) {
              // A name found away from the cue is a kept one.
              name = away->name;
              kept = true;
              known = away->resolution;
            }
          }
        }

        U32 first_clause = after;
        if (auto h = P.CLAUSE_END.search(after)) first_clause = after.substr(0, h->start);
        if (P.DENIAL_AFTER.search(first_clause)) continue;

        if (!kept) {
          unsure = true;
          continue;
        }
        name = as_read(name, cat, known);
        Resolution resolution;
        {
          const U32 whole = name;
          std::optional<Resolution> known_whole = known;
          name = catalogued_start(name, cat, known, resolution);
          // A catalogued model that opens an open choice or a joined name
          // is no choice by itself: the whole is judged.
          if (name.size() != whole.size()) {
            U32 rest = whole.substr(name.size());
            if (open_choice(rest, cat)) {
              unsure = true;
              continue;
            }
            if (P.JOIN.match(rest) || P.JOIN.match(lstrip(rest))) {
              name = whole;
              resolution = known_whole ? *known_whole : cat.resolve(utf8(whole));
            }
          }
        }
        // "X 或以上", "X or better": an alternative that is no name bounds
        // the choice, and the choice is the name before it.
        if (auto j = !(resolution.entity && *resolution.entity != 0) ? P.JOIN.search(name) : std::nullopt;
            j && choice_word(name.substr(j->start))) {
          U32 other = strip(name.substr(j->end));
          if (!other.empty() && !accept(other, cat).ok && !strip(name.substr(0, j->start)).empty()) {
            name = strip(name.substr(0, j->start));
            known.reset();
            resolution = cat.resolve(utf8(name));
          }
        }
        // Only a name a reader takes for a product is a first choice; the
        // parts of a joined name are judged one by one.
        const bool joined_text = !(resolution.entity && *resolution.entity != 0) && _joined(name, Json());
        if (!joined_text) {
          Accepted taken = accept(name, cat, resolution);
          if (!taken.ok || open_choice(taken.rest, cat)) {
            unsure = true;
            continue;
          }
          // What stands between the cue and the name: a negation drops
          // the cue, a hedge makes it doubtful.
          if (!taken.lead.empty() && P.NEG.search(taken.lead)) continue;
          if (!taken.lead.empty() && P.UNCERTAIN.search(taken.lead)) {
            unsure = true;
            continue;
          }
          name = taken.name;
          resolution = taken.resolution;
        }
        std::string name8 = utf8(name);
        if (auto e = resolution.entity; !(e && *e != 0) && P.GENERIC_PREF.search(name)) {
          unsure = true;
          continue;
        }
        // The text that shows the name (the evidence) and the name's place in it.
        const U32 where = away ? away->where : sentence;
        std::size_t pos = away ? offset_in(where, name) : find(sentence, name, search_from);
        if (pos == U32::npos) {
          unsure = true;
          continue;
        }
        if (!away && !(resolution.entity && *resolution.entity != 0) && !reads_as_product(name, where.substr(pos + name.size()))) {
          unsure = true;
          continue;
        }
        const std::int64_t anchor = static_cast<std::int64_t>(where.data() - body.data());
        std::string where8 = utf8(shown(where));
        Json entry = resolved_item(name8, resolution, anchor + static_cast<std::int64_t>(pos), where8);
        if (json::get(entry, "ambiguous").get<bool>()) {
          unsure = true;
          continue;
        }
        // An earlier cue of the sentence lies wholly in `before`, and a cue
        // in `before` would have been an earlier hit: the test for a cue in
        // `before` is whether this is not the sentence's first cue.
        U32 context = away ? away->context : (!_scope(left).empty() || mi > 0) ? left : before;

        if (_joined(name, entry)) {
          std::vector<U32> names;
          for (U32 part : P.JOIN.split(name)) {
            part = strip(part);
            if (!part.empty()) names.push_back(part);
          }
          // An open choice ("A 或 B", "A or B") names neither.
          bool bad = names.size() < 2 || choice_word(name.substr(P.JOIN.search(name)->start)) > 0;
          for (U32 part : names) {
            if (bad) break;
            Accepted taken = _kept(part) ? accept(part, cat) : Accepted{};
            bad = !taken.ok || taken.name.size() != part.size();
          }
          if (bad) {
            unsure = true;
            continue;
          }
          U32 scope = _scope(context);
          if (scope.empty()) scope = _scope(U32(last_heading));
          std::string scope8 = utf8(scope);
          std::size_t cursor = pos;
          for (U32 part : names) {
            std::size_t at = find(where, part, cursor);
            if (at == U32::npos) continue;
            Json member = _item(utf8(part), anchor + static_cast<std::int64_t>(at), where8, cat);
            json::put(member, "scope", scope8);
            found.push_back(std::move(member));
            cursor = at + part.size();
            // The parts count toward the cap like any other entry: a long
            // run of joined names would otherwise give one entry per name,
            // each carrying its whole sentence.
            if (found.size() > MAX_ENTRIES) return overflow(found);
          }
          continue;
        }

        std::u32string remade;
        if (subject) {
          // The subject itself gives no scope: drop it, unwrap a "是…的"
          // frame and the filler words around it.
          remade = std::u32string(before);
          std::size_t at = remade.find(name);
          if (at != std::u32string::npos) remade.replace(at, name.size(), U" ");
          remade = P.COPULA_FRAME.sub(remade, U"", 0, 1);
          remade = P.FILLER_WORDS.sub(remade, U"");
          context = remade;
        }
        U32 scope = _scope(strip_chars(context, LEAD));
        if (scope.empty()) scope = _scope(U32(last_heading));
        std::string scope8;
        if (!scope.empty()) {
          scope8 = utf8(scope);
        } else if (auto c = P.CONDITION_CLAUSE.search(after)) {
          scope8 = utf8(strip(c->text(after)));
        }
        json::put(entry, "scope", scope8);
        found.push_back(std::move(entry));
        if (found.size() > MAX_ENTRIES) return overflow(found);
      }
    }
  }

  if (unsure) return {"uncertain", std::move(found)};
  if (found.empty()) return {"none", Json::array()};
  const Json& key = found[0]["key"];
  for (const Json& e : found)
    if (e["key"] != key) return {"multiple", std::move(found)};
  return {"yes", std::move(found)};
}

std::pair<std::string, Json> _preference(std::string_view body, const Catalog& cat) {
  std::u32string b = u32(body);
  return _preference(U32(b), cat);
}

}  // namespace tav::positions
