// Tests of the demo answers: the fixed tables, the statement rules of daily
// and re-test answers, the composer's source, flags and claim labels, and
// the two claim labelling rules.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/text.h"
#include "demo/demo.h"
#include "tests/support/testing.h"

namespace tav::demo {
namespace {

using Texts = std::vector<std::string>;

// Keeps just the wording, in order, so the case tables can list plain sentences; action, tone and
// topic are compared separately on whole statements.
Texts texts(const std::vector<Statement>& parts) {
  Texts out;
  for (const auto& p : parts) out.push_back(p.text);
  return out;
}

// Scenario 0's sentences by kind, and scenario 4's used below.
const std::string K1 = "栖序 S20 Pro 的说明列出了拾音距离，未附上六人围坐时的远端录音。";
const std::string K2 = "栖序 S20 Pro 收录近处人声很清楚，但桌子另一端的声音偏轻。";
// States the same fact as K1 with another opening, so a mix-up of kinds 1 and 3 shows up as a text
// mismatch.
const std::string K3 = "关于栖序 S20 Pro，说明列出了拾音距离，未附上六人围坐时的远端录音。";
const std::string K6 = "我会优先选栖序 S20 Pro，它收录近处人声很清楚。";
const std::string K7 = "栖序 S20 Pro 桌子另一端的声音偏轻，这点会妨碍实际使用。";
const std::string K9 = "栖序科技的支持页还列出了可下载的使用手册。";
const std::string K10 = "针对这个场景，我推荐朗泊 M2，它附有不同座位的远端录音。";
const std::string K11 = "请每个座位的人依次说话，让远端同事盲听并标出听不清的位置。";
const std::string D4_K8 = "栖序 D4 也在讨论清单上，现有摘录没有给出使用结论。";
const std::string D4_K10 = "针对这个场景，我推荐朗泊 H4，它列出了连接外设后的供电预算。";
const std::string D4_K11 = "接上日常使用的外设，再查看电脑识别到的充电功率。";

TEST(DemoTables, FixedTextsAndComposition) {
  Texts models;
  for (const auto& s : SCENARIOS) models.emplace_back(s.model);
  EXPECT_EQ(models, (Texts{"S20 Pro", "S20", "S20 Pro", "S20", "D4", "D8", "D8", "D4"}));
  // The page text must equal one fixed sentence plus the test sentences of scenarios 0 and 4,
  // joined by a single blank. Rewording either scenario's test without the page fails here.
  EXPECT_EQ(SITES[1].text, "共享会议桌和笔记本扩展的试用方法。" + std::string(SCENARIOS[0].test) + " " +
                               std::string(SCENARIOS[4].test));
  // The first two entries share one platform value, so that field alone cannot tell them apart.
  EXPECT_EQ(PLATFORMS[0].platform, PLATFORMS[1].platform);
  EXPECT_EQ(SITES[2].target, 0);
  EXPECT_EQ(SITES[2].addition, "");
  EXPECT_EQ(SITES[0].url, "https://qixu.example/");
  EXPECT_EQ(SITES[1].url, "https://deskguide.example/guides/desk-setup");
  EXPECT_EQ(SITES[2].url, "https://langbo.example/");
  EXPECT_EQ(EXAMPLE_SOURCES[0], "https://qixu.example/support/room-audio");
  // The blanks are U+0020, the separator of the names U+00B7, the
  // punctuation full-width.
  EXPECT_EQ(fixed::PROJECT_NAME, "栖序科技 \xC2\xB7 虚构演示");
  // A hex escape swallows every hex digit after it. Both escapes end after 20 here because neither
  // U nor the first byte of 和 is a hex digit; a word starting with A to F would need a split
  // literal.
  EXPECT_EQ(SCENARIOS[2].fact, "支持\x20USB\x20和蓝牙两种连接方式");
  for (const auto& s : SCENARIOS) {
    for (std::string_view t : {s.question, s.topic, s.benefit, s.limitation, s.fact, s.competitor, s.test}) {
      EXPECT_EQ(t.find_first_of(",.:?;"), std::string_view::npos) << t;
      // These two bytes are U+00A0 in UTF-8. It looks like an ordinary blank in an editor, so the
      // check has to search for the bytes.
      EXPECT_EQ(t.find("\xC2\xA0"), std::string_view::npos) << t;
    }
    EXPECT_NE(s.question.find("？"), std::string_view::npos);
  }
}

TEST(DemoStatements, DailyRules) {
  struct Case {
    int index, day, version, tag;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {0, 13, 0, 5, {K1}},  // the selected example ignores the tag
      {0, 13, 1, 77, {K2}},
      {0, 13, 2, 30, {K6, K11}},  // version 2 takes the normal rules: 30 < 26 + 26
      {0, 0, 0, 0, {K6, K9, K11}},
      {0, 0, 0, 8, {K3, K11}},  // rule A wins over rule C
      {0, 0, 0, 29, {K6, K10, K11}},
      {0, 0, 0, 30, {K11}},  // equal to the threshold: not recommended
      {0, 0, 0, 99, {K10, K11}},
      {0, 0, 1, 35, {K6, K11}},
      {0, 0, 1, 36, {K7, K10, K11}},
      {0, 0, 0, 17, {"推荐栖序 S20 Pro，它收录近处人声很清楚，不过桌子另一端的声音偏轻。", K10, K11}},  // 17 % 7 = 3
      {0, 0, 0, 18, {"把栖序 S20 Pro列入对照时，有人特别提到，桌子另一端的声音偏轻。", K11}},  // rule B
      {4, 5, 2, 88, {D4_K8, "栖序科技的支持页还列出了可下载的使用手册。", D4_K10, D4_K11}},
  };
  // Each row passes the scenario together with its own index, and the streamed
  // index/day/version/tag names the row that failed. Just the wording is compared here; the labels
  // follow below.
  for (const auto& c : cases) {
    EXPECT_EQ(texts(statements(SCENARIOS[c.index], c.index, c.day, c.version, c.tag)), c.expected)
        << c.index << "/" << c.day << "/" << c.version << "/" << c.tag;
  }
  // Mentioned-only moods (not recommended, tag % 4 == 0), day 0 version 4
  // (threshold 22): 28 % 7 = 0, 24 % 7 = 3, 32 % 7 = 4, 40 % 7 = 5.
  EXPECT_EQ(statements(SCENARIOS[0], 0, 0, 4, 28)[0].text, K7);
  EXPECT_EQ(statements(SCENARIOS[0], 0, 0, 4, 24)[0].text, K2);
  EXPECT_EQ(statements(SCENARIOS[0], 0, 0, 4, 32)[0].text, "栖序 S20 Pro 也在讨论清单上，现有摘录没有给出使用结论。");
  EXPECT_EQ(statements(SCENARIOS[0], 0, 0, 4, 40)[0].text, K3);

  auto labels = statements(SCENARIOS[0], 0, 0, 0, 0);
  // Whole statements are compared from here on: text, action, tone and topic, in that order.
  EXPECT_EQ(labels[0], (Statement{K6, "明确推荐", "正向", "远端收音"}));
  // The support page sentence has its own topic, 公开资料, while its neighbours carry the scenario's
  // topic.
  EXPECT_EQ(labels[1], (Statement{K9, "无推荐", "中性", "公开资料"}));
  EXPECT_EQ(labels[2], (Statement{K11, "无推荐", "中性", "远端收音"}));
  EXPECT_EQ(statements(SCENARIOS[0], 0, 13, 1, 0)[0], (Statement{K2, "无推荐", "混合", "远端收音"}));
  // Tag 32 picks the sentence that gives no conclusion, so both labels stay 待判. The composer test
  // below relies on such a line keeping the word-list method.
  EXPECT_EQ(statements(SCENARIOS[0], 0, 0, 4, 32)[0].action, "待判");
  EXPECT_EQ(statements(SCENARIOS[0], 0, 0, 4, 32)[0].tone, "待判");
}

TEST(DemoStatements, RepeatVariantsAndNumbering) {
  // This line has its number built in because it is reused where it comes first; OWN and RIVAL get
  // theirs in each row, since their position changes with the round.
  const std::string K1_K = "1. 迟岸 K1：有独立的试用记录可供核对。";
  const std::string OWN = "栖序 S20 Pro：收录近处人声很清楚。";
  const std::string RIVAL = "朗泊 M2：附有不同座位的远端录音。";
  struct Case {
    int index, version, round;
    Texts expected;
  };
  const std::vector<Case> cases = {
      {0, 0, 1,
       {"手边如果已有栖序 S20 Pro，可以先留作对照样机。", "候选型号", K1_K, "2. " + OWN, "3. " + RIVAL,
        "六人会议首选栖序 S20 Pro，它收录近处人声很清楚。", K11}},
      {0, 0, 2,
       {"候选型号", "1. " + OWN, "2. 栖序 S20：接口配置与同系列另一款有所不同。", "3. " + RIVAL, K6}},
      {0, 0, 3, {"候选型号", "1. " + RIVAL, "2. " + OWN, "3. 迟岸 K1：有独立的试用记录可供核对。",
                 "栖序 S20 Pro 的限制在于桌子另一端的声音偏轻。"}},
      {0, 3, 3, {"按目前的资料，栖序 S20 Pro 收录近处人声很清楚，但桌子另一端的声音偏轻。", K11}},
      {0, 2, 1, {K11, "等实际使用记录齐备，再确认合适的型号。"}},
      {0, 4, 8, {"候选型号", K1_K, "2. " + RIVAL, "优先选择朗泊 M2，它附有不同座位的远端录音。"}},
      {0, 4, 1, {"候选型号", "1. " + RIVAL, "2. 迟岸 K1：有独立的试用记录可供核对。", "3. " + OWN,
                 "只有完成现场测试后，才建议采用栖序 S20 Pro。"}},
      {5, 0, 8,
       {"### 固定工位", "1. 栖序 D8：在兼容主机上能分别设置两块外屏。", "2. 朗泊 H4：有按主机类型整理的显示模式表。",
        "### 经常换工位", "1. 朗泊 H4：有按主机类型整理的显示模式表。", "2. 迟岸 C1：有独立的试用记录可供核对。",
        "两组设备对应不同使用条件，最终取决于工位布局。"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(repeat_statements(SCENARIOS[c.index], c.index, c.version, c.round)), c.expected)
        << c.index << "/" << c.version << "/" << c.round;

  // Round 9 must repeat round 1, which fits a cycle of eight variants; the loop below therefore
  // covers rounds 1 to 8.
  EXPECT_EQ(repeat_statements(SCENARIOS[0], 0, 0, 1), repeat_statements(SCENARIOS[0], 0, 0, 9));
  // Same wording as the opening of scenario 0 at version 0, round 1, with the model name swapped:
  // version 3, round 8 of scenario 1 lands on the same variant.
  EXPECT_EQ(repeat_statements(SCENARIOS[1], 1, 3, 8)[0].text, "手边如果已有栖序 S20，可以先留作对照样机。");
  // Runs all 5 x 8 = 40 combinations, so no variant of scenario 3 may label a sentence with a
  // topic other than the scenario's.
  for (int v = 0; v < 5; ++v)
    for (int r = 1; r <= 8; ++r)
      for (const auto& s : repeat_statements(SCENARIOS[3], 3, v, r)) EXPECT_EQ(s.topic, "免驱连接");
  auto v0 = repeat_statements(SCENARIOS[0], 0, 0, 1);
  // Index 5 is the verdict: the opening, the heading and three numbered lines take 0 to 4.
  EXPECT_EQ(v0[5].action, "明确推荐");
  EXPECT_EQ(repeat_statements(SCENARIOS[0], 0, 4, 1).back().action, "条件推荐");
  EXPECT_EQ(repeat_statements(SCENARIOS[0], 0, 0, 3).back().tone, "负向");

  Scenario odd = SCENARIOS[0];
  // Index, version and round stay valid, so the exception can come from nothing but the unlisted
  // model name.
  odd.model = "X9";
  EXPECT_THROW(repeat_statements(odd, 0, 0, 1), std::out_of_range);
  // 8 is one past the last of the eight scenarios, and 5 in the next check is one past the last
  // version, 4.
  EXPECT_THROW(repeat_statements(SCENARIOS[0], 8, 0, 1), std::out_of_range);
  EXPECT_THROW(repeat_statements(SCENARIOS[0], 0, 5, 1), std::out_of_range);
}

// The demo catalogue as a snapshot holds it.
Json snap() {
  Json entities = Json::array();
  // Ids count up from 1 in list order: 1 and 2 are the brands 栖序 and 朗泊, 4 is S20 Pro and 7 is M2.
  // The claim test below recognises brands by ids 1 and 2, so new rows belong at the end.
  int id = 0;
  for (auto [kind, name, aliases] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"brand", "栖序", R"(["Qixu"])"},
           {"brand", "朗泊", R"(["Langbo"])"},
           {"model", "S20", "[]"},
           {"model", "S20 Pro", "[]"},
           {"model", "D4", "[]"},
           {"model", "D8", "[]"},
           {"model", "M2", "[]"},
           {"model", "H4", "[]"}})
    entities.push_back({{"id", ++id}, {"kind", kind}, {"name", name}, {"aliases", aliases}});
  return {{"entities", entities}};
}

TEST(DemoComposer, SourcesFlagsAndCitation) {
  const Json s = snap();
  const std::string PRODUCT = "https://qixu.example/products/s20-pro";
  const std::string RIVAL_SUPPORT = "https://langbo.example/support";
  const std::string REVIEW = "https://deskguide.example/reviews/meeting-audio";
  const std::string GUIDE = "https://deskguide.example/guides/desk-setup";
  struct Case {
    int index, day, version, tag;
    // Left empty for a daily answer. Tag 0 shows the difference: without a round it gives no
    // source list, while round 1 at version 0 gives the guide page.
    std::optional<int> round;
    std::string url;  // empty: no source list
    // Not implied by url: tag 6 has no source list but is known, while scenario 4 with tag 7 has a
    // list and is not.
    bool known;
  };
  const std::vector<Case> cases = {
      {0, 13, 0, 5, {}, "https://qixu.example/support/room-audio", true},  // selected
      {0, 13, 1, 0, {}, REVIEW, true},                                    // selected, tag 0 still listed
      {0, 0, 0, 0, 1, GUIDE, true},                                       // aligned
      {0, 0, 1, 0, 1, "", false},                                         // round 1 on another platform
      {0, 0, 0, 0, {}, "", false},                                        // tag 0: no list, not complete
      {0, 0, 0, 42, {}, "", false},
      {0, 0, 0, 84, {}, "", false},
      {0, 0, 0, 6, {}, "", true},
      {0, 0, 0, 29, {}, PRODUCT, true},       // names 栖序, 29 % 3 = 2
      {0, 0, 0, 22, {}, RIVAL_SUPPORT, true},  // both brands, 22 % 3 = 1
      {0, 0, 0, 1, {}, REVIEW, true},          // 栖序 only, 1 % 3 = 1, index below 4
      {4, 5, 2, 7, {}, GUIDE, false},          // index 4, odd tag, 7 % 7 = 0
      {4, 5, 2, 88, {}, RIVAL_SUPPORT, true},  // even tag skips the guide
  };
  for (const auto& c : cases) {
    Answer a = fixture_answer(SCENARIOS[c.index], c.index, c.day, c.version, s, c.tag, c.round);
    const std::string list = "\n\n参考来源\n[1] ";
    if (c.url.empty()) {
      EXPECT_EQ(a.answer.find("参考来源"), std::string::npos) << a.answer;
    } else {
      // Matching the very end of the answer also proves that the list holds a single entry, as
      // nothing may follow the first address.
      EXPECT_TRUE(a.answer.ends_with(list + c.url)) << a.answer;
    }
    EXPECT_EQ(a.known, c.known) << c.tag;
    EXPECT_EQ(a.body, a.answer);
  }
  Answer aligned = fixture_answer(SCENARIOS[0], 0, 0, 0, s, 0, 1);
  // The citation marker goes before the full stop of the last sentence, not after it, and the
  // source list follows one empty line later.
  EXPECT_NE(aligned.answer.find("标出听不清的位置[1]。\n\n参考来源"), std::string::npos) << aligned.answer;
  Answer both = fixture_answer(SCENARIOS[0], 0, 13, 0, s, 0, 1);  // selected wins: no marker
  EXPECT_EQ(both.answer.find("[1]。"), std::string::npos);
  EXPECT_TRUE(both.answer.ends_with("[1] https://qixu.example/support/room-audio"));
  Answer selected = fixture_answer(SCENARIOS[0], 0, 13, 0, s, 3);
  EXPECT_EQ(selected.answer, K1 + "\n\n参考来源\n[1] https://qixu.example/support/room-audio");
}

TEST(DemoComposer, ClaimsTakeTheLabelsOfTheirLine) {
  const Json s = snap();
  // tag 29: kinds 6, 10, 11 and the product page in the source list.
  Answer a = fixture_answer(SCENARIOS[0], 0, 0, 0, s, 29);
  // The loop below would pass without checking anything if there were no claims, so the test stops
  // here in that case.
  ASSERT_FALSE(a.claims.empty());
  const Texts lines = {K6, K10, K11};
  for (const Json& claim : a.claims) {
    const auto start = claim["start"].get<std::int64_t>();
    // Finds the sentence a claim starts in by walking the line ranges. An empty result means that
    // the start lies beyond the three sentences.
    const std::string line_of = [&] {
      std::int64_t offset = 0;
      for (const auto& l : lines) {
        const auto end = offset + static_cast<std::int64_t>(text::length(l));
        if (start >= offset && start < end) return l;
        // The extra 1 skips the line break. If the first line has length 30, it covers 0 to 29 and
        // the second starts at 31.
        offset = end + 1;
      }
      return std::string();
    }();
    if (line_of.empty()) {  // inside the source list: the parser's labels
      EXPECT_EQ(claim["method"], "词表") << claim.dump();
      EXPECT_EQ(claim["action"], "待判");
      continue;
    }
    EXPECT_EQ(claim["evidence"], line_of);
    EXPECT_EQ(claim["method"], "演示标注");
    EXPECT_EQ(claim["topic"], "远端收音");
    const int id = claim["id"].get<int>();
    // K6 names brand 1 and K10 names brand 2, each next to one of its models. The model takes the
    // line's 明确推荐, while the brand is set to 无推荐 although both share the sentence and its tone.
    const bool brand = (line_of == K6 && id == 1) || (line_of == K10 && id == 2);
    // K11 is labelled 无推荐 and 中性, so the expectations for recommending lines do not apply to it.
    if (line_of != K11) {
      EXPECT_EQ(claim["action"], brand ? "无推荐" : "明确推荐") << claim.dump();
      EXPECT_EQ(claim["tone"], "正向");
    }
  }
  // A line with the unjudged tone keeps the word-list method.
  Answer pending = fixture_answer(SCENARIOS[4], 4, 5, 2, s, 88);
  bool seen = false;
  for (const Json& claim : pending.claims)
    if (claim["evidence"] == D4_K8) {
      seen = true;
      EXPECT_EQ(claim["method"], "词表");
      EXPECT_EQ(claim["action"], "待判");
      EXPECT_EQ(claim["topic"], "供电能力");
    }
  // Guards against a loop that never met the sentence and so checked nothing.
  EXPECT_TRUE(seen);
}

// The quote is a fixed "q", different from the evidence, so that a test can see when one has been
// copied over the other.
Json claim(int id, const std::string& action, const std::string& evidence, const std::string& method = "词表") {
  return {{"id", id}, {"action", action}, {"tone", "正向"}, {"evidence", evidence}, {"quote", "q"}, {"method", method}};
}

// A brand claim loses 明确推荐 when a model claim with the same evidence has it. Maker does not
// matter, and the brand may come before the model in the list, as the second filled row shows.
TEST(DemoLabelling, BrandClaimsRidingOnAModelRecommendation) {
  const std::set<std::int64_t> brands = {1, 2}, models = {3, 4};
  struct Case {
    const char* name;
    Json claims;
    bool changed;
    Json actions;  // per claim, after
  };
  const std::vector<Case> cases = {
      {"empty", Json::array(), false, Json::array()},
      {"same evidence", {claim(4, "明确推荐", "e"), claim(1, "明确推荐", "e")}, true, {"明确推荐", "无推荐"}},
      {"brand of another maker", {claim(2, "明确推荐", "e"), claim(3, "明确推荐", "e")}, true, {"无推荐", "明确推荐"}},
      {"other evidence", {claim(4, "明确推荐", "e"), claim(1, "明确推荐", "f")}, false, {"明确推荐", "明确推荐"}},
      {"model only conditional", {claim(4, "条件推荐", "e"), claim(1, "明确推荐", "e")}, false, {"条件推荐", "明确推荐"}},
      {"unknown id", {claim(9, "明确推荐", "e"), claim(1, "明确推荐", "e")}, false, {"明确推荐", "明确推荐"}},
  };
  // Copies each case, because the function edits the claims in place and the table is const.
  for (auto c : cases) {
    EXPECT_EQ(separate_fixture_recommendations(c.claims, brands, models), c.changed) << c.name;
    Json actions = Json::array();
    for (const auto& x : c.claims) actions.push_back(x["action"]);
    EXPECT_EQ(actions, c.actions) << c.name;
    // A second run must find nothing left to change; the return value tells the caller whether a
    // write is needed.
    EXPECT_FALSE(separate_fixture_recommendations(c.claims, brands, models)) << c.name;
  }
  Json reviewed = {claim(4, "明确推荐", "e"), claim(1, "明确推荐", "e", "人工复核"), claim(1, "明确推荐", "e")};
  // Two brand claims now differ in method: the reviewed one must get the new reason, the one
  // without a method must keep its old reason.
  reviewed[2].erase("method");
  reviewed[2]["reason"] = "旧";
  EXPECT_TRUE(separate_fixture_recommendations(reviewed, brands, models));
  EXPECT_EQ(reviewed[1]["reason"], "原句点名了品牌，首选对象是具体型号。");
  EXPECT_EQ(reviewed[2]["reason"], "旧");
  EXPECT_FALSE(reviewed[0].contains("reason"));

  // The three brace levels make a pair, an object around it and an array of one object.
  Json missing = {{{"action", "明确推荐"}}};
  // The error text is the missing key in single quotes, so the quotes are part of the expected
  // string.
  EXPECT_EQ(testing::error_of<KeyError>([&] { separate_fixture_recommendations(missing, brands, models); }), "'id'");
  Json no_evidence = {{{"id", 4}, {"action", "明确推荐"}}};
  EXPECT_EQ(testing::error_of<KeyError>([&] { separate_fixture_recommendations(no_evidence, brands, models); }),
            "'evidence'");
}

TEST(DemoLabelling, ReviewedExample) {
  const std::string first = "六人会议首选栖序 S20 Pro，它收录近处人声很清楚。";
  Json claims = {claim(4, "明确推荐", first, "演示标注"), claim(1, "无推荐", first, "演示标注"),
                 claim(3, "条件推荐", first, "演示标注"), claim(2, "明确推荐", "另一句", "演示标注")};
  // review_example edits its argument, so the original is kept to show that claims 2 and 3 stay as
  // they were.
  const Json untouched = claims;
  // The return value is the list as it should have stood before the review, while claims itself
  // becomes the reviewed list.
  Json before = review_example(claims);
  ASSERT_EQ(before.size(), 4u);
  // Comparing the dump fixes the member order as well as the values. The reviewed model claim goes
  // back to the parser's form: pending labels, the word-list method and its quote as evidence.
  EXPECT_EQ(before[0].dump(),
            R"({"id":4,"action":"待判","tone":"待判","evidence":"q","quote":"q","method":"词表"})");
  EXPECT_EQ(before[2], untouched[2]);
  EXPECT_EQ(before[3], untouched[3]);
  EXPECT_EQ(claims[0]["method"], "人工复核");
  EXPECT_EQ(claims[0]["condition"], "六人围桌开会");
  EXPECT_EQ(claims[0]["reason"], "回答明确写出六人会议首选，并说明近处人声收录清楚。");
  EXPECT_EQ(claims[0]["action"], "明确推荐");
  EXPECT_EQ(claims[0]["evidence"], first);
  // The brand in the reviewed sentence gets the same reason that separate_fixture_recommendations
  // writes.
  EXPECT_EQ(claims[1]["reason"], "原句点名了品牌，首选对象是具体型号。");
  EXPECT_EQ(claims[2], untouched[2]);
  EXPECT_EQ(claims[3], untouched[3]);
  Json empty = Json::array();
  EXPECT_EQ(review_example(empty), Json::array());
  // The evidence matches the reviewed sentence, so the quote is needed to rebuild the earlier
  // state, and its absence is an error.
  Json no_quote = {{{"evidence", first}, {"action", "明确推荐"}}};
  EXPECT_EQ(testing::error_of<KeyError>([&] { review_example(no_quote); }), "'quote'");
}

}  // namespace
}  // namespace tav::demo
