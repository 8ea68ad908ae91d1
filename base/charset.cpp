// Web character-set labels and strict conversion through ICU. The table is
// the one place that says which labels the system reads; UTF-8 is checked
// without ICU.
#include "base/charset.h"

#include <unicode/ucnv.h>

#include <cctype>
#include <cstdint>
#include <map>

#include "base/text.h"

namespace tav::charset {
namespace {

// Web labels (lower case, without "-", "_" and spaces) and the ICU
// converter each names. UTF-8 and its byte-order-mark form are apart.
const std::map<std::string, std::string, std::less<>>& LABELS() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"gbk", "GBK"}, {"cp936", "GBK"}, {"xgbk", "GBK"}, {"windows936", "GBK"},
      {"gb2312", "GB2312"}, {"csgb2312", "GB2312"}, {"euccn", "GB2312"}, {"gb231280", "GB2312"},
      {"gb18030", "GB18030"},
      {"big5", "Big5"}, {"csbig5", "Big5"}, {"cp950", "windows-950"}, {"big5hkscs", "Big5-HKSCS"},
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
      {"euckr", "EUC-KR"}, {"cp949", "windows-949"}, {"ksc56011987", "EUC-KR"},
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

// Strict conversion by an ICU converter; nullopt on any invalid or
// truncated input. The first buffer fits every converter of the table (a
// byte gives at most three bytes of UTF-8); a longer result is measured by
// ICU and converted once more.
std::optional<std::string> icu_decode(const std::string& converter, std::string_view raw) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter.c_str(), &err);
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  struct Close {
    UConverter* c;
    ~Close() { ucnv_close(c); }
  } guard{cnv};
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err) || raw.size() > static_cast<std::size_t>(INT32_MAX / 3 - 16)) return std::nullopt;
  std::string out(raw.size() * 3 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = U_ZERO_ERROR;
    ucnv_reset(cnv);
    const std::int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, cnv, out.data(), static_cast<std::int32_t>(out.size()),
                                              raw.data(), static_cast<std::int32_t>(raw.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

}  // namespace

bool known(std::string_view label) {
  const std::string key = label_key(label);
  return utf8_key(key) || key == "utf8sig" || LABELS().count(key);
}

std::optional<std::string> to_utf8(std::string_view label, std::string_view raw) {
  const std::string key = label_key(label);
  if (key == "utf8sig" && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  if (utf8_key(key) || key == "utf8sig") {
    if (text::valid_utf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  auto it = LABELS().find(key);
  if (it == LABELS().end()) return std::nullopt;
  return icu_decode(it->second, raw);
}

std::optional<std::string> read(std::optional<std::string_view> label, std::string_view raw) {
  if (label)
    if (auto text = to_utf8(*label, raw)) return text;
  if (auto text = to_utf8("utf-8-sig", raw)) return text;
  return to_utf8("gb18030", raw);
}

}  // namespace tav::charset
