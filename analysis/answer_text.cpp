// The answer-body helpers of tav::analysis: the visible body of a raw answer,
// the pure-refusal test, the term matcher with code-point offsets and the
// closing reference-line pattern. Called by the sources, observation and
// evidence code, the candidate-list scanner, re-analysis and the demo.
#include <algorithm>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "analysis/analysis.h"
#include "analysis/answer_regex.h"
#include "base/text.h"

namespace tav::analysis {

using answer_regex::Regex;

// ------------------------------------------------------------------ TAIL --

// Every white-space run is possessive: no optional token between two runs
// starts with white space, so giving blanks back can never help a match, and a
// failing line costs one pass instead of the whole match limit.
const char* const TAIL =
    // a heading or label that opens the closing list of sources
    "\\s*+(?:#{1,6}+\\s*+)?(?:\\*\\*|__)?\\s*+"
    "(?:参考(?:来源|资料|文献|链接|信息)|资料来源|信息来源|数据来源|引用(?:来源|资料)?|来源|出处"
    "|references?|sources?|citations?|bibliography|further reading)"
    "\\s*+(?:\\*\\*|__)?\\s*+[:：]?\\s*+(?:\\*\\*|__)?\\s*+"
    // or one footnote definition: a bracketed number and a web address
    "|\\s*+(?:\\[\\^?\\d{1,5}\\]|【\\d{1,5}】)\\s*+[:：]?.*https?://\\S+.*";

bool tail_fullmatch(std::string_view line) {
  static const Regex re(TAIL, answer_regex::I);
  return re.fullmatch(line);
}

// ------------------------------------------------------------- body_text --

namespace {

const Regex& think_block() {
  static const Regex re("<think(?:ing)?>.*?(?:</think(?:ing)?>|$)", answer_regex::I | answer_regex::S);
  return re;
}

const Regex& think_close() {
  static const Regex re("</think(?:ing)?>", answer_regex::I);
  return re;
}

}  // namespace

std::string body_text(std::string_view answer, std::string_view question) {
  // Sanitised once; the two scans then take it as valid.
  std::string text = text::sanitize(answer);
  text = think_block().sub(text, "", answer_regex::Subject::VALID);
  // Some services drop the opening tag and send "reasoning</think>answer":
  // everything up to the last stray closing tag is reasoning.
  std::size_t cut = std::string::npos;
  think_close().each(
      text,
      [&](const answer_regex::Match& m) {
        cut = m.end();
        return true;
      },
      answer_regex::Subject::VALID);
  if (cut != std::string::npos) text.erase(0, cut);
  text = text::strip(text);
  // An answer that only echoes the question holds no answer.
  if (!text.empty() && text == text::strip(text::sanitize(question))) return {};
  return text;
}

// ---------------------------------------------------------- pure_refusal --

namespace {

// A sentence that declines to answer.
const Regex& refusal_sentence() {
  static const Regex re(
      "(?:无法|不能|不便|不可以|没办法|没有办法|不会|拒绝|不予)"
      "[^。！？!?\\n]{0,16}?(?:回答|提供|协助|帮助|帮忙|回复|讨论|满足|完成|处理|评论|评价|推荐|透露|参与|给出|作答)"
      "|超出了?我的(?:能力|回答|服务)?范围"
      "|(?:i|we)\\s*(?:can\\s*not|can'?t|can’t|cannot|won'?t|won’t|am unable to|'m unable to|’m unable to|"
      "am not able to|'m not able to|’m not able to|must decline to|have to decline to|will not)"
      "\\s+(?:help|assist|answer|provide|comply|fulfil+|discuss|respond|recommend|share|give|engage|do that)"
      "|i\\s*(?:must|have to|need to) decline|unable to (?:help|assist|answer|comply|provide)",
      answer_regex::I);
  return re;
}

// A sentence that only apologises or closes politely; it may stand beside a
// refusal without making the body an answer.
const Regex& filler_sentence() {
  static const Regex re(
      "\\s*(?:非常|十分|很|真的)?(?:抱歉|对不起|不好意思|很遗憾|遗憾)[^。！？!?\\n]{0,30}"
      "|[^。！？!?\\n]{0,30}(?:其他|别的|其它)(?:问题|需要|话题|需求)[^。！？!?\\n]{0,30}"
      "|\\s*(?:i'?m|i’m|i am|we are|we'?re)?\\s*(?:so |very |really |truly )?sorry[^.!?\\n]{0,60}"
      "|\\s*(?:unfortunately|apologies|my apologies)[^.!?\\n]{0,60}"
      "|[^.!?\\n]{0,60}(?:anything else|other questions?|other topics?)[^.!?\\n]{0,60}"
      "|\\s*(?:作为|as an?)\\s*[^。！？!?\\n,，]{0,30}(?:助手|模型|assistant|model|ai)[^。！？!?\\n]{0,10}",
      answer_regex::I);
  return re;
}

// Sentences end at Chinese or Latin end marks and at line breaks.
std::vector<std::string> sentences(std::string_view body) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < body.size();) {
    std::size_t len;
    char32_t cp = text::decode_one(body, i, len);
    bool stop = cp == U'。' || cp == U'！' || cp == U'？' || cp == U'!' || cp == U'?' || cp == U'\n' ||
                cp == U'；' || cp == U';' ||
                (cp == U'.' && (i + 1 >= body.size() || text::is_space(static_cast<unsigned char>(body[i + 1]))));
    if (!stop) cur.append(body.substr(i, len));
    i += len;
    if (stop) {
      std::string s = text::strip(cur);
      if (!s.empty()) out.push_back(std::move(s));
      cur.clear();
    }
  }
  std::string s = text::strip(cur);
  if (!s.empty()) out.push_back(std::move(s));
  return out;
}

constexpr std::size_t REFUSAL_MAX = 400;  // code points; longer bodies carry content

// Whether `body`, stripped, holds more than `limit` code points, found
// without reading past them: sanitising changes neither the number of code
// points nor which are white space, so the raw bytes answer it.
bool longer_than(std::string_view body, std::size_t limit) {
  std::size_t counted = 0, pending = 0;  // code points up to the last non-space; the white space after it
  bool started = false;
  for (std::size_t i = 0; i < body.size();) {
    std::size_t len;
    bool space = text::is_space(text::decode_one(body, i, len));
    i += len;
    if (space) {
      if (started) ++pending;
      continue;
    }
    started = true;
    counted += pending + 1;
    pending = 0;
    if (counted > limit) return true;
  }
  return false;
}

}  // namespace

bool pure_refusal(std::string_view body) {
  if (longer_than(body, REFUSAL_MAX)) return false;
  std::string b = text::strip(text::sanitize(body));
  if (b.empty() || text::length(b) > REFUSAL_MAX) return false;
  bool refused = false;
  for (const std::string& s : sentences(b)) {
    if (refusal_sentence().search(s)) { refused = true; continue; }
    if (filler_sentence().fullmatch(s)) continue;
    return false;
  }
  return refused;
}

// --------------------------------------------------------------- matches --

namespace {

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x312F) ||
         (c >= 0x3190 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9F) ||
         (c >= 0x1100 && c <= 0x11FF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Letters and digits of the scripts that separate words with spaces.
bool is_word(char32_t c) { return c == U'_' || (text::is_alnum(c) && !is_cjk(c)); }

}  // namespace

// The folded text with, for each folded code point, the code point of the
// original text it came from.
struct Finder::Folded {
  std::u32string cps;
  std::vector<std::uint32_t> origin;  // folded index -> original index
  std::u32string original;
};

namespace {

void fold_into(Finder::Folded& f, std::string_view text) {
  f.original = text::decode(text);
  // Most code points fold to one: both outputs are written in place up to
  // the first that folds to several, and grow from there.
  const std::size_t n = f.original.size();
  f.cps.resize(n);
  f.origin.resize(n);
  std::size_t i = 0;
  for (; i < n; ++i) {
    char32_t c = f.original[i];
    if (c < 0x80) c = (c >= U'A' && c <= U'Z') ? c + 32 : c;
    else if (!is_cjk(c) && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_CASEFOLDED)) break;
    f.cps[i] = c;
    f.origin[i] = static_cast<std::uint32_t>(i);
  }
  f.cps.resize(i);
  f.origin.resize(i);
  for (; i < n; ++i) {
    char32_t c = f.original[i];
    if (c < 0x80) {
      f.cps += (c >= U'A' && c <= U'Z') ? c + 32 : c;
      f.origin.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    if (is_cjk(c) || !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_CASEFOLDED)) {
      f.cps += c;
      f.origin.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, static_cast<UChar32>(c));
    UChar out[8];
    UErrorCode err = U_ZERO_ERROR;
    int32_t m = u_strFoldCase(out, 8, in, n, U_FOLD_CASE_DEFAULT, &err);
    if (U_FAILURE(err)) { m = n; std::copy(in, in + n, out); }
    for (int32_t k = 0; k < m;) {
      UChar32 fc;
      U16_NEXT_UNSAFE(out, k, fc);
      f.cps += static_cast<char32_t>(fc);
      f.origin.push_back(static_cast<std::uint32_t>(i));
    }
  }
}

// A term folded the way the text is: ASCII terms without a trip through ICU.
std::u32string fold_term(const std::string& term) {
  bool ascii = true;
  for (unsigned char c : term) ascii = ascii && c < 0x80;
  if (!ascii) return text::decode(text::casefold(text::sanitize(term)));
  std::u32string out;
  out.reserve(term.size());
  for (unsigned char c : term) out += static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

struct Hit {
  std::size_t start, end;  // original code points
  std::size_t rule;
};

}  // namespace

Finder::Finder(std::string_view text) : folded_(std::make_unique<Folded>()) {
  if (text::valid_utf8(text)) fold_into(*folded_, text);
  else fold_into(*folded_, text::sanitize(text));
}

Finder::~Finder() = default;

std::size_t Finder::length() const { return folded_->original.size(); }

std::u32string_view Finder::text() const { return folded_->original; }

namespace {

struct Term {
  std::u32string cps;
  std::size_t rule;
  bool check_start, check_end;
};

// The distinct folded terms of `rules`, each with its first rule.
std::vector<Term> distinct_terms(const std::vector<Rule>& rules) {
  std::vector<Term> terms;
  std::unordered_map<std::u32string, std::size_t> seen;  // folded term -> first rule
  for (std::size_t r = 0; r < rules.size(); ++r) {
    std::u32string term = fold_term(rules[r].term);
    if (term.empty() || !seen.emplace(term, r).second) continue;
    bool cs = is_word(term.front()), ce = is_word(term.back());
    terms.push_back({std::move(term), r, cs, ce});
  }
  return terms;
}

// Whether `t` occurs at folded position `pos` (on whole code points and
// within the word boundaries); its span in original code points.
bool occurs(const Finder::Folded& f, const Term& t, std::size_t pos, Hit& out) {
  const std::u32string& ft = f.cps;
  std::size_t fend = pos + t.cps.size();
  if (fend > ft.size() || ft.compare(pos, t.cps.size(), t.cps) != 0) return false;
  // The span must begin and end on whole original code points.
  if (pos > 0 && f.origin[pos - 1] == f.origin[pos]) return false;
  if (fend < ft.size() && f.origin[fend] == f.origin[fend - 1]) return false;
  std::size_t s = f.origin[pos], e = f.origin[fend - 1] + 1;
  if (t.check_start && s > 0 && is_word(f.original[s - 1])) return false;
  if (t.check_end && e < f.original.size() && is_word(f.original[e])) return false;
  out = {s, e, t.rule};
  return true;
}

// Overlaps: the longest span wins, then the earlier one, then the earlier
// rule; the winners in text order.
std::vector<Hit> resolve_overlaps(std::vector<Hit> hits, std::size_t text_length) {
  std::sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) {
    if (x.end - x.start != y.end - y.start) return x.end - x.start > y.end - y.start;
    if (x.start != y.start) return x.start < y.start;
    return x.rule < y.rule;
  });
  std::vector<Hit> kept;
  std::vector<bool> taken;
  for (const Hit& h : hits) {
    if (taken.empty()) taken.assign(text_length, false);
    bool free = true;
    for (std::size_t k = h.start; k < h.end && free; ++k) free = !taken[k];
    if (!free) continue;
    for (std::size_t k = h.start; k < h.end; ++k) taken[k] = true;
    kept.push_back(h);
  }
  std::sort(kept.begin(), kept.end(), [](const Hit& a, const Hit& b) { return a.start < b.start; });
  return kept;
}

}  // namespace

std::vector<Match> Finder::matches(const std::vector<Rule>& rules) const {
  const Folded& f = *folded_;
  const std::u32string& ft = f.cps;
  std::vector<Term> terms = distinct_terms(rules);
  if (terms.empty()) return {};
  // Terms grouped by their first code point, so that one pass over the text
  // tries only the terms that can start at each place.
  std::unordered_map<char32_t, std::vector<std::size_t>> by_first;
  std::vector<bool> first_filter(4096, false);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    by_first[terms[i].cps.front()].push_back(i);
    first_filter[terms[i].cps.front() & 0xFFF] = true;
  }
  std::vector<Hit> hits;
  for (std::size_t pos = 0; pos < ft.size(); ++pos) {
    if (!first_filter[ft[pos] & 0xFFF]) continue;
    auto bucket = by_first.find(ft[pos]);
    if (bucket == by_first.end()) continue;
    Hit h;
    for (std::size_t ti : bucket->second)
      if (occurs(f, terms[ti], pos, h)) hits.push_back(h);
  }
  std::vector<Hit> kept = resolve_overlaps(std::move(hits), f.original.size());
  std::vector<Match> out;
  out.reserve(kept.size());
  for (const Hit& h : kept) {
    out.push_back({rules[h.rule].term, static_cast<std::int64_t>(h.start), static_cast<std::int64_t>(h.end),
                   text::encode(std::u32string_view(f.original).substr(h.start, h.end - h.start))});
  }
  return out;
}

std::vector<Span> Finder::spans(const std::vector<Rule>& rules, Occurrences& memo) const {
  const Folded& f = *folded_;
  std::vector<Hit> hits;
  for (const Term& t : distinct_terms(rules)) {
    auto it = memo.find(t.cps);
    if (it == memo.end()) {
      std::vector<Span> found;
      Hit h;
      for (std::size_t pos = f.cps.find(t.cps); pos != std::u32string::npos; pos = f.cps.find(t.cps, pos + 1))
        if (occurs(f, t, pos, h))
          found.push_back({static_cast<std::int64_t>(h.start), static_cast<std::int64_t>(h.end)});
      it = memo.emplace(t.cps, std::move(found)).first;
    }
    for (const Span& sp : it->second)
      hits.push_back({static_cast<std::size_t>(sp.start), static_cast<std::size_t>(sp.end), t.rule});
  }
  std::vector<Span> out;
  for (const Hit& h : resolve_overlaps(std::move(hits), f.original.size()))
    out.push_back({static_cast<std::int64_t>(h.start), static_cast<std::int64_t>(h.end)});
  return out;
}

std::vector<Match> matches(std::string_view text, const std::vector<Rule>& rules) {
  if (rules.empty()) return {};
  return Finder(text).matches(rules);
}

}  // namespace tav::analysis
