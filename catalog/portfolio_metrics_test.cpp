// Brand groups, the question-scope test and the per-brand figures of a sample,
// over small hand-written snapshots: multi-brand models, old snapshots, the
// single-brand fallback, tri-state flags, tones, target links and per-line
// figures.
#include <gtest/gtest.h>

#include "catalog/portfolio.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using portfolio::Group;
using portfolio::Groups;

// Writes every key, even as null or an empty list. Tests about absent keys therefore build their
// records by hand.
Json entity(std::int64_t id, const char* kind, const char* side, Json parent, Json line, Json brands, Json lines) {
  return Json{{"id", id},         {"kind", kind},     {"side", side},
              {"parent", parent}, {"line", line},     {"brands", brands},
              {"lines", lines}};
}

// Own brands 1 and 2, rival brand 3; model 11 of brand 1 (line 100), model
// 12 of brands 1 and 2 (line 200), rival model 31. Brand 1 also has line 100.
Json snapshot() {
  // Model 12 has parent 1 but lists both brands, which shows whether "brands" wins over "parent".
  // Brand 2 has no line of its own and can get 200 only through that model.
  Json s;
  s["entities"] = Json::array({
      entity(1, "brand", "own", nullptr, nullptr, Json::array(), {100}),
      entity(2, "brand", "own", nullptr, nullptr, Json::array(), Json::array()),
      entity(3, "brand", "rival", nullptr, nullptr, Json::array(), Json::array()),
      entity(11, "model", "own", 1, 100, {1}, {100}),
      entity(12, "model", "own", 1, 200, {1, 2}, {200}),
      entity(31, "model", "rival", 3, 100, {3}, {100}),
  });
  s["lines"] = Json::array({Json{{"id", 100}}, Json{{"id", 200}}, Json{{"id", 300}}});
  // Entity and line may both be null, which makes a free site. The two matching settings are there
  // because urlmatch receives the whole site record.
  auto site = [](Json target, Json entity, Json line, const char* url) {
    return Json{{"target", target}, {"entity", entity}, {"line", line}, {"url", url}, {"subdomains", 0},
                {"match_scope", nullptr}};
  };
  s["sites"] = Json::array({
      site(1, 1, nullptr, "https://brand1.example.com/"),       // 0: brand 1
      site(1, nullptr, 200, "https://line200.example.com/"),    // 1: line 200
      site(0, 1, nullptr, "https://off.example.com/"),          // 2: not a target
      site(1, 11, nullptr, "https://shop.example.com/m11"),     // 3: model 11 (page)
      site(1, nullptr, nullptr, "https://free.example.com/"),   // 4: no entity, no line
      site(1, 3, nullptr, "https://rival.example.com/"),        // 5: rival brand
  });
  // Only the page of model 11 is narrowed to its path, so a link below /m11 matches it.
  s["sites"][3]["match_scope"] = "path";
  return s;
}

// Both lists are passed as JSON text, since in_scope parses them with db::read. That lets a test
// hand in empty or broken text as well.
Json question(const char* targets, const char* lines) { return Json{{"targets", targets}, {"lines", lines}}; }

// Claims are dumped to text because metrics parses them, while links go in as a ready array. By
// default the links count as known, so a missed target site gives cite false rather than null.
Json done(Json claims, Json known = true, Json links = Json::array()) {
  return Json{{"state", "done"}, {"claims", json::dump(claims)}, {"known", known}, {"links", links}};
}

// The order of the addresses matters: targetLinks holds positions in this list. Of each record the
// figures read only "url".
Json links(std::initializer_list<const char*> urls) {
  Json out = Json::array();
  for (const char* u : urls) out.push_back(Json{{"url", u}, {"cited", true}});
  return out;
}

TEST(Memberships, GroupsFollowTheSnapshot) {
  const Groups g = portfolio::memberships(snapshot());
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].brand, 1);
  // Model 12 is in both groups, and the rival records 3 and 31 are in neither.
  EXPECT_EQ(g[0].ids, (evidence::IdSet{1, 11, 12}));
  EXPECT_EQ(g[0].lines, (evidence::IdSet{100, 200}));
  EXPECT_EQ(g[1].brand, 2);
  EXPECT_EQ(g[1].ids, (evidence::IdSet{2, 12}));
  EXPECT_EQ(g[1].lines, (evidence::IdSet{200}));
}

TEST(Memberships, OldSnapshotsFallbacksAndMissingKeys) {
  // Records without "brands" and "lines" are read through parent and line.
  Json old = Json{{"entities", Json::array({Json{{"id", 5}, {"kind", "brand"}, {"side", "own"}},
                                            Json{{"id", 6}, {"kind", "brand"}, {"side", "own"}, {"line", 70}},
                                            Json{{"id", 7}, {"kind", "model"}, {"side", "own"}, {"parent", 5},
                                                 {"line", 71}},
                                            Json{{"id", 8}, {"kind", "model"}, {"side", "own"}, {"parent", nullptr}},
                                            Json{{"id", 9}, {"kind", "model"}, {"side", "rival"}, {"parent", 5}}})}};
  Groups g = portfolio::memberships(old);
  ASSERT_EQ(g.size(), 2u);
  // Model 8 has no parent and joins no group; model 9 names brand 5 but is a rival, so its side
  // keeps it out.
  EXPECT_EQ(g[0].ids, (evidence::IdSet{5, 7}));
  EXPECT_EQ(g[0].lines, (evidence::IdSet{71}));
  EXPECT_EQ(g[1].lines, (evidence::IdSet{70}));
  // A sole own brand without lines takes every line of the snapshot; two
  // such brands keep empty sets.
  Json single = Json{{"entities", Json::array({Json{{"id", 5}, {"kind", "brand"}, {"side", "own"}}})},
                     {"lines", Json::array({Json{{"id", 70}}, Json{{"id", 71}}})}};
  g = portfolio::memberships(single);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].lines, (evidence::IdSet{70, 71}));
  // The second own brand switches the fallback off, although the snapshot still lists its lines.
  single["entities"].push_back(Json{{"id", 6}, {"kind", "brand"}, {"side", "own"}});
  g = portfolio::memberships(single);
  EXPECT_TRUE(g[0].lines.empty() && g[1].lines.empty());
  single.erase("lines");
  // Removes the brand just added, by its index. The sole brand is back, now in a snapshot without
  // "lines", which must leave the set empty instead of raising a missing key.
  single["entities"].erase(1);
  EXPECT_TRUE(portfolio::memberships(single)[0].lines.empty());
  EXPECT_TRUE(portfolio::memberships(Json{{"entities", Json::array()}}).empty());
  EXPECT_EQ(error_of<KeyError>([] { portfolio::memberships(Json::object()); }), "'entities'");
  // The side is looked up only after the kind has matched, so the record has to be a brand for the
  // missing key to show.
  EXPECT_EQ(error_of<KeyError>([] { portfolio::memberships(Json{{"entities", {Json{{"id", 1}, {"kind", "brand"}}}}}); }),
            "'side'");
}

TEST(InScope, TargetsThenLinesThenEverything) {
  // Built by hand, so the scope rules are tested apart from memberships.
  const Group g{1, {1, 11}, {100}};
  struct Case {
    Json q;
    bool expected;
  } cases[] = {
      {question("[]", "[]"), true},
      {question("", ""), true},
      {Json{{"targets", nullptr}, {"lines", nullptr}}, true},
      {question("[11]", "[]"), true},
      {question("[21]", "[100]"), false},  // another brand's model, even with a matching line
      {question("[]", "[100]"), true},
      {question("[]", "[200]"), false},
      {question("[21, 1]", "[200]"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(portfolio::in_scope(c.q, 1, g), c.expected) << c.q;
  // Both fields are read before either is judged, so a question without "lines" is an error and
  // not an unrestricted one.
  EXPECT_EQ(error_of<KeyError>([&] { portfolio::in_scope(Json{{"targets", "[]"}}, 1, g); }), "'lines'");
  // error_of answers with a text starting with "<" when the expected error did not come. The check
  // therefore asks for a ValueError without fixing its wording.
  EXPECT_NE(error_of<ValueError>([&] { portfolio::in_scope(question("[1", "[]"), 1, g); }).rfind("<", 0), 0u);
  // The text 5 parses well but is a number, so it fails the list check and not the parser.
  EXPECT_NE(error_of<TypeError>([&] { portfolio::in_scope(question("5", "[]"), 1, g); }).rfind("<", 0), 0u);
}

TEST(Metrics, SamplesNotDoneGetEmptyFiguresPerBrandInScope) {
  const Json snap = snapshot();
  const Groups g = portfolio::memberships(snap);
  for (const char* state : {"queued", "running", "no_answer", "uncertain", "failed"}) {
    // The claims are broken on purpose and "links" and "known" are absent. The row passes only if
    // metrics returns before reading them.
    const Json row{{"state", state}, {"claims", "{bad"}};
    EXPECT_EQ(portfolio::metrics(row, snap, question("[]", "[]"), g), (Json{{"1", Json::object()}, {"2", Json::object()}}));
    // Model 11 belongs to brand 1 alone, so brand 2 gets no key at all, not even an empty object.
    EXPECT_EQ(portfolio::metrics(row, snap, question("[11]", "[]"), g), (Json{{"1", Json::object()}}));
  }
  // Rival model 31 is in no group. With nobody in scope the result is empty, although the sample
  // is done.
  EXPECT_EQ(portfolio::metrics(done(Json::array()), snap, question("[31]", "[]"), g), Json::object());
  EXPECT_EQ(portfolio::metrics(done(Json::array()), snap, question("[]", "[]"), Groups{}), Json::object());
}

TEST(Metrics, TriStatesAndTones) {
  const Json snap = snapshot();
  const Groups g = portfolio::memberships(snap);
  auto claim = [](Json id, const char* action, const char* tone) {
    return Json{{"id", id}, {"choices", Json::array()}, {"action", action}, {"tone", tone}};
  };
  // An undecided claim: it names no entity yet, only brands 1 and 2 as choices. For brand 1 that
  // makes the brand flags null, while the model flags stay false because no model is among the
  // choices.
  Json open = claim(0, "待判", "待判");
  open["choices"] = {1, 2};
  // Left in, this claim would set the brand flags to true and the tone to negative. The second
  // case expects the same figures as no claims at all.
  Json ignored = claim(1, "明确推荐", "负向");
  ignored["ignored"] = true;
  // Expected figures are those of brand 1 with its models 11 and 12. A recommended model 11 gives
  // rec true but brandRec false, as the latter looks at the brand alone. A negative brand claim
  // and a positive one on model 12 mix the tone.
  struct Case {
    Json claims;
    Json mention, rec, brand_rec, model_mention, model_rec;
    const char* tone;
  } cases[] = {
      {Json::array(), false, false, false, false, false, "未提及"},
      {Json::array({ignored}), false, false, false, false, false, "未提及"},
      {Json::array({claim(11, "明确推荐", "正向")}), false, true, false, true, true, "正向"},
      {Json::array({open}), nullptr, nullptr, nullptr, false, false, "待判"},
      {Json::array({open, claim(1, "无推荐", "中性")}), true, nullptr, nullptr, false, false, "待判"},
      {Json::array({claim(1, "条件推荐", "负向"), claim(12, "待判", "正向")}), true, nullptr, false, true, nullptr,
       "混合"},
      {Json::array({claim(31, "明确推荐", "负向")}), false, false, false, false, false, "未提及"},
  };
  for (const auto& c : cases) {
    // Held by value, because the object that metrics returns ends with this statement.
    const Json f = portfolio::metrics(done(c.claims), snap, question("[]", "[]"), g)["1"];
    EXPECT_EQ(f["mention"], c.mention) << c.claims;
    EXPECT_EQ(f["rec"], c.rec) << c.claims;
    EXPECT_EQ(f["brandRec"], c.brand_rec) << c.claims;
    EXPECT_EQ(f["modelMention"], c.model_mention) << c.claims;
    EXPECT_EQ(f["modelRec"], c.model_rec) << c.claims;
    EXPECT_EQ(f["ownTone"], c.tone) << c.claims;
  }
  const Json f = portfolio::metrics(done(Json::array()), snap, question("[]", "[]"), g)["1"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : f.items()) keys.push_back(k);
  // Compares the keys as a sequence, so their order in the payload is fixed too. "byLine" is
  // present even though the question names no line.
  EXPECT_EQ(keys, (std::vector<std::string>{"mention", "rec", "brandRec", "modelMention", "modelRec", "ownTone",
                                            "targetLinks", "cite", "byLine"}));
}

TEST(Metrics, TargetLinksCiteAndLines) {
  const Json snap = snapshot();
  const Groups g = portfolio::memberships(snap);
  const Json ls = links({"https://brand1.example.com/page", "https://other.example.com/",
                         "https://shop.example.com/m11/spec", "https://line200.example.com/x",
                         "https://brand1.example.com/", "https://off.example.com/", "https://free.example.com/"});
  // Here "known" is false and cite is still true for brand 1: a matching link settles it before
  // "known" is looked at.
  const Json out = portfolio::metrics(done(Json::array(), false, ls), snap, question("[]", "[200,100,300,200]"), g);
  // Brand 1 has target sites 0, 1 and 3. Link 5 hits site 2, which is no target, and link 6 hits
  // the free site 4, which belongs to nobody while there are two brands.
  EXPECT_EQ(out["1"]["targetLinks"], Json::array({0, 2, 3, 4}));
  EXPECT_EQ(out["1"]["cite"], true);
  EXPECT_EQ(out["2"]["targetLinks"], Json::array({3}));
  // Line figures follow the question's line order and skip lines of others.
  std::vector<std::string> keys;
  for (const auto& [k, v] : out["1"]["byLine"].items()) keys.push_back(k);
  // The second 200 falls on the existing key, and 300 is not a line of brand 1.
  EXPECT_EQ(keys, (std::vector<std::string>{"200", "100"}));
  EXPECT_EQ(out["1"]["byLine"]["200"]["targetLinks"], Json::array({0, 3, 4}));
  EXPECT_EQ(out["1"]["byLine"]["100"]["targetLinks"], Json::array({0, 2, 4}));
  EXPECT_FALSE(out["1"]["byLine"]["200"].contains("byLine"));
  EXPECT_EQ(out["2"]["byLine"].size(), 1u);
  EXPECT_EQ(out["2"]["byLine"]["200"]["targetLinks"], Json::array({3}));

  // Line scope of the flags: model 12 counts on line 200 only.
  const Json claims = Json::array({Json{{"id", 12}, {"action", "明确推荐"}, {"tone", "正向"}}});
  const Json by_line = portfolio::metrics(done(claims), snap, question("[]", "[200,100]"), g)["1"]["byLine"];
  EXPECT_EQ(by_line["200"]["rec"], true);
  EXPECT_EQ(by_line["100"]["rec"], false);
  EXPECT_EQ(by_line["100"]["modelMention"], false);

  // Target sites without a matching link: cite follows `known`; no target
  // sites: null and no positions, whatever the links.
  const Json miss = links({"https://other.example.com/"});
  EXPECT_EQ(portfolio::metrics(done(Json::array(), true, miss), snap, question("[]", "[]"), g)["1"]["cite"], false);
  // A miss with unknown links proves nothing, so cite is null and not false.
  EXPECT_EQ(portfolio::metrics(done(Json::array(), 0, miss), snap, question("[]", "[]"), g)["1"]["cite"], nullptr);
  Json bare = snap;
  // Keeps only site 2, whose target flag is 0, so no brand has a target site left.
  bare["sites"] = Json::array({snap["sites"][2]});
  const Json none = portfolio::metrics(done(Json::array(), true, ls), bare, question("[]", "[]"), g)["1"];
  EXPECT_EQ(none["cite"], nullptr);
  EXPECT_EQ(none["targetLinks"], Json::array());
}

TEST(Metrics, SingleBrandTakesFreeSitesAndEveryLine) {
  Json snap = snapshot();
  snap["entities"] = Json::array({entity(1, "brand", "own", nullptr, nullptr, Json::array(), Json::array())});
  const Groups g = portfolio::memberships(snap);
  const Json ls = links({"https://free.example.com/a", "https://line200.example.com/"});
  const Json f = portfolio::metrics(done(Json::array(), true, ls), snap, question("[]", "[300]"), g)["1"];
  EXPECT_EQ(f["modelMention"], false);
  // No models exist, so modelRec is null while modelMention is plain false.
  EXPECT_EQ(f["modelRec"], nullptr);
  EXPECT_EQ(f["targetLinks"], Json::array({0, 1}));
  // On the line level a site without entity and line counts for every line;
  // a site of another line does not.
  EXPECT_EQ(f["byLine"]["300"]["targetLinks"], Json::array({0}));
}

TEST(Metrics, MissingInputsAreErrorsForTheCaller) {
  const Json snap = snapshot();
  const Groups g = portfolio::memberships(snap);
  const Json q = question("[]", "[]");
  EXPECT_EQ(error_of<KeyError>([&] { portfolio::metrics(Json::object(), snap, q, g); }), "'state'");
  EXPECT_EQ(error_of<KeyError>([&] { portfolio::metrics(Json{{"state", "done"}}, snap, q, g); }), "'claims'");
  // "known" is looked up only when there are target sites and no link matches one, which this
  // foreign address ensures.
  Json row = done(Json::array(), true, links({"https://other.example.com/"}));
  row.erase("known");
  EXPECT_EQ(error_of<KeyError>([&] { portfolio::metrics(row, snap, q, g); }), "'known'");
  Json no_target = snap;
  // Target flags are read for each site even if the sample has no links, so one record without the
  // key fails the whole call.
  no_target["sites"][0].erase("target");
  EXPECT_EQ(error_of<KeyError>([&] { portfolio::metrics(done(Json::array()), no_target, q, g); }), "'target'");
  // Raised by the scope test, which runs before anything in the row is read.
  EXPECT_EQ(error_of<KeyError>([&] { portfolio::metrics(done(Json::array()), snap, Json{{"targets", "[]"}}, g); }),
            "'lines'");
  EXPECT_EQ(error_of<TypeError>([&] {
              // The text parses to an object. It has to be refused as not being a list, rather
              // than pass as a sample without claims.
              portfolio::metrics(Json{{"state", "done"}, {"claims", "{}"}}, snap, q, g);
            }).rfind("<", 0),
            std::string::npos);
}

}  // namespace
}  // namespace tav::testing
