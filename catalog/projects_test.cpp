// Projects and company groups, product lines: founding and joining groups,
// the refusals of the "project" and "line" actions, and the owner look-up.
#include <functional>

#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"
#include "demo/testing/demo_db.h"

namespace tav::testing {
namespace {

using catalog::entity_create;
using catalog::entity_edit;
using catalog::line_create;
using catalog::project_create;
using catalog::question_create;

class Projects : public CatalogTest {};

TEST_F(Projects, FoundingCreatesGroupNameAndOwnBrand) {
  remove_demo();  // the counts below cover whole tables
  const auto id = project_create(Json{{"name", "  手机监控 "}, {"brand", "星河"}, {"company", "星河集团"}})["id"];
  ASSERT_TRUE(id.is_number_integer());
  const Json p = rows("SELECT name,brand,demo,judge,judge_model FROM project WHERE id=?", {id})[0];
  EXPECT_EQ(p, (Json{{"name", "手机监控"}, {"brand", "星河"}, {"demo", 0}, {"judge", nullptr}, {"judge_model", ""}}));
  EXPECT_EQ(value("SELECT name FROM company_name WHERE owner=?", {id}), "星河集团");
  EXPECT_EQ(rows("SELECT p,kind,side,name,parent,line,aliases,active FROM entity"),
            (Json::array({Json{{"p", id}, {"kind", "brand"}, {"side", "own"}, {"name", "星河"}, {"parent", nullptr},
                               {"line", nullptr}, {"aliases", "[]"}, {"active", 1}}})));
  EXPECT_TRUE(rows("SELECT * FROM company_project").empty());
}

TEST_F(Projects, CompanyFallsBackToProjectName) {
  const Json requests[] = {
      Json{{"name", "甲"}, {"brand", "B"}},
      Json{{"name", "甲"}, {"brand", "B"}, {"company", ""}},
      Json{{"name", "甲"}, {"brand", "B"}, {"company", nullptr}},
  };
  for (const Json& req : requests) {
    const auto id = project_create(req)["id"];
    EXPECT_EQ(value("SELECT name FROM company_name WHERE owner=?", {id}), "甲") << req;
  }
}

TEST_F(Projects, JoiningThroughAMemberJoinsItsOwner) {
  remove_demo();  // the counts below cover whole tables
  const auto owner = project("总部", "星河");
  const auto member = project_create(Json{{"name", "分部"}, {"directory", owner}, {"brand", "别的"},
                                          {"company", "别的公司"}})["id"];
  // A member named as directory leads to its owner.
  const auto second = project_create(Json{{"name", "分部二"}, {"directory", member}})["id"];
  EXPECT_EQ(rows("SELECT p,owner FROM company_project ORDER BY p"),
            (Json::array({Json{{"p", member}, {"owner", owner}}, Json{{"p", second}, {"owner", owner}}})));
  EXPECT_EQ(value("SELECT brand FROM project WHERE id=?", {member}), "星河");
  EXPECT_EQ(value("SELECT brand FROM project WHERE id=?", {second}), "星河");
  EXPECT_EQ(value("SELECT count(*) FROM entity"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM company_name"), 1);
  db::db(false, [&](db::Conn& c) {
    EXPECT_EQ(catalog::directory(c, member), owner);
    EXPECT_EQ(catalog::directory(c, owner), owner);
    EXPECT_EQ(catalog::directory(c, 987654), 987654);
    EXPECT_EQ(catalog::directory(c, "x"), "x");
  });
}

TEST_F(Projects, JoiningAnUngroupedProjectMakesItTheOwner) {
  remove_demo();  // the counts below cover whole tables
  const auto lone = write([](db::Conn& c) {
    return Json(c.execute("INSERT INTO project(name,brand,created) VALUES('旧项目','老品牌',0)").lastrowid());
  });
  const auto member = project_create(Json{{"name", "新"}, {"directory", lone}})["id"];
  EXPECT_EQ(value("SELECT owner FROM company_project WHERE p=?", {member}), lone);
  EXPECT_EQ(value("SELECT brand FROM project WHERE id=?", {member}), "老品牌");
  EXPECT_TRUE(rows("SELECT * FROM company_name").empty());
}

TEST_F(Projects, FalseDirectoriesFoundNewGroups) {
  for (const Json& dir : {Json(0), Json(""), Json(false), Json(nullptr)}) {
    const auto id = project_create(Json{{"name", "n"}, {"brand", "b"}, {"directory", dir}})["id"];
    EXPECT_FALSE(value("SELECT name FROM company_name WHERE owner=?", {id}).is_null()) << dir;
  }
}

TEST_F(Projects, Refusals) {
  remove_demo();  // the counts below cover whole tables
  const auto demo_id = demo();
  const auto owner = project();
  struct Case {
    Json request;
    std::string message;
  };
  const Case cases[] = {
      {Json{{"brand", "b"}, {"directory", owner}}, "请填写必填内容"},
      {Json{{"name", "   "}, {"brand", "b"}}, "请填写必填内容"},
      {Json{{"name", std::string(201, 'x')}, {"brand", "b"}}, "文本长度应在 200 字以内"},
      {Json{{"name", 5}, {"brand", "b"}}, "文本长度应在 200 字以内"},
      {Json{{"name", "n"}}, "请填写必填内容"},
      {Json{{"name", "n"}, {"directory", "abc"}}, "数字格式无效"},
      {Json{{"name", "n"}, {"directory", Json::array()}}, "数字格式无效"},
      {Json{{"name", "n"}, {"directory", Json::object()}}, "数字格式无效"},
      {Json{{"name", "n"}, {"directory", std::to_string(owner)}}, "数字格式无效"},
      {Json{{"name", "n"}, {"directory", 1.0 * owner}}, "数字格式无效"},
      {Json{{"name", "n"}, {"directory", -3}}, "数值应在 1 至 9007199254740991 之间"},
      {Json{{"name", "n"}, {"directory", demo_id}}, "演示项目为只读，请创建自己的监控项目"},
      {Json{{"name", "n"}, {"directory", 99999}}, "记录不存在或不属于当前项目"},
      {Json{{"name", "n"}, {"brand", "b"}, {"company", "   "}}, "请填写必填内容"},
  };
  const Json before = value("SELECT count(*) FROM project");
  for (const auto& c : cases)
    EXPECT_EQ(error_of<ValueError>([&] { project_create(c.request); }), c.message) << c.request;
  // Nothing of a refused request stays, not even the project row inserted
  // before the blank company was seen.
  EXPECT_EQ(value("SELECT count(*) FROM project"), before);
  EXPECT_EQ(value("SELECT count(*) FROM entity"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM company_name"), 1);
}

TEST_F(Projects, TwoProjectsMayShareAName) {
  EXPECT_NE(project("同名"), project("同名"));
}

class Lines : public CatalogTest {};

TEST_F(Lines, LinesLiveInTheOwnersCatalogue) {
  remove_demo();  // the counts below cover whole tables
  const auto owner = project("总部");
  const auto member = project_create(Json{{"name", "分部"}, {"directory", owner}})["id"];
  const auto id = line_create(Json{{"p", member}, {"name", "  旗舰机 "}})["id"];
  EXPECT_EQ(rows("SELECT id,p,name FROM line"), (Json::array({Json{{"id", id}, {"p", owner}, {"name", "旗舰机"}}})));
  // The same stripped name from another project of the group collides.
  EXPECT_THROW(line_create(Json{{"p", owner}, {"name", "旗舰机"}}), db::IntegrityError);
  // Another catalogue may use it.
  const auto other = project("别家");
  EXPECT_NO_THROW(line_create(Json{{"p", other}, {"name", "旗舰机"}}));
  // Width and case count.
  EXPECT_NO_THROW(line_create(Json{{"p", owner}, {"name", "旗舰机 Pro"}}));
  EXPECT_NO_THROW(line_create(Json{{"p", owner}, {"name", "旗舰机 PRO"}}));
}

TEST_F(Lines, Refusals) {
  remove_demo();  // the counts below cover whole tables
  const auto demo_id = demo();
  const auto p = project();
  EXPECT_EQ(error_of<KeyError>([&] { line_create(Json{{"name", "x"}}); }), "'p'");
  EXPECT_EQ(error_of<ValueError>([&] { line_create(Json{{"p", demo_id}}); }), "演示项目为只读，请创建自己的监控项目");
  EXPECT_EQ(error_of<ValueError>([&] { line_create(Json{{"p", 4242}, {"name", "x"}}); }), "记录不存在或不属于当前项目");
  EXPECT_EQ(error_of<ValueError>([&] { line_create(Json{{"p", p}, {"name", " "}}); }), "请填写必填内容");
  EXPECT_THROW(line_create(Json{{"p", Json::array({p})}, {"name", "x"}}), ValueError);
  EXPECT_EQ(value("SELECT count(*) FROM line"), 0);
}

// Names are shown and logged as they are, question texts line by line:
// what would forge a line or turn the text around is refused (a 400 at the
// server) before anything is stored. An emoji sequence joined by U+200D,
// and in a question tab, line feed and the direction marks, are text.
TEST_F(Projects, NamesAndQuestionsRefuseHiddenControls) {
  const auto p = project();
  const auto line = line_create(Json{{"p", p}, {"name", "旗舰"}})["id"];
  const auto brand = entity_create(Json{{"p", p}, {"name", "星河"}})["id"];
  const std::string bad_name = "名称不能包含换行符或控制字符";
  const std::string bad_question = "问题内容不能包含控制字符或文字方向控制符";
  struct Target {
    const char* what;
    std::function<Json(const std::string&)> save;
    std::string message;
  };
  const std::vector<Target> targets = {
      {"project", [](const std::string& t) { return project_create(Json{{"name", t}, {"brand", "b"}}); },
       "项目" + bad_name},
      {"own brand", [](const std::string& t) { return project_create(Json{{"name", "n"}, {"brand", t}}); },
       "品牌" + bad_name},
      {"company",
       [](const std::string& t) { return project_create(Json{{"name", "n"}, {"brand", "b"}, {"company", t}}); },
       "公司" + bad_name},
      {"line", [&](const std::string& t) { return line_create(Json{{"p", p}, {"name", t}}); }, "产品线" + bad_name},
      {"entity", [&](const std::string& t) { return entity_create(Json{{"p", p}, {"name", t}}); }, "对象" + bad_name},
      {"model",
       [&](const std::string& t) {
         return entity_create(Json{{"p", p}, {"name", t}, {"kind", "model"}, {"parent", brand}, {"line", line}});
       },
       "对象" + bad_name},
      {"entity edit", [&](const std::string& t) { return entity_edit(Json{{"p", p}, {"id", brand}, {"name", t}}); },
       "对象" + bad_name},
      {"question",
       [&](const std::string& t) { return question_create(Json{{"p", p}, {"items", Json::array({t})}}); },
       bad_question},
  };
  const char* tables = "SELECT (SELECT count(*) FROM project),(SELECT count(*) FROM line),"
                       "(SELECT count(*) FROM entity),(SELECT count(*) FROM question),"
                       "(SELECT group_concat(name) FROM entity),(SELECT count(*) FROM catalog_history)";
  const Json before = rows(tables);
  for (const char* hidden : {"\x01", "\x1b", "\x7f", "\u0085", "\u009b", "\u202A", "\u202B", "\u202C",
                             "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069", "\u2028", "\u2029", "\uFEFF"})
    for (const auto& t : targets)
      EXPECT_EQ(error_of<ValueError>([&] { t.save(std::string("手机") + hidden + "txt.exe"); }), t.message)
          << t.what << " " << json::dumps(Json(hidden));
  // NUL, which a request carries as the escape \u0000.
  for (const auto& t : targets)
    EXPECT_EQ(error_of<ValueError>([&] { t.save(std::string("手机\0机", 7)); }), t.message) << t.what;
  // Names refuse more than questions do: line breaks and the marks.
  for (const char* hidden : {"\n", "\r\n", "\r", "\t", "\u200E", "\u200F", "\u061C"})
    for (const auto& t : targets)
      if (std::string(t.what) != "question")
        EXPECT_EQ(error_of<ValueError>([&] { t.save(std::string("手机") + hidden + "x"); }), t.message)
            << t.what << " " << json::dumps(Json(hidden));
  EXPECT_EQ(rows(tables), before) << "nothing stored";

  const std::string family = "家\U0001F468\u200D\U0001F469\u200D\U0001F467";
  for (const auto& t : targets) EXPECT_NO_THROW(t.save(family + t.what)) << t.what;
  EXPECT_EQ(value("SELECT name FROM entity WHERE id=?", {brand}), family + "entity edit");
  EXPECT_EQ(value("SELECT name FROM line WHERE name LIKE '家%'"), family + "line");
  for (const std::string mixed : {"第一行\n第二行", "列\t值", "\u05E9\u05DC\u05D5\u05DD\u200F (1)"})
    EXPECT_NO_THROW(question_create(Json{{"p", p}, {"items", Json::array({mixed})}})) << json::dumps(Json(mixed));
  // A line break saved as CR LF or CR is stored as a line feed, and the
  // same question saved either way is one question.
  for (const std::string saved : {"两行\r\n问题", "两行\r问题", "两行\n问题"}) {
    const Json ids = question_create(Json{{"p", p}, {"items", Json::array({saved})}})["ids"];
    EXPECT_EQ(value("SELECT body FROM question WHERE id=?", {ids[0]}), "两行\n问题") << json::dumps(Json(saved));
  }
  EXPECT_EQ(value("SELECT count(*) FROM question WHERE body LIKE '两行%'"), 1);
}

}  // namespace
}  // namespace tav::testing
