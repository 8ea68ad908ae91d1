// Small code-point helpers shared by the tav::positions sources (stripping,
// searching, encoding views). Private to analysis/positions*.cpp; not part of
// the module's contract.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis.h"
#include "analysis/positions.h"
#include "base/json.h"
#include "base/text.h"

namespace tav::positions::detail {

using U32 = std::u32string_view;

// text::is_space with the ASCII answer inline: the scans ask it of nearly
// every code point, mostly ASCII ones.
inline bool is_ws(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  return text::is_space(c);
}

inline U32 lstrip(U32 s) {
  std::size_t i = 0;
  while (i < s.size() && is_ws(s[i])) ++i;
  return s.substr(i);
}

inline U32 rstrip(U32 s) {
  std::size_t n = s.size();
  while (n > 0 && is_ws(s[n - 1])) --n;
  return s.substr(0, n);
}

inline U32 strip(U32 s) { return rstrip(lstrip(s)); }

// Strips the code points of `set` from both ends.
inline U32 strip_chars(U32 s, U32 set) {
  std::size_t b = 0, e = s.size();
  while (b < e && set.find(s[b]) != U32::npos) ++b;
  while (e > b && set.find(s[e - 1]) != U32::npos) --e;
  return s.substr(b, e - b);
}

inline U32 rstrip_chars(U32 s, U32 set) {
  std::size_t e = s.size();
  while (e > 0 && set.find(s[e - 1]) != U32::npos) --e;
  return s.substr(0, e);
}

inline std::size_t leading_ws(U32 s) { return s.size() - lstrip(s).size(); }

// The colon at `k` joins numbers, a ratio or a time inside a name ("1:1:1",
// "10:30"), and ends no label; a colon after a code ("T22A3:22L") does.
inline bool ratio_colon(U32 s, std::size_t k) {
  auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  auto letter = [](char32_t c) { return c < 0x80 && (c | 0x20) >= U'a' && (c | 0x20) <= U'z'; };
  if (s[k] != U':' || k == 0 || k + 1 >= s.size() || !digit(s[k - 1]) || !digit(s[k + 1])) return false;
  std::size_t j = k;
  while (j > 0 && (digit(s[j - 1]) || s[j - 1] == U':')) --j;
  std::size_t i = k + 1;
  while (i < s.size() && (digit(s[i]) || s[i] == U':')) ++i;
  return (j == 0 || !letter(s[j - 1])) && (i == s.size() || !letter(s[i])) && s[i - 1] != U':';
}

inline bool starts_with(U32 s, U32 p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(U32 s, U32 p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// A line that opens (or closes) a fenced code block: choices and lists are
// never read inside one.
inline bool opens_fence(U32 line) {
  U32 s = lstrip(line);
  return starts_with(s, U"```") || starts_with(s, U"~~~");
}

// Python's str.find: npos when absent; an empty needle is found at `from`
// when from <= size.
inline std::size_t find(U32 s, U32 needle, std::size_t from = 0) {
  if (from > s.size()) return U32::npos;
  return s.find(needle, from);
}

// The position of `part` in `whole`, of which it is a non-empty piece (a
// view into the same text).
inline std::size_t offset_in(U32 whole, U32 part) { return static_cast<std::size_t>(part.data() - whole.data()); }

inline std::string utf8(U32 s) { return text::encode(s); }
inline std::u32string u32(std::string_view s) { return text::decode(s); }

// Pre-tests that rule a pattern out without running it: each is false only
// where the pattern cannot hit, because every hit holds a code point (or a
// pair) that the test looks for; case partners included (the Kelvin sign for
// "k", long s for "s"). Each is held against its pattern by a property test.
// CUE can hit somewhere in s.
bool may_cue(U32 s);
// CUE or RANK_LABEL can match at the start of s, a text that opens with no
// white space (cues and rank labels read as label words do not).
bool may_label(U32 s);
// BULLET can match at the start of the line.
bool may_bullet(U32 line);
// TAIL can fully match the line.
bool may_close(U32 line);
// GROUPS / SEMANTIC can hit somewhere in s.
bool may_group(U32 s);
bool may_semantic(U32 s);
// GENERIC / ACTION_LABEL can hit (both are anchored at the start).
bool may_generic(U32 s);
bool may_action(U32 s);
// CANDIDATES can fully match s.
bool may_candidates(U32 s);
// SCENARIO can hit somewhere in s.
bool may_scenario(U32 s);

// A quoted line (what the answer cites) and a closing reference line (TAIL):
// the scans skip the one and stop at the other.
inline bool is_quote(U32 line) { return starts_with(lstrip(line), U">"); }
inline bool tail_line(U32 line) { return may_close(line) && patterns().TAIL.fullmatch(line).has_value(); }

// The decoration a piece of list text or a cue's remainder opens with:
// white space, pictographs, marks that close an emphasis ("**：X"), closing
// brackets, label colons, a dash before white space (not commas: after a
// cue a comma ends the clause).
U32 skip_opening(U32 s);
// The length of the label words a text opens with: cues and rank labels
// ("首选推荐", "首推", "top pick"), then "的是", "就是", "当属", "是" or "为";
// 0 for none.
std::size_t label_lead(U32 s);
// What stands between a name and a cue that labels it ("X —— 首选",
// "X ⭐首选", "**X**：首选", "X（首选）"): white space, marks, pictographs,
// dashes, label colons and commas, opening brackets.
bool is_decoration(char32_t c);

// `s` opens with the word `w` (ASCII in lower case, matched in any case;
// an ASCII word ends where a word does, a Chinese one anywhere).
bool opens_folded(U32 s, U32 w);
// The length of an article or possessive that `s` opens with ("the ",
// "our ", "这款"), white space after it included; 0 for none.
std::size_t determiner(U32 s);
// `s` opens with a word that opens a qualifier of a cue ("overall", "for",
// "in", ...) and never a name.
bool qualifier_word(U32 s);
// The length of a qualifier that `s` (the text right after a cue's words)
// opens with and a label colon closes, the colon included ("overall: X",
// "（大户型）：X", "·综合：X"); 0 for none.
std::size_t qualifier_label(U32 s);
// `s`, the text a cue points at, is a pronoun ("它", "this one", "it").
bool pronoun(U32 s);

// The answer as a reader reads it: every Markdown link "[text](target)"
// reads as its text, its brackets and target blanked out code point for code
// point, so that offsets stay those of the answer and a colon of a target is
// never read as a label colon. `out` receives the copy; false (and `out`
// untouched) when the answer holds no link.
bool read_links(U32 body, std::u32string& out);

// HTML tags and citation marks ("【3†source】", "[^1^]", "X[1]") read as
// blanks, code point for code point, and a "<br>" tag as a line break.
// `out` receives the copy of `body` (`copied`: it holds one already, which
// is edited in place and may be `body` itself); false when nothing was read
// and nothing copied.
bool read_marks(U32 body, std::u32string& out, bool copied);

// Scans one answer through its reading copy while alive (`text` is the
// answer itself when it holds no link); shown() gives the answer's own text
// for a piece of the copy, so that evidence keeps its links. One per scan,
// on the scanning thread; nested ones restore the outer one.
class Reading {
 public:
  explicit Reading(U32 body);
  ~Reading();
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  U32 text;

 private:
  std::u32string copy;
  const char32_t* saved_at;
  U32 saved_of;
};
// The answer's own text for `v`, a piece of the reading copy in use; `v`
// itself for any other text.
U32 shown(U32 v);

// A list item labelled with a scenario ("**通勤**：首选 X"): the label, which
// names a scenario and no catalogued entity, and the kept name after it;
// nullopt for any other item. Both views are pieces of `item`.
struct ScenarioItem {
  U32 label;
  U32 name;
  Resolution resolution;  // of `name`, with no context
};
std::optional<ScenarioItem> scenario_item(U32 item, const Catalog& cat);

// What one clause of a title says of the list under it: it warns against
// it ("Which to avoid", "别买", "Never buy these two"), buys it ("the two I
// trust", "够用", "Best"), or names no polarity (a purpose or a topic: "to
// avoid leaks", "how to avoid X", "avoid false alarms", "避坑指南", "远离智商
// 税", "不想踩坑"). The last word with a polarity decides within a clause.
enum class Polarity { None, Warn, Buy };
Polarity clause_polarity(U32 clause);
// `title` warns against what is listed under it: read as clauses (cut at a
// colon, comma, dash, question mark or bracket), the last clause with a
// polarity warns; a bracketed clause counts only where no clause outside
// brackets has a polarity.
bool warning_title(U32 title);

// `s` is Chinese words of a kind, closed by a kind's suffix ("落地式",
// "双边电动款", "常温型", "电子棒式"): no product's name, whether it follows a
// catalogued brand (the brand's pick) or stands alone (no candidate).
bool chinese_kind(U32 s);

// `name` without a bracketed note at its end ("X（大户型）", "X（北辰）"):
// the note is no part of the name when what stands before it is a kept name
// and the whole is no catalogued name.
U32 without_note(U32 name, const Catalog& cat);

// What a reader takes for a name in `name`: the whole when the catalogue
// knows it or it is of product shape (_shaped); else the name a label marks
// ("Editor's Choice: X", "TOP 1 · X"); else the first catalogued name that
// begins within a short lead and, failing one, the first name of product
// shape there, the longest that begins at that place. `lead` is the text
// before it (a caller reads negations and hedges in it), `rest` the text
// after it. Not ok: no name. Views are pieces of `name`.
struct Accepted {
  U32 name;
  U32 lead;
  U32 rest;
  Resolution resolution;
  bool ok = false;
};
// `counted`: an article or a measure stood before the name ("a Helinox
// chair"), so a word of its kind may follow a catalogued name in it.
Accepted accept(U32 name, const Catalog& cat, std::optional<Resolution> known = std::nullopt, bool counted = false);
// The name a list item, table cell or labelled line names, as a reader
// takes it (accept), a label before it left out; empty for none. A piece of
// `item`. `found`, when given, receives the name's resolution (no context).
U32 listed(U32 item, const Catalog& cat, Resolution* found = nullptr);
// The length of the connective of an open choice ("还是", "或", "or",
// "vs") that `rest` opens with, white space before it included; 0 for none.
std::size_t choice_word(U32 rest);
// `s` opens with a name: the whole is one (accept), or it opens with a
// catalogued name or one of product shape with a Latin token, words after it
// ("the B", "B 这种专业品牌"; not "以上", "better").
bool opens_name(U32 s, const Catalog& cat);
// `rest`, the text after a name, opens an open choice: such a connective
// and a name after it ("还是 B", "or the B"; not "或以上", "or better").
bool open_choice(U32 rest, const Catalog& cat);
// The cue [start, end) of `sentence` is a whole word: no English cue running
// on into letters, no Chinese cue ending inside a word.
bool cue_word(U32 sentence, std::size_t start, std::size_t end);
// The connective [start, end) of `s` is a 和 inside a word ("调和油"): a
// single Chinese character stands on one side of it.
bool connective_inside_word(U32 s, std::size_t start, std::size_t end);
// The first JOIN hit of `name` that joins names, and `name` split at every
// such hit (pieces unstripped).
std::optional<Hit> first_join(U32 name);
std::vector<U32> split_joins(U32 name);

// The dictionary's common words, in small letters, one per line, sorted
// (generated at build time from the system word list).
extern const char COMMON_WORDS[];
extern const std::size_t COMMON_WORDS_SIZE;
using analysis::common_word;
// `name` reads as a technology, a category or a phrase rather than a product:
// its Latin words are acronyms ("OLED") or close with a technology ("国产 Mini
// LED"), or they are two or three capitalised words of the dictionary that
// `body` also writes in small letters ("Smart Lock" beside "smart locks"),
// with no code, number or word that the dictionary does not hold.
bool no_product(U32 name, U32 body);
// The length of a brand in small letters in square brackets that `name`
// opens with, before a capitalised name ("[yellow tail] Shiraz"): the
// brand as it writes itself, no link or note; 0 for none.
std::size_t bracketed_brand(U32 name);
// The comma at `at` in `s` stands inside a short aside in brackets after a
// name at the start of `s`, and a name goes on after the bracket ("蔡司
// （ZEISS，德国）Terra ED 8x42"): it parts the aside, not the text around it.
bool aside_comma(U32 s, std::size_t at);
// The bracket that closes the one opening at `open` in `s`, brackets nested
// inside it counted (either width), at most `span` code points after it;
// npos when it does not close there.
std::size_t closing_bracket(U32 s, std::size_t open, std::size_t span = U32::npos);
// `name` opens with "The" written capitalised before a dictionary word in
// capitals ("The ONE"): the article is the brand's own, a word of the name.
bool titled_article(U32 name);

// Whether `s` opens with the article "the", in any case, and a blank.
bool the_article(U32 s);

// Whether `name` opens with an article that a catalogued name opens with
// too ("The Ordinary", "THE Room"): the article is the maker's own word.
bool catalogued_article(U32 name, const Catalog& cat);
// A single capitalised common word and nothing else ("Photos", "Shark"):
// the shape cannot tell a brand from a word of the sentence, so its place
// decides (alone after a cue it is a brand; inside a longer text, or one of
// an enumeration, it is not).
bool lone_common(U32 name);

inline constexpr std::size_t ITEM_ROOM = 12;  // members a candidate entry can reach

// The candidate entry that _item gives for `raw` with no context, for a name
// whose resolution the caller has made already: cat.resolve(raw) is `r`.
Json resolved_item(std::string_view raw, const Resolution& r, std::int64_t start, std::string_view evidence);

// Python truthiness of an id-like value (null, 0, "" and false are unset).
inline bool truthy(const Json& v) { return json::truthy(v); }

}  // namespace tav::positions::detail
