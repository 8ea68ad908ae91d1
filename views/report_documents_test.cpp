// The sample detail, watch material and report export documents against a
// real database: key orders, the snapshot in force, cost tickets, the
// export's checks in order (with a sample changed after the cursor) and its
// display words and attributed sources.
#include <gtest/gtest.h>

#include "analysis/testing/rows.h"
#include "views/dashboard.h"
#include "views/report.h"

namespace tav::testing {
namespace {

// Returns the keys in iteration order, so comparing with a vector checks their order as well as
// their presence.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Each test starts from one project with an own brand, a rival brand, two lines, one site, one
// question and one job. The ids kept in the members let the tests build claims, profiles and
// requests that point at these rows.
class Documents : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    p_ = project("P", "阿尔法");
    // The own brand comes with project(), so its id is looked up rather than inserted here.
    brand_ = value("SELECT id FROM entity WHERE p=? AND kind='brand' AND side='own'", {p_}).get<std::int64_t>();
    line_ = insert("INSERT INTO line(p,name) VALUES(?,'手机')", {p_});
    // The question does not name this second line, so an export that lists it would show that
    // lines are not being filtered by question.
    insert("INSERT INTO line(p,name) VALUES(?,'平板')", {p_});
    rival_ = insert("INSERT INTO entity(p,kind,side,name) VALUES(?,'brand','rival','贝塔')", {p_});
    // The URL equals the first reference that answered() stores, which is how that reference gets
    // its owner and target mark in the export.
    insert("INSERT INTO site(p,url,type,owner,target,period,due) VALUES(?,'https://alpha.example/','page','我方',1,86400,0)",
           {p_});
    // Target 99999 belongs to no entity. The export is expected to list only the rival, which
    // shows that unknown target ids are dropped.
    q_ = insert("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'哪款手机好？','k',?,?,'开放选型题')",
                {p_, db::dump(Json{line_}), db::dump(Json{99999, rival_})});
    // Created last because the job's snapshot carries the catalogue: rows added after it would be
    // missing from what the detail and the export read.
    job_ = job(p_);
  }
  // Runs one insert in a write of its own and returns the new row id, so the row is there for the
  // report call that follows.
  std::int64_t insert(const std::string& sql, const db::Args& args) {
    return write([&](db::Conn& c) { return Json(c.execute(sql, args).lastrowid()); }).get<std::int64_t>();
  }
  std::int64_t answered(const std::string& state = "done", std::int64_t job_id = 0) {
    // The three claims cover the cases the documents must tell apart: a decided one on the own
    // brand, an undecided one on an id outside the catalogue and without evidence, and one on the
    // rival that is marked ignored.
    Json claims = Json::array({Json{{"id", brand_}, {"quote", "阿尔法"}, {"evidence", "阿尔法很好"}, {"action", "明确推荐"},
                                    {"tone", "正向"}},
                               Json{{"id", 424242}, {"quote", "伽马"}, {"action", "待判"}, {"tone", "混合"}},
                               Json{{"id", rival_}, {"quote", "贝塔"}, {"action", "提及"}, {"tone", "负向"},
                                    {"ignored", true}}});
    // One reference matches the project's site and has its original text, one is cited but belongs
    // to no site, and one is not cited and must stay out of the export.
    Json refs = Json::array({Json{{"url", "https://alpha.example/"}, {"original", "alpha.example"}, {"cited", true},
                                  {"evidenceTypes", {"正文"}}},
                             Json{{"url", "https://other.example/a"}, {"cited", true}},
                             Json{{"url", "https://skip.example/"}, {"cited", false}}});
    // `answer` and `body` differ on purpose of telling them apart: the export shows the first,
    // while candidates and position are read from the second. A job_id of 0 means the fixture's
    // job, and ++round_ gives each sample its own round.
    return insert(
        "INSERT INTO sample(job,q,platform,model,round,due,state,config,at,answer,body,claims,refs,known,info) "
        "VALUES(?,?,'deepseek','m',?,0,?,?,?,?,?,?,?,1,?)",
        {job_id ? job_id : job_, q_, ++round_, state, R"({"channel":"compatible","mode":"off"})", now_, "原始回答",
         "推荐阿尔法。", db::dump(claims), db::dump(refs), R"({"sources_complete":true})"});
  }
  std::int64_t p_ = 0, brand_ = 0, line_ = 0, rival_ = 0, q_ = 0, job_ = 0;
  int round_ = 0;
};

// ----------------------------------------------------------------- detail --

TEST_F(Documents, DetailOfADoneSampleWithTicketsAndAttempts) {
  std::int64_t sid = answered();
  // Both tickets below are booked on account 1, and the detail query joins the account row, so it
  // has to exist for them to be listed.
  exec("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(1,'a','deepseek','','[]','{}','{}')");
  // Settled amount but empty usage and no request_profile row: the charge must come from the
  // settled amount, and mode, model and token counts must read null.
  std::int64_t plain = insert("INSERT INTO request_cost(account,sample,kind,settled,state,usage,created) "
                              "VALUES(1,?,'采样',0.5,'done','{}',0)",
                              {sid});
  // The reverse case: token counts but no settled amount, with a request_profile row added below.
  std::int64_t off = insert("INSERT INTO request_cost(account,sample,kind,state,usage,created) VALUES(1,?,'采样','done',?,0)",
                            {sid, R"({"prompt_tokens":10,"completion_tokens":5,"reasoning_tokens":3})"});
  exec("INSERT INTO request_profile(ticket,model,net,think,tokens) VALUES(?,'m','off','default',0)", {off});
  // Only this attempt gets a receipt; the second one must still be listed, with null receipt
  // columns.
  std::int64_t attempt = insert("INSERT INTO attempt(sample,started,ended,state) VALUES(?,1,2,'done')", {sid});
  insert("INSERT INTO attempt(sample,started,state) VALUES(?,3,'failed')", {sid});
  exec("INSERT INTO attempt_receipt(attempt,ticket,request_id,partial) VALUES(?,?,'req-1','')", {attempt, plain});

  Json d = report::detail(p_, sid);
  // The columns of the sample row come first, then the added keys in the order detail() assigns
  // them. `snapshot` and `job_name`, which the query also selects, must be gone.
  EXPECT_EQ(keys_of(d),
            (std::vector<std::string>{"id", "job", "q", "account", "platform", "model", "round", "due", "state", "config",
                                      "at", "actual", "answer", "body", "refs", "known", "claims", "info", "error",
                                      "channel", "judgeTask", "entities", "candidates", "purpose", "plannedAt", "env",
                                      "questionSource", "brandCue", "questionFamily", "sourceJob", "sourceSample",
                                      "observedNet", "outcome", "position", "cost", "ownTone", "reasoningEvidence",
                                      "attempts", "audit", "analysisHistory", "revision"}));
  EXPECT_EQ(d["judgeTask"], nullptr);
  EXPECT_EQ(d["audit"], Json::array());
  EXPECT_EQ(d["revision"], 0);
  // The stored claims also hold a mixed and a negative tone, but neither is on an own entity, so
  // the result stays positive.
  EXPECT_EQ(d["ownTone"], "正向");
  // Legacy coverage of a compatible connection without web search.
  EXPECT_EQ(d["known"], false);
  // The sample was stored with known = 1 and without this key in its info; both values are set
  // while the document is built.
  EXPECT_EQ(d["info"]["sources_basis"], "legacy_unknown");
  ASSERT_EQ(d["cost"].size(), 2u);
  Json first = d["cost"][0];
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"ticket", "kind", "state", "settled", "mode", "thinking",
                                                      "requestModel", "created", "search_calls", "search_basis",
                                                      "estimated_cost", "charge", "input", "output", "reasoning",
                                                      "total", "reasonObserved"}));
  EXPECT_EQ(first["mode"], nullptr);
  EXPECT_EQ(first["requestModel"], nullptr);
  EXPECT_EQ(first["input"], nullptr);
  EXPECT_EQ(first["reasonObserved"], false);
  // 0.5 is the settled column of the ticket; its usage is empty and names neither currency nor
  // basis.
  EXPECT_EQ(first["charge"], (Json{{"amount", 0.5}, {"currency", "CNY"}, {"basis", "custom"}}));
  Json second = d["cost"][1];
  // 0 and not null: with the mode "off" the count of searches is known to be none.
  EXPECT_EQ(second["search_calls"], 0);
  EXPECT_EQ(second["search_basis"], "off");
  // 10 prompt and 5 completion tokens. The 3 reasoning tokens are not added on top, which would
  // give 18.
  EXPECT_EQ(second["total"], 15);
  // The usage has no reasoning_observed flag; the non-zero reasoning count alone sets this.
  EXPECT_EQ(second["reasonObserved"], true);
  EXPECT_EQ(second["charge"], nullptr);
  ASSERT_EQ(d["attempts"].size(), 2u);
  EXPECT_EQ(d["attempts"][0]["request_id"], "req-1");
  EXPECT_EQ(d["attempts"][1]["request_id"], nullptr);
  EXPECT_EQ(d["attempts"][1]["ticket"], nullptr);
}

// First a failed sample is read under its job's snapshot, to show which keys depend on the state
// "done"; then the same sample is read with a profile, a judge task and an audit row.
TEST_F(Documents, DetailUsesTheProfileAndSurvivesAMissingQuestion) {
  std::int64_t sid = answered("failed");
  Json plain = report::detail(p_, sid);
  EXPECT_FALSE(plain.contains("position"));
  EXPECT_FALSE(plain.contains("ownTone"));
  EXPECT_TRUE(plain.contains("reasoningEvidence"));

  // A profile without the sample's question: its entities, an empty question record.
  Json profile = db::read(value("SELECT snapshot FROM job WHERE id=?", {job_}));
  // The new name makes the profile's entities differ from the job's, so the comparison below fails
  // if the job's snapshot is still used.
  profile["entities"][0]["name"] = "新名";
  // With no questions in the profile the lookup finds nothing and the empty record stands in,
  // hence the empty questionSource below.
  profile["questions"] = Json::array();
  exec("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {sid, db::dump(profile)});
  exec("INSERT INTO judge_task(sample,state) VALUES(?,'queued')", {sid});
  exec("INSERT INTO audit(sample,at,method,before,after) VALUES(?,1,'人工','[]','[]')", {sid});
  Json d = report::detail(p_, sid);
  EXPECT_EQ(d["entities"], profile["entities"]);
  EXPECT_EQ(d["judgeTask"], (Json{{"state", "queued"}, {"error", ""}}));
  EXPECT_EQ(d["questionSource"], "");
  EXPECT_EQ(d["revision"], 1);
  // The audit columns are passed on as stored text; unlike the sample's own JSON columns they are
  // not parsed.
  EXPECT_EQ(d["audit"][0]["before"], "[]");

  // The sample exists but belongs to the first project, and the refusal does not tell that apart
  // from an unknown id.
  std::int64_t other = project("Q", "别的");
  EXPECT_EQ(error_of<ValueError>([&] { report::detail(other, sid); }), db::MISSING);
}

// --------------------------------------------------------------- material --

TEST_F(Documents, MaterialArticleOrVisitWithThePreviousGoodVisit) {
  std::int64_t site = value("SELECT id FROM site WHERE p=?", {p_}).get<std::int64_t>();
  // Every visit gets the same time 1, so the order among them can only come from their ids. Title
  // and error are the only things that vary.
  auto visit = [&](const std::string& title, const std::string& error) {
    return insert("INSERT INTO visit(site,at,status,final,title,body,digest,change,chain,error) "
                  "VALUES(?,1,200,'u',?,'b','d','','[]',?)",
                  {site, title, error});
  };
  std::int64_t first = visit("一", "");
  std::int64_t good = visit("二", "");
  // A visit with an error between two good ones: it must be skipped when the previous visit of the
  // last one is looked up.
  visit("三", "超时");
  std::int64_t latest = visit("四", "");
  std::int64_t article = insert("INSERT INTO article(p,title,url,body,dedup,at,published,sentiment,entity) "
                                "VALUES(?,'t','u','正文','x',1,'','负向','')",
                                {p_});
  std::int64_t marked = insert("INSERT INTO article(p,title,url,body,dedup,at,published,sentiment,entity) "
                               "VALUES(?,'t','u','正文','y',1,'','负向','')",
                               {p_});
  exec("INSERT INTO article_hint(article,quote) VALUES(?,'太差了')", {marked});

  EXPECT_EQ(report::material(p_, "article", article)["hint"], nullptr);
  EXPECT_EQ(report::material(p_, "article", marked)["hint"], "太差了");
  EXPECT_EQ(keys_of(report::material(p_, "article", article)),
            (std::vector<std::string>{"id", "p", "event", "site", "title", "url", "body", "dedup", "at", "published",
                                      "sentiment", "entity", "hint"}));
  // Any kind other than "article" is read as a visit, the empty one included. The first visit has
  // no predecessor, although the later ones carry the same time.
  EXPECT_EQ(report::material(p_, "", first)["previous"], nullptr);
  Json v = report::material(p_, "visit", latest);
  // The predecessor is the second visit, since the third one failed.
  EXPECT_EQ(v["previous"], (Json{{"at", 1}, {"title", "二"}, {"body", "b"}, {"final", "u"}}));
  EXPECT_EQ(keys_of(v).back(), "previous");
  (void)good;

  std::int64_t other = project("Q", "别的");
  // A row of another project and an id that does not exist give the same message.
  EXPECT_EQ(error_of<ValueError>([&] { report::material(other, "article", article); }), db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { report::material(other, "visit", latest); }), db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { report::material(p_, "article", 99999); }), db::MISSING);
}

// ----------------------------------------------------------------- export --

TEST_F(Documents, ExportChecksComeInOrder) {
  std::int64_t a = answered();
  std::int64_t b = answered("queued");
  std::int64_t other = project("Q", "别的");
  std::int64_t foreign = answered("done", job(other));
  // Taken while both samples are unchanged, so the update of `b` that follows is newer than this
  // cursor and `a` is not.
  std::string cursor = db::db(false, [&](db::Conn& c) { return dashboard::cursor(c, p_, std::nullopt).first; });
  exec("UPDATE sample SET error='changed' WHERE id=?", {b});  // after the browser's cursor

  // The limit counts entries, not distinct ids: 40 copies of one id pass and give one item, while
  // 41 copies are refused.
  Json forty = Json::array();
  for (int i = 0; i < 40; ++i) forty.push_back(a);
  Json forty_one = forty;
  forty_one.push_back(a);
  struct Case {
    Json request;
    std::string message;
  };
  // Several requests break more than one rule, and the message shows which check comes first. The
  // other project's request with this cursor is stale before its sample is foreign; the request
  // with `a`, `foreign` and `b` is foreign before `b` is found changed.
  const Case cases[] = {
      {Json{{"p", p_}}, report::EXPORT_COUNT},
      {Json{{"p", p_}, {"ids", 5}}, report::EXPORT_COUNT},
      {Json{{"p", p_}, {"ids", Json::array()}}, report::EXPORT_COUNT},
      {Json{{"p", p_}, {"ids", forty_one}}, report::EXPORT_COUNT},
      {Json{{"p", p_}, {"ids", {"x"}}}, "数字格式无效"},
      {Json{{"p", "p"}, {"ids", {a}}}, "数字格式无效"},
      {Json{{"p", p_}, {"ids", {a}}, {"cursor", 5}}, report::EXPORT_CURSOR_INVALID},
      {Json{{"p", p_}, {"ids", {a}}, {"cursor", ""}}, report::EXPORT_CURSOR_STALE},
      {Json{{"p", p_}, {"ids", {a}}, {"cursor", cursor.substr(0, cursor.rfind(':'))}}, report::EXPORT_CURSOR_STALE},
      {Json{{"p", other}, {"ids", {a}}, {"cursor", cursor}}, report::EXPORT_CURSOR_STALE},
      {Json{{"p", p_}, {"ids", {a, 99999}}}, report::EXPORT_FOREIGN},
      {Json{{"p", p_}, {"ids", {a, foreign, b}}, {"cursor", cursor}}, report::EXPORT_FOREIGN},
      {Json{{"p", p_}, {"ids", {a, b}}, {"cursor", cursor}}, report::EXPORT_CHANGED},
  };
  // The request text is attached to a failure, as the cases share one assertion.
  for (const auto& k : cases)
    EXPECT_EQ(error_of<ValueError>([&] { report::export_rows(k.request); }), k.message) << k.request.dump();
  EXPECT_EQ(error_of<KeyError>([&] { report::export_rows(Json{{"ids", {a}}}); }), "'p'");

  // A revision equal to the cursor's passes; repeats count once; no cursor, no check.
  EXPECT_EQ(report::export_rows(Json{{"p", p_}, {"ids", forty}, {"cursor", cursor}})["items"].size(), 1u);
  // A null cursor counts as none, so `b` is exported although it changed after the cursor taken
  // above.
  Json both = report::export_rows(Json{{"p", p_}, {"ids", {b, a, a}}, {"cursor", nullptr}});
  ASSERT_EQ(both["items"].size(), 2u);
  EXPECT_EQ(both["items"][0]["id"], a);  // ascending sample id
  // `b` is still queued, and only a done sample has a position.
  EXPECT_EQ(both["items"][1]["position"], nullptr);
}

// The item is first read under the job's snapshot, then with each state of the judge task, and
// last with a profile that renames the company, brand and line and has no sites.
TEST_F(Documents, ExportItemsShowDisplayWordsSourcesAndTheSnapshotInForce) {
  std::int64_t sid = answered();
  exec("INSERT INTO attempt(sample,started,state) VALUES(?,1,'done')", {sid});
  // Three audit rows, which show up as revision 3 in the item's snapshot label.
  for (int i = 0; i < 3; ++i) exec("INSERT INTO audit(sample,at,method,before,after) VALUES(?,1,'m','[]','[]')", {sid});
  Json item = report::export_rows(Json{{"p", p_}, {"ids", {sid}}})["items"][0];
  EXPECT_EQ(keys_of(item), (std::vector<std::string>{"id", "job", "q", "answer", "refs", "info", "state",
                                                     "sample_revision", "attempts", "revision", "evidence",
                                                     "sourceEvidence", "company", "position", "lines", "targets",
                                                     "snapshot"}));
  EXPECT_EQ(item["answer"], "原始回答");
  // A reference is shown by its original text when it has one, else by its URL. The uncited third
  // one is left out.
  EXPECT_EQ(item["refs"], (Json{"alpha.example", "https://other.example/a"}));
  // The ignored claim on the rival is missing. The second claim's id is in no catalogue, so its
  // quote 伽马 serves as the name, and without evidence its sentence is empty.
  EXPECT_EQ(item["evidence"], Json::parse(R"([{"对象":"阿尔法","动作":"明确推荐","评价倾向":"正向","原句":"阿尔法很好"},
                                              {"对象":"伽马","动作":"未判定","评价倾向":"褒贬并存","原句":""}])"));
  // An undecided label says what the sample's judge task is doing; no task, or one that ended, leaves it 未判定.
  for (const auto& [state, word] : std::vector<std::pair<const char*, const char*>>{
           {"queued", "待判定"}, {"claimed", "待判定"}, {"sent", "判定中"}, {"uncertain", "结果未知"},
           {"done", "未判定"}, {"failed", "未判定"}}) {
    // Replacing the row keeps one task for the sample, so each pass sees only the state under
    // test.
    exec("INSERT OR REPLACE INTO judge_task(sample,state) VALUES(?,?)", {sid, state});
    EXPECT_EQ(report::export_rows(Json{{"p", p_}, {"ids", {sid}}})["items"][0]["evidence"][1]["动作"], word) << state;
  }
  exec("DELETE FROM judge_task WHERE sample=?", {sid});
  // The second reference matches no site and has neither original text nor evidence types, so it
  // shows the fallback for each of them.
  EXPECT_EQ(item["sourceEvidence"], Json::parse(R"([
      {"url":"https://alpha.example/","original":"alpha.example","owner":"我方","target":true,"evidenceTypes":["正文"]},
      {"url":"https://other.example/a","original":null,"owner":"待归属","target":false,"evidenceTypes":["legacy_unknown"]}])"));
  EXPECT_EQ(item["company"], "P");
  EXPECT_TRUE(item["position"].is_object());
  EXPECT_EQ(item["lines"], (Json{"手机"}));
  // The question's targets are 99999 and the rival; the id without an entity is dropped.
  EXPECT_EQ(item["targets"], (Json{"贝塔"}));
  EXPECT_EQ(item["attempts"], 1);
  EXPECT_EQ(item["snapshot"], "任务 " + std::to_string(job_) + " / 分析修订 3");

  // Re-identified: names, company, lines and questions come from the profile.
  Json profile = Json{{"units", Json::array()}, {"company", "新公司"},
                      {"entities", Json::array({Json{{"id", brand_}, {"name", "阿尔法新"}}})},
                      {"lines", Json::array({Json{{"id", line_}, {"name", "新手机"}}})}, {"sites", Json::array()},
                      {"questions", Json::array({Json{{"id", q_}, {"lines", db::dump(Json{line_})},
                                                      {"targets", db::dump(Json{brand_})}}})}};
  exec("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {sid, db::dump(profile)});
  Json again = report::export_rows(Json{{"p", p_}, {"ids", {sid}}})["items"][0];
  // The stored claim still quotes the old name, so the new one can only come from looking up the
  // claim's id in the profile.
  EXPECT_EQ(again["evidence"][0]["对象"], "阿尔法新");
  EXPECT_EQ(again["company"], "新公司");
  EXPECT_EQ(again["lines"], (Json{"新手机"}));
  EXPECT_EQ(again["targets"], (Json{"阿尔法新"}));
  // The site row is still in the database, but the profile lists no sites, so the reference has no
  // owner any more.
  EXPECT_EQ(again["sourceEvidence"][0]["owner"], "待归属");
}

// A batch reads each job's snapshot once for all its rows: a sample with a
// profile of its own between two without must still read its own, and they
// their job's, each item as it reads exported alone.
TEST_F(Documents, ExportBatchGivesEachRowItsOwnSnapshotInForce) {
  std::int64_t a = answered(), b = answered(), c = answered();
  Json profile = Json{{"units", Json::array()}, {"company", "新公司"},
                      {"entities", Json::array({Json{{"id", brand_}, {"name", "阿尔法新"}}})},
                      {"lines", Json::array()}, {"sites", Json::array()}, {"questions", Json::array()}};
  exec("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {b, db::dump(profile)});
  // The ids are given in descending order and come back ascending: index 1 is `b`, the one with
  // the profile, between two samples that use the job's snapshot.
  Json batch = report::export_rows(Json{{"p", p_}, {"ids", {c, b, a}}})["items"];
  ASSERT_EQ(batch.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    Json alone = report::export_rows(Json{{"p", p_}, {"ids", {batch[i]["id"]}}})["items"][0];
    // Compared as text, so a difference in key order would fail too.
    EXPECT_EQ(batch[i].dump(), alone.dump()) << i;
  }
  EXPECT_EQ(batch[1]["company"], "新公司");
  // The row after the one with the profile must be back on the job's company; a snapshot carried
  // over from `b` would show here.
  EXPECT_EQ(batch[2]["company"], "P");
}

}  // namespace
}  // namespace tav::testing
