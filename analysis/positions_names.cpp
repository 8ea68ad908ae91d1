// The names a reader takes for products. A name that the scans keep (a first
// choice, a list entry, a table row) is either a catalogued name, found by
// the catalogue inside the text (a short lead before it dropped), or a name
// of product shape: brand words and model codes, a Chinese brand or series
// word joined to them, and nothing else. Whatever else the text holds makes
// it no name; the caller refuses it rather than keep what is left of it.
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_map>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"

namespace tav::positions {

using namespace detail;

namespace {

// The longest name, in code points and in tokens, and the longest Chinese
// word of one: product names are short; a longer run is a phrase.
constexpr std::size_t NAME_SPAN = 48;
constexpr std::size_t NAME_TOKENS = 8;
// A name with a number or a code in it may be longer: it spells out the
// product ("Dymatize ISO100 Hydrolyzed Whey Protein Isolate Powder").
constexpr std::size_t CODED_NAME_SPAN = 64;
constexpr std::size_t HAN_WORD = 6;
// The longest edition or bundle word that closes a name.
constexpr std::size_t EDITION_WORD = 8;
// The longest catalogued brand as written, in code points.
constexpr std::size_t BRAND_SPAN = 24;
// The longest aside in brackets after a brand ("（美国品牌）", "(Korea)"), in
// code points and in words.
constexpr std::size_t ASIDE_SPAN = 16;
constexpr std::size_t ASIDE_WORDS = 3;
// The fewest capitalised common words that make a title a name.
constexpr std::size_t LONG_TITLE = 4;
// The longest run of a name of Chinese characters alone ("明前特级狮峰龙井").
constexpr std::size_t CJK_NAME = 8;
// The lead that may stand between a cue and its name ("其实是",
// "排名第一的", "would have to be the"): at most this many code points and
// words.
constexpr std::size_t LEAD_SPAN = 24;
constexpr std::size_t LEAD_WORDS = 5;
// The pieces one name may have tried (a catalogue look-up counts eight):
// a refused text costs a bounded amount of work, however it is built.
constexpr int PIECE_BUDGET = 192;

bool han(char32_t c) {
  if (c < 0x2E80) return false;
  // The unified ideographs and their first extension, nearly every Chinese
  // character written, need no look-up.
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return true;
  return c == 0x3005 || c == 0x3007 || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC);
}

// The Chinese function characters (particles, copulas, conjunctions,
// negations, demonstratives): a brand or series word holds none of them.
constexpr U32 FUNCTION_HAN =
    U"\u7684\u5730\u5f97\u662f\u975e\u4e86\u7740\u8fc7\u6216\u548c\u4e0e\u53ca\u4e8e\u628a\u5c06\u88ab\u5c31\u4e5f"
    U"\u90fd\u8fd8\u5f88\u6700\u66f4\u5417\u5462\u5427\u554a\u4e0d\u6ca1\u5728\u8fd9\u90a3\u8be5\u6b64\u5176\u4ee5";

// Joiners inside a Latin token ("WH-1000XM5", "monday.com", "Editor's",
// "AT&T", "Disney+", "Pro™").
constexpr U32 INNER = U"-.+&'\u2019\u00ae\u2122";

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

}  // namespace

}  // namespace tav::positions

namespace tav::positions::detail {
std::string joined_blanks(std::string_view text);
}  // namespace tav::positions::detail

namespace tav::analysis {

namespace {

// The words of one generated table: a sorted text of words in small
// letters, each closed by a line feed, indexed once.
std::vector<std::string_view> word_table(const char* all_words, std::size_t size) {
  std::vector<std::string_view> out;
  std::string_view all(all_words, size);
  out.reserve(all.size() / 8);
  for (std::size_t k = 0; k < all.size();) {
    std::size_t e = all.find('\n', k);
    if (e == std::string_view::npos) e = all.size();
    if (e > k) out.push_back(all.substr(k, e - k));
    k = e + 1;
  }
  return out;
}

bool in_table(const std::vector<std::string_view>& words, std::u32string_view word) {
  constexpr std::size_t LONGEST = 32;
  if (word.empty() || word.size() > LONGEST) return false;
  char folded[LONGEST];
  for (std::size_t k = 0; k < word.size(); ++k) {
    char32_t c = word[k];
    if (c >= 0x80 || (c | 0x20) < U'a' || (c | 0x20) > U'z') return false;
    folded[k] = static_cast<char>(c | 0x20);
  }
  return std::binary_search(words.begin(), words.end(), std::string_view(folded, word.size()));
}

}  // namespace

bool common_word(std::u32string_view word) {
  static const std::vector<std::string_view> words = word_table(positions::detail::COMMON_WORDS, positions::detail::COMMON_WORDS_SIZE);
  return in_table(words, word);
}

std::string joined_blanks(std::string_view text) { return positions::detail::joined_blanks(text); }

}  // namespace tav::analysis

namespace tav::positions {

using namespace detail;

namespace {

// A word in small letters joined by hyphens is an id when one of its parts
// is no word of the dictionary ("qwen-turbo", not "top-rated").
bool lower_id(U32 run) {
  if (run.find(U'-') == U32::npos) return false;
  for (std::size_t k = 0; k < run.size();) {
    std::size_t e = run.find(U'-', k);
    if (e == U32::npos) e = run.size();
    if (!common_word(run.substr(k, e - k))) return true;
    k = e + 1;
  }
  return false;
}

// One run of a name: a Chinese run, or a run of letters, digits and
// joiners.
Tok latin_kind(U32 run) {
  // A short title or abbreviation closed by its period ("Dr. Elsey's",
  // "Inkwell & Co. Heritage") and initials ("J.A.", "R.U.N.") are words of
  // the name.
  if (run.size() >= 3 && run.back() == U'.') {
    for (U32 title : {U32(U"Dr."), U32(U"Mr."), U32(U"Mrs."), U32(U"Ms."), U32(U"St."), U32(U"No."), U32(U"Jr."), U32(U"Sr."), U32(U"Co.")})
      if (run == title) return Tok::Word;
  }
  if (run.size() >= 4 && run.size() % 2 == 0 && run.back() == U'.') {
    bool initials = true;
    for (std::size_t k = 0; k < run.size() && initials; k += 2) initials = run[k] >= U'A' && run[k] <= U'Z' && run[k + 1] == U'.';
    if (initials) return Tok::Word;
  }
  // A decade after an apostrophe ("'50s") is a measure of the name.
  if (run.size() >= 3 && (run[0] == U'\'' || run[0] == U'\u2019')) {
    std::size_t k = 1;
    while (k < run.size() && run[k] >= U'0' && run[k] <= U'9') ++k;
    if (k >= 3 && (k == run.size() || (k + 1 == run.size() && run[k] == U's'))) return Tok::Measure;
  }
  bool digit = false, letter = false, upper = false, cased_lower = false, dot = false;
  for (std::size_t k = 0; k < run.size(); ++k) {
    char32_t c = run[k];
    // A per cent sign closes the digits before it ("100%").
    if (c == U'%' && k + 1 == run.size() && k > 0 && run[k - 1] < 0x80 && run[k - 1] >= U'0' && run[k - 1] <= U'9') {
      if (!letter) return Tok::Measure;
      continue;
    }
    // Letters and digits of ASCII, the most of every name, need no look-up.
    const bool ascii_letter = c < 0x80 && (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
    if (ascii_letter) {
      letter = true;
      if (c <= U'Z') upper = true;
      else cased_lower = true;
    } else if (c < 0x80 ? c >= U'0' && c <= U'9' : text::is_digit(c)) {
      digit = true;
    } else if (c >= 0x80 && u_isalpha(static_cast<UChar32>(c))) {
      letter = true;
      if (u_isupper(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c))) upper = true;
      else if (u_islower(static_cast<UChar32>(c))) cased_lower = true;
      else upper = true;  // a letter of a script without case
    } else if (c == U':' && k > 0 && k + 1 < run.size() && run[k - 1] >= U'0' && run[k - 1] <= U'9' && run[k + 1] >= U'0' &&
               run[k + 1] <= U'9') {
      // A ratio ("1:1:1") is one number.
    } else if (INNER.find(c) != U32::npos) {
      // A joiner opens no token; "+", "®" and "™" may close one.
      if (k == 0) return Tok::Bad;
      if (k + 1 == run.size() && c != U'+' && c != U'\u00ae' && c != U'\u2122') return Tok::Bad;
      dot = dot || (c == U'.' && k + 1 < run.size() && u_isalpha(static_cast<UChar32>(run[k + 1])));
    } else {
      return Tok::Bad;
    }
  }
  if (!letter) return digit ? Tok::Number : Tok::Bad;
  // A rating is no name ("PA++++", "A++").
  if (run.find(U"++") != U32::npos) return Tok::Bad;
  if (digit) return text::is_digit(run[0]) ? Tok::Measure : Tok::Code;
  // An all-small word is a word of the sentence, unless it is an address
  // ("monday.com") or an id ("qwen-turbo").
  if (!upper && cased_lower && !dot) return lower_id(run) ? Tok::Code : Tok::Lower;
  if (common_word(run)) return Tok::Common;
  if (!cased_lower && run.size() >= 2 && run.size() <= 4 &&
      std::all_of(run.begin(), run.end(), [](char32_t c) { return c >= U'A' && c <= U'Z'; }))
    return Tok::Acronym;
  return Tok::Word;
}

// Calls `visit` with each token of `name` in order until it returns false;
// false when it did. A Chinese run longer than `han_word` is no token.
template <class Visit>
bool each_token(U32 name, Visit visit, std::size_t han_word = HAN_WORD) {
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
    auto function = [&run](std::size_t i) {
      if (FUNCTION_HAN.find(run[i]) == U32::npos) return false;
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

// Where a word may begin or end: at white space, at a Chinese character,
// and where letters and digits meet a mark.
bool boundary_at(U32 s, std::size_t k) {
  if (k == 0 || k >= s.size()) return true;
  if (is_ws(s[k]) || is_ws(s[k - 1]) || han(s[k]) || han(s[k - 1])) return true;
  if (text::is_alnum(s[k]) == text::is_alnum(s[k - 1])) return false;
  // A joiner between letters or digits joins them ("2.2L", "WH-1000").
  auto joins = [&](std::size_t j) {
    return j > 0 && j + 1 < s.size() && INNER.find(s[j]) != U32::npos && text::is_alnum(s[j - 1]) && text::is_alnum(s[j + 1]);
  };
  return !joins(k) && !joins(k - 1);
}

std::size_t words_in(U32 s) {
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
char32_t folded(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 0x20 : c;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool resolved(const Resolution& r) { return (r.entity && *r.entity != 0); }

// A piece that may be a name opens with a letter or digit and closes with
// one or with a mark that closes names ("Disney+", "Pro™").
bool name_ends(U32 piece) {
  if (piece.empty() || !text::is_alnum(piece.front())) return false;
  char32_t c = piece.back();
  return text::is_alnum(c) || c == U'+' || c == U'\u00ae' || c == U'\u2122';
}

// The separators that part a label from the name it labels ("Editor's
// Choice: X", "TOP 1 · X").
constexpr U32 LABEL_MARKS = U":\uff1a\u00b7\u30fb|\uff5c";

}  // namespace

namespace detail {

std::string joined_blanks(std::string_view text) {
  auto latin = [](char32_t c) {
    return c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0
                    : (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
  };
  // Most names hold no blank beside a Chinese character: the text is read
  // in place, and copied only when a blank goes.
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', at + 1)) {
    if (at == 0 || at + 1 >= text.size()) continue;
    const auto byte_before = static_cast<unsigned char>(text[at - 1]), byte_after = static_cast<unsigned char>(text[at + 1]);
    // A Chinese character is never ASCII: one side at least is not.
    if (byte_before < 0x80 && byte_after < 0x80) continue;
    if ((byte_before < 0x80 && !std::isalnum(byte_before)) || (byte_after < 0x80 && !std::isalnum(byte_after))) continue;
    std::size_t b = at - 1;
    while (b > 0 && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
    std::size_t len = 0;
    const char32_t before = text::decode_one(text, b, len);
    const char32_t after = text::decode_one(text, at + 1, len);
    if (!((han(before) && latin(after)) || (latin(before) && han(after)))) continue;
    out.append(text, from, at - from);
    from = at + 1;
  }
  if (from == 0) return {};
  out.append(text, from, std::string_view::npos);
  return out;
}

}  // namespace detail

namespace detail {

std::size_t choice_word(U32 rest) {
  const std::size_t ws = leading_ws(rest);
  rest = rest.substr(ws);
  for (U32 w : {U32(U"\u8fd8\u662f"), U32(U"\u6216\u8005"), U32(U"\u6216")})
    if (starts_with(rest, w)) return ws + w.size();
  for (std::string_view w : {"versus", "vs.", "vs", "or"}) {
    if (rest.size() < w.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < w.size() && same; ++k) same = rest[k] < 0x80 && (rest[k] | 0x20) == static_cast<char32_t>(w[k]);
    if (same && (rest.size() == w.size() || !text::is_alnum(rest[w.size()]))) return ws + w.size();
  }
  return 0;
}

// A catalogued brand and words after it: no function word and no word of
// the sentence among them ("Jabra 并列推荐", not "佳能的 EOS R6").
bool brand_words(U32 name) {
  return each_token(name, [](const Token& t) { return t.kind != Tok::Bad && t.kind != Tok::Lower; });
}

// The length of a possessive that `s` opens with: 的, after at most one
// other Chinese character ("家的"); 0 for none.
std::size_t possessive(U32 s) {
  constexpr char32_t OF = U'\u7684';
  if (!s.empty() && s[0] == OF) return 1;
  if (s.size() > 1 && han(s[0]) && s[0] != OF && s[1] == OF) return 2;
  return 0;
}

// A word of two or more capitals and nothing else ("ONE").
bool capitals(U32 word) {
  return word.size() >= 2 && std::all_of(word.begin(), word.end(), [](char32_t c) { return c >= U'A' && c <= U'Z'; });
}

// Chinese kind or edition words alone, after a name ("智能钢琴", "数字版").
bool han_kind(U32 rest) {
  rest = strip(rest);
  return !rest.empty() && rest.size() <= EDITION_WORD &&
         std::all_of(rest.begin(), rest.end(), [](char32_t c) { return han(c) && FUNCTION_HAN.find(c) == U32::npos; });
}

// What may follow a name that was found inside a longer text: nothing, a
// mark that closes it, a short edition or bundle word ("数字版",
// "带屏遥控器套装", or the closing word of a frame, "非 X 莫属"), what comes
// with it ("with the Marker Plus"), or, after a catalogued model
// (`complete`), the sentence in small letters. Any other word
// continues the phrase ("CADR 400 以上的机型", "a purifier with a true HEPA
// filter"): the text names a criterion, not the product.
bool closing_rest(U32 rest, bool complete) {
  rest = strip(rest);
  // Nothing, or a mark that closes the name ("X——它的…", "X（…）"); not a
  // "+", which goes on with more of it ("PA++++", "Rice + Probiotics").
  if (rest.empty()) return true;
  if (!text::is_alnum(rest[0])) return rest[0] != U'+';
  if (han_kind(rest)) return true;
  // "X with the Y": an accessory that comes with the product.
  if (rest.size() > 5 && rest.substr(0, 4) == U"with" && is_ws(rest[4])) {
    U32 other = lstrip(rest.substr(5));
    other = lstrip(other.substr(determiner(other)));
    return _shaped(other);
  }
  // A catalogued model is a whole name: the sentence goes on in small
  // letters after it ("the G PRO X SUPERLIGHT 2 since its shape …").
  return complete && rest[0] < 0x80 && rest[0] >= U'a' && rest[0] <= U'z';
}

}  // namespace detail

bool _shaped(std::u32string_view name) {
  name = strip(name);
  if (name.empty() || name.size() > CODED_NAME_SPAN) return false;
  if (name.size() > NAME_SPAN && std::none_of(name.begin(), name.end(), [](char32_t c) { return c < 0x80 && c >= U'0' && c <= U'9'; }))
    return false;
  // A name of Chinese characters alone is a name ("北辰", "阿里云盘"), up to
  // the length of a written-out product name, without function characters.
  if (std::all_of(name.begin(), name.end(), [](char32_t c) { return han(c) || is_ws(c); }))
    return each_token(name, [](const Token& t) { return t.kind == Tok::Han; }, CJK_NAME);
  // A brand word or a model code anchors the name; so does a number after
  // a Chinese brand word ("小米14"). A measure ("7000Pa") anchors nothing.
  // Whether capitalised words of the dictionary and acronyms name a product
  // is for their place to say (no_product).
  bool anchor = false, han_word = false, number = false, seen_latin = false;
  // A joiner stands between two words of the name: one before it, one
  // after it; "of" between words, not after a model code ("Q5 of Nordvik").
  bool worded = false, joined = false, coded = false;
  std::size_t count = 0;
  const bool clean = each_token(name, [&](const Token& t) {
    if (++count > NAME_TOKENS) return false;
    const bool word = t.kind == Tok::Code || t.kind == Tok::Word || t.kind == Tok::Common || t.kind == Tok::Acronym;
    if (t.kind == Tok::Joiner) {
      if (!worded || !t.spaced || (coded && t.run == U"of")) return false;
      joined = true;
      worded = false;
      return true;
    }
    if (joined && !word) return false;
    joined = false;
    worded = word;
    coded = t.kind == Tok::Code;
    switch (t.kind) {
      case Tok::Bad:
      case Tok::Lower:
      case Tok::Joiner:
        return false;
      case Tok::Han:
        // A Chinese word opens the name (a brand before its model) or is
        // written onto the token before it ("K70至尊版").
        if (seen_latin && t.spaced) return false;
        han_word = true;
        break;
      case Tok::Code:
      case Tok::Word:
      case Tok::Common:
      case Tok::Acronym:
        anchor = seen_latin = true;
        break;
      case Tok::Number:
        number = seen_latin = true;
        break;
      case Tok::Measure:
        seen_latin = true;
        break;
    }
    return true;
  });
  if (!clean || joined) return false;
  return anchor || (han_word && number);
}

namespace detail {

namespace {

// The technologies that close a category's name ("Mini LED", "Smart TV").
bool technology(U32 acronym) {
  static constexpr std::u32string_view NAMES[] = {U"ANC", U"CPU", U"DLP", U"ETF", U"GPS", U"GPU", U"HDD", U"HDR",
                                                  U"IPS", U"LCD", U"LED", U"LOF", U"NFC", U"OLED", U"QLED", U"RAM",
                                                  U"RO", U"SSD", U"TN", U"TV", U"TWS", U"USB", U"UV", U"VA", U"VPN"};
  return std::find(std::begin(NAMES), std::end(NAMES), acronym) != std::end(NAMES);
}

// Whether `body` writes `phrase` (words in small letters, one blank
// between them) at the start of a word: "smart lock" in "smart locks".
bool written_small(U32 body, U32 phrase) {
  for (std::size_t at = body.find(phrase); at != U32::npos; at = body.find(phrase, at + 1)) {
    const char32_t before = at > 0 ? body[at - 1] : U' ';
    if (!(before < 0x80 && std::isalnum(static_cast<int>(before)))) return true;
  }
  return false;
}

}  // namespace

bool no_product(U32 name, U32 body) {
  // Latin words of the dictionary and acronyms, with nothing that anchors a
  // product (a code, a number, a word the dictionary does not hold).
  std::size_t common = 0, acronym = 0, latin = 0;
  U32 last;
  std::u32string small;
  const bool only = each_token(strip(name), [&](const Token& t) {
    if (t.kind == Tok::Common) {
      ++common;
      if (!small.empty()) small += U' ';
      for (char32_t c : t.run) small += c | 0x20;
    } else if (t.kind == Tok::Acronym) {
      ++acronym;
    } else if (t.kind != Tok::Han) {
      return false;
    }
    if (t.kind != Tok::Han) last = t.run;
    ++latin;
    return true;
  }, CJK_NAME);
  if (!only || latin == 0) return false;
  // Acronyms alone ("OLED", "入门 FPV") or words closed by a technology
  // ("国产 Mini LED", where "LED" is also a word) name a technology or a
  // category.
  if ((acronym > 0 && common == 0) || technology(last)) return true;
  // A short phrase of capitalised common words is a category when the
  // answer also writes it in small letters ("Smart Lock" beside "smart
  // locks"); otherwise it is a name ("Apple Notes", "Google Forms"). One
  // capitalised word alone, or after a Chinese brand word ("北辰 Pro"), is a
  // name, and so is a long title.
  return common >= 2 && common < LONG_TITLE && written_small(body, small);
}

std::size_t bracketed_brand(U32 name) {
  if (name.size() < 5 || name[0] != U'[') return 0;
  const std::size_t close = name.find(U']');
  if (close == U32::npos || close < 2 || close > BRAND_SPAN || close + 2 >= name.size() || !is_ws(name[close + 1])) return 0;
  const U32 brand = name.substr(1, close - 1);
  if (!std::all_of(brand.begin(), brand.end(), [](char32_t c) { return (c >= U'a' && c <= U'z') || c == U' '; }) || brand[0] == U' ' ||
      (brand.find(U' ') == U32::npos && common_word(brand)))
    return 0;
  const U32 rest = strip(name.substr(close + 1));
  return !rest.empty() && rest[0] >= U'A' && rest[0] <= U'Z' && _shaped(rest) ? close + 1 : 0;
}

bool titled_article(U32 name) {
  if (!starts_with(name, U"The") || name.size() < 6 || !is_ws(name[3])) return false;
  U32 word = lstrip(name.substr(3));
  std::size_t k = 0;
  while (k < word.size() && word[k] >= U'A' && word[k] <= U'Z') ++k;
  return capitals(word.substr(0, k)) && (k == word.size() || !text::is_alnum(word[k])) && common_word(word.substr(0, k));
}

bool the_article(U32 s) {
  return s.size() > 4 && (s[0] | 0x20) == U't' && (s[1] | 0x20) == U'h' && (s[2] | 0x20) == U'e' && is_ws(s[3]);
}

bool catalogued_article(U32 name, const Catalog& cat) {
  if (!the_article(name)) return false;
  const std::vector<std::string>* keys = cat.opening(U't');
  if (!keys) return false;
  const std::string key = _key(utf8(name));
  for (const std::string& k : *keys) {
    if (k.size() < 5 || k.compare(0, 4, "the ") != 0 || !key.starts_with(k)) continue;
    // The catalogued name ends where a word of the text does.
    if (key.size() == k.size() || !std::isalnum(static_cast<unsigned char>(key[k.size()])) ||
        !std::isalnum(static_cast<unsigned char>(k.back())))
      return true;
  }
  return false;
}

bool lone_common(U32 name) {
  name = strip(name);
  return !name.empty() && name.size() <= 32 && std::none_of(name.begin(), name.end(), [](char32_t c) { return is_ws(c); }) &&
         latin_kind(name) == Tok::Common;
}

}  // namespace detail

bool _shaped(std::string_view name) {
  std::u32string s = u32(name);
  return _shaped(U32(s));
}

namespace detail {

namespace {

// The lengths of the catalogued brand `brand` that `name` opens with, as
// written (in whatever case, width and characters its own name holds:
// "dyson", "ＤＪＩ", "美的", "米其林"), longest first ("Logitech G",
// "Logitech"): each ends where a Latin word does. None when it opens with
// none.
std::vector<std::size_t> brand_spans(U32 name, const Catalog& cat, std::int64_t brand) {
  std::vector<std::size_t> spans;
  for (std::size_t q = std::min(name.size(), BRAND_SPAN); q >= 1; --q) {
    if (q < name.size() && !han(name[q]) && !han(name[q - 1]) && text::is_alnum(name[q]) && text::is_alnum(name[q - 1]))
      continue;
    if (is_ws(name[q - 1])) continue;
    const auto* ids = cat.aliases(_key(utf8(name.substr(0, q))));
    if (ids && std::find(ids->begin(), ids->end(), brand) != ids->end()) spans.push_back(q);
  }
  return spans;
}

// The length of the possessive that `s` opens with, white space before it
// included: "'s", "’s", 的, 家的; 0 for none.
std::size_t possessive_after(U32 s) {
  const std::size_t ws = leading_ws(s);
  U32 r = s.substr(ws);
  if (r.size() >= 2 && (r[0] == U'\'' || r[0] == U'\u2019') && (r[1] | 0x20) == U's' &&
      (r.size() == 2 || !text::is_alnum(r[2])))
    return ws + 2;
  if (std::size_t own = possessive(r)) return ws + own;
  return 0;
}

// A text after a brand's possessive names a product only with a mark of
// one: a Latin letter or a digit ("的 F-40FY1", "的 Q5 套餐", not "的乳胶枕").
bool product_mark(U32 after) {
  return std::any_of(after.begin(), after.end(), [](char32_t c) { return text::is_alnum(c) && !han(c); });
}

// The catalogued model of `brand` that a text after the brand names, after
// a short description ("这台双面加热的 KL45-VF171", "洗烘一体机 H1 Neo"), with
// what closes it after it. Not ok: none.
Accepted catalogued_model(U32 part, const Catalog& cat, U32 brand_text, std::int64_t brand, int& budget) {
  Accepted out;
  part = strip(part);
  const std::string context = utf8(brand_text);
  const std::size_t n = part.size();
  for (std::size_t p = 0; p < n && p <= LEAD_SPAN; ++p) {
    if (!boundary_at(part, p) || is_ws(part[p]) || !text::is_alnum(part[p])) continue;
    // A description holds no clause mark.
    if (p > 0 && !text::is_alnum(part[p - 1]) && !is_ws(part[p - 1])) break;
    const std::vector<std::string>* keys = cat.opening(folded(part[p]));
    if (!keys) continue;
    for (std::size_t q = std::min(n, p + NAME_SPAN); q > p; --q) {
      if (!boundary_at(part, q) || is_ws(part[q - 1])) continue;
      U32 piece = part.substr(p, q - p);
      if (!name_ends(piece)) continue;
      if ((budget -= 8) < 0) return out;
      Resolution r = cat.resolve(utf8(piece), context);
      if (!r.model || r.brand != brand) continue;
      if (!closing_rest(part.substr(q), true)) break;
      return {piece, part.substr(0, p), part.substr(q), r, true};
    }
  }
  return out;
}

// The model that a text after a catalogued brand names when the catalogue
// does not hold it: the whole, when it is of product shape (after a brand
// the rest may hold size and kind words, "Redmi 27 英寸 4K 显示器 A27U";
// after a possessive, `possessed`, it may not), or a model code after a
// Chinese description ("0 涂层电饭煲 F-40FY1"). Not ok: none.
Accepted model_after(U32 part, std::int64_t brand, bool possessed) {
  Accepted out;
  part = strip(part);
  const std::size_t n = part.size();
  if (n == 0) return out;
  const Resolution brand_only{std::nullopt, brand, std::nullopt, false};
  if ((possessed ? _shaped(part) : brand_words(part)) && !lone_common(part)) return {part, {}, {}, brand_only, true};
  // A model code after a Chinese description: the code, from the last
  // Chinese character on.
  std::size_t h = n;
  while (h > 0 && !han(part[h - 1])) --h;
  if (h > 0 && h < n && is_ws(part[h])) {
    U32 code = strip(part.substr(h));
    bool has_code = false;
    const bool clean = each_token(code, [&](const Token& t) {
      has_code = has_code || t.kind == Tok::Code;
      return t.kind != Tok::Bad && t.kind != Tok::Lower && t.kind != Tok::Han;
    });
    if (clean && has_code) return {code, part.substr(0, offset_in(part, code)), {}, brand_only, true};
  }
  return out;
}

// The length of a spelling of `brand` that `s` opens with, ending where a
// word does: the longest; 0 for none.
std::size_t own_spelling(U32 s, const Catalog& cat, std::int64_t brand) {
  for (std::size_t q = std::min(s.size(), BRAND_SPAN); q >= 1; --q) {
    if (q < s.size() && !han(s[q]) && !han(s[q - 1]) && text::is_alnum(s[q]) && text::is_alnum(s[q - 1])) continue;
    if (is_ws(s[q - 1])) continue;
    const auto* ids = cat.aliases(_key(utf8(s.substr(0, q))));
    if (ids && std::find(ids->begin(), ids->end(), brand) != ids->end()) return q;
  }
  return 0;
}

// A few words in brackets that name no other brand: a note on the brand
// (its country, "美国品牌", a transliteration), not a name of its own.
bool aside(U32 inner, const Catalog& cat, std::int64_t brand) {
  if (inner.empty() || inner.size() > ASIDE_SPAN || words_in(inner) > ASIDE_WORDS) return false;
  for (std::size_t p = 0; p < inner.size(); ++p) {
    if (!boundary_at(inner, p) || is_ws(inner[p])) continue;
    for (std::size_t q = inner.size(); q > p; --q) {
      if (!boundary_at(inner, q) || is_ws(inner[q - 1])) continue;
      const Resolution r = cat.resolve(utf8(inner.substr(p, q - p)));
      if ((r.brand && *r.brand != brand) || r.ambiguous) return false;
    }
  }
  return true;
}

// A brand beside its own other writing: after it, or after a Chinese word
// of the brand's own ("万豪旅享家"), the brand's alias in brackets; or after
// it the alias alone or with a code ("得力 deli", "得力deli S01", "德芙
// Dove"). The brand (its word with it), or the brand's model, also when it
// follows the bracket. Not ok: none.
Accepted beside_own(U32 name, std::size_t b, const Catalog& cat, std::int64_t brand, int& budget) {
  const U32 rest = name.substr(b);
  const Resolution the_brand = cat.identity(brand);
  // In brackets, after at most a short Chinese word.
  std::size_t o = 0;
  while (o < rest.size() && o <= HAN_WORD && han(rest[o]) && FUNCTION_HAN.find(rest[o]) == U32::npos) ++o;
  if (o < rest.size() && (rest[o] == U'\uff08' || rest[o] == U'(')) {
    const char32_t closing = rest[o] == U'(' ? U')' : U'\uff09';
    const std::size_t c = rest.find(closing, o + 1);
    if (c != U32::npos) {
      U32 inner = strip(rest.substr(o + 1, c - o - 1));
      if (!inner.empty() && own_spelling(inner, cat, brand) == inner.size()) {
        // Its model right after the bracket is the model ("罗技（Logitech）G915
        // TKL"), as after the alias without brackets.
        if (o == 0)
          if (Accepted m = catalogued_model(rest.substr(c + 1), cat, name.substr(0, b), brand, budget);
              m.ok && m.lead.empty()) {
            const std::size_t end = offset_in(name, m.name) + m.name.size();
            return {name.substr(0, end), {}, name.substr(end), m.resolution, true};
          }
        U32 named = name.substr(0, b + o);
        Resolution r = o ? cat.resolve(utf8(named)) : the_brand;
        if (!(r.model && r.brand == brand)) r = the_brand;
        return {named, {}, name.substr(b + c + 1), r, true};
      }
    }
  }
  // A short aside right after the brand ("Helinox（韩国）Chair One",
  // "Helinox (Korea) Chair One"): its model after the bracket is the model,
  // as if the aside were not there.
  if (const std::size_t g = leading_ws(rest); g < rest.size() && (rest[g] == U'\uff08' || rest[g] == U'(')) {
    const std::size_t c = rest.find(rest[g] == U'(' ? U')' : U'\uff09', g + 1);
    if (c != U32::npos) {
      const U32 inner = strip(rest.substr(g + 1, c - g - 1));
      if (Accepted m = catalogued_model(rest.substr(c + 1), cat, name.substr(0, b), brand, budget);
          m.ok && m.lead.empty() && aside(inner, cat, brand)) {
        const std::size_t end = offset_in(name, m.name) + m.name.size();
        return {name.substr(0, end), {}, name.substr(end), m.resolution, true};
      }
    }
  }
  // The alias after the brand, then nothing or a code.
  const std::size_t ws = leading_ws(rest);
  const std::size_t a = own_spelling(rest.substr(ws), cat, brand);
  if (!a) return {};
  const U32 after = rest.substr(ws + a);
  if (strip(after).empty()) return {name, {}, {}, the_brand, true};
  if (!is_ws(after[0])) return {};
  if (Accepted m = catalogued_model(after, cat, name.substr(0, b), brand, budget); m.ok && m.lead.empty()) {
    const std::size_t end = offset_in(name, m.name) + m.name.size();
    return {name.substr(0, end), {}, name.substr(end), m.resolution, true};
  }
  if (Accepted m = model_after(after, brand, false); m.ok && strip(m.name).size() == strip(after).size())
    return {name, {}, {}, m.resolution, true};
  return {};
}

// A name that opens with the catalogued brand and goes on with
// words the catalogue does not know as a whole: the brand's model, a
// product-shaped rest (the brand's model that the catalogue does not hold),
// or, after a possessive, the brand itself ("pCloud's lifetime plan").
Accepted under_brand(U32 name, const Catalog& cat, const Resolution& whole, int& budget) {
  const std::int64_t brand = *whole.brand;
  const std::vector<std::size_t> spans = brand_spans(name, cat, brand);
  auto led = [&](Accepted a) {
    if (a.ok) a.lead = name.substr(0, offset_in(name, a.name));
    return a;
  };
  if (!spans.empty() && spans.front() < name.size())
    if (Accepted own = beside_own(name, spans.front(), cat, brand, budget); own.ok) return own;
  // A catalogued model of the brand, after any of its spellings, first.
  for (std::size_t b : spans) {
    if (b >= name.size()) continue;
    U32 rest = name.substr(b);
    if (Accepted m = catalogued_model(rest.substr(possessive_after(rest)), cat, name.substr(0, b), brand, budget); m.ok)
      return led(m);
  }
  if (spans.empty() || spans.front() >= name.size()) return {};
  const std::size_t b = spans.front();
  const U32 brand_text = name.substr(0, b), rest = name.substr(b);
  if (std::size_t own = possessive_after(rest)) {
    // An edition of the brand's ("的入门款", "的旗舰版") names the brand, not
    // a model.
    // So does a Chinese phrase without a product mark, an edition of the
    // brand's ("的入门款") or a category ("的乳胶枕", "的中文课程").
    const U32 after = strip(rest.substr(own));
    if (Accepted m = !product_mark(after) ? Accepted{} : model_after(rest.substr(own), brand, true); m.ok) return led(m);
    return {brand_text, {}, rest, cat.resolve(utf8(brand_text)), true};
  }
  // The whole as written when the rest is the model.
  if (Accepted m = model_after(rest, brand, false); m.ok)
    return strip(m.name).size() == strip(rest).size() ? Accepted{name, {}, {}, whole, true} : led(m);
  // The brand and the model words after it, closed by what may close a name
  // ("reMarkable 2 with the Marker Plus").
  for (std::size_t q = rest.size(); q-- > 1;) {
    if (!boundary_at(rest, q) || is_ws(rest[q - 1]) || !is_ws(rest[q])) continue;
    if ((budget -= 2) < 0) return {};
    U32 words = strip(rest.substr(0, q));
    if (words.empty() || !brand_words(words) || !closing_rest(rest.substr(q), false)) continue;
    U32 named = name.substr(0, b + q);
    return {named, {}, rest.substr(q), cat.resolve(utf8(named)), true};
  }
  return {};
}

bool latin_mark(U32 after) {
  return std::any_of(after.begin(), after.end(), [](char32_t c) { return c < 0x80 && (c | 0x20) >= U'a' && (c | 0x20) <= U'z'; });
}

// A name of Chinese characters with a possessive inside ("卢正浩的明前特级狮峰龙井"):
// a maker's product, taken whole.
bool cjk_possessive(U32 name) {
  const std::size_t of = name.find(U'\u7684');
  if (of == U32::npos || of == 0 || of + 1 >= name.size() || name.find(U'\u7684', of + 1) != U32::npos) return false;
  return _shaped(name.substr(0, of)) && han(name[0]) && _shaped(name.substr(of + 1)) && han(name[of + 1]) &&
         std::all_of(name.begin(), name.end(), [](char32_t c) { return han(c); });
}

}  // namespace

namespace {

// A name of product shape with a Latin token: a piece of a longer text that
// is Chinese characters alone is a word of that text, not a name.
bool latin_shaped(U32 s) {
  return _shaped(s) && !std::all_of(s.begin(), s.end(), [](char32_t c) { return han(c) || is_ws(c); });
}

// The length of a verb of judging or choosing that `s` opens with ("看口味",
// "按预算", "买大牌"); 0 for none. What follows it is a criterion unless
// it is a name.
std::size_t judging_verb(U32 s) {
  static constexpr std::u32string_view VERBS[] = {U"\u6839\u636e", U"\u4f9d\u636e", U"\u6309\u7167", U"\u53d6\u51b3\u4e8e",
                                                  U"\u8003\u8651", U"\u770b", U"\u6309", U"\u89c6", U"\u9009",
                                                  U"\u4e70", U"\u6311"};
  for (U32 v : VERBS)
    if (starts_with(s, v)) return v.size();
  return 0;
}

// The length of a brand in small letters that `name` opens with, before a
// name of product shape ("teapigs Jasmine Pearls", "vivo Pad 3"): a word
// of letters alone that the dictionary does not hold, so no word of the
// sentence ("the new X"); 0 for none.
std::size_t small_brand(U32 name) {
  std::size_t k = 0;
  while (k < name.size() && name[k] < 0x80 && name[k] >= U'a' && name[k] <= U'z') ++k;
  if (k < 3 || k >= name.size() || !is_ws(name[k]) || common_word(name.substr(0, k))) return 0;
  U32 rest = strip(name.substr(k));
  return latin_shaped(rest) && !lone_common(rest) && text::is_alnum(rest[0]) && !(rest[0] >= U'a' && rest[0] <= U'z') ? k : 0;
}

// An uncatalogued brand word before its model code with size and kind words
// between ("Redmi 27 英寸 4K 显示器 A27U"): what a catalogued brand may have
// before its model (model_after), with a Chinese word among them that a
// name of product shape would not hold after a spaced Latin token.
bool described_model(U32 name) {
  std::size_t count = 0;
  bool code = false, kind = false;
  const bool clean = each_token(name, [&](const Token& t) {
    if (++count > NAME_TOKENS) return false;
    if (count == 1) return t.kind == Tok::Word;
    code = t.kind == Tok::Code;
    kind = kind || t.kind == Tok::Han;
    return t.kind == Tok::Number || t.kind == Tok::Measure || t.kind == Tok::Han || code;
  });
  return clean && code && kind;
}

// A name of product shape before a possessive ("Cigna Global's Gold plan",
// "Byredo 的 Gypsy Water", "九阳的 0 涂层电饭煲 F-40FY1"): the model after it
// when that is of product shape or a code after a description, else the owner itself when words go on after it ("Qinglan's
// lifetime plan", "Gold plan"). Not ok: none.
Accepted possessed(U32 name, const Catalog& cat) {
  for (std::size_t p = 1; p + 1 < name.size() && p <= NAME_SPAN; ++p) {
    std::size_t own = 0;
    if ((name[p] == U'\'' || name[p] == U'\u2019') && (name[p + 1] | 0x20) == U's' && text::is_alnum(name[p - 1]) &&
        (p + 2 == name.size() || is_ws(name[p + 2])))
      own = 2;
    else if (name[p] == U'\u7684' && (is_ws(name[p - 1]) || han(name[p - 1])))
      own = 1;
    if (!own) continue;
    U32 owner = strip(name.substr(0, p));
    // A Chinese maker's word ("九阳的 …") or a Latin name.
    const bool chinese = std::all_of(owner.begin(), owner.end(), [](char32_t c) { return han(c); });
    U32 after = strip(name.substr(p + own));
    // One character before 的 makes a brand word with it ("美的 KZC6501"):
    // the whole is the name.
    if (chinese && owner.size() == 1 && p == 1 && latin_shaped(after) && !lone_common(after))
      return {name, {}, {}, cat.resolve(utf8(name)), true};
    if (chinese ? owner.size() < 2 || !_shaped(owner) : !latin_shaped(owner) || lone_common(owner)) return {};
    if (latin_shaped(after) && !lone_common(after))
      return {after, name.substr(0, offset_in(name, after)), {}, cat.resolve(utf8(after)), true};
    // A model code after a description ("九阳的 0 涂层电饭煲 F-40FY1").
    if (Accepted m = model_after(after, 0, true); m.ok) {
      m.resolution = cat.resolve(utf8(m.name));
      m.lead = name.substr(0, offset_in(name, m.name));
      return m;
    }
    // A Chinese maker's word, 的 and a product that a Latin word, code or
    // unit marks ("星星充电的 7kW 家用桩", not "卓阳的 0 涂层电饭煲"): the whole
    // is the name.
    if (chinese) return latin_mark(after) && brand_words(after) ? Accepted{name, {}, {}, cat.resolve(utf8(name)), true} : Accepted{};
    if (after.empty() || !text::is_alnum(after[0])) return {};
    return {owner, {}, name.substr(p), cat.resolve(utf8(owner)), true};
  }
  return {};
}

// A dictionary word in small letters after a catalogued name that an article
// or a measure counts, the kind of thing it is ("a Helinox chair", "a pair
// of Helinox chairs"): no more of a name, and no word that makes the name
// another's measure ("a Helinox alternative") or goes on with the sentence.
bool kind_noun(U32 rest) {
  static constexpr std::string_view OTHER[] = {
      "alike",      "also",     "alternative", "alternatives", "and",      "are",      "be",         "but",
      "clone",      "clones",   "competitor",  "competitors",  "copy",     "dupe",     "dupes",      "either",
      "equivalent", "for",      "from",        "if",           "instead",  "is",       "killer",     "knockoff",
      "knockoffs",  "like",     "lookalike",   "no",           "nor",      "not",      "only",       "or",
      "over",       "rather",   "rival",       "rivals",       "style",    "substitute", "than",     "too",
      "type",       "unless",   "versus",      "vs",           "was",      "were",     "when",       "with",
      "without"};
  rest = strip(rest);
  std::size_t words = 0;
  for (std::size_t k = 0; k < rest.size();) {
    std::size_t e = k;
    while (e < rest.size() && rest[e] >= U'a' && rest[e] <= U'z') ++e;
    if (e == k || ++words > 1 || (e < rest.size() && !is_ws(rest[e]))) return false;
    const U32 word = rest.substr(k, e - k);
    if (!common_word(word)) return false;
    std::string w(word.begin(), word.end());
    if (std::find(std::begin(OTHER), std::end(OTHER), w) != std::end(OTHER)) return false;
    k = e + leading_ws(rest.substr(e));
  }
  return words > 0;
}

// A maker's word or possessive before a name the catalogue knows as a whole
// ("Microsoft's OneDrive", "Apple iCloud+"): the maker is no brand of the
// catalogue's, so the catalogued name is the one chosen and the maker a lead
// before it. Not ok: none.
Accepted maker_before(U32 name, const Catalog& cat) {
  if (name.size() < 4 || name[0] < U'A' || name[0] > U'Z') return {};
  std::size_t e = 1;
  while (e < name.size() && name[e] < 0x80 && (name[e] | 0x20) >= U'a' && (name[e] | 0x20) <= U'z') ++e;
  if (e < 2 || e + 1 >= name.size()) return {};
  if ((name[e] == U'\'' || name[e] == U'\u2019') && (name[e + 1] | 0x20) == U's') e += 2;
  if (e >= name.size() || !is_ws(name[e])) return {};
  const U32 rest = strip(name.substr(e));
  if (rest.empty()) return {};
  const Resolution r = cat.resolve(utf8(rest));
  if (!resolved(r)) return {};
  return {rest, name.substr(0, offset_in(name, rest)), {}, r, true};
}

// An uncatalogued name with its maker's own possessive ("Schmidt's
// Charcoal") before a plus and capitalised dictionary words ("+ Magnesium"):
// what the plus joins is part of the product's own name, not a second name.
bool possessive_plus(U32 head, U32 tail) {
  const std::size_t own = std::min(head.find(U"'s "), head.find(U"\u2019s "));
  if (own == U32::npos || own == 0 || !_shaped(head)) return false;
  std::size_t words = 0;
  return each_token(tail, [&](const Token& t) { return ++words <= 2 && t.kind == Tok::Common; }) && words > 0;
}

}  // namespace

Accepted accept(U32 name, const Catalog& cat, std::optional<Resolution> known, bool counted) {
  Accepted out;
  name = strip(name);
  if (name.empty() || pronoun(name)) return out;
  const Resolution whole = known ? *known : cat.resolve(utf8(name));
  // The name as written, whole.
  const Accepted as_written{name, {}, {}, whole, true};
  if (resolved(whole)) return as_written;
  if (!whole.brand && !whole.ambiguous)
    if (Accepted made = maker_before(name, cat); made.ok) return made;
  // A name, a plus and a feature or plan in small letters ("X + the
  // shared-goals feature"), or in Chinese after a catalogued name ("X +
  // 会员"): the name. A Chinese word before a plus is a feature itself ("负离子
  // + 恒温的吹风机").
  for (std::size_t k = 1; k + 2 < name.size(); ++k) {
    if (name[k] != U'+' || !is_ws(name[k - 1]) || !is_ws(name[k + 1])) continue;
    const U32 tail = lstrip(name.substr(k + 1));
    const bool small = !tail.empty() && tail[0] >= U'a' && tail[0] <= U'z';
    const U32 head = rstrip(name.substr(0, k));
    if (!whole.brand && possessive_plus(head, tail)) return as_written;
    if (!small && (tail.empty() || !han(tail[0]))) break;
    Accepted named = accept(head, cat);
    if (!named.ok || offset_in(head, named.name) + named.name.size() != head.size()) break;
    if (!small && !named.resolution.brand) break;
    named.rest = name.substr(head.size());
    return named;
  }
  int budget = PIECE_BUDGET;
  if (whole.brand) {
    if (Accepted under = under_brand(name, cat, whole, budget); under.ok) return under;
    if (brand_words(name)) return as_written;
    // The brand and a word of its name before a possessive ("Wharton
    // School's MBA program"): the owner, read as the brand's.
    if (Accepted owned = possessed(name, cat); owned.ok && owned.resolution.brand == whole.brand) {
      if (!owned.resolution.model) owned.resolution = cat.identity(*whole.brand);
      return owned;
    }
  }
  if (cjk_possessive(name)) return as_written;
  // A verb of judging before the text: a name after it, or a criterion.
  if (std::size_t v = judging_verb(name); v > 0 && v < name.size()) {
    U32 rest = lstrip(name.substr(v));
    Accepted after = accept(rest, cat);
    if (!after.ok || (han(rest[0]) && !resolved(after.resolution))) return out;
    after.lead = name.substr(0, offset_in(name, after.name));
    return after;
  }
  // A label before a separator: the name is what it labels.
  for (std::size_t k = 1; k + 1 < name.size() && k <= LEAD_SPAN; ++k) {
    if (LABEL_MARKS.find(name[k]) == U32::npos || ratio_colon(name, k)) continue;
    Accepted labelled = accept(name.substr(k + 1), cat);
    if (!labelled.ok) break;
    labelled.lead = name.substr(0, offset_in(name, labelled.name));
    return labelled;
  }
  const std::size_t n = name.size();
  // A name of product shape that opens with a Latin token has no lead
  // before it; one that opens with a Chinese word may ("看 Salesdeck").
  const bool shaped = _shaped(name);
  if (shaped && !han(name[0])) {
    return as_written;
  }
  // A catalogued name inside, after a short lead that is no name itself:
  // the first place where one begins, the longest that begins there.
  for (std::size_t p = 0; p < n && p <= LEAD_SPAN; ++p) {
    if (!boundary_at(name, p) || is_ws(name[p])) continue;
    if (words_in(name.substr(0, p)) > LEAD_WORDS) break;
    // Only a place whose code point (folded) opens some catalogued key is
    // worth its key.
    const std::vector<std::string>* keys = cat.opening(folded(name[p]));
    if (!keys) continue;
    const std::string rest_key = _key(utf8(name.substr(p)));
    bool opens = false;
    for (const std::string& k : *keys) {
      if (k.empty() || !rest_key.starts_with(k)) continue;
      // The key must end where a word of the text does.
      if (rest_key.size() > k.size() && static_cast<unsigned char>(k.back()) < 0x80 && std::isalnum(static_cast<unsigned char>(k.back())) &&
          static_cast<unsigned char>(rest_key[k.size()]) < 0x80 && std::isalnum(static_cast<unsigned char>(rest_key[k.size()])))
        continue;
      opens = true;
      break;
    }
    if (!opens) continue;
    // A lead of product shape is a name itself, not a lead.
    if (p > 0 && latin_shaped(name.substr(0, p))) continue;
    for (std::size_t q = std::min(n, p + NAME_SPAN); q > p; --q) {
      if (!boundary_at(name, q) || is_ws(name[q - 1])) continue;
      U32 piece = name.substr(p, q - p);
      if (!name_ends(piece)) continue;
      if ((budget -= 8) < 0) return out;
      Resolution r = cat.resolve(utf8(piece));
      if (!resolved(r)) continue;
      // A brand's model written with a possessive ("佳能的 EOS R6",
      // "Pawora 家的 Senior 7+"): the model, under that brand.
      if (std::size_t own = possessive(lstrip(name.substr(q))); own && r.entity == r.brand &&
                                                                _shaped(lstrip(name.substr(q)).substr(own)) &&
                                                                product_mark(lstrip(name.substr(q)).substr(own))) {
        U32 model = strip(lstrip(name.substr(q)).substr(own));
        Resolution under = cat.resolve(utf8(model), utf8(piece));
        if (!resolved(under)) under = Resolution{std::nullopt, r.brand, std::nullopt, false};
        out = {model, name.substr(0, offset_in(name, model)), {}, under, true};
        return out;
      }
      if (!closing_rest(name.substr(q), r.model.has_value()) && !choice_word(name.substr(q)) && !(counted && kind_noun(name.substr(q)))) return out;
      out = {piece, name.substr(0, p), name.substr(q), r, true};
      return out;
    }
  }
  if (shaped) {
    return as_written;
  }
  // Where the catalogue finds nothing inside: a brand in small letters
  // before its model, or a possessive.
  if (small_brand(name) || bracketed_brand(name) || described_model(name)) return as_written;
  if (Accepted owned = possessed(name, cat); owned.ok) return owned;
  // A name of product shape inside, after a short lead.
  for (std::size_t p = 0; p < n && p <= LEAD_SPAN; ++p) {
    if (!boundary_at(name, p) || is_ws(name[p])) continue;
    if (words_in(name.substr(0, p)) > LEAD_WORDS) break;
    for (std::size_t q = std::min(n, p + NAME_SPAN); q > p; --q) {
      if (!boundary_at(name, q) || is_ws(name[q - 1])) continue;
      U32 piece = name.substr(p, q - p);
      if (!name_ends(piece)) continue;
      if (--budget < 0) return out;
      // A piece joined on to the words before it ("Rice + Probiotics") is
      // no name of its own.
      if (U32 before = rstrip(name.substr(0, p)); !before.empty() && (before.back() == U'+' || before.back() == U'&')) break;
      // One common word inside a longer text is a word of it ("Rice +
      // Probiotics"), unless written in capitals before Chinese kind words
      // ("ONE 智能钢琴"), as a brand writes itself.
      if (!latin_shaped(piece) || (lone_common(piece) && !(p == 0 && capitals(piece) && han_kind(name.substr(q))))) continue;
      if (!closing_rest(name.substr(q), false) && !choice_word(name.substr(q))) return out;
      // A catalogued brand with words after it is read as such ("would have
      // to be Hetzner's CX22").
      const Resolution r = cat.resolve(utf8(piece));
      if (r.brand && !resolved(r)) {
        if (Accepted under = under_brand(piece, cat, r, budget); under.ok) {
          under.lead = name.substr(0, offset_in(name, under.name));
          under.rest = name.substr(under.rest.empty() ? q : offset_in(name, under.rest));
          return under;
        }
      }
      out = {piece, name.substr(0, p), name.substr(q), r, true};
      return out;
    }
  }
  return out;
}

bool connective_inside_word(U32 s, std::size_t start, std::size_t end) {
  if (end != start + 1 || s[start] != U'\u548c' || start == 0 || end >= s.size() || !han(s[start - 1]) || !han(s[end])) return false;
  // A single character on either side makes a word with it ("调和油",
  // "万和"); names that it joins are words of their own ("鲁花和多力").
  return (start < 2 || !han(s[start - 2])) || (end + 1 >= s.size() || !han(s[end + 1]));
}

std::optional<Hit> first_join(U32 name) {
  for (const Hit& h : patterns().JOIN.finditer(name))
    if (!connective_inside_word(name, h.start, h.end)) return h;
  return std::nullopt;
}

std::vector<U32> split_joins(U32 name) {
  std::vector<U32> out;
  std::size_t from = 0;
  for (const Hit& h : patterns().JOIN.finditer(name)) {
    if (connective_inside_word(name, h.start, h.end)) continue;
    out.push_back(name.substr(from, h.start - from));
    from = h.end;
  }
  out.push_back(name.substr(from));
  return out;
}

bool cue_word(U32 sentence, std::size_t start, std::size_t end) {
  auto ascii_letter = [](char32_t c) { return c < 0x80 && ((c | 0x20) >= U'a' && (c | 0x20) <= U'z'); };
  // An English cue runs on into a longer word: "top picks", "choices".
  if (end < sentence.size() && ascii_letter(sentence[end - 1]) && ascii_letter(sentence[end])) return false;
  if (start > 0 && ascii_letter(sentence[start]) && ascii_letter(sentence[start - 1])) return false;
  // A Chinese cue written onto the next character: whether it ends a word
  // there is for the word breaker to say ("优先用于", "首推出").
  if (end >= sentence.size() || !han(sentence[end - 1]) || !han(sentence[end])) return true;
  // Three characters on each side decide; the answers for the few windows
  // that cues stand in are kept.
  const std::size_t from = end > 3 ? end - 3 : 0, to = std::min(sentence.size(), end + 3);
  // The window's six places, three on each side of the cue's end, packed
  // into one number each half (a place outside the sentence reads as 0).
  auto place = [&](std::size_t k) -> std::uint64_t { return k >= from && k < to ? sentence[k] : 0; };
  const std::uint64_t lo = place(end - 3) | place(end - 2) << 21 | place(end - 1) << 42;
  const std::uint64_t hi = place(end) | place(end + 1) << 21 | place(end + 2) << 42;
  const std::uint64_t packed = lo * 0x9E3779B97F4A7C15ull ^ hi;
  thread_local std::unordered_map<std::uint64_t, std::pair<std::uint64_t, bool>> seen;
  if (auto it = seen.find(packed); it != seen.end() && it->second.first == lo) return it->second.second;
  if (seen.size() >= 4096) seen.clear();
  thread_local std::unique_ptr<icu::BreakIterator> words;
  if (!words) {
    UErrorCode status = U_ZERO_ERROR;
    words.reset(icu::BreakIterator::createWordInstance(icu::Locale("zh"), status));
    if (U_FAILURE(status)) words.reset();
  }
  if (!words) return true;
  icu::UnicodeString window;
  int32_t at = 0;
  for (std::size_t k = from; k < to; ++k) {
    if (k == end) at = window.length();
    window.append(static_cast<UChar32>(sentence[k]));
  }
  words->setText(window);
  const bool whole = words->isBoundary(at);
  seen[packed] = {lo, whole};
  return whole;
}

namespace {

// The item asks about a product and answers itself in the negative ("首选 X
// 的青春版？其实没有，…"): what it asked about is no candidate.
bool denied_question(U32 item) {
  const std::size_t q = item.find_first_of(U"?\uff1f");
  if (q == U32::npos || item.substr(0, q).find_first_of(U"\u3002\uff01!\uff1b;") != U32::npos) return false;
  U32 answer = lstrip(item.substr(q + 1));
  for (U32 w : {U32(U"\u5176\u5b9e"), U32(U"\u5b9e\u9645\u4e0a"), U32(U"\u53ef\u60dc"), U32(U"\u4f46")})  // 其实 实际上 可惜 但
    if (starts_with(answer, w)) answer = lstrip(answer.substr(w.size()));
  for (U32 w : {U32(U"\u6ca1\u6709"), U32(U"\u5e76\u6ca1\u6709"), U32(U"\u4e0d\u662f"), U32(U"\u5e76\u4e0d"), U32(U"\u6ca1\u6709\u8fd9")})  // 没有 并没有 不是 并不
    if (starts_with(answer, w)) return true;
  // "No,", "Nope", "Not really", "Actually, no".
  std::string head;
  for (std::size_t k = 0; k < answer.size() && k < 16; ++k) head += answer[k] < 0x80 ? static_cast<char>(answer[k] | 0x20) : '?';
  for (std::string_view w : {"actually, no", "actually no", "no,", "no.", "no ", "nope", "not really", "sadly no"})
    if (head.starts_with(w)) return true;
  return head == "no";
}

}  // namespace

U32 listed(U32 item, const Catalog& cat, Resolution* found) {
  Resolution ignored;
  Resolution& r = found ? *found : ignored;
  const U32 name = _subject(item);
  if (!_kept(name) || denied_question(item)) return {};
  const U32 stem = without_note(name, cat);
  Accepted taken = accept(stem, cat);
  if (taken.ok && resolved(taken.resolution)) {
    r = taken.resolution;
    return taken.name;
  }
  // A label and a colon before the name ("**Best overall:** X", "音质：
  // Jabra"): the name after the colon, when the catalogue knows it, when
  // the label is no name, or when the colon closes an emphasised label.
  U32 line = strip(item);
  const bool colon = line.find(U':') != U32::npos || line.find(U'\uff1a') != U32::npos;
  if (auto m = colon ? patterns().LABELLED_LINE.match(line) : std::nullopt) {
    U32 label = m->group(line, 1);
    const bool emphasised = (starts_with(label, U"**") || starts_with(label, U"__")) && label.find(label.substr(0, 2), 2) == U32::npos;
    U32 next = _subject(m->group(line, 2));
    Accepted after = _kept(next) ? accept(without_note(next, cat), cat) : Accepted{};
    if (after.ok && (after.lead.empty() || resolved(after.resolution)) &&
        (resolved(after.resolution) || !taken.ok || emphasised)) {
      r = after.resolution;
      return after.name;
    }
  }
  if (taken.ok && !open_choice(taken.rest, cat)) {
    r = taken.resolution;
    return taken.name;
  }
  // Names joined by a connective stay one entry, which the list counts as
  // doubtful, when every part is a name.
  if (!_joined(stem, Json())) return {};
  for (U32 part : split_joins(stem)) {
    part = strip(part);
    if (part.empty()) continue;
    Accepted one = _kept(part) ? accept(part, cat) : Accepted{};
    if (!one.ok || one.name.size() != part.size()) return {};
  }
  r = cat.resolve(utf8(stem));
  return stem;
}

bool opens_name(U32 s, const Catalog& cat) {
  s = strip(s);
  if (std::size_t d = determiner(s); d > 0 && d < s.size()) s = s.substr(d);
  if (s.empty()) return false;
  if (accept(s, cat).ok) return true;
  // A name and words after it ("Hilleberg Nallo 2 这种专业品牌"): the
  // longest piece at its start that is catalogued or of product shape with
  // a Latin token; Chinese characters alone open no name here ("以上").
  int budget = PIECE_BUDGET / 8;
  for (std::size_t q = std::min(s.size(), NAME_SPAN); q > 0; --q) {
    if (!boundary_at(s, q) || is_ws(s[q - 1])) continue;
    U32 piece = s.substr(0, q);
    if (!name_ends(piece)) continue;
    if (--budget < 0) return false;
    if ((latin_shaped(piece) && !lone_common(piece)) || resolved(cat.resolve(utf8(piece)))) return true;
  }
  return false;
}

bool open_choice(U32 rest, const Catalog& cat) {
  std::size_t w = choice_word(rest);
  return w > 0 && opens_name(rest.substr(w), cat);
}

}  // namespace detail

}  // namespace tav::positions
