// The eight actions of alerts, re-analysis and web watches through the real
// kestrow program, and the watch thread checking a due feed on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

// The rows run in order against one workspace and build on each other: the second site row gets
// 409 because the first already stored the same address without the trailing slash, and the event
// rows need the article and event created just before them. Reordering or removing a row can break
// later ones.
TEST(WatchProcess, ActionsAnswerAndRefuse) {
  Workspace s;
  ASSERT_TRUE(s.started) << s.proc->err();
  auto [st, made] = s.act("project", R"({"name":"监控","brand":"自有品牌"})");
  ASSERT_EQ(st, 200) << made;
  std::string p = std::to_string(made["id"].get<std::int64_t>());

  // Ids made by earlier steps stand in the bodies as {site}, {article}
  // and {event}.
  std::map<std::string, std::string> ids;
  // Each placeholder is searched for again from the start until none is left; the + 2 covers its
  // braces. This ends because the saved ids are plain integers and never bring a brace back. With
  // site saved as 7, "site":{site} becomes "site":7, while a key not yet saved stays in the body
  // as it is.
  auto fill = [&](std::string body) {
    for (const auto& [key, id] : ids)
      for (std::size_t at; (at = body.find("{" + key + "}")) != std::string::npos;)
        body.replace(at, key.size() + 2, id);
    return body;
  };
  struct Case {
    const char* action;
    std::string body;
    int status;
    std::string reply;  // the exact body ("{id}" for {"id": <any>}), or the error text
    const char* keep;   // name under which to keep the reply's id
  } cases[] = {
      {"alert", R"({"p":)" + p + "}", 200, R"({"ok":true})", ""},
      {"alert", R"({"p":)" + p + R"(,"min_n":0})", 400, "数值应在 1 至 10000 之间", ""},
      {"site", R"({"p":)" + p + R"(,"url":"http://nowhere.invalid/"})", 200, "{id}", "site"},
      {"site", R"({"p":)" + p + R"(,"url":"http://nowhere.invalid"})", 409, "同一对象已经存在，或关联对象无效", ""},
      {"site", R"({"p":)" + p + R"(,"url":"http://nowhere.invalid/","owner":"别人"})", 400, "网站设置无效", ""},
      {"site_scope", R"({"p":)" + p + R"(,"site":{site},"previous":null,"match_scope":"domain"})", 200,
       R"({"ok":true})", ""},
      {"site_scope", R"({"p":)" + p + R"(,"site":{site},"previous":null,"match_scope":"page"})", 400,
       "网址匹配范围已变化，请重新打开", ""},
      {"check", R"({"p":)" + p + R"(,"site":0})", 400, "记录不存在或不属于当前项目", ""},
      {"article_preview", R"({"p":)" + p + R"(,"url":"http://127.0.0.1/"})", 400, "监控地址须指向公开网页", ""},
      {"post", R"({"p":)" + p + R"(,"title":"标题"})", 200, "{id}", "article"},
      {"post", R"({"p":)" + p + R"(,"title":"标题","tone":"坏"})", 400, "评价格式无效", ""},
      {"event", R"({"p":)" + p + R"(,"article":{article}})", 200, "{id}", "event"},
      {"event", R"({"p":)" + p + R"(,"event":{event},"status":"已处理","fact":"有依据"})", 200, "{id}", ""},
      {"event", R"({"p":)" + p + R"(,"event":{event},"status":"完成"})", 400, "未知事件状态", ""},
      {"reanalyze", R"({"p":)" + p + R"(,"sample":1})", 400, "记录不存在或不属于当前项目", ""},
  };
  for (const auto& k : cases) {
    std::string body = fill(k.body);
    SCOPED_TRACE(std::string(k.action) + " " + body);
    auto [status, reply] = s.act(k.action, body);
    EXPECT_EQ(status, k.status);
    if (k.status != 200) {
      // A refusal is compared by its error text alone; a reply without that field yields an empty
      // string and fails the comparison.
      EXPECT_EQ(reply.value("error", ""), k.reply);
    } else if (k.reply == "{id}") {
      // This is an assertion that ends the test, since later rows would otherwise be sent with
      // unfilled placeholders.
      ASSERT_TRUE(reply.is_object() && reply.size() == 1 && json::is_int(reply["id"])) << reply;
      // An empty keep starts with the terminating zero, so that row's id is dropped.
      if (*k.keep) ids[k.keep] = json::dump(reply["id"]);
    } else {
      // Comparing the dumped text makes an extra or missing field fail too.
      EXPECT_EQ(json::dump(reply), k.reply);
    }
  }

  // A check of an unresolvable site is a stored failure that frees the lease.
  for (int i = 0; i < 2; ++i) {
    // The second pass shows that the first one released the site: both must answer 200 and leave a
    // visit row, hence the count of 2 below.
    auto [status, reply] = s.act("check", fill(R"({"p":)" + p + R"(,"site":{site}})"));
    ASSERT_EQ(status, 200) << reply;
    EXPECT_EQ(reply["change"], "检查失败");
    EXPECT_NE(reply["error"], "");
  }
  Json sites = s.rows("SELECT busy FROM site WHERE p=" + p);
  EXPECT_EQ(sites[0]["busy"], 0);
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM visit WHERE change='检查失败' AND site IN (SELECT id FROM site WHERE p=" + p + ")")[0]["n"], 2);
}

// No check action is sent here, so the visit must come from the running program itself.
TEST(WatchProcess, TheWatchThreadChecksADueFeedOnceAndReschedulesIt) {
  Workspace s;
  ASSERT_TRUE(s.started) << s.proc->err();
  auto [st, made] = s.act("project", R"({"name":"监控","brand":"自有品牌"})");
  ASSERT_EQ(st, 200);
  std::string p = std::to_string(made["id"].get<std::int64_t>());
  ASSERT_EQ(s.act("site", R"({"p":)" + p + R"(,"url":"http://feed.invalid/rss","type":"feed","period":1})").first, 200);

  Json visits;
  // Polls for up to 200 rounds of 100 ms, about 20 seconds plus query time, and stops at the first
  // visit.
  for (int i = 0; i < 200 && visits.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    visits = s.rows("SELECT at,change FROM visit WHERE site IN (SELECT id FROM site WHERE p=" + p + ")");
  }
  ASSERT_EQ(visits.size(), 1u) << s.proc->err();
  EXPECT_EQ(visits[0]["change"], "检查失败");
  // The pause leaves time for a wrongly repeated check to show up as a second row.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(s.rows("SELECT count(*) AS n FROM visit WHERE site IN (SELECT id FROM site WHERE p=" + p + ")")[0]["n"], 1);
  Json site = s.rows("SELECT busy,due FROM site WHERE p=" + p)[0];
  EXPECT_EQ(site["busy"], 0);
  std::int64_t at = visits[0]["at"].get<std::int64_t>();
  // A period of 1 means 3600 seconds here, with two seconds of slack: a visit at 1000 must give a
  // due time from 4600 to 4602.
  EXPECT_GE(site["due"].get<std::int64_t>(), at + 3600);
  EXPECT_LE(site["due"].get<std::int64_t>(), at + 3602);
}

}  // namespace
}  // namespace tav::testing
