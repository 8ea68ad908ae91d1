// Tests that the evidence road's shortcuts give what the general paths give:
// the folding table of the term finder against ICU's NFKC case folding of
// each code point, the folded windows of shared names, and the per-thread tables
// made from a catalogue, which must follow every change of its content.
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <random>
#include <thread>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/evidence.h"
#include "base/errors.h"
#include "base/json.h"
#include "base/text.h"

namespace an = tav::analysis;
namespace ev = tav::evidence;
using tav::Json;

namespace {

// What the matcher compares: each code point replaced by ICU's NFKC case
// folding of it alone, or by its case folding alone where that mapping is
// longer than three code points.
std::string matcher_fold(std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(err);
  std::string out;
  for (char32_t c : tav::text::decode(text)) {
    std::string one = tav::text::encode_one(c);
    icu::UnicodeString u = nfkc_cf->normalize(icu::UnicodeString::fromUTF8(one), err);
    std::string mapped;
    u.toUTF8String(mapped);
    out += tav::text::decode(mapped).size() > 3 ? tav::text::casefold(one) : mapped;
  }
  return out;
}

// Code points as UTF-8, for comparing and printing.
std::string utf8(std::u32string_view cps) { return tav::text::encode(cps); }

Json J(const char* s) { return tav::json::parse(s); }

}  // namespace

TEST(FinderFold, EveryBasicPlaneCodePointFoldsAsIcuDoes) {
  for (char32_t base = 0; base < 0x10000; base += 256) {
    std::u32string cps;
    for (char32_t c = base; c < base + 256; ++c)
      if (c < 0xD800 || c > 0xDFFF) cps += c;
    std::string text = tav::text::encode(cps);
    an::Finder f(text);
    ASSERT_EQ(utf8(f.folded()), matcher_fold(text)) << "block " << std::hex << static_cast<unsigned>(base);
    ASSERT_EQ(utf8(f.text()), text);
  }
}

TEST(FinderFold, AwkwardTextsAndWindows) {
  const std::vector<std::string> pieces = {
      "ß", "İ", "\u212A", "ﬁ", "ΐ", "ǰ", "ẖ", "Σ", "ς", "ǅ", "ẞ", "\xF0\x90\x90\x80" /* Deseret capital */,
      "\xF0\x9F\x98\x80", "华为", "。", "，", "ＡＢＣ", "Acme", " ", "\n", "\xFF", "\xE4\xBD", "\xC0\xAF", "", "x1"};
  std::mt19937 rng(12);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += pieces[rng() % pieces.size()];
    an::Finder f(text);
    ASSERT_EQ(utf8(f.folded()), matcher_fold(text)) << text;
    ASSERT_EQ(utf8(f.text()), tav::text::sanitize(text));
    // A window of the text folds to the slice that folded_range names.
    std::size_t n = f.length();
    std::size_t a = n ? rng() % (n + 1) : 0, b = n ? rng() % (n + 1) : 0;
    if (a > b) std::swap(a, b);
    auto [lo, hi] = f.folded_range(a, b);
    ASSERT_EQ(utf8(f.folded().substr(lo, hi - lo)), matcher_fold(utf8(f.text().substr(a, b - a)))) << text;
  }
  an::Finder empty("");
  EXPECT_TRUE(empty.folded().empty());
  EXPECT_EQ(empty.folded_range(0, 0), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(FinderFold, TermsMatchAcrossFoldings) {
  struct Case {
    const char* text;
    const char* term;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  } cases[] = {
      {"STRASSE und Straße", "strasse", {{0, 7}, {12, 18}}},
      {"\u212Aelvin kelvin", "KELVIN", {{0, 6}, {7, 13}}},
      {"İstanbul", "i̇stanbul", {{0, 8}}},
      {"ﬁne fine", "fine", {{0, 3}, {4, 8}}},
      {"ß", "s", {}},
      {"买ACME吧", "acme", {{1, 5}}},
      {"\xFF" "acme", "acme", {{1, 5}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& m : an::matches(c.text, {{c.term, "alias"}})) got.emplace_back(m.start, m.end);
    EXPECT_EQ(got, c.spans) << c.text;
  }
}

// The fold blanks hidden places in place when every code point folds to
// one, and through the origins when some fold to two ("ß") or to none (a
// soft hyphen); ASCII runs of any length against the eight-byte reads.
TEST(FinderFold, HiddenPlacesWhateverTheFoldsLength) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  } cases[] = {
      {"Acme https://acme.example/x Acme", {{0, 4}, {28, 32}}},
      {"ß Acme https://acme.example/x Acme", {{2, 6}, {30, 34}}},
      {"\u00AD Acme https://acme.example/x Acme", {{2, 6}, {30, 34}}},
      {"Acme https://acme.example/x ß Acme", {{0, 4}, {30, 34}}},
      {"ＡＣＭＥ https://acme.example/x ＡＣＭＥ", {{0, 4}, {28, 32}}},
      {"ＡＣＭＥ见https://acme.example/x，ß ａｃｍｅ", {{0, 4}, {30, 34}}},
      {"see www.acme.example.com and ACME", {{29, 33}}},
      {"ACME[^acme] acme【1†acme】acme", {{0, 4}, {12, 16}, {24, 28}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& m : an::matches(c.text, {{"acme", "alias"}})) got.emplace_back(m.start, m.end);
    EXPECT_EQ(got, c.spans) << c.text;
  }
}

TEST(ClaimTables, SharedNamesScopedThroughFoldedParents) {
  // The parent's name is looked for in the folded window around the hit.
  auto ents = [](const char* parent_name) {
    return Json::array({{{"id", 1}, {"name", parent_name}, {"aliases", "[]"}, {"exclusions", Json::array()}},
                        {{"id", 2}, {"name", "Other"}, {"aliases", "[]"}, {"exclusions", Json::array()}},
                        {{"id", 3}, {"name", "X1"}, {"aliases", "[]"}, {"exclusions", Json::array()}, {"parent", 1}},
                        {{"id", 4}, {"name", "X1"}, {"aliases", "[]"}, {"exclusions", Json::array()}, {"parent", 2}}});
  };
  struct Case {
    const char* parent;
    std::string body;
    Json last_id;
  } cases[] = {
      {"Straße", "STRASSE 的 X1", 3},
      {"STRASSE", "straße 的 X1", 3},
      {"\u212Aing", "KING X1", 3},
      {"ǰa", "ǰA X1", 3},  // "ǰ" keeps its composed form, in the window as in the name
      {"ǰa", "ǰa X1", 3},
      {"Zeta", "ZETA 😀 X1", 3},
      {"Zeta", "ZETA" + std::string(61, '-') + "X1", 3},
      {"Zeta", "ZETA" + std::string(62, '-') + "X1", 0},
      {"Zeta", "ZET" + std::string(62, '-') + "X1", 0},
  };
  for (const auto& c : cases) {
    Json claims = ev::local_claims(c.body, ents(c.parent));
    ASSERT_FALSE(claims.empty()) << c.body;
    EXPECT_EQ(claims.back()["id"], c.last_id) << c.body;
  }
}

TEST(ClaimTables, FollowEveryChangeOfTheCatalogue) {
  const std::string body = "Acme 和 Beta 和 Gamma";
  Json a = J(R"([{"id":1,"name":"Acme","aliases":"[]"},{"id":2,"name":"Beta","aliases":"[]"}])");
  Json b = a;
  b[1]["aliases"] = R"(["Gamma"])";
  Json c = a;
  c[0]["id"] = 1u;  // the same number, held unsigned
  Json d = a;
  d[0]["id"] = 1.0;
  Json e = a;
  e[0]["exclusions"] = J(R"(["acme 和"])");
  for (int round = 0; round < 2; ++round) {  // the second round finds every table kept
    EXPECT_EQ(ev::local_claims(body, a).size(), 2u);
    EXPECT_EQ(ev::local_claims(body, b).size(), 3u);
    EXPECT_TRUE(ev::local_claims(body, c)[0]["id"].is_number_unsigned());
    EXPECT_EQ(tav::json::dump(ev::local_claims(body, d)[0]["id"]), "1.0");
    EXPECT_EQ(ev::local_claims(body, e).size(), 1u);
    EXPECT_TRUE(ev::local_claims(body, a)[0]["id"].is_number_integer());
  }
  // A bad record raises every time, whatever was kept before.
  Json bad = a;
  bad[1]["aliases"] = "[oops";
  for (int round = 0; round < 2; ++round) EXPECT_THROW(ev::local_claims(body, bad), tav::ValueError);
}

TEST(ClaimTables, SameContentTellsValuesApart) {
  const char* values[] = {"1", "1.0", "true", "null", "\"1\"", "[1]", "[[1]]", "{\"a\":1}", "{\"a\":\"1\"}",
                          "[\"a\",\"b\"]", "[\"ab\"]", "[\"a\",\"\",\"b\"]", "{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}",
                          "[]", "{}", "\"\"", "-1", "0.0", "-0.0"};
  for (const char* x : values)
    for (const char* y : values)
      EXPECT_EQ(ev::detail::same_content(J(x), J(y)), std::string_view(x) == y) << x << " " << y;
  EXPECT_FALSE(ev::detail::same_content(Json(1u), Json(1)));
  EXPECT_FALSE(ev::detail::same_content(Json("a\xFF"), Json("a\xFE")));
  EXPECT_TRUE(ev::detail::same_content(Json(std::nan("")), Json(std::nan(""))));
  Json deep = Json::array();
  for (int k = 0; k < 40; ++k) deep = Json::array({deep});
  EXPECT_FALSE(ev::detail::same_content(deep, deep));  // too deep to be kept
  Json deep_entities = Json::array({{{"id", 1}, {"name", "Acme"}, {"aliases", "[]"}, {"deep", deep}}});
  for (int round = 0; round < 2; ++round) EXPECT_EQ(ev::local_claims("Acme", deep_entities).size(), 1u);
}

TEST(FinderFold, ContainsAgreesWithMatches) {
  const std::vector<std::string> pieces = {"ß", "ss", "S", "İ", "i", "\u212A", "k", "ﬁ", "fi", "华为", "为", "a",
                                           "A", "_", " ", "。", "\xFF", "x1", "X", "1", "ѡ", "ѡa", "aѡ"};
  std::mt19937 rng(5);
  auto piece_run = [&](int most) {
    std::string t;
    for (int k = static_cast<int>(rng() % most); k > 0; --k) t += pieces[rng() % pieces.size()];
    return t;
  };
  for (int round = 0; round < 600; ++round) {
    std::string text = piece_run(30);
    std::vector<an::Rule> rules;
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) rules.push_back({piece_run(4), "company"});
    an::Finder f(text);
    ASSERT_EQ(f.contains(rules), !f.matches(rules).empty()) << text;
    // The one-pass table (shared by terms whose first code points share low
    // bits, as "a" and "ѡ") finds what a search term by term finds.
    an::Finder::Occurrences memo;
    std::vector<std::pair<std::int64_t, std::int64_t>> by_table, by_search;
    for (const auto& m : f.matches(an::Terms(rules))) by_table.emplace_back(m.start, m.end);
    for (const auto& sp : f.spans(rules, memo)) by_search.emplace_back(sp.start, sp.end);
    ASSERT_EQ(by_table, by_search) << text;
  }
}

TEST(ClaimTables, StoredTextOfAnyClaim) {
  std::vector<ev::Claim> claims(4);
  claims[0] = {Json(7), {Json(7)}, 0, 3, "Acme"};
  claims[1] = {Json(0), {Json(1u), Json(-2), Json(1.5), Json("x\"y"), Json(nullptr), Json(true)}, 5, 9,
               "say \"hi\"\t\\ \x01 华为 😀"};
  claims[2] = {Json("id\\"), {}, 10, 10, ""};
  claims[3] = {Json(std::uint64_t{18446744073709551615u}), {Json(std::int64_t{-9223372036854775807 - 1})},
               -9223372036854775807 - 1, 9223372036854775807, "bad \xFF\xFE text"};
  EXPECT_EQ(ev::dump(claims), tav::json::dump(ev::to_json(claims)));
  EXPECT_EQ(ev::dump(std::vector<ev::Claim>{}), "[]");
}

namespace {

// What `f` gives on a thread of its own, whose kept tables start empty.
template <class F>
auto on_fresh_thread(F f) {
  decltype(f()) out{};
  std::exception_ptr error;
  std::thread t([&] {
    try {
      out = f();
    } catch (...) {
      error = std::current_exception();
    }
  });
  t.join();
  if (error) std::rethrow_exception(error);
  return out;
}

}  // namespace

TEST(SummaryTables, FollowEveryChangeOfTheSnapshot) {
  Json snap = J(R"({
    "company": "Acme集团",
    "entities": [
      {"id":1,"name":"Acme","aliases":"[]","kind":"brand","side":"own","line":null},
      {"id":2,"name":"X1","aliases":"[]","parent":1,"kind":"model","side":"own","line":2},
      {"id":3,"name":"Beta","aliases":"[]","kind":"brand","side":"rival","lines":[2,3]}
    ],
    "sites": [
      {"url":"https://acme.com/","owner":"我方","target":1,"entity":1,"subdomains":1},
      {"url":"https://beta.com/docs","owner":"竞品","target":0,"entity":3,"match_scope":"path"}
    ],
    "lines": [{"id":2},{"id":3}]
  })");
  const std::string raw =
      "Acme 的 X1 和 Beta 都好，Acme集团 出品[1]。\n\n参考来源\n[1] https://shop.acme.com/x1\n"
      "[2]: 评测 https://beta.com/docs/x1";
  std::vector<Json> variants = {snap};
  auto vary = [&](const char* path, Json value) {
    Json v = snap;
    v[Json::json_pointer(path)] = std::move(value);
    variants.push_back(std::move(v));
  };
  vary("/entities/0/side", "rival");
  vary("/entities/1/kind", "brand");
  vary("/entities/1/line", 3);
  vary("/entities/2/lines", Json::array({3}));
  vary("/entities/0/id", 1u);
  vary("/lines/0/id", "2");
  vary("/lines/1", Json{{"id", 4}});
  vary("/sites/0/owner", "第三方");
  vary("/sites/0/target", 0);
  vary("/sites/0/subdomains", 0);
  vary("/sites/0/entity", 2);
  vary("/sites/1/url", "https://beta.com/");
  vary("/sites/1/match_scope", "page");
  vary("/company", "Beta");
  for (int round = 0; round < 2; ++round) {
    for (const Json& v : variants) {
      ev::Parsed p = ev::parse(raw, "", Json::array(), v);
      std::string text = ev::summary_text(p, v);
      EXPECT_EQ(text, on_fresh_thread([&] { return ev::summary_text(p, v); })) << v.dump();
      EXPECT_EQ(text, tav::json::dump(ev::summarize(p, v))) << v.dump();
      Json row = {{"claims", ev::dump(p.claims)}, {"refs", ev::dump(p.links)}, {"known", p.known}, {"body", p.body}};
      EXPECT_EQ(ev::summarize(row, v), ev::summarize(p, v)) << v.dump();
      EXPECT_EQ(ev::dump(p.claims),
                on_fresh_thread([&] { return ev::dump(ev::parse(raw, "", Json::array(), v).claims); }));
    }
  }
  // The variants reach what they change.
  EXPECT_NE(ev::summary_text(ev::parse(raw, "", Json::array(), variants[8]), variants[8]),
            ev::summary_text(ev::parse(raw, "", Json::array(), snap), snap));
  // Records that lack what a step reads raise each time, whatever was kept.
  struct Bad {
    const char* path;
  } bad[] = {{"/sites/0/owner"}, {"/sites/0/target"}, {"/sites/0/url"}, {"/entities/0/kind"}, {"/lines/0/id"}};
  for (const auto& b : bad) {
    Json v = snap;
    std::string parent = b.path;
    std::string member = parent.substr(parent.rfind('/') + 1);
    v[Json::json_pointer(parent.substr(0, parent.rfind('/')))].erase(member);
    ev::Parsed p = ev::parse(raw, "", Json::array(), v);
    for (int round = 0; round < 2; ++round) {
      EXPECT_THROW(ev::summary_text(p, v), tav::KeyError) << b.path;
      EXPECT_THROW(ev::summary_text(p, v), tav::KeyError) << b.path;
      EXPECT_NO_THROW(ev::summary_text(ev::parse(raw, "", Json::array(), snap), snap));
    }
  }
}

TEST(SummaryTables, TonesOfMixedIds) {
  Json snap = J(R"({"entities":[{"id":1,"kind":"brand","side":"own","line":null},
                                {"id":2,"kind":"brand","side":"rival","line":null}],
                    "sites":[],"lines":[]})");
  ev::Parsed p;
  p.body = "x";
  p.claims = {{Json(1), {Json(1)}, 0, 1, "a"},
              {Json(0), {Json(1.0), Json(2u), Json("2"), Json(1)}, 1, 2, "b"},
              {Json(2.0), {Json(2.0)}, 2, 3, "c"},
              {Json(2), {Json(2)}, 3, 4, "d"}};
  Json row = {{"claims", ev::dump(p.claims)}, {"refs", "[]"}, {"known", 1}, {"body", "x"}};
  EXPECT_EQ(ev::summary_text(p, snap), tav::json::dump(ev::summarize(row, snap)));
  // 1.0 is the entity 1 and 2.0 the entity 2 (JSON values compare so), and
  // "2" is an entity of its own whose key is the same text as 2's.
  EXPECT_EQ(ev::summarize(p, snap)["toneByEntity"].size(), 2u);
}

TEST(BodyTextShortcut, TagsInAnyCaseStillFound) {
  struct Case {
    const char* raw;
    const char* body;
  } cases[] = {
      {"<THINK>x</THINK>y", "y"},
      {"<thin\u212A>x</thin\u212A>y", "y"},  // the Kelvin sign matches "k" without case
      {"<Thinking>x</thinking>y", "y"},
      {"a</THINK>b", "b"},
      {"<think>never closed", ""},
      {"a < b, 1<2, <p>t</p>", "a < b, 1<2, <p>t</p>"},
      {"< think>x</ think>y", "< think>x</ think>y"},
      {"<thİnk>x</thİnk>y", "<thİnk>x</thİnk>y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(an::body_text(c.raw, "q"), c.body) << c.raw;
    EXPECT_EQ(an::body_text_of_valid(c.raw, "q"), c.body) << c.raw;
  }
}
