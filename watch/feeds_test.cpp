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

TEST(FeedItems, HongKongCharactersCutCharactersAndAByteOrderMark) {
  // Literal bytes from the published Big5-HKSCS and GBK mappings.
  const std::string hk_title =  // 香港新聞 佢哋嘅嘢
      "\xAD\xBB\xB4\xE4\xB7\x73\xBB\x44 \xCA\x5C\x92\x5D\x9D\xEF\x9D\xCF";
  const std::string hk_body = "\x9D\xF8\x9D\xEE\x9D\xF7\xC9\x4E\x8C\x43";  // 啲㗎咗冇龦
  const std::string recall = "\xD5\xD9\xBB\xD8\xCD\xA8\xD6\xAA", second = "\xB5\xDA\xB6\xFE\xCC\xF5";  // 召回通知, 第二条
  const std::string text = "\xD5\xFD\xCE\xC4\xC4\xDA\xC8\xDD", manual = "\xB2\xFA\xC6\xB7\xCB\xB5\xC3\xF7";  // 正文内容, 产品说明
  struct Case {
    const char* name;
    std::string xml, want;
  } cases[] = {
      {"big5 with Hong Kong characters",
       "<?xml version=\"1.0\" encoding=\"big5\"?><rss><channel><item><title>" + hk_title +
           "</title><description>&lt;p&gt;" + hk_body + "&lt;/p&gt;</description></item></channel></rss>",
       "香港新聞 佢哋嘅嘢||啲㗎咗冇\u9FA6|\n"},
      {"gbk with one description cut inside a character",
       "<?xml version=\"1.0\" encoding=\"gbk\"?><rss><channel><item><title>" + recall + "</title><description>" +
           text + "\xD6</description></item><item><title>" + second + "</title><description><![CDATA[<p>" + manual +
           "\xC3</p>]]></description></item><item><title>" + manual + "</title></item></channel></rss>",
       "召回通知||正文内容\uFFFD|\n第二条||产品说明\uFFFD|\n产品说明||产品说明|\n"},
      {"UTF-8 mark with a stale gb2312 declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"gb2312\"?><rss><channel><item><title>召回通知</title>"
       "</item><item><title>第二条</title></item></channel></rss>",
       "召回通知||召回通知|\n第二条||第二条|\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(items_text(watch::feed_items(k.xml, "https://feed.example/")), k.want);
  }
}

// The first 150 titled items are read; those past them and those without
// a title are counted as left out.
TEST(FeedItems, AtMostOneHundredFiftyItems) {
  std::string xml = "<rss><channel><item><title> </title></item><item><link>/x</link></item>";
  for (int i = 0; i < 200; ++i) xml += "<item><title>t" + std::to_string(i) + "</title></item>";
  xml += "</channel></rss>";
  std::size_t left_out = 0;
  Json items = watch::feed_items(xml, "https://feed.example/", "", nullptr, nullptr, &left_out);
  ASSERT_EQ(items.size(), 150u);
  EXPECT_EQ(items[149]["title"], "t149");
  EXPECT_EQ(items[0]["body"], "t0");
  EXPECT_EQ(left_out, 52u);
}

// The two counts apart, and the feed's own title: the channel's in RSS 2.0
// and RSS 1.0 (where the channel stands beside the items), the root's in
// Atom; never an item's.
TEST(FeedItems, ReadingSaysWhyItemsWereLeftOutAndTheFeedsTitle) {
  std::string many = "<rss><channel><title> 新闻 <b>频道</b> </title><item><title> </title></item>";
  for (int i = 0; i < 152; ++i) many += "<item><title>t" + std::to_string(i) + "</title></item>";
  many += "</channel></rss>";
  struct Case {
    const char* name;
    std::string xml;
    std::size_t untitled, beyond;
    std::string title;
  } cases[] = {
      {"rss 2.0", many, 1, 2, "新闻 频道"},
      {"rss 1.0", R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/">)"
                  "<channel><title>日报</title></channel><item><title>a</title></item></rdf:RDF>", 0, 0, "日报"},
      {"atom", R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><title>e</title></entry><title>博客</title></feed>)", 0, 0,
       "博客"},
      {"no feed title, an item's is not it", "<rss><channel><item><title>a</title></item></channel></rss>", 0, 0, ""},
      {"a long title is cut", "<rss><channel><title>" + std::string(400, 'x') + "</title></channel></rss>", 0, 0,
       std::string(300, 'x')},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    watch::FeedReading feed;
    std::size_t left_out = 0;
    watch::feed_items(k.xml, "https://feed.example/", "", nullptr, nullptr, &left_out, &feed);
    EXPECT_EQ(feed.untitled, k.untitled);
    EXPECT_EQ(feed.beyond, k.beyond);
    EXPECT_EQ(left_out, k.untitled + k.beyond);
    EXPECT_EQ(feed.title, k.title);
  }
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

// A real-shaped RSS 2.0 and Atom feed declaring `label`, with one more
// item titled `own` (text that only some encodings hold).
std::string rss(const std::string& label, const std::string& own) {
  return "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n"
         "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<channel><title>品牌月刊</title>"
         "<link>https://news.example/</link><description>新品</description>\n"
         "<item><title>甲牌手机新品上市</title><link>https://news.example/a/1.html</link>"
         "<description><![CDATA[<p>第一季度品牌大事</p><p>手表 &amp; 中文</p>]]></description>"
         "<pubDate>Mon, 01 Jan 2024 08:00:00 +0800</pubDate></item>\n"
         "<item><title>" + own + "</title><link>/a/2.html</link><content:encoded>&lt;p&gt;" + own +
         "&lt;/p&gt;</content:encoded><dc:date>2024-01-02</dc:date></item>\n</channel></rss>\n";
}
std::string atom(const std::string& label, const std::string& own) {
  return "<?xml version='1.0' encoding='" + label + "'?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
         "<title>品牌月刊</title>\n<entry><title>第一季度品牌大事</title><link href=\"/a/1.html\"/>"
         "<summary>品牌月刊 第3期</summary><published>2024-01-01T08:00:00+08:00</published></entry>\n"
         "<entry><title type=\"html\">" + own + "</title><link rel=\"alternate\" href=\"https://news.example/a/2\"/>"
         "<content type=\"html\">&lt;p&gt;新品&lt;/p&gt;&lt;p&gt;" + own + "&lt;/p&gt;</content>"
         "<updated>2024-01-02</updated></entry>\n</feed>\n";
}

TEST(FeedItems, ChineseEncodingsGiveTheItemsOfTheirUtf8Copy) {
  struct Case {
    const char* label;    // as the feed declares it
    const char* charset;  // ICU's name for it
    std::string own;
  } cases[] = {
      {"UTF-8", "UTF-8", "表情😀"},
      {"gbk", "GBK", "「甲牌」品质报告 — 2024年"},
      {"GB2312", "GB2312", "产品说明书下载"},
      {"gb18030", "GB18030", "表情😀與臺灣"},
      {"big5", "Big5", "臺灣新品上市"},
  };
  for (const auto& k : cases) {
    for (auto* feed : {&rss, &atom}) {
      SCOPED_TRACE(std::string(k.label) + (feed == &rss ? " rss" : " atom"));
      const std::string raw = encoded((*feed)(k.label, k.own), k.charset);
      const Json want = watch::feed_items((*feed)("UTF-8", k.own), "https://news.example/feed");
      ASSERT_EQ(want.size(), 2u);
      EXPECT_EQ(want[1]["title"], k.own);
      EXPECT_EQ(items_text(watch::feed_items(raw, "https://news.example/feed")), items_text(want));
    }
  }
  // The charset of the Content-Type serves a feed whose declaration names
  // none; a declared one wins over it.
  const std::string undeclared = encoded("<rss><channel><item><title>甲牌召回</title></item></channel></rss>", "GBK");
  EXPECT_EQ(watch::feed_items(undeclared, "https://x.example/", "application/rss+xml; charset=GBK")[0]["title"],
            "甲牌召回");
  EXPECT_EQ(watch::feed_items(encoded(rss("gbk", "召回"), "GBK"), "https://x.example/", "text/xml; charset=utf-8")
                .size(),
            2u);
  EXPECT_EQ(error_of<quenby::XMLSyntaxError>([] { watch::feed_items(rss("x-unknown", "x"), "https://x.example/"); }),
            "unknown encoding \"x-unknown\": line 1, column 30");
}

// A feed that names no encoding and is no UTF-8 is read as an unlabelled
// page is, and says so; the same bytes declared keep their label's
// reading. The literal bytes are Python's windows-1252 codec's.
TEST(FeedItems, UndeclaredFeedsReadByTheDetectorAndSaySo) {
  const std::string raw =
      "<\x3Fxml version=\x22" "1.0\x22\x3F><rss version=\x22" "2.0\x22><channel><title>Shop</title><item"
      "><title>Gr\xF6\xDF" "e und Qualit\xE4t</title><link>/p/0</link><description>Die B\xE4" "ckerei M\xFC"
      "ller \xF6" "ffnet t\xE4glich.</description></item><item><title>Caf\xE9 \xE0 la cr\xE8me \x96 nouv"
      "eaut\xE9</title><link>/p/1</link><description>L\x92\xE9t\xE9 \xE0 la plage, c\x92" "est tr\xE8s a"
      "gr\xE9" "able.</description></item><item><title>Se\xF1" "ales de oto\xF1o</title><link>/p/2</link"
      "><description>\xBFTienes alguna pregunta\x3F \xA1" "Cont\xE1" "ctanos!</description></item></chan"
      "nel></rss>";
  const std::string want =
      "Größe und Qualität|https://x.example/p/0|Die Bäckerei Müller öffnet täglich.|\n"
      "Café à la crème – nouveauté|https://x.example/p/1|L’été à la plage, c’est très agréable.|\n"
      "Señales de otoño|https://x.example/p/2|¿Tienes alguna pregunta? ¡Contáctanos!|\n";
  std::string guess;
  EXPECT_EQ(items_text(watch::feed_items(raw, "https://x.example/", "", nullptr, &guess)), want);
  EXPECT_EQ(guess, "windows-1252");
  // Twins: declared in the header or the document, the label reads it.
  EXPECT_EQ(items_text(watch::feed_items(raw, "https://x.example/", "text/xml; charset=windows-1252", nullptr, &guess)),
            want);
  EXPECT_EQ(guess, "");
  std::string declared = raw;
  declared.replace(declared.find("?>"), 0, " encoding=\"iso-8859-1\"");
  EXPECT_EQ(items_text(watch::feed_items(declared, "https://x.example/", "", nullptr, &guess)), want);
  EXPECT_EQ(guess, "");
  // UTF-8 with a stray byte stays UTF-8, its byte one U+FFFD; nothing
  // said it was UTF-8, so that is said.
  const std::string stray = "<rss><channel><item><title>正文\xFF内容</title></item></channel></rss>";
  EXPECT_EQ(watch::feed_items(stray, "https://x.example/", "", nullptr, &guess)[0]["title"], "正文\uFFFD内容");
  EXPECT_EQ(guess, "UTF-8");
}

// Short feeds, written with Python's codecs: one that names no encoding
// reads as an unlabelled page does, in the encoding headless Chromium with
// a Chinese (GBK) default shows it in (its detector's verdict, checked with
// the installed Chromium), and says so; one that declares UTF-8
// and is UTF-8 beside a few bad bytes stays UTF-8, its bad bytes U+FFFD
// counted for the item that holds them.
TEST(FeedItems, ShortFeedsReadAsPagesAre) {
  struct Case {
    const char* name;
    std::string raw, want;
    const char* guess;
  } cases[] = {
      {"French, windows-1252",
       "<rss><channel><item><title>\x8Cuvres d'\xE9t\xE9</title><description>H\xF4tel \xE0 Paris</description></item>"
       "</channel></rss>",
       "Œuvres d'été||Hôtel à Paris|\n", "windows-1252"},
      {"one accented letter", "<rss><channel><item><title>Caf\xE9</title></item></channel></rss>", "Café||Café|\n",
       "windows-1252"},
      // Chromium's detector, shown the feed as a page, names windows-1252
      // for one GBK word alone: the feed reads as the browser shows it.
      {"one GBK item", "<rss><channel><item><title>\xD0\xC2\xCE\xC5</title></item></channel></rss>", "ÐÂÎÅ||ÐÂÎÅ|\n",
       "windows-1252"},
  };
  for (const auto& k : cases) {
    std::string guess;
    EXPECT_EQ(items_text(watch::feed_items(k.raw, "https://x.example/", "", nullptr, &guess)), k.want) << k.name;
    EXPECT_EQ(guess, k.guess) << k.name;
  }
  // Twins: declared, the label reads them and nothing is guessed.
  const std::pair<std::string, std::string> declared[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><item><title>\x8Cuvres d'\xE9t\xE9</title>"
       "<description>H\xF4tel \xE0 Paris</description></item></channel></rss>",
       "Œuvres d'été||Hôtel à Paris|\n"},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><rss><channel><item><title>Caf\xE9</title></item></channel></rss>",
       "Café||Café|\n"},
      {"<?xml version=\"1.0\" encoding=\"gbk\"?><rss><channel><item><title>\xD0\xC2\xCE\xC5</title></item></channel></rss>",
       "新闻||新闻|\n"},
  };
  for (const auto& [raw, want] : declared) {
    std::string guess = "?";
    EXPECT_EQ(items_text(watch::feed_items(raw, "https://x.example/", "", nullptr, &guess)), want) << raw;
    EXPECT_EQ(guess, "") << raw;
  }
  // Fähre fährt in UTF-8 beside an item whose title is four bad bytes.
  const std::string damaged =
      "<rss><channel><item><title>Hafenfest</title></item><item><title>\xFF\xFE\xC0\x80</title></item>"
      "<item><title>F\xC3\xA4hre f\xC3\xA4hrt</title></item></channel></rss>";
  for (const std::string& declared : {std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>"), std::string()}) {
    const std::string ctype = declared.empty() ? "application/rss+xml; charset=utf-8" : "";
    std::vector<std::size_t> replaced;
    std::string guess = "?";
    EXPECT_EQ(items_text(watch::feed_items(declared + damaged, "https://x.example/", ctype, &replaced, &guess)),
              "Hafenfest||Hafenfest|\n\uFFFD\uFFFD\uFFFD\uFFFD||\uFFFD\uFFFD\uFFFD\uFFFD|\nFähre fährt||Fähre fährt|\n");
    EXPECT_EQ(replaced, (std::vector<std::size_t>{0, 4, 0}));
    EXPECT_EQ(guess, "");
  }
  // A GBK feed under a stale utf-8 declaration keeps its GBK reading: its
  // bytes are no UTF-8 beside a few damaged spots.
  EXPECT_EQ(watch::feed_items("<?xml version=\"1.0\" encoding=\"utf-8\"?><rss><item><title>\xD0\xC2\xCE\xC5 \xB2\xFA\xC6"
                              "\xB7</title></item></rss>", "https://x.example/")[0]["title"],
            "新闻 产品");
}

// References to U+0080..U+009F in a feed's text mean the windows-1252
// characters of those bytes, as HTML reads them; in CDATA they stay text.
TEST(FeedItems, Windows1252ReferencesReadAsBrowsersReadThem) {
  const std::string xml =
      "<rss><channel><item><title>We&#146;re &#147;open&#148; &#151; &#x80;5 &#129;</title>"
      "<description><![CDATA[<p>&#146;</p>]]></description></item>"
      "<item><title><![CDATA[&#146;]]></title><link>/a?b=&#146;</link></item></channel></rss>";
  const Json items = watch::feed_items(xml, "https://x.example/");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["title"], "We’re “open” — €5 \u0081");
  EXPECT_EQ(items[0]["body"], "’");  // the description's markup is HTML
  EXPECT_EQ(items[1]["title"], "&#146;");
  // A quote written as itself is no reference.
  EXPECT_EQ(watch::feed_items("<rss><item><title>a\xC2\x92" "b</title></item></rss>", "https://x.example/")[0]["title"],
            "a\xC2\x92" "b");
}

TEST(FeedItems, XhtmlContentKeepsBlocksAndDropsScripts) {
  const std::string xml = R"(<feed xmlns="http://www.w3.org/2005/Atom">
<entry><title>两段</title><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">
  <p>A.</p><script>track('x');</script><p>B.</p></div></content></entry>
<entry><title>摘要</title><summary type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">&lt;b&gt;字面&lt;/b&gt;
<style>p{}</style><em>强调</em> 文字<br/>下一行<nav>菜单</nav></div></summary></entry>
<entry><title>转义</title><content type="html">&lt;p&gt;A.&lt;/p&gt;&lt;p&gt;B.&lt;/p&gt;</content></entry>
<entry><title>纯文本</title><content>A.<b>B.</b></content></entry>
<entry><title>空</title><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><script>x()</script></div></content></entry>
</feed>)";
  Json items = watch::feed_items(xml, "https://x.example/");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]["body"], "A.\nB.");
  // Escaped markup in XHTML is text, never read as markup again.
  EXPECT_EQ(items[1]["body"], "<b>字面</b>\n强调 文字\n下一行");
  EXPECT_EQ(items[2]["body"], "A.\nB.");
  EXPECT_EQ(items[3]["body"], "A.B.");  // child elements of other content join
  EXPECT_EQ(items[4]["body"], "空");
}

// A declaration the bytes do not fit gives way to a header that they fit,
// and that reading is said; where neither fits, the feed reads as an
// unlabelled page does. A feed's sure reading (its header, or the
// detector's double-byte verdict) holds through one stray byte, one
// U+FFFD. Bytes written with Python's codecs (big5, cp932, cp1251, gbk),
// the stray byte put in by hand.
TEST(FeedItems, AHeaderReadsWhatTheDeclarationCannot) {
  const std::string big5_items =
      "<rss version=\"2.0\"><channel><title>x</title><item><title>\xB3\xCC\xB7s\xAE\xF8\xAE\xA7</title></item><item>"
      "<title>\xB2\xA3\xAB~\xB5o\xAA\xED\xB7|</title></item></channel></rss>";
  const std::string sjis_items =
      "<rss version=\"2.0\"><channel><title>x</title><item><title>\x82\xA8\x92m\x82\xE7\x82\xB9</title></item><item>"
      "<title>\x94N\x96\x96\x94N\x8En\x82\xCC\x89" "c\x8B\xC6\x8E\x9E\x8A\xD4</title></item></channel></rss>";
  const std::string cp1251_items =
      "<rss version=\"2.0\"><channel><title>x</title><item><title>\xCD\xEE\xE2\xEE\xF1\xF2\xE8</title></item><item>"
      "<title>\xDF\xF0\xEC\xE0\xF0\xEA\xE0 \xE2\xFB\xF5\xEE\xE4\xED\xEE\xE3\xEE \xE4\xED\xFF</title></item></channel>"
      "</rss>";
  const std::string gbk_items =
      "<rss version=\"2.0\"><channel><title>x</title><item><title>\xD0\xC2\xC6\xB7\xB7\xA2\xB2\xBC\xBB\xE1</title>"
      "</item><item><title>\xCD\xF5\x86\xB4\xBB\xB6\xD3\xAD\xC4\xFA</title></item></channel></rss>";
  const std::string euc_kr_items =
      "<rss version=\"2.0\"><channel><title>x</title><item><title>\xBD\xC3\xB3\xBB\xB9\xF6\xBD\xBA \xB3\xEB\xBC"
      "\xB1 \xC0\xCF\xBA\xCE \xC1\xB6\xC1\xA4</title></item><item><title>\xC1\xD6\xB8\xBB \xB3\xAF\xBE\xBE \xB4"
      "\xEB\xC3\xBC\xB7\xCE \xB8\xBC\xC0\xBD</title></item><item><title>\xC1\xF6\xBF\xAA \xC3\xE0\xC1\xA6 \xBD"
      "\xC3\xBF\xF9 \xB0\xB3\xC3\xD6</title></item></channel></rss>";
  const auto declared = [](const char* label) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + label + "\"?>";
  };
  struct Case {
    const char* name;
    std::string ctype, raw, want;
    const char* guess;
  } cases[] = {
      {"Big5 under a utf-8 declaration", "application/rss+xml; charset=Big5", declared("utf-8") + big5_items,
       "最新消息||最新消息|\n產品發表會||產品發表會|\n", "Big5"},
      {"Shift_JIS under an EUC-JP declaration", "text/xml; charset=Shift_JIS", declared("EUC-JP") + sjis_items,
       "お知らせ||お知らせ|\n年末年始の営業時間||年末年始の営業時間|\n", "Shift_JIS"},
      {"windows-1251 under a utf-8 declaration", "text/xml; charset=windows-1251", declared("utf-8") + cp1251_items,
       "Новости||Новости|\nЯрмарка выходного дня||Ярмарка выходного дня|\n", "windows-1251"},
      {"Big5 under a gbk declaration", "text/xml; charset=big5", declared("gbk") + big5_items,
       "最新消息||最新消息|\n產品發表會||產品發表會|\n", "Big5"},
      {"GBK that neither utf-8 nor EUC-JP reads", "text/xml; charset=euc-jp", declared("utf-8") + gbk_items,
       "新品发布会||新品发布会|\n王喆欢迎您||王喆欢迎您|\n", "GB18030"},
      // A Latin-1 header is a server's default, which reads any bytes: it
      // says nothing, and the bytes read as unlabelled ones.
      {"EUC-KR under a utf-8 declaration and a Latin-1 header", "text/xml; charset=ISO-8859-1",
       declared("utf-8") + euc_kr_items,
       "시내버스 노선 일부 조정||시내버스 노선 일부 조정|\n주말 날씨 대체로 맑음||주말 날씨 대체로 맑음|\n"
       "지역 축제 시월 개최||지역 축제 시월 개최|\n", "EUC-KR"},
      // Twins: a header and a declaration that agree, and a declaration
      // that fits under a header that does not.
      {"Big5 declared and sent so", "text/xml; charset=big5", declared("big5") + big5_items,
       "最新消息||最新消息|\n產品發表會||產品發表會|\n", ""},
      {"a declaration that fits decides", "text/xml; charset=euc-jp", declared("gbk") + gbk_items,
       "新品发布会||新品发布会|\n王喆欢迎您||王喆欢迎您|\n", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string guess = "?";
    EXPECT_EQ(items_text(watch::feed_items(k.raw, "https://x.example/", k.ctype, nullptr, &guess)), k.want);
    EXPECT_EQ(guess, k.guess);
  }
  // A Shift_JIS feed with one stray 0xA0 keeps Shift_JIS, undeclared or
  // under its header, the byte one U+FFFD in the item that holds it.
  const std::string stray =
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>x</title><item><title>\x94N\x96\x96\x94N\x8En\x82"
      "\xCC\x89" "c\x8B\xC6\x8E\x9E\x8A\xD4\x82\xC9\x82\xC2\x82\xA2\x82\xC4\x82\xA8\x92m\x82\xE7\x82\xB9\x82\xA2\x82"
      "\xBD\x82\xB5\x82\xDC\x82\xB7\xA0</title></item><item><title>\x8F\x5C\x93\xF1\x8C\x8E\x93\xF1\x8F\x5C\x8B\xE3"
      "\x93\xFA\x82\xA9\x82\xE7\x88\xEA\x8C\x8E\x8EO\x93\xFA\x82\xDC\x82\xC5\x8Bx\x8B\xC6\x82\xC6\x82\xB3\x82\xB9\x82"
      "\xC4\x82\xA2\x82\xBD\x82\xBE\x82\xAB\x82\xDC\x82\xB7</title></item><item><title>\x82\xB2\x95s\x95\xD6\x82\xF0"
      "\x82\xA8\x82\xA9\x82\xAF\x82\xB5\x82\xDC\x82\xB7\x82\xAA\x81" "A\x82\xE6\x82\xEB\x82\xB5\x82\xAD\x82\xA8\x8A\xE8"
      "\x82\xA2\x82\xA2\x82\xBD\x82\xB5\x82\xDC\x82\xB7</title></item></channel></rss>";
  for (const char* ctype : {"", "application/rss+xml; charset=Shift_JIS"}) {
    SCOPED_TRACE(ctype);
    std::vector<std::size_t> replaced;
    std::string guess;
    const Json items = watch::feed_items(stray, "https://x.example/", ctype, &replaced, &guess);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["title"], "年末年始の営業時間についてお知らせいたします\uFFFD");
    EXPECT_EQ(items[1]["title"], "十二月二十九日から一月三日まで休業とさせていただきます");
    EXPECT_EQ(items[2]["title"], "ご不便をおかけしますが、よろしくお願いいたします");
    EXPECT_EQ(replaced, (std::vector<std::size_t>{1, 0, 0}));
    // Held or guessed, a reading that needed U+FFFD is said.
    EXPECT_EQ(guess, "Shift_JIS");
  }
  // A stray 0xFF in a feed declared GBK is one U+FFFD, not code page 936's
  // private-use U+F8F5; the other item keeps its text.
  std::vector<std::size_t> replaced;
  std::string guess = "?";
  EXPECT_EQ(items_text(watch::feed_items(declared("gbk") + "<rss><channel><item><title>\xD0\xC2\xC6\xB7\xFF</title>"
                                         "</item><item><title>\xBB\xB6\xD3\xAD</title></item></channel></rss>",
                                         "https://x.example/", "", &replaced, &guess)),
            "新品\uFFFD||新品\uFFFD|\n欢迎||欢迎|\n");
  EXPECT_EQ(replaced, (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(guess, "GBK");
}

}  // namespace
}  // namespace tav::testing
