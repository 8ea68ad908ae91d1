// Reading uploaded files into grids: strict base64, the size limit, the choice
// by file name, encodings, the CSV dialect and its tolerant edges, and XLSX
// workbooks written here byte by byte (targets, strings, references, limits).
#include <gtest/gtest.h>

#include "catalog/bulk.h"
#include "catalog/testing/xlsx.h"
#include "net/quenby.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using bulk::Grid;

Grid text_grid(const std::string& bytes, const std::string& name = "a.csv") {
  return bulk::grid(Json{{"content", base64(bytes)}, {"name", name}});
}

std::string grid_error(const Json& d) {
  return error_of<ValueError>([&] { bulk::grid(d); });
}

TEST(Grid, StrictBase64) {
  EXPECT_EQ(bulk::grid(Json{{"content", "YSxi"}, {"name", "x"}}), (Grid{{"a", "b"}}));
  EXPECT_EQ(bulk::grid(Json{{"content", "YQ=="}, {"name", "x"}}), (Grid{{"a"}}));
  EXPECT_EQ(bulk::grid(Json{{"content", "YWI="}, {"name", "x"}}), (Grid{{"ab"}}));
  EXPECT_EQ(bulk::grid(Json{{"content", ""}, {"name", "x"}}), Grid{});
  const std::string long_text = base64(std::string(100, 'a'));
  for (const Json& bad : {Json(long_text.substr(0, 60) + "\n" + long_text.substr(60)),
                          Json("data:text/csv;base64," + long_text), Json("YQ="), Json("Y==="), Json("YQ==YQ=="),
                          Json("YQ= ="), Json(" YQ=="), Json("a-_b"), Json("YQ"), Json(5), Json(nullptr),
                          Json::array({"YQ=="})})
    EXPECT_EQ(grid_error(Json{{"content", bad}, {"name", "x"}}), bulk::UNREADABLE_CONTENT) << bad;
  EXPECT_EQ(grid_error(Json{{"name", "x"}}), bulk::UNREADABLE_CONTENT);
}

TEST(Grid, SizeLimitComesBeforeTheName) {
  std::string file = "h\n" + std::string(bulk::MAX_FILE_BYTES - 2, 'x');
  EXPECT_EQ(text_grid(file).size(), 2u);
  file += "x";
  EXPECT_EQ(grid_error(Json{{"content", base64(file)}, {"name", "a.csv"}}), bulk::TOO_LARGE);
  EXPECT_EQ(grid_error(Json{{"content", base64(file)}, {"name", "a.xlsx"}}), bulk::TOO_LARGE);
  EXPECT_EQ(grid_error(Json{{"content", base64(file)}}), bulk::TOO_LARGE);
  EXPECT_EQ(error_of<KeyError>([] { bulk::grid(Json{{"content", "YQ=="}}); }), "'name'");
}

TEST(Grid, TheNameDecidesTheReader) {
  const std::string csv = "问题,产品线\nq,l\n";
  for (const char* name : {"a.xlsx", "A.XLSX", "b.Xlsx"})
    EXPECT_EQ(grid_error(Json{{"content", base64(csv)}, {"name", name}}), bulk::UNREADABLE_WORKBOOK) << name;
  for (const char* name : {"a.xlsx ", "a.xls", "a.xlsm", "a.tsv", "a.txt", "noext", ""})
    EXPECT_EQ(text_grid(csv, name), (Grid{{"问题", "产品线"}, {"q", "l"}})) << name;
}

TEST(Grid, Encodings) {
  EXPECT_EQ(text_grid("\xEF\xBB\xBF问题,x\n"), (Grid{{"问题", "x"}}));
  EXPECT_EQ(text_grid("\xce\xca\xcc\xe2,\xb2\xfa\xc6\xb7\xcf\xdf\n"), (Grid{{"问题", "产品线"}}));
  // A GB18030 byte-order mark is no UTF-8 mark: it stays in the first cell.
  EXPECT_EQ(text_grid("\x84\x31\x95\x33\xa2\xe3,b"), (Grid{{"\xEF\xBB\xBF€", "b"}}));
  EXPECT_EQ(grid_error(Json{{"content", base64("a,\xff\xfe\xff")}, {"name", "a.csv"}}), bulk::UNKNOWN_ENCODING);
}

TEST(Grid, CsvDialect) {
  struct Case {
    std::string text;
    Grid expected;
  } cases[] = {
      {"问题\t产品线\na,b\tc\n", {{"问题", "产品线"}, {"a,b", "c"}}},
      {"a,b\nc\td,e\n", {{"a", "b"}, {"c\td", "e"}}},
      {"a,\"x, y\nz\"\r\n\"say \"\"hi\"\"\",b\n", {{"a", "x, y\nz"}, {"say \"hi\"", "b"}}},
      {" a , b \n", {{" a ", " b "}}},
      {"a,b,c\nd\n", {{"a", "b", "c"}, {"d"}}},
      {"h\n, ,\n\n\t\n\xE3\x80\x80\n\xC2\xA0,\nx", {{"h"}, {"x"}}},
      {"a\r\nb\r\n", {{"a"}, {"b"}}},
      {"a,\n", {{"a", ""}}},
      // Outside the dialect: literal quotes, text after a closing quote, a
      // lone carriage return, a quote left open to the end.
      {"a\"b,c\n", {{"a\"b", "c"}}},
      {"\"a\"b,c\n", {{"ab", "c"}}},
      {"a\rb\n", {{"a"}, {"b"}}},
      {"x,\"open\nrest", {{"x", "open\nrest"}}},
      {" \"a\",b", {{" \"a\"", "b"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_grid(c.text), c.expected) << c.text;
  std::string many = "h\n";
  for (int i = 0; i < 600; ++i) many += "r\n";
  EXPECT_EQ(text_grid(many).size(), 601u);  // the row limit belongs to the action
}

// -------------------------------------------------------------- workbooks --

Grid read_book(const Members& m) { return bulk::workbook(zip(m)); }
std::string book_error(const Members& m) {
  return error_of<ValueError>([&] { bulk::workbook(zip(m)); });
}
std::string upload_error(const std::string& archive) {
  return grid_error(Json{{"content", base64(archive)}, {"name", "t.xlsx"}});
}

TEST(Workbook, CellValues) {
  const std::string shared =
      "<si><t>共享</t></si>"
      "<si><r><t>富</t></r><r><rPr/><t xml:space=\"preserve\">文本 </t></r><rPh><t>ふ</t></rPh></si>"
      "<si><t/></si>";
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v> 001 </v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><v>ignored</v><is><t>内</t><r><t>联</t></r></is></c>"
      "<c r=\"D1\" t=\"inlineStr\"><is><t>東芝</t><rPh sb=\"0\" eb=\"2\"><t>トウシバ</t></rPh></is></c></row>"
      "<row r=\"2\"><c r=\"B2\"><v>3.5</v></c><c r=\"D2\" t=\"b\"><v>1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><f>1+1</f></c><c r=\"B3\" t=\"s\"><v> </v></c></row>"   // all empty: dropped
      "<row r=\"7\"><c><v>1E-3</v></c><c><v>x</v></c><c t=\"str\"><f>A1</f><v>y</v></c></row>"
      "<row r=\"8\"><c r=\"AF8\"><v>af</v></c><c r=\"AG8\"><v>ag</v></c><c><v>after</v></c></row>"
      "<row><c r=\"C9\"><v>c</v></c><c r=\"A9\"><v>a</v></c><c r=\"C9\"><v>c2</v></c></row>"
      "<row><c><v> </v></c></row>";
  Grid expected = {
      // A phonetic run is the reading shown above a name, no part of it.
      {"共享", "富文本 ", "内联", "東芝"},
      {"", "3.5", "", "1"},
      {"1E-3", "x", "y"},
      std::vector<std::string>(32),
      {"a", "", "c2"},
      {" "},
  };
  expected[3][31] = "af";
  EXPECT_EQ(read_book(book(rows, shared)), expected);
}

TEST(Workbook, StringEscapesAreUndone) {
  // Shared and inline strings alike: a control character, a letter, the
  // escaped underscore that keeps an escape literal, a surrogate pair; an
  // escape is undone within one run only and once (a run nested in a run
  // included), and what is no escape stays.
  const std::vector<std::string> stored = {
      "a_x000D_b",      "_x0041_", "_x005F_x0041_", "_xD83D__xDE00_", "_xd800_ _x41_ _X0041_ x004a_ _x004a_",
      "<r><t>_x00</t></r><r><t>41_</t></r>", "<t>_x005F_x0041_<t>B</t></t>",
  };
  std::string shared, cells, inline_cells;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string runs = stored[i][0] == '<' ? stored[i] : "<t>" + stored[i] + "</t>";
    shared += "<si>" + runs + "</si>";
    cells += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
    inline_cells += "<c t=\"inlineStr\"><is>" + runs + "</is></c>";
  }
  const std::vector<std::string> want = {"a\rb", "A", "_x0041_", "\U0001F600",
                                         "_xd800_ _x41_ _X0041_ x004a_ J", "_x0041_", "_x0041_B"};
  EXPECT_EQ(read_book(book("<row>" + cells + "</row><row>" + inline_cells + "</row>", shared)), (Grid{want, want}));
}

TEST(Workbook, TargetsAndSheetChoice) {
  const std::string row = "<row><c><v>ok</v></c></row>";
  for (const char* target : {"/xl/worksheets/sheet1.xml", "worksheets/sheet1.xml", "../xl/worksheets/sheet1.xml",
                             "./worksheets//sheet1.xml"})
    EXPECT_EQ(read_book(book(row, std::nullopt, target)), (Grid{{"ok"}})) << target;
  for (const char* target : {"chartsheets/sheet1.xml", "worksheets/../../xl/worksheets/../sheet1.xml",
                             "worksheets\\sheet1.xml", "", "../../worksheets/sheet1.xml"})
    EXPECT_EQ(book_error(book(row, std::nullopt, target)), bulk::BAD_SHEET_PATH) << target;
  struct Path {
    const char* target;
    const char* member;
  } paths[] = {{"//a/b", "a/b"}, {"../../x", "../x"}, {"a/./b/../c/", "xl/a/c"}, {"..", ""}, {"", "xl"}};
  for (const auto& p : paths) EXPECT_EQ(bulk::sheet_member(p.target), p.member) << p.target;

  // The first sheet listed is read, hidden or not; only the attribute "id"
  // in a namespace names its relationship.
  Members m = book(row);
  m[0].second =
      R"(<workbook xmlns:r="urn:r"><sheets><sheet name="H" state="hidden" id="rId9" r:id="rId1"/>)"
      R"(<sheet name="S2" r:id="rId2"/></sheets></workbook>)";
  EXPECT_EQ(read_book(m), (Grid{{"ok"}}));
  m[0].second = R"(<workbook><sheets><sheet name="S" id="rId1"/></sheets></workbook>)";
  EXPECT_EQ(book_error(m), bulk::SHEET_NOT_FOUND);
  m[0].second = R"(<workbook xmlns:r="urn:r"><sheets><sheet r:id="RID1"/></sheets></workbook>)";
  EXPECT_EQ(book_error(m), bulk::SHEET_NOT_FOUND);
  m[0].second = R"(<workbook><sheets/></workbook>)";
  EXPECT_EQ(book_error(m), bulk::NO_SHEET);
}

TEST(Workbook, RefusalsOfCellsAndStrings) {
  struct Case {
    std::string rows;
    std::optional<std::string> shared;
    std::string error;
  } cases[] = {
      {"<row><c r=\"a1\"><v>1</v></c></row>", std::nullopt, bulk::BAD_CELL_REF},
      {"<row><c r=\"$A$1\"><v>1</v></c></row>", std::nullopt, bulk::BAD_CELL_REF},
      {"<row><c r=\"AAAA1\"><v>1</v></c></row>", std::nullopt, bulk::BAD_CELL_REF},
      {"<row><c r=\"A0\"><v>1</v></c></row>", std::nullopt, bulk::BAD_CELL_REF},
      {"<row><c r=\"A01\"><v>1</v></c></row>", std::nullopt, bulk::BAD_CELL_REF},
      {"<row><c r=\"A\"><v>1</v></c></row>", std::nullopt, bulk::BAD_CELL_REF},
      {"<row><c r=\"\"><v>1</v></c></row>", std::nullopt, bulk::BAD_CELL_REF},
      {"<row><c t=\"s\"><v>0</v></c></row>", std::nullopt, bulk::BAD_SHARED_INDEX},
      {"<row><c t=\"s\"><v>1</v></c></row>", "<si><t>a</t></si>", bulk::BAD_SHARED_INDEX},
      {"<row><c t=\"s\"><v>0000000000</v></c></row>", "<si><t>a</t></si>", bulk::BAD_SHARED_INDEX},
      {"<row><c t=\"s\"><v>-0</v></c></row>", "<si><t>a</t></si>", bulk::BAD_SHARED_INDEX},
  };
  for (const auto& c : cases) EXPECT_EQ(book_error(book(c.rows, c.shared)), c.error) << c.rows;
  Members doctype = book("<row><c><v>1</v></c></row>");
  doctype[2].second = "<!DOCTYPE x [<!ENTITY e \"boom\">]>" + doctype[2].second;
  EXPECT_EQ(book_error(doctype), quenby::DOCTYPE_REFUSED);
}

TEST(Workbook, SharedStringsReadAsAStream) {
  // Each child of the root is one entry: the text of every "t" at or below
  // it, before that element's first child.
  const std::string shared = "<si><t>a<x/>tail</t><r><t>b</t></r></si><t>c</t><si/><si><x><t>d</t></x></si>";
  std::string rows = "<row>";
  for (int i = 0; i < 4; ++i) rows += "<c t=\"s\"><v>" + std::to_string(i) + "</v></c>";
  EXPECT_EQ(read_book(book(rows + "</row>", shared)), (Grid{{"ab", "c", "", "d"}}));
  // Many small entries, the last one named.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "<si><t>" + std::to_string(i) + "</t></si>";
  EXPECT_EQ(read_book(book("<row><c t=\"s\"><v>99999</v></c></row>", many)), (Grid{{"99999"}}));
  EXPECT_THROW(read_book(book("<row/>", "<si><t>a</t></si><si><t>")), quenby::XMLSyntaxError);
}

TEST(Workbook, SharedStringCellsExpandWithinOneMemberBudget) {
  // One string of a sixth of the budget, named by six cells and by seven.
  const std::string shared = "<si><t>" + std::string(bulk::MAX_MEMBER_BYTES / 6, 'x') + "</t></si>";
  std::string six = "<row>";
  for (int i = 0; i < 6; ++i) six += "<c t=\"s\"><v>0</v></c>";
  EXPECT_EQ(read_book(book(six + "</row>", shared))[0].size(), 6u);
  EXPECT_EQ(book_error(book(six + "</row><row><c t=\"s\"><v>0</v></c></row>", shared)), bulk::MEMBER_TOO_LARGE);
  EXPECT_EQ(upload_error(zip(book(six + "<c t=\"s\"><v>0</v></c></row>", shared))), bulk::MEMBER_TOO_LARGE);
  // Empty shared strings and inline strings count nothing.
  std::string empties = "<row>";
  for (int i = 0; i < 32; ++i) empties += "<c t=\"s\"><v>1</v></c>";
  EXPECT_EQ(read_book(book(six + "</row>" + empties + "</row>", shared + "<si/>")).size(), 1u);
}

TEST(Workbook, RowLimit) {
  std::string rows;
  for (int i = 0; i < 501; ++i) rows += "<row><c><v>r</v></c></row><row/>";
  EXPECT_EQ(read_book(book(rows)).size(), 501u);
  rows += "<row><c><v>r</v></c></row>";
  EXPECT_EQ(book_error(book(rows)), bulk::TOO_MANY_ROWS);
}

TEST(Workbook, MemberSizeLimits) {
  // The worksheet padded with white space to an exact size.
  auto padded = [](std::size_t size) {
    Members m = book("<row><c><v>x</v></c></row>");
    std::string& sheet = m[2].second;
    sheet.insert(sheet.find("<sheetData>"), size - sheet.size(), ' ');
    return m;
  };
  EXPECT_EQ(read_book(padded(bulk::MAX_MEMBER_BYTES)), (Grid{{"x"}}));
  EXPECT_EQ(book_error(padded(bulk::MAX_MEMBER_BYTES + 1)), bulk::MEMBER_TOO_LARGE);
  // A header that under-declares a member that inflates far past the limit:
  // the reader stops at the declared size, where the CRC then disagrees.
  std::string archive = zip(padded(bulk::MAX_MEMBER_BYTES + 1000000));
  patch(archive, "xl/worksheets/sheet1.xml", "size", 1000);
  EXPECT_THROW(bulk::workbook(archive), bulk::UnreadableArchive);
}

TEST(Workbook, UnreadableArchivesThroughTheUpload) {
  const std::string good = zip(book("<row><c><v>x</v></c></row>"));
  EXPECT_EQ(bulk::grid(Json{{"content", base64(good)}, {"name", "t.xlsx"}}), (Grid{{"x"}}));
  Members missing_target = book("<row/>", std::nullopt, "worksheets/none.xml");
  Members no_rels = book("<row/>");
  no_rels.erase(no_rels.begin() + 1);
  Members malformed = book("<row><c><v>x</v></row>");
  std::string damaged = zip(book(std::string(2000, ' ') + "<row><c><v>x</v></c></row>"), true);
  damaged[damaged.find("<c><v>x") + 6] = 'y';  // stored content no longer matches its CRC-32
  std::string method = good;
  patch(method, "xl/workbook.xml", "method", 99);
  const std::string encrypted = zip(book("<row/>"), false, "xl/worksheets/sheet1.xml");
  for (const std::string& archive : {zip(missing_target), zip(no_rels), zip(malformed), damaged, method, encrypted,
                                     std::string("PK\x03\x04garbage", 11), good.substr(0, good.size() / 2)})
    EXPECT_EQ(upload_error(archive), bulk::UNREADABLE_WORKBOOK);
  // The reader's own refusals pass through the upload unchanged.
  Members bad_ref = book("<row><c r=\"a1\"><v>1</v></c></row>");
  EXPECT_EQ(upload_error(zip(bad_ref)), bulk::BAD_CELL_REF);
}

}  // namespace
}  // namespace tav::testing
