// Page fetch on the wire (request head, target encoding, redirects, refused
// hops, size and deadline edges, chunked and TLS replies), reference
// resolution and decoding.
#include <gtest/gtest.h>
#include <fstream>
#include <regex>

#include <tuple>

#include <chrono>
#include <thread>

#include "base/charset.h"
#include "base/version.h"
#include "net/net.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "net/quenby.h"
#include "net/tirsa.h"
#include "tests/support/testing.h"
#include "watch/watch.h"

namespace tav::testing {
namespace {

using net::testing::MockServer;

// Two public-looking host names served by one loopback mock.
class FetchTest : public ::testing::Test {
 protected:
  void serve(MockServer::Handler h) {
    loopback_.reset();  // before a new one, so that it restores the right seam
    server_ = std::make_unique<MockServer>(std::move(h));
    loopback_ = std::make_unique<net::testing::ScopedLoopback>(
        std::map<std::string, int>{{"a.example:80", server_->port()}, {"b.example:80", server_->port()}}, scale_);
  }
  // Answers by request path: `routes` maps a path to the raw reply.
  void routes(std::map<std::string, std::string> table) {
    serve([table = std::move(table)](net::testing::Exchange& ex) {
      std::string line = ex.request().substr(0, ex.request().find("\r\n"));
      std::string target = line.substr(4, line.rfind(' ') - 4);
      auto it = table.find(target.substr(0, target.find('?')));
      ex.send(it == table.end() ? MockServer::response(404, "none") : it->second);
    });
  }
  static std::string moved(const std::string& to, int status = 302) {
    return MockServer::response(status, "moved", {{"Location", to}});
  }

  net::testing::ScopedResolver resolver_{std::map<std::string, std::vector<std::string>>{
      {"a.example", {"93.184.215.14"}}, {"b.example", {"93.184.215.15"}}, {"inside.example", {"10.1.2.3"}}}};
  double scale_ = 1.0;
  std::unique_ptr<MockServer> server_;
  std::unique_ptr<net::testing::ScopedLoopback> loopback_;
};

TEST_F(FetchTest, SendsExactlyTheThreeHeadersAndAnEncodedTarget) {
  serve(MockServer::reply(MockServer::response(200, "<p>hi</p>", {{"Content-Type", "text/html"}})));
  struct Case {
    const char* url;
    const char* target;
  } cases[] = {
      {"http://a.example/价格", "/%E4%BB%B7%E6%A0%BC"},
      {"http://a.example/a|b", "/a%7Cb"},
      {"http://a.example/x%20y", "/x%20y"},
      {"http://a.example/p?q=1#top", "/p?q=1"},
      {"http://a.example", "/"},
      {"http://a.example/s/(x)*~-._!$'@:;,=+&", "/s/(x)*~-._!$'@:;,=+&"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.url);
    watch::FetchResult r = watch::fetch(k.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.final, k.url);
    EXPECT_EQ(r.raw, "<p>hi</p>");
    EXPECT_EQ(r.ctype, "text/html");
    EXPECT_EQ(db::dump(r.chain), db::dump(Json::array({{{"url", k.url}, {"status", 200}}})));
    EXPECT_EQ(server_->requests().back(),
              std::string("GET ") + k.target +
                  " HTTP/1.1\r\nHost: a.example\r\nUser-Agent: ZELKOR-TAV-Monitor/" + VERSION() +
                  "\r\nAccept-Encoding: identity\r\nAccept: text/html,application/atom+xml,application/rss+xml,"
                  "application/xml,text/plain,*/*;q=0.2\r\n\r\n");
  }
}

TEST_F(FetchTest, FollowsFiveRedirectsAndRefusesTheSixth) {
  routes({{"/1", moved("/2")},
          {"/2", moved("http://b.example/3", 301)},
          {"/3", moved("//a.example/x/../4", 307)},
          {"/4", moved("5?k=v", 308)},
          {"/5", moved("/6#frag", 303)},
          {"/6", MockServer::response(200, "done")},
          {"/7", moved("/8")},
          {"/8", moved("/9")},
          {"/9", moved("/10")},
          {"/10", moved("/11")},
          {"/11", moved("/12")},
          {"/12", moved("/6")},
          {"/empty", MockServer::response(302, "stay", {{"Location", ""}})},
          {"/bare", MockServer::response(302, "stay")},
          {"/gone", MockServer::response(404, "missing", {{"Content-Type", "text/html"}})},
          {"/gz", MockServer::response(200, std::string("\x1f\x8b\x08\0", 4), {{"Content-Encoding", "gzip"}})}});
  watch::FetchResult r = watch::fetch("http://a.example/1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, "done");
  EXPECT_EQ(r.final, "http://a.example/6#frag");
  EXPECT_EQ(db::dump(r.chain),
            R"([{"url":"http://a.example/1","status":302},{"url":"http://a.example/2","status":301},)"
            R"({"url":"http://b.example/3","status":307},{"url":"http://a.example/4","status":308},)"
            R"({"url":"http://a.example/5?k=v","status":303},{"url":"http://a.example/6#frag","status":200}])");
  EXPECT_NE(server_->requests()[2].find("Host: b.example\r\n"), std::string::npos);

  EXPECT_EQ(error_of<ValueError>([] { watch::fetch("http://a.example/7"); }), "跳转次数超过上限");
  for (const char* path : {"/empty", "/bare"}) {
    watch::FetchResult stay = watch::fetch(std::string("http://a.example") + path);
    EXPECT_EQ(stay.status, 302);
    EXPECT_EQ(stay.raw, "stay");
  }
  watch::FetchResult gone = watch::fetch("http://a.example/gone");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.raw, "missing");
  EXPECT_EQ(watch::fetch("http://a.example/gz").raw, std::string("\x1f\x8b\x08\0", 4));
}

TEST_F(FetchTest, RefusedHopsNeverConnect) {
  routes({{"/loop", moved("http://127.0.0.1/x")},
          {"/inside", moved("http://inside.example/")},
          {"/ftp", moved("ftp://a.example/file")}});
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {{"/loop", "监控地址须指向公开网页"},
               {"/inside", "监控地址须指向公开网页"},
               {"/ftp", "请输入公开的 HTTP 或 HTTPS 网页地址"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    int before = server_->connections();
    EXPECT_EQ(error_of<tirsa::InvalidProductURL>([&] { watch::fetch(std::string("http://a.example") + k.path); }),
              k.error);
    EXPECT_EQ(server_->connections(), before + 1);  // the first hop only
  }
  EXPECT_EQ(error_of<tirsa::InvalidProductURL>([] { watch::fetch("http://inside.example/"); }),
            "监控地址须指向公开网页");
}

TEST_F(FetchTest, BodyCapAndChunkedBodies) {
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  routes({{"/exact", MockServer::response(200, std::string(2'000'000, 'x'))},
          {"/over", MockServer::response(200, std::string(2'000'001, 'x'))},
          {"/chunked", chunked}});
  EXPECT_EQ(watch::fetch("http://a.example/exact").raw.size(), 2'000'000u);
  EXPECT_EQ(error_of<ValueError>([] { watch::fetch("http://a.example/over"); }), "页面超过 2 MB");
  EXPECT_EQ(watch::fetch("http://a.example/chunked").raw, "hello world");
}

TEST_F(FetchTest, SlowPagesEndAtTheOverallDeadline) {
  scale_ = 0.04;  // a 1 s deadline, 0.4 s per read
  // A head or a body trickled faster than each read's time-out: the
  // deadline ends the fetch, also in the middle of a read.
  for (std::string first : {"HTTP/1.1 200 OK\r\nX-Slow: ", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}) {
    SCOPED_TRACE(first);
    serve([first](net::testing::Exchange& ex) {
      ex.send(first);
      for (int i = 0; i < 100 && ex.send("x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of<ValueError>([] { watch::fetch("http://a.example/slow"); }), "读取超时");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 2.0);
  }
}

TEST(FetchTls, HttpsPagesVerifyTheirHost) {
  TempDir dir;
  net::testing::TestCa ca(dir.path());
  net::testing::hooks().ca_file = ca.ca_file();
  MockServer tls(MockServer::reply(MockServer::response(200, "secure")), "127.0.0.1", 0,
                 ca.server_context({"s.example"}));
  net::testing::ScopedResolver resolver(std::map<std::string, std::vector<std::string>>{
      {"s.example", {"93.184.215.16"}}, {"t.example", {"93.184.215.17"}}});
  net::testing::ScopedLoopback loop({{"s.example:443", tls.port()}, {"t.example:443", tls.port()}});
  EXPECT_EQ(watch::fetch("https://s.example/").raw, "secure");
  EXPECT_NE(tls.requests().back().find("Host: s.example\r\n"), std::string::npos);
  EXPECT_THROW(watch::fetch("https://t.example/"), net::NetworkError);  // the certificate names another host
  net::testing::hooks().ca_file.clear();
}

TEST(ResolveReference, RfcExamples) {
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},        {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},          {"//g", "http://g"},              {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},   {"#s", "http://a/b/c/d;p?q#s"},   {"g#s", "http://a/b/c/g#s"},
      {"..", "http://a/b/"},         {"../g", "http://a/b/g"},         {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},        {"g;x=1/../y", "http://a/b/c/y"}, {"", "http://a/b/c/d;p?q"},
      {"https://x.example/p", "https://x.example/p"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::resolve_reference(base, k.ref), k.want) << k.ref;
  EXPECT_EQ(watch::resolve_reference("https://h.example", "p"), "https://h.example/p");
  std::string climb;
  for (int i = 0; i < 20000; ++i) climb += "../";
  EXPECT_EQ(watch::resolve_reference(base, climb + "g"), "http://a/g");
}

TEST(UndoCoding, GzipAndDeflateAsBrowsersReadThem) {
  // "hi" in gzip and in zlib, written by an outside compressor.
  const std::string gz("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xCB\xC8\x04\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00", 22);
  const std::string zl("\x78\x9C\xCB\xC8\x04\x00\x01\x3B\x00\xD2", 10);
  struct Case {
    const char* name;
    std::string raw, coding, want;
  } cases[] = {
      {"no coding", "hi", "", "hi"},
      {"identity", "hi", "Identity", "hi"},
      {"gzip", gz, "gzip", "hi"},
      {"two gzip members", gz + gz, "gzip", "hihi"},
      {"gzip cut before its trailer", gz.substr(0, 14), "gzip", "hi"},
      {"gzip after identity", gz, "identity, gzip", "hi"},
      {"zlib deflate", zl, "DEFLATE", "hi"},
      {"bare deflate", zl.substr(2, 4), "deflate", "hi"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::undo_coding(k.raw, k.coding), k.want) << k.name;
  EXPECT_EQ(error_of<ValueError>([&] { watch::undo_coding(gz, "br"); }), "不支持的内容编码 br");
  EXPECT_EQ(error_of<ValueError>([&] { watch::undo_coding(gz, "gzip,gzip,gzip,gzip"); }),
            "不支持的内容编码 gzip,gzip,gzip,gzip");
  EXPECT_EQ(error_of<ValueError>([&] { watch::undo_coding(gz.substr(0, 10) + "\xFF\xFF", "gzip"); }),
            "页面无法作为文本读取");
  // A stream that stops before its last block ends is a page cut short;
  // its twins above (the check value missing, an empty body) are whole.
  for (const auto& [name, raw, coding] : std::vector<std::tuple<const char*, std::string, const char*>>{
           {"gzip header only", gz.substr(0, 10), "gzip"},
           {"gzip cut inside its data", gz.substr(0, 12), "gzip"},
           {"zlib cut inside its data", zl.substr(0, 4), "deflate"},
           {"bare deflate cut", zl.substr(2, 2), "deflate"},
           {"second gzip member cut", gz + gz.substr(0, 12), "gzip"}})
    EXPECT_EQ(error_of<ValueError>([&] { watch::undo_coding(raw, coding); }), watch::CUT_SHORT) << name;
  EXPECT_EQ(watch::undo_coding("", "gzip"), "");
}

TEST(Decode, DeclaredCharsetThenTheTwoFallbacks) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文
  std::string far(4100, ' ');
  struct Case {
    const char* name;
    std::string ctype, raw, want;
  } cases[] = {
      {"header names GBK", "text/html; charset=GBK", gbk, "中文"},
      {"header wins over the document", "text/html; charset=utf-8", "<meta charset=gbk>中文",
       "<meta charset=gbk>中文"},
      {"quoted meta gb2312", "text/html", "<meta charset=\"gb2312\">" + gbk, "<meta charset=\"gb2312\">中文"},
      {"declaration beyond the window", "", far + "<meta charset=windows-1251>\xE9",
       far + "<meta charset=windows-1251>é"},
      {"declaration inside the window", "", "<meta charset=iso-8859-1>\xE9", "<meta charset=iso-8859-1>é"},
      {"windows-1252", "text/plain;charset=\"windows-1252\"", "\x80", "€"},
      {"unknown label", "text/html; charset=x-nothing", "中文", "中文"},
      {"label outside the allow-list", "text/html; charset=utf-7", "+ZeVnLIqe-", "+ZeVnLIqe-"},
      {"gbk bytes without a declaration", "", gbk, "中文"},
      {"byte-order mark", "", "\xEF\xBB\xBFhi", "hi"},
      {"undecodable", "", "a\xFF\xFF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"big5", "text/html; charset=big5", "\xA4\xA4", "中"},
      {"shift_jis", "text/html; charset=Shift_JIS", "\x93\xFA", "日"},
      {"empty", "text/html", "", ""},
      // An XML declaration names the encoding when nothing else does.
      {"xml declaration only", "application/xhtml+xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><p>\x93\xFA",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><p>日"},
      {"a charset wins over the xml declaration", "text/html; charset=gbk",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + gbk, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>中文"},
      // UTF-8 under a server's Latin-1 default; its twins stay windows-1252.
      {"utf-8 under latin-1", "text/html;charset=ISO-8859-1", "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9", "中文 café"},
      {"windows-1252 under latin-1", "text/html;charset=ISO-8859-1", "caf\xE9 \x93x\x94", "café “x”"},
      {"ascii under latin-1", "text/html;charset=ISO-8859-1", "plain", "plain"},
      {"utf-8 under windows-1251 stays cyrillic", "text/html; charset=windows-1251", "\xD0\xB4", "Р\u0491"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.name;
}

// Fixtures written with an encoder other than the one decode reads with
// (the published Big5-HKSCS and GBK mappings), as literal bytes.
const std::string HK_TITLE =  // 香港新聞 佢哋嘅嘢
    "\xAD\xBB\xB4\xE4\xB7\x73\xBB\x44 \xCA\x5C\x92\x5D\x9D\xEF\x9D\xCF";
const std::string HK_BODY =  // 啲㗎咗冇 and 龦 (U+9FA6), a character Unicode took in after the table was made
    "\x9D\xF8\x9D\xEE\x9D\xF7\xC9\x4E\x8C\x43";
const std::string GBK_TITLE = "\xBD\xD8\xB6\xCF\xBD\xE1\xCE\xB2\xB5\xC4\xCD\xF8\xD2\xB3";  // 截断结尾的网页
const std::string GBK_TEXT = "\xD5\xFD\xCE\xC4\xC4\xDA\xC8\xDD";  // 正文内容
const std::string BIG5_TITLE = "\xBA\x49\xC2\x5F\xB5\xB2\xA7\xC0\xAA\xBA\xBA\xF4\xAD\xB6";  // 截斷結尾的網頁
const std::string BIG5_TEXT = "\xB7\x73\xBB\x44\xA4\xBA\xAE\x65";  // 新聞內容

TEST(Decode, BigFiveLabelsReadHongKongCharacters) {
  for (const char* label : {"big5", "BIG5", "csBig5", "Big5-HKSCS", "cn-big5", "x-x-big5", "cp950"}) {
    SCOPED_TRACE(label);
    const std::string page = "<title>" + HK_TITLE + "</title><p>" + HK_BODY + "</p>";
    const std::string want = "<title>香港新聞 佢哋嘅嘢</title><p>啲㗎咗冇\u9FA6</p>";
    EXPECT_EQ(watch::decode(page, std::string("text/html; charset=") + label), want);
    EXPECT_EQ(watch::decode(std::string("<meta charset=") + label + ">" + page, ""),
              std::string("<meta charset=") + label + ">" + want);
  }
  // Plain Big5 reads as before.
  EXPECT_EQ(watch::decode(BIG5_TITLE + "\xA1\x41\xA1\x75" + BIG5_TEXT + "\xA1\x76", "text/html; charset=big5"),
            "截斷結尾的網頁，「新聞內容」");
}

TEST(Decode, CutCharactersCostOneReplacementEach) {
  // Every strict reading fails; the declared encoding (else the better of
  // UTF-8 and GB 18030) reads the rest.
  struct Case {
    const char* name;
    std::string ctype, raw, want;
  } cases[] = {
      {"GBK cut at the end", "text/html; charset=gbk", "<title>" + GBK_TITLE + "</title><p>" + GBK_TEXT + "\xD6",
       "<title>截断结尾的网页</title><p>正文内容\uFFFD"},
      {"Big5 cut at the end", "text/html; charset=big5", "<title>" + BIG5_TITLE + "</title><p>" + BIG5_TEXT + "\xBA",
       "<title>截斷結尾的網頁</title><p>新聞內容\uFFFD"},
      {"lone GBK lead byte before markup", "", "<meta charset=\"gb2312\"><title>" + GBK_TITLE + "\xD6</title><p>" +
       GBK_TEXT + "\xD5</p><p>" + GBK_TEXT + "</p>",
       "<meta charset=\"gb2312\"><title>截断结尾的网页\uFFFD</title><p>正文内容\uFFFD</p><p>正文内容</p>"},
      {"lone Big5 lead byte before markup", "text/html; charset=big5", "<p>" + BIG5_TEXT + "\xA4</p><p>" + BIG5_TEXT,
       "<p>新聞內容\uFFFD</p><p>新聞內容"},
      {"GBK cut at the end, no declaration", "", "<title>" + GBK_TITLE + "</title>" + GBK_TEXT + "\xD6",
       "<title>截断结尾的网页</title>正文内容\uFFFD"},
      {"GBK cut under a stale utf-8 label", "text/html; charset=utf-8", GBK_TEXT + "\xD6", "正文内容\uFFFD"},
      {"UTF-8 cut at the end, no declaration", "", "\xEF\xBB\xBF<p>\xE6\xAD\xA3</p><p>\xE6\x96\x87\xE5\x86",
       "<p>正</p><p>文\uFFFD"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.name;
}

// Every label of the web's encodings, as the standard lists them, with
// bytes Python's codecs wrote in the encoding each names
// (tests/data/readable/labels.json, made by make_cases.py): a page under
// the label, in any letter case, and a feed whose XML declaration names
// it read the text; the labels the web reads as no text are refused with
// their own name, by pages and feeds alike.
TEST(Decode, EveryLabelOfTheWebReadsTheEncodingItNames) {
  std::ifstream in(testing::source_dir() / "tests/data/readable/labels.json", std::ios::binary);
  const Json labels = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_GT(labels.size(), 200u);
  auto unhex = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  for (const Json& k : labels) {
    const std::string label = k["label"].get<std::string>(), raw = unhex(k["bytes"].get<std::string>());
    SCOPED_TRACE(label);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"" + label + "\"?><r>" + raw + "</r>";
    if (k["text"].is_null()) {
      EXPECT_FALSE(charset::known(label));
      try {
        watch::decode(raw, "text/html; charset=" + label);
        ADD_FAILURE() << "read";
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), std::string(watch::UNKNOWN_CHARSET) + "“" + label + "”");
      }
      try {
        quenby::parse(xml, "", true);
        ADD_FAILURE() << "read as XML";
      } catch (const quenby::XMLSyntaxError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("unknown encoding \"" + label + "\"")) << e.what();
      }
      continue;
    }
    const std::string text = k["text"].get<std::string>();
    EXPECT_TRUE(charset::known(label));
    EXPECT_EQ(watch::decode(raw, "text/html; charset=" + label), text);
    std::string upper = label;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(watch::decode(raw, "text/html; charset=" + upper), text);
    // A declaration written in ASCII cannot name UTF-16: its bytes would be.
    if (text.starts_with("中文 Ü")) continue;
    EXPECT_EQ(watch::decode("<meta charset=\"" + label + "\">" + raw, ""), "<meta charset=\"" + label + "\">" + text);
    // An XML declaration names only labels of XML's own shape (no "866",
    // no ":1987").
    static const std::regex xml_name("[A-Za-z][A-Za-z0-9._-]*");
    if (!std::regex_match(label, xml_name)) continue;
    try {
      const auto root = quenby::parse(xml, "", true);
      EXPECT_EQ(root->itertext(), text);
      EXPECT_EQ(root->replaced, 0u);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A declared label the table lacks is named, not guessed at; its twins:
// UTF-8 bytes, a byte order mark, no bytes, a known label.
TEST(Decode, UnknownLabelsAreNamedNotGuessed) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文
  struct Case {
    std::string ctype, raw, error;
  } refused[] = {
      {"text/html; charset=x-chinese-simp", gbk, "网页声明了无法识别的编码“x-chinese-simp”"},
      {"text/html", "<meta charset=\"gb-2312x\">" + gbk, "网页声明了无法识别的编码“gb-2312x”"},
      {"application/xhtml+xml", "<?xml version=\"1.0\" encoding=\"x-sjis-2\"?><p>\x93\xFA", "网页声明了无法识别的编码“x-sjis-2”"},
      // The web reads these as no text, whatever their bytes.
      {"text/html; charset=ISO-2022-KR", "\x1B$)C\x0E\x3E\x48\x0F", "网页声明了无法识别的编码“ISO-2022-KR”"},
      {"text/html; charset=hz-gb-2312", "~{VP~}", "网页声明了无法识别的编码“hz-gb-2312”"},
  };
  for (const auto& k : refused) {
    try {
      watch::decode(k.raw, k.ctype);
      ADD_FAILURE() << k.error;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), k.error);
    }
  }
  struct Read {
    std::string ctype, raw, want;
  } read[] = {
      {"text/html; charset=x-chinese-simp", "中文", "中文"},
      {"text/html; charset=x-chinese-simp", "plain", "plain"},
      {"text/html; charset=x-chinese-simp", std::string("\xFF\xFE-N\x87" "e", 6), "中文"},
      {"text/html; charset=x-chinese-simp", "", ""},
      {"text/html; charset=ISO-2022-KR", "", ""},
      {"text/html; charset=x-gbk", gbk, "中文"},
      {"text/html; charset=ISO-2022-JP", "\x1B$B$*CN$i$;\x1B(B", "お知らせ"},
  };
  for (const auto& k : read) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.ctype;
}

// A page with no label anywhere: bytes above 0x7F that stand alone, or a
// quote or dash of windows-1252 beside a letter and one more, are
// windows-1252; longer runs of them are Chinese, as before.
TEST(Decode, UnlabelledWesternPagesReadAsWindows1252) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文
  struct Case {
    const char* name;
    std::string raw, want;
  } cases[] = {
      {"German", "B\xE4" "ckerei M\xFC" "ller, Gr\xF6\xDF" "e", "Bäckerei Müller, Größe"},
      {"French", "Caf\xE9 \xE0 l\x92\xE9t\xE9 \x96 cr\xE8me", "Café à l’été – crème"},
      {"English quotes", "We\x92re open \x93" "every day\x94", "We’re open “every day”"},
      {"one accent", "<p>Caf\xE9</p>", "<p>Café</p>"},
      {"a byte windows-1252 leaves to C1", "B\xE4" "cker \x81 M\xFC" "ller", "Bäcker \u0081 Müller"},
      {"a lone byte beside no letter", "a \xFF b", "a ÿ b"},
      // Twins: Chinese runs keep the GB 18030 reading.
      {"GBK", "<p>" + gbk + "</p>", "<p>中文</p>"},
      {"GBK among ASCII words", "iPhone" + gbk + " Mr. Wang " + gbk, "iPhone中文 Mr. Wang 中文"},
      {"GBK with a cut character", "<p>" + gbk + "\xD6</p><p>" + gbk + "</p>", "<p>中文\uFFFD</p><p>中文</p>"},
      {"GBK with its second byte a letter", "\xD6\xD0\x81\x41\xCE\xC4 a\x81\x42\xCE\xC4", "中丄文 a丅文"},
      {"two bytes neither reading takes", "a\xFF\xFF b", "a\uFFFD\uFFFD b"},
      {"UTF-8", "Caf\xC3\xA9", "Café"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, ""), k.want) << k.name;
}

TEST(Decode, ByteOrderMarksThenTheReadingWithTheFewestReplacements) {
  struct Case {
    const char* name;
    std::string ctype, raw, want;
  } cases[] = {
      {"utf-16le mark under a gbk label", "text/html; charset=gbk", std::string("\xFF\xFEh\0i\0-\0\x2D\x4E", 10),
       "hi-中"},
      {"utf-16be mark, cut in the last unit", "", std::string("\xFE\xFF\0h\x4E\x2D\0", 7), "h中\uFFFD"},
      {"utf-8 mark under a big5 label", "text/html; charset=big5", "\xEF\xBB\xBF\xE4\xB8\xAD\xE6\x96\x87", "中文"},
      {"gbk under utf-8, cut before markup", "text/html; charset=utf-8", "<p>\xD6\xD0\xCE\xC4\xD6</p>",
       "<p>中文\uFFFD</p>"},
      {"gbk under utf-8, code page 936 euro", "text/html; charset=utf-8", "\xD6\xD0\xCE\xC4 \x80",
       "中文 €"},
      {"utf-8 cut inside its last character", "", "\xE6\xAD\xA3\xE6\x96\x87\xE5\x86", "正文\uFFFD"},
      {"utf-8 with a stray byte under a utf-8 label", "text/html; charset=utf-8",
       "\xE6\xAD\xA3\x80\xE6\x96\x87", "正\uFFFD文"},
      {"a lone 0x80 under gb18030 as browsers read it", "text/html; charset=gb18030", "a\x80", "a€"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.name;
}

TEST(Decode, ALeadByteCutBeforeASectionEndIsOneCutCharacter) {
  // Only a lead byte that starts a character counts; the trail byte of a
  // whole character, and "]" without "]>" after it, pair as ever.
  struct Case {
    const char* name;
    std::string label, raw, want;
  } cases[] = {
      {"gbk", "gbk", "\xD6\xD0\xD6]]>", "中\uFFFD]]>"},
      {"gbk trail byte", "gbk", "\xD6\xD6]]>", "种]]>"},
      {"gbk pair with ]", "gbk", "\xD6]>", "謁>"},
      {"gb18030 after a four-byte character", "gb18030", "\x81\x30\x81\x30\xD6]]>", "\u0080\uFFFD]]>"},
      {"big5", "big5", "\xA4\xA4\xA4]]>", "中\uFFFD]]>"},
      {"shift_jis", "shift_jis", "\x93\xFA\x93]]>", "日\uFFFD]]>"},
      {"shift_jis pair with ]", "shift_jis", "\x93]>", "転>"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, "text/html; charset=" + k.label), k.want) << k.name;
}

TEST(Decode, MoreChineseLabels) {
  struct Case {
    const char* label;
    std::string raw, want;
  } cases[] = {
      {"ms936", "\xD6\xD0\x80", "中€"},
      {"MS950", "\xA4\xA4\x9D\xF8", "中啲"},
      {"iso-ir-58", "\xD6\xD0\xCE\xC4", "中文"},
      {"chinese", "\xD6\xD0\xCE\xC4", "中文"},
      {"csISO58GB231280", "\xD6\xD0\xCE\xC4", "中文"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(watch::decode(k.raw, std::string("text/html; charset=") + k.label), k.want) << k.label;
    EXPECT_EQ(watch::decode(std::string("<meta charset=") + k.label + ">" + k.raw, ""),
              std::string("<meta charset=") + k.label + ">" + k.want)
        << k.label;
  }
}

TEST(Decode, LatinLabelsReadAsWindows1252) {
  // Under every label browsers read as windows-1252, 0x92 is a closing
  // quote and the bytes that code page leaves open stay as they are.
  for (const char* label : {"ISO-8859-1", "iso_8859-1", "latin1", "L1", "iso-ir-100", "cp819", "US-ASCII", "ascii",
                            "windows-1252"}) {
    EXPECT_EQ(watch::decode("It\x92s \x81\xE9", std::string("text/html; charset=") + label), "It\u2019s \u0081\u00e9")
        << label;
    EXPECT_EQ(watch::decode(std::string("<meta charset=") + label + ">\x92", ""),
              std::string("<meta charset=") + label + ">\u2019")
        << label;
  }
}

}  // namespace
}  // namespace tav::testing
