// Web character-set labels and conversion through ICU, strict or with one
// U+FFFD per bad sequence. The table is the one place that says which labels
// the system reads; UTF-8 is checked without ICU.
#include "base/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uset.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "base/text.h"

namespace tav::charset {
namespace {

// Big5 as Hong Kong and Taiwan sites write it and browsers read it: the
// HKSCS table (ICU's Big5-HKSCS:2008). Plain Big5 reads the same under it,
// while the Windows Big5 table gives the HKSCS rows as private-use code
// points, so every Big5 label names this one.
constexpr const char* HKSCS = "ibm-1375";

// Web labels (lower case, without "-", "_" and spaces) and the ICU
// converter each names. UTF-8 and its byte-order-mark form are apart.
const std::map<std::string, std::string, std::less<>>& LABELS() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"gbk", "GBK"}, {"cp936", "GBK"}, {"ms936", "GBK"}, {"xgbk", "GBK"}, {"windows936", "GBK"},
      {"gb2312", "GB2312"}, {"csgb2312", "GB2312"}, {"euccn", "GB2312"}, {"gb231280", "GB2312"},
      {"isoir58", "GB2312"}, {"csiso58gb231280", "GB2312"}, {"chinese", "GB2312"},
      {"gb18030", "GB18030"},
      {"big5", HKSCS}, {"csbig5", HKSCS}, {"cnbig5", HKSCS}, {"xxbig5", HKSCS}, {"big5hkscs", HKSCS},
      {"cp950", HKSCS}, {"ms950", HKSCS},
      // Every label a browser reads as windows-1252, ASCII included.
      {"windows1252", "windows-1252"}, {"cp1252", "windows-1252"}, {"xcp1252", "windows-1252"},
      {"latin1", "windows-1252"}, {"l1", "windows-1252"}, {"iso88591", "windows-1252"},
      {"iso88591:1987", "windows-1252"}, {"isoir100", "windows-1252"}, {"csisolatin1", "windows-1252"},
      {"cp819", "windows-1252"}, {"ibm819", "windows-1252"},
      {"ascii", "windows-1252"}, {"usascii", "windows-1252"}, {"ansix3.41968", "windows-1252"},
      {"iso88592", "ISO-8859-2"}, {"iso88595", "ISO-8859-5"}, {"iso88597", "ISO-8859-7"},
      {"iso88599", "ISO-8859-9"}, {"iso885915", "ISO-8859-15"},
      {"windows1250", "windows-1250"}, {"cp1250", "windows-1250"},
      {"windows1251", "windows-1251"}, {"cp1251", "windows-1251"},
      {"windows1253", "windows-1253"}, {"cp1253", "windows-1253"},
      {"windows1254", "windows-1254"}, {"cp1254", "windows-1254"},
      {"windows1255", "windows-1255"}, {"cp1255", "windows-1255"},
      {"windows1256", "windows-1256"}, {"cp1256", "windows-1256"},
      {"windows1257", "windows-1257"}, {"cp1257", "windows-1257"},
      {"windows1258", "windows-1258"}, {"cp1258", "windows-1258"},
      {"windows874", "windows-874"}, {"cp874", "windows-874"}, {"tis620", "TIS-620"},
      {"shiftjis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"xsjis", "Shift_JIS"},
      {"cp932", "windows-31j"}, {"windows31j", "windows-31j"},
      {"eucjp", "EUC-JP"}, {"iso2022jp", "ISO-2022-JP"},
      // Korean sites write code page 949 under every Korean label: its
      // syllables beyond EUC-KR (똠, 햏) would read as other characters.
      {"euckr", "windows-949"}, {"cseuckr", "windows-949"}, {"cp949", "windows-949"}, {"windows949", "windows-949"}, {"xwindows949", "windows-949"},
      {"ksc56011987", "windows-949"}, {"ksc56011989", "windows-949"}, {"ksc5601", "windows-949"},
      {"korean", "windows-949"}, {"isoir149", "windows-949"}, {"csksc56011987", "windows-949"},
      {"koi8r", "KOI8-R"}, {"koi8u", "KOI8-U"},
      {"utf16", "UTF-16"}, {"utf16le", "UTF-16LE"}, {"utf16be", "UTF-16BE"},
  };
  return table;
}

std::string label_key(std::string_view label) {
  std::string key;
  for (char ch : label)
    if (ch != '-' && ch != '_' && ch != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

bool utf8_key(std::string_view key) { return key == "utf8" || key == "unicode11utf8"; }

// The HKSCS characters that Unicode encoded after the table was first made
// (CJK strokes, U+9FA6..U+9FB3 and a few more) are read by the HKSCS
// converter as the private-use code points of the old compatibility mapping;
// ICU keeps their standard code points as one-way mappings from Unicode to
// the same bytes. Pairing the two, once, from ICU's own data gives what the
// bytes mean today without a table of our own.
const std::unordered_map<char32_t, char32_t>& HKSCS_PRIVATE() {
  static const std::unordered_map<char32_t, char32_t> pairs = [] {
    std::unordered_map<char32_t, char32_t> out;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(HKSCS, &err);
    USet* one_way = uset_openEmpty();
    USet* round_trip = uset_openEmpty();
    if (U_SUCCESS(err) && cnv) {
      ucnv_getUnicodeSet(cnv, one_way, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &err);
      ucnv_getUnicodeSet(cnv, round_trip, UCNV_ROUNDTRIP_SET, &err);
      uset_removeAll(one_way, round_trip);
      ucnv_setFallback(cnv, true);
      ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    for (std::int32_t i = 0, n = U_SUCCESS(err) ? uset_getItemCount(one_way) : 0; i < n; ++i) {
      UChar32 first = 0, last = 0;
      UErrorCode item_err = U_ZERO_ERROR;
      if (uset_getItem(one_way, i, &first, &last, nullptr, 0, &item_err) != 0) continue;  // a string
      for (UChar32 cp = first; cp <= last; ++cp) {
        if (cp >= 0xE000 && cp <= 0xF8FF) continue;
        UChar units[2];
        std::int32_t len = 0;
        UBool fail = false;
        U16_APPEND(units, len, 2, cp, fail);
        char bytes[8];
        UChar back[4];
        UErrorCode e = U_ZERO_ERROR;
        ucnv_resetFromUnicode(cnv);
        const std::int32_t nb = ucnv_fromUChars(cnv, bytes, sizeof bytes, units, len, &e);
        if (U_FAILURE(e) || fail) continue;
        ucnv_resetToUnicode(cnv);
        const std::int32_t nu = ucnv_toUChars(cnv, back, 4, bytes, nb, &e);
        if (U_SUCCESS(e) && nu == 1 && back[0] >= 0xE000 && back[0] <= 0xF8FF) out.emplace(back[0], cp);
      }
    }
    uset_close(round_trip);
    uset_close(one_way);
    if (cnv) ucnv_close(cnv);
    return out;
  }();
  return pairs;
}

// `utf8` with each private-use code point of HKSCS_PRIVATE replaced by its
// standard code point. Those code points are three bytes from 0xEE or 0xEF.
void restore_hkscs(std::string& utf8) {
  const auto& pairs = HKSCS_PRIVATE();
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    if (b0 != 0xEE && b0 != 0xEF) continue;
    std::size_t len = 0;
    const char32_t cp = text::decode_one(utf8, i, len);
    auto it = cp >= 0xE000 && cp <= 0xF8FF ? pairs.find(cp) : pairs.end();
    if (it != pairs.end()) {
      out.append(utf8, copied, i - copied);
      out += text::encode_one(it->second);
      copied = i + len;
    }
    i += len - 1;
  }
  if (copied == 0) return;
  out.append(utf8, copied, std::string::npos);
  utf8 = std::move(out);
}

// How one conversion treats bad bytes. Strict without `replace` (any bad or
// cut sequence fails it); else one U+FFFD per bad sequence, counted in
// `bad`. `markup`: the text is markup, so a lead byte cut off right before
// "]]>" is a cut character and not the first half of a pair with "]".
// `euro`: a lone 0x80 reads as the euro sign, as code page 936 writes it,
// and is counted with the bad sequences, as it is a guess. `marks`, when
// set, receives the byte offset in the result of every U+FFFD the reading
// wrote, in order, so that a reader can tell them from the publisher's own.
struct Reading {
  bool replace = false;
  bool markup = false;
  bool euro = false;
  std::size_t bad = 0;
  std::vector<std::size_t>* marks = nullptr;
  // ICU writes this noncharacter in place of each bad sequence (`stood`
  // times); it becomes U+FFFD once the result shows where each stands.
  UChar stand_in = 0xFDD0;
  std::size_t stood = 0;
};

void U_CALLCONV replace_bad(const void* context, UConverterToUnicodeArgs* args, const char* bytes, std::int32_t length,
                            UConverterCallbackReason reason, UErrorCode* err) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  auto* how = static_cast<Reading*>(const_cast<void*>(context));
  const bool euro = how->euro && length == 1 && static_cast<unsigned char>(bytes[0]) == 0x80;
  const UChar replacement = euro ? 0x20AC : how->stand_in;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
  ++how->bad;
  if (!euro) ++how->stood;
}

// The double-byte encodings of the table whose second byte may be an ASCII
// character, among them "]": GBK, GB 18030 (with its four-byte form),
// Big5-HKSCS and Shift_JIS.
enum class Pairs { None, Gbk, Gb18030, Big5, Sjis };

Pairs pairs_of(const std::string& converter) {
  if (converter == "GBK") return Pairs::Gbk;
  if (converter == "GB18030") return Pairs::Gb18030;
  if (converter == HKSCS) return Pairs::Big5;
  if (converter == "Shift_JIS" || converter == "windows-31j") return Pairs::Sjis;
  return Pairs::None;
}

bool lead_byte(Pairs pairs, unsigned char b) {
  if (pairs == Pairs::Sjis) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return b >= 0x81 && b <= 0xFE;
}

bool trail_byte(Pairs pairs, unsigned char b) {
  if (b >= 0x40 && b <= 0x7E) return true;
  if (pairs == Pairs::Big5) return b >= 0xA1 && b <= 0xFE;
  return b >= 0x80 && b <= (pairs == Pairs::Sjis ? 0xFC : 0xFE);
}

// The length of the character that starts at `i`: a lead byte without a
// second byte that fits stands alone, as the converter reads it.
std::size_t char_length(Pairs pairs, std::string_view raw, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(raw[k]); };
  if (!lead_byte(pairs, at(i)) || i + 1 >= raw.size()) return 1;
  if (pairs == Pairs::Gb18030 && at(i + 1) >= 0x30 && at(i + 1) <= 0x39)
    return i + 3 < raw.size() && at(i + 2) >= 0x81 && at(i + 2) <= 0xFE && at(i + 3) >= 0x30 && at(i + 3) <= 0x39 ? 4 : 1;
  return trail_byte(pairs, at(i + 1)) ? 2 : 1;
}

// The offsets of the lead bytes that stand at a character boundary right
// before "]]>": a description cut by bytes inside its last character,
// whose lead byte would otherwise take the "]" and let the section run on
// over the next item. The walk over the characters only goes forward, from
// one candidate to the next, so it stays linear.
std::vector<std::size_t> cut_before_section_end(Pairs pairs, std::string_view raw) {
  std::vector<std::size_t> cuts;
  if (pairs == Pairs::None) return cuts;
  std::size_t boundary = 0;  // a character boundary, at or before every later candidate
  for (std::size_t end = raw.find("]]>"); end != std::string_view::npos; end = raw.find("]]>", end + 1)) {
    if (end == 0 || end - 1 < boundary || !lead_byte(pairs, static_cast<unsigned char>(raw[end - 1]))) continue;
    const std::size_t at = end - 1;
    while (boundary < at) boundary += char_length(pairs, raw, boundary);
    if (boundary == at) {
      cuts.push_back(at);
      boundary = end;
    }
  }
  return cuts;
}

// Conversion by an ICU converter as `how` says; nullopt when it cannot be
// opened or a strict reading fails. The buffer fits every converter of the
// table (a byte gives at most three bytes of UTF-8); a longer result is
// measured by ICU and converted once more.
std::optional<std::string> icu_decode(const std::string& converter, std::string_view raw, Reading& how) {
  const std::vector<std::size_t> cuts =
      how.markup ? cut_before_section_end(pairs_of(converter), raw) : std::vector<std::size_t>{};
  if (!cuts.empty() && !how.replace) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter.c_str(), &err);
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  struct Close {
    UConverter* c;
    ~Close() { ucnv_close(c); }
  } guard{cnv};
  if (how.replace)
    ucnv_setToUCallBack(cnv, replace_bad, &how, nullptr, nullptr, &err);
  else
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err) || raw.size() > static_cast<std::size_t>(INT32_MAX / 3 - 16)) return std::nullopt;
  how.bad = 0;
  std::string out;
  // Appends `piece` converted; false on a failed strict reading.
  auto append = [&](std::string_view piece) {
    const std::size_t at = out.size();
    out.resize(at + piece.size() * 3 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      err = U_ZERO_ERROR;
      const std::size_t bad_before = how.bad, stood_before = how.stood;
      ucnv_reset(cnv);
      const std::int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, cnv, out.data() + at, static_cast<std::int32_t>(out.size() - at),
                                                piece.data(), static_cast<std::int32_t>(piece.size()), &err);
      if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        how.bad = bad_before;
        how.stood = stood_before;
        out.resize(at + static_cast<std::size_t>(n));
        continue;
      }
      if (U_FAILURE(err)) return false;
      out.resize(at + static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    if (!append(raw.substr(from, cut - from))) return std::nullopt;
    out += text::encode_one(how.stand_in);
    ++how.bad;
    ++how.stood;
    from = cut + 1;
  }
  if (!append(raw.substr(from))) return std::nullopt;
  if (converter == HKSCS) restore_hkscs(out);
  return out;
}

// Turns the stand-ins of one conversion into U+FFFD, noting where each
// stands. True when the result held exactly the stand-ins the conversion
// wrote; false, leaving `out` as it was, when the publisher's text holds
// that noncharacter too.
bool mark_stand_ins(std::string& out, Reading& how) {
  const std::string stand_in = text::encode_one(how.stand_in);
  std::vector<std::size_t> at;
  for (std::size_t i = out.find(stand_in); i != std::string::npos; i = out.find(stand_in, i + 3)) at.push_back(i);
  if (at.size() != how.stood) return false;
  for (std::size_t i : at) out.replace(i, 3, "\xEF\xBF\xBD");
  if (how.marks) how.marks->insert(how.marks->end(), at.begin(), at.end());
  return true;
}

// icu_decode with its replacements written as U+FFFD: a stand-in the
// publisher's text also holds is exchanged for the next of U+FDD0..U+FDEF;
// should every one of them be in the text, each U+FFFD of the result is
// taken for one the reading wrote.
std::optional<std::string> icu_replacing(const std::string& converter, std::string_view raw, Reading& how) {
  for (how.stand_in = 0xFDD0; how.stand_in <= 0xFDEF; ++how.stand_in) {
    how.stood = 0;
    std::optional<std::string> out = icu_decode(converter, raw, how);
    if (!out || mark_stand_ins(*out, how)) return out;
  }
  how.stand_in = 0xFFFD;
  std::optional<std::string> out = icu_decode(converter, raw, how);
  if (out && how.marks)
    for (std::size_t i = out->find("\xEF\xBF\xBD"); i != std::string::npos; i = out->find("\xEF\xBF\xBD", i + 3))
      how.marks->push_back(i);
  return out;
}

// `raw` as UTF-8 without one leading byte-order mark, each bad sequence
// replaced by U+FFFD, counted in `how.bad` and noted in `how.marks`.
std::string utf8_replacing(std::string_view raw, Reading& how) {
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  how.bad = 0;
  const std::optional<std::size_t> first = text::first_invalid_utf8(raw);
  if (!first) return std::string(raw);
  std::string out;
  out.reserve(raw.size() + raw.size() / 2);
  std::size_t copied = 0;
  for (std::size_t i = *first, len = 0; i < raw.size(); i += len) {
    const char32_t cp = text::decode_one(raw, i, len);
    if (cp != 0xFFFD || raw.substr(i, len) == "\xEF\xBF\xBD") continue;
    out.append(raw, copied, i - copied);
    if (how.marks) how.marks->push_back(out.size());
    out += "\xEF\xBF\xBD";
    copied = i + len;
    ++how.bad;
  }
  out.append(raw, copied, std::string_view::npos);
  return out;
}

// True when `raw`, not valid UTF-8, is still UTF-8 with a few bad bytes: its
// well-formed multi-byte characters outnumber the bad sequences two to one.
// Other encodings read as UTF-8 make bad sequences more often than good
// ones, so the count gives up early on them.
bool mostly_utf8(std::string_view raw) {
  std::size_t bad = 0, good = 0;
  for (std::size_t i = 0, len = 0; i < raw.size(); i += len) {
    if (static_cast<unsigned char>(raw[i]) < 0x80) {
      len = 1;
      continue;
    }
    const char32_t cp = text::decode_one(raw, i, len);
    if (cp == 0xFFFD && raw.substr(i, len) != "\xEF\xBF\xBD") {
      if (++bad >= 16 && bad * 2 > good) return false;
    } else {
      ++good;
    }
  }
  return bad > 0 && good >= 2 * bad;
}

// `raw` by the encoding `label` names, as `how` says; nullopt for an
// unknown label or a failed strict reading.
std::optional<std::string> convert(std::string_view label, std::string_view raw, Reading& how) {
  const std::string key = label_key(label);
  if (utf8_key(key) || key == "utf8sig") {
    if (key == "utf8sig" && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    if (how.replace) return utf8_replacing(raw, how);
    how.bad = 0;
    if (text::valid_utf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  auto it = LABELS().find(key);
  if (it == LABELS().end()) return std::nullopt;
  return how.replace ? icu_replacing(it->second, raw, how) : icu_decode(it->second, raw, how);
}

// The reading a byte order mark at the start of `raw` decides (UTF-8,
// UTF-16LE or UTF-16BE, without the mark, bad sequences replaced); nullopt
// without one.
std::optional<std::string> by_byte_order_mark(std::string_view raw, std::vector<std::size_t>* marks) {
  Reading how{.replace = true, .marks = marks};
  if (raw.starts_with("\xEF\xBB\xBF")) return convert("utf-8-sig", raw, how);
  if (raw.starts_with("\xFF\xFE")) return convert("utf-16le", raw.substr(2), how);
  if (raw.starts_with("\xFE\xFF")) return convert("utf-16be", raw.substr(2), how);
  return std::nullopt;
}

// True when `label` names windows-1252 (the Latin-1 and ASCII labels).
bool latin_default(std::string_view label) {
  auto it = LABELS().find(label_key(label));
  return it != LABELS().end() && it->second == "windows-1252";
}

bool has_high_byte(std::string_view raw) {
  for (unsigned char ch : raw)
    if (ch >= 0x80) return true;
  return false;
}

}  // namespace

bool known(std::string_view label) {
  const std::string key = label_key(label);
  return utf8_key(key) || key == "utf8sig" || LABELS().count(key);
}

std::optional<std::string> to_utf8(std::string_view label, std::string_view raw) {
  Reading strict;
  return convert(label, raw, strict);
}

std::optional<std::string> read(std::optional<std::string_view> label, std::string_view raw) {
  if (label)
    if (auto text = to_utf8(*label, raw)) return text;
  if (auto text = to_utf8("utf-8-sig", raw)) return text;
  return to_utf8("gb18030", raw);
}

std::string read_replacing(std::optional<std::string_view> label, std::string_view raw,
                           std::vector<std::size_t>* marks) {
  if (marks) marks->clear();
  if (auto text = by_byte_order_mark(raw, marks)) return std::move(*text);
  Reading strict{.markup = true};
  // The Latin-1 labels are what servers send when nobody set a charset;
  // windows-1252 text is next to never valid UTF-8 with characters beyond
  // ASCII, while UTF-8 under such a default always is.
  if (label && latin_default(*label) && !text::first_invalid_utf8(raw) && has_high_byte(raw)) return std::string(raw);
  if (label)
    if (auto text = convert(*label, raw, strict)) return std::move(*text);
  if (auto text = convert("utf-8-sig", raw, strict)) return std::move(*text);
  // UTF-8 with a stray byte is UTF-8, whatever GB 18030 makes of it.
  Reading replacing{.replace = true, .markup = true, .marks = marks};
  if (mostly_utf8(raw)) return *convert("utf-8", raw, replacing);
  if (auto text = convert("gb18030", raw, strict)) return std::move(*text);
  // No strict reading fits: the candidate that replaces the fewest
  // sequences, the earlier one on a tie (the declared label first), so a
  // GBK page under a stale "utf-8" keeps its text for one cut character.
  // Each candidate notes its replacements apart; the winner's are kept.
  std::optional<std::string> best;
  std::size_t best_bad = 0;
  std::vector<std::size_t> best_marks, tried_marks;
  auto offer = [&](std::string_view candidate, bool euro) {
    tried_marks.clear();
    Reading how{.replace = true, .markup = true, .euro = euro, .marks = marks ? &tried_marks : nullptr};
    std::optional<std::string> text = convert(candidate, raw, how);
    if (text && (!best || how.bad < best_bad)) {
      best = std::move(text);
      best_bad = how.bad;
      best_marks.swap(tried_marks);
    }
  };
  if (label) offer(*label, label_key(*label) == "gb18030");
  if (!label || !utf8_key(label_key(*label))) offer("utf-8", false);
  offer("gb18030", true);
  if (marks) *marks = std::move(best_marks);
  return std::move(*best);
}

}  // namespace tav::charset
