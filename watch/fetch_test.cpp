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
  // Puts a new mock behind both host names. The order matters: the old loopback mapping goes
  // first, then the new server comes up, and only then can the new mapping be built, because it
  // needs the port of that server. A test may call this more than once, as the slow-page test does
  // for its two kinds of reply.
  void serve(MockServer::Handler h) {
    loopback_.reset();  // before a new one, so that it restores the right seam
    // The new mock is constructed before the assignment destroys the old one, so two servers exist
    // for a moment. From here on requests() and connections() are asked of the new mock, so a test
    // must take its counts after the call that installs the server it means.
    server_ = std::make_unique<MockServer>(std::move(h));
    // Both names lead to the same port, so a redirect from a.example to b.example reaches the same
    // mock and can be told apart by its Host line alone. The value of scale_ is read here, once
    // per call: a test that wants shorter limits has to set it before it calls serve().
    loopback_ = std::make_unique<net::testing::ScopedLoopback>(
        std::map<std::string, int>{{"a.example:80", server_->port()}, {"b.example:80", server_->port()}}, scale_);
  }
  // Answers by request path: `routes` maps a path to the raw reply.
  void routes(std::map<std::string, std::string> table) {
    // The table is moved into the handler, which then owns it, so the replies outlive the call to
    // routes() and the argument the test passed in. The handler looks a path up in it at each
    // exchange and changes nothing, so one path can be fetched again with the same reply.
    serve([table = std::move(table)](net::testing::Exchange& ex) {
      // Takes the request line and cuts the target out of it. For "GET /5?k=v HTTP/1.1" the last
      // space is at index 10, so six characters from index 4 give "/5?k=v", and the part before
      // the question mark, "/5", is the key that is looked up.
      std::string line = ex.request().substr(0, ex.request().find("\r\n"));
      std::string target = line.substr(4, line.rfind(' ') - 4);
      // Without a question mark find() gives npos and substr() then keeps the whole target, so
      // plain paths and paths with a query go through the same lookup. The query has no part in
      // choosing the reply.
      auto it = table.find(target.substr(0, target.find('?')));
      // A path that is not in the table gets a 404 with a body of its own, so a wrongly resolved
      // redirect shows up as a wrong status and body in the test instead of leaving the client
      // waiting for an answer.
      ex.send(it == table.end() ? MockServer::response(404, "none") : it->second);
    });
  }
  // Builds a redirect whose Location is sent just as given, relative forms included, since
  // resolving it is the work under test. The body "moved" must not turn up in a result: fetch goes
  // on to the next hop without reading it.
  static std::string moved(const std::string& to, int status = 302) {
    return MockServer::response(status, "moved", {{"Location", to}});
  }

  // The first two names resolve to public addresses and so pass the check made before each hop;
  // inside.example resolves to a private one and is there to be refused. It has no entry in the
  // loopback mapping. Being declared first, the resolver is destroyed last, after the mapping and
  // the server.
  net::testing::ScopedResolver resolver_{std::map<std::string, std::vector<std::string>>{
      {"a.example", {"93.184.215.14"}}, {"b.example", {"93.184.215.15"}}, {"inside.example", {"10.1.2.3"}}}};
  // Factor for the time limits, handed on by serve(). At 1.0 a fetch has its full 25 seconds, and
  // 10 seconds for a single read.
  double scale_ = 1.0;
  std::unique_ptr<MockServer> server_;
  // Declared after the server and therefore destroyed before it, so no mapping is left that points
  // to the port of a mock that is already gone. Moving this member above server_ would turn that
  // order round.
  std::unique_ptr<net::testing::ScopedLoopback> loopback_;
};

// Compares the full text of the request for targets that need encoding and targets that must pass
// as they are. The byte 0x7C of "|" becomes "%7C" from its two halves 7 and 12, while the "%" of
// "%20" counts as a permitted character, so an escape that is already there is not encoded a
// second time.
TEST_F(FetchTest, SendsExactlyTheThreeHeadersAndAnEncodedTarget) {
  serve(MockServer::reply(MockServer::response(200, "<p>hi</p>", {{"Content-Type", "text/html"}})));
  struct Case {
    // The address as a caller would pass it, next to the target that must go out on the wire. The
    // two differ in more than encoding: a fragment is left out, because the target is put together
    // from path and query alone, and an empty path is sent as "/".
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
    // A fetch without redirects still records its one request, so the last entry of the chain is
    // the reply that the body came from. The comparison is made on the dumped text and therefore
    // covers the order of the keys too.
    EXPECT_EQ(db::dump(r.chain), db::dump(Json::array({{{"url", k.url}, {"status", 200}}})));
    // The head is compared as one string, so the order of the headers, their spelling and the
    // absence of any further one are all checked. Host comes from the connection; the other three
    // come from fetch_within. A change to the User-Agent or Accept text there has to be repeated
    // here.
    EXPECT_EQ(server_->requests().back(),
              std::string("GET ") + k.target +
                  " HTTP/1.1\r\nHost: a.example\r\nUser-Agent: ZELKOR-TAV-Monitor/" + VERSION() +
                  "\r\nAccept-Encoding: identity\r\nAccept: text/html,application/atom+xml,application/rss+xml,"
                  "application/xml,text/plain,*/*;q=0.2\r\n\r\n");
  }
}

// Six requests are the limit, so five redirects can be followed. The walk from /1 to /6 uses
// exactly six requests and succeeds; the one from /7 to /12 also makes six, but the sixth reply is
// again a redirect and the loop runs out. The target that /12 names is therefore not requested.
TEST_F(FetchTest, FollowsFiveRedirectsAndRefusesTheSixth) {
  // The first five entries use a different status each and different forms of Location.
  // "//a.example/x/../4" takes the scheme of the current address and has its dot segments removed,
  // giving "/4"; "5?k=v" is merged with the directory of "/4" and gives "/5?k=v". The key for that
  // hop is "/5", as the query is cut off before the lookup.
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
  // Starts on a.example, goes to b.example at the third request and returns at the fourth, so a
  // change of host is covered in both directions within a single chain.
  watch::FetchResult r = watch::fetch("http://a.example/1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.raw, "done");
  // The fragment of the last Location stays in the final address and in the chain, because
  // resolve_reference copies it from the reference. It does not reach the server: the mock finds
  // the plain key "/6".
  EXPECT_EQ(r.final, "http://a.example/6#frag");
  // Each entry pairs the address that was requested with the status it answered, the redirects
  // included, so a 302 stands beside the address that redirected and not beside the one it led to.
  // The last entry is the 200 whose body was returned.
  EXPECT_EQ(db::dump(r.chain),
            R"([{"url":"http://a.example/1","status":302},{"url":"http://a.example/2","status":301},)"
            R"({"url":"http://b.example/3","status":307},{"url":"http://a.example/4","status":308},)"
            R"({"url":"http://a.example/5?k=v","status":303},{"url":"http://a.example/6#frag","status":200}])");
  // Index 2 is the third request, the one for /3. Both hosts share one mock, so the Host line is
  // the evidence that the connection was made for the new name and not for the old one.
  EXPECT_NE(server_->requests()[2].find("Host: b.example\r\n"), std::string::npos);

  // The error is thrown after the loop, once six requests have been spent. Reading the body of the
  // last redirect instead would give a result that looks like a page, which is what this line
  // rules out.
  EXPECT_EQ(error_of<ValueError>([] { watch::fetch("http://a.example/7"); }), "跳转次数超过上限");
  // A redirect status with an empty Location, or with none, has nowhere to lead. The reply is then
  // taken as the page itself: its body is read and its 302 is returned as the status, without an
  // error.
  for (const char* path : {"/empty", "/bare"}) {
    watch::FetchResult stay = watch::fetch(std::string("http://a.example") + path);
    EXPECT_EQ(stay.status, 302);
    EXPECT_EQ(stay.raw, "stay");
  }
  // An error status is a normal result of fetch: the body is read and the number handed over, and
  // judging it is left to the caller. Only the redirect statuses with a usable Location get a
  // treatment of their own.
  watch::FetchResult gone = watch::fetch("http://a.example/gone");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.raw, "missing");
  // The body comes back as it was sent although the reply declares gzip. Undoing the coding is a
  // separate step, undo_coding, so fetch has no objection to these four bytes, which are no
  // complete stream. The explicit length is needed because the data holds a zero byte, where a
  // plain literal would end.
  EXPECT_EQ(watch::fetch("http://a.example/gz").raw, std::string("\x1f\x8b\x08\0", 4));
}

// Every hop goes through the address check before a connection is opened, the targets of redirects
// as much as the first address. The three routes are refused for a literal loopback address, for a
// name that resolves to a private one and for a scheme other than HTTP or HTTPS; the last has its
// own message.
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
    // Taken inside the loop, since the count grows with each case: the first hop does connect to
    // the mock, and the comparison afterwards allows for exactly that one connection.
    int before = server_->connections();
    // The exception type matters as well as the text. fetch translates only network errors that
    // come from the deadline, so the refusal reaches the caller as the type that the address check
    // threw.
    EXPECT_EQ(error_of<tirsa::InvalidProductURL>([&] { watch::fetch(std::string("http://a.example") + k.path); }),
              k.error);
    EXPECT_EQ(server_->connections(), before + 1);  // the first hop only
  }
  // The same refusal on the first hop, with no redirect before it, shows that the check does not
  // depend on how an address was reached.
  EXPECT_EQ(error_of<tirsa::InvalidProductURL>([] { watch::fetch("http://inside.example/"); }),
            "监控地址须指向公开网页");
}

// Tests the body limit from both sides. At exactly 2,000,000 bytes the read loop runs once more,
// gets an empty piece and stops; one byte more is over the limit and throws. The comparison is
// "greater than" in both places, so changing one of them alone would move the edge.
TEST_F(FetchTest, BodyCapAndChunkedBodies) {
  // Two chunks of 5 and 6 bytes and the closing chunk of size 0. The space belongs to the second
  // chunk, " world", so the joined text is 11 bytes long. Sizes and line ends must be gone from
  // the body that fetch returns, as the cap counts the bytes it receives from the response.
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  routes({{"/exact", MockServer::response(200, std::string(2'000'000, 'x'))},
          {"/over", MockServer::response(200, std::string(2'000'001, 'x'))},
          {"/chunked", chunked}});
  // The size alone is compared, which keeps a failure from printing two million characters.
  EXPECT_EQ(watch::fetch("http://a.example/exact").raw.size(), 2'000'000u);
  EXPECT_EQ(error_of<ValueError>([] { watch::fetch("http://a.example/over"); }), "页面超过 2 MB");
  EXPECT_EQ(watch::fetch("http://a.example/chunked").raw, "hello world");
}

// Shows that the overall limit holds even when no single read is slow. The peer sends a byte every
// 100 ms, well within the 0.4 s for one read, so that limit does not come into play; what ends the
// fetch is the deadline of 25 s times 0.04, which is 1 s.
TEST_F(FetchTest, SlowPagesEndAtTheOverallDeadline) {
  // Must stand before serve(), which passes the value on when it builds the loopback mapping. Set
  // later, it would leave the limits at their full length, and the upper bound on the time below
  // would fail.
  scale_ = 0.04;  // a 1 s deadline, 0.4 s per read
  // A head or a body trickled faster than each read's time-out: the
  // deadline ends the fetch, also in the middle of a read.
  for (std::string first : {"HTTP/1.1 200 OK\r\nX-Slow: ", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}) {
    // The two openings stop in different places. With the first the head never ends, so the time
    // runs out while the response is still being read as a head; with the second the head is
    // complete and the body falls far short of its 100000 bytes. Both have to end with the same
    // message.
    SCOPED_TRACE(first);
    serve([first](net::testing::Exchange& ex) {
      ex.send(first);
      // Left alone, the loop would go on for 100 times 100 ms, about 10 s. It also ends as soon as
      // a send reports failure, which lets the handler finish soon after the client has hung up
      // instead of trickling into a closed connection.
      for (int i = 0; i < 100 && ex.send("x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    auto t0 = std::chrono::steady_clock::now();
    // The message is the one for a timeout, whichever way the deadline was noticed: by the check
    // between two reads, or as a network error of the Deadline kind from within a read, which
    // fetch turns into the same ValueError.
    EXPECT_EQ(error_of<ValueError>([] { watch::fetch("http://a.example/slow"); }), "读取超时");
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The lower bound shows that the 0.4 s read limit did not end the fetch, the upper one that it
    // did not wait for the trickle of about 10 s to finish. The room between 1 s and 2 s is for a
    // loaded machine; a tighter bound would make the test depend on scheduling.
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 2.0);
  }
}

// One TLS mock answers for two names, but its certificate is issued for s.example alone. The first
// fetch succeeds, and the second reaches the same port under the other name and must fail on the
// name check. Both names resolve to public addresses, so neither is refused before the handshake.
TEST(FetchTls, HttpsPagesVerifyTheirHost) {
  TempDir dir;
  net::testing::TestCa ca(dir.path());
  // Makes the client accept the authority made for this test. The setting lives in shared hooks
  // and not in a scoped object, which is why it is cleared by hand at the end of the test.
  net::testing::hooks().ca_file = ca.ca_file();
  MockServer tls(MockServer::reply(MockServer::response(200, "secure")), "127.0.0.1", 0,
                 ca.server_context({"s.example"}));
  net::testing::ScopedResolver resolver(std::map<std::string, std::vector<std::string>>{
      {"s.example", {"93.184.215.16"}}, {"t.example", {"93.184.215.17"}}});
  // Both names lead to port 443 of the same server. If t.example had no entry, the second fetch
  // could fail for want of a connection and would say nothing about certificates.
  net::testing::ScopedLoopback loop({{"s.example:443", tls.port()}, {"t.example:443", tls.port()}});
  EXPECT_EQ(watch::fetch("https://s.example/").raw, "secure");
  EXPECT_NE(tls.requests().back().find("Host: s.example\r\n"), std::string::npos);
  // The error arrives as a NetworkError because fetch rethrows every kind but Deadline unchanged.
  // A ValueError here would mean that the failure had been mistaken for a timeout.
  EXPECT_THROW(watch::fetch("https://t.example/"), net::NetworkError);  // the certificate names another host
  // Undoes the assignment made above. The file belongs to the temporary directory of this test,
  // and a later test in the same process must not be left with a path into it.
  net::testing::hooks().ca_file.clear();
}

// Runs the well-known reference examples against one base. "g" replaces the last segment of
// "/b/c/d;p"; "?y" keeps the path and changes the query; "#s" keeps both; the empty reference
// gives the base back. A reference with a scheme of its own ignores the base.
TEST(ResolveReference, RfcExamples) {
  // The ";p" belongs to the last path segment and the "q" is a query, so the base shows that a
  // parameter goes away with its segment and that a query is kept only when the reference has
  // neither a path nor a query of its own.
  const char* base = "http://a/b/c/d;p?q";
  struct Case {
    // The reference and the address it must give. Climbing too far is among the pairs:
    // "../../../g" merges to "/b/c/../../../g", the first two steps remove "/c" and "/b", the
    // third finds nothing left to remove, and the result is "/g" and not an error.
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
  // Builds 60000 bytes of "../" to show that the work grows in step with the length. The function
  // walks the input by index; a version that cut the front off a string at each step would copy
  // the rest 20000 times.
  std::string climb;
  for (int i = 0; i < 20000; ++i) climb += "../";
  // All steps beyond the second have nothing left to remove, so the result is the same as for
  // three of them. The value checks correctness; the cost would show as a test that takes
  // noticeably long.
  EXPECT_EQ(watch::resolve_reference(base, climb + "g"), "http://a/g");
}

// Covers the outcomes of undo_coding: whole, damaged and cut short. The gzip sample has 10 bytes
// of header, 4 of deflate data and 8 of trailer, and the cuts below are measured against that. Cut
// at 14, the data is complete and only the trailer is gone, so the text still reads; cut at 12,
// the last block has no end.
TEST(UndoCoding, GzipAndDeflateAsBrowsersReadThem) {
  // "hi" in gzip and in zlib, written by an outside compressor.
  const std::string gz("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03\xCB\xC8\x04\x00\xAC\x2A\x93\xD8\x02\x00\x00\x00", 22);
  // Two bytes of header, the same four bytes of deflate data as in the gzip sample and a four-byte
  // Adler-32. So substr(2, 4) is the bare data, substr(2, 2) is bare data cut in its block, and
  // substr(0, 4) is a zlib stream cut in the same place.
  const std::string zl("\x78\x9C\xCB\xC8\x04\x00\x01\x3B\x00\xD2", 10);
  // The cases include the tolerant readings. "identity" is dropped from the list of codings, names
  // compare without regard to case, and two gzip members in a row are read as one text. Bare data
  // under "deflate" first fails as a zlib stream, since its first byte does not name the deflate
  // method, and is then read again without a header.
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
  // An unsupported coding is refused by name, before the body is looked at: the same bytes would
  // have been readable as gzip. The message carries the name of that one coding.
  EXPECT_EQ(error_of<ValueError>([&] { watch::undo_coding(gz, "br"); }), "不支持的内容编码 br");
  // Four codings exceed the limit of three and are refused before anything is inflated. Here the
  // message quotes the header value as a whole, where the case above names a single coding, so the
  // two texts come from different checks.
  EXPECT_EQ(error_of<ValueError>([&] { watch::undo_coding(gz, "gzip,gzip,gzip,gzip"); }),
            "不支持的内容编码 gzip,gzip,gzip,gzip");
  // After a correct gzip header the first data byte 0xFF sets the last-block bit and then the
  // block type 3, which deflate reserves. The stream is therefore damaged and not merely cut, and
  // it gets the message for unreadable pages. Gzip has no second attempt of the kind that
  // "deflate" gets.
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
  // An empty body returns as whole before any decompressor is set up. Handed to zlib, it would
  // have no last block and count as cut short, so a reply with no content would be turned into an
  // error.
  EXPECT_EQ(watch::undo_coding("", "gzip"), "");
}

// Walks through the order in which decode looks for an encoding: the header, then a meta tag
// within the window, then an XML declaration, and after those the reading without a label. Each
// source is consulted only while the ones before it have given no usable label, which the rows
// where two sources disagree make visible.
TEST(Decode, DeclaredCharsetThenTheTwoFallbacks) {
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文
  // 4100 spaces push the meta tag past the 4096 bytes that are searched for one. The byte 0xE9
  // after it must then read as é, as on an unlabelled page; under the windows-1251 label it would
  // have been a Cyrillic letter.
  std::string far(4100, ' ');
  // In the row where the header says utf-8 and the document says gbk, the document's label is not
  // even looked for. In the rows with "x-nothing" and "utf-7" the label is in no table and counts
  // as absent, so UTF-8 text and plain ASCII come through unchanged.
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
      // Neither UTF-8 nor GB 18030 reads these; the browser's detector
      // takes them for windows-1251, as Chromium shows them.
      {"undecodable but by the detector", "", "a\xFF\xFF" "b", "aяяb"},
      {"big5", "text/html; charset=big5", "\xA4\xA4", "中"},
      {"shift_jis", "text/html; charset=Shift_JIS", "\x93\xFA", "日"},
      {"empty", "text/html", "", ""},
      // An XML declaration names the encoding when nothing else does.
      {"xml declaration only", "application/xhtml+xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><p>\x93\xFA",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><p>日"},
      {"a charset wins over the xml declaration", "text/html; charset=gbk",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + gbk, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>中文"},
      // UTF-8 under a server's Latin-1 default, or under any other label of
      // one byte a character; its twins stay windows-1252.
      {"utf-8 under latin-1", "text/html;charset=ISO-8859-1", "\xE4\xB8\xAD\xE6\x96\x87 caf\xC3\xA9", "中文 café"},
      {"windows-1252 under latin-1", "text/html;charset=ISO-8859-1", "caf\xE9 \x93x\x94", "café “x”"},
      {"ascii under latin-1", "text/html;charset=ISO-8859-1", "plain", "plain"},
      {"utf-8 under windows-1251", "text/html; charset=windows-1251", "\xD0\xB4", "д"},
      {"windows-1251 under windows-1251", "text/html; charset=windows-1251", "\xE4\xE0", "да"},
  };
  // Passes only the bytes and the content type. The output pointers are left at their defaults, so
  // this also covers the callers that want the text and ask for neither guess nor replacement
  // count.
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.name;
}

// Fixtures written with an encoder other than the one decode reads with
// (the published Big5-HKSCS and GBK mappings), as literal bytes.
const std::string HK_TITLE =  // 香港新聞 佢哋嘅嘢
    "\xAD\xBB\xB4\xE4\xB7\x73\xBB\x44 \xCA\x5C\x92\x5D\x9D\xEF\x9D\xCF";
const std::string HK_BODY =  // 啲㗎咗冇 and 龦 (U+9FA6), a character Unicode took in after the table was made
    "\x9D\xF8\x9D\xEE\x9D\xF7\xC9\x4E\x8C\x43";
// Seven whole two-byte characters. It has to stay whole: the tests append a lone lead byte
// themselves and count one replacement for it, and an odd number of bytes here would shift all
// pairs after it.
const std::string GBK_TITLE = "\xBD\xD8\xB6\xCF\xBD\xE1\xCE\xB2\xB5\xC4\xCD\xF8\xD2\xB3";  // 截断结尾的网页
const std::string GBK_TEXT = "\xD5\xFD\xCE\xC4\xC4\xDA\xC8\xDD";  // 正文内容
// In Big5 the second byte of a pair may lie in the ASCII range: the first character here is 0xBA
// 0x49, and 0x49 alone is "I". Treating each byte below 0x80 as a character of its own would break
// this title.
const std::string BIG5_TITLE = "\xBA\x49\xC2\x5F\xB5\xB2\xA7\xC0\xAA\xBA\xBA\xF4\xAD\xB6";  // 截斷結尾的網頁
const std::string BIG5_TEXT = "\xB7\x73\xBB\x44\xA4\xBA\xAE\x65";  // 新聞內容

// Runs seven spellings of the label over characters from the Hong Kong extension, once from the
// header and once from an unquoted meta tag. All of them must lead to the same table, so plain
// "big5" reads the extension characters no differently from "Big5-HKSCS".
TEST(Decode, BigFiveLabelsReadHongKongCharacters) {
  for (const char* label : {"big5", "BIG5", "csBig5", "Big5-HKSCS", "cn-big5", "x-x-big5", "cp950"}) {
    SCOPED_TRACE(label);
    // The pairs stand between ASCII tags, so a pair that was read at the wrong offset would
    // swallow a "<" or leave one behind and show up in the comparison.
    const std::string page = "<title>" + HK_TITLE + "</title><p>" + HK_BODY + "</p>";
    const std::string want = "<title>香港新聞 佢哋嘅嘢</title><p>啲㗎咗冇\u9FA6</p>";
    // The header label is taken in the case it was written in, so "BIG5" and "csBig5" also test
    // that the lookup ignores case. The meta reading below lower-cases the label before it looks
    // it up, yet the tag itself comes back in the text exactly as it was sent.
    EXPECT_EQ(watch::decode(page, std::string("text/html; charset=") + label), want);
    EXPECT_EQ(watch::decode(std::string("<meta charset=") + label + ">" + page, ""),
              std::string("<meta charset=") + label + ">" + want);
  }
  // Plain Big5 reads as before.
  EXPECT_EQ(watch::decode(BIG5_TITLE + "\xA1\x41\xA1\x75" + BIG5_TEXT + "\xA1\x76", "text/html; charset=big5"),
            "截斷結尾的網頁，「新聞內容」");
}

// A character cut in half costs one U+FFFD and nothing after it. In "\xD6</title>" the byte after
// the lead is "<", 0x3C, which is below the trail bytes of GBK, so the lead is replaced alone and
// the tag survives. In the UTF-8 row two bytes of a three-byte character are missing their third
// and still give a single mark.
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
      // Without a label the browser's detector decides: for so few words
      // windows-1256 (as Chromium shows them); with a sentence more, GBK.
      {"GBK cut at the end, no declaration", "", "<title>" + GBK_TITLE + "</title>" + GBK_TEXT + "\xD6",
       "<title>½ط¶د½لخ²µؤحّز³</title>ص\u200Eخؤؤعبفض"},
      {"a longer one", "",
       "<title>" + GBK_TITLE + "</title><p>\xB1\xBE\xD5\xBE\xBD\xF1\xC8\xD5\xB8\xFC\xD0\xC2\xC1\xCB\xC8\xAB"
       "\xB2\xBF\xC0\xB8\xC4\xBF\xB5\xC4\xD5\xFD\xCE\xC4\xC4\xDA\xC8\xDD\xA3\xAC\xBB\xB6\xD3\xAD\xB7\xC3"
       "\xCE\xCA\xA1\xA3</p><p>" + GBK_TEXT + "\xD6",
       "<title>截断结尾的网页</title><p>本站今日更新了全部栏目的正文内容，欢迎访问。</p><p>正文内容\uFFFD"},
      {"GBK cut under a stale utf-8 label", "text/html; charset=utf-8", GBK_TEXT + "\xD6", "正文内容\uFFFD"},
      {"UTF-8 cut at the end, no declaration", "", "\xEF\xBB\xBF<p>\xE6\xAD\xA3</p><p>\xE6\x96\x87\xE5\x86",
       "<p>正</p><p>文\uFFFD"},
  };
  // The rows without a label depend on how much text there is: the same cut title and text read as
  // windows-1256 when short and as GBK once a longer paragraph is added. Shortening the sample
  // text in such a row can therefore change its result altogether.
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.name;
}

// Every label of the web's encodings, as the standard lists them, with
// bytes Python's codecs wrote in the encoding each names
// (tests/data/readable/labels.json, made by make_cases.py): a page under
// the label, in any letter case, and a feed whose XML declaration names
// it read the text; the labels the web reads as no text are refused with
// their own name, by pages and feeds alike.
TEST(Decode, EveryLabelOfTheWebReadsTheEncodingItNames) {
  // Opened in binary mode, so that no platform translates line ends on the way. The path is built
  // from the source directory, which makes the test independent of the directory it is started
  // from.
  std::ifstream in(testing::source_dir() / "tests/data/readable/labels.json", std::ios::binary);
  const Json labels = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  // Guards the loop below. A file that parsed to a short or empty list would give few rounds or
  // none, and the test would pass without having checked the labels; the ASSERT form ends the test
  // here instead.
  ASSERT_GT(labels.size(), 200u);
  // Turns the hex text of the data file into bytes, two digits at a time: "d6d0" becomes the two
  // bytes 0xD6 0xD0. The condition i + 1 < size keeps a single digit left at the end from being
  // read as a pair, and an empty string gives an empty result.
  auto unhex = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  for (const Json& k : labels) {
    const std::string label = k["label"].get<std::string>(), raw = unhex(k["bytes"].get<std::string>());
    SCOPED_TRACE(label);
    // The same bytes as a small XML document whose declaration names the label. It is used by both
    // branches: for a refused label it must fail to parse, for a readable one it must give the
    // text.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"" + label + "\"?><r>" + raw + "</r>";
    // A null text marks a label that is recognised but read as no text. Such a label is not
    // "known" to the charset table, and still it is not treated as an unknown one: decode refuses
    // it, where an unknown label would simply be passed over.
    if (k["text"].is_null()) {
      EXPECT_FALSE(charset::known(label));
      // Caught by hand and not with EXPECT_THROW, because the message is compared too. ADD_FAILURE
      // records that nothing was thrown and lets the loop go on to the next label.
      try {
        watch::decode(raw, "text/html; charset=" + label);
        ADD_FAILURE() << "read";
      } catch (const ValueError& e) {
        // The label must appear in the error as the header wrote it, between the quotation marks
        // that unknown_charset puts round it. That function shows the first 40 characters at most,
        // so a longer label in the data would need a shortened expectation.
        EXPECT_EQ(e.what(), std::string(watch::UNKNOWN_CHARSET) + "“" + label + "”");
      }
      try {
        quenby::parse(xml, "", true);
        ADD_FAILURE() << "read as XML";
      } catch (const quenby::XMLSyntaxError& e) {
        // Only the beginning of the parser's message is compared: what has to hold is that it
        // names the encoding, and whatever follows the name is left open. The whole message is
        // printed when the comparison fails.
        EXPECT_TRUE(std::string(e.what()).starts_with("unknown encoding \"" + label + "\"")) << e.what();
      }
      // Has to skip the rest of the round, since the code below takes the text as a string and
      // this entry has none.
      continue;
    }
    const std::string text = k["text"].get<std::string>();
    EXPECT_TRUE(charset::known(label));
    // The label comes from the header here and so keeps its full meaning. The UTF-16 labels and
    // x-user-defined pass this check with their own encodings, although inside a document they are
    // read as something else, which is why they are treated apart below.
    EXPECT_EQ(watch::decode(raw, "text/html; charset=" + label), text);
    std::string upper = label;
    // The cast to unsigned char is what toupper needs: a negative char value is outside the range
    // it accepts. Digits and punctuation in a label come back unchanged.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(watch::decode(raw, "text/html; charset=" + upper), text);
    // A declaration written in ASCII cannot name UTF-16: its bytes would be.
    if (text.starts_with("中文 Ü")) continue;
    // In the document x-user-defined means windows-1252.
    const std::string in_document =
        charset::name_of(label) == "x-user-defined" ? *charset::to_utf8("windows-1252", raw) : text;
    // The meta tag is ASCII and stands in front of bytes in the label's encoding. The expected
    // text is the tag followed by the decoded sample, so this also shows that the bytes of the tag
    // are read the same way under the encodings tried here.
    EXPECT_EQ(watch::decode("<meta charset=\"" + label + "\">" + raw, ""), "<meta charset=\"" + label + "\">" + in_document);
    // An XML declaration names only labels of XML's own shape (no "866",
    // no ":1987").
    static const std::regex xml_name("[A-Za-z][A-Za-z0-9._-]*");
    // Labels of another shape, such as one that begins with a digit, are left out because an XML
    // declaration cannot carry them. They have been checked by then in the header and in a meta
    // tag.
    if (!std::regex_match(label, xml_name)) continue;
    // A parser error is turned into a failure of this one label. Uncaught, it would end the test
    // and hide the results of the labels that come after it.
    try {
      const auto root = quenby::parse(xml, "", true);
      EXPECT_EQ(root->itertext(), text);
      // A correct text could still hide replaced bytes if the sample itself held U+FFFD, so the
      // parser's own count is checked as well.
      EXPECT_EQ(root->replaced, 0u);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// A label no table holds names nothing: the page reads exactly as an
// unlabelled one (the check names the label only when it refuses that
// reading, CheckTest). A label the web reads as no text is refused whatever
// the bytes.
TEST(Decode, UnknownLabelsCountAsNoLabel) {
  // Short sample whose four bytes are two GBK characters. The longer notice below serves where the
  // encoding has to be found without a usable label, as a whole sentence gives the detector more
  // to go by.
  const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文
  // 新品发布会在北京举行，欢迎参加。 in GBK (Python's codecs)
  const std::string notice = "\xD0\xC2\xC6\xB7\xB7\xA2\xB2\xBC\xBB\xE1\xD4\xDA\xB1\xB1\xBE\xA9\xBE\xD9\xD0\xD0\xA3"
                             "\xAC\xBB\xB6\xD3\xAD\xB2\xCE\xBC\xD3\xA1\xA3";
  const std::string notice_text = "新品发布会在北京举行，欢迎参加。";
  // The second row is plain ASCII and would read without trouble in many encodings. It is refused
  // all the same, because decode looks at the label and not at the bytes, provided that the body
  // is not empty and carries no byte-order mark.
  struct Case {
    std::string ctype, raw, error;
  } refused[] = {
      // The web reads these as no text, whatever their bytes.
      {"text/html; charset=ISO-2022-KR", "\x1B$)C\x0E\x3E\x48\x0F", "网页声明了无法识别的编码“ISO-2022-KR”"},
      {"text/html; charset=hz-gb-2312", "~{VP~}", "网页声明了无法识别的编码“hz-gb-2312”"},
  };
  for (const auto& k : refused) {
    // The error is caught so that its full text can be compared, including the label in the upper
    // or lower case in which the header gave it.
    try {
      watch::decode(k.raw, k.ctype);
      ADD_FAILURE() << k.error;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), k.error);
    }
  }
  // The label variants Chinese sites write, in the header and in a meta.
  for (const char* label : {"gbk2312", "GB18030-2000", "zh_CN.GBK", "x-gb2312", "gb2312-1980", "zh-cn", "x-chinese-simp"}) {
    SCOPED_TRACE(label);
    std::string guess;
    // These spellings are in no table, so the page is read as an unlabelled one and the detector
    // finds GBK. That the reading was a guess is what tells it from one by label: a label that was
    // understood would leave the guess empty.
    EXPECT_EQ(watch::decode(notice, std::string("text/html; charset=") + label, nullptr, &guess), notice_text);
    EXPECT_EQ(guess, "GB18030");
    const std::string meta = std::string("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=") + label + "\">";
    EXPECT_EQ(watch::decode(meta + notice, "text/html", nullptr, &guess), meta + notice_text);
    EXPECT_EQ(guess, "GB18030");
  }
  // Readings that succeed beside the refusals above. A byte-order mark decides over the label:
  // after 0xFF 0xFE the units 2D 4E and 87 65 are U+4E2D and U+6587. An empty body under
  // ISO-2022-KR gives empty text, since there is nothing that could be misread.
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
      // An unknown header label gives way to the meta's.
      {"text/html; charset=foo-bar", "<meta charset=gbk>" + gbk, "<meta charset=gbk>中文"},
  };
  // In the last row the header's "foo-bar" is noted as unknown and leaves the place for a label
  // free, so the meta tag is still searched and its gbk decides. A known label in the header would
  // have ended the search.
  for (const auto& k : read) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.ctype;
  // Bytes that no encoding reads strictly read under an unknown label as
  // under none, guess and replacements alike.
  for (const std::string raw : {"\x80\x81\x82", "\x81\x8D\x8F\x90\x9D", "a\xFF\x81\xFF\x81 b"}) {
    // Two sets of output variables, one for each call. Both calls stand in one comparison, whose
    // arguments may be evaluated in either order, so a shared variable would leave open whose
    // value was compared.
    std::string guess, bare_guess;
    std::size_t replaced = 0, bare_replaced = 0;
    // No expected text is written down: what is checked is that the two readings agree, whatever
    // the detector makes of these bytes. A change in the detector therefore leaves this test
    // standing as long as both paths follow it.
    EXPECT_EQ(watch::decode(raw, "text/html; charset=foo-bar", &replaced, &guess), watch::decode(raw, "", &bare_replaced, &bare_guess));
    EXPECT_EQ(guess, bare_guess);
    EXPECT_EQ(replaced, bare_replaced);
  }
}

// Pages with no label anywhere, written with Python's codecs as sites
// write them: each reads as written, and says its reading was a guess in
// the encoding named. Unlabelled UTF-8 is no guess.
TEST(Decode, UnlabelledPagesReadAsTheDetectorTellsAndSaySo) {
  // When editing the samples, keep the splits inside the literals. In "\x80" "129" the break is
  // needed because a hex escape in C++ takes in all hex digits that follow, and "\x80129" would be
  // one escape too large for a char. Letters from a to f count as such digits too, as in "\xDC"
  // "ber".
  struct Case {
    const char* name;
    // The name that decode hands out for the encoding it settled on by itself. It is the canonical
    // name, so pages written with GBK or code page 936 are reported as GB18030, and it need not be
    // the encoding the page was written in, as the Finnish and the Tibetan rows show.
    const char* guess;
    std::string raw, want;
  } cases[] = {
      {"code page 936 price list with euro signs", "GB18030",
       "<html><head><title>\xBC\xDB\xC4\xBF\xB1\xED</title></head><body><p>Bag A: \x80" "129 (\xB0\xFC\xD3"
       "\xCA)</p><p>Bag B: \x80" "139 (\xB0\xFC\xD3\xCA)</p><p>Bag C: \x80" "159 (\xB0\xFC\xD3\xCA)</p><p"
       ">\xD2\xD4\xC9\xCF\xBC\xDB\xB8\xF1\xBE\xF9\xBA\xAC\xCB\xB0\xA3\xAC\xBB\xB6\xD3\xAD\xC5\xFA\xB7\xA2"
       "\xD7\xC9\xD1\xAF\xA1\xA3</p></body></html>",
       "<html><head><title>价目表</title></head><body><p>Bag A: €129 (包邮)</p><p>Bag B: €139 (包邮)</p><p>Bag C: €159 (包邮)</p><p>以上价格均含税，欢迎批发咨询。</p></body></html>"},
      {"GB 18030 reviews with emoji", "GB18030",
       "<html><head><title>\xD3\xC3\xBB\xA7\xC6\xC0\xBC\xDB</title></head><body><p>\xBA\xC3\xC6\xC0\x94" "9"
       "\xD1" "1 \xD6\xCA\xC1\xBF\xBA\xDC\xBA\xC3\xA3\xAC\xCE\xEF\xC1\xF7\xBA\xDC\xBF\xEC\xA3\xA1</p><p>\xB7"
       "\xC7\xB3\xA3\xC2\xFA\xD2\xE2\x94" "9\xFC" "6\xA3\xAC\xBB\xE1\xBB\xD8\xB9\xBA\xB5\xC4\xA1\xA3</p><"
       "p>\xB0\xFC\xD7\xB0\xBE\xAB\xC3\xC0\x94" "9\xBC" "7\xA3\xAC\xCB\xCD\xC8\xCB\xBA\xDC\xBA\xCF\xCA\xCA"
       "\xA1\xA3</p></body></html>",
       "<html><head><title>用户评价</title></head><body><p>好评👍 质量很好，物流很快！</p><p>非常满意😀，会回购的。</p><p>包装精美🎁，送人很合适。</p></body></html>"},
      {"GB 18030 company footer with © ® ™", "GB18030",
       "<html><head><title>\xB9\xD8\xD3\xDA\xCE\xD2\xC3\xC7</title></head><body><p>\xCE\xD2\xC3\xC7\xD7\xA8"
       "\xD7\xA2\xD3\xDA\xD6\xC7\xC4\xDC\xBC\xD2\xBE\xD3\xB2\xFA\xC6\xB7\xB5\xC4\xD1\xD0\xB7\xA2\xD3\xEB\xC9"
       "\xFA\xB2\xFA\xA1\xA3</p><p>ACME\x81" "0\x85" "3 \xD6\xC7\xC4\xDC\xD2\xF4\xCF\xE4\x81" "6\xBE" "4 "
       "\xC8\xAB\xB9\xFA\xC1\xAA\xB1\xA3</p><p>Copyright \x81" "0\x84" "8 2024 ACME \xBF\xC6\xBC\xBC\xD3\xD0"
       "\xCF\xDE\xB9\xAB\xCB\xBE \xB0\xE6\xC8\xA8\xCB\xF9\xD3\xD0</p></body></html>",
       "<html><head><title>关于我们</title></head><body><p>我们专注于智能家居产品的研发与生产。</p><p>ACME® 智能音箱™ 全国联保</p><p>Copyright © 2024 ACME 科技有限公司 版权所有</p></body></html>"},
      {"GB 18030 Tibetan and Chinese notice", "windows-1252",
       "<html><head><title>\xCD\xA8\xD6\xAA</title></head><body><p>\x81" "2\xF1" "0\x81" "2\xEE" "8\x81" "2"
       "\xFA" "2\x81" "2\xE9" "5\x81" "2\xF2" "4\x81" "2\xF3" "8\x81" "2\xF2" "6\x81" "2\xE9" "5\x81" "2\xF1"
       "0\x81" "2\xF0" "5\x81" "2\xF4" "6\x81" "2\xE9" "5\x81" "2\xF2" "3\x81" "2\xF4" "6\x81" "2\xEF" "0"
       "\x81" "2\xF2" "6\x81" "2\xE9" "7 \xD4\xFA\xCE\xF7\xB5\xC2\xC0\xD5\xA3\xA1</p><p>\xB1\xBE\xB5\xEA\xB4"
       "\xBA\xBD\xDA\xC6\xDA\xBC\xE4\xD5\xFD\xB3\xA3\xD3\xAA\xD2\xB5\xA3\xAC\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9"
       "\xA1\xA3</p><p>\x81" "2\xF1" "0\x81" "2\xF4" "8\x81" "2\xF0" "5\x81" "2\xE9" "5\x81" "2\xF2" "1\x81"
       "2\xF3" "8\x81" "2\xEF" "0 \xB2\xD8\xCE\xC4\xCD\xA8\xD6\xAA</p></body></html>",
       // Its four-byte forms hold ASCII digits: Chromium's detector names
       // windows-1252 for it, and the browser shows that garble.
       "<html><head><title>Í¨Öª</title></head><body><p>\u00812ñ0\u00812î8\u00812ú2\u00812é5\u00812ò4\u00812ó8\u00812ò6"
       "\u00812é5\u00812ñ0\u00812ð5\u00812ô6\u00812é5\u00812ò3\u00812ô6\u00812ï0\u00812ò6\u00812é7 ÔúÎ÷µÂÀÕ£¡</p><p>±¾µê´º½ÚÆÚ"
       "¼äÕý³£ÓªÒµ£¬»¶Ó\u00AD¹âÁÙ¡£</p><p>\u00812ñ0\u00812ô8\u00812ð5\u00812é5\u00812ò1\u00812ó8\u00812ï0 ²ØÎÄÍ¨Öª</p>"
       "</body></html>"},
      {"GBK forum page", "GB18030",
       "<html><head><title>\xC2\xDB\xCC\xB3\xCA\xD7\xD2\xB3 - \xCA\xFD\xC2\xEB\xCC\xD6\xC2\xDB\xC7\xF8</t"
       "itle></head><body><p>\xC2\xA5\xD6\xF7\xA3\xBA\xD5\xE2\xBF\xEE\xCA\xD6\xBB\xFA\xB5\xC4\xD0\xF8\xBA"
       "\xBD\xD4\xF5\xC3\xB4\xD1\xF9\xA3\xBF\xD3\xD0\xC3\xBB\xD3\xD0\xD3\xC3\xB9\xFD\xB5\xC4\xC5\xF3\xD3\xD1"
       "\xCB\xB5\xD2\xBB\xCF\xC2\xA1\xA3</p><p>\xBB\xD8\xB8\xB4\xA3\xBA\xCE\xD2\xD3\xC3\xC1\xCB\xB0\xEB\xC4"
       "\xEA\xA3\xAC\xD2\xBB\xCC\xEC\xD2\xBB\xB3\xE4\xC3\xBB\xCE\xCA\xCC\xE2\xA3\xAC\xC5\xC4\xD5\xD5\xD2\xB2"
       "\xB2\xBB\xB4\xED\xA1\xA3</p><p>\xBB\xD8\xB8\xB4\xA3\xBA\xC6\xC1\xC4\xBB\xD3\xD0\xB5\xE3\xC6\xAB\xBB"
       "\xC6\xA3\xAC\xC6\xE4\xCB\xFB\xB6\xBC\xBB\xB9\xD0\xD0\xA3\xAC\xD0\xD4\xBC\xDB\xB1\xC8\xCD\xA6\xB8\xDF"
       "\xB5\xC4\xA1\xA3</p><p>\xB0\xE6\xD6\xF7\xA3\xBA\xC7\xEB\xCE\xF0\xB7\xA2\xB2\xBC\xB9\xE3\xB8\xE6\xA3"
       "\xAC\xCE\xA5\xD5\xDF\xB7\xE2\xBA\xC5\xB4\xA6\xC0\xED\xA1\xA3</p></body></html>",
       "<html><head><title>论坛首页 - 数码讨论区</title></head><body><p>楼主：这款手机的续航怎么样？有没有用过的朋友说一下。</p><p>回复：我用了半年，一天一充没问题，拍照也不错。</p><p>回复：屏幕有点偏黄，其他都还行，性价比挺高的。</p><p>版主：请勿发布广告，违者封号处理。</p></body></html>"},
      {"mostly-ASCII GBK page", "GB18030",
       "<html><head><title>ACME Store</title></head><body><p>Welcome to ACME Store. Free shipping on all "
       "orders over $50.</p><p>Best seller: \xBB\xAA\xCE\xAA Mate phone case</p><p>Contact: support@acme."
       "example</p></body></html>",
       "<html><head><title>ACME Store</title></head><body><p>Welcome to ACME Store. Free shipping on all orders over $50.</p><p>Best seller: 华为 Mate phone case</p><p>Contact: support@acme.example</p></body></html>"},
      {"German", "windows-1252",
       "<html><head><title>\xDC" "ber uns</title></head><body><p>Die B\xE4" "ckerei M\xFCller \xF6" "ffne"
       "t t\xE4glich um 7 Uhr.</p><p>Gr\xF6\xDF" "e und Qualit\xE4t \xFC" "berzeugen jeden Kunden \x96 se"
       "it 1952.</p><p>F\xFCr R\xFC" "ckfragen stehen wir gerne zur Verf\xFCgung: 12,50 \x80.</p></body><"
       "/html>",
       "<html><head><title>Über uns</title></head><body><p>Die Bäckerei Müller öffnet täglich um 7 Uhr.</p><p>Größe und Qualität überzeugen jeden Kunden – seit 1952.</p><p>Für Rückfragen stehen wir gerne zur Verfügung: 12,50 €.</p></body></html>"},
      {"French", "windows-1252",
       "<html><head><title>\xC0 propos</title></head><body><p>L\x92\xE9t\xE9 \xE0 la plage, c\x92" "est t"
       "r\xE8s agr\xE9" "able.</p><p>Nos cr\xE8mes glac\xE9" "es sont pr\xE9par\xE9" "es chaque matin \xE0"
       " N\xEEmes.</p><p>Livraison gratuite d\xE8s 50 \x80 d\x92" "achat \x97 profitez-en !</p></body></h"
       "tml>",
       "<html><head><title>À propos</title></head><body><p>L’été à la plage, c’est très agréable.</p><p>Nos crèmes glacées sont préparées chaque matin à Nîmes.</p><p>Livraison gratuite dès 50 € d’achat — profitez-en !</p></body></html>"},
      {"Spanish", "windows-1252",
       "<html><head><title>Qui\xE9nes somos</title></head><body><p>Env\xEDo gratuito en pedidos superiore"
       "s a 50 \x80.</p><p>\xBFTienes alguna pregunta\x3F \xA1" "Cont\xE1" "ctanos por tel\xE9" "fono!</p"
       "><p>El a\xF1o pasado abrimos una nueva tienda en M\xE1laga y en C\xE1" "diz.</p></body></html>",
       "<html><head><title>Quiénes somos</title></head><body><p>Envío gratuito en pedidos superiores a 50 €.</p><p>¿Tienes alguna pregunta? ¡Contáctanos por teléfono!</p><p>El año pasado abrimos una nueva tienda en Málaga y en Cádiz.</p></body></html>"},
      {"Finnish", "windows-1257",
       "<html><head><title>Yhteystiedot</title></head><body><p>H\xE4n k\xE4vi kaupassa ja osti p\xE4\xE4r"
       "yn\xF6it\xE4 ja \xE4idinmaitoa.</p><p>Ilmainen toimitus yli 50 euron tilauksille, my\xF6s \xC4\xE4"
       "nekoskelle.</p><p>Kes\xE4kuussa j\xE4rjest\xE4mme ale-p\xE4iv\xE4t kaikissa myym\xE4l\xF6iss\xE4."
       "</p></body></html>",
       "<html><head><title>Yhteystiedot</title></head><body><p>Hän kävi kaupassa ja osti päärynöitä ja äidinmaitoa.</p><p>Ilmainen toimitus yli 50 euron tilauksille, myös Äänekoskelle.</p><p>Kesäkuussa järjestämme ale-päivät kaikissa myymälöissä.</p></body></html>"},
      {"Polish", "windows-1250",
       "<html><head><title>O nas</title></head><body><p>Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1.</p>"
       "<p>Darmowa dostawa przy zam\xF3wieniach powy\xBF" "ej 100 z\xB3, r\xF3wnie\xBF do \xA3odzi i Gda\xF1"
       "ska.</p><p>Nasze produkty s\xB9 wytwarzane w Polsce, zam\xF3wienie zosta\xB3o wys\xB3" "ane.</p><"
       "/body></html>",
       "<html><head><title>O nas</title></head><body><p>Zażółć gęślą jaźń.</p><p>Darmowa dostawa przy zamówieniach powyżej 100 zł, również do Łodzi i Gdańska.</p><p>Nasze produkty są wytwarzane w Polsce, zamówienie zostało wysłane.</p></body></html>"},
      {"Turkish", "windows-1254",
       "<html><head><title>Hakk\xFDm\xFDzda</title></head><body><p>\xDE" "ark\xFD s\xF6yleyen \xE7ocuklar"
       " \xFD\xFE\xFDkl\xFD bah\xE7" "ede oynuyor.</p><p>500 TL \xFCzeri sipari\xFElerde kargo \xFC" "cre"
       "tsiz, \xDDstanbul i\xE7i ayn\xFD g\xFCn teslimat.</p><p>\xDCr\xFCnlerimiz T\xFCrkiye\x92" "de \xFC"
       "retilmektedir; m\xFC\xFEteri memnuniyeti \xF6nceli\xF0imizdir.</p></body></html>",
       "<html><head><title>Hakkımızda</title></head><body><p>Şarkı söyleyen çocuklar ışıklı bahçede oynuyor.</p><p>500 TL üzeri siparişlerde kargo ücretsiz, İstanbul içi aynı gün teslimat.</p><p>Ürünlerimiz Türkiye’de üretilmektedir; müşteri memnuniyeti önceliğimizdir.</p></body></html>"},
      {"Shift_JIS", "Shift_JIS",
       "<html><head><title>\x89\xEF\x8E\xD0\x8AT\x97v</title></head><body><p>\x82\xB1\x82\xCC\x83J\x83\x81"
       "\x83\x89\x82\xCD\x90V\x82\xB5\x82\xA2\x8BZ\x8Fp\x82\xF0\x8D\xCC\x97p\x82\xB5\x82\xC4\x82\xA2\x82\xDC"
       "\x82\xB7\x81" "B\x82\xB2\x92\x8D\x95\xB6\x82\xCD\x93\xF1\x8F\x5C\x8El\x8E\x9E\x8A\xD4\x8E\xF3\x82"
       "\xAF\x95t\x82\xAF\x82\xC4\x82\xA8\x82\xE8\x82\xDC\x82\xB7\x81" "B</p><p>\x91\x97\x97\xBF\x96\xB3\x97"
       "\xBF\x83L\x83\x83\x83\x93\x83y\x81[\x83\x93\x8E\xC0\x8E{\x92\x86\x82\xC5\x82\xB7\x81I\x82\xA8\x96"
       "\xE2\x82\xA2\x8D\x87\x82\xED\x82\xB9\x82\xCD\x82\xB1\x82\xBF\x82\xE7\x82\xA9\x82\xE7\x82\xC7\x82\xA4"
       "\x82\xBC\x81" "B</p><p>\x83J\x83^\x83J\x83i\x82\xCC\x83y\x81[\x83W\x82\xC5\x82\xB7\x81" "B\x83R\x83"
       "\x93\x83s\x83\x85\x81[\x83^\x81[\x81" "A\x83\x5C\x83t\x83g\x83" "E\x83" "F\x83" "A\x81" "A\x83T\x81"
       "[\x83r\x83X\x81" "B</p></body></html>",
       "<html><head><title>会社概要</title></head><body><p>このカメラは新しい技術を採用しています。ご注文は二十四時間受け付けております。</p><p>送料無料キャンペーン実施中です！お問い合わせはこちらからどうぞ。</p><p>カタカナのページです。コンピューター、ソフトウェア、サービス。</p></body></html>"},
      {"EUC-KR", "EUC-KR",
       "<html><head><title>\xC8\xB8\xBB\xE7 \xBC\xD2\xB0\xB3</title></head><body><p>\xC0\xCC \xC1\xA6\xC7"
       "\xB0\xC0\xBA \xBB\xF5\xB7\xCE\xBF\xEE \xB1\xE2\xBC\xFA\xC0\xBB \xC0\xFB\xBF\xEB\xC7\xDF\xBD\xC0\xB4"
       "\xCF\xB4\xD9. \xC1\xD6\xB9\xAE\xC0\xBA \xC0\xCC\xBD\xCA\xBB\xE7 \xBD\xC3\xB0\xA3 \xC1\xA2\xBC\xF6"
       "\xC7\xD5\xB4\xCF\xB4\xD9.</p><p>\xB9\xAB\xB7\xE1 \xB9\xE8\xBC\xDB \xC7\xE0\xBB\xE7\xB8\xA6 \xC1\xF8"
       "\xC7\xE0\xC7\xCF\xB0\xED \xC0\xD6\xBD\xC0\xB4\xCF\xB4\xD9! \xB9\xAE\xC0\xC7 \xBB\xE7\xC7\xD7\xC0\xBA"
       " \xB0\xED\xB0\xB4\xBC\xBE\xC5\xCD\xB7\xCE \xBF\xAC\xB6\xF4\xC7\xD8 \xC1\xD6\xBC\xBC\xBF\xE4.</p><"
       "p>\xBB\xE7\xBF\xEB\xC0\xDA \xC8\xC4\xB1\xE2: \xC7\xB0\xC1\xFA\xC0\xCC \xC1\xC1\xB0\xED \xB9\xE8\xBC"
       "\xDB\xC0\xCC \xBB\xA1\xB6\xF3\xBF\xE4.</p></body></html>",
       "<html><head><title>회사 소개</title></head><body><p>이 제품은 새로운 기술을 적용했습니다. 주문은 이십사 시간 접수합니다.</p><p>무료 배송 행사를 진행하고 있습니다! 문의 사항은 고객센터로 연락해 주세요.</p><p>사용자 후기: 품질이 좋고 배송이 빨라요.</p></body></html>"},
      {"Big5", "Big5",
       "<html><head><title>\xC3\xF6\xA9\xF3\xA7\xDA\xAD\xCC</title></head><body><p>\xB3o\xB4\xDA\xB3]\xB3"
       "\xC6\xB1\xC4\xA5\xCE\xB7s\xA4@\xA5N\xA7\xDE\xB3N\xA1" "A\xC4\xF2\xAF\xE8\xAA\xF8\xB9" "F\xA4T\xA4"
       "Q\xA4p\xAE\xC9\xA1" "C</p><p>\xA7\xDA\xAD\xCC\xAA\xBA\xB2\xA3\xAB~\xA4w\xB8g\xB3q\xB9L\xB0\xEA\xAE"
       "a\xAB~\xBD\xE8\xBB{\xC3\xD2\xA1" "A\xC5w\xAA\xEF\xBF\xD4\xB8\xDF\xA1" "C</p><p>\xA5\xFE\xC0]\xA7K"
       "\xB9" "B\xB6O\xA1" "A\xA4" "C\xA4\xD1\xC5\xB2\xBD\xE0\xB4\xC1\xA1" "A\xA4\xE4\xB4\xA9\xB3" "f\xA8"
       "\xEC\xA5I\xB4\xDA\xA1" "C</p></body></html>",
       "<html><head><title>關於我們</title></head><body><p>這款設備採用新一代技術，續航長達三十小時。</p><p>我們的產品已經通過國家品質認證，歡迎諮詢。</p><p>全館免運費，七天鑑賞期，支援貨到付款。</p></body></html>"},
      {"windows-1251", "windows-1251",
       "<html><head><title>\xCE \xEA\xEE\xEC\xEF\xE0\xED\xE8\xE8</title></head><body><p>\xDD\xF2\xEE \xED"
       "\xEE\xE2\xEE\xE5 \xF3\xF1\xF2\xF0\xEE\xE9\xF1\xF2\xE2\xEE \xF1 \xF1\xEE\xE2\xF0\xE5\xEC\xE5\xED\xED"
       "\xEE\xE9 \xF2\xE5\xF5\xED\xEE\xEB\xEE\xE3\xE8\xE5\xE9.</p><p>\xC7\xE0\xEA\xE0\xE7\xFB \xEF\xF0\xE8"
       "\xED\xE8\xEC\xE0\xFE\xF2\xF1\xFF \xEA\xF0\xF3\xE3\xEB\xEE\xF1\xF3\xF2\xEE\xF7\xED\xEE. \xC1\xE5\xF1"
       "\xEF\xEB\xE0\xF2\xED\xE0\xFF \xE4\xEE\xF1\xF2\xE0\xE2\xEA\xE0 \xEF\xEE \xE2\xF1\xE5\xE9 \xD0\xEE\xF1"
       "\xF1\xE8\xE8!</p><p>\xCE\xF2\xE7\xFB\xE2\xFB \xEF\xEE\xEA\xF3\xEF\xE0\xF2\xE5\xEB\xE5\xE9: \xEA\xE0"
       "\xF7\xE5\xF1\xF2\xE2\xEE \xF5\xEE\xF0\xEE\xF8\xE5\xE5, \xE4\xEE\xF1\xF2\xE0\xE2\xEA\xE0 \xE1\xFB\xF1"
       "\xF2\xF0\xE0\xFF.</p></body></html>",
       "<html><head><title>О компании</title></head><body><p>Это новое устройство с современной технологией.</p><p>Заказы принимаются круглосуточно. Бесплатная доставка по всей России!</p><p>Отзывы покупателей: качество хорошее, доставка быстрая.</p></body></html>"},

  };
  for (const auto& k : cases) {
    std::string guess;
    // A start value that no row expects. decode writes the number of marks into it, so a 0
    // afterwards proves that it was set and not just left alone.
    std::size_t replaced = 99;
    // The content type names no charset, and the samples hold neither a meta tag nor an XML
    // declaration. All sources of a label are therefore empty, and the reading rests on the bytes
    // alone.
    EXPECT_EQ(watch::decode(k.raw, "text/html", &replaced, &guess), k.want) << k.name;
    EXPECT_EQ(guess, k.guess) << k.name;
    EXPECT_EQ(replaced, 0u) << k.name;
    // Twins: the same text in UTF-8, labelled or not, is no guess.
    for (const char* ctype : {"text/html", "text/html; charset=utf-8"}) {
      // Feeds the expected text back in as input. Its bytes are valid UTF-8, which is accepted
      // without calling it a guess, whether or not the header says so.
      EXPECT_EQ(watch::decode(k.want, ctype, nullptr, &guess), k.want) << k.name;
      // The variable still held the encoding name of the call before, so the empty value shows
      // that decode clears it and does not merely leave it untouched when there was nothing to
      // guess.
      EXPECT_EQ(guess, "") << k.name;
    }
  }
  // Short lines: the browser's detector decides them too (each want
  // checked with the installed Chromium), and the reading is said.
  struct Short {
    // Samples of a few words or less, kept apart from the long pages because so little text gives
    // the detector hardly any evidence. They are decoded with an empty content type, where the
    // long pages are decoded with "text/html"; neither carries a label.
    const char* name;
    std::string raw, want;
    const char* guess;
  } thin[] = {
      {"two Chinese characters", "<p>\xD6\xD0\xCE\xC4</p>", "<p>中文</p>", "GB18030"},
      {"a price in code page 936", "Bag C: \x80" "159 (\xB0\xFC\xD3\xCA)", "Bag C: €159 (包邮)", "GB18030"},
      {"a copyright sign before a space", "<p>\xA9 2024 ACME</p>", "<p>© 2024 ACME</p>", "windows-1252"},
      {"one accent before markup", "<p>Caf\xE9</p>", "<p>Café</p>", "windows-1252"},
      {"umlauts inside words", "B\xE4" "ckerei M\xFC" "ller, Gr\xF6\xDF" "e", "Bäckerei Müller, Größe", "windows-1252"},
  };
  for (const auto& k : thin) {
    std::string guess;
    // The row with the price holds a lone 0x80, which becomes the euro sign in the GB18030 reading
    // while the pairs in the brackets read as Chinese. In the rows with accents each byte above
    // 0x7F is a letter or a sign of its own.
    EXPECT_EQ(watch::decode(k.raw, "", nullptr, &guess), k.want) << k.name;
    EXPECT_EQ(guess, k.guess) << k.name;
  }
}

// Short unlabelled pages, written with Python's codecs, read as headless
// Chromium with a Chinese (GBK) default reads them, by its own detector:
// mostly a few Chinese words, full-width marks or code page 936's euro as
// GBK, a few accented letters as a single-byte page, but wherever that
// detector names another encoding, that one (each want checked with the
// installed Chromium). Each reading is a guess and says so. Under an
// unknown or malformed label the same bytes read exactly as with none, and
// the label is handed back.
TEST(Decode, ShortUnlabelledPagesReadAsAChineseLocaleBrowserReadsThem) {
  // Each row gives the bytes, the text and the encoding that must be reported. Some wants look
  // wrong for the language, such as "naďve" for an English word: they record what the detector's
  // choice, here windows-1250, makes of the byte 0xEF, so they are not to be corrected by sense.
  struct Case {
    const char* name;
    std::string raw, want;
    const char* guess;
  } cases[] = {
      {"a one-line notice", "<p>\xB1\xBE\xB5\xEA\xD2\xD1\xB9\xD8\xB1\xD5 / \xD0\xBB\xD0\xBB\xB9\xE2\xC1\xD9\xA1\xA3</p>",
       "<p>本店已关闭 / 谢谢光临。</p>", "GB18030"},
      {"a Chinese title over an English body",
       "<title>\xCE\xD2\xB5\xC4\xB2\xA9\xBF\xCD</title><p>Notes on compilers, build systems and the odd bug.</p>",
       "<title>我的博客</title><p>Notes on compilers, build systems and the odd bug.</p>", "GB18030"},
      {"another such title", "<title>\xB2\xFA\xC6\xB7\xD6\xD0\xD0\xC4</title><p>Browse all products. Free shipping over 99.</p>",
       "<title>产品中心</title><p>Browse all products. Free shipping over 99.</p>", "GB18030"},
      {"only full-width punctuation", "<p>Q\xA3\xBAHow to reset\xA3\xBF A\xA3\xBAHold the button.</p>",
       "<p>Q：How to reset？ A：Hold the button.</p>", "GB18030"},
      {"full-width brackets", "<p>\xA1\xBESale\xA1\xBF Everything must go</p>", "<p>【Sale】 Everything must go</p>",
       "GB18030"},
      {"full-width digits", "<p>Room \xA3\xB1\xA3\xB0\xA3\xB2, Tel \xA3\xB5\xA3\xB5\xA3\xB5</p>",
       "<p>Room １０２, Tel ５５５</p>", "GB18030"},
      {"a price with code page 936's euro", "<p>\xBC\xDB\xB8\xF1 \x80" "5 \xC3\xBF\xBC\xFE</p>", "<p>价格 €5 每件</p>",
       "GB18030"},
      {"a forum line", "<p>\xD1\xD5\xC9\xAB\xA3\xBA\xB0\xD7</p>", "<p>颜色：白</p>", "GB18030"},
      {"a name of GBK's extension rows", "<p>\xCD\xF5\x86\xB4</p>", "<p>王喆</p>", "GB18030"},
      {"GB 18030 with an emoji and ® ™ ©",
       "<p>\xBA\xC3\xC6\xC0\x94" "9\xD1" "1 \xD6\xCA\xC1\xBF\x81" "0\x85" "3 \xC9\xCC\xB1\xEA\x81" "6\xBE" "4 \x81"
       "0\x84" "82024</p>",
       "<p>好评👍 质量® 商标™ ©2024</p>", "GB18030"},
      {"one accented letter inside a word", "<p>A na\xEFve approach</p>", "<p>A naďve approach</p>", "windows-1250"},
      {"a curly apostrophe", "<p>It\x92s here.</p>", "<p>It’s here.</p>", "windows-1252"},
  };
  for (const auto& k : cases) {
    // The unknown label starts as "?" because its expected value is empty: only so does the check
    // show that decode wrote it. A page without any label hands back an empty string, the same as
    // a page whose label was understood.
    std::string guess, unknown = "?";
    EXPECT_EQ(watch::decode(k.raw, "text/html", nullptr, &guess, &unknown), k.want) << k.name;
    EXPECT_EQ(guess, k.guess) << k.name;
    EXPECT_EQ(unknown, "") << k.name;
    // Twin: the same text labelled UTF-8 is no guess.
    EXPECT_EQ(watch::decode(k.want, "text/html; charset=utf-8", nullptr, &guess), k.want) << k.name;
    // Here the header label is known and the bytes fit it, so no guess is reported. The variable
    // came in with the name of the guessed encoding, which makes the empty value a real result.
    EXPECT_EQ(guess, "") << k.name;
  }
  // 本店已关闭 in GBK, under labels no table holds, malformed ones among them.
  const std::string notice = "\xB1\xBE\xB5\xEA\xD2\xD1\xB9\xD8\xB1\xD5";
  // The second string is the label as it is handed back, not as the tag shows it. Attribute values
  // are lower-cased on reading, so zh_CN.GBK becomes zh_cn.gbk; an unquoted value runs on to a
  // space or ">", so "gbk/>" gives "gbk/"; and in "charset=&quot;gbk&quot;" the label ends at the
  // first semicolon, which leaves "&quot".
  struct Labelled {
    std::string head, label;
  } labelled[] = {
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=&quot;gbk&quot;\">", "&quot"},
      {"<meta charset=gbk/>", "gbk/"},
      {"<meta charset=\"gbk;\">", "gbk;"},
      {"<meta charset=\"gbk2312\">", "gbk2312"},
      {"<meta charset=\"zh_CN.GBK\">", "zh_cn.gbk"},
      {"<meta charset=\"x-gb2312\">", "x-gb2312"},
      {"<meta charset=\"gb2312-1980\">", "gb2312-1980"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=zh-cn\">", "zh-cn"},
  };
  for (const auto& k : labelled) {
    std::string guess, unknown;
    // Although the label is useless, the text must be the same as without one. The tag is part of
    // the page and comes back unchanged in front of the decoded notice.
    EXPECT_EQ(watch::decode(k.head + "<p>" + notice + "</p>", "text/html", nullptr, &guess, &unknown),
              k.head + "<p>本店已关闭</p>") << k.label;
    EXPECT_EQ(guess, "GB18030") << k.label;
    // The reading succeeded, and yet the label is reported. That is the purpose of this output:
    // the caller can name the label if it later rejects the text, which decode itself does not do
    // for unknown labels.
    EXPECT_EQ(unknown, k.label);
  }
  // Twins: a known label reads its encoding and guesses nothing; one in the
  // header beside an unknown one in the document decides alone.
  std::string guess, unknown = "?";
  // The same notice under a label that is in the table. It is read by that label, so neither a
  // guess nor an unknown label remains; the check after it joins the two strings and expects both
  // to be empty.
  EXPECT_EQ(watch::decode("<meta charset=\"gbk\"><p>" + notice + "</p>", "text/html", nullptr, &guess, &unknown),
            "<meta charset=\"gbk\"><p>本店已关闭</p>");
  EXPECT_EQ(guess + unknown, "");
  // The header's windows-1252 is known, so the document is not searched for a label and the
  // malformed "gbk/" in the tag is not reported. The byte 0x92 then reads as the closing quote of
  // that encoding.
  EXPECT_EQ(watch::decode("<meta charset=gbk/><p>It\x92s</p>", "text/html; charset=windows-1252", nullptr, &guess,
                          &unknown),
            "<meta charset=gbk/><p>It’s</p>");
  EXPECT_EQ(guess + unknown, "");
  // Long unlabelled pages keep the detector's reading where it has the
  // evidence (EUC-JP and KOI8-R; the other encodings above).
  struct Long {
    // Longer samples for encodings that the large table above does not have. The guess comes first
    // in the struct because it also serves as the name of the row in a failure message.
    const char* guess;
    std::string raw, want;
  } long_pages[] = {
      {"EUC-JP",
       "<title>\xC4\xE0\xA4\xEA\xB9\xA5\xA4\xAD\xA4\xAA\xA4\xE4\xA4\xB8\xA4\xCE\xC6\xFC\xB5\xAD</title><p>\xBD\xD5\xA4"
       "\xCE\xB7\xCC\xCE\xAE\xA4\xC7\xB4\xE4\xB5\xFB\xA4\xAC\xC4\xE0\xA4\xEC\xA4\xDE\xA4\xB7\xA4\xBF\xA1\xA3\xC4\xAB\xC1"
       "\xE1\xA4\xAF\xA4\xAB\xA4\xE9\xC0\xEE\xA4\xD8\xBD\xD0\xA4\xAB\xA4\xB1\xA4\xC6\xA1\xA2\xBB\xB0\xBB\xFE\xB4\xD6\xA4"
       "\xDB\xA4\xC9\xB4\xC8\xA4\xF2\xBD\xD0\xA4\xB7\xA4\xDE\xA4\xB7\xA4\xBF\xA1\xA3</p>",
       "<title>釣り好きおやじの日記</title><p>春の渓流で岩魚が釣れました。朝早くから川へ出かけて、三時間ほど竿を出しました。</p>"},
      {"KOI8-R",
       "<title>\xEE\xCF\xD7\xCF\xD3\xD4\xC9 \xC7\xCF\xD2\xCF\xC4\xC1</title><p>\xF7 \xD3\xD5\xC2\xC2\xCF\xD4\xD5 \xD7 "
       "\xC3\xC5\xCE\xD4\xD2\xC5 \xC7\xCF\xD2\xCF\xC4\xC1 \xD0\xD2\xCF\xCA\xC4\xA3\xD4 \xD1\xD2\xCD\xC1\xD2\xCB\xC1 \xD7"
       "\xD9\xC8\xCF\xC4\xCE\xCF\xC7\xCF \xC4\xCE\xD1. \xF0\xD2\xC9\xC7\xCC\xC1\xDB\xC1\xC5\xCD \xD7\xD3\xC5\xC8 \xD6"
       "\xC9\xD4\xC5\xCC\xC5\xCA.</p>",
       "<title>Новости города</title><p>В субботу в центре города пройдёт ярмарка выходного дня. Приглашаем всех жителей.</p>"},
  };
  for (const auto& k : long_pages) {
    // The string variable is the one from the checks above, where it was last empty. After this
    // call it must hold the name of the detected encoding, as the page has no label in the header
    // or in its text.
    EXPECT_EQ(watch::decode(k.raw, "", nullptr, &guess), k.want) << k.guess;
    EXPECT_EQ(guess, k.guess);
  }
}

// Only the header, a meta tag and an XML declaration name the encoding, as
// the browsers' prescan reads them: a script's or a link's charset names
// its own resource; a UTF-16 label found in the document cannot describe
// the ASCII it was found in and reads as UTF-8, x-user-defined as
// windows-1252.
TEST(Decode, DocumentLabelsAreReadAsBrowsersPrescanThem) {
  // 釣り好きおやじの日記 in EUC-JP (Python's codecs)
  const std::string diary = "\xC4\xE0\xA4\xEA\xB9\xA5\xA4\xAD\xA4\xAA\xA4\xE4\xA4\xB8\xA4\xCE\xC6\xFC\xB5\xAD";
  const std::string head = "<script charset=\"utf-8\" src=\"https://blog.example/ad.js\"></script>"
                           "<link rel=\"stylesheet\" charset=\"utf-8\" href=\"/a.css\">"
                           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-JP\">";
  std::string guess = "?";
  EXPECT_EQ(watch::decode(head + "<title>" + diary + "</title>", "text/html", nullptr, &guess),
            head + "<title>釣り好きおやじの日記</title>");
  // An empty guess says that the page was read by its own label. A correct title alone would not
  // show this, because the detector might have arrived at EUC-JP without the tag.
  EXPECT_EQ(guess, "");
  struct Case {
    const char* name;
    std::string raw, want;
  } cases[] = {
      {"a comment's meta names nothing", "<!-- <meta charset=gbk> --><meta charset=big5>\xA4\xA4",
       "<!-- <meta charset=gbk> --><meta charset=big5>中"},
      {"content without the pragma names nothing", "<meta content=\"text/html; charset=koi8-r\"><meta charset=gbk>\xD6\xD0",
       "<meta content=\"text/html; charset=koi8-r\"><meta charset=gbk>中"},
      {"attributes in any order", "<meta content='text/html; charset=Shift_JIS' http-equiv=content-type>\x93\xFA",
       "<meta content='text/html; charset=Shift_JIS' http-equiv=content-type>日"},
      {"x-user-defined in a meta", "<meta charset=x-user-defined>\x80\xFF", "<meta charset=x-user-defined>€ÿ"},
  };
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, ""), k.want) << k.name;
  // A UTF-8 page of even and of odd length under each UTF-16 label.
  for (const char* label : {"unicode", "utf-16", "utf-16le", "ucs-2", "csunicode"})
    for (const std::string body : {"<p>中文</p>", "<p>中文!</p>"}) {
      SCOPED_TRACE(std::string(label) + " " + std::to_string(body.size()));
      // The tag that names UTF-16 is itself written in ASCII, which is why the label cannot be
      // meant literally. as_document_label turns it into utf-8, and the Chinese characters after
      // it are valid in that encoding.
      const std::string page = std::string("<html><head><meta charset=\"") + label + "\"><title>标题</title></head>" + body;
      EXPECT_EQ(watch::decode(page, ""), page);
      // Takes the page one step further: the title must still be found in the decoded text. Had
      // the page been read as UTF-16, the tags would have been lost with the characters and there
      // would be no title at all.
      EXPECT_EQ(watch::page_text(watch::decode(page, "")).title, "标题");
    }
  // In the header a UTF-16 label still names UTF-16.
  EXPECT_EQ(watch::decode(std::string("h\0i\0", 4), "text/html; charset=utf-16"), "hi");
}

// A byte-order mark goes before any label, as the gbk and big5 rows show, and is not part of the
// text. In the big-endian row the seven bytes are the mark, two whole units and half a unit, and
// the half costs one U+FFFD. Without a mark, a label whose strict reading fails can still give way
// to another encoding.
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
  // Lengths are given for the UTF-16 samples because their text contains zero bytes, at which a
  // string built from a plain literal would stop. Anyone changing such a sample has to count its
  // bytes again.
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.raw, k.ctype), k.want) << k.name;
}

// The byte of "]" is 0x5D, which is a valid second byte in these double-byte encodings. A lead
// byte that was cut off right before "]]>" would pair with the first bracket and destroy the end
// of a CDATA section. With "]]>" after it the lead byte is therefore replaced alone, and the
// section end stays whole.
TEST(Decode, ALeadByteCutBeforeASectionEndIsOneCutCharacter) {
  // Only a lead byte that starts a character counts; the trail byte of a
  // whole character, and "]" without "]>" after it, pair as ever.
  struct Case {
    // The rows come in contrasting pairs. "\xD6\xD0\xD6]]>" ends in a lead byte and gives a
    // replacement, while in "\xD6\xD6]]>" the second 0xD6 completes a character and nothing is
    // replaced. With a single bracket, "\xD6]>", the two bytes are an ordinary character and the
    // ">" is left over.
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

// Aliases that older pages use for the two Chinese encodings. The sample of the first contains the
// single-byte euro of code page 936, and that of the second a character of the Hong Kong
// extension, so the alias has to lead to the wider table and not just to a similar one.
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
    // The same bytes once more with the label in an unquoted meta tag. The prescan lower-cases the
    // value before the lookup, while the header above passes it on as written, so "MS950" and
    // "csISO58GB231280" are tried in both forms.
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
    // Three kinds of byte in one line: 0x92 has a character in windows-1252, 0x81 has none and
    // comes through as the control U+0081, and 0xE9 is é in Latin-1 as well. A strict reading of
    // "ascii" or "ISO-8859-1" would give another result for the first.
    EXPECT_EQ(watch::decode("It\x92s \x81\xE9", std::string("text/html; charset=") + label), "It\u2019s \u0081\u00e9")
        << label;
    EXPECT_EQ(watch::decode(std::string("<meta charset=") + label + ">\x92", ""),
              std::string("<meta charset=") + label + ">\u2019")
        << label;
  }
}

// The GB 2312 labels read as GBK, as the web reads them (code page 936's
// euro at 0x80, its middle dot and dash), in the header and in a meta;
// GBK bytes that are also GB 2312 read the same. Bytes written with
// Python's gbk codec, 0x80 put in by hand.
TEST(Decode, GbTwentyThreeTwelveLabelsReadAsGbk) {
  // The samples hold what is in GBK or GB 18030 and not in plain GB 2312, such as the single byte
  // 0x80 and the four-byte forms. The last row is ordinary GB 2312 text and shows that the wider
  // reading does not change pages that were correct before.
  struct Case {
    const char* name;
    std::string raw, want;
  } cases[] = {
      {"a middle dot in a name", "<p>\xC1\xD0\xB7\xF2\xA1\xA4\xCD\xD0\xB6\xFB\xCB\xB9\xCC\xA9</p>", "<p>列夫·托尔斯泰</p>"},
      {"two dashes", "<p>\xD7\xA2\xD2\xE2\xA1\xAA\xA1\xAA\xC7\xEB\xCE\xF0\xB4\xA5\xC3\xFE</p>", "<p>注意——请勿触摸</p>"},
      {"code page 936's euro", "<p>\xC3\xBF\xBC\xFE\x80" "39\xC6\xF0</p>", "<p>每件€39起</p>"},
      {"GB 18030's four-byte forms", "<p>\xC8\xC8\xC1\xD2\x94" "9\xFC" "6 \xB5\xE3\xD4\xDE\x94" "9\xD1" "1\xBB\xEE\xB6\xAF \x95"
       "2\x82" "6</p>",
       "<p>热烈😀 点赞👍活动 𠀀</p>"},
      {"GB 2312 bytes alone",
       "<p>\xD0\xC2\xC6\xB7\xB7\xA2\xB2\xBC\xBB\xE1\xD4\xDA\xB1\xB1\xBE\xA9\xBE\xD9\xD0\xD0\xA3\xAC\xBB\xB6\xD3\xAD\xB2"
       "\xCE\xBC\xD3\xA1\xA3</p>",
       "<p>新品发布会在北京举行，欢迎参加。</p>"},
  };
  // Twelve labels times five samples, each once in the header and once in a meta tag. "gb2312"
  // appears in two spellings so that the comparison without regard to case is covered.
  for (const char* label : {"gbk", "cp936", "gb2312", "GB2312", "gb_2312-80", "gb_2312", "csgb2312", "chinese",
                            "euc-cn", "csISO58GB231280", "iso-ir-58", "x-gbk"})
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(label) + ": " + k.name);
      std::string guess = "?";
      std::size_t replaced = 9;
      EXPECT_EQ(watch::decode(k.raw, std::string("text/html; charset=") + label, &replaced, &guess), k.want);
      // Checks two outputs at once: an empty guess followed by the count 0 gives "0". With the
      // start values left in place the text would be "?9", so a call that failed to write either
      // of them is noticed as well.
      EXPECT_EQ(guess + std::to_string(replaced), "0");
      const std::string meta = std::string("<meta charset=\"") + label + "\">";
      // The meta form is checked for its text alone. Its content type is empty, so the label in
      // the tag is the only source that names an encoding.
      EXPECT_EQ(watch::decode(meta + k.raw, ""), meta + k.want);
    }
  // Twins: the same text labelled UTF-8 is read as it is.
  for (const auto& k : cases) EXPECT_EQ(watch::decode(k.want, "text/html; charset=utf-8"), k.want) << k.name;
}

// A label or the detector's verdict naming a double-byte encoding holds
// through a stray byte, one U+FFFD, as browsers read it; code pages 936 and
// 949's lone 0xFF is such a byte, not a private-use character. Every
// reading that is not strict is said, a held label's too, but for UTF-8's
// own label. Bytes written
// with Python's codecs (cp932, big5, euc-kr, gbk), the stray byte put in by
// hand.
TEST(Decode, SureReadingsHoldThroughStrayBytesAndGuessesAreSaid) {
  // A Japanese page with one byte, 0xA0, that is neither a character nor a lead byte in Shift_JIS.
  // It stands after a full stop, between two whole characters, so the pairs after it remain in
  // step and exactly one replacement is due.
  const std::string sjis =
      "<title>\x82\xA8\x92m\x82\xE7\x82\xB9</title><p>\x94N\x96\x96\x94N\x8En\x82\xCC\x89" "c\x8B\xC6\x8E\x9E\x8A"
      "\xD4\x82\xC9\x82\xC2\x82\xA2\x82\xC4\x82\xA8\x92m\x82\xE7\x82\xB9\x82\xA2\x82\xBD\x82\xB5\x82\xDC\x82\xB7\x81"
      "B\xA0\x8F\x5C\x93\xF1\x8C\x8E\x93\xF1\x8F\x5C\x8B\xE3\x93\xFA\x82\xA9\x82\xE7\x88\xEA\x8C\x8E\x8EO\x93\xFA\x82"
      "\xDC\x82\xC5\x8Bx\x8B\xC6\x82\xC6\x82\xB3\x82\xB9\x82\xC4\x82\xA2\x82\xBD\x82\xBE\x82\xAB\x82\xDC\x82\xB7\x81"
      "B\x82\xB2\x95s\x95\xD6\x82\xF0\x82\xA8\x82\xA9\x82\xAF\x82\xB5\x82\xDC\x82\xB7\x82\xAA\x81" "A\x82\xE6\x82\xEB"
      "\x82\xB5\x82\xAD\x82\xA8\x8A\xE8\x82\xA2\x82\xA2\x82\xBD\x82\xB5\x82\xDC\x82\xB7\x81" "B</p>";
  // The mark U+FFFD stands where the stray byte was, and the sentence after it has to be complete.
  // If the stray byte were taken as the first half of a pair, the following characters would be
  // wrong too.
  const std::string sjis_text =
      "<title>お知らせ</title><p>年末年始の営業時間についてお知らせいたします。\uFFFD十二月二十九日から一月三日まで休業と"
      "させていただきます。ご不便をおかけしますが、よろしくお願いいたします。</p>";
  // Here the stray byte is 0x80, placed right after a comma whose own second byte, "A", is an
  // ASCII letter. The reading must recognise that this pair is finished before it meets the stray
  // byte.
  const std::string big5 =
      "<title>\xB3\xCC\xB7s\xAE\xF8\xAE\xA7</title><p>\xA5\xBB\xA4\xBD\xA5q\xB1N\xA9\xF3\xA4U\xB6g\xC1|\xBF\xEC\xB2"
      "\xA3\xAB~\xB5o\xAA\xED\xB7|\xA1" "A\x80\xC5w\xAA\xEF\xA6U\xA6\xEC\xAA" "B\xA4\xCD\xBBY\xC1{\xB0\xD1\xC6[\xA1"
      "C\xAC\xA1\xB0\xCA\xB7\xED\xA4\xD1\xB3\xC6\xA6\xB3\xBA\xEB\xAC\xFC\xC2\xA7\xAB~\xA1" "A\xBC\xC6\xB6q\xA6\xB3\xAD"
      "\xAD\xA1" "A\xB0" "e\xA7\xB9\xAC\xB0\xA4\xEE\xA1" "C</p>";
  const std::string big5_text =
      "<title>最新消息</title><p>本公司將於下週舉辦產品發表會，\uFFFD歡迎各位朋友蒞臨參觀。活動當天備有精美禮品，數量有限，送完為止。</p>";
  // The stray 0xFF follows an ASCII full stop. It becomes a replacement mark and not a character
  // from the private range.
  const std::string euc_kr =
      "<p>\xB0\xF8\xC1\xF6\xBB\xE7\xC7\xD7: \xC0\xCC\xB9\xF8 \xC1\xD6\xB8\xBB\xBF\xA1\xB4\xC2 \xBC\xAD\xB9\xF6 \xC1\xA1"
      "\xB0\xCB\xC0\xCC \xC0\xD6\xBD\xC0\xB4\xCF\xB4\xD9.\xFF \xC0\xCC\xBF\xEB\xBF\xA1 \xC2\xFC\xB0\xED\xC7\xCF\xBD\xC3"
      "\xB1\xE2 \xB9\xD9\xB6\xF8\xB4\xCF\xB4\xD9.</p>";
  const std::string euc_kr_text = "<p>공지사항: 이번 주말에는 서버 점검이 있습니다.\uFFFD 이용에 참고하시기 바랍니다.</p>";
  // The same 0xFF inside GBK text, after a full-width comma. This sample is read under its header
  // label, so its reading is reported as "GBK", where an unlabelled page would be reported as
  // GB18030.
  const std::string gbk =
      "<p>\xD0\xC2\xC6\xB7\xB7\xA2\xB2\xBC\xBB\xE1\xD4\xDA\xB1\xB1\xBE\xA9\xBE\xD9\xD0\xD0\xA3\xAC\xFF\xBB\xB6\xD3\xAD"
      "\xB2\xCE\xBC\xD3\xA1\xA3</p>";
  const std::string gbk_text = "<p>新品发布会在北京举行，\uFFFD欢迎参加。</p>";
  // 放假通知 in GBK in the title and the body, 联系我们 in UTF-8 beside it.
  const std::string mixed =
      "<title>\xB7\xC5\xBC\xD9\xCD\xA8\xD6\xAA</title><p>\xB7\xC5\xBC\xD9\xCD\xA8\xD6\xAA\xA3\xBA\xB9\xFA\xC7\xEC\xBD"
      "\xDA\xB7\xC5\xBC\xD9\xC6\xDF\xCC\xEC\xA1\xA3</p><p>\xE8\x81\x94\xE7\xB3\xBB\xE6\x88\x91\xE4\xBB\xAC</p>";
  struct Case {
    const char* name;
    std::string ctype, raw, want;
    // Empty only where nothing has to be said. A double-byte label that holds in spite of a stray
    // byte is reported with its name, while UTF-8 under its own label is not, even with a
    // replacement. The count still tells the caller that a byte was lost in that case.
    const char* guess;
    std::size_t replaced;
  } cases[] = {
      {"Shift_JIS with a stray 0xA0", "text/html", sjis, sjis_text, "Shift_JIS", 1},
      {"the same under its header", "text/html; charset=Shift_JIS", sjis, sjis_text, "Shift_JIS", 1},
      {"Big5 with a stray 0x80", "text/html", big5, big5_text, "Big5", 1},
      {"the same under its header", "text/html; charset=big5", big5, big5_text, "Big5", 1},
      {"EUC-KR with a stray 0xFF", "text/html; charset=euc-kr", euc_kr, euc_kr_text, "EUC-KR", 1},
      {"GBK with a stray 0xFF", "text/html; charset=gbk", gbk, gbk_text, "GBK", 1},
      {"GBK beside a UTF-8 line", "text/html", mixed,
       "<title>放假通知</title><p>放假通知：国庆节放假七天。</p><p>鑱旂郴鎴戜滑</p>", "GB18030", 0},
      {"UTF-8 with a stray byte", "text/html", "<p>\xE6\xAD\xA3\xE6\x96\x87\xFF\xE5\x86\x85\xE5\xAE\xB9</p>",
       "<p>正文\uFFFD内容</p>", "UTF-8", 1},
      {"the same labelled UTF-8", "text/html; charset=utf-8", "<p>\xE6\xAD\xA3\xE6\x96\x87\xFF\xE5\x86\x85\xE5\xAE\xB9</p>",
       "<p>正文\uFFFD内容</p>", "", 1},
      {"UTF-8 cut in its last character", "text/html", "\xE6\xAD\xA3\xE6\x96\x87\xE5\x86", "正文\uFFFD", "UTF-8", 1},
  };
  // The mixed page has no replacements at all: the 12 bytes of its UTF-8 line form six valid GBK
  // pairs and read as six unrelated characters. A count of 0 is therefore no proof that a text was
  // read as its writer meant it, and the guess is the only sign given.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Start values that no row expects, so that an empty guess and a count of zero are known to
    // have been written by decode.
    std::string guess = "?";
    std::size_t replaced = 9;
    EXPECT_EQ(watch::decode(k.raw, k.ctype, &replaced, &guess), k.want);
    EXPECT_EQ(guess, k.guess);
    EXPECT_EQ(replaced, k.replaced);
  }
}

// Short unlabelled lines read as the reference browser reads them, in the
// encoding its detector names: names of GBK's extension rows, Big5 words, a
// Greek line keep their script; a Latin word with one accent, a unit after
// a number or one Chinese word alone read as Chromium shows them, also where
// that is another script (each want checked with the installed Chromium,
// GBK default). Bytes written with Python's codecs (gbk, big5, cp1253,
// cp1252).
TEST(Decode, ShortLinesKeepNamesAndTheirOwnScript) {
  // Pairs of rows that look alike show how little decides here. 0xB0 before "C" stays a degree
  // sign in windows-1252, while 0xB5 before "g" is read as one Big5 character. Each want is tied
  // to the exact bytes of its row, and altering even the ASCII words may change the encoding.
  struct Case {
    const char* name;
    std::string raw, want;
    const char* guess;
  } cases[] = {
      {"names of GBK's extension rows in English",
       "<p>Posted by \xD5\xC5\x86\xB4 on Monday, by \xCD\xF5\x88\xD2 and \xC0\xEE\xAC" "B, edited by \xB3\xC2\x95N</p>",
       "<p>Posted by 张喆 on Monday, by 王堃 and 李珺, edited by 陈昇</p>", "GB18030"},
      {"a list of such names", "<p>\xCD\xF5\x86\xB4 \xD6\xEC\xE9" "F \xC0\xEE\x88\xD2 \xB3\xC2\x95N \xD5\xD4\xAC" "B</p>",
       "<p>王喆 朱镕 李堃 陈昇 赵珺</p>", "GB18030"},
      {"Big5 as the only non-ASCII of an English page", "<p>Home | \xBA\xF4\xAF\xB8\xAD\xBA\xAD\xB6 | Contact</p>",
       "<p>Home | 網站首頁 | Contact</p>", "Big5"},
      {"a Greek price", "<p>\xD4\xE9\xEC\xDE: 20 \xE5\xF5\xF1\xFE</p>", "<p>Τιμή: 20 ευρώ</p>", "ISO-8859-7"},
      {"an accented letter inside a word", "<p>A na\xEFve approach</p>", "<p>A naďve approach</p>", "windows-1250"},
      {"an umlaut inside a name", "<p>M\xFCller</p>", "<p>Müller</p>", "windows-1252"},
      {"two Chinese words the detector calls Cyrillic", "\xD6\xD0\xCE\xC4", "中文", "GB18030"},
      {"one Chinese word in an English line", "<p>Latest (\xD0\xC2\xCE\xC5) and more.</p>",
       "<p>Latest (新闻) and more.</p>", "GB18030"},
      {"another, which it calls KOI8-R", "<p>Get it here (\xCF\xC2\xD4\xD8)</p>", "<p>Get it here (обть)</p>", "KOI8-R"},
      {"a name whose second byte is a letter", "<p>Zhu Rong (\xD6\xEC\xE9" "F) spoke today.</p>",
       "<p>Zhu Rong (朱镕) spoke today.</p>", "GB18030"},
      {"a unit after a number", "<p>Today 21\xB0" "C, sunny.</p>", "<p>Today 21°C, sunny.</p>", "windows-1252"},
      {"a negative one", "<p>Low -5\xB0" "F tonight</p>", "<p>Low -5°F tonight</p>", "windows-1252"},
      {"a micro sign, which it calls Big5", "<p>Vitamin D 10\xB5" "g per day</p>", "<p>Vitamin D 10痢 per day</p>", "Big5"},
      {"an ordinal indicator", "<p>Water at 2\xBA" "C</p>", "<p>Water at 2ºC</p>", "windows-1252"},
      {"a multiplication sign", "<p>Print on 5\xD7" "A4 sheets</p>", "<p>Print on 5×A4 sheets</p>", "windows-1252"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string guess;
    // The samples are read with no label, so the text and the reported encoding belong together:
    // "обть" is what KOI8-R makes of the four bytes that would be two Chinese characters in GBK.
    // Both are checked, since a right-looking text under a wrong name would mislead the caller.
    EXPECT_EQ(watch::decode(k.raw, "text/html", nullptr, &guess), k.want);
    EXPECT_EQ(guess, k.guess);
    // Twin: the same text labelled UTF-8 is no guess.
    EXPECT_EQ(watch::decode(k.want, "text/html; charset=utf-8", nullptr, &guess), k.want);
    EXPECT_EQ(guess, "");
  }
}

// Bytes undefined in windows-1250, -1251 and -1252 and unpaired in GB
// 18030 read, unlabelled and under an unknown label alike, as the browser's
// detector takes them: the Mac page's letters, as Chromium shows them.
TEST(Decode, BytesNoWindowsPageDefinesReadAsTheBrowsersDetectorTakesThem) {
  // The two content types must lead to the same result, as a label in no table counts like none.
  // Both go through the detector, and the trace tells which of them failed.
  for (const char* ctype : {"text/html", "text/html; charset=foo-bar"}) {
    SCOPED_TRACE(ctype);
    std::string guess;
    std::size_t replaced = 9;
    // Five bytes, separated by spaces so that none can pair with a neighbour. Each has a letter in
    // the Macintosh table, so nothing needs to be replaced and the count below is zero.
    EXPECT_EQ(watch::decode("<p>\x81 \x8D \x8F \x90 \x9D</p>", ctype, &replaced, &guess), "<p>Å ç è ê ù</p>");
    EXPECT_EQ(replaced, 0u);
    EXPECT_EQ(guess, "macintosh");
  }
  // Twins: a windows-1252 page with its quotes reads as one.
  EXPECT_EQ(watch::decode("<p>It\x92s \x93here\x94.</p>", "text/html"), "<p>It’s “here”.</p>");
}

// One undefined byte in a Latin page costs a C1 control, not its accents:
// GB 18030 would pair each accented letter with the letter after it.
// Bytes written with Python's cp1252 codec, 0x81 put in by hand.
TEST(Decode, OneUndefinedByteLeavesALatinPageLatin) {
  // A German page with one byte, 0x81, that windows-1252 leaves undefined. Read as GB 18030,
  // "F\xFCr" would turn 0xFC and "r" into one Chinese character, and so would many other umlauts;
  // one odd byte must not be enough to tip the page over to that reading.
  const std::string german =
      "<title>Stra\xDF" "enbau</title><p>Die Stadtverwaltung informiert \xFC" "ber die geplanten Stra\xDF"
      "enbauarbeiten in der Innenstadt.</p><p>F\xFCr die gr\xF6\xDF" "ten Einschr\xE4nkungen sorgt die Sperrung der "
      "Hauptstra\xDF" "e zwischen M\xE4rz und Mai.</p><p>Anwohner k\xF6nnen ihre Fahrzeuge w\xE4hrend dieser Zeit "
      "auf dem Parkplatz am Rathaus\x81 abstellen.</p><p>Die B\xFCrgersprechstunde findet weiterhin jeden Donnerstag "
      "statt. Sch\xF6ne Gr\xFC\xDF" "e aus dem Rathaus, \xFC" "brigens auch f\xFC" "r \xC4nderungen offen.</p>";
  std::string guess;
  const std::string text = watch::decode(german, "text/html", nullptr, &guess);
  // Looks for one phrase with three different accented letters and not for the whole text, which
  // is enough to show that umlauts kept their neighbours. The full text is printed if it is not
  // found.
  EXPECT_NE(text.find("Für die größten Einschränkungen"), std::string::npos) << text;
  // The undefined byte remains in the text as the control U+0081. It is neither dropped nor
  // replaced by U+FFFD, so the words on both sides of it keep their places.
  EXPECT_NE(text.find("Rathaus\u0081 abstellen"), std::string::npos) << text;
  EXPECT_EQ(guess, "windows-1252");
}

// A number right before a unit or a counter on a short
// unlabelled page: 34 Big5 and 21 GBK phrases as sites write them, each as
// a line, as a title over an English line, and, as twins, as a line with a
// space between the number and what follows. Each want is what headless
// Chromium with a Chinese (GBK) default showed for the same bytes
// (document.characterSet and the text its decoder gave), not this reader's
// output: the lines mostly as published, most titles over an English line
// as windows-1252 garble, a few lines in another script. Every reading is
// a guess and says the encoding the browser chose; labelled by their own
// encoding the same bytes read as published and say nothing.
TEST(Decode, NumberPhrasesReadAsTheReferenceBrowserReadsThem) {
  // The three shapes in which each phrase appears: alone in a paragraph, as a title above an
  // English line, and with a space after the number. The value is used in the failure trace; the
  // bytes of the shape are written out in each row and not built from it.
  enum Form { Line, Title, Spaced };
  // The phrase is what the page was meant to say, and want is what decode has to return, which is
  // often something else. For a Title row the English line outweighs the few Chinese bytes in most
  // cases and the title reads as windows-1252. Phrase and want must be kept apart when rows are
  // added.
  struct Case {
    const char* label;
    Form form;
    const char* phrase;
    std::string raw, want;
    const char* guess;
  } cases[] = {
      {"big5", Line, "第1名", "<p>\xB2\xC4" "1\xA6W</p>",
       "<p>第1名</p>", "Big5"},
      {"big5", Title, "第1名", "<title>\xB2\xC4" "1\xA6W</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>²Ä1¦W</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "第1 名", "<p>\xB2\xC4" "1 \xA6W</p>",
       "<p>第1 名</p>", "Big5"},
      {"big5", Line, "3人房", "<p>3\xA4H\xA9\xD0</p>",
       "<p>3人房</p>", "Big5"},
      {"big5", Title, "3人房", "<title>3\xA4H\xA9\xD0</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>3¤H©Ð</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "3 人房", "<p>3 \xA4H\xA9\xD0</p>",
       "<p>3 人房</p>", "Big5"},
      {"big5", Line, "25℃ 晴", "<p>25\xA2J \xB4\xB8</p>",
       "<p>25℃ 晴</p>", "Big5"},
      {"big5", Title, "25℃ 晴", "<title>25\xA2J \xB4\xB8</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>25¢J ´¸</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "25 ℃ 晴", "<p>25 \xA2J \xB4\xB8</p>",
       "<p>25 ℃ 晴</p>", "Big5"},
      {"big5", Line, "降雨機率30％", "<p>\xAD\xB0\xAB" "B\xBE\xF7\xB2v30\xA2H</p>",
       "<p>降雨機率30％</p>", "Big5"},
      {"big5", Title, "降雨機率30％", "<title>\xAD\xB0\xAB" "B\xBE\xF7\xB2v30\xA2H</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>\u00AD°«B¾÷²v30¢H</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "降雨機率30％", "<p>\xAD\xB0\xAB" "B\xBE\xF7\xB2v30\xA2H</p>",
       "<p>降雨機率30％</p>", "Big5"},
      {"big5", Line, "限量2張", "<p>\xAD\xAD\xB6q2\xB1i</p>",
       "<p>限量2張</p>", "Big5"},
      {"big5", Title, "限量2張", "<title>\xAD\xAD\xB6q2\xB1i</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>\u00AD\u00AD¶q2±i</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "限量2 張", "<p>\xAD\xAD\xB6q2 \xB1i</p>",
       "<p>限量2 張</p>", "Big5"},
      {"big5", Line, "30坪 3房2廳 總價1280萬", "<p>30\xA9W 3\xA9\xD0" "2\xC6U \xC1`\xBB\xF9" "1280\xB8U</p>",
       "<p>30坪 3房2廳 總價1280萬</p>", "Big5"},
      {"big5", Title, "30坪 3房2廳 總價1280萬", "<title>30\xA9W 3\xA9\xD0" "2\xC6U \xC1`\xBB\xF9" "1280\xB8U</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>30©W 3©Ð2ÆU Á`»ù1280¸U</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "30 坪 3 房2 廳 總價1280 萬", "<p>30 \xA9W 3 \xA9\xD0" "2 \xC6U \xC1`\xBB\xF9" "1280 \xB8U</p>",
       "<p>30 坪 3 房2 廳 總價1280 萬</p>", "Big5"},
      {"big5", Line, "第2屆", "<p>\xB2\xC4" "2\xA9\xA1</p>",
       "<p>第2屆</p>", "Big5"},
      {"big5", Title, "第2屆", "<title>\xB2\xC4" "2\xA9\xA1</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>²Ä2©¡</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "第2 屆", "<p>\xB2\xC4" "2 \xA9\xA1</p>",
       "<p>第2 屆</p>", "Big5"},
      {"big5", Line, "全館5折起", "<p>\xA5\xFE\xC0]5\xA7\xE9\xB0_</p>",
       "<p>全館5折起</p>", "Big5"},
      {"big5", Title, "全館5折起", "<title>\xA5\xFE\xC0]5\xA7\xE9\xB0_</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¥þÀ]5§é°_</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "全館5 折起", "<p>\xA5\xFE\xC0]5 \xA7\xE9\xB0_</p>",
       "<p>全館5 折起</p>", "Big5"},
      {"big5", Line, "買1送1", "<p>\xB6R1\xB0" "e1</p>",
       "<p>買1送1</p>", "Big5"},
      {"big5", Title, "買1送1", "<title>\xB6R1\xB0" "e1</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¶R1°e1</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "買1 送1", "<p>\xB6R1 \xB0" "e1</p>",
       "<p>買1 送1</p>", "Big5"},
      {"big5", Line, "共3頁", "<p>\xA6@3\xAD\xB6</p>",
       "<p>共3頁</p>", "Big5"},
      {"big5", Title, "共3頁", "<title>\xA6@3\xAD\xB6</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¦@3\u00AD¶</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "共3 頁", "<p>\xA6@3 \xAD\xB6</p>",
       "<p>共3 頁</p>", "Big5"},
      {"big5", Line, "剩餘5件", "<p>\xB3\xD1\xBEl5\xA5\xF3</p>",
       "<p>剩餘5件</p>", "Big5"},
      {"big5", Title, "剩餘5件", "<title>\xB3\xD1\xBEl5\xA5\xF3</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>³Ñ¾l5¥ó</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "剩餘5 件", "<p>\xB3\xD1\xBEl5 \xA5\xF3</p>",
       "<p>剩餘5 件</p>", "Big5"},
      {"big5", Line, "2樓", "<p>2\xBC\xD3</p>",
       "<p>2加</p>", "GB18030"},
      {"big5", Title, "2樓", "<title>2\xBC\xD3</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>2¼Ó</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "2 樓", "<p>2 \xBC\xD3</p>",
       "<p>2 加</p>", "GB18030"},
      {"big5", Line, "第3章", "<p>\xB2\xC4" "3\xB3\xB9</p>",
       "<p>第3章</p>", "Big5"},
      {"big5", Title, "第3章", "<title>\xB2\xC4" "3\xB3\xB9</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>²Ä3³¹</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "第3 章", "<p>\xB2\xC4" "3 \xB3\xB9</p>",
       "<p>第3 章</p>", "Big5"},
      {"big5", Line, "10分鐘", "<p>10\xA4\xC0\xC4\xC1</p>",
       "<p>10だ牧</p>", "GB18030"},
      {"big5", Title, "10分鐘", "<title>10\xA4\xC0\xC4\xC1</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>10¤ÀÄÁ</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "10 分鐘", "<p>10 \xA4\xC0\xC4\xC1</p>",
       "<p>10 だ牧</p>", "GB18030"},
      {"big5", Line, "每人500元", "<p>\xA8" "C\xA4H500\xA4\xB8</p>",
       "<p>每人500元</p>", "Big5"},
      {"big5", Title, "每人500元", "<title>\xA8" "C\xA4H500\xA4\xB8</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¨C¤H500¤¸</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "每人500 元", "<p>\xA8" "C\xA4H500 \xA4\xB8</p>",
       "<p>每人500 元</p>", "Big5"},
      {"big5", Line, "3天2夜", "<p>3\xA4\xD1" "2\xA9]</p>",
       "<p>3天2夜</p>", "Big5"},
      {"big5", Title, "3天2夜", "<title>3\xA4\xD1" "2\xA9]</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>3¤Ñ2©]</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "3 天2 夜", "<p>3 \xA4\xD1" "2 \xA9]</p>",
       "<p>3 天2 夜</p>", "Big5"},
      {"big5", Line, "1號出口", "<p>1\xB8\xB9\xA5X\xA4" "f</p>",
       "<p>1號出口</p>", "Big5"},
      {"big5", Title, "1號出口", "<title>1\xB8\xB9\xA5X\xA4" "f</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>1¸¹¥X¤f</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "1 號出口", "<p>1 \xB8\xB9\xA5X\xA4" "f</p>",
       "<p>1 號出口</p>", "Big5"},
      {"big5", Line, "第4節", "<p>\xB2\xC4" "4\xB8`</p>",
       "<p>第4節</p>", "Big5"},
      {"big5", Title, "第4節", "<title>\xB2\xC4" "4\xB8`</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>²Ä4¸`</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "第4 節", "<p>\xB2\xC4" "4 \xB8`</p>",
       "<p>第4 節</p>", "Big5"},
      {"big5", Line, "12月25日", "<p>12\xA4\xEB" "25\xA4\xE9</p>",
       "<p>12る25ら</p>", "GB18030"},
      {"big5", Title, "12月25日", "<title>12\xA4\xEB" "25\xA4\xE9</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>12る25ら</title><p>Opening hours, prices and news, updated daily.</p>", "GB18030"},
      {"big5", Spaced, "12 月25 日", "<p>12 \xA4\xEB" "25 \xA4\xE9</p>",
       "<p>12 る25 ら</p>", "GB18030"},
      {"big5", Line, "約2小時", "<p>\xAC\xF9" "2\xA4p\xAE\xC9</p>",
       "<p>約2小時</p>", "Big5"},
      {"big5", Title, "約2小時", "<title>\xAC\xF9" "2\xA4p\xAE\xC9</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Źů2¤pŽÉ</title><p>Opening hours, prices and news, updated daily.</p>", "ISO-8859-2"},
      {"big5", Spaced, "約2 小時", "<p>\xAC\xF9" "2 \xA4p\xAE\xC9</p>",
       "<p>約2 小時</p>", "Big5"},
      {"big5", Line, "6期0利率", "<p>6\xB4\xC1" "0\xA7Q\xB2v</p>",
       "<p>6期0利率</p>", "Big5"},
      {"big5", Title, "6期0利率", "<title>6\xB4\xC1" "0\xA7Q\xB2v</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>6´Á0§Q²v</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "6 期0 利率", "<p>6 \xB4\xC1" "0 \xA7Q\xB2v</p>",
       "<p>6 期0 利率</p>", "Big5"},
      {"big5", Line, "3C產品", "<p>3C\xB2\xA3\xAB~</p>",
       "<p>3C產品</p>", "Big5"},
      {"big5", Title, "3C產品", "<title>3C\xB2\xA3\xAB~</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>3C²£«~</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1257"},
      {"big5", Spaced, "3C產品", "<p>3C\xB2\xA3\xAB~</p>",
       "<p>3C產品</p>", "Big5"},
      {"big5", Line, "100％純棉", "<p>100\xA2H\xAF\xC2\xB4\xD6</p>",
       "<p>100％純棉</p>", "Big5"},
      {"big5", Title, "100％純棉", "<title>100\xA2H\xAF\xC2\xB4\xD6</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>100˘HŻÂ´Ö</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1250"},
      {"big5", Spaced, "100％純棉", "<p>100\xA2H\xAF\xC2\xB4\xD6</p>",
       "<p>100％純棉</p>", "Big5"},
      {"big5", Line, "2人同行", "<p>2\xA4H\xA6P\xA6\xE6</p>",
       "<p>2人同行</p>", "Big5"},
      {"big5", Title, "2人同行", "<title>2\xA4H\xA6P\xA6\xE6</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>2¤H¦P¦æ</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "2 人同行", "<p>2 \xA4H\xA6P\xA6\xE6</p>",
       "<p>2 人同行</p>", "Big5"},
      {"big5", Line, "第5站", "<p>\xB2\xC4" "5\xAF\xB8</p>",
       "<p>第5站</p>", "Big5"},
      {"big5", Title, "第5站", "<title>\xB2\xC4" "5\xAF\xB8</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>²Ä5¯¸</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "第5 站", "<p>\xB2\xC4" "5 \xAF\xB8</p>",
       "<p>第5 站</p>", "Big5"},
      {"big5", Line, "全面7折", "<p>\xA5\xFE\xAD\xB1" "7\xA7\xE9</p>",
       "<p>全面7折</p>", "Big5"},
      {"big5", Title, "全面7折", "<title>\xA5\xFE\xAD\xB1" "7\xA7\xE9</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¥þ\u00AD±7§é</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "全面7 折", "<p>\xA5\xFE\xAD\xB1" "7 \xA7\xE9</p>",
       "<p>全面7 折</p>", "Big5"},
      {"big5", Line, "折價券50元", "<p>\xA7\xE9\xBB\xF9\xA8\xE9" "50\xA4\xB8</p>",
       "<p>折價券50元</p>", "Big5"},
      {"big5", Title, "折價券50元", "<title>\xA7\xE9\xBB\xF9\xA8\xE9" "50\xA4\xB8</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>§é»ù¨é50¤¸</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "折價券50 元", "<p>\xA7\xE9\xBB\xF9\xA8\xE9" "50 \xA4\xB8</p>",
       "<p>折價券50 元</p>", "Big5"},
      {"big5", Line, "8號櫃檯", "<p>8\xB8\xB9\xC2" "d\xC2i</p>",
       "<p>8號櫃檯</p>", "Big5"},
      {"big5", Title, "8號櫃檯", "<title>8\xB8\xB9\xC2" "d\xC2i</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>8¸¹ÂdÂi</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "8 號櫃檯", "<p>8 \xB8\xB9\xC2" "d\xC2i</p>",
       "<p>8 號櫃檯</p>", "Big5"},
      {"big5", Line, "體重65公斤", "<p>\xC5\xE9\xAD\xAB" "65\xA4\xBD\xA4\xE7</p>",
       "<p>體重65公斤</p>", "Big5"},
      {"big5", Title, "體重65公斤", "<title>\xC5\xE9\xAD\xAB" "65\xA4\xBD\xA4\xE7</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Åé\u00AD«65¤½¤ç</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "體重65 公斤", "<p>\xC5\xE9\xAD\xAB" "65 \xA4\xBD\xA4\xE7</p>",
       "<p>體重65 公斤</p>", "Big5"},
      {"big5", Line, "身高170公分", "<p>\xA8\xAD\xB0\xAA" "170\xA4\xBD\xA4\xC0</p>",
       "<p>身高170公分</p>", "Big5"},
      {"big5", Title, "身高170公分", "<title>\xA8\xAD\xB0\xAA" "170\xA4\xBD\xA4\xC0</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¨\u00AD°ª170¤½¤À</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "身高170 公分", "<p>\xA8\xAD\xB0\xAA" "170 \xA4\xBD\xA4\xC0</p>",
       "<p>身高170 公分</p>", "Big5"},
      {"big5", Line, "5星好評", "<p>5\xACP\xA6n\xB5\xFB</p>",
       "<p>5星好評</p>", "Big5"},
      {"big5", Title, "5星好評", "<title>5\xACP\xA6n\xB5\xFB</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>5¬P¦nµû</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "5 星好評", "<p>5 \xACP\xA6n\xB5\xFB</p>",
       "<p>5 星好評</p>", "Big5"},
      {"big5", Line, "營業至9點", "<p>\xC0\xE7\xB7~\xA6\xDC" "9\xC2I</p>",
       "<p>營業至9點</p>", "Big5"},
      {"big5", Title, "營業至9點", "<title>\xC0\xE7\xB7~\xA6\xDC" "9\xC2I</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Àç·~¦Ü9ÂI</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "營業至9 點", "<p>\xC0\xE7\xB7~\xA6\xDC" "9 \xC2I</p>",
       "<p>營業至9 點</p>", "Big5"},
      {"big5", Line, "週6公休", "<p>\xB6g6\xA4\xBD\xA5\xF0</p>",
       "<p>週6公休</p>", "Big5"},
      {"big5", Title, "週6公休", "<title>\xB6g6\xA4\xBD\xA5\xF0</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¶g6¤½¥ð</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "週6 公休", "<p>\xB6g6 \xA4\xBD\xA5\xF0</p>",
       "<p>週6 公休</p>", "Big5"},
      {"big5", Line, "限購4組", "<p>\xAD\xAD\xC1\xCA" "4\xB2\xD5</p>",
       "<p>限購4組</p>", "Big5"},
      {"big5", Title, "限購4組", "<title>\xAD\xAD\xC1\xCA" "4\xB2\xD5</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>\u00AD\u00ADÁÊ4²Õ</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"big5", Spaced, "限購4 組", "<p>\xAD\xAD\xC1\xCA" "4 \xB2\xD5</p>",
       "<p>限購4 組</p>", "Big5"},
      {"gbk", Line, "整箱10㎏", "<p>\xD5\xFB\xCF\xE4" "10\xA9K</p>",
       "<p>整箱10㎏</p>", "GB18030"},
      {"gbk", Title, "整箱10㎏", "<title>\xD5\xFB\xCF\xE4" "10\xA9K</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>ÕûÏä10©K</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "整箱10 ㎏", "<p>\xD5\xFB\xCF\xE4" "10 \xA9K</p>",
       "<p>整箱10 ㎏</p>", "GB18030"},
      {"gbk", Line, "面积：56㎡", "<p>\xC3\xE6\xBB\xFD\xA3\xBA" "56\xA9O</p>",
       "<p>面积：56㎡</p>", "GB18030"},
      {"gbk", Title, "面积：56㎡", "<title>\xC3\xE6\xBB\xFD\xA3\xBA" "56\xA9O</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Ãæ»ý£º56©O</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "面积：56 ㎡", "<p>\xC3\xE6\xBB\xFD\xA3\xBA" "56 \xA9O</p>",
       "<p>面积：56 ㎡</p>", "GB18030"},
      {"gbk", Line, "续航500㎞", "<p>\xD0\xF8\xBA\xBD" "500\xA9N</p>",
       "<p>续航500㎞</p>", "GB18030"},
      {"gbk", Title, "续航500㎞", "<title>\xD0\xF8\xBA\xBD" "500\xA9N</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Ðøº½500©N</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "续航500 ㎞", "<p>\xD0\xF8\xBA\xBD" "500 \xA9N</p>",
       "<p>续航500 ㎞</p>", "GB18030"},
      {"gbk", Line, "净含量：500㎎", "<p>\xBE\xBB\xBA\xAC\xC1\xBF\xA3\xBA" "500\xA9J</p>",
       "<p>净含量：500㎎</p>", "GB18030"},
      {"gbk", Title, "净含量：500㎎", "<title>\xBE\xBB\xBA\xAC\xC1\xBF\xA3\xBA" "500\xA9J</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>净含量：500㎎</title><p>Opening hours, prices and news, updated daily.</p>", "GB18030"},
      {"gbk", Spaced, "净含量：500 ㎎", "<p>\xBE\xBB\xBA\xAC\xC1\xBF\xA3\xBA" "500 \xA9J</p>",
       "<p>净含量：500 ㎎</p>", "GB18030"},
      {"gbk", Line, "尺寸：30㎝×20㎝×15㎝", "<p>\xB3\xDF\xB4\xE7\xA3\xBA" "30\xA9M\xA1\xC1" "20\xA9M\xA1\xC1" "15\xA9M</p>",
       "<p>尺寸：30㎝×20㎝×15㎝</p>", "GB18030"},
      {"gbk", Title, "尺寸：30㎝×20㎝×15㎝", "<title>\xB3\xDF\xB4\xE7\xA3\xBA" "30\xA9M\xA1\xC1" "20\xA9M\xA1\xC1" "15\xA9M</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>³ß´ç£º30©M¡Á20©M¡Á15©M</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "尺寸：30 ㎝×20 ㎝×15 ㎝", "<p>\xB3\xDF\xB4\xE7\xA3\xBA" "30 \xA9M\xA1\xC1" "20 \xA9M\xA1\xC1" "15 \xA9M</p>",
       "<p>尺寸：30 ㎝×20 ㎝×15 ㎝</p>", "GB18030"},
      {"gbk", Line, "第1名", "<p>\xB5\xDA" "1\xC3\xFB</p>",
       "<p>第1名</p>", "GB18030"},
      {"gbk", Title, "第1名", "<title>\xB5\xDA" "1\xC3\xFB</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>第1名</title><p>Opening hours, prices and news, updated daily.</p>", "GB18030"},
      {"gbk", Spaced, "第1 名", "<p>\xB5\xDA" "1 \xC3\xFB</p>",
       "<p>第1 名</p>", "GB18030"},
      {"gbk", Line, "3人间", "<p>3\xC8\xCB\xBC\xE4</p>",
       "<p>3人间</p>", "GB18030"},
      {"gbk", Title, "3人间", "<title>3\xC8\xCB\xBC\xE4</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>3ÈË¼ä</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "3 人间", "<p>3 \xC8\xCB\xBC\xE4</p>",
       "<p>3 人间</p>", "GB18030"},
      {"gbk", Line, "25℃ 晴", "<p>25\xA1\xE6 \xC7\xE7</p>",
       "<p>25→ 헒</p>", "EUC-KR"},
      {"gbk", Title, "25℃ 晴", "<title>25\xA1\xE6 \xC7\xE7</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>25¡æ Çç</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "25 ℃ 晴", "<p>25 \xA1\xE6 \xC7\xE7</p>",
       "<p>25 → 헒</p>", "EUC-KR"},
      {"gbk", Line, "降雨概率30％", "<p>\xBD\xB5\xD3\xEA\xB8\xC5\xC2\xCA" "30\xA3\xA5</p>",
       "<p>降雨概率30％</p>", "GB18030"},
      {"gbk", Title, "降雨概率30％", "<title>\xBD\xB5\xD3\xEA\xB8\xC5\xC2\xCA" "30\xA3\xA5</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>降雨概率30％</title><p>Opening hours, prices and news, updated daily.</p>", "GB18030"},
      {"gbk", Spaced, "降雨概率30％", "<p>\xBD\xB5\xD3\xEA\xB8\xC5\xC2\xCA" "30\xA3\xA5</p>",
       "<p>降雨概率30％</p>", "GB18030"},
      {"gbk", Line, "限量2张", "<p>\xCF\xDE\xC1\xBF" "2\xD5\xC5</p>",
       "<p>限量2张</p>", "GB18030"},
      {"gbk", Title, "限量2张", "<title>\xCF\xDE\xC1\xBF" "2\xD5\xC5</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>ÏÞÁ¿2ÕÅ</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "限量2 张", "<p>\xCF\xDE\xC1\xBF" "2 \xD5\xC5</p>",
       "<p>限量2 张</p>", "GB18030"},
      {"gbk", Line, "满100减20", "<p>\xC2\xFA" "100\xBC\xF5" "20</p>",
       "<p>满100减20</p>", "GB18030"},
      {"gbk", Title, "满100减20", "<title>\xC2\xFA" "100\xBC\xF5" "20</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Âú100¼õ20</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "满100 减20", "<p>\xC2\xFA" "100 \xBC\xF5" "20</p>",
       "<p>满100 减20</p>", "GB18030"},
      {"gbk", Line, "第3章", "<p>\xB5\xDA" "3\xD5\xC2</p>",
       "<p>第3章</p>", "GB18030"},
      {"gbk", Title, "第3章", "<title>\xB5\xDA" "3\xD5\xC2</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>µÚ3ÕÂ</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "第3 章", "<p>\xB5\xDA" "3 \xD5\xC2</p>",
       "<p>第3 章</p>", "GB18030"},
      {"gbk", Line, "共5页", "<p>\xB9\xB2" "5\xD2\xB3</p>",
       "<p>共5页</p>", "GB18030"},
      {"gbk", Title, "共5页", "<title>\xB9\xB2" "5\xD2\xB3</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>¹²5Ò³</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "共5 页", "<p>\xB9\xB2" "5 \xD2\xB3</p>",
       "<p>共5 页</p>", "GB18030"},
      // Its bytes (32 C2 A5) are strict UTF-8: read as UTF-8 (¥), unsaid, as
      // the fall-back after a label reads them, where Chromium shows GBK.
      {"gbk", Line, "2楼", "<p>2\xC2\xA5</p>",
       "<p>2¥</p>", ""},
      {"gbk", Title, "2楼", "<title>2\xC2\xA5</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>2¥</title><p>Opening hours, prices and news, updated daily.</p>", ""},
      {"gbk", Spaced, "2 楼", "<p>2 \xC2\xA5</p>",
       "<p>2 ¥</p>", ""},
      {"gbk", Line, "10分钟", "<p>10\xB7\xD6\xD6\xD3</p>",
       "<p>10分钟</p>", "GB18030"},
      {"gbk", Title, "10分钟", "<title>10\xB7\xD6\xD6\xD3</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>10·ÖÖÓ</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "10 分钟", "<p>10 \xB7\xD6\xD6\xD3</p>",
       "<p>10 分钟</p>", "GB18030"},
      {"gbk", Line, "每人50元", "<p>\xC3\xBF\xC8\xCB" "50\xD4\xAA</p>",
       "<p>每人50元</p>", "GB18030"},
      {"gbk", Title, "每人50元", "<title>\xC3\xBF\xC8\xCB" "50\xD4\xAA</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Ã¿ÈË50Ôª</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "每人50 元", "<p>\xC3\xBF\xC8\xCB" "50 \xD4\xAA</p>",
       "<p>每人50 元</p>", "GB18030"},
      {"gbk", Line, "3天2夜", "<p>3\xCC\xEC" "2\xD2\xB9</p>",
       "<p>3天2夜</p>", "GB18030"},
      {"gbk", Title, "3天2夜", "<title>3\xCC\xEC" "2\xD2\xB9</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>3天2夜</title><p>Opening hours, prices and news, updated daily.</p>", "GB18030"},
      {"gbk", Spaced, "3 天2 夜", "<p>3 \xCC\xEC" "2 \xD2\xB9</p>",
       "<p>3 天2 夜</p>", "GB18030"},
      {"gbk", Line, "1号出口", "<p>1\xBA\xC5\xB3\xF6\xBF\xDA</p>",
       "<p>1号出口</p>", "GB18030"},
      {"gbk", Title, "1号出口", "<title>1\xBA\xC5\xB3\xF6\xBF\xDA</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>1号出口</title><p>Opening hours, prices and news, updated daily.</p>", "GB18030"},
      {"gbk", Spaced, "1 号出口", "<p>1 \xBA\xC5\xB3\xF6\xBF\xDA</p>",
       "<p>1 号出口</p>", "GB18030"},
      {"gbk", Line, "12月25日", "<p>12\xD4\xC2" "25\xC8\xD5</p>",
       "<p>12月25日</p>", "GB18030"},
      {"gbk", Title, "12月25日", "<title>12\xD4\xC2" "25\xC8\xD5</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>12ÔÂ25ÈÕ</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "12 月25 日", "<p>12 \xD4\xC2" "25 \xC8\xD5</p>",
       "<p>12 月25 日</p>", "GB18030"},
      {"gbk", Line, "库存5件", "<p>\xBF\xE2\xB4\xE6" "5\xBC\xFE</p>",
       "<p>库存5件</p>", "GB18030"},
      {"gbk", Title, "库存5件", "<title>\xBF\xE2\xB4\xE6" "5\xBC\xFE</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>库存5件</title><p>Opening hours, prices and news, updated daily.</p>", "GB18030"},
      {"gbk", Spaced, "库存5 件", "<p>\xBF\xE2\xB4\xE6" "5 \xBC\xFE</p>",
       "<p>库存5 件</p>", "GB18030"},
      {"gbk", Line, "身高170㎝", "<p>\xC9\xED\xB8\xDF" "170\xA9M</p>",
       "<p>身高170㎝</p>", "GB18030"},
      {"gbk", Title, "身高170㎝", "<title>\xC9\xED\xB8\xDF" "170\xA9M</title><p>Opening hours, prices and news, updated daily.</p>",
       "<title>Éí¸ß170©M</title><p>Opening hours, prices and news, updated daily.</p>", "windows-1252"},
      {"gbk", Spaced, "身高170 ㎝", "<p>\xC9\xED\xB8\xDF" "170 \xA9M</p>",
       "<p>身高170 ㎝</p>", "GB18030"},
  };
  // Counts the rows whose expected text contains the phrase as published. It looks at the table
  // and not at the output of decode, so it guards against rows being edited without the total
  // being thought over.
  std::size_t published = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.label) + " " + k.phrase + (k.form == Title ? " (title)" : ""));
    std::string guess;
    std::size_t replaced = 9;
    // The text, the reported encoding and the count are all checked, and the count is zero for
    // garbled rows as well: in the encoding that was chosen each byte has a meaning, even where
    // the result makes no sense.
    EXPECT_EQ(watch::decode(k.raw, "text/html", &replaced, &guess), k.want);
    EXPECT_EQ(guess, k.guess);
    EXPECT_EQ(replaced, 0u);
    // The comparison gives true or false, which is added as 1 or 0. For "第1 名" the phrase is
    // stored with its space, so a Spaced row is compared with its own spelling and not with that
    // of the Line row.
    published += k.want.find(k.phrase) != std::string::npos;
    // Twin: under its own label the phrase reads as published, unsaid.
    guess = "?";
    // The same bytes with the label they were written under. Here every row has to contain its
    // phrase, the rows of 2楼 included, whose bytes without a label are taken as UTF-8 and give
    // "¥": under the gbk label they are read by the label.
    const std::string text = watch::decode(k.raw, std::string("text/html; charset=") + k.label, nullptr, &guess);
    EXPECT_NE(text.find(k.phrase), std::string::npos) << text;
    EXPECT_EQ(guess, "");
  }
  // 106 of the 165 read as published (the browser shows 109: the three
  // rows of 2楼 above are strict UTF-8 too).
  EXPECT_EQ(published, 106u);
}

// UTF-8 under a label of one byte a character (a header
// iso-8859-2 over a Polish page, a meta iso-8859-5 over a Russian one, a
// header iso-8859-7 over a Greek one, windows-1251, koi8-r, koi8-u) reads
// as UTF-8 and says so, where the label's reading would store mojibake
// with no word; twins: the same text in the label's own encoding reads by
// the label and says nothing.
TEST(Decode, Utf8UnderASingleByteLabelReadsAsUtf8AndSaysSo) {
  // Each row has the same sentence twice: in UTF-8, where the label is wrong, and in the label's
  // own bytes, where it is right. Both must give the same text, and the difference shows in the
  // guess alone, "UTF-8" for the first and nothing for the second.
  struct Case {
    const char* label;
    // Tells where the label stands. Exactly one place carries it, either the meta tag or the
    // content type, so that a row tests one path and cannot be rescued by the other.
    bool meta;
    std::string utf8, own;
  } cases[] = {
      {"iso-8859-2", false, "<p>Zarząd województwa ogłasza konkurs.</p>",
       "<p>Zarz\xB1" "d wojew\xF3" "dztwa og\xB3" "asza konkurs.</p>"},
      {"iso-8859-5", true, "<p>Новости города</p>", "<p>\xBD\xDE\xD2\xDE\xE1\xE2\xD8 \xD3\xDE\xE0\xDE\xD4\xD0</p>"},
      {"iso-8859-7", false, "<p>Νέα της πόλης</p>", "<p>\xCD\xDD\xE1 \xF4\xE7\xF2 \xF0\xFC\xEB\xE7\xF2</p>"},
      {"windows-1251", false, "<p>Новости города</p>", "<p>\xCD\xEE\xE2\xEE\xF1\xF2\xE8 \xE3\xEE\xF0\xEE\xE4\xE0</p>"},
      {"koi8-r", true, "<p>Новости города</p>", "<p>\xEE\xCF\xD7\xCF\xD3\xD4\xC9 \xC7\xCF\xD2\xCF\xC4\xC1</p>"},
      {"koi8-u", false, "<p>Новини міста</p>", "<p>\xEE\xCF\xD7\xC9\xCE\xC9 \xCD\xA6\xD3\xD4\xC1</p>"},
      {"windows-1250", false, "<p>Zarząd województwa</p>", "<p>Zarz\xB9" "d wojew\xF3" "dztwa</p>"},
      {"iso-8859-1", false, "<p>Café au lait</p>", "<p>Caf\xE9 au lait</p>"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    const std::string head = k.meta ? std::string("<meta charset=\"") + k.label + "\">" : "";
    const std::string ctype = k.meta ? "text/html" : std::string("text/html; charset=") + k.label;
    std::string guess;
    std::size_t replaced = 9;
    // The label is valid and known, and the bytes would decode under it without an error, since
    // each byte is a character there. That the text is nevertheless read as UTF-8 has to be
    // reported, and this is why the guess is "UTF-8" and not empty.
    EXPECT_EQ(watch::decode(head + k.utf8, ctype, &replaced, &guess), head + k.utf8);
    EXPECT_EQ(guess, "UTF-8");
    EXPECT_EQ(replaced, 0u);
    // Twin: the label's own bytes read by the label, unsaid.
    guess = "?";
    // The twin that keeps the rule in bounds: the bytes above 0x7F do not form UTF-8 sequences
    // here, so the label is believed. The row for iso-8859-1 works the same way, with 0xE9
    // followed by a space.
    EXPECT_EQ(watch::decode(head + k.own, ctype, &replaced, &guess), head + k.utf8);
    EXPECT_EQ(guess, "");
  }
  // Twin: ASCII under such a label is no guess.
  std::string guess = "?";
  // ASCII is the same in UTF-8 and in these encodings, so there is nothing to choose between and
  // nothing to report. Without this check each plain English page under such a label could be
  // marked as a guess.
  EXPECT_EQ(watch::decode("<p>plain</p>", "text/html; charset=iso-8859-2", nullptr, &guess), "<p>plain</p>");
  EXPECT_EQ(guess, "");
}

// The label's own text that happens to be valid UTF-8: capitals whose
// pairs UTF-8 reads as a letter of another script or case inside a Latin
// word (Polish ÓŁ as Cyrillic Ӣ, ÓŻ, ÓŹ; Romanian ÎȘ as Greek Ϊ; Czech ÍŠ as
// a combining mark), under a header or a meta of windows-1250, ISO-8859-2
// or ISO-8859-16, reads by the label, unsaid, as the installed Chromium
// shows every row; so does such text with a stray byte beside it, and
// windows-1252 lines whose É’ and É® UTF-8 reads as a small letter after
// capitals. Twins: the same words written in UTF-8 under the same label
// read as UTF-8, said (beyond the browser, which shows mojibake).
TEST(Decode, ALabelsOwnTextThatIsValidUtf8ReadsByTheLabel) {
  // Valid UTF-8 is not always meant as UTF-8. The bytes 0xD3 0xA3 are two capitals in
  // windows-1250, but by the UTF-8 rule they give 0x13 times 64 plus 0x23, which is U+04E3, a
  // Cyrillic letter in the middle of a Latin word. Such a result speaks for the label, and the
  // label's reading is kept.
  struct Case {
    const char* name;
    const char* label;
    bool meta;
    std::string own;  // the label's bytes, written by Python's codecs
    // The expected text is written in UTF-8 in this file and does double duty: it is the result
    // for the label's bytes and, further down, the input of the twin. A typing error in it would
    // therefore fail in two places.
    const char* want;
  } cases[] = {
      {"windows-1250 meta", "windows-1250", true,
       "CENNIK: P\xD3\xA3KA 45 PLN, ST\xD3\xA3 320 PLN, K\xD3\xA3KO 5 PLN",
       "CENNIK: PÓŁKA 45 PLN, STÓŁ 320 PLN, KÓŁKO 5 PLN"},
      {"iso-8859-2 header", "iso-8859-2", false,
       "CENNIK: P\xD3\xA3KA 45 PLN, ST\xD3\xA3 320 PLN, K\xD3\xA3KO 5 PLN",
       "CENNIK: PÓŁKA 45 PLN, STÓŁ 320 PLN, KÓŁKO 5 PLN"},
      {"windows-1250 ÓŻ ÓŹ", "windows-1250", false, "R\xD3\xAFNE P\xD3\x8FNO", "RÓŻNE PÓŹNO"},
      {"iso-8859-2 ÓŻ ÓŹ", "iso-8859-2", true, "R\xD3\xAFNE P\xD3\xACNO", "RÓŻNE PÓŹNO"},
      {"iso-8859-16 ÎȘ", "iso-8859-16", false, "ELEVII \xCE\xAAI IAU DIPLOMELE", "ELEVII ÎȘI IAU DIPLOMELE"},
      {"windows-1250 ÍŠ", "windows-1250", false, "M\xCD\x8A" "A", "MÍŠA"},
      {"iso-8859-2 ÚŽ beside a stray byte", "iso-8859-2", false, "\xDA\xAE" "ASN\xDD DEN", "ÚŽASNÝ DEN"},
      {"windows-1250 ÓŁ beside a stray byte", "windows-1250", false, "WYPRZEDA\xAF: ST\xD3\xA3", "WYPRZEDAŻ: STÓŁ"},
      {"windows-1252 É’ beside two stray bytes", "windows-1252", false, "CAF\xC9\x92S MENU \x96 NA\xCFVE",
       "CAFÉ’S MENU – NAÏVE"},
      {"windows-1252 É® closing a word of capitals", "windows-1252", true, "CAF\xC9\xAE - carte", "CAFÉ® - carte"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string head = k.meta ? std::string("<meta charset=\"") + k.label + "\">" : "";
    const std::string ctype = k.meta ? "text/html" : std::string("text/html; charset=") + k.label;
    std::string guess = "?";
    std::size_t replaced = 9;
    // Some rows add a byte that cannot be UTF-8, such as 0xDD before a space. Such a row could be
    // taken for UTF-8 with a stray byte, so it shows that the tolerance for one or two stray bytes
    // does not override a text that fits its label.
    EXPECT_EQ(watch::decode(head + "<p>" + k.own + "</p>", ctype, &replaced, &guess), head + "<p>" + k.want + "</p>");
    EXPECT_EQ(guess, "");
    EXPECT_EQ(replaced, 0u);
    // Twin: the words written in UTF-8 under the same label are UTF-8.
    const std::string utf8 = head + "<p>" + k.want + "</p>";
    EXPECT_EQ(watch::decode(utf8, ctype, &replaced, &guess), utf8);
    EXPECT_EQ(guess, "UTF-8");
  }
}

// UTF-8 with a stray byte or two (a pasted windows-1252 dash or quote)
// under a single-byte label that would read its pairs as mojibake (UrzÄ…d,
// erhÃ¶hen, â€“) reads as UTF-8, one U+FFFD per stray byte, said; the
// installed Chromium shows the label's mojibake, and the publisher's text
// is kept instead. Twin: three stray bytes are no longer a stray byte or
// two, and read by the label as Chromium shows them.
TEST(Decode, Utf8WithAStrayByteOrTwoUnderASingleByteLabelReadsAsUtf8) {
  // The limit is two stray bytes. In the German rows ö is the pair 0xC3 0xB6, which the label
  // would show as "Ã¶". With one or two strays the text is read as UTF-8 and each stray costs a
  // mark; with three the label wins, the strays become quotes and a dash, and the pair is shown as
  // "Ã¶".
  struct Case {
    const char* name;
    const char* ctype;
    std::string raw, want;
    const char* guess;
    std::size_t replaced;
  } cases[] = {
      {"Polish, iso-8859-2, one stray", "text/html; charset=iso-8859-2",
       "<p>Urząd miasta informuje\x96 zapraszamy</p>", "<p>Urząd miasta informuje\uFFFD zapraszamy</p>", "UTF-8", 1},
      {"German, ISO-8859-1, one stray", "text/html; charset=ISO-8859-1", "<p>Die Preise erhöhen sich\x92s bald</p>",
       "<p>Die Preise erhöhen sich\uFFFDs bald</p>", "UTF-8", 1},
      {"German, ISO-8859-1, two strays", "text/html; charset=ISO-8859-1",
       "<p>Die Preise erhöhen sich\x92s bald \x96 ab Mai</p>", "<p>Die Preise erhöhen sich\uFFFDs bald \uFFFD ab Mai</p>",
       "UTF-8", 2},
      {"French, windows-1252 meta, one stray", "text/html",
       "<meta charset=\"windows-1252\"><p>Prix – 20 € dès lundi \xA0ok</p>",
       "<meta charset=\"windows-1252\"><p>Prix – 20 € dès lundi \uFFFDok</p>", "UTF-8", 1},
      {"German, three strays", "text/html; charset=ISO-8859-1",
       "<p>Die Preise erhöhen sich\x92s bald \x96 ab Mai \x93neu</p>",
       "<p>Die Preise erhÃ¶hen sich’s bald – ab Mai “neu</p>", "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string guess = "?";
    std::size_t replaced = 9;
    // The literals mix characters typed in UTF-8 with single bytes written as escapes, and that
    // mixture is the point of the samples. The French row has its label in a meta tag, which is
    // part of the text that comes back.
    EXPECT_EQ(watch::decode(k.raw, k.ctype, &replaced, &guess), k.want);
    EXPECT_EQ(guess, k.guess);
    // Equal to the number of stray bytes where UTF-8 was chosen, and zero where the label was,
    // since windows-1252 has a character for each of the three. So the count also tells which of
    // the two readings was taken.
    EXPECT_EQ(replaced, k.replaced);
  }
}

// Traditional characters written in GBK (營 A0 49,
// 業 98 49) and a one-word Russian line in windows-1251, unlabelled, read as
// the reference browser reads them (checked with the installed Chromium):
// the GBK line as windows-1252, its Big5 and simplified twins as written;
// the Russian line as windows-1251, its twin under a title as windows-1252.
TEST(Decode, TraditionalGbkAndOneWordLinesReadAsTheBrowserReadsThem) {
  // The wants follow the browser even where another reading would make sense. The traditional line
  // in GBK reads as accented garble, while its twins in Big5 and in simplified GBK read as
  // written; and "Да" is Cyrillic alone in a line but "Äà" in a title above an English sentence.
  struct Case {
    const char* name;
    std::string raw, want;
    const char* guess;
  } cases[] = {
      {"traditional characters in GBK",
       "<p>\xA0I\x98I\x95r\xE9g\xA3\xBA\xC9\xCF\xCE\xE7" "9\xFC" "c\xD6\xC1\xCF\xC2\xCE\xE7" "6\xFC" "c</p>",
       "<p>\u00A0I˜I•rég£ºÉÏÎç9ücÖÁÏÂÎç6üc</p>", "windows-1252"},
      {"the same in Big5", "<p>\xC0\xE7\xB7~\xAE\xC9\xB6\xA1\xA1G\xA4W\xA4\xC8" "9\xC2I\xA6\xDC\xA4U\xA4\xC8" "6\xC2I</p>",
       "<p>營業時間：上午9點至下午6點</p>", "Big5"},
      {"the same simplified, in GBK",
       "<p>\xD3\xAA\xD2\xB5\xCA\xB1\xBC\xE4\xA3\xBA\xC9\xCF\xCE\xE7" "9\xB5\xE3\xD6\xC1\xCF\xC2\xCE\xE7" "6\xB5\xE3</p>",
       "<p>营业时间：上午9点至下午6点</p>", "GB18030"},
      {"one Russian word", "<p>Vote: \xC4\xE0</p>", "<p>Vote: Да</p>", "windows-1251"},
      {"another", "<p>Vote: \xCD\xE5\xF2</p>", "<p>Vote: Нет</p>", "windows-1251"},
      {"the word in a title over an English line",
       "<title>Vote: \xC4\xE0</title><p>Results are published every Monday.</p>",
       "<title>Vote: Äà</title><p>Results are published every Monday.</p>", "windows-1252"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::string guess;
    // Both the garbled and the readable rows come through the same unlabelled path. The garbled
    // text keeps its invisible characters, such as the no-break space that 0xA0 gives at the
    // start, written as an escape in the want so that it can be seen.
    EXPECT_EQ(watch::decode(k.raw, "text/html", nullptr, &guess), k.want);
    EXPECT_EQ(guess, k.guess);
  }
}

// The browser's default where its detector names UTF-8 or ISO-2022-JP (or
// nothing the web reads): the encoding Chromium's table of country domains
// gives the page's host, else GBK; bytes that are UTF-8 but for a stray
// byte stay UTF-8 all the same, beyond the browser.
TEST(Decode, TheDetectorsRefusedVerdictsLeaveTheBrowsersDefault) {
  // The bytes are valid UTF-8, a verdict that the detector does not pass on, so the default
  // decides. The host ends in ".example", which is no country domain, and the answer is the
  // general default, gbk.
  EXPECT_EQ(charset::detect("<p>\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0</p>", "http://shop.example/"), "gbk");
  // The same bytes with a host under ".jp", so the country's encoding takes the place of the
  // general one. The path after the host must not disturb the lookup.
  EXPECT_EQ(charset::detect("<p>\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0</p>", "http://shop.example.jp/a"), "shift_jis");
  // User name and port surround the host here. The domain has to be taken from the host alone:
  // ":8443" at the end or "user@" in front would otherwise hide the ".ru".
  EXPECT_EQ(charset::detect("<p>\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0</p>", "https://user@news.example.ru:8443/"),
            "windows-1251");
  // An address without a path or a closing slash, so the host runs to the end of the string.
  EXPECT_EQ(charset::detect("<p>\xE6\x89\xBE\xE4\xB8\x8D\xE5\x88\xB0</p>", "http://example.tw"), "big5");
  // 本日は晴天なり in ISO-2022-JP: the browser no longer detects it.
  const std::string jis = "<p>\x1B$BK\\F|$O@2E7$J$j\x1B(B</p>";
  // The argument for the address is left out, so no country can be found and the general default
  // is returned. The escape sequences that mark this encoding do not make the detector name it.
  EXPECT_EQ(charset::detect(jis), "gbk");
  // The sample consists of ASCII bytes and the escape character, so the reading leaves it exactly
  // as it came in: the page shows its escape sequences and not Japanese. With a header that names
  // ISO-2022-JP, text of this kind is decoded.
  EXPECT_EQ(watch::decode(jis, "text/html"), jis);
  // Its ASCII verdict is windows-1252.
  EXPECT_EQ(charset::name_of(charset::detect("<p>plain</p>")), "windows-1252");
}

}  // namespace
}  // namespace tav::testing
