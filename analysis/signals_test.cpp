// Alert rules (conversions, refusal order), their evaluation (counters,
// threshold, topics, window, group states, event texts) and complaint hints.
#include "analysis/signals.h"

#include <gtest/gtest.h>

#include "analysis/testing/rows.h"

namespace tav::testing {
namespace {

// Every test starts with one project holding one brand, one question and one job. Advancing now_
// moves the time the evaluation sees, as the asserted `created` and `last` values show.
class SignalsTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    p_ = project();
    brand_ = entity(p_, "甲牌");
    q_ = question(p_);
    j_ = job(p_);
  }
  // A done answer of the project with claims about `brand_`, now.
  std::int64_t answer(const Json& claims, std::int64_t at = -1) {
    // A negative `at` stands for the current now_, read at the call, so answers added after a time
    // step get the later time.
    return sample(j_, q_, db::dump(claims), at < 0 ? now_ : at);
  }
  // Adds one answer with one claim per tone, all about brand_ in the same topic. The default empty
  // topic ends up in the untopiced group.
  std::int64_t answer_tones(std::initializer_list<std::string> tones, const std::string& topic = "") {
    Json claims = Json::array();
    for (const auto& t : tones) claims.push_back(claim(brand_, t, topic));
    return answer(claims);
  }
  // settings() evaluates right after storing, so this call already runs one evaluation: answers
  // meant to count in it must be inserted first. Keys not in `extra` go back to their defaults,
  // because the whole rule is replaced.
  void enable(Json extra = Json::object()) {
    Json d = {{"p", p_}, {"enabled", true}};
    d.update(extra);
    signals::settings(d);
  }
  Json states() { return rows("SELECT entity,topic,above,last,event FROM alert_topic_state ORDER BY entity,topic"); }
  Json events() { return rows("SELECT id,title,status,note,created,updated FROM event ORDER BY id"); }
  Json links() { return rows("SELECT event,sample FROM event_sample ORDER BY event,sample"); }

  std::int64_t p_ = 0, brand_ = 0, q_ = 0, j_ = 0;
};

// ------------------------------------------------------------ rule settings --

TEST_F(SignalsTest, RuleDefaultsForMissingRowsAndUnknownProjects) {
  Json got = db::db(false, [&](db::Conn& c) { return Json{signals::rule(c, p_), signals::rule(c, 999)}; });
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(db::dump(got[0]), db::dump(Json{{"p", p_}, {"enabled", 0}, {"min_n", 5}, {"threshold", 30},
                                            {"days", 7}, {"cooldown", 24}}));
  EXPECT_EQ(got[1]["p"], 999);
  // The project id is passed through untouched, even when it is a string.
  EXPECT_EQ(db::dump(signals::defaults("x")), R"({"p":"x","enabled":0,"min_n":5,"threshold":30,"days":7,"cooldown":24})");
}

TEST_F(SignalsTest, SettingsConvertValuesAndRefuseInOrder) {
  // Covers conversion first: "false" is a non-empty string and therefore truthy, 2.9 is cut to 2,
  // and true counts as 1. The later rows hold several bad values at once to pin the order: with
  // cooldown 0 and days "x", days is read first, so the format message wins over the range
  // message.
  struct Case {
    const char* request;  // keys besides p
    const char* stored;   // the row "enabled,min_n,threshold,days,cooldown", or empty
    const char* error;
  } cases[] = {
      {"{}", "0,5,30,7,24", ""},
      {R"({"enabled":"false"})", "1,5,30,7,24", ""},
      {R"({"enabled":2})", "1,5,30,7,24", ""},
      {R"({"enabled":false})", "0,5,30,7,24", ""},
      {R"({"enabled":null})", "0,5,30,7,24", ""},
      {R"({"enabled":""})", "0,5,30,7,24", ""},
      {R"({"min_n":2.9})", "0,2,30,7,24", ""},
      {R"({"min_n":"12"})", "0,12,30,7,24", ""},
      {R"({"min_n":true})", "0,1,30,7,24", ""},
      {R"({"threshold":100,"cooldown":8760,"days":365,"min_n":10000})", "0,10000,100,365,8760", ""},
      {R"({"min_n":"1e3"})", "", "数字格式无效"},
      {R"({"min_n":null})", "", "数字格式无效"},
      {R"({"min_n":[1]})", "", "数字格式无效"},
      {R"({"min_n":0})", "", "数值应在 1 至 10000 之间"},
      {R"({"threshold":101})", "", "数值应在 1 至 100 之间"},
      {R"({"days":0})", "", "数值应在 1 至 365 之间"},
      {R"({"cooldown":8761})", "", "数值应在 1 至 8760 之间"},
      {R"({"cooldown":0,"days":0,"threshold":0,"min_n":0})", "", "数值应在 1 至 10000 之间"},
      {R"({"cooldown":0,"days":0,"threshold":0})", "", "数值应在 1 至 100 之间"},
      {R"({"cooldown":0,"days":"x"})", "", "数字格式无效"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request);
    // Each case starts without a rule, so an empty table afterwards proves that a refusal stored
    // nothing.
    write([](db::Conn& c) { c.execute("DELETE FROM alert_rule"); return Json(); });
    Json d = Json::parse(k.request);
    d["p"] = p_;
    std::string err = error_of<ValueError>([&] { EXPECT_EQ(db::dump(signals::settings(d)), R"({"ok":true})"); });
    Json row = rows("SELECT enabled||','||min_n||','||threshold||','||days||','||cooldown AS r FROM alert_rule");
    // An empty error text marks a case that must succeed.
    if (*k.error) {
      EXPECT_EQ(err, k.error);
      EXPECT_TRUE(row.empty());
    } else {
      ASSERT_EQ(row.size(), 1u);
      EXPECT_EQ(row[0]["r"], k.stored);
    }
  }
}

TEST_F(SignalsTest, SettingsRefusalsKeepTheEarlierRule) {
  signals::settings({{"p", p_}, {"min_n", 3}});
  // The refusal comes before the INSERT is reached, so the earlier row with min_n 3 survives
  // unchanged.
  EXPECT_EQ(error_of<ValueError>([&] { signals::settings({{"p", p_}, {"days", 400}}); }), "数值应在 1 至 365 之间");
  EXPECT_EQ(value("SELECT min_n FROM alert_rule WHERE p=?", {p_}), 3);
  signals::settings({{"p", p_}, {"min_n", 4}});
  // The second save replaces the project's row instead of adding one: one row, now with min_n 4.
  EXPECT_EQ(value("SELECT count(*)||'/'||min_n FROM alert_rule"), "1/4");

  EXPECT_EQ(error_of<KeyError>([&] { signals::settings(Json::object()); }), "'p'");
  EXPECT_EQ(error_of<ValueError>([&] { signals::settings({{"p", 999}}); }), db::MISSING);
  // min_n 0 is out of range as well, yet the project's message appears, because db::writable runs
  // before any number is read.
  EXPECT_EQ(error_of<ValueError>([&] { signals::settings({{"p", demo()}, {"min_n", 0}}); }),
            "演示项目为只读，请创建自己的监控项目");
  EXPECT_EQ(value("SELECT count(*) FROM alert_rule"), 1);
}

// --------------------------------------------------------------- evaluation --

TEST_F(SignalsTest, DisabledOrAbsentRuleWritesNothing) {
  // A lone negative answer would be 100% negative and enough for min_n 1, so only the rule being
  // off keeps the tables empty. The first evaluation falls back to defaults(), the second reads a
  // stored rule with enabled 0.
  answer_tones({"负向"});
  signals::evaluate(p_);
  signals::settings({{"p", p_}, {"min_n", 1}});
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(events().empty());
}

// The cases use the default rule of at least 5 answers and 30%. 3 of 10 meets the threshold
// exactly, 2 of 10 misses it, and 2 of 4 is 50% but has too few answers. In "5/2/2/1", {正向, 待判} is
// left out of the eligible answers while {负向, 待判} stays in. Three negative claims in one answer
// make 1 of 5, or 20%.
TEST_F(SignalsTest, CountersAndInclusiveThreshold) {
  // Each answer is one set of tones about the brand in one topic.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> answers;
    int above;
    const char* note;  // the counters as "eligible/negative/pending/overlap"
  } cases[] = {
      {"3 of 10", {{"负向"}, {"负向"}, {"混合"}, {"正向"}, {"正向"}, {"中性"}, {"中性"}, {"中性"}, {"正向"}, {"正向"}}, 1, "10/3/0/0"},
      {"2 of 10", {{"负向"}, {"负向"}, {"正向"}, {"正向"}, {"正向"}, {"中性"}, {"中性"}, {"中性"}, {"正向"}, {"正向"}}, 0, ""},
      {"2 of 4 below min_n", {{"负向"}, {"负向"}, {"正向"}, {"正向"}}, 0, ""},
      {"pending answers are not judgeable", {{"负向", "待判"}, {"正向", "待判"}, {"负向"}, {"中性"}, {"中性"}, {"中性"}}, 1, "5/2/2/1"},
      {"a claim without tone is pending", {{"负向"}, {"负向"}, {"中性"}, {"中性"}, {"中性"}, {"(none)"}}, 1, "5/2/1/0"},
      {"three claims count once", {{"负向", "负向", "负向"}, {"正向"}, {"正向"}, {"正向"}, {"正向"}}, 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // State rows and answers must both go between cases: a leftover above flag or a recent `last`
    // would suppress the next event, and old answers would shift the ratio.
    write([](db::Conn& c) {
      c.executescript("DELETE FROM event_sample;DELETE FROM alert_topic_state;DELETE FROM event;DELETE FROM sample;");
      return Json();
    });
    for (const auto& tones : k.answers) {
      Json claims = Json::array();
      for (const auto& t : tones) {
        Json cl = claim(brand_, t);
        // "(none)" is no real tone; it asks for a claim whose tone key is missing, which the
        // evaluation counts as pending.
        if (t == "(none)") cl.erase("tone");
        claims.push_back(cl);
      }
      answer(claims);
    }
    enable();
    Json st = states();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0]["above"], k.above);
    EXPECT_EQ(events().size(), static_cast<std::size_t>(k.above));
    if (k.above) {
      std::string want = k.note;
      // Picks the i-th field of the slash-separated note: for "5/2/2/1", part(1) starts at offset
      // 2 and ends before the next slash, giving "2". For the last field find() returns npos, and
      // substr() then runs to the end.
      auto part = [&](int i) {
        std::size_t b = 0;
        for (int n = 0; n < i; ++n) b = want.find('/', b) + 1;
        return want.substr(b, want.find('/', b) - b);
      };
      EXPECT_EQ(events()[0]["note"], "触发时近 7 天，" + part(0) + " 条可判回答中有 " + part(1) +
                                         " 条含已确认的负向原句（含褒贬并存）。该议题仍有 " + part(2) +
                                         " 条回答含待判原句，其中 " + part(3) + " 条同时含已确认的负向原句。");
    }
  }
}

TEST_F(SignalsTest, NewEventTextsLinksAndState) {
  // Seven neutral answers and three with a negative or mixed tone make 10 eligible and 3 negative,
  // exactly 30%. The answer that is only pending adds to the pending count but not to the eligible
  // ones.
  for (int i = 0; i < 7; ++i) answer_tones({"中性"});
  std::int64_t a = answer_tones({"负向", "待判"});
  std::int64_t b = answer_tones({"混合"});
  std::int64_t c = answer_tones({"负向"});
  answer_tones({"待判"});
  enable();
  Json ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["title"], "甲牌 · 未标议题 · AI 回答中含负向观点的比例达到 30%");
  EXPECT_EQ(ev[0]["note"],
            "触发时近 7 天，10 条可判回答中有 3 条含已确认的负向原句（含褒贬并存）。该议题仍有 2 条回答含待判原句，其中 1 "
            "条同时含已确认的负向原句。");
  // The evaluation's INSERT names no status, so this value is supplied by the table itself.
  EXPECT_EQ(ev[0]["status"], "待核对");
  EXPECT_EQ(ev[0]["created"], now_);
  EXPECT_EQ(ev[0]["updated"], now_);
  Json id = ev[0]["id"];
  // Only the three negative answers are linked, in order of their ids; the neutral ones and the
  // one that is only pending stay out.
  EXPECT_EQ(links(), Json::parse("[" + db::dump({{"event", id}, {"sample", a}}) + "," +
                                 db::dump({{"event", id}, {"sample", b}}) + "," +
                                 db::dump({{"event", id}, {"sample", c}}) + "]"));
  EXPECT_EQ(db::dump(states()[0]), db::dump({{"entity", brand_}, {"topic", "未标议题"}, {"above", 1},
                                             {"last", now_}, {"event", id}}));
}

TEST_F(SignalsTest, TopicsIgnoredUnknownAndOtherEntitiesFormTheirGroups) {
  std::int64_t other = entity(p_, "乙牌", "[]", nullptr, 0);  // inactive still counts
  // Each answer carries five claims, of which three form groups. Id 9999 is not an entity of the
  // catalogue, and the claim about 服务 is marked ignored, so neither leaves a state row.
  for (int i = 0; i < 5; ++i) answer(Json::array({claim(brand_, "负向", "价格"), claim(brand_, "正向", "售后"),
                                                  claim(other, "负向"), claim(9999, "负向"),
                                                  Json{{"id", brand_}, {"tone", "负向"}, {"topic", "服务"}, {"ignored", true}}}));
  enable();
  Json st = states();
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0]["topic"], "价格");
  EXPECT_EQ(st[0]["above"], 1);
  EXPECT_EQ(st[1]["topic"], "售后");
  EXPECT_EQ(st[1]["above"], 0);
  // A group that has never been above still gets its state row, with a null event.
  EXPECT_EQ(st[1]["event"], nullptr);
  // Rows are sorted by entity first, so the later created entity comes last.
  EXPECT_EQ(st[2]["entity"], other);
  Json titles = rows("SELECT title FROM event ORDER BY title");
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0]["title"], "乙牌 · 未标议题 · AI 回答中含负向观点的比例达到 30%");
  EXPECT_EQ(titles[1]["title"], "甲牌 · 价格 · AI 回答中含负向观点的比例达到 30%");
}

// The member project has the answers and the rule, while brand_ belongs to its owner's catalogue,
// so claims about it count only because names are looked up there.
TEST_F(SignalsTest, WindowStateAndCompanyGroup) {
  std::int64_t member = project("成员");
  write([&](db::Conn& c) {
    c.execute("INSERT INTO company_project(p,owner) VALUES(?,?)", {member, p_});
    return Json();
  });
  std::int64_t mj = job(member);
  // The oldest time still inside a 7-day window. The query compares with >=, so the five answers
  // placed exactly here count and are linked.
  std::int64_t start = now_ - 7 * 86400;
  for (int i = 0; i < 5; ++i) sample(mj, q_, db::dump(Json::array({claim(brand_, "负向")})), start);
  sample(mj, q_, db::dump(Json::array({claim(brand_, "正向")})), start - 1);        // before the window
  sample(mj, q_, db::dump(Json::array({claim(brand_, "正向")})), now_, "queued");  // not done
  signals::settings({{"p", member}, {"enabled", 1}});
  EXPECT_EQ(value("SELECT count(*) FROM event_sample"), 5);
  // The event belongs to the evaluated member project, not to the owner of the catalogue.
  EXPECT_EQ(value("SELECT p FROM event"), member);
}

TEST_F(SignalsTest, GroupStatesCooldownAndRearm) {
  // Threshold 50% and a cooldown of 2 hours, 7200 s. No answers exist yet, so this evaluation
  // leaves no state row behind.
  enable({{"min_n", 1}, {"threshold", 50}, {"cooldown", 2}});
  std::int64_t n1 = answer_tones({"负向"});
  signals::evaluate(p_);
  ASSERT_EQ(events().size(), 1u);
  Json first = events()[0]["id"];

  // Staying above: no new event, later negatives join the first one.
  now_ += 60;
  // 2 of 2 are negative and the stored flag is already above, so the answer is linked to the first
  // event and no second one opens.
  std::int64_t n2 = answer_tones({"负向"});
  signals::evaluate(p_);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(links().size(), 2u);

  // Falling below re-arms; rising again inside the cooldown opens nothing
  // and links to the stored event.
  for (int i = 0; i < 3; ++i) answer_tones({"正向"});
  signals::evaluate(p_);
  // 2 negative of 5 is 40%, below the 50% threshold. The flag falls, but the event id stays for a
  // later rise inside the cooldown.
  EXPECT_EQ(states()[0]["above"], 0);
  EXPECT_EQ(states()[0]["event"], first);
  // 3 of 6 reaches 50% again, only 60 s after the event opened, so the cooldown blocks a new one.
  std::int64_t n3 = answer_tones({"负向"});
  signals::evaluate(p_);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(states()[0]["above"], 1);
  // All three negative answers hang on the first event, including the one that arrived after the
  // fall.
  EXPECT_EQ(value("SELECT count(*) FROM event_sample WHERE event=? AND sample IN (?,?,?)", {first, n1, n2, n3}), 3);

  // Still above after the cooldown: no event, since there was no crossing.
  now_ += 2 * 3600;
  signals::evaluate(p_);
  // 7260 s have passed since the event, more than the cooldown, but the group was already stored
  // as above when the evaluation ran.
  EXPECT_EQ(events().size(), 1u);

  // Below, then above once the cooldown has run from the last event.
  for (int i = 0; i < 3; ++i) answer_tones({"正向"});
  signals::evaluate(p_);
  // The three positives before had brought the share to 3 of 9, below the threshold; four more
  // negatives make 7 of 13, about 54%. With the cooldown over, this crossing opens the second
  // event.
  for (int i = 0; i < 4; ++i) answer_tones({"负向"});
  signals::evaluate(p_);
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(states()[0]["last"], now_);
  EXPECT_EQ(states()[0]["event"], events()[1]["id"]);

  // A stored group whose answers left the window is rewritten below.
  now_ += 30 * 86400;
  signals::evaluate(p_);
  // No answer is left in the 7-day window, so the group is visited only through its stored row:
  // with nothing eligible it falls below and keeps its event id.
  EXPECT_EQ(states()[0]["above"], 0);
  EXPECT_EQ(states()[0]["event"], events()[1]["id"]);
}

// The group is above in each case, so the legacy row alone decides. Already above means no
// crossing, below but one hour old is inside the default 24-hour cooldown, and below at 25 hours
// opens an event.
TEST_F(SignalsTest, LegacyEntityStateStandsInForTheUntopicedGroup) {
  struct Case {
    int above;
    std::int64_t age;  // seconds since the legacy row's last event
    int events;
  } cases[] = {{1, 999999, 0}, {0, 3600, 0}, {0, 25 * 3600, 1}};
  for (const auto& k : cases) {
    // Folds both fields into one number to identify the case: above 1 and age 999999 show as
    // 1999999.
    SCOPED_TRACE(k.above * 1000000 + k.age);
    write([&](db::Conn& c) {
      // The topic rows must go as well, since a row left by the previous case would take
      // precedence over the legacy one.
      c.executescript("DELETE FROM event_sample;DELETE FROM alert_topic_state;DELETE FROM alert_state;DELETE FROM event;");
      // The event is null, so in the case that is already above there is nothing to link the
      // negative answers to.
      c.execute("INSERT INTO alert_state VALUES(?,?,?,?,NULL)", {p_, brand_, k.above, now_ - k.age});
      return Json();
    });
    // The answers stay in place across the cases and are inserted only once.
    if (rows("SELECT id FROM sample").empty())
      for (int i = 0; i < 5; ++i) answer_tones({"负向"});
    enable();
    EXPECT_EQ(events().size(), static_cast<std::size_t>(k.events));
    EXPECT_EQ(states()[0]["above"], 1);
    EXPECT_EQ(value("SELECT count(*) FROM alert_state"), 1);  // never changed
  }
}

TEST_F(SignalsTest, MalformedClaimsFailTheWholeEvaluation) {
  for (int i = 0; i < 5; ++i) answer_tones({"负向"});
  // The text is cut off inside an object, so it cannot be parsed. The error is raised while the
  // answers are being read, before the first event or state row is written.
  sample(j_, q_, "[{", now_);
  EXPECT_NE(error_of<ValueError>([&] { enable(); }), "<no error>");
  // settings() commits the rule in its own transaction before evaluating, so the failure cannot
  // undo it.
  EXPECT_EQ(value("SELECT enabled FROM alert_rule"), 1);  // the rule stays
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(events().empty());
}

// ---------------------------------------------------------- complaint hints --

TEST_F(SignalsTest, ArticleHintFindsTheFirstComplaintSentenceNamingAnEntity) {
  // Two entities share one name under different parents, so a sentence with that name alone points
  // to no single entity and yields no hint.
  std::int64_t parent_a = entity(p_, "丙集团");
  entity(p_, "共享名", "[]", parent_a);
  std::int64_t parent_b = entity(p_, "丁集团");
  entity(p_, "共享名", "[]", parent_b);
  entity(p_, "停用牌", "[]", nullptr, 0);
  // 820 characters of three UTF-8 bytes each put the name and the complaint word past the 800 code
  // point cut. The sentence still matches, because it is searched whole and cut afterwards; the
  // quote is its first 2400 bytes.
  std::string long_sentence;
  for (int i = 0; i < 820; ++i) long_sentence += "长";
  struct Case {
    const char* name;
    std::string title, body;
    std::string object, quote;
  } cases[] = {
      {"title only", "甲牌投诉不断", "", "甲牌", "甲牌投诉不断"},
      {"complaint without entity, then with", "新闻", "又有投诉。甲牌出现故障", "甲牌", "甲牌出现故障"},
      {"entity without complaint word", "甲牌很好", "有人投诉", "", ""},
      {"ambiguous shared name is skipped", "", "共享名被投诉\n甲牌召回", "甲牌", "甲牌召回"},
      {"ascii mark does not split", "", "故障频发! 甲牌召回", "甲牌", "故障频发! 甲牌召回"},
      {"full-width mark splits", "", "故障频发！甲牌很好", "", ""},
      {"inactive entity never named", "", "停用牌召回", "", ""},
      {"long sentence", "", long_sentence + "甲牌召回", "甲牌", long_sentence.substr(0, 800 * 3)},
      {"empty", "", "", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto [object, quote] = db::db(false, [&](db::Conn& c) {
      return signals::article_hint(c, p_, {{"title", k.title}, {"body", k.body}});
    });
    EXPECT_EQ(object, k.object);
    EXPECT_EQ(quote, k.quote);
  }
  // A member project uses its owner's catalogue; no active entity: nothing.
  std::int64_t member = project("成员", "成员牌");
  std::int64_t bare = project("空", "空牌");
  write([&](db::Conn& c) {
    // From here on the member's hints come from p_'s catalogue, which is why 甲牌 is found for it
    // below.
    c.execute("INSERT INTO company_project(p,owner) VALUES(?,?)", {member, p_});
    // With its entities inactive, the project has no name that a sentence could match, although
    // the title holds a complaint word.
    c.execute("UPDATE entity SET active=0 WHERE p=?", {bare});
    return Json();
  });
  db::db(false, [&](db::Conn& c) {
    EXPECT_EQ(signals::article_hint(c, member, {{"title", "甲牌召回"}}).first, "甲牌");
    EXPECT_EQ(signals::article_hint(c, bare, {{"title", "空牌召回"}}).first, "");
    // Without title and body the text is just the joining "。", which splits into two empty
    // sentences.
    EXPECT_EQ(signals::article_hint(c, p_, Json::object()).first, "");
  });
}

}  // namespace
}  // namespace tav::testing
