// Question metadata: the record list, fill-in versus replace, vocabularies,
// family labels and the "question_meta" action.
#include "analysis/question_meta.h"

#include "catalog/catalog.h"
#include "catalog/testing/fixture.h"

namespace tav::testing {
namespace {

namespace obs = tav::observation;

// Each test starts with a project of two questions, whose ids are in ids_ in the order they were
// created.
class QuestionMeta : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    p_ = project();
    ids_ = catalog::question_create(Json{{"p", p_}, {"items", {"第一题", "第二题"}}})["ids"];
  }
  // Runs set_meta in a write transaction of its own; null ids stand for both questions.
  void meta(const Json& values, bool replace = false, Json ids = nullptr) {
    write([&](db::Conn& c) {
      obs::set_meta(c, ids.is_null() ? ids_ : ids, values, replace);
      return Json();
    });
  }
  // Needs an existing question_meta row, because it takes the first result without checking.
  Json pair(const Json& id) { return rows("SELECT source,brand_cue FROM question_meta WHERE q=?", {id})[0]; }
  std::int64_t p_ = 0;
  Json ids_;
};

TEST_F(QuestionMeta, RecordsCarryOnlyNonEmptyValues) {
  meta(Json{{"source", "真实搜索"}, {"family", "拍照"}}, false, Json::array({ids_[0]}));
  // Stores a row of empty texts for the second question, so the checks below show that empty
  // values are left out just like missing ones.
  meta(Json{{"source", ""}, {"brandCue", ""}}, false, Json::array({ids_[1]}));
  const Json list = db::db(false, [&](db::Conn& c) { return obs::question_rows(c, p_); });
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "p", "body", "norm", "lines", "targets", "tag", "family", "source"}));
  EXPECT_EQ(list[0]["lines"], "[]");  // JSON text, not decoded
  EXPECT_EQ(list[0]["family"], "拍照");
  EXPECT_FALSE(list[1].contains("source"));
  EXPECT_FALSE(list[1].contains("brandCue"));
  EXPECT_FALSE(list[1].contains("family"));
}

TEST_F(QuestionMeta, FillInRules) {
  const Json q = Json::array({ids_[0]});
  meta(Json{{"source", "真实搜索"}}, false, q);
  meta(Json{{"source", "真实搜索"}}, false, q);
  // Neither the repeated value nor the empty one is refused, and the empty one does not clear the
  // stored source.
  meta(Json{{"source", ""}}, false, q);
  EXPECT_EQ(pair(ids_[0]), (Json{{"source", "真实搜索"}, {"brand_cue", ""}}));
  EXPECT_EQ(error_of<ValueError>([&] { meta(Json{{"source", "其他"}}, false, q); }),
            "同题已有不同的来源或点名标注，请在问题库中修改");
  // Filling in the cue must keep the source, although the whole row is rewritten.
  meta(Json{{"brandCue", "未点名"}}, false, q);
  EXPECT_EQ(pair(ids_[0]), (Json{{"source", "真实搜索"}, {"brand_cue", "未点名"}}));
}

TEST_F(QuestionMeta, VocabularyRefusalsWriteNothing) {
  // The last case pairs a valid source with an invalid cue: neither may be stored, which the empty
  // result below confirms.
  for (const Json& values : {Json{{"brandCue", "是"}}, Json{{"brandCue", 1}}, Json{{"brandCue", nullptr}},
                             Json{{"source", "真实搜索"}, {"brandCue", "是"}}})
    EXPECT_EQ(error_of<ValueError>([&] { meta(values); }), "问题来源或是否点名标注无效") << values;
  EXPECT_TRUE(rows("SELECT * FROM question_meta WHERE q IN (SELECT id FROM question WHERE p=?)", {p_}).empty());
}

TEST_F(QuestionMeta, FamilyLabels) {
  // Exactly 100 characters is the longest label allowed, and it is stored for both questions.
  meta(Json{{"family", std::string(100, 'a')}});
  EXPECT_EQ(value("SELECT count(*) FROM question_family"), 2);
  // The first label would fit after trimming but is 101 characters as sent. Null is refused too,
  // because a key that is present counts.
  for (const Json& bad : {Json(" " + std::string(100, 'a')), Json(5), Json(nullptr)})
    EXPECT_EQ(error_of<ValueError>([&] { meta(Json{{"family", bad}}); }), "同义题组须为 100 字以内的文字");
  EXPECT_EQ(error_of<ValueError>([&] { meta(Json{{"family", "别的"}}); }), "该问题已有不同的同义题组，请在问题库中修改");
  meta(Json{{"family", "   "}});  // blank counts as empty: nothing changes
  EXPECT_EQ(value("SELECT count(*) FROM question_family"), 2);
  meta(Json{{"family", "别的"}}, true);
  EXPECT_EQ(value("SELECT label FROM question_family WHERE q=?", {ids_[0]}), "别的");
  // With replace, an empty label deletes the rows instead of storing empty text, so the count
  // drops to 0.
  meta(Json{{"family", ""}}, true);
  EXPECT_EQ(value("SELECT count(*) FROM question_family"), 0);
}

TEST_F(QuestionMeta, EditReplacesOnlyTheSentKeys) {
  const Json q0 = ids_[0];
  obs::edit(Json{{"p", p_}, {"id", q0}, {"source", "客服咨询"}, {"brandCue", "点名"}, {"family", "F"}});
  // An empty source clears the stored one, while the cue and family, which are not sent, stay as
  // they were.
  EXPECT_EQ(obs::edit(Json{{"p", p_}, {"id", q0}, {"source", ""}}), (Json{{"id", q0}}));
  EXPECT_EQ(pair(q0), (Json{{"source", ""}, {"brand_cue", "点名"}}));
  EXPECT_EQ(value("SELECT label FROM question_family WHERE q=?", {q0}), "F");
  obs::edit(Json{{"p", p_}, {"id", q0}, {"source", "其他"}});  // replace overwrites
  EXPECT_EQ(pair(q0)["source"], "其他");

  const auto other = project("别家");
  const auto d = demo();
  // The question exists but belongs to p_, so asking for it through another project is refused
  // like an unknown id.
  EXPECT_EQ(error_of<ValueError>([&] { obs::edit(Json{{"p", other}, {"id", q0}}); }), "记录不存在或不属于当前项目");
  // The demo project does not hold q0 either, yet the read-only message comes back: the write
  // check runs before the question is looked up.
  EXPECT_EQ(error_of<ValueError>([&] { obs::edit(Json{{"p", d}, {"id", q0}}); }),
            "演示项目为只读，请创建自己的监控项目");
  EXPECT_EQ(error_of<KeyError>([&] { obs::edit(Json{{"p", p_}}); }), "'id'");
}

}  // namespace
}  // namespace tav::testing
