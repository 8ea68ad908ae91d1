// Tests of the pattern wrapper: the white-space set, scans, repaired input
// and the limit that turns a runaway match into "no match" logged once.
#include <gtest/gtest.h>

#include <chrono>

#include "analysis/answer_regex.h"
#include "base/log.h"

using tav::answer_regex::Match;
using tav::answer_regex::Regex;
namespace rx = tav::answer_regex;

TEST(AnswerRegex, WhiteSpaceSetAndUnicode) {
  Regex sp("a\\sb");
  for (const char* s : {"a b", "a\tb", "a\x1c" "b", "a\xE3\x80\x80" "b", "a\xC2\x85" "b"}) EXPECT_TRUE(sp.fullmatch(s)) << s;
  EXPECT_FALSE(sp.fullmatch("a\xE2\x80\x8B" "b"));  // zero-width space is not white space
  Regex cls("[^\\s<]+");
  EXPECT_TRUE(cls.fullmatch("ab"));
  EXPECT_FALSE(cls.fullmatch("a\x1f" "b"));
  EXPECT_TRUE(Regex("\\d+").fullmatch("１２"));
  EXPECT_TRUE(Regex("straße", rx::I).fullmatch("STRAßE"));
  EXPECT_TRUE(Regex("x$").search("x\n"));
  EXPECT_FALSE(Regex("x$").fullmatch("x\n"));
}

TEST(AnswerRegex, ScansAndReplacement) {
  Regex num("(\\d+)");
  std::vector<std::string> got;
  num.each("a1b22c333", [&](const Match& m) {
    got.emplace_back(m.group(1));
    return true;
  });
  EXPECT_EQ(got, (std::vector<std::string>{"1", "22", "333"}));
  EXPECT_EQ(num.sub("a1b22", "#"), "a#b#");
  EXPECT_EQ(Regex("x*").sub("abc", "-"), "-a-b-c-");
  EXPECT_EQ(num.sub("a1\xff" "2", "#"), "a#\xEF\xBF\xBD#");  // repaired, then scanned
  Match m;
  EXPECT_FALSE(num.search("\xff" "1", m));
  EXPECT_TRUE(num.search("\xff" "1"));
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

// A subject vouched for as valid is scanned exactly as a checked one.
TEST(AnswerRegex, ValidSubjectsScanAsChecked) {
  Regex num("(\\d+)|\\s+");
  for (const char* s : {"", "a1b22c333", "价格 ８０００ 元\u3000起", "𝔸1 \u2028 2\n", "x"}) {
    std::vector<std::string> checked, vouched;
    auto into = [](std::vector<std::string>& out) {
      return [&out](const Match& m) {
        out.emplace_back(std::to_string(m.start()) + ":" + std::string(m.group(0)));
        return true;
      };
    };
    num.each(s, into(checked));
    num.each(s, into(vouched), rx::Subject::VALID);
    EXPECT_EQ(vouched, checked) << s;
    EXPECT_EQ(num.sub(s, "#", rx::Subject::VALID), num.sub(s, "#")) << s;
  }
}

TEST(AnswerRegex, LimitErrorIsNoMatchLoggedOnce) {
  std::vector<std::string> lines;
  tav::log::set_sink([&](const std::string& line) { lines.push_back(line); });
  Regex runaway("(a|aa)+$");
  std::string text(5000, 'a');
  text += "b";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(runaway.search(text));
  EXPECT_FALSE(runaway.search(text));
  tav::log::set_sink(nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("counted as no match"), std::string::npos);
}

TEST(AnswerRegex, ScansGoOnAfterALimitError) {
  // The runaway branch gives up at the first places of the text; the scan
  // goes on from the next code point and still finds the later matches.
  tav::log::set_sink([](const std::string&) {});
  Regex re("(?:a|aa)+c|\\[(\\d)\\]");
  std::string text = std::string(38, 'a') + "b [1] [2]";
  std::vector<std::string> got;
  re.each(text, [&](const Match& m) {
    got.emplace_back(m.group(1));
    return true;
  });
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(re.sub(text, "#").substr(38), "b # #");
  tav::log::set_sink(nullptr);
}
