// The name a cue points at, the reading half of the first-choice scan
// (positions_choice.cpp walks the cues): the name right after the cue (its
// lead words, a qualifier, a clause with its own verb, an article or a
// measure before the name), the name before it that a copula joins to it,
// the item, table row, labelled line or heading that the cue labels, the
// sentence's subject for a pronoun, and the name as a reader takes it (an
// article or a bracketed note dropped, a catalogued model the name opens
// with).
#include "analysis/positions.h"
#include "analysis/positions_cues.h"
#include "analysis/positions_internal.h"
#include "analysis/positions_reader.h"
#include "base/text.h"

namespace tav::positions {

using namespace detail;

namespace detail {

// Where the name after a cue ends: the first PREF_END hit, but for a comma
// inside a short bracket ("蔡司（ZEISS，德国）Terra ED 8x42"), which parts an
// aside, not the sentence; npos for none.
std::size_t preference_end(U32 s) {
  for (auto h = patterns().PREF_END.search(s); h; h = patterns().PREF_END.search(s, h->end))
    if (h->end != h->start + 1 || !aside_comma(s, h->start)) return h->start;
  return U32::npos;
}

// The name after a cue; with `cat`, an article that the catalogue writes as
// the opening word of a name stays with it ("The Ordinary").
U32 after_cue(U32 segment, const Catalog* cat) {
  const Patterns& P = patterns();
  // The marks that close the cue's emphasis and the words that go with the
  // cue ("**首选推荐**：X", "首推的是 X") come off first; so does a period
  // that closes an emphasised cue as a colon would ("**Top pick.** X").
  U32 s = lstrip(segment);
  if (s.size() > 2 && (s[0] == U'.' || s[0] == U'\u3002') && (starts_with(s.substr(1), U"**") || starts_with(s.substr(1), U"__")))
    s = s.substr(1);
  s = skip_opening(s);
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
  if (std::size_t end = preference_end(s); end != U32::npos) s = s.substr(0, end);
  s = strip(s);
  // CLOSING_TAIL is anchored at the end of a text without line feeds. A
  // closing phrase inside emphasis ("**象印保温杯就够了**") closes the name
  // as well; emphasis around the name comes off with it.
  if (auto h = P.CLOSING_TAIL.search(s)) {
    s = s.substr(0, h->start);
  } else if (U32 inner = rstrip_chars(s, U"*_"); inner.size() < s.size()) {
    const U32 marks = s.substr(inner.size());
    auto t = P.CLOSING_TAIL.search(inner);
    if (t && std::any_of(inner.begin() + static_cast<std::ptrdiff_t>(t->start), inner.begin() + static_cast<std::ptrdiff_t>(t->end),
                         [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; })) {
      s = inner.substr(0, t->start);
      if (starts_with(s, marks)) s = s.substr(marks.size());
    }
  }
  return _subject(s);
}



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

RowNames::RowNames(U32 line, const Catalog& cat) {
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
std::optional<Away> RowNames::subject(std::size_t cue_at) const {
  for (const Named& n : best)
    if (cue_at == U32::npos || cue_at < n.from || cue_at > n.to) return n.away;
  return std::nullopt;
}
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
// that names only a catalogued brand ("青岚 Pro X 是目前最均衡的选择"); after
// the brand's possessive, the model alone.
// Prefixes end before white space; a kept name has at most 12 words.
// `known`: the name's resolution when the caller has it already; `found`
// receives that of the name returned.
U32 catalogued_start(U32 name, const Catalog& cat, const std::optional<Resolution>& known, Resolution& found) {
  const Resolution whole = known ? *known : cat.resolve(utf8(name));
  found = whole;
  // Only a name that opens with a catalogued brand can open with one of its
  // models.
  if ((whole.entity && *whole.entity != 0) || !whole.brand) return name;
  // The brand's possessive before its model ("Aesop's Resurrection
  // Aromatique Hand Balm") opens the model as the brand alone does.
  std::size_t own = std::min(name.find(U"'s "), name.find(U"\u2019s "));
  if (own == 0 || own > BRAND_SPAN) own = U32::npos;
  // The whole name (k at its end) is tried after a possessive alone: without
  // one it is `whole`, no model.
  for (std::size_t k = name.size() + 1; k-- > 1;) {
    const bool end = k == name.size();
    if (end ? own == U32::npos : !is_ws(name[k]) || is_ws(name[k - 1])) continue;
    U32 head = name.substr(0, k);
    Resolution r = end ? whole : cat.resolve(utf8(head));
    if (!r.model && own != U32::npos && own + 3 < k) {
      const U32 model = name.substr(own + 3, k - own - 3);
      if (Resolution m = cat.resolve(utf8(model), utf8(name.substr(0, own))); m.model && m.brand == whole.brand) {
        found = m;
        return model;
      }
    }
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

}  // namespace detail

std::u32string_view _candidate_after(std::u32string_view segment) { return after_cue(segment, nullptr); }

std::string _candidate_after(std::string_view segment) {
  std::u32string s = u32(segment);
  return utf8(_candidate_after(U32(s)));
}

}  // namespace tav::positions
