// tav::analysis — text keys and answer-body helpers shared by the catalogue,
// the answer scanners (sources, evidence, candidate lists, re-analysis) and
// the demo. Everything here is a pure function of its arguments, deterministic
// across runs and versions (keys are stored and compared with fresh ones), and
// safe from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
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

// The visible answer body of a raw model answer (reasoning blocks removed,
// everything else kept as written). Empty when the answer holds no usable
// final answer.
std::string body_text(std::string_view answer, std::string_view question);

// True only when the body is nothing but a refusal to answer.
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

// Every occurrence of the rules' terms in `text`, in text order.
std::vector<Match> matches(std::string_view text, const std::vector<Rule>& rules);

// The pattern of a closing reference or source line; the list scanners stop
// at a line that it matches as a whole.
extern const char* const TAIL;
bool tail_fullmatch(std::string_view line);

}  // namespace tav::analysis
