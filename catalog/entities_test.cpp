// Catalogue entities: creation with aliases, exclusion phrases and model
// profiles, and editing with its change history and own-brand renames.
#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"

namespace tav::testing {
namespace {

using catalog::entity_create;
using catalog::entity_edit;

// Checks entity creation and editing against a real catalogue database, reading the tables back
// with SQL instead of relying on the replies. SetUp builds a project with its own brand, one
// product line and a rival brand, and the tests start from those four ids. The helpers fill in the
// project when a request leaves it out, so a request shows just the fields under test. Refusals
// are compared by their exact text, followed by a check that rows or history stayed untouched.
// EntityEdits adds editing and the history table to the same starting data.
class Entities : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    p_ = project("P", "本牌");
    // Creating the project also creates its own brand, and at this point that brand is the
    // project's sole entity, so the lookup needs no further filter. It has to run before the rival
    // is added.
    own_ = value("SELECT id FROM entity WHERE p=?", {p_}).get<std::int64_t>();
    line_ = catalog::line_create(Json{{"p", p_}, {"name", "旗舰"}})["id"].get<std::int64_t>();
    // Has to follow the assignment of p_, because create() fills that id into a request without
    // "p".
    rival_ = create(Json{{"name", "对手"}, {"side", "rival"}});
  }
  // Takes the request by value so the default project can be added; an explicit "p" stays, which
  // the grouped-project test uses.
  std::int64_t create(Json req) {
    if (!req.contains("p")) req["p"] = p_;
    return entity_create(req)["id"].get<std::int64_t>();
  }
  std::string refuse(Json req) {
    if (!req.contains("p")) req["p"] = p_;
    return error_of<ValueError>([&] { entity_create(req); });
  }
  Json entity(std::int64_t id) { return rows("SELECT * FROM entity WHERE id=?", {id})[0]; }
  // Returns JSON null when there is no profile row, so a test can tell a missing profile from one
  // whose fields are empty.
  Json profile(std::int64_t id) {
    const Json r = rows("SELECT series,url,availability FROM entity_profile WHERE entity=?", {id});
    return r.empty() ? Json() : r[0];
  }
  std::int64_t p_ = 0, own_ = 0, line_ = 0, rival_ = 0;
};

TEST_F(Entities, AliasesAreCleaned) {
  // Six inputs become three: entries are trimmed, the blank one is dropped, and later exact
  // repeats are removed. Comparison respects case, so "ALPHA" survives beside "Alpha", and the
  // first occurrence sets the order.
  const auto id = create(Json{{"name", " 甲 "}, {"aliases", {"Alpha", "  Alpha ", "", "beta", "Alpha", "ALPHA"}}});
  EXPECT_EQ(entity(id)["name"], "甲");
  EXPECT_EQ(entity(id)["aliases"], R"(["Alpha","beta","ALPHA"])");
  // A request without "exclusions" writes no match rule row at all.
  EXPECT_TRUE(rows("SELECT * FROM entity_match_rule WHERE entity=?", {id}).empty());
  EXPECT_TRUE(profile(id).is_null());  // brands get no profile
}

TEST_F(Entities, ListLimits) {
  Json eighty_one = Json::array();
  // Gives 81 entries but only 80 distinct ones, because the last repeats "a0". This separates a
  // limit counted before duplicates are removed from one counted after.
  for (int i = 0; i < 81; ++i) eighty_one.push_back(i < 80 ? "a" + std::to_string(i) : "a0");
  // Aliases are counted as sent, so the repeated entry still breaks the limit.
  EXPECT_EQ(refuse(Json{{"name", "x"}, {"aliases", eighty_one}}), "别名最多 80 个");
  // Exclusions are counted after duplicates are removed, so the same list passes and stores 80
  // phrases.
  const auto id = create(Json{{"name", "x"}, {"exclusions", eighty_one}});
  EXPECT_EQ(db::read(value("SELECT phrases FROM entity_match_rule WHERE entity=?", {id})).size(), 80u);
  Json eighty_one_distinct = eighty_one;
  // Replacing the repeat at index 80 makes 81 distinct phrases, one over the limit.
  eighty_one_distinct[80] = "distinct";
  EXPECT_EQ(refuse(Json{{"name", "y"}, {"exclusions", eighty_one_distinct}}), "每个对象最多 80 个排除短语");
  // 75 + 1 + 75 = 151 characters around a single letter: the 150 limit applies before trimming,
  // otherwise this alias would pass.
  const std::string padded = std::string(75, ' ') + "a" + std::string(75, ' ');
  EXPECT_EQ(refuse(Json{{"name", "z"}, {"aliases", {padded}}}), "文本长度应在 150 字以内");
  // A comma-separated string, a list holding a number and an explicit null are all refused; null
  // does not count as an absent list.
  for (const Json& bad : {Json("a,b"), Json::array({"a", 1}), Json(nullptr)})
    EXPECT_EQ(refuse(Json{{"name", "z"}, {"aliases", bad}}), "别名须为文本列表") << bad;
  EXPECT_EQ(refuse(Json{{"name", "z"}, {"exclusions", "a"}}), "排除短语须为文本列表");
}

TEST_F(Entities, ExclusionRows) {
  const auto none = create(Json{{"name", "e1"}, {"exclusions", Json::array()}});
  EXPECT_TRUE(rows("SELECT * FROM entity_match_rule WHERE entity=?", {none}).empty());
  // The row depends on the list as sent: an empty list writes none, while a list with just a blank
  // phrase writes a row that holds an empty list after cleaning.
  const auto blank = create(Json{{"name", "e2"}, {"exclusions", {" "}}});
  EXPECT_EQ(value("SELECT phrases FROM entity_match_rule WHERE entity=?", {blank}), "[]");
}

TEST_F(Entities, ModelsTakeTheirBrandsSideAndGetAProfile) {
  // The request claims the own side under a rival parent; the parent's side wins.
  const auto m = create(Json{{"name", "X1"}, {"kind", "model"}, {"side", "own"}, {"parent", rival_}, {"line", line_}});
  EXPECT_EQ(entity(m)["side"], "rival");
  EXPECT_EQ(entity(m)["parent"], rival_);
  EXPECT_EQ(profile(m), (Json{{"series", ""}, {"url", ""}, {"availability", "在售"}}));
  // The stored profile is normalised: the series is trimmed, the host put in lower case and the
  // "#top" fragment cut.
  const auto m2 = create(Json{{"name", "X2"}, {"kind", "model"}, {"parent", own_}, {"line", line_},
                              {"availability", "停产"}, {"series", " S "}, {"url", "https://Shop.Example.com/x#top"}});
  EXPECT_EQ(profile(m2), (Json{{"series", "S"}, {"url", "https://shop.example.com/x"}, {"availability", "停产"}}));
  // Empty strings act like absent fields here: availability falls back to its default and the
  // address stays empty. A blank address of spaces is refused instead, as the refusal table shows.
  const auto m3 = create(Json{{"name", "X3"}, {"kind", "model"}, {"parent", own_}, {"line", line_},
                              {"availability", ""}, {"url", ""}});
  EXPECT_EQ(profile(m3), (Json{{"series", ""}, {"url", ""}, {"availability", "在售"}}));
  // A brand drops a parent and keeps a valid line.
  const auto b = create(Json{{"name", "子牌"}, {"parent", own_}, {"line", line_}});
  EXPECT_TRUE(entity(b)["parent"].is_null());
  EXPECT_EQ(entity(b)["line"], line_);
}

TEST_F(Entities, Refusals) {
  const auto other = project("别家");
  const auto foreign_brand = value("SELECT id FROM entity WHERE p=?", {other});
  const auto model = create(Json{{"name", "M"}, {"kind", "model"}, {"parent", own_}, {"line", line_}});
  const Json model_base{{"kind", "model"}, {"parent", own_}, {"line", line_}};
  // Lays the extra fields over a valid model request, so each case breaks one thing; a field in
  // both, such as "parent", takes the extra value.
  const auto with = [&](Json extra) {
    Json r = model_base;
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
  };
  struct Case {
    Json request;
    std::string message;
  };
  const Case cases[] = {
      {Json{{"name", "  "}}, "请填写必填内容"},
      {Json{{"name", std::string(151, 'n')}}, "文本长度应在 150 字以内"},
      {Json{{"name", "n"}, {"kind", "rival"}}, "无效的对象类型"},
      {Json{{"name", "n"}, {"kind", nullptr}}, "无效的对象类型"},
      {Json{{"name", "n"}, {"side", "ours"}}, "无效的对象类型"},
      {Json{{"name", "n"}, {"line", 99999}}, "选项不属于当前项目"},
      {Json{{"name", "n"}, {"kind", "model"}, {"line", line_}}, "请为型号选择品牌与产品线"},
      {Json{{"name", "n"}, {"kind", "model"}, {"line", line_}, {"parent", 0}}, "请为型号选择品牌与产品线"},
      {Json{{"name", "n"}, {"kind", "model"}, {"parent", own_}}, "请为型号选择品牌与产品线"},
      {with(Json{{"name", "n"}, {"parent", model}}), "记录不存在或不属于当前项目"},
      {with(Json{{"name", "n"}, {"parent", foreign_brand}}), "记录不存在或不属于当前项目"},
      {with(Json{{"name", "n"}, {"availability", "在售 "}}), "型号状态无效"},
      {with(Json{{"name", "n"}, {"url", "   "}}), "请填写必填内容"},
      {with(Json{{"name", "n"}, {"url", "ftp://example.com/"}}), "请输入公开的 HTTP 或 HTTPS 网页地址"},
      {with(Json{{"name", "n"}, {"url", "http://intranet/"}}), "监控地址须指向公开网页"},
      {with(Json{{"name", "n"}, {"series", std::string(161, 's')}}), "文本长度应在 160 字以内"},
  };
  // Counted after the setup above has added its own entities, so any difference later comes from a
  // refused request.
  const Json before = value("SELECT count(*) FROM entity");
  for (const auto& c : cases) EXPECT_EQ(refuse(c.request), c.message) << c.request;
  EXPECT_EQ(value("SELECT count(*) FROM entity"), before);  // nothing half-made stays
  // Calls entity_create directly because refuse() would fill in the missing "p".
  EXPECT_EQ(error_of<KeyError>([&] { entity_create(Json{{"name", "n"}}); }), "'p'");
  EXPECT_EQ(refuse(Json{{"p", demo()}, {"name", "n"}}), "演示项目为只读，请创建自己的监控项目");
}

TEST_F(Entities, IdentityCollisions) {
  // Identity includes name, kind and side: repeating all three collides with the rival from SetUp,
  // while changing the kind or the side, as the next two calls do, makes a new entity.
  EXPECT_THROW(create(Json{{"name", "对手"}, {"side", "rival"}}), db::IntegrityError);
  EXPECT_NO_THROW(create(Json{{"name", "对手"}, {"kind", "model"}, {"parent", rival_}, {"line", line_}}));
  EXPECT_NO_THROW(create(Json{{"name", "对手"}}));  // own side is another identity
}

TEST_F(Entities, GroupedProjectsWriteToTheOwnersCatalogue) {
  const auto member = catalog::project_create(Json{{"name", "分部"}, {"directory", p_}})["id"];
  // The request names the member project, yet the line of the directory owner is accepted and the
  // new entity is stored under the owner.
  const auto id = create(Json{{"p", member}, {"name", "新对手"}, {"side", "rival"}, {"line", line_}});
  EXPECT_EQ(entity(id)["p"], p_);
}

// Adds an edit call with the default project and a view of the history table. Rows come in id
// order, so back() is the newest change.
class EntityEdits : public Entities {
 protected:
  Json edit(Json req) {
    if (!req.contains("p")) req["p"] = p_;
    return entity_edit(req);
  }
  Json history() { return rows("SELECT owner,entity,before,after FROM catalog_history ORDER BY id"); }
};

TEST_F(EntityEdits, NoChangeStillWritesHistory) {
  EXPECT_EQ(edit(Json{{"id", rival_}}), (Json{{"id", rival_}}));
  const Json h = history();
  // Exactly one row: the creations in SetUp leave no history, and an edit that changes nothing
  // still does.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["before"], h[0]["after"]);
  EXPECT_EQ(h[0]["owner"], p_);
  const Json rec = json::parse(h[0]["before"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : rec.items()) keys.push_back(k);
  // Pins the order of the keys in the record as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "p", "kind", "side", "name", "parent", "line", "aliases", "active",
                                            "series", "url", "availability", "exclusions"}));
  // The record keeps aliases as the stored JSON text but exclusions as a real list, hence the two
  // kinds of comparison. The series is null because a brand has no profile.
  EXPECT_EQ(rec["aliases"], "[]");
  EXPECT_EQ(rec["exclusions"], Json::array());
  EXPECT_TRUE(rec["series"].is_null());
}

TEST_F(EntityEdits, FieldsAbsentKeepTheirValues) {
  const auto m = create(Json{{"name", "M"}, {"kind", "model"}, {"parent", own_}, {"line", line_}, {"aliases", {"m1"}},
                             {"exclusions", {"M 键"}}, {"url", "https://a.example.com/m"}, {"series", "S"}});
  // An empty name counts as not given and keeps "M"; a name of spaces is refused instead.
  edit(Json{{"id", m}, {"name", ""}, {"availability", "待确认"}});
  EXPECT_EQ(entity(m)["name"], "M");
  EXPECT_EQ(entity(m)["aliases"], R"(["m1"])");
  EXPECT_EQ(entity(m)["line"], line_);
  EXPECT_EQ(value("SELECT phrases FROM entity_match_rule WHERE entity=?", {m}), R"(["M 键"])");
  EXPECT_EQ(profile(m), (Json{{"series", "S"}, {"url", "https://a.example.com/m"}, {"availability", "待确认"}}));
  // Here empty values do act: availability returns to its default, while the address and both
  // lists are cleared. The match rule row remains with an empty list, and the series, which is not
  // sent, stays.
  edit(Json{{"id", m}, {"availability", ""}, {"url", ""}, {"exclusions", Json::array()}, {"aliases", Json::array()}});
  EXPECT_EQ(profile(m), (Json{{"series", "S"}, {"url", ""}, {"availability", "在售"}}));
  EXPECT_EQ(value("SELECT phrases FROM entity_match_rule WHERE entity=?", {m}), "[]");
  EXPECT_EQ(entity(m)["aliases"], "[]");
}

TEST_F(EntityEdits, LineRules) {
  const auto b = create(Json{{"name", "有线牌"}, {"line", line_}, {"side", "rival"}});
  edit(Json{{"id", b}});
  EXPECT_EQ(entity(b)["line"], line_);
  // An explicit null removes a brand's line, whereas leaving the field out keeps it. A model must
  // keep a line, so the same null is refused below.
  edit(Json{{"id", b}, {"line", nullptr}});
  EXPECT_TRUE(entity(b)["line"].is_null());
  const auto m = create(Json{{"name", "M"}, {"kind", "model"}, {"parent", own_}, {"line", line_}});
  EXPECT_EQ(error_of<ValueError>([&] { edit(Json{{"id", m}, {"line", nullptr}}); }), "型号需要产品线");
  EXPECT_EQ(error_of<ValueError>([&] { edit(Json{{"id", m}, {"line", 99999}}); }), "选项不属于当前项目");
}

TEST_F(EntityEdits, ModelWithoutProfileGainsOne) {
  // Inserted with plain SQL because entity_create would write a profile along with the model.
  const auto m = write([&](db::Conn& c) {
    return Json(c.execute("INSERT INTO entity(p,kind,side,name,parent,line) VALUES(?,'model','own','老型号',?,?)",
                          {p_, own_, line_})
                    .lastrowid());
  });
  edit(Json{{"id", m}, {"series", "S9"}});
  const Json h = history().back();
  const Json before = json::parse(h["before"].get<std::string>());
  const Json after = json::parse(h["after"].get<std::string>());
  // The earlier state reports the missing profile as nulls; the edit then creates one, with the
  // default availability beside the series sent.
  EXPECT_TRUE(before["series"].is_null() && before["url"].is_null() && before["availability"].is_null());
  EXPECT_EQ(after["series"], "S9");
  EXPECT_EQ(after["availability"], "在售");
}

TEST_F(EntityEdits, OwnBrandRenameReachesTheGroup) {
  const auto same = catalog::project_create(Json{{"name", "分部"}, {"directory", p_}})["id"];
  const auto renamed = catalog::project_create(Json{{"name", "分部2"}, {"directory", p_}})["id"];
  write([&](db::Conn& c) {
    // Gives one member a different brand text, so that a rename can be seen to skip members that
    // no longer carry the old name.
    c.execute("UPDATE project SET brand='另一个' WHERE id=?", {renamed});
    return Json();
  });
  // Has the same brand text but lies outside the group, so a match on text alone would wrongly
  // change it.
  const auto outsider = project("别家", "本牌");
  // Sent through a member project, yet the rename also reaches the directory owner.
  edit(Json{{"p", same}, {"id", own_}, {"name", "新本牌"}});
  EXPECT_EQ(value("SELECT brand FROM project WHERE id=?", {p_}), "新本牌");
  EXPECT_EQ(value("SELECT brand FROM project WHERE id=?", {same}), "新本牌");
  EXPECT_EQ(value("SELECT brand FROM project WHERE id=?", {renamed}), "另一个");
  EXPECT_EQ(value("SELECT brand FROM project WHERE id=?", {outsider}), "本牌");
  const Json h = history().back();
  EXPECT_EQ(json::parse(h["before"].get<std::string>())["name"], "本牌");
  EXPECT_EQ(json::parse(h["after"].get<std::string>())["name"], "新本牌");
  // Renaming a rival brand changes no project.
  edit(Json{{"id", rival_}, {"name", "新本牌"}});
  // Still two, the owner and the member that followed it, although the rival now bears the same
  // name.
  EXPECT_EQ(value("SELECT count(*) FROM project WHERE brand='新本牌'"), 2);
}

TEST_F(EntityEdits, Refusals) {
  const auto other = project("别家");
  const auto foreign = value("SELECT id FROM entity WHERE p=?", {other});
  const auto sibling = create(Json{{"name", "兄弟"}, {"side", "rival"}});
  struct Case {
    Json request;
    std::string message;
  };
  // The demo case names an entity of another project and still gets the read-only message, so that
  // check comes before the entity lookup.
  const Case cases[] = {
      {Json{{"id", foreign}}, "记录不存在或不属于当前项目"},
      {Json{{"id", 99999}}, "记录不存在或不属于当前项目"},
      {Json{{"id", rival_}, {"name", "   "}}, "请填写必填内容"},
      {Json{{"id", rival_}, {"aliases", nullptr}}, "别名须为文本列表"},
      {Json{{"id", rival_}, {"exclusions", nullptr}}, "排除短语须为文本列表"},
      {Json{{"p", demo()}, {"id", rival_}}, "演示项目为只读，请创建自己的监控项目"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<ValueError>([&] { edit(c.request); }), c.message) << c.request;
  EXPECT_EQ(error_of<KeyError>([&] { edit(Json::object()); }), "'id'");
  EXPECT_THROW(edit(Json{{"id", sibling}, {"name", "对手"}}), db::IntegrityError);
  // Neither the refusals nor the rename that hit the uniqueness rule left a history row behind.
  EXPECT_TRUE(history().empty());
}

}  // namespace
}  // namespace tav::testing
