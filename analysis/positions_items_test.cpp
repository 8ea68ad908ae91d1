// Tests of the check of submitted review items: the order of the body, the
// explicit and searched positions, sentence placement, catalogue objects and
// each refusal, in list and first-choice mode.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "base/errors.h"
#include "analysis/testing/positions_fixture.h"
#include "tests/support/testing.h"

namespace tav::positions {
namespace {

using tav::testing::error_of;

// Jabra stands at code points 3 and 19 and Foo at 43 and 49, so a search that starts in the wrong
// place finds the wrong one; Poly and Nova occur once. The text must open with 推, since one
// refusal pairs that character with false, which could pass for position 0.
const std::string BODY = "推荐 Jabra 和 Poly。其次 Jabra Speak 750。Nova 不错。Foo 好。Foo 也好。";

// Ids 11 and 12 share one name, which makes a bare Nova ambiguous until an entity settles it. Foo
// belongs to no entry, and id 99 must stay free for the refusal that uses it.
std::shared_ptr<const Catalog> cat() {
  return testing::catalog({
      {1, "brand", 0, "Jabra"},
      {2, "model", 1, "Speak 750", {"Jabra Speak 750"}},
      {3, "brand", 0, "Poly"},
      {11, "brand", 0, "Nova"},
      {12, "brand", 0, "Nova"},
  });
}

// Code-point offset of the n-th (0-based) occurrence of `name` in BODY.
std::int64_t at(const std::string& name, int n = 0) {
  // Both texts are decoded first because positions count characters, not UTF-8 bytes: the first
  // Jabra is at 3, while its byte offset is 7.
  std::u32string b = text::decode(BODY), s = text::decode(name);
  std::size_t pos = b.find(s);
  while (n-- > 0) pos = b.find(s, pos + 1);
  // The name must occur more than n times; with exactly n occurrences npos comes out as -1.
  return static_cast<std::int64_t>(pos);
}

// Runs the check on BODY and hands back the text of the ValueError, so a case compares the whole
// message. The defaults mean list mode with the whole body open to the search.
std::string refusal(const Json& values, bool choices = false, std::int64_t lower = 0) {
  return error_of<ValueError>([&] { _review_items(BODY, *cat(), values, choices, lower); });
}

// Inputs that are too long sit one above the limit in their message (101, 161, 3001). Several
// start and entity rows hold the right number in the wrong type, such as 3.0 for id 3, so a check
// that converts before it compares would let them through.
TEST(ReviewItems, Refusals) {
  Json hundred_one = Json::array();
  for (int i = 0; i < 101; ++i) hundred_one.push_back({{"raw", "Foo"}});
  struct Case {
    const char* name;
    Json values;
    bool choices;
    std::string want;
  } cases[] = {
      {"object for the list", {{"raw", "Foo"}}, false, "候选项需为不超过 100 项的清单"},
      {"text for the list", "Foo", false, "候选项需为不超过 100 项的清单"},
      {"null list", nullptr, false, "候选项需为不超过 100 项的清单"},
      {"101 items", hundred_one, false, "候选项需为不超过 100 项的清单"},
      {"item not an object", {"Foo"}, false, "请核对候选项格式"},
      {"raw absent", {Json::object()}, false, "请填写必填内容"},
      {"raw blank", {{{"raw", "  "}}}, false, "请填写必填内容"},
      {"raw not text", {{{"raw", 5}}}, false, "文本长度应在 160 字以内"},
      {"raw too long", {{{"raw", std::string(161, 'a')}}}, false, "文本长度应在 160 字以内"},
      {"evidence not text", {{{"raw", "Foo"}, {"evidence", 1}}}, false, "文本长度应在 3000 字以内"},
      {"evidence too long", {{{"raw", "Foo"}, {"evidence", std::string(3001, 'a')}}}, false,
       "文本长度应在 3000 字以内"},
      {"choice without evidence", {{{"raw", "Foo"}}}, true, "请填写必填内容"},
      {"start one off", {{{"raw", "Poly"}, {"start", at("Poly") + 1}}}, false, "名称位置已变动，请重新打开原文"},
      {"start as float", {{{"raw", "Poly"}, {"start", static_cast<double>(at("Poly"))}}}, false,
       "名称位置已变动，请重新打开原文"},
      {"start as text", {{{"raw", "Poly"}, {"start", std::to_string(at("Poly"))}}}, false,
       "名称位置已变动，请重新打开原文"},
      {"start as boolean", {{{"raw", "推"}, {"start", false}}}, false, "名称位置已变动，请重新打开原文"},
      {"start beyond 64 bits", {{{"raw", "Poly"}, {"start", std::numeric_limits<std::uint64_t>::max()}}}, false,
       "名称位置已变动，请重新打开原文"},
      {"start past the end", {{{"raw", "Poly"}, {"start", 1000000000}}}, false, "名称位置已变动，请重新打开原文"},
      {"negative start", {{{"raw", "Poly"}, {"start", -1}}}, false, "名称位置已变动，请重新打开原文"},
      {"start before the previous name",
       {{{"raw", "Poly"}}, {{"raw", "Jabra"}, {"start", at("Jabra")}}}, false, "名称位置已变动，请重新打开原文"},
      {"sentence misses the given start", {{{"raw", "Foo"}, {"start", at("Foo")}, {"evidence", "Foo 也好。"}}}, false,
       "证据原句需包含所选位置的名称"},
      {"sentence shorter than the name", {{{"raw", "Poly"}, {"start", at("Poly")}, {"evidence", "Pol"}}}, false,
       "证据原句需包含所选位置的名称"},
      {"sentence nowhere", {{{"raw", "Foo"}, {"evidence", "Foo 很差。"}}}, false, "需要按原文顺序填写候选名称与原句"},
      {"name not in the body", {{{"raw", "Sony"}}}, false, "需要按原文顺序填写候选名称与原句"},
      {"one occurrence named twice", {{{"raw", "Poly"}}, {{"raw", "Poly"}}}, false, "需要按原文顺序填写候选名称与原句"},
      {"below the lower offset", {{{"raw", "推荐"}}}, false, "需要按原文顺序填写候选名称与原句"},
      {"entity as text", {{{"raw", "Poly"}, {"entity", "3"}}}, false, "请选择本条回答采样时目录中的对象"},
      {"entity true", {{{"raw", "Poly"}, {"entity", true}}}, false, "请选择本条回答采样时目录中的对象"},
      {"entity as float", {{{"raw", "Poly"}, {"entity", 3.0}}}, false, "请选择本条回答采样时目录中的对象"},
      {"entity outside the catalogue", {{{"raw", "Poly"}, {"entity", 99}}}, false, "请选择本条回答采样时目录中的对象"},
      {"ambiguous name", {{{"raw", "Nova"}}}, false, "名称有多个归属，请选择目录对象或保留目录外的名称"},
      {"choice scope too long", {{{"raw", "Poly"}, {"evidence", "Poly"}, {"scope", std::string(161, 's')}}}, true,
       "文本长度应在 160 字以内"},
  };
  for (const auto& c : cases) {
    // 推荐 occurs only at 0, so a lower offset of 1 leaves nothing to find, while 0 would find it.
    // The row is picked by its name: renaming it in the table means changing it here too.
    std::int64_t lower = std::string(c.name) == "below the lower offset" ? 1 : 0;
    EXPECT_EQ(refusal(c.values, c.choices, lower), c.want) << c.name;
  }
}

// List mode searches forward from item to item; the names here lie at 3, 19, 35, 49 and 53, in the
// order in which they are submitted.
TEST(ReviewItems, ListModeFollowsTheBody) {
  Json out = _review_items(BODY, *cat(),
                           Json{{{"raw", " Jabra "}},
                                {{"raw", "Jabra"}, {"evidence", "其次 Jabra Speak"}},
                                {{"raw", "Nova"}, {"entity", 12}},
                                {{"raw", "Foo"}, {"evidence", "Foo 也好。"}},
                                {{"raw", "也好"}, {"entity", nullptr}, {"key", "ignored"}}});
  ASSERT_EQ(out.size(), 5u);
  Json first = out[0];
  std::vector<std::string> keys;
  for (auto& [k, _] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"raw", "entity", "brand", "model", "key", "start", "end", "evidence",
                                            "ambiguous"}));
  EXPECT_EQ(first["raw"], "Jabra");
  // With no sentence submitted, the name itself becomes the evidence.
  EXPECT_EQ(first["evidence"], "Jabra");
  EXPECT_EQ(first["start"], at("Jabra"));
  // The end is exclusive: 3 + 5 gives 8, the blank after Jabra.
  EXPECT_EQ(first["end"], at("Jabra") + 5);
  EXPECT_EQ(first["key"], "e:1");
  // The second Jabra is the one the sentence holds.
  EXPECT_EQ(out[1]["start"], at("Jabra", 1));
  EXPECT_EQ(out[2]["key"], "e:12");
  EXPECT_EQ(out[2]["ambiguous"], false);
  // The first Foo is not in the sentence: the search moves on to the second.
  EXPECT_EQ(out[3]["start"], at("Foo", 1));
  EXPECT_EQ(out[4]["entity"], nullptr);
  // The submitted key is not taken over; an item without an entity gets a key with the prefix x:
  // instead.
  EXPECT_TRUE(out[4]["key"].get<std::string>().starts_with("x:"));
  EXPECT_EQ(out[4]["start"], at("也好"));

  // A catalogued name kept outside the catalogue.
  for (Json none : {Json(nullptr), Json("")}) {
    // Null and the empty text both keep the name outside, although Poly is entry 3 of the
    // catalogue; the brand goes with the entity.
    Json kept = _review_items(BODY, *cat(), Json{{{"raw", "Poly"}, {"entity", none}}});
    EXPECT_EQ(kept[0]["entity"], nullptr);
    EXPECT_EQ(kept[0]["brand"], nullptr);
    EXPECT_TRUE(kept[0]["key"].get<std::string>().starts_with("x:"));
  }
  // Exactly 100 items are accepted; the list may be empty.
  std::string body;
  Json hundred = Json::array();
  for (int i = 0; i < 100; ++i) {
    body += "名 ";
    // Each item needs an occurrence of its own, so the body repeats the name a hundred times; with
    // fewer the forward search would run out.
    hundred.push_back({{"raw", "名"}});
  }
  EXPECT_EQ(_review_items(body, *cat(), hundred).size(), 100u);
  EXPECT_EQ(_review_items(BODY, *cat(), Json::array()), Json::array());
}

// Choice mode lets an item go back in the body, from Poly at 11 to Jabra at 3, and lets two items
// share one place. Each item brings its evidence, since this mode requires it.
TEST(ReviewItems, ChoicesInAnyOrderWithScope) {
  Json out = _review_items(BODY, *cat(),
                           Json{{{"raw", "Poly"}, {"evidence", "推荐 Jabra 和 Poly。"}, {"scope", " 居家 "}},
                                {{"raw", "Jabra"}, {"evidence", "推荐 Jabra 和 Poly。"}},
                                {{"raw", "Jabra"}, {"evidence", "推荐 Jabra"}, {"start", at("Jabra")}}},
                           true);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["scope"], "居家");
  // A scope that was not submitted comes back as empty text rather than being left out.
  EXPECT_EQ(out[1]["scope"], "");
  EXPECT_EQ(out[1]["start"], at("Jabra"));
  EXPECT_EQ(out[2]["start"], at("Jabra"));
  EXPECT_EQ(out[2]["evidence"], "推荐 Jabra");
  EXPECT_EQ(out[0].size(), 10u);
}

}  // namespace
}  // namespace tav::positions
