// What a reader takes for a name in a longer text, the third of the name
// reader's files (accept, listed): the whole when the catalogue knows it or
// it is of product shape, else the catalogued name after a short lead (a
// maker's word or possessive, "Microsoft's OneDrive"; an article or a
// measure with a kind word after the name, "a Helinox chair"), a name before
// a plus and its feature, a name a label or a verb of judging marks, an
// uncatalogued owner's possessive; the names a connective joins, a cue that
// is a whole word, a list item that denies its own question, and an open
// choice ("A 还是 B").
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_map>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "analysis/positions_reader.h"

namespace tav::positions::detail {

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

// A Chinese measure alone before a name ("一款", "一台", "一双"), which
// counts it as an article does in English.
bool measure_lead(U32 lead) {
  static constexpr std::u32string_view MEASURES = U"\u6b3e\u53f0\u4e2a\u628a\u53cc\u652f\u5957\u74f6\u76d2\u4ef6\u53ea\u90e8\u5f20\u6761\u8f86\u9876\u526f\u4efd\u888b\u7f50";
  lead = strip(lead);
  return lead.size() == 2 && lead[0] == U'\u4e00' && MEASURES.find(lead[1]) != U32::npos;
}

// The length of a maker's possessive that `name` opens with, the blank
// after it included: up to three words in any letter case, as makers write
// themselves ("Kimberly-Clark's", "Josef Průša's", "Champion Petfoods'",
// "adidas's"); 0 for none.
std::size_t maker_possessive(U32 name) {
  constexpr int MAKER_WORDS = 3;
  auto letter = [](char32_t c) { return c < 0x80 ? ((c | 0x20) >= U'a' && (c | 0x20) <= U'z') : u_isalpha(static_cast<UChar32>(c)) && !han(c); };
  std::size_t k = 0;
  for (int words = 0; words < MAKER_WORDS && k < name.size(); ++words) {
    if (!letter(name[k])) return 0;
    std::size_t e = k;
    while (e < name.size() && (letter(name[e]) || (name[e] == U'-' && e + 1 < name.size() && letter(name[e + 1])))) ++e;
    if (e + 1 >= name.size()) return 0;
    if (name[e] == U'\'' || name[e] == U'\u2019') {
      if ((name[e + 1] | 0x20) == U's' && e + 2 < name.size() && is_ws(name[e + 2])) return e + 3;
      if (name[e - 1] == U's' && is_ws(name[e + 1])) return e + 2;
      return 0;
    }
    if (!is_ws(name[e])) return 0;
    k = e + 1;
  }
  return 0;
}

// A maker's possessive or one capitalised word before a name the catalogue
// knows ("Microsoft's OneDrive", "Apple iCloud+", "Kimberly-Clark's Huggies
// Little Snugglers"): the maker is no brand of the catalogue's, so the
// catalogued name is the one chosen and the maker a lead before it. After
// one word the rest must be catalogued whole; after a possessive it may be a
// catalogued brand and words of its own, read as such. Not ok: none.
Accepted maker_before(U32 name, const Catalog& cat) {
  if (name.size() < 4) return {};
  std::size_t e = maker_possessive(name);
  const bool owned = e > 0;
  if (!owned) {
    if (name[0] < U'A' || name[0] > U'Z') return {};
    e = 1;
    while (e < name.size() && name[e] < 0x80 && (name[e] | 0x20) >= U'a' && (name[e] | 0x20) <= U'z') ++e;
    if (e < 2 || e >= name.size() || !is_ws(name[e])) return {};
  }
  const U32 rest = strip(name.substr(e));
  if (rest.empty()) return {};
  const Resolution r = cat.resolve(utf8(rest));
  if (resolved(r)) return {rest, name.substr(0, offset_in(name, rest)), {}, r, true};
  if (!owned || !r.brand || r.ambiguous) return {};
  Accepted under = accept(rest, cat, r);
  if (!under.ok || !under.resolution.brand) return {};
  under.lead = name.substr(0, offset_in(name, under.name));
  return under;
}

// A Chinese maker's word, 旗下 or not, and 的 before a text the catalogue
// knows whole ("阿里旗下的钉钉", "字节跳动的飞书"): the catalogued name, the
// maker a lead; an uncatalogued text after it leaves the whole as written.
Accepted chinese_maker_before(U32 name, const Catalog& cat) {
  const std::size_t of = name.find(U'\u7684');
  if (of == U32::npos || of < 2 || of > NAME_SPAN) return {};
  if (!std::all_of(name.begin(), name.begin() + of, [](char32_t c) { return han(c); })) return {};
  const U32 rest = strip(name.substr(of + 1));
  if (rest.empty()) return {};
  const Resolution r = cat.resolve(utf8(rest));
  if (!resolved(r)) return {};
  return {rest, name.substr(0, offset_in(name, rest)), {}, r, true};
}

// A catalogued name, then "by" or "from" and its maker's one or two
// capitalised words ("Camtasia by TechSmith", "Cup Noodles from Nissin"):
// the catalogued name, the maker the rest.
Accepted maker_after(U32 name, const Catalog& cat) {
  for (std::u32string_view joint : {std::u32string_view(U" by "), std::u32string_view(U" from ")}) {
    const std::size_t k = name.rfind(joint);
    if (k == U32::npos || k == 0) continue;
    const U32 maker = name.substr(k + joint.size());
    std::size_t words = 0;
    const bool capitalised = each_token(maker, [&](const Token& t) {
      return ++words <= 2 && (t.kind == Tok::Word || t.kind == Tok::Common || t.kind == Tok::Acronym);
    });
    if (!capitalised || words == 0) continue;
    const U32 head = strip(name.substr(0, k));
    const Resolution r = cat.resolve(utf8(head));
    if (resolved(r)) return {head, {}, name.substr(k), r, true};
  }
  return {};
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
  // After an article or a measure, a catalogued brand and Chinese words of
  // its kind longer than a word of a name ("一只象印不锈钢真空保温杯"): the
  // brand, as "a Medela double electric breast pump" is; a name is not
  // refused for its length alone.
  if (whole.brand && counted)
    if (Accepted kind = brand_of_han_kind(name, cat, *whole.brand); kind.ok) return kind;
  if (whole.brand) {
    if (Accepted under = under_brand(name, cat, whole, budget); under.ok) return under;
    if (brand_words(name)) return as_written;
    if (counted)
      if (Accepted kind = brand_of_kind(name, cat, *whole.brand); kind.ok) return kind;
    // The brand and a word of its name before a possessive ("Wharton
    // School's MBA program"): the owner, read as the brand's.
    if (Accepted owned = possessed(name, cat); owned.ok && owned.resolution.brand == whole.brand) {
      if (!owned.resolution.model) owned.resolution = cat.identity(*whole.brand);
      return owned;
    }
  }
  if (!whole.ambiguous) {
    if (Accepted made = maker_after(name, cat); made.ok) return made;
    if (!whole.brand)
      if (Accepted made = chinese_maker_before(name, cat); made.ok) return made;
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
      // After an article or a measure, a brand and words of its own line
      // ("a box of Kleenex Ultra Soft", "a Darn Tough hiking sock"): the
      // brand's name read as without the lead.
      if (p > 0 && (counted || measure_lead(name.substr(0, p))) && !r.model && r.brand && q < n && !closing_rest(name.substr(q), false) && !kind_noun(name.substr(q))) {
        const U32 from = name.substr(p);
        if (Accepted line = accept(from, cat, std::nullopt, true); line.ok && line.resolution.brand == r.brand && offset_in(from, line.name) == 0) {
          line.lead = name.substr(0, p);
          return line;
        }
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

namespace {

// Whether the Chinese word breaker puts a word boundary at `at` in `s`,
// judged on the three code points on each side. The answers for the few
// windows that cues and connectives stand in are kept.
bool breaks_at(U32 s, std::size_t at) {
  const std::size_t from = at > 3 ? at - 3 : 0, to = std::min(s.size(), at + 3);
  // The window's six places, packed into one number each half (a place
  // outside the text reads as 0).
  auto place = [&](std::size_t k) -> std::uint64_t { return k >= from && k < to ? s[k] : 0; };
  const std::uint64_t lo = place(at - 3) | place(at - 2) << 21 | place(at - 1) << 42;
  const std::uint64_t hi = place(at) | place(at + 1) << 21 | place(at + 2) << 42;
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
  int32_t in_window = 0;
  for (std::size_t k = from; k < to; ++k) {
    if (k == at) in_window = window.length();
    window.append(static_cast<UChar32>(s[k]));
  }
  if (at >= to) in_window = window.length();
  words->setText(window);
  const bool whole = words->isBoundary(in_window);
  seen[packed] = {lo, whole};
  return whole;
}

}  // namespace

bool connective_inside_word(U32 s, std::size_t start, std::size_t end) {
  if (end != start + 1 || start == 0 || end >= s.size() || !han(s[start - 1]) || !han(s[end])) return false;
  const char32_t c = s[start];
  if (c != U'\u548c' && c != U'\u4e0e' && c != U'\u6216') return false;
  // A single character on either side makes a word with 和 ("调和油",
  // "万和"); names that it joins are words of their own ("鲁花和多力").
  if (c == U'\u548c' && ((start < 2 || !han(s[start - 2])) || (end + 1 >= s.size() || !han(s[end + 1])))) return true;
  // A word the dictionary knows holds it ("温和", "柔和", "和风", "参与").
  return !breaks_at(s, start) || !breaks_at(s, end);
}

namespace {

// The depth of brackets at each JOIN hit, walked once from the start: a
// connective inside an aside ("泰普尔（回弹慢和抗压都好）ProAdapt", "Tempur
// (pricier, and firmer) ProAdapt") joins words of the aside, not names.
struct Depth {
  U32 s;
  std::size_t at = 0;
  int depth = 0;
  int upto(std::size_t to) {
    for (; at < to && at < s.size(); ++at) {
      const char32_t c = s[at];
      if (c == U'(' || c == U'\uff08') ++depth;
      else if ((c == U')' || c == U'\uff09') && depth > 0) --depth;
    }
    return depth;
  }
};

// An enumeration comma between Chinese descriptions that 的 closes before
// a name ("不含有机磷、不用喂药的 Seresto 项圈"): it parts the descriptions of
// one product, not two names.
bool describing_comma(U32 name, const Hit& h) {
  if (h.end != h.start + 1 || name[h.start] != U'\u3001' || h.start == 0 || !han(name[h.start - 1])) return false;
  const std::size_t of = name.find(U'\u7684', h.end);
  if (of == U32::npos || of == h.end) return false;
  for (std::size_t k = h.end; k < of; ++k)
    if (!han(name[k]) && name[k] != U'\u3001') return false;
  const U32 after = lstrip(name.substr(of + 1));
  return !after.empty() && after[0] < 0x80 && text::is_alnum(after[0]);
}

bool no_join(U32 name, const Hit& h, Depth& depth) {
  return depth.upto(h.start) > 0 || connective_inside_word(name, h.start, h.end) || describing_comma(name, h);
}

}  // namespace

std::optional<Hit> first_join(U32 name) {
  Depth depth{name};
  for (const Hit& h : patterns().JOIN.finditer(name))
    if (!no_join(name, h, depth)) return h;
  return std::nullopt;
}

std::vector<U32> split_joins(U32 name) {
  std::vector<U32> out;
  std::size_t from = 0;
  Depth depth{name};
  for (const Hit& h : patterns().JOIN.finditer(name)) {
    if (no_join(name, h, depth)) continue;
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
  return breaks_at(sentence, end);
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

}  // namespace tav::positions::detail
