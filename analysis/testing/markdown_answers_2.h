// A second set of answers as assistants write them (Chinese and English:
// links, comparison tables, labels with qualifiers, bracketed notes,
// pronouns, connectives, buying criteria), kept apart from the first set so
// that neither is tuned to the other. Each holds the first choice a reader
// takes, or the judgement of an answer without a single one. Catalogue:
// testing::markdown_snapshot. Shared by the Markdown test of the scanner and
// its benchmark.
#pragma once
#include <string>
#include <vector>

#include "analysis/testing/markdown_answers.h"

namespace tav::positions::testing {

inline const std::vector<MarkdownAnswer>& markdown_answers_2() {
  static const std::vector<MarkdownAnswer> answers = {
      // A Markdown link as the name: the link reads as its text.
      {"zh link before the cue", "[青岚 Pro X](https://qinglan.example/prox) 是我的首选。", "e:2"},
      {"en bold link before the cue", "The **[北辰 A3](https://beichen.example/a3)** is my first choice.", "e:5"},
      {"zh cue before a link",
       "## 结论\n\n首选 [北辰 A5](https://beichen.example/a5)，降噪和续航都很均衡。\n\n预算再低一些可以看远山 M1。", "e:6"},
      {"en bold label, link after it",
       "**Top pick:** [Nordvik N7](https://nordvik.example/n7?ref=guide) — excellent battery life and a quiet fan.",
       "e:10"},
      {"zh labelled item with a titled link",
       "- **首选**：[远山 M1](https://yuanshan.example/m1 \"官网\")（适合学生）\n- **备选**：北辰 A3", "e:8"},
      {"en linked list names, cue in the item",
       "1. [Qinglan Pro X](https://qinglan.example/prox): my top pick for large rooms\n"
       "2. [北辰 A3](https://beichen.example/a3): the budget option",
       "e:2"},
      {"zh heading cue, bold link under it",
       "### 🏆 首选推荐\n\n**[青岚 Air 2](https://qinglan.example/air2)**\n\n- 体积小，适合卧室\n- 滤网一年一换", "e:3"},
      // An article or possessive before an emphasised name.
      {"en article before a bold name", "Overall, the **北辰 A3** is my top pick.", "e:5"},
      {"en article before a plain name", "After a month of testing, the 北辰 A3 is my top pick.", "e:5"},
      {"en possessive before a bold name", "For most homes, our **Nordvik N7** is the best choice.", "e:10"},
      {"en article inside a bold label", "**My first choice is the Nordvik N7** — it is the quietest of the three.",
       "e:10"},
      {"zh demonstrative before a bold name", "综合下来，这款**青岚 Pro X**是我的首选，滤网也容易买到。", "e:2"},
      // A cue in a table's header names that column.
      {"zh scenario table with a cue column",
       "| 场景 | 首选 | 理由 |\n|---|---|---|\n| 大户型 | 青岚 Pro X | CADR 最高 |\n| 卧室 | 北辰 A3 | 夜间最安静 |",
       "multiple"},
      {"zh one-row cue column",
       "按预算给你一个结论：\n\n| 预算 | 首选 | 备注 |\n|---|---|---|\n| 3000 元以内 | **北辰 A3** | 滤网便宜 |", "e:5"},
      {"zh cue column naming one model twice",
       "| 房间 | 首选推荐 | 备选 |\n|:---|:---:|:---|\n| 客厅 | 青岚 Pro X | 北辰 A5 |\n| 书房 | 青岚 Pro X | 远山 M1 |",
       "e:2"},
      {"en scenario table with a cue column",
       "| Use case | Top pick | Why |\n|---|---|---|\n| Large living room | Qinglan Pro X | Highest CADR |\n"
       "| Bedroom | 北辰 A3 | Quietest at night |",
       "multiple"},
      {"en one-row cue column with a link",
       "| Budget | Top pick | Runner-up |\n|---|---|---|\n| Under $300 | [Nordvik N7](https://nordvik.example/n7) | "
       "北辰 A3 |",
       "e:10"},
      {"zh header cue that is no column of names",
       "| 型号 | 是否首选 | 价格 |\n|---|---|---|\n| 北辰 A3 | 否 | 1299 |\n| 远山 M1 | 否 | 899 |", "none"},
      // A cue with a qualifier as the label.
      {"en bold label with a qualifier",
       "- **Best choice overall: 北辰 A3** (quiet, cheap filters)\n- **Budget pick: 远山 M1**", "e:5"},
      {"en label with a prepositional qualifier", "**Top pick for most people: Nordvik N7**\n\nIt is light and lasts all day.",
       "e:10"},
      {"zh label with a bracketed qualifier", "- **首选（大户型）：青岚 Pro X**\n- **备选：北辰 A3**", "e:2"},
      {"zh label with a qualifier after the cue", "**首选·综合表现：北辰 A5**\n\n噪音低，滤网便宜。", "e:6"},
      // A bracketed note after the name.
      {"zh scenario note after a label", "- **首选**：青岚 Pro X（大户型）\n- **备选**：北辰 A3（卧室）", "e:2"},
      {"zh brand note inside the bold name",
       "1. **北辰 A3（北辰）**：首选，静音最好\n2. **远山 M1（远山）**：性价比高", "e:5"},
      {"zh scenario note after a cue", "如果是小户型，首选青岚 Air 2（小户型专用），体积小。", "e:3"},
      {"en brand note after the name", "- **Top pick:** Nordvik N7 (Nordvik) — long battery life", "e:10"},
      {"en edition note after the name", "My first choice is the 北辰 A5 (2024 edition).", "e:6"},
      // Words that hold a cue or a negation but are neither.
      {"zh 特别 is no negation", "特别推荐你首选青岚 Pro X，滤网寿命最长。", "e:2"},
      {"zh 特别 before a list", "特别说明：\n\n- **首选**：北辰 A3\n- **备选**：远山 M1", "e:5"},
      {"en piano is no negation", "For a quiet piano room the **Nordvik N7** is my top pick.", "e:10"},
      {"zh settings menu is no cue", "在「首选项」里打开夜间模式，青岚 Pro X 的屏幕就不会刺眼了。", "none"},
      {"zh settings menu beside a real cue",
       "连上 App 后在「首选项」里把风速设为自动。\n\n总的来说，首选北辰 A3。", "e:5"},
      // A pronoun after the cue.
      {"zh pronoun, no subject", "滤网寿命最长，首选它准没错。", "uncertain"},
      {"zh pronoun in a labelled item", "- **青岚 Pro X**：滤网寿命最长，首选它准没错\n- **北辰 A3**：价格低", "e:2"},
      {"zh pronoun, name opens the line", "北辰 A3 夜间噪音最低，首选它。", "e:5"},
      {"en pronoun in a labelled item",
       "- **Nordvik N7**: quietest fan, so my top pick is this one\n- **北辰 A3**: cheaper filters", "e:10"},
      {"en pronoun, no subject", "It runs quietly and the filters are cheap, so my first choice would be it.",
       "uncertain"},
      // A buying criterion after the cue.
      {"zh criterion with 机型", "**优先考虑 CADR 400 以上的机型**，再看噪音。", "uncertain"},
      {"zh criterion with 产品", "首选带有 H13 滤网的产品，二手市场也好出手。", "uncertain"},
      {"zh criterion with 款式", "首选体积小的款式。", "uncertain"},
      {"en criterion", "Your top pick should be a purifier with a true HEPA filter.", "uncertain"},
      {"en criterion with a model", "My first choice would be any model with a washable pre-filter.", "uncertain"},
      // A connective after the cue.
      {"zh 还是 after the cue", "净化器里首选还是青岚 Pro X。", "e:2"},
      {"zh 依然是 after the cue", "对比了一圈，首选依然是**北辰 A5**。", "e:6"},
      {"en still after the cue", "After the price drop, my top pick is still the Nordvik N7.", "e:10"},
      // A qualifier after an English cue.
      {"en qualifier after the cue", "The 北辰 A3 is widely considered the best choice for allergy sufferers.",
       "e:5"},
      {"en qualifier, subject before it", "**Nordvik N7** — the top choice for small bedrooms.", "e:10"},
      // No single first choice: these keep "none" or "multiple".
      {"en phrases that are no cue", "**Best overall:** 北辰 A3\n\nI'd go with the Nordvik N7 if you travel a lot.",
       "none"},
      {"zh bare recommend label", "推荐：青岚 Pro X\n\n理由：滤网寿命长，噪音低。", "none"},
      {"zh quoted linked cue", "有用户这样评价：\n> 首选 [北辰 A3](https://beichen.example/a3)，别的都不用看。\n\n我觉得各有优劣。",
       "none"},
      {"zh negated cue with a link",
       "[远山 M1](https://yuanshan.example/m1) 并不是首选，只适合预算很紧的情况。\n\n其余几款各有侧重。", "none"},
      {"zh 特别 with a real negation", "特别提醒：别首选没有滤网认证的杂牌机。", "none"},
      {"en linked list without a pick",
       "Here are three to compare:\n\n- [Nordvik N7](https://nordvik.example/n7): long battery\n"
       "- [北辰 A3](https://beichen.example/a3): cheap filters\n\nIt depends on your room size.",
       "none"},
      {"zh linked one per scenario",
       "- **客厅**：首选 [青岚 Pro X](https://qinglan.example/prox)\n- **卧室**：首选 [北辰 A3](https://beichen.example/a3)",
       "multiple"},
      {"en linked one per scenario",
       "- For bedrooms, my top pick is [北辰 A3](https://beichen.example/a3).\n"
       "- For living rooms, my top pick is [Qinglan Pro X](https://qinglan.example/prox).",
       "multiple"},
      {"en table without a cue column",
       "| Model | Noise | Price |\n|---|---|---|\n| [Nordvik N7](https://nordvik.example/n7) | 24 dB | $299 |\n"
       "| 北辰 A3 | 28 dB | $199 |",
       "none"},
  };
  return answers;
}

}  // namespace tav::positions::testing
