// Web character-set labels and conversion through ICU, strict or with one
// U+FFFD per bad sequence. The table is the one place that says which labels
// the system reads; UTF-8 is checked without ICU.
#include "base/charset.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uscript.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "compact_enc_det/compact_enc_det.h"

namespace tav::charset {
namespace {

// Big5 as Hong Kong and Taiwan sites write it and browsers read it: the
// HKSCS table (ICU's Big5-HKSCS:2008). Plain Big5 reads the same under it,
// while the Windows Big5 table gives the HKSCS rows as private-use code
// points, so every Big5 label names this one.
constexpr const char* HKSCS = "ibm-1375";

// Two encodings of the web that ICU lacks, read by a table of their own:
// ISO-8859-16 (its upper half below) and x-user-defined (each byte above
// 0x7F to U+F780 + byte - 0x80, as the web reads it).
constexpr const char* LATIN10 = "ISO-8859-16";
constexpr const char* USER_DEFINED = "x-user-defined";
constexpr char16_t LATIN10_HIGH[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD,
    0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB,
    0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9,
    0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107,
    0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

std::string label_key(std::string_view label);

// The labels of the web's encodings, written as the web writes them, and
// the converter each names. The web's own mapping holds but for two
// choices that keep pages as they were written: Big5 reads HKSCS and the
// Korean labels code page 949; the Latin-1 and ASCII labels read
// windows-1252 and the GB 2312 labels GBK, as the web reads them. Shift_JIS and its kin read as windows-31j, the table
// browsers use, NEC and IBM rows included. Labels beyond the web's own
// (cp936, cp950, cp932 and others) are ones sites send. The web's
// "replacement" labels (ISO-2022-KR and -CN, HZ) stand for no text at all
// and stay out, so they are reported like any unknown label.
const std::map<std::string, std::string, std::less<>>& LABELS() {
  struct Encoding {
    const char* converter;
    std::initializer_list<const char*> labels;
  };
  static const Encoding encodings[] = {
      {"ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                      "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                      "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                      "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                      "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                      "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                      "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                      "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                      "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual",
                      // ISO-8859-8-I: the same bytes, in logical order
                      "csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {LATIN10, {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874", "cp874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                        "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      // The GB 2312 labels name GBK, its superset, as the web reads them:
      // pages under them are written in code page 936 (its euro at 0x80,
      // its middle dot and dash at A1A4 and A1AA).
      {"GBK", {"gbk", "x-gbk", "cp936", "ms936", "windows-936", "chinese", "csgb2312", "csiso58gb231280", "gb2312",
               "gb_2312", "gb_2312-80", "iso-ir-58", "euc-cn"}},
      {"GB18030", {"gb18030"}},
      {HKSCS, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5", "cp950", "ms950"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"windows-31j", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis",
                       "cp932"}},
      // Korean sites write code page 949 under every Korean label: its
      // syllables beyond EUC-KR (똠, 햏) would read as other characters.
      {"windows-949", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                       "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949", "cp949", "x-windows-949"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {USER_DEFINED, {"x-user-defined"}},
  };
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> out;
    for (const Encoding& e : encodings)
      for (const char* label : e.labels) out.emplace(label_key(label), e.converter);
    return out;
  }();
  return table;
}

std::string label_key(std::string_view label) {
  std::string key;
  for (char ch : label)
    if (ch != '-' && ch != '_' && ch != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

bool utf8_key(std::string_view key) {
  return key == "utf8" || key == "unicode11utf8" || key == "unicode20utf8" || key == "xunicode20utf8";
}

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
// and is counted with the bad sequences, as it is a guess. `gbk` (set for
// the GBK and GB 18030 converters): the web reads both with one decoder,
// whose 0x80 is the euro sign, so it is read so whatever `replace` says;
// with `euro` it is still counted. `strict_80`: a lone 0x80 is a bad byte
// in GB 18030 all the same (the strict GB 18030 fall-back after a label
// and UTF-8, which a stray byte under another label must not pass). `marks`, when
// set, receives the byte offset in the result of every U+FFFD the reading
// wrote, in order, so that a reader can tell them from the publisher's own.
struct Reading {
  bool replace = false;
  bool markup = false;
  bool euro = false;
  bool gbk = false;
  bool strict_80 = false;
  std::size_t bad = 0;
  std::vector<std::size_t>* marks = nullptr;
  // ICU writes this noncharacter in place of each bad sequence (`stood`
  // times); it becomes U+FFFD once the result shows where each stands.
  UChar stand_in = 0xFDD0;
  std::size_t stood = 0;
};

void U_CALLCONV on_bad_bytes(const void* context, UConverterToUnicodeArgs* args, const char* bytes, std::int32_t length,
                            UConverterCallbackReason reason, UErrorCode* err) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  auto* how = static_cast<Reading*>(const_cast<void*>(context));
  const bool lone_80 = length == 1 && static_cast<unsigned char>(bytes[0]) == 0x80;
  if (how->gbk && lone_80) {
    const UChar euro_sign = 0x20AC;
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &euro_sign, 1, 0, err);
    how->bad += how->euro;  // a guessed reading's euro is counted as a guess
    return;
  }
  if (!how->replace) return;  // strict: the error stands and ends the reading
  const bool euro = how->euro && lone_80;
  const UChar replacement = euro ? 0x20AC : how->stand_in;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
  ++how->bad;
  if (!euro) ++how->stood;
}

// The double-byte encodings of the table whose second byte may be an ASCII
// character, among them "]": GB 18030 (with its four-byte form, which the
// GBK labels read too), Big5-HKSCS and Shift_JIS.
enum class Pairs { None, Gb18030, Big5, Sjis };

Pairs pairs_of(const std::string& converter) {
  if (converter == "GBK" || converter == "GB18030") return Pairs::Gb18030;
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

// Code page 949 gives the single bytes left over in it (0x80, 0xFF) a C1
// control or a private-use code point, which no pair of it gives; the web
// reads those bytes as errors. False for a
// strict reading that met one; else each becomes a replacement.
bool lone_bytes_as_errors(std::string& out, Reading& how) {
  const auto lone = [&](std::size_t i) {
    const auto b0 = static_cast<unsigned char>(out[i]), b1 = static_cast<unsigned char>(out[i + 1]);
    if (b0 == 0xC2) return b1 >= 0x80 && b1 <= 0x9F ? 2 : 0;
    const auto b2 = i + 2 < out.size() ? static_cast<unsigned char>(out[i + 2]) : 0;
    return b0 == 0xEF && b1 == 0xA3 && b2 >= 0xB5 && b2 <= 0xB7 ? 3 : 0;  // U+F8F5..U+F8F7
  };
  std::string fixed;
  std::size_t copied = 0;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const int len = lone(i);
    if (len == 0) continue;
    if (!how.replace) return false;
    fixed.append(out, copied, i - copied);
    fixed += text::encode_one(how.stand_in);
    ++how.bad;
    ++how.stood;
    copied = i + len;
    i += len - 1;
  }
  if (copied == 0) return true;
  fixed.append(out, copied, std::string::npos);
  out = std::move(fixed);
  return true;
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
  // Pages under the GBK labels use GB 18030's four-byte forms (emoji,
  // the rarest names) as freely as its pairs, and browsers read them all;
  // the web's one decoder for both reads a lone 0x80 as the euro sign.
  how.gbk = converter == "GBK" || (converter == "GB18030" && !how.strict_80);
  UConverter* cnv = ucnv_open(how.gbk ? "GB18030" : converter.c_str(), &err);
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  struct Close {
    UConverter* c;
    ~Close() { ucnv_close(c); }
  } guard{cnv};
  if (how.replace || how.gbk)
    ucnv_setToUCallBack(cnv, on_bad_bytes, &how, nullptr, nullptr, &err);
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
  if (converter == "windows-949" && !lone_bytes_as_errors(out, how)) return std::nullopt;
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
// Calls `each(i, len, bad)` for every sequence of `raw` that is not ASCII,
// read as UTF-8 (`bad`: not well formed; a U+FFFD written out is good),
// until it returns false; says whether the walk reached the end.
template <typename Each>
bool each_utf8_sequence(std::string_view raw, Each each) {
  for (std::size_t i = 0, len = 0; i < raw.size(); i += len) {
    if (static_cast<unsigned char>(raw[i]) < 0x80) {
      len = 1;
      continue;
    }
    const char32_t cp = text::decode_one(raw, i, len);
    if (!each(i, len, cp == 0xFFFD && raw.substr(i, len) != "\xEF\xBF\xBD")) return false;
  }
  return true;
}

bool mostly_utf8(std::string_view raw) {
  std::size_t bad = 0, good = 0;
  const bool whole = each_utf8_sequence(raw, [&](std::size_t, std::size_t, bool is_bad) {
    if (!is_bad) {
      ++good;
      return true;
    }
    // Other encodings read as UTF-8 give up here, early.
    return ++bad < 16 || bad * 2 <= good;
  });
  return whole && bad > 0 && good >= 2 * bad;
}

// True when the UTF-8 in `raw` (which has bad sequences) outweighs what a
// strict GB 18030 reading of the same bytes would make of them: its
// characters of three or four bytes, and those of two bytes beside an
// ASCII letter (Latin words), at least twice the bad sequences. A sequence
// cut off by the end of the bytes is a cut page, not a bad one. Code page
// 936's pairs are often well-formed two-byte UTF-8 (CD A8, D6 AA), but
// stand among other pairs, not in Latin words.
bool utf8_outweighs_gb18030(std::string_view raw) {
  const auto letter = [&](std::size_t k) { return k < raw.size() && std::isalpha(static_cast<unsigned char>(raw[k])); };
  std::size_t bad = 0, evidence = 0;
  each_utf8_sequence(raw, [&](std::size_t i, std::size_t len, bool is_bad) {
    if (is_bad) bad += i + len < raw.size();
    else if (len > 2 || (i > 0 && letter(i - 1)) || letter(i + len)) ++evidence;
    return true;
  });
  return evidence >= 2 * bad;
}

// `raw` in ISO-8859-16 or x-user-defined, where every byte is a character.
std::string by_own_table(bool user_defined, std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + raw.size() / 2);
  for (unsigned char b : raw) {
    if (b < 0x80) out += static_cast<char>(b);
    else if (user_defined) out += text::encode_one(0xF780 + b - 0x80);
    else out += text::encode_one(b < 0xA0 ? b : LATIN10_HIGH[b - 0xA0]);
  }
  return out;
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
  if (it->second == LATIN10 || it->second == USER_DEFINED) {
    how.bad = 0;
    return by_own_table(it->second == USER_DEFINED, raw);
  }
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

// How many times GB 18030 would read a byte above 0x7F of `raw` together
// with an ASCII letter after it as one character inside a Latin word: a
// letter right before the pair or right after it (M\xFC" "ller,
// na\xEF" "ve), or a digit before it, a unit after a number (21\xB0" "C,
// 10\xB5" "g). A pair with a letter trail between other characters
// (\xE9" "F, 镕, in a name) is a character of GBK's extension rows, common
// in names.
std::size_t letter_pairs_in_words(std::string_view raw) {
  const auto letter = [&](std::size_t k) { return k < raw.size() && std::isalpha(static_cast<unsigned char>(raw[k])); };
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t len = char_length(Pairs::Gb18030, raw, i);
    if (len == 2 && letter(i + 1) &&
        ((i > 0 && (letter(i - 1) || std::isdigit(static_cast<unsigned char>(raw[i - 1])))) || letter(i + 2)))
      ++pairs;
    i += len;
  }
  return pairs;
}

// The code points no guessed reading should make of bytes: C1 controls
// (the bytes the windows-125x pages leave undefined) and private-use code
// points (the user-defined rows of the double-byte tables, none of them
// text anybody else can read). `utf8` is valid UTF-8, so these lead bytes
// start a character. Returns how many there are.
std::size_t odd_code_points(std::string_view utf8) {
  std::size_t odd = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  // One step per character: this runs over every guessed reading.
  for (std::size_t i = 0; i + 1 < n;) {
    // Eight bytes of ASCII at a time.
    std::uint64_t word = 0;
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ULL) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char b0 = p[i];
    if (b0 < 0xC2) {
      ++i;
      continue;
    }
    const unsigned char b1 = p[i + 1];
    odd += (b0 == 0xC2 && b1 <= 0x9F) || b0 == 0xEE || (b0 == 0xEF && b1 <= 0xA3) || (b0 == 0xF3 && b1 >= 0xB0) ||
           (b0 == 0xF4 && b1 <= 0x8F);
    i += b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  }
  return odd;
}

// What `cnv` (set to stop at what it cannot read) reads the one byte `b`
// as, where that is one UTF-16 unit.
std::optional<UChar> one_byte(UConverter* cnv, int b) {
  const char byte = static_cast<char>(b);
  UChar unit[2];
  UErrorCode e = U_ZERO_ERROR;
  ucnv_resetToUnicode(cnv);
  if (ucnv_toUChars(cnv, unit, 2, &byte, 1, &e) != 1 || U_FAILURE(e)) return std::nullopt;
  return unit[0];
}

// The bytes each single-byte page of the table maps to a C1 control or a
// private-use code point (a windows-125x page's undefined bytes, an ISO
// page's 0x80..0x9F), found once from the converters themselves.
using ByteSet = std::array<bool, 256>;
const std::map<std::string, ByteSet, std::less<>>& ODD_SINGLE_BYTES() {
  static const std::map<std::string, ByteSet, std::less<>> table = [] {
    std::map<std::string, ByteSet, std::less<>> out;
    for (const auto& [label, converter] : LABELS()) {
      if (out.count(converter)) continue;
      ByteSet odd{};
      if (converter == LATIN10) {
        for (int b = 0x80; b < 0xA0; ++b) odd[b] = true;
        out.emplace(converter, odd);
        continue;
      }
      UErrorCode err = U_ZERO_ERROR;
      UConverter* cnv = ucnv_open(converter.c_str(), &err);
      if (U_FAILURE(err) || !cnv) continue;
      if (ucnv_getMaxCharSize(cnv) == 1 && !converter.starts_with("UTF")) {
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        for (int b = 0x80; b < 0x100; ++b) {
          const std::optional<UChar> u = one_byte(cnv, b);
          odd[b] = u && ((*u >= 0x80 && *u <= 0x9F) || (*u >= 0xE000 && *u <= 0xF8FF));
        }
        out.emplace(converter, odd);
      }
      ucnv_close(cnv);
    }
    return out;
  }();
  return table;
}

// True when `text`, the strict reading of `raw` by `label`, holds a C1
// control or a private-use code point. For a single-byte page the bytes
// tell, in one pass over `raw` that is cheaper than one over the text.
bool gives_odd(std::string_view label, std::string_view raw, std::string_view text) {
  auto it = LABELS().find(label_key(label));
  if (it != LABELS().end())
    if (auto single = ODD_SINGLE_BYTES().find(it->second); single != ODD_SINGLE_BYTES().end()) {
      bool odd = false;
      for (unsigned char b : raw) odd |= single->second[b];
      return odd;
    }
  return odd_code_points(text) > 0;
}

// True when `bad` replacements are a few stray bytes in `text` rather than
// the wrong encoding: at most one for every eight characters it read
// beyond ASCII.
bool few_bad(std::size_t bad, std::string_view text) {
  std::size_t read = 0;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
    const auto b = static_cast<unsigned char>(text[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    read += b >= 0x80 && text.substr(i, 3) != "\xEF\xBF\xBD";
  }
  return bad * 8 <= read;
}

// True when `label` names an encoding of one byte a character (the ISO
// 8859 and Windows pages, KOI8, IBM866, the Mac pages). UTF-8 under such a
// label is mostly a server's or a template's default over a page written in
// UTF-8; the label's own text is valid UTF-8 only in a few shapes (capitals
// such as ÓŁ in one word), which label_text_in_utf8 tells apart.
bool single_byte(std::string_view label) {
  auto it = LABELS().find(label_key(label));
  return it != LABELS().end() && (it->second == LATIN10 || ODD_SINGLE_BYTES().count(it->second));
}

// The character each single-byte page of the table reads every byte as
// (U+FFFD for one it leaves undefined), found once from the converters.
using ByteChars = std::array<char32_t, 256>;
const ByteChars* single_byte_chars(std::string_view label) {
  static const std::map<std::string, ByteChars, std::less<>> table = [] {
    std::map<std::string, ByteChars, std::less<>> out;
    for (const auto& [converter, odd] : ODD_SINGLE_BYTES()) {
      ByteChars chars{};
      for (int b = 0; b < 0x100; ++b) chars[b] = 0xFFFD;
      if (converter == LATIN10) {
        for (int b = 0; b < 0x100; ++b) chars[b] = b < 0xA0 ? b : LATIN10_HIGH[b - 0xA0];
        out.emplace(converter, chars);
        continue;
      }
      UErrorCode err = U_ZERO_ERROR;
      UConverter* cnv = ucnv_open(converter.c_str(), &err);
      if (U_FAILURE(err) || !cnv) continue;
      ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
      for (int b = 0; b < 0x100; ++b)
        if (const std::optional<UChar> u = one_byte(cnv, b)) chars[b] = *u;
      ucnv_close(cnv);
      out.emplace(converter, chars);
    }
    return out;
  }();
  auto it = LABELS().find(label_key(label));
  if (it == LABELS().end()) return nullptr;
  auto found = table.find(it->second);
  return found == table.end() ? nullptr : &found->second;
}

bool ascii_letter(int b) { return b >= 0 && b < 0x80 && std::isalpha(b); }

// How a character sits in a Latin word between the characters before and
// after it (-1 for none or for one that is no letter; `earlier`, the letter
// before `before`), judged by ICU's properties: a letter of another script
// or whose case breaks the word's (a capital after a small letter, a small
// letter after two capitals or between two) does not belong there, nor does
// a sign that no word holds (¶, …, €, a control, ™ inside it) but for a
// symbol that closes it (®, ™, °); an apostrophe or a point does. (Ӣ in "PӣKA" is such a
// letter, and ɮ in "CAFɮ".)
bool belongs_in_word(char32_t c, char32_t before, char32_t after, char32_t earlier = char32_t(-1)) {
  const auto lower = [](char32_t x) { return x != char32_t(-1) && u_isULowercase(static_cast<UChar32>(x)); };
  const auto upper = [](char32_t x) { return x != char32_t(-1) && u_isUUppercase(static_cast<UChar32>(x)); };
  if (!u_isalpha(static_cast<UChar32>(c))) {
    const auto wb = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_WORD_BREAK);
    if (wb == U_WB_MIDLETTER || wb == U_WB_MIDNUMLET || wb == U_WB_SINGLE_QUOTE) return true;
    const auto kind = u_charType(static_cast<UChar32>(c));
    return after == char32_t(-1) && (kind == U_OTHER_SYMBOL || kind == U_MATH_SYMBOL);
  }
  UErrorCode err = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &err);
  if (U_FAILURE(err) || (script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED))
    return false;
  if (upper(c)) return !lower(before);
  if (lower(c)) return !(upper(before) && (upper(after) || upper(earlier)));
  return true;
}

// What the UTF-8 reading and the single-byte label's reading make of the
// well-formed multi-byte sequences of `raw`: `clash`, the two-byte ones
// (U+0080..U+07FF) that stand beside an ASCII letter and do not belong in
// that Latin word; `label_odd`, those the label reads as anything but
// letters of the word around them (letters anywhere outside a word):
// the mojibake pairs Ã¶, Ä…, â€ of UTF-8 under a Latin label; `good` and
// `bad`, the well-formed and the bad sequences. The walk stops once more
// than `max_bad` bad sequences were met, or with `stop_at_odd` at the
// first sequence the label reads as no letters (`stopped`).
struct Readings {
  std::size_t good = 0, bad = 0, clash = 0, label_odd = 0;
  bool stopped = false;
};

Readings compare_readings(const ByteChars& chars, std::string_view raw, std::size_t max_bad, bool stop_at_odd) {
  Readings r;
  const auto at = [&](std::size_t k) -> int { return k < raw.size() ? static_cast<unsigned char>(raw[k]) : -1; };
  const auto ascii = [&](int b) -> char32_t { return ascii_letter(b) ? static_cast<char32_t>(b) : char32_t(-1); };
  r.stopped = !each_utf8_sequence(raw, [&](std::size_t i, std::size_t len, bool is_bad) {
    if (is_bad) return ++r.bad <= max_bad;
    ++r.good;
    const char32_t before = i > 0 ? ascii(at(i - 1)) : char32_t(-1), after = ascii(at(i + len));
    const bool in_word = before != char32_t(-1) || after != char32_t(-1);
    if (len == 2 && in_word) {
      std::size_t n = 0;
      const char32_t cp = text::decode_one(raw, i, n);
      r.clash += !belongs_in_word(cp, before, after, i > 1 && before != char32_t(-1) ? ascii(at(i - 2)) : char32_t(-1));
    }
    bool odd = false;
    for (std::size_t k = 0; k < len && !odd; ++k) {
      const char32_t c = chars[static_cast<unsigned char>(raw[i + k])];
      if (!in_word) {
        odd = !u_isalpha(static_cast<UChar32>(c));
        continue;
      }
      const char32_t prev = k > 0 ? chars[static_cast<unsigned char>(raw[i + k - 1])] : before;
      const char32_t next = k + 1 < len ? chars[static_cast<unsigned char>(raw[i + k + 1])] : after;
      odd = !belongs_in_word(c, u_isalpha(static_cast<UChar32>(prev)) ? prev : char32_t(-1),
                             u_isalpha(static_cast<UChar32>(next)) ? next : char32_t(-1));
    }
    r.label_odd += odd;
    return !(odd && stop_at_odd);
  });
  return r;
}

// True when `raw`, strict UTF-8 under the single-byte `label`, is the
// label's own text: the UTF-8 reading puts letters of another script or
// case into Latin words (PÓŁKA as PӣKA, a Cyrillic letter between Latin
// ones), while the label reads every sequence as letters of its words.
bool label_text_in_utf8(std::string_view label, std::string_view raw) {
  const ByteChars* chars = single_byte_chars(label);
  if (!chars) return false;
  const Readings r = compare_readings(*chars, raw, 0, true);
  return !r.stopped && r.clash > 0 && r.label_odd == 0;
}

// True when `raw` under the single-byte `label` is UTF-8 but for one or
// two stray bytes: its UTF-8 reading fits its words, while the label reads
// some of its sequences as mojibake (UrzÄ…d, erhÃ¶hen).
bool utf8_with_stray_bytes(std::string_view label, std::string_view raw) {
  const ByteChars* chars = single_byte_chars(label);
  if (!chars) return false;
  const Readings r = compare_readings(*chars, raw, 2, false);
  return !r.stopped && r.bad > 0 && r.clash == 0 && r.label_odd > 0;
}

// Chromium's default encoding for the host of `url`: the one its table of
// country domains names (GetEncodingFromDomain in Blink's
// text_resource_decoder_builder.cc), else the default of a Chinese locale,
// GBK. A page the detector leaves undecided reads in it.
std::string_view browser_default(std::string_view url) {
  static constexpr std::pair<std::string_view, std::string_view> DOMAINS[] = {
      {"au", "windows-1252"}, {"az", "iso-8859-9"},   {"bd", "windows-1252"}, {"bg", "windows-1251"},
      {"br", "windows-1252"}, {"ca", "windows-1252"}, {"ch", "windows-1252"}, {"cn", "gbk"},
      {"cz", "windows-1250"}, {"de", "windows-1252"}, {"dk", "windows-1252"}, {"ee", "windows-1256"},
      {"eg", "windows-1257"}, {"et", "windows-1252"}, {"fi", "windows-1252"}, {"fr", "windows-1252"},
      {"gb", "windows-1252"}, {"gr", "iso-8859-7"},   {"hk", "big5"},         {"hr", "windows-1250"},
      {"hu", "iso-8859-2"},   {"il", "windows-1255"}, {"ir", "windows-1257"}, {"is", "windows-1252"},
      {"it", "windows-1252"}, {"jp", "shift_jis"},    {"kr", "windows-949"},  {"lt", "windows-1256"},
      {"lv", "windows-1256"}, {"mk", "windows-1251"}, {"nl", "windows-1252"}, {"no", "windows-1252"},
      {"pl", "iso-8859-2"},   {"pt", "windows-1252"}, {"ro", "iso-8859-2"},   {"rs", "windows-1251"},
      {"ru", "windows-1251"}, {"se", "windows-1252"}, {"si", "iso-8859-2"},   {"sk", "windows-1250"},
      {"th", "windows-874"},  {"tr", "iso-8859-9"},   {"tw", "big5"},         {"tz", "windows-1252"},
      {"ua", "windows-1251"}, {"us", "windows-1252"}, {"vn", "windows-1258"}, {"xa", "windows-1252"},
      {"xb", "windows-1257"}};
  // The host: after the scheme, before the path, port and user part.
  std::string_view host = url;
  if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  const std::string tld = text::ascii_lower(host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1));
  for (const auto& [domain, encoding] : DOMAINS)
    if (tld == domain) return encoding;
  return "gbk";
}

// True when `label` names a Chinese, Japanese or Korean double-byte encoding.
bool double_byte(std::string_view label) {
  auto it = LABELS().find(label_key(label));
  if (it == LABELS().end()) return false;
  for (std::string_view converter : {"GBK", "GB18030", HKSCS, "windows-31j", "EUC-JP", "windows-949"})
    if (it->second == converter) return true;
  return false;
}

bool has_high_byte(std::string_view raw) {
  for (unsigned char ch : raw)
    if (ch >= 0x80) return true;
  return false;
}

}  // namespace

bool no_text(std::string_view label) {
  const std::string key = label_key(label);
  for (std::string_view name : {"csiso2022kr", "hzgb2312", "iso2022cn", "iso2022cnext", "iso2022kr", "replacement"})
    if (key == name) return true;
  return false;
}

bool known(std::string_view label) {
  const std::string key = label_key(label);
  return utf8_key(key) || key == "utf8sig" || LABELS().count(key);
}

std::optional<std::string> to_utf8(std::string_view label, std::string_view raw) {
  Reading strict;
  return convert(label, raw, strict);
}

std::optional<std::string> as_text(std::string_view label, std::string_view raw) {
  Reading strict{.markup = true};
  std::optional<std::string> text = convert(label, raw, strict);
  if (text && gives_odd(label, raw, *text)) text.reset();
  return text;
}

std::optional<std::string> read(std::optional<std::string_view> label, std::string_view raw, std::string* reading) {
  if (label)
    if (auto text = to_utf8(*label, raw)) {
      if (reading) *reading = *label;
      return text;
    }
  if (auto text = to_utf8("utf-8-sig", raw)) {
    if (reading) *reading = "UTF-8";
    return text;
  }
  if (reading) *reading = "GB18030";
  return to_utf8("gb18030", raw);
}

std::string detect(std::string_view raw, std::string_view url) {
  // As Blink's DetectTextEncoding calls it for a page of the web: the
  // page's address (its domain is a hint), no encoding hint (a top-level
  // page has no parent frame's), no language, the web corpus, the 7-bit
  // encodings included. It looks at what it needs of the bytes (its scan
  // stops once it has enough pairs, 256 KiB at most), so a page is given
  // whole.
  const std::string hint(url);
  int consumed = 0;
  bool reliable = false;
  const ::Encoding found = CompactEncDet::DetectEncoding(
      raw.data(), static_cast<int>(std::min<std::size_t>(raw.size(), INT32_MAX)), hint.empty() ? nullptr : hint.c_str(),
      nullptr, nullptr, UNKNOWN_ENCODING, UNKNOWN_LANGUAGE, CompactEncDet::WEB_CORPUS, false, &consumed, &reliable);
  // The browser refuses a UTF-8 verdict (pages in UTF-8 are to say so)
  // and, as the installed Chromium shows, an ISO-2022-JP one; a name the
  // web does not read (UTF-16 and UTF-32 without a mark among them) leaves
  // the default too. Its ASCII verdict is windows-1252, the web's ASCII.
  if (found == UNKNOWN_ENCODING || found == UTF8 || found == JAPANESE_JIS) return std::string(browser_default(url));
  const std::string named = MimeEncodingName(found);
  auto it = LABELS().find(label_key(named));
  if (it == LABELS().end() || it->second.starts_with("UTF-16") || it->second == USER_DEFINED)
    return std::string(browser_default(url));
  return text::ascii_lower(named);
}

std::optional<std::string> damaged_utf8(std::string_view raw, std::vector<std::size_t>* marks) {
  if (marks) marks->clear();
  std::size_t good = 0, runs = 0;
  bool in_run = false;
  for (std::size_t i = 0, len = 0; i < raw.size(); i += len) {
    if (static_cast<unsigned char>(raw[i]) < 0x80) {
      len = 1;
      in_run = false;
      continue;
    }
    const char32_t cp = text::decode_one(raw, i, len);
    const bool bad = cp == 0xFFFD && raw.substr(i, len) != "\xEF\xBF\xBD";
    runs += bad && !in_run;
    good += !bad;
    in_run = bad;
  }
  if (runs == 0 || good < 2 * runs) return std::nullopt;
  Reading how{.replace = true, .markup = true, .marks = marks};
  return utf8_replacing(raw, how);
}

std::string name_of(std::string_view label) {
  const std::string key = label_key(label);
  if (utf8_key(key) || key == "utf8sig") return "UTF-8";
  auto it = LABELS().find(key);
  if (it == LABELS().end()) return std::string(label);
  for (auto [converter, name] : {std::pair<std::string_view, std::string_view>{HKSCS, "Big5"},
                                 {"windows-31j", "Shift_JIS"}, {"windows-949", "EUC-KR"}, {"ibm-866", "IBM866"}})
    if (it->second == converter) return std::string(name);
  return it->second;
}

std::string read_replacing(std::optional<std::string_view> label, std::string_view raw,
                           std::vector<std::size_t>* marks, std::string* guess, std::string_view url) {
  if (marks) marks->clear();
  if (guess) guess->clear();
  if (auto text = by_byte_order_mark(raw, marks)) return std::move(*text);
  const auto guessed = [&](std::string_view reading) {
    if (guess) *guess = name_of(reading);
  };
  Reading strict{.markup = true};
  // UTF-8 under a label of one byte a character is mostly a server's or a
  // template's default over a page written in UTF-8. It is read as UTF-8
  // and said, since the label names another reading, unless it is the
  // label's own text that happens to be valid UTF-8; and so is UTF-8 with a
  // stray byte or two that the label would read as mojibake, one U+FFFD
  // for each stray byte.
  if (label && single_byte(*label) && has_high_byte(raw)) {
    if (!text::first_invalid_utf8(raw)) {
      if (!label_text_in_utf8(*label, raw)) {
        guessed("utf-8");
        return std::string(raw);
      }
    } else if (utf8_with_stray_bytes(*label, raw)) {
      guessed("utf-8");
      Reading replacing{.replace = true, .markup = true, .marks = marks};
      return *convert("utf-8", raw, replacing);
    }
  }
  if (label)
    if (auto text = convert(*label, raw, strict)) return std::move(*text);
  if (auto text = convert("utf-8-sig", raw, strict)) return std::move(*text);
  // A strict reading that gives text: no C1 control, no private-use code
  // point, which a guess never makes of bytes; a lone 0x80 is no euro sign
  // here.
  const auto as_text = [&](std::string_view reading) -> std::optional<std::string> {
    Reading strictly{.markup = true, .strict_80 = true};
    std::optional<std::string> text = convert(reading, raw, strictly);
    if (text && gives_odd(reading, raw, *text)) text.reset();
    return text;
  };
  // UTF-8 with a stray byte is UTF-8, whatever GB 18030 makes of it; but
  // code page 936's pairs are often well-formed UTF-8 too (CD A8, D6 AA),
  // so a page that GB 18030 reads whole, with no more UTF-8 than those, is
  // GBK beside a UTF-8 line.
  Reading replacing{.replace = true, .markup = true, .marks = marks};
  if (mostly_utf8(raw) && (utf8_outweighs_gb18030(raw) || !as_text("gb18030"))) {
    if (!label || !utf8_key(label_key(*label))) guessed("utf-8");
    return *convert("utf-8", raw, replacing);
  }
  if (!label) {
    // Bytes no mark or label decides, no UTF-8: the encoding the reference
    // browser's own detector names (or its default where that names none
    // it reads), read as the browser reads it, a bad sequence as U+FFFD;
    // always a guess, and said.
    const std::string detected = detect(raw, url);
    std::vector<std::size_t> kept;
    Reading how{.replace = true, .markup = true, .marks = marks ? &kept : nullptr};
    std::optional<std::string> text = convert(detected, raw, how);
    if (text) {
      if (marks) *marks = std::move(kept);
      // GBK and GB 18030 are read by one decoder and named by the larger.
      guessed(name_of(detected) == "GBK" ? "gb18030" : std::string_view(detected));
      return std::move(*text);
    }
  }
  // A label that names a double-byte encoding is sure: a few bad sequences
  // are stray bytes in it, one U+FFFD each, as browsers read them.
  if (label && double_byte(*label)) {
    std::vector<std::size_t> kept;
    Reading how{.replace = true, .markup = true, .euro = name_of(*label) == "GB18030",
                .marks = marks ? &kept : nullptr};
    if (std::optional<std::string> text = convert(*label, raw, how); text && few_bad(how.bad, *text)) {
      if (marks) *marks = std::move(kept);
      // The reading is no longer strict, so it is said, as a guess is.
      if (how.stood > 0) guessed(*label);
      return std::move(*text);
    }
  }
  // A label its bytes do not fit is mostly a stale one over GBK: GB 18030
  // strictly, where it gives text, the fall-back after the label and
  // UTF-8.
  if (auto text = as_text("gb18030")) {
    guessed("gb18030");
    return std::move(*text);
  }
  // No strict reading fits: the candidate that replaces the fewest
  // sequences, the earlier one on a tie (the declared label first), so a
  // GBK page under a stale "utf-8" keeps its text for one cut character.
  // Each candidate notes its replacements apart; the winner's are kept.
  // A GB 18030 reading the label does not name is charged each pair it
  // makes of a byte and an ASCII letter inside a Latin word or after a
  // digit, and each C1 control or private-use code point it gives, and one
  // more: a feed that declares UTF-8 and holds a few stray windows-1252
  // bytes (F\xEAte, It\x92s) keeps its words, one U+FFFD each, and a
  // windows-1252 page under a UTF-8 label stays UTF-8 (and is refused for
  // its U+FFFD), where GB 18030 would read fewer bad sequences by pairing
  // the bytes with the letters after them. (Measured over the corpora:
  // without these charges five such feeds read as GB 18030 garble where the
  // browser shows their UTF-8, and one such page is stored as GB 18030
  // garble rather than refused. The detector never sees labelled bytes.)
  std::optional<std::string> best;
  std::string_view best_reading;
  std::size_t best_bad = 0, best_stood = 0;
  std::vector<std::size_t> best_marks, tried_marks;
  auto offer = [&](std::string_view candidate) {
    tried_marks.clear();
    Reading how{.replace = true, .markup = true, .euro = label_key(candidate) == "gb18030",
                .marks = marks ? &tried_marks : nullptr};
    std::optional<std::string> text = convert(candidate, raw, how);
    if (text && label_key(candidate) == "gb18030" && (!label || candidate != *label))
      how.bad += letter_pairs_in_words(raw) + (odd_code_points(*text) ? odd_code_points(*text) + 1 : 0);
    if (text && (!best || how.bad < best_bad)) {
      best = std::move(text);
      best_reading = candidate;
      best_bad = how.bad;
      best_stood = how.stood;
      best_marks.swap(tried_marks);
    }
  };
  if (label) offer(*label);
  if (!label || !utf8_key(label_key(*label))) offer("utf-8");
  offer("gb18030");
  if (marks) *marks = std::move(best_marks);
  // A label other than UTF-8's that needed U+FFFD is held, not followed,
  // and said as the double-byte labels above are.
  if (!label || best_reading != *label || (best_stood > 0 && !utf8_key(label_key(*label)))) guessed(best_reading);
  return std::move(*best);
}

}  // namespace tav::charset
