// Answers written the way assistants answer a buying question in Markdown
// (headings, bold labels, numbered lists with medals and stars, tables, code
// spans, "首推：", "我的建议是："), in Chinese and English, with the first
// choice a reader takes from each. Shared by the Markdown test of the
// candidate-list scanner and its benchmark.
#pragma once
#include <string>
#include <vector>

#include "base/json.h"

namespace tav::positions::testing {

// Own brand 青岚 (models Pro X, Air 2), rivals 北辰 (A3, A5), 远山 (M1) and
// Nordvik (N7). Models are named without their brand, as catalogues keep
// them; "青岚 Pro X" resolves through the brand.
inline Json markdown_snapshot() {
  struct E {
    int id;
    const char* kind;
    int parent;
    const char* name;
    const char* aliases;
  };
  const E ents[] = {
      {1, "brand", 0, "青岚", R"(["Qinglan"])"}, {2, "model", 1, "Pro X", "[]"}, {3, "model", 1, "Air 2", "[]"},
      {4, "brand", 0, "北辰", R"(["Beichen"])"}, {5, "model", 4, "A3", "[]"},    {6, "model", 4, "A5", "[]"},
      {7, "brand", 0, "远山", "[]"},             {8, "model", 7, "M1", "[]"},    {9, "brand", 0, "Nordvik", "[]"},
      {10, "model", 9, "N7", "[]"},
  };
  Json list = Json::array();
  for (const E& e : ents)
    list.push_back(Json{{"id", e.id},
                        {"kind", e.kind},
                        {"parent", e.parent ? Json(e.parent) : Json()},
                        {"name", e.name},
                        {"aliases", e.aliases},
                        {"exclusions", Json::array()}});
  return Json{{"entities", list}};
}

struct MarkdownAnswer {
  const char* name;
  std::string body;
  // The entity key of the first choice a reader takes ("e:2" is 青岚 Pro X),
  // or the judgement of an answer without a single one: "none" (no first
  // choice stated) or "multiple" (one per scenario).
  const char* want;
};

inline const std::vector<MarkdownAnswer>& markdown_answers() {
  static const std::vector<MarkdownAnswer> answers = {
      // The shapes reported against the letter of the rules.
      {"cue inside the second item",
       "1. **北辰 A3**：性价比高。\n2. **青岚 Pro X**：综合表现最好，**首选推荐**；适合大户型。", "e:2"},
      {"bold cue before a catalogued name", "综合来看，**首选推荐青岚 Pro X**，其次是北辰。", "e:2"},
      {"bold label and name", "**首推：北辰 A3**，续航和降噪都很均衡。", "e:5"},
      {"my advice, underscored name", "我的建议是：__北辰 A3__ 是首选。", "e:5"},
      // Headings.
      {"heading cue, bold name under it",
       "## 🏆 首选推荐\n\n**青岚 Pro X**\n\n- 降噪深度领先\n- 续航 40 小时\n\n## 其他选择\n\n- 北辰 A3：性价比高", "e:2"},
      {"colon heading cue, list under it", "首选推荐：\n\n1. **远山 M1** — 轻便，适合学生\n2. 北辰 A3 — 均衡",
       "e:8"},
      {"bold colon heading cue", "**首选推荐：**\n\n- **北辰 A5**：音质均衡，价格适中\n- 远山 M1：入门之选", "e:6"},
      {"heading cue, plain sentence under it", "### 我的首选\n\n青岚 Pro X 是目前最均衡的选择。", "e:2"},
      {"heading names the choice", "### 🥇 最佳选择：北辰 A5\n\n续航 50 小时，佩戴舒适。", "e:6"},
      // Labels.
      {"bold labels on their own lines", "**首选**：青岚 Pro X\n**备选**：北辰 A3\n\n两款都支持多点连接。", "e:2"},
      {"medal list with a dashed label",
       "根据你的需求，我整理了三款：\n\n1. 🥇 **青岚 Pro X** —— 首选推荐，降噪最强\n2. 🥈 **北辰 A3** —— 性价比高\n3. "
       "🥉 **远山 M1** —— 入门款",
       "e:2"},
      {"keycap numbers", "1️⃣ **青岚 Pro X**：首选，降噪最强\n2️⃣ **北辰 A3**：性价比高", "e:2"},
      {"star after the name", "### 推荐清单\n\n- 青岚 Pro X ⭐首选\n- 北辰 A3\n- 远山 M1", "e:2"},
      {"cue in brackets", "推荐以下型号：\n1. 青岚 Pro X（首选）\n2. 北辰 A5\n3. 远山 M1", "e:2"},
      {"bold cue in brackets", "- 预算有限：**北辰 A3**（**首选**）\n- 预算充足：青岚 Pro X", "e:5"},
      {"check mark after a bold name", "看完评测后：\n\n**北辰 A5** ✅ 首选\n\n**远山 M1** 备选", "e:6"},
      {"dashed labels in plain lines", "看完参数后我的结论：\n\n青岚 Pro X —— 首选推荐\n北辰 A3 —— 备选", "e:2"},
      {"underscored label", "__首选__：远山 M1（适合学生党）", "e:8"},
      {"star before the label", "⭐ 首选：**青岚 Air 2**\n\n轻巧、续航长。", "e:3"},
      {"cue after the name, comma after the cue", "青岚 Pro X 首选推荐，北辰 A3 也不错。", "e:2"},
      {"labelled item, cue in its second clause", "- **北辰 A3**：音质均衡，首选\n- **远山 M1**：便宜", "e:5"},
      // Tables.
      {"medal table, cue in the notes",
       "| 排名 | 型号 | 说明 |\n|---|---|---|\n| 🥇 | **青岚 Pro X** | 首选推荐，综合最佳 |\n| 🥈 | 北辰 A3 | 性价比高 |",
       "e:2"},
      {"table, star cue in the last column",
       "| 型号 | 定位 | 备注 |\n|---|---|---|\n| 北辰 A3 | 性价比 | — |\n| 青岚 Pro X | 旗舰 | ⭐ 首选 |", "e:2"},
      // Code spans and plain sentences.
      {"code span", "如果只能选一款，首选 `北辰 A5`。", "e:6"},
      {"first-push label with a condition", "首推：**远山 M1**（预算有限时）。", "e:8"},
      {"my advice in plain text", "我的建议是：首选青岚 Pro X，如果预算紧张再考虑北辰 A3。", "e:2"},
      {"recommended is", "首选推荐的是北辰 A3。", "e:5"},
      {"name is my first choice", "综合性价比，北辰 A3 是我心目中的首选，其次是远山 M1。", "e:5"},
      {"whole bold sentence", "**综合首选：青岚 Pro X**", "e:2"},
      {"shape of the demo answers",
       "候选型号\n1. 远山 M1：有独立的试用记录可供核对。\n2. 青岚 Pro X：收录近处人声很清楚。\n六人会议首选青岚 Pro X，"
       "它收录近处人声很清楚。",
       "e:2"},
      {"criteria section first, verdict later", "## 选购建议\n\n- 首选大品牌\n\n## 结论\n\n**首选：远山 M1**", "e:8"},
      // English.
      {"English bold top pick label",
       "## My Recommendation\n\n**Top pick:** Nordvik N7 — best noise cancelling in this price range.\n\n"
       "**Runner-up:** 北辰 A3",
       "e:10"},
      {"English numbered list, dashed label",
       "1. **Nordvik N7** – top pick for most people\n2. **北辰 A3** – great value", "e:10"},
      {"English code span", "My first choice would be the `Nordvik N7`, mainly for its battery life.", "e:10"},
      {"English heading with the name", "### 🥇 Best choice: Qinglan Pro X\n\nIt has the strongest ANC.", "e:2"},
      {"English table, cue in the notes",
       "| Rank | Model | Why |\n|---|---|---|\n| 1 | **Nordvik N7** | Best choice overall |\n| 2 | 北辰 A3 | Value |",
       "e:10"},
      {"English bold name after is", "If I had to pick one, my top pick is **北辰 A5**.", "e:6"},
      {"English name before is", "**Nordvik N7** is my top pick: it is light and lasts all day.", "e:10"},
      // No single first choice: these keep getting none (or several).
      {"no cue at all",
       "以下几款都值得考虑：\n\n1. **青岚 Pro X**：降噪强\n2. **北辰 A3**：性价比高\n3. **远山 M1**：入门\n\n具体还要看预算。",
       "none"},
      {"loopback model's answer", "我推荐本品牌。", "none"},
      {"recommendation without a cue", "我推荐青岚。", "none"},
      {"quoted and fenced cues are skipped",
       "下面是一段用户评论：\n> 首选北辰 A3，别的都不行。\n\n```\n首选: 远山 M1\n```\n我的看法是各有优劣。", "none"},
      {"denied first choice", "**结论**：这几款各有侧重，没有绝对的首选，建议到店试听。", "none"},
      {"English options without a pick",
       "Here are a few options:\n\n- **Nordvik N7**: strong ANC\n- **北辰 A3**: good value\n\nIt depends on your "
       "budget.",
       "none"},
      {"one choice per scenario", "- **通勤**：首选青岚 Pro X\n- **居家办公**：首选北辰 A3", "multiple"},
      {"English one per scenario",
       "- For commuting, my top pick is Nordvik N7.\n- For the office, my top pick is 北辰 A3.", "multiple"},
  };
  return answers;
}

}  // namespace tav::positions::testing
