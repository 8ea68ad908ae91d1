// Tests of tav::evidence: link keys and cited links, rule claims, the parsing
// entry, tones and flags, site attribution and the sample summary.
#include <gtest/gtest.h>

#include "analysis/evidence.h"
#include "analysis/testing/word_brands.h"
#include "base/errors.h"
#include "base/text.h"

namespace ev = tav::evidence;
using tav::Json;

namespace {
// Keeps the tables below readable by letting a row hold JSON as a raw string. Json keeps members
// in the order they were inserted, and the exact dump() texts expected further down rely on that.
Json J(const char* s) { return Json::parse(s); }
}  // namespace

// ------------------------------------------------------------ cited links --

TEST(Normurl, TrackingItems) {
  // The input is a Json and not a string so that rows can also pass null and the number 3; both
  // must give the empty key, as an ftp address and an empty string do.
  struct Case {
    Json in;
    const char* out;
  } cases[] = {
      {"https://a.com/p?utm_source=x&id=1&&gclid=2&", "https://a.com/p?id=1"},
      {"https://a.com?utm_source=x&fbclid=y", "https://a.com/"},
      {"https://a.com/p?utm%5Fsource=x&UTM_MEDIUM=y&FbClId=z&keep=1", "https://a.com/p?keep=1"},
      {"https://a.com/p?utm=1&gclidx=2&xutm_a=3&gclid", "https://a.com/p?utm=1&gclidx=2&xutm_a=3"},
      {"https://a.com/p?utm_a%3Db=1", "https://a.com/p?utm_a%3Db=1"},
      {"https://a.com/p?b=%E4%B8%AD&a=1+2;c#frag", "https://a.com/p?b=%E4%B8%AD&a=1+2;c"},
      {"https://a.com/p?utm_x+y=1&utm+x=2", "https://a.com/p?utm+x=2"},
      // Keys that end in line feeds, hide "=" or need Unicode case rules.
      {"https://a.com/p?gclid%0A=1&gclid%0A%0A=2&k=1", "https://a.com/p?gclid%0A%0A=2&k=1"},
      {"https://a.com/p?utm_%0A=1&utm_a%0A%3D=2&Utm_=3", "https://a.com/p?utm_a%0A%3D=2"},
      {"https://a.com/p?gcl%C4%B0d=1&fbcl%C4%B1d=2&GCLID=3&%67clid=4", "https://a.com/p?gcl%C4%B0d=1&fbcl%C4%B1d=2"},
      {"https://a.com/p?utm%5f=1&uTm_=2&utm_%E4%B8%AD=3&gclid%00=4", "https://a.com/p?gclid%00=4"},
      {"ftp://a.com/", ""},
      {"", ""},
      {nullptr, ""},
      {3, ""},
  };
  // Names are compared after percent-decoding and as a whole. "utm_x+y" starts with "utm_" and
  // goes, while "utm+x" and a plain "utm" stay; "%67clid" reads as "gclid" and goes, while
  // "gclidx" stays. One trailing line feed is overlooked, two are not. Kept items retain their
  // original escapes, empty items between "&" vanish, and when nothing is left the "?" goes as
  // well.
  for (const auto& c : cases) EXPECT_EQ(ev::normurl(c.in), c.out) << c.in.dump();
}

// Site attribution takes a fresh key without "&" as its own key: normurl
// gives such a key back unchanged, whatever address it came from.
TEST(Normurl, KeyWithoutAmpersandIsItsOwnKey) {
  // Each address needs a different kind of rewriting: upper-case scheme and host, default port,
  // non-ASCII host or path, mapped IPv6, a hexadecimal short IPv4 form, nested character
  // references, empty query items, surrounding blanks.
  const char* raws[] = {"HTTPS://WWW.Example.COM:443/a/b/?utm_source=x",
                        "http://例子.中国./路径?q=%E4%B8%AD#x",
                        "http://bücher.de:8080",
                        "http://[::FFFF:1.2.3.4]:80/x",
                        "http://0x7f.1/a?gclid=1&k=v&amp;amp;x",
                        "https://a.com/p?&&utm_a=1&&",
                        "  https://a.com/%41%2f?q=a+b;c  ",
                        "https://a.com/x?copy=1",
                        "https://a.com/&lt;x&gt;",
                        "https://xn--fsq.com/é?ü=1"};
  for (const char* raw : raws) {
    std::string key = ev::normurl(raw);
    // A refused address or a key with "&" lies outside the rule, so the row is passed over
    // silently. A new row tests something only if its key is neither empty nor holds "&".
    if (key.empty() || key.find('&') != std::string::npos) continue;
    // This equality is what lets a caller skip a second normalization. If a change to normurl
    // breaks it for some form, keys already made and keys made afresh would no longer compare
    // equal.
    EXPECT_EQ(ev::normurl(key), key) << raw;
  }
  // With "&" it need not: references are decoded again.
  std::string key = ev::normurl("https://a.com/?a=1&amp;amp;lt;");
  // The nested reference still has a layer to decode after the first pass, so the second pass
  // gives a different string. A key with "&" therefore has to go through normurl again.
  EXPECT_NE(ev::normurl(key), key);
}

// Links from the provider list and from the raw text merge by normalized address. The provider's
// come first, then the others in the order the text first shows them.
TEST(Links, MergeAndMarkers) {
  Json refs = J(R"([
    {"url": "https://a.com/x?utm_source=q", "title": "", "citation_ids": [3, "12", "12", "ref_4", 1.5, true]},
    {"url": "https://a.com/x?gclid=1", "title": "Later", "cited": true},
    {"url": "not a url", "citation_ids": [9]}
  ])");
  // The lines try the forms a footnote definition can take: with a colon, with a title and the
  // address in brackets, with the address on the next line, with a full-width digit, and inside a
  // thinking block. Number 5, whose title is joined to the address by a dash, and number 8, with
  // an upper-case scheme, give no marker. The last line cites inside running prose, and its "[5]"
  // gives d.com no marker either.
  std::string raw =
      "甲[3]乙[12]\n"
      "[1]: https://b.com/one\n"
      "[2] 标题 (https://c.com/two)\n"
      "[5] 标题 - https://d.com/none\n"
      "[7]\nhttps://b.com/one\n"
      "[8] HTTPS://b.com/one\n"
      "[１] https://b.com/one\n"
      "<think>\n[6]: https://c.com/two\n</think>\n"
      "[1]见 https://b.com/one [2] https://c.com/two [5] https://d.com/none";
  Json out = ev::links(raw, refs, "");
  ASSERT_EQ(out.size(), 4u);
  // Comparing the whole dump fixes the member order as well as the values. Markers are sorted as
  // text and not as numbers, which puts "12" before "3".
  EXPECT_EQ(out[0].dump(),
            R"({"url":"https://a.com/x","host":"a.com","domain":"a.com","title":"","cited":true,)"
            R"("evidenceTypes":["footnote","provider"],"original":"https://a.com/x?utm_source=q","markers":["12","3"]})");
  EXPECT_EQ(out[1]["url"], "https://b.com/one");
  // Three definitions point at this address, so their markers gather on one link. The full-width
  // digit is kept as written and sorts after the ASCII ones.
  EXPECT_EQ(out[1]["markers"], J(R"(["1","7","１"])"));
  EXPECT_EQ(out[2]["url"], "https://c.com/two");
  // Marker 6 is defined only inside the thinking block, so links must be given the raw text and
  // not the answer with its thinking removed.
  EXPECT_EQ(out[2]["markers"], J(R"(["2","6"])"));
  // The link itself is still collected; it just has no marker that leads to it.
  EXPECT_EQ(out[3]["markers"], Json::array());
  EXPECT_TRUE(ev::links("", Json::array(), "").empty());
}

// A bare link that Chinese punctuation closes is stored whole and without
// that punctuation: brackets and corner quotes, the "——" of an aside,
// full-width colons and semicolons.
TEST(Links, BareLinkBeforeChinesePunctuation) {
  // The dash is listed as a pair because two characters make up one Chinese dash. The curly
  // closing quotes are here too, since they are not ASCII and must not be taken for part of the
  // address.
  const char* const marks[] = {"」", "』", "》", "】", "〉", "）", "〕", "〗", "——", "：", "；", "”", "’"};
  for (const char* mark : marks) {
    // The mark follows the last digit directly and prose follows the mark without a space, so
    // nothing but the mark can end the address. If it were missed, the key would swallow the whole
    // sentence.
    const std::string raw = std::string("见「https://v.example/BV1xx/p?id=7") + mark + "强烈建议看完。";
    Json out = ev::links(raw, Json::array(), "");
    ASSERT_EQ(out.size(), 1u) << mark;
    EXPECT_EQ(out[0]["url"], "https://v.example/BV1xx/p?id=7") << mark;
    EXPECT_EQ(out[0]["evidenceTypes"], J(R"(["body_link"])")) << mark;
  }
  // Opening brackets and quotes end it too; ASCII marks inside stay.
  Json out = ev::links("《https://q.example/a-b_c~d》和《https://q.example/e》", Json::array(), "");
  // Two links mean that the first address stopped at its closing bracket and did not run on
  // through "和" into the second one.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["url"], "https://q.example/a-b_c~d");
  EXPECT_EQ(out[1]["url"], "https://q.example/e");
}

// ------------------------------------------------------------ rule claims --

namespace {

// Builds an entity record as stored: aliases is JSON text inside a string, not an array, and
// parent is another entity's id or null. The exclusions list is present but empty, which differs
// from a record without that member; ExclusionsAndLegacyRules covers both.
Json entity(int id, const char* name, const char* aliases = "[]", Json parent = nullptr) {
  return Json{{"id", id}, {"name", name}, {"aliases", aliases}, {"exclusions", Json::array()}, {"parent", parent}};
}

// Cuts claims down to who they name, in body order. A decided claim has the entity's id and that
// id as its one choice; id 0 with several choices means the owner could not be decided.
std::vector<std::pair<Json, Json>> ids_and_choices(const Json& claims) {
  std::vector<std::pair<Json, Json>> out;
  for (const auto& c : claims) out.emplace_back(c["id"], c["choices"]);
  return out;
}

}  // namespace

// Rule claims only find names. Action and tone stay at 待判 (pending), the topic stays empty, and
// the method records that the word list (词表) made the claim.
TEST(LocalClaims, FieldsAndOffsets) {
  Json ents = Json::array({entity(1, "Acme", R"(["ACME","阿克米"])")});
  // Offsets count code points, not bytes or UTF-16 units. The emoji is 0, the two characters of 推荐
  // are 1 and 2, the space is 3, so Acme covers 4 up to but not including 8, and 阿克米 starts at 10.
  std::string body = "😀推荐 Acme 和阿克米。";
  Json claims = ev::local_claims(body, ents);
  ASSERT_EQ(claims.size(), 2u);
  EXPECT_EQ(claims[0].dump(),
            R"({"id":1,"choices":[1],"start":4,"end":8,"quote":"Acme","evidence":"Acme","action":"待判",)"
            R"("tone":"待判","topic":"","method":"词表"})");
  EXPECT_EQ(claims[1]["start"], 10);
  // text::slice must count in the same unit as the claims, so that a claim's start and end can be
  // used to cut its quote out of the body.
  EXPECT_EQ(tav::text::slice(body, 10, 13), "阿克米");
  EXPECT_TRUE(ev::local_claims(body, Json::array()).empty());
}

TEST(LocalClaims, SharedNamesAndParents) {
  // X1 exists twice, once under Alpha and once under Beta, so the name alone can't tell 3 from 4.
  // Entities 5 and 6 share an alias that differs only in case and have no parent that could settle
  // it.
  Json ents = Json::array({entity(1, "Alpha"), entity(2, "Beta"), entity(3, "X1", "[]", 1), entity(4, "X1", "[]", 2),
                           entity(5, "Gamma", R"(["shared"])"), entity(6, "Delta", R"(["Shared"])")});
  // A shared name goes to the entity whose parent is named nearby; with both parents near, or
  // neither, it stays open. The edges are exact. With 60 dashes X1 starts at 65 and the window
  // reaches back to 0, taking in all of Alpha; with 61 it starts at 1 and cuts off the "A". After
  // the hit, X1 ends at 2 and the window at 37: Beta at 33 to 37 fits, at 34 to 38 it does not.
  struct Case {
    std::string body;
    std::vector<std::pair<Json, Json>> want;
  } cases[] = {
      {"Alpha 的 X1", {{1, J("[1]")}, {3, J("[3]")}}},
      {"X1 来自 Beta", {{4, J("[4]")}, {2, J("[2]")}}},
      {"Alpha 和 Beta 都有 X1", {{1, J("[1]")}, {2, J("[2]")}, {0, J("[3,4]")}}},
      {"X1 没有品牌", {{0, J("[3,4]")}}},
      // the window: 65 code points before the hit, 35 after it
      {"Alpha" + std::string(60, '-') + "X1", {{1, J("[1]")}, {3, J("[3]")}}},
      {"Alpha" + std::string(61, '-') + "X1", {{1, J("[1]")}, {0, J("[3,4]")}}},
      {"X1" + std::string(31, '-') + "Beta", {{4, J("[4]")}, {2, J("[2]")}}},
      {"X1" + std::string(32, '-') + "Beta", {{0, J("[3,4]")}, {2, J("[2]")}}},
      {"shared", {{0, J("[5,6]")}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_and_choices(ev::local_claims(c.body, ents)), c.want) << c.body;
}

// Exclusion phrases block a hit that lies wholly inside them. The three Peak records differ in how
// they state theirs: no member at all, an empty list, and a list with one phrase.
TEST(LocalClaims, ExclusionsAndLegacyRules) {
  // This record has no exclusions member, the older form of an entity, and is matched with the
  // built-in rules that legacy_match_rules returns for its name.
  Json peak_legacy = Json{{"id", 1}, {"name", "Peak"}, {"aliases", "[]"}};
  Json peak_empty = entity(2, "Peak");
  Json other = Json{{"id", 3}, {"name", "Tower"}, {"aliases", R"(["peak"])"}, {"exclusions", J(R"(["Peak Area"])")}};
  std::string body = "The peak area is large; Peak is a brand.";
  EXPECT_EQ(ids_and_choices(ev::local_claims(body, Json::array({peak_legacy}))), (std::vector<std::pair<Json, Json>>{{1, J("[1]")}}));
  // The start shows which of the two was taken: 24 is the capitalized Peak after the semicolon,
  // not the "peak" at 4 inside "peak area".
  EXPECT_EQ(ev::local_claims(body, Json::array({peak_legacy}))[0]["start"], 24);
  // Without exclusions only the brand as written counts: "peak" in small
  // letters is the word.
  EXPECT_EQ(ev::local_claims(body, Json::array({peak_empty})).size(), 1u);
  // Two owners of "peak": the blocked one drops out inside "peak area".
  EXPECT_EQ(ids_and_choices(ev::local_claims(body, Json::array({peak_empty, other}))),
            (std::vector<std::pair<Json, Json>>{{2, J("[2]")}, {0, J("[2,3]")}}));
  // An exclusion that only overlaps the hit does not block it.
  Json bigdata = Json{{"id", 4}, {"name", "Big Data"}, {"aliases", "[]"}, {"exclusions", J(R"(["data lake", "the big data"])")}};
  // "data lake" covers the second word of the name but not "Big", so the hit does not lie inside
  // the phrase and counts.
  EXPECT_EQ(ev::local_claims("a Big Data lake", Json::array({bigdata})).size(), 1u);
  // "the big data" holds the entire name, so the hit is blocked. The phrase is matched without
  // regard to case.
  EXPECT_EQ(ev::local_claims("on the Big Data day", Json::array({bigdata})).size(), 0u);
  // Entities sharing an exclusion phrase, one with a longer one of its own:
  // only "used M1" encloses a name.
  Json m1 = Json{{"id", 5}, {"name", "M1"}, {"aliases", "[]"}, {"exclusions", J(R"(["used M1", "used"])")}};
  // "used" is listed by both entities and is also the beginning of M1's longer phrase. Finding the
  // short phrase must neither hide the longer one nor block a name that merely follows it.
  Json m2 = Json{{"id", 6}, {"name", "M2"}, {"aliases", "[]"}, {"exclusions", J(R"(["used"])")}};
  // The first M1 lies inside "used M1" and is blocked. The first M2 only stands next to "used" and
  // counts, then the plain M1 and M2 follow, hence 6, 5, 6.
  EXPECT_EQ(ids_and_choices(ev::local_claims("used M1, used M2, M1 and M2", Json::array({m1, m2}))),
            (std::vector<std::pair<Json, Json>>{{6, J("[6]")}, {5, J("[5]")}, {6, J("[6]")}}));
  std::string many;
  // Every repeat has one blocked and one valid mention, so blocking must hold at every position of
  // a long body and not just near its start.
  for (int k = 0; k < 2000; ++k) many += "peak area Peak ";
  EXPECT_EQ(ev::local_claims(many, Json::array({peak_legacy})).size(), 2000u);
  // The built-in rules are looked up by the whole name without regard to case. "PEAK" finds its
  // eight, while "Peak Pro" gets none although it contains the word.
  EXPECT_EQ(ev::legacy_match_rules("PEAK", {}).size(), 8u);
  EXPECT_EQ(ev::legacy_match_rules("Peak Pro", {}).size(), 0u);
}

TEST(LocalClaims, BadRecords) {
  // The body holds none of these names, yet the records are still checked. A missing id, name or
  // aliases member is a KeyError, and alias text that can't be parsed is a ValueError.
  EXPECT_THROW(ev::local_claims("x", J(R"([{"name":"a","aliases":"[]"}])")), tav::KeyError);
  EXPECT_THROW(ev::local_claims("x", J(R"([{"id":1,"aliases":"[]"}])")), tav::KeyError);
  EXPECT_THROW(ev::local_claims("x", J(R"([{"id":1,"name":"a"}])")), tav::KeyError);
  EXPECT_THROW(ev::local_claims("x", J(R"([{"id":1,"name":"a","aliases":"[bad"}])")), tav::ValueError);
  // A null aliases member means that there are none; it is not treated like a missing one.
  EXPECT_EQ(ev::local_claims("Acme", J(R"([{"id":1,"name":"Acme","aliases":null}])")).size(), 1u);
  // Name and alias are the same word once case is ignored, so both lead to one term. Its owner
  // must be listed once; a choice list of [1,1] would look like an open question.
  EXPECT_EQ(ev::local_claims("Acme ACME", J(R"([{"id":1,"name":"Acme","aliases":"[\"ACME\"]"}])"))[1]["choices"],
            J("[1]"));
}

// A mention is a name the reader sees: the rendered answer shows link texts,
// not their destinations, addresses or citation marks, and a name counts in
// whatever width it is written. Each row: the answer, then the claims it
// gives as [start, end, quote, id].
// Brands named after English words count where they are written in their
// own capitals, and only there; other names in any case.
TEST(LocalClaims, WordBrandsInTheirOwnCapitals) {
  Json ents = Json::array();
  int id = 0;
  // Ids start at 1 because 0 stands for a claim whose owner is undecided.
  for (const auto& b : tav::testing::word_brands()) ents.push_back(entity(++id, b.name, b.aliases));
  for (const auto& c : tav::testing::word_brand_cases()) {
    std::vector<std::string> seen;
    for (const Json& claim : ev::local_claims(c.body, ents)) seen.push_back(claim["quote"].get<std::string>());
    // Comparing the full list of quotes in body order catches both a common word taken for a brand
    // and a brand that was missed.
    EXPECT_EQ(seen, c.seen) << c.body;
  }
}

TEST(LocalClaims, OnlyNamesTheReaderSees) {
  // Width varies on the entity side too: one name is stored in full-width letters and one in
  // half-width katakana, and the rows write them in the ordinary width. X-1 has a parent, which
  // its row names in the same sentence.
  Json ents = Json::array({entity(1, "Nordvind"), entity(2, "PS5 Slim"), entity(3, "ＨＥＬＩＯ", R"(["赫利"])"),
                           entity(4, "X-1", "[]", 1), entity(5, "ｿﾆｰ")});
  // The expected claims are JSON text, so a row that must find nothing says "[]". Many rows come
  // in near pairs: "nordvind.cn/faq/x" is an address, but "Nordvind/Helio" is two names.
  struct Case {
    const char* body;
    const char* claims;
  } cases[] = {
      // Not seen: link destinations and titles, addresses, labels, marks.
      {"参考 [来源1](https://www.nordvind.example.com/post/1)", "[]"},
      {"参考 [来源1]( <https://nordvind.example.com/a b> )", "[]"},
      {"[官网](https://a.example/x \"Nordvind 官网\")", "[]"},
      {"详见 https://nordvind.com/review。", "[]"},
      {"详见 <HTTPS://NORDVIND.COM/review>", "[]"},
      {"访问 www.nordvind.com 或 WWW.Nordvind.cn/zh", "[]"},
      {"评测[^nordvind]\n\n[^nordvind-2]: 见原文", "[]"},
      {"据报道【3†nordvind.com】【4:0†Nordvind 博客】，[5†nordvind]", "[]"},
      {"见[评测][nordvind]", "[]"},
      {"<a href=\"https://nordvind.com\">官网</a>", "[]"},
      {"见 [nordvind.example.com](https://nordvind.example.com/a)、docs.nordvind.cn 与 nordvind.cn/faq/x。", "[]"},
      {"写信到 support-nordvind@nordvind.example.cn 或 nordvind@mail.cn", "[]"},
      {"入口为 /console/ticket?product=nordvind，或 (/nordvind/help)", "[]"},
      // Seen: link texts, names beside links and addresses, prose in
      // brackets, names in another width.
      {"[Nordvind 官网](https://nordvind.com)", R"([[1,9,"Nordvind",1]])"},
      {"Nordvind[1](https://a.example/1) 与 Nordvind https://nordvind.com", R"([[0,8,"Nordvind",1],[35,43,"Nordvind",1]])"},
      {"(见 https://a.example/x)Nordvind 更好", R"([[23,31,"Nordvind",1]])"},
      {"[注](见下文 Nordvind 部分)", R"([[8,16,"Nordvind",1]])"},
      {"【1号推荐】Nordvind；【Nordvind】", R"([[6,14,"Nordvind",1],[16,24,"Nordvind",1]])"},
      {"Nordvind.com 有售，wwwnordvind 不是地址", R"([[0,8,"Nordvind",1]])"},
      {"[^1]: Nordvind 评测 https://a.example/", R"([[6,14,"Nordvind",1]])"},
      {"Nordvind.com 与 Nordvind/Helio、Nordvind.js/x，性能/Nordvind", R"([[0,8,"Nordvind",1],[15,23,"Nordvind",1],[24,29,"Helio",3],[30,38,"Nordvind",1],[47,55,"Nordvind",1]])"},
      {"邮件 @Nordvind 或 Nordvind@ 都写了名字", R"([[4,12,"Nordvind",1],[15,23,"Nordvind",1]])"},
      {"ＰＳ５ Ｓｌｉｍ 更安静", R"([[0,8,"ＰＳ５ Ｓｌｉｍ",2]])"},
      {"Helio 与 赫利", R"([[0,5,"Helio",3],[8,10,"赫利",3]])"},
      {"Ｎｏｒｄｖｉｎｄ 的 Ｘ－１", R"([[0,8,"Ｎｏｒｄｖｉｎｄ",1],[11,14,"Ｘ－１",4]])"},
      {"ソニー製", R"([[0,3,"ソニー",5]])"},
  };
  for (const auto& c : cases) {
    Json got = Json::array();
    for (const Json& claim : ev::local_claims(c.body, ents))
      got.push_back(Json::array({claim["start"], claim["end"], claim["quote"], claim["id"]}));
    EXPECT_EQ(got, J(c.claims)) << c.body;
  }
  // Names that differ only in width share their term: one claim, both owners.
  Json widths = Json::array({entity(1, "PS5"), entity(2, "Console", R"(["ＰＳ５"])")});
  // Both spellings fold to one term, and with no parent to choose between the owners the claim
  // lists the two of them.
  EXPECT_EQ(ev::local_claims("ps5", widths)[0]["choices"], J("[1,2]"));
}

// ---------------------------------------------------------- parsing entry --

TEST(ParseAnswer, Entry) {
  // The parsing entry needs just the entities from the snapshot. Sites, lines and company are read
  // later, by summarize.
  Json snap = Json{{"entities", Json::array({entity(1, "Acme")})}};
  // The name, the citation mark and the address each occur where they could be counted wrongly:
  // Acme in the thinking part, in the answer, and again inside the address.
  std::string raw = "<think>Acme 想想</think>\n\n推荐 Acme[1]。\n\n参考来源\n[1] https://acme.com/p?utm_x=1";
  ev::Evidence e = ev::parse_answer(raw, "问题", Json::array(), snap);
  // The thinking block goes together with the blank lines after it, but the reference list stays
  // in the body. Claim offsets depend on exactly this text.
  EXPECT_EQ(e.body, "推荐 Acme[1]。\n\n参考来源\n[1] https://acme.com/p?utm_x=1");
  ASSERT_EQ(e.claims.size(), 1u);      // the site name in the address is a citation, no mention
  EXPECT_EQ(e.claims[0]["start"], 3);  // offsets in the body, not the raw text
  ASSERT_EQ(e.links.size(), 1u);
  EXPECT_EQ(e.links[0]["url"], "https://acme.com/p");
  EXPECT_EQ(e.links[0]["markers"], J(R"(["1"])"));
  // The last argument was left out, and the link list then counts as not known to be complete.
  EXPECT_FALSE(e.known);
  // The flag may arrive as a boolean, a number or a string and is read by truthiness: non-zero and
  // non-empty are true, while zero, empty and null are false.
  for (Json yes : {Json(true), Json(1), Json("x")}) EXPECT_TRUE(ev::parse_answer(raw, "", Json::array(), snap, yes).known);
  for (Json no : {Json(false), Json(0), Json(""), Json()}) EXPECT_FALSE(ev::parse_answer(raw, "", Json::array(), snap, no).known);
  // Thinking alone, a refusal and an empty text all count as no answer. The cited provider link
  // passed along does not make up for a missing body.
  for (const char* bad : {"<think>只有思考 https://a.com/</think>", "抱歉，我无法回答这个问题。", ""}) {
    // A try block is used and not EXPECT_THROW because the message is compared as well.
    // ADD_FAILURE reports the row if the call returns normally.
    try {
      ev::parse_answer(bad, "", J(R"([{"url":"https://a.com/","cited":true}])"), snap);
      ADD_FAILURE() << bad;
    } catch (const tav::ValueError& err) {
      EXPECT_STREQ(err.what(), "未收到可用的最终回答");
    }
  }
  EXPECT_THROW(ev::parse_answer("推荐", "", Json::array(), Json::object()), tav::KeyError);
}

// ------------------------------------------------------------ tones, flags --

TEST(Tones, DisplayAndCombined) {
  // Two tones are shown in other words than they are stored; the rest, the empty string included,
  // pass through unchanged. Stored values must not be compared with display texts.
  EXPECT_EQ(ev::display_tone("混合"), "褒贬并存");
  EXPECT_EQ(ev::display_tone("待判"), "待判定");
  for (const char* same : {"正向", "明确推荐", ""}) EXPECT_EQ(ev::display_tone(same), same);
  struct Case {
    std::set<std::string> in;
    const char* out;
  } cases[] = {
      {{}, "未提及"},
      {{"中性"}, "中性"},
      {{"中性", "正向"}, "正向"},
      {{"正向", "负向"}, "混合"},
      {{"待判", "负向"}, "待判"},
      {{"正向", "待判"}, "待判"},
      {{"负向", "中性"}, "负向"},
      {{"正向", "负向", "待判"}, "混合"},
      {{"混合", "待判"}, "混合"},
      {{"未提及"}, "未提及"},
  };
  // The rows fix an order of precedence. Praise together with blame, or an existing 混合, gives 混合
  // even beside a pending tone; next comes 待判, then a single 正向 or 负向, then 中性. An empty set means
  // 未提及, not mentioned.
  for (const auto& c : cases) EXPECT_EQ(ev::combined_tone(c.in), c.out);
}

TEST(Tones, EntityTonesAndScopes) {
  // The claims cover each way a tone can be unsettled: no id but choices, id 0 with choices, no
  // tone, and a tone outside the known words. The ignored claim must leave no entry, so 8 does not
  // appear in the result.
  Json claims = J(R"([
    {"id": 3, "tone": "正向"}, {"id": 3, "tone": "负向"}, {"id": null, "choices": [3, 5], "tone": "正向"},
    {"id": 8, "tone": "正向", "ignored": true}, {"id": 9}, {"id": 10, "tone": "开心"},
    {"id": 0, "choices": [11, 12], "tone": "正向"}
  ])");
  ev::EntityTones t = ev::entity_tones(claims);
  // Entities are listed in order of first appearance: 3, 5, 9, 10, 11, 12. Tests and callers that
  // index into the list depend on that order.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].first, 3);
  // Entity 3 gets 待判 from the claim without an id. That claim's own 正向 is not used, because it is
  // open whether it speaks of 3 or of 5.
  EXPECT_EQ(t[0].second, (std::set<std::string>{"正向", "负向", "待判"}));
  EXPECT_EQ(t[1].first, 5);
  EXPECT_EQ(t[1].second, (std::set<std::string>{"待判"}));
  EXPECT_EQ(t[2].first, 9);
  EXPECT_EQ(t[2].second, (std::set<std::string>{"待判"}));
  EXPECT_EQ(t[3].second, (std::set<std::string>{"待判"}));
  EXPECT_EQ(t[4].first, 11);  // id 0 is unresolved: its choices are pending
  // An empty scope and a scope with an id that no claim touches give the same result, 未提及.
  EXPECT_EQ(ev::tone_in_scope(t, {}), "未提及");
  EXPECT_EQ(ev::tone_in_scope(t, {77}), "未提及");
  // The set holds praise, blame and a pending tone, and by the precedence above praise with blame
  // outweighs the pending one.
  EXPECT_EQ(ev::tone_in_scope(t, {3}), "混合");
  // answer_tone goes from claims to the tone in one call. The unresolved claim adds 待判 to the 正向
  // of entity 3, and pending wins over a single decided tone.
  EXPECT_EQ(ev::answer_tone(J(R"([{"id":3,"tone":"正向"},{"id":null,"choices":[3]}])"), {3}), "待判");
  EXPECT_EQ(ev::answer_tone(J(R"([{"id":3,"tone":"正向"}])"), {3}), "正向");
}

TEST(PairFlags, Table) {
  // The answer has three values: true, false, and null for not decided yet. The expected value is
  // therefore a Json and not a bool.
  struct Case {
    const char* claims;
    ev::IdSet ids;
    const char* field;
    Json want;
  } cases[] = {
      {"[]", {7}, "mention", false},
      {"[]", {7}, "action", false},
      {R"([{"id":7,"action":"无推荐"}])", {7}, "mention", true},
      {R"([{"id":null,"choices":[7,9]}])", {7}, "mention", nullptr},
      {R"([{"id":0,"choices":[7,9],"action":"待判"}])", {7}, "mention", nullptr},
      {R"([{"id":9,"choices":[7,9],"action":"明确推荐"}])", {7}, "mention", false},
      {R"([{"id":7,"action":"条件推荐"}])", {7}, "action", false},
      {R"([{"id":7,"action":"待判"}])", {7}, "action", nullptr},
      {R"([{"id":7,"action":"待判"},{"id":7,"action":"明确推荐"}])", {7}, "action", true},
      {R"([{"id":null,"choices":[7]},{"id":7,"action":"明确推荐"}])", {7}, "action", true},
      {R"([{"id":9,"action":"明确推荐"}])", {7}, "action", false},
      {R"([{"id":7,"action":"待判"}])", {7}, "tone", nullptr},
      {R"([{"id":7,"action":"明确推荐"}])", {7}, "whatever", true},
  };
  // Choices matter only while the id is null or 0: once a claim is settled on 9, it says nothing
  // about 7. For the action only 明确推荐 gives true, and it wins over pending claims in either order;
  // 条件推荐 gives false. The last rows show that field names other than "mention" are answered from
  // the action.
  for (const auto& c : cases) EXPECT_EQ(ev::pair_flags(J(c.claims), c.ids, c.field), c.want) << c.claims << c.field;
  EXPECT_EQ(ev::pair_flags(J(R"([{"id":7,"action":"明确推荐"}])"), {7}), true);
}

// ------------------------------------------------------- site attribution --

TEST(SiteAttribution, ScopeAndMatch) {
  // Without a usable match_scope the address decides: a bare host means the whole domain, a path
  // or a query means one page. Null and an unknown word fall back to the same rule, while "path"
  // has to be stated.
  struct Scope {
    Json site;
    const char* scope;
  } scopes[] = {
      {J(R"({"url":"https://a.com"})"), "domain"},
      {J(R"({"url":"https://a.com/"})"), "domain"},
      {J(R"({"url":"https://a.com/x"})"), "page"},
      {J(R"({"url":"https://a.com/?q=1"})"), "page"},
      {J(R"({"url":"https://a.com/x","match_scope":"path"})"), "path"},
      {J(R"({"url":"https://a.com/x","match_scope":"bogus"})"), "page"},
      {J(R"({"url":"https://a.com/","match_scope":null})"), "domain"},
  };
  for (const auto& s : scopes) EXPECT_EQ(ev::match_scope(s.site), s.scope) << s.site.dump();

  // The near misses show where comparison stops. "ba.com" ends in "a.com" but has no dot before
  // it, and "/docs2" starts with "/docs" but is another path segment. Scheme, default port,
  // trailing slashes and tracking items make no difference, while another port or an ordinary
  // query item does.
  struct Case {
    const char* link;
    Json site;
    bool match;
  } cases[] = {
      {"http://a.com/any", J(R"({"url":"https://a.com/"})"), true},
      {"https://b.a.com/", J(R"({"url":"https://a.com/","subdomains":1})"), true},
      {"https://b.a.com/", J(R"({"url":"https://a.com/","subdomains":0})"), false},
      {"https://ba.com/", J(R"({"url":"https://a.com/","subdomains":1})"), false},
      {"https://a.com:8443/", J(R"({"url":"https://a.com/"})"), false},
      {"https://a.com:8443/", J(R"({"url":"https://a.com:8443/"})"), true},
      {"https://a.com:443/", J(R"({"url":"https://a.com/"})"), true},
      {"https://a.com/docs", J(R"({"url":"https://a.com/docs","match_scope":"path"})"), true},
      {"https://a.com/docs/", J(R"({"url":"https://a.com/docs","match_scope":"path"})"), true},
      {"https://a.com/docs/a/b", J(R"({"url":"https://a.com/docs/","match_scope":"path"})"), true},
      {"https://a.com/docs2", J(R"({"url":"https://a.com/docs","match_scope":"path"})"), false},
      {"https://a.com/doc", J(R"({"url":"https://a.com/docs","match_scope":"path"})"), false},
      {"https://a.com/x/y", J(R"({"url":"https://a.com/","match_scope":"path"})"), true},
      {"https://a.com/p//", J(R"({"url":"https://a.com/p"})"), true},
      {"https://a.com/p?x=1", J(R"({"url":"https://a.com/p"})"), false},
      {"https://a.com/p?utm_source=z", J(R"({"url":"https://a.com/p"})"), true},
      {"not a link", J(R"({"url":"https://a.com/"})"), false},
      {"https://a.com/", J(R"({"url":"not a site"})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ev::urlmatch(c.link, c.site), c.match) << c.link << " " << c.site.dump();
  // A site without a url member is a broken record and throws, unlike the unreadable address in
  // the last row, which simply matches nothing.
  EXPECT_THROW(ev::urlmatch("https://a.com/", Json::object()), tav::KeyError);
}

TEST(SiteAttribution, OwnersTargetsObjects) {
  // The sites overlap on purpose. On a.com a domain, a page and two nested paths compete; b.com is
  // listed twice with different owners; x.c.com is covered by its own entry and by the parent
  // domain with subdomains on.
  Json sites = J(R"([
    {"url":"https://a.com/","owner":"我方","target":1,"entity":5},
    {"url":"https://a.com/p","owner":"竞品","target":0,"entity":null},
    {"url":"https://a.com/docs","match_scope":"path","owner":"我方","target":0,"entity":6},
    {"url":"https://a.com/docs/api","match_scope":"path","owner":"第三方","target":0},
    {"url":"https://b.com/","owner":"我方","target":0,"entity":7},
    {"url":"https://b.com/","owner":"竞品","target":0,"entity":7},
    {"url":"https://c.com/","owner":"我方","target":0},
    {"url":"https://x.c.com/","owner":"竞品","target":0},
    {"url":"https://c.com/","owner":"第三方","target":0,"subdomains":1}
  ])");
  Json refs = J(R"([
    {"url":"https://a.com/p","host":"a.com","cited":true,"evidenceTypes":["body_link"]},
    {"url":"https://a.com/docs/api/x","host":"a.com","cited":true},
    {"url":"https://b.com/z","host":"b.com","cited":true,"evidenceTypes":[]},
    {"url":"https://a.com/q","host":"a.com","cited":false},
    {"url":"https://zzz.com/","host":"zzz.com","cited":true},
    {"url":"https://x.c.com/","host":"x.c.com","cited":true}
  ])");
  Json out = ev::attributed_refs(refs, sites);
  // Six references go in and five come out, because the one not cited is dropped. The indexes
  // below therefore shift by one from zzz.com on.
  ASSERT_EQ(out.size(), 5u);
  // The page entry and the domain entry both match. The owner comes from the narrower one, 竞品, but
  // target is true because the domain entry is a target, and objects gathers the entities of all
  // matches, leaving out the page's null.
  EXPECT_EQ(out[0].dump(),
            R"({"url":"https://a.com/p","host":"a.com","cited":true,"evidenceTypes":["body_link"],)"
            R"("owner":"竞品","target":true,"objects":[5]})");
  // All three a.com entries that cover this path match, and the longest path, /docs/api, names the
  // owner. It has no entity, so objects holds those of the domain and of /docs.
  EXPECT_EQ(out[1]["owner"], "第三方");
  EXPECT_EQ(out[1]["objects"], J("[5,6]"));
  EXPECT_EQ(out[1]["evidenceTypes"], J(R"(["legacy_unknown"])"));
  EXPECT_EQ(out[2]["owner"], "待归属");  // two best-ranked sites disagree
  // Objects are not made unique: both entries name entity 7, so it appears twice.
  EXPECT_EQ(out[2]["objects"], J("[7,7]"));
  EXPECT_EQ(out[3]["owner"], "待归属");
  EXPECT_EQ(out[3]["target"], false);
  EXPECT_EQ(out[3]["objects"], Json::array());
  EXPECT_EQ(out[4]["owner"], "竞品");  // the site on the link's own host wins
  EXPECT_EQ(ev::attributed_refs(J(R"([{"url":"https://a.com/","cited":true}])"), Json::array())[0]["owner"], "待归属");
  EXPECT_THROW(ev::attributed_refs(J(R"([{"cited":true}])"), sites), tav::KeyError);
  EXPECT_EQ(refs[1].contains("owner"), false);  // inputs unchanged
}

// ------------------------------------------------------- sample summary --

namespace {

Json snapshot() {
  return J(R"({
    "company": "Acme集团",
    "entities": [
      {"id":1,"kind":"brand","side":"own","line":null},
      {"id":2,"kind":"model","side":"own","lines":[2,5],"line":3},
      {"id":3,"kind":"brand","side":"rival","line":3},
      {"id":4,"kind":"model","side":"rival","lines":[],"line":3},
      {"id":7,"kind":"model","side":"other","line":null}
    ],
    "sites": [{"url":"https://acme.com/","owner":"我方","target":1,"entity":1}],
    "lines": [{"id":2},{"id":3}]
  })");
}

}  // namespace

TEST(Summarize, FullRecord) {
  // Claims and refs are JSON text, as a stored row has them. The claims give one recommended own
  // brand, one rival with a negative tone, one left open between own model 2 and rival model 4,
  // and one ignored claim that must not affect the tones.
  Json row = {{"claims", R"([
      {"id":1,"action":"明确推荐","tone":"正向","choices":[1],"topic":"","method":"词表"},
      {"id":3,"action":"无推荐","tone":"负向"},
      {"id":0,"choices":[2,4],"action":"待判","tone":"待判","judgeProfile":"p"},
      {"id":1,"action":"建议避用","tone":"负向","ignored":true}
    ])"},
              {"refs", R"([{"url":"https://acme.com/x","host":"acme.com","cited":true,"evidenceTypes":["provider"]}])"},
              {"known", 0},
              {"body", "我们推荐 acme集团 的产品"}};
  Json s = ev::summarize(row, snapshot());
  // The decoded lists give the same summary as their stored texts.
  Json decoded = row;
  decoded["claims"] = tav::json::parse(row["claims"].get<std::string>());
  decoded["refs"] = tav::json::parse(row["refs"].get<std::string>());
  EXPECT_EQ(ev::summarize(decoded, snapshot()), s);
  // The order of members is compared as well, because the summary is also written out as text and
  // that text must stay the same.
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"companyMention", "scoped", "modelMention", "modelRec", "brandRec", "mention",
                                             "rec", "rival", "cite", "needs", "ownTone", "toneByEntity", "toneCatalog",
                                             "negative", "entities", "links"}));
  // The body writes the company in small letters and still matches, so case is ignored here.
  EXPECT_EQ(s["companyMention"], true);
  EXPECT_EQ(s["modelMention"], nullptr);  // only the unresolved claim touches model 2
  EXPECT_EQ(s["modelRec"], nullptr);
  EXPECT_EQ(s["brandRec"], true);
  EXPECT_EQ(s["mention"], true);
  EXPECT_EQ(s["rec"], true);
  EXPECT_EQ(s["rival"], nullptr);
  // One cited link on a target site is enough for true, although known is 0; an incomplete list
  // matters only when no hit was found.
  EXPECT_EQ(s["cite"], true);
  EXPECT_EQ(s["needs"], true);
  EXPECT_EQ(s["ownTone"], "待判");
  // Keys follow the first appearance in the claims and are not sorted: 1, 3, then 2 and 4 from the
  // open claim.
  EXPECT_EQ(s["toneByEntity"].dump(), R"({"1":"正向","3":"负向","2":"待判","4":"待判"})");
  // The entity ids 1, 2, 3, 4 and 7 are packed into inclusive ranges, so the gap at 5 and 6 splits
  // them in two.
  EXPECT_EQ(s["toneCatalog"].dump(), "[[1,4],[7,7]]");
  EXPECT_EQ(s["negative"], true);
  // Each claim becomes a row without keys, so position carries the meaning: id, action, tone,
  // choices, topic, method, judge profile. Members the claim lacks become an empty string or list,
  // and the ignored claim is left out.
  EXPECT_EQ(s["entities"].dump(),
            R"([[1,"明确推荐","正向",[1],"","词表",""],[3,"无推荐","负向",[],"","",""],[0,"待判","待判",[2,4],"","","p"]])");
  EXPECT_EQ(s["links"][0]["owner"], "我方");
  // Lines: entity 1 (no line) everywhere, 2 in lines 2 and 5, 3 and 4 in line 3.
  EXPECT_EQ(s["scoped"].dump(),
            R"({"2":{"brandRec":true,"modelMention":null,"modelRec":null,"rec":true,"rival":false,"mention":true,"ownTone":"待判"},)"
            R"("3":{"brandRec":true,"modelMention":false,"modelRec":null,"rec":true,"rival":null,"mention":true,"ownTone":"正向"}})");
}

TEST(Summarize, EmptyAndEdgeCases) {
  Json snap = snapshot();
  // A null and an empty string both stand for an empty list, so a row without any stored evidence
  // can still be summarized.
  Json row = {{"claims", nullptr}, {"refs", ""}, {"known", 1}};
  Json s = ev::summarize(row, snap);
  EXPECT_EQ(s["companyMention"], false);
  EXPECT_EQ(s["needs"], false);
  EXPECT_EQ(s["negative"], false);
  EXPECT_EQ(s["entities"], Json::array());
  EXPECT_EQ(s["toneByEntity"], Json::object());
  EXPECT_EQ(s["mention"], false);
  EXPECT_EQ(s["cite"], false);  // complete list, no hit
  row["known"] = 0;
  // Same row, but the link list is no longer known to be complete: finding no hit proves nothing,
  // so cite goes from false to null.
  EXPECT_EQ(ev::summarize(row, snap)["cite"], nullptr);
  snap["sites"][0]["target"] = 0;
  EXPECT_EQ(ev::summarize(Json{{"claims", ""}, {"refs", ""}}, snap)["cite"], nullptr);  // no target site
  snap.erase("company");
  snap["lines"] = Json::array();
  snap["entities"] = J(R"([{"id":3,"kind":"brand","side":"rival"}])");
  // This claim has neither an id nor choices. It touches no entity, so mention and negative stay
  // false, yet it still needs a decision and sets needs.
  s = ev::summarize(Json{{"claims", R"([{"id":null,"action":"无推荐","tone":"负向"}])"}, {"refs", nullptr}}, snap);
  // With no company name to look for, the answer is null and not false; false would say that the
  // body was searched for one.
  EXPECT_EQ(s["companyMention"], nullptr);
  EXPECT_EQ(s["scoped"], Json::object());
  // The one entity left is a rival, so there is no own brand or model that could be recommended,
  // and both flags are null.
  EXPECT_EQ(s["brandRec"], nullptr);
  EXPECT_EQ(s["modelRec"], nullptr);
  EXPECT_EQ(s["mention"], false);
  EXPECT_EQ(s["needs"], true);
  EXPECT_EQ(s["negative"], false);
  // Required members.
  EXPECT_THROW(ev::summarize(Json{{"refs", ""}}, snap), tav::KeyError);
  // Once a claim is present it must be complete enough to use: this one has an id and an action
  // but no tone.
  EXPECT_THROW(ev::summarize(Json{{"claims", "[{\"id\":1,\"action\":\"x\"}]"}, {"refs", ""}}, snap), tav::KeyError);
  EXPECT_THROW(ev::summarize(Json{{"claims", "[oops"}, {"refs", ""}}, snap), tav::ValueError);
  // Ids are grouped into runs whatever order they are given in: 1, 2, 3 make one range, 7 and 8
  // another, and a lone 10 becomes [10,10].
  EXPECT_EQ(ev::id_ranges({3, 1, 2, 7, 8, 10}).dump(), "[[1,3],[7,8],[10,10]]");
  EXPECT_EQ(ev::id_ranges({}).dump(), "[]");
}

// ------------------------------------------------------------ plain forms --

// The plain road (parse, dump, summarize of the Parsed value) gives what the
// JSON road gives, answer by answer.
TEST(PlainForms, SameAsTheJsonRoad) {
  // The entities reach the cases where two writers could differ: a name shared by two parents, an
  // alias that after both decodings holds quotes, a tab and a backslash, and letters outside the
  // basic plane with an exclusion phrase.
  Json snap = J(R"({
    "company": "Acme集团",
    "entities": [
      {"id":1,"name":"Acme","aliases":"[\"ACME Inc\"]","kind":"brand","side":"own","line":null},
      {"id":2,"name":"X1","aliases":"[]","parent":1,"kind":"model","side":"own","line":2},
      {"id":3,"name":"Beta","aliases":"[]","kind":"brand","side":"rival","line":2},
      {"id":4,"name":"X1","aliases":"[]","parent":3,"kind":"model","side":"rival","line":2},
      {"id":5,"name":"Peak","aliases":"[\"say \\\"hi\\\"\\t\\\\\"]","kind":"model","side":"other","line":null},
      {"id":6,"name":"𝔸𝕔𝕞𝕖","aliases":"[]","exclusions":["𝔸𝕔𝕞𝕖 fan"],"kind":"model","side":"own","line":null}
    ],
    "sites": [
      {"url":"https://acme.com/","owner":"我方","target":1,"entity":1,"subdomains":1},
      {"url":"https://beta.com/docs","owner":"竞品","target":0,"entity":3,"match_scope":"path"}
    ],
    "lines": [{"id":2}]
  })");
  // The reference lists also hold entries that can't be links, a bare string and a record whose
  // url is a number, so both roads have to pass over them alike.
  struct Case {
    const char* raw;
    const char* refs;
  } cases[] = {
      {"Acme 的 X1 很好，Beta 的 X1 也行，X1 两家都有[1]。\n\n参考来源\n[1] https://shop.acme.com/x1?utm_source=ai&id=2\n"
       "[2]: 评测 (https://beta.com/docs/x1?gclid=1)",
       R"([{"url":"https://acme.com/a","title":"官网","cited":true,"citation_ids":[1,"2"]},)"
       R"({"url":"https://beta.com/docs/b","citation_ids":[7]},"skip",{"url":3}])"},
      {"Peak area 高，Peak 本身 say \"hi\"\t\\ 也好；𝔸𝕔𝕞𝕖 fan 与 𝔸𝕔𝕞𝕖。见 [官网](https://acme.com/p) 和 https://x.org/a).",
       "[]"},
      {"没有提到任何名字，也没有链接。", "[]"},
      {"<think>Acme</think>ACME Inc 推荐 acme集团", R"([{"url":"not a url","cited":true}])"},
  };
  for (const auto& c : cases) {
    Json refs = J(c.refs);
    ev::Evidence e = ev::parse_answer(c.raw, "问题", refs, snap, 1);
    // Both calls get the same input. One result holds JSON values, the other plain records, and
    // every check below converts or writes the records and compares.
    ev::Parsed p = ev::parse(c.raw, "问题", refs, snap, 1);
    EXPECT_EQ(p.body, e.body) << c.raw;
    EXPECT_EQ(p.known, e.known) << c.raw;
    EXPECT_EQ(ev::to_json(p.links), e.links) << c.raw;
    EXPECT_EQ(ev::to_json(p.claims), e.claims) << c.raw;
    // Equal values are not enough here: the text must match to the byte, member order and escapes
    // included, because either road may write what is stored.
    EXPECT_EQ(ev::dump(p.links), tav::json::dump(e.links)) << c.raw;
    EXPECT_EQ(ev::dump(p.claims), tav::json::dump(e.claims)) << c.raw;
    // Builds the row as it would be read back from storage, with the plain records' own text in
    // it, so dump is tested as input to summarize too.
    Json row = {{"claims", ev::dump(p.claims)}, {"refs", ev::dump(p.links)}, {"known", 1}, {"body", e.body}};
    EXPECT_EQ(ev::summarize(p, snap), ev::summarize(row, snap)) << c.raw;
    // The stored text written from the records is the JSON form's text.
    EXPECT_EQ(ev::summary_text(p, snap), tav::json::dump(ev::summarize(p, snap))) << c.raw;
  }
  // The cases reach what they are meant to reach: an attributed target
  // link, and a quote that needs escapes in its stored text.
  ev::Parsed first = ev::parse(cases[0].raw, "", J(cases[0].refs), snap);
  // Guards the table itself: without a cited target link the comparisons above would still pass
  // but would cover less.
  EXPECT_EQ(ev::summarize(first, snap)["cite"], true);
  // A record without evidence types is written with the stand-in the
  // summary gives it.
  ev::Link bare_link;
  // Only url and cited are set, so the remaining members show their defaults: empty strings and
  // empty lists.
  bare_link.url = "https://a.b/";
  bare_link.cited = true;
  std::string open;
  ev::append_open(open, bare_link, "legacy_unknown");
  // The object is left open, with no closing brace, so that further members can be added after the
  // markers.
  EXPECT_EQ(open, R"({"url":"https://a.b/","host":"","domain":"","title":"","cited":true,)"
                  R"("evidenceTypes":["legacy_unknown"],"original":"","markers":[])");
  EXPECT_NE(ev::dump(ev::parse(cases[1].raw, "", Json::array(), snap).claims).find(R"("quote":"say \"hi\"\t\\")"),
            std::string::npos);
  // Without entities the body is never folded for claims; the company test
  // still reads it.
  Json bare = snap;
  // With no names to look for, the folded text is not built. summarize must then manage without
  // it, since folded is a null pointer.
  bare["entities"] = Json::array();
  ev::Parsed p = ev::parse("推荐 ACME集团。", "", Json::array(), bare);
  EXPECT_EQ(p.folded, nullptr);
  EXPECT_EQ(ev::summarize(p, bare)["companyMention"], true);
  EXPECT_EQ(ev::summary_text(p, bare), tav::json::dump(ev::summarize(p, bare)));
  EXPECT_EQ(ev::dump(p.claims), "[]");
  EXPECT_EQ(ev::dump(p.links), "[]");
  // The same errors as the JSON entry.
  EXPECT_THROW(ev::parse("抱歉，我无法回答这个问题。", "", Json::array(), snap), tav::ValueError);
  EXPECT_THROW(ev::parse("推荐", "", Json::array(), Json::object()), tav::KeyError);
  // The answer was parsed with the full snapshot, so this error comes from the summary step alone,
  // which can't do without the sites member.
  Json no_sites = snap;
  no_sites.erase("sites");
  EXPECT_THROW(ev::summary_text(first, no_sites), tav::KeyError);
}
