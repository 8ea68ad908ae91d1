// Outside articles (keys, checks before writes, hints and events), watched
// sites with their match scopes, and the event action.
#include <gtest/gtest.h>

#include "analysis/testing/rows.h"
#include "base/digest.h"
#include "catalog/catalog.h"
#include "watch/watch.h"

namespace tav::testing {
namespace {

// Drives the watch calls against a database and checks both what they return or throw and which
// rows they leave behind. Each test starts with a project and one brand; the helpers fill in that
// project, so tests of a missing, demo or foreign project call the watch functions directly. The
// tests move from articles to sites and their scopes, then to events, which tie articles and
// samples together. Time is the fixture's now_, moved by hand, so stored times can be compared for
// equality.
const char* const DEMO_REFUSAL = "演示项目为只读，请创建自己的监控项目";

class RecordsTest : public RowsTest {
 protected:
  // The base set-up runs before the first rows are made, and the project comes before the brand
  // because entity() needs its id.
  void SetUp() override {
    RowsTest::SetUp();
    p_ = project();
    brand_ = entity(p_, "甲牌");
  }
  // Takes the request by value, so setting "p" leaves the caller's table row unchanged for a later
  // dump. A "p" already in the request is overwritten.
  Json post(Json d) {
    d["p"] = p_;
    return watch::add_post(d);
  }
  std::int64_t site(const std::string& url = "https://feed.example/rss", const std::string& type = "feed") {
    return watch::add_site({{"p", p_}, {"url", url}, {"type", type}})["id"].get<std::int64_t>();
  }
  // add_article of a feed item in its own transaction.
  std::int64_t feed_article(std::int64_t s, const Json& item) {
    // The callback of write() hands back Json, so the new id is wrapped inside the transaction and
    // unwrapped after it.
    return write([&](db::Conn& c) { return Json(watch::add_article(c, p_, item, s)); }).get<std::int64_t>();
  }
  // A table name cannot be bound as an SQL parameter, hence the joined text; pass literals only.
  Json count(const char* table) { return value(std::string("SELECT count(*) FROM ") + table); }

  std::int64_t p_ = 0, brand_ = 0;
};

// ---------------------------------------------------------------- articles --

TEST_F(RecordsTest, PostChecksRunInOrderBeforeAnyWrite) {
  // An event that exists but belongs to another project must give the same error as an id that
  // does not exist, so a caller cannot tell them apart.
  std::int64_t other = project("别的");
  Json foreign_event = write([&](db::Conn& c) {
    return Json(c.execute("INSERT INTO event(p,title,created,updated) VALUES(?,'x',0,0)", {other}).lastrowid());
  });
  // With its two spaces this is 151 characters, though only 149 would remain after trimming. The
  // refusal below shows that the limit on "published" counts the outer spaces.
  std::string s149 = " " + std::string(149, 'x') + " ";
  // Each row holds one bad field and keeps the others valid or absent, so the message can only
  // come from that field. A null tone is refused although a post without a tone is accepted.
  struct Case {
    Json d;
    const char* error;
  } cases[] = {
      {Json::object(), "请填写必填内容"},
      {{{"title", "  "}}, "请填写必填内容"},
      {{{"title", std::string(301, 't')}}, "文本长度应在 300 字以内"},
      {{{"title", 5}}, "文本长度应在 300 字以内"},
      {{{"title", "t"}, {"body", "  "}}, "请填写必填内容"},
      {{{"title", "t"}, {"body", std::string(100001, 'b')}}, "文本长度应在 100000 字以内"},
      {{{"title", "t"}, {"url", " "}}, "请填写必填内容"},
      {{{"title", "t"}, {"url", std::string(2001, 'u')}}, "文本长度应在 2000 字以内"},
      {{{"title", "t"}, {"url", "http://127.0.0.1/"}}, "监控地址须指向公开网页"},
      {{{"title", "t"}, {"tone", "负面"}}, "评价格式无效"},
      {{{"title", "t"}, {"tone", nullptr}}, "评价格式无效"},
      {{{"title", "t"}, {"tone", "负向"}, {"event", 999}}, db::MISSING},
      {{{"title", "t"}, {"tone", "负向"}, {"event", foreign_event}}, db::MISSING},
      {{{"title", "t"}, {"tone", "负向"}, {"published", std::string(151, 'd')}}, "文本长度应在 150 字以内"},
      {{{"title", "t"}, {"tone", "负向"}, {"published", s149}}, "文本长度应在 150 字以内"},
      {{{"title", "t"}, {"tone", "负向"}, {"entity", std::string(161, 'e')}}, "文本长度应在 160 字以内"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.d.dump());
    EXPECT_EQ(error_of<ValueError>([&] { post(k.d); }), k.error);
  }
  // Several refused rows carry a negative tone without an event, which would open one on success.
  // The unchanged counts show that even the late checks on date and entity come before that
  // insert.
  EXPECT_EQ(count("article"), 0);
  EXPECT_EQ(count("event"), 1);  // the other project's only
  EXPECT_EQ(error_of<ValueError>([&] { watch::add_post({{"p", demo()}, {"title", "t"}}); }), DEMO_REFUSAL);
  // A missing project is a KeyError with the quoted key as its text, not one of the user-facing
  // ValueErrors.
  EXPECT_EQ(error_of<KeyError>([&] { watch::add_post({{"title", "t"}}); }), "'p'");
}

TEST_F(RecordsTest, PostStoresFieldsAndRecognisesDuplicates) {
  // The address differs from its stored form in letter case and fragment, and the date has exactly
  // the 150 characters allowed.
  Json id = post({{"title", " 标题 "}, {"url", "HTTPS://News.Example/a#x"}, {"published", std::string(150, 'd')},
                  {"entity", " 甲牌 "}, {"tone", "待判"}})["id"];
  Json row = rows("SELECT event,site,title,url,body,dedup,at,published,sentiment,entity FROM article")[0];
  EXPECT_EQ(row["event"], nullptr);
  EXPECT_EQ(row["site"], nullptr);
  EXPECT_EQ(row["title"], "标题");
  // The request has no body, so the title stands in for it.
  EXPECT_EQ(row["body"], "标题");
  EXPECT_EQ(row["url"], "https://news.example/a");
  // The key is the hash of the normalised address, not of the text given, so other spellings of
  // one address meet in the same article.
  EXPECT_EQ(row["dedup"], digest::sha256_hex("https://news.example/a"));
  EXPECT_EQ(row["at"], now_);
  EXPECT_EQ(row["sentiment"], "待判");
  EXPECT_EQ(row["entity"], "甲牌");
  EXPECT_EQ(count("article_hint"), 0);  // posts never get a hint

  // Same address: the earlier id; the rest of the request is not looked at.
  EXPECT_EQ(post({{"title", "别的"}, {"url", "https://news.example/a"}, {"tone", "负向"}, {"event", 999}})["id"], id);
  // Event 999 does not exist and would be refused if it were read. The repeat also opens no event
  // despite its negative tone.
  EXPECT_EQ(count("article"), 1);
  EXPECT_EQ(count("event"), 0);
  // Another project keeps its own copy.
  EXPECT_NE(watch::add_post({{"p", project("二")}, {"title", "t"}, {"url", "https://news.example/a"}})["id"], id);

  // Without address: site, title and body make the key.
  Json a = post({{"title", "无址"}, {"body", "正文"}})["id"];
  EXPECT_EQ(post({{"title", "无址"}, {"body", "正文"}})["id"], a);
  // The key text is site, title and body joined by line feeds. A post has no site, so it starts
  // with an empty part.
  EXPECT_EQ(value("SELECT dedup FROM article WHERE id=?", {a}), digest::sha256_hex("\n无址\n正文"));
  std::int64_t s = site();
  std::int64_t f = feed_article(s, {{"title", "无址"}, {"body", "正文"}, {"url", ""}, {"published", ""}});
  // The same title and body from a feed put the site id in that first part, so the hash differs
  // and a second article is kept.
  EXPECT_NE(f, a.get<std::int64_t>());
  EXPECT_EQ(value("SELECT dedup FROM article WHERE id=?", {f}), digest::sha256_hex(std::to_string(s) + "\n无址\n正文"));
}

TEST_F(RecordsTest, NegativePostsOpenEventsOfTheirOwn) {
  // The bodies differ on purpose: with equal title and body and no address, the second post would
  // count as a duplicate and open nothing. The equal titles show that posts are not grouped by
  // title.
  Json first = post({{"title", "差评"}, {"body", "一"}, {"tone", "负向"}})["id"];
  Json second = post({{"title", "差评"}, {"body", "二"}, {"tone", "负向"}})["id"];
  Json ev = rows("SELECT id,title,status,note,created,updated FROM event ORDER BY id");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["title"], "差评");
  EXPECT_EQ(ev[0]["status"], "待核对");
  EXPECT_EQ(ev[0]["note"], "");
  EXPECT_EQ(value("SELECT event FROM article WHERE id=?", {first}), ev[0]["id"]);
  EXPECT_EQ(value("SELECT event FROM article WHERE id=?", {second}), ev[1]["id"]);
  // The clock moves so that the joined event's new time can be told from its creation time.
  now_ += 10;
  post({{"title", "加入"}, {"tone", "负向"}, {"event", ev[0]["id"]}});
  EXPECT_EQ(count("event"), 2);
  EXPECT_EQ(value("SELECT updated FROM event WHERE id=?", {ev[0]["id"]}), now_);
}

TEST_F(RecordsTest, FeedArticlesGetComplaintHintsAndShareTheirEvent) {
  std::int64_t s = site();
  // The complaint is the first sentence of the body. The hint quotes that sentence alone, without
  // its full stop, and the entity is the brand made in SetUp.
  std::int64_t a = feed_article(s, {{"title", "用户反映"}, {"body", "甲牌出现故障。其他"}, {"url", "https://n.example/1"}});
  Json row = rows("SELECT event,entity,sentiment FROM article WHERE id=?", {a})[0];
  EXPECT_EQ(row["entity"], "甲牌");
  // A complaint hint does not settle the tone; the article still waits for a judgement.
  EXPECT_EQ(row["sentiment"], "待判");
  EXPECT_EQ(rows("SELECT quote,object FROM article_hint")[0]["quote"], "甲牌出现故障");
  Json ev = rows("SELECT id,note FROM event")[0];
  EXPECT_EQ(ev["note"], "站外原文出现需要核对的说法。");
  EXPECT_EQ(row["event"], ev["id"]);

  // The event is marked handled before the next complaint arrives, to show that a later complaint
  // still joins it and renews its time instead of opening another.
  write([&](db::Conn& c) {
    c.execute("UPDATE event SET status='已处理'");
    return Json();
  });
  now_ += 100;
  std::int64_t b = feed_article(s, {{"title", "用户反映"}, {"body", "甲牌召回"}, {"url", "https://n.example/2"}});
  EXPECT_EQ(value("SELECT event FROM article WHERE id=?", {b}), ev["id"]);
  EXPECT_EQ(value("SELECT updated FROM event"), now_);
  // A feed item without a complaint gets neither hint nor event.
  std::int64_t c = feed_article(s, {{"title", "新品"}, {"body", "甲牌上市"}});
  EXPECT_EQ(value("SELECT event FROM article WHERE id=?", {c}), nullptr);
  // Two complaints were fed in, so the third article added no hint.
  EXPECT_EQ(count("article_hint"), 2);
}

// ------------------------------------------------------------------- sites --

TEST_F(RecordsTest, SiteRegistrationDefaultsAndRefusals) {
  std::int64_t line = catalog::line_create({{"p", p_}, {"name", "线"}})["id"].get<std::int64_t>();
  // Both lines carry the same name, so the refusal of this one further down can only rest on the
  // project it belongs to.
  std::int64_t other_line = catalog::line_create({{"p", project("二")}, {"name", "线"}})["id"].get<std::int64_t>();
  // Only the project and address are given, so the row below shows the defaults, along with the
  // trimmed spaces and the added root slash.
  Json id = watch::add_site({{"p", p_}, {"url", " https://Own.example "}})["id"];
  EXPECT_EQ(db::dump(rows("SELECT url,type,owner,target,subdomains,line,period,due,busy FROM site WHERE id=?", {id})[0]),
            R"({"url":"https://own.example/","type":"page","owner":"我方","target":0,"subdomains":0,"line":null,"period":0,"due":0,"busy":0})");
  // The period arrives as text and is stored as the number 24, and a truthy "yes" becomes 1. A
  // site with a period is due at once, at now_, while one with period 0 keeps due 0.
  Json sched = watch::add_site({{"p", p_}, {"url", "https://own.example/news"}, {"period", "24"}, {"line", line},
                                {"target", "yes"}, {"subdomains", 1}, {"owner", "竞品"}, {"entity", brand_}})["id"];
  EXPECT_EQ(db::dump(rows("SELECT owner,target,subdomains,line,period,due FROM site WHERE id=?", {sched})[0]),
            db::dump({{"owner", "竞品"}, {"target", 1}, {"subdomains", 1}, {"line", line}, {"period", 24}, {"due", now_}}));
  EXPECT_EQ(value("SELECT entity FROM site_entity WHERE site=?", {sched}), brand_);
  int n = 0;
  // Zero, empty text and null all mean no line. The counter gives each site its own address, as a
  // repeated one would be refused.
  for (Json empty_line : {Json(0), Json(""), Json()})
    watch::add_site({{"p", p_}, {"url", "https://own.example/l" + std::to_string(++n)}, {"line", empty_line},
                     {"entity", 0}, {"target", false}});
  // Four sites have no line: the first one and the three from the loop. Entity 0 likewise links
  // nothing, so the one link is the scheduled site's.
  EXPECT_EQ(value("SELECT count(*) FROM site WHERE line IS NULL"), 4);
  EXPECT_EQ(value("SELECT count(*) FROM site_entity"), 1);

  struct Case {
    Json d;
    const char* error;
  } cases[] = {
      {{{"type", nullptr}}, "网站设置无效"},
      {{{"type", "rss"}}, "网站设置无效"},
      {{{"owner", "我们"}}, "网站设置无效"},
      {{{"url", std::string(2001, 'u')}}, "文本长度应在 2000 字以内"},
      {{{"url", nullptr}}, "请填写必填内容"},
      {{{"url", "ftp://x.example/"}}, "请输入公开的 HTTP 或 HTTPS 网页地址"},
      // Other spellings of private IPv4 addresses, refused like the fetch does.
      {{{"url", "http://0177.0.0.1/"}}, "监控地址须指向公开网页"},
      {{{"url", "http://127.1/"}}, "监控地址须指向公开网页"},
      {{{"url", "http://0x7f.0.0.1:80/x"}}, "监控地址须指向公开网页"},
      {{{"url", "https://10.1/"}}, "监控地址须指向公开网页"},
      {{{"period", nullptr}}, "数字格式无效"},
      {{{"period", 8761}}, "数值应在 0 至 8760 之间"},
      {{{"period", -1}}, "数值应在 0 至 8760 之间"},
      {{{"line", other_line}}, "选项不属于当前项目"},
      {{{"match_scope", "domain"}, {"url", "https://x.example/dir/"}},
       "整域请填写域名首页，目录匹配请填写不含查询参数的目录地址"},
      {{{"match_scope", "any"}}, "请选择网址匹配范围"},
      {{{"entity", 99999}}, "选项不属于当前项目"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.d.dump());
    // The base request is valid by itself, and update() lets the case replace or add fields, so
    // each error comes from the case.
    Json d = {{"p", p_}, {"url", "https://x.example/"}};
    d.update(k.d);
    EXPECT_EQ(error_of<ValueError>([&] { watch::add_site(d); }), k.error);
  }
  // The unknown entity is among the refused cases, so a failure there leaves no site behind
  // either.
  EXPECT_EQ(value("SELECT count(*) FROM site WHERE url LIKE 'https://x.example%'"), 0);
  // This looks for stored addresses outside the example hosts, so it has to run before the numeric
  // public address is added.
  EXPECT_EQ(value("SELECT count(*) FROM site WHERE url NOT LIKE '%.example/%'"), 0);
  // A public address in another spelling reaches the same public address as
  // in the fetch, so it is kept as given.
  watch::add_site({{"p", p_}, {"url", "http://0x08.8.8.8/"}});
  // The type is invalid too, yet the demo refusal is what comes back: the project is checked
  // before the settings.
  EXPECT_EQ(error_of<ValueError>([&] { watch::add_site({{"p", demo()}, {"type", "rss"}}); }), DEMO_REFUSAL);
  // After normalising, this is the first site's address with the same default type. The repeat
  // surfaces as the database's IntegrityError, not as a ValueError with a message.
  EXPECT_THROW(watch::add_site({{"p", p_}, {"url", "https://own.example"}}), db::IntegrityError);
  // The same address is accepted once more as a feed, and 8760 is the longest period allowed.
  watch::add_site({{"p", p_}, {"url", "https://own.example"}, {"type", "feed"}, {"match_scope", "domain"},
                   {"period", 8760}});
  // The count covers the whole table, so page sites added without a match_scope have no scope row
  // either.
  EXPECT_EQ(value("SELECT count(*) FROM site_match_scope"), 0);  // a feed's scope is ignored
}

TEST_F(RecordsTest, MatchScopesByAddress) {
  struct Case {
    const char* url;
    const char* scope;
    const char* error;
  } cases[] = {
      {"https://a.example/dir/", "path", ""},
      {"https://a.example/", "path", "请填写具体目录，匹配整个域名可选择整域"},
      {"https://a.example/dir/?q=1", "path", "整域请填写域名首页，目录匹配请填写不含查询参数的目录地址"},
      {"https://a.example", "domain", ""},
      {"https://b.example/", "domain", ""},
      {"https://c.example/?q=1", "domain", "整域请填写域名首页，目录匹配请填写不含查询参数的目录地址"},
      {"https://c.example/p?q=1", "page", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.url) + " " + k.scope);
    std::string err = error_of<ValueError>([&] {
      Json id = watch::add_site({{"p", p_}, {"url", k.url}, {"match_scope", k.scope}})["id"];
      // This is reached only when the site was accepted. A scope of "page" that is asked for is
      // stored as a row, unlike a scope left out.
      EXPECT_EQ(value("SELECT scope FROM site_match_scope WHERE site=?", {id}), k.scope);
    });
    // An empty error in the table means success, for which error_of returns the text "<no error>".
    EXPECT_EQ(err, *k.error ? k.error : "<no error>");
  }
}

TEST_F(RecordsTest, ScopeChangesAreOptimistic) {
  // Added without a scope, so its current scope is null, and that is what the first valid change
  // must give as "previous".
  Json page = watch::add_site({{"p", p_}, {"url", "https://a.example/dir/"}})["id"];
  Json feed = site();
  auto change = [&](Json d) {
    d["p"] = p_;
    return watch::change_scope(d);
  };
  // Leaving "previous" out is not the same as null: the request is refused although the site has
  // no scope yet.
  EXPECT_EQ(error_of<ValueError>([&] { change({{"site", page}, {"match_scope", "page"}}); }),
            "网址匹配范围已变化，请重新打开");
  EXPECT_EQ(error_of<ValueError>([&] { change({{"site", page}, {"previous", nullptr}}); }), "请选择网址匹配范围");
  EXPECT_EQ(db::dump(change({{"site", page}, {"previous", nullptr}, {"match_scope", "path"}})), R"({"ok":true})");
  // Null was right one step earlier, but the stored scope is now "path", so a caller with the old
  // view is turned away and nothing is overwritten.
  EXPECT_EQ(error_of<ValueError>([&] { change({{"site", page}, {"previous", nullptr}, {"match_scope", "page"}}); }),
            "网址匹配范围已变化，请重新打开");
  change({{"site", page}, {"previous", "path"}, {"match_scope", "page"}});
  EXPECT_EQ(value("SELECT scope FROM site_match_scope WHERE site=?", {page}), "page");
  // A feed has no scope to change and is reported as missing, even though the site exists in this
  // project.
  EXPECT_EQ(error_of<ValueError>([&] { change({{"site", feed}, {"previous", nullptr}, {"match_scope", "page"}}); }),
            db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { watch::change_scope({{"p", demo()}, {"site", page}}); }), DEMO_REFUSAL);
}

// ------------------------------------------------------------------ events --

TEST_F(RecordsTest, EventLinksReviewsAndConditionalDelete) {
  std::int64_t q = question(p_);
  std::int64_t j = job(p_);
  std::int64_t done = sample(j, q, "[]", now_);
  // One sample is not done and the other belongs to another project; both must later be refused as
  // missing.
  std::int64_t queued = sample(j, q, "[]", now_, "queued");
  std::int64_t other = project("二");
  std::int64_t foreign = sample(job(other), question(other), "[]", now_);
  auto ev = [&](Json d) {
    d["p"] = p_;
    return watch::manage_event(d)["id"];
  };

  // Linking an article without an event opens one.
  Json art = post({{"title", "原文"}})["id"];
  // With no event named, the new one takes its title from the article.
  Json a = ev({{"article", art}});
  EXPECT_EQ(db::dump(rows("SELECT title,status,note,created,updated FROM event WHERE id=?", {a})[0]),
            db::dump({{"title", "原文"}, {"status", "待核对"}, {"note", ""}, {"created", now_}, {"updated", now_}}));

  // Samples: done ones of this project only; repeats keep one row and
  // still touch the event.
  now_ += 5;
  // One request may link a sample and an article together; the article is already in this event.
  EXPECT_EQ(ev({{"sample", done}, {"article", art}, {"event", a}}), a);
  now_ += 5;
  ev({{"sample", done}, {"event", a}});
  EXPECT_EQ(value("SELECT count(*) FROM event_sample"), 1);
  EXPECT_EQ(value("SELECT updated FROM event WHERE id=?", {a}), now_);
  for (std::int64_t s : {queued, foreign})
    EXPECT_EQ(error_of<ValueError>([&] { ev({{"sample", s}, {"event", a}}); }), db::MISSING);
  // An article alone opens an event, but a sample alone does not: the event key is required.
  EXPECT_EQ(error_of<KeyError>([&] { ev({{"sample", done}}); }), "'event'");

  // Moving the article: A stays because of its sample link.
  Json b = ev({{"article", art}});
  EXPECT_NE(b, a);
  EXPECT_EQ(value("SELECT count(*) FROM event WHERE id=?", {a}), 1);
  // Moving it on: B has nothing left and goes; linking to the same event
  // deletes nothing and leaves its time.
  now_ += 5;
  EXPECT_EQ(ev({{"article", art}, {"event", a}}), a);
  EXPECT_EQ(value("SELECT count(*) FROM event WHERE id=?", {b}), 0);
  Json before = value("SELECT updated FROM event WHERE id=?", {a});
  ev({{"article", art}, {"event", a}});
  EXPECT_EQ(value("SELECT updated FROM event WHERE id=?", {a}), before);

  // A fact row, even "待证实", keeps an event.
  Json c = ev({{"article", art}});
  // The fact row is written while the article is still linked, so after the move it is the only
  // thing left holding this event.
  ev({{"event", c}, {"status", "已处理"}, {"fact", "待证实"}});
  ev({{"article", art}, {"event", a}});
  EXPECT_EQ(value("SELECT count(*) FROM event WHERE id=?", {c}), 1);
  EXPECT_EQ(value("SELECT fact FROM event_fact WHERE event=?", {c}), "待证实");

  // Reviews.
  ev({{"event", a}, {"status", "已核对原文"}, {"note", "  备注  "}, {"fact", "有依据"}});
  EXPECT_EQ(db::dump(rows("SELECT status,note FROM event WHERE id=?", {a})[0]), R"({"status":"已核对原文","note":"备注"})");
  // A review that leaves out the note clears it, while one that leaves out the fact keeps the
  // earlier fact.
  ev({{"event", a}, {"status", "已处理"}});
  EXPECT_EQ(value("SELECT note FROM event WHERE id=?", {a}), "");
  EXPECT_EQ(value("SELECT fact FROM event_fact WHERE event=?", {a}), "有依据");
  // A note of 2000 characters is the longest accepted. The status set here is the one the check
  // after the refused cases expects.
  ev({{"event", a}, {"status", "已忽略"}, {"note", std::string(2000, 'n')}});
  // A request with neither article nor sample is treated as a review, so an event alone fails on
  // its missing status. A null fact is refused, whereas an absent one is allowed.
  struct Case {
    Json d;
    const char* error;
  } cases[] = {
      {{{"event", a}, {"status", "完成"}, {"fact", "有依据"}}, "未知事件状态"},
      {{{"event", a}}, "未知事件状态"},
      {{{"event", a}, {"status", "已处理"}, {"fact", "真"}}, "事实核实状态无效"},
      {{{"event", a}, {"status", "已处理"}, {"fact", nullptr}}, "事实核实状态无效"},
      {{{"event", a}, {"status", "已处理"}, {"note", std::string(2001, 'n')}}, "文本长度应在 2000 字以内"},
      {{{"event", 99999}, {"status", "已处理"}}, db::MISSING},
      {{{"article", 99999}}, db::MISSING},
      {{{"article", art}, {"event", 99999}}, db::MISSING},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.d.dump());
    EXPECT_EQ(error_of<ValueError>([&] { ev(k.d); }), k.error);
  }
  // Several refused cases carried a valid status of their own, so the unchanged value shows that a
  // bad note or fact stops the whole review.
  EXPECT_EQ(value("SELECT status FROM event WHERE id=?", {a}), "已忽略");
  EXPECT_EQ(error_of<ValueError>([&] { watch::manage_event({{"p", demo()}, {"event", a}}); }), DEMO_REFUSAL);
}

}  // namespace
}  // namespace tav::testing
