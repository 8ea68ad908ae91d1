// The cited sources of one answer: provider sources, marked footnote
// definitions, Markdown and bare links of the visible text, merged by their
// canonical address. Called by tav::evidence::links for every analysed answer.
#include "analysis/sources.h"

#include <unordered_map>

#include "analysis/answer_regex.h"
#include "analysis/sources_internal.h"
#include "base/text.h"

namespace tav::sources {

using answer_regex::Match;
using answer_regex::Regex;

const char* const URL_PATTERN = "https?://[^\\s<>\"'，。；！？、【】（）“”‘’\\x00-\\x1f]+";
const char* const MARKDOWN_LINK_PATTERN =
    "!?\\[[^\\]\\n]*\\]\\(\\s*<?(https?://(?:[^()\\s<>\"']|\\([^()\\s]*\\))+)>?(?:\\s+\"[^\"\\n]*\")?\\s*\\)";
const char* const THINK_PATTERN = "<think>.*?(?:</think>|$)";
const char* const CITATION_ID_PATTERN = "(?:\\[|【)\\s*(?:ref_|\\^)?(\\d{1,5})\\s*(?:\\]|】)";
const char* const FOOTNOTE_DEFINITION_PATTERN =
    "(?m)^\\s*\\[(?:ref_|\\^)?(\\d{1,5})\\]\\s*:?\\s*[^\\n]{0,180}?https?://[^\\n]+$";

namespace {

const Regex& url_re() {
  static const Regex re(URL_PATTERN, answer_regex::I);
  return re;
}
const Regex& markdown_re() {
  static const Regex re(MARKDOWN_LINK_PATTERN, answer_regex::I);
  return re;
}
const Regex& think_re() {
  static const Regex re(THINK_PATTERN, answer_regex::I | answer_regex::S);
  return re;
}
const Regex& citation_re() {
  static const Regex re(CITATION_ID_PATTERN, answer_regex::I);
  return re;
}
const Regex& footnote_re() {
  static const Regex re(FOOTNOTE_DEFINITION_PATTERN, answer_regex::I);
  return re;
}

// The text of an optional text argument: unset values are the empty text.
// Always valid UTF-8 (sanitised, or written by the JSON writer).
std::string text_arg(const Json& v) {
  if (v.is_string()) return text::sanitize(v.get_ref<const std::string&>());
  if (!json::truthy(v)) return {};
  return json::text_form(v);
}

}  // namespace

namespace {

// visible_text of valid texts.
std::string visible_of(std::string_view answer, std::string_view q) {
  std::string text = think_re().sub(answer, "", answer_regex::Subject::VALID);
  if (q.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (true) {
    std::size_t j = text.find(q, i);
    if (j == std::string::npos) break;
    out.append(text, i, j - i);
    i = j + q.size();
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace

std::string visible_text(const Json& answer, const Json& question) {
  return visible_of(text_arg(answer), text_arg(question));
}

namespace {

void trim_bare(std::string& u) {
  while (!u.empty() && std::string_view(".,;:!?*").find(u.back()) != std::string_view::npos) u.pop_back();
  for (auto [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
    std::size_t opens = 0, closes = 0;
    for (char c : u) {
      opens += c == open;
      closes += c == close;
    }
    if (closes <= opens) continue;
    std::size_t trailing = 0;
    while (trailing < u.size() && u[u.size() - 1 - trailing] == close) ++trailing;
    u.erase(u.size() - std::min(closes - opens, trailing));
  }
}

// visible_urls; `kind` as for answer_regex::Regex::each.
std::vector<std::string> urls_of(std::string_view text, answer_regex::Subject kind) {
  std::vector<std::string> out;
  std::string rest = markdown_re().sub(
      text,
      [&](const Match& m) {
        if (m.group(0).substr(0, 1) != "!") out.emplace_back(m.group(1));
        return std::string(" ");
      },
      kind);
  url_re().each(
      rest,
      [&](const Match& m) {
        std::string u(m.group(0));
        trim_bare(u);
        out.push_back(std::move(u));
        return true;
      },
      answer_regex::Subject::VALID);
  return out;
}

}  // namespace

std::vector<std::string> visible_urls(std::string_view text) { return urls_of(text, answer_regex::Subject::UNCHECKED); }

namespace {

struct Collector {
  std::vector<detail::Source> found;
  std::unordered_map<std::string, std::size_t> index;
  // Canonical forms of the texts met so far: answers repeat their links.
  std::unordered_map<std::string, std::optional<Address>> canonical;

  const std::optional<Address>& normalized(const std::string& url) {
    auto it = canonical.find(url);
    if (it == canonical.end()) it = canonical.emplace(url, normalize_url(std::string_view(url))).first;
    return it->second;
  }

  void add(const std::string& url, const Json& title, const char* basis) {
    const std::optional<Address>& addr = normalized(url);
    if (!addr) return;
    auto it = index.find(addr->url);
    if (it == index.end()) {
      detail::Source rec;
      rec.url = addr->url;
      rec.host = addr->host;
      rec.domain = site_domain(addr->host);
      it = index.emplace(addr->url, found.size()).first;
      found.push_back(std::move(rec));
    }
    detail::Source& rec = found[it->second];
    if (json::truthy(title) && rec.title.empty()) rec.title = text::slice(text::sanitize(json::text_form(title)), 0, 1000);
    bool has = false;
    for (const char* t : rec.types) has = has || std::string_view(t) == basis;
    if (!has) rec.types.push_back(basis);
    if (std::string_view(basis) != "retrieval") rec.cited = true;
  }
  void add(const Json& url, const Json& title, const char* basis) {
    if (url.is_string()) add(url.get_ref<const std::string&>(), title, basis);
  }
};

// The citation markers of visible text (valid UTF-8).
std::unordered_set<std::string> markers(std::string_view text) {
  std::unordered_set<std::string> out;
  citation_re().each(
      text,
      [&](const Match& m) {
        out.emplace(m.group(1));
        return true;
      },
      answer_regex::Subject::VALID);
  return out;
}

}  // namespace

namespace detail {

namespace {

// The sources of a visible text.
std::vector<Source> collect_in(const std::string& text, const Json& refs) {
  // Visible text is valid UTF-8, and so is what the scans below cut from
  // it: no scan checks it again.
  constexpr auto VALID = answer_regex::Subject::VALID;
  Collector c;
  std::unordered_set<std::string> citations = markers(text);
  if (refs.is_array()) {
    for (const Json& src : refs) {
      if (!src.is_object()) continue;
      const Json& url = json::get(src, "url");
      const Json& title = json::get(src, "title");
      bool marked = false;
      const Json& ids = json::get(src, "citation_ids");
      if (ids.is_array())
        for (const Json& id : ids) marked = marked || citations.count(json::text_form(id)) > 0;
      bool flagged = json::truthy(json::get(src, "cited"));
      if (flagged) c.add(url, title, "provider");
      if (marked) c.add(url, title, "footnote");
      else if (!flagged) c.add(url, title, "retrieval");
    }
  }
  static const Json no_title = "";
  std::unordered_set<std::string> body_markers = markers(footnote_re().sub(text, "", VALID));
  std::unordered_set<std::string> notes;
  footnote_re().each(
      text,
      [&](const Match& m) {
        if (!body_markers.count(std::string(m.group(1)))) return true;
        for (auto& link : urls_of(m.group(0), VALID)) {
          c.add(link, no_title, "footnote");
          notes.insert(std::move(link));
        }
        return true;
      },
      VALID);
  for (auto& link : urls_of(text, VALID))
    if (!notes.count(link)) c.add(link, no_title, "body_link");
  return std::move(c.found);
}

}  // namespace

std::vector<Source> collect_sources(const Json& answer, const Json& refs, const Json& question) {
  return collect_in(visible_text(answer, question), refs);
}

std::vector<Source> collect_sources_of(std::string_view answer, const Json& refs, std::string_view question) {
  return collect_in(visible_of(answer, question), refs);
}

}  // namespace detail

Json collect(const Json& answer, const Json& refs, const Json& question) {
  Json out = Json::array();
  for (detail::Source& s : detail::collect_sources(answer, refs, question)) {
    Json types = Json::array();
    for (const char* t : s.types) types.push_back(t);
    Json rec = detail::record(6);
    detail::put(rec, "url", std::move(s.url));
    detail::put(rec, "host", std::move(s.host));
    detail::put(rec, "domain", std::move(s.domain));
    detail::put(rec, "title", std::move(s.title));
    detail::put(rec, "cited", s.cited);
    detail::put(rec, "evidenceTypes", std::move(types));
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace tav::sources
