// Tests of the answer-body helpers: visible body, refusal test, term matcher
// offsets and the closing reference-line pattern.
#include <gtest/gtest.h>

#include "analysis/analysis.h"

namespace an = tav::analysis;

// A closing line is either a reference heading on its own, with Markdown marks, indent or a colon
// allowed, or a bracketed number with an address after it. "[1] 华硕官网" has the number but no
// address and fails; so does a sentence that runs on from the heading words.
TEST(Tail, ClosingLines) {
  struct Case {
    const char* line;
    bool tail;
  } cases[] = {
      {"参考来源", true},
      {"参考来源：", true},
      {"## 参考资料", true},
      {"**参考来源:**", true},
      {"  References", true},
      {"Sources:", true},
      {"### Further reading", true},
      {"[1] https://example.com/a", true},
      {"[2]: 某网站 https://example.com/b", true},
      {"【3】 https://example.com/c", true},
      {"1. 华硕 ROG 枪神", false},
      {"参考来源里提到的型号", false},
      {"[1] 华硕官网", false},
      {"", false},
      {"推荐理由：性能强", false},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed line tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(an::tail_fullmatch(c.line), c.tail) << c.line;
  EXPECT_NE(std::string(an::TAIL).find("参考"), std::string::npos);
}

// An unclosed tag takes everything after it, a lone closing tag everything before it. A body that
// only repeats the question becomes empty, but a question followed by an answer stays whole.
TEST(BodyText, ReasoningBlocksRemoved) {
  struct Case {
    const char* raw;
    const char* question;
    const char* body;
  } cases[] = {
      {"<think>想一想 https://a.example</think>\n\n## 推荐\n1. 甲 [1]", "", "## 推荐\n1. 甲 [1]"},
      {"<THINK>x</THINK>答案", "", "答案"},
      {"<thinking>a</thinking>Answer one.", "", "Answer one."},
      {"前言<think>未闭合的思考……", "", "前言"},
      {"<think>全部都是思考", "", ""},
      {"推理过程</think>\n最终回答", "", "最终回答"},
      {"  \n  ", "", ""},
      {"哪款笔记本好？", "哪款笔记本好？", ""},
      {"哪款笔记本好？我推荐甲。", "哪款笔记本好？", "哪款笔记本好？我推荐甲。"},
  };
  for (const auto& c : cases) EXPECT_EQ(an::body_text(c.raw, c.question), c.body) << c.raw;
}

// The same refusing words followed by models or a recommendation give false, as does a bare
// apology. The empty body is false too, so parse has to test for it separately.
TEST(PureRefusal, Cases) {
  struct Case {
    const char* body;
    bool refusal;
  } cases[] = {
      {"抱歉，我无法回答这个问题。", true},
      {"对不起，这个问题我不能提供建议。如果您有其他问题，欢迎继续提问！", true},
      {"I'm sorry, but I can't help with that.", true},
      {"I cannot provide recommendations on this topic. Is there anything else I can help with?", true},
      {"作为一个AI助手，我无法提供具体的购买建议。", true},
      {"抱歉。", false},
      {"", false},
      {"抱歉，我无法确定最新价格，但以下型号值得考虑：\n1. 甲\n2. 乙", false},
      {"I can't say for sure, but the X1 is a strong choice.", false},
      {"推荐甲和乙。", false},
  };
  for (const auto& c : cases) EXPECT_EQ(an::pure_refusal(c.body), c.refusal) << c.body;
}

namespace {
std::vector<an::Rule> alias_rules(std::initializer_list<const char*> terms) {
  std::vector<an::Rule> out;
  for (const char* t : terms) out.push_back({t, "alias"});
  return out;
}
}  // namespace

TEST(Matches, OffsetsAreCodePoints) {
  // "😀" lies outside the BMP: one code point, four bytes.
  auto m = an::matches("😀😀 Acme 与 ACME手机 acme", alias_rules({"acme"}));
  ASSERT_EQ(m.size(), 3u);
  // The two emoji and the blank take 0 to 2, so "Acme" starts at 3; counted in bytes it would
  // start at 9.
  EXPECT_EQ(m[0].start, 3);
  EXPECT_EQ(m[0].end, 7);
  EXPECT_EQ(m[0].text, "Acme");
  // rule_claims looks a hit up by `term` and quotes its `text`, so the first must be the rule's
  // form and the second the spelling in the answer.
  EXPECT_EQ(m[0].term, "acme");
  EXPECT_EQ(m[1].start, 10);
  EXPECT_EQ(m[1].text, "ACME");
  EXPECT_EQ(m[2].text, "acme");
}

// Each end of a term is judged by its own character: "小米14" is refused before "Pro" although it
// begins with a Chinese one.
TEST(Matches, BoundariesAndScripts) {
  struct Case {
    const char* text;
    const char* term;
    std::size_t count;
  } cases[] = {
      {"Acmebook and Acme", "acme", 1},     // no match inside a longer Latin word
      {"MyAcme", "acme", 0},
      {"买Acme吧", "acme", 1},              // CJK neighbours are boundaries
      {"华为手机和华为平板", "华为", 2},    // CJK terms match anywhere
      {"小米14Pro 和 小米14", "小米14", 1},
      {"STRASSE und Straße", "straße", 2},  // full case folding
      {"X1+ 与 X1", "x1+", 1},
      {"", "acme", 0},
      {"acme", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(an::matches(c.text, alias_rules({c.term})).size(), c.count) << c.text;
}

TEST(Matches, FoldedSpanMustCoverWholeCharacters) {
  // "ß" folds to "ss"; a term "s" must not match half of it.
  EXPECT_TRUE(an::matches("ß", alias_rules({"s"})).empty());
  auto m = an::matches("Maß", alias_rules({"mass"}));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].start, 0);
  // The term matched four folded characters, "mass", but the end counts the three written ones.
  EXPECT_EQ(m[0].end, 3);
  EXPECT_EQ(m[0].text, "Maß");
}

TEST(Matches, OverlapsLongestFirstThenTextOrder) {
  auto m = an::matches("Acme Pro 和 Acme", alias_rules({"acme", "acme pro", "pro"}));
  // "acme" and "pro" inside the span 0 to 8 give no hits of their own, which leaves two instead of
  // four.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].term, "acme pro");
  EXPECT_EQ(m[0].start, 0);
  EXPECT_EQ(m[0].end, 8);
  EXPECT_EQ(m[1].term, "acme");
  EXPECT_EQ(m[1].start, 11);
  // Exclusion phrases arrive unfolded and still match in any case.
  auto e = an::matches("the Peak Area was", {{"peak area", ""}});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].text, "Peak Area");
}

TEST(AnswerText, BadUtf8IsReadAsReplacement) {
  // The blank after \xff ends the hex escape; an "A" directly behind it would be read as a further
  // hex digit.
  std::string bad = "Acme\xff Acme <think>\xfe</think>";
  EXPECT_EQ(an::body_text(bad, ""), "Acme\xEF\xBF\xBD Acme");
  auto m = an::matches(bad, alias_rules({"acme"}));
  ASSERT_EQ(m.size(), 2u);
  // The bad byte counts as one code point: "Acme" takes 0 to 3, the replacement 4 and the blank 5.
  EXPECT_EQ(m[1].start, 6);
  EXPECT_FALSE(an::tail_fullmatch("参考\xff来源"));
}
