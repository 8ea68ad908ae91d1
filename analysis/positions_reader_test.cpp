// The first choice as a reader takes it from a second set of Markdown
// answers: a product name or no single choice, never a link target, an
// article, a column title, a qualifier, a pronoun, a connective or a buying
// criterion; and the kept list names are names too.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/markdown_answers_2.h"
#include "analysis/testing/positions_fixture.h"
#include "base/text.h"

namespace tav::positions {
namespace {

using testing::markdown_answers_2;
using testing::markdown_snapshot;
using testing::spans_hold;

// The cells of the header rows (a row followed by a divider row) of `body`,
// case-folded: no kept name may be one of them.
std::vector<std::string> header_cells(const std::string& body) {
  std::vector<std::string> lines, out;
  std::size_t from = 0;
  while (from <= body.size()) {
    std::size_t nl = body.find('\n', from);
    lines.push_back(body.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].starts_with("|") || lines[i + 1].find("---") == std::string::npos) continue;
    std::string cell;
    for (char c : lines[i].substr(1)) {
      if (c != '|') {
        cell += c;
        continue;
      }
      std::size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
      if (b != std::string::npos) out.push_back(text::casefold(cell.substr(b, e - b + 1)));
      cell.clear();
    }
  }
  return out;
}

// What a reader never takes for a product name.
::testing::AssertionResult reader_name(const std::string& name, const std::vector<std::string>& headers) {
  auto fail = [&](const char* why) { return ::testing::AssertionFailure() << "\"" << name << "\" " << why; };
  const std::string folded = text::casefold(name);
  for (const char* link : {"://", "](", "http"})
    if (folded.find(link) != std::string::npos) return fail("holds a link");
  for (const char* lead : {"the ", "a ", "an ", "my ", "our ", "your ", "这款"})
    if (folded.starts_with(lead)) return fail("opens with an article");
  for (const char* word : {"the", "overall", "for", "it", "this one", "for allergy sufferers"})
    if (folded == word) return fail("is a lone function word");
  for (const char* pronoun : {"它", "this one", "it ", "them"})
    if (folded.starts_with(pronoun)) return fail("is a pronoun phrase");
  for (const char* connective : {"还是", "依然", "still "})
    if (folded.starts_with(connective)) return fail("opens with a connective");
  for (const char* criterion : {"的机型", "的产品", "的款式", "的型号", " with "})
    if (folded.find(criterion) != std::string::npos) return fail("is a buying criterion");
  for (const std::string& h : headers)
    if (folded == h) return fail("is a column title");
  if (folded.find("（") != std::string::npos || folded.find('(') != std::string::npos)
    return fail("wears a bracketed note");
  return ::testing::AssertionSuccess();
}

void expect_names(const Json& records, const std::string& answer, const std::vector<std::string>& headers) {
  for (const Json& r : records) {
    EXPECT_TRUE(reader_name(r["raw"].get<std::string>(), headers)) << answer;
    if (r.contains("display")) {
      EXPECT_TRUE(reader_name(r["display"].get<std::string>(), headers)) << answer;
    }
  }
}

TEST(ReaderAnswers, FirstChoiceIsAProductOrNone) {
  const Json snap = markdown_snapshot();
  for (const auto& a : markdown_answers_2()) {
    Json view = evaluate(a.body, snap);
    const std::string want = a.want;
    if (want.starts_with("e:")) {
      EXPECT_TRUE(view["preference"] == "yes" && view["choices"][0]["key"] == want)
          << a.name << ": " << view["preference"] << " " << view["choices"].dump();
    } else {
      EXPECT_EQ(view["preference"], want) << a.name << ": " << view["choices"].dump();
    }
    const std::vector<std::string> headers = header_cells(a.body);
    EXPECT_TRUE(spans_hold(a.body, view["choices"])) << a.name;
    expect_names(view["choices"], a.name, headers);
    for (const Json& g : view["groups"]) {
      EXPECT_TRUE(spans_hold(a.body, g["entries"])) << a.name;
      expect_names(g["entries"], a.name, headers);
    }
    for (auto& [key, shown] : view["displayNames"].items()) {
      EXPECT_TRUE(reader_name(shown.get<std::string>(), headers)) << a.name;
    }
  }
}

// A name read through a link keeps the sentence that shows it as the answer
// wrote it, link and all.
TEST(ReaderAnswers, LinkedNameKeepsItsSentence) {
  const std::string body = "对比下来，首选 [北辰 A5](https://beichen.example/a5)，续航最长。";
  Json view = evaluate(body, markdown_snapshot());
  ASSERT_EQ(view["preference"], "yes") << view["choices"].dump();
  EXPECT_EQ(view["choices"][0]["raw"], "北辰 A5");
  EXPECT_EQ(view["choices"][0]["evidence"], "对比下来，首选 [北辰 A5](https://beichen.example/a5)，续航最长。");
}

}  // namespace
}  // namespace tav::positions
