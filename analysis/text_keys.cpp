// The question key `qnorm` and the name key base `norm` of tav::analysis.
// Both keys are stored in the database and compared with keys made later, so
// their folding is fixed: compatibility normalisation and full case folding
// through ICU, then a per-character rule over Unicode general categories.
#include <unicode/uchar.h>

#include "analysis/analysis.h"
#include "base/text.h"

namespace tav::analysis {

namespace {

// Compatibility form with case folded away (full width, ligatures, "ß",
// Kelvin sign and the like all reach one spelling). The second NFKC pass puts
// back together what folding may have decomposed.
std::string fold(std::string_view s) { return text::nfkc(text::casefold(text::nfkc(s))); }

bool is_mark(char32_t cp) {
  const std::int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

}  // namespace

std::string qnorm(std::string_view body) {
  const std::string t = fold(body);
  std::string out;
  out.reserve(t.size());
  bool any = false;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1;
    const char32_t cp = text::decode_one(t, i, len);
    if (text::is_alnum(cp)) {
      any = true;
      out.append(t, i, len);
    } else if (is_mark(cp)) {
      // Vowel signs and other marks carry meaning in many scripts.
      out.append(t, i, len);
    }
    i += len;
  }
  return any ? out : std::string();
}

namespace {

// norm of a text of ASCII code points, without ICU: NFKC leaves ASCII alone,
// folding is lower-casing, "-" is the one dash and "_" the one connector.
std::string norm_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (text::is_space(c)) continue;
    if (c < 0x20 || c == 0x7F || c == '-' || c == '_') ch = ' ';
    else if (c >= 'A' && c <= 'Z') ch = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

std::string norm(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) return norm_ascii(s);
  const std::string t = fold(s);
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1;
    const char32_t cp = text::decode_one(t, i, len);
    const std::int8_t cat = u_charType(static_cast<UChar32>(cp));
    if (text::is_space(cp)) {
      out.append(t, i, len);
    } else if (cat == U_FORMAT_CHAR) {
      // Zero-width joiners, soft hyphens and byte-order marks are invisible.
    } else if (cat == U_DASH_PUNCTUATION || cat == U_CONNECTOR_PUNCTUATION || cat == U_CONTROL_CHAR) {
      out.push_back(' ');
    } else {
      out.append(t, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace tav::analysis
