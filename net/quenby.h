// tav::quenby — XML from outside the system (web watch feeds, members of
// uploaded workbooks) parsed into an element tree, refusing every document
// with a document type declaration (and so every entity declaration). No
// external definition or entity is ever loaded. Each call has its own
// parser; safe from any thread.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"

namespace tav::quenby {

// Input that is not well-formed XML; the text is the parser's description
// with its position ("no element found: line 1, column 0").
struct XMLSyntaxError : std::runtime_error {
  XMLSyntaxError(const std::string& what, int line, int column)
      : std::runtime_error(what), line(line), column(column) {}
  int line, column;
};

// Deepest element nesting parse accepts; an element that opens deeper is a
// syntax error. Trees are built, walked and freed without recursion.
inline constexpr std::size_t MAX_DEPTH = 256;

// One element. Names in a namespace are "{uri}local", others the local name.
struct Element {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attrib;  // document order, no xmlns
  std::optional<std::string> text;  // character data before the first child
  std::optional<std::string> tail;  // character data after the end tag
  std::vector<std::unique_ptr<Element>> children;
  // The U+FFFD that the reading wrote within this element (its tags
  // included) in place of bytes, characters or references it could not
  // read; 0 when it read them all. The publisher's own U+FFFD are not
  // counted.
  std::size_t replaced = 0;

  Element() = default;
  Element(Element&&) = default;
  Element& operator=(Element&&) = default;
  ~Element();  // iterative, whatever the depth

  // An attribute's value, or `def` when absent.
  std::optional<std::string> get(std::string_view name) const;
  std::string get(std::string_view name, std::string_view def) const;

  // This element and all its descendants in document order.
  std::vector<const Element*> iter() const;
  // All text inside, in document order (text, then each child's text
  // recursively and its tail).
  std::string itertext() const;

  // Paths (time linear in the size of the tree): "name" or "{*}name" (children with that local name in any or no
  // namespace, "{uri}name", "*"), steps joined with "/", and ".//" before a
  // step for all descendants in document order (".//{*}sheetData/{*}row").
  const Element* find(std::string_view path) const;
  std::vector<const Element*> findall(std::string_view path) const;
  // The text of the first match ("" when it has none), or `def` when
  // nothing matches.
  std::optional<std::string> findtext(std::string_view path,
                                      std::optional<std::string> def = std::nullopt) const;
};

// The name of `tag` without its namespace: what follows the last "}".
inline std::string_view local_name(std::string_view tag) {
  const std::size_t brace = tag.rfind('}');
  return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

inline constexpr const char* DOCTYPE_REFUSED = "不支持包含文档类型或实体声明的 XML";

// Largest document read in an encoding other than UTF-8 and UTF-16: it is
// held whole and converted to UTF-8 (at most three bytes per byte) first.
inline constexpr std::size_t MAX_CONVERTED = 8'000'000;

// Parses a document (bytes) and returns its root element. The encoding comes
// from a byte order mark (whatever the XML declaration names), else from the
// XML declaration, else, when `raw` is not UTF-8, from `transport_charset`
// (the charset its Content-Type named, "" for none), else UTF-8. A
// declared encoding the bytes do not fit as text (charset::as_text), where
// the header names another that they fit, gives way to the header's (a
// guess, said in `guess`); where the header's does not fit either, or is a
// Latin-1 or ASCII label (a server's default), the document reads as an
// unlabelled page does. Every
// encoding tav::charset knows is read, the Latin-1 and ASCII labels as
// windows-1252 and the Big5 labels as Big5-HKSCS, as charset::read_replacing
// reads it: bytes invalid in that encoding and as UTF-8 and GB 18030 alike
// are read in it with one U+FFFD per bad sequence. With `replace` (pages
// from the web; a workbook's members are written by programs and refused
// as they come), a document read as UTF-8 (declared, undeclared or
// converted) that is well-formed but for bytes that are no UTF-8,
// characters XML forbids (raw controls, U+FFFE, U+FFFF), references to
// them (&#0;) and HTML named references (&nbsp;, &mdash;) outside CDATA
// sections, comments and processing instructions reads as a page under a
// stale "utf-8" label does (charset::read_replacing: UTF-8 with one U+FFFD
// per bad sequence, or GB 18030 that fits its bytes), with one U+FFFD for
// each forbidden character, each named reference as the text HTML gives it
// (one U+FFFD for a name HTML lacks too); each element counts the
// U+FFFD written so in `replaced`. There a document that names no
// encoding (no declaration, byte order mark or Content-Type charset
// tav::charset knows) reads as an unlabelled page does; one that declares
// UTF-8 (or whose header does) and is UTF-8 beside a few damaged spots
// reads as UTF-8 with one U+FFFD per bad sequence (charset::damaged_utf8);
// and with `replace` a reference in text to a
// code point from U+0080 to U+009F reads as the windows-1252 character
// HTML gives it (&#146; as ’). `guess`, when given, receives the name of
// the encoding a guess read the document in (charset::read_replacing, with
// `url`, the document's address, as the detector's hint), or ""; `declared`,
// the label the document carries (its declaration's, else its header's
// where tav::charset knows it; the header's where the document was read by
// it), or "". Raises ValueError
// "不支持包含文档类型或实体声明的 XML" for a document type declaration
// (whatever follows it) and XMLSyntaxError for input that is not
// well-formed (empty input, no root, unclosed element, content after the
// root, an entity other than the five predefined ones (HTML's names aside
// with `replace`); the error of the
// document as it came, also when it holds such bytes too), that opens an element deeper than
// MAX_DEPTH ("elements nested deeper than 256 levels: line L, column C"),
// that declares an encoding nobody knows without a byte order mark
// ("unknown encoding \"x\": line L, column C", at the name) or that would
// be converted and is longer than MAX_CONVERTED ("document too large to
// convert: line 1, column 0").
std::unique_ptr<Element> parse(std::string_view raw, std::string_view transport_charset = {}, bool replace = false,
                               std::string* guess = nullptr, std::string_view url = {},
                               std::string* declared = nullptr);

// The events of a document read as a stream, for parts too large to hold
// as a tree: start tags (names as in Element::tag), end tags and character
// data (possibly in several pieces), in document order.
struct Events {
  virtual ~Events() = default;
  virtual void start(const std::string& tag) = 0;
  virtual void end() = 0;
  virtual void text(std::string_view data) = 0;
};

// Reads `raw` as parse does (without a transport charset), with the same
// refusals, handing its events to `events` instead of building a tree; it
// reads no bytes that are no UTF-8 or characters XML forbids (a workbook's
// members are written by programs, and the events already handed on cannot
// be taken back).
// Memory stays at what the handler keeps, and the converted text of a
// document in another encoding than UTF-8 or UTF-16.
void scan(std::string_view raw, Events& events);
// The same for a document given in pieces: `next` returns the following
// piece (valid until the next call), or an empty one at the end; an error
// it raises leaves the scan as it is. A document to convert is gathered
// whole first.
void scan(const std::function<std::string_view()>& next, Events& events);

}  // namespace tav::quenby
