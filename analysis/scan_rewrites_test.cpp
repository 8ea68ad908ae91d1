// Property tests of the scanners' linear rewrites: every pattern rewritten so
// that a hit never starts inside a white-space run, the possessive closing
// reference-line pattern, and the one-pass heading and trailing-mark rules,
// each held against the plain pattern text it replaces (kept here as the
// oracle) on random lines built from the phrases those patterns look for and
// from blank runs of every kind.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "analysis/analysis.h"
#include "analysis/answer_regex.h"
#include "analysis/positions.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::s8;
using testing::u;

// The plain texts, as the rules state them (with the mends of the name
// reader: a ratio's colon, whole words before a clause, "are").
struct Oracle {
  const char* name;
  bool caseless;
  const char* text;
};
const Oracle ORACLES[] = {
    {"CUE", true,
     R"re((?:唯一(?:的)?首选|优先(?:选择|选用|选购|考虑|推荐|选|用)|(?:第一(?:个)?选择|第一推荐|首选(?:品牌|型号|产品)?|首推|最佳选择)(?:应为|应是|可以是|为|是|选|用)?|(?:our|my|the|your)?\s*(?:number[- ]one choice|first choice|top pick|first pick|best choice|top choice)(?:\s+(?:would be|is|for you is))?))re"},
    {"JOIN", true, R"re(\s+(?:and|or|versus|vs\.?)\s+|[、/／]|和|与|或者|或)re"},
    {"GROUPS", true,
     R"re(\s*[-—–]\s+|：|(?!(?<=\d)(?<![A-Za-z]\d|[A-Za-z]\d\d|[A-Za-z]\d\d\d):\d+(?::\d+)*(?![A-Za-z\d])):|[，,；;]|\s*[（(](?=(?:适用|适合|需要|推荐理由|特点|理由|best for|suitable for)))re"},
    {"SEMANTIC", true,
     R"re((?:\s+(?:because|for its|is good|is a|offers|supports|works|provides|has|for\b|when\b|if\b)|(?:，|，?因为|，?理由是|可以满足|适用于|适合|更适合|值得考虑|支持|提供)))re"},
    {"PREF_END", true,
     R"re((?:而非|而不是|\s+rather than\b|\s+instead of\b)|[。！？!?\n；;，,]|(?:\s+(?:(?:because|but|while)\b|for\b|in\b|when\b|if\b)|其次|因为|理由是|作为备选|即可|作为首选|更稳妥|比较合适|更合适|更适合))re"},
    {"POST_SUBJECT", true,
     R"re((?:\s+(?:is|are|would be|remains)\s+(?:(?:the|our|my|your)\s*)?$|(?:仍?然?是|是|作为|可作为|为)(?:[^，。,;；\n]{0,20}的)?$))re"},
    {"CLOSING_TAIL", false, R"re(\s*(?:[。.!]|为宜|即可)\s*$)re"},
};

// The closing reference-line pattern before its runs were made possessive.
const char* const PLAIN_TAIL =
    "\\s*(?:#{1,6}\\s*)?(?:\\*\\*|__)?\\s*"
    "(?:参考(?:来源|资料|文献|链接|信息)|资料来源|信息来源|数据来源|引用(?:来源|资料)?|来源|出处"
    "|references?|sources?|citations?|bibliography|further reading)"
    "\\s*(?:\\*\\*|__)?\\s*[:：]?\\s*(?:\\*\\*|__)?\\s*"
    "|\\s*(?:\\[\\^?\\d{1,5}\\]|【\\d{1,5}】)\\s*[:：]?.*https?://\\S+.*";

const char* const FRAGMENTS[] = {
    "首选", "唯一的首选", "优先考虑", "第一选择", "是", "为", "作为", "的", "即可", "为宜", "而非", "因为",
    "适合", "（适用", "(", "（", "和", "与", "或", "、", "/", "，", ",", "；", "。", ".", "!", "！", "？",
    "-", "—", "–", ":", "：", "our", "the", "my", "The", "first choice", "top pick", "Top Pick",
    "number-one choice", "is", "would be", "remains", "for you is", "and", "or", "vs.", "versus",
    "because", "for", "for its", "when", "if", "in", "but", "rather than", "instead of", "offers", "x",
    "X1-Pro", "Jabra", "品牌", "#", "###", "**", "__", "[1]", "【2】", "[^3]", "参考资料", "Sources",
    "References", "来源", "http://a.b/c", "https://x.y", "\n", "a", "1", "12", "A3", "22L", "are", "Butter"};

const char32_t BLANKS[] = {U' ', U'\t', U'\u3000', U'\u00a0', U'\u0085', U'\u001c', U'\u2028', U'\u180e',
                           U'\u200b', U'\n'};

// A random line: fragments with blank runs of random kinds and lengths
// between them.
std::u32string random_line(std::mt19937& rng) {
  std::u32string out;
  int pieces = 1 + static_cast<int>(rng() % 10);
  for (int k = 0; k < pieces; ++k) {
    if (rng() % 2) {
      int run = static_cast<int>(rng() % 6);
      for (int b = 0; b < run; ++b) out += BLANKS[rng() % std::size(BLANKS)];
    }
    out += u(FRAGMENTS[rng() % std::size(FRAGMENTS)]);
  }
  if (rng() % 3 == 0) out += BLANKS[rng() % std::size(BLANKS)];
  return out;
}

std::u32string no_line_feeds(std::u32string s) {
  for (char32_t& c : s)
    if (c == U'\n') c = U' ';
  return s;
}

std::string show(std::u32string_view s) { return testing::s8(s); }

bool same_hit(const std::optional<Hit>& a, const std::optional<Hit>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->start == b->start && a->end == b->end && a->groups == b->groups);
}

TEST(Rewrites, PatternsFindWhatThePlainTextsFind) {
  const Patterns& P = patterns();
  const std::pair<const char*, const Pattern*> rewritten[] = {
      {"CUE", &P.CUE},           {"JOIN", &P.JOIN},         {"GROUPS", &P.GROUPS},
      {"SEMANTIC", &P.SEMANTIC}, {"PREF_END", &P.PREF_END}, {"POST_SUBJECT", &P.POST_SUBJECT},
      {"CLOSING_TAIL", &P.CLOSING_TAIL},
  };
  std::mt19937 rng(12);
  for (const auto& [name, pattern] : rewritten) {
    const Oracle* o = nullptr;
    for (const auto& x : ORACLES)
      if (std::string_view(x.name) == name) o = &x;
    ASSERT_TRUE(o) << name;
    Pattern plain(std::string(name) + "_PLAIN", o->text, o->caseless);
    for (int k = 0; k < 3000; ++k) {
      std::u32string line = random_line(rng);
      auto a = pattern->finditer(line), b = plain.finditer(line);
      ASSERT_EQ(a.size(), b.size()) << name << ": " << show(line);
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same_hit(a[i], b[i])) << name << ": " << show(line);
      // A search may start anywhere, inside a run too.
      std::size_t from = rng() % (line.size() + 1);
      ASSERT_TRUE(same_hit(pattern->search(line, from), plain.search(line, from)))
          << name << " from " << from << ": " << show(line);
      ASSERT_EQ(pattern->split(line).size(), plain.split(line).size()) << name << ": " << show(line);
    }
  }
}

// Model codes: runs of letters, digits and hyphens, with the word
// characters and look-alike letters (KELVIN SIGN, long s) around them.
TEST(Rewrites, ModelCodeFindsWhatThePlainTextFinds) {
  const Pattern plain("MODEL_CODE_PLAIN",
                      R"re((?<![a-z0-9])(?=[a-z0-9-]*[a-z])(?=[a-z0-9-]*\d)[a-z0-9][a-z0-9-]*\b)re", true);
  const Pattern& rewritten = patterns().MODEL_CODE;
  const char* const pieces[] = {"a", "X", "7", "2024", "-", "--", "a-", "-1", "X1-Pro", " ", "的", "_", "é",
                                "\u212a", "\u017f", ".", "\u3000"};
  std::mt19937 rng(90);
  for (int k = 0; k < 20000; ++k) {
    std::u32string line;
    int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) line += u(pieces[rng() % std::size(pieces)]);
    auto a = rewritten.finditer(line), b = plain.finditer(line);
    ASSERT_EQ(a.size(), b.size()) << show(line);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same_hit(a[i], b[i])) << show(line);
    std::size_t from = rng() % (line.size() + 1);
    ASSERT_TRUE(same_hit(rewritten.search(line, from), plain.search(line, from))) << from << ": " << show(line);
  }
}

TEST(Rewrites, TailAcceptsWhatThePlainTextAccepts) {
  Pattern plain("TAIL_PLAIN", PLAIN_TAIL, true);
  std::mt19937 rng(34);
  int accepted = 0;
  for (int k = 0; k < 6000; ++k) {
    std::u32string line = no_line_feeds(random_line(rng));
    // Lines that open like a closing reference line, to reach the accepting
    // paths often enough.
    if (k % 2) line = u(k % 4 == 1 ? "## **参考资料**" : "[12]") + line;
    bool want = plain.fullmatch(line).has_value();
    accepted += want;
    ASSERT_EQ(patterns().TAIL.fullmatch(line).has_value(), want) << show(line);
    ASSERT_EQ(analysis::tail_fullmatch(s8(line)), want) << show(line);
  }
  EXPECT_GT(accepted, 100);
}

// _header as the rules state it, with HEADING applied as a pattern.
std::optional<std::u32string> plain_header(std::u32string_view line) {
  const Patterns& P = patterns();
  std::u32string_view value = line;
  while (!value.empty() && text::is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && text::is_space(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (auto h = P.HEADING.match(value)) {
    std::u32string_view g = h->group(value, 1);
    while (!g.empty() && (g.back() == U':' || g.back() == U'：')) g.remove_suffix(1);
    return std::u32string(_clean(g));
  }
  return std::nullopt;
}

TEST(Rewrites, HeadingRuleGivesThePatternsTitle) {
  std::mt19937 rng(56);
  for (int k = 0; k < 6000; ++k) {
    std::u32string line = random_line(rng);
    if (k % 2) line = std::u32string(1 + rng() % 8, U'#') + line;
    auto want = plain_header(line);
    if (!want) continue;  // other rules of _header may still take the line
    auto got = _header(line);
    ASSERT_TRUE(got) << show(line);
    ASSERT_EQ(std::u32string(*got), *want) << show(line);
  }
}

// _clean as the rules state it, with TRAIL applied as a pattern.
std::u32string plain_clean(std::u32string_view value) {
  const Pattern& trail = patterns().TRAIL;
  auto strip = [](std::u32string v) {
    std::size_t b = 0, e = v.size();
    while (b < e && text::is_space(v[b])) ++b;
    while (e > b && text::is_space(v[e - 1])) --e;
    return v.substr(b, e - b);
  };
  const std::pair<std::u32string, std::u32string> pairs[] = {
      {U"**", U"**"}, {U"__", U"__"}, {U"*", U"*"}, {U"“", U"”"}, {U"「", U"」"},
      {U"《", U"》"}, {U"\"", U"\""}, {U"‘", U"’"}, {U"[", U"]"}};
  std::u32string v = strip(std::u32string(value));
  std::optional<std::u32string> prev;
  while (!v.empty() && (!prev || *prev != v)) {
    prev = v;
    for (const auto& [open, close] : pairs) {
      if (v.starts_with(open) && v.ends_with(close) && v.size() > open.size() + close.size()) {
        v = strip(v.substr(open.size(), v.size() - open.size() - close.size()));
        break;
      }
    }
    v = strip(trail.sub(v, U""));
  }
  return v;
}

TEST(Rewrites, CleanTakesOffWhatTrailTakesOff) {
  std::mt19937 rng(78);
  const char* tails[] = {"。", "：", "[3]", "【12】", "[１２]", "[]", "【x】", "。 。", "!?", "**", "》"};
  for (int k = 0; k < 6000; ++k) {
    std::u32string line = no_line_feeds(random_line(rng));
    int extra = static_cast<int>(rng() % 4);
    for (int e = 0; e < extra; ++e) line += u(tails[rng() % std::size(tails)]);
    ASSERT_EQ(std::u32string(_clean(line)), plain_clean(line)) << show(line);
  }
}

TEST(Rewrites, WhiteSpaceIsTheSystemsSet) {
  // U+0085 and the separators U+001C..U+001F are white space; U+180E and the
  // zero-width space are not, in both pattern families.
  for (const char* ws : {"\u0085", "\x1c", "\x1f", "\u3000", "\u2028"}) {
    std::string s = std::string("a") + ws + "b";
    EXPECT_TRUE(Pattern("W", "a\\sb", false).fullmatch(u(s))) << s;
    EXPECT_TRUE(answer_regex::Regex("a\\sb").fullmatch(s)) << s;
  }
  for (const char* other : {"\u180e", "\u200b"}) {
    std::string s = std::string("a") + other + "b";
    EXPECT_FALSE(Pattern("W", "a\\sb", false).fullmatch(u(s))) << s;
    EXPECT_FALSE(answer_regex::Regex("a\\sb").fullmatch(s)) << s;
    EXPECT_TRUE(Pattern("W", "a\\Sb", false).fullmatch(u(s))) << s;
  }
  EXPECT_EQ(answer_regex::translate_spaces("[^\\s<]"),
            "[^\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
            "\\x{202f}\\x{205f}\\x{3000}<]");
}

}  // namespace
}  // namespace tav::positions
