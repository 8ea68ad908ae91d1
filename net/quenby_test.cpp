// Tests of declaration-free XML parsing: documents with a document type
// declaration are refused with the value error whatever follows, malformed
// input is a syntax error, and the element tree serves feeds and workbooks.
#include "net/quenby.h"

#include <gtest/gtest.h>

namespace tav::quenby {
namespace {

enum Kind { Ok, Refused, Syntax };

// How reading ends: the tree reader and the event reader refuse alike.
template <class Read>
Kind ending(Read&& read) {
  try {
    read();
    return Ok;
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), DOCTYPE_REFUSED);
    return Refused;
  } catch (const XMLSyntaxError&) {
    return Syntax;
  }
}

Kind kind_of(std::string_view raw) {
  return ending([&] { parse(raw); });
}

// Events written out: "<tag", ">" for an end, text between quotes.
struct Record : Events {
  std::string out;
  void start(const std::string& tag) override { out += "<" + tag; }
  void end() override { out += ">"; }
  void text(std::string_view data) override { out += "'" + std::string(data) + "'"; }
};

Kind scan_kind(std::string_view raw) {
  Record r;
  return ending([&] { scan(raw, r); });
}

TEST(Quenby, AcceptedRefusedAndMalformedTable) {
  struct Case {
    std::string raw;
    Kind kind;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- feed --><rss><channel/></rss>", Ok},
      {"\xEF\xBB\xBF<rss/>", Ok},
      {"<!DOCTYPE rss><rss/>", Refused},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" \"http://example.invalid/x.dtd\"><html/>", Refused},
      {"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>", Refused},
      {"<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>", Refused},
      {"<!DOCTYPE r><r><unclosed></r>", Refused},
      {"<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>", Refused},
      {"<r>&nbsp;</r>", Syntax},
      {"", Syntax},
      {"   ", Syntax},
      {"<r><a></r>", Syntax},
      {"<r/><r2/>", Syntax},
      {"<r/>text", Syntax},
      {"just text", Syntax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(c.raw), c.kind) << c.raw;
    EXPECT_EQ(scan_kind(c.raw), c.kind) << "scan " << c.raw;
  }
}

TEST(Quenby, ScanGivesEventsInDocumentOrder) {
  Record r;
  scan("<?xml version=\"1.0\"?><r xmlns:x=\"urn:x\">a<x:b>b&amp;</x:b>tail<c/></r>", r);
  EXPECT_EQ(r.out, "<r'a'<{urn:x}b'b''&'>'tail'<c>>");
  // Given byte by byte, the document reads the same apart from how its
  // character data is cut.
  const std::string doc = "<r>ab<c>中文</c></r>";
  std::size_t at = 0;
  std::string one;
  Record pieces;
  scan(
      [&]() -> std::string_view {
        one = at < doc.size() ? doc.substr(at++, 1) : "";
        return one;
      },
      pieces);
  EXPECT_EQ(pieces.out, "<r'a''b'<c'中''文'>>");  // a character split across pieces comes whole
  at = 0;
  Record cut;
  EXPECT_THROW(scan([&]() -> std::string_view { return at++ ? "" : std::string_view("<r><a></r>"); }, cut),
               XMLSyntaxError);
  std::string deep;
  for (std::size_t i = 0; i < MAX_DEPTH; ++i) deep += "<a>";
  for (std::size_t i = 0; i < MAX_DEPTH; ++i) deep += "</a>";
  EXPECT_EQ(scan_kind(deep), Ok);
  EXPECT_EQ(scan_kind("<a>" + deep + "</a>"), Syntax);
}

TEST(Quenby, SyntaxErrorCarriesPosition) {
  try {
    parse("<r>\n  <a></b>\n</r>");
    FAIL();
  } catch (const XMLSyntaxError& e) {
    EXPECT_EQ(e.line, 2);
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos);
  }
}

TEST(Quenby, TextTailEntitiesAndNamespaces) {
  auto root = parse(
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:m=\"urn:m\" m:x=\"1\" y=\"2\">"
      "<title>A &amp; B &#20013;</title> tail1 <entry><title>T</title><m:v>9</m:v></entry>"
      "<!-- c --><?pi x?></feed>");
  EXPECT_EQ(root->tag, "{http://www.w3.org/2005/Atom}feed");
  EXPECT_EQ(root->attrib.size(), 2u);
  EXPECT_EQ(root->get("{urn:m}x").value_or(""), "1");
  EXPECT_EQ(root->get("y", "?"), "2");
  EXPECT_EQ(root->get("z", "def"), "def");
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0]->tag, "{http://www.w3.org/2005/Atom}title");
  EXPECT_EQ(root->children[0]->text.value_or(""), "A & B 中");
  EXPECT_EQ(root->children[0]->tail.value_or(""), " tail1 ");
  EXPECT_FALSE(root->text);
  EXPECT_FALSE(root->children[1]->tail);
  EXPECT_EQ(root->itertext(), "A & B 中 tail1 T9");
  EXPECT_EQ(root->iter().size(), 5u);
  EXPECT_EQ(root->findall(".//{*}title").size(), 2u);
  EXPECT_EQ(root->findall("{*}title").size(), 1u);
  EXPECT_EQ(root->findtext("{*}entry/{*}title").value_or("?"), "T");
  EXPECT_EQ(root->findtext(".//{*}v").value_or("?"), "9");
  EXPECT_FALSE(root->findtext("{*}missing"));
  EXPECT_EQ(root->findtext("{*}missing", "d").value_or("?"), "d");
  EXPECT_EQ(root->find("{urn:m}v"), nullptr);
  EXPECT_NE(root->find("{*}entry/{urn:m}v"), nullptr);
}

TEST(Quenby, WorkbookPaths) {
  auto root = parse(
      "<worksheet xmlns=\"urn:s\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><is><t>x</t></is></c></row></sheetData></worksheet>");
  auto rows = root->findall(".//{*}sheetData/{*}row");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]->get("r", ""), "2");
  EXPECT_EQ(rows[0]->find("{*}c")->findtext("{*}v").value_or(""), "0");
  EXPECT_EQ(root->findall(".//{*}t").size(), 1u);
  EXPECT_EQ(rows[1]->find("{*}c")->findtext("{*}v").has_value(), false);
}

TEST(Quenby, DepthIsBoundedAndDeepTreesAreWalkedAndFreedIteratively) {
  auto nest = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<a>";
    s += "x";
    for (std::size_t i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  // At the limit: the whole tree is walked, its text read and it is freed.
  auto root = parse(nest(MAX_DEPTH));
  EXPECT_EQ(root->iter().size(), MAX_DEPTH);
  EXPECT_EQ(root->findall(".//a").size(), MAX_DEPTH - 1);
  EXPECT_EQ(root->itertext(), "x");
  // One more level, and a megabyte of unclosed elements, are syntax errors.
  EXPECT_EQ(kind_of(nest(MAX_DEPTH + 1)), Syntax);
  std::string unclosed;
  while (unclosed.size() < 1000000) unclosed += "<a>";
  try {
    parse(unclosed);
    FAIL();
  } catch (const XMLSyntaxError& e) {
    EXPECT_NE(std::string(e.what()).find("nested deeper than 256 levels"), std::string::npos) << e.what();
  }
  // A tree built by hand deeper than any parse gives still frees without
  // recursion.
  auto deep = std::make_unique<Element>();
  Element* at = deep.get();
  for (int i = 0; i < 200000; ++i) {
    at->children.push_back(std::make_unique<Element>());
    at = at->children.back().get();
  }
  at->text = "end";
  EXPECT_EQ(deep->itertext(), "end");
  deep.reset();
}

TEST(Quenby, FindallIsLinearAndKeepsDocumentOrderWithoutRepeats) {
  // Nested matches of a descendant step followed by another descendant step:
  // each element is reported once, in document order.
  auto root = parse("<r><a id='1'><a id='2'><b id='x'/></a><b id='y'/></a><a id='3'><b id='z'/></a></r>");
  std::string ids;
  for (const Element* e : root->findall(".//a//b")) ids += e->get("id", "?");
  EXPECT_EQ(ids, "xyz");
  ids.clear();
  for (const Element* e : root->findall(".//a")) ids += e->get("id", "?");
  EXPECT_EQ(ids, "123");
  EXPECT_EQ(root->itertext(), "");
  // A 2 MB sheet with many rows: the de-duplication is not quadratic.
  std::string sheet = "<worksheet><sheetData>";
  while (sheet.size() < 2000000) sheet += "<row><c><v>1</v></c></row>";
  sheet += "</sheetData></worksheet>";
  auto big = parse(sheet);
  auto rows = big->findall(".//sheetData/row");
  EXPECT_EQ(rows.size(), big->findall(".//v").size());
  EXPECT_GT(rows.size(), 70000u);
}

TEST(Quenby, Utf16WithByteOrderMark) {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<r>x</r>")) utf16 += c, utf16 += '\0';
  auto root = parse(utf16);
  EXPECT_EQ(root->text.value_or(""), "x");
}

}  // namespace
}  // namespace tav::quenby
