// Projects and company groups, product lines: founding and joining groups,
// the refusals of the "project" and "line" actions, and the owner look-up.
#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"
#include "demo/testing/demo_db.h"

namespace tav::testing {
namespace {

using catalog::line_create;
using catalog::project_create;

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
  for (const Json& dir : {Json(0), Json(""), Json(false), Json(nullptr), Json::array(), Json::object()}) {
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

}  // namespace
}  // namespace tav::testing
