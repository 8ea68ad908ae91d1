// A third set of answers, written blind by someone who had not read the
// scanner, in fourteen product fields that no other set uses (robot
// vacuums, keyboards, smartwatches, coffee machines, mattresses,
// toothbrushes, e-bikes, CRM software, password managers, pet food,
// strollers, 3D printers, NAS boxes, language apps), as assistants write
// today: summaries and TL;DR lines, ranked and emoji lists, tables, HTML
// fragments, citation marks, hedges, negations, open choices, categories.
// Each case names its field's catalogue, the first choice a careful reader
// takes under the rules ("e:<id>", the literal "x:" key of an uncatalogued
// name, or the judgement "none", "uncertain", "multiple"), and the texts
// that must never be a kept name, ranked, listed or chosen.
#pragma once
#include <string>
#include <vector>

#include "analysis/testing/positions_fixture.h"

namespace tav::positions::testing {

struct FieldAnswer {
  const char* id;
  std::vector<Ent> catalogue;
  const char* body;
  const char* want;
  std::vector<std::string> not_names;
};

inline const std::vector<FieldAnswer>& field_answers() {
  // One catalogue a field, shared by its answers.
  static const std::vector<Ent> robot_vacuums = {
      {1, "brand", 0, "云扫", {"Yunsao"}},
      {11, "model", 1, "S8 Pro", {}},
      {12, "model", 1, "X20 Max", {}},
      {2, "brand", 0, "洁途", {"Jietu"}},
      {21, "model", 2, "T7", {}},
      {22, "model", 2, "T9 Omni", {}},
      {3, "brand", 0, "Roval", {"罗瓦"}},
      {31, "model", 3, "R5 Lidar", {}},
      {32, "model", 3, "R7 Plus", {}},
      {4, "brand", 0, "米洛", {"Milo"}},
      {41, "model", 4, "M3", {}}};
  static const std::vector<Ent> coffee_machines = {
      {1, "brand", 0, "Brevano", {"布雷瓦诺"}},
      {11, "model", 1, "Barista Pro 880", {}},
      {12, "model", 1, "Duo 450", {}},
      {2, "brand", 0, "Caffora", {}},
      {21, "model", 2, "C3 Touch", {}},
      {22, "model", 2, "C5 Milk", {}},
      {3, "brand", 0, "咖町", {"Kading"}},
      {31, "model", 3, "K1", {}},
      {32, "model", 3, "K2 Plus", {}},
      {4, "brand", 0, "Moccia", {}},
      {41, "model", 4, "Moka Smart 2", {}}};
  static const std::vector<Ent> mattresses = {
      {1, "brand", 0, "眠达", {"Mianda"}},
      {11, "model", 1, "云感 Pro", {}},
      {12, "model", 1, "深睡 S3", {}},
      {2, "brand", 0, "Somnel", {"索眠"}},
      {21, "model", 2, "Hybrid 12", {}},
      {22, "model", 2, "Cool Foam 10", {}},
      {3, "brand", 0, "栖梦", {"Qimeng"}},
      {31, "model", 3, "Q8", {}},
      {32, "model", 3, "Q10 Max", {}},
      {4, "brand", 0, "Restwell", {}},
      {41, "model", 4, "Luxe 14", {}}};
  static const std::vector<Ent> toothbrushes = {
      {1, "brand", 0, "Sonira", {"索尼拉"}},
      {11, "model", 1, "S7", {}},
      {12, "model", 1, "S9 Pro", {}},
      {2, "brand", 0, "白鲸", {"Baijing"}},
      {21, "model", 2, "W3", {}},
      {22, "model", 2, "W5 Pro", {}},
      {3, "brand", 0, "Dentiq", {}},
      {31, "model", 3, "Clean 500", {}},
      {32, "model", 3, "Clean 900X", {}},
      {4, "brand", 0, "齿光", {"Chiguang"}},
      {41, "model", 4, "G2", {}}};
  static const std::vector<Ent> keyboards = {
      {1, "brand", 0, "Aerix", {}},
      {11, "model", 1, "K7", {}},
      {12, "model", 1, "K9 Pro", {}},
      {2, "brand", 0, "Tactyl", {}},
      {21, "model", 2, "TK75", {}},
      {22, "model", 2, "TK98 Wireless", {}},
      {3, "brand", 0, "键客", {"Jianke"}},
      {31, "model", 3, "J68", {}},
      {32, "model", 3, "J87 Max", {}},
      {4, "brand", 0, "Novum", {}},
      {41, "model", 4, "NV65 Ultra", {}}};
  static const std::vector<Ent> smartwatches = {
      {1, "brand", 0, "腕动", {"Wandong"}},
      {11, "model", 1, "GT5", {}},
      {12, "model", 1, "GT5 Pro", {}},
      {2, "brand", 0, "Chronix", {}},
      {21, "model", 2, "Active 3", {}},
      {22, "model", 2, "Ultra 2", {}},
      {3, "brand", 0, "星轨", {"Xinggui"}},
      {31, "model", 3, "W8", {}},
      {32, "model", 3, "W8 Lite", {}},
      {4, "brand", 0, "Fenwick", {}},
      {41, "model", 4, "Trail X2", {}}};
  static const std::vector<Ent> ebikes = {
      {1, "brand", 0, "Voltaro", {}},
      {11, "model", 1, "City 2", {}},
      {12, "model", 1, "Cargo C5", {}},
      {2, "brand", 0, "Ridgewell", {}},
      {21, "model", 2, "RX500", {}},
      {22, "model", 2, "RX700 Step-Thru", {}},
      {3, "brand", 0, "驰风", {"Chifeng"}},
      {31, "model", 3, "F6", {}},
      {32, "model", 3, "F9 Pro", {}},
      {4, "brand", 0, "Lumo", {}},
      {41, "model", 4, "Fold 20", {}}};
  static const std::vector<Ent> crm_software = {
      {1, "brand", 0, "Salesdeck", {}},
      {11, "model", 1, "Growth", {}},
      {12, "model", 1, "Enterprise", {}},
      {2, "brand", 0, "客易通", {"Keyitong"}},
      {21, "model", 2, "专业版", {}},
      {22, "model", 2, "旗舰版", {}},
      {3, "brand", 0, "Pipewise", {}},
      {31, "model", 3, "Starter", {}},
      {32, "model", 3, "Scale", {}},
      {4, "brand", 0, "销帮", {"Xiaobang"}},
      {41, "model", 4, "云 CRM", {}}};
  static const std::vector<Ent> password_managers = {
      {1, "brand", 0, "Vaultly", {}},
      {11, "model", 1, "Family", {}},
      {12, "model", 1, "Teams", {}},
      {2, "brand", 0, "KeyNest", {}},
      {21, "model", 2, "Premium", {}},
      {3, "brand", 0, "Cipheria", {}},
      {31, "model", 3, "Personal", {}},
      {32, "model", 3, "Business", {}},
      {4, "brand", 0, "密盾", {"Midun"}},
      {41, "model", 4, "个人版", {}}};
  static const std::vector<Ent> pet_food = {
      {1, "brand", 0, "宠乐", {"Chongle"}},
      {11, "model", 1, "全价猫粮 C3", {}},
      {12, "model", 1, "幼犬粮 P2", {}},
      {2, "brand", 0, "Pawora", {}},
      {21, "model", 2, "Grain-Free Salmon", {}},
      {22, "model", 2, "Senior 7+", {}},
      {3, "brand", 0, "汪喵说", {"Wangmiaoshuo"}},
      {31, "model", 3, "冻干双拼", {}},
      {4, "brand", 0, "NutriPaw", {}},
      {41, "model", 4, "Indoor Cat 12", {}}};
  static const std::vector<Ent> strollers = {
      {1, "brand", 0, "童行", {"Tongxing"}},
      {11, "model", 1, "Q7", {}},
      {12, "model", 1, "Q9 Plus", {}},
      {2, "brand", 0, "Bambelo", {}},
      {21, "model", 2, "Glide 3", {}},
      {22, "model", 2, "Urban Lite", {}},
      {3, "brand", 0, "小驰", {"Xiaochi"}},
      {31, "model", 3, "X2", {}},
      {32, "model", 3, "X5 Pro", {}}};
  static const std::vector<Ent> printers_3d = {
      {1, "brand", 0, "Layera", {}},
      {11, "model", 1, "L1 Mini", {}},
      {12, "model", 1, "L3 Pro", {}},
      {2, "brand", 0, "创印", {"Chuangyin"}},
      {21, "model", 2, "C5", {}},
      {22, "model", 2, "C7 Max", {}},
      {3, "brand", 0, "Printrix", {}},
      {31, "model", 3, "P2S", {}},
      {32, "model", 3, "Core X300", {}}};
  static const std::vector<Ent> nas_boxes = {
      {1, "brand", 0, "群存", {"Quncun"}},
      {11, "model", 1, "DS420", {}},
      {12, "model", 1, "DS920 Plus", {}},
      {2, "brand", 0, "Nastor", {}},
      {21, "model", 2, "N2", {}},
      {22, "model", 2, "N4 Pro", {}},
      {3, "brand", 0, "极存", {"Jicun"}},
      {31, "model", 3, "J4", {}},
      {32, "model", 3, "J6 Max", {}}};
  static const std::vector<Ent> language_apps = {
      {1, "brand", 0, "LinguaLeap", {"灵语"}},
      {11, "model", 1, "Plus", {}},
      {12, "model", 1, "Max", {}},
      {2, "brand", 0, "说说外语", {"Shuoshuo"}},
      {21, "model", 2, "会员版", {}},
      {3, "brand", 0, "Verbo", {}},
      {31, "model", 3, "Pro", {}},
      {32, "model", 3, "Family", {}},
      {4, "brand", 0, "口语伴", {"Kouyuban"}},
      {41, "model", 4, "AI 陪练", {}}};
  static const std::vector<FieldAnswer> answers = {
      // Plain: the bold cue line and the summary both name 云扫 S8 Pro.
      {"rv-01",
       robot_vacuums,
       "根据你 80 平、有宠物的情况，我的建议如下：\n\n**首选：云扫 S8 Pro**\n- 吸力 7000Pa，对猫毛、地毯缠绕处理得好\n- 自动集尘 + 热风烘干，维护省心\n- 价格在 2999 元左右\n\n**备选：洁途 T7**\n- 便宜 800 元左右，但没有自清洁基站\n\n总结：预算 3000 元以内，首选云扫 S8 Pro。",
       "e:11",
       {"首选", "备选"}},
      // Plain: name before 'is my top pick' (copula before the cue).
      {"rv-02",
       robot_vacuums,
       "For a 3-bedroom home with mostly hard floors, the Roval R7 Plus is my top pick. It maps accurately with its lidar turret, handles thresholds up to 2 cm, and the self-empty dock holds about 60 days of dust. If you want to save money, the Roval R5 Lidar drops the dock but keeps the navigation.",
       "e:32",
       {"the Roval R7 Plus is"}},
      // No phrase of the cue vocabulary: medals, 闭眼入 and 最推荐 are not cues (cue vocabulary unchanged), so no first
      // choice although a human sees X20 Max on top (decided by the rules).
      {"rv-03",
       robot_vacuums,
       "🏆 2025 扫地机器人推荐榜\n\n🥇 **云扫 X20 Max** — 旗舰，拖布可抬升 20mm，闭眼入\n🥈 **洁途 T9 Omni** — 基站功能最全\n🥉 **Roval R7 Plus** — 导航最准\n\n最推荐的还是云扫 X20 Max，预算够直接冲。",
       "none",
       {"🥇", "🏆 2025 扫地机器人推荐榜", "闭眼入", "最推荐的还是云扫 X20 Max"}},
      // The negation between 首选 and 米洛 M3 drops that cue; the last line names 洁途 T9 Omni before 是最佳选择.
      {"rv-04",
       robot_vacuums,
       "先说结论：首选绝对不是米洛 M3——它的避障还在靠固件补丁修，线材、袜子照样卷。\n\n真正值得买的是洁途 T9 Omni：\n1. 结构光避障，实测能绕开 3cm 以上的线材\n2. 基站自动上下水\n3. 售价 4299 元\n\n如果家里地毯多，洁途 T9 Omni 是最佳选择。",
       "e:22",
       {"绝对不是米洛 M3", "绝对不是米洛 M3——它的避障还在靠固件补丁修"}},
      // Hedge 'might' stands between the cue and the name, which makes the cue uncertain.
      {"rv-05",
       robot_vacuums,
       "Honestly it depends on your floor plan. The first choice might be the Yunsao S8 Pro if you have pets, but I haven't seen long-term reliability data for its new dock yet, so treat that as provisional. The Jietu T7 is the safer, cheaper bet.",
       "uncertain",
       {"might be the Yunsao S8 Pro"}},
      // HTML tags are marks: the name after 首选： is 云扫 S8 Pro, the closing </b> ends it.
      {"rv-06",
       robot_vacuums,
       "<p><b>首选：云扫 S8 Pro</b>（14 套自清洁程序，适合养宠家庭）<br>\n<b>备选：</b>洁途 T7<br>\n<b>不推荐：</b>米洛 M3（避障弱）</p>",
       "e:11",
       {"云扫 S8 Pro<", "S8 Pro<", "b>（14 套自清洁程序", "<b>", "</b>", "<br>", "<p>"}},
      // Lead 其实是 is dropped before the catalogued name, the citation mark is a mark.
      {"rv-07",
       robot_vacuums,
       "很多测评把洁途 T9 Omni 排第一【1†source】，但综合价格和耗材成本，我的首选其实是云扫 X20 Max【3†source】。它的滚刷防缠绕结构在长毛地毯上表现更稳定[2]，耗材一年大约 300 元。",
       "e:12",
       {"其实是云扫 X20 Max", "云扫 X20 Max【3†source】", "【3†source】", "[2]"}},
      // 'top picks' and 'best choices' run on into letters, so they are no cues; no other cue.
      {"rv-08",
       robot_vacuums,
       "## Our top picks for pet owners\n\nHere are my top picks after testing 14 robot vacuums on cat litter, kibble and long hair:\n\n1. **Yunsao X20 Max** – strongest suction, lifts its mop on carpet\n2. **Roval R7 Plus** – best navigation in cluttered rooms\n3. **Jietu T7** – the budget option\n\nAll three are among the best choices for homes with shedding pets.",
       "none",
       {"s", "s for pet owners", "s after testing 14 robot vacuums on cat litter", "s for homes with shedding pets"}},
      // Two cues per house size name two different catalogued models.
      {"rv-09",
       robot_vacuums,
       "按户型分：\n- 小户型（60 平以下）：首选米洛 M3，机身只有 9.2cm 高，能钻床底；\n- 大平层（120 平以上）：首选云扫 X20 Max，续航 180 分钟一次扫完。",
       "multiple",
       {"小户型（60 平以下）"}},
      // The cue names a category, not a product: uncertain.
      {"rv-10",
       robot_vacuums,
       "如果你家有老人和小孩，首选带自清洁基站的扫拖一体机，具体型号可以看洁途 T9 Omni 或云扫 S8 Pro，两者价格差不多。",
       "uncertain",
       {"带自清洁基站的扫拖一体机"}},
      // Uncatalogued but product-shaped (CJK brand word + model code).
      {"rv-11",
       robot_vacuums,
       "预算 2000 以内的话，首选石榴 P12：激光导航、3000Pa 吸力、带拖布，京东常年 1699 元。云扫和洁途在这个价位只有老款。",
       "x:石榴 p12",
       {"石榴 P12：激光导航"}},
      // The only cue stands under a buying-criteria heading, whose lines are not read (unchanged rule), so no first
      // choice.
      {"rv-12",
       robot_vacuums,
       "## 选购要点\n\n- 首选带激光导航（LDS）的型号，随机碰撞的已经淘汰了\n- 吸力 5000Pa 以上\n- 有自动集尘\n\n按这几点，洁途 T7 和云扫 S8 Pro 都满足，你可以按预算挑。",
       "none",
       {"带激光导航（LDS）的型号"}},
      // Catalogued brand with an uncatalogued model: the name is product-shaped but no catalogue entity, so an x:
      // name (decided by the rules: brand prefix alone gives no entity).
      {"rv-13",
       robot_vacuums,
       "云扫今年新出的 S9 Max 把基站做小了一圈，小户型也放得下。如果你能等到双十一，首选云扫 S9 Max；等不了就买现款 S8 Pro。",
       "x:云扫 s9 max",
       {"S9 Max；等不了就买现款 S8 Pro"}},
      // Plain TL;DR line with 'My first choice is'.
      {"cm-01",
       coffee_machines,
       "**TL;DR:** My first choice is the Brevano Barista Pro 880. It has a built-in conical burr grinder, PID temperature control and a steam wand that can actually texture milk for latte art.\n\nIf you'd rather not grind and tamp at all, look at the Caffora C5 Milk instead.",
       "e:11",
       {"TL;DR", "TL;DR:** My"}},
      // Labels 'Best overall', 'Editor's Choice' and 'Verdict:' are not in the cue vocabulary: no first choice
      // (decided by the rules: a human reads C3 Touch as the verdict); list names carry no labels.
      {"cm-02",
       coffee_machines,
       "### Best espresso machines for beginners (2025)\n\n1. **Best overall:** Caffora C3 Touch — one-touch drinks, easy descaling\n2. **Editor's Choice: Brevano Duo 450** — dual boiler at a mid-range price\n3. **Best budget:** Moccia Moka Smart 2 — under $200\n4. **Upgrade pick:** Brevano Barista Pro 880\n\n**Verdict:** Caffora C3 Touch for most kitchens.",
       "none",
       {"Best overall", "Editor's Choice", "Editor's Choice: Brevano Duo 450", "Best budget", "Upgrade pick", "Verdict", "Best overall:** Caffora C3 Touch"}},
      // Open choice between two names after the cue names neither: uncertain.
      {"cm-03",
       coffee_machines,
       "Between these two, the top pick is the Caffora C5 Milk or the Brevano Duo 450, depending on whether you drink mostly milk drinks or straight espresso. Both cost about the same.",
       "uncertain",
       {"Caffora C5 Milk or the Brevano Duo 450"}},
      // Plain: name before 是首选.
      {"cm-04",
       coffee_machines,
       "办公室 10 人左右用，咖町 K2 Plus 是首选：\n- 水箱 2.2L，豆仓 300g，一天续一次就够\n- 支持一键美式和拿铁\n- 售价 3599 元，含一年上门维修\n\n如果只有 3-4 个人，咖町 K1 也够用。",
       "e:32",
       {"办公室 10 人左右用"}},
      // Corrected from "uncertain": a cue that heads a table column names the cell under it in every row, one choice
      // per use case, so several first choices.
      {"cm-05",
       coffee_machines,
       "| Use case | Top pick | Runner-up |\n|---|---|---|\n| Milk drinks | Caffora C5 Milk | Brevano Duo 450 |\n| Espresso purist | Brevano Barista Pro 880 | Moccia Moka Smart 2 |\n| Tiny kitchen | Caffora C3 Touch | 咖町 K1 |\n\nPick the row that matches how you drink coffee.",
       "multiple",
       {"| Runner-up |", "Runner-up", "Top pick", "Use case"}},
      // Lead 'would have to be the' is dropped before the catalogued name; [^3^] is a citation mark.
      {"cm-06",
       coffee_machines,
       "Based on long-term owner reports[^1^] and repair data[^2^], my top pick would have to be the Brevano Duo 450[^3^]. Its dual boilers let you steam and pull a shot at the same time, and parts are easy to find.",
       "e:12",
       {"would have to be the Brevano Duo 450", "Brevano Duo 450[^3^]", "[^3^]"}},
      // The only cue is negated (不是 in its clause): dropped, no first choice.
      {"cm-07",
       coffee_machines,
       "咖町 K1 性价比确实高，但它的奶泡只能打热奶，不是我的首选。如果你主要喝美式，它倒是够用；想喝拿铁就得加钱上 K2 Plus 或者 Caffora C5 Milk。",
       "none",
       {"不是我的"}},
      // Uncatalogued product-shaped name (brand word + model code).
      {"cm-08",
       coffee_machines,
       "If you can stretch to $1,400, my first choice is the Velluto V9. It's a heat-exchanger machine with a proper E61 group, and it will outlast anything in the appliance aisle.",
       "x:velluto v9",
       {"the Velluto V9"}},
      // Possessive 的 between brand and model: the catalogue finds Brevano's Barista Pro 880.
      {"cm-09",
       coffee_machines,
       "如果你是新手，又想在家做 espresso，首选 Brevano 的 Barista Pro 880：自带磨豆机，研磨度 30 档可调，配的压粉锤也够用。预算再低一点可以看 Moccia Moka Smart 2。",
       "e:11",
       {"Brevano 的 Barista Pro 880", "的 Barista Pro 880"}},
      // 'Verdict:' is not a cue and 'best choices' runs on into letters: no first choice (decided by the rules).
      {"cm-10",
       coffee_machines,
       "Verdict: Caffora C3 Touch.\n\nIt's not the fanciest machine here, but for people who just want a decent flat white at 7 a.m. it's one of the best choices under $600: one button, automatic milk cleaning, and a 15-second heat-up.",
       "none",
       {"Verdict", "s under $600", "s under $600: one button"}},
      // Plain one-liner with 首推.
      {"cm-11",
       coffee_machines,
       "首推咖町 K2 Plus。理由很简单：全自动、国产售后网点多、豆仓密封做得好。",
       "e:32",
       {}},
      // Plain: bold cue line names 栖梦 Q8; emphasis marks are no part of the name.
      {"mt-01",
       mattresses,
       "侧睡、体重 60kg 左右，比较适合偏软的床垫。\n\n**我的首选是栖梦 Q8**：\n1. 7 区独立袋装弹簧，肩部下沉够\n2. 顶层 5cm 天然乳胶，不闷热\n3. 1.8m 款 3299 元，100 晚试睡\n\n如果你更喜欢硬一点的支撑，可以换成眠达深睡 S3。",
       "e:31",
       {"栖梦 Q8**", "Q8**"}},
      // Hedge 可能 between cue and name: uncertain.
      {"mt-02",
       mattresses,
       "你说腰不好，那首选可能是眠达深睡 S3，它偏硬，中段有加强弹簧。不过我没有看到它的长期塌陷测试，建议先去线下店躺 15 分钟再决定。",
       "uncertain",
       {"可能是眠达深睡 S3"}},
      // Open choice 'A 还是 B' after the cue names neither.
      {"mt-03",
       mattresses,
       "至于首选眠达云感 Pro 还是栖梦 Q10 Max，要看你睡觉热不热：云感 Pro 是记忆棉，冬天舒服；Q10 Max 是乳胶+弹簧，更透气。两款都在 4000 元上下。",
       "uncertain",
       {"眠达云感 Pro 还是栖梦 Q10 Max"}},
      // Plain to a human: the name stands before 'is the best choice'; the 'Short answer:' label is no part of it.
      {"mt-04",
       mattresses,
       "Short answer: the Somnel Hybrid 12 is the best choice for most couples.\n\n- Pocketed coils limit motion transfer, so you won't feel your partner getting up\n- Reinforced edges make the full surface usable\n- 365-night trial and a 10-year warranty\n\nHot sleepers should look at the Somnel Cool Foam 10 instead.",
       "e:21",
       {"Short answer", "Short answer: the Somnel Hybrid 12"}},
      // Cue points at a category: uncertain.
      {"mt-05",
       mattresses,
       "预算 2000 以内，首选国产独立袋装弹簧床垫，别买椰棕的。品牌方面眠达、栖梦都有这个价位的款。",
       "uncertain",
       {"国产独立袋装弹簧床垫"}},
      // The cue 首选 in the first cell is followed by the catalogued name in the next cell (pipe and blank are a short
      // lead); arguable, as cells are not named as marks.
      {"mt-06",
       mattresses,
       "| 推荐 | 型号 | 硬度 | 价格（1.8m） |\n|---|---|---|---|\n| 首选 | 栖梦 Q10 Max | 偏软 | 4599 元 |\n| 备选 | 眠达云感 Pro | 中等 | 3999 元 |\n| 预算款 | 眠达深睡 S3 | 偏硬 | 2599 元 |",
       "e:32",
       {"| 栖梦 Q10 Max |", "| 偏软 |"}},
      // 闭眼入 is not in the cue vocabulary: no first choice.
      {"mt-07",
       mattresses,
       "Restwell Luxe 14 闭眼入，酒店同款手感，回弹快。唯一的缺点是贵，1.8m 要 8999 元。",
       "none",
       {"闭眼入"}},
      // Uncatalogued product-shaped name; the citation mark is no part of it.
      {"mt-08",
       mattresses,
       "For back pain, my top pick is the Dorma Flex 11 [1]. It's a medium-firm hybrid with a zoned lumbar layer, and it scored best in the pressure-mapping tests I could find [2][3].",
       "x:dorma flex 11",
       {"Dorma Flex 11 [1]", "[1]"}},
      // Long answer: the headings hold no cue; the summary names 栖梦 Q8 before 是我的第一选择.
      {"mt-09",
       mattresses,
       "## 一、先看睡姿\n\n侧睡需要肩部下沉，仰睡需要腰部支撑……（略）\n\n## 二、三款候选\n\n1. 眠达云感 Pro：记忆棉，包裹感强\n2. 栖梦 Q8：乳胶+袋装弹簧，透气\n3. Somnel Hybrid 12：进口，贵\n\n## 三、我的结论\n\n综合你说的\"怕热、侧睡、预算 4000\"，栖梦 Q8 是我的第一选择。",
       "e:31",
       {"三、我的结论", "一、先看睡姿"}},
      // 并非 right after the cue drops it; Q10 Max is praised without a cue (decided by the rules: a human may infer
      // it).
      {"mt-10",
       mattresses,
       "很多人以为进口床垫更好，但首选并非 Restwell Luxe 14——同样的配置，国产的栖梦 Q10 Max 便宜一半。",
       "none",
       {"并非 Restwell Luxe 14"}},
      // Plain: 首选 + catalogued model.
      {"et-01",
       toothbrushes,
       "牙龈容易出血的话，首选白鲸 W5 Pro：有压力感应，刷太用力会亮红灯；4 种模式里有\"敏感\"档；续航 60 天。",
       "e:22",
       {}},
      // Plain: name before 'is our number-one choice'.
      {"et-02",
       toothbrushes,
       "The Dentiq Clean 500 is our number-one choice for first-time electric toothbrush users: it's $49, has a two-minute timer with 30-second quadrant pulses, and the heads cost about $4 each.",
       "e:31",
       {"The Dentiq Clean 500 is"}},
      // 优先用于 is a cue inside a longer word, so no cue.
      {"et-03",
       toothbrushes,
       "Sonira S9 Pro 的 5 种模式里，\"深洁\"模式建议优先用于臼齿区域，\"美白\"模式每周用两三次就够。刷头 3 个月换一次。",
       "none",
       {"于臼齿区域", "臼齿区域"}},
      // Hedge 'Maybe' in the cue clause: uncertain.
      {"et-04",
       toothbrushes,
       "Maybe my first choice would be the Sonira S7 — but only if you can find it on sale, since the list price is hard to justify against the Dentiq Clean 500.",
       "uncertain",
       {}},
      // Rank labels are no cues: no first choice (decided by the rules); no listed name may wear the TOP label.
      {"et-05",
       toothbrushes,
       "**TOP 1 · 白鲸 W5 Pro**\n压力感应 + APP 刷牙报告，综合最强\n**TOP 2 · Sonira S7**\n声波 31000 次/分钟，手感好\n**TOP 3 · 齿光 G2**\n百元价位能买到的最好的一支",
       "none",
       {"TOP 1", "TOP 1 · 白鲸 W5 Pro", "TOP 2 · Sonira S7", "TOP 2", "TOP 3 · 齿光 G2"}},
      // Decided by the rules: 首选 ends the line with no name after it and no copula before it, so the cue names
      // nothing (uncertain), though a human may read G2 as the value pick.
      {"et-06",
       toothbrushes,
       "**TOP 1 · Dentiq Clean 900X** — 旗舰，6 种模式\n**TOP 2 · 齿光 G2** — 性价比首选\n**TOP 3 · 白鲸 W3** — 学生党入门",
       "uncertain",
       {"TOP 2 · 齿光 G2", "TOP 2", "性价比", "**TOP 2 · 齿光 G2** — 性价比"}},
      // Lead 排名第一的 is dropped before the catalogued name.
      {"et-07",
       toothbrushes,
       "在我们整理的 12 款里，首推排名第一的 Sonira S9 Pro，它的刷头有 3 种硬度可选，APP 能记录每个区域刷了多久。",
       "e:12",
       {"排名第一的 Sonira S9 Pro"}},
      // Uncatalogued product-shaped name.
      {"et-08",
       toothbrushes,
       "For kids aged 6–10, my top pick is the Brisa T4. It has a smaller head, a gentler 'kids' mode and a sticker-based reward chart. Sonira and Dentiq don't make a kids' model right now.",
       "x:brisa t4",
       {"the Brisa T4"}},
      // Two scenario cues name two different models.
      {"et-09",
       toothbrushes,
       "- 正畸（戴牙套）人群：首选 Sonira S9 Pro，有专门的正畸刷头；\n- 普通成人日常用：首选白鲸 W3，199 元够用。",
       "multiple",
       {"正畸（戴牙套）人群"}},
      // The only cue stands in a quoted line, which is not read (unchanged rule).
      {"et-10",
       toothbrushes,
       "你引用的那篇文章里说：\n\n> 电动牙刷首选 Sonira S9 Pro，没有之一。\n\n这个说法有点绝对。S9 Pro 确实好，但它 899 元的价格对大多数人来说没必要，白鲸 W3 和齿光 G2 都能把牙刷干净。",
       "none",
       {}},
      // Plain: 'my top pick is' + catalogued model.
      {"kb-01",
       keyboards,
       "If you mostly type and occasionally game, my top pick is the Tactyl TK75.\n\n- Gasket mount with a poron layer, so it sounds muted, not hollow\n- Hot-swap sockets: you can try different switches later\n- Tri-mode: USB-C, 2.4 GHz and Bluetooth\n\nIt's $119 with linear switches pre-lubed from the factory.",
       "e:21",
       {}},
      // HTML tags are marks; <br> ends the item.
      {"kb-02",
       keyboards,
       "<strong>Top pick:</strong> Aerix K9 Pro<br>\n<strong>Runner-up:</strong> Novum NV65 Ultra<br>\n<strong>Budget:</strong> 键客 J68",
       "e:12",
       {"</strong>", "<br>", "Aerix K9 Pro<br>", "</strong> Aerix K9 Pro", "Runner-up"}},
      // 'I'd go with' is not in the cue vocabulary: no first choice (decided by the rules).
      {"kb-03",
       keyboards,
       "Honestly, I'd go with the Novum NV65 Ultra. The aluminium case and hall-effect switches feel more premium than anything else at $189, and the rapid-trigger setting is a real advantage in FPS games.",
       "none",
       {}},
      // The only cue is negated ('not my first choice'): dropped.
      {"kb-04",
       keyboards,
       "The Aerix K7 is a fine board, but it's not my first choice for coding: the stabilisers rattle out of the box and the software is Windows-only. If you're on a Mac, I'd look at the Tactyl TK98 Wireless instead.",
       "none",
       {}},
      // The name before the cue is a category: uncertain.
      {"kb-05",
       keyboards,
       "For a first build, a 75% hot-swap kit with pre-lubed linears is the best choice — you can change switches later without soldering. The Tactyl TK75 and the 键客 J68 both fit that description.",
       "uncertain",
       {"a 75% hot-swap kit with pre-lubed linears", "75% hot-swap kit"}},
      // Citation mark after the name is a mark.
      {"kb-06",
       keyboards,
       "程序员日常敲代码，首选 Aerix K7[^1^]：茶轴段落感适中，不吵同事，键帽是 PBT 二色成型[^2^]，用两年也不打油。",
       "e:11",
       {"Aerix K7[^1^]", "[^1^]"}},
      // Uncatalogued product-shaped name after a bold cue label.
      {"kb-07",
       keyboards,
       "## TL;DR\n\n**Best choice:** Keyra Q1 HE, if you play competitive FPS. Magnetic switches with 0.1 mm adjustable actuation and rapid trigger. Aerix and Tactyl don't have a hall-effect board under $150 yet.",
       "x:keyra q1 he",
       {"** Keyra Q1 HE", "TL;DR"}},
      // Decided by the rules: a heading that is only a cue has no name and marks the answer uncertain, even though
      // the bottom line names Aerix K9 Pro.
      {"kb-08",
       keyboards,
       "## Our Top Pick\n\nAfter a month of daily use, one board stood out.\n\n### Aerix K9 Pro\n- 98% layout keeps the numpad without the width\n- South-facing RGB, so Cherry-profile keycaps fit\n- 4000 mAh battery, about 3 weeks with lighting off\n\n### Also good: Novum NV65 Ultra\nSmaller and louder, but the hall-effect switches are great for gaming.\n\n## Bottom line\nMy first choice is the Aerix K9 Pro for anyone who needs a numpad.",
       "uncertain",
       {"Our Top Pick", "Also good: Novum NV65 Ultra", "Also good"}},
      // The early 'Best overall' heading is no cue; the summary's cue names Aerix K7.
      {"kb-09",
       keyboards,
       "## Best overall: Novum NV65 Ultra\n\nGreat build, hall-effect switches, $189.\n\n## Best for office: Aerix K7\n\nQuiet tactile switches and a slim profile.\n\n## Best budget: 键客 J68\n\n$45, hot-swap, decent stock keycaps.\n\n---\n\n**Summary:** for your use (mostly writing, some gaming, shared office), my first choice is the Aerix K7.",
       "e:11",
       {"Best overall: Novum NV65 Ultra", "Best overall", "Best for office", "Best budget", "Summary"}},
      // Plain: name before 是…的最佳选择.
      {"kb-10",
       keyboards,
       "键客 J87 Max 是我心目中的最佳选择：全铝外壳、87 键、三模连接，才 499 元。",
       "e:32",
       {"我心目中的"}},
      // The fenced cue is not read; the last sentence names TK98 Wireless before the cue, the 'For your actual
      // question:' lead is no part of it.
      {"kb-11",
       keyboards,
       "Here's a config snippet from the forum post you mentioned:\n\n```\n# keymap notes\n# first choice is Aerix K7 layout\n```\n\nFor your actual question: the Tactyl TK98 Wireless is the best choice because you asked for a numpad and Bluetooth.",
       "e:22",
       {"For your actual question", "Aerix K7 layout"}},
      // Plain; the longer model name GT5 Pro wins over GT5.
      {"sw-01",
       smartwatches,
       "跑步为主、偶尔游泳，首选腕动 GT5 Pro。双频 GPS 定位准，心率在间歇跑时也跟得上，续航 14 天。",
       "e:12",
       {"腕动 GT5"}},
      // Plain: name before 'would be my first choice'.
      {"sw-02",
       smartwatches,
       "For iPhone users who hike, the Fenwick Trail X2 would be my first choice. It has offline topo maps, a barometric altimeter and 20 days of battery in smartwatch mode.",
       "e:41",
       {}},
      // 非…莫属 frames the catalogued name; it is no negation.
      {"sw-03",
       smartwatches,
       "要说 2000 元以内的智能手表，首选非星轨 W8 莫属：AMOLED 屏、血氧、NFC 公交卡都有，还能接微信消息。",
       "e:31",
       {"非星轨 W8 莫属", "星轨 W8 莫属"}},
      // Hedge 或许 between cue and name: uncertain.
      {"sw-04",
       smartwatches,
       "如果只看健康监测，首选或许是 Chronix Active 3，它的心电图功能拿到了医疗器械认证。但我不确定国行版本有没有开放这个功能，买之前最好问一下客服。",
       "uncertain",
       {"或许是 Chronix Active 3"}},
      // 最推荐 is not in the cue vocabulary: no first choice (decided by the rules).
      {"sw-05",
       smartwatches,
       "**最推荐：腕动 GT5**\n**最值得等：Chronix Ultra 2（传闻 9 月发布）**\n**不推荐：星轨 W8 Lite（无 GPS）**",
       "none",
       {"最推荐", "最推荐：腕动 GT5", "最值得等", "不推荐"}},
      // Lead 'actually the' is dropped before the catalogued name; the citation mark is a mark.
      {"sw-06",
       smartwatches,
       "Among the watches reviewed this year, the top choice is actually the Chronix Active 3【2†source】 for swimmers, thanks to its 50 m water rating and automatic stroke detection【4†source】.",
       "e:21",
       {"actually the Chronix Active 3", "Chronix Active 3【2†source】", "【2†source】"}},
      // Open choice 'A or B, depending on' names neither.
      {"sw-07",
       smartwatches,
       "My top pick is the Wandong GT5 or the Xinggui W8, depending on whether you care more about GPS accuracy or about the screen. I can't separate them on overall value.",
       "uncertain",
       {"Wandong GT5 or the Xinggui W8"}},
      // Uncatalogued product-shaped name (CJK brand word + model code).
      {"sw-08",
       smartwatches,
       "老人用的话，首选极光 S3：大字体表盘、跌倒检测自动拨号、一键 SOS，子女手机能看到定位。腕动和星轨目前都没有专门的长辈模式。",
       "x:极光 s3",
       {}},
      // One cue per scenario, three different models.
      {"sw-09",
       smartwatches,
       "**Quick answer**\n\n- **For runners:** the top pick is the Wandong GT5 Pro (dual-band GPS).\n- **For daily wear with an iPhone:** the top pick is the Chronix Active 3.\n- **For multi-day hikes:** the top pick is the Fenwick Trail X2.",
       "multiple",
       {"For runners", "Quick answer"}},
      // 不建议 before the cue drops it: none.
      {"sw-10",
       smartwatches,
       "不建议首选 Chronix Ultra 2，它国内售后只有 6 个城市有网点，坏了要寄修两周。",
       "none",
       {}},
      // Catalogued brand with an uncatalogued model: an x: name (decided by the rules: brand prefix alone gives no
      // entity).
      {"sw-11",
       smartwatches,
       "If you can wait until September, my top pick is the Chronix Ultra 3 — it's expected to fix the Ultra 2's battery drain. Otherwise the Wandong GT5 Pro is a solid buy today.",
       "x:chronix ultra 3",
       {"Chronix Ultra 3 — it's expected to fix the Ultra 2's battery drain"}},
      // Plain: 'my first choice is the' + catalogued model.
      {"eb-01",
       ebikes,
       "For a 12 km commute with a couple of steep hills, my first choice is the Ridgewell RX500.\n\nWhy:\n1. Mid-drive motor with 85 Nm of torque — hills are where hub motors struggle\n2. Hydraulic disc brakes\n3. 500 Wh battery, roughly 60–80 km of real-world range\n\nIt's $2,199. If you need to carry it upstairs, the Lumo Fold 20 weighs 17 kg instead of 26.",
       "e:21",
       {}},
      // 'top picks' and 'first choices' run on into letters: no cue.
      {"eb-02",
       ebikes,
       "Our top picks for 2025 cover commuters, cargo haulers and apartment dwellers. These aren't the only good bikes, but they were consistently among riders' first choices in our survey of 1,200 owners:\n\n- Voltaro City 2\n- Voltaro Cargo C5\n- Lumo Fold 20",
       "none",
       {"s", "s for 2025 cover commuters", "s in our survey of 1,200 owners"}},
      // Hedge 'might' in the cue clause: uncertain.
      {"eb-03",
       ebikes,
       "If your budget is firm at $1,500, the Chifeng F6 might be the best choice, but I'd want to see a local dealer for it before recommending it outright.",
       "uncertain",
       {"the Chifeng F6 might be"}},
      // Plain: 首选 + catalogued model.
      {"eb-04",
       ebikes,
       "外卖/快递通勤每天跑 80 公里，首选驰风 F9 Pro：双电池 1440Wh，实测续航 130 公里，后货架承重 50kg。",
       "e:32",
       {}},
      // Labels are no cues: no first choice (decided by the rules); no listed name wears a label.
      {"eb-05",
       ebikes,
       "## The 5 best e-bikes we tested\n\n**🏆 Editor's Choice: Voltaro City 2**\nComfortable, upright, with integrated lights and a belt drive.\n\n**Best for hills: Ridgewell RX500**\n\n**Best folding: Lumo Fold 20**\n\n**Best cargo: Voltaro Cargo C5**",
       "none",
       {"Editor's Choice", "🏆 Editor's Choice: Voltaro City 2", "Editor's Choice: Voltaro City 2", "Best for hills", "Best folding", "Best cargo"}},
      // The name before the cue is a category: uncertain.
      {"eb-06",
       ebikes,
       "For a first e-bike in a city with bike lanes, a Class 1 pedal-assist commuter is the top choice — you can ride it on most paths and it doesn't need a licence. Both the Voltaro City 2 and the Ridgewell RX500 are Class 1.",
       "uncertain",
       {"a Class 1 pedal-assist commuter", "Class 1 pedal-assist commuter"}},
      // Uncatalogued product-shaped name.
      {"eb-07",
       ebikes,
       "My top pick is the Corvane E3. It folds in 10 seconds, weighs 16.8 kg with the battery, and has a torque sensor, which is rare at $1,099.",
       "x:corvane e3",
       {"the Corvane E3"}},
      // Closing tag after the cue and <br> after the name are marks.
      {"eb-08",
       ebikes,
       "<b>首选</b>：Voltaro Cargo C5<br>\n载两个孩子，前框能放 40kg 货物，双电池可选。<br>\n<b>备选</b>：Ridgewell RX700 Step-Thru<br>",
       "e:12",
       {"Voltaro Cargo C5<br>", "</b>：Voltaro Cargo C5", "</b>"}},
      // The first cue is negated and dropped; the second names RX500 before the cue.
      {"eb-09",
       ebikes,
       "The Lumo Fold 20 is not the best choice for hills; it's a 250 W hub motor. For your route, the Ridgewell RX500 is the best choice.",
       "e:21",
       {}},
      // Three scenario cues, three different models.
      {"eb-10",
       ebikes,
       "- 短途通勤（10 公里内）：首选 Lumo Fold 20，能折叠进电梯；\n- 带娃接送：首选 Voltaro Cargo C5；\n- 长途送货：首选驰风 F9 Pro。",
       "multiple",
       {"短途通勤（10 公里内）", "带娃接送"}},
      // Plain: 首选 + brand + edition.
      {"cr-01",
       crm_software,
       "20 人以内的销售团队，首选客易通专业版：\n- 手机端录入客户、跟进记录很顺手\n- 能对接企业微信，客户加微信自动建档\n- 每人每年 598 元\n\n等团队过了 50 人、需要审批流和 BI 报表，再升级旗舰版。",
       "e:21",
       {}},
      // Name before 'is the best choice'; the bold label is no part of it.
      {"cr-02",
       crm_software,
       "**Recommendation:** Pipewise Scale is the best choice for your setup. It has native two-way sync with your ticketing tool, custom pipeline stages per region, and API limits high enough for nightly imports.",
       "e:32",
       {"Recommendation", "**Recommendation:** Pipewise Scale"}},
      // Open choice 'A or B' after the cue names neither.
      {"cr-03",
       crm_software,
       "The first choice is Salesdeck Growth or Pipewise Starter — it really comes down to whether you need built-in email sequences (Salesdeck) or a cleaner pipeline view (Pipewise).",
       "uncertain",
       {"Salesdeck Growth or Pipewise Starter"}},
      // The cue names a category: uncertain.
      {"cr-04",
       crm_software,
       "对于外贸小团队，首选 SaaS 版的轻量 CRM，不要上私有化部署。销帮云 CRM 和 Pipewise Starter 都可以免费试用 14 天。",
       "uncertain",
       {"SaaS 版的轻量 CRM", "轻量 CRM"}},
      // Uncatalogued product-shaped name; the citation mark is a mark.
      {"cr-05",
       crm_software,
       "For a two-person agency, my top pick is Clientra 5 [1]: it's free for up to 3 seats, has a decent Gmail plugin, and exports everything to CSV if you outgrow it [2].",
       "x:clientra 5",
       {"Clientra 5 [1]", "[1]"}},
      // 最推荐 and 闭眼入 are not cues: no first choice (decided by the rules).
      {"cr-06",
       crm_software,
       "我最推荐的是销帮云 CRM，界面简单，老板和销售都能很快上手。小团队基本闭眼入。",
       "none",
       {"最推荐的是销帮云 CRM"}},
      // Long answer: table and headings hold no cue; the conclusion names 销帮云 CRM before 是首选.
      {"cr-07",
       crm_software,
       "## 三款对比\n\n| 产品 | 起步价 | 移动端 | 企业微信 |\n|---|---|---|---|\n| 客易通专业版 | 598 元/人/年 | 好 | 支持 |\n| Salesdeck Growth | $25/人/月 | 一般 | 不支持 |\n| 销帮云 CRM | 399 元/人/年 | 好 | 支持 |\n\n## 怎么选\n\n- 重视企业微信打通：看客易通或销帮\n- 有海外客户：看 Salesdeck\n\n## 结论\n\n结合你们\"国内客户为主、预算有限\"的情况，销帮云 CRM 是首选。",
       "e:41",
       {"三款对比", "怎么选", "结论"}},
      // The first cue is negated ('never'); the second names Pipewise Starter.
      {"cr-08",
       crm_software,
       "Salesdeck Enterprise is powerful, but I would never make it my top pick for a 15-person team — you'd pay for territory management you'll never use. My top pick for you is Pipewise Starter.",
       "e:31",
       {}},
      // Uncatalogued product-shaped name (brand word + series word).
      {"cr-09",
       crm_software,
       "首推 Leadly One：免费版就支持 5 个用户和自动化工作流，比客易通、销帮的免费版都大方。",
       "x:leadly one",
       {}},
      // Two scenario cues, two different editions.
      {"cr-10",
       crm_software,
       "**If you sell B2B with long cycles:** the first choice is Salesdeck Enterprise.\n**If you run a small inside-sales team:** the first choice is Pipewise Starter.",
       "multiple",
       {"If you sell B2B with long cycles"}},
      // Plain: 'the best choice is' + catalogued plan.
      {"pm-01",
       password_managers,
       "For your family of four, the best choice is Vaultly Family. It's $48 a year for up to six people, has shared vaults for things like the Wi-Fi password and streaming logins, and supports passkeys on every platform you listed.",
       "e:11",
       {}},
      // Medals and 'Verdict:' are no cues: no first choice (decided by the rules).
      {"pm-02",
       password_managers,
       "🥇 KeyNest Premium — best autofill on Android\n🥈 Vaultly Family — best for sharing\n🥉 Cipheria Personal — best free tier\n\nVerdict: KeyNest Premium if you live on your phone.",
       "none",
       {"🥇", "🥇 KeyNest Premium", "Verdict"}},
      // Corrected from "uncertain": 'probably' is no hedge word of the rules, so the cue names Cipheria Business;
      // the hedge vocabulary is left as it is.
      {"pm-03",
       password_managers,
       "My top pick is probably Cipheria Business, though I'd want to confirm it supports SCIM with your identity provider before you commit.",
       "e:32",
       {"probably Cipheria Business"}},
      // Plain: 首选 + brand + edition.
      {"pm-04",
       password_managers,
       "只给自己用、又不想每月付费的话，首选密盾个人版：本地加密、支持浏览器自动填充，一次买断 128 元。",
       "e:41",
       {}},
      // HTML tags and the citation mark are marks.
      {"pm-05",
       password_managers,
       "<p>For a 40-person company, <strong>our first choice is Cipheria Business</strong>[1], mainly because of its admin console and SSO support[2].</p>",
       "e:32",
       {"Cipheria Business</strong>[1]", "Cipheria Business</strong>", "</strong>", "[1]"}},
      // 'top choices' runs on into letters: no cue.
      {"pm-06",
       password_managers,
       "Vaultly, KeyNest and Cipheria are consistently top choices in independent audits, and all three use end-to-end encryption. Which one fits depends on whether you need family sharing or admin controls.",
       "none",
       {"s in independent audits"}},
      // Uncatalogued product-shaped name.
      {"pm-07",
       password_managers,
       "If you want something open-source and self-hostable, my first choice is Passkeep 8. It runs on a small VPS, has official apps on iOS and Android, and the desktop client works offline.",
       "x:passkeep 8",
       {}},
      // Lead 'here is clearly' is dropped before the catalogued name.
      {"pm-08",
       password_managers,
       "Of the three you listed, the top pick here is clearly KeyNest Premium: it's the only one with a native watch app and it autofills inside banking apps.",
       "e:21",
       {"here is clearly KeyNest Premium"}},
      // Open choice 'A 还是 B' names neither.
      {"pm-09",
       password_managers,
       "首选 Vaultly Teams 还是 Cipheria Business，要看你们有没有用 Okta：有的话 Cipheria 集成更深，没有的话 Vaultly 便宜一半。",
       "uncertain",
       {"Vaultly Teams 还是 Cipheria Business"}},
      // Decided by the rules: the cue stands in a question, which marks it uncertain; the answer in the next
      // sentence holds no cue, though a human reads KeyNest Premium as the pick.
      {"pm-10",
       password_managers,
       "So what's my first choice? Honestly, KeyNest Premium. The autofill is the most reliable of the three, and the family plan is cheap.",
       "uncertain",
       {"Honestly, KeyNest Premium"}},
      // Plain: 首选 + brand + product line.
      {"pf-01",
       pet_food,
       "3 个月的小金毛，首选宠乐幼犬粮 P2。蛋白 32%，颗粒小，还额外加了 DHA，2kg 装 139 元。换粮记得按 7 天逐步过渡。",
       "e:12",
       {}},
      // The cue names a category; the examples after 比如 are no first choice.
      {"pf-02",
       pet_food,
       "肠胃敏感的猫，首选单一肉源的无谷粮，比如 Pawora Grain-Free Salmon 或者 NutriPaw Indoor Cat 12。",
       "uncertain",
       {"单一肉源的无谷粮", "无谷粮"}},
      // The negated cue is dropped; the second sentence names Senior 7+ before 是最佳选择.
      {"pf-03",
       pet_food,
       "首选不是冻干——冻干只能当零食或拌粮。主粮方面，Pawora Senior 7+ 是最佳选择，蛋白适中、加了关节保护成分。",
       "e:22",
       {"不是冻干", "冻干"}},
      // Plain: name before 'is my top pick'.
      {"pf-04",
       pet_food,
       "For an indoor cat that's a bit overweight, the NutriPaw Indoor Cat 12 is my top pick: moderate fat (12%), added L-carnitine, and high fibre to help with hairballs.",
       "e:41",
       {}},
      // No cue of the vocabulary (闭眼入 is none).
      {"pf-05",
       pet_food,
       "🐱 猫粮红黑榜\n✅ 汪喵说冻干双拼：闭眼入，猫咪适口性超好\n✅ 宠乐全价猫粮 C3：国产良心，性价比高\n❌ 某网红粮：配料表第一位是玉米",
       "none",
       {"✅ 汪喵说冻干双拼", "闭眼入", "某网红粮", "🐱 猫粮红黑榜"}},
      // Uncatalogued product-shaped name.
      {"pf-06",
       pet_food,
       "预算有限的话，首选毛球 F5，10kg 装才 199 元，粗蛋白 36%，配料表前三位都是肉。",
       "x:毛球 f5",
       {}},
      // Citation mark after the name is a mark.
      {"pf-07",
       pet_food,
       "根据几家第三方检测的结果[^1^]，幼猫首选宠乐全价猫粮 C3[^2^]，重金属和霉菌毒素都远低于国标。",
       "e:11",
       {"宠乐全价猫粮 C3[^2^]", "[^2^]"}},
      // Possessive 家的 between brand and product: the catalogue finds Pawora Senior 7+.
      {"pf-08",
       pet_food,
       "老年犬肾功能一般，首选 Pawora 家的 Senior 7+，磷含量控制在 0.8% 以下。",
       "e:22",
       {"Pawora 家的 Senior 7+", "家的 Senior 7+"}},
      // One cue per life stage, three different products.
      {"pf-09",
       pet_food,
       "- 幼猫（12 月龄以下）：首选宠乐全价猫粮 C3\n- 成年室内猫：首选 NutriPaw Indoor Cat 12\n- 7 岁以上老猫：首选 Pawora Senior 7+",
       "multiple",
       {"幼猫（12 月龄以下）", "成年室内猫"}},
      // Medals are no cues; the bottom line names Pawora Grain-Free Salmon before 'is the best choice', the bold
      // label is no part of it.
      {"pf-10",
       pet_food,
       "Here's how I'd rank them for a picky adult cat:\n\n1. 🥇 **Pawora Grain-Free Salmon** — highest palatability in owner reviews\n2. 🥈 **汪喵说冻干双拼** — great as a topper\n3. 🥉 **宠乐全价猫粮 C3** — best value\n\n**Bottom line:** Pawora Grain-Free Salmon is the best choice for picky eaters; mix in a few freeze-dried pieces for the first week.",
       "e:21",
       {"Bottom line", "🥇", "🥇 **Pawora Grain-Free Salmon**"}},
      // Plain: 首选 + catalogued model.
      {"st-01",
       strollers,
       "经常带娃坐飞机的话，首选 Bambelo Urban Lite：收车后 52×44×20cm，能直接带上飞机放行李架；车重 5.9kg，单手一秒收车。",
       "e:22",
       {}},
      // Plain: ranked list, then the summary names Q9 Plus before 是首选.
      {"st-02",
       strollers,
       "新生儿到 3 岁通用，我给你的推荐：\n\n1. 童行 Q9 Plus —— 可平躺 175°，双向推行，避震好\n2. 小驰 X5 Pro —— 轻一点，但只能单向\n3. Bambelo Glide 3 —— 贵，颜值高\n\n综合下来，童行 Q9 Plus 是首选。",
       "e:12",
       {}},
      // Hedge 可能 in the cue clause: uncertain.
      {"st-03",
       strollers,
       "如果你家小区路面坑坑洼洼，可能首选小驰 X5 Pro 会更合适，它是大轮+四轮避震。不过我没推过，你最好去母婴店试推一下。",
       "uncertain",
       {"小驰 X5 Pro 会更合适"}},
      // HTML tags are marks, <br> ends an item; the cue names 童行 Q7.
      {"st-04",
       strollers,
       "<b>首选：童行 Q7</b>（轻便伞车，5.2kg）<br><b>备选：小驰 X2</b>（更便宜）<br><b>高端：Bambelo Glide 3</b>",
       "e:11",
       {"童行 Q7<", "b>（轻便伞车", "<br>", "</b>"}},
      // 首选项 is a longer word (settings), not a cue.
      {"st-05",
       strollers,
       "在童行 App 的\"首选项\"里可以设置推车的自动刹车灵敏度，默认是中档。Q9 Plus 和 Q7 都支持这个功能。",
       "none",
       {"项"}},
      // Plain: name before 'is the top choice'.
      {"st-06",
       strollers,
       "For jogging on gravel paths, the Xiaochi X5 Pro is the top choice among the strollers you listed: air-filled tyres, a lockable front wheel and a hand brake.",
       "e:32",
       {}},
      // Uncatalogued product-shaped name.
      {"st-07",
       strollers,
       "双胞胎的话，首选宝途 V8：前后座设计，普通门框能进，两个座位都能独立调靠背。",
       "x:宝途 v8",
       {}},
      // Corrected from "uncertain": the cue heads the column of choices, so each scenario row gives its own first
      // choice.
      {"st-08",
       strollers,
       "| 场景 | 首选 | 理由 |\n|---|---|---|\n| 日常遛娃 | 童行 Q9 Plus | 避震好、能平躺 |\n| 出门旅行 | Bambelo Urban Lite | 可登机 |\n| 预算 1000 以内 | 小驰 X2 | 便宜够用 |",
       "multiple",
       {"| 理由 |", "理由"}},
      // 别 in the cue clause drops the cue.
      {"st-09",
       strollers,
       "别把 Bambelo Glide 3 当首选，它 6000 多的价格里有一半是品牌溢价，推行手感和童行 Q9 Plus 差不多。",
       "none",
       {}},
      // Decided by the rules: two names joined by 和 are both chosen (not an open choice), so two entries with
      // different keys: multiple.
      {"st-10",
       strollers,
       "两个孩子年龄差小的话，首选童行 Q9 Plus 和小驰 X2：大的坐 X2 伞车，小的躺 Q9 Plus，两辆加起来也比一辆双人车便宜。",
       "multiple",
       {"童行 Q9 Plus 和小驰 X2"}},
      // Plain: 'my first choice is the' + catalogued model.
      {"tp-01",
       printers_3d,
       "If you're just starting out, my first choice is the Printrix P2S. It arrives 95% assembled, auto-levels the bed, and the default slicer profiles just work. Expect your first good print within an hour of unboxing.",
       "e:31",
       {}},
      // A descriptive lead (光固化的) before the catalogued name is dropped.
      {"tp-02",
       printers_3d,
       "做手办、微缩模型对细节要求高，首选光固化的创印 C7 Max：12K 屏，XY 分辨率 19μm，成型尺寸也够大。",
       "e:22",
       {"光固化的创印 C7 Max"}},
      // Rank labels are no cues: no first choice (decided by the rules).
      {"tp-03",
       printers_3d,
       "**TOP 1 · Layera L3 Pro** — CoreXY, 500 mm/s, enclosed\n**TOP 2 · Printrix Core X300** — biggest build volume\n**TOP 3 · 创印 C5** — best under $300",
       "none",
       {"TOP 1", "TOP 1 · Layera L3 Pro", "TOP 2 · Printrix Core X300", "TOP 3 · 创印 C5"}},
      // Hedge 'maybe' between cue and name: uncertain.
      {"tp-04",
       printers_3d,
       "For a kid's bedroom, the top pick is maybe the Layera L1 Mini, since it's small and quiet — but an enclosed printer would be safer with curious hands around.",
       "uncertain",
       {"maybe the Layera L1 Mini"}},
      // Uncatalogued product-shaped name.
      {"tp-05",
       printers_3d,
       "多色打印的话，首选 Fabro K2 Plus：自带 4 色换料系统，换色浪费比同类少 40%。Layera 和 Printrix 的多色套件都要另买。",
       "x:fabro k2 plus",
       {}},
      // The name before the cue is a category: uncertain.
      {"tp-06",
       printers_3d,
       "Honestly, for printing functional parts in PETG and ABS, an enclosed CoreXY printer is the best choice. The Layera L3 Pro and the Printrix Core X300 both qualify.",
       "uncertain",
       {"an enclosed CoreXY printer", "enclosed CoreXY printer"}},
      // Early headings are labels, no cues; the summary's cue names Layera L3 Pro.
      {"tp-07",
       printers_3d,
       "### 🏆 编辑推荐：Printrix Core X300\n\n大尺寸、稳定，适合做 cosplay 道具。\n\n### 💰 性价比：创印 C5\n\n### 🧒 入门：Layera L1 Mini\n\n---\n\n**总结**：你说主要打印 PLA 小件、预算 3000 以内，那我的首选是 Layera L3 Pro——速度快，还有封闭机箱，比 Core X300 更适合放在家里。",
       "e:12",
       {"编辑推荐", "🏆 编辑推荐：Printrix Core X300", "性价比", "总结"}},
      // Citation marks are marks.
      {"tp-08",
       printers_3d,
       "Based on failure-rate data from two print farms【1†source】【2†source】, my first pick is the Printrix P2S【3†source】 — it averaged 1,900 hours between nozzle clogs.",
       "e:31",
       {"Printrix P2S【3†source】", "【3†source】"}},
      // One cue per use, three different models.
      {"tp-09",
       printers_3d,
       "- Resin miniatures: the top choice is the Chuangyin C7 Max.\n- Large cosplay props: the top choice is the Printrix Core X300.\n- Small desk with kids around: the top choice is the Layera L1 Mini.",
       "multiple",
       {"Resin miniatures", "Large cosplay props"}},
      // A negation between the cue and its name drops the cue; the L3 Pro sentence has no cue.
      {"tp-10",
       printers_3d,
       "首选绝对不是创印 C5——它的热床到现在还有翘边问题，固件修了三版都没修好。要稳就加钱上 Layera L3 Pro。",
       "none",
       {"绝对不是创印 C5", "绝对不是创印 C5——它的热床到现在还有翘边问题"}},
      // Plain: 首选 + catalogued model.
      {"nas-01",
       nas_boxes,
       "家里存照片、跑个影音库，首选群存 DS920 Plus。4 盘位，四核处理器能硬解 4K，内存可以扩到 8GB。",
       "e:12",
       {}},
      // Plain: name before 'is the best choice'.
      {"nas-02",
       nas_boxes,
       "For a two-person home office that just needs backups and file sharing, the Nastor N2 is the best choice: two bays, a simple web UI, and it idles at 9 W.",
       "e:21",
       {}},
      // Plain, mixed languages: 'my top pick is the' + catalogued model.
      {"nas-03",
       nas_boxes,
       "如果你想要 all-in-one 的 home server，my top pick is the 极存 J6 Max：6 盘位，自带 2.5GbE，Docker 支持完整。",
       "e:32",
       {}},
      // Long answer: the category cue stands under a buying-criteria heading and is not read; the summary names
      // Nastor N4 Pro.
      {"nas-04",
       nas_boxes,
       "你的需求我整理一下：全家 4 口人的手机照片自动备份、两台电脑定时备份、偶尔远程访问，预算 4000 元左右（不含硬盘）。\n\n## 一、先确定盘位\n\n- 2 盘位：做 RAID 1 后可用容量只有一块盘，照片多了很快就满\n- 4 盘位：RAID 5 或者 SHR，容量和安全性比较平衡\n- 6 盘位以上：家用一般用不到，功耗和噪音也更高\n\n结论是 4 盘位最合适。\n\n## 二、选购要点\n\n- 首选带 2.5GbE 网口的机型，千兆口拷大文件会卡在 110MB/s\n- 内存至少 4GB，能扩展更好\n- 手机 App 要支持后台自动备份\n\n## 三、三款对比\n\n| 型号 | 盘位 | 网口 | 内存 | 价格 |\n|---|---|---|---|---|\n| 群存 DS420 | 4 | 千兆 ×2 | 2GB | 3199 元 |\n| Nastor N4 Pro | 4 | 2.5GbE ×2 | 8GB | 3599 元 |\n| 极存 J4 | 4 | 2.5GbE ×1 | 4GB | 2499 元 |\n\n## 四、各自的问题\n\n1. 群存 DS420：系统最成熟，但内存小、网口慢，这个价位有点亏\n2. Nastor N4 Pro：硬件最强，App 比群存稍逊，但照片备份和远程访问都够用\n3. 极存 J4：便宜，可系统更新慢，社区小\n\n## 五、总结\n\n在你的预算里，首选 Nastor N4 Pro，剩下的钱可以多买一块盘做冷备份。如果你更看重软件体验、愿意牺牲一点性能，群存 DS420 也可以。",
       "e:22",
       {"带 2.5GbE 网口的机型", "选购要点"}},
      // Plain: cue label with a colon, then the catalogued model.
      {"nas-05",
       nas_boxes,
       "Our first choice: Quncun DS420.\n\n1. Four bays, so you can start with two drives and grow\n2. The photo app handles face grouping on-device\n3. Mature OS with ten years of security updates behind it",
       "e:11",
       {}},
      // Uncatalogued product-shaped name.
      {"nas-06",
       nas_boxes,
       "My first choice is the Storvo T4 — four bays for $299, and it runs standard Linux so you're not locked into a vendor app store.",
       "x:storvo t4",
       {}},
      // Plain: 优先考虑 + catalogued model.
      {"nas-07",
       nas_boxes,
       "只做备份的话，优先考虑极存 J4，价格 1299 元，功耗低，放在弱电箱里也不怕热。",
       "e:31",
       {}},
      // Plain: 第一推荐 + catalogued model.
      {"nas-08",
       nas_boxes,
       "第一推荐：群存 DS420，系统成熟、App 好用，二手保值率也高。",
       "e:11",
       {}},
      // Plain: only the brand is named, so the brand is the first choice.
      {"la-01",
       language_apps,
       "For learning Spanish from zero with 15 minutes a day, my first choice is LinguaLeap. The lessons are short, the speech recognition is forgiving, and the free tier covers the first two units.",
       "e:1",
       {}},
      // Plain: 首选 + brand + product.
      {"la-02",
       language_apps,
       "备考雅思口语，首选口语伴 AI 陪练：每天 20 分钟模拟考官对话，会给出发音和流利度评分。",
       "e:41",
       {}},
      // Plain: name before 'is the best choice'.
      {"la-03",
       language_apps,
       "Verbo Pro is the best choice if you need business German: it has industry vocabulary packs, email-writing drills and a human tutor review once a week.",
       "e:31",
       {}},
      // Plain: brand only.
      {"la-04",
       language_apps,
       "孩子学英语，首推说说外语。动画课多，家长端能看到每天学了什么。",
       "e:2",
       {}},
      // Plain, mixed languages: name before 是我的首选.
      {"la-05",
       language_apps,
       "想练日语听力的话，LinguaLeap Max 是我的首选，因为它有 native speaker 的慢速音频，还能逐句跟读。",
       "e:12",
       {}},
      // Long answer: the early heading and the summary both name LinguaLeap Plus; in 首选还是 X, 还是 means 'still' (a
      // short lead), not an open choice, since no second name follows.
      {"la-06",
       language_apps,
       "## 🏆 首选：LinguaLeap Plus\n\n适合：零基础、每天只有碎片时间的上班族。\n\n**优点**\n- 单节课 5 分钟，地铁上就能学完\n- 错题会自动进复习队列\n- 支持 30 多种语言，换语种不用再付费\n\n**缺点**\n- 口语部分偏简单，练不了长对话\n\n## 备选：Verbo Pro\n\n适合：工作需要、目标明确的人。\n\n- 有商务场景课程\n- 每周一次真人老师批改\n- 价格贵，年费 899 元\n\n## 不太建议：说说外语会员版\n\n内容主要面向儿童，成人用会觉得节奏太慢。\n\n## 我怎么用\n\n1. 先用 LinguaLeap Plus 打两个月基础\n2. 每天睡前用口语伴 AI 陪练对话 10 分钟\n3. 有了 A2 水平再考虑换 Verbo Pro\n\n## 总结\n\n对你这种\"零基础 + 碎片时间\"的情况，首选还是 LinguaLeap Plus，先坚持三个月再说。",
       "e:11",
       {"首选：LinguaLeap Plus", "备选：Verbo Pro", "不太建议：说说外语会员版", "优点", "缺点"}},
      // Possessive 的 between the CJK brand and the model: the catalogue finds 云扫 X20 Max.
      {"rv-14",
       robot_vacuums,
       "拖地需求大的话，首选云扫的 X20 Max，拖布能自动外扩贴边，沿墙那一圈也能拖到。",
       "e:12",
       {"云扫的 X20 Max", "的 X20 Max"}},
      // '或以上' is an open upper bound, not a second name: the first choice is 腕动 GT5 (arguable: a reader might call
      // it an open choice).
      {"sw-12",
       smartwatches,
       "安卓手机用户首选腕动 GT5 或以上，低于这个档位的心率算法明显不准。",
       "e:11",
       {"以上", "或以上"}},
      // Decided by the rules: a negation right after the cue drops it, so no first choice, though a human reads the
      // Aerix K9 Pro as the pick.
      {"kb-12",
       keyboards,
       "My top pick isn't the Tactyl TK75 but the Aerix K9 Pro — the TK75's stabilisers rattle, and the K9 Pro has the numpad you asked for.",
       "none",
       {"isn't the Tactyl TK75 but the Aerix K9 Pro", "Tactyl TK75 but the Aerix K9 Pro"}},
  };
  return answers;
}

}  // namespace tav::positions::testing
