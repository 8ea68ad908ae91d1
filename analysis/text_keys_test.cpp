// The question and name keys: which spellings meet, which stay apart, and the
// empty key of a text without letters or digits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analysis/analysis.h"

namespace an = tav::analysis;

// Pins down two text keys by example. The question key keeps just letters, digits and marks, so
// spacing and punctuation cannot separate two spellings; the name key keeps spaces and symbols and
// turns dashes into blanks. Changing an expected value here means keys already stored would no
// longer match new ones.
TEST(QuestionKey, SpellingsOfOneQuestionMeet) {
  const std::pair<const char*, const char*> same[] = {
      {"哪款笔记本电脑适合编程？", "哪款笔记本电脑适合编程"},
      {"Which LAPTOP is best?", "which laptop is best"},
      {"ＧＰＵ服务器推荐", "GPU服务器推荐"},
      {"Straße kaufen", "STRASSE KAUFEN"},
      {"best  laptop\tfor coding!!", "best laptop for coding"},
      {"caf\u00e9", "cafe\u0301"},
      {"哪款 笔记本", "哪款笔记本"},
  };
  for (const auto& [a, b] : same) {
    EXPECT_EQ(an::qnorm(a), an::qnorm(b)) << a << " | " << b;
    // Two empty keys would also compare equal, so this shows that the match rests on real text.
    EXPECT_FALSE(an::qnorm(a).empty()) << a;
  }
}

TEST(QuestionKey, DifferentQuestionsStayApart) {
  EXPECT_NE(an::qnorm("推荐一款笔记本"), an::qnorm("推荐两款笔记本"));
  EXPECT_NE(an::qnorm("GPT 4"), an::qnorm("GPT 5"));
  // The accent survives folding, as part of the composed letter.
  EXPECT_NE(an::qnorm("café"), an::qnorm("cafe"));
}

TEST(QuestionKey, EmptyWithoutLetterOrDigit) {
  // Lone combining marks are collected but then discarded, because no letter or digit came with
  // them.
  for (const char* s : {"", "   ", "？！。", "---", "\u0301\u0301", "😀🎉", "\xff\xfe"})
    EXPECT_EQ(an::qnorm(s), "") << s;
  EXPECT_EQ(an::qnorm("٣"), "٣");  // a digit of another script counts
  // Compatibility normalisation spells the numeral out as XII before case is folded.
  EXPECT_EQ(an::qnorm("Ⅻ"), "xii");
}

TEST(QuestionKey, SameResultFromManyThreads) {
  const std::string want = an::qnorm("Ｗhich 笔记本 is best?");
  std::vector<std::thread> pool;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (an::qnorm("Ｗhich 笔记本 is best?") != want) ++bad;
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(NameKey, FoldsCaseWidthAndDashesButKeepsSpaces) {
  EXPECT_EQ(an::norm("ThinkPad X1"), "thinkpad x1");
  EXPECT_EQ(an::norm("ＴｈｉｎｋＰａｄ"), "thinkpad");
  EXPECT_EQ(an::norm("X1\u2013Carbon"), "x1 carbon");
  EXPECT_EQ(an::norm("X1-Carbon"), an::norm("X1 Carbon"));
  EXPECT_EQ(an::norm("my_model"), "my model");
  // Format characters vanish without leaving a blank, unlike dashes.
  EXPECT_EQ(an::norm("Zen\u200dbook\u00ad"), "zenbook");
  // A tab is a control character too, but the space check comes first and keeps it.
  EXPECT_EQ(an::norm("  a \t b "), "  a \t b ");
  EXPECT_EQ(an::norm("C++"), "c++");
  EXPECT_EQ(an::norm("华为 Mate"), "华为 mate");
  EXPECT_EQ(an::norm(""), "");
}
