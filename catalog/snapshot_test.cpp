// The catalogue snapshot and its row lists, the organisation portfolio it
// attaches, and the id-list check.
#include "catalog/catalog.h"
#include "catalog/portfolio.h"
#include "catalog/testing/fixture.h"

namespace tav::testing {
namespace {

using catalog::IdTable;

// Checks the snapshot document, the site rows and the id check on a small group: an owner with a
// brand, two lines and a model, and a member project that uses them. The tests change rows through
// write, then read through snap or check, each of which makes its own db::db call. keys_of returns
// keys in iteration order, so comparing its result tests the order of the members as well as their
// names.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.push_back(k);
  return keys;
}

class Snapshot : public CatalogTest {
 protected:
  // The order matters: the member and the lines need the owner's id, and the model needs the brand
  // and a line. The entity query needs no further filter because the owner has only its brand at
  // that point.
  void SetUp() override {
    CatalogTest::SetUp();
    owner_ = project("总部", "本牌");
    member_ = catalog::project_create(Json{{"name", "分部"}, {"directory", owner_}})["id"].get<std::int64_t>();
    own_ = value("SELECT id FROM entity WHERE p=?", {owner_}).get<std::int64_t>();
    line_ = catalog::line_create(Json{{"p", owner_}, {"name", "L1"}})["id"].get<std::int64_t>();
    line2_ = catalog::line_create(Json{{"p", owner_}, {"name", "L2"}})["id"].get<std::int64_t>();
    model_ = catalog::entity_create(Json{{"p", owner_}, {"name", "M"}, {"kind", "model"}, {"parent", own_},
                                         {"line", line_}, {"exclusions", {"M 系"}}, {"series", "S"}})["id"]
                 .get<std::int64_t>();
  }
  Json snap(std::int64_t p) {
    return db::db(false, [&](db::Conn& c) { return catalog::snapshot(c, p); });
  }
  Json check(std::int64_t p, IdTable t, const Json& values) {
    return db::db(false, [&](db::Conn& c) { return catalog::check_ids(c, p, t, values); });
  }
  std::int64_t owner_ = 0, member_ = 0, own_ = 0, line_ = 0, line2_ = 0, model_ = 0;
};

TEST_F(Snapshot, DocumentShape) {
  const Json doc = snap(owner_);
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"units", "company", "entities", "lines", "sites", "questions"}));
  EXPECT_EQ(doc["units"], Json::array());
  EXPECT_EQ(doc["company"], "总部");
  EXPECT_EQ(doc["sites"], Json::array());
  EXPECT_EQ(doc["questions"], Json::array());
  ASSERT_EQ(doc["entities"].size(), 2u);
  const Json& brand = doc["entities"][0];
  EXPECT_EQ(keys_of(brand), (std::vector<std::string>{"id", "p", "kind", "side", "name", "parent", "line", "aliases",
                                                       "active", "series", "url", "availability", "exclusions",
                                                       "brands", "lines"}));
  // Aliases stay the stored JSON text, while exclusions are parsed into an array, which is empty
  // for a brand that has none.
  EXPECT_EQ(brand["aliases"], "[]");
  EXPECT_EQ(brand["series"], "");
  EXPECT_EQ(brand["availability"], "在售");
  EXPECT_EQ(brand["exclusions"], Json::array());
  EXPECT_EQ(brand["brands"], Json::array());
  const Json& model = doc["entities"][1];
  EXPECT_EQ(model["exclusions"], Json::array({"M 系"}));
  EXPECT_EQ(model["series"], "S");
  // The model's brand and line are the parent and line it was created with.
  EXPECT_EQ(model["brands"], Json::array({own_}));
  EXPECT_EQ(model["lines"], Json::array({line_}));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(doc["lines"], (Json::array({Json{{"id", line_}, {"p", owner_}, {"name", "L1"}},
                                        Json{{"id", line2_}, {"p", owner_}, {"name", "L2"}}})));
}

TEST_F(Snapshot, MembersSeeTheOwnersCatalogueButTheirOwnQuestionsAndPages) {
  catalog::question_create(Json{{"p", member_}, {"items", {"分部的问题"}}, {"source", "其他"}});
  catalog::question_create(Json{{"p", owner_}, {"items", {"总部的问题"}}});
  write([&](db::Conn& c) {
    c.execute("UPDATE entity SET active=0 WHERE id=?", {model_});
    // The upsert sets the name whether or not creating the project already stored one.
    c.execute("INSERT INTO company_name VALUES(?,?) ON CONFLICT(owner) DO UPDATE SET name=excluded.name",
              {owner_, "集团"});
    return Json();
  });
  const Json doc = snap(member_);
  EXPECT_EQ(doc["company"], "集团");
  ASSERT_EQ(doc["entities"].size(), 1u);  // the inactive model is left out
  // Both lines belong to the owner, yet the member's snapshot lists them; the owner's question, by
  // contrast, is absent from the list checked next.
  EXPECT_EQ(doc["lines"].size(), 2u);
  ASSERT_EQ(doc["questions"].size(), 1u);
  EXPECT_EQ(doc["questions"][0]["body"], "分部的问题");
  EXPECT_EQ(doc["questions"][0]["source"], "其他");
}

TEST_F(Snapshot, CompanyFallsBackToOwnerName) {
  write([&](db::Conn& c) {
    // With no stored name the snapshot falls back to the project table. The member is asked for,
    // so 总部 rather than 分部 shows that the owner's row is read.
    c.execute("DELETE FROM company_name WHERE owner=?", {owner_});
    return Json();
  });
  EXPECT_EQ(snap(member_)["company"], "总部");
  EXPECT_EQ(error_of<ValueError>([&] { snap(123456); }), "记录不存在或不属于当前项目");
}

TEST_F(Snapshot, SitesAndPortfolio) {
  write([&](db::Conn& c) {
    // Inserts a site with only the address, type and lease value varying, and returns its row id
    // for the link tables.
    auto site = [&](const char* url, const char* type, std::int64_t busy) {
      return c
          .execute("INSERT INTO site(p,url,type,owner,target,period,due,busy) VALUES(?,?,?,'own',0,24,0,?)",
                   {owner_, url, type, busy})
          .lastrowid();
    };
    const auto page = site("https://a.example.com/", "page", 123456789);
    site("https://a.example.com/feed", "feed", 0);
    const auto free_page = site("https://b.example.com/", "page", 0);
    c.execute("INSERT INTO site_entity VALUES(?,?)", {page, model_});
    c.execute("INSERT INTO site_match_scope VALUES(?,?)", {page, "path"});
    // Added after the model, so its id is higher and it appears third in the entity list, at index
    // 2 below.
    const auto brand2 = c.execute("INSERT INTO entity(p,kind,side,name) VALUES(?,'brand','own','副牌')", {owner_})
                            .lastrowid();
    c.execute("INSERT INTO model_brand(model,brand) VALUES(?,?)", {model_, brand2});
    c.execute("INSERT INTO model_line(model,line) VALUES(?,?)", {model_, line2_});
    c.execute("INSERT INTO model_line(model,line) VALUES(?,?)", {model_, line_});  // main line: not twice
    c.execute("INSERT INTO brand_line(brand,line) VALUES(?,?)", {own_, line2_});
    const auto unit = c.execute("INSERT INTO org_unit(owner,name,parent) VALUES(?,?,NULL)", {owner_, "事业部"})
                          .lastrowid();
    c.execute("INSERT INTO unit_brand(unit,brand) VALUES(?,?)", {unit, brand2});
    c.execute("INSERT INTO unit_brand(unit,brand) VALUES(?,?)", {unit, own_});
    c.execute("INSERT INTO unit_line(unit,line) VALUES(?,?)", {unit, line_});
    (void)free_page;
    return Json();
  });
  const Json doc = snap(owner_);
  ASSERT_EQ(doc["sites"].size(), 2u);  // pages only
  // The stored lease value 123456789 comes out as plain 1.
  EXPECT_EQ(doc["sites"][0]["busy"], 1);
  EXPECT_EQ(doc["sites"][0]["entity"], model_);
  EXPECT_EQ(doc["sites"][0]["match_scope"], "path");
  EXPECT_EQ(doc["sites"][1]["busy"], 0);
  // The second page has no row in either link table; the left joins keep it with nulls instead of
  // dropping it.
  EXPECT_TRUE(doc["sites"][1]["entity"].is_null());
  EXPECT_TRUE(doc["sites"][1]["match_scope"].is_null());
  const Json all = db::db(false, [&](db::Conn& c) { return catalog::site_rows(c, owner_); });
  EXPECT_EQ(all.size(), 3u);

  const Json& model = doc["entities"][1];
  const std::int64_t brand2 = doc["entities"][2]["id"].get<std::int64_t>();
  EXPECT_EQ(model["brands"], Json::array({own_, brand2}));
  EXPECT_EQ(model["lines"], Json::array({line_, line2_}));
  EXPECT_EQ(doc["entities"][0]["lines"], Json::array({line2_}));
  ASSERT_EQ(doc["units"].size(), 1u);
  EXPECT_EQ(keys_of(doc["units"][0]), (std::vector<std::string>{"id", "name", "parent", "brands", "lines"}));
  EXPECT_EQ(doc["units"][0]["brands"], Json::array({own_, brand2}));
  EXPECT_EQ(doc["units"][0]["lines"], Json::array({line_}));
}

TEST_F(Snapshot, AttachSkipsEntitiesNotGivenAndResetsEarlierLists) {
  write([&](db::Conn& c) {
    c.execute("INSERT INTO brand_line(brand,line) VALUES(?,?)", {own_, line2_});
    return Json();
  });
  Json items = Json::array({Json{{"id", model_}, {"parent", own_}, {"line", 0}, {"brands", {9}}, {"lines", {9}}}});
  db::db(false, [&](db::Conn& c) { return portfolio::attach(c, owner_, items); });
  EXPECT_EQ(items[0]["brands"], Json::array({own_}));
  EXPECT_EQ(items[0]["lines"], Json::array());
}

TEST_F(Snapshot, CheckIds) {
  const auto other = project("别家");
  const auto foreign_line = catalog::line_create(Json{{"p", other}, {"name", "外"}})["id"].get<std::int64_t>();
  EXPECT_EQ(check(owner_, IdTable::line, Json::array()), Json::array());
  // Lines and entities are checked against the owner, so the member may name them; the repeat goes
  // and the given order stays.
  EXPECT_EQ(check(member_, IdTable::line, Json::array({line2_, line2_, line_})), Json::array({line2_, line_}));
  // An id is an integer: a digit text, a real or a truth value names nothing.
  for (const Json& loose : {Json(std::to_string(line_)), Json(1.0), Json(true)})
    EXPECT_EQ(error_of<ValueError>([&] { check(member_, IdTable::line, Json::array({loose})); }), "数字格式无效")
        << loose;
  EXPECT_EQ(check(member_, IdTable::entity, Json::array({model_})), Json::array({model_}));
  Json many = Json::array();
  // The limit counts entries before repeats are dropped: 300 copies of one id pass and return one,
  // while the 301st makes the same list fail.
  for (int i = 0; i < 300; ++i) many.push_back(line_);
  EXPECT_EQ(check(owner_, IdTable::line, many), Json::array({line_}));
  many.push_back(line_);
  struct Case {
    IdTable table;
    Json values;
    std::string message;
  };
  // One foreign or unknown id refuses the whole list, even next to a valid one. Zero is an integer
  // outside the range, so it gets a different message from a text.
  const Case cases[] = {
      {IdTable::line, many, "选项过多或格式无效"},
      {IdTable::line, nullptr, "选项过多或格式无效"},
      {IdTable::line, "1,2", "选项过多或格式无效"},
      {IdTable::line, Json{{"a", 1}}, "选项过多或格式无效"},
      {IdTable::line, 5, "选项过多或格式无效"},
      {IdTable::line, Json::array({0}), "数值应在 1 至 9007199254740991 之间"},
      {IdTable::line, Json::array({"x"}), "数字格式无效"},
      {IdTable::line, Json::array({foreign_line}), "选项不属于当前项目"},
      {IdTable::line, Json::array({line_, 424242}), "选项不属于当前项目"},
      // Questions belong to the project itself, not the group owner.
      {IdTable::question, Json::array({1}), "选项不属于当前项目"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<ValueError>([&] { check(member_, c.table, c.values); }), c.message) << c.values;
}

}  // namespace
}  // namespace tav::testing
