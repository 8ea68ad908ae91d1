// HTML tokenizing in one pass over the text; see html_tokenizer.h.
#include "net/html_tokenizer.h"

#include "base/html_entities.h"
#include "base/text.h"

namespace tav::html {
namespace {

// Turns a page into start-tag, end-tag and text callbacks in one left-to-right scan. Each round
// delivers the text before the next "<", then uses the character after it to decide how far the
// markup runs; helpers find the end of a tag, split its attributes and find the end of a script or
// style element. The only state kept between calls is the name of an open script or style element,
// inside which nothing but its own end tag is recognised. Handlers run during the scan, so events
// come in document order, and nothing checks that tags balance.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of a tag starting at `i` (the position of "<"): the index just
// after its ">", honouring quoted attribute values; npos when unfinished.
std::size_t tag_end(std::string_view s, std::size_t i) {
  // Holds the quote character that opened the current value, so the ">" in title="x>y" does not
  // end the tag.
  char quote = 0;
  for (std::size_t k = i + 1; k < s.size(); ++k) {
    char c = s[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      // Quotes open a value only after "="; elsewhere they are plain text.
      std::size_t p = k;
      while (p > i && is_ws(s[p - 1])) --p;
      if (p > i && s[p - 1] == '=') quote = c;
    } else if (c == '>') {
      return k + 1;
    }
  }
  return std::string_view::npos;
}

// Takes the text between the tag name and the closing ">". Repeated names are all kept, in source
// order: a=1 A="2" gives "a" twice, with "1" and then "2". Each round of the loop moves forward by
// at least one character, so odd input cannot stall it.
Attributes parse_attributes(std::string_view s) {
  Attributes out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (is_ws(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) break;
    std::size_t start = i;
    while (i < s.size() && !is_ws(s[i]) && s[i] != '=' && s[i] != '>' && !(s[i] == '/' && i > start)) ++i;
    if (i == start) ++i;  // a lone "=": skip it
    std::string name = text::ascii_lower(s.substr(start, i - start));
    std::size_t k = i;
    while (k < s.size() && is_ws(s[k])) ++k;
    if (k < s.size() && s[k] == '=') {
      ++k;
      while (k < s.size() && is_ws(s[k])) ++k;
      std::string value;
      if (k < s.size() && (s[k] == '"' || s[k] == '\'')) {
        char q = s[k++];
        std::size_t e = s.find(q, k);
        if (e == std::string_view::npos) e = s.size();
        value = std::string(s.substr(k, e - k));
        // Without a closing quote, e is s.size() and k lands one past the end; the outer loop's
        // bounds test then stops the scan.
        k = e + 1;
      } else {
        // An unquoted value runs to white space or ">", so the slashes in href=/a/b belong to it.
        std::size_t e = k;
        while (e < s.size() && !is_ws(s[e]) && s[e] != '>') ++e;
        value = std::string(s.substr(k, e - k));
        k = e;
      }
      out.emplace_back(name, unescape(value));
      i = k;
    } else {
      // nullopt marks an attribute written without "=", which keeps a bare alt distinct from
      // alt="" with its empty string.
      if (!name.empty()) out.emplace_back(name, std::nullopt);
    }
  }
  return out;
}

// Case-insensitive search for "</name" followed by white space or ">"
// (the end of a script or style element).
std::size_t find_cdata_end(std::string_view s, std::size_t from, const std::string& name) {
  for (std::size_t k = s.find("</", from); k != std::string_view::npos; k = s.find("</", k + 1)) {
    std::size_t p = k + 2;
    while (p < s.size() && is_ws(s[p])) ++p;
    if (s.size() - p >= name.size() && text::ascii_lower(s.substr(p, name.size())) == name) {
      std::size_t q = p + name.size();
      while (q < s.size() && is_ws(s[q])) ++q;
      // Only white space may stand between the name and ">", so a longer name such as "scripts"
      // does not end a "script" element.
      if (q < s.size() && s[q] == '>') return k;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void Tokenizer::feed(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    if (!cdata_elem_.empty()) {
      std::size_t end = find_cdata_end(s, i, cdata_elem_);
      if (end == std::string_view::npos) {
        // The element runs to the end of the input.
        handle_data(std::string(s.substr(i)));
        return;
      }
      if (end > i) handle_data(std::string(s.substr(i, end - i)));
      // This finds the same ">" that find_cdata_end has just checked, so close is never npos here.
      std::size_t close = s.find('>', end);
      std::string name = cdata_elem_;
      cdata_elem_.clear();
      handle_endtag(name);
      i = close + 1;
      continue;
    }
    std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) lt = n;
    if (lt > i) handle_data(unescape(s.substr(i, lt - i)));
    i = lt;
    if (i >= n) break;
    // s[i] == '<'
    if (i + 1 >= n) return;  // a lone "<" at the end: held back
    char c = s[i + 1];
    if (is_alpha(c)) {
      std::size_t end = tag_end(s, i);
      if (end == std::string_view::npos) return;
      // Leaves out both angle brackets. For a br tag written with a slash, inner is "br/", the
      // name is "br" and rest is "/", which makes it self-closing with no attributes.
      std::string_view inner = s.substr(i + 1, end - i - 2);
      std::size_t name_end = 0;
      while (name_end < inner.size() && !is_ws(inner[name_end]) && inner[name_end] != '/' &&
             inner[name_end] != '>')
        ++name_end;
      std::string tag = text::ascii_lower(inner.substr(0, name_end));
      std::string_view rest = inner.substr(name_end);
      bool self_closing = !rest.empty() && rest.back() == '/';
      Attributes attrs = parse_attributes(self_closing ? rest.substr(0, rest.size() - 1) : rest);
      handle_starttag(tag, attrs);
      // A self-closing script or style never sets cdata_elem_, so what follows it is still read as
      // markup.
      if (self_closing)
        handle_endtag(tag);
      else if (tag == "script" || tag == "style")
        cdata_elem_ = tag;
      i = end;
    } else if (c == '/') {
      std::size_t close = s.find('>', i + 2);
      if (close == std::string_view::npos) return;
      std::string_view inner = s.substr(i + 2, close - i - 2);
      if (!inner.empty() && is_alpha(inner[0])) {
        std::size_t name_end = 0;
        while (name_end < inner.size() && !is_ws(inner[name_end]) && inner[name_end] != '/') ++name_end;
        // Anything after the name is ignored, and an end tag is reported even when no start tag
        // came before it.
        handle_endtag(text::ascii_lower(inner.substr(0, name_end)));
      }
      // "</>" and "</ junk>" are dropped like comments.
      i = close + 1;
    } else if (c == '!') {
      if (s.substr(i, 4) == "<!--") {
        std::size_t close = s.find("-->", i + 4);
        if (close == std::string_view::npos) return;
        i = close + 3;
      } else if (s.substr(i, 3) == "<![") {
        // A CDATA section is dropped together with its contents, since the search runs on to the
        // "]>" that closes it.
        std::size_t close = s.find("]>", i + 3);
        if (close == std::string_view::npos) return;
        i = close + 2;
      } else {
        std::size_t close = s.find('>', i + 2);
        if (close == std::string_view::npos) return;
        i = close + 1;
      }
    } else if (c == '?') {
      std::size_t close = s.find('>', i + 2);
      if (close == std::string_view::npos) return;
      i = close + 1;
    } else {
      // "<" not starting markup is text.
      std::size_t next = s.find('<', i + 1);
      // One run of text can arrive in several calls: "a < b" gives "a " and then "< b". Handlers
      // that need the whole text must join the pieces.
      if (next == std::string_view::npos) next = n;
      handle_data(unescape(s.substr(i, next - i)));
      i = next;
    }
  }
}

}  // namespace tav::html
