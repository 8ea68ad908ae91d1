// Editions against a real database: the module's tables and their
// constraints, publishing (reuse by exact text, revisions, refusals in check
// order), the edition list and the plan question scope.
#include "sampling/editions.h"

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"
#include "store/schema.h"

namespace tav::editions {
namespace {

using testing::error_of;

// Gives each test a project with three questions, reached by position through id(0) to id(2), so
// that no test relies on concrete row ids.
class EditionsTest : public testing::CatalogTest {
 protected:
  // The base set-up has to come first, because creating the project and its questions already
  // writes to the database.
  void SetUp() override {
    CatalogTest::SetUp();
    p_ = project();
    ids_ = catalog::question_create(Json{{"p", p_}, {"items", {"问一", "问二", "问三"}}})["ids"];
  }
  Json publish_ids(const Json& ids, const std::string& name = "季度题集") {
    return publish(Json{{"p", p_}, {"name", name}, {"questions", ids}});
  }
  // scope needs a connection, so it runs inside a db::db callback; its exceptions are what the
  // refusal checks catch.
  Json scoped(const Json& d) {
    return db::db(false, [&](db::Conn& c) { return scope(c, d); });
  }
  Json id(int i) const { return ids_[static_cast<std::size_t>(i)]; }
  std::int64_t p_ = 0;
  Json ids_;
};

TEST_F(EditionsTest, TablesKeepTheirKeysReferencesAndChecks) {
  // The job row is written first because the schedule row below names it in last_job; its row id
  // travels back through the Json result of write.
  std::int64_t job = write([&](db::Conn& c) {
                       return Json(c.execute("INSERT INTO job(p,name,token,created,config,snapshot) "
                                             "VALUES(?,'j','t',0,'{}','{}')",
                                             {p_})
                                       .lastrowid());
                     }).get<std::int64_t>();
  // One valid row per table, so that the cases below collide with existing keys or differ from an
  // accepted row in a known way.
  write([&](db::Conn& c) {
    c.execute("INSERT INTO site(id,p,url,type,owner,target,period,due) VALUES(7,?,'https://a.example/','page','x',0,1,0)",
              {p_});
    c.execute("INSERT INTO site_match_scope(site,scope) VALUES(7,'path')");
    c.execute("INSERT INTO edition(p,name,revision,questions,created) VALUES(?,'n',1,'[]',0)", {p_});
    c.execute("INSERT INTO schedule(p,template,token,period,next_due,offset,last_job) VALUES(?,'{}','t',86400,0,1,?)",
              {p_, job});
    return Json();
  });
  struct Case {
    const char* sql;
    bool refused;
  };
  // No row has the id 99999, so it probes the references. The last two cases are accepted with it:
  // catalog_history and probe_result keep rows whose owner or account does not exist.
  const Case cases[] = {
      {"INSERT INTO edition(p,name,revision,questions,created) VALUES(:p,'n',1,'[]',0)", true},
      {"INSERT INTO edition(p,name,revision,questions,created) VALUES(:p,'n',2,'[]',0)", false},
      {"INSERT INTO schedule(p,template,token,period,next_due,offset) VALUES(:p,'{}','t',86400,0,1)", true},
      {"INSERT INTO schedule(p,template,token,period,next_due,offset,last_job) VALUES(:p,'{}','u',1,0,1,99999)", true},
      {"INSERT INTO site_match_scope(site,scope) VALUES(7,'host')", true},
      {"INSERT INTO edition(p,name,revision,questions,created) VALUES(99999,'n',1,'[]',0)", true},
      {"INSERT INTO company_name(owner,name) VALUES(99999,'c')", true},
      {"INSERT INTO company_project(p,owner) VALUES(:p,99999)", true},
      {"INSERT INTO entity_profile(entity,series,url,availability) VALUES(99999,'','','在售')", true},
      {"INSERT INTO site_entity(site,entity) VALUES(99999,1)", true},
      {"INSERT INTO event_fact(event,fact) VALUES(99999,'有依据')", true},
      {"INSERT INTO catalog_history(owner,at,entity,before,after) VALUES(99999,0,99999,'{}','{}')", false},
      {"INSERT INTO probe_result(account,at,model,net,think,actual,observed,error) "
       "VALUES(99999,0,'m','off','off','','{}','x')",
       false},
  };
  for (const auto& k : cases) {
    std::string sql = k.sql;
    // The project id is only known at run time, so it is written into the statement text;
    // statements without :p run as they stand.
    if (auto at = sql.find(":p"); at != std::string::npos) sql.replace(at, 2, std::to_string(p_));
    bool refused = false;
    try {
      // Each statement gets a write of its own, so a refused one cannot undo an accepted one. Only
      // IntegrityError counts as a refusal; any other exception fails the test.
      write([&](db::Conn& c) {
        c.execute(sql);
        return Json();
      });
    } catch (const db::IntegrityError&) {
      refused = true;
    }
    EXPECT_EQ(refused, k.refused) << sql;
  }
  // Running the script again changes nothing; a deleted site takes its scope.
  Json before = rows("SELECT * FROM edition ORDER BY id");
  write([](db::Conn& c) {
    c.executescript(SCHEMA);
    return Json();
  });
  // Two rows are compared here: revision 1 from the set-up and revision 2 from the accepted case.
  EXPECT_EQ(rows("SELECT * FROM edition ORDER BY id"), before);
  write([](db::Conn& c) {
    c.execute("DELETE FROM site WHERE id=7");
    return Json();
  });
  // Site 7 held the only scope row, so an empty table shows that it went with the site.
  EXPECT_TRUE(rows("SELECT * FROM site_match_scope").empty());
}

TEST_F(EditionsTest, PublishingReusesOnlyTheNewestIdenticalText) {
  Json a{id(0), id(1)};
  Json first = publish_ids(a);
  EXPECT_EQ(first, (Json{{"id", first["id"]}, {"revision", 1}}));
  EXPECT_EQ(publish_ids(a), first);
  // A duplicate and surrounding spaces in the name: the same set.
  EXPECT_EQ(publish_ids(Json{id(0), id(1), id(0)}, "  季度题集 "), first);
  // The new selection differs from the newest revision under this name, so it is stored as the
  // next one.
  EXPECT_EQ(publish_ids(Json{id(0), id(2)})["revision"], 2);
  // Revision 1 has this very text, but the comparison is with revision 2, so a third is made.
  EXPECT_EQ(publish_ids(a)["revision"], 3);             // an older equal set does not count
  EXPECT_EQ(publish_ids(Json{id(1), id(0)})["revision"], 4);  // order matters
  // Revisions are counted per name, so the same questions under a new name start at 1.
  EXPECT_EQ(publish_ids(a, "另一题集")["revision"], 1);
  // Four revisions of the first name and one of the second; the two repeated calls stored nothing.
  EXPECT_EQ(value("SELECT count(*) FROM edition"), 5);
}

// The ids stay the same throughout and only the body changes, which shows that reuse depends on
// the stored question text and not on the ids.
TEST_F(EditionsTest, AnEditedQuestionMakesANewRevisionAndTheOldOneKeepsItsText) {
  Json a{id(0)};
  Json first = publish_ids(a);
  write([&](db::Conn& c) {
    c.execute("UPDATE question SET body='问一（改）' WHERE id=?", {id(0)});
    return Json();
  });
  Json second = publish_ids(a);
  EXPECT_EQ(second["revision"], 2);
  // An edition holds a copy of its questions, so the update of the question table does not reach
  // the first one.
  EXPECT_EQ(db::read(value("SELECT questions FROM edition WHERE id=?", {first["id"]}))[0]["body"], "问一");
  Json frozen = db::read(value("SELECT questions FROM edition WHERE id=?", {second["id"]}))[0];
  EXPECT_EQ(frozen["body"], "问一（改）");
  std::vector<std::string> keys;
  for (auto it = frozen.begin(); it != frozen.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, since the frozen text is what later publishing is
  // compared with.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "p", "body", "norm", "lines", "targets", "tag"}));
  // The lines value stays a string inside the frozen question; it is not unpacked into a nested
  // array.
  EXPECT_TRUE(frozen["lines"].is_string());
}

TEST_F(EditionsTest, PublishRefusalsComeInCheckOrder) {
  // A question that exists but belongs to another project separates the ownership refusal from the
  // number checks.
  std::int64_t other = project("Q", "别的品牌");
  Json foreign = catalog::question_create(Json{{"p", other}, {"items", {"别处的题"}}})["ids"][0];
  std::int64_t demo_id = demo();
  struct Case {
    Json request;
    std::string message;
  };
  // Some requests break several rules at once, and the message shows which check runs first: the
  // demo project beats the empty name, and a blank name beats the null questions. Null questions
  // are an invalid list, while an absent key is treated like an empty array and gets NONE_CHOSEN.
  const Case cases[] = {
      {Json{{"p", demo_id}, {"name", ""}, {"questions", nullptr}}, "演示项目为只读，请创建自己的监控项目"},
      {Json{{"p", 99999}, {"name", "n"}, {"questions", {id(0)}}}, "记录不存在或不属于当前项目"},
      {Json{{"p", p_}, {"name", "   "}, {"questions", nullptr}}, "请填写必填内容"},
      {Json{{"p", p_}, {"name", std::string(101, 'x')}, {"questions", {id(0)}}}, "文本长度应在 100 字以内"},
      {Json{{"p", p_}, {"name", 5}, {"questions", {id(0)}}}, "文本长度应在 100 字以内"},
      {Json{{"p", p_}, {"name", "n"}, {"questions", nullptr}}, "选项过多或格式无效"},
      {Json{{"p", p_}, {"name", "n"}, {"questions", Json(std::vector<int>(301, 1))}}, "选项过多或格式无效"},
      {Json{{"p", p_}, {"name", "n"}, {"questions", {"x"}}}, "数字格式无效"},
      // An id is a JSON integer: its text, a real or a boolean is refused.
      {Json{{"p", p_}, {"name", "n"}, {"questions", {std::to_string(id(0).get<int>())}}}, "数字格式无效"},
      {Json{{"p", p_}, {"name", "n"}, {"questions", {true}}}, "数字格式无效"},
      {Json{{"p", p_}, {"name", "n"}, {"questions", {0}}}, "数值应在 1 至 9007199254740991 之间"},
      {Json{{"p", p_}, {"name", "n"}, {"questions", {foreign}}}, "选项不属于当前项目"},
      {Json{{"p", p_}, {"name", "n"}, {"questions", Json::array()}}, NONE_CHOSEN},
      {Json{{"p", p_}, {"name", "n"}}, NONE_CHOSEN},
  };
  for (const auto& k : cases)
    EXPECT_EQ(error_of<ValueError>([&] { publish(k.request); }), k.message) << k.request.dump();
  // A missing project is a KeyError rather than a ValueError, and its text is the quoted key.
  EXPECT_EQ(error_of<KeyError>([&] { publish(Json{{"name", "n"}}); }), "'p'");
  // No refused request may leave an edition behind.
  EXPECT_EQ(value("SELECT count(*) FROM edition"), 0);
}

TEST_F(EditionsTest, ListHasEveryRevisionNewestIdFirstWithItsIds) {
  // The names are published as 乙, 甲, 乙, so an order by name or a grouping of revisions would
  // differ from the expected newest id first.
  Json a = publish_ids(Json{id(2), id(0)}, "乙");
  Json b = publish_ids(Json{id(1)}, "甲");
  Json c = publish_ids(Json{id(0)}, "乙");
  Json list = db::db(false, [&](db::Conn& conn) { return editions(conn, p_); });
  // A fatal check, because the lines below index the list up to position 2.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], c["id"]);
  EXPECT_EQ(list[1]["id"], b["id"]);
  EXPECT_EQ(list[2]["id"], a["id"]);
  // The list gives bare question ids in the order they were published, not the frozen question
  // records.
  EXPECT_EQ(list[2]["questions"], (Json{id(2), id(0)}));
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "p", "name", "revision", "questions", "created"}));
}

TEST_F(EditionsTest, ScopeComparesSetsWithoutConversion) {
  Json e = publish_ids(Json{id(0), id(1)});
  EXPECT_TRUE(scoped(Json{{"p", p_}}).is_null());
  // A falsy edition counts as none chosen, so it gives null instead of a failed lookup.
  for (const Json& falsy : {Json(nullptr), Json(0), Json("")})
    EXPECT_TRUE(scoped(Json{{"p", p_}, {"edition", falsy}}).is_null());

  Json record = scoped(Json{{"p", p_}, {"edition", e["id"]}});
  EXPECT_EQ(record["id"], e["id"]);
  EXPECT_EQ(record["name"], "季度题集");
  EXPECT_EQ(record["revision"], 1);
  // Unlike the list, the scope carries the full frozen questions, body included.
  EXPECT_EQ(record["questions"][1]["body"], "问二");
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "revision", "questions"}));

  // Null questions leave the selection to the edition; a changed order or a repeated id still
  // names the same set.
  const Json accepted[] = {nullptr, Json{id(1), id(0)}, Json{id(0), id(1), id(0)}};
  for (const auto& q : accepted)
    EXPECT_FALSE(scoped(Json{{"p", p_}, {"edition", e["id"]}, {"questions", q}}).is_null()) << q.dump();
  // A subset, a superset and an empty array all differ from the edition's set; an empty array is a
  // given selection, unlike null. An id written as text does not equal the integer id.
  const Json refused[] = {Json{id(0)}, Json{id(0), id(1), id(2)}, Json::array(),
                          Json{std::to_string(id(0).get<int>()), id(1)}, "ab", Json::object(),
                          // values that cannot form a set at all
                          5, true, 1.5, Json{Json::array()}, Json{Json::object()}};
  for (const auto& q : refused)
    EXPECT_EQ(error_of<ValueError>([&] { scoped(Json{{"p", p_}, {"edition", e["id"]}, {"questions", q}}); }),
              FROZEN)
        << q.dump();

  // The edition exists, but it is asked for through a project that does not own it.
  std::int64_t other = project("Q", "别的品牌");
  EXPECT_EQ(error_of<ValueError>([&] { scoped(Json{{"p", other}, {"edition", e["id"]}}); }),
            "记录不存在或不属于当前项目");
}

}  // namespace
}  // namespace tav::editions
