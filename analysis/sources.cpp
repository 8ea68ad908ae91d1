// The cited sources of one answer: provider sources, marked footnote
// definitions, Markdown and bare links of the visible text, merged by their
// canonical address. Called by tav::evidence::links for every analysed answer.
#include "analysis/sources.h"

#include <deque>
#include <unordered_map>

#include "analysis/answer_regex.h"
#include "analysis/sources_internal.h"
#include "base/text.h"

namespace tav::sources {

using answer_regex::Match;
using answer_regex::Regex;

// Besides white space, quotes and ASCII controls, a bare address ends at the
// Chinese punctuation that never stands inside one: sentence marks, commas,
// colons and semicolons, every CJK bracket and corner quote, and the dash
// that opens a "——" aside.
const char* const URL_PATTERN =
    "https?://[^\\s<>\"'，。；：！？、【】（）“”‘’「」『』《》〈〉〔〕〖〗—\\x00-\\x1f]+";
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

// A bare address without trailing punctuation and without the closing
// brackets that have no opening partner in it: only its end is cut.
std::string_view trim_bare(std::string_view u) {
  while (!u.empty() && std::string_view(".,;:!?*").find(u.back()) != std::string_view::npos) u.remove_suffix(1);
  // One count of all four brackets serves both cuts: cutting ")" leaves the
  // counts of "[" and "]" as they were.
  std::size_t counts[4] = {0, 0, 0, 0};  // ( ) [ ]
  for (char c : u) {
    counts[0] += c == '(';
    counts[1] += c == ')';
    counts[2] += c == '[';
    counts[3] += c == ']';
  }
  auto cut = [&](std::size_t opens, std::size_t closes, char close) {
    if (closes <= opens) return;
    std::size_t trailing = 0;
    while (trailing < u.size() && u[u.size() - 1 - trailing] == close) ++trailing;
    u.remove_suffix(std::min(closes - opens, trailing));
  };
  cut(counts[0], counts[1], ')');
  cut(counts[2], counts[3], ']');
  return u;
}

// The links of the valid text `text` in the order of visible_urls, as views
// into `text` or into the text with its Markdown links blanked out, which is
// kept in `keep` (a deque: what it holds never moves). Every Markdown link
// has "](" and every bare address "://", so a text without them is not
// scanned for them.
void links_in(std::string_view text, std::deque<std::string>& keep, std::vector<std::string_view>& out) {
  constexpr auto VALID = answer_regex::Subject::VALID;
  std::string_view rest = text;
  if (text.find("](") != std::string_view::npos) {
    keep.push_back(markdown_re().sub(
        text,
        [&](const Match& m) {
          if (m.group(0).substr(0, 1) != "!") out.push_back(m.group(1));
          return std::string(" ");
        },
        VALID));
    rest = keep.back();
  }
  if (rest.find("://") == std::string_view::npos) return;
  url_re().each(
      rest,
      [&](const Match& m) {
        out.push_back(trim_bare(m.group(0)));
        return true;
      },
      VALID);
}

}  // namespace

std::vector<std::string> visible_urls(std::string_view text) {
  std::string valid = text::sanitize(text);
  std::deque<std::string> keep;
  std::vector<std::string_view> links;
  links_in(valid, keep, links);
  return {links.begin(), links.end()};
}

namespace {

// The records of one answer in the making. Texts are held as views: every
// address text comes from the visible text, from the provider sources or
// from `keep` of links_in, all of which outlive the collector.
struct Collector {
  std::vector<detail::Source> found;
  // Canonical address -> its record.
  std::unordered_map<std::string, std::size_t> index;
  // Address text as met -> its record, or -1 when it is no usable address:
  // answers repeat their links, and each text is normalised once.
  std::unordered_map<std::string_view, std::ptrdiff_t> met;

  std::ptrdiff_t place(std::string_view url) {
    std::optional<Address> addr = normalize_url(url);
    if (!addr) return -1;
    auto [it, fresh] = index.try_emplace(addr->url, found.size());
    if (fresh) {
      detail::Source rec;
      rec.url = std::move(addr->url);
      rec.domain = site_domain(addr->host);
      rec.host = std::move(addr->host);
      found.push_back(std::move(rec));
    }
    return static_cast<std::ptrdiff_t>(it->second);
  }

  void add(std::string_view url, const Json& title, const char* basis) {
    auto [it, fresh] = met.try_emplace(url, -1);
    if (fresh) it->second = place(url);
    if (it->second < 0) return;
    detail::Source& rec = found[static_cast<std::size_t>(it->second)];
    if (json::truthy(title) && rec.title.empty()) rec.title = text::slice(text::sanitize(json::text_form(title)), 0, 1000);
    bool has = false;
    for (const char* t : rec.types) has = has || std::string_view(t) == basis;
    if (!has) rec.types.push_back(basis);
    if (std::string_view(basis) != "retrieval") rec.cited = true;
  }
  void add(const Json& url, const Json& title, const char* basis) {
    if (url.is_string()) add(std::string_view(url.get_ref<const std::string&>()), title, basis);
  }
};

// The citation markers of visible text (valid UTF-8), as views into it.
std::unordered_set<std::string_view> markers(std::string_view text) {
  std::unordered_set<std::string_view> out;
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
  // The markers of the whole text serve only provider sources that name
  // citation ids: found on first need.
  std::optional<std::unordered_set<std::string_view>> citations;
  if (refs.is_array()) {
    for (const Json& src : refs) {
      if (!src.is_object()) continue;
      const Json& url = json::get(src, "url");
      const Json& title = json::get(src, "title");
      bool marked = false;
      const Json& ids = json::get(src, "citation_ids");
      if (ids.is_array() && !ids.empty()) {
        if (!citations) citations = markers(text);
        for (const Json& id : ids) marked = marked || citations->count(json::text_form(id)) > 0;
      }
      bool flagged = json::truthy(json::get(src, "cited"));
      if (flagged) c.add(url, title, "provider");
      if (marked) c.add(url, title, "footnote");
      else if (!flagged) c.add(url, title, "retrieval");
    }
  }
  // One scan finds the footnote definitions and makes the body without
  // them, whose markers say which definitions count.
  struct Definition {
    std::string_view line, id;
  };
  std::vector<Definition> definitions;
  std::string body;
  std::size_t last = 0;
  footnote_re().each(
      text,
      [&](const Match& m) {
        if (definitions.empty()) body.reserve(text.size());
        definitions.push_back({m.group(0), m.group(1)});
        body.append(text, last, m.start() - last);
        last = m.end();
        return true;
      },
      VALID);
  static const Json no_title = "";
  std::deque<std::string> keep;
  std::vector<std::string_view> links;
  std::unordered_set<std::string_view> notes;
  if (!definitions.empty()) {
    body.append(text, last, std::string::npos);
    std::unordered_set<std::string_view> body_markers = markers(body);
    for (const Definition& d : definitions) {
      if (!body_markers.count(d.id)) continue;
      links.clear();
      links_in(d.line, keep, links);
      for (std::string_view link : links) {
        c.add(link, no_title, "footnote");
        notes.insert(link);
      }
    }
  }
  links.clear();
  links_in(text, keep, links);
  for (std::string_view link : links)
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
    Json rec = json::record(6);
    json::put(rec, "url", std::move(s.url));
    json::put(rec, "host", std::move(s.host));
    json::put(rec, "domain", std::move(s.domain));
    json::put(rec, "title", std::move(s.title));
    json::put(rec, "cited", s.cited);
    json::put(rec, "evidenceTypes", std::move(types));
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace tav::sources
