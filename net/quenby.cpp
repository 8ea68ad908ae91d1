// Declaration-free XML parsing with Expat and a tree builder of our own.
// The parser stops at the start of a document type declaration, before any
// internal subset is read, so entity expansion never happens.
#include "net/quenby.h"

#include <expat.h>

#include <algorithm>
#include <climits>

namespace tav::quenby {
namespace {

struct Builder {
  XML_Parser parser = nullptr;
  std::unique_ptr<Element> root;
  std::vector<Element*> stack;
  bool doctype = false;
  // Pending character data goes to the text of the open element when it has
  // no child yet, else to the tail of its last child.
  std::string* target = nullptr;
};

std::string clark(const char* name) {
  std::string n(name);
  auto sep = n.find('\x1f');
  if (sep == std::string::npos) return n;
  return "{" + n.substr(0, sep) + "}" + n.substr(sep + 1);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* b = static_cast<Builder*>(data);
  auto e = std::make_unique<Element>();
  e->tag = clark(name);
  for (int i = 0; atts[i]; i += 2) e->attrib.emplace_back(clark(atts[i]), atts[i + 1]);
  Element* raw = e.get();
  if (b->stack.empty()) {
    b->root = std::move(e);
  } else {
    b->stack.back()->children.push_back(std::move(e));
  }
  b->stack.push_back(raw);
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto* b = static_cast<Builder*>(data);
  b->stack.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* b = static_cast<Builder*>(data);
  if (b->stack.empty()) return;
  Element* open = b->stack.back();
  std::optional<std::string>& slot = open->children.empty() ? open->text : open->children.back()->tail;
  if (!slot) slot = std::string();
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

std::string local_name(const std::string& tag) {
  auto close = tag.find('}');
  return tag[0] == '{' && close != std::string::npos ? tag.substr(close + 1) : tag;
}

bool matches(const Element& e, std::string_view step) {
  if (step == "*") return true;
  if (step.substr(0, 3) == "{*}") return local_name(e.tag) == step.substr(3);
  return e.tag == step;
}

void descendants(const Element& e, std::vector<const Element*>& out) {
  for (const auto& c : e.children) {
    out.push_back(c.get());
    descendants(*c, out);
  }
}

void text_of(const Element& e, std::string& out) {
  if (e.text) out += *e.text;
  for (const auto& c : e.children) {
    text_of(*c, out);
    if (c->tail) out += *c->tail;
  }
}

}  // namespace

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
  descendants(*this, out);
  return out;
}

std::string Element::itertext() const {
  std::string out;
  text_of(*this, out);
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
      for (const Element* e : current) {
        std::vector<const Element*> pool;
        if (deep)
          descendants(*e, pool);
        else
          for (const auto& c : e->children) pool.push_back(c.get());
        for (const Element* c : pool)
          if (matches(*c, step) && std::find(next.begin(), next.end(), c) == next.end()) next.push_back(c);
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

std::unique_ptr<Element> parse(std::string_view raw) {
  Builder b;
  b.parser = XML_ParserCreateNS(nullptr, '\x1f');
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
  if (raw.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError("XML document too large");
  XML_Status st = XML_Parse(b.parser, raw.data(), static_cast<int>(raw.size()), XML_TRUE);
  if (b.doctype) throw ValueError(DOCTYPE_REFUSED);
  if (st != XML_STATUS_OK) {
    int line = static_cast<int>(XML_GetCurrentLineNumber(b.parser));
    int col = static_cast<int>(XML_GetCurrentColumnNumber(b.parser));
    throw XMLSyntaxError(std::string(XML_ErrorString(XML_GetErrorCode(b.parser))) + ": line " +
                             std::to_string(line) + ", column " + std::to_string(col),
                         line, col);
  }
  if (!b.root) throw XMLSyntaxError("no element found: line 1, column 0", 1, 0);
  return std::move(b.root);
}

}  // namespace tav::quenby
