// The queue's actions on a database made by start-up: control (each
// operation, the order of its checks and messages), paste (preview, token,
// duplicates, limits), review (revision, ignoring, confirming, evidence,
// aliases) and the stored-sample context they share.
#include <gtest/gtest.h>

#include "base/text.h"
#include "sampling/followup.h"
#include "sampling/testing/queue_db.h"

namespace tav::testing {
namespace {

using queue::control;
using queue::paste;
using queue::review;

// Exercises control, paste, review and the get_context lookup by sending JSON requests and reading
// the tables back. The fixture gives each test one job with one finished sample holding a single
// claim, and a demo project that refuses changes. Most tests run a table of cases that pairs a
// request with an error text or a stored value. Rows written by one case stay for the next within
// a test, so the order of cases, their tokens and the revision they send matter. ValueError
// carries the message texts, while KeyError marks a required key that is absent.
const char* DEMO = "演示项目为只读，请创建自己的监控项目";

// SetUp runs before each test, so a test may change or pause these rows freely. The ids differ in
// role: sid_ belongs to job_ in the writable project p_, while demo_ is a project of its own
// without a sample from here.
class Actions : public QueueDb {
 protected:
  void SetUp() override {
    QueueDb::SetUp();
    job_ = make_job();
    // The offsets 3 and 6 span the three characters of the quote with the end exclusive; they do
    // not count UTF-8 bytes, of which the quote has nine. The old topic, the old condition and
    // judgeProfile are filled in so that the review test can see which of them a confirmation
    // clears, keeps or removes.
    Json claims = Json::array({Json{{"id", brand_},
                                    {"choices", {brand_, rival_}},
                                    {"start", 3},
                                    {"end", 6},
                                    {"quote", "本品牌"},
                                    {"evidence", "本品牌"},
                                    {"action", "待判"},
                                    {"tone", "待判"},
                                    {"topic", "旧话题"},
                                    {"condition", "旧条件"},
                                    {"method", "模型判定"},
                                    {"judgeProfile", "[1]"}}});
    sid_ = done_sample(job_, claims);
    demo_ = project_row(true);
  }
  // Returns a changed copy of a request; base is taken by value, so the caller's table stays as it
  // was. A key with a leading "-" and a null value removes the key named after the dash:
  // {"-token", null} erases "token". A plain null is stored as null, which lets a case tell an
  // absent key from a null one.
  Json with(Json base, const Json& patch) {
    for (const auto& [k, v] : patch.items()) {
      if (v.is_null() && k.starts_with("-")) {
        base.erase(k.substr(1));
      } else {
        base[k] = v;
      }
    }
    return base;
  }
  // The claims column holds JSON text, so it is parsed anew on each call and shows what the last
  // review stored.
  Json claim0() { return json::parse(row("sample", sid_)["claims"].get<std::string>())[0]; }
  // The number of audit rows is also the revision a review must send: 0 before the first accepted
  // review, 1 after it, and so on.
  std::int64_t audits() { return value("SELECT count(*) FROM audit WHERE sample=?", {sid_}).get<std::int64_t>(); }

  std::int64_t job_ = 0, sid_ = 0, demo_ = 0;
};

// --------------------------------------------------------------- context --

TEST_F(Actions, TheContextIsADoneSampleOfAWritableProject) {
  // The context returns the claims as stored text, so a caller has to parse them. The snapshot
  // comes from the job as long as the sample has no sample_profile row.
  Json ctx = db::db(false, [&](db::Conn& c) { return queue::get_context(c, Json{{"p", p_}, {"sample", sid_}}); });
  EXPECT_EQ(ctx["p"], p_);
  EXPECT_TRUE(ctx["claims"].is_string());
  EXPECT_EQ(ctx["snapshot"], row("job", job_)["snapshot"]);
  exec("INSERT INTO sample_profile VALUES(?,'{\"entities\":[]}')", {sid_});
  ctx = db::db(false, [&](db::Conn& c) { return queue::get_context(c, Json{{"p", p_}, {"sample", sid_}}); });
  EXPECT_EQ(ctx["snapshot"], "{\"entities\":[]}") << "a re-identification profile wins";

  std::int64_t other = project("Q", "别的");
  // A sample in state no_answer counts as not done here and is refused with the same message as
  // one that does not exist.
  std::int64_t unfinished = sample(job_, q_, acc_, NOW, "no_answer");
  struct Case {
    const char* what;
    Json request;
    const char* error;
  } cases[] = {
      {"demo project, any sample", Json{{"p", demo_}, {"sample", 99999}}, DEMO},
      {"missing project", Json{{"p", 99999}, {"sample", sid_}}, db::MISSING},
      {"other project", Json{{"p", other}, {"sample", sid_}}, db::MISSING},
      {"not done", Json{{"p", p_}, {"sample", unfinished}}, db::MISSING},
  };
  // The demo case names a sample that does not exist and still expects the demo message, so the
  // project is checked before the sample is looked up.
  for (const auto& c : cases) {
    EXPECT_EQ(
        error_of<ValueError>([&] { db::db(false, [&](db::Conn& conn) { queue::get_context(conn, c.request); }); }),
        c.error)
        << c.what;
  }
  // A request without "p" ends in KeyError, not in a ValueError with a message.
  EXPECT_THROW(db::db(false, [&](db::Conn& conn) { queue::get_context(conn, Json{{"sample", sid_}}); }), KeyError);
}

// --------------------------------------------------------------- control --

// The operation is checked before the write lock is waited for, so an
// unknown one is refused even on the demo project.
TEST_F(Actions, ControlChecksTheOperationThenTheProject) {
  struct Case {
    const char* what;
    Json request;
    const char* error;
  } cases[] = {
      {"demo, unknown operation", Json{{"p", demo_}, {"action", "nope"}}, "未知操作"},
      {"demo, unblock", Json{{"p", demo_}, {"action", "unblock"}, {"account", acc_}}, DEMO},
      {"missing project", Json{{"p", 99999}, {"action", "unblock"}, {"account", acc_}}, db::MISSING},
      {"no action", Json{{"p", p_}}, "未知操作"},
      {"action of another case", Json{{"p", p_}, {"action", "Pause"}}, "未知操作"},
      {"action not text", Json{{"p", p_}, {"action", 1}}, "未知操作"},
  };
  // The action is compared exactly. "Pause", the number 1 and an absent action get the same answer
  // as an unknown word.
  for (const auto& c : cases) EXPECT_EQ(error_of<ValueError>([&] { control(c.request); }), c.error) << c.what;
  // Past the operation check, a missing "p" or "account" throws KeyError; an absent action, in
  // contrast, was a ValueError above.
  EXPECT_THROW(control(Json{{"action", "pause"}}), KeyError);
  EXPECT_THROW(control(Json{{"p", p_}, {"action", "unblock"}}), KeyError);
}

TEST_F(Actions, UnblockResetsTheBreakerFromTheNewestTicket) {
  // The three fields start at values other than their reset ones, so the checks below would notice
  // if any of them were left alone.
  exec("UPDATE account SET paused=1,failures=4,not_before=? WHERE id=?", {NOW + 100, acc_});
  ticket({.account = acc_});
  // The newest ticket is still running, which shows that the reset takes the highest ticket id
  // whatever the state of that ticket.
  std::int64_t newest = ticket({.account = acc_, .state = "running"});
  EXPECT_EQ(control(Json{{"p", p_}, {"action", "unblock"}, {"account", acc_}}), Json({{"ok", true}}));
  Json a = row("account", acc_);
  EXPECT_EQ(a["paused"], 0);
  EXPECT_EQ(a["failures"], 0);
  EXPECT_EQ(a["not_before"], 0.0);
  EXPECT_EQ(value("SELECT since_id FROM breaker_reset WHERE account=?", {acc_}), newest);
  // Without tickets, or for an id that names no connection.
  EXPECT_EQ(control(Json{{"p", p_}, {"action", "unblock"}, {"account", 777}}), Json({{"ok", true}}));
  // The reset row is written although no account 777 exists, and since_id is 0 when there is no
  // ticket to point to.
  EXPECT_EQ(value("SELECT since_id FROM breaker_reset WHERE account=777"), 0);
}

// An integral number beyond 64 bits reaches the action as a double (the
// parser's only form for it), so 1e30 is out of range like 2^70.
TEST_F(Actions, UnblockReadsTheConnectionLikeEveryOtherId) {
  // The account starts paused so that a refused call which still took effect would show up in the
  // checks after the loop.
  exec("UPDATE account SET paused=1 WHERE id=?", {acc_});
  // The upper bound is 2^53 - 1, so 9007199254740992 is the first id refused for its range. Values
  // that are not JSON integers get the format message, even 1.0 and a text of digits; 1e30 is the
  // exception described above.
  const std::string range = "数值应在 1 至 9007199254740991 之间";
  struct Case {
    Json account;
    std::string error;
  } cases[] = {
      {"abc", "数字格式无效"},           {true, "数字格式无效"},       {false, "数字格式无效"},
      {nullptr, "数字格式无效"},         {Json::array({1}), "数字格式无效"}, {0, range},
      {-3, range},                      {9007199254740992LL, range}, {Json(18446744073709551615ULL), range},
      {1e30, range},                    {1.0, "数字格式无效"},        {std::to_string(acc_), "数字格式无效"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<ValueError>([&] { control(Json{{"p", p_}, {"action", "unblock"}, {"account", c.account}}); }),
              c.error)
        << c.account;
  }
  // None of the refused calls left a reset row or lifted the pause. The same account sent as a
  // plain integer then succeeds.
  EXPECT_EQ(value("SELECT count(*) FROM breaker_reset"), 0);
  EXPECT_EQ(row("account", acc_)["paused"], 1);
  EXPECT_EQ(control(Json{{"p", p_}, {"action", "unblock"}, {"account", acc_}}), Json({{"ok", true}}));
  EXPECT_EQ(row("account", acc_)["paused"], 0);
  EXPECT_EQ(value("SELECT account FROM breaker_reset"), acc_);
}

TEST_F(Actions, BudgetStoresTheCapOrRefusesIt) {
  // This job lies in another project, so naming it together with "p" = p_ must fail even though
  // the job exists.
  std::int64_t other_job = [&] {
    std::int64_t other = project("Q", "别的");
    return job(other);
  }();
  // The type of cap selects the check: a number is the cap to find in job_limit, a text is the
  // error to expect. Absent, null and empty budgets are stored as 0. With -1 and another project's
  // job the amount is reported, so it is checked before the job.
  struct Case {
    const char* what;
    Json budget;  // "-": key absent
    Json job;
    Json cap;  // stored cap, or the error text
  } cases[] = {
      {"absent", "-", job_, 0.0},
      {"null", nullptr, job_, 0.0},
      {"empty text", "", job_, 0.0},
      {"true", true, job_, 1.0},
      {"the largest", 100000000, job_, 100000000.0},
      {"text with blanks", " 250.5 ", job_, 250.5},
      {"just too large", 100000000.5, job_, "预算金额无效"},
      {"negative", -1, job_, "预算金额无效"},
      {"infinity text", "inf", job_, "预算金额无效"},
      {"not-a-number text", "nan", job_, "预算金额无效"},
      {"no number", "abc", job_, "预算金额无效"},
      {"a list", Json::array({1}), job_, "预算金额无效"},
      {"invalid and another project's job", -1, other_job, "预算金额无效"},
      {"another project's job", 5, other_job, db::MISSING},
  };
  // The accepted cases write to the same job_limit row one after another, so each must replace the
  // cap left by the case before it.
  for (const auto& c : cases) {
    Json request{{"p", p_}, {"action", "budget"}, {"job", c.job}};
    if (c.budget != "-") request["budget"] = c.budget;
    if (c.cap.is_string()) {
      EXPECT_EQ(error_of<ValueError>([&] { control(request); }), c.cap.get<std::string>()) << c.what;
    } else {
      control(request);
      EXPECT_EQ(value("SELECT cap FROM job_limit WHERE job=?", {job_}), c.cap) << c.what;
    }
  }
  // An automatic follow-up plan keeps a positive cap.
  exec(
      "INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason) "
      "VALUES(?,?,'{}','{}',1,10,1,'running','')",
      {job_, sid_});
  // A budget of 0 for this same job was accepted in the table above. The followup_plan row with
  // automatic = 1 is what makes it fail now.
  EXPECT_EQ(error_of<ValueError>([&] {
              control(Json{{"p", p_}, {"action", "budget"}, {"job", job_}, {"budget", 0}});
            }),
            followup::CAP_REQUIRED);
}

TEST_F(Actions, PauseAndResumeClearThePauseReason) {
  // The cap of 3 is set to be looked at after the loop: pausing and resuming must leave it alone.
  exec("INSERT INTO job_limit VALUES(?,3)", {job_});
  // "pause" appears twice because pausing a paused job is no error and must still clear the
  // reason, which is put back at the start of each pass.
  for (const char* op : {"pause", "pause", "resume"}) {
    exec("INSERT OR REPLACE INTO job_pause_reason VALUES(?,'budget')", {job_});
    control(Json{{"p", p_}, {"action", op}, {"job", job_}});
    EXPECT_EQ(row("job", job_)["paused"], std::string(op) == "pause" ? 1 : 0) << op;
    EXPECT_EQ(value("SELECT count(*) FROM job_pause_reason"), 0) << op;
  }
  EXPECT_EQ(value("SELECT cap FROM job_limit WHERE job=?", {job_}), 3.0);
  std::int64_t other_job = job(project("Q", "别的"));
  EXPECT_EQ(error_of<ValueError>([&] {
              control(Json{{"p", p_}, {"action", "pause"}, {"job", other_job}});
            }),
            db::MISSING);
}

// Each operation accepts one state: "retry" takes failed samples and "retry_uncertain" takes
// uncertain ones. A wrong state and a web sample are refused with the same message.
TEST_F(Actions, RetryQueuesOneApiSampleInTheExpectedState) {
  struct Case {
    const char* what;
    const char* op;
    const char* state;
    const char* channel;
    bool allowed;
  } cases[] = {
      {"retry of failed", "retry", "failed", "api", true},
      {"retry of uncertain", "retry", "uncertain", "api", false},
      {"retry_uncertain of uncertain", "retry_uncertain", "uncertain", "api", true},
      {"retry_uncertain of failed", "retry_uncertain", "failed", "api", false},
      {"web sample", "retry", "failed", "web", false},
  };
  for (const auto& c : cases) {
    // The sample is due 50 seconds before NOW, so finding NOW afterwards proves that the retry set
    // the time anew.
    std::int64_t s = sample(job_, q_, acc_, NOW - 50, c.state);
    exec("UPDATE sample SET channel=?,error='旧错误' WHERE id=?", {c.channel, s});
    Json request{{"p", p_}, {"action", c.op}, {"sample", s}};
    if (c.allowed) {
      control(request);
      EXPECT_EQ(row("sample", s)["state"], "queued") << c.what;
      EXPECT_EQ(row("sample", s)["due"], NOW) << c.what;
      EXPECT_EQ(row("sample", s)["error"], "") << c.what;
    } else {
      EXPECT_EQ(error_of<ValueError>([&] { control(request); }), "样本状态已变更，请刷新") << c.what;
    }
  }
  // The last attempt gets a receipt with the request id and answer, unless
  // it has one; a sample without attempts gets none.
  std::int64_t s = sample(job_, q_, acc_, NOW, "failed");
  // The request id has 600 characters so that the cut to 512 in the receipt can be seen.
  exec("UPDATE sample SET info=?,answer='半句' WHERE id=?", {db::dump(Json{{"request_id", std::string(600, 'x')}}), s});
  // Two attempts, started at 1 and 2, make sure that the receipt goes to the later one and not to
  // the first found.
  exec("INSERT INTO attempt(sample,started,state) VALUES(?,1,'failed')", {s});
  std::int64_t last = insert("INSERT INTO attempt(sample,started,state) VALUES(?,2,'failed')", {s});
  control(Json{{"p", p_}, {"action", "retry"}, {"sample", s}});
  Json receipt = row("attempt_receipt", last, "attempt");
  EXPECT_EQ(receipt["request_id"], std::string(512, 'x'));
  EXPECT_EQ(receipt["partial"], "半句");
  EXPECT_EQ(receipt["ticket"], Json());
  // The sample fails again with another answer but without a new attempt. The receipt already
  // there must keep the first partial text.
  exec("UPDATE sample SET state='failed',answer='另一句' WHERE id=?", {s});
  control(Json{{"p", p_}, {"action", "retry"}, {"sample", s}});
  EXPECT_EQ(row("attempt_receipt", last, "attempt")["partial"], "半句");
  // One receipt in total: the earlier attempt got none, nor did the samples of the table above,
  // which have no attempts.
  EXPECT_EQ(value("SELECT count(*) FROM attempt_receipt"), 1);
  // The retried sample's legacy job gets its judge frozen.
  EXPECT_EQ(json::parse(row("job", job_)["config"].get<std::string>())["judgePolicySource"], "retry");
  EXPECT_EQ(error_of<ValueError>([&] {
              control(Json{{"p", p_}, {"action", "retry"}, {"sample", 99999}});
            }),
            db::MISSING);
}

// ----------------------------------------------------------------- paste --

TEST_F(Actions, PastePreviewsAndStoresOneWebSample) {
  Json base{{"p", p_}, {"q", q_}, {"answer", "  推荐本品牌。  "}, {"token", "t-1"}, {"platform", "助手网页"}};
  // The preview leaves out token and platform, which a save needs. It returns the trimmed answer
  // with its claims, and the count below shows that nothing was stored.
  Json preview = paste(with(base, Json{{"preview", 1}, {"-token", nullptr}, {"-platform", nullptr}}));
  EXPECT_EQ(preview["body"], "推荐本品牌。");
  EXPECT_EQ(preview["claims"].size(), 1u);
  EXPECT_TRUE(preview["refs"].is_array());
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE channel='web'"), 0);

  // Environment labels are trimmed and blank ones dropped: the language loses its spaces and the
  // region does not appear in the stored config.
  Json saved = paste(with(base, Json{{"env", {{"language", " 中文 "}, {"region", ""}}}, {"known", true}}));
  std::int64_t id = saved["id"].get<std::int64_t>();
  Json s = row("sample", id);
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["channel"], "web");
  EXPECT_EQ(s["answer"], "推荐本品牌。");
  EXPECT_EQ(s["model"], "版本未确认");
  // Without "at" in the request, both due and at take the present time.
  EXPECT_EQ(s["due"], NOW);
  EXPECT_EQ(s["at"], NOW);
  EXPECT_EQ(s["known"], 1);
  EXPECT_EQ(s["account"], 0);
  // Stored text is compared as a whole, so a change in key order or spacing would fail here too.
  EXPECT_EQ(s["config"], R"({"env":{"language":"中文"},"purpose":"manual"})");
  EXPECT_EQ(s["info"], R"({"outcome":"answer"})");
  Json j = row("job", s["job"].get<std::int64_t>());
  EXPECT_EQ(j["name"], "网页录入");
  EXPECT_EQ(j["config"], R"({"count":1})");
  EXPECT_EQ(j["created"], NOW);
  EXPECT_EQ(value("SELECT count(*) FROM judge_task"), 0);

  // A replay with other fields returns the first save.
  EXPECT_EQ(paste(with(base, Json{{"platform", "别的"}, {"at", 5}})), saved);
  // The same answer for the same question, platform and model.
  EXPECT_EQ(paste(with(base, Json{{"token", "t-2"}, {"answer", "推荐本品牌。"}})), Json({{"duplicate", id}}));
  // With allow_duplicate the same answer is stored a second time under its own id. The token must
  // be new, or the earlier save would be returned.
  Json again = paste(with(base, Json{{"token", "t-3"}, {"allow_duplicate", true}}));
  EXPECT_NE(again["id"], id);
  // A token of another kind of job is not answered with that job's sample.
  exec("UPDATE job SET token='plan-token' WHERE id=?", {job_});
  // The answer is also a duplicate of the stored one, yet the token message comes back, so the
  // token is looked at first.
  EXPECT_EQ(error_of<ValueError>([&] {
              paste(with(base, Json{{"token", "plan-token"}}));
            }),
            "该录入编号已被其他任务使用，请换一个编号");
  // Two web samples remain, the first save and the allowed duplicate. The preview, the replay, the
  // detected duplicate and the refused token added none.
  EXPECT_EQ(value("SELECT count(*) FROM sample WHERE channel='web'"), 2);
}

// The answer is read ahead of the write transaction; a change made in
// between is read again there.
TEST_F(Actions, PasteReadsAgainWhatChangedBeforeItsWrite) {
  Json base{{"p", p_}, {"q", q_}, {"answer", "推荐本品牌，乙牌也行。"}, {"platform", "助手网页"}};
  struct Case {
    const char* token;
    std::function<void()> change;
    std::string error;  // "" when the paste stores its sample
  } cases[] = {
      {"entity",
       [&] { exec("INSERT INTO entity(p,kind,side,name,aliases) VALUES(?,'brand','rival','乙牌','[]')", {p_}); }, ""},
      {"question",
       [&] {
         exec("INSERT INTO project(name,brand,created) VALUES('另一个','别的品牌',0)");
         exec("UPDATE question SET p=(SELECT max(id) FROM project) WHERE id=?", {q_});
       },
       db::MISSING},
  };
  // The question case has to be last: it moves q_ to another project, after which no paste for p_
  // could use it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The hook makes the change after the first reading and before the write. It is removed right
    // after the call so that it cannot run in a later paste.
    queue::detail::set_paste_hook(c.change);
    Json reply;
    const std::string error = error_of<ValueError>([&] { reply = paste(with(base, Json{{"token", c.token}})); });
    queue::detail::set_paste_hook(nullptr);
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
      // The refused paste must not leave its job behind; otherwise the token would already be
      // taken on the next try.
      EXPECT_EQ(value("SELECT count(*) FROM job WHERE token=?", {c.token}), 0);
      continue;
    }
    const Json s = row("sample", reply["id"].get<std::int64_t>());
    // The answer names both brands, but the second entity exists only once the hook has run. Two
    // claims, and its name in the snapshot, show that the stored sample comes from the second
    // reading.
    EXPECT_EQ(json::parse(s["claims"].get<std::string>()).size(), 2u);
    EXPECT_NE(row("job", s["job"].get<std::int64_t>())["snapshot"].get<std::string>().find("乙牌"), std::string::npos);
  }
}

TEST_F(Actions, PasteClassifiesAndValidatesInOrder) {
  // 180000 characters of three bytes each make 540000 bytes. The text is accepted at that size, so
  // the limit counts characters. One more space is refused, so the length is checked before
  // trimming.
  std::string limit;
  for (int i = 0; i < 180000; ++i) limit += "字";
  Json base{{"p", p_}, {"q", q_}, {"answer", "推荐本品牌。"}, {"token", "t"}, {"platform", "助手"}};
  struct Case {
    const char* what;
    Json patch;
    const char* error;  // "" stored
  } cases[] = {
      {"demo project on the preview road", Json{{"p", demo_}, {"preview", true}}, DEMO},
      {"question of another project", Json{{"q", 99999}}, db::MISSING},
      {"blank answer", Json{{"answer", "   "}}, "请填写必填内容"},
      {"answer past the limit by white space", Json{{"answer", limit + " "}}, "文本长度应在 180000 字以内"},
      {"unknown outcome", Json{{"outcome", "maybe"}}, "回答类型无效"},
      {"null outcome", Json{{"outcome", nullptr}}, "回答类型无效"},
      {"forced answer that is a refusal", Json{{"answer", "抱歉，我无法回答这个问题。"}, {"outcome", "answer"}},
       "未收到可用的最终回答"},
      {"env not an object", Json{{"env", "中文"}}, "采样环境格式无效"},
      {"env value not text", Json{{"env", {{"login", nullptr}}}}, "环境标签须为 100 字以内的文字"},
      {"blank token", Json{{"token", " "}}, "请填写必填内容"},
      {"blank model", Json{{"model", " "}}, "请填写必填内容"},
      {"at past the range", Json{{"at", 4102444801}}, "数值应在 1 至 4102444800 之间"},
      {"at not a number", Json{{"at", "soon"}}, "数字格式无效"},
      {"answer at the limit", Json{{"answer", limit}, {"token", "t1"}}, ""},
      {"last second", Json{{"at", 4102444800}, {"token", "t2"}, {"answer", "a2"}}, ""},
      {"at as digits", Json{{"at", "12345"}, {"token", "t3"}, {"answer", "a3"}}, ""},
  };
  // The cases that store use tokens and answers of their own. A used token would return the
  // earlier sample, and a repeated answer would give "duplicate" instead of "id".
  for (const auto& c : cases) {
    Json request = with(base, c.patch);
    if (*c.error) {
      EXPECT_EQ(error_of<ValueError>([&] { paste(request); }), c.error) << c.what;
    } else {
      EXPECT_TRUE(paste(request).contains("id")) << c.what;
    }
  }
  // The digits sent as text are stored as the number 12345.
  EXPECT_EQ(value("SELECT at FROM sample WHERE answer='a3'"), 12345);
  // A refusal is kept as no_answer when the kind is left to the classifier.
  Json refusal = paste(with(base, Json{{"answer", "抱歉，我无法回答这个问题。"}, {"token", "t4"}, {"known", 1}}));
  Json s = row("sample", refusal["id"].get<std::int64_t>());
  // The same text was refused above when the request forced the outcome "answer". Left to the
  // classifier, it is stored without claims, and known becomes 0 although the request sent 1.
  EXPECT_EQ(s["state"], "no_answer");
  EXPECT_EQ(s["claims"], "[]");
  EXPECT_EQ(s["known"], 0);
  EXPECT_THROW(paste(Json{{"p", p_}}), KeyError);
}

// ---------------------------------------------------------------- review --

TEST_F(Actions, ReviewChecksRevisionChoiceVocabularyAndEvidence) {
  // This request would be accepted as it stands, so a patch brings in the fault that its message
  // names.
  Json base{{"p", p_}, {"sample", sid_}, {"index", 0}, {"revision", 0}, {"action", "明确推荐"}, {"tone", "正向"}};
  struct Case {
    const char* what;
    Json patch;
    const char* error;
  } cases[] = {
      {"index past the end", Json{{"index", 1}}, "数值应在 0 至 0 之间"},
      {"index not a number", Json{{"index", "一"}}, "数字格式无效"},
      {"no revision", Json{{"-revision", nullptr}}, "该回答刚有新的复核记录，请重新打开"},
      {"revision as text", Json{{"revision", "0"}}, "该回答刚有新的复核记录，请重新打开"},
      {"revision as boolean", Json{{"revision", false}}, "该回答刚有新的复核记录，请重新打开"},
      {"stale revision", Json{{"revision", 1}}, "该回答刚有新的复核记录，请重新打开"},
      {"entity outside the choices", Json{{"entity", 99999}}, "请选择本次命中的候选对象"},
      {"entity id out of range", Json{{"entity", -3}}, "数值应在 1 至 9007199254740991 之间"},
      {"action unknown", Json{{"action", "推荐"}}, "请选择推荐结论和评价倾向"},
      {"tone absent", Json{{"-tone", nullptr}}, "请选择推荐结论和评价倾向"},
      {"evidence of spaces", Json{{"evidence", "   "}}, "请填写必填内容"},
      {"evidence too long", Json{{"evidence", std::string(4001, 'x')}}, "文本长度应在 4000 字以内"},
      {"evidence shorter than the mention", Json{{"evidence", "品牌"}}, "证据必须是回答中的连续原句"},
      {"evidence elsewhere", Json{{"evidence", "对手牌很一般"}}, "证据必须是回答中的连续原句"},
      {"topic too long", Json{{"topic", std::string(161, 't')}}, "文本长度应在 160 字以内"},
      {"reason not text", Json{{"reason", 5}}, "文本长度应在 500 字以内"},
      {"alias of another entity apart from case", Json{{"alias", "对手牌"}}, "此别名已关联其他对象"},
      {"alias blank", Json{{"alias", " "}, {"evidence", "我推荐本品牌"}}, "请填写必填内容"},
  };
  // Refused reviews add no audit row, so revision 0 stays current for the whole table. With a
  // single claim, the highest index is 0. Evidence has to contain the whole mention: "品牌" is too
  // short, and a sentence elsewhere in the answer does not cover it.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<ValueError>([&] { review(with(base, c.patch)); }), c.error) << c.what;
  }
  EXPECT_EQ(audits(), 0);
  EXPECT_EQ(claim0()["method"], "模型判定") << "refusals change nothing";

  // Confirming: stripped evidence around the mention; topic cleared when
  // absent, condition kept, reason cleared by null; the revision 0.0
  // equals the count 0.
  review(with(base, Json{{"revision", 0.0}, {"evidence", " 我推荐本品牌， "}, {"reason", nullptr}}));
  // The request had no "condition", and the old one survives, whereas an absent "topic" empties
  // that field. Callers that want to keep the topic must send it.
  Json c = claim0();
  EXPECT_EQ(c["evidence"], "我推荐本品牌，");
  EXPECT_EQ(c["topic"], "");
  EXPECT_EQ(c["condition"], "旧条件");
  EXPECT_EQ(c["reason"], "");
  EXPECT_EQ(c["ignored"], false);
  EXPECT_EQ(c["method"], "人工复核");
  // Once a person has decided, the claim no longer carries the profile of the judge, and its
  // method changes as well.
  EXPECT_FALSE(c.contains("judgeProfile"));
  // The order of keys is part of the stored text. Existing keys keep their places, reason and
  // ignored are added at the end, and judgeProfile goes without moving the others.
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "choices", "start", "end", "quote", "evidence", "action", "tone",
                                            "topic", "condition", "method", "reason", "ignored"}));
  Json audit = rows("SELECT * FROM audit WHERE sample=?", {sid_})[0];
  EXPECT_EQ(audit["method"], "人工复核");
  // The audit keeps the claims exactly as the sample now stores them, compared as text.
  EXPECT_EQ(audit["after"], row("sample", sid_)["claims"]);

  // Ignoring needs only project, sample, index and revision.
  review(Json{{"p", p_},
              {"sample", sid_},
              {"index", 0},
              {"revision", 1},
              {"ignore", true},
              {"entity", 99999},
              {"alias", "新别名"}});
  // Entity 99999 was refused when confirming; here it does no harm because ignoring does not look
  // at it.
  EXPECT_EQ(claim0()["ignored"], true);
  // Ignoring adds an audit row as well, so the next review would have to send revision 2.
  EXPECT_EQ(audits(), 2);
  EXPECT_EQ(value("SELECT aliases FROM entity WHERE id=?", {brand_}), "[]") << "no alias while ignoring";
}

TEST_F(Actions, AliasesAreTaughtToTheChosenEntity) {
  // The two lists differ in content, so the table can tell a clash with another entity from a
  // repeat within the chosen one.
  exec("UPDATE entity SET aliases='[\"Rival\"]' WHERE id=?", {rival_});
  exec("UPDATE entity SET aliases='[\"Own\"]' WHERE id=?", {brand_});
  Json base{{"p", p_}, {"sample", sid_}, {"index", 0}, {"action", "待判"}, {"tone", "待判"}};
  struct Case {
    const char* alias;
    const char* error;
    const char* aliases;  // the chosen entity's list afterwards
  } cases[] = {
      {"RIVAL", "此别名已关联其他对象", R"(["Own"])"},
      {"Own", "", R"(["Own"])"},
      {"OWN", "", R"(["Own","OWN"])"},
      {"本品牌", "", R"(["Own","OWN","本品牌"])"},
  };
  // The cases build on each other: the brand's list grows from one entry to three. Against another
  // entity the alias is compared without regard to case, so "RIVAL" clashes with "Rival". Within
  // the chosen entity the comparison is exact, so "Own" is not added twice but "OWN" is.
  for (const auto& c : cases) {
    // The revision is read again on each pass, because an accepted review raises it and a fixed
    // number would be stale from then on.
    Json request = with(base, Json{{"alias", c.alias}, {"revision", audits()}});
    if (*c.error) {
      EXPECT_EQ(error_of<ValueError>([&] { review(request); }), c.error) << c.alias;
    } else {
      review(request);
    }
    EXPECT_EQ(value("SELECT aliases FROM entity WHERE id=?", {brand_}), c.aliases) << c.alias;
  }
  // Choosing the other candidate moves the claim to it.
  review(with(base, Json{{"entity", rival_}, {"revision", audits()}}));
  // The claim takes over the id of the other candidate, which is allowed because that id is among
  // its choices.
  EXPECT_EQ(claim0()["id"], rival_);
  // An empty claims list refuses every index.
  exec("UPDATE sample SET claims='[]' WHERE id=?", {sid_});
  // The upper bound is the number of claims minus one, here 0 - 1 = -1, so even index 0 is out of
  // range.
  EXPECT_EQ(error_of<ValueError>([&] { review(with(base, Json{{"revision", audits()}})); }), "数值应在 0 至 -1 之间");
}

}  // namespace
}  // namespace tav::testing
