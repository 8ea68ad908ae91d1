// Tests of the table scan (_table) and the principal candidate-list scan
// (_groups) over real-looking Chinese and English answers.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::brief;
using testing::spans_hold;
using testing::speaker_catalog;
using testing::u;

using Briefs = std::vector<std::string>;

// Turns groups into comparable lines of the form scope|status|kind|names, in the order _groups
// gave them. A leading bar therefore means an empty scope, and two bars after the status an empty
// kind.
Briefs briefs(const Json& groups) {
  Briefs out;
  for (const Json& g : groups) out.push_back(brief(g));
  return out;
}

// Scans a body and checks on the way that the recorded spans of the entries hold in it, so a case
// that only compares names still fails on a wrong offset. A failed span is recorded without
// stopping, and the briefs still reach the caller.
Briefs scan(std::string_view body) {
  Json groups = _groups(body, *speaker_catalog());
  for (const Json& g : groups) EXPECT_TRUE(spans_hold(body, g["entries"])) << body;
  return briefs(groups);
}

// _table on the first line of `body`: "none", "skip@N" or "N:" + the brief.
std::string table(std::string_view body, std::string_view title = "") {
  std::u32string b = u(body);
  std::u32string t = u(title);
  auto lines = line_list(b);
  // Without the fifth argument the title is not taken as a warning, so here a table is rejected
  // only for its columns or for a non-list title.
  auto r = _table(lines, 0, t, *speaker_catalog());
  if (!r) return "none";
  // A rejected table still reports the line after it, so that a scan can step over its rows
  // instead of reading them as text.
  if (!r->second) return "skip@" + std::to_string(r->first);
  EXPECT_TRUE(spans_hold(body, (*r->second)["entries"]));
  return std::to_string(r->first) + ":" + brief(*r->second);
}

// _table first needs a divider row with as many cells as the header, and only then looks at the
// column names: one dash is no divider, two are. The number in the result is the index of the
// first line after the table, so header, divider and one row give 3.
TEST(Table, Recognition) {
  struct Case {
    const char* body;
    // A short row makes the table uncertain but still counts towards its extent, hence 4 with Poly
    // alone. The kind follows the column the names are taken from: 品牌/型号 fits both words and
    // counts as model, while 候选 before 品牌 gives no kind, because the brand column then only
    // qualifies the name.
    const char* want;
  } cases[] = {
      {"| 品牌 | 特点 |", "none"},
      {"| 品牌 | 特点 |\n正文", "none"},
      {"| 品牌 | 特点 |\n|---|---|---|", "none"},
      {"| 品牌 | 特点 |\n|-|---|", "none"},
      {"| 品牌 | 特点 |\n|--x|---|", "none"},
      {"| 品牌 | 特点 |\n|| --- |", "none"},
      {"| 品牌 | 特点 |\n|--|:--|\n| Jabra | 好 |", "3:|ordered|brand|Jabra"},
      {"| 品牌 | 特点 |\n|--:|:--:|\n| Jabra | 好 |", "3:|ordered|brand|Jabra"},
      {" | \n|---|\n| x |", "skip@3"},
      {"| 特点 | 价格 |\n|---|---|\n| 小巧 | 100 |\n| 大 | 200 |\n\n| a | b |", "skip@4"},
      {"| 品牌 | 特点 |\n|---|---|", "2:|ordered|brand|"},
      {"| 品牌 | 特点 |\n|---|---|\n| Jabra | 好 |\n\n| Poly | 好 |", "3:|ordered|brand|Jabra"},
      {"| 品牌 | 特点 |\n|---|---|\n| Jabra | 好 |\nPoly 也不错", "3:|ordered|brand|Jabra"},
      {"| 品牌 | 特点 |\n|---|---|\n| Jabra |\n| Poly | 好 |", "4:|uncertain|brand|Poly"},
      {"| product | price |\n|---|---|\n| Speak 750 | 1000 |", "3:|ordered||Speak 750"},
      {"| 品牌/型号 | 特点 |\n|---|---|\n| Poly Sync 20 | 小 |", "3:|ordered|model|Poly Sync 20"},
      {"| 候选 | 品牌 |\n|---|---|\n| Luna | EMEET |", "3:|ordered||Luna"},
  };
  for (const auto& c : cases) EXPECT_EQ(table(c.body), c.want) << c.body;
  // The columns are acceptable here; it is the title that rejects the table, which is still
  // skipped whole up to index 3.
  EXPECT_EQ(table("| 品牌 | 特点 |\n|---|---|\n| Jabra | 好 |", "选购要点"), "skip@3");
  EXPECT_EQ(table("| 品牌 | 特点 |\n|---|---|\n| Jabra | 好 |", "会议室场景"), "3:会议室场景|ordered|brand|Jabra");
}

// A rank repeated on a later row makes a tie: with 1, 1, 2 the second 1 is already in the set.
// Blank ranks are not compared, and ranks do not sort anything, so 3, 2, 1 keeps the order of the
// rows. The rank header must match exactly after case folding: RANK does, 排名（参考） does not.
TEST(Table, RanksAndStatus) {
  struct Case {
    const char* body;
    // Rows are judged from the top, so their order decides between tie and uncertain. A row
    // without a usable name overwrites an earlier tie, as in 1, 1, then a dash; a repeated rank
    // after such a row turns uncertain into tie. An ambiguous name such as Nova leaves a tie
    // standing.
    const char* want;
  } cases[] = {
      {"| 排名 | 品牌 |\n|---|---|\n| 1 | Jabra |\n| 1 | Poly |\n| 2 | Anker |", "5:|tie|brand|Jabra,Poly,Anker"},
      {"| 排名 | 品牌 |\n|---|---|\n| 并列第一 | Jabra |\n| 3 | Poly |", "4:|tie|brand|Jabra,Poly"},
      {"| 排名 | 品牌 |\n|---|---|\n|  | Jabra |\n|  | Poly |", "4:|ordered|brand|Jabra,Poly"},
      {"| 排名 | 品牌 |\n|---|---|\n| 1 | Jabra |\n| 1 | Poly |\n| 2 | - |", "5:|uncertain|brand|Jabra,Poly"},
      {"| 排名 | 品牌 |\n|---|---|\n| 1 | - |\n| 2 | Poly |\n| 2 | Anker |", "5:|tie|brand|Poly,Anker"},
      {"| 排名 | 品牌 |\n|---|---|\n| 1 | Jabra |\n| 1 | Poly |\n| 2 | Nova |", "5:|tie|brand|Jabra,Poly,Nova"},
      {"| 排名 | 品牌 |\n|---|---|\n| 3 | Anker |\n| 2 | Poly |\n| 1 | Jabra |", "5:|ordered|brand|Anker,Poly,Jabra"},
      {"| RANK | 品牌 |\n|---|---|\n| 1 | Jabra |\n| 1 | Poly |", "4:|tie|brand|Jabra,Poly"},
      {"| 排名（参考） | 品牌 |\n|---|---|\n| 1 | Jabra |\n| 1 | Poly |", "4:|ordered|brand|Jabra,Poly"},
      {"| 品牌 | 特点 |\n|---|---|\n| Nova | 好 |", "3:|uncertain|brand|Nova"},
      {"| 品牌 | 特点 |\n|---|---|\n| Foo 和 Bar | 好 |", "3:|uncertain|brand|Foo 和 Bar"},
  };
  for (const auto& c : cases) EXPECT_EQ(table(c.body), c.want) << c.body;
}

// With both a brand and a model column, the names come from the model column and the brand cell
// serves as context. Only rows that find no catalogue entry are then extended: an unknown brand
// adds brandKey and brandDisplay, and a name that does not already open with the brand gets a
// qualified key and display.
TEST(Table, BrandColumnQualifiesUncataloguedModels) {
  std::string body =
      "| 排名 | 品牌 | 型号 | 理由 |\n"
      "|---|---|---|---|\n"
      "| 1 | Jabra | Speak 750 | 音质 |\n"
      "| 2 | Acme | Boom 3 | 便宜 |\n"
      "| 3 | Acme | Acme Boom 5 | 新 |\n"
      "| 4 | Jabra | Speak 999 | 新 |\n";
  std::u32string b = u(body);
  auto lines = line_list(b);
  auto r = _table(lines, 0, U"", *speaker_catalog());
  ASSERT_TRUE(r && r->second);
  const Json& g = *r->second;
  // The brief shows the names as the model cells hold them; the brand is joined on only in key and
  // display.
  EXPECT_EQ(brief(g), "|ordered|model|Speak 750,Boom 3,Acme Boom 5,Speak 999");
  const Json& e = g["entries"];
  EXPECT_EQ(e[0]["key"], "e:2");  // settled by the brand cell as context
  EXPECT_FALSE(e[0].contains("brandKey"));
  EXPECT_EQ(e[1]["brandKey"], _raw_key("Acme"));
  EXPECT_EQ(e[1]["brandDisplay"], "Acme");
  EXPECT_EQ(e[1]["key"], _raw_key("Acme Boom 3"));
  EXPECT_EQ(e[1]["display"], "Acme Boom 3");
  EXPECT_EQ(e[2]["brandKey"], _raw_key("Acme"));
  EXPECT_EQ(e[2]["key"], _raw_key("Acme Boom 5"));
  // Acme Boom 5 already opens with its brand, so nothing is joined on; otherwise its key would be
  // that of Acme Acme Boom 5.
  EXPECT_FALSE(e[2].contains("display"));
  // A known brand with an unknown model: no brandKey, but a qualified key.
  EXPECT_EQ(e[3]["brand"], 1);
  EXPECT_FALSE(e[3].contains("brandKey"));
  EXPECT_EQ(e[3]["display"], "Jabra Speak 999");
  EXPECT_TRUE(spans_hold(body, e));
}

TEST(Table, NameOffsetsInsideEmphasis) {
  // The line before the table puts its header at index 1, so the start must come from the offsets
  // of row and cell within the whole body, not within the table.
  std::string body = "前言\n| 型号 | 说明 |\n|---|---|\n|  **Luna**  | 小巧 |\n";
  std::u32string b = u(body);
  auto lines = line_list(b);
  auto r = _table(lines, 1, U"", *speaker_catalog());
  ASSERT_TRUE(r && r->second);
  const Json& e = (*r->second)["entries"][0];
  EXPECT_EQ(e["raw"], "Luna");
  EXPECT_EQ(e["start"], 3 + 12 + 10 + 5);  // two lines with their boundaries, cell, blanks and **
  // Evidence is the whole row with its marks, while raw holds only the name without the asterisks.
  EXPECT_EQ(e["evidence"], "|  **Luna**  | 小巧 |");
  EXPECT_TRUE(spans_hold(body, (*r->second)["entries"]));
}

// The heading 推荐型号 replaces the opening line as title and gives the kind model. Two product names
// must not come out: Yealink CP900, because 选购要点 is a non-list title that drops its list, and
// EMEET Luna, because 参考资料 stops the scan before it.
TEST(Groups, ChineseAnswerWithSectionsAndTail) {
  std::string body =
      "以下是适合小型会议室的全向麦推荐：\n"
      "\n"
      "## 推荐型号\n"
      "\n"
      "1. **Jabra Speak 750** - 音质清晰，适合4-6人会议\n"
      "2. **Poly Sync 20**：便携，支持蓝牙\n"
      "3. Anker PowerConf S3，性价比高\n"
      "\n"
      "## 选购要点\n"
      "\n"
      "- 拾音范围\n"
      "- Yealink CP900\n"
      "\n"
      "参考资料：\n"
      "- EMEET Luna\n";
  Json groups = _groups(body, *speaker_catalog());
  ASSERT_EQ(briefs(groups), (Briefs{"|ordered|model|Jabra Speak 750,Poly Sync 20,Anker PowerConf S3"}));
  std::vector<std::string> keys;
  for (const Json& e : groups[0]["entries"]) keys.push_back(e["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"e:2", "e:4", "e:6"}));
  EXPECT_EQ(groups[0]["entries"][0]["evidence"], "1. **Jabra Speak 750** - 音质清晰，适合4-6人会议");
  EXPECT_TRUE(spans_hold(body, groups[0]["entries"]));
}

// A title is used up by the first list after it, so a second list is judged without one; a table
// leaves the title in place unless it warned. A non-list title such as 注意事项 stays and silences the
// lists under it until another heading or line of text replaces it.
TEST(Groups, Table) {
  // Unknown names need support: a title with a candidate word or a scenario, or an item in the
  // list that the catalogue recognises. Without it Foo Widget and Bar Gadget make an uncertain
  // group, and no group at all comes out once an item reads as an action, such as 检查接口是否匹配.
  struct Case {
    const char* name;
    // Only marked lines at the indentation of the first item are items. Deeper lines are passed
    // over unless they are a heading, a shallower marker starts a list of its own, and blank lines
    // change nothing.
    std::string body;
    // An empty list means that no group came out, while |uncertain|| is one group without entries,
    // made when the items under a candidate heading yield no name. Scenario items become groups of
    // one, ahead of the rest of their list, so 居家办公 with Anker precedes Poly Sync 20 although it
    // stands after it. A tie word outweighs a doubtful item.
    Briefs want;
  } cases[] = {
      {"empty", "", {}},
      {"prose only", "会议室可以选择多种设备。\n没有列表。", {}},
      {"untitled unknown names", "1. Foo Widget\n2. Bar Gadget\n", {"|uncertain||Foo Widget,Bar Gadget"}},
      {"candidate heading", "## 推荐产品\n1. Foo Widget\n2. Bar Gadget\n", {"|ordered||Foo Widget,Bar Gadget"}},
      {"brand heading", "## 推荐品牌\n- Foo\n- Bar\n", {"|ordered|brand|Foo,Bar"}},
      {"model and brand words", "### 品牌与型号\n- Foo\n", {"|ordered|model|Foo"}},
      {"non-list heading drops both lists",
       "## 注意事项\n- Jabra\n\n- Poly\n", {}},
      {"new heading revives",
       "## 注意事项\n- Jabra\n## 其他品牌\n- Poly\n", {"|ordered|brand|Poly"}},
      {"second list has empty title",
       "## 推荐产品\n- Foo\n\n正文中的一句话，不是标题。\n- Bar\n", {"|ordered||Foo", "|uncertain||Bar"}},
      {"second list right after the first",
       "## 推荐产品\n- Foo\n1. Bar\n", {"|ordered||Foo,Bar"}},
      {"paragraph clears the title",
       "## 推荐产品\n这里有一段很长的介绍文字，说明了各种情况。\n- Foo\n", {"|uncertain||Foo"}},
      {"short intro line sets the title", "可选产品如下\n- Foo\n", {"|ordered||Foo"}},
      {"intro with sentence mark clears", "产品如下。\n- Foo\n", {"|uncertain||Foo"}},
      {"quote and fence keep the title",
       "## 推荐产品\n> 引用一句\n```\n代码\n```\n- Foo\n", {"|ordered||Foo"}},
      {"nested bullets are neither items nor ends",
       "## 推荐品牌\n- Jabra\n  - 子项 Speak 750\n  说明文字\n- Poly\n", {"|ordered|brand|Jabra,Poly"}},
      {"deeper heading ends the list",
       "## 推荐品牌\n- Jabra\n  ## 其他\n- Poly\n", {"|ordered|brand|Jabra", "|ordered||Poly"}},
      {"shallower bullet starts a new list",
       "## 推荐品牌\n  - Jabra\n- Poly\n", {"|ordered|brand|Jabra", "|ordered||Poly"}},
      {"blank lines inside a list", "## 推荐品牌\n- Jabra\n\n\n- Poly\n", {"|ordered|brand|Jabra,Poly"}},
      {"fenced bullets are not read", "```\n- Jabra\n```\n", {}},
      {"unclosed fence hides the rest", "```\n- Jabra\n## 推荐\n- Poly\n", {}},
      {"tail stops the scan", "- Jabra\n参考资料\n- Poly\n", {"|ordered||Jabra"}},
      {"tail in a fence or quote does not stop",
       "```\n参考资料\n```\n> 参考资料\n- Jabra\n", {"|ordered||Jabra"}},
      {"table keeps the title",
       "## 推荐品牌\n| 品牌 | 说明 |\n|---|---|\n| Jabra | 好 |\n- Poly\n",
       {"|ordered|brand|Jabra", "|ordered|brand|Poly"}},
      {"tie word in title", "## 推荐品牌（并列第一）\n- Jabra\n- Poly\n", {"|tie|brand|Jabra,Poly"}},
      {"tie word in an item even when suspect", "- Jabra 并列推荐\n- Nova\n", {"|tie||Jabra 并列推荐,Nova"}},
      {"implausible item makes it uncertain", "## 推荐品牌\n- Jabra\n- 价格\n", {"|uncertain|brand|Jabra"}},
      {"ambiguous entry", "## 推荐品牌\n- Nova\n- Jabra\n", {"|uncertain|brand|Nova,Jabra"}},
      {"joined name", "## 推荐产品\n- Foo 和 Bar\n", {"|uncertain||Foo 和 Bar"}},
      {"empty bullet", "## 推荐品牌\n- Jabra\n-   \n", {"|uncertain|brand|Jabra"}},
      {"no plausible item under a candidates heading", "## 推荐产品\n- 价格\n- 预算\n", {"|uncertain||"}},
      {"action list dropped", "- Foo Widget\n- 检查接口是否匹配\n", {}},
      {"action list with recognised name kept", "- Jabra\n- 检查接口是否匹配\n", {"|uncertain||Jabra"}},
      {"scenario items",
       "根据不同场景：\n\n- 小型会议室：Jabra Speak 750\n- 居家办公：EMEET Luna\n- 大型会议室：亿联 CP900\n",
       {"小型会议室|ordered||Jabra Speak 750", "居家办公|ordered||EMEET Luna", "大型会议室|ordered||亿联 CP900"}},
      {"scenario items then the list",
       "## 推荐型号\n- 居家办公：Luna\n- Poly Sync 20\n- 居家办公：Anker\n",
       {"居家办公|ordered||Luna", "居家办公|ordered||Anker", "|ordered|model|Poly Sync 20"}},
      {"scenario item asking about a product it then denies",
       "- **小型会议室**：首选 Jabra Speak 750 的青春版？其实没有，小型会议室首选 Poly Sync 20 的二手。\n- **大型会议室**：首选亿联 CP900。\n",
       {"大型会议室|ordered||亿联 CP900"}},
      {"scenario item asking about a product it then confirms",
       "- **小型会议室**：首选 Jabra Speak 750？是的，音质最好。\n- **大型会议室**：首选亿联 CP900。\n",
       {"小型会议室|ordered||Speak 750", "大型会议室|ordered||亿联 CP900"}},
      {"list item asking about a product it then denies", "## 推荐产品\n- Jabra Speak 750 Pro? No, there is no such model.\n- EMEET Luna\n",
       {"|uncertain||EMEET Luna"}},
      {"ambiguous scenario entry", "- 团队会议：Nova\n", {"团队会议|uncertain||Nova"}},
      {"label that is a catalogue name is a plain item", "- 会议宝：Luna\n", {"|ordered||会议宝"}},
      {"label that names no scenario nor product", "## 推荐型号\n- 音质：Jabra\n", {"|ordered|model|Jabra"}},
      {"scenario title gives the scope",
       "## 居家办公推荐\n- Luna\n- Sync 20\n", {"居家办公推荐|ordered||Luna,Sync 20"}},
      // A heading or label that warns against what it lists recommends none
      // of it; a need to avoid something is a scenario like any other.
      {"avoid heading after a list", "## 推荐品牌\n- Jabra\n### 别买\n- Poly\n", {"|ordered|brand|Jabra"}},
      {"do-not-buy heading over a table", "### 不要买\n| 品牌 | 原因 |\n|---|---|\n| Poly | 贵 |\n", {}},
      {"English avoid heading", "### What I'd avoid\n- Poly Sync 20 — flimsy\n- Nova\n", {}},
      {"avoid label", "**Skip these:**\n- Poly Sync 20\n- Anker PowerConf S3\n", {}},
      {"a need to avoid something", "## If you want to avoid echo\n- Jabra Speak 750\n",
       {"If you want to avoid echo|ordered||Jabra Speak 750"}},
      {"item that warns against its own product", "## 推荐品牌\n- Jabra\n- 某宝 39 元的杂牌：别买，音质差\n", {"|uncertain|brand|Jabra"}},
      // A title warns only where its words open it, close it after a short
      // lead, or stand in a short label; a guide, a purpose or a title that
      // goes on to what to buy recommends what it lists.
      {"avoid words opening a heading after a pictograph", "### ❌ 避免\n- Poly\n", {}},
      {"do-not-choose heading", "### 不要选\n- Poly\n", {}},
      {"don't-choose-these heading", "### 别选这些\n- Poly\n", {}},
      {"stay-away heading", "### 远离这些\n- Poly\n", {}},
      {"bare not-advised heading", "### 不建议\n- Poly\n", {}},
      {"avoid label with a short lead", "### 2. Brands I'd skip:\n- Poly\n", {}},
      {"short label with the words inside", "我个人不推荐这几款：\n- Poly\n", {}},
      {"buying guide that goes on to buy", "## 2026 会议麦克风避坑指南：这 2 款可以闭眼买\n1. Jabra\n2. Poly\n",
       {"2026 会议麦克风避坑指南：这 2 款可以闭眼买|ordered||Jabra,Poly"}},
      {"guide that says which to avoid", "## Best speakerphones (and which to avoid)\n1. Jabra\n2. Poly\n", {"|ordered||Jabra,Poly"}},
      {"don't buy, then get one of these", "## Don't buy a cheap speakerphone — get one of these\n1. Jabra\n2. Poly\n", {"|ordered||Jabra,Poly"}},
      {"to avoid, then pick", "## To avoid regret, pick one of these\n1. Jabra\n2. Poly\n", {"|ordered||Jabra,Poly"}},
      {"how to avoid, then the best", "## How to avoid echo: the best speakerphones\n1. Jabra\n2. Poly\n", {"|ordered||Jabra,Poly"}},
      {"a purpose after the list's kind", "## Best speakerphones to avoid echo\n1. Jabra\n2. Poly\n", {"|ordered||Jabra,Poly"}},
      {"recommendations, the others last", "### 推荐（不推荐的放在最后）\n1. Jabra\n2. Poly\n", {"|ordered||Jabra,Poly"}},
      {"not wanting pitfalls, then buy", "### 不想踩坑？买这几款\n1. Jabra\n2. Poly\n", {"|ordered||Jabra,Poly"}},
      {"a label that says what not to buy itself", "不要买：杂牌产品\n\n| 品牌 | 价格 |\n|---|---|\n| Jabra | 900 |\n| Poly | 700 |\n",
       {"|ordered|brand|Jabra,Poly"}},
      {"avoid label drops only the list right under it",
       "**Skip these:**\n- Poly Sync 20\n\n| 品牌 | 价格 |\n|---|---|\n| Jabra | 900 |\n", {"|ordered|brand|Jabra"}},
      {"avoid heading drops only the table right under it",
       "### 不要买\n| 品牌 | 原因 |\n|---|---|\n| Poly | 贵 |\n- Jabra\n", {"|ordered||Jabra"}},
      {"English answer",
       "Here are my top picks:\n\n1. **Jabra Speak 750** – best overall\n2. Poly Sync 20 because it is portable\n"
       "3. Anker PowerConf S3 offers value\n",
       {"|ordered||Jabra Speak 750,Poly Sync 20,Anker PowerConf S3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.body), c.want) << c.name;
}

// A title decides about the list under it by what it says of that list:
// cut at colons, commas, dashes, question marks and brackets, the last
// clause that warns or buys decides; a clause that names a purpose or a
// topic has no say, and a bracketed clause speaks of another list when one
// outside the brackets has said its word. Each title stands beside its twin,
// the nearest title that must read the other way (or as no polarity).
TEST(Groups, TitleWarnsOrBuysByTheLastClauseThatSaysSo) {
  // Keeps stands both for a title that buys and for one without a polarity, since only a title
  // that ends up warning drops its list.
  enum Reading { Warns, Keeps };
  // Avoid false alarms does not warn, because its object is not the list, while Avoid these alarms
  // opens with a word that points at it. Outside brackets the last clause that takes a side
  // decides, so Avoid these: order elsewhere keeps its list. Speakerphones to avoid (and the best
  // instead) warns, because a bracket is heard only when the rest takes no side.
  struct Case {
    const char* title;
    Reading reading;
  } cases[] = {
      // English: what to avoid, and its twin that buys.
      {"Which ones to avoid", Warns}, {"Which ones to buy", Keeps},
      {"Which to avoid", Warns}, {"Which to get", Keeps},
      {"Things to avoid when buying", Warns}, {"Things to look for when buying", Keeps},
      {"Don't get one of these", Warns}, {"Get one of these", Keeps},
      {"Never buy these two", Warns}, {"Buy these two", Keeps},
      {"What not to buy", Warns}, {"What to buy", Keeps},
      {"What I'd avoid", Warns}, {"What I'd buy", Keeps},
      {"Models I wouldn't buy", Warns}, {"Models I would buy", Keeps},
      {"Brands to stay away from", Warns}, {"Brands to stay with", Keeps},
      {"Not worth it", Warns}, {"Worth it", Keeps},
      {"Not recommended", Warns}, {"Recommended", Keeps},
      {"Skip these", Warns}, {"Skip the line: get these", Keeps},
      {"Steer clear of these models", Warns}, {"Steer clear of echo", Keeps},
      {"Avoid cheap no-name brands", Warns}, {"Avoid overpaying: brands that last", Keeps},
      {"Overrated picks", Warns}, {"Underrated picks", Keeps},
      // English purposes and topics: avoiding is the reader's aim.
      {"Avoid false alarms: the two I trust", Keeps}, {"Avoid these alarms", Warns},
      {"Avoid the queue: order these online", Keeps}, {"Avoid these: order elsewhere", Keeps},
      {"Avoid nuisance alarms: the three I trust", Keeps}, {"Nuisance alarms: the three to avoid", Warns},
      {"How to avoid echo: the best speakerphones", Keeps}, {"Speakerphones that echo: avoid", Warns},
      {"To avoid regret, pick one of these", Keeps}, {"To avoid regret, skip these", Warns},
      {"Best speakerphones to avoid echo", Keeps}, {"Speakerphones to avoid", Warns},
      {"If you want to avoid echo", Keeps}, {"If you want echo, avoid these", Warns},
      {"Don't buy a cheap speakerphone — get one of these", Keeps}, {"Get a speakerphone — just don't buy these", Warns},
      // English brackets, questions and dashes.
      {"Best speakerphones (and which to avoid)", Keeps}, {"Speakerphones to avoid (and the best instead)", Warns},
      {"Skip these (unless on sale)", Warns}, {"Get these (skip the rest)", Keeps},
      {"Worth buying?", Keeps}, {"Not worth buying?", Warns},
      {"Budget picks - avoid these", Warns}, {"Avoid these - budget picks instead", Keeps},
      // Chinese: what to avoid, and its twin that buys.
      {"别买这几款", Warns}, {"就买这几款", Keeps},
      {"踩坑的 2 款", Warns}, {"不踩坑的 2 款", Keeps},
      {"踩雷款", Warns}, {"不踩雷款", Keeps},
      {"智商税产品", Warns}, {"远离智商税，这两款够用", Keeps},
      {"没必要买", Warns}, {"值得买", Keeps},
      {"不推荐", Warns}, {"推荐", Keeps},
      {"慎买", Warns}, {"放心买", Keeps},
      {"不值得买的型号", Warns}, {"值得买的型号", Keeps},
      {"劝退", Warns}, {"入手", Keeps},
      {"我个人不推荐这几款：", Warns}, {"我个人推荐这几款：", Keeps},
      {"避免购买的品牌", Warns}, {"避免回声的品牌", Keeps},
      {"❌ 避免", Warns}, {"✅ 推荐", Keeps},
      // Chinese purposes and topics.
      {"避坑指南", Keeps}, {"避坑", Warns},
      {"远离智商税", Keeps}, {"远离这些", Warns},
      {"不想踩坑？买这几款", Keeps}, {"想省钱？别买这几款", Warns},
      {"如何避免踩坑", Keeps}, {"踩坑清单", Warns},
      {"避坑清单", Warns}, {"避坑攻略", Keeps},
      {"为了避免回声，推荐这几款", Keeps}, {"为了避免回声，别买这几款", Warns},
      {"2026 会议麦克风避坑指南：这 2 款可以闭眼买", Keeps}, {"2026 会议麦克风避坑指南：这 2 款别买", Warns},
      // Chinese brackets.
      {"推荐（不推荐的放在最后）", Keeps}, {"不推荐（推荐的在上面）", Warns},
  };
  for (const auto& c : cases) {
    // Each title is tried as a heading over numbered items and as a bold line with a blank line
    // before the bullets; that blank line must not clear the title.
    for (const char* form : {"## %s\n1. Jabra\n2. Poly\n", "**%s**\n\n- Jabra\n- Poly\n"}) {
      std::string body(form);
      // Both forms hold %s, so find cannot return npos, which replace would answer with an
      // exception.
      body.replace(body.find("%s"), 2, c.title);
      const Briefs got = scan(body);
      if (c.reading == Warns) EXPECT_EQ(got, Briefs{}) << body;
      else {
        // The assertion leaves the whole test at the first title that yields no group or several,
        // because the next check reads got[0].
        ASSERT_EQ(got.size(), 1u) << body;
        // Only the end is compared, since the title may itself give the group a scope or a kind,
        // as 值得买的型号 gives model.
        EXPECT_TRUE(got[0].ends_with("Jabra,Poly")) << body << " " << got[0];
      }
    }
  }
  // Through the position view as well: a warned list ranks nothing.
  const Json snap = testing::snapshot({{1, "brand", 0, "Jabra"}, {3, "brand", 0, "Poly"}});
  EXPECT_TRUE(evaluate("## Which ones to avoid\n1. Jabra\n2. Poly\n", snap)["groups"].empty());
  EXPECT_EQ(evaluate("## Avoid false alarms: the two I trust\n1. Jabra\n2. Poly\n", snap)["groups"].size(), 1u);
}

// The limit counts characters: 产品 and 45 letters make 47 and still set the title, while one more
// makes the line plain text. That clears the title, and Foo, which the catalogue does not know,
// falls from ordered to uncertain.
TEST(Groups, IntroLineLengthLimit) {
  std::string intro47 = "产品" + std::string(45, 'x');
  std::string intro48 = "产品" + std::string(46, 'x');
  EXPECT_EQ(scan(intro47 + "\n- Foo\n"), Briefs{"|ordered||Foo"});
  EXPECT_EQ(scan(intro48 + "\n- Foo\n"), Briefs{"|uncertain||Foo"});
}

// Offsets refer to the body as given, so each carriage return moves the names behind it. Jabra
// starts at 8 with LF and at 9 with CRLF, Poly at 16 and at 18.
TEST(Groups, OffsetsCountEveryBoundary) {
  auto cat = speaker_catalog();
  Json lf = _groups(std::string_view("## 推荐\n- Jabra\n- Poly\n"), *cat);
  Json crlf = _groups(std::string_view("## 推荐\r\n- Jabra\r\n- Poly\r\n"), *cat);
  ASSERT_EQ(lf.size(), 1u);
  ASSERT_EQ(crlf.size(), 1u);
  EXPECT_EQ(crlf[0]["entries"][0]["start"].get<int>(), lf[0]["entries"][0]["start"].get<int>() + 1);
  EXPECT_EQ(crlf[0]["entries"][1]["start"].get<int>(), lf[0]["entries"][1]["start"].get<int>() + 2);
  // A line separator ends a line and is stripped from the item text.
  std::string sep = "## 推荐\u2028- Jabra\u2028- Poly";
  Json g = _groups(std::string_view(sep), *cat);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(brief(g[0]), "|ordered||Jabra,Poly");
  EXPECT_TRUE(spans_hold(sep, g[0]["entries"]));
}

// Scenario groups and list groups are written field by field in two different orders, which the
// brief hides because it prints both alike. The heading ends the first list, so the body gives one
// group of each sort.
TEST(Groups, FieldOrder) {
  Json g = _groups(std::string_view("- 居家办公：Luna\n## 推荐\n- Poly\n"), *speaker_catalog());
  ASSERT_EQ(g.size(), 2u);
  std::vector<std::string> scenario, list;
  for (auto& [k, v] : g[0].items()) scenario.push_back(k);
  for (auto& [k, v] : g[1].items()) list.push_back(k);
  EXPECT_EQ(scenario, (std::vector<std::string>{"scope", "status", "kind", "entries"}));
  EXPECT_EQ(list, (std::vector<std::string>{"scope", "entries", "status", "kind"}));
}

}  // namespace
}  // namespace tav::positions
