// Declaration-free XML parsing with Expat and a tree builder of our own.
// The parser stops at the start of a document type declaration, before any
// internal subset is read, so entity expansion never happens.
#include "net/quenby.h"

#include <expat.h>

#include <climits>
#include <functional>
#include <unordered_set>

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

// Runs Expat over the pieces `next` gives (an empty piece ends the
// document) with `b`'s handlers and raises the refusals.
void run(Builder& b, const std::function<std::string_view()>& next) {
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
  for (;;) {
    const std::string_view piece = next();
    if (piece.size() > static_cast<std::size_t>(INT_MAX)) throw ValueError("XML document too large");
    const bool last = piece.empty();
    XML_Status st = XML_Parse(b.parser, piece.data(), static_cast<int>(piece.size()), last ? XML_TRUE : XML_FALSE);
    if (b.doctype) throw ValueError(DOCTYPE_REFUSED);
    if (b.too_deep) {
      int line = static_cast<int>(XML_GetCurrentLineNumber(b.parser));
      int col = static_cast<int>(XML_GetCurrentColumnNumber(b.parser));
      throw XMLSyntaxError("elements nested deeper than " + std::to_string(MAX_DEPTH) + " levels: line " +
                               std::to_string(line) + ", column " + std::to_string(col),
                           line, col);
    }
    if (st != XML_STATUS_OK) {
      int line = static_cast<int>(XML_GetCurrentLineNumber(b.parser));
      int col = static_cast<int>(XML_GetCurrentColumnNumber(b.parser));
      throw XMLSyntaxError(std::string(XML_ErrorString(XML_GetErrorCode(b.parser))) + ": line " +
                               std::to_string(line) + ", column " + std::to_string(col),
                           line, col);
    }
    if (last) return;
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

std::unique_ptr<Element> parse(std::string_view raw) {
  Builder b;
  run(b, whole(raw));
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
