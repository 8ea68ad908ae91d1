// The "bulk" action against a real database: the order of its checks, header
// aliases, records, previews that leave no trace, and the import of catalogue
// and question rows with alias merging, question resolution, metadata and
// row-numbered errors.
#include "base/text.h"
#include "catalog/bulk.h"
#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"
#include "catalog/testing/xlsx.h"
#include "tests/support/written_cases.h"

namespace tav::testing {
namespace {

class Bulk : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    p_ = project("P", "本牌");
  }
  Json request(const std::string& kind, const std::string& file, bool preview = false) {
    return Json{{"kind", kind}, {"p", p_}, {"preview", preview}, {"content", base64(file)}, {"name", "f.csv"}};
  }
  Json upload(const std::string& kind, const std::string& file, bool preview = false) {
    return bulk::upload(request(kind, file, preview));
  }
  std::string refuse(const Json& d) {
    return error_of<ValueError>([&] { bulk::upload(d); });
  }
  std::string refuse(const std::string& kind, const std::string& file, bool preview = false) {
    return refuse(request(kind, file, preview));
  }
  // Every row the import may write, to compare before and after.
  Json state() {
    return Json::array({rows("SELECT * FROM line ORDER BY id"), rows("SELECT * FROM entity ORDER BY id"),
                        rows("SELECT * FROM question ORDER BY id"), rows("SELECT * FROM question_meta ORDER BY q"),
                        rows("SELECT * FROM question_family ORDER BY q")});
  }
  Json entity(const std::string& name, const std::string& kind) {
    const Json r = rows("SELECT * FROM entity WHERE p=? AND name=? AND kind=? ORDER BY id", {p_, name, kind});
    return r.empty() ? Json() : r[0];
  }
  std::int64_t line_id(const std::string& name) {
    return value("SELECT id FROM line WHERE p=? AND name=?", {p_, name}).get<std::int64_t>();
  }
  std::int64_t p_ = 0;
};

// A catalogue workbook: header and one row, as inline strings.
Members bulk_book() {
  std::string header, row;
  for (const char* h : {"产品线", "归属", "品牌", "产品型号", "别名"})
    header += std::string("<c t=\"inlineStr\"><is><t>") + h + "</t></is></c>";
  for (const char* v : {"线", "我方", "表牌"}) row += std::string("<c t=\"inlineStr\"><is><t>") + v + "</t></is></c>";
  return book("<row>" + header + "</row><row>" + row + "</row>");
}

const std::string CATALOG_HEAD = "产品线,归属,品牌,产品型号,别名\n";
const std::string QUESTION_HEAD = "问题,产品线,题型,适用型号\n";

TEST_F(Bulk, ChecksComeInTheirOrder) {
  std::string rows500 = CATALOG_HEAD;
  for (int i = 0; i < 500; ++i) rows500 += "线,我方,牌" + std::to_string(i) + ",,\n";
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {Json{{"kind", "Questions"}, {"p", p_}, {"content", "%%"}}, bulk::BAD_KIND},
      {Json{{"kind", "catalogue"}, {"p", p_}}, bulk::BAD_KIND},
      {Json{{"kind", Json::array({"catalog"})}}, bulk::BAD_KIND},
      {Json{{"kind", Json{{"catalog", 1}}}}, bulk::BAD_KIND},
      {Json{{"p", p_}}, bulk::BAD_KIND},
      {Json{{"kind", "catalog"}, {"p", p_}, {"content", "%%"}, {"name", "a.csv"}}, bulk::UNREADABLE_CONTENT},
      {request("catalog", ""), bulk::BAD_SIZE},
      {request("catalog", CATALOG_HEAD), bulk::BAD_SIZE},
      {request("catalog", rows500 + "线,我方,多,,\n"), bulk::BAD_SIZE},
      {request("questions", "问题,产品线,题型,适用型号,问题来源,Question source\nq,,,,,\n"), bulk::DUPLICATE_HEADER},
      {request("questions", "Question,产品线,题型,适用型号,问题\nq,,,,\n"), bulk::DUPLICATE_HEADER},
      {request("questions", "问题是否点名,问题,产品线,题型,适用型号,题面点名\n,q,,,,\n"), bulk::DUPLICATE_HEADER},
      {request("catalog", "产品线,归属,品牌,产品型号\n线,我方,牌,\n"), "需要表头 产品线、归属、品牌、产品型号、别名"},
      {request("questions", "question,Product line,Question type,Applicable models\nq,,,\n"),
       "需要表头 问题、产品线、题型、适用型号"},
      {Json{{"kind", "catalog"}, {"p", demo()}, {"content", base64(CATALOG_HEAD + "线,我方,牌,,\n")}, {"name", "a.csv"}},
       "演示项目为只读，请创建自己的监控项目"},
      {Json{{"kind", "catalog"}, {"p", 424242}, {"content", base64(CATALOG_HEAD + "线,我方,牌,,\n")}, {"name", "a"}},
       db::MISSING},
  };
  const Json before = state();
  for (const auto& c : cases) EXPECT_EQ(refuse(c.request), c.error) << c.request.dump().substr(0, 200);
  EXPECT_EQ(error_of<KeyError>([&] {
              bulk::upload(Json{{"kind", "catalog"}, {"content", base64(CATALOG_HEAD + "线,我方,牌,,\n")}, {"name", "a"}});
            }),
            "'p'");
  EXPECT_EQ(state(), before);
  // A header and 500 data rows pass.
  EXPECT_EQ(upload("catalog", rows500, true)["count"], 500);
  EXPECT_EQ(state(), before);
}

TEST_F(Bulk, HeadersAndRecords) {
  // English names, padded names and empty header cells; short rows and cells
  // beyond the header row.
  Json reply = upload("questions",
                      "\xE3\x80\x80问题 ,,Product line,,,Question type,Applicable models,Question family\n"
                      " 第一题 ,x,,y,z\n"
                      "第二题,,,,,,,组,extra\n",
                      true);
  EXPECT_EQ(reply["count"], 2);
  EXPECT_EQ(reply["headers"], Json::array({"问题", "产品线", "题型", "适用型号", "同义题组"}));
  EXPECT_EQ(reply["preview"][0],
            (Json{{"问题", "第一题"}, {"产品线", ""}, {"题型", ""}, {"适用型号", ""}, {"同义题组", ""}}));
  EXPECT_EQ(reply["preview"][1]["同义题组"], "组");
  // Optional columns follow in their own order; a catalogue ignores them.
  reply = upload("questions", "同义题组,题面点名,问题来源,问题,产品线,题型,适用型号\n,,,q,,,\n", true);
  EXPECT_EQ(reply["headers"], Json::array({"问题", "产品线", "题型", "适用型号", "问题来源", "问题是否点名", "同义题组"}));
  reply = upload("catalog", "问题来源," + CATALOG_HEAD + "x,线,我方,牌,,\n", true);
  EXPECT_EQ(reply["headers"], Json::array({"产品线", "归属", "品牌", "产品型号", "别名"}));
  // Thirty rows: all counted, twelve shown, in file order.
  std::string file = QUESTION_HEAD;
  for (int i = 1; i <= 30; ++i) file += "问题" + std::to_string(i) + ",,,\n";
  reply = upload("questions", file, true);
  EXPECT_EQ(reply["count"], 30);
  ASSERT_EQ(reply["preview"].size(), 12u);
  EXPECT_EQ(reply["preview"][11]["问题"], "问题12");
  // Workbooks go the same way.
  const std::string book = zip(bulk_book());
  reply = bulk::upload(Json{{"kind", "catalog"}, {"p", p_}, {"preview", 1}, {"content", base64(book)}, {"name", "b.XLSX"}});
  EXPECT_EQ(reply["preview"][0]["品牌"], "表牌");
  // A workbook's XML names its own encoding: the reply names none.
  EXPECT_FALSE(reply.contains("encoding"));
}

// The reply names the encoding delimited text was read in, so that a
// reading by GB18030, the guess for text that is no UTF-8, shows: Japanese
// and Korean files from Excel read as it without an error.
TEST_F(Bulk, TextRepliesNameTheEncodingTheyWereReadIn) {
  struct Case {
    const char* name;
    std::string question;
    const char* encoding;
  } cases[] = {
      // おすすめの電気圧力鍋は？ as Excel on Japanese Windows saves it (Shift_JIS)
      {"Shift_JIS", "\x82\xA8\x82\xB7\x82\xB7\x82\xDF\x82\xCC\x93" "d\x8B" "C\x88\xB3\x97\xCD\x93\xE7\x82\xCD\x81" "H",
       "GB18030"},
      {"GBK", "\xD6\xD0\xCE\xC4", "GB18030"},  // 中文
      {"UTF-8", "おすすめの電気圧力鍋は？", "UTF-8"},
      {"ASCII", "best kettle", "UTF-8"},
  };
  for (const auto& k : cases) {
    const Json reply =
        upload("questions", "Question,Product line,Question type,Applicable models\r\n" + k.question + ",,,\r\n", true);
    EXPECT_EQ(reply["count"], 1) << k.name;
    EXPECT_EQ(reply.value("encoding", Json()), k.encoding) << k.name;
  }
}

TEST_F(Bulk, PreviewLeavesNoTraceAndImportsAreAllOrNothing) {
  const std::string file = CATALOG_HEAD + "旗舰,我方,新牌,,甲|乙\n旗舰,竞品,对手,X1,x\n";
  const Json before = state();
  for (const Json& preview : {Json(true), Json(1), Json("y"), Json::array({0}), Json{{"a", 1}}}) {
    Json d = request("catalog", file);
    d["preview"] = preview;
    EXPECT_EQ(bulk::upload(d)["count"], 2);
    EXPECT_EQ(state(), before) << preview;
  }
  for (const Json& real : {Json(false), Json(0), Json(""), Json::array(), Json(nullptr)}) {
    Json d = request("catalog", CATALOG_HEAD + "线" + json::dump(real) + ",我方,牌,,\n");
    d["preview"] = real;
    bulk::upload(d);
  }
  EXPECT_EQ(value("SELECT count(*) FROM line WHERE p=?", {p_}), 5);
  const Json after_flags = state();
  // A preview and an import of a file whose 7th data row fails: row 8.
  std::string bad = CATALOG_HEAD;
  for (int i = 0; i < 6; ++i) bad += "新线,我方,牌" + std::to_string(i) + ",,\n";
  bad += "新线,友商,牌,,\n";
  EXPECT_EQ(refuse("catalog", bad, true), "第 8 行 · 归属请填我方或竞品");
  EXPECT_EQ(refuse("catalog", bad), "第 8 行 · 归属请填我方或竞品");
  EXPECT_EQ(state(), after_flags);
  // The import itself, then again without new rows.
  upload("catalog", file);
  const Json once = state();
  EXPECT_EQ(entity("新牌", "brand")["aliases"], R"(["甲","乙"])");
  EXPECT_EQ(entity("X1", "model")["parent"], entity("对手", "brand")["id"]);
  upload("catalog", file);
  EXPECT_EQ(state(), once);
}

TEST_F(Bulk, CatalogueRows) {
  upload("catalog", CATALOG_HEAD +
                        "L1,我方,甲牌,M1,a、b\n"
                        "L1,我方,甲牌,M1,b，c\n"
                        "L1,竞品 ,甲牌,,\n"
                        ",我方,本牌,,老|新\n");
  const Json brand = entity("甲牌", "brand");
  EXPECT_EQ(brand["aliases"], "[]");  // a model row's aliases go to the model
  EXPECT_EQ(brand["line"], nullptr);
  EXPECT_EQ(entity("M1", "model")["aliases"], R"(["a","b","c"])");
  EXPECT_EQ(entity("M1", "model")["line"], line_id("L1"));
  EXPECT_EQ(value("SELECT count(*) FROM entity WHERE name='甲牌'"), 2);  // one per side
  EXPECT_EQ(entity("本牌", "brand")["aliases"], R"(["老","新"])");
  // A brand stored with a line is not what a catalogue row looks for.
  write([&](db::Conn& c) {
    c.execute("UPDATE entity SET line=? WHERE id=?", {line_id("L1"), entity("本牌", "brand")["id"]});
    return Json();
  });
  upload("catalog", CATALOG_HEAD + ",我方,本牌,,\n");
  EXPECT_EQ(value("SELECT count(*) FROM entity WHERE name='本牌'"), 2);

  struct Case {
    std::string rows;
    std::string error;
  } cases[] = {
      {",我方,乙牌,M9,\n", "第 2 行 · 请为型号选择品牌与产品线"},
      {"L1,我方,乙牌,,\nL1,我方,丙牌,,\nL1,我方,,,\n", "第 4 行 · 请填写必填内容"},
      {"L1,,乙牌,,\n", "第 2 行 · 归属请填我方或竞品"},
      {"L1,我方," + std::string(201, 'n') + ",,\n", "第 2 行 · 文本长度应在 200 字以内"},
      {"L1,我方," + std::string(151, 'n') + ",,\n", "第 2 行 · 文本长度应在 150 字以内"},
      {std::string(201, 'l') + ",我方,乙牌,,\n", "第 2 行 · 文本长度应在 200 字以内"},
      {"L1,我方,乙牌,,\"" + std::string(151, 'a') + "\"\n", "第 2 行 · 文本长度应在 150 字以内"},
  };
  const Json before = state();
  for (const auto& c : cases) EXPECT_EQ(refuse("catalog", CATALOG_HEAD + c.rows), c.error) << c.rows.substr(0, 40);
  EXPECT_EQ(state(), before);
}

TEST_F(Bulk, QuestionRows) {
  upload("catalog", CATALOG_HEAD + "L1,我方,甲牌,M1,\nL2,我方,甲牌,M1,\nL1,竞品,对手,R1,\nL1,我方,甲牌,R1,\nL2,我方,甲牌,M2,\n");
  const auto l1 = line_id("L1"), l2 = line_id("L2");
  const std::string head = "问题,产品线,题型,适用型号,问题来源,问题是否点名,同义题组\n";
  upload("questions", head +
                          "哪款好？,L1,,M1,真实搜索,,\n"
                          "哪款 好,L2,品牌定向题,M2,,点名,组一\n"
                          "第三题,,,M2,,,\n");
  const Json q = rows("SELECT * FROM question WHERE p=? ORDER BY id", {p_});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]["tag"], "开放选型题");
  EXPECT_EQ(q[0]["lines"], json::dump(Json::array({l1, l2})));
  const auto m1_l1 = value("SELECT id FROM entity WHERE name='M1' AND line=?", {l1}).get<std::int64_t>();
  const auto m2 = entity("M2", "model")["id"].get<std::int64_t>();
  EXPECT_EQ(q[0]["targets"], json::dump(Json::array({m1_l1, m2})));
  EXPECT_EQ(q[1]["targets"], json::dump(Json::array({m2})));
  EXPECT_EQ(rows("SELECT source,brand_cue FROM question_meta WHERE q=?", {q[0]["id"]})[0],
            (Json{{"source", "真实搜索"}, {"brand_cue", "点名"}}));
  EXPECT_EQ(value("SELECT label FROM question_family WHERE q=?", {q[0]["id"]}), "组一");
  upload("questions", "问题,产品线,题型,适用型号\n新题,,品牌定向题,\n");
  EXPECT_EQ(value("SELECT tag FROM question WHERE body='新题'"), "品牌专项题");

  struct Case {
    std::string rows;
    std::string error;
  } cases[] = {
      {"q,L1|无此线,,,,,\n", "第 2 行 · 未找到产品线 无此线，请先导入产品目录"},
      {"q,,,M1,,,\n", "第 2 行 · 型号未唯一匹配 M1"},
      {"q,L1,,R1,,,\n", "第 2 行 · 型号未唯一匹配 R1"},
      {"q,,,\"M1,M2\",,,\n", "第 2 行 · 型号未唯一匹配 M1,M2"},
      {"q,,,M9,,,\n", "第 2 行 · 型号未唯一匹配 M9"},
      {"q,,未知,,,,\n", "第 2 行 · 未知题型"},
      {",L1,,,,,\n", "第 2 行 · 请填写必填内容"},
      {"？！,,,,,,\n", "第 2 行 · 问题内容应包含文字或数字"},
      {"q,,,,网上,,\n", "第 2 行 · 问题来源或是否点名标注无效"},
      {"q,,,,,," + std::string(101, 'f') + "\n", "第 2 行 · 同义题组须为 100 字以内的文字"},
      {"哪款好,,,,人工编写,,\n", "第 2 行 · 同题已有不同的来源或点名标注，请在问题库中修改"},
      {"新题,,,,真实搜索,,\n新题！,,,,人工编写,,\n", "第 3 行 · 同题已有不同的来源或点名标注，请在问题库中修改"},
      {"哪款好,,,,,,组二\n", "第 2 行 · 该问题已有不同的同义题组，请在问题库中修改"},
  };
  const Json before = state();
  for (const auto& c : cases) EXPECT_EQ(refuse("questions", head + c.rows), c.error) << c.rows;
  EXPECT_EQ(state(), before);
  // With its line the same model name resolves.
  upload("questions", head + "再问,L1,,M1,,,\n");
  EXPECT_EQ(value("SELECT targets FROM question WHERE body='再问'"), json::dump(Json::array({m1_l1})));
}

TEST(BulkPieces, Separators) {
  struct Case {
    std::string cell;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}},
      {"a|b、c，d", {"a", "b", "c", "d"}},
      {" a \xE3\x80\x80| |b||", {"a", "b"}},
      {"a,b;c\nd", {"a,b;c\nd"}},
      {"x|x", {"x", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(bulk::pieces(c.cell), c.expected) << c.cell;
}

// Tables written with outside encoders as spreadsheet programs save them
// (tests/support/written_cases.h), each read by the action's grid and
// imported into a project of its own: the grid must be the rows given (line
// breaks compared as line breaks, trailing empty cells aside) and the
// questions stored the texts given, or the upload is refused. A row the
// project cannot take (a product line or model it lacks, an unknown
// question type, headers in a language the import does not name) is no
// reading fault: the grid is still compared.
TEST_F(Bulk, WrittenTablesReadAsTheirProgramsSavedThem) {
  auto fits_no_project = [](const std::string& error) {
    for (const char* rule :
         {"未找到产品线", "型号未唯一匹配", "未知题型", "同题已有不同的来源或点名标注", "归属请填我方或竞品", "需要表头"})
      if (error.find(rule) != std::string::npos) return true;
    return false;
  };
  auto as_read = [](const Json& rows) {
    Json out = Json::array();
    for (const Json& row : rows) {
      Json cells = Json::array();
      for (const Json& cell : row) cells.push_back(text::lf_line_breaks(cell.get<std::string>()));
      while (!cells.empty() && cells.back() == "") cells.erase(cells.size() - 1);
      out.push_back(std::move(cells));
    }
    return out;
  };
  run_written_cases({"csv", "xlsx"}, [&](const Json& k, const std::string& bytes) {
    WrittenOutcome out;
    const std::int64_t p = project(k["id"].get<std::string>());
    Json d = {{"p", p}, {"content", base64(bytes)}, {"name", k["name"]}};
    Json grid;
    try {
      grid = bulk::grid(d);
      bool questions = false;
      for (const Json& header : grid.empty() ? Json::array() : grid[0])
        questions = questions || text::strip(header.get<std::string>()) == "问题" ||
                    text::strip(header.get<std::string>()) == "Question";
      d["kind"] = questions ? "questions" : "catalog";
      bulk::upload(d);
    } catch (const Error& e) {
      if (!fits_no_project(e.what())) out.error = e.what();
    }
    if (!out.error.empty()) return out;
    // "row_count" with fewer rows given: the grid's length and its first rows.
    Json first = grid;
    if (k.contains("row_count")) {
      if (grid.size() != k["row_count"]) out.faults.push_back("rows " + std::to_string(grid.size()));
      if (k.contains("rows") && first.size() > k["rows"].size()) first.erase(first.begin() + k["rows"].size(), first.end());
    }
    if (k.contains("rows") && as_read(first) != as_read(k["rows"]))
      out.faults.push_back("grid " + text::slice(json::dump(first), 0, 2000));
    const Json questions = k.value("questions", Json::array());
    if (k.contains("questions") && rows("SELECT body FROM question WHERE p=?", {p}).size() != questions.size())
      out.faults.push_back("questions");
    for (const Json& q : questions)
      if (rows("SELECT 1 FROM question WHERE p=? AND body=?", {p, q}).empty())
        out.faults.push_back("no question " + json::dump(q));
    std::string seen;  // line breaks as the stored question holds them
    for (const Json& row : grid)
      for (const Json& cell : row) seen += text::lf_line_breaks(cell.get<std::string>()) + "\n";
    check_texts(k, seen, out.faults);
    return out;
  });
}

}  // namespace
}  // namespace tav::testing
