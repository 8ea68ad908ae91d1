// Feed items of RSS 2.0, RSS 1.0 and Atom documents and the refusals.
#include <gtest/gtest.h>

#include "net/quenby.h"
#include "tests/support/testing.h"
#include "watch/watch.h"

namespace tav::testing {
namespace {

std::string items_text(const Json& items) {
  std::string out;
  for (const Json& i : items)
    out += i["title"].get<std::string>() + "|" + i["url"].get<std::string>() + "|" + i["body"].get<std::string>() +
           "|" + i["published"].get<std::string>() + "\n";
  return out;
}

TEST(FeedItems, RssRdfAndAtom) {
  struct Case {
    const char* name;
    std::string xml, want;
  } cases[] = {
      {"rss 2.0 with content module and a link on its own line",
       R"(<?xml version="1.0"?><RSS xmlns:content="http://purl.org/rss/1.0/modules/content/"><channel><title>站</title>
<item><title> 甲牌召回 </title><link>
   https://news.example/a
 </link><description>简介</description><content:encoded><![CDATA[<p>正文<b>一</b></p>]]></content:encoded>
<pubDate> Mon, 01 Jan 2024 00:00:00 +0000 </pubDate></item>
<item><title>  </title><link>/skip</link></item>
<item><title>无链接</title><description><![CDATA[<img src=x>]]></description></item>
<Item><title>大写不算</title></Item></channel></RSS>)",
       "甲牌召回|https://news.example/a |正文一| Mon, 01 Jan 2024 00:00:00 +0000 \n无链接||无链接|\n"},
      {"rss 1.0 items beside the channel",
       R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
 xmlns:dc="http://purl.org/dc/elements/1.1/"><channel><title>c</title></channel>
<item><title>一</title><link>rel/one</link><dc:date>2024-01-02</dc:date></item></rdf:RDF>)",
       "一|https://feed.example/dir/rel/one|一|2024-01-02\n"},
      {"atom links, content order and dates",
       R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/">
<entry><title type="html">&lt;b&gt;粗&lt;/b&gt;</title><link rel="self" href="/self"/><link href="/path/a"/>
<content>full</content><media:content></media:content><summary>摘要</summary>
<updated>2024-02-02</updated><published>2024-01-01</published></entry>
<entry><title>只有自链接</title><link rel="enclosure" href="/e.mp3"/><link rel="self" href="/s"/></entry>
</feed>)",
       "<b>粗</b>|https://feed.example/path/a|摘要|2024-01-01\n只有自链接||只有自链接|\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(items_text(watch::feed_items(k.xml, "https://feed.example/dir/feed.xml")), k.want);
  }
}

TEST(FeedItems, AtMostOneHundredFiftyItems) {
  std::string xml = "<rss><channel>";
  for (int i = 0; i < 200; ++i) xml += "<item><title>t" + std::to_string(i) + "</title></item>";
  xml += "</channel></rss>";
  Json items = watch::feed_items(xml, "https://feed.example/");
  ASSERT_EQ(items.size(), 150u);
  EXPECT_EQ(items[149]["title"], "t149");
  EXPECT_EQ(items[0]["body"], "t0");
}

TEST(FeedItems, RefusesOtherDocuments) {
  EXPECT_EQ(error_of<ValueError>([] { watch::feed_items("<!DOCTYPE html><html></html>", "https://x.example/"); }),
            quenby::DOCTYPE_REFUSED);
  EXPECT_EQ(error_of<ValueError>(
                [] { watch::feed_items(R"(<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>)", "https://x.example/"); }),
            "链接未返回 RSS 或 Atom");
  EXPECT_THROW(watch::feed_items("<html><p>unclosed</html>", "https://x.example/"), quenby::XMLSyntaxError);
  EXPECT_THROW(watch::feed_items("", "https://x.example/"), quenby::XMLSyntaxError);
  EXPECT_EQ(watch::feed_items("<feed/>", "https://x.example/"), Json::array());
}

}  // namespace
}  // namespace tav::testing
