// Tests of the line cutter, _clean, _joined, the line classifiers (_header,
// _scope, _noun, _plausible) and table row cells.
#include <gtest/gtest.h>

#include <random>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::s8;
using testing::u;

TEST(Lines, BoundariesAndOffsets) {
  // The literal is split after \x0b because a hex escape would swallow the f. CR, LF and CR LF are
  // dropped from the line, CR LF as one break, so b starts at 3. U+2028, \x0b and U+0085 also end
  // a line but stay in its text.
  std::u32string body = u("a\r\nb\rc\nd\u2028e\x0b\x0b" "f\u0085g");
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const Line& l : line_list(body)) got.push_back({s8(l.text), l.offset});
  std::vector<std::pair<std::string, std::int64_t>> want{
      {"a", 0}, {"b", 3}, {"c", 5}, {"d\u2028", 7}, {"e\x0b", 9}, {"\x0b", 11}, {"f\u0085", 12}, {"g", 14}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(line_list(U"").empty());
  // A final break opens no further line, so "x\n" is one line and "\n\n" is two empty ones.
  EXPECT_EQ(line_list(U"x\n").size(), 1u);
  EXPECT_EQ(line_list(U"\n\n").size(), 2u);
}

// Marks come off in pairs, layer by layer: the last colon, the asterisks and the quotes of
// "**“名字”**：" all go. The outer quotes go even when they belong to different pairs, as in
// "「甲」和「乙」". A citation number after a name is dropped, but "[1]" alone keeps its digit. An ASCII
// full stop or comma stays, while "!" and the full-width marks are cut.
TEST(Clean, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \t\u3000", ""},
      {"**", "**"},
      {"*", "*"},
      {"***", "*"},
      {"** **", ""},
      {"**名字*", "*名字"},
      {"「甲」和「乙」", "甲」和「乙"},
      {"[1]", "1"},
      {"名字[3]", "名字"},
      {"名字 【12】", "名字"},
      {"名字。：", "名字"},
      {"name.", "name."},
      {"name,", "name,"},
      {"名字，", "名字"},
      {"名字、", "名字"},
      {"名字？", "名字"},
      {"name!", "name"},
      {"**“名字”**：", "名字"},
      {"《书名》", "书名"},
      {"\"Quoted\"", "Quoted"},
      {"‘单引’", "单引"},
      {"__x__", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(_clean(std::string_view(c.in)), c.out) << c.in;
}

// A connective joins only with text on both sides, and a later one cannot make up for the first:
// "、索尼和铁三角" fails at the leading mark although 和 stands between two names. "and" must be a
// separate word.
TEST(Joined, FirstConnectiveDecides) {
  EXPECT_FALSE(_joined(std::string_view("索尼")));
  EXPECT_TRUE(_joined(std::string_view("索尼和铁三角")));
  EXPECT_TRUE(_joined(std::string_view("Sony and Bose")));
  EXPECT_TRUE(_joined(std::string_view("A/B")));
  EXPECT_FALSE(_joined(std::string_view("和铁三角")));
  EXPECT_FALSE(_joined(std::string_view("索尼 / ")));
  EXPECT_FALSE(_joined(std::string_view("、索尼和铁三角")));
  EXPECT_FALSE(_joined(std::string_view("Sonyand Bose")));
  // A resolved entity settles the text as one name whatever connectives it holds; a null or absent
  // entity leaves the decision to the text.
  Json resolved{{"entity", 7}};
  Json unresolved{{"entity", nullptr}};
  EXPECT_FALSE(_joined(std::string_view("索尼和铁三角"), resolved));
  EXPECT_TRUE(_joined(std::string_view("索尼和铁三角"), unresolved));
  EXPECT_TRUE(_joined(std::string_view("索尼和铁三角"), Json::object()));
}

// No value means the line is not a heading, whereas an empty title means a heading without text,
// as for "###". Hash marks need no blank after them, but bold marks must match and enclose the
// whole line to be removed.
TEST(Header, Table) {
  struct Case {
    std::string line;
    std::optional<std::string> title;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"## 推荐型号 ##", "推荐型号"},
      {"###", ""},
      {"########", ""},
      {"#1 选择", "1 选择"},
      {"正文里有 # 号", std::nullopt},
      {"## 推荐：:：", "推荐"},
      {"**推荐品牌**", "推荐品牌"},
      {"__推荐品牌__", "推荐品牌"},
      {"__推荐品牌**", "__推荐品牌**"},
      {"**推荐品牌** 和说明", std::nullopt},
      {"*推荐品牌*", std::nullopt},
      {"推荐如下：", "推荐如下"},
      {"**推荐如下：**", "推荐如下"},
      {"Options", "Options"},
      {"  候选  ", "候选"},
      {"Options for you", std::nullopt},
      // A long blank run inside the title: a heading all the same, however
      // long the run (a pattern engine at its limit would say no).
      {"# a" + std::string(500, ' ') + "b", "a" + std::string(500, ' ') + "b"},
      {"# a" + std::string(500, ' ') + "b #  ", "a" + std::string(500, ' ') + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(_header(std::string_view(c.line)), c.title) << c.line;
  // 96 code points ending in a colon are a heading; 97 are not, and are too
  // long for a bare list word.
  std::string at_limit(95, 'a'), over_limit(96, 'a');
  // The colon counts towards the limit but is not returned: 95 letters plus the colon make 96.
  EXPECT_EQ(_header(std::string_view(at_limit + "：")), at_limit);
  EXPECT_EQ(_header(std::string_view(over_limit + "：")), std::nullopt);
}

// An empty result means the title names no scope. A final colon and bold marks are removed, but
// surrounding blanks are kept. "For" counts at the start of the title, not in the middle of "Good
// for teams".
TEST(Scope, Table) {
  struct Case {
    std::string title;
    std::string scope;
  } cases[] = {
      {"", ""},
      {"小型会议室：", "小型会议室"},
      {"会议室选购要求", ""},
      {"**居家办公**", "居家办公"},
      {"推荐品牌：", ""},
      {"推荐品牌", ""},
      {"\t预算有限\u3000", "\t预算有限\u3000"},
      {"For small teams:", "For small teams"},
      {"Good for teams", ""},
      {"当人数较多时", "当人数较多时"},
  };
  for (const auto& c : cases) EXPECT_EQ(_scope(std::string_view(c.title)), c.scope) << c.title;
  // The label has 200 code points but 204 UTF-8 bytes, so a cut counted in bytes would give a
  // different text.
  std::string long_label = "预算" + std::string(198, 'x');
  std::string cut = _scope(std::string_view(long_label));
  EXPECT_EQ(text::length(cut), 160u);
  EXPECT_EQ(cut, text::slice(long_label, 0, 160));
}

// The name ends where the description begins: at a dash, a colon, a reason or a verb such as
// "offers". A leading bold, linked or quoted part is taken alone, so 「罗德」NT-USB gives 罗德. A
// bracketed use is dropped, but a bracketed edition stays in the name.
TEST(Noun, Table) {
  struct Case {
    const char* s;
    const char* name;
  } cases[] = {
      {"**Jabra Speak 750** - 适合小型会议", "Jabra Speak 750"},
      {"[Poly Sync 20](https://example.com/x)", "Poly Sync 20"},
      {"索尼 WH-1000XM5：降噪出色", "索尼 WH-1000XM5"},
      {"Bose QC45 because it is quiet", "Bose QC45"},
      {"Bose QC45 offers long battery", "Bose QC45"},
      {"铁三角（适合录音）", "铁三角"},
      {"铁三角（2024款）", "铁三角（2024款）"},
      {"森海塞尔，因为音质好", "森海塞尔"},
      {"****", "**"},  // no pair decides; _clean takes the single-asterisk pair
      {"**未闭合 名字", "**未闭合 名字"},
      {"：冒号开头", ""},
      {"「罗德」NT-USB", "罗德"},
      {"“舒尔”MV7", "舒尔"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_noun(std::string_view(c.s)), c.name) << c.s;
}

// Both limits are tested on each side: 100 characters pass and 101 fail, 12 words pass and 13
// fail.
TEST(Plausible, Table) {
  struct Case {
    std::string raw;
    bool ok;
  } cases[] = {
      {"", false},
      {std::string(101, 'a'), false},
      {std::string(100, 'a'), true},
      {"a b c d e f g h i j k l m", false},
      {"a b c d e f g h i j k l", true},
      {"——！？", false},
      {"品牌：索尼", false},
      {"价格 便宜", false},
      {"品牌名称", false},  // generic word at the start
      {"确认接口类型", false},
      {"Check the cable", false},
      {"https://example.com", false},
      {"好用。真的", false},
      {"参考文献", false},
      {"#标签", false},
      {"[1] 某文章", false},
      {"WH-1000XM5", true},
      {"铁三角", true},
      {"品牌X", true},  // a generic word must be followed by an end, blank or mark
      {"Ⅻ", true},      // a numeric letter counts
  };
  for (const auto& c : cases) EXPECT_EQ(_plausible(std::string_view(c.raw)), c.ok) << c.raw;
}

// Offsets count code points from the start of the line, and cells keep their inner blanks. One
// outer pipe is dropped at each end, so in "| a | b ||" the pipe at 8 still cuts and leaves an
// empty cell at 9. The closing pipe goes even after a backslash; elsewhere a backslash directly
// before a pipe prevents the cut, even when doubled. Backticks protect nothing.
TEST(Cells, Table) {
  struct Case {
    std::string line;
    std::vector<std::pair<std::string, std::int64_t>> cells;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"no pipe here", {}},
      {"|", {{"", 1}}},
      {"||", {{"", 1}}},
      {"| a | b |", {{" a ", 1}, {" b ", 5}}},
      {"  a | b  ", {{"a ", 2}, {" b", 5}}},
      {"| a | b ||", {{" a ", 1}, {" b ", 5}, {"", 9}}},
      {"|| a |", {{"", 1}, {" a ", 2}}},
      {"a \\| b \\| c", {{"a \\| b \\| c", 0}}},
      {"| a | b \\|", {{" a ", 1}, {" b \\", 5}}},
      {"a \\\\| b", {{"a \\\\| b", 0}}},
      {"| `x|y` |", {{" `x", 1}, {"y` ", 5}}},
      {"|---|:--:|", {{"---", 1}, {":--:", 5}}},
      {"| 索尼 | 铁三角 |\r\n", {{" 索尼 ", 1}, {" 铁三角 ", 6}}},
  };
  for (const auto& c : cases) {
    std::u32string line = u(c.line);
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const Cell& cell : _cells(line)) got.push_back({s8(cell.text), cell.offset});
    EXPECT_EQ(got, c.cells) << c.line;
  }
}

// The scanner's inline white-space test answers exactly as text's, for
// every code point.
TEST(WhiteSpace, SameAsTextHelper) {
  // The bound is one past U+10FFFF, and the assertion stops at the first difference instead of
  // reporting every later one.
  for (char32_t c = 0; c < 0x110000; ++c) ASSERT_EQ(detail::is_ws(c), text::is_space(c)) << static_cast<unsigned>(c);
}

// Cells are cut by hand at pipes without a backslash before them: the same
// cells as cutting at the hits of CELL_PIPE between the outer pipes.
TEST(Cells, SameAsThePipePattern) {
  auto by_pattern = [](std::u32string_view line) {
    std::vector<Cell> out;
    std::u32string_view text = line;
    while (!text.empty() && (text.back() == U'\r' || text.back() == U'\n')) text.remove_suffix(1);
    // Blanks are skipped by moving the bounds, not by cutting the front, so every position stays
    // an index into the line.
    std::size_t start = detail::leading_ws(text), end = detail::rstrip(text).size();
    if (start >= end || text.substr(start, end - start).find(U'|') == std::u32string_view::npos) return out;
    if (text[start] == U'|') ++start;
    // The test against start matters for a lone "|": start is already 1, so the same pipe is not
    // removed twice and one empty cell remains.
    if (end > start && text[end - 1] == U'|') --end;
    std::u32string_view bounded = text.substr(0, end);
    std::size_t begin = start, pos = start;
    while (pos <= bounded.size()) {
      auto h = patterns().CELL_PIPE.search(bounded, pos);
      if (!h) break;
      out.push_back({text.substr(begin, h->start - begin), static_cast<std::int64_t>(begin)});
      begin = pos = h->end;
    }
    out.push_back({text.substr(begin, end - begin), static_cast<std::int64_t>(begin)});
    return out;
  };
  // The pipe is listed twice to make cuts more frequent, and the fixed seed repeats the same lines
  // in every run.
  const char32_t pool[] = {U'|', U'|', U'\\', U' ', U'\u3000', U'a', U'型', U'-', U'\n', U'\r', U'\u00a0'};
  std::mt19937 rng(5);
  for (int k = 0; k < 20000; ++k) {
    std::u32string line(rng() % 10, U' ');
    for (char32_t& c : line) c = pool[rng() % std::size(pool)];
    auto a = _cells(line), b = by_pattern(line);
    // Sizes are asserted first because the loop below indexes both lists by the length of one.
    ASSERT_EQ(a.size(), b.size()) << s8(line);
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].text, b[i].text) << s8(line);
      ASSERT_EQ(a[i].offset, b[i].offset) << s8(line);
    }
  }
}

}  // namespace
}  // namespace tav::positions
