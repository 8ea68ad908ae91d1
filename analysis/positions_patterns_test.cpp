// Tests of the scanner's phrase patterns and the pattern wrapper: the
// dialect (white space, word boundaries, anchors, case folding), the
// operations (search, match, full match, find all, split, substitute) and
// the engine's limit errors.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"
#include "base/log.h"

namespace tav::positions {
namespace {

using testing::s8;
using testing::u;

const Patterns& P = patterns();

std::optional<std::string> searched(const Pattern& p, std::string_view s) {
  std::u32string t = u(s);
  auto h = p.search(t);
  if (!h) return std::nullopt;
  return s8(h->text(t));
}

bool matches(const Pattern& p, std::string_view s) { return p.match(u(s)).has_value(); }
bool full(const Pattern& p, std::string_view s) { return p.fullmatch(u(s)).has_value(); }

TEST(Patterns, BulletAtLineStart) {
  struct Case {
    const char* line;
    bool hit;
  } cases[] = {
      {"1. x", true},        {"12、x", true},      {"（3）x", true},      {"(3) x", true},
      {"一、x", true},       {"- x", true},        {"• x", true},         {"    - x", true},
      {"1234. x", false},    {"-x", false},        {"•x", false},         {"     - x", false},
      {"*\u3000x", true},    {"-\x1cx", true},     {"-\u200bx", false},   {"x - y", false},
      {"１２）x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(P.BULLET, c.line), c.hit) << c.line;
}

TEST(Patterns, HeadingGroup) {
  std::u32string line = u("### 推荐清单 ###");
  auto h = P.HEADING.match(line);
  ASSERT_TRUE(h);
  EXPECT_EQ(s8(h->group(line, 1)), "推荐清单");
  std::u32string bare = u("#推荐");
  auto b = P.HEADING.match(bare);
  ASSERT_TRUE(b);
  EXPECT_EQ(s8(b->group(bare, 1)), "推荐");
}

TEST(Patterns, TrailRemovesOneClosingMark) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"好。", "好"}, {"好：", "好"}, {"名字 [3]", "名字"}, {"名字【12】", "名字"},
      {"好。。", "好。"}, {"a.", "a."}, {"a,", "a,"}, {"a，", "a"}, {"a ;", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(s8(P.TRAIL.sub(u(c.in), U"")), c.out) << c.in;
}

TEST(Patterns, ModelCode) {
  EXPECT_EQ(searched(P.MODEL_CODE, "the X1-Pro kit"), "X1-Pro");
  EXPECT_EQ(searched(P.MODEL_CODE, "a7r"), "a7r");
  EXPECT_EQ(searched(P.MODEL_CODE, "pro"), std::nullopt);
  EXPECT_EQ(searched(P.MODEL_CODE, "2024"), std::nullopt);
  EXPECT_EQ(searched(P.MODEL_CODE, "xab12"), "xab12");
  // A CJK character is a word character: no boundary before it.
  EXPECT_EQ(searched(P.MODEL_CODE, "X1-Pro的"), "X1-");
  EXPECT_EQ(searched(P.MODEL_CODE, "A7是"), std::nullopt);
}

TEST(Patterns, PhraseSets) {
  EXPECT_FALSE(searched(P.NEG, "avoid这个"));
  EXPECT_EQ(searched(P.NEG, "avoid it"), "avoid");
  EXPECT_EQ(searched(P.NEG, "我不建议"), "不建议");
  EXPECT_EQ(searched(P.CUE, "首选品牌为索尼"), "首选品牌为");
  EXPECT_EQ(searched(P.CUE, "可以优先考虑"), "优先考虑");
  EXPECT_EQ(searched(P.CUE, "So my first choice is X"), "my first choice is");
  EXPECT_EQ(searched(P.CUE, "Top Pick: X"), "Top Pick");
  EXPECT_TRUE(full(P.TABLE_HEADER, "brand name"));
  EXPECT_TRUE(full(P.TABLE_HEADER, "Brand Name"));
  EXPECT_TRUE(full(P.TABLE_HEADER, "型号名称"));
  EXPECT_TRUE(full(P.TABLE_HEADER, "品牌 / 型号"));
  EXPECT_FALSE(full(P.TABLE_HEADER, "品牌名 称"));
  EXPECT_TRUE(searched(P.SCENARIO, "当人数较多时"));
  EXPECT_FALSE(searched(P.SCENARIO, "人数较多时"));
  EXPECT_TRUE(searched(P.SCENARIO, "For teams"));
  EXPECT_TRUE(searched(P.SCENARIO, "for teams"));
  EXPECT_FALSE(searched(P.SCENARIO, "good for teams"));
  EXPECT_FALSE(searched(P.SCENARIO, "format"));  // "for" needs a word boundary
  EXPECT_TRUE(full(P.DIVIDER_CELL, "---"));
  EXPECT_TRUE(full(P.DIVIDER_CELL, ":--"));
  EXPECT_TRUE(full(P.DIVIDER_CELL, "--:"));
  EXPECT_FALSE(full(P.DIVIDER_CELL, "-"));
  EXPECT_FALSE(searched(P.CELL_PIPE, "a\\|b"));
  EXPECT_EQ(searched(P.CELL_PIPE, "a|b"), "|");
  EXPECT_EQ(searched(P.CANDIDATES, "OUR SHORTLIST"), "SHORTLIST");
  EXPECT_EQ(searched(P.JOIN, "A AND B"), " AND ");
  EXPECT_EQ(searched(P.TIE, "Joint  First"), "Joint  First");
}

TEST(Patterns, AnchorsAndDot) {
  Pattern end("t", "c$", false);
  EXPECT_TRUE(end.search(u("abc\n")));    // before a final line feed
  EXPECT_FALSE(end.search(u("abc\nx")));  // no multi-line mode
  EXPECT_FALSE(end.search(u("abc\r")));   // only LF is a newline
  Pattern dot("t", "a.b", false);
  EXPECT_TRUE(dot.search(u("a\rb")));
  EXPECT_FALSE(dot.search(u("a\nb")));
  Pattern start("t", "^x", false);
  EXPECT_FALSE(start.search(u("ax"), 1));  // "^" is the subject's start only
}

TEST(Patterns, Operations) {
  std::u32string line = u("第一句。 Second one. third");
  std::vector<std::string> got;
  for (const Hit& h : P.SENTENCE.finditer(line)) got.push_back(s8(h.text(line)));
  EXPECT_EQ(got, (std::vector<std::string>{"第一句。", " Second one.", " third"}));

  std::u32string clause = u("甲，乙但是丙");
  std::vector<std::string> pieces;
  for (auto p : P.CLAUSE_BREAK.split(clause)) pieces.push_back(s8(p));
  EXPECT_EQ(pieces, (std::vector<std::string>{"甲", "乙", "丙"}));

  std::u32string item = u("名字：说明，更多");
  auto once = P.GROUPS.split(item, 1);
  ASSERT_EQ(once.size(), 2u);
  EXPECT_EQ(s8(once[0]), "名字");
  EXPECT_EQ(s8(once[1]), "说明，更多");

  // An empty hit at the start is replaced once.
  EXPECT_EQ(s8(P.AFTER_LEAD.sub(u("X"), U"")), "X");
  EXPECT_EQ(s8(P.AFTER_LEAD.sub(u(" : The X"), U"")), "X");
  EXPECT_EQ(s8(P.COPULA_FRAME.sub(u("预算有限时是性价比最高的"), U"", 0, 1)), "预算有限时性价比最高");
  EXPECT_EQ(s8(P.FILLER_WORDS.sub(u("for the team, is"), U"")), "for  team, ");
  Pattern empty("t", "x*", false);
  EXPECT_EQ(s8(empty.sub(u("abxc"), U"-")), "-a-b--c-");
}

TEST(Patterns, LimitErrorCountsAsNoMatchAndIsLoggedOnce) {
  std::vector<std::string> lines;
  log::set_sink([&](const std::string& l) { lines.push_back(l); });
  Pattern bad("CATASTROPHIC", "(a+)+$", false);
  std::u32string subject(40, U'a');
  subject += U'b';
  EXPECT_FALSE(bad.search(subject));
  EXPECT_FALSE(bad.search(subject));
  log::set_sink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CATASTROPHIC"), std::string::npos);
}

TEST(Patterns, Constants) {
  EXPECT_TRUE(is_status("tie"));
  EXPECT_FALSE(is_status("yes"));
  EXPECT_TRUE(is_preference("yes"));
  EXPECT_FALSE(is_preference("tie"));
  EXPECT_EQ(SUMMARY_KEYS.front(), "version");
  EXPECT_EQ(SUMMARY_KEYS.back(), "displayNames");
}

}  // namespace
}  // namespace tav::positions
