// The judge settings of jobs and samples and the route identity of
// connections against a database made by start-up: freezing new and legacy
// jobs, the precedence of follow-up, job and project judges with each
// refusal, the dispatch guard of follow-up samples and the budget hooks.
#include "sampling/followup.h"

#include <gtest/gtest.h>

#include "metering/testing/meter_db.h"

namespace tav::testing {
namespace {

using followup::judge_enabled;
using followup::judge_settings;

Json J(const char* text) { return json::parse(text); }

// Each test starts with one project whose judge is account judge_ on model "m", plus one question.
// Tests then edit rows with direct SQL and check what the followup functions return, throw or
// write back.
class Followup : public MeterDb {
 protected:
  // The base set-up must come first because the rows go into the database it makes. The project
  // row must exist before set_judge and question, since both use p_.
  void SetUp() override {
    MeterDb::SetUp();
    // The general price gives the input and the entry for "m" gives the output, so a policy frozen
    // for "m" has to merge the two into input 2.5 and output 9.
    judge_ = account({}, J(R"({"input":2.5,"by_model":{"m":{"output":9}}})"));
    p_ = project_row();
    set_judge(judge_, "m");
    q_ = question(p_, "哪款好？");
  }
  // Takes Json so that a case can pass null, 0 or an id that no account has. The direct UPDATE
  // also stores a model the account does not list, which several refusal cases depend on.
  void set_judge(Json account, const std::string& model) {
    exec("UPDATE project SET judge=?,judge_model=? WHERE id=?", {account, model, p_});
  }
  Json project() {
    return db::db(false, [&](db::Conn& c) { return db::one(c, "SELECT * FROM project WHERE id=?", {p_}); });
  }
  // A p of 0 stands for the fixture's own project. The config goes in as raw text, so a case can
  // store JSON that is no object, such as "[1]".
  std::int64_t job_with(const std::string& config, std::int64_t p = 0) {
    std::int64_t id = job(p ? p : p_);
    exec("UPDATE job SET config=? WHERE id=?", {config, id});
    return id;
  }
  Json job_config(std::int64_t id) {
    return J(value("SELECT config FROM job WHERE id=?", {id}).get<std::string>().c_str());
  }
  // The default is a running, manual plan with an empty reason; an empty reason lets a test tell
  // whether a hook wrote one.
  void plan(std::int64_t job, std::int64_t source, bool automatic = false, const std::string& status = "running",
            const std::string& reason = "") {
    exec(
        "INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason) "
        "VALUES(?,?,'{}','{}',1,10,?,?,?)",
        {job, source, automatic ? 1 : 0, status, reason});
  }
  // Without an argument this is the start-up pass over the jobs; with an id it is the retry of
  // that one job.
  void freeze(std::optional<std::int64_t> retry = std::nullopt) {
    write([&](db::Conn& c) {
      followup::freeze_legacy_judges(c, retry);
      return Json();
    });
  }
  // The project row is read before the write transaction opens, because project() opens a db::db
  // of its own. frozen_judge then works from that row, so policy() reflects whatever set_judge
  // stored last.
  Json policy() {
    Json pr = project();
    return write([&](db::Conn& c) { return followup::frozen_judge(c, pr); });
  }
  Json route(std::int64_t id) { return followup::connection(account_row(id)); }

  std::int64_t judge_ = 0, p_ = 0, q_ = 0;
};

// ----------------------------------------------------------------- routes --

TEST_F(Followup, RouteRecordKeepsFourKeysInOrderAndComparesThree) {
  Json cur = account_row(judge_);
  // Comparing the serialised text checks the order of the keys as well as their values.
  EXPECT_EQ(db::dump(followup::connection(cur)),
            db::dump(Json{{"id", judge_}, {"name", "A"}, {"kind", "compatible"}, {"base", "http://127.0.0.1:9"}}));
  EXPECT_THROW(followup::connection(J(R"({"id":1,"name":"a","kind":"k"})")), KeyError);

  struct Case {
    const char* what;
    // Members to overwrite in the saved record. A null is a marker: it is replaced by the judge's
    // id as a double, so an id of 1 would be saved as 1.0 and must still match the integer.
    Json patch;
    bool same;
  } cases[] = {
      {"identical", Json::object(), true},
      {"name only", J(R"({"name":"新名字"})"), true},
      {"same id as a float", J(R"({"id":null})"), true},
      {"base differs", J(R"({"base":"http://127.0.0.1:9/"})"), false},
      {"kind differs", J(R"({"kind":"ollama"})"), false},
      {"id differs", J(R"({"id":999})"), false},
  };
  for (const auto& c : cases) {
    // The record is rebuilt for each case, so one patch cannot carry over into the next.
    Json saved = followup::connection(cur);
    for (const auto& [k, v] : c.patch.items()) saved[k] = v.is_null() ? Json(double(judge_)) : v;
    EXPECT_EQ(followup::same_route(saved, cur), c.same) << c.what;
  }
  // An empty or null record counts as a different route without raising, while a record that has
  // an id but lacks the other members raises KeyError.
  EXPECT_FALSE(followup::same_route(Json::object(), cur));
  EXPECT_FALSE(followup::same_route(nullptr, cur));
  EXPECT_THROW(followup::same_route(J(R"({"id":1})"), J(R"({"id":1})")), KeyError);
}

// For a sample with purpose "extension", the guard compares the route saved in its config with the
// account as it is now. A changed base or kind, or a model no longer listed, holds the job; a new
// name does not, nor does any change for samples of another purpose.
TEST_F(Followup, DispatchGuardPausesFollowUpJobsWhoseRouteChanged) {
  struct Case {
    const char* what;
    const char* purpose;  // null: no purpose key
    const char* change;   // SQL set on the account after the record was taken
    bool ready;
  } cases[] = {
      {"ordinary sample, base changed", nullptr, "base='http://127.0.0.1:10'", true},
      {"other purpose, kind changed", "baseline", "kind='ollama'", true},
      {"follow-up, unchanged", "extension", "", true},
      {"follow-up, renamed", "extension", "name='B'", true},
      {"follow-up, base changed", "extension", "base='http://127.0.0.1:10'", false},
      {"follow-up, kind changed", "extension", "kind='ollama'", false},
      {"follow-up, model removed", "extension", "models='[\"n\"]'", false},
      {"follow-up, empty model list", "extension", "models='[]'", false},
  };
  for (const auto& t : cases) {
    // Every case gets its own account, job and sample, so neither an altered route nor a paused
    // job can affect a later case.
    std::int64_t acc = account();
    std::int64_t j = job(p_);
    std::int64_t s = sample(j, q_, acc, 0);
    plan(j, s);
    // The route has to be recorded before the account is updated below; taken afterwards, it would
    // match the changed account and no case would be refused for its base or kind.
    Json cfg{{"connection", route(acc)}};
    if (t.purpose) cfg["purpose"] = t.purpose;
    // The unchanged case has an empty string here and must skip the statement, since an UPDATE
    // with nothing after SET is invalid SQL.
    if (*t.change) exec(std::string("UPDATE account SET ") + t.change + " WHERE id=?", {acc});
    Json row = rows("SELECT job,model FROM sample WHERE id=?", {s})[0];
    // Read after the update, so the guard sees the current account beside the older saved route.
    Json acc_row = account_row(acc);
    bool ready =
        write([&](db::Conn& c) { return Json(followup::ready_to_dispatch(c, row, cfg, acc_row)); }).get<bool>();
    EXPECT_EQ(ready, t.ready) << t.what;
    // A refusal pauses the job and puts the reason on its plan, but the sample stays queued rather
    // than being failed. When the guard lets the sample through, job and plan are left untouched.
    EXPECT_EQ(value("SELECT paused FROM job WHERE id=?", {j}), t.ready ? 0 : 1) << t.what;
    EXPECT_EQ(value("SELECT reason FROM followup_plan WHERE job=?", {j}), t.ready ? "" : followup::ROUTE_CHANGED_HOLD)
        << t.what;
    EXPECT_EQ(value("SELECT state FROM sample WHERE id=?", {s}), "queued") << t.what;
  }
  // A follow-up config without a saved connection raises KeyError; it is not treated as a changed
  // route.
  Json no_record{{"purpose", "extension"}};
  Json acc_row = account_row(judge_);
  write([&](db::Conn& c) {
    EXPECT_THROW(followup::ready_to_dispatch(c, J(R"({"job":1,"model":"m"})"), no_record, acc_row), KeyError);
    return Json();
  });
}

// ------------------------------------------------------------ judge policy --

TEST_F(Followup, FrozenJudgeHoldsRouteSettingsAndPrices) {
  Json want = J(R"({"connection":{"id":0,"name":"A","kind":"compatible","base":"http://127.0.0.1:9"},)"
                R"("config":{"model":"m","mode":"off","thinking":"default","channel":"compatible"},)"
                R"("prices":{"input":2.5,"output":9}})");
  // The id is known only at run time, so the 0 in the literal is replaced here; assigning to an
  // existing key keeps its place in the serialised text.
  want["connection"]["id"] = judge_;
  EXPECT_EQ(db::dump(policy()), db::dump(want));

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* error;  // null: a policy; "" : no policy
  } cases[] = {
      {"no judge", [&] { set_judge(nullptr, "m"); }, ""},
      {"judge 0", [&] { set_judge(0, "m"); }, ""},
      {"connection gone", [&] { set_judge(judge_ + 100, "m"); }, db::MISSING},
      {"model removed", [&] { set_judge(judge_, "gone"); }, "模型版本未登记在此接口中"},
      {"paused", [&] { exec("UPDATE account SET paused=1 WHERE id=?", {judge_}); }, followup::JUDGE_PAUSED_FOR_PLAN},
  };
  for (const auto& c : cases) {
    c.arrange();
    if (c.error && *c.error) {
      EXPECT_EQ(error_of<ValueError>([&] { policy(); }), c.error) << c.what;
    } else {
      EXPECT_TRUE(policy().is_null()) << c.what;
    }
    // Undoes whatever the case arranged, both the project's judge and the paused flag, so that
    // each case starts from a working judge.
    set_judge(judge_, "m");
    exec("UPDATE account SET paused=0 WHERE id=?", {judge_});
  }
  exec("UPDATE account SET paused=1 WHERE id=?", {judge_});
  Json pr = project();
  // With the third argument true, a paused judge is accepted and its policy returned, where the
  // default call above refuses it.
  Json paused = write([&](db::Conn& c) { return followup::frozen_judge(c, pr, true); });
  EXPECT_EQ(paused["connection"]["id"], judge_);
}

TEST_F(Followup, StartUpFreezesOnlyLegacyJobsWithOpenApiWork) {
  // The key "judgePolicyNote" merely begins like "judgePolicy". The job must still count as
  // legacy, so detection has to match the whole key.
  Json legacy_config = J(R"({"rounds":2,"judgePolicyNote":"x"})");
  std::int64_t running = job_with(db::dump(legacy_config));
  sample(running, q_, judge_, 0, "running");
  // A judgePolicy that is present but null is already a decision, so this job is left as it is
  // despite its queued sample.
  std::int64_t frozen_null = job_with(R"({"judgePolicy":null})");
  sample(frozen_null, q_, judge_, 0);
  std::int64_t web_only = job_with("{}");
  exec("UPDATE sample SET channel='web' WHERE id=?", {sample(web_only, q_, judge_, 0)});
  // The judge task is still queued, but it belongs to a web sample, so the job is not frozen.
  std::int64_t web_judge = job_with("{}");
  std::int64_t ws = sample(web_judge, q_, judge_, 0, "done");
  exec("UPDATE sample SET channel='web' WHERE id=?", {ws});
  exec("INSERT INTO judge_task(sample,state) VALUES(?,'queued')", {ws});
  // The sample is done, yet its judge task is still "sent". That is open work, so this job is
  // frozen like the running one.
  std::int64_t judge_pending = job_with("{}");
  exec("INSERT INTO judge_task(sample,state) VALUES(?,'sent')", {sample(judge_pending, q_, judge_, 0, "done")});
  std::int64_t finished = job_with("{}");
  sample(finished, q_, judge_, 0, "done");
  // A job that has a follow-up plan is skipped even though it has a queued sample.
  std::int64_t with_plan = job_with("{}");
  plan(with_plan, sample(with_plan, q_, judge_, 0));
  std::int64_t demo_p = project_row(true);
  std::int64_t demo_job = job_with("{}", demo_p);
  exec("INSERT INTO question(id,p,body,norm,lines,targets,tag) VALUES(900,?,'q','q','[]','[]','')", {demo_p});
  sample(demo_job, 900, judge_, 0);
  std::int64_t not_object = job_with("[1]");
  sample(not_object, q_, judge_, 0);
  exec("UPDATE account SET paused=1 WHERE id=?", {judge_});  // freezing accepts a paused judge

  freeze();
  for (std::int64_t id : {running, judge_pending}) {
    Json cfg = job_config(id);
    EXPECT_EQ(cfg["judgePolicy"]["connection"]["id"], judge_) << id;
    EXPECT_EQ(cfg["judgePolicySource"], "upgrade");
    EXPECT_EQ(cfg["judgePolicyFrozenAt"], NOW);
    EXPECT_FALSE(cfg.contains("judgePolicyError"));
  }
  // Other keys keep their values and places; the new ones follow.
  std::vector<std::string> keys;
  // Kept in a local because items() refers to the object it was called on; a temporary inside the
  // loop header could be destroyed before the first pass.
  Json running_config = job_config(running);
  for (const auto& [k, v] : running_config.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"rounds", "judgePolicyNote", "judgePolicy", "judgePolicySource",
                                            "judgePolicyFrozenAt"}));
  for (std::int64_t id : {web_only, web_judge, finished, with_plan, demo_job}) {
    EXPECT_EQ(job_config(id), Json::object()) << id;
  }
  EXPECT_EQ(job_config(frozen_null), J(R"({"judgePolicy":null})"));
  EXPECT_EQ(value("SELECT config FROM job WHERE id=?", {not_object}), "[1]");

  // A retry of a frozen job changes nothing; of a legacy one it freezes
  // with source "retry".
  fixed_clock(60);
  // The clock has moved on by 60 seconds, so a second freeze of this job would show up as a
  // different judgePolicyFrozenAt.
  Json before = job_config(running);
  freeze(running);
  EXPECT_EQ(job_config(running), before);
  // Start-up skipped this job because nothing in it was open. Naming it in a retry freezes it all
  // the same, with the later time NOW + 60.
  freeze(finished);
  EXPECT_EQ(job_config(finished)["judgePolicySource"], "retry");
  EXPECT_EQ(job_config(finished)["judgePolicyFrozenAt"], NOW + 60);
}

TEST_F(Followup, FreezingRecordsWhyAJudgeCouldNotBeFrozen) {
  struct Case {
    const char* what;
    Json judge;
    const char* model;
    Json expected;  // the keys added to the config
  } cases[] = {
      {"no judge", nullptr, "m", J(R"({"judgePolicy":null,"judgePolicySource":"upgrade","judgePolicyFrozenAt":0})")},
      {"connection gone", 9999, "m",
       J(R"({"judgePolicyError":"记录不存在或不属于当前项目","judgePolicyRequested":{"account":9999,"model":"m"},)"
         R"("judgePolicy":null,"judgePolicySource":"upgrade","judgePolicyFrozenAt":0})")},
      {"model removed", nullptr, "gone",
       J(R"({"judgePolicyError":"模型版本未登记在此接口中","judgePolicyRequested":{"account":0,"model":"gone"},)"
         R"("judgePolicy":null,"judgePolicySource":"upgrade","judgePolicyFrozenAt":0})")},
  };
  for (auto& c : cases) {
    Json judge = c.judge;
    // The table holds null for this row, so the real account id is filled in here, and the next
    // line puts the same id into the expected request.
    if (std::string(c.model) == "gone") judge = judge_;
    if (c.expected.contains("judgePolicyRequested")) c.expected["judgePolicyRequested"]["account"] = judge;
    c.expected["judgePolicyFrozenAt"] = NOW;
    set_judge(judge, c.model);
    std::int64_t j = job_with("{}");
    sample(j, q_, judge_, 0);
    // Jobs of earlier cases still have queued samples, but they already hold a judgePolicy key, so
    // this pass changes just the job added above.
    freeze();
    EXPECT_EQ(db::dump(job_config(j)), db::dump(c.expected)) << c.what;
  }
}

// ---------------------------------------------------------- judge settings --

TEST_F(Followup, JudgeSettingsFollowOnePrecedence) {
  Json frozen = policy();
  Json gone = frozen;
  gone["connection"]["id"] = 9999;
  std::int64_t other = account({}, J(R"({"input":1})"));
  // This account also offers "n". Cases that switch the project to it on "n" still expect judge_
  // and "m", which shows that the frozen policy was used.
  exec("UPDATE account SET name='J2',models='[\"m\",\"n\"]' WHERE id=?", {other});

  struct Case {
    const char* what;
    Json cfg;
    Json job_config;
    std::function<void()> arrange;
    std::int64_t account;  // expected judge connection (0: refused)
    const char* outcome;   // expected settings.purpose ("" none) or the error
    // Whether a judge is configured, which is separate from whether it can be used. A paused
    // account or a changed route leaves this true while judge_settings throws; a null policy or a
    // project without a judge makes it false.
    bool enabled;
  } cases[] = {
      {"legacy job: the project's judge", Json::object(), J(R"({"rounds":1})"), [] {}, judge_, "", true},
      {"no job config", Json::object(), nullptr, [] {}, judge_, "", true},
      {"empty job config", Json::object(), Json::object(), [] {}, judge_, "", true},
      {"legacy job, judge removed", Json::object(), Json::object(), [&] { set_judge(nullptr, ""); }, 0,
       followup::NO_PROJECT_JUDGE, false},
      {"legacy job, judge model removed", Json::object(), Json::object(), [&] { set_judge(judge_, "gone"); }, 0,
       "模型版本未登记在此接口中", true},
      {"null policy with error", Json::object(),
       J(R"({"judgePolicy":null,"judgePolicyError":"模型版本未登记在此接口中"})"), [] {}, 0,
       "冻结的判定设置不可用 · 模型版本未登记在此接口中", false},
      {"null policy without error", Json::object(), J(R"({"judgePolicy":null})"), [] {}, 0, followup::JUDGE_NOT_ENABLED,
       false},
      {"frozen policy, project judge changed since", Json::object(), Json{{"judgePolicy", frozen}},
       [&] { set_judge(other, "n"); }, judge_, "baseline", true},
      {"frozen policy, connection renamed", Json::object(), Json{{"judgePolicy", frozen}},
       [&] { exec("UPDATE account SET name='改名' WHERE id=?", {judge_}); }, judge_, "baseline", true},
      {"frozen policy, base changed", Json::object(), Json{{"judgePolicy", frozen}},
       [&] { exec("UPDATE account SET base='http://127.0.0.1:10' WHERE id=?", {judge_}); }, 0,
       followup::JUDGE_ROUTE_CHANGED, true},
      {"frozen policy, kind changed", Json::object(), Json{{"judgePolicy", frozen}},
       [&] { exec("UPDATE account SET kind='ollama' WHERE id=?", {judge_}); }, 0, followup::JUDGE_ROUTE_CHANGED, true},
      {"frozen policy, model removed", Json::object(), Json{{"judgePolicy", frozen}},
       [&] { exec("UPDATE account SET models='[\"n\"]' WHERE id=?", {judge_}); }, 0, followup::JUDGE_ROUTE_CHANGED,
       true},
      {"frozen policy, connection gone", Json::object(), Json{{"judgePolicy", gone}}, [] {}, 0, db::MISSING, true},
      {"frozen policy, paused", Json::object(), Json{{"judgePolicy", frozen}},
       [&] { exec("UPDATE account SET paused=1 WHERE id=?", {judge_}); }, 0, followup::JUDGE_PAUSED, true},
      {"project judge paused", Json::object(), nullptr,
       [&] { exec("UPDATE account SET paused=1 WHERE id=?", {judge_}); }, 0, followup::JUDGE_PAUSED, true},
      {"follow-up sample: its own judge", Json{{"purpose", "extension"}, {"followupJudge", frozen}},
       J(R"({"judgePolicy":null})"), [&] { set_judge(other, "n"); }, judge_, "extension", true},
      {"follow-up sample without judge ignores the job's", J(R"({"purpose":"extension","followupJudge":null})"),
       Json{{"judgePolicy", frozen}}, [] {}, 0, followup::JUDGE_NOT_ENABLED, false},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Read after arrange, so the row passed to judge_settings holds the judge that the case has
    // just set.
    Json pr = project();
    write([&](db::Conn& conn) {
      EXPECT_EQ(judge_enabled(conn, c.cfg, p_, c.job_config), c.enabled) << c.what;
      if (c.account == 0) {
        EXPECT_EQ(error_of<ValueError>([&] { judge_settings(conn, c.cfg, pr, c.job_config); }), c.outcome) << c.what;
        return Json();
      }
      auto got = judge_settings(conn, c.cfg, pr, c.job_config);
      EXPECT_EQ(got.account["id"], c.account) << c.what;
      EXPECT_EQ(got.model, "m") << c.what;
      if (*c.outcome) {
        // Frozen: the policy's config with purpose, its frozen prices and
        // its route appended.
        Json want = frozen["config"];
        // The text is compared, so purpose, prices and connection must be added in this order. The
        // connection is the frozen one: after the rename case the settings still carry the name
        // "A".
        want["purpose"] = c.outcome;
        want["prices"] = frozen["prices"];
        want["connection"] = frozen["connection"];
        EXPECT_EQ(db::dump(got.settings), db::dump(want)) << c.what;
      } else {
        EXPECT_EQ(db::dump(got.settings), db::dump(frozen["config"])) << c.what;
      }
      return Json();
    });
    // Restores every account column that a case above changes. A new case that alters another
    // column has to add it here, or the change will leak into the cases after it.
    exec(
        "UPDATE account SET name='A',base='http://127.0.0.1:9',kind='compatible',models='[\"m\"]',paused=0 "
        "WHERE id=?",
        {judge_});
    set_judge(judge_, "m");
  }
  write([&](db::Conn& conn) {
    // With no job config the project has to be looked up, and an id without a project is reported
    // as a missing record.
    EXPECT_EQ(error_of<ValueError>([&] { judge_enabled(conn, Json::object(), p_ + 50); }), db::MISSING);
    return Json();
  });
}

// ------------------------------------------------------------ budget hooks --

TEST_F(Followup, BudgetHooksTouchOnlyTheirPlans) {
  struct Case {
    const char* status;
    const char* reason;
    bool automatic;
    const char* after;  // the reason after budget_blocked
    bool zero_cap_refused;
  } cases[] = {
      {"running", "", true, followup::BUDGET_HOLD, true},
      {"fixed", "旧原因", false, followup::BUDGET_HOLD, false},
      {"complete", "", true, "", true},
      {"stopped", "旧原因", false, "旧原因", false},
  };
  for (const auto& c : cases) {
    std::int64_t j = job(p_);
    plan(j, sample(j, q_, judge_, 0), c.automatic, c.status, c.reason);
    write([&](db::Conn& conn) {
      followup::budget_blocked(conn, j);
      // error_of gives "<no error>" when nothing is thrown, so one comparison covers both the
      // refused and the accepted caps.
      EXPECT_EQ(error_of<ValueError>([&] { followup::validate_cap(conn, j, 0); }),
                c.zero_cap_refused ? followup::CAP_REQUIRED : "<no error>")
          << c.status;
      EXPECT_EQ(error_of<ValueError>([&] { followup::validate_cap(conn, j, 0.5); }), "<no error>");
      return Json();
    });
    EXPECT_EQ(value("SELECT reason FROM followup_plan WHERE job=?", {j}), c.after) << c.status;
  }
  // A job without a follow-up plan may have a cap of 0, since the requirement comes from an
  // automatic plan.
  std::int64_t without_plan = job(p_);
  write([&](db::Conn& conn) {
    EXPECT_EQ(error_of<ValueError>([&] { followup::validate_cap(conn, without_plan, 0); }), "<no error>");
    return Json();
  });
}

}  // namespace
}  // namespace tav::testing
