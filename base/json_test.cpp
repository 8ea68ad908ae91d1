// The JSON writer family, reader and truthiness.
#include "base/json.h"
#include "base/json_equal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "base/errors.h"
#include "base/json_append.h"
#include "base/text.h"

using tav::Json;
namespace json = tav::json;

TEST(JsonFloat, ShortestRoundTripWithFractionAndExponentRules) {
  struct Case { double v; const char* text; };
  // The rows sit on the edges of the layout rule: 1e15 is still written out in full, 1e16 takes an
  // exponent, and -0.0 keeps its sign. 12345678901234567.0 lies above 2^53, where neighbouring
  // doubles are 2 apart, so the literal itself rounds to ...568 and the text shows that digit.
  const Case cases[] = {
      {2.0, "2.0"},        {0.0, "0.0"},          {-0.0, "-0.0"},        {1e-05, "1e-05"},
      {0.0001, "0.0001"},  {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
      {0.1, "0.1"},        {1.5e16, "1.5e+16"},   {123.456, "123.456"},  {-2.5, "-2.5"},
      {1e100, "1e+100"},   {5e-324, "5e-324"},    {0.30000000000000004, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {12345678901234567.0, "1.2345678901234568e+16"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::format_float(c.v), c.text) << c.text;
  EXPECT_EQ(json::format_float(std::nan("")), "null");
  EXPECT_EQ(json::format_float(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWrite, FormsDifferOnlyInSpacingAndEscaping) {
  Json v = Json::object();
  v["名称"] = 1;
  // The string mixes the escape kinds: a quote and a backslash, a newline with a short escape, a
  // control character without one, and a slash that must come out bare.
  v["a"] = Json::array({1.0, "x\"/\\\n\x01", nullptr, true});
  EXPECT_EQ(json::dump(v), "{\"名称\":1,\"a\":[1.0,\"x\\\"/\\\\\\n\\u0001\",null,true]}");
  EXPECT_EQ(json::dumps(v), "{\"\\u540d\\u79f0\": 1, \"a\": [1.0, \"x\\\"/\\\\\\n\\u0001\", null, true]}");
  EXPECT_EQ(json::dumps_utf8(Json{{"k", "中"}}), "{\"k\": \"中\"}");
  // An empty object stays "{}" on its line even in the indented form, while a filled array is
  // opened over several lines.
  EXPECT_EQ(json::pretty(Json{{"a", Json::array({1, 2})}, {"b", Json::object()}}),
            "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
}

TEST(JsonWrite, AsciiEscapesUseSurrogatePairsAndDel) {
  // U+1F600 lies past the 16-bit range: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
  // d83d and lower ten bits 0x200 give de00. DEL comes just after '~', so the ASCII form escapes
  // it and the storage form keeps the raw byte.
  EXPECT_EQ(json::dumps(Json("😀\x7f")), "\"\\ud83d\\ude00\\u007f\"");
  EXPECT_EQ(json::dump(Json("😀\x7f")), "\"😀\x7f\"");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split after \xff because a hex escape would otherwise take the following b as
  // another digit.
  EXPECT_EQ(json::dump(Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

// The storage form of a text, one code point at a time: the escapes, bad
// sequences as U+FFFD, everything else as it stands.
std::string stored_text(const std::string& s) {
  // Slash and DEL are absent on purpose: the storage form writes both as they stand.
  static const std::pair<char32_t, const char*> escapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                                                             {'\r', "\\r"}, {'\t', "\\t"},  {'\b', "\\b"},
                                                             {'\f', "\\f"}};
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    // decode_one reports through len how many bytes it consumed, and the loop moves on by that
    // amount, so len must not be zero even for a bad sequence.
    char32_t cp = tav::text::decode_one(s, i, len);
    i += len;
    auto named = std::find_if(std::begin(escapes), std::end(escapes), [&](const auto& e) { return e.first == cp; });
    if (named != std::end(escapes)) {
      out += named->second;
    } else if (cp < 0x20) {
      // Six characters of escape and the closing zero need seven bytes.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out += tav::text::encode_one(cp);
    }
  }
  return out + "\"";
}

// The writer skips runs that need no escape eight bytes at a time and checks
// multi-byte characters as it passes them: random texts of escapes, long
// ASCII runs, CJK, four-byte characters and bad sequences, at every
// alignment, come out as the code-point-at-a-time form.
TEST(JsonWrite, QuickTextPathAgreesWithTheCodePointForm) {
  // The bad pieces cover different faults: a byte that can't start a character, an overlong zero,
  // 中 cut short by a byte, an encoded surrogate and a value past U+10FFFF. No piece starts with a
  // continuation byte, so a cut character is never completed by the next piece. The genuine U+FFFD
  // must pass through unchanged.
  static const char* const pieces[] = {"a", "abcdefghijk", "中", "ß", "\u0130", "\u212A", "😀", "\xEF\xBF\xBD",
                                       "\xff", "\xC0\x80", "\xE4\xB8", "\xED\xA0\x80", "\x01", "\x1f", "\"",
                                       "\\", "\x7f", "\n", "\t", " ", "/", "\xF4\x90\x80\x80"};
  // The fixed seed makes each run test the same texts, so a failure can be repeated.
  std::mt19937 rng(5);
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    for (std::size_t k = rng() % 14; k > 0; --k) s += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(json::dump(Json(s)), stored_text(s)) << s;
  }
}

TEST(JsonWrite, AppendedFormsAreTheStorageForm) {
  for (const Json& v : {Json("x\"/\\\n\x01中😀\x7f"), Json(std::string("a\xff" "b")), Json(-3), Json(2.0), Json(),
                        Json::array({1, "二", Json::object({{"k", false}})})}) {
    // The buffer starts non-empty so that a writer which cleared or overwrote it, instead of
    // adding at its end, would fail.
    std::string out = "[";
    json::append(out, v);
    EXPECT_EQ(out, "[" + json::dump(v)) << json::dump(v);
    // append_text takes bare text, so values of other kinds are done once append has been checked.
    if (!v.is_string()) continue;
    out = "[";
    json::append_text(out, v.get_ref<const std::string&>());
    EXPECT_EQ(out, "[" + json::dump(v)) << json::dump(v);
  }
}

TEST(JsonWrite, KeepsInsertionOrderUnlessSorted) {
  Json v = Json::object();
  v["b"] = 1;
  v["a"] = 2;
  EXPECT_EQ(json::dump(v), "{\"b\":1,\"a\":2}");
  json::Style st;
  st.sort_keys = true;
  EXPECT_EQ(json::write(v, st), "{\"a\":2,\"b\":1}");
}

TEST(JsonParse, KeepsIntegersAndFloatsApartAndRefusesBom) {
  Json v = json::parse("{\"i\": 3, \"f\": 3.0, \"b\": true}");
  EXPECT_TRUE(json::is_int(v["i"]));
  EXPECT_FALSE(json::is_int(v["f"]));
  EXPECT_FALSE(json::is_int(v["b"]));
  EXPECT_FALSE(json::is_number(v["b"]));
  EXPECT_THROW(json::parse("\xEF\xBB\xBF{}"), tav::ValueError);
  EXPECT_EQ(json::parse("\xEF\xBB\xBF{}", true), Json::object());
  EXPECT_THROW(json::parse("{\"a\":"), tav::ValueError);
}

// Gives the message of a refused text. The "(parsed)" result matches no expected message, so a
// document that is wrongly accepted fails the comparison; an exception of another type escapes and
// fails the test.
std::string error_of(std::string_view text) {
  try {
    json::parse(text);
  } catch (const tav::ValueError& e) {
    return e.what();
  }
  return "(parsed)";
}

TEST(JsonParse, BuildsNestedTreesAndKeepsFirstPositionOfRepeatedKeys) {
  // The second "a" replaces the whole nested array but stays ahead of "d". The value of "f" is
  // 2^64-1, which fits no signed integer and must still be kept as an integer, without ".0".
  Json v = json::parse(R"({"a":[1,{"b":null,"c":[[]]}],"d":{},"a":"last","e":-1,"f":18446744073709551615})");
  EXPECT_EQ(json::dump(v), R"({"a":"last","d":{},"e":-1,"f":18446744073709551615})");
  EXPECT_EQ(json::dump(json::parse(R"([{"x":[true,false,1.5,"s"]},[]])")), R"([{"x":[true,false,1.5,"s"]},[]])");
  EXPECT_EQ(json::parse("7"), Json(7));
}

TEST(JsonParse, RefusesNestingPastTheLimit) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_EQ(json::parse(nested(json::MAX_DEPTH, '[', ']')).size(), 1u);
  EXPECT_EQ(error_of(nested(json::MAX_DEPTH + 1, '[', ']')), "Nesting deeper than 256 levels");
  // Far deeper than any stack would survive if the tree were built.
  EXPECT_EQ(error_of(nested(100000, '[', ']')), "Nesting deeper than 256 levels");
  // These objects are never closed, so the text is also incomplete. Getting the nesting message
  // shows that the depth is checked while reading, before the end of the text is reached.
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_of(objects), "Nesting deeper than 256 levels");
}

TEST(JsonParse, ManyKeysInOneObjectParseInLinearTime) {
  // 100,000 keys: quadratic look-up would take many seconds here.
  std::string doc = "{";
  for (int i = 0; i < 100000; ++i) doc += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // One repeated key lies near the start and the other is the last one added, so both look-ups
  // must find an existing member and the size stays at 100,000.
  doc += ",\"k5\":\"again\",\"k99999\":0}";
  Json v = json::parse(doc);
  ASSERT_EQ(v.size(), 100000u);
  EXPECT_EQ(v["k5"], "again");
  EXPECT_EQ(v["k99999"], 0);
  EXPECT_EQ(v.items().begin().key(), "k0");
}

// Every scalar, array and object read counts one (a member by its value,
// a repeated key again); the count is refused at the value past the bound,
// and a document that is bad in another way keeps its own error.
TEST(JsonParse, BoundedDocumentsCountTheirValues) {
  // "[1,2]" counts three: the array and its two items. The repeated "a" also counts three, the
  // object and both values, although the tree keeps one member.
  struct Case {
    std::string doc;
    std::size_t max_values;
    const char* error;  // nullptr: parsed
  } cases[] = {
      {"[]", 1, nullptr},
      {"7", 1, nullptr},
      {"[1,2]", 3, nullptr},
      {"[1,2]", 2, "Too many values in one document"},
      {R"({"a":1,"b":[]})", 3, nullptr},
      {R"({"a":1,"b":[]})", 2, "Too many values in one document"},
      {R"({"a":1,"a":2})", 3, nullptr},
      {R"({"a":1,"a":2})", 2, "Too many values in one document"},
      {"[[],[],[]]", 4, nullptr},
      {"[[],[],[]]", 3, "Too many values in one document"},
      {"[1,2", 10, "[json.exception.parse_error.101]"},
      {std::string(300, '[') + std::string(300, ']'), 100000, "Nesting deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    std::string error;
    bool bound = false;
    try {
      // TooManyValues derives from ValueError, so its handler must come first; after the base
      // handler it would never be reached and bound would stay false.
      json::parse_bounded(c.doc, c.max_values);
    } catch (const json::TooManyValues& e) {
      error = e.what();
      bound = true;
    } catch (const tav::ValueError& e) {
      error = e.what();
    }
    // Rows without an expected error must leave here, because the checks below build strings from
    // c.error and can't take a null pointer.
    if (!c.error) {
      EXPECT_EQ(error, "") << c.doc;
      continue;
    }
    // rfind with position 0 tests for a prefix, which leaves room for the details the parser adds
    // after its error id.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.doc << ": " << error;
    EXPECT_EQ(bound, std::string(c.error) == "Too many values in one document") << c.doc;
  }
  // A 500-row batch of a dozen fields a row is far within a bound of
  // tens of thousands, and the same tree reads as parse reads it.
  Json rows = Json::array();
  // The document counts 6,502 values: the outer object, the array, 500 rows and 6,000 fields.
  for (int i = 0; i < 500; ++i) {
    Json row = Json::object();
    for (int f = 0; f < 12; ++f) row["f" + std::to_string(f)] = "值" + std::to_string(i * f);
    rows.push_back(row);
  }
  const std::string doc = json::dump(Json{{"rows", rows}});
  EXPECT_EQ(json::parse_bounded(doc, 20000), json::parse(doc));
}

TEST(JsonParse, OutOfRangeNumbersAndLongTokensAreParseFailuresWithoutTheirText) {
  const std::string huge_int(5000, '7');
  for (const std::string& doc : {std::string("1e400"), std::string("[-1e400]"), huge_int, "{\"n\":" + huge_int + "}"}) {
    std::string msg = error_of(doc);
    EXPECT_EQ(msg.rfind("Number out of range at byte ", 0), 0u) << msg;
    EXPECT_EQ(msg.find("777"), std::string::npos);
  }
  // The control character makes the string invalid only after 100,000 good bytes, so a message
  // that quoted the token read so far would be huge.
  std::string bad = "\"" + std::string(100000, 'x') + "\u0001\"";
  std::string msg = error_of(bad);
  EXPECT_LT(msg.size(), 300u);
  // "(parsed)" is short enough to pass the length check, so acceptance has to be ruled out
  // separately.
  EXPECT_NE(msg, "(parsed)");
}

TEST(JsonScan, ValidityShapeAndTopLevelNames) {
  // An invalid text is expected to report nothing else either: {"id":1} x yields no object and
  // zero members, though a whole object was read before the fault.
  struct Case {
    std::string text;
    bool valid, object, compact;
    std::size_t members;
    bool named;
  } cases[] = {
      {R"({"id":1,"t":"a]b,\"c\"}","n":[1.5e3,-0,0.25E-2,{"x":null}],"b":true})", true, true, true, 4, false},
      {R"({"a":"😀 名 \u00e9\/"})", true, true, true, 1, false},
      {"{}", true, true, true, 0, false},
      {" {\"a\" : [ 1 ,2 ]}\n", true, true, false, 1, false},
      {R"({"judgeState":"x"})", true, true, true, 1, true},
      {R"({"a":{"judgeState":1}})", true, true, true, 1, false},  // only the top level counts
      {R"({"judge\u0053tate":1})", true, true, true, 1, true},     // an escaped name may match
      {"[1,2]", true, false, true, 0, false},
      {"\"s\"", true, false, true, 0, false},
      {"-12.5e+3", true, false, true, 0, false},
      {"", false, false, false, 0, false},
      {R"({"id":)", false, false, false, 0, false},
      {R"({"id":1} x)", false, false, false, 0, false},
      {R"({"id":1}{})", false, false, false, 0, false},
      {R"({"a":1,})", false, false, false, 0, false},
      {R"([1,])", false, false, false, 0, false},
      {R"({"a" 1})", false, false, false, 0, false},
      {R"({1:2})", false, false, false, 0, false},
      {"{\"a\":\"\x01\"}", false, false, false, 0, false},  // a raw control character
      {"{\"a\":\"tab\there\"}", false, false, false, 0, false},
      {R"({"a":"\x"})", false, false, false, 0, false},
      {R"({"a":"\u12g4"})", false, false, false, 0, false},
      {R"({"a":01})", false, false, false, 0, false},
      {R"({"a":1.})", false, false, false, 0, false},
      {R"({"a":.5})", false, false, false, 0, false},
      {R"({"a":1e})", false, false, false, 0, false},
      {R"({"a":tru})", false, false, false, 0, false},
      {R"({"a":truex})", false, false, false, 0, false},
      {R"({"a":NaN})", false, false, false, 0, false},
      {"{'a':1}", false, false, false, 0, false},
      {R"({"a":"unterminated)", false, false, false, 0, false},
      {std::string(json::MAX_DEPTH, '[') + std::string(json::MAX_DEPTH, ']'), true, false, true, 0, false},
      {std::string(json::MAX_DEPTH + 1, '[') + std::string(json::MAX_DEPTH + 1, ']'), false, false, false, 0, false},
  };
  for (const auto& c : cases) {
    const json::Scan s = json::scan(c.text, "judgeState");
    const std::string shown = c.text.substr(0, 60);
    EXPECT_EQ(s.valid, c.valid) << shown;
    EXPECT_EQ(s.object, c.object) << shown;
    EXPECT_EQ(s.compact, c.compact) << shown;
    EXPECT_EQ(s.members, c.members) << shown;
    EXPECT_EQ(s.named, c.named) << shown;
  }
  // Long string runs are read eight bytes at a time: a quote, backslash or
  // control character at every offset of a run must still be seen.
  for (std::size_t at = 0; at < 24; ++at)
    for (char bad : {'"', '\\', '\n'}) {
      // Each character spoils the text in its own way: a quote ends the string early, a backslash
      // forms the unknown escape \a or, at the last offset, swallows the closing quote, and a raw
      // newline is forbidden. The 24 offsets span three eight-byte steps.
      std::string run(24, 'a');
      run[at] = bad;
      EXPECT_FALSE(json::scan("{\"a\":\"" + run + "\"}", "x").valid) << at << " " << int(bad);
    }
}

TEST(JsonEqual, IgnoresMemberOrderAndNumberKindButNotBooleans) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"a":1,"b":[1,{"c":2}]})", R"({"b":[1.0,{"c":2}],"a":1.0})", true},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"[1,2]", "[2,1]", false},
      {"1", "true", false},
      {"0", "false", false},
      {R"("1")", "1", false},
      {"null", "null", true},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1}})", true},
  };
  for (const auto& c : cases) {
    // Both directions are compared because a one-sided walk over the members of {"a":1} would miss
    // the extra "b":null on the other side. An absent member doesn't equal a null one.
    EXPECT_EQ(json::equal(json::parse(c.a), json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json::equal(json::parse(c.b), json::parse(c.a)), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(JsonTruthy, MatchesTheSetRule) {
  const Json falsy[] = {nullptr, false, 0, 0.0, "", Json::array(), Json::object()};
  for (const auto& v : falsy) EXPECT_FALSE(json::truthy(v)) << v.dump();
  // Containers count by size and not by content, so [0] and {"a":null} are true, as are the
  // non-empty texts " " and "0".
  const Json truthy[] = {true, 1, -1, 0.5, " ", "0", Json::array({0}), Json{{"a", nullptr}}, std::nan("")};
  for (const auto& v : truthy) EXPECT_TRUE(json::truthy(v)) << v.dump();
}
