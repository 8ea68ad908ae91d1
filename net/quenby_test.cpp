// Tests of declaration-free XML parsing: documents with a document type
// declaration are refused with the value error whatever follows, malformed
// input is a syntax error, and the element tree serves feeds and workbooks.
#include "net/quenby.h"

#include <gtest/gtest.h>

#include "tests/support/testing.h"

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

// A document in another encoding: its declaration names `label`, the rest
// is `body` written in ICU's `charset`.
std::string declared(const char* label, const std::string& body, const char* charset) {
  return testing::encoded(std::string("<?xml version=\"1.0\" encoding=\"") + label + "\"?>" + body, charset);
}

TEST(Quenby, DeclaredEncodingsAreConvertedToUtf8) {
  struct Case {
    const char* label;
    const char* charset;  // ICU's name of what the label means
    std::string text;
  } cases[] = {
      {"gbk", "GBK", "甲牌「品质」报告"},
      {"GB2312", "GB2312", "甲牌手机新品上市"},
      {"gb18030", "GB18030", "表情😀與臺灣"},
      {"Big5", "Big5", "臺灣新品上市"},
      {"Shift_JIS", "Shift_JIS", "日本語の新製品"},
      {"EUC-KR", "EUC-KR", "한국 신제품"},
      {"windows-1251", "windows-1251", "Новинка"},
      {"koi8-r", "KOI8-R", "Новинка"},
      {"cp1252", "windows-1252", "Caf\u00e9 \u201cquoted\u201d"},
      {"utf8", "UTF-8", "中文"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string raw = declared(c.label, "<r a=\"" + c.text + "\">" + c.text + "<b/>&amp;" + c.text + "</r>", c.charset);
    auto root = parse(raw);
    EXPECT_EQ(root->get("a", "?"), c.text);
    EXPECT_EQ(root->itertext(), c.text + "&" + c.text);
    Record whole, bytes;
    scan(raw, whole);
    std::size_t at = 0;
    std::string one;
    scan(
        [&]() -> std::string_view {
          one = at < raw.size() ? raw.substr(at++, 1) : "";
          return one;
        },
        bytes);
    EXPECT_EQ(bytes.out, whole.out);
    EXPECT_EQ(whole.out, "<r'" + c.text + "'<b>'&''" + c.text + "'>");
  }
}

TEST(Quenby, LatinLabelsReadAsWindows1252) {
  // Byte 0x92 is a closing quote to every writer that labels text Latin-1.
  for (const char* label : {"ISO-8859-1", "iso-8859-1", "latin1", "l1", "ISO_8859-1", "US-ASCII", "ascii",
                            "windows-1252"}) {
    auto root = parse(std::string("<?xml version='1.0' encoding='") + label + "'?><r>It\x92s \xE9\x81</r>");
    EXPECT_EQ(root->text.value_or(""), "It\u2019s \u00e9\u0081") << label;
  }
}

TEST(Quenby, TransportCharsetOnlyForUndeclaredNonUtf8Documents) {
  const std::string gbk = testing::encoded("<r>中文</r>", "GBK");
  struct Case {
    const char* name;
    std::string raw, charset, text;  // text "!" for a syntax error
  } cases[] = {
      {"undeclared GBK bytes under a GBK header", gbk, "GBK", "中文"},
      {"a declaration without encoding leaves it open", "<?xml version=\"1.0\"?>" + gbk, "gb2312", "中文"},
      {"UTF-8 stays UTF-8 under a Latin-1 header", "<r>中文</r>", "iso-8859-1", "中文"},
      {"Latin-1 header for bytes that are not UTF-8", "<r>It\x92s</r>", "ISO-8859-1", "It\u2019s"},
      {"the declaration wins", declared("gbk", "<r>中文</r>", "GBK"), "utf-8", "中文"},
      {"without a header GBK bytes stay malformed", gbk, "", "!"},
      {"an unknown header changes nothing", gbk, "x-nothing", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(parse(c.raw, c.charset)->text.value_or(""), c.text);
    } catch (const XMLSyntaxError& e) {
      EXPECT_EQ("!", c.text) << e.what();
    }
  }
}

TEST(Quenby, ByteOrderMarkDecidesOverTheDeclaration) {
  // Files converted to UTF-8 or UTF-16 whose header still names the old
  // encoding; without the mark an unknown name is still refused.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"gb2312\"?><r>x</r>")) utf16 += c, utf16 += '\0';
  struct Case {
    const char* name;
    std::string raw, text;  // text "!" for a syntax error
  } cases[] = {
      {"UTF-8 mark, gb2312 declared", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"gb2312\"?><r>\xE4\xB8\xAD</r>",
       "中"},
      {"UTF-8 mark, unknown name declared", "\xEF\xBB\xBF<?xml version='1.0' encoding='x-unknown'?><r>x</r>", "x"},
      {"UTF-16 mark, gb2312 declared", utf16, "x"},
      {"no mark, unknown name declared", "<?xml version='1.0' encoding='x-unknown'?><r>x</r>", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_kind(c.raw), c.text == "!" ? Syntax : Ok);
    try {
      EXPECT_EQ(parse(c.raw)->text.value_or(""), c.text);
    } catch (const XMLSyntaxError& e) {
      EXPECT_EQ("!", c.text) << e.what();
    }
  }
}

TEST(Quenby, BadBytesOfADeclaredEncodingBecomeReplacementCharacters) {
  // Bytes invalid in the declared encoding, in UTF-8 and in GB 18030 alike:
  // read in the declared encoding, one U+FFFD per bad sequence, the markup
  // after a lone lead byte kept.
  struct Case {
    std::string raw, text;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"big5\"?><r>\xA4\xA4\xA4\x7F</r>", "中\uFFFD\x7F"},
      {"<?xml version=\"1.0\" encoding=\"gbk\"?><r>\xD6\xD0\xD6</r>", "中\uFFFD"},
      {"<?xml version=\"1.0\" encoding=\"gbk\"?><r><a>\xD6\xD0\xD6</a>\xD6\xD0</r>", "中\uFFFD中"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.raw)->itertext(), c.text) << c.raw;
    EXPECT_EQ(scan_kind(c.raw), Ok) << c.raw;
  }
}

// Pages from the web (parse with `replace`).
TEST(Quenby, Utf8TreesReadBadBytesAndForbiddenCharactersAsOneReplacementEach) {
  // Each case: the document, the text of <a> and <b> and the U+FFFD that
  // the reading wrote within <a>, <b> and the root.
  struct Case {
    const char* name;
    std::string raw, a, b;
    std::size_t in_a, in_b, in_root;
  } cases[] = {
      {"a character cut by bytes", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><a>\xE6\x96\x87\xE5\x86</a><b>ok</b></r>",
       "文\uFFFD", "ok", 1, 0, 1},
      {"a stray byte under a declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><a>x\xFFy</a><b/></r>", "x\uFFFDy", "",
       1, 0, 1},
      {"after a byte order mark", "\xEF\xBB\xBF<r><a>\xC0\xAF</a><b>\xE4\xB8\xAD</b></r>", "\uFFFD\uFFFD", "中", 2, 0, 2},
      {"raw controls", "<r><a>x\x01\x08y</a><b>\x1B</b></r>", "x\uFFFD\uFFFDy", "\uFFFD", 2, 1, 3},
      {"references to forbidden characters", "<r><a t=\"&#0;\">&#x1F;&#65;&#xFFFE;</a><b>&#99999999999;</b></r>",
       "\uFFFDA\uFFFD", "\uFFFD", 3, 1, 4},
      {"noncharacters U+FFFE and U+FFFF", "<r><a>\xEF\xBF\xBE</a><b>\xEF\xBF\xBF</b></r>", "\uFFFD", "\uFFFD", 1, 1, 2},
      // A reference in a CDATA section or comment is text as it stands.
      {"CDATA keeps its references",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><a><![CDATA[&#0;\x80]]></a><!-- &#0; --><b>&#0;</b></r>",
       "&#0;\uFFFD", "\uFFFD", 1, 1, 2},
      // The publisher's own U+FFFD, literal or referenced, are not the reading's.
      {"the publisher's replacement characters", "<r><a>\xEF\xBF\xBD&#xFFFD;\x80</a><b>\xEF\xBF\xBD</b></r>",
       "\uFFFD\uFFFD\uFFFD", "\uFFFD", 1, 0, 1},
      {"a converted document keeps its own marks", "<?xml version=\"1.0\" encoding=\"gbk\"?><r><a>\xD6\xD0\x81 </a><b>\x01</b></r>",
       "中\uFFFD ", "\uFFFD", 1, 1, 2},
      // HTML's named references read as the text they name; a name HTML
      // lacks too is one U+FFFD; XML's own five and references in CDATA
      // and comments stay as they are.
      {"HTML named references", "<r><a t=\"&copy;\">x&nbsp;&mdash;y&hellip;</a><b>&AMP;&lt;&QUOT;</b></r>",
       "x\u00A0\u2014y\u2026", "&<\"", 0, 0, 0},
      {"a name HTML lacks too", "<r><a>&nosuchname;&amp;</a><b><![CDATA[&nbsp;]]><!-- &nbsp; --></b></r>", "\uFFFD&",
       "&nbsp;", 1, 0, 1},
      {"a reference beside a bad byte", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r><a>&nbsp;\xFF</a><b>&eacute;t&eacute;</b></r>",
       "\u00A0\uFFFD", "\u00E9t\u00E9", 1, 0, 1},
      {"in a converted document", "<?xml version=\"1.0\" encoding=\"gbk\"?><r><a>\xD6\xD0&nbsp;\xCE\xC4</a><b>&mdash;</b></r>",
       "中\u00A0文", "\u2014", 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto root = parse(k.raw, "", true);
    const Element* a = root->find("a");
    const Element* b = root->find("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->itertext(), k.a);
    EXPECT_EQ(b->itertext(), k.b);
    EXPECT_EQ(a->replaced, k.in_a);
    EXPECT_EQ(b->replaced, k.in_b);
    EXPECT_EQ(root->replaced, k.in_root);
  }
  // Undeclared, the same few bytes read as an unlabelled page's do, in the
  // encoding the browser's detector names (each checked with the installed
  // Chromium, GBK default): GBK for the cut character, windows-1252 for
  // 0x80 (its euro), windows-1251 for 0xFF; a guess every time.
  struct Undeclared {
    std::string raw, a;
    const char* guess;
    std::size_t replaced;
  } undeclared[] = {
      {"<r><a>\xE6\x96\x87\xE5\x86</a><b>ok</b></r>", "鏂囧\uFFFD", "GB18030", 1},
      {"<r><a><![CDATA[&#0;\x80]]></a><!-- &#0; --><b>&#0;</b></r>", "&#0;€", "windows-1252", 0},
      {"<r><a>&nbsp;\xFF</a><b>&eacute;t&eacute;</b></r>", "\u00A0я", "windows-1251", 0},
  };
  for (const auto& k : undeclared) {
    std::string guess;
    auto root = parse(k.raw, "", true, &guess);
    EXPECT_EQ(root->find("a")->itertext(), k.a) << k.raw;
    EXPECT_EQ(root->find("a")->replaced, k.replaced) << k.raw;
    EXPECT_EQ(guess, k.guess) << k.raw;
  }
  // Their twins read as they did: nothing replaced, the same text.
  for (std::string raw : {"<r><a>\xEF\xBF\xBD\xEF\xBF\xBD</a></r>", "<r><a>&#xFFFD;&#9;\xC2\x85</a></r>",
                          "<r><a><![CDATA[&#0;]]></a></r>", "<?xml version=\"1.0\" encoding=\"gbk\"?><r><a>\xD6\xD0</a></r>"}) {
    auto root = parse(raw, "", true);
    EXPECT_EQ(root->replaced, 0u) << raw;
    EXPECT_EQ(root->find("a")->replaced, 0u) << raw;
  }
  // A document that is no XML keeps the error it has as it came; so does
  // every event stream, whose events are already handed on.
  struct Refused {
    std::string raw, what;
  } refused[] = {
      {"<html><p>caf\xE9<br></p></html>", "not well-formed (invalid token): line 1, column 12"},
      {"<r><a>\x01</a><b></r>", "not well-formed (invalid token): line 1, column 6"},
      {"<r>&#0;<a></r>", "reference to invalid character number: line 1, column 3"},
      {"<r>&nbsp;<a></r>", "undefined entity: line 1, column 3"},
      {"<r>&#0;&nbsp;<a></r>", "reference to invalid character number: line 1, column 3"},
  };
  for (const auto& k : refused) {
    try {
      parse(k.raw, "", true);
      ADD_FAILURE() << k.what;
    } catch (const XMLSyntaxError& e) {
      EXPECT_EQ(e.what(), k.what);
    }
  }
  EXPECT_EQ(scan_kind("<r><a>x\xFFy</a></r>"), Syntax);
  EXPECT_EQ(kind_of("<r><a>x\xFFy</a></r>"), Syntax) << "without replace";
  // HTML's names are read for pages only, and never past a document type.
  EXPECT_EQ(kind_of("<r>&nbsp;</r>"), Syntax) << "without replace";
  EXPECT_EQ(scan_kind("<r>&nbsp;</r>"), Syntax);
  for (const char* raw : {"<!DOCTYPE r><r>&nbsp;</r>", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY nbsp \"x\">]><r>&nbsp;</r>"}) {
    const Kind got = ending([&] { (void)parse(raw, "", true); });
    EXPECT_EQ(got, Kind::Refused) << raw;
  }
  // GBK bytes under a stale or absent "utf-8" read as GB 18030, as a page's
  // do, and count no replacement.
  for (const std::string& raw : {testing::encoded("<r>中文</r>", "GBK"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
                                     testing::encoded("<r>中文</r>", "GBK")}) {
    auto root = parse(raw, "", true);
    EXPECT_EQ(root->text.value_or(""), "中文");
    EXPECT_EQ(root->replaced, 0u);
  }
}

TEST(Quenby, EncodingFailuresSayWhatFailed) {
  struct Case {
    std::string raw;
    std::string what;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"x-unknown\"?><r/>", "unknown encoding \"x-unknown\": line 1, column 30"},
      {"<?xml version=\"1.0\"\n  encoding='EBCDIC-x'?><r/>", "unknown encoding \"EBCDIC-x\": line 2, column 12"},
      {"<?xml version=\"1.0\" encoding=\"gbk\"?><r>" + std::string(MAX_CONVERTED, 'x') + "</r>",
       "document too large to convert: line 1, column 0"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.raw);
      ADD_FAILURE() << c.what;
    } catch (const XMLSyntaxError& e) {
      EXPECT_EQ(e.what(), c.what);
    }
    EXPECT_EQ(scan_kind(c.raw), Syntax) << c.what;
  }
  // Converted documents are refused like any other.
  EXPECT_EQ(kind_of(declared("gbk", "<!DOCTYPE r [<!ENTITY e \"中\">]><r>&e;</r>", "GBK")), Refused);
  EXPECT_EQ(kind_of(declared("gbk", "<r><a></r>", "GBK")), Syntax);
}

}  // namespace
}  // namespace tav::quenby
