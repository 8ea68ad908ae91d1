// Readable text of a fetched page or of an XHTML fragment of a feed (one
// block per line, white space collapsed, capped) and the "article_preview"
// action built on it.
#include "base/text.h"
#include "catalog/request.h"
#include "net/net.h"
#include "net/quenby.h"
#include "net/tirsa.h"
#include "watch/watch.h"

namespace tav::watch {
namespace {

constexpr std::int64_t TITLE_CAP = 300;
constexpr std::int64_t BODY_CAP = 70000;
const char* const UNREACHABLE = "无法连接原文地址，请核对网址或稍后重试";

// Line boundaries of the body; all of them are white space too.
bool line_boundary(char32_t cp) {
  return cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || cp == 0x1C || cp == 0x1D || cp == 0x1E ||
         cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

template <class F>
void each_code_point(std::string_view s, F&& fn) {
  for (std::size_t pos = 0, len = 0; pos < s.size(); pos += len) {
    char32_t cp = text::decode_one(s, pos, len);
    fn(cp, s.substr(pos, len));
  }
}

// The title and body a filled reader holds: its parts joined, split into
// lines, blank lines dropped and white space collapsed, then capped.
PageText readable(const tirsa::ProductPage& page) {
  std::string body, line;
  bool gap = false;  // white space seen inside the current line
  auto finish = [&] {
    if (line.empty()) return;
    if (!body.empty()) body += '\n';
    body += line;
    line.clear();
  };
  for (const std::string& part : page.parts) {
    each_code_point(part, [&](char32_t cp, std::string_view bytes) {
      if (line_boundary(cp)) {
        finish();
        gap = false;
      } else if (text::is_space(cp)) {
        gap = !line.empty();
      } else {
        if (gap) line += ' ';
        gap = false;
        // A bad sequence reads as U+FFFD, like everywhere else.
        line += cp == 0xFFFD ? std::string("\xEF\xBF\xBD") : std::string(bytes);
      }
    });
  }
  finish();

  std::string title;
  for (const std::string& piece : page.title) title += piece;
  return {text::slice(text::strip(title), 0, TITLE_CAP), text::slice(body, 0, BODY_CAP)};
}

// The name the tokenizer would report for an element of the tree.
std::string html_name(const quenby::Element& e) { return text::ascii_lower(quenby::local_name(e.tag)); }

}  // namespace

PageText page_text(std::string_view v) {
  tirsa::ProductPage page;
  page.feed(v);
  return readable(page);
}

PageText xhtml_text(const quenby::Element& e) {
  // The tree is walked as the tokenizer would report its markup: each
  // element's start tag and text when entered, its end tag and tail when
  // left. The open path is an explicit stack, whatever the depth.
  tirsa::ProductPage page;
  const html::Attributes none;
  if (e.text) page.handle_data(*e.text);
  std::vector<std::pair<const quenby::Element*, std::size_t>> path{{&e, 0}};
  while (!path.empty()) {
    auto& [node, next] = path.back();
    if (next == node->children.size()) {
      const quenby::Element* done = node;
      path.pop_back();
      if (path.empty()) break;
      page.handle_endtag(html_name(*done));
      if (done->tail) page.handle_data(*done->tail);
      continue;
    }
    const quenby::Element* child = node->children[next++].get();
    page.handle_starttag(html_name(*child), none);
    if (child->text) page.handle_data(*child->text);
    path.emplace_back(child, 0);
  }
  return readable(page);
}

Json article_preview(const Json& d) {
  const Json& p = request::checked_id(catalog::detail::need(d, "p"));
  db::db(false, [&](db::Conn& c) { db::writable(c, p); });
  std::string url = tirsa::product_url(db::text(catalog::detail::need(d, "url"), 2000));
  FetchResult got;
  try {
    got = fetch(url);
  } catch (const net::NetworkError& e) {
    // The user's address, not the server, is at fault: a message, not the
    // generic failure. The stop is the server's own and passes.
    if (e.kind == net::NetworkError::Stopped) throw;
    throw ValueError(e.kind == net::NetworkError::Timeout ? "读取超时" : UNREACHABLE);
  }
  std::string ctype = text::ascii_lower(got.ctype);
  bool readable = ctype.find("html") != std::string::npos || ctype.find("text/plain") != std::string::npos;
  if (got.status < 200 || got.status >= 300 || !readable) throw ValueError("原文地址未返回可读正文");
  PageText page = page_text(decode(undo_coding(std::move(got.raw), got.coding), got.ctype, nullptr, nullptr, nullptr, got.final));
  return Json{{"url", got.final}, {"title", page.title}, {"body", page.body}};
}

}  // namespace tav::watch
