// Re-identification (history chain, use_scope, carry-over of reviewed and
// unchanged claims, refusals) and uncatalogued recommended names.
#include "analysis/reanalysis.h"

#include <gtest/gtest.h>

#include "analysis/evidence.h"
#include "analysis/positions.h"
#include "analysis/testing/rows.h"
#include "analysis/testing/word_brands.h"
#include "base/text.h"
#include "catalog/catalog.h"

namespace tav::testing {
namespace {

// Gives each test a project with one brand of its own, a question and a job, plus helpers that
// store an answer, re-identify it and read back the rows. The usual course is answer(), then a
// change to the catalogue or the rows, then refresh(), then a look through claims_of() and
// profile_of().
class ReanalysisTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    p_ = project();
    // Must precede the job, whose snapshot answer() searches for names. The alias JP gives the
    // carry-over test a second way to mention the same brand.
    brand_ = entity(p_, "甲牌", R"(["JP"])");
    q_ = question(p_);
    j_ = job(p_);
  }
  // A done sample whose claims are the rule claims of `body` under the job's
  // snapshot, each passed through `label`.
  std::int64_t answer(const std::string& body, const std::function<void(Json&)>& label = nullptr) {
    // Reads the job's frozen snapshot, not the live catalogue, so an entity added after the job
    // has no claim in the stored answer until refresh() finds it.
    Json snap = json::parse(value("SELECT snapshot FROM job WHERE id=?", {j_}).get<std::string>());
    Json claims = evidence::local_claims(body, snap["entities"]);
    if (label)
      for (Json& c : claims) label(c);
    return sample(j_, q_, db::dump(claims), now_, "done", body);
  }
  Json claims_of(std::int64_t s) { return json::parse(value("SELECT claims FROM sample WHERE id=?", {s}).get<std::string>()); }
  Json profile_of(std::int64_t s) {
    return json::parse(value("SELECT profile FROM sample_profile WHERE sample=?", {s}).get<std::string>());
  }
  Json refresh(std::int64_t s, Json extra = Json::object()) {
    Json d = {{"p", p_}, {"sample", s}};
    // Merged last, so a key in `extra` would also replace "p" or "sample".
    d.update(extra);
    return reanalysis::refresh(d);
  }

  std::int64_t p_ = 0, brand_ = 0, q_ = 0, j_ = 0;
};

TEST_F(ReanalysisTest, HistoryChainsProfilesAndAuditRows) {
  std::int64_t s = answer("甲牌不错");
  std::string snapshot = value("SELECT snapshot FROM job WHERE id=?", {j_}).get<std::string>();
  std::string stored = value("SELECT claims FROM sample WHERE id=?", {s}).get<std::string>();
  // Added after the job, so only the live catalogue holds it; the third entity in the new profile
  // comes from here.
  entity(p_, "乙牌");
  EXPECT_EQ(db::dump(refresh(s)), R"({"matched":1})");
  Json h = rows("SELECT sample,at,profile,claims FROM analysis_history ORDER BY id");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["at"], now_);
  // No sample_profile row exists before the first run, so the history takes the job's snapshot.
  // Parsing and dumping it again puts both sides in the same text form.
  EXPECT_EQ(h[0]["profile"], db::dump(json::parse(snapshot)));
  EXPECT_EQ(h[0]["claims"], stored);
  Json first = profile_of(s);
  EXPECT_EQ(first["entities"].size(), 3u);  // 本品牌, 甲牌, 乙牌

  // Nothing changed: same claims, one more history and audit row.
  EXPECT_EQ(db::dump(refresh(s)), R"({"matched":1})");
  h = rows("SELECT profile,claims FROM analysis_history ORDER BY id");
  ASSERT_EQ(h.size(), 2u);
  // The second run starts from the profile the first one wrote, not from the job's snapshot; this
  // is the chain.
  EXPECT_EQ(h[1]["profile"], db::dump(first));
  Json audit = rows("SELECT method,before,after FROM audit WHERE sample=? ORDER BY id", {s});
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0]["method"], "按当前目录重新识别");
  EXPECT_EQ(audit[0]["before"], stored);
  // The unchanged claim is carried over, so the claims text is the same on both sides of the
  // second run.
  EXPECT_EQ(audit[1]["before"], audit[1]["after"]);
  EXPECT_EQ(value("SELECT count(*) FROM sample_profile"), 1);
}

// Re-identification under the current catalogue counts a brand named after
// an English word as the answer's claims do: in its own capitals only.
TEST_F(ReanalysisTest, WordBrandsInTheirOwnCapitals) {
  for (const auto& b : word_brands()) entity(p_, b.name, b.aliases);
  for (const auto& c : word_brand_cases()) {
    // Stored with no claims, so nothing can be carried over and every quote read below was found
    // anew by refresh().
    std::int64_t s = sample(j_, q_, "[]", now_, "done", c.body);
    refresh(s);
    std::vector<std::string> seen;
    for (const Json& claim : claims_of(s)) seen.push_back(claim["quote"].get<std::string>());
    // Comparing whole vectors checks the order of the mentions as well as which ones count.
    EXPECT_EQ(seen, c.seen) << c.body;
  }
}

TEST_F(ReanalysisTest, UseScopeRefreshesLinesAndOnlyTheSamplesQuestion) {
  std::int64_t other_q = question(p_, "第二题？");
  std::int64_t line = catalog::line_create({{"p", p_}, {"name", "新产品线"}})["id"].get<std::int64_t>();
  // The job's snapshot knows both questions with old scopes.
  Json snap = db::db(false, [&](db::Conn& c) { return catalog::snapshot(c, p_); });
  // Marks the old scope: a question that still has this tag after refresh() was not replaced by
  // its current row.
  for (Json& q : snap["questions"]) q["tag"] = "旧";
  snap["lines"] = Json::array();
  std::int64_t j = job(p_, snap);
  std::int64_t s = sample(j, q_, "[]", now_, "done", "甲牌");
  write([&](db::Conn& c) {
    // Both questions change in the catalogue, so the other one staying old in the profile shows
    // that it was left alone on purpose, not for want of a change.
    c.execute("UPDATE question SET lines=? WHERE id IN (?,?)", {db::dump(Json::array({line})), q_, other_q});
    return Json();
  });
  // Values that are not exactly JSON true, even 1 and the string "true", must leave the scope
  // alone. Each run builds on the profile of the one before, so a leak would also show in later
  // rounds.
  for (Json flag : {Json(1), Json("true"), Json(false)}) {
    refresh(s, {{"use_scope", flag}});
    Json prof = profile_of(s);
    EXPECT_EQ(prof["lines"], Json::array());
    for (const Json& q : prof["questions"]) EXPECT_EQ(q["tag"], "旧");
  }
  refresh(s, {{"use_scope", true}});
  Json prof = profile_of(s);
  EXPECT_EQ(prof["lines"].size(), 1u);
  for (const Json& q : prof["questions"]) {
    if (q["id"] == q_) {
      // A question keeps its lines as JSON text, while the profile's own "lines" is an array;
      // hence the dump here and not above.
      EXPECT_EQ(q["lines"], db::dump(Json::array({line})));
      EXPECT_NE(q["tag"], "旧");
    } else {
      EXPECT_EQ(q["tag"], "旧");
      EXPECT_EQ(q["lines"], "[]");
    }
  }
  // Key order of the snapshot stays.
  std::vector<std::string> keys;
  for (auto it = prof.begin(); it != prof.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"units", "company", "entities", "lines", "sites", "questions"}));
}

TEST_F(ReanalysisTest, CarryOverKeepsReviewedAndUnchangedClaims) {
  // Three mentions: reviewed, judge-labelled, judge-labelled alias.
  int n = 0;
  // The callback runs once for each claim in the order found, so n == 0 picks the first 甲牌 as the
  // reviewed claim; the second 甲牌 and JP get the model's label.
  std::int64_t s = answer("甲牌好。甲牌贵。JP 一般", [&](Json& c) {
    c["tone"] = "负向";
    c["method"] = n == 0 ? "人工复核" : "模型";
    if (n == 0) c["ignored"] = true;
    ++n;
  });
  // A second entity now shares the name: the name's candidates change, the
  // alias's do not.
  std::int64_t twin = entity(p_, "甲牌", "[]", nullptr, 1, "model");
  EXPECT_EQ(refresh(s)["matched"], 3);
  Json now = claims_of(s);
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0]["method"], "人工复核");
  EXPECT_EQ(now[0]["tone"], "负向");
  EXPECT_EQ(now[0]["ignored"], true);
  // The reviewer's choice of entity survives although the name now fits two; only the candidate
  // list is brought up to date.
  EXPECT_EQ(now[0]["id"], brand_);
  EXPECT_EQ(now[0]["choices"], Json::array({brand_, twin}));
  // Its candidates went from one to two, so the model's label is dropped for a fresh rule claim,
  // with tone undecided and id 0 because neither entity can be preferred.
  EXPECT_EQ(now[1]["method"], "词表");
  EXPECT_EQ(now[1]["tone"], "待判");
  EXPECT_EQ(now[1]["id"], 0);
  // JP still leads to the one brand, so the label on it stays.
  EXPECT_EQ(now[2]["method"], "模型");
  EXPECT_EQ(now[2]["tone"], "负向");

  // Removing the alias drops its claim; the history keeps it.
  write([&](db::Conn& c) {
    c.execute("UPDATE entity SET aliases='[]' WHERE id=?", {brand_});
    return Json();
  });
  EXPECT_EQ(refresh(s)["matched"], 2);
  // The newest history row holds the claims as they were before the second run, JP included.
  EXPECT_NE(value("SELECT claims FROM analysis_history ORDER BY id DESC LIMIT 1").get<std::string>().find("JP"),
            std::string::npos);
}

// Answers analysed before names in addresses stopped counting: the claim in
// the address goes, the reviewed claim on the visible name stays as reviewed.
TEST_F(ReanalysisTest, StoredClaimsInAddressesGoAndReviewsStay) {
  const std::string body = "甲牌好，见 https://甲牌.example/x";
  auto claim = [&](int start, const char* method, const char* tone) {
    return Json{{"id", brand_},   {"choices", Json::array({brand_})}, {"start", start}, {"end", start + 2},
                {"quote", "甲牌"}, {"evidence", "甲牌"}, {"action", "明确推荐"}, {"tone", tone},
                {"topic", ""},    {"method", method}};
  };
  std::int64_t s = sample(j_, q_, db::dump(Json::array({claim(0, "人工复核", "正向"), claim(14, "模型", "中性")})), now_,
                          "done", body);
  // Both stored claims have the keys that carry-over needs. The one at 14 goes because no new
  // claim is found at that place, not because of its label.
  EXPECT_EQ(refresh(s)["matched"], 1);
  Json now = claims_of(s);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]["start"], 0);
  EXPECT_EQ(now[0]["method"], "人工复核");
  EXPECT_EQ(now[0]["tone"], "正向");
}

// The payload rebuilt by re-identification reads the position with the rules
// in force (a bold label before a catalogued model; a lead and a citation
// mark around the name, which are no part of it), and a stored correction
// of the position stays in force over them.
TEST_F(ReanalysisTest, PayloadPositionTakesTheRulesAndKeepsCorrections) {
  std::int64_t model = entity(p_, "A3", "[]", brand_, 1, "model");
  // A new job, since answer() searches the job's snapshot and the fixture's job was made before
  // the model existed.
  j_ = job(p_);
  for (const std::string body : {"**首推：甲牌 A3**，续航好。", "首选其实是 甲牌 A3【1†source】，续航好。"}) {
    SCOPED_TRACE(body);
    // Two samples of the same text, so the stored correction is the only difference between their
    // payloads.
    std::int64_t ruled = answer(body), corrected = answer(body);
    write([&](db::Conn& c) {
      positions::add_review(c, corrected, Json{{"preference", "none"}, {"choices", Json::array()}, {"revision", 1}},
                            "没有首选");
      return Json();
    });
    refresh(ruled);
    refresh(corrected);
    auto position = [&](std::int64_t s) {
      return json::parse(
          value("SELECT payload FROM dashboard_sample WHERE sample=?", {s}).get<std::string>())["position"];
    };
    EXPECT_EQ(position(ruled)["preference"], "yes");
    EXPECT_EQ(position(ruled)["firstModel"], "e:" + std::to_string(model));
    EXPECT_EQ(position(corrected)["preference"], "none");
    EXPECT_EQ(position(corrected)["firstModel"], nullptr);
    EXPECT_EQ(position(corrected)["revision"], 1);
  }
}

TEST_F(ReanalysisTest, StoredClaimsWithoutSpanOrCandidatesAreNotCarried) {
  std::int64_t s = answer("甲牌好", [](Json& c) {
    // A reviewed claim would normally be kept; without "choices" it must give way to the fresh
    // one, whose tone is undecided.
    c["method"] = "人工复核";
    c["tone"] = "负向";
    c.erase("choices");
  });
  refresh(s);
  EXPECT_EQ(claims_of(s)[0]["tone"], "待判");
}

TEST_F(ReanalysisTest, NothingFoundAndRefusals) {
  std::int64_t s = answer("甲牌好");
  write([&](db::Conn& c) {
    c.execute("UPDATE entity SET active=0 WHERE id=?", {brand_});
    return Json();
  });
  // Finding nothing is no refusal: the run succeeds, empties the claims and writes its history
  // row.
  EXPECT_EQ(refresh(s)["matched"], 0);
  EXPECT_EQ(claims_of(s), Json::array());

  std::int64_t queued = sample(j_, q_, "[]", now_, "queued", "甲牌");
  std::int64_t other = project("别的");
  std::int64_t foreign = sample(job(other), question(other), "[]", now_, "done", "甲牌");
  EXPECT_EQ(error_of<ValueError>([&] { refresh(queued); }), db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { refresh(foreign); }), db::MISSING);
  // The sample is not the demo project's either, yet the read-only message comes back, so the
  // project is checked before the sample is looked up.
  EXPECT_EQ(error_of<ValueError>([&] { reanalysis::refresh({{"p", demo()}, {"sample", s}}); }),
            "演示项目为只读，请创建自己的监控项目");
  EXPECT_EQ(error_of<KeyError>([&] { reanalysis::refresh({{"p", p_}}); }), "'sample'");
  // The one row is from the successful run above; the four refusals left none.
  EXPECT_EQ(value("SELECT count(*) FROM analysis_history"), 1);
}

// The claims are found ahead of the write transaction; a change made in
// between gives what a re-identification after it gives.
TEST_F(ReanalysisTest, AChangeBeforeTheWriteIsSeen) {
  struct Case {
    const char* name;
    std::function<void(std::int64_t)> change;
    std::function<void(std::int64_t)> check;
  } cases[] = {
      {"entity added", [&](std::int64_t) { entity(p_, "乙牌"); },
       [&](std::int64_t s) {
         EXPECT_EQ(claims_of(s).size(), 2u);
         EXPECT_EQ(profile_of(s)["entities"].size(), 3u);
       }},
      {"claim labelled",
       [&](std::int64_t s) {
         Json labelled = claims_of(s);
         labelled[0]["tone"] = "负向";
         labelled[0]["method"] = "模型";
         exec("UPDATE sample SET claims=? WHERE id=?", {db::dump(labelled), s});
       },
       [&](std::int64_t s) { EXPECT_EQ(claims_of(s)[0]["tone"], "负向"); }},
      {"no longer done", [&](std::int64_t s) { exec("UPDATE sample SET state='queued' WHERE id=?", {s}); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away what the first case added, so each case starts from the fixture's catalogue.
    exec("DELETE FROM entity WHERE name='乙牌'");
    // The job's snapshot lacks 乙牌, so only 甲牌 has a stored claim at first; the first case expects
    // two after its change.
    const std::int64_t s = answer("甲牌不错，乙牌也行");
    // History rows pile up over the cases, so the refused case is compared with the count just
    // before it, not with zero.
    const Json history = value("SELECT count(*) FROM analysis_history");
    reanalysis::detail::set_between_hook([&] { c.change(s); });
    const std::string refused = error_of<ValueError>([&] { refresh(s); });
    // Must come off before the next round: the hook holds references to this round's `c` and `s`.
    // error_of catches the refusal, so this line is reached in that case too.
    reanalysis::detail::set_between_hook(nullptr);
    // A case without a check is one where the change must make refresh() refuse and write no
    // history.
    if (!c.check) {
      EXPECT_EQ(refused, db::MISSING);
      EXPECT_EQ(value("SELECT count(*) FROM analysis_history"), history);
      continue;
    }
    EXPECT_EQ(refused, "<no error>");
    c.check(s);
  }
}

// ---------------------------------------------------------------- candidates --

TEST(Candidates, RecommendedNamesTheCatalogueLacks) {
  // Aliases come as a JSON list in text, as null and as an empty string; the last two count as no
  // aliases and must not raise.
  Json entities = Json::parse(R"([{"name":"甲牌","aliases":"[\"Acme\"]"},{"name":"乙牌","aliases":null},
                                  {"name":"丙牌","aliases":""}])");
  // The opening is 9 code points and 600 more follow without a sentence end, so the clause has 609
  // and its evidence must be cut to 450.
  std::string long_clause = "推荐 LONGX，";
  for (int i = 0; i < 600; ++i) long_clause += "字";
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // "name|evidence;..."
  } cases[] = {
      {"empty", "", ""},
      {"no phrase", "ABC-100 很好", ""},
      {"ascii name", "推荐 ABC-100，再比较", "ABC-100|推荐 ABC-100，再比较"},
      {"lowercase start", "推荐 abc，再比较", ""},
      {"no allowed follower", "推荐ABC100型号", ""},
      {"too long", "推荐 A" + std::string(26, 'b') + "，", ""},
      {"cjk longest ending", "建议选用某某科技公司的方案", "某某科技公司|建议选用某某科技公司的方案"},
      {"generic prefix", "推荐使用某某科技", ""},
      {"catalogue name and alias", "推荐 ACME。可考虑 甲牌公司。推荐乙牌", "甲牌公司|可考虑 甲牌公司"},
      {"later clause replaces evidence", "推荐 XYZ。推荐 QRS。可考虑 XYZ 或其他", "XYZ|可考虑 XYZ 或其他;QRS|推荐 QRS"},
      {"end of clause", "  推荐 Foo\n", "Foo|推荐 Foo"},
  };
  // Records are joined in the order returned, so order is checked too: XYZ stays ahead of QRS by
  // first mention although its evidence comes from the last clause.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string got;
    for (const Json& c : reanalysis::candidates(k.body, entities)) {
      if (!got.empty()) got += ";";
      got += c["name"].get<std::string>() + "|" + c["evidence"].get<std::string>();
    }
    EXPECT_EQ(got, k.want);
  }
  Json one = reanalysis::candidates(long_clause, entities);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(text::length(one[0]["evidence"].get<std::string>()), 450u);

  std::string eleven;
  // Eleven clauses naming NA to NK; the tenth record is NJ, and NK falls to the limit.
  for (char c = 'A'; c < 'A' + 11; ++c) eleven += std::string("推荐 N") + c + "。";
  Json ten = reanalysis::candidates(eleven, entities);
  ASSERT_EQ(ten.size(), 10u);
  EXPECT_EQ(ten[9]["name"], "NJ");
  // The entity has no "aliases" key, which raises instead of being read as an empty list.
  EXPECT_THROW(reanalysis::candidates("推荐 X1", Json::parse(R"([{"name":"x"}])")), std::exception);
}

}  // namespace
}  // namespace tav::testing
