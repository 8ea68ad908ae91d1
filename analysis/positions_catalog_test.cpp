// Tests of name keys, catalogue capture and its index cache, the name index
// and name resolution, and candidate entries.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"
#include "base/errors.h"

namespace tav::positions {
namespace {

using testing::catalog;
using testing::Ent;
using testing::snapshot;

using R = Resolution;
constexpr std::nullopt_t none = std::nullopt;

// Blanks are written only just before a later visible character, so leading and trailing ones
// vanish and an inner run becomes one. The ideographic space U+3000 counts as a blank too.
TEST(Keys, FoldsWhiteSpace) {
  EXPECT_EQ(_key("  Alpha \t  Beta  "), _key("alpha beta"));
  EXPECT_EQ(_key("  Alpha \t  Beta  ").find("  "), std::string::npos);
  // A name of blanks alone gives the empty key, so callers of _key must cope with one.
  EXPECT_EQ(_key(" \t\u3000 "), "");
  EXPECT_EQ(_raw_key(" \t "), "x:");
  EXPECT_EQ(_raw_key("Alpha"), "x:" + _key("Alpha"));
}

TEST(Strings, Table) {
  auto strings = [](const Json& v) { return _strings(v); };
  using V = std::vector<std::string>;
  // The argument is one JSON text that _strings parses first. Stripping only decides whether an
  // item is blank: " a " keeps its blanks, while the number and the null are skipped without an
  // error.
  EXPECT_EQ(strings(R"([" a ", "", "   ", 3, null, "b"])"), (V{" a ", "b"}));
  EXPECT_EQ(strings(Json()), V{});
  EXPECT_EQ(strings(""), V{});
  EXPECT_EQ(strings("[]"), V{});
  EXPECT_EQ(strings("null"), V{});
  // A list is filtered as it is, never parsed again.
  EXPECT_EQ(strings(Json::array({"[\"x\"]", 1, "y", "y"})), (V{"[\"x\"]", "y", "y"}));
  // JSON of something other than a list gives no texts.
  EXPECT_EQ(strings("\"abc\""), V{});
  EXPECT_EQ(strings("{\"a\": 1}"), V{});
  EXPECT_EQ(strings(Json::object({{"a", "b"}})), V{});
  // Malformed text throws instead of counting as no texts, so a damaged alias field does not
  // silently become an empty list.
  EXPECT_THROW(strings("[oops"), ValueError);
}

TEST(Records, FieldsAndDefaults) {
  // The first entity leaves out the optional fields and gives its id as text; the second fills
  // them, with aliases as JSON text and exclusions as a real list, since _strings takes both
  // forms.
  Json snap{{"entities",
             Json::array({Json{{"id", "12"}, {"name", "Alpha"}, {"side", "ours"}},
                          Json{{"id", 13}, {"kind", "model"}, {"parent", 12}, {"name", "A1"},
                               {"aliases", "[\"A-1\"]"}, {"exclusions", Json::array({"A1 Max"})}}})}};
  Records r = _records(snap);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].eid, 12);
  EXPECT_EQ(r[0].kind, "brand");
  EXPECT_TRUE(r[0].parent.is_null());
  EXPECT_EQ(r[1].kind, "model");
  EXPECT_EQ(r[1].parent, 12);
  EXPECT_EQ(r[1].aliases, std::vector<std::string>{"A-1"});
  EXPECT_EQ(r[1].excludes, std::vector<std::string>{"A1 Max"});
  // A mapping without "entities" is a valid empty catalogue, not an error.
  EXPECT_TRUE(_records(Json::object()).empty());
  EXPECT_EQ(_catalog(Json::object())->rows().size(), 0u);
}

TEST(Records, Failures) {
  auto one = [](Json e) { return Json{{"entities", Json::array({e})}}; };
  // The message is checked as well as the type, because it names the absent field. The id is
  // looked for before the kind, the parent and the name.
  try {
    _records(one({{"name", "x"}}));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'id'");
  }
  try {
    _records(one({{"id", 1}}));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'name'");
  }
  EXPECT_THROW(_records(one({{"id", "abc"}, {"name", "x"}})), ValueError);
  // A null id is present, so it passes the check for a missing field and fails in the conversion,
  // with ValueError instead of KeyError.
  EXPECT_THROW(_records(one({{"id", nullptr}, {"name", "x"}})), ValueError);
  EXPECT_THROW(_records(one({{"id", 1}, {"name", "x"}, {"aliases", "[bad"}})), ValueError);
  // Ids are converted from text, but a name is never converted from a number.
  EXPECT_THROW(_records(one({{"id", 1}, {"name", 5}})), TypeError);
  // The raw hash accepts this entity because it is a mapping; the error comes from _records after
  // the lookups miss, before anything is stored in the cache.
  EXPECT_THROW(_catalog(one({{"id", "abc"}, {"name", "x"}})), ValueError);
}

TEST(Cache, SharesEqualRecordsAndDropsLeastRecentlyUsed) {
  Json a = snapshot({{1, "brand", 0, "CacheAlpha"}});
  Json a2 = a;
  a2["entities"][0]["side"] = "rival";
  a2["questions"] = Json::array();
  auto first = _catalog(a);
  // "side" is not among the six raw fields and "questions" lies outside the entities, so the
  // lookup by raw fields still finds the first index even where the whole lists differ.
  EXPECT_EQ(_catalog(a2).get(), first.get());

  Json swapped = snapshot({{2, "brand", 0, "CacheB"}, {3, "brand", 0, "CacheC"}});
  Json order = snapshot({{3, "brand", 0, "CacheC"}, {2, "brand", 0, "CacheB"}});
  // Order is part of a catalogue's identity: the records are hashed and compared in sequence, and
  // brand keys of equal length keep their order of entry in the index.
  EXPECT_NE(_catalog(swapped).get(), _catalog(order).get());

  // Alias texts spelled with other blanks give equal records, hence the
  // same index, although their raw fields differ.
  Json spaced = a;
  spaced["entities"][0]["aliases"] = "[ ]";
  EXPECT_EQ(_catalog(spaced).get(), first.get());
  // The second call takes a shorter path. The first one met the index through equal records and
  // remembered this spelling, so now the whole list matches and no alias text is parsed.
  EXPECT_EQ(_catalog(spaced).get(), first.get());
  // A changed alias is another catalogue.
  Json other = a;
  other["entities"][0]["aliases"] = R"(["CA"])";
  EXPECT_NE(_catalog(other).get(), first.get());

  // 24 other catalogues push `a` out; using it again builds a new index.
  for (int k = 0; k < 24; ++k) _catalog(snapshot({{100 + k, "brand", 0, "Filler" + std::to_string(k)}}));
  // `other` and the 24 fillers were all used after `a`, which leaves it last in the list.
  // Comparing addresses is sound because `first` keeps the old index alive, so a new one cannot
  // take its place in memory.
  EXPECT_NE(_catalog(a).get(), first.get());
  // The dropped index stays valid for its holder.
  EXPECT_EQ(first->rows().size(), 1u);
}

// A lookup by the whole entities list must never hand out the index of a
// catalogue that differs in any field the index reads, however late in the
// list the difference lies.
TEST(Cache, ChangedCatalogueNeverReusesIndex) {
  // Each call builds a new value, so a hit shows that lists are compared by content and not by
  // address.
  auto big = [] {
    Json ents = Json::array();
    for (int b = 0; b < 60; ++b) {
      ents.push_back({{"id", 1000 + b}, {"kind", "brand"}, {"parent", nullptr}, {"name", "Listed" + std::to_string(b)},
                      {"aliases", "[]"}, {"exclusions", Json::array()}});
    }
    // The model stands last, behind 60 equal brands, so a comparison that stopped early would miss
    // the changes made to it below.
    ents.push_back({{"id", 2000}, {"kind", "model"}, {"parent", 1000}, {"name", "LX-1"},
                    {"aliases", R"(["LX One"])"}, {"exclusions", Json::array({"LX-1 Max"})}});
    return Json{{"entities", ents}};
  };
  const Json base = big();
  auto first = _catalog(base);
  EXPECT_EQ(_catalog(big()).get(), first.get());
  // No alias has this whole name. The brand key of Listed0 matches the start, and the rest is
  // looked up among the models of brand 1000, which gives 2000.
  EXPECT_EQ(first->resolve("Listed0 LX-1"), (R{2000, 1000, 2000, false}));

  struct Case {
    const char* what;
    const char* field;
    Json value;
    const char* name;
    R want;
  };
  // Each row changes one field of the last entity and resolves a name whose answer depends on it.
  // The exclusion "LX" occurs in the key of "LX-1" and hides the model. A parent given as the text
  // "1000" is not read as an id, so the model is found but has no brand.
  const Case cases[] = {
      {"alias", "aliases", R"(["LX Uno"])", "LX One", R{}},
      {"alias list", "aliases", Json::array({"LX Uno"}), "LX Uno", R{2000, 1000, 2000, false}},
      {"exclusion", "exclusions", Json::array({"LX"}), "LX-1", R{}},
      {"parent", "parent", 1001, "Listed1 LX-1", R{2000, 1001, 2000, false}},
      {"parent as text", "parent", "1000", "LX-1", R{2000, std::nullopt, 2000, false}},
      {"kind", "kind", "brand", "LX-1", R{2000, 2000, std::nullopt, false}},
      {"name", "name", "LX-2", "LX-2", R{2000, 1000, 2000, false}},
      {"id", "id", 2001, "LX-1", R{2001, 1000, 2001, false}},
  };
  for (const auto& c : cases) {
    Json changed = base;
    changed["entities"].back()[c.field] = c.value;
    auto cat = _catalog(changed);
    EXPECT_NE(cat.get(), first.get()) << c.what;
    EXPECT_EQ(cat->resolve(c.name), c.want) << c.what;
    // The unchanged catalogue still finds its own index.
    EXPECT_EQ(_catalog(base)->resolve("LX One"), (R{2000, 1000, 2000, false})) << c.what;
  }
  // A field removed is a change too.
  Json missing = base;
  missing["entities"].back().erase("parent");
  // Without a parent the model is no longer in the scope of Listed0. The brand step still matches,
  // so the answer is brand 1000 alone.
  EXPECT_EQ(_catalog(missing)->resolve("Listed0 LX-1"), (R{std::nullopt, 1000, std::nullopt, false}));
}

TEST(Cache, ConcurrentUsersGetEquivalentIndexes) {
  Json snap = snapshot({{1, "brand", 0, "ThreadBrand"}, {2, "model", 1, "TB-1"}});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and needs no lock; the
  // results are read only after the joins.
  std::vector<Resolution> got(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { got[t] = _catalog(snap)->resolve("ThreadBrand TB-1"); });
  for (auto& th : threads) th.join();
  // Resolutions are compared, not addresses: threads that miss at the same moment may each build
  // and use an index of their own.
  for (const auto& r : got) EXPECT_EQ(r, (R{2, 1, 2, false}));
}

TEST(Index, Tables) {
  auto cat = catalog({
      {1, "brand", 0, "Echo", {"Shared"}},
      {2, "model", 1, "Echo", {}},           // same key as its brand
      {3, "brand", 0, "Other", {"Shared"}},  // a second brand with the alias
      {4, "brand", 0, "Ech", {"Ec", "Eco"}},
      {5, "brand", 0, "Eve", {"eve"}},       // name and alias with one key
      {6, "model", 0, "Lone", {}, {"Echo", "-"}},
  });
  // Ids under one key are kept sorted and without duplicates; the binary search over them relies
  // on that.
  EXPECT_EQ(*cat->aliases(_key("Echo")), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(*cat->aliases(_key("Shared")), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(*cat->aliases(_key("Eve")), (std::vector<std::int64_t>{5}));
  // The table is filed by the first code point of the folded key, hence the small letter. The keys
  // enter as echo, ech, ec, eco, eve, and the stable sort moves only ec, to the end. Resolution
  // takes the first entry that applies, so this order makes the longest brand win.
  const auto* e = cat->brands(U'e');
  ASSERT_TRUE(e);
  std::vector<std::string> keys;
  for (const auto& b : *e) keys.push_back(b.key);
  // Longest first; equal lengths in first-entry order.
  EXPECT_EQ(keys, (std::vector<std::string>{"echo", "ech", "eco", "eve", "ec"}));
  EXPECT_EQ((*e)[0].ids, (std::vector<std::int64_t>{1}));  // the model is not filed
  const auto* s = cat->brands(U's');
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0].ids, (std::vector<std::int64_t>{1, 3}));
  // An exclusion never enters `aliases`; an empty exclusion key is dropped.
  EXPECT_EQ(cat->rows().at(6).excludes, std::vector<std::string>{_key("Echo")});
  // An empty exclusion key would be found in "lone" as in any text and leave this lookup without a
  // hit.
  EXPECT_EQ(cat->_exact("Lone"), (std::vector<std::int64_t>{6}));
  EXPECT_TRUE(catalog({})->rows().empty());
  EXPECT_TRUE(catalog({})->alias_keys().empty());
}

TEST(Index, EmptyKeysStayOutOfTheBrandTable) {
  auto cat = catalog({{1, "brand", 0, "—", {"Fine"}}, {2, "brand", 0, "Good"}});
  // The dash folds to an empty key, which has no first code point to be filed under. The brand
  // itself is still reached through its alias.
  EXPECT_EQ(*cat->aliases(""), std::vector<std::int64_t>{1});
  EXPECT_EQ(cat->resolve("Fine"), (R{1, 1, none, false}));
  EXPECT_EQ(cat->resolve("Good"), (R{2, 2, none, false}));
}

TEST(Index, Identity) {
  auto cat = catalog({
      {1, "brand", 9, "B"},
      {2, "model", 1, "M"},
      {3, "model", 77, "Orphan"},
      {4, "model", 0, "NoParent"},
      {5, "line", 1, "Line"},
      {6, "model", 5, "UnderLine"},
  });
  // A brand is its own brand, whatever its parent field says.
  EXPECT_EQ(cat->identity(1), (R{1, 1, none, false}));
  EXPECT_EQ(cat->identity(2), (R{2, 1, 2, false}));
  // A parent id without a row, here 77, gives no brand and no error.
  EXPECT_EQ(cat->identity(3), (R{3, none, 3, false}));
  EXPECT_EQ(cat->identity(4), (R{4, none, 4, false}));
  EXPECT_EQ(cat->identity(5), (R{5, 1, none, false}));
  EXPECT_EQ(cat->identity(6), (R{6, 5, 6, false}));  // any kind of parent row
  EXPECT_THROW(cat->identity(99), KeyError);
}

// The resolution catalogue: brands with models, a brand name that is a
// prefix of another, a brand name shared by two brands, exclusions.
std::shared_ptr<const Catalog> resolution_catalog() {
  // Models 6 and 7 share name and parent, brands 20 and 21 share a name and each has a Z9, the
  // alias "Pro Lite" is hidden by its own entity's exclusion, and 31 has an alias that begins with
  // another brand's name.
  return catalog({
      {1, "brand", 0, "Sony", {"索尼"}, {"PlayStation"}},
      {2, "model", 1, "WH-1000XM5"},
      {3, "model", 1, "WH-1000XM4"},
      {4, "brand", 0, "Bose"},
      {5, "model", 4, "QC45"},
      {6, "model", 1, "Studio"},
      {7, "model", 1, "Studio", {}, {}},
      {8, "model", 1, "Pro", {"Pro Lite"}, {"Lite"}},
      {10, "brand", 0, "Audio"},
      {11, "brand", 0, "Audio Technica"},
      {12, "model", 10, "Technica Pro"},
      {20, "brand", 0, "Nova"},
      {21, "brand", 0, "Nova"},
      {22, "model", 20, "X1"},
      {23, "model", 21, "X2"},
      {24, "model", 20, "Z9"},
      {25, "model", 21, "Z9"},
      {30, "brand", 0, "Halo", {"Halo Max"}},
      {31, "model", 30, "Duo", {"Sony WH-1000XM5"}},
  });
}

TEST(Resolve, Table) {
  auto cat = resolution_catalog();
  struct Case {
    // "SonyWH-1000XM4" fails because a Latin letter or digit stands on both sides of the cut;
    // after 索尼 the cut is allowed. "Audio Technica Pro" stops at the longest brand, 11, which has
    // no such model, and never tries Audio with "Technica Pro". "Nova X1" succeeds although two
    // brands share the name, because only one of them has an X1.
    const char* raw;
    // Empty means no context, but " " is a context with an empty key: no entity is in its scope,
    // so even "Sony" is dropped. "Sony WH-1000XM4" survives it because the brand step uses the
    // matched brand as its scope. An unknown context such as "Acme" acts alike.
    const char* context;
    // The ambiguous flag can come with a brand: "WH-1000XM4" under "Bose" gives brand 4 and true,
    // since a model of that name exists outside it.
    Resolution want;
  } cases[] = {
      {"Sony", "", {1, 1, none, false}},
      {"索尼", "", {1, 1, none, false}},
      {"wh-1000xm5", "", {2, 1, 2, false}},
      {"Nova", "", {none, none, none, true}},
      // an exact hit comes before the brand step
      {"Sony WH-1000XM5", "", {31, 30, 31, false}},
      {"Sony WH-1000XM4", "", {3, 1, 3, false}},
      {"Sony-WH-1000XM4", "", {3, 1, 3, false}},
      {"Sony: WH-1000XM4", "", {3, 1, 3, false}},
      {"Sony（WH-1000XM4）", "", {3, 1, 3, false}},
      {"索尼WH-1000XM4", "", {3, 1, 3, false}},
      {"SonyWH-1000XM4", "", {none, none, none, false}},
      {"Sony ZX-9", "", {none, 1, none, false}},
      {"Sony Studio", "", {none, 1, none, true}},
      {"Sony :", "", {none, none, none, false}},
      {"Sony PlayStation 5", "", {none, 1, none, false}},
      {"Sony PlayStation", "", {none, 1, none, false}},
      {"Sony Pro Lite", "", {none, 1, none, false}},
      {"Sony Pro", "", {8, 1, 8, false}},
      {"Audio Technica Pro", "", {none, 11, none, false}},
      {"Audio Technica", "", {11, 11, none, false}},
      {"Nova X1", "", {22, 20, 22, false}},
      {"Nova X2", "", {23, 21, 23, false}},
      {"Nova Z9", "", {none, none, none, true}},
      {"Nova Q", "", {none, none, none, true}},
      {"", "", {none, none, none, false}},
      {"Unknown Thing", "", {none, none, none, false}},
      // contexts
      {"WH-1000XM4", "Sony", {3, 1, 3, false}},
      {"WH-1000XM4", "Bose", {none, 4, none, true}},
      {"Something", "Bose", {none, 4, none, false}},
      {"Sony", "Acme", {none, none, none, false}},
      {"Sony", " ", {none, none, none, false}},
      {"Sony WH-1000XM4", " ", {3, 1, 3, false}},
      {"Something", "Nova", {none, none, none, true}},
      {"X1", "Nova", {22, 20, 22, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(cat->resolve(c.raw, c.context), c.want) << c.raw << " / " << c.context;
  // _exact has no brand step, so a name that resolve answers with brand 1 has no hit here.
  EXPECT_EQ(cat->_exact("Sony PlayStation"), std::vector<std::int64_t>{});
  EXPECT_EQ(cat->_exact("Sony"), std::vector<std::int64_t>{1});
}

TEST(Item, Fields) {
  auto cat = resolution_catalog();
  Json e = _item("WH-1000XM4", 5, " line ", *cat);
  // Comparing the whole dump also fixes the order of the members. The end is 5 plus the 10 code
  // points of the name.
  EXPECT_EQ(json::dump(e),
            R"({"raw":"WH-1000XM4","entity":3,"brand":1,"model":3,"key":"e:3","start":5,"end":15,)"
            R"("evidence":" line ","ambiguous":false})");
  Json amb = _item("Nova", 0, "", *cat);
  EXPECT_TRUE(amb["entity"].is_null());
  EXPECT_EQ(amb["key"], _raw_key("Nova"));
  EXPECT_EQ(amb["ambiguous"], true);
  Json brand_only = _item("Sony ZX-9", 0, "", *cat);
  EXPECT_EQ(brand_only["brand"], 1);
  EXPECT_TRUE(brand_only["model"].is_null());
  // The key follows the entity alone: a known brand without a known model still gets a key made
  // from the name.
  EXPECT_EQ(brand_only["key"], _raw_key("Sony ZX-9"));
  // A null override skips the lookup, so even a catalogued name is entered as unknown.
  Json uncatalogued = _item("Sony", 0, "", *cat, "", nullptr);
  EXPECT_TRUE(uncatalogued["entity"].is_null());
  EXPECT_TRUE(uncatalogued["brand"].is_null());
  EXPECT_EQ(uncatalogued["key"], _raw_key("Sony"));
  // An id as override decides by itself; the raw text is kept in the entry but not looked up.
  Json chosen = _item("whatever", 0, "", *cat, "", 5);
  EXPECT_EQ(chosen["key"], "e:5");
  EXPECT_EQ(chosen["brand"], 4);
  EXPECT_EQ(chosen["ambiguous"], false);
  EXPECT_THROW(_item("x", 0, "", *cat, "", 999), KeyError);
  // Lengths in code points; outside the BMP counts once.
  Json wide = _item("森海塞 Pro\U0001F600", 10, "", *cat);
  // Three Chinese characters, a blank, three letters and the emoji make 8.
  EXPECT_EQ(wide["end"], 10 + 8);
  // Names differing only in what the key folds away are one candidate.
  EXPECT_EQ(_item("Foo  Bar", 0, "", *cat)["key"], _item(" foo bar", 0, "", *cat)["key"]);
}

}  // namespace
}  // namespace tav::positions
