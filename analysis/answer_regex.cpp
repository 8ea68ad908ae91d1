// PCRE2 behind the answer scanners: pattern translation to the system's
// white-space set, JIT compilation, per-thread JIT stacks and match limits.
// Called by the sources, observation, evidence and answer-body code.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "analysis/answer_regex.h"

#include <pcre2.h>

#include <stdexcept>

#include "base/log.h"
#include "base/text.h"

namespace tav::answer_regex {
namespace {

// The system's white-space set as the inside of a character class.
constexpr std::string_view SPACE_SET =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}";

}  // namespace

// PCRE2's own "\s" leaves out U+001C..U+001F, which the rest of the system
// counts as white space, and takes U+180E, which it does not.
std::string translate_spaces(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[i + 1];
      if (n == 's') {
        if (in_class) out += SPACE_SET;
        else out += "[" + std::string(SPACE_SET) + "]";
        ++i;
        continue;
      }
      if (n == 'S' && !in_class) {
        out += "[^" + std::string(SPACE_SET) + "]";
        ++i;
        continue;
      }
      if (n == 'S') throw std::invalid_argument("\\S inside a character class is not supported");
      out += c;
      out += n;
      ++i;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A leading "^" and a leading "]" belong to the class.
      if (i + 1 < p.size() && p[i + 1] == '^') { out += '^'; ++i; }
      if (i + 1 < p.size() && p[i + 1] == ']') { out += ']'; ++i; }
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

namespace {

// Enough capture pairs for every pattern of the scanners; a pattern with
// more groups gets match data of its own.
constexpr std::uint32_t SHARED_PAIRS = 16;

struct ThreadState {
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* stack = nullptr;
  pcre2_match_data* md = nullptr;
  ThreadState() {
    md = pcre2_match_data_create(SHARED_PAIRS, nullptr);
    ctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(ctx, MATCH_LIMIT);
    pcre2_set_depth_limit(ctx, DEPTH_LIMIT);
    stack = pcre2_jit_stack_create(64 * 1024, 4 * 1024 * 1024, nullptr);
    if (stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
  }
  ~ThreadState() {
    pcre2_match_data_free(md);
    if (stack) pcre2_jit_stack_free(stack);
    pcre2_match_context_free(ctx);
  }
};

struct BadUtf8 {};

ThreadState& made_thread_state() {
  thread_local ThreadState st;
  return st;
}

// Every match attempt asks for the thread's state: a plain pointer costs
// one thread-local lookup where the object itself, with its guard and
// destructor, costs three.
ThreadState& thread_state() {
  thread_local ThreadState* st = nullptr;
  if (!st) st = &made_thread_state();
  return *st;
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::uint32_t groups = 0;
  bool jit = false;  // compiled for the JIT
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view pattern, unsigned flags) : source_(pattern), impl_(std::make_unique<Impl>()) {
  std::string p = translate_spaces(pattern);
  std::uint32_t opts = PCRE2_UTF | PCRE2_UCP;
  if (flags & I) opts |= PCRE2_CASELESS;
  if (flags & M) opts |= PCRE2_MULTILINE;
  if (flags & S) opts |= PCRE2_DOTALL;
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE erroff = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), opts, &err, &erroff, cc);
  pcre2_compile_context_free(cc);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw std::invalid_argument("bad pattern at " + std::to_string(erroff) + ": " +
                                reinterpret_cast<const char*>(buf));
  }
  impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;  // else the interpreter runs it
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

Regex::~Regex() = default;

// A UTF-8 validity error of pcre2_match (the subject was checked because
// NO_UTF_CHECK was not given).
bool utf_error(int rc) { return rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21; }

Regex::Outcome Regex::attempt(std::string_view subject, std::size_t from, unsigned options, Match& out) const {
  ThreadState& st = thread_state();
  bool own = impl_->groups + 1 > SHARED_PAIRS;
  pcre2_match_data* md = own ? pcre2_match_data_create(impl_->groups + 1, nullptr) : st.md;
  struct Release {
    pcre2_match_data* md;
    bool own;
    ~Release() {
      if (own) pcre2_match_data_free(md);
    }
  } release{md, own};
  // A subject known to be valid, matched without anchoring options (which
  // the JIT does not take at match time), goes to the JIT directly and
  // skips pcre2_match's checks of its arguments.
  constexpr unsigned NOT_FOR_JIT = PCRE2_ANCHORED | PCRE2_ENDANCHORED;
  const bool direct = impl_->jit && (options & PCRE2_NO_UTF_CHECK) && !(options & NOT_FOR_JIT);
  auto subj = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = direct ? pcre2_jit_match(impl_->code, subj, subject.size(), from, options, md, st.ctx)
                  : pcre2_match(impl_->code, subj, subject.size(), from, options, md, st.ctx);
  if (rc < 0) {
    if (utf_error(rc)) throw BadUtf8();
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NONE;
    if (!limit_logged_.exchange(true)) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(rc, buf, sizeof buf);
      log::warning("tav.analysis", std::string("pattern gave up on a text (") +
                                       reinterpret_cast<const char*>(buf) + "); counted as no match");
    }
    return Outcome::LIMIT;
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  out.subject = subject;
  out.spans.assign(2 * (impl_->groups + 1), Match::npos);
  for (std::uint32_t g = 0; g < static_cast<std::uint32_t>(rc) && g <= impl_->groups; ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    out.spans[2 * g] = ov[2 * g];
    out.spans[2 * g + 1] = ov[2 * g + 1];
  }
  return Outcome::MATCH;
}

bool Regex::run(std::string_view subject, std::size_t from, unsigned options, Match& out) const {
  return attempt(subject, from, options, out) == Outcome::MATCH;
}

bool Regex::scan(std::string_view subject, std::size_t from, unsigned options, Match& out) const {
  while (true) {
    Outcome o = attempt(subject, from, options, out);
    if (o != Outcome::LIMIT) return o == Outcome::MATCH;
    // Skip one whole code point: the subject is valid UTF-8 here.
    if (from >= subject.size()) return false;
    ++from;
    while (from < subject.size() && (static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80) ++from;
    options &= ~static_cast<unsigned>(PCRE2_NOTEMPTY_ATSTART);
    options |= PCRE2_NO_UTF_CHECK;
  }
}

// The subject of a scan is checked once, by the system's validator (the
// same rules as PCRE2's, and quicker on CJK text, which every answer scan
// reads several times); no match checks it again. A subject that is not
// valid UTF-8 is scanned as its repaired form.
bool Regex::first(std::string_view subject, std::size_t from, unsigned options, Match& out, std::string& repaired,
                  std::string_view& view, bool go_on, Subject kind) const {
  view = subject;
  if (kind != Subject::VALID && !text::valid_utf8(subject)) {
    repaired = text::sanitize(subject);
    view = repaired;
  }
  options |= PCRE2_NO_UTF_CHECK;
  return go_on ? scan(view, from, options, out) : run(view, from, options, out);
}

bool Regex::search(std::string_view subject, Match& out, std::size_t from) const {
  if (from > subject.size()) return false;
  try {
    return run(subject, from, 0, out);
  } catch (const BadUtf8&) {
    return false;
  }
}

bool Regex::search(std::string_view subject) const {
  std::string repaired;
  std::string_view view;
  Match m;
  return first(subject, 0, 0, m, repaired, view);
}

bool Regex::fullmatch(std::string_view subject, Match& out) const {
  try {
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, out);
  } catch (const BadUtf8&) {
    return false;
  }
}

bool Regex::fullmatch(std::string_view subject) const {
  std::string repaired;
  std::string_view view;
  Match m;
  return first(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, m, repaired, view);
}

void Regex::each(std::string_view subject, const std::function<bool(const Match&)>& fn, Subject kind) const {
  std::string repaired;
  std::string_view v;
  Match m;
  if (!first(subject, 0, 0, m, repaired, v, true, kind)) return;
  while (true) {
    if (!fn(m)) return;
    // After an empty match, look again from the same place for a non-empty
    // one (the next match may start there).
    unsigned opts = PCRE2_NO_UTF_CHECK | (m.end() == m.start() ? PCRE2_NOTEMPTY_ATSTART : 0);
    std::size_t pos = m.end();
    if (pos > v.size() || !scan(v, pos, opts, m)) return;
  }
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                       Subject kind) const {
  std::string repaired;
  std::string_view v;
  Match m;
  bool found = first(subject, 0, 0, m, repaired, v, true, kind);
  std::string out;
  out.reserve(v.size());
  std::size_t last = 0;
  while (found) {
    out.append(v.substr(last, m.start() - last));
    out += fn(m);
    last = m.end();
    unsigned opts = PCRE2_NO_UTF_CHECK | (m.end() == m.start() ? PCRE2_NOTEMPTY_ATSTART : 0);
    found = last <= v.size() && scan(v, last, opts, m);
  }
  out.append(v.substr(last));
  return out;
}

std::string Regex::sub(std::string_view subject, std::string_view replacement, Subject kind) const {
  std::string r(replacement);
  return sub(subject, [&](const Match&) { return r; }, kind);
}

}  // namespace tav::answer_regex
