// Passage cutting, term sets and the ranking of passage suggestions.
#include <gtest/gtest.h>

#include "views/diagnostics.h"
#include "views/diagnostics_internal.h"

namespace tav::testing {
namespace {

namespace dg = tav::diagnostics;
using Texts = std::vector<std::string>;

// Returns an empty string when n is zero or less. Sizes of the result are in bytes, so 700 copies
// of a three-byte Chinese character take 2100 bytes while counting as 700 code points, the unit of
// the 650 limit tested below.
std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// "<prefix>000 <prefix>001 ..." : n distinct ASCII terms.
std::string terms(char prefix, int from, int n) {
  std::string s;
  for (int i = from; i < from + n; ++i) {
    char buf[16];
    snprintf(buf, sizeof buf, "%c%03d ", prefix, i);
    s += buf;
  }
  // Each piece is five bytes such as "w000 ", so n terms give 5n-1 bytes once the last space is
  // gone. Callers must pass n of at least 1, because pop_back on an empty string is undefined.
  s.pop_back();
  return s;
}

TEST(Passages, CutPoints) {
  const std::string long700 = repeat("长", 700);
  const std::string exact650 = repeat("字", 650);
  struct Case {
    std::string body;
    std::size_t limit;
    Texts expect;
  } cases[] = {
      {"", 5, {}},
      {"今天天气很好。明天下雨！", 5, {"今天天气很好。"}},
      {"价格是3.5元左右的产品。网址 www.example.com 可查", 5, {"价格是3.5元左右的产品。", "网址 www.example.com 可查"}},
      {"See e.g. this one here. Done", 5, {"See e.g.", "this one here."}},
      {"It ends here.", 5, {"It ends here."}},
      {"abcde\nabcdef", 5, {"abcdef"}},
      {"  \u3000前后有空白的句子  \n\n\n第二行内容很长", 5, {"前后有空白的句子", "第二行内容很长"}},
      {"这是真的吗？！好的好的好的", 5, {"这是真的吗？", "好的好的好的"}},
      {"[1] https://a.example/x\n[2]https://b.example\nhttps://c.example/long\nHTTPS://D.EXAMPLE/abc\n"
       "[3] 说明文字不是地址\n正文内容足够长",
       5, {"[3] 说明文字不是地址", "正文内容足够长"}},
      {"一二三四五六。一二三四五七。一二三四五八。", 2, {"一二三四五六。", "一二三四五七。"}},
      {long700, 5, {repeat("长", 650)}},
      {exact650 + "。", 5, {exact650}},
  };
  // Only the first 80 bytes go into the failure message, since some bodies are about two thousand
  // bytes long.
  for (const auto& c : cases) EXPECT_EQ(dg::passages(c.body, c.limit), c.expect) << c.body.substr(0, 80);
}

// ASCII letters and digits form whole terms and are case folded, with "ß" becoming "ss". A run of
// Chinese characters becomes overlapping pairs, so a lone character gives no term. "产品产品" yields
// 产品, 品产 and 产品 again, which the set reduces to two entries. U+3400 and U+9FFF count as Chinese,
// U+A000 does not.
TEST(Words, FoldingAndBigrams) {
  using Set = std::set<std::string>;
  struct Case {
    std::string sentence;
    Set expect;
  } cases[] = {
      {"ABC-12 产品好", {"abc", "12", "产品", "品好"}},
      {"好", {}},
      {"", {}},
      {"Straße", {"strasse"}},
      {"ＡＢＣ", {}},
      {"中文English混合123", {"中文", "english", "混合", "123"}},
      {"\u3400\u4e00\u9fff\ua000", {"\u3400\u4e00", "\u4e00\u9fff"}},
      {"产品产品", {"产品", "品产"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dg::words(c.sentence), c.expect) << c.sentence;
}

// The score has to be rounded from its exact binary value, because multiplying by 10000 first
// rounds once already. For 1/160 that product is exactly 62.5, which ties-to-even would turn into
// 62, although the stored double lies above the tie and belongs to 63.
TEST(RankScore, FourPlacesOfTheExactDouble) {
  struct Case {
    double score;
    std::int64_t expect;
  } cases[] = {
      {1.0 / 32, 312},     // exact tie: to even (round(x*1e4) gives 313)
      {13.0 / 32, 4062},   // exact tie: to even
      {3.0 / 32, 938},     // exact tie: to even, upwards
      {1.0 / 160, 63},     // just above the tie as a double (x*1e4 is exactly 62.5)
      {0.16, 1600}, {1.0, 10000}, {0.0, 0}, {2.0 / 3, 6667},
  };
  for (const auto& c : cases) EXPECT_EQ(dg::rank_score(c.score), c.expect) << c.score;
}

// A score is the number of shared terms divided by the number of distinct terms on both sides. In
// the "below 0.16" case the answer has 19 terms, the page 4 and they share 3, so 3/20 = 0.15 is
// refused. A pair needs three shared terms, or two together with a verbatim match; "abc,,de."
// scores 1 and still fails. A footnote in the middle of a sentence breaks the verbatim run, but
// the six shared pairs keep the suggestion.
TEST(Suggestions, KeepRules) {
  struct Case {
    std::string name, answer, page;
    Json expect;
  } cases[] = {
      {"empty answer", "", "页面正文足够长的句子。", Json::array()},
      {"empty page", "回答正文足够长的句子。", "", Json::array()},
      {"verbatim with two shared terms", "abc de.", "xyz abc de xyz!",
       Json::array({{{"answer", "abc de."}, {"page", "xyz abc de xyz!"}, {"verbatim", "abc de"}, {"marker", false}}})},
      {"two shared terms at score 1", "abc,,de.", "de,,,abc", Json::array()},
      {"three shared terms", "alpha beta gamma here.", "gamma beta alpha there",
       Json::array({{{"answer", "alpha beta gamma here."},
                     {"page", "gamma beta alpha there"},
                     {"verbatim", ""},
                     {"marker", false}}})},
      {"below 0.16", "a1 a2 a3 " + terms('x', 0, 16) + ".", "a1 a2 a3 " + terms('y', 0, 1), Json::array()},
      {"plain text of 5 code points", "产品很好呀[12]。", "大家都说产品很好呀。", Json::array()},
      {"footnote inside the sentence", "续航可达[1]十二小时。", "续航可达十二小时。",
       Json::array({{{"answer", "续航可达[1]十二小时。"},
                     {"page", "续航可达十二小时。"},
                     {"verbatim", ""},
                     {"marker", false}}})},
      {"footnote at the end", "续航可达十二小时[1]。", "官网：续航可达十二小时。",
       Json::array({{{"answer", "续航可达十二小时[1]。"},
                     {"page", "官网：续航可达十二小时。"},
                     {"verbatim", "续航可达十二小时"},
                     {"marker", false}}})},
      {"white space before a stripped mark stays", "这个产品真的很好 。", "这个产品真的很好啊。",
       Json::array({{{"answer", "这个产品真的很好 。"},
                     {"page", "这个产品真的很好啊。"},
                     {"verbatim", ""},
                     {"marker", false}}})},
  };
  for (const auto& c : cases) EXPECT_EQ(dg::suggestions(c.answer, c.page, nullptr), c.expect) << c.name;
}

// Only an array holding the integer 3 or the text "3" marks the sentence. "03", 3.0, a full-width
// digit, a bare string or an object do not, and none of them is an error: the suggestion is still
// returned with its flag off.
TEST(Suggestions, MarkerForms) {
  const std::string answer = "手机续航表现很好[3]。";
  const std::string page = "这款手机续航表现很好，值得推荐。";
  struct Case {
    Json markers;
    bool marked;
  } cases[] = {
      {Json::array({3}), true},          {Json::array({"3"}), true},        {Json::array({"1", "3"}), true},
      {Json::array({"03"}), false},      {Json::array({"a", true, -3}), false},
      {Json::array({3.0}), false},       {Json::array({"３"}), false},      {nullptr, false},
      {"3", false},                      {Json::object({{"3", 3}}), false},
  };
  for (const auto& c : cases) {
    Json got = dg::suggestions(answer, page, c.markers);
    ASSERT_EQ(got.size(), 1u) << c.markers.dump();
    EXPECT_EQ(got[0]["marker"], c.marked) << c.markers.dump();
  }
}

TEST(Suggestions, Ranking) {
  auto answers = [](const Json& got) {
    Texts out;
    for (const auto& s : got) out.push_back(s["answer"]);
    return out;
  };
  // A verbatim pair ranks before an earlier pair of higher score.
  std::string high = "alpha beta gamma delta epsilon.";
  std::string page = "zeta alpha gamma beta delta epsilon\nsays abc de here";
  // The reordered words keep `high` from being verbatim although it shares 5 of 6 terms. "abc de!"
  // shares only 2 of 4 with its page line but appears there word for word.
  EXPECT_EQ(answers(dg::suggestions(high + "\nabc de!", page, nullptr)), (Texts{"abc de!", high}));
  // A marked pair ranks before an unmarked one of higher score.
  std::string marked = "alpha beta gamma other words [2].";
  EXPECT_EQ(answers(dg::suggestions(high + "\n" + marked, "zeta alpha gamma beta delta epsilon", Json::array({2}))),
            (Texts{marked, high}));
  // Scores equal to four places: the earlier answer passage wins although
  // the later one's exact score (19/113) is higher than its own (20/119).
  std::string page20 = terms('w', 0, 20);
  // The page has 20 terms and this passage 20 + 99, so the score is 20/119 = 0.16807. The other
  // passage gives 19/113 = 0.16814. Both become 1681 at four places, which makes them a tie.
  std::string first = terms('w', 0, 20) + " " + terms('x', 0, 99) + ".";
  std::string second = terms('w', 0, 19) + " " + terms('y', 0, 93) + ".";
  // A passage beyond 650 code points would be cut and lose terms, which would change the scores
  // worked out above.
  ASSERT_LE(first.size(), 650u);
  EXPECT_EQ(answers(dg::suggestions(second + "\n" + first, page20, nullptr)), (Texts{second, first}));
  // The same two passages in the opposite order show that position decides the tie, not the text.
  EXPECT_EQ(answers(dg::suggestions(first + "\n" + second, page20, nullptr)), (Texts{first, second}));
  // Then the earlier page passage.
  Json got = dg::suggestions("abc de fg!", "one abc de fg\ntwo abc de fg", nullptr);
  ASSERT_EQ(got.size(), 1u);  // one suggestion per answer passage
  EXPECT_EQ(got[0]["page"], "one abc de fg");
  // At most three, each with a different answer passage text; a page passage
  // may serve several.
  got = dg::suggestions("abc de fg!\nabc de fg!\nabc de fgh\nabc de fgi\nabc de fgj", "x abc de fg abc de fgh abc de fgi abc de fgj",
                         nullptr);
  // The distinct passages are all verbatim and each shares 3 of 7 terms, so they keep their order
  // in the answer. The repeated line appears once and "abc de fgj" falls to the cap of three.
  EXPECT_EQ(answers(got), (Texts{"abc de fg!", "abc de fgh", "abc de fgi"}));
}

}  // namespace
}  // namespace tav::testing
