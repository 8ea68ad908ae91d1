// A catalogued brand and what follows it, the second of the name reader's
// files: the brand as written in any case, width or characters, its own
// other writing beside it ("得力deli S01", "罗技（Logitech）G915 TKL",
// "万豪旅享家（Marriott Bonvoy）"), a short aside in brackets before its model
// ("Helinox（韩国）Chair One"), its possessive ("pCloud's lifetime plan",
// "九阳的 F-40FY1"), a description before its model and the size and kind
// words after it; a Chinese maker's word and 的 before its product.
#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "analysis/positions_reader.h"

namespace tav::positions::detail {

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

// A few words in brackets: a note on the brand (its country, "美国品牌", a
// transliteration, a comparison with another, "比群晖便宜"), not a name of
// its own. The model after it must be the brand's own to be read.
bool aside(U32 inner) { return !inner.empty() && inner.size() <= ASIDE_SPAN && words_in(inner) <= ASIDE_WORDS; }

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
    const std::size_t c = closing_bracket(rest, g);
    if (c != U32::npos) {
      const U32 inner = strip(rest.substr(g + 1, c - g - 1));
      // The model may follow the brand's possessive ("飞书（字节跳动旗下）的飞书项目").
      if (Accepted m = catalogued_model(rest.substr(c + 1), cat, name.substr(0, b), brand, budget);
          m.ok && (m.lead.empty() || possessive_after(rstrip(m.lead)) == rstrip(m.lead).size()) && aside(inner)) {
        const std::size_t end = offset_in(name, m.name) + m.name.size();
        return {name.substr(0, end), {}, name.substr(end), m.resolution, true};
      }
      // The model opens the words after the bracket, a size or code after
      // it ("蔡司（德国）Terra ED 8x42"), as it opens them after the brand alone.
      const U32 after = rest.substr(c + 1);
      if (!after.empty() && !is_ws(after[0]) && aside(inner))
        for (std::size_t k = after.size(); k-- > 1;) {
          if (!is_ws(after[k]) || is_ws(after[k - 1])) continue;
          if ((budget -= 8) < 0) return {};
          const Resolution r = cat.resolve(utf8(after.substr(0, k)), utf8(name.substr(0, b)));
          if (!r.model || r.brand != brand) continue;
          const std::size_t end = offset_in(name, after) + k;
          return {name.substr(0, end), {}, name.substr(end), r, true};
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
  // Chinese words of its kind after the brand ("落地式", "双边电动款",
  // "入耳式", "常温型"): the brand's pick, as "a Medela double electric
  // breast pump" is in English; the kind is no model of its own.
  if (chinese_kind(rest)) return {brand_text, {}, rest, cat.identity(brand), true};
  // The whole as written when the rest is the model.
  if (Accepted m = model_after(rest, brand, false); m.ok)
    return strip(m.name).size() == strip(rest).size() ? Accepted{name, {}, {}, whole, true} : led(m);
  // The brand and the model words after it, closed by what may close a name
  // ("reMarkable 2 with the Marker Plus") or by the kind of thing it is
  // ("Kleenex Ultra Soft tissues"); not words with an owner's possessive
  // among them, whose kind is the owner's ("Kellogg School's MBA program").
  for (std::size_t q = rest.size(); q-- > 1;) {
    if (!boundary_at(rest, q) || is_ws(rest[q - 1]) || !is_ws(rest[q])) continue;
    if ((budget -= 2) < 0) return {};
    U32 words = strip(rest.substr(0, q));
    if (words.empty() || !brand_words(words)) continue;
    const bool owned = words.find(U"'s") != U32::npos || words.find(U"\u2019s") != U32::npos;
    if (!closing_rest(rest.substr(q), false) && (owned || !kind_noun(rest.substr(q)))) continue;
    U32 named = name.substr(0, b + q);
    return {named, {}, rest.substr(q), cat.resolve(utf8(named)), true};
  }
  // An aside in brackets after the brand, and no model of the brand's read
  // after it (an uncatalogued word, a long aside): the brand is the choice.
  if (const std::size_t g = leading_ws(rest); g < rest.size() && (rest[g] == U'\uff08' || rest[g] == U'(') &&
                                              closing_bracket(rest, g) != U32::npos)
    return {brand_text, {}, rest, cat.identity(brand), true};
  return {};
}

namespace {

// A word of a brand's kind before its kind noun: small letters of the
// dictionary ("automatic", "blood"), or words joined by hyphens in any
// case ("upper-arm", "Ascent-series", "50-pint").
bool kind_word(U32 w) {
  if (w.empty()) return false;
  if (w.find(U'-') != U32::npos)
    return text::is_alnum(w.front()) && text::is_alnum(w.back()) && w.find(U"--") == U32::npos &&
           std::all_of(w.begin(), w.end(), [](char32_t c) { return c == U'-' || (c < 0x80 && text::is_alnum(c)); });
  return kind_noun(w);
}

}  // namespace

Accepted brand_of_kind(U32 name, const Catalog& cat, std::int64_t brand) {
  constexpr std::size_t KIND_WORDS = 4;
  const std::vector<std::size_t> spans = brand_spans(name, cat, brand);
  if (spans.empty() || spans.front() >= name.size() || !is_ws(name[spans.front()])) return {};
  const std::size_t b = spans.front();
  const U32 rest = name.substr(b);
  // What comes with it ("with a built-in pump") says no more of the kind.
  U32 words = rest;
  for (std::size_t k = 1; k + 5 < rest.size(); ++k)
    if (is_ws(rest[k - 1]) && rest.substr(k, 4) == U"with" && is_ws(rest[k + 4])) {
      words = rest.substr(0, k);
      break;
    }
  std::vector<U32> list;
  for (std::size_t k = 0; k < words.size();) {
    while (k < words.size() && is_ws(words[k])) ++k;
    std::size_t e = k;
    while (e < words.size() && !is_ws(words[e])) ++e;
    if (e > k) list.push_back(words.substr(k, e - k));
    if (list.size() > KIND_WORDS + 2) return {};
    k = e;
  }
  if (list.empty()) return {};
  // The kind noun closes the words: one or two small dictionary words.
  std::size_t kind = 0;
  if (list.size() >= 2 && kind_noun(U32(list[list.size() - 2].data(), static_cast<std::size_t>(list.back().data() + list.back().size() - list[list.size() - 2].data()))))
    kind = 2;
  else if (kind_noun(list.back()))
    kind = 1;
  if (kind == 0 || list.size() - kind > KIND_WORDS) return {};
  for (std::size_t k = 0; k + kind < list.size(); ++k)
    if (!kind_word(list[k])) return {};
  return {name.substr(0, b), {}, rest, cat.identity(brand), true};
}

Accepted brand_of_han_kind(U32 name, const Catalog& cat, std::int64_t brand) {
  const std::vector<std::size_t> spans = brand_spans(name, cat, brand);
  if (spans.empty() || spans.front() >= name.size()) return {};
  const U32 rest = strip(name.substr(spans.front()));
  if (rest.size() <= HAN_WORD || rest.size() > BRAND_KIND_WORD) return {};
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!han(rest[i])) return {};
    if (FUNCTION_HAN.find(rest[i]) != U32::npos && (rest[i] != U'\u4e0d' || negating_bu(rest, i))) return {};
  }
  return {name.substr(0, spans.front()), {}, name.substr(spans.front()), cat.identity(brand), true};
}

bool chinese_kind(U32 s) {
  s = strip(s);
  if (s.size() < 2 || s.size() > BRAND_KIND_WORD || U32(U"\u5f0f\u6b3e\u578b").find(s.back()) == U32::npos) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!han(s[i])) return false;
    if (FUNCTION_HAN.find(s[i]) == U32::npos) continue;
    // 地 inside a word ("落地式") and 不 of a feature ("不含乳糖款") are no
    // function words.
    if (s[i] == U'\u5730' && i > 0) continue;
    if (s[i] == U'\u4e0d' && !negating_bu(s, i)) continue;
    return false;
  }
  return true;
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

}  // namespace tav::positions::detail
