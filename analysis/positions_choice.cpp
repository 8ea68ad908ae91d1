// The explicit first choice of an answer: finds the cue phrases line by line
// and sentence by sentence, drops negated cues, marks hedged or doubtful
// ones, takes the name each cue points at and judges the whole ("yes",
// "multiple", "none", "uncertain"). The position view calls _preference once
// per evaluation of an answer, beside _groups. This file walks the lines,
// sentences, table columns and cues and judges them (a negation, a hedge, a
// question, a generic pick, a joined or an open choice); the name each cue
// points at is read in positions_pointing.cpp.
#include "analysis/positions.h"
#include "analysis/positions_cues.h"
#include "analysis/positions_internal.h"
#include "analysis/positions_reader.h"
#include "base/text.h"

namespace tav::positions {

using namespace detail;

namespace {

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

// A kind of product named as the choice and no product ("上臂式", "无线款",
// "大容量型"): Chinese kind words closed by a type suffix, with nothing the
// catalogue knows in them.
bool kind_only(U32 name, const Resolution& r) {
  constexpr std::size_t KIND_SPAN = 7;
  if (r.brand || resolved_entity(r) || name.size() < 2 || name.size() > KIND_SPAN) return false;
  if (U32(U"\u5f0f\u6b3e\u578b").find(name.back()) == U32::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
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

// The text after an emphasised label that a period closes inside its marks
// ("**Bottom line.** X is my top pick"): no sentence ends there, as none
// ends after a colon, and the subject begins after the marks. The text
// whole when it opens with no such label.
U32 after_period_label(U32 left) {
  U32 open = lstrip(left);
  if (auto b = patterns().BULLET.match(open)) open = lstrip(open.substr(b->end));
  for (U32 mark : {U32(U"**"), U32(U"__")}) {
    if (!starts_with(open, mark)) continue;
    const std::size_t close = open.find(mark, mark.size());
    if (close == U32::npos || close > mark.size() + LEAD_SPAN || close == mark.size()) return left;
    const char32_t last = open[close - 1];
    if (last != U'.' && last != U'\u3002' && last != U'!' && last != U'\uff01') return left;
    const std::size_t end = close + mark.size();
    if (end < open.size() && !is_ws(open[end])) return left;
    return open.substr(end);
  }
  return left;
}

// A subject with an aside between two dashes ("For you — selling a camera
// in Germany — eBay", "eBay —— 德国卖相机 ——"): read as if the aside stood in
// brackets, the subject is what stands next to the copula, after the
// second dash, or before the first when nothing follows the second. An
// aside in brackets after a qualifier is read the same way.
U32 outside_dashes(U32 label) {
  auto dash_at = [&](std::size_t from, std::size_t& end) {
    for (std::size_t k = from; k < label.size(); ++k) {
      const char32_t c = label[k];
      const bool spaced = k > 0 && k + 1 < label.size() && is_ws(label[k - 1]) && is_ws(label[k + 1]);
      if (c == U'\u2014' || (spaced && (c == U'\u2013' || c == U'-'))) {
        end = k + 1;
        while (end < label.size() && label[end] == U'\u2014') ++end;
        return k;
      }
    }
    return U32::npos;
  };
  std::size_t first_end = 0, second_end = 0;
  const std::size_t first = dash_at(0, first_end);
  if (first == U32::npos) {
    // In brackets, after a qualifier ("For you (selling a camera in
    // Germany) eBay"): the subject follows the bracket.
    const std::size_t open = label.find_first_of(U"(\uff08");
    if (open == U32::npos || open == 0) return label;
    const std::size_t close = closing_bracket(label, open);
    if (close == U32::npos || strip(label.substr(close + 1)).empty()) return label;
    std::u32string lead(strip(label.substr(0, open)));
    for (char32_t& c : lead) c = c < 0x80 ? c | 0x20 : c;
    return qualifier_word(lead + U" ") ? strip(label.substr(close + 1)) : label;
  }
  const std::size_t second = dash_at(first_end, second_end);
  if (second == U32::npos) return label;
  const U32 after = strip(label.substr(second_end));
  return after.empty() ? strip(label.substr(0, first)) : after;
}

// The name before a cue that a copula joins to it ("X 是首选", "X is the
// top pick").
Pointed subject_name(const Cue& c, const Hit& subject, const Catalog& cat) {
  const Patterns& P = patterns();
  U32 label = outside_dashes(strip_chars(after_period_label(c.left.substr(0, subject.start)), LEAD));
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
    U32 rest = whole.substr(offset_in(whole, name) + name.size());
    if (open_choice(rest, cat)) return Outcome::Doubtful;
    if (P.JOIN.match(rest) || P.JOIN.match(lstrip(rest))) {
      name = whole;
      resolution = known_whole ? *known_whole : cat.resolve(utf8(whole));
    }
  }
  // "X 或以上", "X or better": an alternative that is no name bounds the
  // choice, and the choice is the name before it.
  if (auto j = !resolved_entity(resolution) ? first_join(name) : std::nullopt; j && choice_word(name.substr(j->start))) {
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
  if (kind_only(name, resolution)) return Outcome::Doubtful;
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

// A Chinese cue that the word breaker reads as running on into the next
// word ("首选字节跳动的飞书妙记": 选字) is a cue all the same when a name the
// catalogue knows follows it; a cue inside a word ("首推出的是…", "优先用于")
// has none after it.
bool catalogued_after(U32 after, const Catalog& cat) {
  const U32 name = name_after(after, cat);
  if (!_kept(name)) return false;
  const Accepted taken = accept(name, cat);
  return taken.ok && resolved(taken.resolution);
}

// The length of the emphasised label closed by a full stop inside its marks
// that `s` opens with ("**首选。**", "**Top pick.**", "__Note.__"), the marks
// included; 0 for none.
std::size_t period_label(U32 s) {
  for (U32 mark : {U32(U"**"), U32(U"__")}) {
    if (!starts_with(s, mark)) continue;
    const std::size_t close = s.find(mark, mark.size());
    if (close == U32::npos || close == mark.size() || close > mark.size() + LEAD_SPAN) return 0;
    const char32_t last = s[close - 1];
    if (last != U'.' && last != U'\u3002' && last != U'!' && last != U'\uff01') return 0;
    // Only a cue is such a label here: a verdict in bold ("**不推荐 X。**")
    // is a sentence of its own.
    const U32 inner = s.substr(mark.size(), close - mark.size());
    return may_cue(inner) && patterns().CUE.search(inner) ? close + mark.size() : 0;
  }
  return 0;
}

// The sentence opens with a label that notes, warns or explains ("**Note.**",
// "Note:", "**注意：**", "PS:"): what it says of a pick is no pick.
bool note_label(U32 sentence) {
  static constexpr std::u32string_view NOTES[] = {
      U"note", U"notes", U"nb", U"n.b", U"ps", U"p.s", U"tip", U"disclaimer", U"caveat", U"warning", U"heads up",
      U"heads-up", U"aside", U"\u6ce8", U"\u6ce8\u610f", U"\u63d0\u793a", U"\u5907\u6ce8", U"\u8bf4\u660e",
      U"\u514d\u8d23\u58f0\u660e", U"\u5c0f\u8d34\u58eb"};
  U32 s = lstrip(sentence);
  if (auto b = patterns().BULLET.match(s)) s = lstrip(s.substr(b->end));
  s = s.substr(std::min(s.size(), static_cast<std::size_t>(starts_with(s, U"**") || starts_with(s, U"__") ? 2 : 0)));
  for (U32 w : NOTES) {
    if (!opens_folded(s, w)) continue;
    U32 rest = s.substr(w.size());
    if (starts_with(rest, U"**") || starts_with(rest, U"__")) rest = rest.substr(2);
    // The label closes at once: a colon or full stop, inside or after the
    // marks.
    if (!rest.empty() && U32(U":\uff1a.\u3002").find(rest[0]) != U32::npos) return true;
  }
  return false;
}

// Reads the cues of a line, sentence by sentence; false when the list
// overflowed.
bool read_line(Scan& scan, CueLine& cl) {
  const Patterns& P = patterns();
  const std::vector<Hit> pieces = P.SENTENCE.finditer(cl.line);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    U32 sentence = strip(pieces[k].text(cl.line));
    // A full stop inside an emphasised label ends no sentence ("**首选。**
    // 小宇宙"), as a colon there would not.
    if (!sentence.empty() && k + 1 < pieces.size()) {
      const std::size_t from = static_cast<std::size_t>(sentence.data() - cl.line.data());
      if (period_label(cl.line.substr(from)) > sentence.size()) {
        sentence = strip(cl.line.substr(from, pieces[k + 1].end - from));
        ++k;
      }
    }
    if (sentence.empty() || !may_cue(sentence) || note_label(sentence)) continue;
    std::vector<Hit> marks = P.CUE.finditer(sentence);
    if (marks.size() > MAX_CUES_PER_SENTENCE) {
      marks.resize(MAX_CUES_PER_SENTENCE);
      scan.unsure = true;
    }
    for (std::size_t rank = 0; rank < marks.size(); ++rank) {
      if (!cue_word(sentence, marks[rank].start, marks[rank].end) &&
          !(han(sentence[marks[rank].end - 1]) && catalogued_after(sentence.substr(marks[rank].end), scan.cat)))
        continue;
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
    if ((!resolved_entity(resolution) && P.GENERIC_PREF.search(name)) || kind_only(name, resolution)) {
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
