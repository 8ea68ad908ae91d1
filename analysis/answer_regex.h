// tav::answer_regex — the compiled-pattern wrapper that every answer scanner
// of the analysis folder uses (sources, observation, evidence and the
// answer-body helpers). Patterns are written the way the rest of the system
// states them and run with Unicode semantics over UTF-8 text.
//
// Contract:
// - Compilation (constructor) throws std::invalid_argument with PCRE2's message
//   for a bad pattern; module constants are built once at load and shared
//   read-only by every thread afterwards.
// - "\s" means the system's white-space set (tab..CR, U+001C..U+001F, space,
//   U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
//   U+3000), "\S" its complement; "\d" is any Unicode decimal digit; caseless
//   matching folds Unicode case; without M, "$" matches at the end or before a
//   final line feed; line breaks are line feeds only.
// - Validity of UTF-8 is checked once per scan (or not at all for a subject
//   the caller marks as VALID). each(),
//   sub() and the boolean search()/fullmatch() scan a subject that is not
//   valid UTF-8 as its repaired form (bad sequences read as U+FFFD; the
//   Match then points into that form); the Match-returning search() and
//   fullmatch() find nothing in it. Entry points hand in sanitised text.
// - Every match runs under match and depth limits (JIT when available). A
//   limit error counts as "no match" and is logged once per pattern; no
//   subject, however large, can crash or hang a scan. each() and sub() go on
//   from the next code point after a limit error, so one runaway place does
//   not hide the matches after it.
// - Offsets in Match are byte offsets into the subject.
// - All methods are const and safe from any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tav::answer_regex {

enum Flags : unsigned {
  NONE = 0,
  I = 1u << 0,  // caseless
  M = 1u << 1,  // "^"/"$" at every line
  S = 1u << 2,  // "." matches a line feed too
};

// Whether a scan checks its subject's UTF-8 (see each()).
enum class Subject { UNCHECKED, VALID };

// One successful match: group spans as byte offsets (npos for a group that
// took no part).
struct Match {
  std::string_view subject;
  std::vector<std::size_t> spans;  // start0, end0, start1, end1, ...

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  bool matched(int g) const { return spans[2 * g] != npos; }
  std::size_t start(int g = 0) const { return spans[2 * g]; }
  std::size_t end(int g = 0) const { return spans[2 * g + 1]; }
  // The text of group `g`, empty when it took no part.
  std::string_view group(int g = 0) const {
    return matched(g) ? subject.substr(start(g), end(g) - start(g)) : std::string_view();
  }
};

// The match and depth limits of every scan (these patterns and the
// candidate-list patterns alike).
inline constexpr std::uint32_t MATCH_LIMIT = 20'000'000;
inline constexpr std::uint32_t DEPTH_LIMIT = 50'000;

// The pattern text with every "\s" and "\S" outside a class, and every
// "\s" inside one, spelled as the explicit system white-space set above
// (PCRE2's own "\s" leaves out U+001C..U+001F and takes U+180E). Shared by
// the answer patterns and the candidate-list patterns; "\S" inside a class
// throws std::invalid_argument.
std::string translate_spaces(std::string_view pattern);

class Regex {
 public:
  Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The leftmost match at or after byte `from`.
  bool search(std::string_view subject, Match& out, std::size_t from = 0) const;
  bool search(std::string_view subject) const;
  // A match that covers the whole subject.
  bool fullmatch(std::string_view subject, Match& out) const;
  bool fullmatch(std::string_view subject) const;
  // Every non-overlapping match, left to right. `fn` returns false to stop.
  // With VALID the caller vouches that `subject` is valid UTF-8 (the output
  // of text::sanitize, or of sub() or a match over such text) and it is not
  // checked again: the scans of one answer read the same text many times.
  // Any other subject passed as VALID is undefined behaviour.
  void each(std::string_view subject, const std::function<bool(const Match&)>& fn,
            Subject kind = Subject::UNCHECKED) const;
  // `subject` with every non-overlapping match replaced by `fn(match)`;
  // `kind` as for each(). Valid text with valid replacements gives valid text.
  std::string sub(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                  Subject kind = Subject::UNCHECKED) const;
  std::string sub(std::string_view subject, std::string_view replacement, Subject kind = Subject::UNCHECKED) const;

  const std::string& pattern() const { return source_; }

 private:
  struct Impl;
  enum class Outcome { MATCH, NONE, LIMIT };
  Outcome attempt(std::string_view subject, std::size_t from, unsigned options, Match& out) const;
  // Like attempt() for scans: after a limit error, tries again one code point
  // further on until a match or the end of the subject.
  bool scan(std::string_view subject, std::size_t from, unsigned options, Match& out) const;
  bool run(std::string_view subject, std::size_t from, unsigned options, Match& out) const;
  bool first(std::string_view subject, std::size_t from, unsigned options, Match& out, std::string& repaired,
             std::string_view& view, bool go_on = false, Subject kind = Subject::UNCHECKED) const;
  std::string source_;
  std::unique_ptr<Impl> impl_;
  mutable std::atomic<bool> limit_logged_{false};
};

}  // namespace tav::answer_regex
