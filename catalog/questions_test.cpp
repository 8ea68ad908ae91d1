// The question library: merging by question key, the batch and item checks,
// type synonyms, line and target checks, and metadata stored with a batch.
#include "analysis/analysis.h"
#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"

namespace tav::testing {
namespace {

using catalog::question_create;

// Runs question_create against a fresh database and reads the result back with SQL. SetUp creates
// the project first because both lines are made under its id, and ask puts that id on each request
// it forwards. Refusals are compared by exception type and exact message, and where a refusal must
// leave no trace the tables are read again.
class Questions : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    p_ = project();
    line_a_ = catalog::line_create(Json{{"p", p_}, {"name", "A"}})["id"].get<std::int64_t>();
    line_b_ = catalog::line_create(Json{{"p", p_}, {"name", "B"}})["id"].get<std::int64_t>();
  }
  // Takes the request by value, so setting the project leaves the caller's object alone. It
  // replaces a project already named, so tests about the project itself call question_create
  // directly.
  Json ask(Json req) {
    req["p"] = p_;
    return question_create(req);
  }
  std::int64_t p_ = 0, line_a_ = 0, line_b_ = 0;
};

TEST_F(Questions, NewQuestionsAreStoredWithTheirKey) {
  // Line B was created after line A and is named first and last here. The expected [B, A]
  // therefore shows that a new row drops the repeat yet keeps the request's order.
  const Json ids = ask(Json{{"items", {"  哪款手机拍照好？ ", "Best phone?"}}, {"lines", {line_b_, line_a_, line_b_}}})["ids"];
  ASSERT_EQ(ids.size(), 2u);
  const Json q = rows("SELECT * FROM question WHERE id=?", {ids[0]})[0];
  EXPECT_EQ(q["body"], "哪款手机拍照好？");
  EXPECT_EQ(q["norm"], analysis::qnorm("哪款手机拍照好？"));
  EXPECT_EQ(q["lines"], "[" + std::to_string(line_b_) + "," + std::to_string(line_a_) + "]");
  EXPECT_EQ(q["targets"], "[]");
  EXPECT_EQ(q["tag"], "开放选型题");
}

TEST_F(Questions, RepeatedQuestionsMergeIntoTheStoredOne) {
  const auto first = ask(Json{{"items", {"哪款手机拍照好"}}, {"lines", {line_b_}}, {"tag", "品牌专项题"}})["ids"][0];
  // The middle item differs from the stored question only in punctuation, which the key ignores,
  // so it yields the stored id. The outer two are one new question: three items, two ids.
  const Json again = ask(Json{{"items", {"其他问题", "哪款手机，拍照好？", "其他问题"}},
                              {"lines", {line_a_}}, {"tag", "型号专项题"}})["ids"];
  ASSERT_EQ(again.size(), 2u);  // each id once, where its first item stands
  EXPECT_EQ(again[1], first);
  const Json q = rows("SELECT body,lines,tag FROM question WHERE id=?", {first})[0];
  EXPECT_EQ(q["body"], "哪款手机拍照好");
  EXPECT_EQ(q["tag"], "品牌专项题");
  // A merge joins the lines of both requests in ascending order, while the body and type above
  // stay those of the first request.
  EXPECT_EQ(q["lines"], db::dump(Json::array({std::min(line_a_, line_b_), std::max(line_a_, line_b_)})));
}

TEST_F(Questions, TypeSynonymsAndDefaults) {
  // The two synonyms use different texts, q1 and q2, because a repeated text would merge and keep
  // the type stored first.
  EXPECT_EQ(value("SELECT tag FROM question WHERE id=?", {ask(Json{{"items", {"q1"}}, {"tag", "品牌定向题"}})["ids"][0]}),
            "品牌专项题");
  EXPECT_EQ(value("SELECT tag FROM question WHERE id=?", {ask(Json{{"items", {"q2"}}, {"tag", "型号定向题"}})["ids"][0]}),
            "型号专项题");
}

TEST_F(Questions, EachProjectOfAGroupHasItsOwnRows) {
  const auto member = catalog::project_create(Json{{"name", "分部"}, {"directory", p_}})["id"];
  // The member project may use the owner's lines, but questions are merged only within one
  // project, so the same text gets a second id.
  const auto a = ask(Json{{"items", {"同一个问题"}}, {"lines", {line_a_}}})["ids"][0];
  // The member may name the owner's lines.
  const auto b = question_create(Json{{"p", member}, {"items", {"同一个问题"}}, {"lines", {line_a_}}})["ids"][0];
  EXPECT_NE(a, b);
}

TEST_F(Questions, BatchAndItemLimits) {
  Json many = Json::array();
  for (int i = 0; i < 500; ++i) many.push_back("问题 " + std::to_string(i));
  EXPECT_EQ(ask(Json{{"items", many}})["ids"].size(), 500u);
  EXPECT_EQ(ask(Json{{"items", {std::string(3600, 'x')}}})["ids"].size(), 1u);
  many.push_back("one more");
  const int before = value("SELECT count(*) FROM question").get<int>();
  struct Case {
    Json request;
    std::string message;
  };
  // Where a valid 新题 precedes a bad item, the failure comes after the first one may have been
  // stored, which tests the rollback. An explicit null for type, lines or targets is refused
  // although leaving the key out is accepted.
  const Case cases[] = {
      {Json{{"items", many}}, "每次录入 1 至 500 道题"},
      {Json{{"items", Json::array()}}, "每次录入 1 至 500 道题"},
      {Json{{"items", "一道题"}}, "每次录入 1 至 500 道题"},
      {Json::object(), "每次录入 1 至 500 道题"},
      {Json{{"items", {std::string(3601, 'x')}}}, "文本长度应在 3600 字以内"},
      {Json{{"items", {"新题", 5}}}, "文本长度应在 3600 字以内"},
      {Json{{"items", {"新题", "  "}}}, "请填写必填内容"},
      {Json{{"items", {"新题", nullptr}}}, "请填写必填内容"},
      {Json{{"items", {"新题", "？？！"}}}, "问题内容应包含文字或数字"},
      {Json{{"items", {"新题"}}, {"tag", "随便"}}, "未知题型"},
      {Json{{"items", {"新题"}}, {"tag", nullptr}}, "未知题型"},
      {Json{{"items", {"新题"}}, {"lines", nullptr}}, "选项过多或格式无效"},
      {Json{{"items", {"新题"}}, {"targets", nullptr}}, "选项过多或格式无效"},
      {Json{{"items", {"新题"}}, {"lines", {999}}}, "选项不属于当前项目"},
      {Json{{"items", {"新题"}}, {"targets", {0}}}, "数值应在 1 至 9007199254740991 之间"},
      {Json{{"items", {"新题"}}, {"source", "瞎编"}}, "问题来源或是否点名标注无效"},
      {Json{{"items", {"新题"}}, {"source", nullptr}}, "问题来源或是否点名标注无效"},
      {Json{{"items", {"新题"}}, {"family", nullptr}}, "同义题组须为 100 字以内的文字"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<ValueError>([&] { ask(c.request); }), c.message) << c.request;
  // A refused batch leaves no question behind, also those stored before the failing item.
  EXPECT_EQ(value("SELECT count(*) FROM question"), before);
}

TEST_F(Questions, ProjectChecksComeFirst) {
  const auto d = demo();
  // A missing project is reported as KeyError with the quoted key, unlike the ValueError for a
  // read-only or unknown project.
  EXPECT_EQ(error_of<KeyError>([&] { question_create(Json{{"items", {"x"}}}); }), "'p'");
  EXPECT_EQ(error_of<ValueError>([&] { question_create(Json{{"p", d}, {"items", {"x"}}}); }),
            "演示项目为只读，请创建自己的监控项目");
  EXPECT_EQ(error_of<ValueError>([&] { question_create(Json{{"p", 5555}, {"items", {"x"}}}); }),
            "记录不存在或不属于当前项目");
}

TEST_F(Questions, TargetsAreCheckedAgainstTheCatalogue) {
  const auto brand = catalog::entity_create(Json{{"p", p_}, {"name", "对手"}, {"side", "rival"}})["id"];
  const auto other = project("别家");
  const auto foreign = value("SELECT id FROM entity WHERE p=?", {other});
  const auto id = ask(Json{{"items", {"q"}}, {"targets", {brand}}})["ids"][0];
  EXPECT_EQ(value("SELECT targets FROM question WHERE id=?", {id}), db::dump(Json::array({brand})));
  EXPECT_EQ(error_of<ValueError>([&] { ask(Json{{"items", {"q"}}, {"targets", {foreign}}}); }), "选项不属于当前项目");
}

TEST_F(Questions, MetadataIsFilledInButNeverOverwritten) {
  const auto id = ask(Json{{"items", {"来源题"}}, {"source", "人工编写"}})["ids"][0];
  EXPECT_EQ(rows("SELECT q,source,brand_cue FROM question_meta WHERE q=?", {id}),
            (Json::array({Json{{"q", id}, {"source", "人工编写"}, {"brand_cue", ""}}})));
  EXPECT_TRUE(rows("SELECT * FROM question_family").empty());
  // Re-adding with another source refuses the whole batch.
  EXPECT_EQ(error_of<ValueError>([&] { ask(Json{{"items", {"另一题", "来源题"}}, {"source", "其他"}}); }),
            "同题已有不同的来源或点名标注，请在问题库中修改");
  // 另一题 stands before the conflicting item in the batch, so finding no row for it shows that
  // nothing of the batch was kept.
  EXPECT_TRUE(value("SELECT id FROM question WHERE body='另一题'").is_null());
  // The same source, an empty one and a new brand cue are accepted.
  ask(Json{{"items", {"来源题"}}, {"source", ""}, {"brandCue", "点名"}, {"family", " 拍照 "}});
  // The empty source did not clear the stored one, and the cue could be set because it was still
  // empty.
  EXPECT_EQ(rows("SELECT source,brand_cue FROM question_meta WHERE q=?", {id})[0],
            (Json{{"source", "人工编写"}, {"brand_cue", "点名"}}));
  EXPECT_EQ(value("SELECT label FROM question_family WHERE q=?", {id}), "拍照");
}

}  // namespace
}  // namespace tav::testing
