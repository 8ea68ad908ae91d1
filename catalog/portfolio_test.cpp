// The "portfolio" action against a real database: units and their tree,
// brand and line sets of units, brands and models, the order of refusals and
// that a refused request changes nothing; attach called twice and on records
// with no spare room.
#include "catalog/catalog.h"
#include "catalog/portfolio.h"
#include "catalog/testing/fixture.h"

namespace tav::testing {
namespace {

using portfolio::save;

// Each test starts from one project with two active own brands, two rival brands, an own and a
// rival model on the first line, and one inactive brand. Tests reach save through call, unit and
// refuse, which fill in the project, and then read the tables directly.
class Portfolio : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    p_ = project("P", "本牌");
    // The main brand comes into being with the project. Its id is read before other entities are
    // added, while it is still the project's only one.
    brand_ = value("SELECT id FROM entity WHERE p=?", {p_}).get<std::int64_t>();
    line_ = catalog::line_create(Json{{"p", p_}, {"name", "L1"}})["id"].get<std::int64_t>();
    line2_ = catalog::line_create(Json{{"p", p_}, {"name", "L2"}})["id"].get<std::int64_t>();
    brand2_ = entity(Json{{"name", "副牌"}});
    rival_ = entity(Json{{"name", "对手"}, {"side", "rival"}});
    rival2_ = entity(Json{{"name", "对手二"}, {"side", "rival"}});
    model_ = entity(Json{{"name", "M1"}, {"kind", "model"}, {"parent", brand_}, {"line", line_}});
    rival_model_ = entity(Json{{"name", "RM"}, {"kind", "model"}, {"parent", rival_}, {"line", line_}});
    // Created like any other brand and then switched off by SQL, so that being inactive is the one
    // reason to refuse it.
    inactive_ = entity(Json{{"name", "旧牌"}});
    write([&](db::Conn& c) {
      c.execute("UPDATE entity SET active=0 WHERE id=?", {inactive_});
      return Json();
    });
  }
  // Takes the request by value, so the project id is added to a copy.
  std::int64_t entity(Json d) {
    d["p"] = p_;
    return catalog::entity_create(d)["id"].get<std::int64_t>();
  }
  // Zero stands for the fixture's own project; it is free for that because valid ids start at 1.
  Json call(Json d, std::int64_t p = 0) {
    d["p"] = p ? p : p_;
    return save(d);
  }
  std::int64_t unit(Json d, std::int64_t p = 0) {
    d["kind"] = "unit";
    return call(d, p)["id"].get<std::int64_t>();
  }
  // Gives the message of the ValueError. If the request is accepted, the text is a marker such as
  // "<no error>", which equals none of the expected messages, so the comparison fails.
  std::string refuse(Json d, std::int64_t p = 0) {
    return error_of<ValueError>([&] { call(d, p); });
  }
  // Takes the first row without a check, so the unit must exist.
  Json unit_row(std::int64_t id) { return rows("SELECT owner,parent,name FROM org_unit WHERE id=?", {id})[0]; }
  // The query must select a single column, as only the first value of each row is kept. Ordering
  // by rowid shows the ids in the order in which save inserted them, so tests can check order as
  // well as content.
  Json linked(const char* sql, std::int64_t id) {
    Json out = Json::array();
    for (const Json& r : rows(sql, {id})) out.push_back(r.front());
    return out;
  }
  Json unit_brands(std::int64_t u) { return linked("SELECT brand FROM unit_brand WHERE unit=? ORDER BY rowid", u); }
  Json unit_lines(std::int64_t u) { return linked("SELECT line FROM unit_line WHERE unit=? ORDER BY rowid", u); }
  Json model_brands(std::int64_t m) { return linked("SELECT brand FROM model_brand WHERE model=? ORDER BY rowid", m); }
  Json model_lines(std::int64_t m) { return linked("SELECT line FROM model_line WHERE model=? ORDER BY rowid", m); }

  std::int64_t p_ = 0, brand_ = 0, brand2_ = 0, line_ = 0, line2_ = 0, rival_ = 0, rival2_ = 0, model_ = 0,
               rival_model_ = 0, inactive_ = 0;
};

TEST_F(Portfolio, UnitsAreCreatedRenamedMovedAndMadeTopLevel) {
  const auto a = unit(Json{{"name", "  事业部 "}});
  // The blanks around the name are gone, and a unit created without a parent is a top-level one.
  EXPECT_EQ(unit_row(a), (Json{{"owner", p_}, {"parent", nullptr}, {"name", "事业部"}}));
  const auto b = unit(Json{{"name", "一部"}, {"parent", a}});
  EXPECT_EQ(unit_row(b)["parent"], a);
  // With an id the same action edits, and it returns that id instead of a new one.
  EXPECT_EQ(unit(Json{{"id", a}, {"name", "总部"}}), a);
  EXPECT_EQ(unit_row(a)["name"], "总部");
  // A parent that names nothing makes a top-level unit, also for a unit
  // that had one.
  for (const Json& top : {Json(0), Json(""), Json(nullptr)}) {
    // Puts the parent back in every round; otherwise the later rounds would start from a unit that
    // is already top-level and prove nothing.
    unit(Json{{"id", b}, {"name", "一部"}, {"parent", a}});
    EXPECT_EQ(unit(Json{{"id", b}, {"name", "一部"}, {"parent", top}}), b);
    EXPECT_TRUE(unit_row(b)["parent"].is_null()) << top;
  }
  // Ids are integers: false, reals and digit texts name no unit.
  unit(Json{{"id", b}, {"name", "一部"}, {"parent", a}});
  // Unlike 0, the empty text and null, false does not mean "no parent". The digit text is refused
  // although it spells the id of an existing unit.
  for (const Json& loose : {Json(false), Json(1.0), Json(std::to_string(a))}) {
    EXPECT_EQ(refuse(Json{{"kind", "unit"}, {"id", b}, {"name", "一部"}, {"parent", loose}}), "数字格式无效") << loose;
  }
  EXPECT_EQ(refuse(Json{{"kind", "unit"}, {"id", std::to_string(b)}, {"name", "一部"}}), "数字格式无效");
  // None of the refused requests moved the unit.
  EXPECT_EQ(unit_row(b)["parent"], a);
}

TEST_F(Portfolio, CyclesAndForeignParentsAreRefused) {
  const auto a = unit(Json{{"name", "A"}});
  const auto b = unit(Json{{"name", "B"}, {"parent", a}});
  const auto c = unit(Json{{"name", "C"}, {"parent", b}});
  const auto sibling = unit(Json{{"name", "S"}, {"parent", a}});
  const auto other_project = project("别家", "别牌");
  // This unit exists but has another owner. Lookups filter by owner, so it must be reported
  // exactly like an id that was never given out.
  const auto foreign = unit(Json{{"name", "外"}}, other_project);
  // A cycle planted in the data (no request can make one) ends the walk.
  const Json planted = write([&](db::Conn& conn) {
    // The rows go in one by one because each needs the other's id: X first, then Y below X, and
    // last X is moved below Y.
    const auto x = conn.execute("INSERT INTO org_unit(owner,name) VALUES(?,'X')", {p_}).lastrowid();
    const auto y = conn.execute("INSERT INTO org_unit(owner,parent,name) VALUES(?,?,'Y')", {p_, x}).lastrowid();
    conn.execute("UPDATE org_unit SET parent=? WHERE id=?", {y, x});
    return Json::array({x, y});
  });
  // Moving A below C walks C, B, A and stops at the unit being saved. Below the planted pair that
  // unit never turns up: from X the walk goes to Y and back to X, and the repeated id ends it.
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {Json{{"id", a}, {"name", "A"}, {"parent", a}}, portfolio::CYCLE},
      {Json{{"id", a}, {"name", "A"}, {"parent", b}}, portfolio::CYCLE},
      {Json{{"id", a}, {"name", "A"}, {"parent", c}}, portfolio::CYCLE},
      {Json{{"name", "新"}, {"parent", planted[0]}}, portfolio::CYCLE},
      {Json{{"id", c}, {"name", "C"}, {"parent", planted[1]}}, portfolio::CYCLE},
      {Json{{"name", "新"}, {"parent", foreign}}, db::MISSING},
      {Json{{"name", "新"}, {"parent", 424242}}, db::MISSING},
      {Json{{"id", foreign}, {"name", "新"}}, db::MISSING},
      {Json{{"id", 424242}, {"name", "新"}}, db::MISSING},
      {Json{{"id", 424242}, {"name", "新"}, {"parent", "x"}}, db::MISSING},  // existence before the parent
      // true would address unit 1; other non-numbers fail the conversion.
      {Json{{"name", "新"}, {"parent", true}}, "数字格式无效"},
      {Json{{"id", true}, {"name", "A"}}, "数字格式无效"},
      {Json{{"id", a}, {"name", "A"}, {"parent", "x"}}, "数字格式无效"},
      {Json{{"id", a}, {"name", "A"}, {"parent", Json::array({b})}}, "数字格式无效"},
      {Json{{"id", a}, {"name", "A"}, {"parent", -1}}, "数值应在 1 至 9007199254740991 之间"},
      {Json{{"id", a}, {"name", ""}}, "请填写必填内容"},
      {Json{{"id", a}, {"name", std::string(151, 'n')}}, "文本长度应在 150 字以内"},
      {Json{{"id", a}, {"name", 5}}, "文本长度应在 150 字以内"},
  };
  for (const auto& k : cases) {
    Json r = k.request;
    r["kind"] = "unit";
    EXPECT_EQ(refuse(r), k.error) << r;
  }
  // A is still on top and C still below B, so the refusals left the tree alone.
  EXPECT_EQ(unit_row(a)["parent"], nullptr);
  EXPECT_EQ(unit_row(c)["parent"], b);
  // Below a sibling is fine; so is a name of 150 characters.
  unit(Json{{"id", b}, {"name", std::string(150, 'n')}, {"parent", sibling}});
  // The walk from the sibling goes to A and ends there without meeting B, so the move is allowed.
  EXPECT_EQ(unit_row(b)["parent"], sibling);
}

TEST_F(Portfolio, NameClashIsAConflictThatChangesNothing) {
  const auto a = unit(Json{{"name", "甲"}});
  // Gets a parent, a brand and a line, so that a partial write by the refused rename would show in
  // any of them.
  const auto b = unit(Json{{"name", "乙"}, {"parent", a}, {"brands", {brand_}}, {"lines", {line_}}});
  // The name equals that of the first unit only once its leading blank is trimmed. The lists
  // differ from the stored ones to show whether they were written in spite of the conflict.
  const std::string conflict = error_of<db::IntegrityError>(
      [&] { call(Json{{"kind", "unit"}, {"id", b}, {"name", " 甲"}, {"brands", Json::array()}, {"lines", {line2_}}}); });
  // Two checks on the marker texts: an error must have come, and it must not be of another type.
  EXPECT_NE(conflict, "<no error>");
  EXPECT_EQ(conflict.rfind("<other", 0), std::string::npos) << conflict;
  EXPECT_EQ(unit_row(b), (Json{{"owner", p_}, {"parent", a}, {"name", "乙"}}));
  EXPECT_EQ(unit_brands(b), Json::array({brand_}));
  EXPECT_EQ(unit_lines(b), Json::array({line_}));
  // Creating a unit under a taken name conflicts just as renaming one does.
  EXPECT_NE(error_of<db::IntegrityError>([&] { unit(Json{{"name", "甲"}}); }), "<no error>");
  // Another owner may use the name.
  EXPECT_GT(unit(Json{{"name", "甲"}}, project("别家", "别牌")), 0);
}

TEST_F(Portfolio, UnitListsAreCheckedAndReplacedWhole) {
  const auto other = project("别家", "别牌");
  const auto foreign_line = catalog::line_create(Json{{"p", other}, {"name", "外"}})["id"].get<std::int64_t>();
  // Both lists repeat their first id. It is stored once, at its first place, so the brands 2, 1, 2
  // end up as 2, 1.
  const auto u = unit(Json{{"name", "U"},
                           {"brands", {brand2_, brand_, brand2_}},
                           {"lines", {line2_, line_, line2_}}});
  EXPECT_EQ(unit_brands(u), Json::array({brand2_, brand_}));
  EXPECT_EQ(unit_lines(u), Json::array({line2_, line_}));
  // Each case spoils one list and leaves the other empty, so the message can come from only one of
  // them. A list given as null is refused, although leaving the key out is allowed. One wrong
  // member, such as the model next to a valid brand, refuses the whole list.
  struct Case {
    Json brands, lines;
    std::string error;
  } cases[] = {
      {nullptr, Json::array(), "选项过多或格式无效"},
      {Json::array(), "1", "选项过多或格式无效"},
      {Json::array({rival_}), Json::array(), portfolio::WRONG_MEMBER},
      {Json::array({inactive_}), Json::array(), portfolio::WRONG_MEMBER},
      {Json::array({brand_, model_}), Json::array(), portfolio::WRONG_MEMBER},
      {Json::array({"b"}), Json::array(), "数字格式无效"},
      {Json::array({std::to_string(brand_)}), Json::array(), "数字格式无效"},
      {Json::array({true}), Json::array(), "数字格式无效"},
      {Json::array({0}), Json::array(), "数值应在 1 至 9007199254740991 之间"},
      {Json::array(), Json::array({foreign_line}), "选项不属于当前项目"},
      {Json::array({value("SELECT id FROM entity WHERE p=?", {other})}), Json::array(), "选项不属于当前项目"},
  };
  // The request carries a new name as well, so the checks after the loop can tell whether the row
  // was updated before the lists were validated.
  for (const auto& k : cases)
    EXPECT_EQ(refuse(Json{{"kind", "unit"}, {"id", u}, {"name", "新名"}, {"brands", k.brands}, {"lines", k.lines}}),
              k.error)
        << k.brands << k.lines;
  EXPECT_EQ(unit_row(u)["name"], "U");
  EXPECT_EQ(unit_brands(u), Json::array({brand2_, brand_}));
  // Absent lists empty both sets.
  unit(Json{{"id", u}, {"name", "U"}});
  EXPECT_EQ(unit_brands(u), Json::array());
  EXPECT_EQ(unit_lines(u), Json::array());
}

TEST_F(Portfolio, MemberProjectsShareTheOwnersUnits) {
  // The new project uses the catalogue of the fixture's project and has no units of its own.
  const auto member = catalog::project_create(Json{{"name", "分部"}, {"directory", p_}})["id"].get<std::int64_t>();
  const auto u = unit(Json{{"name", "U"}, {"brands", {brand_}}, {"lines", {line_}}}, member);
  // Saved through the member project, the unit is still stored under the directory's owner, which
  // is why the brand and line of that owner are accepted.
  EXPECT_EQ(unit_row(u)["owner"], p_);
  EXPECT_EQ(unit(Json{{"id", u}, {"name", "U2"}}), u);  // edited through the owner
  // Reads through the member project again: its snapshot has to show the unit with the name given
  // through the owner.
  const Json snap = db::db(false, [&](db::Conn& c) { return catalog::snapshot(c, member); });
  ASSERT_EQ(snap["units"].size(), 1u);
  EXPECT_EQ(snap["units"][0]["name"], "U2");
}

TEST_F(Portfolio, BrandAndModelSets) {
  // A brand save touches brand_line only; "brands" is ignored.
  EXPECT_EQ(call(Json{{"kind", "brand"}, {"id", brand_}, {"lines", {line2_, line_}}, {"brands", {rival_}}}),
            (Json{{"id", brand_}}));
  // Rows follow the order of the request, not the order of the ids.
  EXPECT_EQ(linked("SELECT line FROM brand_line WHERE brand=? ORDER BY rowid", brand_), Json::array({line2_, line_}));
  // A model keeps its main brand and line in its row, not in the link tables.
  EXPECT_EQ(call(Json{{"kind", "model"}, {"id", model_}, {"brands", {brand2_, brand_}}, {"lines", {line_, line2_}}}),
            (Json{{"id", model_}}));
  // The request names both brands, but the main one is taken out before storing, so only the
  // second gets a row. The lines work the same way.
  EXPECT_EQ(model_brands(model_), Json::array({brand2_}));
  EXPECT_EQ(model_lines(model_), Json::array({line2_}));
  // A refused brand list keeps the earlier line rows too.
  EXPECT_EQ(refuse(Json{{"kind", "model"}, {"id", model_}, {"brands", {brand_, rival_}}, {"lines", {line_}}}),
            portfolio::WRONG_MEMBER);
  // The refused request listed the main line only. Had the lines been written before the brands
  // were checked, this table would now be empty.
  EXPECT_EQ(model_lines(model_), Json::array({line2_}));
  // A model's lists must contain its main brand and line, and absent lists count as empty, so
  // leaving both out is refused too. An unknown id is reported as missing even with an unusable
  // kind, because the entity is looked up before its kind is judged.
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {Json{{"kind", "model"}, {"id", model_}, {"brands", {brand2_}}, {"lines", {line_}}}, portfolio::KEEP_MAIN},
      {Json{{"kind", "model"}, {"id", model_}, {"brands", {brand_}}, {"lines", {line2_}}}, portfolio::KEEP_MAIN},
      {Json{{"kind", "model"}, {"id", model_}}, portfolio::KEEP_MAIN},
      {Json{{"kind", "model"}, {"id", rival_model_}, {"brands", {rival_, brand_}}, {"lines", {line_}}},
       portfolio::WRONG_MEMBER},
      {Json{{"kind", "brand"}, {"id", model_}}, portfolio::WRONG_KIND},
      {Json{{"kind", "model"}, {"id", brand_}}, portfolio::WRONG_KIND},
      {Json{{"kind", "line"}, {"id", brand_}}, portfolio::WRONG_KIND},
      {Json{{"id", brand_}}, portfolio::WRONG_KIND},
      {Json{{"kind", "line"}, {"id", 424242}}, db::MISSING},
      {Json{{"kind", "brand"}, {"id", inactive_}}, db::MISSING},
      {Json{{"kind", "brand"}, {"id", true}}, "数字格式无效"},
      {Json{{"kind", "brand"}, {"id", brand_}, {"lines", {424242}}}, "选项不属于当前项目"},
  };
  for (const auto& k : cases) EXPECT_EQ(refuse(k.request), k.error) << k.request;
  // The brand set saved at the start has survived all the refusals.
  EXPECT_EQ(model_brands(model_), Json::array({brand2_}));
  // A rival model takes rival brands.
  call(Json{{"kind", "model"}, {"id", rival_model_}, {"brands", {rival2_, rival_}}, {"lines", {line_}}});
  // The main rival brand stays in the model's row, and only the additional one gets a link.
  EXPECT_EQ(model_brands(rival_model_), Json::array({rival2_}));
  // The id is required for brands and models, whereas a unit without one is created.
  EXPECT_EQ(error_of<KeyError>([&] { call(Json{{"kind", "brand"}}); }), "'id'");
}

TEST_F(Portfolio, ProjectChecksComeFirst) {
  // Taken before the refused calls, to be compared with the whole table at the end.
  const Json units = rows("SELECT * FROM org_unit ORDER BY id");
  EXPECT_EQ(error_of<KeyError>([&] { save(Json{{"kind", "unit"}, {"name", "U"}}); }), "'p'");
  EXPECT_EQ(refuse(Json{{"kind", "unit"}, {"name", "U"}}, 424242), db::MISSING);
  // The empty name would be refused as well. Getting the read-only message shows that the project
  // is checked before the request's fields.
  EXPECT_EQ(refuse(Json{{"kind", "unit"}, {"name", ""}}, demo()), "演示项目为只读，请创建自己的监控项目");
  EXPECT_EQ(rows("SELECT * FROM org_unit ORDER BY id"), units);
}

TEST_F(Portfolio, AttachTwiceGivesTheSameRecords) {
  // Gives the model a second brand and line, the second brand a line and a unit, so attach has
  // link rows to read and not just main values.
  call(Json{{"kind", "model"}, {"id", model_}, {"brands", {brand_, brand2_}}, {"lines", {line_, line2_}}});
  call(Json{{"kind", "brand"}, {"id", brand2_}, {"lines", {line2_}}});
  unit(Json{{"name", "U"}, {"brands", {brand2_}}});
  Json items = db::db(false, [&](db::Conn& c) { return catalog::entities(c, p_); });
  // attach fills the records in place and also returns a value of its own. Both are kept for the
  // comparison.
  const Json first = db::db(false, [&](db::Conn& c) { return portfolio::attach(c, p_, items); });
  const Json once = items;
  // Runs on records that already carry the lists; appending to them instead of setting them afresh
  // would double the entries.
  const Json second = db::db(false, [&](db::Conn& c) { return portfolio::attach(c, p_, items); });
  EXPECT_EQ(items, once);
  EXPECT_EQ(first, second);
  for (const Json& e : items)
    if (e["id"] == model_) {
      // The main brand comes first and the linked one after it, although the link table holds only
      // the second.
      EXPECT_EQ(e["brands"], Json::array({brand_, brand2_}));
      EXPECT_EQ(e["lines"], Json::array({line_, line2_}));
    }
}

// Records whose members fill their storage exactly, as rows read from the
// database do: the lists are added after reading `parent` and `line`, and
// adding a member moves the others.
TEST_F(Portfolio, AttachKeepsParentAndLineOfFullRecords) {
  // The members are kept as pairs in a vector because their order matters here.
  struct Case {
    std::vector<std::pair<const char*, Json>> members;
    Json brands, lines;
  };
  // No link rows are saved in this test, so the lists can come only from the record's own parent
  // and line. The order of these two varies, and a null parent or a line of 0 must give an empty
  // list, not one holding that value.
  const Case cases[] = {
      {{{"id", model_}, {"parent", brand_}, {"line", line_}}, {brand_}, {line_}},
      {{{"id", model_}, {"kind", "model"}, {"parent", brand_}, {"line", line_}}, {brand_}, {line_}},
      {{{"id", model_}, {"line", line_}, {"parent", brand_}}, {brand_}, {line_}},
      {{{"id", brand2_}, {"parent", nullptr}, {"line", line2_}}, Json::array(), {line2_}},
      {{{"id", brand2_}, {"line", 0}}, Json::array(), Json::array()},
  };
  for (const Case& k : cases) {
    // Sized to the number of members, which leaves no room for the two lists that attach adds.
    Json record = json::record(k.members.size());
    for (const auto& [key, value] : k.members) json::put(record, key, value);
    Json items = Json::array({record});
    db::db(false, [&](db::Conn& c) { return portfolio::attach(c, p_, items); });
    // The array holds a copy, so the message on failure prints the record as it was before attach.
    EXPECT_EQ(items[0]["brands"], k.brands) << record;
    EXPECT_EQ(items[0]["lines"], k.lines) << record;
  }
}

}  // namespace
}  // namespace tav::testing
