// Tests of the scanner's phrase patterns and the pattern wrapper: the
// dialect (white space, word boundaries, anchors, case folding), the
// operations (search, match, full match, find all, split, substitute) and
// the engine's limit errors.
#include <gtest/gtest.h>

#include <random>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "analysis/testing/positions_fixture.h"
#include "base/log.h"

namespace tav::positions {
namespace {

using testing::s8;
using testing::u;

// Bound before any test body runs. The test bodies, `pre_tests()` and the helpers that take a
// Pattern all read the one set through this reference.
const Patterns& P = patterns();

// Gives the first hit's text, or nullopt for none, so an empty hit ("") stays distinct from no
// hit. A Hit holds offsets only: `t` has to live until its text is cut out.
std::optional<std::string> searched(const Pattern& p, std::string_view s) {
  std::u32string t = u(s);
  auto h = p.search(t);
  if (!h) return std::nullopt;
  return s8(h->text(t));
}

// Anchored at the start only, so text may follow the hit; `full` below also demands that the hit
// reach the end. The converted temporary dies with the expression, which is why only a bool
// leaves.
bool matches(const Pattern& p, std::string_view s) { return p.match(u(s)).has_value(); }
bool full(const Pattern& p, std::string_view s) { return p.fullmatch(u(s)).has_value(); }

// The cases mark the edges: four blanks before the mark pass and five fail; two digits pass and
// four fail. A dash or dot needs a blank after it, while "12、" does not. U+001C counts as a blank
// there and U+200B does not. "x - y" fails because the match is tried at the line's start alone.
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

// Group 1 is the bare title: opening and closing hashes and the blanks beside them stay outside
// it. The second line shows that no blank is needed after the hash.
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

// `sub` replaces every hit it finds, so "好。。" losing one mark shows that the pattern hits once, at
// the end. An ASCII period or comma stays, its full-width partner goes, and a blank before the
// mark goes with it ("a ;" gives "a").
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

// A code mixes letters and digits: "pro" and "2024" each hold one kind and give nothing.
TEST(Patterns, ModelCode) {
  EXPECT_EQ(searched(P.MODEL_CODE, "the X1-Pro kit"), "X1-Pro");
  EXPECT_EQ(searched(P.MODEL_CODE, "a7r"), "a7r");
  EXPECT_EQ(searched(P.MODEL_CODE, "pro"), std::nullopt);
  EXPECT_EQ(searched(P.MODEL_CODE, "2024"), std::nullopt);
  EXPECT_EQ(searched(P.MODEL_CODE, "xab12"), "xab12");
  // A CJK character is a word character: no boundary before it.
  EXPECT_EQ(searched(P.MODEL_CODE, "X1-Pro的"), "X1-");
  // Above, the match could back off to the hyphen, where a boundary stands before "P". Here there
  // is no such place: neither "A" and "7" nor "7" and "是" have a boundary between them.
  EXPECT_EQ(searched(P.MODEL_CODE, "A7是"), std::nullopt);
}

TEST(Patterns, PhraseSets) {
  // The word boundary rule again: "这" is a word character, so "avoid" does not end there. With a
  // blank after it, as in the next line, it does.
  EXPECT_FALSE(searched(P.NEG, "avoid这个"));
  EXPECT_EQ(searched(P.NEG, "avoid it"), "avoid");
  EXPECT_EQ(searched(P.NEG, "我不建议"), "不建议");
  // The hit takes in the noun and the copula, not just "首选", so the text after the hit starts at
  // the name itself.
  EXPECT_EQ(searched(P.CUE, "首选品牌为索尼"), "首选品牌为");
  EXPECT_EQ(searched(P.CUE, "可以优先考虑"), "优先考虑");
  EXPECT_EQ(searched(P.CUE, "So my first choice is X"), "my first choice is");
  EXPECT_EQ(searched(P.CUE, "Top Pick: X"), "Top Pick");
  EXPECT_TRUE(full(P.TABLE_HEADER, "brand name"));
  EXPECT_TRUE(full(P.TABLE_HEADER, "Brand Name"));
  EXPECT_TRUE(full(P.TABLE_HEADER, "型号名称"));
  EXPECT_TRUE(full(P.TABLE_HEADER, "品牌 / 型号"));
  // A blank is allowed around the slash, as in the line above, but not inside a word.
  EXPECT_FALSE(full(P.TABLE_HEADER, "品牌名 称"));
  EXPECT_TRUE(searched(P.SCENARIO, "当人数较多时"));
  // "时" alone makes no scenario: it counts here only with the "当" that opens the phrase.
  EXPECT_FALSE(searched(P.SCENARIO, "人数较多时"));
  EXPECT_TRUE(searched(P.SCENARIO, "For teams"));
  EXPECT_TRUE(searched(P.SCENARIO, "for teams"));
  // "for" is a whole word here, yet it follows another word instead of opening the text.
  EXPECT_FALSE(searched(P.SCENARIO, "good for teams"));
  EXPECT_FALSE(searched(P.SCENARIO, "format"));  // "for" needs a word boundary
  EXPECT_TRUE(full(P.DIVIDER_CELL, "---"));
  EXPECT_TRUE(full(P.DIVIDER_CELL, ":--"));
  EXPECT_TRUE(full(P.DIVIDER_CELL, "--:"));
  EXPECT_FALSE(full(P.DIVIDER_CELL, "-"));
  // A pipe after a backslash is cell text; splitting there would shift the later cells of the row.
  EXPECT_FALSE(searched(P.CELL_PIPE, "a\\|b"));
  EXPECT_EQ(searched(P.CELL_PIPE, "a|b"), "|");
  EXPECT_EQ(searched(P.CANDIDATES, "OUR SHORTLIST"), "SHORTLIST");
  // The blanks belong to the hit, so a split on it leaves names without stray white space.
  EXPECT_EQ(searched(P.JOIN, "A AND B"), " AND ");
  EXPECT_EQ(searched(P.TIE, "Joint  First"), "Joint  First");
}

// A slash joins two names, but a price per period ("$20/month", "¥99/月")
// names one thing.
TEST(Patterns, SlashJoinsNamesNotRates) {
  const Patterns& P = patterns();
  // Both sides decide. A number before the slash and a whole period or unit after it make a rate:
  // "20/month" does not join. "WH/month" has no number, "20/monthly" runs on past the unit, and
  // "7/8" has no unit, so all three join.
  struct Case {
    const char* text;
    bool joins;
  } cases[] = {
      {"$20/month", false},   {"12/mo", false},      {"$99/year", false}, {"¥99/月", false}, {"5/user", false},
      {"N7/EOS R5", true},    {"A7/A9", true},       {"7/8", true},       {"WH/month", true}, {"20/monthly", true},
      {"Nordvik／N7", true},
  };
  for (const auto& c : cases) EXPECT_EQ(searched(P.JOIN, c.text).has_value(), c.joins) << c.text;
}

TEST(Patterns, AnchorsAndDot) {
  // The arguments are the name used in log lines, the expression, and whether case is folded.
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

// A period after a short title, an abbreviation or an initial before a
// capitalised word or a number ends no sentence;
// after any other word, or before a small letter, it does.
TEST(Patterns, SentencesAroundTitles) {
  // The expected pieces joined together give the whole line back: the blank after a closing mark
  // opens the next sentence and is not dropped. Capitals matter too: "No. 5" holds together, but
  // "no. Then" is cut. "Drs." is not among the titles, so it ends a sentence.
  struct Case {
    const char* line;
    std::vector<std::string> sentences;
  } cases[] = {
      {"My top pick is Dr. Elsey's Ultra.", {"My top pick is Dr. Elsey's Ultra."}},
      {"Ask Mr. Chen. St. Ives is near.", {"Ask Mr. Chen.", " St. Ives is near."}},
      {"Take No. 5 first.", {"Take No. 5 first."}},
      {"I said no. Then left.", {"I said no.", " Then left."}},
      {"See Dr. then rest.", {"See Dr.", " then rest."}},
      {"Ask the Dr.", {"Ask the Dr."}},
      {"Drs. Smith agree. Fine.", {"Drs.", " Smith agree.", " Fine."}},
      {"Buy Inkwell & Co. Heritage 88.", {"Buy Inkwell & Co. Heritage 88."}},
      {"首选 R.U.N. Pro 3.0。它静音。", {"首选 R.U.N. Pro 3.0。", "它静音。"}},
      {"Ask J.A. Henckels. Or me.", {"Ask J.A. Henckels.", " Or me."}},
      {"Plan A. then B.", {"Plan A.", " then B."}},
  };
  for (const auto& c : cases) {
    std::u32string line = u(c.line);
    std::vector<std::string> got;
    for (const Hit& h : P.SENTENCE.finditer(line)) got.push_back(s8(h.text(line)));
    EXPECT_EQ(got, c.sentences) << c.line;
  }
}

TEST(Patterns, Operations) {
  std::u32string line = u("第一句。 Second one. third");
  std::vector<std::string> got;
  for (const Hit& h : P.SENTENCE.finditer(line)) got.push_back(s8(h.text(line)));
  // The last piece has no closing mark and still counts, so text at a line's end is not lost.
  EXPECT_EQ(got, (std::vector<std::string>{"第一句。", " Second one.", " third"}));

  std::u32string clause = u("甲，乙但是丙");
  std::vector<std::string> pieces;
  for (auto p : P.CLAUSE_BREAK.split(clause)) pieces.push_back(s8(p));
  EXPECT_EQ(pieces, (std::vector<std::string>{"甲", "乙", "丙"}));

  std::u32string item = u("名字：说明，更多");
  // The limit counts cuts, not pieces: one cut at the colon gives two pieces, and the comma stays
  // in the second.
  auto once = P.GROUPS.split(item, 1);
  ASSERT_EQ(once.size(), 2u);
  EXPECT_EQ(s8(once[0]), "名字");
  EXPECT_EQ(s8(once[1]), "说明，更多");

  // An empty hit at the start is replaced once.
  EXPECT_EQ(s8(P.AFTER_LEAD.sub(u("X"), U"")), "X");
  EXPECT_EQ(s8(P.AFTER_LEAD.sub(u(" : The X"), U"")), "X");
  // Only the frame "是…的" goes. The words inside it survive although the replacement is empty.
  EXPECT_EQ(s8(P.COPULA_FRAME.sub(u("预算有限时是性价比最高的"), U"", 0, 1)), "预算有限时性价比最高");
  // Each filler word goes without its blanks, hence the two blanks left after "for".
  EXPECT_EQ(s8(P.FILLER_WORDS.sub(u("for the team, is"), U"")), "for  team, ");
  Pattern empty("t", "x*", false);
  // Empty hits count, even right after a non-empty one. In "abxc" they fall before "a" and before
  // "b"; then "x" is replaced, an empty hit follows it before "c", and another stands at the end:
  // five dashes.
  EXPECT_EQ(s8(empty.sub(u("abxc"), U"-")), "-a-b--c-");
}

TEST(Patterns, LimitErrorCountsAsNoMatchAndIsLoggedOnce) {
  std::vector<std::string> lines;
  // The sink captures the local `lines` by reference, so it has to be taken out before the test
  // returns.
  log::set_sink([&](const std::string& l) { lines.push_back(l); });
  Pattern bad("CATASTROPHIC", "(a+)+$", false);
  // Forty letters can be shared out between the inner and the outer "+" in 2^39 ways, and the
  // closing "b" makes each of them fail at "$". That drives the engine into its limit; a much
  // shorter run could simply end with no match.
  std::u32string subject(40, U'a');
  subject += U'b';
  EXPECT_FALSE(bad.search(subject));
  // The second search on the same object hits the limit again but must add no second line.
  EXPECT_FALSE(bad.search(subject));
  // Done before the assertions, because a failing ASSERT returns at once and would leave the sink
  // pointing at a dead vector.
  log::set_sink(nullptr);
  // ASSERT rather than EXPECT: with no line logged, `lines[0]` below would read past the end.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("CATASTROPHIC"), std::string::npos);
}

// The pre-tests may only rule out texts on which their pattern finds
// nothing. Lines are built from each pattern's own phrases (in any case, with
// case partners such as the Kelvin sign and long s put in), look-alikes and
// blank runs.
struct PreTest {
  // Shown in failure messages, and the key that `pre_test()` looks up.
  const char* name;
  const Pattern& pattern;
  // False promises that the pattern cannot hit the text in the given form. True promises nothing,
  // so a needless true costs time but no hit.
  bool (*may)(std::u32string_view);
  // a search, a match at the start, a full match, a match at the start of a
  // text that opens with no white space
  enum Form { SEARCH, START, WHOLE, LEAD } form;
  // Whole phrases and fragments of them; the tests use each alone and also string them together at
  // random.
  std::vector<const char*> phrases;
};

// The order is part of the contract: the case partner test takes entries 0, 1, 3 and 4 (CUE, TAIL,
// SEMANTIC, BULLET) by index, so new entries belong at the end. CUE stands here twice, since two
// pre-tests guard it in different forms.
const std::vector<PreTest>& pre_tests() {
  // Built once and never changed, so pointers to its elements stay valid for the `letters` table.
  static const std::vector<PreTest> all{
      {"CUE", P.CUE, detail::may_cue, PreTest::SEARCH,
       {"唯一首选", "唯一的首选", "优先选择", "优先考虑", "优先用", "第一选择", "第一个选择", "第一推荐", "首选",
        "首选型号是", "首推", "最佳选择", "number one choice", "number-one choice", "first choice", "top pick",
        "first pick", "best choice", "top choice", "my ", "the ", " is", " would be"}},
      {"TAIL", P.TAIL, detail::may_close, PreTest::WHOLE,
       {"参考资料", "参考来源", "参考文献", "参考链接", "参考信息", "资料来源", "信息来源", "数据来源", "引用",
        "引用来源", "来源", "出处", "references", "reference", "sources", "source", "citations", "citation",
        "bibliography", "further reading", "#", "##", "**", "__", ":", "：", "[1]", "[^2]", "【3】", "https://a.b/c",
        "http://x"}},
      {"GROUPS", P.GROUPS, detail::may_group, PreTest::SEARCH,
       {"-", "—", "–", "：", ":", "，", ",", "；", ";", "（适用", "(适合", "（需要", "(推荐理由", "（特点", "(理由",
        "（best for", "(suitable for", "(", "（"}},
      {"SEMANTIC", P.SEMANTIC, detail::may_semantic, PreTest::SEARCH,
       {"because", "for its", "is good", "is a", "offers", "supports", "works", "provides", "has", "for", "when",
        "if", "，", "因为", "，因为", "理由是", "可以满足", "适用于", "适合", "更适合", "值得考虑", "支持", "提供"}},
      {"BULLET", P.BULLET, detail::may_bullet, PreTest::START,
       {"1.", "12、", "123．", "4)", "5）", "（6）", "(7)", "一、", "十二、", "三", "-", "+", "*", "•", "１２）",
        "٣.", "๑)", "x", "．", "、"}},
      {"GENERIC", P.GENERIC, detail::may_generic, PreTest::SEARCH,
       {"品牌", "产品", "型号", "方案", "选择", "充电", "建议", "适合", "注意", "首先", "其次", "优先", "备选", "优点",
        "缺点", "用途", "特点", "功能", "参数", "理由", "另见", "见图", "点击链接", "unknown", "tbd", "检查", "查阅",
        "确认", "测量", "搭配", "对比", "验证", "测试", "品牌名称", "性能", "售后", "价格", "预算", "接口", "标准",
        "安全", "质量", "兼容性", "续航", "麦克风", "扬声器", "pick", "choose", "check", "compare", "verify",
        "look for", "consider", "price", "support", "quality", "setup", "step", "steps", "battery",
        "specification", "specifications", "：", "，"}},
      {"ACTION_LABEL", P.ACTION_LABEL, detail::may_action, PreTest::SEARCH,
       {"需要", "要求", "注意", "确认", "核对", "检查", "选择合适", "点击查看", "参考下方", "参见", "见本文", "查看",
        "评估", "比较", "查阅", "保证", "明确", "考虑", "使用场景", "连接方式", "摆放", "判断", "先看", "记下",
        "ensure", "check", "consider", "compare", "choose", "decide", "verify", "look for", "review"}},
      {"CANDIDATES", P.CANDIDATES, detail::may_candidates, PreTest::WHOLE,
       {"候选", "备选", "推荐名单", "推荐清单", "推荐型号", "推荐产品", "推荐品牌", "名单", "品牌", "产品", "机型",
        "型号", "shortlist", "candidate", "candidates", "option", "options", "product", "products", "model",
        "models", "brand", "brands", "top pick", "top picks"}},
      {"SCENARIO", P.SCENARIO, detail::may_scenario, PreTest::SEARCH,
       {"for", "if", "when", "budget", "scenario", "会议", "会场", "工位", "场景", "预算", "办公", "居家", "户外",
        "户内", "室内", "通勤", "出差", "游戏", "差旅", "旅行", "配音", "拍摄", "工作室", "团队", "小型", "中型",
        "大型", "如果", "当", "时"}},
      {"CUE label", P.CUE, detail::may_label, PreTest::LEAD,
       {"唯一首选", "唯一的首选", "优先选择", "优先用", "第一选择", "第一个选择", "第一推荐", "首选型号是", "首推",
        "最佳选择", "our ", "my ", "the ", "your ", "number one choice", "number-one choice", "first choice",
        "top pick", "first pick", "best choice", "top choice", " would be", " for you is"}},
      {"RANK_LABEL", P.RANK_LABEL, detail::may_label, PreTest::LEAD,
       {"首选推荐", "首推推荐", "强烈推荐", "重点推荐", "推荐首选", "推荐", "力荐", "次选", "备选", "其次", "平替",
        "runner-up", "runner up"}},
  };
  return all;
}

const PreTest& pre_test(std::string_view name) {
  for (const PreTest& t : pre_tests())
    if (t.name == name) return t;
  // A misspelt name fails the test loudly instead of testing some other entry.
  throw std::logic_error("no pre-test " + std::string(name));
}

// Look-alikes and awkward code points: other case forms, folding specials,
// a combining mark, the replacement character of bad UTF-8, full-width
// letters and marks.
const char* const OTHERS[] = {"X1-Pro", "Brand", "品牌", "ß", "İ", "ı", "\u212a", "ſ", "Ｃ", "ｃｈ", "e\u0301",
                              "\ufffd", "x", "c", "k", "h", "唯", "参", "考", "－", "\u2212", "|", "",
                              "\xf0\x9f\x98\x80"};
// Not all of these are blanks to the patterns (U+200B is none), so a run may break a phrase as
// well as space it out.
const char32_t RUNS[] = {U' ', U'\t', U'\u3000', U'\u00a0', U'\u0085', U'\u001c', U'\u180e', U'\u200b'};

// Touches about one character in three. A chosen "k" first becomes "K" (107 - 32 = 75), then in
// half the cases the Kelvin sign; "s" likewise becomes "S" or the long s. Both cases are tested in
// the later steps because the letter may be a capital by then.
std::u32string vary_case(std::u32string s, std::mt19937& rng) {
  for (char32_t& c : s) {
    if (rng() % 3 != 0) continue;
    if (c >= U'a' && c <= U'z') c = c - 32;
    if (c == U'k' || c == U'K') c = rng() % 2 ? U'\u212a' : c;
    if (c == U's' || c == U'S') c = rng() % 2 ? U'\u017f' : c;
  }
  return s;
}

bool hits(const PreTest& t, const std::u32string& line) {
  switch (t.form) {
    case PreTest::SEARCH: return t.pattern.search(line).has_value();
    case PreTest::START: return t.pattern.match(line).has_value();
    // The emptiness test has to come first, as `line[0]` needs a character. A line that opens with
    // a blank counts as no hit, so the pre-test is free to reject it.
    case PreTest::LEAD: return !line.empty() && !detail::is_ws(line[0]) && t.pattern.match(line).has_value();
    default: return t.pattern.fullmatch(line).has_value();
  }
}

std::u32string pre_test_line(const PreTest& t, std::mt19937& rng) {
  std::u32string out;
  // Zero to six pieces; zero gives the empty line.
  int pieces = static_cast<int>(rng() % 7);
  for (int k = 0; k < pieces; ++k) {
    if (rng() % 2) {
      int run = static_cast<int>(rng() % 4);
      for (int b = 0; b < run; ++b) out += RUNS[rng() % std::size(RUNS)];
    }
    if (rng() % 2) out += vary_case(u(t.phrases[rng() % t.phrases.size()]), rng);
    else out += u(OTHERS[rng() % std::size(OTHERS)]);
  }
  return out;
}

TEST(PreTests, NeverRuleOutAHit) {
  // A fixed seed, with plain remainders instead of library distributions, yields the same lines on
  // every run. The generator is shared by all entries, so a new entry changes the lines of those
  // after it.
  std::mt19937 rng(1207);
  for (const PreTest& t : pre_tests()) {
    int found = 0, ruled_out = 0;
    auto check = [&](const std::u32string& line) {
      bool hit = hits(t, line);
      bool may = t.may(line);
      if (hit) ++found;
      if (!may) ++ruled_out;
      // Hit implies may. ASSERT leaves only the lambda, so the remaining lines are still checked
      // after a failure.
      ASSERT_TRUE(may || !hit) << t.name << ": " << s8(line);
    };
    check(U"");
    for (const char* phrase : t.phrases) {
      check(u(phrase));
      // Moves the phrase off the start and puts text after it, which a pre-test that looks at
      // fixed places could miss.
      check(U" " + u(phrase) + U" x");
    }
    for (int k = 0; k < 4000; ++k) check(pre_test_line(t, rng));
    // Both outcomes occur, so the lines do test the rule.
    EXPECT_GT(found, 0) << t.name;
    // A pre-test that always answers true would pass the rule above; this count catches it.
    EXPECT_GT(ruled_out, 0) << t.name;
  }
}

// The pre-tests name the case partners of their letters and skip blanks by
// the system's set: both are held against the engine over every code point.
TEST(PreTests, CasePartnersAndBlanksAreTheEngines) {
  // Zero and the surrogates are left out, so an index is not its code point: U+0041 stands at 0x40
  // and U+E000 at 0xD7FF. Read the character with `all[h.start]`.
  std::u32string all;
  for (char32_t c = 1; c < 0x110000; ++c)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  Pattern blank("BLANK", R"(\s)", false);
  // Checked in one direction: whatever the engine takes for white space, `is_ws` must take too.
  for (const Hit& h : blank.finditer(all)) EXPECT_TRUE(detail::is_ws(all[h.start])) << std::hex << static_cast<unsigned>(all[h.start]);
  // Each letter a pre-test looks for, set in a phrase of its pattern: every
  // code point the engine takes for that letter keeps the phrase possible.
  const struct {
    char letter;
    const PreTest* test;
    const char* phrase;  // holds the letter; `$` marks its place
  } letters[] = {
      {'c', &pre_tests()[0], "top pi$k"}, {'h', &pre_tests()[0], "best c$oice"}, {'k', &pre_tests()[0], "top pic$"},
      {'c', &pre_tests()[0], "best $hoice"}, {'o', &pre_tests()[0], "best ch$ice"},
      {'i', &pre_tests()[0], "best cho$ce"}, {'i', &pre_tests()[0], "top p$ck"}, {'r', &pre_tests()[1], "$eferences"}, {'s', &pre_tests()[1], "$ources"},
      {'c', &pre_tests()[1], "$itations"}, {'b', &pre_tests()[1], "$ibliography"},
      {'f', &pre_tests()[1], "$urther reading"}, {'b', &pre_tests()[3], "x $ecause"},
      {'f', &pre_tests()[3], "x $or"}, {'i', &pre_tests()[3], "x $f"}, {'o', &pre_tests()[3], "x $ffers"},
      {'s', &pre_tests()[3], "x $upports"}, {'w', &pre_tests()[3], "x $orks"}, {'p', &pre_tests()[3], "x $rovides"},
      {'h', &pre_tests()[3], "x $as"},
      {'u', &pre_test("GENERIC"), "$nknown"}, {'t', &pre_test("GENERIC"), "$bd"},
      {'p', &pre_test("GENERIC"), "$ick"}, {'c', &pre_test("GENERIC"), "$heck"},
      {'v', &pre_test("GENERIC"), "$erify"}, {'l', &pre_test("GENERIC"), "$ook for"},
      {'s', &pre_test("GENERIC"), "$etup"}, {'q', &pre_test("GENERIC"), "$uality"},
      {'b', &pre_test("GENERIC"), "$attery"}, {'e', &pre_test("ACTION_LABEL"), "$nsure"},
      {'c', &pre_test("ACTION_LABEL"), "$hoose"}, {'d', &pre_test("ACTION_LABEL"), "$ecide"},
      {'v', &pre_test("ACTION_LABEL"), "$erify"}, {'l', &pre_test("ACTION_LABEL"), "$ook for"},
      {'r', &pre_test("ACTION_LABEL"), "$eview"}, {'s', &pre_test("CANDIDATES"), "$hortlist"},
      {'c', &pre_test("CANDIDATES"), "$andidates"}, {'o', &pre_test("CANDIDATES"), "$ptions"},
      {'p', &pre_test("CANDIDATES"), "$roducts"}, {'m', &pre_test("CANDIDATES"), "$odels"},
      {'b', &pre_test("CANDIDATES"), "$rands"}, {'t', &pre_test("CANDIDATES"), "$op picks"},
      {'f', &pre_test("SCENARIO"), "$or x"}, {'i', &pre_test("SCENARIO"), "$f x"},
      {'w', &pre_test("SCENARIO"), "$hen x"}, {'b', &pre_test("SCENARIO"), "$udget x"},
      {'s', &pre_test("SCENARIO"), "$cenario x"}, {'s', &pre_test("CUE label"), "fir$t choice"},
      {'s', &pre_test("CUE label"), "be$t choice"}, {'t', &pre_test("CUE label"), "$he top pick"},
      {'r', &pre_test("RANK_LABEL"), "$unner-up"},
  };
  for (const auto& l : letters) {
    // Folding is on, so the hits in `all` are just the code points that the engine equates with
    // the letter.
    Pattern same("LETTER", std::string(1, l.letter), true);
    int partners = 0;
    for (const Hit& h : same.finditer(all)) {
      std::u32string line = u(l.phrase);
      // "top pi$k" with "C" becomes "top piCk". The phrase must hold a `$`, or the index would lie
      // outside the line.
      line[line.find(U'$')] = all[h.start];
      // Shows that the engine really accepts the changed phrase; without this the check on `may`
      // would prove little.
      EXPECT_TRUE(hits(*l.test, line)) << l.phrase << " U+" << std::hex << static_cast<unsigned>(all[h.start]);
      EXPECT_TRUE(l.test->may(line)) << l.phrase << " U+" << std::hex << static_cast<unsigned>(all[h.start]);
      ++partners;
    }
    // At least the small letter and the capital; fewer would mean that folding was off and the
    // loop tested next to nothing.
    EXPECT_GE(partners, 2) << l.letter;
  }
  // Every code point the engine takes for a digit can open a numbered item.
  Pattern digit("DIGIT", R"(\d)", false);
  // Entry 4 is BULLET; moving entries in `pre_tests()` breaks this.
  const PreTest& bullet = pre_tests()[4];
  for (const Hit& h : digit.finditer(all)) {
    std::u32string line = all.substr(h.start, 1) + U". x";
    EXPECT_TRUE(hits(bullet, line)) << std::hex << static_cast<unsigned>(all[h.start]);
    EXPECT_TRUE(bullet.may(line)) << std::hex << static_cast<unsigned>(all[h.start]);
  }
}

TEST(Patterns, Constants) {
  EXPECT_TRUE(is_status("tie"));
  EXPECT_FALSE(is_status("yes"));
  // The two sets differ: "yes" is a preference but no status, and "tie" the reverse.
  EXPECT_TRUE(is_preference("yes"));
  EXPECT_FALSE(is_preference("tie"));
  // Pins the two ends of the key order; the keys between them are not checked here.
  EXPECT_EQ(SUMMARY_KEYS.front(), "version");
  EXPECT_EQ(SUMMARY_KEYS.back(), "displayNames");
}

}  // namespace
}  // namespace tav::positions
