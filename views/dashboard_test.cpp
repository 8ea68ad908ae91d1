// The dashboard cache against a real database made by start-up: payload key
// sets and values, save, the warm-request queue, warm batches under
// concurrent writers (a second connection inside the batch), the summary
// thread, the change cursor and the changed-sample feed.
#include "views/dashboard.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "analysis/evidence.h"
#include "analysis/testing/rows.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "catalog/catalog.h"

namespace tav::testing {
namespace {

namespace dash = tav::dashboard;

const std::vector<std::string> BASE_KEYS = {
    "id",      "job",           "q",          "account",        "platform",  "model",     "round",
    "due",     "state",         "at",         "actual",         "known",     "error",     "channel",
    "purpose", "plannedAt",     "env",        "questionSource", "brandCue",  "questionFamily",
    "sourceJob", "sourceSample", "observedNet", "outcome",      "judgement"};
const std::vector<std::string> SUMMARY_KEYS = {
    "companyMention", "scoped",  "modelMention", "modelRec",     "brandRec",    "mention",  "rec",      "rival",
    "cite",           "needs",   "ownTone",      "toneByEntity", "toneCatalog", "negative", "entities", "links",
    "position"};
const std::vector<std::string> TAIL_KEYS = {"byBrand", "pinned",   "net",      "think",      "policy",     "lines",
                                            "targets", "tag",      "question", "applicable", "pageObjects"};

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}
std::vector<std::string> join(std::initializer_list<const std::vector<std::string>*> parts) {
  std::vector<std::string> out;
  for (const auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

class Dashboard : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    dash::reset_for_test();
    p_ = project("P", "阿尔法");
    line1_ = insert("INSERT INTO line(p,name) VALUES(?,'手机')", {p_});
    line2_ = insert("INSERT INTO line(p,name) VALUES(?,'平板')", {p_});
    brand_ = value("SELECT id FROM entity WHERE p=? AND kind='brand' AND side='own'", {p_}).get<std::int64_t>();
    write([&](db::Conn& c) {
      c.execute("UPDATE entity SET line=? WHERE id=?", {line1_, brand_});
      return Json();
    });
    model1_ = ent("model", "own", "阿尔法X1", line1_, brand_);
    model2_ = ent("model", "rival", "贝塔P2", line2_);
    rival_ = ent("brand", "rival", "贝塔", line2_);
    site1_ = site("https://alpha.example/", brand_, 1);
    site(("https://alpha.example/x"), nullptr, 0);
    site("https://beta.example/", brand_, 0);
    q_ = question_row("哪款手机好？", Json::array({line1_}), Json::array());
    qt_ = question_row("贝塔怎么样？", Json::array(), Json::array({rival_}));
    job_ = job(p_);
  }
  void TearDown() override {
    dash::reset_for_test();
    RowsTest::TearDown();
  }

  std::int64_t insert(const std::string& sql, const db::Args& args) {
    return write([&](db::Conn& c) { return Json(c.execute(sql, args).lastrowid()); }).get<std::int64_t>();
  }
  std::int64_t ent(const std::string& kind, const std::string& side, const std::string& name, std::int64_t line,
                   Json parent = nullptr) {
    return insert("INSERT INTO entity(p,kind,side,name,line,parent) VALUES(?,?,?,?,?,?)",
                  {p_, kind, side, name, line, parent});
  }
  std::int64_t site(const std::string& url, Json entity, int target) {
    std::int64_t id = insert("INSERT INTO site(p,url,type,owner,target,period,due) VALUES(?,?,'page','自有',?,86400,0)",
                             {p_, url, target});
    if (!entity.is_null()) exec("INSERT INTO site_entity(site,entity) VALUES(?,?)", {id, entity});
    return id;
  }
  std::int64_t question_row(const std::string& body, const Json& lines, const Json& targets) {
    return insert("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,?,?,'选购')",
                  {p_, body, body, db::dump(lines), db::dump(targets)});
  }
  // A sample of job_ (or `job`) in `state`; done samples get an answer that
  // names the own brand, with one claim on it.
  std::int64_t sample(const std::string& state, Json config = Json::object(), Json info = Json::object(),
                      std::int64_t q = 0, std::int64_t job = 0, std::int64_t at = 0) {
    static int round = 0;
    const bool done = state == "done";
    Json claims = done ? Json::array({Json{{"id", brand_},
                                           {"choices", Json::array()},
                                           {"start", 0},
                                           {"end", 3},
                                           {"quote", "阿尔法"},
                                           {"evidence", "阿尔法"},
                                           {"action", "明确推荐"},
                                           {"tone", "正向"},
                                           {"topic", ""},
                                           {"method", "词表"}}})
                       : Json::array();
    Json refs = done ? Json::array({Json{{"url", "https://alpha.example/"}, {"cited", true}}}) : Json::array();
    return insert(
        "INSERT INTO sample(job,q,platform,model,round,due,state,config,at,body,claims,refs,known,info,channel) "
        "VALUES(?,?,'deepseek','m',?,?,?,?,?,?,?,?,?,?,'api')",
        {job ? job : job_, q ? q : q_, ++round, now_ - 100, state, db::dump(config),
         done || state == "no_answer" ? Json(at ? at : now_) : Json(), done ? "推荐阿尔法X1，阿尔法很好。" : "",
         db::dump(claims), db::dump(refs), done ? 1 : 0, db::dump(info)});
  }
  Json build(std::int64_t sid) {
    return write([&](db::Conn& c) {
      auto m = dash::project_rows(c, {sid});
      return m.count(sid) ? m[sid] : Json();
    });
  }
  Json payload(std::int64_t sid) {
    Json v = value("SELECT payload FROM dashboard_sample WHERE sample=?", {sid});
    return v.is_null() ? v : json::parse(v.get<std::string>());
  }
  std::int64_t dirty(std::int64_t p) {
    return value("SELECT count(*) FROM dashboard_sample WHERE p=? AND payload IS NULL AND gone=0", {p})
        .get<std::int64_t>();
  }

  std::int64_t p_ = 0, line1_ = 0, line2_ = 0, brand_ = 0, model1_ = 0, model2_ = 0, rival_ = 0, site1_ = 0,
               q_ = 0, qt_ = 0, job_ = 0;
};

// ---------------------------------------------------------------- payload --

TEST_F(Dashboard, EmptyAndUnknownIds) {
  std::int64_t sid = sample("queued");
  write([&](db::Conn& c) {
    EXPECT_TRUE(dash::project_rows(c, {}).empty());
    auto m = dash::project_rows(c, {sid, 999999, sid});
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.count(sid), 1u);
    return Json();
  });
}

TEST_F(Dashboard, KeySetsFollowTheState) {
  std::int64_t queued = sample("queued");
  std::int64_t none = sample("no_answer", Json::object(), Json{{"outcome", "refusal"}});
  std::int64_t none_unknown = sample("no_answer");
  std::int64_t done = sample("done");
  const auto open_keys = join({&BASE_KEYS, &TAIL_KEYS});
  const auto done_keys = join({&BASE_KEYS, &SUMMARY_KEYS, &TAIL_KEYS});
  ASSERT_EQ(done_keys.size(), 53u);

  Json q = build(queued);
  EXPECT_EQ(keys_of(q), open_keys);
  EXPECT_TRUE(q["at"].is_null());
  EXPECT_EQ(q["known"], 0);
  EXPECT_EQ(q["outcome"], "unknown");
  EXPECT_EQ(q["judgement"], Json::object());
  const std::string brand = std::to_string(brand_);
  EXPECT_EQ(q["byBrand"], (Json{{brand, Json::object()}}));  // in scope by the question's line
  EXPECT_EQ(build(sample("queued", Json::object(), Json::object(), qt_))["byBrand"], Json::object());
  EXPECT_EQ(keys_of(build(none)), open_keys);
  EXPECT_EQ(build(none)["outcome"], "refusal");
  EXPECT_EQ(build(none_unknown)["outcome"], "unknown");

  Json d = build(done);
  EXPECT_EQ(keys_of(d), done_keys);
  EXPECT_EQ(d["outcome"], "answer");
  EXPECT_EQ(d["mention"], true);
  EXPECT_EQ(d["rec"], true);
  EXPECT_EQ(d["cite"], true);  // the cited page is a target site
  EXPECT_EQ(keys_of(d["position"]).front(), "version");
  EXPECT_EQ(d["byBrand"][brand]["mention"], true);
  EXPECT_TRUE(d["byBrand"][brand].contains("byLine"));
  EXPECT_EQ(d["question"], "哪款手机好？");
  EXPECT_EQ(d["tag"], "选购");
  EXPECT_EQ(d["lines"], Json::array({line1_}));
  // The serialised form keys nested maps by text.
  EXPECT_NE(db::dump(d).find("\"toneByEntity\":{\"" + std::to_string(brand_) + "\""), std::string::npos);
}

TEST_F(Dashboard, JudgementSummaryFromTheLatestAudit) {
  std::int64_t sid = sample("done");
  exec("INSERT INTO audit(sample,at,method,before,after) VALUES(?,5,'模型判定','[]','[]')", {sid});
  exec("INSERT INTO audit(sample,at,method,before,after) VALUES(?,7,'人工复核','[]','[]')", {sid});
  EXPECT_EQ(build(sid)["judgement"], (Json{{"count", 2}, {"method", "人工复核"}, {"at", 7}}));
}

TEST_F(Dashboard, LegacyCoverage) {
  struct Case {
    Json config, info;
    bool legacy;
  };
  const Json compat_off = {{"channel", "compatible"}, {"mode", "off"}};
  const std::vector<Case> cases = {
      {compat_off, {{"sources_complete", true}, {"sources_basis", nullptr}}, true},
      {compat_off, {{"sources_complete", true}}, true},
      {compat_off, {{"sources_complete", true}, {"sources_basis", ""}}, true},
      {compat_off, {{"sources_complete", true}, {"sources_basis", "provider"}}, false},
      {compat_off, {{"sources_complete", 1}, {"sources_basis", nullptr}}, false},  // true-like is not true
      {compat_off, {{"sources_complete", false}}, false},
      {{{"channel", "compatible"}, {"mode", "auto"}}, {{"sources_complete", true}}, false},
      {{{"channel", "openai"}, {"mode", "off"}}, {{"sources_complete", true}}, false},
      {Json::object(), Json::object(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dash::legacy_coverage(c.config, c.info), c.legacy) << c.config << c.info;

  // In the payload: known false, and so cite null instead of false. The
  // answer cites no target site here.
  auto uncited = [&](const Json& info) {
    std::int64_t sid = sample("done", compat_off, info);
    exec("UPDATE sample SET refs='[]' WHERE id=?", {sid});
    return build(sid);
  };
  Json legacy = uncited({{"sources_complete", true}});
  EXPECT_EQ(legacy["known"], false);
  EXPECT_TRUE(legacy["cite"].is_null());
  Json based = uncited({{"sources_complete", true}, {"sources_basis", "provider"}});
  EXPECT_EQ(based["known"], 1);
  EXPECT_EQ(based["cite"], false);
}

TEST_F(Dashboard, RouteDefaultsAndGivenValues) {
  Json bare = build(sample("queued"));
  EXPECT_EQ(bare["pinned"], false);
  EXPECT_EQ(bare["net"], "未知");
  EXPECT_EQ(bare["think"], "未知");
  EXPECT_EQ(bare["policy"], "");
  Json given = build(sample("queued", {{"pinned", 1}, {"mode", "auto"}, {"thinking", nullptr}, {"policy", "p"}}));
  EXPECT_EQ(given["pinned"], true);
  EXPECT_EQ(given["net"], "auto");
  EXPECT_TRUE(given["think"].is_null());  // present with null keeps null
  EXPECT_EQ(given["policy"], "p");
}

TEST_F(Dashboard, ApplicableAndPageObjects) {
  Json by_line = build(sample("queued"));
  EXPECT_EQ(by_line["applicable"], Json::array({model1_}));  // the model of the question's line
  Json targeted = build(sample("queued", Json::object(), Json::object(), qt_));
  EXPECT_EQ(targeted["applicable"], Json::array({rival_}));
  std::int64_t q_none = question_row("随便问", Json::array({999}), Json::array());
  exec("UPDATE job SET snapshot=? WHERE id=?",
    {db::dump(write([&](db::Conn& c) { return catalog::snapshot(c, p_); })), job_});
  EXPECT_EQ(build(sample("queued", Json::object(), Json::object(), q_none))["applicable"], Json::array());
  // Two sites carry the brand: listed twice; the site without an entity is skipped.
  EXPECT_EQ(by_line["pageObjects"], Json::array({brand_, brand_}));
}

// A writer that hands over the evidence it just stored gets the payload the
// stored row gives, also where the stored row is read differently (a
// disbelieved source list, a sample with its own profile).
TEST_F(Dashboard, FreshEvidenceGivesTheStoredRowsPayload) {
  const Json compat_off = {{"channel", "compatible"}, {"mode", "off"}};
  struct Case {
    const char* name;
    Json config, info;
    bool known, profiled;
  };
  const std::vector<Case> cases = {
      {"plain", Json::object(), Json::object(), true, false},
      {"unknown coverage", Json::object(), Json::object(), false, false},
      {"disbelieved list", compat_off, {{"sources_complete", true}}, true, false},
      {"own profile", Json::object(), Json::object(), true, true},
  };
  const Json snap = db::read(value("SELECT snapshot FROM job WHERE id=?", {job_}));
  const std::string answer = "推荐阿尔法X1，阿尔法很好；贝塔P2 也可以，见 [评测](https://beta.example/p?utm_source=x)。";
  for (const Case& k : cases) {
    evidence::Parsed ev = evidence::parse(answer, "哪款手机好？", Json::array(), snap, k.known);
    std::int64_t sid = sample("done", k.config, k.info);
    exec("UPDATE sample SET body=?,claims=?,refs=?,known=? WHERE id=?",
      {ev.body, evidence::dump(ev.claims), evidence::dump(ev.links), ev.known ? 1 : 0, sid});
    if (k.profiled) {
      Json profile = snap;
      profile["company"] = "另一家";
      exec("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {sid, db::dump(profile)});
    }
    write([&](db::Conn& c) {
      dash::save(c, sid, ev);
      return Json();
    });
    Json from_fresh = payload(sid);
    write([&](db::Conn& c) {
      dash::save(c, {sid});
      return Json();
    });
    ASSERT_FALSE(from_fresh.is_null()) << k.name;
    EXPECT_EQ(from_fresh, payload(sid)) << k.name;
  }
}

// A payload prepared before its writer's transaction is stored only while
// what it was built from reads the same; whatever changes in between, the
// stored bytes are those a build inside the transaction gives.
TEST_F(Dashboard, PreparedPayloadIsTheOneBuiltInsideTheTransaction) {
  const Json snap_text = value("SELECT snapshot FROM job WHERE id=?", {job_});
  const Json snap = db::read(snap_text);
  Json changed_snap = snap;
  changed_snap["company"] = "另一家";
  const std::string answer = "推荐阿尔法X1，阿尔法很好；贝塔P2 也可以，见 [评测](https://beta.example/p?utm_source=x)。";
  struct Case {
    const char* name;
    std::string state;
    std::function<void(std::int64_t sid)> change;  // between the two phases
    bool kept;                                     // the prepared payload is stored as it is
    std::int64_t prepared_at_offset = 0;           // the writer's time moved on meanwhile
    // The snapshot text the writer hands over: the job's when unset, none (read there) when null.
    std::optional<Json> writers_snapshot = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"nothing changed", "done", nullptr, true},
      {"no answer, nothing changed", "no_answer", nullptr, true},
      {"a later second", "done", nullptr, true, -3},
      {"snapshot read here", "done", nullptr, true, 0, Json()},
      {"writer read another snapshot", "done", nullptr, false, 0, Json(db::dump(changed_snap))},
      {"job renamed", "done", [&](std::int64_t) { exec("UPDATE job SET name='改名' WHERE id=?", {job_}); }, false},
      {"job snapshot changed", "done",
       [&](std::int64_t) { exec("UPDATE job SET snapshot=? WHERE id=?", {db::dump(changed_snap), job_}); }, false},
      {"own profile given", "done",
       [&](std::int64_t sid) {
         exec("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {sid, db::dump(changed_snap)});
       },
       false},
      {"sample config changed", "done",
       [&](std::int64_t sid) { exec("UPDATE sample SET config=? WHERE id=?", {R"({"pinned":true})", sid}); }, false},
      {"sample error set", "no_answer",
       [&](std::int64_t sid) { exec("UPDATE sample SET error='x' WHERE id=?", {sid}); }, false},
      {"judged", "done",
       [&](std::int64_t sid) {
         exec("INSERT INTO audit(sample,at,method,before,after) VALUES(?,5,'模型判定','[]','[]')", {sid});
       },
       false},
      {"position reviewed", "done",
       [&](std::int64_t sid) { exec("INSERT INTO position_review VALUES(?,1,5,'{}','r')", {sid}); }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::int64_t sid = sample("running");
    const bool done = k.state == "done";
    evidence::Parsed ev = evidence::parse(answer, "哪款手机好？", Json::array(), snap, true);
    const Json info = {{"outcome", done ? "answer" : "refusal"}, {"net", "off"}, {"sources_complete", false}};
    dash::Answered answered{k.state,
                            now_ + k.prepared_at_offset,
                            "m-2",
                            done ? evidence::dump(ev.claims) : "[]",
                            done ? evidence::dump(ev.links) : "[]",
                            done ? ev.body : answer,
                            db::dump(info),
                            done && ev.known,
                            k.writers_snapshot.value_or(snap_text)};
    const evidence::Parsed* fresh = done ? &ev : nullptr;
    dash::Prepared prepared =
        db::db(false, [&](db::Conn& c) { return dash::prepare(c, sid, answered, fresh); });
    ASSERT_FALSE(prepared.payload.is_null());
    if (k.change) k.change(sid);
    bool kept = false;
    std::string inside;
    write([&](db::Conn& c) {
      c.execute("UPDATE sample SET state=?,at=?,actual=?,answer=?,body=?,refs=?,known=?,claims=?,info=? WHERE id=?",
                {answered.state, now_, answered.actual, answer, answered.body, answered.refs, answered.known ? 1 : 0,
                 answered.claims, answered.info, sid});
      kept = dash::save(c, prepared, fresh);
      inside = db::dump(dash::project_rows(c, {sid}).at(sid));
      return Json();
    });
    EXPECT_EQ(kept, k.kept);
    EXPECT_EQ(value("SELECT payload FROM dashboard_sample WHERE sample=?", {sid}), inside);
  }
}

TEST_F(Dashboard, ProfileReplacesTheJobSnapshot) {
  std::int64_t sid = sample("done");
  Json profile = write([&](db::Conn& c) { return catalog::snapshot(c, p_); });
  for (auto& q : profile["questions"])
    if (q["id"] == q_) {
      q["id"] = static_cast<double>(q_);  // an equal float id still matches
      q["body"] = "改过的问题";
      q["tag"] = "改过";
    }
  exec("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {sid, db::dump(profile)});
  Json p = build(sid);
  EXPECT_EQ(p["question"], "改过的问题");
  EXPECT_EQ(p["tag"], "改过");
}

TEST_F(Dashboard, MissingQuestionGivesAnEmptyRecordLoggedOnce) {
  std::int64_t sid = sample("done");
  Json profile = write([&](db::Conn& c) { return catalog::snapshot(c, p_); });
  profile["questions"] = Json::array();
  exec("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {sid, db::dump(profile)});
  std::vector<std::string> lines;
  log::set_sink([&](const std::string& l) { lines.push_back(l); });
  Json p = build(sid);
  build(sid);
  log::set_sink(nullptr);
  EXPECT_EQ(p["question"], "");
  EXPECT_EQ(p["tag"], "");
  EXPECT_EQ(p["lines"], Json::array());
  EXPECT_EQ(p["targets"], Json::array());
  EXPECT_EQ(keys_of(p).size(), 53u);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(Dashboard, MalformedStoredJsonFailsTheCall) {
  std::int64_t good = sample("queued");
  std::int64_t bad = sample("queued");
  exec("UPDATE sample SET config='{bad' WHERE id=?", {bad});
  EXPECT_EQ(error_of<ValueError>([&] { build(bad); }).empty(), false);
  EXPECT_NE(error_of<ValueError>([&] {
              write([&](db::Conn& c) {
                dash::project_rows(c, {good, bad});
                return Json();
              });
            }),
            "<no error>");
}

// ------------------------------------------------------------------ saving --

TEST_F(Dashboard, SaveStoresInTheWritersTransaction) {
  std::int64_t sid = sample("done");
  write([&](db::Conn& c) {
    dash::save(c, {});
    dash::save(c, {999999});  // no such sample: nothing, no error
    c.execute("UPDATE sample SET error='x' WHERE id=?", {sid});
    dash::save(c, {sid});
    return Json();
  });
  Json stored = payload(sid);
  EXPECT_EQ(stored["error"], "x");
  EXPECT_EQ(db::dump(stored), db::dump(build(sid)));
  // A rollback takes the payload with it.
  EXPECT_THROW(write([&](db::Conn& c) {
                 c.execute("UPDATE sample SET error='y' WHERE id=?", {sid});
                 dash::save(c, {sid});
                 throw ValueError("abort");
                 return Json();
               }),
               ValueError);
  EXPECT_EQ(payload(sid)["error"], "x");
}

TEST_F(Dashboard, RequestQueueHoldsEachProjectOnceUpTo128) {
  dash::request_warm(7);
  EXPECT_TRUE(dash::WAKE.is_set());
  dash::WAKE.clear();
  dash::request_warm(7);
  EXPECT_TRUE(dash::WAKE.is_set());
  EXPECT_EQ(dash::queued_for_test(), std::vector<std::int64_t>{7});
  for (std::int64_t p = 100; p < 227; ++p) dash::request_warm(p);
  EXPECT_EQ(dash::queued_for_test().size(), 128u);
  dash::WAKE.clear();
  dash::request_warm(5000);
  EXPECT_TRUE(dash::WAKE.is_set());
  auto q = dash::queued_for_test();
  EXPECT_EQ(q.size(), 128u);
  EXPECT_EQ(std::count(q.begin(), q.end(), 5000), 0);
}

TEST_F(Dashboard, BatchesOf64LowestSampleFirst) {
  for (std::size_t n : {64u, 65u}) {
    exec("DELETE FROM dashboard_sample");
    exec("DELETE FROM sample");
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(sample("queued"));
    std::size_t stored = 0;
    EXPECT_TRUE(dash::warm_batch(p_, &stored)) << n;
    EXPECT_EQ(stored, 64u);
    EXPECT_EQ(dirty(p_), static_cast<std::int64_t>(n - 64));
    if (n == 65) {
      EXPECT_TRUE(payload(ids.back()).is_null());
    }
    EXPECT_FALSE(dash::warm_batch(p_, &stored));
    EXPECT_EQ(stored, n - 64);
    EXPECT_EQ(dirty(p_), 0);
  }
}

TEST_F(Dashboard, ConcurrentWritersWinOverABatch) {
  std::int64_t replaced = sample("queued");
  std::int64_t saved = sample("queued");
  std::int64_t plain = sample("queued");
  // Between the batch's read and its write, another connection changes one
  // sample (its row is replaced) and saves another with a newer state.
  dash::detail::set_before_write_hook([&] {
    exec("UPDATE sample SET state='running' WHERE id=?", {replaced});
    write([&](db::Conn& c) {
      c.execute("UPDATE sample SET error='newer' WHERE id=?", {saved});
      dash::save(c, {saved});
      return Json();
    });
  });
  std::size_t stored = 0;
  EXPECT_FALSE(dash::warm_batch(p_, &stored));
  dash::detail::set_before_write_hook(nullptr);
  EXPECT_EQ(stored, 1u);
  EXPECT_TRUE(payload(replaced).is_null());  // dirty again under its new revision
  EXPECT_EQ(payload(saved)["error"], "newer");
  EXPECT_EQ(payload(plain)["state"], "queued");
  EXPECT_FALSE(dash::warm_batch(p_, &stored));
  EXPECT_EQ(payload(replaced)["state"], "running");
}

TEST_F(Dashboard, SamplesThatCannotBeBuiltAreSetAside) {
  std::int64_t good = sample("queued");
  std::int64_t bad = sample("queued");
  exec("UPDATE sample SET config='{bad' WHERE id=?", {bad});
  // A live row whose sample does not exist: the builder never returns it.
  exec("INSERT INTO dashboard_sample(sample,p) VALUES(999999,?)", {p_});
  std::vector<std::string> lines;
  log::set_sink([&](const std::string& l) { lines.push_back(l); });
  std::size_t stored = 0;
  EXPECT_FALSE(dash::warm_batch(p_, &stored));
  EXPECT_EQ(stored, 1u);
  EXPECT_FALSE(payload(good).is_null());
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_FALSE(dash::warm_batch(p_, &stored));  // both passed over now
  EXPECT_EQ(stored, 0u);
  log::set_sink(nullptr);
  EXPECT_EQ(lines.size(), 2u);
  // After the set-aside time they are tried again.
  now_ += dash::SET_ASIDE_SECONDS + 1;
  exec("UPDATE sample SET config='{}' WHERE id=?", {bad});
  EXPECT_FALSE(dash::warm_batch(p_, &stored));
  EXPECT_EQ(stored, 1u);
}

TEST_F(Dashboard, SummaryThreadFillsEveryProjectAndStops) {
  std::int64_t other = project("Q", "伽马");
  std::int64_t other_job = job(other);
  std::int64_t other_q = insert("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'q','q','[]','[]','')",
                                {other});
  for (int i = 0; i < 70; ++i) sample(i % 2 ? "done" : "queued");
  for (int i = 0; i < 3; ++i) sample("queued", Json::object(), Json::object(), other_q, other_job);
  std::int64_t bad = sample("queued");
  exec("UPDATE sample SET config='{bad' WHERE id=?", {bad});
  log::set_sink([](const std::string&) {});
  StopEvent stop;
  std::thread t([&] { dash::service(stop); });
  dash::request_warm(other);
  double deadline = clock::monotonic() + 10;
  while ((dirty(p_) > 1 || dirty(other) > 0) && clock::monotonic() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(dirty(p_), 1);  // only the sample that cannot be built
  EXPECT_EQ(dirty(other), 0);
  double asked = clock::monotonic();
  stop.set();
  dash::WAKE.set();
  t.join();
  EXPECT_LT(clock::monotonic() - asked, 1.5);
  log::set_sink(nullptr);
}

// ------------------------------------------------------------------ cursor --

class Cursor : public Dashboard {
 protected:
  std::pair<std::string, std::optional<dash::Delta>> at(const std::optional<std::string>& previous,
                                                        std::int64_t p = 0) {
    auto r = write([&](db::Conn& c) {
      auto [token, delta] = dash::cursor(c, p ? p : p_, previous);
      Json d = delta ? Json::array({delta->sample, delta->job, delta->same_global}) : Json();
      return Json::array({token, d});
    });
    std::optional<dash::Delta> d;
    if (!r[1].is_null()) d = dash::Delta{r[1][0], r[1][1], r[1][2]};
    return {r[0], d};
  }
  std::vector<std::string> fields(const std::string& token) {
    std::vector<std::string> f;
    std::size_t s = 0;
    for (std::size_t i; (i = token.find(':', s)) != std::string::npos; s = i + 1) f.push_back(token.substr(s, i - s));
    f.push_back(token.substr(s));
    return f;
  }
};

TEST_F(Cursor, TokenFieldsAndUnchangedState) {
  sample("queued");
  auto [token, none] = at(std::nullopt);
  EXPECT_FALSE(none);
  EXPECT_FALSE(at("").second);
  auto f = fields(token);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], value("SELECT epoch FROM dashboard_context").get<std::string>());
  EXPECT_EQ(f[1], std::to_string(p_));
  EXPECT_EQ(f[2], value("SELECT max(rev) FROM dashboard_sample WHERE p=?", {p_}).dump());
  EXPECT_EQ(f[3], value("SELECT max(rev) FROM dashboard_job WHERE p=?", {p_}).dump());
  EXPECT_EQ(f[4], value("SELECT revision FROM dashboard_context").dump());
  auto [again, same] = at(token);
  EXPECT_EQ(again, token);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->sample, std::stoll(f[2]));
  EXPECT_EQ(same->job, std::stoll(f[3]));
  EXPECT_TRUE(same->same_global);

  // A catalogue change alone: same revisions, global changed.
  exec("UPDATE line SET name='手机2' WHERE id=?", {line1_});
  auto changed = at(token).second;
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->sample, std::stoll(f[2]));
  EXPECT_FALSE(changed->same_global);
  // A sample change: the delta carries the old revision.
  sample("queued");
  EXPECT_EQ(at(token).second->sample, std::stoll(f[2]));
}

TEST_F(Cursor, ProjectWithoutRows) {
  std::int64_t empty = project("E", "伊普");
  auto [token, d] = at(std::nullopt, empty);
  auto f = fields(token);
  EXPECT_EQ(f[2], "0");
  EXPECT_EQ(f[3], "0");
  auto back = at(token, empty).second;
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sample, 0);
  EXPECT_EQ(back->job, 0);
  EXPECT_TRUE(back->same_global);
}

TEST_F(Cursor, MalformedForeignAndAheadTokensReload) {
  sample("queued");
  sample("queued");
  auto token = at(std::nullopt).first;
  auto f = fields(token);
  auto make = [&](const std::string& a, const std::string& b, const std::string& g, std::string epoch = "",
                  std::string p = "") {
    return (epoch.empty() ? f[0] : epoch) + ":" + (p.empty() ? f[1] : p) + ":" + a + ":" + b + ":" + g;
  };
  const std::string one_less = std::to_string(std::stoll(f[2]) - 1);
  // `memory`: what the part of the rule that needs no database says
  // (delta_cursor): only a revision ahead of the database's passes it and
  // still reloads.
  struct Case {
    std::string token;
    bool delta;
    bool memory;
  };
  std::string lower_epoch = f[0];
  for (char& ch : lower_epoch) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string padded = make("00" + f[2], f[3], f[4]);
  std::string long_ok = make(std::string(199 - make(f[2], f[3], f[4]).size(), '0') + f[2], f[3], f[4]);
  ASSERT_EQ(long_ok.size(), 199u);
  const std::vector<Case> cases = {
      {make(one_less, f[3], f[4]), true, true},
      {padded, true, true},                                     // leading zeros
      {long_ok, true, true},                                    // 199 characters are parsed
      {"0" + long_ok, false, false},                             // 200 are not
      {f[0] + ":" + f[1] + ":" + f[2] + ":" + f[3], false, false},  // four fields
      {token + ":1", false, false},                              // six fields
      {make("", f[3], f[4]), false, false},                      // empty field
      {make("+" + f[2], f[3], f[4]), false, false},              // sign
      {make(" " + f[2], f[3], f[4]), false, false},              // space
      {make(f[2] + ".0", f[3], f[4]), false, false},             // decimal point
      {make("\xef\xbc\x91", f[3], f[4]), false, false},          // a digit outside ASCII
      {make(f[2], f[3], f[4], lower_epoch), false, false},       // epoch case matters
      {make(f[2], f[3], f[4], "", "0" + f[1]), false, false},    // project text exact
      {make(f[2], f[3], f[4], "", std::to_string(p_ + 1)), false, false},  // another project
      {make(std::to_string(std::stoll(f[2]) + 1), f[3], f[4]), false, true},  // ahead
      {make(f[2], std::to_string(std::stoll(f[3]) + 1), f[4]), false, true},
      {make(f[2], f[3], std::to_string(std::stoll(f[4]) + 1)), false, true},
      {make("18446744073709551617", f[3], f[4]), false, true},  // beyond 64 bits: ahead, never wrapped
      {make("99999999999999999999999999", f[3], f[4]), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(at(c.token).second.has_value(), c.delta) << c.token;
    EXPECT_EQ(dash::delta_cursor(c.token, f[0], p_), c.memory) << c.token;
  }
  EXPECT_FALSE(dash::delta_cursor(token, f[0], p_ + 1));
  EXPECT_FALSE(dash::delta_cursor("", f[0], p_));
  EXPECT_EQ(at(padded).second->sample, std::stoll(f[2]));
  // Another epoch after a restart-like renewal.
  exec("UPDATE dashboard_context SET epoch=hex(randomblob(16)) WHERE id=1");
  EXPECT_FALSE(at(token).second);
}

// -------------------------------------------------------------------- feed --

class FeedTest : public Dashboard {
 protected:
  dash::Feed feed(std::int64_t since, bool encoded) {
    dash::Feed out;
    write([&](db::Conn& c) {
      out = dash::samples(c, p_, since, encoded);
      return Json();
    });
    return out;
  }
  static std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& p : list) out.push_back(p["id"]);
    return out;
  }
  // The list form, dumped and joined as the encoded form must be.
  static std::string joined(const Json& list) {
    std::string out;
    for (const auto& p : list) out += (out.empty() ? "" : ",") + db::dump(p);
    return out;
  }
};

TEST_F(FeedTest, OrderJudgeStateAndRemovedIds) {
  std::int64_t a = sample("done", Json::object(), Json::object(), 0, 0, 1000);
  std::int64_t b = sample("done", Json::object(), Json::object(), 0, 0, 1000);  // same time, larger id
  std::int64_t c = sample("queued");  // placed by its due time (now - 100)
  std::int64_t gone = sample("queued");
  std::int64_t stored = sample("done", Json::object(), Json::object(), 0, 0, 500);
  write([&](db::Conn& conn) {
    dash::save(conn, {stored, a});
    return Json();
  });
  exec("INSERT INTO judge_task(sample,state) VALUES(?,'queued')", {stored});  // stored payload
  exec("INSERT INTO judge_task(sample,state) VALUES(?,'done')", {b});         // built on the spot
  exec("INSERT INTO judge_task(sample,state) VALUES(?,'')", {c});             // empty state: no key
  exec("DELETE FROM sample WHERE id=?", {gone});

  dash::Feed list = feed(0, false);
  EXPECT_EQ(ids(list.payloads), (std::vector<std::int64_t>{c, b, a, stored}));
  EXPECT_EQ(list.removed, std::vector<std::int64_t>{gone});
  for (const auto& p : list.payloads) {
    std::int64_t id = p["id"];
    if (id == b || id == stored) {
      EXPECT_EQ(keys_of(p).back(), "judgeState");
      EXPECT_EQ(p["judgeState"], id == b ? "done" : "queued");
    } else {
      EXPECT_FALSE(p.contains("judgeState")) << id;
    }
  }
  EXPECT_EQ(payload(stored).contains("judgeState"), false);  // never stored
  dash::Feed enc = feed(0, true);
  EXPECT_EQ(enc.encoded, joined(list.payloads));
  EXPECT_EQ(enc.removed, list.removed);
  EXPECT_TRUE(enc.payloads.empty());

  // Nothing above the current revision.
  std::int64_t top = value("SELECT max(rev) FROM dashboard_sample").get<std::int64_t>();
  EXPECT_EQ(feed(top, true).encoded, "");
  EXPECT_TRUE(feed(top, false).payloads.empty());
  EXPECT_TRUE(feed(top, false).removed.empty());
  // Only what changed since.
  exec("UPDATE judge_task SET state='sent' WHERE sample=?", {stored});
  dash::Feed since = feed(top, false);
  EXPECT_EQ(ids(since.payloads), std::vector<std::int64_t>{stored});
  EXPECT_EQ(since.payloads[0]["judgeState"], "sent");
}

TEST_F(FeedTest, MissingPayloadsAreBuiltInSlicesAndNotStored) {
  for (int i = 0; i < 65; ++i) sample("queued");
  // A live row without a sample: no time of its own, it sorts as time 0.
  exec("INSERT INTO dashboard_sample(sample,p,payload) VALUES(999999,?,'{\"id\":999999}')", {p_});
  // A live row the builder does not return is reported nowhere.
  exec("INSERT INTO dashboard_sample(sample,p) VALUES(999998,?)", {p_});
  dash::Feed list = feed(0, false);
  ASSERT_EQ(list.payloads.size(), 66u);
  EXPECT_EQ(list.payloads.back()["id"], 999999);
  EXPECT_TRUE(list.removed.empty());
  EXPECT_EQ(dirty(p_), 66);
  EXPECT_EQ(feed(0, true).encoded, joined(list.payloads));
}

TEST_F(FeedTest, JudgeStateMergedAsTheDatabaseMergesIt) {
  // Stored payloads in and out of the storage form, each with a judge state;
  // the bytes must be those of SQLite's own json_set.
  struct Case {
    std::string stored;
    std::string state;
  } cases[] = {
      {R"({"id":1,"t":"a]b,\"c\"}","n":[1.5e3,-0,{"x":null}],"u":"\u00e9"})", "done"},
      {R"({ "id" : 1 , "a" : [ 1 , 2 ] })", "done"},
      {"{}", "queued"},
      {R"({"id":1,"judgeState":"old","z":2})", "sent"},
      {R"({"id":1,"judge\u0053tate":"old"})", "sent"},
      {R"({"id":1,"名":"😀"})", "a\"b\\c"},
      {R"({"id":1})", "待判"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    std::int64_t sid = sample("queued");
    exec("INSERT INTO judge_task(sample,state) VALUES(?,?)", {sid, c.state});
    exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {c.stored, sid});
    expected.insert(expected.begin(),  // equal times: the larger id first
                    value("SELECT json_set(?,'$.judgeState',?)", {c.stored, c.state}).get<std::string>());
  }
  std::string joined_expected;
  for (const auto& e : expected) joined_expected += (joined_expected.empty() ? "" : ",") + e;
  EXPECT_EQ(feed(0, true).encoded, joined_expected);
}

TEST_F(FeedTest, PayloadsTakenOnTrustAreCheckedAsTheyAreWritten) {
  // Once a plan has found a row's payload in the storage form, later plans
  // take it as found without reading it. Rewritten in place (same size but
  // out of that form, another size, null), it stops the writing (after every
  // other row is checked), and a new plan over the same snapshot is right:
  // json_set's bytes, the stored text, or a payload built again. Same-size
  // texts: `{"id":1,"x":"<pad>"}` to 40 bytes.
  auto sized = [](std::string head, std::string tail) {
    return head + std::string(40 - head.size() - tail.size(), 'a') + tail;
  };
  const std::string first = sized(R"({"id":1,"x":")", R"("})");
  struct Case {
    std::string later;
    std::string state;
    bool rebuilt;
  } cases[] = {
      {sized(R"({"id":1,"x":")", R"(",)"), "", true},               // not JSON
      {sized(R"({"id":1,"x":")", R"(",)"), "done", true},           // not JSON, judged
      {sized(R"([1,")", R"("])"), "", true},                        // not an object
      {sized(R"({"id":1, "x":")", R"("})"), "queued", false},       // not compact
      {sized(R"({"id":1,"judgeState":")", R"("})"), "sent", false}, // names the key
      {sized(R"({"id":1, "x":")", R"("})"), "", false},             // not compact, no state: as stored
      {first, "done", false},                                       // unchanged
      {R"({"id":1})", "", false},                                   // another size
      {R"({"id":1})", "done", false},                               // another size, judged
      {"", "queued", true},                                         // no payload (null)
  };
  std::vector<std::int64_t> sids;
  for (const auto& c : cases) {
    std::int64_t sid = sample("done");
    if (!c.state.empty()) exec("INSERT INTO judge_task(sample,state) VALUES(?,?)", {sid, c.state});
    sids.push_back(sid);
  }
  auto store = [&](bool later) {
    for (std::size_t i = 0; i < sids.size(); ++i)
      exec("UPDATE dashboard_sample SET payload=? WHERE sample=?",
        {later ? (cases[i].later.empty() ? Json() : Json(cases[i].later)) : Json(first), sids[i]});
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < sids.size(); ++i) {
    const Case& c = cases[i];
    std::string want = c.later;
    if (c.rebuilt) {
      Json built = build(sids[i]);
      if (!c.state.empty()) built["judgeState"] = c.state;
      want = db::dump(built);
    } else if (!c.state.empty()) {
      want = value("SELECT json_set(?,'$.judgeState',?)", {c.later, c.state}).get<std::string>();
    }
    expected.insert(expected.begin(), want);  // equal times: the larger id first
  }
  std::string joined_expected;
  for (const auto& e : expected) joined_expected += (joined_expected.empty() ? "" : ",") + e;

  log::set_sink([](const std::string&) {});
  store(false);
  feed(0, true);  // every row found in the storage form
  store(true);
  write([&](db::Conn& c) {
    std::string handed;
    EXPECT_THROW(dash::stream(c, p_, 0).write([&](std::string_view piece) { handed += piece; }), dash::StalePlan);
    EXPECT_LT(handed.size(), joined_expected.size());
    handed.clear();
    dash::stream(c, p_, 0).write([&](std::string_view piece) { handed += piece; });
    EXPECT_EQ(handed, joined_expected);
    return Json();
  });

  // The whole feed makes its second plan itself, in both forms.
  store(false);
  feed(0, true);
  store(true);
  EXPECT_EQ(feed(0, true).encoded, joined_expected);
  store(false);
  feed(0, true);
  store(true);
  EXPECT_EQ(feed(0, false).payloads, json::parse("[" + joined_expected + "]"));
  log::set_sink(nullptr);
}

TEST_F(FeedTest, TheKnownTableIsKeptForItsOwnDatabaseOnly) {
  // A later process reads what an earlier one's plans found, only where
  // the file is whole and of the epoch its start replaced; a row read from
  // it is taken on trust again (so a payload rewritten in place stops the
  // writing, as after a plan of the same process).
  std::vector<std::int64_t> sids;
  for (int i = 0; i < 6; ++i) {
    const std::int64_t sid = sample("done");
    if (i % 2) exec("INSERT INTO judge_task(sample,state) VALUES(?,?)", {sid, "done"});
    exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {db::dump(build(sid)), sid});
    sids.push_back(sid);
  }
  const std::string whole = feed(0, true).encoded;
  const std::size_t known = dash::known_count();
  ASSERT_EQ(known, sids.size());
  const std::filesystem::path path = dir_.path() / "feed-cache" / "known";
  ASSERT_EQ(dash::save_known(path), std::optional<std::size_t>(known));
  EXPECT_EQ(dash::save_known(path), std::nullopt) << "unchanged: not written again";
  const std::string saved = fs::read_file(path);
  const std::string written_under = write([&](db::Conn& c) { return Json(dash::epoch(c)); }).get<std::string>();
  auto load = [&](const std::string& under) {
    dash::reset_for_test();
    return write([&](db::Conn& c) {
      const std::optional<std::size_t> n = dash::load_known(c, path, under);
      return n ? Json(*n) : Json();
    });
  };

  struct FileCase {
    const char* what;
    std::optional<std::string> text;
  };
  std::string flipped = saved;
  flipped[saved.size() / 2] = static_cast<char>(flipped[saved.size() / 2] ^ 1);
  const std::vector<FileCase> files = {
      {"as written", saved},
      {"no file", std::nullopt},
      {"a byte changed", flipped},
      {"cut short", saved.substr(0, saved.size() - 7)},
      {"empty", ""},
      {"another program's file", std::string(saved.size(), 'x')},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    if (c.text) fs::atomic_write(path, *c.text);
    const Json got = load(written_under);
    if (c.text == saved) {
      EXPECT_EQ(got, Json(known));
      EXPECT_EQ(dash::known_count(), known);
      EXPECT_EQ(dash::save_known(dir_.path() / "again"), std::nullopt) << "what was read back is not written again";
      EXPECT_EQ(feed(0, true).encoded, whole);
    } else {
      EXPECT_TRUE(got.is_null());
      EXPECT_EQ(dash::known_count(), 0u);
    }
  }
  fs::atomic_write(path, saved);

  // Not of the epoch this start replaced: another copy of the database, an
  // earlier one put back, or a start since that did not write it.
  const std::string later = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_TRUE(load(later).is_null());
  EXPECT_TRUE(load("").is_null());
  // The start that took it names its own epoch in it: only that one is taken next.
  dash::mark_known(path, later);
  EXPECT_TRUE(load(written_under).is_null());
  EXPECT_EQ(load(later), Json(known));
  dash::mark_known(path, written_under);
  EXPECT_EQ(fs::read_file(path), saved);

  // The database is not the one the file was written for.
  const std::string newest = value("SELECT payload FROM dashboard_sample WHERE sample=?", {sids.back()}).get<std::string>();
  exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {newest.substr(0, newest.size() - 1) + ",\"x\":1}", sids.back()});
  EXPECT_TRUE(load(written_under).is_null()) << "a payload of another length under a revision of the file";
  exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {newest, sids.back()});
  const Json handed_out = value("SELECT seq FROM sqlite_sequence WHERE name='dashboard_sample'");
  exec("UPDATE sqlite_sequence SET seq=1 WHERE name='dashboard_sample'", {});
  EXPECT_TRUE(load(written_under).is_null()) << "revisions beyond those the database handed out";
  exec("UPDATE sqlite_sequence SET seq=? WHERE name='dashboard_sample'", {handed_out});

  // A sample changed since: its old row is left out, the others are taken on trust.
  exec("UPDATE sample SET error=error WHERE id=?", {sids.front()});
  exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {db::dump(build(sids.front())), sids.front()});
  EXPECT_EQ(load(written_under), Json(known - 1));
  const std::string text = value("SELECT payload FROM dashboard_sample WHERE sample=?", {sids[2]}).get<std::string>();
  exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {text.substr(0, text.size() - 1) + " }", sids[2]});
  log::set_sink([](const std::string&) {});
  write([&](db::Conn& c) {
    EXPECT_THROW(dash::stream(c, p_, 0).write([](std::string_view) {}), dash::StalePlan);
    return Json();
  });
  log::set_sink(nullptr);
}

TEST_F(FeedTest, PayloadsTheSummaryThreadStoresJoinTheKeptTableOnly) {
  // So that the table a stop writes covers what was built since the last
  // plan, and the next process's plans read none of them; this process's
  // plans do not trust them (one whose snapshot began before the store
  // still sees the rows without their payloads).
  std::vector<std::int64_t> sids;
  for (const char* judged : {"", "done", "", "failed", "uncertain"}) {
    const std::int64_t sid = sample("done");
    if (*judged) exec("INSERT INTO judge_task(sample,state) VALUES(?,?)", {sid, judged});
    sids.push_back(sid);
  }
  const std::string built_on_the_spot = feed(0, true).encoded;
  const std::size_t before = dash::known_count();
  std::string older;
  db::db(false, [&](db::Conn& c) {
    dash::epoch(c);  // the snapshot begins
    std::size_t stored = 0;
    dash::warm_batch(p_, &stored);
    EXPECT_EQ(stored, sids.size());
    older = dash::samples(c, p_, 0, true).encoded;
  });
  EXPECT_EQ(older, built_on_the_spot) << "a snapshot from before the store";
  EXPECT_EQ(dash::known_count(), before);
  EXPECT_EQ(feed(0, true).encoded, built_on_the_spot);

  const std::filesystem::path path = dir_.path() / "known";
  ASSERT_TRUE(dash::save_known(path).has_value());
  const std::string under = write([&](db::Conn& c) { return Json(dash::epoch(c)); }).get<std::string>();
  dash::reset_for_test();
  write([&](db::Conn& c) {
    EXPECT_EQ(dash::load_known(c, path, under), std::optional<std::size_t>(before + sids.size()));
    return Json();
  });
  EXPECT_EQ(feed(0, true).encoded, built_on_the_spot) << "planned from the table";
  EXPECT_EQ(dash::known_count(), before + sids.size());
}

TEST_F(FeedTest, RowsThatCannotBeServedAreRebuiltOrPassedOver) {
  // Stored payloads that are no JSON object count as missing and are built
  // again, judge state included; a sample whose payload cannot be built at
  // all (a claim without a tone) is left out, logged once.
  struct Case {
    std::string stored;
    std::string judge;
  } cases[] = {
      {R"({"id":)", ""},
      {R"({"id":)", "queued"},
      {"[1,2]", ""},
      {R"({"id":1} x)", "done"},
      {"{\"a\":\"\x01\"}", ""},
  };
  std::map<std::int64_t, std::string> broken;  // sample -> judge state
  for (const auto& c : cases) {
    std::int64_t sid = sample("done");
    if (!c.judge.empty()) exec("INSERT INTO judge_task(sample,state) VALUES(?,?)", {sid, c.judge});
    exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {c.stored, sid});
    broken[sid] = c.judge;
  }
  std::int64_t toneless = sample("done");
  exec("UPDATE sample SET claims=json_remove(claims,'$[0].tone') WHERE id=?", {toneless});
  std::int64_t good = sample("done");
  write([&](db::Conn& c) {
    dash::save(c, {good});
    return Json();
  });

  std::vector<std::string> lines;
  log::set_sink([&](const std::string& l) { lines.push_back(l); });
  dash::Feed list = feed(0, false);
  dash::Feed enc = feed(0, true);
  log::set_sink(nullptr);

  std::map<std::int64_t, Json> got;
  for (const auto& p : list.payloads) got[p["id"].get<std::int64_t>()] = p;
  EXPECT_EQ(got.size(), broken.size() + 1);
  EXPECT_FALSE(got.count(toneless));
  EXPECT_TRUE(list.removed.empty());
  EXPECT_EQ(got[good], payload(good));
  for (const auto& [sid, judge] : broken) {
    Json want = build(sid);
    if (!judge.empty()) want["judgeState"] = judge;
    EXPECT_EQ(got[sid], want) << sid;
  }
  EXPECT_EQ(json::parse("[" + enc.encoded + "]"), list.payloads);
  EXPECT_EQ(lines.size(), broken.size() + 1);  // once per sample over both polls
  EXPECT_EQ(dirty(p_), 1);                      // nothing was stored
}

}  // namespace
}  // namespace tav::testing
