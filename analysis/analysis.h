// tav::analysis — text keys and answer-body helpers shared by the catalogue,
// the answer scanners (sources, evidence, candidate lists, re-analysis) and
// the demo. Everything here is a pure function of its arguments, deterministic
// across runs and versions (keys are stored and compared with fresh ones), and
// safe from any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tav::analysis {

// ------------------------------------------------------------ text keys --
// (implemented in text_keys.cpp)

// Both keys start from the text in compatibility form (NFKC) with full case
// folding, so width, ligatures and letter case never count. Invalid UTF-8
// reads as U+FFFD.

// The question key: two question texts count as one question exactly when
// their keys are equal. Only letters, numbers and combining marks are kept
// (white space and punctuation do not count). Empty when the text holds no
// letter or digit of any script.
std::string qnorm(std::string_view text);

// The name key base used by the candidate-list scanner and re-analysis:
// the folded text with dashes, connector punctuation ("_") and control
// characters turned into blanks and invisible format characters (zero-width
// joiners, soft hyphens) removed; white space is kept as it is, so callers
// trim and collapse it themselves.
std::string norm(std::string_view text);

// ---------------------------------------------------------- answer text --
// (implemented in answer_text.cpp)

// The visible answer body of a raw model answer. Rules, in order:
// - bad UTF-8 is read with U+FFFD in place of each bad sequence;
// - every "<think>" or "<thinking>" block (any letter case) is removed up to
//   and including its closing tag; a block never closed runs to the end (a
//   line feed that ends the text stays);
// - a stray closing tag left after that ("reasoning</think>answer", sent by
//   services that drop the opening tag) removes everything up to and
//   including the last such tag;
// - white space (text::is_space) is trimmed at both ends; everything else
//   stays as written (headings, list numbers, "[n]" markers, links);
// - a body equal to the trimmed question text counts as no answer.
// Empty when the answer holds no usable final answer.
std::string body_text(std::string_view answer, std::string_view question);
// body_text of an answer already sanitised (valid UTF-8), taken over.
std::string body_text_of_valid(std::string answer, std::string_view question);

// True only when the body is nothing but a refusal to answer: the trimmed
// body is non-empty and at most 400 code points, every sentence of it (split
// at 。！？；!?; line feeds and a "." before white space or the end) is either
// a refusal ("无法/不能/不便/拒绝… 回答/提供/协助/推荐…", "超出我的范围",
// "I can't / cannot / am unable to / won't help, assist, answer, provide…",
// "I must decline") or filler (an apology, "作为AI助手…"/"As an AI…", an
// offer to take other questions), and at least one sentence is a refusal.
// An empty body is not a refusal.
bool pure_refusal(std::string_view body);

// One term to find: `kind` is "" (an exclusion phrase as stored), "alias"
// (a case-folded entity name or alias) or "company".
struct Rule {
  std::string term;
  std::string kind;
};

// One occurrence: the rule's term, the span [start, end) in code points of
// the searched text, and the span as written there.
struct Match {
  std::string term;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string text;
};

// Every occurrence of the rules' terms in `text`, in text order. Rules:
// - text and terms are compared code point by code point in their NFKC
//   case folding (match_fold below: "ＰＳ５" = "PS5", ß = ss, no Turkic special
//   case), whatever `kind` says; the three kinds match alike. A rule whose
//   folded term is empty, or equals an earlier rule's folded term, adds
//   nothing;
// - only what the reader of the rendered answer reads as text is searched:
//   Markdown link destinations and titles ("[来源1](https://…)" is searched
//   in "来源1" only), reference labels ("][x]"), footnote labels ("[^x]"),
//   citation marks ("【3†source】", "[4:0†x]") and addresses written out
//   are not: with a scheme ("https://…") or "www.", a host name of three
//   labels or more or followed by a path ("docs.example.com",
//   "example.cn/faq", the last label a top-level domain of the suffix
//   list), an e-mail address, a path from the root ("/console/x?y=1"); an
//   address ends at white space, a quote, an angle bracket, Chinese
//   punctuation or a closing bracket it did not open. A name in the text of
//   a link or next to it is found, and so is a host of two labels alone
//   ("Booking.com"), which may be a name;
// - a matched span begins and ends on whole code points of `text` (a term
//   "s" never matches half of a folded "ß");
// - word boundaries: when a term begins (ends) with a letter, digit or "_"
//   of a script that separates words with spaces, the code point before
//   (after) the span must not be one; CJK ideographs, kana and hangul never
//   need a boundary, so "acme" is found in "买Acme吧" and "华为" anywhere;
// - overlapping spans: the longest wins, then the earlier start, then the
//   earlier rule; the losers are dropped, so the result has no overlaps;
// - offsets count code points of `text` (bad UTF-8 counts as one U+FFFD per
//   bad sequence), end exclusive; `term` is the rule's term as given and
//   `text` the span as written.
// Never throws for any input.
std::vector<Match> matches(std::string_view text, const std::vector<Rule>& rules);

// A text as matches() compares it: each code point replaced by its NFKC
// case folding taken alone (a mapping longer than three code points, as of
// U+FDFA, by its case folding only). Names folded here are found in
// Finder::folded(). Invalid UTF-8 reads as U+FFFD.
std::string match_fold(std::string_view text);

// `word` (ASCII letters, any case) is a common word: the dictionary holds it
// in small letters ("Photos", "Notion", "Apple"). Proper names that the
// dictionary holds only capitalised ("Dyson") are not.
bool common_word(std::u32string_view word);

// `text` without the blanks that stand between a Chinese character and a
// Latin letter or digit, either way round ("超轻 21" as "超轻21"): Chinese
// writers drop them as often as they write them. The empty text when it has
// none.
std::string joined_blanks(std::string_view text);

// A span [start, end) in code points.
struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The terms of a rule list prepared once (folded, without repeats, in a
// lookup table), for callers that look for the same rules in many texts.
// Immutable; safe from any thread.
class Terms {
 public:
  explicit Terms(const std::vector<Rule>& rules);
  ~Terms();
  Terms(Terms&&) noexcept;
  Terms& operator=(Terms&&) noexcept;

  struct Prepared;

 private:
  friend class Finder;
  std::unique_ptr<Prepared> prepared_;
};

// One text decoded and case-folded once, for callers that look for several
// rule lists in the same text (the rule claims look for each entity's
// exclusion phrases apart). matches() gives what the free function gives for
// the text the Finder was made from. Immutable; safe from any thread.
class Finder {
 public:
  explicit Finder(std::string_view text);
  // For a text known to be valid UTF-8 (sanitised), which is not checked
  // again; anything else is undefined.
  struct Valid {};
  Finder(std::string_view text, Valid);
  ~Finder();
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  std::vector<Match> matches(const std::vector<Rule>& rules) const;
  // matches() of the rules `terms` was made from.
  std::vector<Match> matches(const Terms& terms) const;
  // Whether matches(rules) would give anything.
  bool contains(const std::vector<Rule>& rules) const;
  // The spans of what matches() gives for `rules`, without the texts. The
  // places where each folded term occurs are kept in `memo` (the caller's,
  // for one Finder), so rule lists that share terms find them once.
  using Occurrences = std::unordered_map<std::u32string, std::vector<Span>>;
  std::vector<Span> spans(const std::vector<Rule>& rules, Occurrences& memo) const;
  // The text's length in code points.
  std::size_t length() const;
  // The text decoded (U+FFFD for each bad UTF-8 sequence), as the offsets
  // count it.
  std::u32string_view text() const;
  // The text folded as matches() compares it (match_fold), with a character that
  // is no code point in place of what the reader does not see (link
  // destinations, addresses, citation marks). folded_range gives the range
  // [first, second) of it that folds the code points [start, end) of text().
  std::u32string_view folded() const;
  std::pair<std::size_t, std::size_t> folded_range(std::size_t start, std::size_t end) const;

  struct Folded;

 private:
  std::unique_ptr<Folded> folded_;
};

// The pattern of a closing reference or source line; the list scanners stop
// at a line that it matches as a whole (caseless, Unicode semantics, "\s"
// the system's white-space set). It matches:
// - a heading or label of the closing source list, optionally as a Markdown
//   heading (#..######) and in bold, with an optional ":" or "：":
//   参考来源/资料/文献/链接/信息, 资料来源, 信息来源, 数据来源, 引用(来源|资料),
//   来源, 出处, Reference(s), Source(s), Citation(s), Bibliography,
//   Further reading;
// - a footnote definition: "[n]", "[^n]" or "【n】" (1 to 5 digits), an
//   optional colon, then anything holding a web address ("http(s)://").
extern const char* const TAIL;
// Full match of TAIL against one line (no line break inside). Safe from any
// thread; a pattern limit error counts as no match.
bool tail_fullmatch(std::string_view line);

}  // namespace tav::analysis
