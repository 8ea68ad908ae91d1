// Declaration-free XML parsing with Expat and a tree builder of our own.
// The parser stops at the start of a document type declaration, before any
// internal subset is read, so entity expansion never happens. Documents in
// encodings Expat does not read (GBK, Big5, windows-1252 under its Latin-1
// labels and the rest of the web's) are converted to UTF-8 first.
#include "net/quenby.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "base/charset.h"
#include "base/html_entities.h"
#include "base/text.h"

namespace tav::quenby {
namespace {

struct Builder {
  XML_Parser parser = nullptr;
  Events* events = nullptr;  // set for a stream: no tree is built
  std::size_t depth = 0;
  std::unique_ptr<Element> root;
  std::vector<Element*> stack;
  bool doctype = false;
  bool too_deep = false;
  XML_Error error = XML_ERROR_NONE;
  // Pending character data goes to the text of the open element when it has
  // no child yet, else to the tail of its last child.
  std::string* target = nullptr;
  // The byte offsets, in the text Expat reads, of the U+FFFD the reading
  // wrote, ascending; with the start offset of each open element while
  // there are any.
  const std::vector<std::size_t>* marks = nullptr;
  std::vector<std::size_t> starts;
  // The whole document Expat reads, when its C1 references are read as
  // HTML reads them (pages from the web, UTF-8).
  std::string_view doc;
};

// The marks at or after `from` and before `to`.
std::size_t marks_within(const std::vector<std::size_t>& marks, std::size_t from, std::size_t to) {
  return static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), to) -
                                  std::lower_bound(marks.begin(), marks.end(), from));
}

std::string clark(const char* name) {
  std::string n(name);
  auto sep = n.find('\x1f');
  if (sep == std::string::npos) return n;
  return "{" + n.substr(0, sep) + "}" + n.substr(sep + 1);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* b = static_cast<Builder*>(data);
  if ((b->events ? b->depth : b->stack.size()) >= MAX_DEPTH) {
    b->too_deep = true;
    XML_StopParser(b->parser, XML_FALSE);
    return;
  }
  if (b->events) {
    ++b->depth;
    b->events->start(clark(name));
    return;
  }
  auto e = std::make_unique<Element>();
  e->tag = clark(name);
  for (int i = 0; atts[i]; i += 2) e->attrib.emplace_back(clark(atts[i]), atts[i + 1]);
  Element* raw = e.get();
  if (b->marks) b->starts.push_back(static_cast<std::size_t>(XML_GetCurrentByteIndex(b->parser)));
  if (b->stack.empty()) {
    b->root = std::move(e);
  } else {
    b->stack.back()->children.push_back(std::move(e));
  }
  b->stack.push_back(raw);
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  if (b->events) {
    --b->depth;
    b->events->end();
    return;
  }
  if (b->marks) {
    const auto end = static_cast<std::size_t>(XML_GetCurrentByteIndex(b->parser) + XML_GetCurrentByteCount(b->parser));
    b->stack.back()->replaced = marks_within(*b->marks, b->starts.back(), end);
    b->starts.pop_back();
  }
  b->stack.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(data);
  if (b->events) {
    if (b->depth) b->events->text(std::string_view(s, static_cast<std::size_t>(len)));
    return;
  }
  if (b->stack.empty()) return;
  Element* open = b->stack.back();
  std::optional<std::string>& slot = open->children.empty() ? open->text : open->children.back()->tail;
  if (!slot) slot = std::string();
  // A reference to U+0080..U+009F comes alone; feeds that escape text as
  // HTML mean the windows-1252 character of that byte by it (&#146; for a
  // quote), as HTML reads it, never an invisible control.
  const auto second = static_cast<unsigned char>(len == 2 ? s[1] : 0);
  if (!b->doc.empty() && static_cast<unsigned char>(s[0]) == 0xC2 && second >= 0x80 && second <= 0x9F) {
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(b->parser));
    if (at < b->doc.size() && b->doc.substr(at, 2) == "&#") {
      slot->append(html::unescape("&#" + std::to_string(second) + ";"));
      return;
    }
  }
  slot->append(s, static_cast<std::size_t>(len));
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* b = static_cast<Builder*>(data);
  b->doctype = true;
  XML_StopParser(b->parser, XML_FALSE);
}

// Any entity declaration would sit inside a refused declaration; this is a
// second guard should one ever reach the parser.
void XMLCALL on_entity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  b->doctype = true;
  XML_StopParser(b->parser, XML_FALSE);
}

bool matches(const Element& e, std::string_view step) {
  if (step == "*") return true;
  if (step.substr(0, 3) == "{*}") return local_name(e.tag) == step.substr(3);
  return e.tag == step;
}

// Pre-order walk of the descendants of `e` without recursion. `skip` names
// elements whose subtree was already walked; they and their subtrees are
// passed over and not reported again.
template <class Visit>
void walk_descendants(const Element& e, Visit&& visit, std::unordered_set<const Element*>* skip = nullptr) {
  std::vector<std::pair<const Element*, std::size_t>> path{{&e, 0}};
  while (!path.empty()) {
    auto& [node, next] = path.back();
    if (next == node->children.size()) {
      path.pop_back();
      continue;
    }
    const Element* child = node->children[next++].get();
    if (skip && !skip->insert(child).second) continue;
    visit(child);
    path.emplace_back(child, 0);
  }
}

}  // namespace

Element::~Element() {
  // Frees the subtree level by level so no document depth reaches the stack.
  std::vector<std::unique_ptr<Element>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<Element> e = std::move(pending.back());
    pending.pop_back();
    for (auto& c : e->children) pending.push_back(std::move(c));
    e->children.clear();
  }
}

std::optional<std::string> Element::get(std::string_view name) const {
  for (const auto& [n, v] : attrib)
    if (n == name) return v;
  return std::nullopt;
}

std::string Element::get(std::string_view name, std::string_view def) const {
  auto v = get(name);
  return v ? *v : std::string(def);
}

std::vector<const Element*> Element::iter() const {
  std::vector<const Element*> out{this};
  walk_descendants(*this, [&](const Element* e) { out.push_back(e); });
  return out;
}

std::string Element::itertext() const {
  std::string out;
  if (text) out += *text;
  // Each element's text comes when it is entered and its tail when it is
  // left; the open path is the explicit stack.
  std::vector<std::pair<const Element*, std::size_t>> path{{this, 0}};
  while (!path.empty()) {
    auto& [node, next] = path.back();
    if (next == node->children.size()) {
      const Element* done = node;
      path.pop_back();
      if (!path.empty() && done->tail) out += *done->tail;
      continue;
    }
    const Element* child = node->children[next++].get();
    if (child->text) out += *child->text;
    path.emplace_back(child, 0);
  }
  return out;
}

std::vector<const Element*> Element::findall(std::string_view path) const {
  std::vector<const Element*> current{this};
  bool deep = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view step = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (step.empty()) {
      deep = true;  // "//": the next step looks at all descendants
    } else if (step != ".") {
      std::vector<const Element*> next;
      if (deep) {
        // The current elements are in document order, so one nested in an
        // earlier one has had its subtree walked already: each element is
        // visited once whatever the nesting.
        std::unordered_set<const Element*> seen;
        for (const Element* e : current)
          walk_descendants(*e, [&](const Element* c) { if (matches(*c, step)) next.push_back(c); }, &seen);
      } else {
        // Children of distinct elements are distinct.
        for (const Element* e : current)
          for (const auto& c : e->children)
            if (matches(*c, step)) next.push_back(c.get());
      }
      current = std::move(next);
      deep = false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return current;
}

const Element* Element::find(std::string_view path) const {
  auto all = findall(path);
  return all.empty() ? nullptr : all.front();
}

std::optional<std::string> Element::findtext(std::string_view path, std::optional<std::string> def) const {
  const Element* e = find(path);
  if (!e) return def;
  return e->text.value_or("");
}

namespace {

constexpr std::size_t DECLARATION_WINDOW = 1024;

bool xml_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The encodings Expat reads itself the way this system means them.
bool expat_reads(std::string_view label) {
  const std::string l = text::ascii_lower(label);
  return l == "utf-8" || l == "utf-16" || l == "utf-16le" || l == "utf-16be";
}

// What the start of a document says of its encoding.
struct Plan {
  enum Kind { More, Native, Convert, Unknown } kind = Native;
  bool declared = false;  // a byte order mark or a declared encoding decides
  std::string label;      // the declared encoding (Convert, Unknown), the byte order mark's (Native)
  std::size_t at = 0;     // its byte offset (Unknown)

  static Plan of(Kind kind, bool declared = false, std::string label = {}, std::size_t at = 0) {
    return Plan{kind, declared, std::move(label), at};
  }
};

// The plan for a document beginning with `head` (`complete`: the whole
// document). More until the byte order mark or the XML declaration (at most
// DECLARATION_WINDOW bytes) is seen whole; a declaration Expat cannot read
// as one is left to Expat's own error.
Plan plan_for(std::string_view head, bool complete) {
  // A byte order mark decides over the declaration: a converted file often
  // keeps its old header. The parser is told the mark's encoding, which
  // makes it pass over the declared one.
  for (std::string_view bom : {"\xEF\xBB\xBF", "\xFE\xFF", "\xFF\xFE"}) {
    if (head.starts_with(bom)) return Plan::of(Plan::Native, true, bom.size() == 3 ? "UTF-8" : "UTF-16");
    if (!complete && bom.starts_with(head)) return Plan::of(Plan::More);
  }
  constexpr std::string_view open = "<?xml";
  if (!complete && head.size() <= open.size() && open.starts_with(head)) return Plan::of(Plan::More);
  if (!head.starts_with(open) || head.size() == open.size() || !xml_space(head[open.size()])) return Plan::of(Plan::Native);
  const std::size_t end = head.substr(0, DECLARATION_WINDOW).find("?>");
  if (end == std::string_view::npos)
    return !complete && head.size() < DECLARATION_WINDOW ? Plan::of(Plan::More) : Plan::of(Plan::Native);
  const std::string_view decl = head.substr(0, end);
  for (std::size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
    if (!xml_space(decl[at - 1])) continue;
    std::size_t i = at + 8;
    while (i < decl.size() && xml_space(decl[i])) ++i;
    if (i == decl.size() || decl[i] != '=') continue;
    ++i;
    while (i < decl.size() && xml_space(decl[i])) ++i;
    if (i == decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
    const std::size_t close = decl.find(decl[i], i + 1);
    if (close == std::string_view::npos || close == i + 1) return Plan::of(Plan::Native);
    const std::string label(decl.substr(i + 1, close - i - 1));
    if (expat_reads(label)) return Plan::of(Plan::Native, true);
    if (charset::known(label)) return Plan::of(Plan::Convert, true, label);
    return Plan::of(Plan::Unknown, true, label, i + 1);
  }
  return Plan::of(Plan::Native);
}

XMLSyntaxError syntax_error(const std::string& what, int line, int column) {
  return XMLSyntaxError(what + ": line " + std::to_string(line) + ", column " + std::to_string(column), line, column);
}

// Runs Expat, reading `encoding` (nullptr: as the document says), over
// `first` and then the pieces `next` gives (an empty piece ends the
// document; `last`: `first` is all of it) with `b`'s handlers, and raises
// the refusals. The parser's error code is left in `b.error`.
void expat(Builder& b, const char* encoding, std::string_view first, bool last,
           const std::function<std::string_view()>& next) {
  b.parser = XML_ParserCreateNS(encoding, '\x1f');
  if (!b.parser) throw std::bad_alloc();
  struct Free {
    XML_Parser p;
    ~Free() { XML_ParserFree(p); }
  } guard{b.parser};
  XML_SetUserData(b.parser, &b);
  XML_SetElementHandler(b.parser, on_start, on_end);
  XML_SetCharacterDataHandler(b.parser, on_text);
  XML_SetStartDoctypeDeclHandler(b.parser, on_doctype);
  XML_SetEntityDeclHandler(b.parser, on_entity);
  XML_SetParamEntityParsing(b.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  for (std::string_view piece = first;;) {
    if (piece.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError("XML document too large");
    XML_Status st = XML_Parse(b.parser, piece.data(), static_cast<int>(piece.size()), last ? XML_TRUE : XML_FALSE);
    if (b.doctype) throw ValueError(DOCTYPE_REFUSED);
    const int line = static_cast<int>(XML_GetCurrentLineNumber(b.parser));
    const int col = static_cast<int>(XML_GetCurrentColumnNumber(b.parser));
    if (b.too_deep) throw syntax_error("elements nested deeper than " + std::to_string(MAX_DEPTH) + " levels", line, col);
    b.error = XML_GetErrorCode(b.parser);
    if (st != XML_STATUS_OK) throw syntax_error(XML_ErrorString(b.error), line, col);
    if (last) return;
    piece = next();
    last = piece.empty();
  }
}

// The errors Expat gives for bytes that are no UTF-8 and for characters or
// references XML forbids; other errors are the document's own.
bool repairable(XML_Error error) {
  return error == XML_ERROR_INVALID_TOKEN || error == XML_ERROR_BAD_CHAR_REF || error == XML_ERROR_PARTIAL_CHAR ||
         error == XML_ERROR_UNCLOSED_TOKEN || error == XML_ERROR_UNDEFINED_ENTITY;
}

// True for a code point XML 1.0 allows as a character.
bool xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The length of the numeric character reference that starts at `i` (on
// "&#") when it names a code point XML forbids (or none at all); 0 for any
// other text. The value stops growing past the last code point, so a
// reference of a million digits costs one pass.
std::size_t forbidden_reference(std::string_view s, std::size_t i) {
  std::size_t j = i + 2;
  const bool hex = j < s.size() && s[j] == 'x';
  if (hex) ++j;
  const std::size_t digits = j;
  std::uint32_t value = 0;
  for (; j < s.size(); ++j) {
    const char ch = s[j];
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (hex && ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (hex && ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) break;
    value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
  }
  if (j == digits || j == s.size() || s[j] != ';') return 0;
  return xml_char(value) ? 0 : j + 1 - i;
}

// The length of the reference "&name;" that starts at `i` (on "&") when
// the name is none of XML's five, with in `value` the text HTML gives it,
// escaped for XML, or nothing for a name HTML does not know either; 0 for
// any other text. Feeds whose templates escape titles as HTML write these.
std::size_t html_reference(std::string_view s, std::size_t i, std::string& value) {
  constexpr std::size_t LONGEST = 32;  // the longest name HTML defines
  std::size_t j = i + 1;
  while (j < s.size() && j - i <= LONGEST && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
  if (j == i + 1 || j == s.size() || s[j] != ';') return 0;
  const std::string_view name = s.substr(i + 1, j - i);  // with its ";"
  for (std::string_view own : {"amp;", "lt;", "gt;", "quot;", "apos;"})
    if (name == own) return 0;
  value.clear();
  if (const auto text = html::named_entity(name))
    for (char ch : *text) {
      if (ch == '&') value += "&amp;";
      else if (ch == '<') value += "&lt;";
      else if (ch == '>') value += "&gt;";
      else if (ch == '"') value += "&quot;";
      else if (ch == '\'') value += "&apos;";
      else value += ch;
    }
  return j + 1 - i;
}

// `doc` (read as UTF-8) with one U+FFFD for each sequence that is no
// UTF-8, each character XML forbids, and each reference to one outside
// CDATA sections, comments and processing instructions (where a reference
// is text as it stands), and there each HTML named reference ("&nbsp;") as
// the text it names (one U+FFFD for a name HTML lacks too); nullopt when
// it holds none. `marks` are the U+FFFD
// a conversion wrote into `doc`; `fixed_marks` receives them and the new
// ones, at their offsets in the result.
std::optional<std::string> repaired(std::string_view doc, const std::vector<std::size_t>& marks,
                                    std::vector<std::size_t>& fixed_marks) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(doc.size() + 64);
  fixed_marks.clear();
  std::size_t next_mark = 0;
  bool changed = false;
  std::string_view close;  // the end of the construct the walk is in, empty in content
  std::string named;       // the text of an HTML reference
  auto replace = [&] {
    fixed_marks.push_back(out.size());
    out += REPLACEMENT;
    changed = true;
  };
  for (std::size_t i = 0; i < doc.size();) {
    const auto byte = static_cast<unsigned char>(doc[i]);
    if (byte < 0x80) {
      if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
        replace();
        ++i;
        continue;
      }
      const std::string_view rest = doc.substr(i);
      std::string_view step = rest.substr(0, 1);
      if (!close.empty()) {
        if (rest.starts_with(close)) {
          step = close;
          close = {};
        }
      } else if (byte == '&' && rest.starts_with("&#")) {
        if (const std::size_t n = forbidden_reference(doc, i)) {
          replace();
          i += n;
          continue;
        }
      } else if (byte == '&') {
        if (const std::size_t n = html_reference(doc, i, named)) {
          if (named.empty()) replace();
          out += named;
          changed = true;
          i += n;
          continue;
        }
      } else if (byte == '<') {
        for (auto [open, end] : {std::pair<std::string_view, std::string_view>{"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}})
          if (rest.starts_with(open)) {
            step = open;
            close = end;
            break;
          }
      }
      out += step;
      i += step.size();
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = text::decode_one(doc, i, len);
    if ((cp == 0xFFFD && doc.substr(i, len) != REPLACEMENT) || cp == 0xFFFE || cp == 0xFFFF) {
      replace();
      i += len;
      continue;
    }
    if (next_mark < marks.size() && marks[next_mark] == i) {
      fixed_marks.push_back(out.size());
      ++next_mark;
    }
    out.append(doc, i, len);
    i += len;
  }
  if (!changed) return std::nullopt;
  return out;
}

// True when the header names an encoding known here other than the one
// the declaration `declared` names.
bool other_header(std::string_view declared, std::string_view transport_charset) {
  return !transport_charset.empty() && charset::known(transport_charset) &&
         charset::name_of(transport_charset) != charset::name_of(declared);
}

// The header's reading of `raw` where it gives text, for a declaration
// that does not. A Latin-1 or ASCII header is what servers send when
// nobody set a charset, and windows-1252 reads nearly any bytes: it says
// nothing against the declaration, and the bytes read as unlabelled ones.
std::optional<std::string> by_header(std::string_view transport_charset, std::string_view raw) {
  if (charset::name_of(transport_charset) == "windows-1252") return std::nullopt;
  return charset::as_text(transport_charset, raw);
}

// Runs Expat over the pieces `next` gives (an empty piece ends the
// document) with `b`'s handlers and raises the refusals. A document in an
// encoding Expat does not read (or, when it names none and is not UTF-8, in
// `transport_charset`) is gathered whole, converted to UTF-8 (bytes that are
// bad in it and in the fall-backs becoming U+FFFD) and read as UTF-8
// whatever its declaration says. With `replace`, a tree of a document read
// as UTF-8 that only bytes or characters XML cannot carry keep from being
// well-formed is read again with one U+FFFD for each.
void run(Builder& b, const std::function<std::string_view()>& next, std::string_view transport_charset = {},
         bool replace = false, std::string* guess = nullptr, std::string_view url = {}, std::string* declared = nullptr) {
  std::string held;  // the document so far, once one piece was not enough
  std::string_view head;
  bool last = false;
  Plan plan;
  for (;;) {
    const std::string_view piece = next();
    last = piece.empty();
    if (held.empty()) {
      head = piece;
    } else {
      held.append(piece);
      head = held;
    }
    plan = plan_for(head, last);
    if (plan.kind != Plan::More) break;
    if (held.empty()) held.assign(piece);
  }
  if (plan.kind == Plan::Unknown) {
    const std::string_view before = head.substr(0, plan.at);
    const std::size_t newline = before.rfind('\n');
    throw syntax_error("unknown encoding \"" + plan.label + "\"",
                       1 + static_cast<int>(std::count(before.begin(), before.end(), '\n')),
                       static_cast<int>(newline == std::string_view::npos ? plan.at : plan.at - newline - 1));
  }
  // Gathers the whole document into `head`: its later pieces are appended
  // while it holds at most MAX_CONVERTED bytes. A piece lives only until the
  // next call, so `head` is copied first. `last` tells whether it is whole.
  auto gather = [&] {
    if (head.size() > MAX_CONVERTED) return;
    if (!last && held.empty()) held.assign(head);
    while (!last && held.size() <= MAX_CONVERTED) {
      const std::string_view more = next();
      last = more.empty();
      held.append(more);
    }
    if (!held.empty()) head = held;
  };
  // The label the document carries, by its declaration or its header.
  if (declared)
    *declared = plan.declared && !plan.label.empty() ? plan.label
                : !transport_charset.empty() && charset::known(transport_charset) ? std::string(transport_charset)
                                                                                  : std::string();
  std::optional<std::string> converted;
  std::vector<std::size_t> marks;  // where the conversion wrote U+FFFD, for a tree
  const bool by_transport =
      !plan.declared && !transport_charset.empty() && !expat_reads(transport_charset) && charset::known(transport_charset);
  if (plan.kind == Plan::Convert || by_transport) {
    gather();
    if (plan.kind == Plan::Convert || (last && !text::valid_utf8(head))) {
      if (!last || head.size() > MAX_CONVERTED) throw syntax_error("document too large to convert", 1, 0);
      const std::string_view label = plan.kind == Plan::Convert ? std::string_view(plan.label) : transport_charset;
      // A declaration the bytes do not fit gives way to a header that they
      // do (a guess, said); where neither fits, the bytes are read as an
      // unlabelled page's are.
      if (plan.kind == Plan::Convert && other_header(plan.label, transport_charset) &&
          !charset::as_text(plan.label, head)) {
        converted = by_header(transport_charset, head);
        if (converted && guess) *guess = charset::name_of(transport_charset);
        if (converted && declared) *declared = std::string(transport_charset);  // read by the header's label
        if (!converted) converted = charset::read_replacing(std::nullopt, head, b.events ? nullptr : &marks, guess, url);
      } else {
        // A description cut inside a character costs that character only.
        converted = charset::read_replacing(label, head, b.events ? nullptr : &marks, guess, url);
      }
      std::string().swap(held);  // the raw bytes are done with: their memory is not held through the parse
      head = *converted;
    }
  }

  // Converted text is UTF-8 whatever its declaration names; so is a
  // document with a byte order mark in the mark's encoding.
  if (!marks.empty()) b.marks = &marks;
  const char* encoding = converted ? "UTF-8" : plan.label.empty() ? nullptr : plan.label.c_str();
  if (replace && !b.events) b.doc = head;  // parse() hands over the whole document at once
  try {
    expat(b, encoding, head, last, next);
  } catch (const XMLSyntaxError& first) {
    // A tree of a document read as UTF-8 (all of it in `head`) that holds
    // bytes or characters XML cannot carry is read again: its bytes as a
    // page under a stale "utf-8" label reads (UTF-8 with one U+FFFD per bad
    // sequence, or GB 18030 when that fits them), forbidden characters as
    // U+FFFD. Should that not make it well-formed, its own error stands.
    if (!replace || b.events || !repairable(b.error) || (!converted && plan.label == "UTF-16")) throw;
    std::optional<std::string> reread;
    std::vector<std::size_t> reread_marks, fixed_marks;
    // A document that names no encoding, by its declaration or a header
    // this system knows, is read as an unlabelled page is. One that says
    // UTF-8 and is UTF-8 beside a few damaged spots stays UTF-8 (its bad
    // bytes U+FFFD, its items judged one by one); otherwise it is read as a
    // page under a stale "utf-8" label is.
    const bool labelled = plan.declared || (!transport_charset.empty() && charset::known(transport_charset));
    // A declaration of UTF-8 the bytes do not fit, even with a few damaged
    // spots, gives way to a header that names another encoding, as above.
    if (!converted && !labelled) {
      reread = charset::read_replacing(std::nullopt, head, &reread_marks, guess, url);
    } else if (!converted) {
      reread = charset::damaged_utf8(head, &reread_marks);
      if (!reread && plan.declared && other_header("utf-8", transport_charset)) {
        reread = by_header(transport_charset, head);
        if (reread && guess) *guess = charset::name_of(transport_charset);
        if (reread && declared) *declared = std::string(transport_charset);
        if (!reread) reread = charset::read_replacing(std::nullopt, head, &reread_marks, guess, url);
      }
      if (!reread) reread = charset::read_replacing("utf-8", head, &reread_marks, guess, url);
    }
    const std::string_view text = reread ? std::string_view(*reread) : head;
    std::optional<std::string> fixed = repaired(text, reread ? reread_marks : marks, fixed_marks);
    if (!fixed) {
      if (!reread || *reread == head) throw;
      fixed = std::move(reread);
      fixed_marks = std::move(reread_marks);
    }
    Builder again;
    again.marks = &fixed_marks;
    again.doc = *fixed;
    try {
      expat(again, "UTF-8", *fixed, true, next);
    } catch (const XMLSyntaxError&) {
      throw first;
    }
    b.root = std::move(again.root);
  }
}

// The pieces of one whole document: itself, then the end.
std::function<std::string_view()> whole(std::string_view raw) {
  return [raw, given = false]() mutable {
    if (given) return std::string_view();
    given = true;
    return raw;
  };
}

}  // namespace

std::unique_ptr<Element> parse(std::string_view raw, std::string_view transport_charset, bool replace,
                               std::string* guess, std::string_view url, std::string* declared) {
  if (guess) guess->clear();
  if (declared) declared->clear();
  Builder b;
  run(b, whole(raw), transport_charset, replace, guess, url, declared);
  if (!b.root) throw XMLSyntaxError("no element found: line 1, column 0", 1, 0);
  return std::move(b.root);
}

void scan(std::string_view raw, Events& events) {
  Builder b;
  b.events = &events;
  run(b, whole(raw));
}

void scan(const std::function<std::string_view()>& next, Events& events) {
  Builder b;
  b.events = &events;
  run(b, next);
}

}  // namespace tav::quenby
