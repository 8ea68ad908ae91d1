// The reader takes for a name only what reads as a product: the shape
// grammar as a table of accepted and refused names, then the ways answers
// wrap a name in other words, marks and labels, in Chinese and English.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::catalog;

TEST(NameShape, AcceptedAndRefused) {
  struct Case {
    const char* name;
    bool shaped;
  } cases[] = {
      // brand words, model codes and numbers
      {"Nordvik N7", true},
      {"WH-1000XM5", true},
      {"RTX 4070 Ti SUPER", true},
      {"4070 SUPER", true},
      {"iPhone 15", true},
      {"ASICS Novablast 4", true},
      {"Notion", true},
      {"monday.com", true},
      {"Disney+", true},
      {"Fidelity ZERO Total Market Index Fund", true},
      // a Chinese brand or series word that opens the name or is written
      // onto the token before it
      {"小米14", true},
      {"北辰 A3", true},
      {"华为 Mate 60 Pro", true},
      {"Redmi K70至尊版", true},
      {"佳能 EOS R6 Mark II", true},
      {"Pixel 8a", true},
      {"RAID 5", true},  // a brand word and a number: the shape cannot tell
      // words of a sentence, phrases and categories
      {"s", false},
      {"the best", false},
      {"Best overall", false},
      {"a total-market index fund", false},
      {"于日常小额消费", false},
      {"国产独立袋装弹簧床垫", false},  // longer than a written-out name
      // Chinese characters alone are a name; a category among them is told
      // by its place ("首选宽基指数基金，比如 X"), not by its shape
      {"宽基指数基金", true},
      {"会议宝", true},
      {"阿里云盘", true},
      {"明前特级狮峰龙井", true},
      {"甲", true},
      {"2024", false},
      {"吸力 7000Pa", false},  // a measure anchors no name
      {"水箱 2.2L", false},
      {"4K", false},
      {"其实是 Nordvik N7", false},
      {"佳能的 EOS R6", false},
      {"Nordvik N7 莫属", false},
      {"CADR 400 以上的机型", false},
      {"Nordvik N7 或以上", false},
      // marks and labels inside
      {"Nordvik N7【3†source】", false},
      {"N7<", false},
      {"b>（14 套", false},
      {"TOP 1 · RTX 4070", false},
      {"Editor's Choice: ASICS Novablast 4", false},
      {"Nordvik/N7", false},
      // bounds
      {"", false},
      {"A1 B2 C3 D4 E5 F6 G7 H8 I9", false},
      {"Abcdefghij Abcdefghij Abcdefghij Abcdefghij Abcdefg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(_shaped(std::string_view(c.name)), c.shaped) << c.name;
}

std::shared_ptr<const Catalog> shoe_catalog() {
  return catalog({
      {1, "brand", 0, "佳能", {"Canon"}},
      {2, "model", 1, "EOS R5"},
      {3, "brand", 0, "Nordvik"},
      {4, "model", 3, "N7"},
      {5, "brand", 0, "ASICS"},
      {6, "brand", 0, "亿联"},
      {7, "model", 6, "CP900"},
  });
}

// The judgement, then the names chosen: "yes Nordvik N7".
std::string chosen(const std::string& body) {
  auto [verdict, found] = _preference(body, *shoe_catalog());
  std::string out = verdict;
  for (const Json& e : found) out += " " + e["raw"].get<std::string>() + "=" + e["key"].get<std::string>();
  return out;
}

TEST(NameReader, FirstChoiceIsANameOrNone) {
  struct Case {
    const char* what;
    const char* body;
    const char* want;
  } cases[] = {
      // A cue inside a longer word is no cue.
      {"en cue running on in a heading", "## Our top picks for a first marathon\n\nASICS Novablast 4 is light.", "none"},
      {"en cue running on before a list", "Here are my top picks:\n\n1. Nordvik N7\n2. EOS R5", "none"},
      {"en plural cue in a sentence", "These are among the best choices for beginners.", "none"},
      {"zh cue inside a word", "额度优先用于日常小额消费。", "none"},
      {"zh cue inside a verb", "这家品牌首推出的是黑色版本。", "none"},
      // Words between the cue and the name are no part of it.
      {"zh copula lead", "首选其实是 Nordvik N7。", "yes Nordvik N7=e:4"},
      {"zh frame around the name", "首选非 Nordvik N7 莫属。", "yes Nordvik N7=e:4"},
      {"zh frame around an uncatalogued name", "首选非 Qinglan Q5 莫属。", "yes Qinglan Q5=x:qinglan q5"},
      {"en modal lead", "My top pick would have to be the Nordvik N7.", "yes Nordvik N7=e:4"},
      {"en modal lead, uncatalogued", "My top pick would have to be the Qinglan Q5.", "yes Qinglan Q5=x:qinglan q5"},
      {"zh rank lead", "首推排名第一的 Nordvik N7。", "yes Nordvik N7=e:4"},
      {"zh possessive before an uncatalogued model", "首选佳能的 EOS R6 Mark II。", "yes EOS R6 Mark II=x:eos r6 mark ii"},
      {"zh possessive before a catalogued model", "首选亿联的 CP900。", "yes CP900=e:7"},
      {"zh rank label item with a cue", "- **TOP 2 · Qinglan Q5** — 性价比首选", "yes Qinglan Q5=x:qinglan q5"},
      {"zh or above", "N 卡首选 4070 SUPER 或以上。", "yes 4070 SUPER=x:4070 super"},
      {"en or better", "My top pick is the Qinglan Q5 or better.", "yes Qinglan Q5=x:qinglan q5"},
      {"zh possessive of a house", "首选 Nordvik 家的 N7。", "yes N7=e:4"},
      {"zh criterion after a model code", "优先考虑 CADR 400 以上的机型。", "uncertain"},
      // Negations, hedges and open choices.
      {"zh negation after the cue", "首选绝对不是 Nordvik N7——它的车机还在修 bug。", "none"},
      {"en negation after the cue", "My top pick is definitely not the EOS R5.", "none"},
      {"zh hedge after the cue", "首选可能是 Nordvik N7。", "uncertain"},
      {"en hedge after the cue", "My top pick might be the EOS R5.", "uncertain"},
      {"zh open choice", "至于首选 Nordvik N7 还是 EOS R5，要看预算。", "uncertain"},
      {"en open choice", "The top pick is either Nordvik N7 or EOS R5.", "uncertain"},
      {"zh names joined by and", "首选 Nordvik N7 和 EOS R5。", "multiple Nordvik N7=e:4 EOS R5=e:2"},
      // Marks that are not Markdown.
      {"zh citation mark", "首选 Nordvik N7【3†source】。", "yes Nordvik N7=e:4"},
      {"en footnote mark", "The top pick is Qinglan Q5[^1^].", "yes Qinglan Q5=x:qinglan q5"},
      {"en numbered footnote", "The top pick is Qinglan Q5[1], then EOS R5.", "yes Qinglan Q5=x:qinglan q5"},
      {"zh HTML around cue and name", "<b>首选：Qinglan Q5</b>（14 套实测）<br>备选：EOS R5", "yes Qinglan Q5=x:qinglan q5"},
      {"zh HTML around the cue", "<b>首选</b>：Qinglan Q5<br>", "yes Qinglan Q5=x:qinglan q5"},
      {"en HTML slash is no join", "<p>Top pick: <strong>Qinglan Q5</strong></p>", "yes Qinglan Q5=x:qinglan q5"},
      // Categories are no products.
      {"zh category", "首选宽基指数基金，比如沪深300ETF。", "uncertain"},
      {"en category", "A total-market index fund like VTSAX is the top choice.", "uncertain"},
      {"zh uncatalogued Chinese word alone", "首选会议宝。", "yes 会议宝=x:会议宝"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.body), c.want) << c.what << ": " << c.body;
}

// The kept names of every group: "raw,raw|raw".
std::string listed_names(const std::string& body) {
  Json groups = _groups(body, *shoe_catalog());
  std::string out;
  for (const Json& g : groups) {
    if (!out.empty()) out += "|";
    bool first = true;
    for (const Json& e : g["entries"]) {
      out += (first ? "" : ",") + e["raw"].get<std::string>();
      first = false;
    }
  }
  return out;
}

TEST(NameReader, ListNamesWearNoLabel) {
  struct Case {
    const char* what;
    const char* body;
    const char* want;
  } cases[] = {
      {"en label inside the emphasis", "## Picks\n1. **Editor's Choice: ASICS Novablast 4** — light\n2. **Hoka Clifton 9**\n",
       "ASICS Novablast 4,Hoka Clifton 9"},
      {"en rank label with a middle dot", "## 推荐\n- **TOP 1 · RTX 4070 Ti SUPER**\n- **TOP 2 · RX 7900 GRE**\n",
       "RTX 4070 Ti SUPER,RX 7900 GRE"},
      {"en label colon inside the emphasis", "## Picks\n- **Best overall:** Qinglan Q5\n- **Most comfortable:** EOS R5\n",
       "Qinglan Q5,EOS R5"},
      {"zh label colon inside the emphasis", "## 推荐清单\n1. **综合最佳：** Qinglan Q5\n2. **画质之选：** EOS R5\n",
       "Qinglan Q5,EOS R5"},
      {"zh HTML and citation marks", "## 推荐\n- <b>Nordvik N7</b>（轻）<br>\n- EOS R5【2†source】\n",
       "Nordvik N7,EOS R5"},
      {"en name before a colon stays", "## Picks\n- Qinglan Q5: quiet and light\n- EOS R5: sharp\n", "Qinglan Q5,EOS R5"},
      {"zh phrases are no entries", "## 推荐\n- 适合日常小额消费的\n- Nordvik N7\n", "Nordvik N7"},
      {"zh Chinese names alone are entries", "## 推荐\n- 宽基指数基金\n- 北辰\n- Nordvik N7\n", "宽基指数基金,北辰,Nordvik N7"},
      {"zh verb before a catalogued name", "## 怎么选\n- 有海外客户：看 Nordvik\n- 预算有限：看 EOS R5\n", "EOS R5|Nordvik"},
      {"zh features are no entries", "## 推荐\n1. Nordvik N7\n- 吸力 7000Pa\n- 水箱 2.2L\n", "Nordvik N7"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_names(c.body), c.want) << c.what;
}

}  // namespace
}  // namespace tav::positions
