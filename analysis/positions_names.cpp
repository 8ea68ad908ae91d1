// The shape of a name, the first of the name reader's three files (with
// positions_brands.cpp and positions_accept.cpp). A name that the scans keep
// (a first choice, a list entry, a table row) is either a catalogued name or
// a name of product shape: brand words and model codes, a Chinese brand or
// series word joined to them, and nothing else. This file decides the shape
// (_shaped: tokens, joiners, titles, decades, per cent signs, a name's own
// "The"), what no product is (acronyms, technologies, phrases the answer
// also writes in small letters), a brand in small letters in square
// brackets, the edition and bundle words that may close a name, and the
// dictionary the shape asks.
#include <unicode/uchar.h>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "analysis/positions_reader.h"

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

namespace detail {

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



}  // namespace detail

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
// the sentence among them ("Jabra 并列推荐", not "佳能的 EOS R6"); a feature
// word with 不 is none ("飞科不伤发直板夹").
bool brand_words(U32 name) {
  return each_token(name, [](const Token& t) { return t.kind != Tok::Bad && t.kind != Tok::Lower; }, HAN_WORD, true);
}

// The length of a possessive that `s` opens with: 的, after at most one
// other Chinese character ("家的"); 0 for none.
std::size_t possessive(U32 s) {
  constexpr char32_t OF = U'\u7684';
  if (!s.empty() && s[0] == OF) return 1;
  if (s.size() > 1 && han(s[0]) && s[0] != OF && s[1] == OF) return 2;
  return 0;
}

// One or two dictionary words in small letters after a catalogued name, the
// kind of thing it is ("a Helinox chair", "a pair of Helinox chairs", "a
// Darn Tough hiking sock", "Ultra Soft tissues"): no more of a name, and no
// word that makes the name another's measure ("a Helinox alternative") or
// goes on with the sentence.
bool kind_noun(U32 rest) {
  constexpr std::size_t KIND_WORDS = 2;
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
    if (e == k || ++words > KIND_WORDS || (e < rest.size() && !is_ws(rest[e]))) return false;
    const U32 word = rest.substr(k, e - k);
    if (!common_word(word)) return false;
    std::string w(word.begin(), word.end());
    if (std::find(std::begin(OTHER), std::end(OTHER), w) != std::end(OTHER)) return false;
    k = e + leading_ws(rest.substr(e));
  }
  return words > 0;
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

}  // namespace tav::positions
