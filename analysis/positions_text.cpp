// Line cutting, text cleaning, name joins, line classification and table row
// cells of the candidate-list scanner: the small pure functions that the
// list, table and first-choice scans of tav::positions apply to every line.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <vector>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "analysis/positions_reader.h"

namespace tav::positions {

using namespace detail;

namespace {

struct MarkPair {
  U32 open;
  U32 close;
};

// Wrappers that _clean takes off the whole text, in the order of testing.
constexpr std::array<MarkPair, 9> WRAPPER_PAIRS{{
    {U"**", U"**"},
    {U"__", U"__"},
    {U"*", U"*"},
    {U"\u201c", U"\u201d"},
    {U"\u300c", U"\u300d"},
    {U"\u300a", U"\u300b"},
    {U"\"", U"\""},
    {U"\u2018", U"\u2019"},
    {U"[", U"]"},
}};

// Wrappers that _noun cuts a leading name out of; Chinese answers set a
// title in book marks ("《花砖物语》（Azul）").
constexpr std::array<MarkPair, 6> NAME_WRAPPER_PAIRS{{
    {U"**", U"**"},
    {U"__", U"__"},
    {U"\u300c", U"\u300d"},
    {U"\u300a", U"\u300b"},
    {U"\u201c", U"\u201d"},
    {U"[", U"]"},
}};

constexpr std::array<U32, 5> REFERENCE_STARTS{U"#", U"[1]", U"\u53c2\u8003", U"\u5f15\u7528",
                                              U"\u6765\u6e90"};
constexpr U32 COLONS = U":\uff1a";
constexpr std::array<U32, 2> EMPHASIS_MARKS{U"**", U"__"};

bool is_boundary(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<Line> line_list(std::u32string_view body) {
  std::vector<Line> out;
  std::size_t start = 0, i = 0, n = body.size();
  while (i < n) {
    char32_t c = body[i];
    // Boundaries all lie below U+001F, at U+0085 or at U+2028/U+2029.
    if (c > 0x2029 || (c > 0x1E && c < 0x85) || !is_boundary(c)) {
      ++i;
      continue;
    }
    std::size_t text_end = i, next = i + 1;
    if (c == U'\r' && i + 1 < n && body[i + 1] == U'\n') next = i + 2;
    else if (c != U'\r' && c != U'\n') text_end = i + 1;  // other boundaries stay in the text
    out.push_back({body.substr(start, text_end - start), static_cast<std::int64_t>(start)});
    start = i = next;
  }
  if (start < n) out.push_back({body.substr(start), static_cast<std::int64_t>(start)});
  return out;
}

// ------------------------------------------------------------- _clean --

namespace {

// The closing marks that TRAIL takes off the end of a text.
constexpr U32 TRAIL_MARKS = U"\u3002\uff1b\uff0c\u3001\uff1a:;!?\uff01\uff1f";

// A stripped text without what TRAIL matches at its end: one closing mark,
// or one bracketed number such as [3] or 【12】, with the white space before
// it (the caller strips). Done by hand: the pattern, tried at every place of
// the text on every pass, made a text ending in a long run of marks cost the
// square of its length.
U32 drop_trail(U32 value) {
  if (value.empty()) return value;
  std::size_t n = value.size();
  if (TRAIL_MARKS.find(value[n - 1]) != U32::npos) return value.substr(0, n - 1);
  if (value[n - 1] != U']' && value[n - 1] != U'\u3011') return value;
  std::size_t k = n - 1;
  while (k > 0 && text::is_digit(value[k - 1])) --k;
  if (k == n - 1 || k == 0) return value;
  if (value[k - 1] != U'[' && value[k - 1] != U'\u3010') return value;
  return value.substr(0, k - 1);
}

}  // namespace

std::u32string_view _clean(std::u32string_view value) {
  value = strip(value);
  // Every pass that changes the text shortens it, so the lengths tell
  // whether the last pass changed anything.
  std::size_t prev = U32::npos;
  while (!value.empty() && prev != value.size()) {
    prev = value.size();
    for (const auto& pair : WRAPPER_PAIRS) {
      if (starts_with(value, pair.open) && ends_with(value, pair.close) &&
          value.size() > pair.open.size() + pair.close.size()) {
        value = strip(value.substr(pair.open.size(), value.size() - pair.open.size() - pair.close.size()));
        break;
      }
    }
    value = strip(drop_trail(value));
  }
  return value;
}

std::string _clean(std::string_view value) {
  std::u32string s = u32(value);
  return utf8(_clean(U32(s)));
}

// ------------------------------------------------------------ _joined --

bool _joined(std::u32string_view name, const Json& item) {
  if (item.is_object() && !item.empty() && truthy(json::get(item, "entity"))) return false;
  auto h = first_join(name);
  if (!h) return false;
  return !strip(name.substr(0, h->start)).empty() && !strip(name.substr(h->end)).empty();
}

bool _joined(std::string_view name, const Json& item) {
  std::u32string s = u32(name);
  return _joined(U32(s), item);
}

// ------------------------------------------------------------ _header --

namespace {

// The title that HEADING ("^\s*#{1,6}\s*(.*?)\s*#*\s*$") gives for a
// stripped line, computed in one pass: the pattern backtracks over every
// split of a long blank run and, past the engine's limit, would read a long
// heading as none. The title starts after at most six "#" and the blanks
// after them, and ends where the closing blanks, "#" marks and blanks begin
// (or at once when that place lies before its start); "." does not cross a
// line feed, so a title holding one means no match.
std::optional<U32> heading_title(U32 value) {
  if (value.empty() || value[0] != U'#') return std::nullopt;
  std::size_t n = value.size(), k = 0;
  while (k < n && k < 6 && value[k] == U'#') ++k;
  std::size_t from = k;
  while (from < n && is_ws(value[from])) ++from;
  std::size_t to = n;
  while (to > 0 && is_ws(value[to - 1])) --to;
  while (to > 0 && value[to - 1] == U'#') --to;
  while (to > 0 && is_ws(value[to - 1])) --to;
  to = std::max(to, from);
  U32 title = value.substr(from, to - from);
  if (title.find(U'\n') != U32::npos) return std::nullopt;
  return title;
}

}  // namespace

std::optional<std::u32string_view> _header(std::u32string_view line) {
  const Patterns& P = patterns();
  U32 value = strip(line);
  if (value.empty()) return std::nullopt;
  if (auto title = heading_title(value)) return _clean(rstrip_chars(*title, COLONS));
  if (value.size() <= 96) {
    bool colon = COLONS.find(value.back()) != U32::npos;
    bool emphasis = false;
    if (!colon) {
      bool opens = false, closes = false;
      for (U32 m : EMPHASIS_MARKS) {
        opens = opens || starts_with(value, m);
        closes = closes || ends_with(value, m);
      }
      emphasis = opens && closes;
    }
    if (colon || emphasis) return _clean(rstrip_chars(_clean(value), COLONS));
  }
  if (value.size() <= 32 && may_candidates(value) && P.CANDIDATES.fullmatch(value)) return value;
  return std::nullopt;
}

std::optional<std::string> _header(std::string_view line) {
  std::u32string s = u32(line);
  auto h = _header(U32(s));
  if (!h) return std::nullopt;
  return utf8(*h);
}

// ------------------------------------------------------------- _scope --

std::u32string_view _scope(std::u32string_view title) {
  const Patterns& P = patterns();
  if (title.empty()) return {};
  if (!may_scenario(title) || !P.SCENARIO.search(title)) return {};
  if (P.NON_LIST.search(title)) return {};
  return strip_chars(title, U" \uff1a:#*").substr(0, SCOPE_LIMIT);
}

std::string _scope(std::string_view title) {
  std::u32string s = u32(title);
  return utf8(_scope(U32(s)));
}

// -------------------------------------------------------------- _noun --

std::size_t detail::closing_bracket(U32 s, std::size_t open, std::size_t span) {
  int depth = 0;
  const std::size_t end = span < s.size() - open ? open + span + 1 : s.size();
  for (std::size_t k = open; k < end; ++k) {
    if (s[k] == U'(' || s[k] == U'\uff08') ++depth;
    else if ((s[k] == U')' || s[k] == U'\uff09') && --depth == 0) return k;
  }
  return U32::npos;
}

bool detail::aside_comma(U32 s, std::size_t at) {
  if (at >= s.size() || (s[at] != U',' && s[at] != U'\uff0c')) return false;
  // The aside opens within a brand's length and is short: a comma further on
  // stands in none.
  if (at > BRAND_SPAN + ASIDE_SPAN + 1) return false;
  // The outermost bracket still open at the comma: asides nest ("松下
  // （Panasonic，日本品牌（国内苏州产））F-YCL27C").
  std::size_t open = U32::npos;
  int depth = 0;
  for (std::size_t k = at; k-- > 0;) {
    if (s[k] == U')' || s[k] == U'\uff09') ++depth;
    else if (s[k] == U'(' || s[k] == U'\uff08') {
      if (depth == 0) open = k;
      else --depth;
    }
  }
  if (open == U32::npos || open == 0 || open > BRAND_SPAN) return false;
  const std::size_t shut = closing_bracket(s, open, ASIDE_SPAN + 1);
  if (shut == U32::npos || shut - open > ASIDE_SPAN + 1) return false;
  const U32 after = lstrip(s.substr(shut + 1));
  return !after.empty() && text::is_alnum(after[0]);
}

std::u32string_view _noun(std::u32string_view s) {
  const Patterns& P = patterns();
  U32 value = strip(s);
  if (value.empty()) return {};
  // A brand in small letters in brackets before its name stays with it,
  // also with a note after the name ("[yellow tail] Shiraz — jammy").
  auto brand_first = [&](U32 v) {
    if (bracketed_brand(v)) return true;
    auto h = may_group(v) ? P.GROUPS.search(v) : std::nullopt;
    return h && bracketed_brand(strip(v.substr(0, h->start)));
  };
  for (const auto& pair : NAME_WRAPPER_PAIRS) {
    if (!starts_with(value, pair.open) || (pair.open == U"[" && brand_first(value))) continue;
    std::size_t end = find(value, pair.close, pair.open.size());
    if (end != U32::npos && end > pair.open.size())
      return _clean(value.substr(pair.open.size(), end - pair.open.size()));
  }
  // The text before the first hit of `pattern`; a comma inside a short
  // aside after a brand ("Moen（美国老牌，卫浴三巨头之一）Magnetix") ends no name.
  auto cut = [](U32 v, const Pattern& pattern) {
    for (auto h = pattern.search(v); h; h = pattern.search(v, h->end))
      if (h->end != h->start + 1 || !aside_comma(v, h->start)) return v.substr(0, h->start);
    return v;
  };
  if (may_group(value)) value = cut(value, P.GROUPS);
  value = strip(value);
  if (may_semantic(value)) value = cut(value, P.SEMANTIC);
  value = strip(value);
  return _clean(value);
}

std::string _noun(std::string_view s) {
  std::u32string v = u32(s);
  return utf8(_noun(U32(v)));
}

// --------------------------------------------------------- _plausible --

bool _plausible(std::u32string_view raw) {
  const Patterns& P = patterns();
  if (raw.empty() || raw.size() > 100) return false;
  std::size_t words = 0;
  bool in_word = false;
  for (char32_t c : raw) {
    bool ws = is_ws(c);
    if (!ws && !in_word) ++words;
    in_word = !ws;
  }
  if (words > 12) return false;
  if (std::none_of(raw.begin(), raw.end(), [](char32_t c) { return text::is_alnum(c); })) return false;
  if (may_generic(raw) && P.GENERIC.search(raw)) return false;
  if (may_action(raw) && P.ACTION_LABEL.search(raw)) return false;
  if (raw.find(U"://") != U32::npos) return false;
  if (raw.find(U'\u3002') != U32::npos) return false;
  for (U32 r : REFERENCE_STARTS)
    if (starts_with(raw, r)) return false;
  return true;
}

bool _plausible(std::string_view raw) {
  std::u32string s = u32(raw);
  return _plausible(U32(s));
}

// ------------------------------------------------------- Markdown names --

namespace {

// Markdown emphasis, code and strike marks.
bool is_mark(char32_t c) { return c == U'*' || c == U'_' || c == U'`' || c == U'~'; }

// Medals, stars, check marks, pointing hands and other pictographs (symbols
// from the arrows block on, so that ©, ® and ™ stay in names), with the
// joiners, selectors and keycaps of emoji sequences.
bool is_decor(char32_t c) {
  // Most code points of a name lie below all of these.
  if (c < 0x200D) return false;
  if (c == 0x200D || c == 0x20E3 || c == 0xFE0E || c == 0xFE0F) return true;
  // Emoji and the other pictographs of the supplementary symbol blocks.
  if (c >= 0x1F000 && c <= 0x1FAFF) return true;
  // Arrows to miscellaneous symbols: stars, check marks, dingbats. Names
  // (CJK ideographs above all) never reach the look-up.
  if (c < 0x2190 || c > 0x2BFF) return false;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_OTHER_SYMBOL || t == U_MODIFIER_SYMBOL;
}

bool is_dash(char32_t c) { return c == U'-' || c == U'\u2014' || c == U'\u2013' || c == U'\u2015'; }

constexpr U32 OPENERS = U"\uff08(\u3010[\u300c\u300e\u201c\u2018\u300a";
constexpr U32 CLOSERS = U"\uff09)\u3011]\u300d\u300f\u201d\u2019\u300b";
constexpr U32 LEAD_PUNCT = U":\uff1a,\uff0c\u3001;\uff1b";

char32_t partner(char32_t c, U32 from, U32 to) {
  std::size_t k = from.find(c);
  return k == U32::npos ? 0 : to[k];
}

// A run of marks at `i` that closes an emphasis (no word follows it).
std::size_t closing_marks(U32 s, std::size_t i) {
  std::size_t k = i;
  while (k < s.size() && is_mark(s[k])) ++k;
  if (k == i) return 0;
  if (k < s.size() && text::is_alnum(s[k])) return 0;
  return k - i;
}

bool is_label(U32 s) {
  const Patterns& P = patterns();
  // No length bound rules a text out: the cues' white-space runs have none,
  // and "your number one choice for you is" is long already.
  if (!may_label(s)) return false;
  return P.CUE.fullmatch(s).has_value() || P.RANK_LABEL.fullmatch(s).has_value();
}

bool ascii_alnum(char32_t c) { return c < 0x80 && text::is_alnum(c); }

// A letter or digit that no decoration is: ASCII ones and CJK ideographs,
// the code points almost every name begins and ends with.
bool plain(char32_t c) { return c < 0x80 ? text::is_alnum(c) : c >= 0x4E00 && c <= 0x9FFF; }

// Takes the decoration off both ends of `s` once; true when it took any.
bool trim_ends(U32& s) {
  const std::size_t before = s.size();
  s = strip(s);
  // A list marker, but not the digits of a name such as "3.5mm".
  if (auto b = may_bullet(s) ? patterns().BULLET.match(s) : std::nullopt;
      b && b->end < s.size() && !text::is_digit(s[b->end]))
    s = s.substr(b->end);
  while (!s.empty()) {
    char32_t c = s[0];
    // A keycap number such as "1️⃣" is a list marker too.
    if (s.size() > 1 && c < 0x80 && (s[1] == 0xFE0F || s[1] == 0x20E3)) {
      s = s.substr(1);
      continue;
    }
    if (plain(c)) break;
    if (is_ws(c) || is_mark(c) || is_decor(c) || is_dash(c) || LEAD_PUNCT.find(c) != U32::npos ||
        CLOSERS.find(c) != U32::npos || (OPENERS.find(c) != U32::npos && s.find(partner(c, OPENERS, CLOSERS)) == U32::npos))
      s = s.substr(1);
    else
      break;
  }
  while (!s.empty()) {
    char32_t c = s.back();
    if (plain(c)) break;
    if (is_ws(c) || is_mark(c) || is_decor(c) || is_dash(c) || OPENERS.find(c) != U32::npos ||
        (CLOSERS.find(c) != U32::npos && s.find(partner(c, CLOSERS, OPENERS)) == U32::npos)) {
      s = s.substr(0, s.size() - 1);
      continue;
    }
    U32 t = drop_trail(s);
    if (t.size() != s.size()) {
      s = t;
      continue;
    }
    // A bracketed label word at the end: "青岚 Pro X（首选）".
    if (char32_t open = partner(c, CLOSERS, OPENERS)) {
      std::size_t k = s.rfind(open);
      U32 inner = s.substr(k + 1, s.size() - k - 2);
      while (trim_ends(inner)) {
      }
      if (k > 0 && (inner.empty() || is_label(inner))) {
        s = s.substr(0, k);
        continue;
      }
    }
    break;
  }
  return s.size() != before;
}

}  // namespace


namespace {

// The text opens with the ASCII word `w` (lower case) in any case, followed
// by the end or by no letter or digit.
bool opens_word(U32 s, std::string_view w) {
  if (s.size() < w.size()) return false;
  for (std::size_t k = 0; k < w.size(); ++k)
    if (s[k] >= 0x80 || (s[k] | 0x20) != static_cast<char32_t>(w[k])) return false;
  return s.size() == w.size() || !text::is_alnum(s[w.size()]);
}

constexpr std::array<std::string_view, 8> DETERMINERS{"the", "a", "an", "my", "our", "your", "this", "that"};
// 这款 这台 这一款 该款 那款
constexpr std::array<U32, 5> CJK_DETERMINERS{U"\u8fd9\u6b3e", U"\u8fd9\u53f0", U"\u8fd9\u4e00\u6b3e", U"\u8be5\u6b3e",
                                             U"\u90a3\u6b3e"};
// Words that open a qualifier of a cue ("best choice overall", "top pick for
// most people", "top choice in 2024") and never a name.
constexpr std::array<std::string_view, 13> QUALIFIERS{"overall", "for",  "in",   "under", "at",    "among", "on",
                                                      "of",      "with", "when", "if",    "across", "within"};

// Sentence and clause marks: a qualifier label never crosses one.
bool clause_mark(char32_t c) { return U32(U",\uff0c.\u3002;\uff1b!\uff01?\uff1f").find(c) != U32::npos; }

}  // namespace

namespace detail {

bool opens_folded(U32 s, U32 w) {
  if (w.empty() || s.size() < w.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i)
    if ((s[i] < 0x80 ? s[i] | 0x20 : s[i]) != w[i]) return false;
  return w[0] >= 0x80 || s.size() == w.size() || !text::is_alnum(s[w.size()]);
}

std::size_t determiner(U32 s) {
  for (U32 w : CJK_DETERMINERS)
    if (starts_with(s, w)) return w.size() + leading_ws(s.substr(w.size()));
  for (std::string_view w : DETERMINERS)
    if (opens_word(s, w) && s.size() > w.size() && is_ws(s[w.size()])) return w.size() + leading_ws(s.substr(w.size()));
  return 0;
}

namespace {

bool opens_qualifier(U32 s) {
  return std::any_of(QUALIFIERS.begin(), QUALIFIERS.end(), [&](std::string_view w) { return opens_word(s, w); });
}

}  // namespace

// Lower case and a blank after it: names such as "Under …" or "In-Ear …"
// stay names.
bool qualifier_word(U32 s) {
  if (s.empty() || s[0] < U'a' || s[0] > U'z' || !opens_qualifier(s)) return false;
  std::size_t k = 0;
  while (k < s.size() && s[k] < 0x80 && text::is_alnum(s[k])) ++k;
  return k < s.size() && is_ws(s[k]);
}

std::size_t qualifier_label(U32 s) {
  if (s.empty()) return 0;
  std::size_t k = 0;
  if (s[0] == U'\uff08' || s[0] == U'(') {
    // A bracketed qualifier: "首选（大户型）：X".
    std::size_t close = s.find(s[0] == U'(' ? U')' : U'\uff09');
    if (close == U32::npos || close > 24) return 0;
    k = close + 1;
    while (k < s.size() && (is_ws(s[k]) || is_mark(s[k]))) ++k;
    return k < s.size() && (s[k] == U':' || s[k] == U'\uff1a') ? k + 1 : 0;
  }
  // A middle dot or an English qualifier word, then a label colon before
  // any clause mark: "首选·综合表现：X", "Best choice overall: X".
  // An English one may end in "is" instead: "the best choice for bedrooms
  // is X".
  // Capitalised, only "Overall" is sure to be no name ("Under Armour X: …").
  const bool english = opens_qualifier(s) && ((s[0] >= U'a' && s[0] <= U'z') || opens_word(s, "overall"));
  if (s[0] != U'\u00b7' && s[0] != U'\u30fb' && !english) return 0;
  for (k = 1; k < s.size() && k <= 40; ++k) {
    if (s[k] == U':' || s[k] == U'\uff1a') return k + 1;
    if (clause_mark(s[k]) || s[k] == U'\n') return 0;
    if (english && is_ws(s[k]))
      for (std::string_view w : {"is", "would be"})
        if (opens_word(s.substr(k + 1), w) && k + 1 + w.size() < s.size() && is_ws(s[k + 1 + w.size()]))
          return k + 1 + w.size();
  }
  return 0;
}

bool pronoun(U32 s) {
  s = strip(s);
  // 它 它们 它家; 这款 这个 这台 那款 with nothing after them but marks.
  if (starts_with(s, U"\u5b83")) return true;
  auto alone = [](U32 rest) { return std::none_of(rest.begin(), rest.end(), [](char32_t c) { return text::is_alnum(c); }); };
  for (U32 w : {U32(U"\u8fd9\u6b3e"), U32(U"\u8fd9\u4e2a"), U32(U"\u8fd9\u53f0"), U32(U"\u90a3\u6b3e")})
    if (starts_with(s, w) && alone(s.substr(w.size()))) return true;
  for (std::string_view w : {"it", "them", "this one", "that one", "this", "that", "these", "those"})
    if (opens_word(s, w) && alone(s.substr(w.size()))) return true;
  // "this one", "that one" followed by more words still name nothing.
  return opens_word(s, "this one") || opens_word(s, "that one");
}

}  // namespace detail

namespace detail {

U32 skip_opening(U32 v) {
  while (!v.empty()) {
    char32_t c = v[0];
    std::size_t dashes = 0;
    while (dashes < v.size() && is_dash(v[dashes])) ++dashes;
    if (std::size_t m = closing_marks(v, 0)) v = v.substr(m);
    else if (dashes && (dashes == v.size() || is_ws(v[dashes]))) v = v.substr(dashes);
    else if (is_ws(c) || is_decor(c) || CLOSERS.find(c) != U32::npos || c == U':' || c == U'\uff1a') v = v.substr(1);
    else break;
  }
  return v;
}

std::size_t label_lead(U32 s) {
  const Patterns& P = patterns();
  std::size_t k = 0;
  for (int round = 0; round < 2 && k < s.size(); ++round) {
    U32 r = s.substr(k);
    if (!may_label(r)) break;
    auto m = P.CUE.match(r);
    if (!m || m->end == 0) m = P.RANK_LABEL.match(r);
    if (!m || m->end == 0) break;
    // A Latin word that goes on is no label ("top picks").
    if (m->end < r.size() && ascii_alnum(r[m->end - 1]) && ascii_alnum(r[m->end])) break;
    k += m->end;
  }
  // 的是 就是 当属, and the connectives that go on a cue ("首选还是 X",
  // "首选依然是 X"): none of them opens a name.
  for (U32 w : {U32(U"\u7684\u662f"), U32(U"\u5c31\u662f"), U32(U"\u5f53\u5c5e"), U32(U"\u8fd8\u662f"),
                U32(U"\u4f9d\u7136\u662f"), U32(U"\u4ecd\u7136\u662f"), U32(U"\u4ecd\u662f"),
                U32(U"\u4e5f\u662f"), U32(U"\u5f53\u7136\u662f"), U32(U"\u80af\u5b9a\u662f"),
                U32(U"\u65e0\u7591\u662f")})
    if (starts_with(s.substr(k), w)) return k + w.size();
  // "推荐是 X", "推荐为 X"
  if (k > 0 && k < s.size() && (s[k] == U'\u662f' || s[k] == U'\u4e3a')) ++k;
  return k;
}

bool is_decoration(char32_t c) {
  return is_ws(c) || is_mark(c) || is_decor(c) || is_dash(c) || LEAD_PUNCT.find(c) != U32::npos ||
         OPENERS.find(c) != U32::npos;
}

namespace {

thread_local const char32_t* reading_at = nullptr;  // the reading copy in use, if any
thread_local U32 reading_of;                          // the text it was made of

// The end (one past ")") of the link target that opens at `open` ("("), or
// npos: no line feed, at most one level of parentheses, a quoted title
// allowed, bounded in length.
std::size_t target_end(U32 s, std::size_t open) {
  constexpr std::size_t MAX_TARGET = 2048;
  int depth = 0;
  for (std::size_t k = open + 1; k < s.size() && k - open <= MAX_TARGET; ++k) {
    char32_t c = s[k];
    if (c == U'\n') return U32::npos;
    if (c == U'"') {
      std::size_t q = s.substr(0, open + MAX_TARGET).find(U'"', k + 1);
      if (q == U32::npos || s.substr(k, q - k).find(U'\n') != U32::npos) return U32::npos;
      k = q;
    } else if (c == U'(') {
      if (++depth > 1) return U32::npos;
    } else if (c == U')') {
      if (depth-- == 0) return k + 1;
    }
  }
  return U32::npos;
}

}  // namespace

bool read_links(U32 body, std::u32string& out) {
  constexpr std::size_t MAX_TEXT = 256;  // code points of a link's text
  std::size_t at = body.find(U"](");
  if (at == U32::npos) return false;
  bool any = false;
  for (; at != U32::npos; at = body.find(U"](", at + 1)) {
    // The "[" that opens the text: on the same line, with no bracket between.
    std::size_t open = at, floor = at > MAX_TEXT ? at - MAX_TEXT : 0;
    while (open > floor && body[open - 1] != U'[' && body[open - 1] != U']' && body[open - 1] != U'\n') --open;
    if (open == 0 || body[open - 1] != U'[') continue;
    std::size_t end = target_end(body, at + 1);
    if (end == U32::npos) continue;
    if (!any) out.assign(body);
    any = true;
    std::size_t from = open - 1;
    if (from > 0 && body[from - 1] == U'!') --from;  // an image: its text reads the same way
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(from), out.begin() + static_cast<std::ptrdiff_t>(open), U' ');
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(end), U' ');
    at = end - 1;
  }
  return any;
}

namespace {

bool ascii_letter(char32_t c) { return c < 0x80 && (c | 0x20) >= U'a' && (c | 0x20) <= U'z'; }

// The end (one past ">") of an HTML tag that opens at `at` ("<b>", "</b>",
// "<br/>", "<span class=…>"), or npos; `br` tells a line break.
std::size_t tag_end(U32 s, std::size_t at, bool& br) {
  constexpr std::size_t MAX_TAG = 256;
  std::size_t k = at + 1;
  if (k < s.size() && s[k] == U'/') ++k;
  std::size_t name = k;
  while (k < s.size() && k - at <= MAX_TAG && (ascii_letter(s[k]) || (k > name && text::is_digit(s[k])))) ++k;
  if (k == name) return U32::npos;
  br = k - name == 2 && (s[name] | 0x20) == U'b' && (s[name + 1] | 0x20) == U'r';
  if (k < s.size() && s[k] == U'>') return k + 1;
  if (k >= s.size() || !(is_ws(s[k]) || s[k] == U'/')) return U32::npos;
  for (; k < s.size() && k - at <= MAX_TAG; ++k) {
    if (s[k] == U'>') return k + 1;
    if (s[k] == U'<' || s[k] == U'\n') return U32::npos;
  }
  return U32::npos;
}

// The end of a citation mark at `at`: "【3†source】", "【12】", "[^1^]",
// "[^1]", and "[1]" written onto the text before it; npos for none.
std::size_t citation_end(U32 s, std::size_t at) {
  constexpr std::size_t MAX_MARK = 64;
  if (s[at] == U'\u3010') {
    bool dagger = false, digits = true;
    for (std::size_t k = at + 1; k < s.size() && k - at <= MAX_MARK; ++k) {
      if (s[k] == U'\u3011') return (dagger || digits) && k > at + 1 ? k + 1 : U32::npos;
      if (s[k] == U'\n') return U32::npos;
      dagger = dagger || s[k] == U'\u2020';
      digits = digits && text::is_digit(s[k]);
    }
    return U32::npos;
  }
  std::size_t k = at + 1;
  const bool caret = k < s.size() && s[k] == U'^';
  if (caret) ++k;
  else if (at == 0 || is_ws(s[at - 1])) return U32::npos;
  std::size_t digits = k;
  while (k < s.size() && k - at <= 8 && text::is_digit(s[k])) ++k;
  if (k == digits) return U32::npos;
  if (caret && k < s.size() && s[k] == U'^') ++k;
  return k < s.size() && s[k] == U']' ? k + 1 : U32::npos;
}

}  // namespace

bool read_marks(U32 body, std::u32string& out, bool copied) {
  if (body.empty()) return copied;
  // Most answers hold none of the three openers, and those that do hold
  // few: the library's wide-character search finds each next one far
  // faster than a test of every code point.
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  const auto* wide = reinterpret_cast<const wchar_t*>(body.data());
  auto next = [&](char32_t c, std::size_t from) {
    if (from >= body.size()) return U32::npos;
    const wchar_t* p = std::wmemchr(wide + from, static_cast<wchar_t>(c), body.size() - from);
    return p ? static_cast<std::size_t>(p - wide) : U32::npos;
  };
  std::size_t tag = next(U'<', 0), square = next(U'[', 0), lenticular = next(U'\u3010', 0);
  // The marks found; `out` is written only after the scan, since `body`
  // may be `out` itself.
  struct Mark {
    std::size_t at, end;
    bool br;
  };
  std::vector<Mark> marks;
  for (std::size_t at = std::min({tag, square, lenticular}); at != U32::npos;
       at = std::min({tag, square, lenticular})) {
    bool br = false;
    std::size_t end = body[at] == U'<' ? tag_end(body, at, br) : citation_end(body, at);
    std::size_t from = at + 1;
    if (end != U32::npos) {
      marks.push_back({at, end, br});
      from = end;
    }
    if (tag < from) tag = next(U'<', from);
    if (square < from) square = next(U'[', from);
    if (lenticular < from) lenticular = next(U'\u3010', from);
  }
  if (marks.empty()) return copied;
  if (!copied) out.assign(body);
  for (const Mark& m : marks) {
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(m.at), out.begin() + static_cast<std::ptrdiff_t>(m.end), U' ');
    if (m.br) out[m.at] = U'\n';
  }
  return true;
}

Reading::Reading(U32 body) : text(body), saved_at(reading_at), saved_of(reading_of) {
  bool linked = read_links(body, copy);
  // Marks are read in the copy that links left (offsets are those of the
  // answer in both).
  if (read_marks(linked ? U32(copy) : body, copy, linked)) linked = true;
  if (!linked) return;
  reading_at = copy.data();
  reading_of = body;
  text = copy;
}

Reading::~Reading() {
  reading_at = saved_at;
  reading_of = saved_of;
}

U32 shown(U32 v) {
  if (!reading_at || v.data() < reading_at || v.data() + v.size() > reading_at + reading_of.size()) return v;
  return reading_of.substr(static_cast<std::size_t>(v.data() - reading_at), v.size());
}

}  // namespace detail

std::u32string_view _bare(std::u32string_view name) {
  U32 s = name;
  // Most names open and close with a letter or digit, open with no list
  // marker and hold no mark.
  if (!s.empty() && plain(s.front()) && plain(s.back()) && !may_bullet(s) &&
      std::none_of(s.begin(), s.end(), [](char32_t c) { return is_mark(c) || is_decor(c); }))
    return s;
  while (trim_ends(s)) {
  }
  // A mark or pictograph left inside ends the name: the name stays one
  // piece of the answer, and its first part is the one a reader takes.
  for (std::size_t i = 1; i < s.size(); ++i) {
    char32_t c = s[i];
    bool cut = is_decor(c) || c == U'*' || c == U'`' || ((c == U'_' || c == U'~') && i + 1 < s.size() && s[i + 1] == c);
    if (cut) {
      s = s.substr(0, i);
      while (trim_ends(s)) {
      }
      break;
    }
  }
  return s;
}

std::string _bare(std::string_view name) {
  std::u32string s = u32(name);
  return utf8(_bare(U32(s)));
}

std::u32string_view _subject(std::u32string_view s) {
  U32 v = s;
  // A label word names nothing: "**首选**：X" names X. Three rounds at most
  // ("首选：推荐：X" is not written).
  for (int round = 0; round < 3; ++round) {
    v = skip_opening(v);
    // An article or possessive before a marked name goes with the marks
    // ("the **X**", "our `X`", "这款**X**").
    if (std::size_t d = determiner(v); d > 0 && d < v.size() && (is_mark(v[d]) || v[d] == U'[' || v[d] == U'\u300c'))
      v = v.substr(d);
    U32 name = _bare(_noun(v));
    if (name.empty()) return name;
    if (is_label(name)) {
      v = v.substr(offset_in(v, name) + name.size());
      continue;
    }
    // Label words before a name ("首选青岚 Pro X") go too, and so does a
    // qualifier of theirs that a label colon closes ("Best choice overall:
    // X", "首选（大户型）：X").
    std::size_t lead = label_lead(name);
    if (lead == 0 || lead >= name.size()) return name;
    U32 rest = skip_opening(v.substr(offset_in(v, name) + lead));
    if (std::size_t q = qualifier_label(rest)) v = rest.substr(q);
    else v = name.substr(lead);
  }
  return {};
}

std::string _subject(std::string_view s) {
  std::u32string v = u32(s);
  return utf8(_subject(U32(v)));
}

bool _label_word(std::u32string_view s) {
  U32 v = s;
  while (trim_ends(v)) {
  }
  return is_label(v);
}

namespace {

// A text that opens by telling the reader not to buy ("别买", "不要买",
// "慎入"): a verdict on the product before it, never a name itself.
bool warning(U32 name) {
  static constexpr std::u32string_view WARNINGS[] = {U"\u522b\u4e70", U"\u522b\u9009", U"\u522b\u5165", U"\u4e0d\u8981\u4e70",
                                                     U"\u4e0d\u8981\u9009", U"\u614e\u4e70", U"\u614e\u5165"};
  return std::any_of(std::begin(WARNINGS), std::end(WARNINGS), [&](std::u32string_view w) { return starts_with(name, w); });
}

}  // namespace

bool _kept(std::u32string_view name) { return _plausible(name) && !is_label(name) && !warning(name); }

// ------------------------------------------------------------- _cells --

std::vector<Cell> _cells(std::u32string_view line) {
  std::vector<Cell> out;
  U32 text = rstrip_chars(line, U"\r\n");
  std::size_t start = leading_ws(text);
  std::size_t end = rstrip(text).size();
  if (start >= end || text.substr(start, end - start).find(U'|') == U32::npos) return out;
  if (text[start] == U'|') ++start;
  if (end > start && text[end - 1] == U'|') --end;
  // The separators (CELL_PIPE: a pipe without a backslash before it) lie
  // between `start` and `end`; the code point before `start` still counts
  // as the one before a pipe. Found by hand: one call of the engine per
  // cell cost more than the rest of the row.
  std::size_t begin = start;
  for (std::size_t k = start; k < end; ++k) {
    if (text[k] != U'|' || (k > 0 && text[k - 1] == U'\\')) continue;
    out.push_back({text.substr(begin, k - begin), static_cast<std::int64_t>(begin)});
    begin = k + 1;
  }
  out.push_back({text.substr(begin, end - begin), static_cast<std::int64_t>(begin)});
  return out;
}

}  // namespace tav::positions
