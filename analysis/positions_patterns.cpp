// The phrase patterns of the candidate-list scanner and the pattern engine
// wrapper over PCRE2 (32-bit code units, so offsets are code points). Every
// scanning function of tav::positions reaches its patterns through
// patterns(); tests use the same table.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <atomic>
#include <mutex>

#include "analysis/analysis.h"
#include "analysis/answer_regex.h"
#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "base/log.h"
#include "base/text.h"

namespace tav::positions {

bool is_status(std::string_view s) {
  return std::find(STATUSES.begin(), STATUSES.end(), s) != STATUSES.end();
}

bool is_preference(std::string_view s) {
  return std::find(PREFERENCES.begin(), PREFERENCES.end(), s) != PREFERENCES.end();
}

namespace {

constexpr uint32_t MAX_GROUPS = 4;

// Per-thread match state: match data sized for every pattern's groups and a
// JIT stack larger than the default, so lazy scans over long lines do not
// run out of it.
struct ThreadState {
  pcre2_match_data_32* md = nullptr;
  pcre2_match_context_32* mc = nullptr;
  pcre2_jit_stack_32* stack = nullptr;
  ThreadState() {
    md = pcre2_match_data_create_32(MAX_GROUPS + 1, nullptr);
    mc = pcre2_match_context_create_32(nullptr);
    stack = pcre2_jit_stack_create_32(64 * 1024, 1024 * 1024, nullptr);
    if (mc && stack) pcre2_jit_stack_assign_32(mc, nullptr, stack);
    if (mc) {
      pcre2_set_match_limit_32(mc, answer_regex::MATCH_LIMIT);
      pcre2_set_depth_limit_32(mc, answer_regex::DEPTH_LIMIT);
    }
  }
  ~ThreadState() {
    pcre2_match_data_free_32(md);
    pcre2_match_context_free_32(mc);
    pcre2_jit_stack_free_32(stack);
  }
};

ThreadState& made_thread_state() {
  thread_local ThreadState st;
  return st;
}

// Every match asks for the thread's state: a plain pointer costs one
// thread-local lookup where the object itself, with its guard and
// destructor, costs more.
ThreadState& thread_state() {
  thread_local ThreadState* st = nullptr;
  if (!st) st = &made_thread_state();
  return *st;
}

std::string pcre_message(int code) {
  PCRE2_UCHAR32 buf[256];
  int n = pcre2_get_error_message_32(code, buf, 256);
  if (n < 0) return "error " + std::to_string(code);
  return text::encode(std::u32string_view(reinterpret_cast<const char32_t*>(buf), static_cast<std::size_t>(n)));
}

}  // namespace

// Three compiled forms: plain (search), anchored at the start (match) and
// anchored at both ends (full match). Anchoring at compile time keeps the
// anchored forms on the JIT path, which match-time anchoring would leave.
struct Pattern::Impl {
  std::u32string source;
  uint32_t options = 0;
  pcre2_code_32* code[3] = {nullptr, nullptr, nullptr};
  bool jit[3] = {false, false, false};  // compiled to machine code
  std::once_flag once[3];
  // Set once code[form] and jit[form] hold: the look that every match makes
  // first, since call_once itself costs thread-local bookkeeping per call.
  std::atomic<bool> ready[3] = {false, false, false};
  mutable std::atomic<bool> limit_logged{false};

  ~Impl() {
    for (auto* c : code) pcre2_code_free_32(c);
  }

  pcre2_code_32* get(int form, const std::string& name) {
    if (ready[form].load(std::memory_order_acquire)) return code[form];
    std::call_once(once[form], [&] {
      uint32_t opts = options;
      if (form >= 1) opts |= PCRE2_ANCHORED;
      if (form == 2) opts |= PCRE2_ENDANCHORED;
      pcre2_compile_context_32* cc = pcre2_compile_context_create_32(nullptr);
      pcre2_set_newline_32(cc, PCRE2_NEWLINE_LF);
      int err = 0;
      PCRE2_SIZE erroff = 0;
      pcre2_code_32* c = pcre2_compile_32(reinterpret_cast<PCRE2_SPTR32>(source.data()), source.size(),
                                          opts, &err, &erroff, cc);
      pcre2_compile_context_free_32(cc);
      // The pattern texts are fixed; one that does not compile is a build fault.
      if (!c) throw std::logic_error("pattern " + name + " does not compile: " + pcre_message(err));
      pcre2_jit_compile_32(c, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
      std::size_t jit_size = 0;
      jit[form] = pcre2_pattern_info_32(c, PCRE2_INFO_JITSIZE, &jit_size) == 0 && jit_size > 0;
      code[form] = c;
      ready[form].store(true, std::memory_order_release);
    });
    return code[form];
  }
};

Pattern::Pattern(std::string_view name, std::string_view source, bool caseless)
    : name_(name), impl_(std::make_unique<Impl>()) {
  impl_->source = text::decode(answer_regex::translate_spaces(source));
  impl_->options = PCRE2_UTF | PCRE2_UCP | (caseless ? PCRE2_CASELESS : 0);
  impl_->get(0, name_);
}

Pattern::~Pattern() = default;

namespace {

// Runs one compiled form; nullopt for no match. Every error (a resource limit
// above all) counts as no match, and is logged once per pattern.
std::optional<Hit> run(pcre2_code_32* code, bool jit, std::u32string_view s, std::size_t pos, uint32_t opts,
                       std::atomic<bool>& logged, const std::string& name) {
  if (pos > s.size()) return std::nullopt;
  ThreadState& st = thread_state();
  // Compiled code is entered directly: pcre2_match would only repeat checks
  // that hold here (valid code points, known options) before calling it.
  int rc = jit ? pcre2_jit_match_32(code, reinterpret_cast<PCRE2_SPTR32>(s.data()), s.size(), pos, opts, st.md,
                                    st.mc)
               : pcre2_match_32(code, reinterpret_cast<PCRE2_SPTR32>(s.data()), s.size(), pos,
                                opts | PCRE2_NO_UTF_CHECK, st.md, st.mc);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    if (!logged.exchange(true)) {
      log::warning("tav.positions", "pattern " + name + " gave up on a text (" + pcre_message(rc) +
                                        "); counted as no match");
    }
    return std::nullopt;
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer_32(st.md);
  Hit h;
  h.start = ov[0];
  h.end = ov[1];
  int pairs = rc == 0 ? static_cast<int>(MAX_GROUPS + 1) : rc;
  for (int g = 1; g < pairs && g <= static_cast<int>(MAX_GROUPS); ++g) {
    if (ov[2 * g] == PCRE2_UNSET) continue;
    h.groups[2 * (g - 1)] = static_cast<std::int64_t>(ov[2 * g]);
    h.groups[2 * (g - 1) + 1] = static_cast<std::int64_t>(ov[2 * g + 1]);
  }
  return h;
}

}  // namespace

std::optional<Hit> Pattern::search(std::u32string_view s, std::size_t pos) const {
  pcre2_code_32* code = impl_->get(0, name_);  // compiles on first use, so before jit[] is read
  return run(code, impl_->jit[0], s, pos, 0, impl_->limit_logged, name_);
}

std::optional<Hit> Pattern::match(std::u32string_view s) const {
  pcre2_code_32* code = impl_->get(1, name_);  // compiles on first use, so before jit[] is read
  return run(code, impl_->jit[1], s, 0, 0, impl_->limit_logged, name_);
}

std::optional<Hit> Pattern::fullmatch(std::u32string_view s) const {
  pcre2_code_32* code = impl_->get(2, name_);  // compiles on first use, so before jit[] is read
  return run(code, impl_->jit[2], s, 0, 0, impl_->limit_logged, name_);
}

std::vector<Hit> Pattern::finditer(std::u32string_view s) const {
  std::vector<Hit> out;
  pcre2_code_32* code = impl_->get(0, name_);
  const bool jit = impl_->jit[0];
  std::size_t pos = 0;
  bool after_empty = false;
  while (pos <= s.size()) {
    auto h = run(code, jit, s, pos, after_empty ? PCRE2_NOTEMPTY_ATSTART : 0, impl_->limit_logged, name_);
    if (!h) break;
    out.push_back(*h);
    after_empty = h->end == h->start;
    pos = h->end;
  }
  return out;
}

std::vector<std::u32string_view> Pattern::split(std::u32string_view s, std::size_t maxsplit) const {
  std::vector<std::u32string_view> out;
  pcre2_code_32* code = impl_->get(0, name_);
  const bool jit = impl_->jit[0];
  std::size_t pos = 0, last = 0;
  bool after_empty = false;
  while (pos <= s.size() && (maxsplit == 0 || out.size() < maxsplit)) {
    auto h = run(code, jit, s, pos, after_empty ? PCRE2_NOTEMPTY_ATSTART : 0, impl_->limit_logged, name_);
    if (!h) break;
    out.push_back(s.substr(last, h->start - last));
    last = h->end;
    after_empty = h->end == h->start;
    pos = h->end;
  }
  out.push_back(s.substr(last));
  return out;
}

std::u32string Pattern::sub(std::u32string_view s, std::u32string_view repl, std::size_t count,
                            int group) const {
  std::u32string out;
  pcre2_code_32* code = impl_->get(0, name_);
  const bool jit = impl_->jit[0];
  std::size_t pos = 0, last = 0, done = 0;
  bool after_empty = false;
  while (pos <= s.size() && (count == 0 || done < count)) {
    auto h = run(code, jit, s, pos, after_empty ? PCRE2_NOTEMPTY_ATSTART : 0, impl_->limit_logged, name_);
    if (!h) break;
    out.append(s.substr(last, h->start - last));
    if (group > 0) out.append(h->group(s, group));
    else out.append(repl);
    last = h->end;
    after_empty = h->end == h->start;
    pos = h->end;
    ++done;
  }
  out.append(s.substr(last));
  return out;
}

namespace {

struct Source {
  const char* name;
  bool caseless;
  const char* text;
};

// name, case-insensitive, text — module-level set first, then the patterns
// applied in place; compiled in this order.
//
// Patterns that can begin with a white-space run are written so that a hit
// never starts inside a run: such a branch starts only where no white space
// precedes (or where the search starts, \G), and its run is possessive. A hit
// that could start inside a run could equally start where the run begins, and
// that place is tried first, so the hits are those of the plain texts; but a
// long run no longer costs its length at each of its code points. The
// possessive runs are followed only by tokens that cannot begin with white
// space.
const Source SOURCES[] = {
    {"BULLET", false, R"re(^\s{0,4}(?:(?:\d{1,3}[.、．)）]|[（(]\d{1,3}[)）]|[一二三四五六七八九十]+、)\s*|[-+*•]\s+))re"},
    {"HEADING", false, R"re(^\s*#{1,6}\s*(.*?)\s*#*\s*$)re"},
    {"CANDIDATES", true, R"re(候选|备选|推荐(?:名单|清单|型号|产品|品牌)|名单|品牌|产品|机型|型号|shortlist|candidates?|options?|products?|models?|brands?|top picks?)re"},
    {"NON_LIST", true, R"re(选购(?:要求|步骤|建议|方法|标准|要点)|购买要点|核对要点|参数要求|注意事项|检查(?:步骤|清单|事项)|选择标准|评估(?:步骤|标准)|操作步骤|背景|引用|资料来源|参考资料|参考来源|references?|sources?|criteria|checklist|considerations?|steps|background)re"},
    {"SCENARIO", true, R"re(^for\b|^if\b|^when\b|^budget\b|^scenario\b|会议|会场|工位|场景|预算|办公|居家|户外|户内|室内|通勤|出差|游戏|差旅|旅行|办公|配音|拍摄|工作室|团队|小型|中型|大型|预算|^如果|^当.{1,20}时)re"},
    {"TIE", true, R"re(同列(?:首位|第一)|并列(?:第?[一二三\d]|首|推荐)?|joint\s+(?:first|winners?)|tied\s+(?:for|at)\s+(?:first|the top)|co[- ]winners?)re"},
    {"GENERIC", true, R"re(^(?:品牌|产品|型号|方案|选择|充电|建议|适合|注意|首先|其次|优先|备选|优点|缺点|用途|特点|功能|参数|理由|另见|见图|点击链接|unknown|tbd|检查|查阅|确认|测量|搭配|对比|验证|测试|品牌名称|性能|售后|价格|预算|接口|标准|安全|质量|兼容性|续航|麦克风|扬声器|pick|choose|check|compare|verify|look for|consider|price|support|quality|setup|steps?|battery|specifications?)(?:$|\s|[:：，,。]))re"},
    {"ACTION_LABEL", true, R"re(^(?:需要|要求|注意|确认|核对|检查|选择合适|点击查看|参考下方|参见|见本文|查看|评估|比较|查阅|保证|明确|考虑|使用场景|连接方式|摆放|判断|先看|记下|ensure\b|check\b|consider\b|compare\b|choose\b|decide\b|verify\b|look for\b|review\b))re"},
    // A code is tried only from the first letter or digit of a run of
    // letters, digits and hyphens (or, from the search start, of what is
    // left of one): where a later place in the run gives a hit, that one
    // does too, so the hits are those of the plain text, whose look-aheads
    // would read the rest of the run again from every place ("a-a-a-…").
    {"MODEL_CODE", true,
     R"re((?:(?<![a-z0-9-])|\G(?:(?<![a-z0-9])|[a-z0-9]*+))-*+\K(?<![a-z0-9])(?=[a-z0-9-]*[a-z])(?=[a-z0-9-]*\d)[a-z0-9][a-z0-9-]*\b)re"},
    {"CUE", true, R"re((?:唯一(?:的)?首选|优先(?:选择|选用|选购|考虑|推荐|选|用)|(?:第一(?:个)?选择|第一推荐|首选(?!项)(?:品牌|型号|产品)?|首推|最佳选择)(?:应为|应是|可以是|为|是|选|用)?|(?:(?:our|my|the|your)\s*+|(?:\G|(?<!\s))\s*+)(?:number[- ]one choice|first choice|top pick|first pick|best choice|top choice)(?:\s++(?:would be|is|for you is))?))re"},
    // Rank labels that are no cue of the rules.
    {"RANK_LABEL", true, R"re((?:首选|首推|强烈|重点)?推荐(?:首选)?|力荐|次选|备选|其次|平替|runner[- ]up)re"},
    // "No" before a number is a name's ("Olaplex No.4"), not a negation.
    {"NEG", true, R"re((?:不建议|不要|别说|不必|不推荐|不宜|不应|不把|不将|未曾|不能|排除|并不|并非|不是|不应|(?<![特区级类个分识告差鉴性辨派组])别|不能|谈不上|不宜|未必|无法|未给出|不作|不做|没有|不作为|不当作|并列|避免|(?<![a-z])(?:avoid|not|never|no(?!\.?\s*+\d)|cannot|can['’]t|wouldn['’]t|isn['’]t)\b))re"},
    {"UNCERTAIN", true, R"re(可能|能否|是否|据称|号称|自称|宣称|号为|声称|号召|取决于|未确认|据说|或许|considered by|claims?\b|reportedly\b|might\b|maybe\b)re"},
    {"JOIN", true, R"re((?:\G|(?<!\s))\s++(?:and|or|versus|vs\.?)\s+|、|[/／](?!(?<=\d[/／])(?:(?:month|mo|year|yr|week|wk|day|user|seat)\b|[月年天周]))|和|与|或者|或)re"},
    {"TABLE_HEADER", true, R"re(^(?:品牌(?:名(?:称)?)?|厂牌|型号(?:名(?:称)?)?|产品(?:名(?:称)?|型号)?|机型|品牌\s*[/／与]\s*型号|推荐(?:对象|品牌|型号|产品)|候选(?:项|品牌|型号|产品)?|brand(?: name)?|manufacturer|model(?: name)?|product(?: name| model)?|brand\s*/\s*model|candidate|option|name)$)re"},
    // A colon between numbers is a ratio or a time inside a name ("1:1:1
    // 调和油"), not one after a code ("T22A3:22L").
    {"GROUPS", true, R"re((?:\G|(?<!\s))\s*+[-—–]\s+|：|(?!(?<=\d)(?<![A-Za-z]\d|[A-Za-z]\d\d|[A-Za-z]\d\d\d):\d++(?::\d++)*+(?![A-Za-z\d])):|[，,；;]|(?:\G|(?<!\s))\s*+[（(](?=(?:适用|适合|需要|推荐理由|特点|理由|best for|suitable for)))re"},
    {"TRAIL", false, R"re((?:\s*[。；，、：:;!?！？]\s*$|\s*[\[【]\d+[\]】]\s*$))re"},
    {"SEMANTIC", true, R"re((?:(?:\G|(?<!\s))\s++(?:because|for its|is good|is a|offers|supports|works|provides|has|for\b|when\b|if\b)|(?:，|，?因为|，?理由是|可以满足|适用于|适合|更适合|值得考虑|支持|提供)))re"},
    {"PREF_END", true, R"re((?:而非|而不是|(?:\G|(?<!\s))\s++rather than\b|(?:\G|(?<!\s))\s++instead of\b)|[。！？!?\n；;，,]|(?:(?:\G|(?<!\s))\s++(?:(?:because|but|while)\b|(?-i:for|in)\b|when\b|if\b)|其次|因为|理由是|作为备选|即可|作为首选|更稳妥|比较合适|更合适|更适合))re"},
    {"POST_SUBJECT", true, R"re((?:(?:\G|(?<!\s))\s++(?:is|are|would be|remains)\s++(?:(?:the|our|my|your)\s*+)?$|(?:仍?然?是|是|作为|可作为|为)(?:[^，。,;；\n]{0,20}的)?$))re"},
    {"GENERIC_PREF", true, R"re(^(?:.+的(?:方案|产品|型号|品牌|机型|款式|款|机器|设备|类型)|[根依]据|[根依]據|可.{0,2}(?:靠|靠性)|关键|明确|比较|测试|试用|预[算估]|本地|兼容|满足|性能|延迟|安全|稳定|实测|售后|价格|合适|需求|参数|有|能|带|与|或|更|声明|the (?:one|most|right)|an? (?:option|brand|model)|an?\s+\S+(?:\s+\S+)?\s+(?:with|that|which)\b|any\b|one\s+(?:with|that)\b|whichever\b|something\b|quality|available|compatib|reliab))re"},
    {"SENTENCE", false, R"re(.+?(?:[。！？!?；;]|\.(?=\s|$)(?!(?<=\bDr\.|\bMr\.|\bMrs\.|\bMs\.|\bSt\.|\bNo\.|\bCo\.|\bJr\.|\bSr\.|\b\p{Lu}\.)\s+[\p{Lu}\d])|$))re"},
    {"CLAUSE_BREAK", true, R"re([,，]|但是|不过|然而|\bbut\b)re"},
    {"CLAUSE_END", false, R"re([,，；;。])re"},
    {"DENIAL_AFTER", true, R"re(并不|并非|不合适|不明智|不可取|\bis not\b|\bisn['’]t\b)re"},
    {"OBJECT_LEAD", false, R"re(^(?:我(?:们)?(?:会)?)?(?:建议|推荐|可以|可)?(?:把|将))re"},
    {"COPULA_FRAME", false, R"re((?:仍?然?是|是)([^，,]{1,25})的\s*$)re"},
    {"FILLER_WORDS", true, R"re(\b(?:is|would be|our|my|the)\b)re"},
    {"CONDITION_CLAUSE", true, R"re(\b(?:for|when|if)\s+([^.;!?]{1,100}))re"},
    {"AFTER_LEAD", true, R"re(^\s*(?:[:：=]\s*)?(?:(?:should|will|must|has to) be\s+)?(?:(?:still|again|definitely|clearly|easily|undoubtedly|hands down)\s+)?(?:the\s+)?)re"},
    {"CLOSING_TAIL", false, R"re((?:\G|(?<!\s))\s*+(?:[。.!]|为宜|即可|就够了|就行了?|就好了?)\s*+$)re"},
    {"LABELLED_LINE", false, R"re((.{1,25}?)(?:：|(?!(?<=\d)(?<![A-Za-z]\d|[A-Za-z]\d\d|[A-Za-z]\d\d\d):\d++(?::\d++)*+(?![A-Za-z\d])):)\s*(.+))re"},
    {"SENTENCE_MARK", false, R"re([。！？!?])re"},
    {"MODEL_WORD", true, R"re(型号|机型|models?)re"},
    {"BRAND_WORD", true, R"re(品牌|brands?)re"},
    {"DIVIDER_CELL", false, R"re(:?-{2,}:?)re"},
    {"MODEL_COLUMN", true, R"re(型号|机型|model)re"},
    {"BRAND_COLUMN", true, R"re(品牌|厂牌|manufacturer|brand)re"},
    {"CELL_PIPE", false, R"re((?<!\\)\|)re"},
    // the closing reference-line pattern of tav::analysis, compiled here
    // for code points so that lines need no re-encoding
    {"TAIL", true, analysis::TAIL},
    // The words a title's clauses are read by (title_polarity), one row of
    // the clause table each; a row's hits hide their text from the rows
    // after it, so "不推荐" is no "推荐" and "in order to" no "order".
    // A purpose or a question the list answers: what follows is the
    // reader's aim, not what the list is ("how to avoid echo", "不想踩坑",
    // "If you want to avoid X", "为什么不推荐 X").
    {"TITLE_PURPOSE", true, R"re(\b(?:how|ways?|tips?)\s+to\b|\b(?:want|wants|need|needs|trying|in\s+order|so\s+as|helps?\s+you)\s+to\b|\bwhy\b|^\s*+(?:if|when|unless|to|for)\b|如何|怎么|怎样|为什么|为了|不想|以免|防止|想要|^\s*+(?:如果|若|要是|想))re"},
    // A guide's or a topic's word after the warning words: the title is
    // about avoiding, the list is not what to avoid ("避坑指南").
    {"TITLE_TOPIC", true, R"re(指南|攻略|技巧|方法|秘籍|教程|\b(?:guide|guides|tips|how-to|faq)\b)re"},
    // A warning word denied: what the list holds is safe to buy ("不踩坑的
    // 2 款", "no-regret picks").
    {"TITLE_SAFE", true, R"re(不(?:会)?(?:踩坑|踩雷|翻车)|零踩坑|\bno[- ]regrets?\b|\bsafe\s+(?:bets?|picks?|choices?)\b)re"},
    // Words that warn against buying what they name, whatever follows.
    {"TITLE_WARN", true, R"re(别买|不要买|不要选|别选|不建议(?:购买|买|入手|选)?|不推荐|不值得(?:买|入手)?|没必要买|不必买|不用买|避免(?:购买|买|入手|选购?)|慎买|慎选|慎入|劝退|避雷|踩雷|踩坑|智商税|黑名单|\b(?:don['’]t|do\s+not|never|won['’]t|wouldn['’]t|shouldn['’]t|not\s+to|no\s+need\s+to)\s+(?:buy|get|choose|pick|bother)\b(?:\s+with\b)?|\b(?:not|isn['’]t|aren['’]t)\s+(?:worth|recommended)\b(?:\s+(?:it|buying|getting|the\s+money|the\s+price))?|\bavoid(?:ing)?\s+(?:buying|getting)\b|\boverrated\b)re"},
    // Words that avoid their object: a warning when the object is the list
    // ("avoid these", "models to skip", "远离这些"), a purpose when it is a
    // thing to be spared ("avoid false alarms", "skip the queue", "远离智商税").
    {"TITLE_AVOID", true, R"re(避免|远离|避开|避坑|\b(?:avoid|avoiding|skip|skipping|steer\s+clear(?:\s+of)?|stay\s+away(?:\s+from)?|pass\s+on|beware(?:\s+of)?)\b)re"},
    // Words that buy what the list holds.
    {"TITLE_BUY", true, R"re(推荐|闭眼买|放心买|可以买|值得买|值得入手|就买|买这|选这|入手|首选|首推|够用|必买|精选|而是|\b(?:best|top|get|buy|buying|pick|picks|choose|go\s+with|go\s+for|grab|try|consider|trust|order|recommend|recommended|recommendations?|favou?rites?|winners?|worth|shortlist|instead|rather)\b)re"},
};

constexpr std::size_t COUNT = sizeof(SOURCES) / sizeof(SOURCES[0]);

struct Store {
  std::vector<std::unique_ptr<Pattern>> all;
  Store() {
    for (const auto& s : SOURCES) all.push_back(std::make_unique<Pattern>(s.name, s.text, s.caseless));
  }
  const Pattern& at(std::string_view name) const {
    for (const auto& p : all)
      if (p->name() == name) return *p;
    throw std::logic_error("no pattern " + std::string(name));
  }
};

}  // namespace

// ------------------------------------------------------- pre-tests --
//
// The lines and items of an answer rarely hold what these patterns look
// for, and a failed search costs PCRE2 a try at every place of the text;
// one look at each code point settles most texts. The sets follow the
// pattern texts above (and analysis::TAIL): a new branch needs its code
// point here.

namespace detail {

namespace {

// The tests below look at every code point of a text; plain switches keep
// them to a few instructions each.

bool cue_char(char32_t c) {
  switch (c) {
    case U'\u552f': case U'\u4f18': case U'\u7b2c': case U'\u9996': case U'\u6700':
      return true;
    default:
      return false;
  }
}

// The first code points of the Chinese cues and rank labels.
bool label_char(char32_t c) {
  if (cue_char(c)) return true;
  switch (c) {
    case U'\u5f3a': case U'\u91cd': case U'\u63a8': case U'\u529b': case U'\u6b21': case U'\u5907':
    case U'\u5176': case U'\u5e73':
      return true;
    default:
      return false;
  }
}

bool ascii_is(char32_t c, char lower) { return c == static_cast<char32_t>(lower) || c == static_cast<char32_t>(lower - 32); }

// "choi" of "choice" or "ick" of "pick", in any case, around the "c" at i.
bool choice_or_pick(U32 s, std::size_t i) {
  if (i + 3 < s.size() && ascii_is(s[i + 1], 'h') && ascii_is(s[i + 2], 'o') && ascii_is(s[i + 3], 'i')) return true;
  return i > 0 && i + 1 < s.size() && ascii_is(s[i - 1], 'i') &&
         (ascii_is(s[i + 1], 'k') || s[i + 1] == U'\u212a');
}

bool bullet_mark(char32_t c) {
  switch (c) {
    case U'\uff08': case U'(': case U'\u4e00': case U'\u4e8c': case U'\u4e09': case U'\u56db': case U'\u4e94':
    case U'\u516d': case U'\u4e03': case U'\u516b': case U'\u4e5d': case U'\u5341': case U'-': case U'+':
    case U'*': case U'\u2022':
      return true;
    default:
      return false;
  }
}

bool close_start(char32_t c) {
  switch (c) {
    case U'\u53c2': case U'\u8d44': case U'\u4fe1': case U'\u6570': case U'\u5f15': case U'\u6765':
    case U'\u51fa': case U'[': case U'\u3010': case U'r': case U'R': case U's': case U'S': case U'\u017f':
    case U'c': case U'C': case U'b': case U'B': case U'f': case U'F':
      return true;
    default:
      return false;
  }
}

bool group_mark(char32_t c) {
  switch (c) {
    case U'\uff1a': case U':': case U'\uff0c': case U',': case U'\uff1b': case U';': case U'\uff08': case U'(':
      return true;
    default:
      return false;
  }
}

bool dash(char32_t c) { return c == U'-' || c == U'\u2014' || c == U'\u2013'; }

bool semantic_char(char32_t c) {
  switch (c) {
    case U'\uff0c': case U'\u56e0': case U'\u7406': case U'\u53ef': case U'\u9002': case U'\u66f4':
    case U'\u503c': case U'\u652f': case U'\u63d0':
      return true;
    default:
      return false;
  }
}

// The first letters of the English reasons, in every case form.
bool reason_letter(char32_t c) {
  switch (c) {
    case U'b': case U'B': case U'f': case U'F': case U'i': case U'I': case U'o': case U'O': case U's':
    case U'S': case U'\u017f': case U'w': case U'W': case U'p': case U'P': case U'h': case U'H':
      return true;
    default:
      return false;
  }
}

// The first code points of the Chinese branches of GENERIC, ACTION_LABEL and
// CANDIDATES, and the code points that open the Chinese words of SCENARIO.
bool generic_start(char32_t c) {
  switch (c) {
    case U'\u54c1': case U'\u4ea7': case U'\u578b': case U'\u65b9': case U'\u9009': case U'\u5145':
    case U'\u5efa': case U'\u9002': case U'\u6ce8': case U'\u9996': case U'\u5176': case U'\u4f18':
    case U'\u5907': case U'\u7f3a': case U'\u7528': case U'\u7279': case U'\u529f': case U'\u53c2':
    case U'\u7406': case U'\u53e6': case U'\u89c1': case U'\u70b9': case U'\u68c0': case U'\u67e5':
    case U'\u786e': case U'\u6d4b': case U'\u642d': case U'\u5bf9': case U'\u9a8c': case U'\u6027':
    case U'\u552e': case U'\u4ef7': case U'\u9884': case U'\u63a5': case U'\u6807': case U'\u5b89':
    case U'\u8d28': case U'\u517c': case U'\u7eed': case U'\u9ea6': case U'\u626c':
      return true;
    default:
      return false;
  }
}

bool action_start(char32_t c) {
  switch (c) {
    case U'\u9700': case U'\u8981': case U'\u6ce8': case U'\u786e': case U'\u6838': case U'\u68c0':
    case U'\u9009': case U'\u70b9': case U'\u53c2': case U'\u89c1': case U'\u67e5': case U'\u8bc4':
    case U'\u6bd4': case U'\u4fdd': case U'\u660e': case U'\u8003': case U'\u4f7f': case U'\u8fde':
    case U'\u6446': case U'\u5224': case U'\u5148': case U'\u8bb0':
      return true;
    default:
      return false;
  }
}

bool candidates_start(char32_t c) {
  switch (c) {
    case U'\u5019': case U'\u5907': case U'\u63a8': case U'\u540d': case U'\u54c1': case U'\u4ea7':
    case U'\u673a': case U'\u578b':
      return true;
    default:
      return false;
  }
}

bool scenario_char(char32_t c) {
  switch (c) {
    case U'\u4f1a': case U'\u5de5': case U'\u573a': case U'\u9884': case U'\u529e': case U'\u5c45':
    case U'\u6237': case U'\u5ba4': case U'\u901a': case U'\u51fa': case U'\u6e38': case U'\u5dee':
    case U'\u65c5': case U'\u914d': case U'\u62cd': case U'\u56e2': case U'\u5c0f': case U'\u4e2d':
    case U'\u5927':
      return true;
    default:
      return false;
  }
}

// An ASCII letter among `letters` (lower case), in either case, or long s
// where `letters` holds "s".
bool letter_in(char32_t c, std::string_view letters) {
  if (c == U'\u017f') return letters.find('s') != std::string_view::npos;
  if (c >= 0x80 || !((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))) return false;
  return letters.find(static_cast<char>(c | 0x20)) != std::string_view::npos;
}

}  // namespace

bool may_cue(U32 s) {
  // Chinese branches open with 唯 优 第 首 最; every English phrase ends in
  // "choice" or "pick" (in some case).
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c < 0x80 ? ascii_is(c, 'c') && choice_or_pick(s, i) : cue_char(c)) return true;
  }
  return false;
}

bool may_label(U32 s) {
  // Every cue and rank label opens with one of these code points, or with
  // one of these English words in any case ("our", "my", "the", "your",
  // "number", "first", "top", "best"; "runner-up"). Most names do not.
  if (s.empty()) return false;
  char32_t c = s[0];
  if (c < 0x80) {
    // The text opens with `w` (lower case), in any case; long s stands for "s".
    auto opens = [s](std::string_view w) {
      if (s.size() < w.size()) return false;
      for (std::size_t k = 0; k < w.size(); ++k)
        if (s[k] == U'\u017f' ? w[k] != 's' : s[k] >= 0x80 || (s[k] | 0x20) != static_cast<char32_t>(w[k]))
          return false;
      return true;
    };
    switch (c | 0x20) {
      case U'o': return opens("our");
      case U'm': return opens("my");
      case U't': return opens("the") || opens("top");
      case U'y': return opens("your");
      case U'n': return opens("number");
      case U'f': return opens("first");
      case U'b': return opens("best");
      case U'r': return opens("runner");
      default: return false;
    }
  }
  return label_char(c);
}

bool may_bullet(U32 line) {
  // At most four blanks, then a digit, an opening bracket, a Chinese
  // numeral or a list mark. Digits are the engine's (any decimal digit), so
  // every code point outside ASCII and the ideograph blocks stays possible.
  std::size_t i = 0;
  while (i < line.size() && i < 5 && is_ws(line[i])) ++i;
  if (i >= line.size() || i > 4) return false;
  char32_t c = line[i];
  if (bullet_mark(c)) return true;
  if (c < 0x80) return c >= U'0' && c <= U'9';
  return !((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF));
}

bool may_close(U32 line) {
  // A full match opens with blanks, "#" and emphasis marks, then either a
  // source word or a bracketed footnote number.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == U'#' || line[i] == U'*' || line[i] == U'_' || is_ws(line[i]))) ++i;
  return i < line.size() && close_start(line[i]);
}

bool may_group(U32 s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (group_mark(c) || (dash(c) && i + 1 < s.size() && is_ws(s[i + 1]))) return true;
  }
  return false;
}

bool may_semantic(U32 s) {
  // "\s++word" needs a blank followed by the word's first letter.
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (semantic_char(c) || (reason_letter(c) && i > 0 && is_ws(s[i - 1]))) return true;
  }
  return false;
}

bool may_generic(U32 s) {
  // Anchored at the start: the first code point opens one of the words.
  return !s.empty() && (generic_start(s[0]) || letter_in(s[0], "utpcvlsqb"));
}

bool may_action(U32 s) { return !s.empty() && (action_start(s[0]) || letter_in(s[0], "ecdvlr")); }

bool may_candidates(U32 s) { return !s.empty() && (candidates_start(s[0]) || letter_in(s[0], "scopmbt")); }

bool may_scenario(U32 s) {
  // The English words and 如果, 当…时 stand at the start; the other
  // Chinese words anywhere.
  if (s.empty()) return false;
  if (letter_in(s[0], "fiwbs") || s[0] == U'\u5982' || s[0] == U'\u5f53') return true;
  return std::any_of(s.begin(), s.end(), scenario_char);
}

}  // namespace detail

const Patterns& patterns() {
  static const Store store;
  static const Patterns table{
      store.at("BULLET"),       store.at("HEADING"),          store.at("CANDIDATES"),
      store.at("NON_LIST"),     store.at("SCENARIO"),         store.at("TIE"),
      store.at("GENERIC"),      store.at("ACTION_LABEL"),     store.at("MODEL_CODE"),
      store.at("CUE"),          store.at("RANK_LABEL"),       store.at("NEG"),
      store.at("UNCERTAIN"),
      store.at("JOIN"),         store.at("TABLE_HEADER"),     store.at("GROUPS"),
      store.at("TRAIL"),        store.at("SEMANTIC"),         store.at("PREF_END"),
      store.at("POST_SUBJECT"), store.at("GENERIC_PREF"),     store.at("SENTENCE"),
      store.at("CLAUSE_BREAK"), store.at("CLAUSE_END"),       store.at("DENIAL_AFTER"),
      store.at("OBJECT_LEAD"),  store.at("COPULA_FRAME"),     store.at("FILLER_WORDS"),
      store.at("CONDITION_CLAUSE"), store.at("AFTER_LEAD"),   store.at("CLOSING_TAIL"),
      store.at("LABELLED_LINE"), store.at("SENTENCE_MARK"),   store.at("MODEL_WORD"),
      store.at("BRAND_WORD"),   store.at("DIVIDER_CELL"),     store.at("MODEL_COLUMN"),
      store.at("BRAND_COLUMN"), store.at("CELL_PIPE"),       store.at("TAIL"),
      store.at("TITLE_PURPOSE"), store.at("TITLE_TOPIC"),     store.at("TITLE_SAFE"),
      store.at("TITLE_WARN"),   store.at("TITLE_AVOID"),      store.at("TITLE_BUY"),
  };
  static_assert(COUNT == 46);
  return table;
}

}  // namespace tav::positions
