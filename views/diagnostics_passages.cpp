// Passage matching for the alignment view: the sentence-like passages of an
// answer or page body, the term sets that serve Chinese and English alike,
// and the ranked pairs of answer and page passages offered as suggestions.
// Pure functions; bounded by 40 answer and 80 page passages of at most 650
// code points.
#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "analysis/answer_regex.h"
#include "base/text.h"
#include "views/diagnostics.h"
#include "views/diagnostics_internal.h"

namespace tav::diagnostics {
namespace {

using answer_regex::Match;
using answer_regex::Regex;

// Zero-width cuts after sentence ends (a "." only before white space or the
// end, so decimals and addresses stay whole) and consumed runs of line feeds.
// Built on first use (thread-safe), never during static initialisation.
const Regex& cut_re() {
  static const Regex re(R"((?<=[。！？!?])|(?<=\.)(?=\s|$)|\n+)");
  return re;
}
const Regex& address_start_re() {
  static const Regex re(R"(^(?:https?://|\[\d+\]\s*https?://))", answer_regex::I);
  return re;
}
const Regex& footnote_re() {
  static const Regex re(R"(\[(\d+)\])");
  return re;
}

constexpr std::size_t MIN_LENGTH = 6;    // code points of a kept passage
constexpr std::size_t MAX_LENGTH = 650;  // code points kept of a passage
constexpr std::size_t ANSWER_LIMIT = 40;
constexpr std::size_t PAGE_LIMIT = 80;
constexpr std::size_t MAX_SUGGESTIONS = 3;

bool is_cjk(char32_t cp) { return cp >= 0x3400 && cp <= 0x9FFF; }
bool is_ascii_alnum(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'); }

// Calls fn(start, length, cjk) for every run of the folded text, left to
// right: CJK ideograph runs and ASCII letter-and-digit runs.
template <class F>
void each_run(const std::u32string& folded, F&& fn) {
  std::size_t i = 0;
  while (i < folded.size()) {
    bool cjk = is_cjk(folded[i]);
    if (!cjk && !is_ascii_alnum(folded[i])) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < folded.size() && (cjk ? is_cjk(folded[j]) : is_ascii_alnum(folded[j]))) ++j;
    fn(i, j - i, cjk);
    i = j;
  }
}

// Term sets as sorted distinct numbers, for fast counting of shared terms:
// a CJK pair packs its two code points (tagged by the top bit), an ASCII run
// gets a number of its own from a per-call table.
class TermTable {
 public:
  std::vector<std::uint64_t> terms(std::string_view sentence) {
    std::u32string folded = text::decode(text::casefold(sentence));
    std::vector<std::uint64_t> out;
    each_run(folded, [&](std::size_t start, std::size_t n, bool cjk) {
      if (cjk) {
        for (std::size_t k = start; k + 1 < start + n; ++k)
          out.push_back(1ull << 63 | std::uint64_t(folded[k]) << 21 | folded[k + 1]);
      } else {
        std::string run(folded.begin() + start, folded.begin() + start + n);  // ASCII only
        out.push_back(ids_.emplace(std::move(run), ids_.size()).first->second);
      }
    });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  std::unordered_map<std::string, std::uint64_t> ids_;
};

std::size_t shared_count(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t n = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n, ++i, ++j;
    }
  }
  return n;
}

// The passage without footnote numbers, trimmed, then without sentence-end
// marks at both ends (white space before such a mark stays).
std::string plain_text(const std::string& passage) {
  std::u32string cps = text::decode(text::strip(footnote_re().sub(passage, "")));
  static const std::u32string ends = U"。.!！?？";
  std::size_t b = 0, e = cps.size();
  while (b < e && ends.find(cps[b]) != std::u32string::npos) ++b;
  while (e > b && ends.find(cps[e - 1]) != std::u32string::npos) --e;
  return text::encode(std::u32string_view(cps).substr(b, e - b));
}

std::set<std::string> marker_set(const Json& raw) {
  std::set<std::string> out;
  if (!raw.is_array()) return out;
  for (const auto& v : raw) {
    std::string s;
    if (v.is_string()) {
      s = v.get<std::string>();
    } else if (json::is_int(v)) {
      s = v.dump();
    } else {
      continue;  // booleans, floats ("3.0") and the rest are no digit texts
    }
    if (!s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      out.insert(s);
  }
  return out;
}

struct Candidate {
  bool verbatim;
  bool marker;
  std::int64_t score;  // rank_score of the exact ratio
  std::size_t i, j;    // answer and page passage positions
};

}  // namespace

std::int64_t rank_score(double score) {
  // The shortest exact decimal rounding of the double itself (ties to even),
  // not of score * 1e4, whose product may already be rounded across a tie.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, score, std::chars_format::fixed, 4);
  std::int64_t v = 0;
  for (char* p = buf; p != res.ptr; ++p)
    if (*p >= '0' && *p <= '9') v = v * 10 + (*p - '0');
  return v;
}

std::vector<std::string> passages(std::string_view body, std::size_t limit) {
  std::vector<std::string> out;
  if (body.empty() || limit == 0) return out;
  std::string safe = text::valid_utf8(body) ? std::string(body) : text::sanitize(body);
  std::string_view subject(safe);
  auto take = [&](std::string_view piece) {
    std::string s = text::strip(piece);
    if (text::length(s) < MIN_LENGTH || address_start_re().search(s)) return;
    out.push_back(text::length(s) > MAX_LENGTH ? text::slice(s, 0, MAX_LENGTH) : s);
  };
  // Empty pieces between adjacent cuts are kept (and then dropped as short),
  // exactly like a split on a pattern that may match the empty string.
  std::size_t last = 0;
  cut_re().each(subject, [&](const Match& m) {
    take(subject.substr(last, m.start() - last));
    last = m.end();
    return out.size() < limit;
  });
  if (out.size() < limit) take(subject.substr(last));
  return out;
}

std::set<std::string> words(std::string_view sentence) {
  std::u32string folded = text::decode(text::casefold(sentence));
  std::set<std::string> out;
  each_run(folded, [&](std::size_t start, std::size_t n, bool cjk) {
    if (!cjk) {
      out.insert(text::encode(std::u32string_view(folded).substr(start, n)));
      return;
    }
    for (std::size_t k = start; k + 1 < start + n; ++k)
      out.insert(text::encode(std::u32string_view(folded).substr(k, 2)));
  });
  return out;
}

Json suggestions(std::string_view answer, std::string_view page, const Json& raw_markers) {
  const auto answers = passages(answer, ANSWER_LIMIT);
  const auto pages = passages(page, PAGE_LIMIT);
  if (answers.empty() || pages.empty()) return Json::array();
  const std::set<std::string> markers = marker_set(raw_markers);
  TermTable table;
  std::vector<std::vector<std::uint64_t>> page_terms;
  page_terms.reserve(pages.size());
  for (const auto& p : pages) page_terms.push_back(table.terms(p));

  std::vector<Candidate> candidates;
  std::vector<std::string> plains(answers.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string& passage = answers[i];
    plains[i] = plain_text(passage);
    if (text::length(plains[i]) < MIN_LENGTH) continue;
    bool marked = false;
    footnote_re().each(passage, [&](const Match& m) {
      marked = markers.count(std::string(m.group(1))) > 0;
      return !marked;
    });
    const auto terms = table.terms(plains[i]);
    const bool in_answer = passage.find(plains[i]) != std::string::npos;
    for (std::size_t j = 0; j < pages.size(); ++j) {
      std::size_t shared = shared_count(terms, page_terms[j]);
      std::size_t united = terms.size() + page_terms[j].size() - shared;
      bool verbatim = in_answer && pages[j].find(plains[i]) != std::string::npos;
      double score = static_cast<double>(shared) / static_cast<double>(united ? united : 1);
      if (!verbatim && !(shared >= 3 && score >= 0.16)) continue;
      candidates.push_back({verbatim, marked, rank_score(score), i, j});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.verbatim != b.verbatim) return a.verbatim;
    if (a.marker != b.marker) return a.marker;
    if (a.score != b.score) return a.score > b.score;
    if (a.i != b.i) return a.i < b.i;
    return a.j < b.j;
  });
  Json out = Json::array();
  std::set<std::string> taken;
  for (const auto& cand : candidates) {
    if (out.size() == MAX_SUGGESTIONS) break;
    if (!taken.insert(answers[cand.i]).second) continue;
    out.push_back(Json{{"answer", answers[cand.i]},
                       {"page", pages[cand.j]},
                       {"verbatim", cand.verbatim ? plains[cand.i] : ""},
                       {"marker", cand.marker}});
  }
  return out;
}

}  // namespace tav::diagnostics
