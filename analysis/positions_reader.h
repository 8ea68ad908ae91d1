// The pieces that the name reader's files share: the bounds of a name, the
// tokens of the shape grammar and the word boundaries they are cut at. Used
// by analysis/positions_names.cpp (the shape of a name), positions_brands.cpp
// (a catalogued brand and what follows it) and positions_accept.cpp (what a
// reader takes for a name in a longer text) only.
#pragma once
#include <unicode/uchar.h>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "base/text.h"

namespace tav::positions::detail {

// The longest name, in code points and in tokens, and the longest Chinese
// word of one: product names are short; a longer run is a phrase.
inline constexpr std::size_t NAME_SPAN = 48;
inline constexpr std::size_t NAME_TOKENS = 8;
// A name with a number or a code in it may be longer: it spells out the
// product ("Dymatize ISO100 Hydrolyzed Whey Protein Isolate Powder").
inline constexpr std::size_t CODED_NAME_SPAN = 64;
inline constexpr std::size_t HAN_WORD = 6;
// The longest run of Chinese kind and feature words after a catalogued
// brand ("双边电动款", "不锈钢真空保温杯"): they name no product of their own,
// so they may run longer than a word of a name.
inline constexpr std::size_t BRAND_KIND_WORD = 12;
// The longest edition or bundle word that closes a name.
inline constexpr std::size_t EDITION_WORD = 8;
// The longest catalogued brand as written, in code points.
inline constexpr std::size_t BRAND_SPAN = 24;
// The longest aside in brackets after a brand ("（美国品牌）", "(Korea)",
// "（美国老牌，卫浴三巨头之一）"), commas included, in code points and in words.
inline constexpr std::size_t ASIDE_SPAN = 40;
inline constexpr std::size_t ASIDE_WORDS = 6;
// The fewest capitalised common words that make a title a name.
inline constexpr std::size_t LONG_TITLE = 4;
// The longest run of a name of Chinese characters alone ("明前特级狮峰龙井").
inline constexpr std::size_t CJK_NAME = 8;
// The lead that may stand between a cue and its name ("其实是",
// "排名第一的", "would have to be the"): at most this many code points and
// words.
inline constexpr std::size_t LEAD_SPAN = 24;
inline constexpr std::size_t LEAD_WORDS = 5;
// The pieces one name may have tried (a catalogue look-up counts eight):
// a refused text costs a bounded amount of work, however it is built.
inline constexpr int PIECE_BUDGET = 192;

inline bool han(char32_t c) {
  if (c < 0x2E80) return false;
  // The unified ideographs and their first extension, nearly every Chinese
  // character written, need no look-up.
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return true;
  return c == 0x3005 || c == 0x3007 || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC);
}

// The Chinese function characters (particles, copulas, conjunctions,
// negations, demonstratives): a brand or series word holds none of them.
inline constexpr U32 FUNCTION_HAN =
    U"\u7684\u5730\u5f97\u662f\u975e\u4e86\u7740\u8fc7\u6216\u548c\u4e0e\u53ca\u4e8e\u628a\u5c06\u88ab\u5c31\u4e5f"
    U"\u90fd\u8fd8\u5f88\u6700\u66f4\u5417\u5462\u5427\u554a\u4e0d\u6ca1\u5728\u8fd9\u90a3\u8be5\u6b64\u5176\u4ee5";

// Joiners inside a Latin token ("WH-1000XM5", "monday.com", "Editor's",
// "AT&T", "Disney+", "Pro™").
inline constexpr U32 INNER = U"-.+&'\u2019\u00ae\u2122";

// Code: letters and digits led by a letter ("N7", "WH-1000XM5"), or an id
// in small letters joined by hyphens ("qwen-turbo"); Measure: led by a digit
// ("7000Pa", "2.2L", "8a"); Number: digits only; Word: a word with a capital
// or of a script without case; Common: such a word that the dictionary holds
// in small letters ("Photos", "Mini"); Acronym: two to four capitals alone
// ("OLED", "IPS"), a technology as often as a brand.
// Joiner: "&", a small "x" or "of" standing alone, which joins the words on
// either side into one name ("Free & Clean", "Nest x Yale", "Elements of
// AI").
enum class Tok { Code, Measure, Number, Word, Common, Acronym, Lower, Han, Joiner, Bad };

struct Token {
  Tok kind;
  bool spaced;  // white space stands before it
  U32 run;      // its text
};

// The kind of one run of letters, digits and joiners.
Tok latin_kind(U32 run);

// The 不 at `i` of a Chinese run opens a negation word of the cue's
// vocabulary ("不建议", "不要", "不是", "并不"); elsewhere it opens a feature
// word ("不伤发", "不织布", "不含乳糖", "不跑绒").
inline bool negating_bu(U32 run, std::size_t i) {
  if (i > 0 && run[i - 1] == U'\u5e76') return true;  // 并不
  return i + 1 < run.size() &&
         U32(U"\u5efa\u8981\u5fc5\u63a8\u5b9c\u5e94\u628a\u5c06\u80fd\u662f\u4f5c\u505a\u5f53").find(run[i + 1]) != U32::npos;
}

// Calls `visit` with each token of `name` in order until it returns false;
// false when it did. A Chinese run longer than `han_word` is no token.
// `features`: the run follows a catalogued brand, where 不 is a negation only
// in the cue's negation words.
template <class Visit>
bool each_token(U32 name, Visit visit, std::size_t han_word = HAN_WORD, bool features = false) {
  std::size_t k = 0;
  bool spaced = false;
  while (k < name.size()) {
    if (is_ws(name[k])) {
      spaced = true;
      ++k;
      continue;
    }
    std::size_t e = k;
    const bool h = han(name[k]);
    while (e < name.size() && !is_ws(name[e]) && han(name[e]) == h) ++e;
    U32 run = name.substr(k, e - k);
    Tok kind = Tok::Han;
    // 和 beside a single character is part of a word with it ("万和",
    // "调和油"), not "and".
    auto function = [&run, features](std::size_t i) {
      if (FUNCTION_HAN.find(run[i]) == U32::npos) return false;
      // 不 of a material or feature word ("不锈钢", "不粘锅") negates nothing.
      if (run[i] == U'\u4e0d' && i + 1 < run.size() && U32(U"\u9508\u7c98\u6cbe").find(run[i + 1]) != U32::npos) return false;
      if (features && run[i] == U'\u4e0d' && !negating_bu(run, i)) return false;
      return !(run[i] == U'\u548c' && (run.size() == 2 || (i >= 1 && (i == 1 || i + 2 == run.size()))));
    };
    bool has_function = false;
    for (std::size_t i = 0; h && i < run.size() && !has_function; ++i) has_function = function(i);
    if (!h) kind = run == U"&" || run == U"x" || run == U"of" ? Tok::Joiner : latin_kind(run);
    else if (run.size() > han_word || has_function)
      kind = Tok::Bad;
    if (!visit(Token{kind, spaced, run})) return false;
    spaced = false;
    k = e;
  }
  return true;
}


// The separators that part a label from the name it labels ("Editor's
// Choice: X", "TOP 1 · X").
inline constexpr U32 LABEL_MARKS = U":\uff1a\u00b7\u30fb|\uff5c";

// Where a word may begin or end: at white space, at a Chinese character,
// and where letters and digits meet a mark.
inline bool boundary_at(U32 s, std::size_t k) {
  if (k == 0 || k >= s.size()) return true;
  if (is_ws(s[k]) || is_ws(s[k - 1]) || han(s[k]) || han(s[k - 1])) return true;
  if (text::is_alnum(s[k]) == text::is_alnum(s[k - 1])) return false;
  // A joiner between letters or digits joins them ("2.2L", "WH-1000").
  auto joins = [&](std::size_t j) {
    return j > 0 && j + 1 < s.size() && INNER.find(s[j]) != U32::npos && text::is_alnum(s[j - 1]) && text::is_alnum(s[j + 1]);
  };
  return !joins(k) && !joins(k - 1);
}


inline std::size_t words_in(U32 s) {
  std::size_t n = 0;
  bool in = false;
  for (char32_t c : s) {
    if (!is_ws(c) && !in) ++n;
    in = !is_ws(c);
  }
  return n;
}


// The first code point of the name key of a text that opens with `c`, for
// the code points names open with: letters in either case and width, digits
// and Chinese characters.
inline char32_t folded(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}


inline bool resolved(const Resolution& r) { return (r.entity && *r.entity != 0); }


// A piece that may be a name opens with a letter or digit and closes with
// one or with a mark that closes names ("Disney+", "Pro™").
inline bool name_ends(U32 piece) {
  if (piece.empty() || !text::is_alnum(piece.front())) return false;
  char32_t c = piece.back();
  return text::is_alnum(c) || c == U'+' || c == U'\u00ae' || c == U'\u2122';
}


// The brand and model readers the acceptor calls (positions_brands.cpp), and
// the small grammar words both use (positions_names.cpp).
bool brand_words(U32 name);
std::size_t possessive(U32 s);
bool capitals(U32 word);
bool han_kind(U32 rest);
bool kind_noun(U32 rest);
bool closing_rest(U32 rest, bool complete);
bool product_mark(U32 after);
Accepted model_after(U32 part, std::int64_t brand, bool possessed);
Accepted under_brand(U32 name, const Catalog& cat, const Resolution& whole, int& budget);
// After an article or a measure: the catalogued brand `brand` that `name`
// opens with, then up to four words of its kind in small letters or joined
// by hyphens, a kind noun and what comes with it ("an Omron upper-arm
// automatic blood pressure monitor", "a Frigidaire 50-pint dehumidifier
// with a built-in pump"): the brand. Not ok: none.
Accepted brand_of_kind(U32 name, const Catalog& cat, std::int64_t brand);
// After an article or a measure: the catalogued brand `brand` that `name`
// opens with, then a run of Chinese kind and feature words longer than a
// word of a name (more than HAN_WORD, at most BRAND_KIND_WORD code points,
// 不 only of a feature): the brand. Not ok: none.
Accepted brand_of_han_kind(U32 name, const Catalog& cat, std::int64_t brand);
bool latin_mark(U32 after);
bool cjk_possessive(U32 name);

}  // namespace tav::positions::detail
