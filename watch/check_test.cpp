// Site checks (visit labels, digests, failures as data, feed articles,
// rescheduling), leases on both paths, the "check" action and the watch
// thread's cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include <zlib.h>

#include "analysis/signals.h"
#include "analysis/testing/rows.h"
#include "base/digest.h"
#include "base/log.h"
#include "base/text.h"
#include "net/net.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "tests/support/testing.h"
#include "tests/support/written_cases.h"
#include "watch/watch.h"

namespace tav::testing {
namespace {

using net::testing::MockServer;
using Hdrs = std::vector<std::pair<std::string, std::string>>;
constexpr std::int64_t NS = 1'000'000'000;

class CheckTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    p_ = project();
    entity(p_, "甲牌");
    server_ = std::make_unique<MockServer>([this](net::testing::Exchange& ex) {
      std::string line = ex.request().substr(0, ex.request().find("\r\n"));
      std::string path = line.substr(4, line.rfind(' ') - 4);
      std::lock_guard lock(mu_);
      auto it = pages_.find(path);
      ex.send(it == pages_.end() ? MockServer::response(404, "none", {{"Content-Type", "text/html"}}) : it->second);
    });
    loopback_ = std::make_unique<net::testing::ScopedLoopback>(
        std::map<std::string, int>{{"w.example:80", server_->port()}});
  }
  void page(const std::string& path, const std::string& raw) {
    std::lock_guard lock(mu_);
    pages_[path] = raw;
  }
  static std::string html(const std::string& body, const std::string& ctype = "text/html; charset=utf-8") {
    return MockServer::response(200, body, ctype.empty() ? Hdrs{} : Hdrs{{"Content-Type", ctype}});
  }
  std::int64_t site(const std::string& path, const std::string& type = "page", int period = 0, Json p = nullptr) {
    return watch::add_site({{"p", p.is_null() ? Json(p_) : p}, {"url", "http://w.example" + path}, {"type", type},
                            {"period", period}})["id"]
        .get<std::int64_t>();
  }
  Json check(std::int64_t s) { return watch::check({{"p", p_}, {"site", s}}); }
  Json last_visit() { return rows("SELECT * FROM visit ORDER BY id DESC LIMIT 1")[0]; }
  // No stored title, body or article text holds U+0000.
  void nothing_stored_holds_nul() {
    for (const char* sql : {"SELECT title,body FROM visit", "SELECT title,body FROM article"})
      for (const Json& row : rows(sql))
        for (const char* column : {"title", "body"})
          EXPECT_EQ(row[column].get<std::string>().find('\0'), std::string::npos) << sql << " " << row;
  }
  Json site_row(std::int64_t s) { return rows("SELECT busy,due FROM site WHERE id=?", {s})[0]; }
  void set_site(std::int64_t s, std::int64_t busy, std::int64_t due) {
    write([&](db::Conn& c) {
      c.execute("UPDATE site SET busy=?,due=? WHERE id=?", {busy, due, s});
      return Json();
    });
  }

  // w.example is served; long.example and quiet.example fail with a long
  // and an empty message; every other name is unknown.
  net::testing::ScopedResolver resolver_{[](const std::string& host, int) -> std::vector<std::string> {
    if (host == "w.example") return {"93.184.215.20"};
    if (host == "long.example") throw net::NetworkError(net::NetworkError::Resolve, std::string(400, 'e'));
    if (host == "quiet.example") throw net::NetworkError(net::NetworkError::Resolve, "");
    throw net::NetworkError(net::NetworkError::Resolve, "[Errno -2] Name or service not known");
  }};
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  std::unique_ptr<MockServer> server_;
  std::unique_ptr<net::testing::ScopedLoopback> loopback_;
  std::int64_t p_ = 0;
};

TEST_F(CheckTest, VisitLabelsAgainstTheLatestErrorFreeVisit) {
  std::int64_t s = site("/p", "page", 2);
  struct Step {
    const char* name;
    std::string raw;  // the page at /p ("" for a 503)
    const char* change;
    const char* error;
  } steps[] = {
      {"first success", html("<title>T</title><p>正文</p>"), "建立基线", ""},
      {"unchanged", html("<title>T</title><p>正文</p>"), "无变化", ""},
      {"title changed", html("<title>T2</title><p>正文</p>"), "页面变化", ""},
      {"failure", MockServer::response(503, "busy", {{"Content-Type", "text/html"}}), "检查失败", "HTTP 503"},
      {"same as before the failure", html("<title>T2</title><p>正文</p>"), "无变化", ""},
      {"json is no page", html("{}", "application/json"), "检查失败", "该地址未返回可读网页"},
      {"no content type reads as a page", html("<title>T2</title><p>正文</p>", ""), "无变化", ""},
      {"plain text in capitals", html("正文", "TEXT/PLAIN; charset=UTF-8"), "页面变化", ""},
  };
  for (const auto& k : steps) {
    SCOPED_TRACE(k.name);
    page("/p", k.raw);
    now_ += 10;
    Json got = check(s);
    Json v = last_visit();
    EXPECT_EQ(db::dump(got), db::dump({{"id", v["id"]}, {"change", k.change}, {"error", k.error}}));
    EXPECT_EQ(v["change"], k.change);
    EXPECT_EQ(v["at"], now_);
    EXPECT_EQ(v["final"], "http://w.example/p");
    EXPECT_EQ(v["chain"], db::dump(Json::array({{{"url", "http://w.example/p"}, {"status", v["status"]}}})));
    if (*k.error) {
      EXPECT_EQ(v["title"], "");
      EXPECT_EQ(v["digest"], "");
    } else {
      EXPECT_EQ(v["status"], 200);
      EXPECT_EQ(v["digest"], digest::sha256_hex(v["title"].get<std::string>() + "\n" + v["body"].get<std::string>()));
    }
    EXPECT_EQ(db::dump(site_row(s)), db::dump({{"busy", 0}, {"due", now_ + 7200}}));
  }
  EXPECT_EQ(last_visit()["status"], 200);
}

TEST_F(CheckTest, RedirectsFailuresAndBaselinesAfterFailures) {
  std::int64_t s = site("/r");
  page("/r", MockServer::response(302, "", {{"Location", "/r2"}}));
  page("/r2", MockServer::response(302, "", {{"Location", "/final"}}));
  page("/loop", MockServer::response(302, "", {{"Location", "/loop"}}));
  EXPECT_EQ(check(s)["error"], "HTTP 404");  // only failures so far
  page("/final", html("<p>x</p>"));
  EXPECT_EQ(check(s)["change"], "建立基线");
  Json v = last_visit();
  EXPECT_EQ(v["final"], "http://w.example/final");
  EXPECT_EQ(v["chain"], R"([{"url":"http://w.example/r","status":302},{"url":"http://w.example/r2","status":302},)"
                        R"({"url":"http://w.example/final","status":200}])");
  // Same text at another final address.
  page("/r2", MockServer::response(302, "", {{"Location", "/other"}}));
  page("/other", html("<p>x</p>"));
  EXPECT_EQ(check(s)["change"], "页面变化");
  // A fetch that fails stores the site's own address and no chain.
  page("/r", MockServer::response(302, "", {{"Location", "/loop"}}));
  Json failed = check(s);
  EXPECT_EQ(db::dump(failed), db::dump({{"id", last_visit()["id"]}, {"change", "检查失败"}, {"error", "跳转次数超过上限"}}));
  v = last_visit();
  EXPECT_EQ(v["status"], 0);
  EXPECT_EQ(v["final"], "http://w.example/r");
  EXPECT_EQ(v["chain"], "[]");
  EXPECT_EQ(db::dump(site_row(s)), R"({"busy":0,"due":0})");
}

TEST_F(CheckTest, FeedsStoreTitlesAndOfferEveryItem) {
  std::int64_t s = site("/feed", "feed", 1);
  auto feed = [](const std::string& items) {
    return html("<rss><channel>" + items + "</channel></rss>", "application/json");  // never examined
  };
  page("/feed", feed("<item><title>甲牌召回</title><link>/a</link><description>甲牌出现故障</description></item>"
                     "<item><title>坏链接</title><link>http://127.0.0.1/x</link></item>"
                     "<item><title>二</title><link>/b</link></item>"));
  EXPECT_EQ(check(s)["change"], "建立基线");
  Json v = last_visit();
  EXPECT_EQ(v["title"], "订阅源");
  EXPECT_EQ(v["body"], "甲牌召回\n坏链接\n二");
  // The item whose link is refused is kept without it.
  EXPECT_EQ(value("SELECT group_concat(url,' ') FROM article"), "http://w.example/a  http://w.example/b");
  EXPECT_EQ(value("SELECT count(*) FROM event"), 1);  // the complaint's
  EXPECT_EQ(value("SELECT count(*) FROM article WHERE site=?", {s}), 3);

  // Changed bodies and a new link at the same titles: no change, but the
  // new address is a new article (the linkless one is the one kept before).
  page("/feed", feed("<item><title>甲牌召回</title><link>/a2</link><description>新</description></item>"
                     "<item><title>坏链接</title></item><item><title>二</title><link>/b</link></item>"));
  EXPECT_EQ(check(s)["change"], "无变化");
  EXPECT_EQ(value("SELECT count(*) FROM article"), 4);

  page("/feed", feed(""));
  EXPECT_EQ(check(s)["change"], "页面变化");
  EXPECT_EQ(last_visit()["digest"], digest::sha256_hex("订阅源\n"));
  EXPECT_EQ(check(s)["change"], "无变化");
  page("/feed", html("<html><body/></html>"));
  EXPECT_EQ(check(s)["error"], "链接未返回 RSS 或 Atom");
  page("/feed", MockServer::response(404, "<rss/>"));
  EXPECT_EQ(check(s)["error"], "HTTP 404");
  EXPECT_EQ(db::dump(site_row(s)), db::dump({{"busy", 0}, {"due", now_ + 3600}}));
}

TEST_F(CheckTest, FeedsInChineseEncodingsStoreTheirArticles) {
  std::int64_t s = site("/gbk", "feed");
  page("/gbk", html(encoded("<?xml version=\"1.0\" encoding=\"gbk\"?>\n<rss version=\"2.0\"><channel><title>新闻</title>"
                            "<item><title>甲牌手机新品上市</title><link>/n/1.html</link>"
                            "<description>&lt;p&gt;第一季度品牌大事&lt;/p&gt;</description></item>"
                            "<item><title>「甲牌」品质报告</title><link>/n/2.html</link></item></channel></rss>",
                            "GBK"),
                    "text/xml"));
  const Json got = check(s);
  EXPECT_EQ(db::dump(got), db::dump({{"id", last_visit()["id"]}, {"change", "建立基线"}, {"error", ""}}));
  EXPECT_EQ(last_visit()["body"], "甲牌手机新品上市\n「甲牌」品质报告");
  EXPECT_EQ(db::dump(rows("SELECT title,url,body FROM article WHERE site=? ORDER BY id", {s})),
            db::dump(Json::array({{{"title", "甲牌手机新品上市"}, {"url", "http://w.example/n/1.html"},
                                   {"body", "第一季度品牌大事"}},
                                  {{"title", "「甲牌」品质报告"}, {"url", "http://w.example/n/2.html"},
                                   {"body", "「甲牌」品质报告"}}})));
}

TEST_F(CheckTest, HongKongCharactersAndCutCharactersReachTitlesBodiesDigestsAndArticles) {
  // Literal bytes from the published Big5-HKSCS and GBK mappings: 香港新聞
  // 佢哋嘅嘢 and 啲㗎咗冇 in Big5-HKSCS; 召回通知, 正文内容 and 第二条 in GBK,
  // the second item's description cut inside its last character.
  const std::string hk_title = "\xAD\xBB\xB4\xE4\xB7\x73\xBB\x44 \xCA\x5C\x92\x5D\x9D\xEF\x9D\xCF";
  const std::string hk_body = "\x9D\xF8\x9D\xEE\x9D\xF7\xC9\x4E";
  const std::string recall = "\xD5\xD9\xBB\xD8\xCD\xA8\xD6\xAA", text = "\xD5\xFD\xCE\xC4\xC4\xDA\xC8\xDD",
                    second = "\xB5\xDA\xB6\xFE\xCC\xF5";
  std::int64_t pg = site("/hk", "page"), fd = site("/cut.xml", "feed"), bom = site("/bom.xml", "feed");
  page("/hk", html("<html><head><meta charset=\"big5\"><title>" + hk_title + "</title></head><body><p>" + hk_body +
                       "</p><p>" + hk_body.substr(0, 7),
                   "text/html"));
  page("/cut.xml", html("<?xml version=\"1.0\" encoding=\"gbk\"?><rss><channel><item><title>" + recall +
                            "</title><link>/1</link><description>" + text + "</description></item><item><title>" +
                            second + "</title><link>/2</link><description>" + text + "\xC8</description></item>"
                            "</channel></rss>",
                        "application/rss+xml"));
  page("/bom.xml", html("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"gb2312\"?><rss><channel><item><title>召回通知"
                        "</title><link>/3</link></item></channel></rss>",
                        "text/xml"));

  EXPECT_EQ(check(pg)["error"], "");
  Json v = last_visit();
  EXPECT_EQ(v["title"], "香港新聞 佢哋嘅嘢");
  EXPECT_EQ(v["body"], "啲㗎咗冇\n啲㗎咗\uFFFD");
  EXPECT_EQ(v["digest"], digest::sha256_hex("香港新聞 佢哋嘅嘢\n啲㗎咗冇\n啲㗎咗\uFFFD"));

  EXPECT_EQ(check(fd)["error"], "");
  EXPECT_EQ(last_visit()["body"], "召回通知\n第二条");
  EXPECT_EQ(db::dump(rows("SELECT title,url,body FROM article WHERE site=? ORDER BY id", {fd})),
            db::dump(Json::array({{{"title", "召回通知"}, {"url", "http://w.example/1"}, {"body", "正文内容"}},
                                  {{"title", "第二条"}, {"url", "http://w.example/2"}, {"body", "正文内容\uFFFD"}}})));

  EXPECT_EQ(check(bom)["error"], "");
  EXPECT_EQ(value("SELECT title FROM article WHERE site=?", {bom}), "召回通知");
}

// Literal bytes from the published GBK and Big5 mappings, written for these
// tests by an encoder other than the one the check reads with.
namespace bytes {
const std::string GBK_FIRST = "\xB5\xDA\xD2\xBB\xCC\xF5", GBK_SECOND = "\xB5\xDA\xB6\xFE\xCC\xF5",  // 第一条, 第二条
    GBK_THIRD = "\xB5\xDA\xC8\xFD\xCC\xF5",                                                           // 第三条
    GBK_CUT = "\xC3\xE8\xCA\xF6\xB1\xBB\xBD\xD8",                                                    // 描述被截
    GBK_WHOLE = "\xCD\xEA\xD5\xFB\xC3\xE8\xCA\xF6",                                                  // 完整描述
    GBK_PAGE_TITLE = "\xB1\xEA\xB4\xED\xD3\xD6\xBD\xD8\xB6\xCF\xB5\xC4\xCD\xF8\xD2\xB3",             // 标错又截断的网页
    GBK_TEXT = "\xD5\xFD\xCE\xC4\xC4\xDA\xC8\xDD",                                                   // 正文内容
    GBK_PRICE = "\xBC\xDB\xB8\xF1";                                                                  // 价格
const std::string BIG5_FIRST = "\xB2\xC4\xA4\x40\xB1\xF8", BIG5_SECOND = "\xB2\xC4\xA4\x47\xB1\xF8",  // 第一條, 第二條
    BIG5_THIRD = "\xB2\xC4\xA4\x54\xB1\xF8",                                                          // 第三條
    BIG5_CUT = "\xB4\x79\xAD\x7A\xB3\x51\xBA\x49",                                                   // 描述被截
    BIG5_WHOLE = "\xA7\xB9\xBE\xE3\xB4\x79\xAD\x7A";                                                 // 完整描述
// <title>压缩的网页</title><p>正文内容</p> in a page of UTF-8, gzip, zlib and
// bare deflate.
const std::string PAGE_GZIP = std::string(
    "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xB3\xC9\x28\xC9\xCD\xB1\xB3\xC9\x48\x4D\x4C\xB1\xB3\x29\xC9\x2C\xC9\x49"
    "\xB5\x7B\xDA\xD7\xFD\x7C\xCF\xCA\xE7\xB3\x5A\x9E\xEF\x9D\xF8\x72\xE1\x56\x1B\x7D\x88\xB0\x8D\x3E\x44\x51\x52\x7E"
    "\x4A\xA5\x9D\x4D\x81\xDD\xB3\xB5\x8B\x9F\x4D\x6B\x7F\xDA\xD6\xFA\x74\xDD\x4E\x1B\xFD\x02\xA0\x3C\x44\x46\x1F\x6C"
    "\x22\x00\x05\x6C\xEF\x01\x58\x00\x00\x00", 94);
const std::string PAGE_ZLIB = std::string(
    "\x78\x9C\xB3\xC9\x28\xC9\xCD\xB1\xB3\xC9\x48\x4D\x4C\xB1\xB3\x29\xC9\x2C\xC9\x49\xB5\x7B\xDA\xD7\xFD\x7C\xCF\xCA"
    "\xE7\xB3\x5A\x9E\xEF\x9D\xF8\x72\xE1\x56\x1B\x7D\x88\xB0\x8D\x3E\x44\x51\x52\x7E\x4A\xA5\x9D\x4D\x81\xDD\xB3\xB5"
    "\x8B\x9F\x4D\x6B\x7F\xDA\xD6\xFA\x74\xDD\x4E\x1B\xFD\x02\xA0\x3C\x44\x46\x1F\x6C\x22\x00\x14\x33\x27\xF6", 82);
const std::string PAGE_BARE = PAGE_ZLIB.substr(2, PAGE_ZLIB.size() - 6);
// A GBK feed of one item, 第一条 with the description 正文内容, gzip and zlib.
const std::string FEED_GZIP = std::string(
    "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xB3\xB1\xAF\xC8\xCD\x51\x28\x4B\x2D\x2A\xCE\xCC\xCF\xB3\x55\x32\xD4\x33"
    "\x50\x52\x48\xCD\x4B\xCE\x4F\xC9\xCC\x4B\xB7\x55\x4A\x4F\xCA\x56\xB2\xB7\xB3\x29\x2A\x2E\xB6\xB3\x49\xCE\x48\xCC"
    "\xCB\x4B\xCD\xB1\xB3\xC9\x2C\x49\xCD\xB5\xB3\x29\xC9\x2C\xC9\x49\xB5\xDB\x7A\xEB\xD2\xEE\x33\x5F\x6D\xF4\x21\x3C"
    "\x9B\x9C\xCC\xBC\x6C\x3B\xFD\x2A\x43\x1B\x7D\x30\xCB\x26\x25\xB5\x38\xB9\x28\xB3\xA0\x04\x68\xB6\xDD\xD5\xBF\xE7"
    "\x8E\x1C\xB9\x75\xE2\xAE\x8D\x3E\xB2\xA8\x8D\x3E\xC4\x38\x7D\xB8\xF1\xFA\x20\xDB\x00\xA7\x11\x8E\x46\x97\x00\x00"
    "\x00", 141);
const std::string FEED_ZLIB = std::string(
    "\x78\x9C\xB3\xB1\xAF\xC8\xCD\x51\x28\x4B\x2D\x2A\xCE\xCC\xCF\xB3\x55\x32\xD4\x33\x50\x52\x48\xCD\x4B\xCE\x4F\xC9"
    "\xCC\x4B\xB7\x55\x4A\x4F\xCA\x56\xB2\xB7\xB3\x29\x2A\x2E\xB6\xB3\x49\xCE\x48\xCC\xCB\x4B\xCD\xB1\xB3\xC9\x2C\x49"
    "\xCD\xB5\xB3\x29\xC9\x2C\xC9\x49\xB5\xDB\x7A\xEB\xD2\xEE\x33\x5F\x6D\xF4\x21\x3C\x9B\x9C\xCC\xBC\x6C\x3B\xFD\x2A"
    "\x43\x1B\x7D\x30\xCB\x26\x25\xB5\x38\xB9\x28\xB3\xA0\x04\x68\xB6\xDD\xD5\xBF\xE7\x8E\x1C\xB9\x75\xE2\xAE\x8D\x3E"
    "\xB2\xA8\x8D\x3E\xC4\x38\x7D\xB8\xF1\xFA\x20\xDB\x00\x00\x4D\x3B\x74", 133);
// <title>标题</title>Hi 正文 in UTF-16 with its byte order mark.
const std::string UTF16LE = std::string(
    "\xFF\xFE<\0t\0i\0t\0l\0e\0>\0\x07\x68\x98\x98<\0/\0t\0i\0t\0l\0e\0>\0H\0i\0 \0\x63\x6B\x87\x65", 46);
const std::string UTF16BE = std::string(
    "\xFE\xFF\0<\0t\0i\0t\0l\0e\0>\x68\x07\x98\x98\0<\0/\0t\0i\0t\0l\0e\0>\0H\0i\0 \x6B\x63\x65\x87", 46);
// A 1x1 PNG image.
const std::string PNG = std::string(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00"
    "\x00\x1F\x15\xC4\x89\x00\x00\x00\x0D\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\xF0\x1F\x00\x05\x00\x01\xFF\x89\x99"
    "\x3D\x1D\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82", 70);
}  // namespace bytes

TEST_F(CheckTest, DescriptionsCutBeforeTheirSectionEndKeepTheNextItems) {
  // A content system cut the first description inside a character: one
  // lead byte (of 断 in GBK, of 斷 in Big5) before "]]>", a byte that could
  // pair with "]".
  struct Case {
    const char* name;
    std::string label, first, second, third, cut, whole;
    const char* titles;
  } cases[] = {
      {"gbk", "gbk", bytes::GBK_FIRST, bytes::GBK_SECOND, bytes::GBK_THIRD, bytes::GBK_CUT + "\xB6", bytes::GBK_WHOLE,
       "第一条\n第二条\n第三条"},
      {"big5", "big5", bytes::BIG5_FIRST, bytes::BIG5_SECOND, bytes::BIG5_THIRD, bytes::BIG5_CUT + "\xC2",
       bytes::BIG5_WHOLE, "第一條\n第二條\n第三條"},
      {"gb2312 label over gbk bytes", "gb2312", bytes::GBK_FIRST, bytes::GBK_SECOND, bytes::GBK_THIRD,
       bytes::GBK_CUT + "\xB6", bytes::GBK_WHOLE, "第一条\n第二条\n第三条"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = std::string("/cdata-") + k.label + (k.label == k.name ? "" : "-stale");
    std::int64_t s = site(path, "feed");
    page(path, html("<?xml version=\"1.0\" encoding=\"" + k.label + "\"?><rss version=\"2.0\"><channel>"
                    "<item><title>" + k.first + "</title><link>/" + k.label + "/1</link><description><![CDATA[<p>" +
                        k.cut + "]]></description></item>\n"
                    "<item><title>" + k.second + "</title><link>/" + k.label + "/2</link><description><![CDATA[<p>" +
                        k.whole + "</p>]]></description></item>\n"
                    "<item><title>" + k.third + "</title><link>/" + k.label + "/3</link><description><![CDATA[" +
                        k.whole + "]]></description></item></channel></rss>",
                    "application/rss+xml"));
    EXPECT_EQ(check(s)["error"], "");
    EXPECT_EQ(last_visit()["body"], k.titles);
    const Json bodies = rows("SELECT body FROM article WHERE site=? ORDER BY id", {s});
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["body"], "描述被截\uFFFD");
    EXPECT_EQ(bodies[1]["body"], "完整描述");
    EXPECT_EQ(bodies[2]["body"], "完整描述");
  }
  nothing_stored_holds_nul();
}

TEST_F(CheckTest, GbkPagesUnderAStaleUtf8LabelKeepTheirText) {
  // Every strict reading fails for one cut character (the lead byte of 正
  // before markup) or one byte 0x80, code page 936's euro sign.
  const std::string title = "<title>" + bytes::GBK_PAGE_TITLE + "</title>";
  struct Case {
    const char* name;
    std::string ctype, raw, body;
  } cases[] = {
      {"header, cut character", "text/html; charset=utf-8",
       title + "<p>" + bytes::GBK_TEXT + "</p><p>" + bytes::GBK_TEXT + "\xD5</p>", "正文内容\n正文内容\uFFFD"},
      {"header, euro byte", "text/html; charset=UTF-8", title + "<p>" + bytes::GBK_PRICE + " 100\x80</p>",
       "价格 100€"},
      {"meta, cut character", "text/html",
       "<meta charset=\"utf-8\">" + title + "<p>" + bytes::GBK_TEXT + "\xD5</p><p>" + bytes::GBK_TEXT + "</p>",
       "正文内容\uFFFD\n正文内容"},
      {"meta, euro byte", "", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">" + title +
       "<p>\x80" "5 " + bytes::GBK_PRICE + "</p>", "€5 价格"},
  };
  std::int64_t s = site("/stale", "page");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    page("/stale", html(k.raw, k.ctype));
    EXPECT_EQ(check(s)["error"], "");
    Json v = last_visit();
    EXPECT_EQ(v["title"], "标错又截断的网页");
    EXPECT_EQ(v["body"], k.body);
    EXPECT_EQ(v["digest"], digest::sha256_hex("标错又截断的网页\n" + k.body));
  }
  // UTF-8 with one bad byte stays UTF-8.
  page("/stale", html("<title>\xE6\xA0\x87\xE9\xA2\x98</title><p>\xE6\xAD\xA3\xE6\x96\x87\xFF</p><p>\xE5\x86\x85"
                      "\xE5\xAE\xB9\x80</p>"));
  EXPECT_EQ(check(s)["error"], "");
  EXPECT_EQ(last_visit()["title"], "标题");
  EXPECT_EQ(last_visit()["body"], "正文\uFFFD\n内容\uFFFD");
  nothing_stored_holds_nul();
}

TEST_F(CheckTest, CompressedBodiesAreReadAsThePublisherWroteThem) {
  std::int64_t pg = site("/z", "page"), fd = site("/z.xml", "feed");
  auto coded = [](const std::string& body, const std::string& coding, const std::string& ctype) {
    return MockServer::response(200, body, {{"Content-Type", ctype}, {"Content-Encoding", coding}});
  };
  struct Case {
    const char* name;
    std::string page, feed;
  } cases[] = {
      {"gzip", coded(bytes::PAGE_GZIP, "gzip", "text/html; charset=utf-8"),
       coded(bytes::FEED_GZIP, "gzip", "application/rss+xml")},
      {"x-gzip", coded(bytes::PAGE_GZIP, "X-Gzip", "text/html"), coded(bytes::FEED_GZIP, "x-gzip", "text/xml")},
      {"deflate", coded(bytes::PAGE_ZLIB, "deflate", "text/html"), coded(bytes::FEED_ZLIB, "deflate", "text/xml")},
      {"bare deflate", coded(bytes::PAGE_BARE, "deflate", "text/html"), coded(bytes::FEED_ZLIB, " deflate , identity", "")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    page("/z", k.page);
    page("/z.xml", k.feed);
    EXPECT_EQ(check(pg)["error"], "");
    Json v = last_visit();
    EXPECT_EQ(v["title"], "压缩的网页");
    EXPECT_EQ(v["body"], "正文内容");
    EXPECT_EQ(check(fd)["error"], "");
    EXPECT_EQ(last_visit()["body"], "第一条");
    EXPECT_EQ(value("SELECT body FROM article WHERE site=?", {fd}), "正文内容");
  }
  // Other codings, a damaged stream and a body that inflates past the cap
  // fail the check and store nothing of the bytes.
  std::string bomb(3'000'000, ' ');
  uLongf size = compressBound(bomb.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bomb.data()),
                     bomb.size()),
            Z_OK);
  packed.resize(size);
  std::string damaged = bytes::PAGE_GZIP;
  damaged[12] = '\xFF';
  struct Refused {
    std::string raw;
    const char* error;
  } refused[] = {
      {coded(bytes::PAGE_GZIP, "br", "text/html"), "不支持的内容编码 br"},
      {coded(bytes::PAGE_GZIP, "gzip, compress", "text/html"), "不支持的内容编码 compress"},
      {coded(damaged, "gzip", "text/html"), "页面无法作为文本读取"},
      {coded(packed, "deflate", "text/html"), "页面超过 2 MB"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.error);
    page("/z", k.raw);
    EXPECT_EQ(check(pg)["error"], k.error);
    Json v = last_visit();
    EXPECT_EQ(v["status"], 200);
    EXPECT_EQ(v["title"], "");
    EXPECT_EQ(v["body"], "");
    EXPECT_EQ(v["digest"], "");
  }
  nothing_stored_holds_nul();
}

TEST_F(CheckTest, ByteOrderMarksDecideAndBinaryBodiesAreNoText) {
  std::int64_t s = site("/bom", "page");
  struct Case {
    const char* name;
    std::string raw;
  } cases[] = {
      {"utf-16le", html(bytes::UTF16LE, "text/html")},
      {"utf-16be under a stale gbk label", html(bytes::UTF16BE, "text/html; charset=gbk")},
      {"utf-8 under a stale gbk label", html("\xEF\xBB\xBF<title>\xE6\xA0\x87\xE9\xA2\x98</title>Hi "
                                             "\xE6\xAD\xA3\xE6\x96\x87", "text/html; charset=gbk")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    page("/bom", k.raw);
    EXPECT_EQ(check(s)["error"], "");
    EXPECT_EQ(last_visit()["title"], "标题");
    EXPECT_EQ(last_visit()["body"], "Hi 正文");
  }
  // An image behind a page address, and a feed item whose text is bytes
  // that GBK has no characters for (a lead byte before a space, each).
  std::int64_t fd = site("/bad.xml", "feed");
  page("/bom", html(bytes::PNG, "text/html"));
  page("/bad.xml", html("<?xml version=\"1.0\" encoding=\"gbk\"?><rss><channel><item><title>a</title><description>"
                        "\x81 \x81 \x81 \x81 \x81 ok</description></item></channel></rss>", "text/xml"));
  for (std::int64_t site_id : {s, fd}) {
    Json got = check(site_id);
    EXPECT_EQ(got["change"], "检查失败");
    EXPECT_EQ(got["error"], "页面无法作为文本读取");
    Json v = last_visit();
    EXPECT_EQ(v["title"], "");
    EXPECT_EQ(v["body"], "");
    EXPECT_EQ(v["digest"], "");
  }
  EXPECT_EQ(value("SELECT count(*) FROM article WHERE site=?", {fd}), 0);
  nothing_stored_holds_nul();
}

// Pages and feeds shaped the way Chinese sites and their servers send them,
// written by hand with an outside encoder (watch/testdata/shapes: one reply
// body per case, its headers and what the check must store in the manifest).
TEST_F(CheckTest, PublishedShapesStoreWhatThePublisherWrote) {
  const char* other = std::getenv("TAV_WATCH_SHAPES");
  const std::filesystem::path dir = other ? std::filesystem::path(other) : source_dir() / "watch/testdata/shapes";
  auto slurp = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const Json manifest = json::parse(slurp(dir / "manifest.json"));
  ASSERT_TRUE(manifest.is_array());
  std::vector<std::string> failed;
  for (const Json& k : manifest) {
    const std::string id = k["id"].get<std::string>();
    bool ok = true;
    auto expect = [&](bool holds, const std::string& what) {
      if (holds) return;
      ADD_FAILURE() << id << ": " << what;
      ok = false;
    };
    Hdrs headers;
    for (const auto& [name, v] : k["headers"].items()) headers.emplace_back(name, v.get<std::string>());
    const std::string path = "/shape/" + id;
    page(path, MockServer::response(200, slurp(dir / k["body"].get<std::string>()), headers));
    // A project of its own: articles of the same address in another case
    // would be taken for this one's.
    const std::int64_t p = project(id);
    const std::int64_t s = site(path, k["kind"].get<std::string>(), 0, p);
    const std::string error = watch::check({{"p", p}, {"site", s}})["error"].get<std::string>();
    const Json& want = k["expect"];
    const Json v = last_visit();
    const std::string title = v["title"].get<std::string>(), body = v["body"].get<std::string>();
    const Json articles = rows("SELECT title,body FROM article WHERE site=? ORDER BY id", {s});
    if (want["ok"].get<bool>()) {
      expect(error.empty(), "error " + error);
      expect(title == want["title"], "title " + title);
      for (const Json& part : want["text_contains"])
        expect(body.find(part.get<std::string>()) != std::string::npos, "body lacks " + part.get<std::string>());
      const Json items = want.value("articles", Json::array());
      expect(articles.size() == items.size(), "articles " + std::to_string(articles.size()));
      for (std::size_t i = 0; i < std::min(articles.size(), items.size()); ++i) {
        const std::string text = articles[i]["body"].get<std::string>();
        expect(articles[i]["title"] == items[i]["title"], "article title " + articles[i]["title"].get<std::string>());
        for (const Json& part : items[i].value("body_contains", Json::array()))
          expect(text.find(part.get<std::string>()) != std::string::npos, "article body lacks " + part.get<std::string>());
        if (items[i].contains("body_ends_with")) {
          expect(text.ends_with(items[i]["body_ends_with"].get<std::string>()), "article body ends " + text);
        }
      }
    } else {
      expect(!error.empty(), "no error");
      expect(title.empty() && body.empty() && articles.empty(), "text stored");
      if (other) std::cout << "[ shape ] " << id << ": " << error << "\n";
    }
    if (!ok) failed.push_back(id);
  }
  nothing_stored_holds_nul();
  if (other) {
    std::cout << "[ shape ] passed " << manifest.size() - failed.size() << ", failed " << failed.size();
    for (const std::string& id : failed) std::cout << " " << id;
    std::cout << "\n";
  }
}

// Pages and feeds written with outside encoders as publishers send them
// (tests/support/written_cases.h), each checked over the loopback seam
// against what the publisher wrote: stored with the title, body, items
// (in order, each with its title and, where given, its body and link) and
// texts given, and the number of items left out, or refused.
TEST_F(CheckTest, WrittenPagesAndFeedsStoreWhatThePublisherWrote) {
  run_written_cases({"page", "feed"}, [&](const Json& k, const std::string& raw) {
    WrittenOutcome out;
    auto expect = [&](bool holds, const std::string& what) {
      if (!holds) out.faults.push_back(what);
    };
    const std::string id = k["id"].get<std::string>(), kind = k["kind"].get<std::string>();
    // The reply as the publisher's server sends it: its own
    // Content-Length, when it gives one, even one the body falls short of.
    std::string reply = "HTTP/1.1 200 OK\r\n";
    bool length = false;
    const Json headers = k.value("headers", Json::object());
    for (const auto& [name, v] : headers.items()) {
      reply += name + ": " + v.get<std::string>() + "\r\n";
      length = length || text::ascii_lower(name) == "content-length";
    }
    if (!length) reply += "Content-Length: " + std::to_string(raw.size()) + "\r\n";
    const std::string path = "/written/" + id;
    page(path, reply + "\r\n" + raw);
    // A case written with its address is served under that host (over
    // plain HTTP, at its own path here), since the detector takes the
    // host's country domain as a hint, as the browser that gave its wants did.
    std::string host = "w.example";
    const std::string address = k.value("url", std::string());
    if (const std::size_t start = address.find("://"); start != std::string::npos)
      host = address.substr(start + 3, address.find_first_of(":/?#", start + 3) - start - 3);
    net::testing::ScopedResolver any_host([](const std::string&, int) { return std::vector<std::string>{"93.184.215.20"}; });
    net::testing::ScopedLoopback at_host({{host + ":80", server_->port()}});
    const std::int64_t p = project(id);  // articles of another case are no concern of this one
    const std::int64_t s = watch::add_site({{"p", p}, {"url", "http://" + host + path}, {"type", kind}, {"period", 0}})["id"]
                               .get<std::int64_t>();
    const Json got = watch::check({{"p", p}, {"site", s}});
    out.error = got["error"].get<std::string>();
    const Json v = last_visit();
    const Json articles = rows("SELECT title,body,url FROM article WHERE site=? ORDER BY id", {s});
    std::string seen = v["title"].get<std::string>() + "\n" + v["body"].get<std::string>();
    for (const Json& a : articles) seen += "\n" + a["title"].get<std::string>() + "\n" + a["body"].get<std::string>();
    if (!out.error.empty()) {
      expect(seen == "\n" && articles.empty(), "text stored with an error");
      return out;
    }
    if (k.contains("title")) expect(v["title"] == k["title"], "title " + v["title"].get<std::string>());
    if (k.contains("body")) expect(v["body"] == k["body"], "body " + v["body"].get<std::string>());
    if (k.contains("omitted"))
      expect(got.value("omitted", Json(0)) == k["omitted"], "omitted " + json::dump(got.value("omitted", Json(0))));
    check_texts(k, seen, out.faults);
    if (k.contains("item_count")) {
      expect(articles.size() == k["item_count"].get<std::size_t>(), "articles " + std::to_string(articles.size()));
      std::size_t next = 0;  // the titles given come in this order among those kept
      for (const Json& title : k["item_titles"]) {
        std::size_t at = next;
        while (at < articles.size() && articles[at]["title"] != title) ++at;
        expect(at < articles.size(), "no article " + title.get<std::string>());
        if (at < articles.size()) next = at + 1;
      }
    }
    if (!k.contains("items")) return out;
    const Json& items = k["items"];
    expect(articles.size() == items.size(), "articles " + std::to_string(articles.size()));
    for (std::size_t i = 0; i < std::min(articles.size(), items.size()); ++i) {
      const Json& a = articles[i];
      expect(a["title"] == items[i]["title"], "article title " + a["title"].get<std::string>());
      if (items[i].contains("body")) expect(a["body"] == items[i]["body"], "article body " + a["body"].get<std::string>());
      if (!items[i].contains("link")) continue;
      // The case's own address is served at its host over plain HTTP, so a
      // relative link resolves there.
      const std::string link = items[i]["link"].get<std::string>();
      std::string served = link;
      const std::string origin = k.value("url", std::string());
      const std::size_t host_end = origin.find('/', origin.find("//") + 2);
      if (host_end != std::string::npos && link.starts_with(origin.substr(0, host_end + 1)))
        served = "http://" + host + "/" + link.substr(host_end + 1);
      expect(a["url"] == link || a["url"] == served, "article url " + a["url"].get<std::string>());
    }
    return out;
  });
  nothing_stored_holds_nul();
}

TEST_F(CheckTest, LatinLabelsReadAsWindows1252InPagesFeedsAndDigests) {
  std::int64_t pg = site("/latin", "page"), fd = site("/latin.xml", "feed");
  for (const char* label : {"ISO-8859-1", "latin1", "us-ascii"}) {
    SCOPED_TRACE(label);
    page("/latin", html("<title>Caf\xE9</title><p>It\x92s new</p>", std::string("text/html; charset=") + label));
    page("/latin.xml", html(std::string("<?xml version=\"1.0\" encoding=\"") + label +
                                "\"?><rss><channel><item><title>It\x92s " + label + "</title></item></channel></rss>",
                            "application/rss+xml"));
    check(pg);
    Json v = last_visit();
    EXPECT_EQ(v["body"], "It\u2019s new");
    EXPECT_EQ(v["digest"], digest::sha256_hex("Caf\u00e9\nIt\u2019s new"));
    check(fd);
    const std::string title = std::string("It\u2019s ") + label;
    v = last_visit();
    EXPECT_EQ(v["body"], title);
    EXPECT_EQ(v["digest"], digest::sha256_hex("订阅源\n" + title));
    EXPECT_EQ(value("SELECT title FROM article ORDER BY id DESC LIMIT 1"), title);
  }
}

TEST_F(CheckTest, FailureTextsAreCutOrNamedByKind) {
  struct Case {
    const char* url;
    std::string error;
  } cases[] = {
      {"http://nowhere.invalid/", "[Errno -2] Name or service not known"},
      {"http://long.example/", std::string(300, 'e')},
      {"http://quiet.example/", "NetworkError"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    std::int64_t s = watch::add_site({{"p", p_}, {"url", k.url}})["id"].get<std::int64_t>();
    Json got = check(s);
    EXPECT_EQ(got["change"], "检查失败");
    EXPECT_EQ(got["error"], k.error);
    EXPECT_EQ(last_visit()["error"], k.error);
    EXPECT_EQ(site_row(s)["busy"], 0);
  }
}

// ------------------------------------------------------------------ leases --

TEST_F(CheckTest, DueQueryTakesTheEarliestFreeScheduledSite) {
  std::int64_t token = now_ * NS;
  std::int64_t expired = token - watch::LEASE_NS;
  std::int64_t later = site("/later", "page", 1);
  std::int64_t earlier = site("/earlier", "page", 1);
  std::int64_t unscheduled = site("/never");
  std::int64_t demo_p = demo();  // outside the write: it may write the project itself
  std::int64_t demo_site = write([&](db::Conn& c) {
    return Json(c.execute("INSERT INTO site(p,url,type,owner,target,period,due) VALUES(?,?,?,?,0,1,0)",
                          {demo_p, "http://w.example/demo", "page", "我方"}).lastrowid());
  }).get<std::int64_t>();
  set_site(later, 0, now_ - 10);
  set_site(earlier, expired + 1, now_ - 20);  // live lease
  set_site(unscheduled, 0, 0);
  EXPECT_EQ(watch::take()["id"], later);
  set_site(later, 0, now_ + 1);  // not yet due
  set_site(earlier, expired, now_ - 20);  // exactly LEASE_NS old: free
  Json taken = watch::take();
  EXPECT_EQ(taken["id"], earlier);
  EXPECT_EQ(taken["busy"], token);
  EXPECT_EQ(site_row(earlier)["busy"], token);
  EXPECT_EQ(watch::take(), nullptr);
  (void)demo_site;

  // The given-site path ignores period and due, refuses a live lease and
  // accepts one exactly LEASE_NS old.
  EXPECT_EQ(error_of<ValueError>([&] { watch::take(p_, earlier); }), "正在检查此网址");
  EXPECT_EQ(site_row(earlier)["busy"], token);
  set_site(unscheduled, expired, 0);
  EXPECT_EQ(watch::take(p_, unscheduled)["busy"], token);
  EXPECT_EQ(error_of<ValueError>([&] { watch::take(p_, 99999); }), db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { watch::take(demo(), demo_site); }), "演示项目为只读，请创建自己的监控项目");
  EXPECT_EQ(error_of<ValueError>([&] { watch::take(project("二"), later); }), db::MISSING);
}

TEST_F(CheckTest, LostLeasesAndFailedChecksReleaseOnlyTheirOwnToken) {
  std::int64_t s = site("/p", "page", 1);
  page("/p", html("<p>x</p>"));
  Json first = watch::take(p_, s);
  now_ += 180;  // the first lease is exactly LEASE_NS old
  Json second = watch::take(p_, s);
  EXPECT_EQ(error_of<ValueError>([&] { watch::inspect(first); }), "巡检已过期，请刷新记录");
  EXPECT_EQ(site_row(s)["busy"], second["busy"]);
  EXPECT_EQ(value("SELECT count(*) FROM visit"), 0);
  watch::inspect(second);
  EXPECT_EQ(db::dump(site_row(s)), db::dump({{"busy", 0}, {"due", now_ + 3600}}));

  // A check that raises frees its lease and pushes a scheduled site's due
  // at least 300 s out; an unscheduled site keeps due 0.
  Json bad = watch::take(p_, s);
  bad["url"] = 5;  // makes the check itself raise
  set_site(s, bad["busy"].get<std::int64_t>(), now_ - 50);
  EXPECT_THROW(watch::inspect(bad), std::exception);
  EXPECT_EQ(db::dump(site_row(s)), db::dump({{"busy", 0}, {"due", now_ + 300}}));
  std::int64_t never = site("/never");
  Json bad2 = watch::take(p_, never);
  bad2["url"] = 5;
  EXPECT_THROW(watch::inspect(bad2), std::exception);
  EXPECT_EQ(db::dump(site_row(never)), R"({"busy":0,"due":0})");
}

TEST_F(CheckTest, CheckActionNeedsASetSiteOfAChangeableProject) {
  EXPECT_EQ(error_of<KeyError>([&] { watch::check({{"p", p_}}); }), "'site'");
  for (Json unset : {Json(), Json(0), Json("")})
    EXPECT_EQ(error_of<ValueError>([&] { watch::check({{"p", p_}, {"site", unset}}); }), db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { watch::check({{"p", demo()}, {"site", nullptr}}); }),
            "演示项目为只读，请创建自己的监控项目");
}

// ------------------------------------------------------------- the thread --

TEST_F(CheckTest, CycleRunsTheAlertPassOnItsCadenceAndGuardsEachProject) {
  std::vector<std::string> logged;
  log::set_sink([&](const std::string& line) { logged.push_back(line); });
  // Two projects with enabled rules; the first's answers are malformed.
  std::int64_t bad = project("坏");
  std::int64_t q = question(bad);
  sample(job(bad), q, "[{", now_);
  signals::settings({{"p", p_}, {"enabled", 1}});
  EXPECT_THROW(signals::settings({{"p", bad}, {"enabled", 1}}), std::exception);

  std::int64_t s1 = site("/one", "page", 1);
  std::int64_t s2 = site("/two", "page", 1);
  set_site(s1, 0, now_ - 5);
  set_site(s2, 0, now_ - 50);
  page("/one", html("<p>1</p>"));
  page("/two", html("<p>2</p>"));

  double clock = 1000, last = 0;
  auto mono = [&] { return clock; };
  EXPECT_TRUE(watch::detail::cycle(last, mono));
  EXPECT_EQ(last, 1000);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("网站巡检未能保存，将重新检查"), std::string::npos);
  EXPECT_NE(logged[0].find(std::to_string(bad)), std::string::npos);
  EXPECT_EQ(value("SELECT site FROM visit ORDER BY id LIMIT 1"), s2);  // earliest due first

  clock = 1060;  // exactly 60 s: no pass
  EXPECT_TRUE(watch::detail::cycle(last, mono));
  EXPECT_EQ(last, 1000);
  EXPECT_EQ(value("SELECT site FROM visit ORDER BY id DESC LIMIT 1"), s1);
  clock = 1060.5;
  EXPECT_FALSE(watch::detail::cycle(last, mono));  // nothing due
  EXPECT_EQ(last, 1060.5);
  EXPECT_EQ(logged.size(), 2u);
  log::set_sink(nullptr);
}

// A scheduled check has no one to show a reply to: the visit keeps how
// many feed items it left out, and the log says so once for the visit.
// Twins: a feed that reads whole and a page leave 0 and log nothing.
TEST_F(CheckTest, ScheduledChecksKeepTheItemsTheyLeftOut) {
  std::vector<std::string> logged;
  log::set_sink([&](const std::string& line) { logged.push_back(line); });
  std::ifstream in(source_dir() / "tests/data/readable/cases/feed-gbk-one-unreadable-description.xml", std::ios::binary);
  const std::string feed(std::istreambuf_iterator<char>(in), {});
  page("/five.xml", html(feed, "application/rss+xml"));
  page("/whole.xml", html("<rss><channel><item><title>a</title></item><item><title>b</title></item></channel></rss>",
                          "application/rss+xml"));
  page("/page", html("<p>1</p>"));
  struct Case {
    const char* path;
    const char* type;
    int omitted;
    std::size_t articles;
  } cases[] = {{"/five.xml", "feed", 1, 4}, {"/whole.xml", "feed", 0, 2}, {"/page", "page", 0, 0}};
  double last = 1000;
  auto mono = [&] { return last; };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    logged.clear();
    const std::int64_t s = site(k.path, k.type, 1);
    set_site(s, 0, now_ - 5);
    ASSERT_TRUE(watch::detail::cycle(last, mono));
    const Json v = last_visit();
    EXPECT_EQ(v["site"], s);
    EXPECT_EQ(v["error"], "");
    EXPECT_EQ(v["omitted"], k.omitted);
    EXPECT_EQ(rows("SELECT 1 FROM article WHERE site=?", {s}).size(), k.articles);
    ASSERT_EQ(logged.size(), k.omitted ? 1u : 0u);
    if (k.omitted) {
      EXPECT_NE(logged[0].find("1 个条目无法读取"), std::string::npos) << logged[0];
      EXPECT_NE(logged[0].find(json::dump(v["id"])), std::string::npos) << logged[0];
    }
  }
  log::set_sink(nullptr);
}

// Every item a feed holds is stored or counted: an item whose only fault
// is its link is stored without it; one refused even so (a date longer
// than the article keeps), one whose title or text is nothing but
// characters its reading could not read, and one without a title are
// counted in the visit, the reply and the log.
TEST_F(CheckTest, EveryFeedItemIsStoredOrCounted) {
  std::vector<std::string> logged;
  log::set_sink([&](const std::string& line) { logged.push_back(line); });
  const std::string five = "<rss><channel>"
                           "<item><title>一</title><link>/r/1.html</link></item>"
                           "<item><title>二</title><link>/r/2 new.html</link></item>"
                           "<item><title>三</title><link>http://w.example:8080/r/3.html</link></item>"
                           "<item><title>四</title><link>http://intranet/r/4.html</link></item>"
                           "<item><title>五</title><link>/r/5.html</link></item>";
  page("/five.xml", html(five + "</channel></rss>", "application/rss+xml"));
  page("/seven.xml", html(five + "<item><title>六</title><pubDate>" + std::string(200, '1') + "</pubDate></item>" +
                              "<item><title>\xFF\xFE\xFD</title><description>七</description></item>"
                              "<item><title> </title><link>/r/8.html</link></item></channel></rss>",
                          "application/rss+xml"));
  struct Case {
    const char* path;
    int omitted;
    const char* log;
    const char* reasons;
  } cases[] = {{"/five.xml", 0, "", ""},
               {"/seven.xml", 3, "1 个条目无法读取、1 个条目未通过保存检查、1 个条目没有标题或超出 150 条",
                R"({"unreadable":1,"refused":1,"untitled":1})"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    logged.clear();
    const std::int64_t p = project(k.path);  // the other case's articles are no concern of this one
    const std::int64_t s = site(k.path, "feed", 0, p);
    const Json got = watch::check({{"p", p}, {"site", s}});
    EXPECT_EQ(got.value("omitted", Json(0)), k.omitted);
    EXPECT_EQ(last_visit()["omitted"], k.omitted);
    // The visit and the reply keep why, reason by reason.
    EXPECT_EQ(last_visit()["reasons"], k.reasons);
    EXPECT_EQ(got.contains("reasons") ? db::dump(got["reasons"]) : "", k.reasons);
    EXPECT_EQ(db::dump(rows("SELECT title,url FROM article WHERE site=? ORDER BY id", {s})),
              R"([{"title":"一","url":"http://w.example/r/1.html"},{"title":"二","url":""},)"
              R"({"title":"三","url":""},{"title":"四","url":""},{"title":"五","url":"http://w.example/r/5.html"}])");
    ASSERT_EQ(logged.size(), k.omitted ? 1u : 0u);
    if (k.omitted) {
      EXPECT_NE(logged[0].find(k.log), std::string::npos) << logged[0];
    }
  }
  // Twin: a title of the publisher's own U+FFFD is text.
  page("/own.xml", html("<rss><channel><item><title>\uFFFD\uFFFD\uFFFD</title></item></channel></rss>", "application/rss+xml"));
  EXPECT_EQ(check(site("/own.xml", "feed")).value("omitted", Json(0)), 0);
  log::set_sink(nullptr);
}

// The visit and the reply say what a reading did: the encoding a guess
// read the page or feed in, and beside it the label that guess set aside
// (none where the page carried none); nothing for a page read by its own
// label, also where a stray byte in it became U+FFFD, nor for its own text
// that happens to be valid UTF-8.
TEST_F(CheckTest, GuessedReadingsAreSaidWithTheVisit) {
  // 新品发布会在北京举行，欢迎参加。 in GBK (Python's codecs)
  const std::string gbk = "\xD0\xC2\xC6\xB7\xB7\xA2\xB2\xBC\xBB\xE1\xD4\xDA\xB1\xB1\xBE\xA9\xBE\xD9\xD0\xD0\xA3"
                          "\xAC\xBB\xB6\xD3\xAD\xB2\xCE\xBC\xD3\xA1\xA3";
  struct Case {
    const char* path;
    const char* type;
    std::string raw;
    const char* ctype;
    const char* text;
    const char* guess;
    const char* declared;
  } cases[] = {
      {"/guessed", "page", "<p>" + gbk + "</p>", "text/html", "新品发布会在北京举行", "GB18030", ""},
      {"/labelled", "page", "<p>" + gbk + "</p>", "text/html; charset=gbk", "新品发布会在北京举行", "", ""},
      {"/feed.xml", "feed", "<rss><channel><item><title>" + gbk + "</title></item></channel></rss>", "text/xml",
       "新品发布会在北京举行", "GB18030", ""},
      {"/held", "page", "<p>" + gbk + "\xFF</p>", "text/html; charset=gbk", "新品发布会在北京举行", "", ""},
      {"/utf8", "page", "<p>Zarząd województwa ogłasza konkurs.</p>", "text/html; charset=windows-1250",
       "Zarząd województwa", "UTF-8", "windows-1250"},
      {"/stray", "page", "<p>Urząd miasta informuje\x96 zapraszamy</p>", "text/html; charset=iso-8859-2",
       "Urząd miasta informuje\uFFFD zapraszamy", "UTF-8", "iso-8859-2"},
      {"/own", "page", "<p>CENNIK: P\xD3\xA3KA 45 PLN</p>", "text/html; charset=windows-1250", "PÓŁKA 45 PLN", "", ""},
      {"/utf8.xml", "feed",
       "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rss><channel><item><title>Zarząd województwa</title>"
       "</item></channel></rss>",
       "text/xml", "Zarząd województwa", "UTF-8", "windows-1250"},
      // A stale declaration the bytes do not fit, read by the header's label.
      {"/header.xml", "feed",
       "<?xml version=\"1.0\" encoding=\"euc-jp\"?><rss><channel><item><title>\x82\xA8\x92\x6D\x82\xE7\x82\xB9"
       "</title></item></channel></rss>",
       "text/xml; charset=shift_jis", "お知らせ", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    page(k.path, html(k.raw, k.ctype));
    const Json got = check(site(k.path, k.type));
    EXPECT_EQ(got["error"], "");
    EXPECT_EQ(got.value("guess", Json("")), k.guess);
    EXPECT_EQ(got.value("declared", Json("")), k.declared);
    const Json v = last_visit();
    EXPECT_EQ(v["guess"], k.guess);
    EXPECT_EQ(v["declared"], k.declared);
    EXPECT_NE(v["body"].get<std::string>().find(k.text), std::string::npos) << v["body"];
  }
}

// A C0 control repeated as a separator (a GBK table's cells joined by
// 0x02, an export's fields by 0x01) or a man page's backspace overstrike
// is text, stored; controls are a binary body's sign only beside another:
// three kinds of them, or a compressed stream's header before them. A body
// of bytes of every kind stays refused.
TEST_F(CheckTest, ARepeatedSeparatorIsTextAndControlsBesideOtherSignsAreBinary) {
  // 张三 李四 王五 编号 姓名 金额 in GBK (Python's codecs)
  const std::string zhang = "\xD5\xC5\xC8\xFD", li = "\xC0\xEE\xCB\xC4", wang = "\xCD\xF5\xCE\xE5";
  const std::string fields = "\xB1\xE0\xBA\xC5\x01\xD0\xD5\xC3\xFB\x01\xBD\xF0\xB6\xEE\n";
  std::string table = "<title>" + zhang + "</title><table>", exported = fields, manual = "LS(1)\n", two = fields;
  for (int i = 0; i < 8; ++i) {
    table += "<tr><td>" + zhang + "\x02" + li + "\x02" + wang + "</td></tr>";
    exported += std::to_string(i) + "\x01" + zhang + "\x01" + "12.5\n";
    manual += "N\bNA\bAM\bME\bE\n       ls \\- list _\bd_\bi_\br_\be_\bc_\bt_\bo_\br_\by contents\n";
    two += std::to_string(i) + "\x01" + zhang + "\x02" + "12.5\n";
  }
  std::string binary;
  for (int i = 0; i < 400; ++i) binary += static_cast<char>(1 + (i * 7) % 26) + std::string("ab");
  struct Case {
    const char* name;
    std::string raw;
    const char* ctype;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"a GBK table joined by 0x02", table + "</table>", "text/html; charset=gbk", "张三\x02李四\x02王五"},
      {"a GBK export with 0x01 between fields", exported, "text/plain; charset=gbk", "7\x01张三\x01" "12.5"},
      {"a man page's overstrike", manual, "text/plain", "list _\bd_\bi"},
      {"two separators", two, "text/plain; charset=gbk", "7\x01张三\x02" "12.5"},
      {"three kinds of controls", two + std::string(40, '\x03'), "text/plain; charset=gbk", nullptr},
      {"every kind", binary, "text/html", nullptr},
      {"a separator behind a bzip2 header", "BZh91AY&SY" + exported, "text/plain; charset=gbk", nullptr},
  };
  std::int64_t s = site("/controls", "page");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    page("/controls", html(k.raw, k.ctype));
    const Json got = check(s);
    if (!k.text) {
      EXPECT_EQ(got["error"], "页面无法作为文本读取");
      continue;
    }
    EXPECT_EQ(got["error"], "");
    EXPECT_NE(last_visit()["body"].get<std::string>().find(k.text), std::string::npos) << last_visit()["body"];
  }
}

// Under a label no table holds a page reads as an unlabelled one; only a
// reading the check refuses names the label, as the likelier fault.
TEST_F(CheckTest, AnUnknownLabelIsNamedOnlyWhenTheUnlabelledReadingIsRefused) {
  const std::int64_t s = site("/unknown", "page");
  struct Case {
    std::string raw, ctype, error;
  } cases[] = {
      {"<p>\xB1\xBE\xB5\xEA\xD2\xD1\xB9\xD8\xB1\xD5</p>", "text/html; charset=foo-bar", ""},
      {"<meta charset=gbk/><p>\xB1\xBE\xB5\xEA\xD2\xD1\xB9\xD8\xB1\xD5</p>", "text/html", ""},
      {bytes::PNG, "text/html; charset=foo-bar", "网页声明了无法识别的编码“foo-bar”"},
      {bytes::PNG, "text/html", "页面无法作为文本读取"},
      {std::string(60, '\xFF'), "text/html; charset=foo-bar", ""},
      // Bytes windows-1252 leaves undefined, unlabelled: the browser's
      // detector takes them for the Mac page's letters (Å ç è ê ù), as
      // Chromium shows them, and they are stored so.
      {"<p>\x81 \x8D \x8F \x90 \x9D</p>", "text/html", ""},
      {"<p>\x81 \x8D \x8F \x90 \x9D</p>", "text/html; charset=foo-bar", ""},
      // Controls and such bytes, a binary body: no text.
      {"<p>\x01\x81\x02\x8D\x03\x8F\x04\x90\x05\x9D\x06\x07\x08</p>", "text/html", "页面无法作为文本读取"},
      {"<p>\x01\x81\x02\x8D\x03\x8F\x04\x90\x05\x9D\x06\x07\x08</p>", "text/html; charset=foo-bar",
       "网页声明了无法识别的编码“foo-bar”"},
      // Under a windows-1252 label the same bytes are C1 controls: no text.
      {"<p>\x81 \x8D \x8F \x90 \x9D</p>", "text/html; charset=windows-1252", "页面无法作为文本读取"},
      {"<p>It\x92s \x81here</p>", "text/html; charset=windows-1252", ""},
      // A label that reads every byte gives the publisher's windows-1252
      // quotes and dashes as C1 controls, which browsers show as the text
      // around them; only windows-1252's undefined bytes are no text.
      {"<p>He said \x93yes\x94 \x96 then \x93no\x94.</p>", "text/html; charset=ISO-8859-15", ""},
      {"<p>\x81\x8D\x8F\x90\x9D\x81\x8D\x8F\x90\x9D</p>", "text/html; charset=ISO-8859-15", "页面无法作为文本读取"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ctype + " " + k.error);
    page("/unknown", html(k.raw, k.ctype));
    EXPECT_EQ(check(s)["error"], k.error);
    if (k.error.empty() && k.raw.find("\xB1\xBE") != std::string::npos) {
      EXPECT_EQ(last_visit()["body"], "本店已关闭");
    }
  }
}

// A feed visit keeps the feed's own title beside the stored "订阅源" (which
// its digest covers, so an unchanged feed stays unchanged); a title its
// reading could not read, a feed without one, a page and a failed check
// keep none.
TEST_F(CheckTest, FeedVisitsKeepTheFeedsTitle) {
  const std::string items = "<item><title>一</title><description>新品发布会在北京举行，欢迎参加。</description></item></channel></rss>";
  page("/titled.xml", html("<rss><channel><title>行业快讯</title>" + items, "application/rss+xml"));
  page("/garbled.xml", html("<rss><channel><title>\xFF\xFE\xFD</title>" + items, "application/rss+xml"));
  page("/untitled.xml", html("<rss><channel>" + items, "application/rss+xml"));
  page("/page", html("<title>网页标题</title><p>正文</p>"));
  struct Case {
    const char* path;
    const char* type;
    const char* title;
    const char* channel;
  } cases[] = {{"/titled.xml", "feed", "订阅源", "行业快讯"},
               {"/garbled.xml", "feed", "订阅源", ""},
               {"/untitled.xml", "feed", "订阅源", ""},
               {"/page", "page", "网页标题", ""},
               {"/gone.xml", "feed", "", ""}};  // not served: HTTP 404
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    check(site(k.path, k.type));
    EXPECT_EQ(last_visit()["title"], k.title);
    EXPECT_EQ(last_visit()["channel"], k.channel);
  }
  // The digest is the one the feed's visits always had.
  const Json v = rows("SELECT digest FROM visit WHERE title='订阅源' ORDER BY id LIMIT 1")[0];
  EXPECT_EQ(v["digest"], digest::sha256_hex("订阅源\n一"));
}

TEST_F(CheckTest, LoopStopsWhenTheEventIsSet) {
  StopEvent stop;
  stop.set();
  watch::loop(stop);  // returns at the start of its first cycle
  SUCCEED();
}

}  // namespace
}  // namespace tav::testing
