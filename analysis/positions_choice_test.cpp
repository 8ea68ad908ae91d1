// Tests of the explicit first-choice scan (_preference) and of the name
// taken after a cue (_candidate_after).
#include <gtest/gtest.h>

#include <chrono>

#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::spans_hold;
using testing::speaker_catalog;

// "judgement: raw@scope raw@scope ..."
std::string judge(std::string_view body) {
  // The result prints as the verdict and a colon, then a space and raw@scope for each entry in the
  // order found. An entry without a scope ends in a bare "@", and a result without entries ends at
  // the colon, as in "none:".
  auto [verdict, found] = _preference(body, *speaker_catalog());
  // Non-fatal by need: gtest's ASSERT macros return without a value, which a function returning a
  // string cannot do. The body is streamed because several tests' rows share this check.
  EXPECT_TRUE(spans_hold(body, found)) << body;
  std::string out = verdict + ":";
  for (const Json& e : found) out += " " + e["raw"].get<std::string>() + "@" + e["scope"].get<std::string>();
  return out;
}

// The rows pin the verdict and the kept entries separately. Repeating one name keeps both entries
// yet stays "yes", while two different names give "multiple". A doubtful cue turns the verdict to
// "uncertain" without dropping a clean choice beside it: the question about Jabra followed by a
// plain choice of Poly still lists Poly.
TEST(Preference, Table) {
  struct Case {
    const char* name;
    std::string body;
    const char* want;
  } cases[] = {
      {"empty", "", "none:"},
      {"plain", "首选：Jabra。", "yes: Jabra@"},
      {"same choice twice", "首选是 Jabra。总之首选是 Jabra。", "yes: Jabra@ Jabra@"},
      {"two choices", "首选 Jabra。其次，第一推荐是 Poly。", "multiple: Jabra@ Poly@"},
      {"uncatalogued", "首选是 Foo Widget 2。", "yes: Foo Widget 2@"},
      {"negated cue", "不建议首选Poly。", "none:"},
      {"negation in an earlier clause", "我不推荐Poly，首选是Jabra。", "yes: Jabra@"},
      {"negated question", "不建议首选Poly？", "none:"},
      {"question", "首选是Jabra吗？", "uncertain:"},
      {"question beside a clean choice", "首选是Jabra吗？\n首选是Poly。", "uncertain: Poly@"},
      {"hedge", "可能首选Jabra。", "uncertain:"},
      {"generic phrase", "首选是性价比高的产品。", "uncertain:"},
      {"nothing after the cue", "首选。", "uncertain:"},
      {"heading of the cue alone", "## 首选\n", "uncertain:"},
      {"denial after the name", "首选Poly并不明智。", "none:"},
      {"negation right after the cue", "首选不是Poly。", "none:"},
      {"name before the cue", "Jabra Speak 750是首选。", "yes: Jabra Speak 750@"},
      {"object lead", "我建议把Jabra Speak 750作为首选。", "yes: Jabra Speak 750@"},
      {"numbered subject", "1、Jabra Speak 750是首选。", "yes: Jabra Speak 750@"},
      {"two cues in a sentence", "首选Jabra，预算有限时首选Anker。", "multiple: Jabra@ Anker@预算有限时"},
      {"joined names", "首选Jabra和Poly。", "multiple: Jabra@ Poly@"},
      {"joined with a generic part", "首选Jabra和价格。", "uncertain:"},
      {"scenario clause before the cue", "预算有限的话，首选Anker。", "yes: Anker@预算有限的话"},
      {"English with condition", "The first choice is Jabra Speak 750 when the room is small.",
       "yes: Jabra Speak 750@when the room is small"},
      {"English top pick", "My top pick: Poly Sync 20 because it is portable.", "yes: Poly Sync 20@"},
      {"heading gives the scope", "## 居家办公\n首选 EMEET Luna。", "yes: EMEET Luna@居家办公"},
      {"fence and quote are skipped", "```\n首选 Jabra。\n```\n> 首选 Poly。\n", "none:"},
      {"non-list heading skips lines", "## 选购建议\n首选 Jabra。\n## 结论\n首选 Poly。", "yes: Poly@"},
      {"empty heading keeps the section", "## 参考资料说明\n###\n首选 Jabra。", "none:"},
      {"tail ends the scan", "参考资料\n首选 Jabra。", "none:"},
      {"ambiguous name", "首选 Nova。", "uncertain:"},
      {"rather than", "首选Jabra而非Poly。", "yes: Jabra@"},
      {"avoid before the cue", "Avoid cheap ones; the best choice is Anker.", "yes: Anker@"},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.body), c.want) << c.name;
}

TEST(Preference, EntryFields) {
  std::string body = "开头一行\n首选：Jabra。";
  auto [verdict, found] = _preference(body, *speaker_catalog());
  ASSERT_EQ(verdict, "yes");
  // Fatal, since found[0] is read next and must exist.
  ASSERT_EQ(found.size(), 1u);
  const Json& e = found[0];
  EXPECT_EQ(e["raw"], "Jabra");
  EXPECT_EQ(e["key"], "e:1");
  // Offsets count code points of the whole body, not bytes: four characters and the newline make
  // 5, the cue and its full-width colon 3, so the name starts at 8. In UTF-8 bytes it would be 22.
  EXPECT_EQ(e["start"], 5 + 3);
  EXPECT_EQ(e["evidence"], "首选：Jabra。");
  EXPECT_EQ(e["scope"], "");
  std::vector<std::string> keys;
  for (auto& [k, v] : e.items()) keys.push_back(k);
  // Member order is part of the result. Were the keys sorted, "start" would follow "scope" and
  // this would fail.
  EXPECT_EQ(keys.back(), "scope");
}

TEST(Preference, CrLfOffsets) {
  auto cat = speaker_catalog();
  auto lf = _preference(std::string_view("a\nb\n首选 Jabra。"), *cat);
  auto crlf = _preference(std::string_view("a\r\nb\r\n首选 Jabra。"), *cat);
  ASSERT_EQ(lf.second.size(), 1u);
  ASSERT_EQ(crlf.second.size(), 1u);
  // Each carriage return counts as a code point of the answer. The name starts at 7 with LF and at
  // 9 with CRLF, one more for each of the two line ends before it.
  EXPECT_EQ(crlf.second[0]["start"].get<int>(), lf.second[0]["start"].get<int>() + 2);
}

TEST(Preference, OverflowKeepsTheFirstHundred) {
  std::string body;
  // Builds Model0 to Model100, one more name than the cap holds. The names all differ, so without
  // the overflow the verdict would be "multiple".
  for (int k = 0; k < 101; ++k) body += "首选 Model" + std::to_string(k) + "。\n";
  auto [verdict, found] = _preference(body, *speaker_catalog());
  EXPECT_EQ(verdict, "uncertain");
  ASSERT_EQ(found.size(), 100u);
  EXPECT_EQ(found[99]["raw"], "Model99");

  // The parts of joined names count toward the cap too: 60 pairs overflow
  // at the 101st part, 50 pairs stay under it.
  auto pairs = [](int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += "首选 A" + std::to_string(k) + "和B" + std::to_string(k) + "。\n";
    return _preference(out, *speaker_catalog());
  };
  auto [v2, f2] = pairs(60);
  EXPECT_EQ(v2, "uncertain");
  ASSERT_EQ(f2.size(), 100u);
  // Pair k fills entries 2k and 2k+1, so the last kept one, 99, is the second part of pair 49.
  EXPECT_EQ(f2[99]["raw"], "B49");
  auto [v3, f3] = pairs(50);
  // Exactly 100 parts do not overflow: the verdict turns only when a further one turns up.
  EXPECT_EQ(v3, "multiple");
  EXPECT_EQ(f3.size(), 100u);
  // Many short sentences of two joined names each, on one line.
  std::string listed;
  for (int k = 0; k < 20000; ++k) listed += "首选甲、乙。";
  auto [v4, f4] = _preference(listed, *speaker_catalog());
  EXPECT_EQ(v4, "uncertain");
  EXPECT_EQ(f4.size(), 100u);
}

TEST(Preference, RunOnSentenceStaysLinear) {
  // 50 cues in one sentence are judged; beyond that the rest are not, and
  // the result is uncertain.
  std::string fifty = "首选 Jabra";
  // Starts at 1 because the string already holds the first cue. Commas keep all fifty in one
  // sentence, which a full stop would split.
  for (int k = 1; k < 50; ++k) fifty += "，首选 Jabra";
  auto [v50, f50] = _preference(fifty + "。", *speaker_catalog());
  EXPECT_EQ(v50, "yes");
  EXPECT_EQ(f50.size(), 50u);
  auto [v51, f51] = _preference(fifty + "，首选 Jabra。", *speaker_catalog());
  EXPECT_EQ(v51, "uncertain");
  // The limit per sentence is separate from the cap of 100 entries. The 51st cue adds no entry but
  // still changes the verdict, although it names the same product.
  EXPECT_EQ(f51.size(), 50u);

  std::string packed;
  // 80000 code points with no punctuation or space to break the sentence.
  for (int k = 0; k < 20000; ++k) packed += "首选甲乙";
  // Read after the text is built, so that building it is not timed; a steady clock ignores changes
  // to the system time.
  auto t0 = std::chrono::steady_clock::now();
  auto [v, f] = _preference(packed, *speaker_catalog());
  EXPECT_EQ(v, "uncertain");
  // A wide bound meant to catch growth with the square of the length, not to measure speed.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// Covers both ends of the name: a leading colon, equals sign, article or emphasis mark is dropped,
// and the name stops before a contrast, a closing phrase, a comma or the final full stop. Empty
// input gives an empty name.
TEST(CandidateAfter, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {": the WH-1000XM4.", "WH-1000XM4"},
      {"Jabra而非Poly", "Jabra"},
      {"Jabra为宜", "Jabra"},
      {"= Poly，理由是便携", "Poly"},
      {"＝ Poly", "＝ Poly"},  // only the ASCII equals sign leads
      {" Anker即可", "Anker"},
      {" **Luna** 适合居家", "Luna"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_candidate_after(std::string_view(c.in)), c.out) << c.in;
}

}  // namespace
}  // namespace tav::positions
