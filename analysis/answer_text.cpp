// The answer-body helpers of tav::analysis: the visible body of a raw answer,
// the pure-refusal test, the term matcher with code-point offsets and the
// closing reference-line pattern. Called by the sources, observation and
// evidence code, the candidate-list scanner, re-analysis and the demo.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <tuple>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "analysis/analysis.h"
#include "analysis/answer_regex.h"
#include "analysis/sources.h"
#include "analysis/sources_internal.h"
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

namespace {

// Whether `text` may hold a reasoning tag: a "<", maybe a "/", then a "t" of
// any case, or anything beyond ASCII to be safe from caseless matching. Most
// answers hold none, and then the two tag scans are skipped.
bool may_hold_tag(std::string_view text) {
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '/') ++j;
    if (j < text.size() && (text[j] == 't' || text[j] == 'T' || static_cast<unsigned char>(text[j]) >= 0x80))
      return true;
  }
  return false;
}

}  // namespace

std::string body_text_of_valid(std::string text, std::string_view question) {
  if (may_hold_tag(text)) {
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
  }
  text = text::strip(text);
  // An answer that only echoes the question holds no answer.
  if (!text.empty() && text == text::strip(text::sanitize(question))) return {};
  return text;
}

std::string body_text(std::string_view answer, std::string_view question) {
  // Sanitised once; the scans then take it as valid.
  return body_text_of_valid(text::sanitize(answer), question);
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
// original text it came from. The buffers are left uninitialised until
// written: the fold writes every place it hands out.
struct Finder::Folded {
  std::unique_ptr<char32_t[]> original_buf, cps_buf;
  std::unique_ptr<std::uint32_t[]> origin_buf;
  std::u32string_view original, cps;
  const std::uint32_t* origin = nullptr;  // folded index -> original index
};

namespace {

// Stands in the folded text for what the reader does not see; no term can
// hold it, since it is no code point.
constexpr char32_t UNSEEN = 0x110000;

// The fold of one code point: its NFKC case folding, taken alone, so that
// width, compatibility forms and letter case never count. The few mappings
// longer than three code points (signs such as U+FDFA) are only case-folded,
// so no code point folds to more than three.
struct Fold {
  std::uint8_t len;
  char32_t cps[3];
};

const icu::Normalizer2& nfkc_cf() {
  static const icu::Normalizer2* n = [] {
    UErrorCode err = U_ZERO_ERROR;
    return icu::Normalizer2::getNFKCCasefoldInstance(err);
  }();
  return *n;
}

Fold fold_by_icu(char32_t c) {
  Fold f{1, {c, 0, 0}};
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString out = nfkc_cf().normalize(icu::UnicodeString(static_cast<UChar32>(c)), err);
  if (U_FAILURE(err)) return f;
  if (out.countChar32() > 3) {
    UChar in[2];
    int32_t len = 0;
    U16_APPEND_UNSAFE(in, len, static_cast<UChar32>(c));
    UChar folded[8];
    err = U_ZERO_ERROR;
    int32_t m = u_strFoldCase(folded, 8, in, len, U_FOLD_CASE_DEFAULT, &err);
    if (U_FAILURE(err) || m > 3) return f;
    out = icu::UnicodeString(folded, m);
  }
  f.len = 0;
  for (int32_t k = 0; k < out.length();) {
    UChar32 fc = out.char32At(k);
    f.cps[f.len++] = static_cast<char32_t>(fc);
    k += U16_LENGTH(fc);
  }
  return f;
}

// The folds of the basic plane, made once: answers are full of full-width
// punctuation and letters that would each cost a normaliser call. `index`
// is 0 for a code point that stays as it is, else 1 + its place in `folds`;
// `changes` has the same answer as bits, small enough to stay in cache for
// the code points (most of a Chinese answer) that stay.
struct BmpFolds {
  std::vector<std::uint64_t> changes;
  std::vector<std::uint16_t> index;
  std::vector<Fold> folds;
};

const BmpFolds& bmp_folds() {
  static const BmpFolds table = [] {
    BmpFolds t;
    t.changes.assign(0x10000 / 64, 0);
    t.index.assign(0x10000, 0);
    t.folds.reserve(6000);
    for (char32_t k = 'A'; k <= 'Z'; ++k) {
      t.folds.push_back({1, {k + 32, 0, 0}});
      t.index[k] = static_cast<std::uint16_t>(t.folds.size());
    }
    // An inert code point (nine in ten of the plane) never changes, which a
    // trie look-up tells; a normaliser call for each would cost the first
    // answer read tens of millions of instructions.
    const icu::Normalizer2& n = nfkc_cf();
    for (char32_t k = 0x80; k < 0x10000; ++k) {
      if (U16_IS_SURROGATE(k) || n.isInert(static_cast<UChar32>(k))) continue;
      Fold f = fold_by_icu(k);
      if (f.len == 1 && f.cps[0] == k) continue;
      t.folds.push_back(f);
      t.index[k] = static_cast<std::uint16_t>(t.folds.size());
    }
    for (char32_t k = 0; k < 0x10000; ++k)
      if (t.index[k]) t.changes[k >> 6] |= std::uint64_t{1} << (k & 63);
    return t;
  }();
  return table;
}

Fold fold_one(char32_t c) {
  if (c < 0x10000) {
    const BmpFolds& t = bmp_folds();
    std::uint16_t i = t.index[c];
    return i ? t.folds[i - 1] : Fold{1, {c, 0, 0}};
  }
  if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED)) return {1, {c, 0, 0}};
  return fold_by_icu(c);
}

// ------------------------------------------------- what the reader sees --

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether `c` may stand inside an address written out: white space, quotes,
// angle brackets, controls and the Chinese punctuation that never stands in
// one end it (the same set as the cited-source reader's).
bool in_address(char32_t c) {
  if (c < 0x80) return c > 0x20 && c != 0x7F && c != '<' && c != '>' && c != '"' && c != '\'';
  static constexpr std::u32string_view STOPS = U"，。；：！？、【】（）“”‘’「」『』《》〈〉〔〕〖〗—";
  return !text::is_space(c) && STOPS.find(c) == std::u32string_view::npos;
}

// The end of an address that starts at `i`: a closing bracket without its
// opener in the address is the text's again ("(见 https://a.example)").
std::size_t address_end(std::u32string_view t, std::size_t i) {
  int round = 0, square = 0;
  for (; i < t.size() && in_address(t[i]); ++i) {
    char32_t c = t[i];
    if (c == '(') ++round;
    else if (c == '[') ++square;
    else if (c == ')' && --round < 0) break;
    else if (c == ']' && --square < 0) break;
  }
  return i;
}

// The end (past ")") of a Markdown link destination whose "(" is at `i`, or
// 0 when what follows is no destination: "<…>" or a run without blanks
// (balanced parentheses), then optionally a quoted title, then ")". A
// parenthesis after "]" that holds prose ("[注](见下文 X 部分)") is shown as
// written and stays. Takes what it may read from `budget`.
std::size_t destination_end(std::u32string_view t, std::size_t i, std::size_t& budget) {
  const std::size_t limit = std::min({t.size(), i + 4096, i + budget});
  std::size_t k = i + 1;
  auto done = [&](std::size_t end) {
    budget -= std::min(budget, k - i);
    return end;
  };
  auto blanks = [&] {
    while (k < limit && (t[k] == ' ' || t[k] == '\t')) ++k;
  };
  blanks();
  if (k < limit && t[k] == '<') {
    while (k < limit && t[k] != '>' && t[k] != '\n') ++k;
    if (k >= limit || t[k] != '>') return done(0);
    ++k;
  } else {
    int depth = 0;
    for (; k < limit && t[k] > ' ' && !text::is_space(t[k]); ++k) {
      if (t[k] == '(') ++depth;
      else if (t[k] == ')' && depth-- == 0) break;
    }
  }
  const std::size_t before_title = k;
  blanks();
  if (k < limit && k > before_title && (t[k] == '"' || t[k] == '\'')) {
    const char32_t quote = t[k++];
    while (k < limit && t[k] != quote && t[k] != '\n') ++k;
    if (k >= limit || t[k] != quote) return done(0);
    ++k;
    blanks();
  }
  return done(k < limit && t[k] == ')' ? k + 1 : 0);
}

// Whether `tld` (lower-case ASCII letters) is a top-level domain of the
// suffix list. Without the list (a damaged installation) every such run of
// letters counts, which only hides more of an answer's host names.
bool known_tld(const std::string& tld) {
  thread_local bool unlisted = false;
  if (unlisted) return true;
  try {
    return sources::suffix_rules().exact.count(tld) > 0;
  } catch (const std::exception&) {
    unlisted = true;
    return true;
  }
}

bool label_char(char32_t c) { return ascii_alnum(c) || c == '-'; }

// The end of a host name written out from `i` ("status.example.com"): ASCII
// labels of letters, digits and hyphens joined by dots, the last one letters
// only and a top-level domain of the suffix list; 0 when there is none.
// `labels` gets their number.
std::size_t host_end(std::u32string_view t, std::size_t i, int& labels) {
  labels = 0;
  std::size_t k = i, last = i, end = 0;
  while (k < t.size() && label_char(t[k])) {
    last = k;
    while (k < t.size() && label_char(t[k])) ++k;
    ++labels;
    end = k;
    if (k + 1 < t.size() && t[k] == '.' && label_char(t[k + 1])) ++k;
    else break;
  }
  if (labels < 2 || end - last < 2 || end - last > 24) return 0;
  std::string tld;
  for (std::size_t j = last; j < end; ++j) {
    char32_t c = t[j] | 32;
    if (c < 'a' || c > 'z') return 0;
    tld += static_cast<char>(c);
  }
  return known_tld(tld) ? end : 0;
}

// Whether `c` may stand before an address that is not written as one run
// with what precedes it.
bool opens_address(char32_t c) {
  return !(ascii_alnum(c) || c == '.' || c == '-' || c == '_' || c == '/' || c == '@' || c == '%' || c == '+');
}

// The end (past the closer) of a bracket run opened at `i` that holds at
// most `most` code points and no line break, or 0. Each call takes what it
// may read from `budget`.
std::size_t closer(std::u32string_view t, std::size_t i, char32_t close, std::size_t most, std::size_t& budget) {
  most = std::min(most, budget);
  std::size_t k = i + 1;
  for (; k < t.size() && k <= i + most; ++k)
    if (t[k] == close || t[k] == '\n') break;
  budget -= std::min(budget, k - i);
  return k < t.size() && k <= i + most && t[k] == close ? k + 1 : 0;
}

// Whether the marks [a, b) hold a citation number: digits, optionally
// ":digits", then nothing or "†" and a source ("【3†source】", "[4:0†x]").
bool citation_mark(std::u32string_view t, std::size_t a, std::size_t b) {
  std::size_t k = a + 1, end = b - 1;
  while (k < end && t[k] == ' ') ++k;
  std::size_t digits = k;
  while (k < end && t[k] >= '0' && t[k] <= '9') ++k;
  if (k == digits) return false;
  if (k < end && t[k] == ':') {
    std::size_t more = ++k;
    while (k < end && t[k] >= '0' && t[k] <= '9') ++k;
    if (k == more) return false;
  }
  while (k < end && t[k] == ' ') ++k;
  return k == end || t[k] == U'†';
}

// The places of `t` that the reader of the rendered answer does not read as
// text: Markdown link destinations and titles, reference labels ("][x]"),
// footnote labels ("[^x]"), citation marks ("【3†source】") and addresses
// written out: with a scheme ("https://…"), a host name of three labels or
// more ("www.example.com", "docs.example.com") or followed by a path (
// "example.cn/faq"), an e-mail address, and a path from the root
// ("/console/ticket?x=1"). A host of two labels alone ("Booking.com") may be
// a name and stays. Link texts stay. Spans in code points of `t`, in text
// order, possibly overlapping.
std::vector<Span> unseen_spans(std::u32string_view t, std::span<const std::uint32_t> openers) {
  std::vector<Span> out;
  auto hide = [&](std::size_t a, std::size_t b) {
    if (b > a) out.push_back({static_cast<std::int64_t>(a), static_cast<std::int64_t>(b)});
  };
  const std::size_t n = t.size();
  // Only the places where something hidden may open are looked at; a rule
  // that hides a run goes on past it.
  std::size_t next = 0;
  // Brackets that never close would each be read up to their limit: the
  // reads of all of them together stay within a few times the text.
  std::size_t budget = 8 * n + 4096;
  for (const std::uint32_t at : openers) {
    if (at < next) continue;
    std::size_t i = at;
    const char32_t c = t[i];
    if (c == ']' && i + 1 < n) {
      // Past what is hidden: nothing in a destination or label is seen.
      std::size_t e = t[i + 1] == '(' ? destination_end(t, i + 1, budget) : t[i + 1] == '[' ? closer(t, i + 1, ']', 100, budget) : 0;
      if (e) {
        hide(i + 1, e);
        i = e - 1;
      }
    } else if (c == '[' && i + 1 < n) {
      if (t[i + 1] == '^') {
        std::size_t e = closer(t, i, ']', 100, budget);
        bool label = e != 0;
        for (std::size_t k = i + 2; label && k + 1 < e; ++k) label = !text::is_space(t[k]);
        if (label) hide(i, e);
      } else if (std::size_t e = closer(t, i, ']', 200, budget); e && citation_mark(t, i, e)) {
        hide(i, e);
      }
    } else if (c == U'【') {
      if (std::size_t e = closer(t, i, U'】', 200, budget); e && citation_mark(t, i, e)) hide(i, e);
    } else if (c == ':' && i + 2 < n && t[i + 1] == '/' && t[i + 2] == '/') {
      // The scheme: the ASCII run before "://", or only its "http"/"https"
      // end when a word is glued to it.
      std::size_t s = i;
      while (s > 0 && i - s < 32 && (ascii_alnum(t[s - 1]) || t[s - 1] == '+' || t[s - 1] == '.' || t[s - 1] == '-'))
        --s;
      std::u32string lower;
      for (std::size_t k = s; k < i; ++k) lower += t[k] >= 'A' && t[k] <= 'Z' ? t[k] + 32 : t[k];
      std::u32string_view run = lower;
      for (std::u32string_view web : {std::u32string_view(U"https"), std::u32string_view(U"http")})
        if (run.size() > web.size() && run.substr(run.size() - web.size()) == web) {
          s = i - web.size();
          break;
        }
      if (s < i && ((t[s] >= 'a' && t[s] <= 'z') || (t[s] >= 'A' && t[s] <= 'Z'))) {
        std::size_t e = address_end(t, i + 3);
        if (e > i + 3) {
          hide(s, e);
          i = e - 1;
        }
      }
    } else if (c == '@' && i > 0 && i + 1 < n) {
      std::size_t s = i;
      while (s > 0 && i - s < 64 && (ascii_alnum(t[s - 1]) || std::u32string_view(U"._%+-").find(t[s - 1]) != std::u32string_view::npos))
        --s;
      int labels = 0;
      std::size_t e = s < i ? host_end(t, i + 1, labels) : 0;
      if (e) {
        hide(s, e);
        i = e - 1;
      }
    } else if (c == '.' && i > 0 && i + 1 < n && label_char(t[i - 1]) && label_char(t[i + 1])) {
      std::size_t s = i;
      while (s > 0 && label_char(t[s - 1])) --s;
      int labels = 0;
      std::size_t e = (s == 0 || opens_address(t[s - 1])) ? host_end(t, s, labels) : 0;
      if (e && (labels >= 3 || (e < n && t[e] == '/'))) {
        if (e < n && (t[e] == '/' || t[e] == ':')) e = address_end(t, e);
        hide(s, e);
        i = e - 1;
      } else {
        // The rest of this run of labels holds no other host.
        while (i + 1 < n && (label_char(t[i + 1]) || t[i + 1] == '.')) ++i;
      }
    } else if (c == '/' && (i == 0 || text::is_space(t[i - 1]) || std::u32string_view(U"(（“\"'：:，,").find(t[i - 1]) != std::u32string_view::npos) &&
               i + 1 < n && ascii_alnum(t[i + 1])) {
      std::size_t e = address_end(t, i);
      std::size_t slashes = 0;
      bool query = false;
      for (std::size_t k = i; k < e; ++k) {
        slashes += t[k] == '/';
        query = query || t[k] == '?';
      }
      if (slashes >= 2 || query) {
        hide(i, e);
        i = e - 1;
      }
    }
    next = i + 1;
  }
  return out;
}

// Puts UNSEEN in the folded text wherever it folds a code point that the
// reader does not see, so no term is found there; offsets stay those of the
// whole text.
// `even` tells that each code point folded to exactly one.
void blank_unseen(Finder::Folded& f, std::span<const std::uint32_t> openers, bool even) {
  const std::uint32_t* o = f.origin;
  const std::uint32_t* e = o + f.cps.size();
  char32_t* cps = const_cast<char32_t*>(f.cps.data());
  const std::vector<Span> spans = unseen_spans(f.original, openers);
  // Most texts fold code point for code point, and then a span's places are
  // its own; only the others need the origins walked.
  if (even) {
    for (const Span& sp : spans) std::fill(cps + sp.start, cps + sp.end, UNSEEN);
    return;
  }
  // Spans come almost in text order: one walk forward finds their starts (a
  // search would mispredict at every step), and a span that starts behind
  // the walk starts it again.
  const std::uint32_t* k = o;
  for (const Span& sp : spans) {
    const auto start = static_cast<std::uint32_t>(sp.start);
    if (k != o && k[-1] >= start) k = std::lower_bound(o, e, start);
    while (k != e && *k < start) ++k;
    for (; k != e && *k < sp.end; ++k) cps[k - o] = UNSEEN;
  }
}

// The ASCII openers . / : @ [ ] of a link, a mark or an address.
constexpr std::array<std::uint8_t, 128> ASCII_OPENERS = [] {
  std::array<std::uint8_t, 128> t{};
  for (unsigned char c : {'.', '/', ':', '@', '[', ']'}) t[c] = 1;
  return t;
}();

// The length of the run of ASCII bytes that [p, end) starts with, read eight
// bytes at a time where the byte order allows.
std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
  const unsigned char* k = p;
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - k >= 8; k += 8) {
      std::uint64_t w;
      std::memcpy(&w, k, 8);
      if (const std::uint64_t high = w & 0x8080808080808080u)
        return static_cast<std::size_t>(k - p) + std::countr_zero(high) / 8;
    }
  }
  while (k < end && *k < 0x80) ++k;
  return static_cast<std::size_t>(k - p);
}

// Decodes and folds valid UTF-8 in one pass. Most code points fold to one,
// so the outputs are sized for that and grow only past longer foldings.
// The outputs are written through moving pointers rather than indices: with
// indices the loop has more live values than registers and spills them at
// every code point.
void fold_into(Finder::Folded& f, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const std::size_t n = text.size();
  // A byte gives at most one code point, and a code point of k bytes folds
  // to at most three (only from k >= 2), so the folded text holds at most
  // 1.5 code points per byte.
  f.original_buf.reset(new char32_t[n + 1]);
  f.cps_buf.reset(new char32_t[n + n / 2 + 4]);
  f.origin_buf.reset(new std::uint32_t[n + n / 2 + 4]);
  char32_t* const orig_begin = f.original_buf.get();
  char32_t* orig = orig_begin;
  char32_t* cps = f.cps_buf.get();
  std::uint32_t* org = f.origin_buf.get();
  const BmpFolds& bmp = bmp_folds();
  const std::uint64_t* changes = bmp.changes.data();
  // Where a link, a mark or an address may open, in original code points:
  // written at every code point and kept by moving on past an opener, so
  // that the loop takes no branch for it.
  std::unique_ptr<std::uint32_t[]> openers(new std::uint32_t[n + 1]);
  std::uint32_t* op = openers.get();
  bool even = true;
  while (p < end) {
    if (*p < 0x80) {
      // An ASCII run (a name, an address, English) only lower-cases, in a
      // loop without a branch per byte.
      const std::size_t len = ascii_run(p, end);
      const auto oi = static_cast<std::uint32_t>(orig - orig_begin);
      for (std::size_t k = 0; k < len; ++k) {
        const char32_t c = p[k];
        const auto at = oi + static_cast<std::uint32_t>(k);
        orig[k] = c;
        cps[k] = c - U'A' < 26 ? c + 32 : c;
        org[k] = at;
        *op = at;
        op += ASCII_OPENERS[c];
      }
      p += len;
      orig += len;
      cps += len;
      org += len;
      continue;
    }
    char32_t c = *p;
    if (c < 0xE0) { c = ((c & 0x1F) << 6) | (p[1] & 0x3F); p += 2; }
    else if (c < 0xF0) { c = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F); p += 3; }
    else {
      c = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      p += 4;
    }
    const auto oi = static_cast<std::uint32_t>(orig - orig_begin);
    *orig++ = c;
    *op = oi;
    op += c == U'【';
    if (c < 0x10000 && !((changes[c >> 6] >> (c & 63)) & 1)) {
      *cps++ = c;
      *org++ = oi;
    } else {
      const Fold fold = c < 0x10000 ? bmp.folds[bmp.index[c] - 1] : fold_one(c);
      even = even && fold.len == 1;
      for (std::uint8_t k = 0; k < fold.len; ++k) {
        *cps++ = fold.cps[k];
        *org++ = oi;
      }
    }
  }
  f.original = std::u32string_view(orig_begin, static_cast<std::size_t>(orig - orig_begin));
  f.cps = std::u32string_view(f.cps_buf.get(), static_cast<std::size_t>(cps - f.cps_buf.get()));
  f.origin = f.origin_buf.get();
  if (op != openers.get()) blank_unseen(f, std::span<const std::uint32_t>(openers.get(), op), even);
}

// A term folded the way the text is: ASCII terms without the table.
// The same catalogue terms come with every answer, so each thread keeps the
// recent foldings of the others.
std::u32string fold_term(const std::string& term) {
  bool ascii = true;
  for (unsigned char c : term) ascii = ascii && c < 0x80;
  if (ascii) {
    std::u32string out;
    out.reserve(term.size());
    for (unsigned char c : term) out += static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  }
  auto fold = [](std::string_view t) {
    std::u32string out;
    for (char32_t c : text::decode(text::sanitize(t))) {
      const Fold f = fold_one(c);
      out.append(f.cps, f.len);
    }
    return out;
  };
  if (term.size() > 256) return fold(term);
  thread_local sources::detail::Memo<std::u32string, 256> memo;
  return memo.get(term, fold);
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

Finder::Finder(std::string_view text, Valid) : folded_(std::make_unique<Folded>()) { fold_into(*folded_, text); }

Finder::~Finder() = default;

std::size_t Finder::length() const { return folded_->original.size(); }

std::u32string_view Finder::text() const { return folded_->original; }

std::u32string_view Finder::folded() const { return folded_->cps; }

std::pair<std::size_t, std::size_t> Finder::folded_range(std::size_t start, std::size_t end) const {
  // Origins rise with the folded index, so both ends are found by search.
  const std::uint32_t* o = folded_->origin;
  const std::uint32_t* e = o + folded_->cps.size();
  const std::uint32_t* lo = std::lower_bound(o, e, start);
  const std::uint32_t* hi = std::lower_bound(lo, e, std::max(start, end));
  return {static_cast<std::size_t>(lo - o), static_cast<std::size_t>(hi - o)};
}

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
  const std::u32string_view ft = f.cps;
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
  // Hits found in text order that do not overlap all stay, in that order.
  bool apart = true;
  for (std::size_t i = 1; i < hits.size() && apart; ++i) apart = hits[i - 1].end <= hits[i].start;
  if (apart) return hits;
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

// The distinct folded terms of a rule list with the table that one pass
// over a text looks them up in: the terms bucketed by the low bits of their
// first code point (then by the code point and the rule), so that each place
// of the text tries only the terms that can start there.
struct Terms::Prepared {
  static constexpr char32_t LOW = 0x3FF;
  std::vector<std::string> rule_terms;  // each rule's term as given
  std::vector<Term> terms;
  std::vector<std::pair<char32_t, std::size_t>> by_first;
  std::array<std::uint32_t, LOW + 1> bucket_start{}, bucket_end{};  // end 0 when empty
};

Terms::Terms(const std::vector<Rule>& rules) : prepared_(std::make_unique<Prepared>()) {
  Prepared& p = *prepared_;
  for (const Rule& r : rules) p.rule_terms.push_back(r.term);
  p.terms = distinct_terms(rules);
  p.by_first.reserve(p.terms.size());
  for (std::size_t i = 0; i < p.terms.size(); ++i) p.by_first.emplace_back(p.terms[i].cps.front(), i);
  constexpr char32_t LOW = Prepared::LOW;
  std::sort(p.by_first.begin(), p.by_first.end(), [](const auto& a, const auto& b) {
    return std::tuple(a.first & LOW, a.first, a.second) < std::tuple(b.first & LOW, b.first, b.second);
  });
  for (std::size_t k = p.by_first.size(); k-- > 0;) {
    std::size_t low = p.by_first[k].first & LOW;
    if (!p.bucket_end[low]) p.bucket_end[low] = static_cast<std::uint32_t>(k + 1);
    p.bucket_start[low] = static_cast<std::uint32_t>(k);
  }
}

Terms::~Terms() = default;
Terms::Terms(Terms&&) noexcept = default;
Terms& Terms::operator=(Terms&&) noexcept = default;

std::vector<Match> Finder::matches(const std::vector<Rule>& rules) const {
  if (rules.empty()) return {};
  return matches(Terms(rules));
}

std::vector<Match> Finder::matches(const Terms& prepared) const {
  const Folded& f = *folded_;
  const Terms::Prepared& p = *prepared.prepared_;
  if (p.terms.empty()) return {};
  const std::u32string_view ft = f.cps;
  std::vector<Hit> hits;
  for (std::size_t pos = 0; pos < ft.size(); ++pos) {
    const char32_t c = ft[pos];
    const std::size_t low = c & Terms::Prepared::LOW;
    if (!p.bucket_end[low]) continue;
    Hit h;
    for (std::size_t k = p.bucket_start[low]; k < p.bucket_end[low]; ++k) {
      if (p.by_first[k].first != c) continue;
      const Term& t = p.terms[p.by_first[k].second];
      // The second code point first: most places that share the first
      // code point differ there.
      if (t.cps.size() > 1 && (pos + 1 >= ft.size() || ft[pos + 1] != t.cps[1])) continue;
      if (occurs(f, t, pos, h)) hits.push_back(h);
    }
  }
  std::vector<Hit> kept = resolve_overlaps(std::move(hits), f.original.size());
  std::vector<Match> out;
  out.reserve(kept.size());
  for (const Hit& h : kept) {
    out.push_back({p.rule_terms[h.rule], static_cast<std::int64_t>(h.start), static_cast<std::int64_t>(h.end),
                   text::encode(f.original.substr(h.start, h.end - h.start))});
  }
  return out;
}

bool Finder::contains(const std::vector<Rule>& rules) const {
  // An occurrence always survives the overlap rule (the longest one wins),
  // so the first one found answers.
  const Folded& f = *folded_;
  for (const Term& t : distinct_terms(rules)) {
    Hit h;
    for (std::size_t pos = f.cps.find(t.cps); pos != std::u32string::npos; pos = f.cps.find(t.cps, pos + 1))
      if (occurs(f, t, pos, h)) return true;
  }
  return false;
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

std::string match_fold(std::string_view text) { return text::encode(fold_term(std::string(text))); }

std::vector<Match> matches(std::string_view text, const std::vector<Rule>& rules) {
  if (rules.empty()) return {};
  return Finder(text).matches(rules);
}

}  // namespace tav::analysis
