// Code-point text, white space, normalisation, case folding and integer text.
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/num.h"

namespace text = tav::text;

TEST(Text, LengthsAndSlicesCountCodePoints) {
  EXPECT_EQ(text::length("中文a😀"), 4u);
  EXPECT_EQ(text::slice("中文a😀b", 1, 4), "文a😀");
  EXPECT_EQ(text::slice("abc", 2), "c");
  EXPECT_EQ(text::slice("abc", 5, 9), "");
}

TEST(Text, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  EXPECT_EQ(text::decode("a\xE4\xB8"), (std::u32string{U'a', 0xFFFD}));
  EXPECT_EQ(text::decode("\xC0\x80"), (std::u32string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(text::decode("\xED\xA0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_FALSE(text::valid_utf8("\xff"));
  EXPECT_TRUE(text::valid_utf8("\xEF\xBF\xBD"));
}

// Texts built at random from awkward pieces: ASCII runs long enough for the
// word-at-a-time paths, CJK, case-folding specials, four-byte characters,
// literal U+FFFD and every kind of bad or cut-off sequence.
std::vector<std::string> awkward_texts() {
  static const char* const pieces[] = {
      "a", "abcdefghij", "中", "文字", "ß", "\u0130", "\u212A", "é", "😀", "\xEF\xBF\xBD", "\xff", "\xC0\x80",
      "\xE4\xB8", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80\x80", "\xF0\x9F", "\x80", "\x01", "\"",
      "\\", "\x7f", "\n", " ", "\xEE\x80\x80", "\xEF\xBF\xBF"};
  std::mt19937 rng(12);
  std::vector<std::string> out = {"", "\xE4", "\xE4\xB8\xAD"};
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    for (std::size_t k = rng() % 12; k > 0; --k) s += pieces[rng() % std::size(pieces)];
    out.push_back(std::move(s));
  }
  return out;
}

// decode, encode, sanitize and valid_utf8 read the text through their own
// quick paths; each must agree with decoding one code point at a time.
TEST(Text, QuickPathsAgreeWithTheCodePointDecoder) {
  for (const std::string& s : awkward_texts()) {
    std::u32string cps;
    std::string reencoded;
    bool valid = true;
    for (std::size_t i = 0; i < s.size();) {
      std::size_t len;
      char32_t cp = text::decode_one(s, i, len);
      valid = valid && (cp != 0xFFFD || s.compare(i, len, "\xEF\xBF\xBD") == 0);
      cps += cp;
      reencoded += text::encode_one(cp);
      i += len;
    }
    EXPECT_EQ(text::decode(s), cps) << s;
    EXPECT_EQ(text::encode(cps), reencoded) << s;
    EXPECT_EQ(text::sanitize(s), reencoded) << s;
    EXPECT_EQ(text::valid_utf8(s), valid) << s;
    EXPECT_EQ(text::strip(s), std::string(text::stripped(s))) << s;
  }
  // Code points that UTF-8 cannot carry are written as U+FFFD.
  EXPECT_EQ(text::encode(std::u32string{0xD800, U'a', 0x110000, 0x10FFFF}),
            "\xEF\xBF\xBD" "a" "\xEF\xBF\xBD" "\xF4\x8F\xBF\xBF");
}

TEST(Text, StripUsesTheWhiteSpaceSet) {
  EXPECT_EQ(text::strip("\u3000\u00a0 x y\t\n\u2028"), "x y");
  EXPECT_EQ(text::strip("\u200bx"), "\u200bx");  // zero-width space is not white space
  EXPECT_EQ(text::strip("   "), "");
  EXPECT_EQ(text::strip("\u3000"), "");
  EXPECT_EQ(text::rstrip("中\u3000\u00a0"), "中");
  EXPECT_EQ(text::rstrip("a\x80 "), "a\x80");      // a bad byte is not white space
  EXPECT_EQ(text::rstrip("a\xE3\x80 "), "a\xE3\x80");  // nor is a cut-off sequence
}

TEST(Text, NormalisationAndFolding) {
  EXPECT_EQ(text::nfkc("ＡＢＣ１"), "ABC1");
  EXPECT_EQ(text::casefold("Straße"), "strasse");
  EXPECT_EQ(text::lower("ÀB"), "àb");
  EXPECT_EQ(text::nfc("e\u0301"), "é");
}

TEST(ParseInt, AcceptsTheIntegerTextForms) {
  struct Case { const char* in; std::optional<long long> out; };
  const Case cases[] = {
      {"12", 12},     {" 7 ", 7},      {"-3", -3},     {"+4", 4},      {"007", 7},
      {"1_000", 1000}, {"１２", 12},   {"\u3000５\t", 5},
      {"2.5", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {"1e3", std::nullopt},
      {"0x10", std::nullopt}, {"_1", std::nullopt}, {"1_", std::nullopt}, {"1__0", std::nullopt},
      {"-", std::nullopt}, {"- 1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = tav::parse_int(c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(static_cast<long long>(*got), *c.out) << c.in;
    }
  }
  auto huge = tav::parse_int("99999999999999999999999999999999999999999999");
  ASSERT_TRUE(huge);
  EXPECT_GT(*huge, static_cast<__int128>(INT64_MAX));
}

TEST(NumParse, DecimalTextsWithSignBlanksAndSpecialValues) {
  struct Case {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {" 250.5 ", 250.5}, {"+3", 3.0},          {"-1e3", -1000.0},   {"1e999", HUGE_VAL},
      {"1e-999", 0.0},    {"", std::nullopt},   {"+-1", std::nullopt}, {"1,5", std::nullopt},
      {"abc", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = tav::parse_float(c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(*got, *c.out) << c.in;
    }
  }
  EXPECT_TRUE(std::isinf(*tav::parse_float("-inf")));
  EXPECT_TRUE(std::isnan(*tav::parse_float("NaN")));
}
