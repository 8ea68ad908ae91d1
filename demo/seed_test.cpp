// Tests of the demo seeding run: job dates across zones, the variation
// numbers, the row writer, recognition of an existing demo project, a full
// create through start-up, a start that writes nothing, and refreshes in
// place (an older revision in another row order, and a bare project row).
#include <gtest/gtest.h>

#include <ctime>

#include "base/text.h"
#include "demo/demo.h"
#include "server/access.h"
#include "demo/testing/demo_db.h"
#include "tests/support/testing.h"

namespace tav::demo {
namespace {

// timegm reads the fields as UTC whatever TZ says, so expected times do not move with the zone
// under test. Months count from 1 here and from 0 in tm.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&t));
}

// Clock and expected value are both UTC instants; the zone only affects what batch_time makes of
// them. The three cases around 11:15 pin the switch: at 11:15:00 and 11:15:01 the job stays at
// 11:00, at 11:14:59 the limit of clock minus 900 seconds gives 10:59:59.
TEST(DemoDates, JobsAtElevenLocalNeverLaterThanAQuarterBeforeTheClock) {
  struct Case {
    const char* zone;
    std::int64_t clock;
    int day;
    std::int64_t expected;
  };
  // In the Berlin cases 11:00 local is 10:00 UTC on 28 March and 9:00 UTC on 29 March, so stepping
  // back by 86400 seconds a day would miss one side of the change.
  const std::vector<Case> cases = {
      {"UTC", utc(2026, 3, 20, 12, 0), 0, utc(2026, 3, 7, 11, 0)},
      {"UTC", utc(2026, 3, 20, 12, 0), 13, utc(2026, 3, 20, 11, 0)},
      {"UTC", utc(2026, 3, 20, 10, 0), 12, utc(2026, 3, 19, 11, 0)},
      {"UTC", utc(2026, 3, 20, 10, 0), 13, utc(2026, 3, 20, 9, 45)},
      {"UTC", utc(2026, 3, 20, 11, 15, 0), 13, utc(2026, 3, 20, 11, 0)},
      {"UTC", utc(2026, 3, 20, 11, 15, 1), 13, utc(2026, 3, 20, 11, 0)},
      {"UTC", utc(2026, 3, 20, 11, 14, 59), 13, utc(2026, 3, 20, 10, 59, 59)},
      {"UTC", utc(2026, 3, 20, 0, 10), 13, utc(2026, 3, 19, 23, 55)},
      {"UTC", utc(2026, 3, 20, 0, 10), 12, utc(2026, 3, 19, 11, 0)},
      {"UTC", utc(2026, 3, 1, 12, 0), 0, utc(2026, 2, 16, 11, 0)},  // across a month end
      // Berlin changes to summer time on 29 March 2026: 11:00 local stays.
      {"Europe/Berlin", utc(2026, 4, 2, 10, 0), 0, utc(2026, 3, 20, 10, 0)},
      {"Europe/Berlin", utc(2026, 4, 2, 10, 0), 8, utc(2026, 3, 28, 10, 0)},
      {"Europe/Berlin", utc(2026, 4, 2, 10, 0), 9, utc(2026, 3, 29, 9, 0)},
      {"Europe/Berlin", utc(2026, 4, 2, 10, 0), 13, utc(2026, 4, 2, 9, 0)},
      // 00:10 local on 2 April is 22:10 UTC on 1 April.
      {"Europe/Berlin", utc(2026, 4, 1, 22, 10), 13, utc(2026, 4, 1, 21, 55)},
      {"Europe/Berlin", utc(2026, 4, 1, 22, 10), 12, utc(2026, 4, 1, 9, 0)},
      {"Europe/Berlin", utc(2026, 4, 1, 22, 10), 0, utc(2026, 3, 20, 10, 0)},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv tz("TZ", c.zone);
    EXPECT_EQ(batch_time(c.clock, c.day), c.expected) << c.zone << " " << c.clock << " day " << c.day;
  }
  // Makes the C library read TZ once more after the last case, so its zone follows the environment
  // again.
  tzset();
}

// These values pin the key format and the digits taken from the digest; a change in either would
// move the failed daily samples. Tags 0 for 8/4/2 and 1 for 7/0/3 lie below the failure limit of
// 2, so both samples turn up among the failures in the create test.
TEST(DemoTags, DigestOfTheSampleCoordinates) {
  struct Case {
    int day, slot, version, tag;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 0, 31}, {8, 4, 2, 0}, {7, 0, 3, 1}, {13, 0, 0, 99}, {13, 0, 1, 14}})
    EXPECT_EQ(sample_tag(c.day, c.slot, c.version), c.tag) << c.day << "/" << c.slot << "/" << c.version;
}

using testing::DemoDb;

// Many results are compared as literal text, so the order of rows, columns and JSON members counts
// here as well as the values.
TEST_F(DemoDb, CreateWritesTheWholeFixture) {
  const Json p = pid();
  std::size_t t = 0;
  // The queries stand in the order of the Table enumerators, because t steps through EXPECTED_ROWS
  // beside them. The entity and event queries leave out the rows that the portfolio additions
  // bring.
  for (const char* sql : {"SELECT count(*) FROM project WHERE id=?", "SELECT count(*) FROM line WHERE p=?",
                          "SELECT count(*) FROM entity WHERE p=? AND name!='弧光'", "SELECT count(*) FROM question WHERE p=?",
                          "SELECT count(*) FROM site WHERE p=?", "SELECT count(*) FROM job WHERE p=?",
                          "SELECT count(*) FROM sample WHERE job IN (SELECT id FROM job WHERE p=?)",
                          "SELECT count(*) FROM visit WHERE site IN (SELECT id FROM site WHERE p=?)",
                          "SELECT count(*) FROM event WHERE p=? AND title!='D4 · AI 回答使用反馈'",
                          "SELECT count(*) FROM article WHERE p=?"})
    EXPECT_EQ(value(sql, {p}), EXPECTED_ROWS[t++]) << sql;

  // The seeding run does not write judge_model, so this shows the column's default. The refresh
  // tests use the same column to show that unlisted values survive.
  EXPECT_EQ(db::dump(rows("SELECT name,brand,demo,judge_model FROM project")),
            R"([{"name":"栖序科技 · 虚构演示","brand":"栖序","demo":1,"judge_model":""}])");
  EXPECT_EQ(value("SELECT name FROM company_name WHERE owner=?", {p}), "栖序科技");
  // Ordering by id shows the writing order: both brands, then the models group by group. A refresh
  // pairs rows with ids by this order, so a reordering has to show up here.
  EXPECT_EQ(db::dump(rows("SELECT kind,side,name,aliases FROM entity WHERE p=? AND name!='弧光' ORDER BY id", {p})),
            R"([{"kind":"brand","side":"own","name":"栖序","aliases":"[\"Qixu\"]"},)"
            R"({"kind":"brand","side":"rival","name":"朗泊","aliases":"[\"Langbo\"]"},)"
            R"({"kind":"model","side":"own","name":"S20","aliases":"[]"},)"
            R"({"kind":"model","side":"own","name":"S20 Pro","aliases":"[]"},)"
            R"({"kind":"model","side":"own","name":"D4","aliases":"[]"},)"
            R"({"kind":"model","side":"own","name":"D8","aliases":"[]"},)"
            R"({"kind":"model","side":"rival","name":"M2","aliases":"[]"},)"
            R"({"kind":"model","side":"rival","name":"H4","aliases":"[]"}])");
  // The page path is the model name in lower case with a hyphen for the space: S20 Pro becomes
  // s20-pro.
  EXPECT_EQ(db::dump(rows("SELECT series,url,availability FROM entity_profile ORDER BY entity")),
            R"([{"series":"S","url":"https://qixu.example/products/s20","availability":"在售"},)"
            R"({"series":"S","url":"https://qixu.example/products/s20-pro","availability":"在售"},)"
            R"({"series":"D","url":"https://qixu.example/products/d4","availability":"在售"},)"
            R"({"series":"D","url":"https://qixu.example/products/d8","availability":"在售"},)"
            R"({"series":"M","url":"https://langbo.example/products/m2","availability":"在售"},)"
            R"({"series":"H","url":"https://langbo.example/products/h4","availability":"在售"}])");
  // Grouping by both columns leaves a single row only if all questions carry the same pair.
  EXPECT_EQ(db::dump(rows("SELECT source,brand_cue FROM question_meta GROUP BY source,brand_cue")),
            R"([{"source":"人工编写","brand_cue":"未点名"}])");
  EXPECT_EQ(db::dump(rows("SELECT url,type,owner,target,period,due FROM site ORDER BY id")),
            R"([{"url":"https://qixu.example/","type":"page","owner":"我方","target":1,"period":0,"due":0},)"
            R"({"url":"https://deskguide.example/guides/desk-setup","type":"page","owner":"第三方","target":1,"period":0,"due":0},)"
            R"({"url":"https://langbo.example/","type":"page","owner":"竞品","target":0,"period":0,"due":0}])");

  // Jobs: names, tokens, configs (the label correction marks day 0).
  Json jobs = rows("SELECT name,token,config,snapshot FROM job ORDER BY id");
  ASSERT_EQ(jobs.size(), 14u);
  EXPECT_EQ(jobs[0]["name"], "远端收音 · 八轮复测");
  // seed does not write entityAttribution; another start-up step adds it to day 0. Days 6 and 13
  // show the config as seed wrote it.
  EXPECT_EQ(jobs[0]["config"], R"({"count":40,"rounds":8,"demoRevision":6,"entityAttribution":1})");
  EXPECT_EQ(jobs[6]["config"], R"({"count":40,"rounds":8,"demoRevision":6})");
  EXPECT_EQ(jobs[7]["name"], "会议与桌面设备 · 日常问答");
  EXPECT_EQ(jobs[7]["token"], "demo-day-7");
  EXPECT_EQ(jobs[13]["config"], R"({"count":40,"rounds":1,"demoRevision":6})");
  for (const Json& job : jobs) EXPECT_EQ(job["snapshot"], jobs[0]["snapshot"]);
  Json snap = json::parse(jobs[0]["snapshot"].get<std::string>());
  EXPECT_EQ(snap["questions"].size(), 8u);
  EXPECT_EQ(snap["sites"].size(), 3u);

  // Samples: states and their totals.
  EXPECT_EQ(db::dump(rows("SELECT state,count(*) n FROM sample GROUP BY state ORDER BY state")),
            R"([{"state":"done","n":527},{"state":"failed","n":12},{"state":"no_answer","n":14},)"
            R"({"state":"uncertain","n":7}])");
  // The pattern picks the daily jobs, leaving the five failures chosen by sample_tag. The slot
  // equals the scenario index there, so day 8 with scenario 4 and D-A is the tag of 8/4/2. With
  // one failure on each of the seven repeated days they make the 12 failed samples counted above,
  // and 560 - 12 - 14 - 7 leaves the 527 done.
  EXPECT_EQ(db::dump(rows("SELECT j.token,q.body,s.model FROM sample s JOIN job j ON j.id=s.job JOIN question q ON "
                          "q.id=s.q WHERE s.state='failed' AND j.config LIKE '%\"rounds\":1,%' ORDER BY s.id")),
            db::dump(Json::array({{{"token", "demo-day-7"}, {"body", SCENARIOS[0].question}, {"model", "DS-A"}},
                                  {{"token", "demo-day-8"}, {"body", SCENARIOS[4].question}, {"model", "D-A"}},
                                  {{"token", "demo-day-11"}, {"body", SCENARIOS[1].question}, {"model", "D-A"}},
                                  {{"token", "demo-day-11"}, {"body", SCENARIOS[2].question}, {"model", "Q-B"}},
                                  {{"token", "demo-day-13"}, {"body", SCENARIOS[4].question}, {"model", "DS-A"}}})));
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE due!=at"), 0);
  // Day 3: slots 0-7 are rounds 6, 7, 8, 1, 2, 3, 4, 5.
  EXPECT_EQ(db::dump(rows("SELECT group_concat(round) r FROM (SELECT round FROM sample s JOIN job j ON j.id=s.job "
                          "WHERE j.token='demo-day-3' AND s.model='Q-A' ORDER BY s.id)")),
            R"([{"r":"6,7,8,1,2,3,4,5"}])");

  // Day 0, slot 0, version 0: hence the shared account -1 and the policy that versions 0 and 1
  // get.
  Json first = rows("SELECT * FROM sample ORDER BY id LIMIT 1")[0];
  EXPECT_EQ(first["config"],
            R"({"model":"Q-A","thinking":"default","mode":"off","pinned":true,"purpose":"baseline",)"
            R"("env":{"language":"zh-CN","context":"new"},"policy":"all","connection":{"kind":"demo","id":-1}})");
  EXPECT_EQ(first["info"], R"({"net":"off","outcome":"answer","usage":{"prompt_tokens":24,"completion_tokens":98}})");
  // Round 1 and version 0 both add nothing to the batch time, so this sample falls exactly on its
  // job's creation.
  EXPECT_EQ(first["at"], value("SELECT created FROM job ORDER BY id LIMIT 1"));
  EXPECT_EQ(first["actual"], "Q-A");
  // D-A is version 2, hence account -2. A failure leaves no answer, info or actual model, just the
  // error text.
  Json failed = rows("SELECT answer,body,actual,refs,claims,known,info,error,account FROM sample WHERE "
                     "state='failed' AND model='D-A' LIMIT 1")[0];
  EXPECT_EQ(db::dump(failed), R"({"answer":"","body":"","actual":"","refs":"[]","claims":"[]","known":0,)"
                              R"("info":"{}","error":"接口超时 · 演示","account":-2})");
  // Round 7 picks a refusal, as the clarifications come in round 8 of the same version. The text
  // goes into answer and body alike, yet no claims are drawn from it.
  Json refusal = rows("SELECT answer,body,refs,claims,known,error FROM sample WHERE state='no_answer' AND round=7 "
                      "LIMIT 1")[0];
  EXPECT_EQ(db::dump(refusal), R"({"answer":"我无法回答这个问题。","body":"我无法回答这个问题。","refs":"[]",)"
                               R"("claims":"[]","known":0,"error":""})");
  // One clarification for each of the seven repeated days.
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE state='no_answer' AND info LIKE '%\"clarification\"%' AND "
                  "body='请先说明使用场景和预算？'"),
            7);

  // Every labelled claim lies inside the line it took its labels from.
  std::size_t checked = 0;
  for (const Json& s : rows("SELECT body,claims FROM sample WHERE state='done'")) {
    // Claim offsets count code points, so the UTF-8 body is decoded first; byte positions would
    // land elsewhere in Chinese text.
    const std::u32string body = text::decode(s["body"].get<std::string>());
    for (const Json& claim : json::parse(s["claims"].get<std::string>())) {
      // These claims have a pending action and no topic, so they took no labels from a line and
      // the rule does not apply to them.
      if (claim["method"] == "词表" && claim["action"] == "待判" && claim["topic"] == "") continue;
      const auto start = claim["start"].get<std::size_t>();
      // When no line break comes before the claim, rfind gives npos and the line starts at 0;
      // otherwise it starts one past the break.
      const std::size_t line_start = body.rfind(U'\n', start) == std::u32string::npos ? 0 : body.rfind(U'\n', start) + 1;
      // On the last line find gives npos, the largest value, which min cuts to the length of the
      // body.
      const std::size_t line_end = std::min(body.find(U'\n', start), body.size());
      EXPECT_EQ(text::encode(body.substr(line_start, line_end - line_start)), claim["evidence"]) << claim.dump();
      ++checked;
    }
  }
  // Without this floor the loop could pass with nothing checked, if the lists were empty or each
  // claim was skipped.
  EXPECT_GT(checked, 1000u);

  // The reviewed example and its one audit row.
  Json audit = rows("SELECT a.*,s.claims,s.at sat FROM audit a JOIN sample s ON s.id=a.sample");
  // write_sample records a review for day 0, version 0, round 1 alone, which is also the lowest
  // sample id.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["sample"], value("SELECT min(id) FROM sample"));
  EXPECT_EQ(audit[0]["method"], "人工复核 · 演示");
  EXPECT_EQ(audit[0]["at"], audit[0]["sat"].get<std::int64_t>() + 90);
  EXPECT_EQ(audit[0]["after"], audit[0]["claims"]);
  EXPECT_NE(audit[0]["before"].get<std::string>().find(R"("action":"待判","tone":"待判")"), std::string::npos);
  EXPECT_NE(audit[0]["after"].get<std::string>().find(R"("condition":"六人围桌开会")"), std::string::npos);

  // Visits, the content change, the event and the articles.
  const std::int64_t clock = value("SELECT created FROM project WHERE demo=1").get<std::int64_t>();
  Json visits = rows("SELECT * FROM visit ORDER BY id");
  ASSERT_EQ(visits.size(), 6u);
  // Two visits for each site in turn, the baseline and then the second. The third site has no
  // addition, so its second visit reports no change.
  const std::vector<std::string> changes = {"建立基线", "页面变化", "建立基线", "页面变化", "建立基线", "无变化"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(visits[i]["change"], changes[i]);
    EXPECT_EQ(visits[i]["digest"], access::detail::sha256_hex(visits[i]["body"].get<std::string>()));
    // Odd positions are the second visits, 5 days before the clock; even ones are the baselines,
    // 14 days before it.
    EXPECT_EQ(visits[i]["at"], clock - (i % 2 ? 5 : 14) * 86400);
    EXPECT_EQ(visits[i]["chain"], R"([{"url":")" + visits[i]["final"].get<std::string>() + R"(","status":200}])");
  }
  EXPECT_EQ(visits[1]["body"], "可查阅连接方式、固件版本和支持的主机。新增了不同座位的会议收音示例。");
  // The digest follows the body: the added sentence changes it for the first site, while the third
  // site's page keeps it.
  EXPECT_NE(visits[0]["digest"], visits[1]["digest"]);
  EXPECT_EQ(visits[4]["digest"], visits[5]["digest"]);
  Json question = rows("SELECT id FROM question ORDER BY id");
  Json change = rows("SELECT site,at,metric,questions,controls,days,token FROM content_change")[0];
  // OFFSET 1 is the second site, matching sites[1] in the writer. Questions 5 and 4 are likewise
  // positions in writing order, counted from 0.
  EXPECT_EQ(change["site"], value("SELECT id FROM site ORDER BY id LIMIT 1 OFFSET 1"));
  EXPECT_EQ(change["questions"], "[" + question[5]["id"].dump() + "]");
  EXPECT_EQ(change["controls"], "[" + question[4]["id"].dump() + "]");
  EXPECT_EQ(change["at"], clock - 432000);
  Json event = rows("SELECT * FROM event WHERE title='会议桌远端座位的收音反馈'")[0];
  EXPECT_EQ(event["status"], "待核对");
  EXPECT_EQ(event["created"], clock - 86400);
  // Both articles belong to the one event, and the writer's step of 2500 seconds puts the second
  // at 86000 - 2500 = 83500 before the clock.
  EXPECT_EQ(db::dump(rows("SELECT event,url,dedup,at,sentiment,entity FROM article ORDER BY id")),
            db::dump(Json::array({{{"event", event["id"]},
                                   {"url", "https://deskguide.example/notes/seat-distance"},
                                   {"dedup", "demo-note-0"},
                                   {"at", clock - 86000},
                                   {"sentiment", "负向"},
                                   {"entity", "S20 Pro"}},
                                  {{"event", event["id"]},
                                   {"url", "https://desknotes.example/notes/seat-distance"},
                                   {"dedup", "demo-note-1"},
                                   {"at", clock - 83500},
                                   {"sentiment", "负向"},
                                   {"entity", "S20 Pro"}}})));
}

TEST_F(DemoDb, ACurrentDemoIsLeftAloneWithoutAWrite) {
  const std::string before = demo_rows();
  db::db(true, [](db::Conn& c) {
    // The counter covers rows inserted, updated or deleted on this connection since it opened. An
    // equal count therefore also rules out an update that writes the same values back, which
    // comparing the rows would miss.
    const int changes = sqlite3_total_changes(c.raw());
    seed(c);
    EXPECT_EQ(sqlite3_total_changes(c.raw()), changes);
  });
  db::initialize();
  EXPECT_EQ(demo_rows(), before);
}

// The recognition of a changed demo project: leave alone (-1) or refresh
// with the given queue lengths.
TEST_F(DemoDb, RecognitionTable) {
  const std::string p = std::to_string(pid());
  const std::string day0 = "UPDATE job SET config=? WHERE token='demo-day-0'";
  struct Case {
    const char* name;
    std::string script;
    bool refresh;
  };
  // Joined as set_rev, a value and where0, these form one UPDATE of the day 0 job, so a case can
  // place any JSON text as its revision.
  const std::string set_rev = "UPDATE job SET config='{\"count\":40,\"demoRevision\":";
  const std::string where0 = "}' WHERE token='demo-day-0';";
  // Cases about other conditions also set revision 5. With the current revision the project would
  // be left alone anyway, and the result would say nothing about the condition under test. The
  // earlier name pair needs no such change, because its revision is not read.
  const std::vector<Case> cases = {
      {"current revision", "", false},
      {"revision 5", set_rev + "5" + where0, true},
      {"no revision member", "UPDATE job SET config='{\"count\":40}' WHERE token='demo-day-0';", true},
      {"revision as text", set_rev + "\"6\"" + where0, false},
      {"revision 5 as text", set_rev + "\"5\"" + where0, false},
      {"revision as real", set_rev + "5.0" + where0, false},
      {"revision true", set_rev + "true" + where0, false},
      {"revision null", set_rev + "null" + where0, false},
      {"revision 7", set_rev + "7" + where0, false},
      {"empty config", "UPDATE job SET config='' WHERE token='demo-day-0';", false},
      {"array config", "UPDATE job SET config='[]' WHERE token='demo-day-0';", false},
      {"no marker job", "UPDATE job SET token='demo-day-x' WHERE token='demo-day-0';", false},
      {"earlier names", "UPDATE project SET name='澄川科学 · 演示项目',brand='澄川仪器' WHERE demo=1;", true},
      {"earlier name, current brand", "UPDATE project SET name='澄川科学 · 演示项目' WHERE demo=1;", false},
      {"current name, other brand", "UPDATE project SET brand='澄川仪器' WHERE demo=1;", false},
      {"grouped as member",
       "INSERT INTO project(name,brand,created) VALUES('x','y',1);"
       "INSERT INTO company_project VALUES(" + p + ",last_insert_rowid());" + set_rev + "5" + where0,
       false},
      {"grouped as owner",
       "INSERT INTO project(name,brand,created) VALUES('x','y',1);"
       "INSERT INTO company_project VALUES(last_insert_rowid()," + p + ");" + set_rev + "5" + where0,
       false},
      {"fifteenth job",
       "INSERT INTO job(p,name,token,created,config,snapshot) VALUES(" + p + ",'x','extra',1,'{}','{}');" + set_rev +
           "5" + where0,
       false},
      {"day 7 under another token", "UPDATE job SET token='day-7' WHERE token='demo-day-7';" + set_rev + "5" + where0,
       false},
      {"559 samples", "DELETE FROM sample WHERE id=(SELECT max(id) FROM sample);" + set_rev + "5" + where0, false},
      {"third line", "INSERT INTO line(p,name) VALUES(" + p + ",'x');" + set_rev + "5" + where0, false},
      {"portfolio additions without their marker", "DELETE FROM portfolio_seed;" + set_rev + "5" + where0, false},
      {"a second, later demo project",
       "INSERT INTO project(name,brand,demo,created) VALUES('栖序科技 · 虚构演示','栖序',1,1);" + set_rev + "5" + where0,
       true},
  };
  // Each case has its own connection and a transaction that is rolled back, so its changes do not
  // reach the next case.
  for (const auto& c : cases) {
    db::Conn conn(db::database_path());
    conn.execute("BEGIN");
    conn.executescript(c.script);
    std::optional<Queues> found = existing_fixture(conn);
    ASSERT_EQ(found.has_value(), c.refresh) << c.name;
    if (found) {
      // A refresh of a full demo queues all ten tables at their exact lengths. The bare project,
      // with one queue, has its own test below.
      ASSERT_EQ(found->size(), 10u) << c.name;
      for (std::size_t t = 0; t < 10; ++t) EXPECT_EQ(found->at(static_cast<Table>(t)).size(), EXPECTED_ROWS[t]) << c.name;
      // Holds in the case with two demo projects as well, since the lowest id is the one examined.
      EXPECT_EQ(found->at(Table::project), std::vector<std::int64_t>{pid()});
    }
    conn.rollback();
  }
  {
    db::Conn conn(db::database_path());
    conn.execute("BEGIN");
    // A lone brace is not valid JSON. Unlike a missing job or a config that is no object, it
    // raises an error instead of leaving the project alone.
    conn.execute(day0, {"{"});
    EXPECT_THROW(existing_fixture(conn), ValueError);
    // With no demo project the search ends before the config is read, so the broken text no longer
    // matters and the answer is an empty Queues, meaning create.
    conn.execute("UPDATE project SET demo=0");
    EXPECT_EQ(existing_fixture(conn), Queues{});
    conn.rollback();
  }
}

TEST_F(DemoDb, PutInsertsOrRewritesTheNextQueuedRow) {
  db::Conn c(db::database_path());
  c.execute("BEGIN");
  // Marks a column that the put below does not list, to show that the update leaves it alone.
  c.execute("UPDATE project SET judge_model='kept' WHERE demo=1");
  const std::int64_t id = pid();
  Put refresh(c, Queues{{Table::project, {id}}});
  EXPECT_EQ(refresh(Table::project, {{"name", "n"}, {"brand", "b"}, {"demo", 1}, {"created", 7}}), id);
  EXPECT_EQ(db::dump(db::rows(c, "SELECT name,brand,demo,created,judge_model FROM project WHERE id=?", {id})),
            R"([{"name":"n","brand":"b","demo":1,"created":7,"judge_model":"kept"}])");
  // The only queued id is used up. The call throws before it runs any SQL.
  EXPECT_THROW(refresh(Table::project, {{"name", "n"}}), std::logic_error);
  // A table without a queue inserts, also in a refresh.
  const std::int64_t line = refresh(Table::line, {{"p", id}, {"name", "新产品线"}});
  EXPECT_EQ(db::rows(c, "SELECT p FROM line WHERE id=?", {line})[0]["p"], id);
  // An empty Queues makes the same call insert: the project gets a new, higher id, and the
  // unlisted judge_model takes its default.
  Put create(c, Queues{});
  const std::int64_t project = create(Table::project, {{"name", "n"}, {"brand", "b"}, {"demo", 0}, {"created", 8}});
  EXPECT_GT(project, id);
  EXPECT_EQ(db::rows(c, "SELECT judge_model FROM project WHERE id=?", {project})[0]["judge_model"], "");
  c.rollback();
}

TEST_F(DemoDb, RefreshFromAnOlderRevisionKeepsIdsAndKeptColumns) {
  // Rows of the finished demo that a refresh must reproduce; calvix's
  // details on the DS-A and W-A samples are not among them.
  const std::string sample_columns =
      "id,job,q,account,platform,model,round,due,state,at,actual,answer,body,refs,known,claims,error";
  const std::string before = demo_rows(sample_columns);
  // An older revision of the fixture, in another row order: unique
  // columns are swapped between rows, so rewriting in order would collide
  // without moving them aside first.
  exec(R"SQL(
    UPDATE project SET judge_model='m' WHERE demo=1;
    UPDATE line SET name='tmp' WHERE name='会议音频';
    UPDATE line SET name='会议音频' WHERE name='桌面扩展';
    UPDATE line SET name='桌面扩展' WHERE name='tmp';
    UPDATE entity SET name='tmp' WHERE name='S20';
    UPDATE entity SET name='S20', active=0 WHERE name='S20 Pro';
    UPDATE entity SET name='S20 Pro' WHERE name='tmp';
    UPDATE question SET norm='tmp-'||norm WHERE id=(SELECT min(id) FROM question);
    UPDATE question SET norm=substr((SELECT norm FROM question WHERE id=(SELECT min(id) FROM question)),5)
      WHERE id=(SELECT min(id)+1 FROM question);
    UPDATE site SET url='tmp' WHERE url='https://qixu.example/';
    UPDATE site SET url='https://qixu.example/' WHERE url='https://langbo.example/';
    UPDATE site SET url='https://langbo.example/' WHERE url='tmp';
    UPDATE job SET token='tmp', paused=1 WHERE token='demo-day-0';
    UPDATE job SET token='demo-day-0' WHERE token='demo-day-1';
    UPDATE job SET token='demo-day-1' WHERE token='tmp';
    UPDATE job SET config='{"count":40,"rounds":8,"demoRevision":5}' WHERE token='demo-day-0';
    UPDATE article SET dedup='tmp' WHERE dedup='demo-note-0';
    UPDATE article SET dedup='demo-note-0' WHERE dedup='demo-note-1';
    UPDATE article SET dedup='demo-note-1' WHERE dedup='tmp';
    UPDATE sample SET round=0 WHERE id=(SELECT min(id) FROM sample);
    UPDATE sample SET round=1 WHERE id=(SELECT min(id)+5 FROM sample);
    UPDATE sample SET round=2 WHERE id=(SELECT min(id) FROM sample);
    UPDATE sample SET answer='old', claims='[]', state='queued';
    UPDATE event SET status='已核对', note='n' WHERE title='会议桌远端座位的收音反馈';
  )SQL");
  // The refresh starts because the job now holding the day 0 token has revision 5. Swapping tokens
  // leaves the expected set of fourteen intact, and the script changes no row counts.
  db::initialize();
  // Kept columns differ from the first seeding by design; compare apart.
  EXPECT_EQ(value("SELECT judge_model FROM project WHERE demo=1"), "m");
  // The script set this flag on the row that it renamed to S20. The refresh finds the row by id
  // and gives it back its proper name, so the flag stays with the row and not with the name.
  EXPECT_EQ(value("SELECT active FROM entity WHERE name='S20 Pro'"), 0);
  EXPECT_EQ(value("SELECT paused FROM job WHERE token='demo-day-0'"), 1);
  EXPECT_EQ(db::dump(rows("SELECT status,note FROM event WHERE title='会议桌远端座位的收音反馈'")),
            R"([{"status":"已核对","note":"n"}])");
  // An inactive model leaves the snapshot, so the answers' claims follow
  // it: put the kept columns back and refresh once more to compare.
  exec("UPDATE project SET judge_model='' WHERE demo=1; UPDATE entity SET active=1; UPDATE job SET paused=0;"
       "UPDATE event SET status='待核对',note='' WHERE title='会议桌远端座位的收音反馈';"
       "UPDATE job SET config='{\"demoRevision\":5}' WHERE token='demo-day-0';");
  // The first refresh stored the current revision, so without the reset to 5 this start would
  // leave the demo alone.
  db::initialize();
  // Ids, answers and times match the first seeding row for row; the times do because the clock
  // comes from the stored project.
  EXPECT_EQ(demo_rows(sample_columns), before);
  // Both refreshes reached the audit insert again, and its guard on sample and method kept the
  // table at one row.
  EXPECT_EQ(value("SELECT count(*) FROM audit"), 1);
  EXPECT_EQ(value("SELECT count(*) FROM portfolio_seed"), 1);
  // A refresh writes the config without entityAttribution, so start-up has to add it again
  // afterwards.
  EXPECT_EQ(value("SELECT config FROM job WHERE token='demo-day-0'"),
            R"({"count":40,"rounds":8,"demoRevision":6,"entityAttribution":1})");
}

TEST_F(DemoDb, TheEarlierNamePairIsRefreshedUnderTheCurrentOne) {
  const Json created = value("SELECT created FROM project WHERE demo=1");
  const std::int64_t id = pid();
  // The day 0 job keeps the current revision, so the refresh depends on the earlier name pair
  // alone. Deleting one profile leaves the upsert a row to insert among those it updates.
  exec("UPDATE project SET name='澄川科学 · 演示项目',brand='澄川仪器' WHERE demo=1;"
       "UPDATE company_name SET name='澄川科学';"
       "DELETE FROM entity_profile WHERE entity=(SELECT id FROM entity WHERE name='H4');");
  db::initialize();
  // The row is rewritten in place: id and creation time stay, name and brand are replaced.
  EXPECT_EQ(db::dump(rows("SELECT id,name,brand,created FROM project")),
            db::dump(Json::array({{{"id", id}, {"name", "栖序科技 · 虚构演示"}, {"brand", "栖序"}, {"created", created}}})));
  EXPECT_EQ(value("SELECT name FROM company_name"), "栖序科技");
  // H4 kept its entity id, so the new profile attaches to the same row as before.
  EXPECT_EQ(value("SELECT url FROM entity_profile WHERE entity=(SELECT id FROM entity WHERE name='H4')"),
            "https://langbo.example/products/h4");
}

TEST_F(DemoDb, ABareProjectRowIsCompletedInPlace) {
  const std::string p = std::to_string(pid());
  const Json created = value("SELECT created FROM project WHERE demo=1");
  // Dependent rows go before the rows they refer to, such as samples before jobs and profiles
  // before entities. What remains is the lone project row that bare_project looks for.
  exec("DELETE FROM event_sample; DELETE FROM dashboard_sample; DELETE FROM audit; DELETE FROM content_change;"
       "DELETE FROM article; DELETE FROM event; DELETE FROM visit; DELETE FROM sample; DELETE FROM job;"
       "DELETE FROM question_meta; DELETE FROM question; DELETE FROM site_entity; DELETE FROM site;"
       "DELETE FROM entity_profile; DELETE FROM unit_brand; DELETE FROM unit_line; DELETE FROM brand_line;"
       "DELETE FROM model_brand; DELETE FROM org_unit; DELETE FROM entity; DELETE FROM line;"
       "DELETE FROM company_name; DELETE FROM portfolio_seed;");
  // The queue now holds the project alone, so that row is updated and the other tables get
  // inserts.
  db::initialize();
  EXPECT_EQ(std::to_string(pid()), p);
  // The clock is read from this column and not from the present, so the completed demo is dated
  // from its first start.
  EXPECT_EQ(value("SELECT created FROM project WHERE demo=1"), created);
  EXPECT_EQ(value("SELECT count(*) FROM project"), 1);
  // 14 jobs times 8 slots times 5 versions.
  EXPECT_EQ(value("SELECT count(*) FROM sample"), 560);
  EXPECT_EQ(value("SELECT count(*) FROM portfolio_seed"), 1);
}

}  // namespace
}  // namespace tav::demo
