// The candidate-list scanner over answers as assistants write them in
// Markdown: the first choice a reader takes, and names kept without marks,
// medals or label words.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/markdown_answers.h"
#include "analysis/testing/positions_fixture.h"
#include "base/text.h"

namespace tav::positions {
namespace {

using testing::markdown_answers;
using testing::markdown_snapshot;
using testing::spans_hold;

// What no kept name may hold: Markdown marks, pictographs, a label colon at
// its end; nor may it be a label word or a generic word.
::testing::AssertionResult clean_name(const std::string& name) {
  // Stops at the first rule broken, so a failure message gives one reason with the name in quotes,
  // even where several rules are broken.
  auto fail = [&](const char* why) { return ::testing::AssertionFailure() << "\"" << name << "\" " << why; };
  // Decoded first because the ranges below are code points; in UTF-8 a medal is several bytes and
  // no single byte would match.
  std::u32string s = text::decode(name);
  for (char32_t c : s) {
    if (c == U'*' || c == U'`') return fail("holds a mark");
    // The first range takes in ⭐ (U+2B50), the second 🥇 (U+1F947). The variation selector U+FE0F
    // is invisible but stays behind when a keycap such as "1️⃣" is only partly removed. "®"
    // (U+00AE) and "™" (U+2122) lie below the first range, so "Jabra® Speak™ 750" passes this
    // check.
    if ((c >= 0x2190 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFE0F) return fail("holds a pictograph");
  }
  // Underscores and tildes count as marks only when doubled, so that "snake_case" stays a valid
  // name, while one asterisk or backtick is already refused above.
  if (name.find("__") != std::string::npos || name.find("~~") != std::string::npos) return fail("holds a mark");
  if (name.ends_with(":") || name.ends_with("：")) return fail("ends in a colon");
  if (_label_word(std::u32string_view(s))) return fail("is a label word");
  if (!_plausible(std::u32string_view(s))) return fail("is no plausible name");
  return ::testing::AssertionSuccess();
}

// `answer` serves only as the failure message, and the callers pass a label, not the answer's
// text. "raw" is read from every record, the two display fields only where present.
void expect_clean(const Json& records, const std::string& answer) {
  for (const Json& r : records) {
    EXPECT_TRUE(clean_name(r["raw"].get<std::string>())) << answer;
    for (const char* extra : {"display", "brandDisplay"})
      if (r.contains(extra)) {
        EXPECT_TRUE(clean_name(r[extra].get<std::string>())) << answer;
      }
  }
}

TEST(MarkdownAnswers, FirstChoiceAndKeptNames) {
  const Json snap = markdown_snapshot();
  int stated = 0, right = 0;
  for (const auto& a : markdown_answers()) {
    Json view = evaluate(a.body, snap);
    const std::string want = a.want;
    // `want` has two forms: a key starting with "e:" names the expected first choice; anything
    // else is the expected value of "preference" itself.
    if (want.starts_with("e:")) {
      ++stated;
      // The order matters: "choices" is indexed only once the preference is "yes", so an answer
      // without a choice fails here without reading element 0.
      bool ok = view["preference"] == "yes" && view["choices"][0]["key"] == want;
      right += ok;
      EXPECT_TRUE(ok) << a.name << ": " << view["preference"] << " " << view["choices"].dump();
    } else {
      EXPECT_EQ(view["preference"], want) << a.name << ": " << view["choices"].dump();
    }
    // Both branches reach these checks, so an answer that states no choice still has its choices
    // and entries tested.
    EXPECT_TRUE(spans_hold(a.body, view["choices"])) << a.name;
    EXPECT_TRUE(spans_hold(a.body, view["entries"])) << a.name;
    expect_clean(view["choices"], a.name);
    expect_clean(view["entries"], a.name);
    for (const Json& g : view["groups"]) {
      EXPECT_TRUE(spans_hold(a.body, g["entries"])) << a.name;
      expect_clean(g["entries"], a.name);
    }
    for (auto& [key, shown] : view["displayNames"].items()) EXPECT_TRUE(clean_name(shown.get<std::string>())) << a.name;
  }
  // Guards the ratio below: with no stated answers, 0 >= 0 would pass and prove nothing.
  EXPECT_GE(stated, 30);
  // Nine in ten, in whole numbers to avoid rounding: 30 stated answers need 27 right, since 27 *
  // 10 = 270 = 30 * 9.
  EXPECT_GE(right * 10, stated * 9) << right << " of " << stated << " first choices right";
}

// Lists and tables keep their names without the decoration around them.
TEST(MarkdownAnswers, ListNames) {
  auto cat = _catalog(markdown_snapshot());
  struct Case {
    const char* name;
    std::string body;
    // In the expected text, bars part the fields: the scenario comes first and is empty when the
    // list has none, and the names come last, joined by commas. Two scenarios give two groups, as
    // in "通勤|ordered||青岚 Pro X / 居家办公|ordered||北辰 A3".
    const char* want;  // testing::brief of each group, joined by " / "
  } cases[] = {
      {"medals and dashes", "## 推荐型号\n1. 🥇 **青岚 Pro X** —— 降噪最强\n2. 🥈 `北辰 A3` - 性价比\n3. 🥉 远山 M1 ⭐⭐⭐",
       "|ordered|model|青岚 Pro X,北辰 A3,远山 M1"},
      {"label words name the item after them", "## 推荐型号\n- **首选**：青岚 Pro X\n- **备选**：北辰 A3",
       "|ordered|model|青岚 Pro X,北辰 A3"},
      {"bracketed label word and unclosed emphasis", "## 推荐型号\n1. 青岚 Pro X（首选）\n2. 北辰 A3**",
       "|ordered|model|青岚 Pro X,北辰 A3"},
      {"cues before scenario names", "- **通勤**：首选青岚 Pro X\n- **居家办公**：首推 `北辰 A3`",
       "通勤|ordered||青岚 Pro X / 居家办公|ordered||北辰 A3"},
      {"a label word alone names nothing", "## 推荐型号\n- 首选推荐\n- 北辰 A3", "|uncertain|model|北辰 A3"},
      {"table cells", "| 排名 | 品牌 | 型号 |\n|---|---|---|\n| 🥇 | **北辰** | `A5` ⭐ |\n| 🥈 | 远山 | M1 |",
       "|ordered|model|A5,M1"},
      {"long English label words",
       "## Recommended models\n- **Our first choice would be**: Nordvik N7\n- **Your number one choice is**: 北辰 A3",
       "|ordered|model|Nordvik N7,北辰 A3"},
  };
  for (const auto& c : cases) {
    // Calls the grouping step directly, not through evaluate, so a failure here points at list
    // reading and not at the choice of a preference.
    Json groups = _groups(c.body, *cat);
    std::string got;
    for (const Json& g : groups) {
      // The separator goes before every group but the first. With no groups `got` stays empty and
      // fails, as no case expects an empty text.
      got += (got.empty() ? "" : " / ") + testing::brief(g);
      EXPECT_TRUE(spans_hold(c.body, g["entries"])) << c.name;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The pairs matter together: "（首选）" is dropped but "（2024 款）" is kept, and "1. " goes as a list
// number while "3.5mm" keeps its digits. Input of marks alone gives an empty name.
TEST(MarkdownNames, Bare) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"青岚 Pro X**", "青岚 Pro X"},
      {"**北辰 A3", "北辰 A3"},
      {"`北辰 A5`", "北辰 A5"},
      {"~~远山~~", "远山"},
      {"🥇 青岚 Pro X ⭐⭐", "青岚 Pro X"},
      {"1️⃣ 青岚 Pro X", "青岚 Pro X"},
      {"北辰 A3：**", "北辰 A3"},
      {"1. 北辰 A3", "北辰 A3"},
      {"青岚 Pro X（首选）", "青岚 Pro X"},
      {"青岚 Pro X（2024 款）", "青岚 Pro X（2024 款）"},
      {"Nordvik N7 (your number one choice for you is)", "Nordvik N7"},
      {"北辰 A3）", "北辰 A3"},
      {"青岚 **Pro** X", "青岚"},  // an inner mark ends the name: it stays one piece of the answer
      {"青岚 Pro X —", "青岚 Pro X"},
      {"3.5mm 耳机", "3.5mm 耳机"},
      {"Jabra® Speak™ 750", "Jabra® Speak™ 750"},
      {"snake_case", "snake_case"},
      {"**", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_bare(std::string_view(c.in)), c.out) << c.in;
}

// Here the input is a whole item, not just a decorated name: a label before the colon and the
// remark after the name must both go, so "首选推荐：**北辰 A3**，性价比高" leaves "北辰 A3". A label with
// nothing after it yields an empty text, not the label.
TEST(MarkdownNames, Subject) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"**首选**：青岚 Pro X", "青岚 Pro X"},
      {"首选推荐：**北辰 A3**，性价比高", "北辰 A3"},
      {"🥇 **青岚 Pro X** —— 降噪最强", "青岚 Pro X"},
      {"**：远山 M1", "远山 M1"},
      {"**Luna** 适合居家", "Luna"},
      {"首选", ""},
      {"Top pick: Nordvik N7", "Nordvik N7"},
      {"**Our first choice would be**: Nordvik N7", "Nordvik N7"},
      {"Your first choice would be: **北辰 A3**", "北辰 A3"},
  };
  for (const auto& c : cases) EXPECT_EQ(_subject(std::string_view(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace tav::positions
