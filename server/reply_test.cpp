// The request facility and reply writing over an in-memory stream: request
// line and header parsing, the facility's own error replies, headers of
// send_data and the gzip rules.
#include "server/reply.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>

#include "base/log.h"
#include "server/connection_io.h"
#include "server/http.h"
#include "store/db.h"
#include "tests/support/testing.h"
#include "server/testing/fake_stream.h"
#include "server/testing/kestrow_process.h"

namespace tav::server {
namespace {

using tav::testing::FakeStream;

std::string gunzip(const std::string& data) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

struct Sent {
  tav::testing::HttpReply reply;
};

tav::testing::HttpReply reply_for(const std::string& request_headers, const std::string& body,
                                  const ReplyOptions& o = {}) {
  FakeStream stream("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + request_headers + "\r\n");
  Exchange ex(stream, "127.0.0.1", 5000);
  EXPECT_TRUE(ex.read_request());
  send_bytes(ex, body, o);
  return tav::testing::parse_reply(stream.output);
}

TEST(RequestFacility, ParsesRequestLineAndHeaders) {
  FakeStream stream(
      "GET //a/b?x=1 HTTP/1.1\r\nHost:  localhost:8765\r\nX-Spaced: one two\r\nX-Host: second\r\n\r\nrest");
  Exchange ex(stream, "127.0.0.1", 1);
  ASSERT_TRUE(ex.read_request());
  EXPECT_EQ(ex.method, "GET");
  EXPECT_EQ(ex.target, "/a/b?x=1");
  EXPECT_EQ(ex.headers.value("HOST"), "localhost:8765");
  EXPECT_EQ(ex.headers.value("x-spaced"), "one two");
  EXPECT_EQ(ex.read_body(100), "rest");
}

TEST(RequestFacility, ErrorRepliesOfMalformedRequests) {
  struct Case {
    std::string input;
    int status;  // 0: nothing is written
  } cases[] = {
      {"", 0},
      {"\r\n", 0},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/9999999999.1\r\n\r\n", 505},  // past int: never thrown as out of range
      {"GET / FTP/1.0\r\n\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n\r\n", 400},
      {"GET\r\n\r\n", 400},
      {"GET /" + std::string(70000, 'a') + " HTTP/1.0\r\n\r\n", 414},
      {"GET / HTTP/1.0\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    FakeStream stream(c.input);
    Exchange ex(stream, "127.0.0.1", 1);
    EXPECT_FALSE(ex.read_request());
    if (c.status == 0) {
      EXPECT_EQ(stream.output, "");
    } else {
      auto r = tav::testing::parse_reply(stream.output);
      EXPECT_EQ(r.status, c.status) << c.input.substr(0, 40);
      EXPECT_EQ(r.header("Connection"), "close");
    }
  }
}

// Heads that a proxy in front and this server could read as different
// requests are refused, each beside its nearest twins that are read.
TEST(RequestFacility, AmbiguousHeadsAreRefusedAndTheirTwinsRead) {
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    const char* refusal;  // nullptr: read
  } cases[] = {
      {"/api/x", {"Content-Length: 2", "Content-Length: 3"}, "Repeated Content-Length header"},
      {"/api/x", {"Content-Length: 2", "content-length: 2"}, "Repeated Content-Length header"},
      {"/api/x", {"Content-Length: 2"}, nullptr},
      {"/api/x", {"Content-Length: 0002 \t"}, nullptr},
      {"/api/x", {"Content-Length: 0"}, nullptr},
      {"/api/x", {"Content-Length: 99999999999999999999999"}, nullptr},  // a size, refused later as too large
      {"/api/x", {"Content-Length: +2"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: -1"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: 2 3"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: 2, 2"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: 0x10"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: 1_0"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length:"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: 2\x0b"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: \xd9\xa2"}, "Content-Length is not a number of bytes"},
      {"/api/x", {"Content-Length: 2", " 3"}, "Folded header line"},
      {"/api/x", {"X-Forwarded-For: 203.0.113.7,", "\t10.0.0.2"}, "Folded header line"},
      {"/api/x", {"Content-Length : 2"}, "Malformed header line"},
      {"/api/x", {"Transfer-Encoding\t: chunked"}, "Malformed header line"},
      {"/api/x", {"X-Note without a colon"}, "Malformed header line"},
      {"/api/x", {": 2"}, "Malformed header line"},
      {"/api/x", {"Host: 127.0.0.1\rX-Smuggled: 1"}, "Bare CR or LF in the head"},
      {"/api/x", {"Content-Type: text/plain\nContent-Length: 2"}, "Bare CR or LF in the head"},
      {"/api/x", {"X-Trace-Id: a1b2", "X-Empty:", "x_under: ok", "X-Tab:\tvalue"}, nullptr},
      {"/api/x", {"Transfer-Encoding: chunked", "Content-Length: 2"}, "Transfer-Encoding is not accepted"},
      {"/api/x", {"transfer-encoding: identity"}, "Transfer-Encoding is not accepted"},
      {"/api/x", {"X-Transfer-Encoding: chunked"}, nullptr},
      {"/api/x", {"Content-Length-Extra: 1", "X-Content-Length: 2", "Content-Length: 3"}, nullptr},
      {"/", {"Host: 127.0.0.1:8765", "Host: evil.example"}, "Repeated Host header"},
      {"/", {"Host: 127.0.0.1:8765", "HOST: 127.0.0.1:8765"}, "Repeated Host header"},
      {"/", {"Host: 127.0.0.1:8765", "X-Forwarded-Host: evil.example"}, nullptr},
      {"/", {}, nullptr},
      {"/", {"Host: 127.0.0.1:8765, evil.example"}, "Invalid Host header"},
      {"/", {"Host: evil.example@127.0.0.1:8765"}, "Invalid Host header"},
      {"/", {"Host: 127.0.0.1:87a5"}, "Invalid Host header"},
      {"/", {"Host: 127.0.0.1:8765:1"}, "Invalid Host header"},
      {"/", {"Host: http://127.0.0.1:8765/"}, "Invalid Host header"},
      {"/", {"Host: [::1"}, "Invalid Host header"},
      {"/", {"Host: 127.0.0.1 8765"}, "Invalid Host header"},
      {"/", {"Host: [::1]:8765"}, nullptr},
      {"/", {"Host: LOCALHOST"}, nullptr},
      {"/", {"Host: panel.example.com:"}, nullptr},
      {"/", {"Host: 127.0.0.1:8765 \t"}, nullptr},
      {"/", {"Host:"}, nullptr},
      {"*", {"Host: 127.0.0.1:8765"}, "Request target is no path"},
      {"127.0.0.1:8765", {"Host: 127.0.0.1:8765"}, "Request target is no path"},
      {"healthz", {"Host: 127.0.0.1:8765"}, "Request target is no path"},
      {"/healthz", {"Host: 127.0.0.1:8765"}, nullptr},
      {"http://evil.example/api/state", {"Host: 127.0.0.1:8765"}, "Request target names another host"},
      {"http://127.0.0.1:8765@evil.example/", {"Host: 127.0.0.1:8765"}, "Request target names another host"},
      {"http://127.0.0.1:9999/", {"Host: 127.0.0.1:8765"}, "Request target names another host"},
      {"https://127.0.0.1/", {"Host: 127.0.0.1:8765"}, "Request target names another host"},
      {"http://127.0.0.1:8765/api/state?p=1", {"Host: 127.0.0.1:8765"}, nullptr},
      {"HTTP://LocalHost:8765", {"Host: localhost:8765 "}, nullptr},
      {"http://[::1]:8765/", {"Host: [::1]:8765"}, nullptr},
      {"http://evil.example/", {}, nullptr},  // no Host to differ from: the host check refuses it
      {"/http://evil.example/", {"Host: 127.0.0.1:8765"}, nullptr},
      {"/a?next=http://evil.example/", {"Host: 127.0.0.1:8765"}, nullptr},
  };
  for (const auto& c : cases) {
    // HTTP/1.0: a head without Host is one (HTTP/1.1 below).
    std::string raw = "POST " + c.target + " HTTP/1.0\r\n";
    for (const auto& h : c.headers) raw += h + "\r\n";
    FakeStream stream(raw + "\r\n");
    Exchange ex(stream, "127.0.0.1", 1);
    const bool read = ex.read_request();
    if (!c.refusal) {
      EXPECT_TRUE(read) << raw;
      EXPECT_EQ(stream.output, "") << raw;
      continue;
    }
    EXPECT_FALSE(read) << raw;
    auto r = tav::testing::parse_reply(stream.output);
    EXPECT_EQ(r.status, 400) << raw;
    EXPECT_NE(r.body.find(c.refusal), std::string::npos) << raw << r.body;
  }
  // Whole heads: HTTP/1.1 needs its Host; empty lines before the request
  // line are passed over; a request line ended by a bare LF is refused.
  struct Whole {
    std::string raw;
    const char* refusal;
  } wholes[] = {
      {"GET / HTTP/1.1\r\n\r\n", "Missing Host header"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr},
      {"GET / HTTP/1.0\r\n\r\n", nullptr},
      {"\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", nullptr},
      {"GET / HTTP/1.1\nHost: 127.0.0.1\n\n", "Bare CR or LF in the head"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\n", "Bare CR or LF in the head"},
  };
  for (const auto& w : wholes) {
    FakeStream stream(w.raw);
    Exchange ex(stream, "127.0.0.1", 1);
    EXPECT_EQ(ex.read_request(), !w.refusal) << w.raw;
    if (w.refusal) EXPECT_NE(stream.output.find(w.refusal), std::string::npos) << w.raw;
    else EXPECT_EQ(stream.output, "") << w.raw;
  }
}

// A client that streams its body (curl -T -, a generator, a proxy that does
// not buffer) is told that a length is needed; every other coding, and
// chunked beside a length or in HTTP/1.0, stays a head read two ways.
TEST(RequestFacility, AStreamedBodyIsAskedForItsLength) {
  struct Case {
    std::string version;
    std::vector<std::string> headers;
    int status;  // 0: read
  } cases[] = {
      {"HTTP/1.1", {"Transfer-Encoding: chunked"}, 411},
      {"HTTP/1.1", {"Transfer-Encoding: Chunked \t"}, 411},
      {"HTTP/1.1", {"Transfer-Encoding: gzip, chunked"}, 400},
      {"HTTP/1.1", {"Transfer-Encoding: chunked", "Content-Length: 2"}, 400},
      {"HTTP/1.1", {"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}, 400},
      {"HTTP/1.0", {"Transfer-Encoding: chunked"}, 400},
      {"HTTP/1.1", {"Content-Length: 2"}, 0},
      {"HTTP/1.1", {"X-Transfer-Encoding: chunked"}, 0},
  };
  for (const auto& c : cases) {
    std::string raw = "POST /api/x " + c.version + "\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : c.headers) raw += h + "\r\n";
    FakeStream stream(raw + "\r\n");
    Exchange ex(stream, "127.0.0.1", 1);
    EXPECT_EQ(ex.read_request(), c.status == 0) << raw;
    if (c.status == 0) continue;
    auto r = tav::testing::parse_reply(stream.output);
    EXPECT_EQ(r.status, c.status) << raw;
    EXPECT_EQ(r.body.find(LENGTH_REQUIRED) != std::string::npos, c.status == 411) << raw << r.body;
  }
}

TEST(RequestFacility, ControlBytesOfTheRequestLineAreEscapedInTheLog) {
  std::vector<std::string> lines;
  log::set_sink([&](const std::string& line) { lines.push_back(line); });
  log::set_level(log::Level::DEBUG);
  FakeStream stream(std::string("GET /a\x1b[31m\x7f\x01" "b HTTP/1.0\r\n\r\n"));
  Exchange ex(stream, "127.0.0.1", 1);
  ASSERT_TRUE(ex.read_request());
  ex.send_response(404);
  FakeStream bad(std::string("GET /x\x08 y\x1f HTTP/1.0\r\n\r\n"));
  Exchange ex2(bad, "127.0.0.1", 1);
  EXPECT_FALSE(ex2.read_request());
  log::set_sink(nullptr);
  log::set_level(log::Level::INFO);
  // One line a request: the refusal's own, or its debug line once the
  // spell of refusals has begun.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("127.0.0.1 - \"GET /a\\x1b[31m\\x7f\\x01b HTTP/1.0\" 404 -"), std::string::npos) << lines[0];
  for (const auto& line : lines)
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
}

// A stream that hands out one byte per read, like a client trickling.
class TrickleStream : public FakeStream {
 public:
  using FakeStream::FakeStream;
  std::size_t read_some(char* buf, std::size_t n) override { return FakeStream::read_some(buf, n ? 1 : 0); }
  void set_read_timeout(std::chrono::milliseconds wait) override { waits.push_back(wait); }
  std::vector<std::chrono::milliseconds> waits;
};

TEST(RequestFacility, HeadDeadlineCountsFromAcceptAndEndsForTheBody) {
  using namespace std::chrono;
  const std::string request = "POST /api/x HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody";
  {
    // Accepted long ago: the request line is never read.
    TrickleStream stream(request);
    Exchange ex(stream, "127.0.0.1", 1, steady_clock::now() - seconds(HEAD_DEADLINE_S + 1));
    EXPECT_FALSE(ex.read_request());
    EXPECT_EQ(stream.output, "");
    EXPECT_TRUE(stream.waits.empty());
  }
  {
    // Accepted 15 s ago: each read may wait only for what is left; once the
    // head deadline ends the body has its own, which for 4 bytes leaves
    // each read its full per-read time-out.
    TrickleStream stream(request);
    Exchange ex(stream, "127.0.0.1", 1, steady_clock::now() - seconds(15));
    ASSERT_TRUE(ex.read_request());
    ASSERT_FALSE(stream.waits.empty());
    for (auto w : stream.waits) {
      EXPECT_LE(w, seconds(5));
      EXPECT_GT(w, seconds(4));
    }
    ex.clear_deadline();
    std::size_t before = stream.waits.size();
    EXPECT_EQ(ex.read_body(4), "body");
    ASSERT_GT(stream.waits.size(), before);
    EXPECT_LE(stream.waits.back(), seconds(SOCKET_TIMEOUT_S));
    EXPECT_GT(stream.waits.back(), seconds(SOCKET_TIMEOUT_S - 1));
  }
  {
    // Bytes gathered before the exchange began are read first; when their
    // gathering timed out, needing more fails at once.
    FakeStream stream("never read");
    Exchange ex(stream, "127.0.0.1", 1);
    ex.preload(request.substr(0, request.size() - 2), true);
    ASSERT_TRUE(ex.read_request());
    EXPECT_EQ(ex.method, "POST");
    EXPECT_EQ(ex.read_body(2), "bo");
    try {
      ex.read_body(2);
      ADD_FAILURE() << "read past the gathered bytes";
    } catch (const NetError& e) {
      EXPECT_EQ(e.kind, NetError::Kind::Timeout);
    }
  }
}

TEST(RequestFacility, BodyAllowanceGrowsWithTheDeclaredLength) {
  using std::chrono::milliseconds;
  EXPECT_EQ(body_allowance(0), milliseconds(20000));
  EXPECT_EQ(body_allowance(BODY_MIN_RATE), milliseconds(21000));
  EXPECT_EQ(body_allowance(BODY_MIN_RATE / 2), milliseconds(20500));
  EXPECT_EQ(body_allowance(1 << 20), milliseconds(84000));
  EXPECT_EQ(body_allowance(2000000), milliseconds(142070));
}

TEST(ReplyWriting, HeadersInOrderWithDefaults) {
  auto json = reply_for("", "{\"a\":1}");
  EXPECT_EQ(json.status, 200);
  std::vector<std::string> names;
  for (const auto& [k, v] : json.headers) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                             "Cache-Control", "Referrer-Policy",
                                             "X-Content-Type-Options", "Content-Security-Policy"}));
  EXPECT_EQ(json.header("Cache-Control"), "no-store");
  EXPECT_EQ(json.header("Referrer-Policy"), "no-referrer");

  ReplyOptions html;
  html.kind = HTML_TYPE;
  html.cache_control = "";
  auto page = reply_for("", "<p>", html);
  EXPECT_EQ(page.header("Cache-Control"), "no-cache");
  EXPECT_EQ(page.header("Referrer-Policy"), "same-origin");

  ReplyOptions download;
  download.kind = "text/csv";
  download.attachment = "a\"b\r\nSet-Cookie: x.csv";
  download.extra_headers = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2\r\nX: y"}};
  auto file = reply_for("Accept-Encoding: gzip\r\n", std::string(5000, 'x'), download);
  EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"abSet-Cookie: x.csv\"");
  EXPECT_EQ(file.header("Cache-Control"), "no-store");
  EXPECT_FALSE(file.header("Content-Encoding"));  // attachments are never compressed
  EXPECT_FALSE(file.header("X"));
  EXPECT_EQ(file.body.size(), 5000u);
}

TEST(ReplyWriting, GzipAboveFourThousandBytesWhenAccepted) {
  struct Case {
    std::size_t size;
    std::string accept;
    std::string kind;
    bool compressed;
  } cases[] = {
      {4000, "gzip", JSON_TYPE, false},
      {4001, "gzip", JSON_TYPE, true},
      {4001, "gzip;q=0", JSON_TYPE, true},
      {4001, "", JSON_TYPE, false},
      {4001, "br", JSON_TYPE, false},
      {9000, "gzip", "image/png", false},
      {9000, "gzip", "image/webp", false},
      {9000, "gzip", "font/woff2", false},
      {9000, "gzip", "image/svg+xml", true},
  };
  for (const auto& c : cases) {
    ReplyOptions o;
    o.kind = c.kind;
    std::string body(c.size, 'a');
    std::string headers = c.accept.empty() ? "" : "Accept-Encoding: " + c.accept + "\r\n";
    auto r = reply_for(headers, body, o);
    EXPECT_EQ(r.header("Content-Encoding").has_value(), c.compressed) << c.size << c.kind << c.accept;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    if (c.compressed) {
      EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
      EXPECT_EQ(gunzip(r.body), body);
    } else {
      EXPECT_EQ(r.body, body);
    }
  }
}

TEST(ReplyWriting, JsonKeepsNonAsciiAndCompactSeparators) {
  FakeStream stream("GET / HTTP/1.0\r\n\r\n");
  Exchange ex(stream, "127.0.0.1", 1);
  ASSERT_TRUE(ex.read_request());
  send_data(ex, Json{{"名称", "品牌"}, {"n", 1}});
  EXPECT_EQ(tav::testing::parse_reply(stream.output).body, "{\"名称\":\"品牌\",\"n\":1}");
}

// A stream whose peer goes away after the head.
struct Breaking : FakeStream {
  using FakeStream::FakeStream;
  int writes = 0;
  void write_all(std::string_view d) override {
    if (++writes > 1) throw NetError(NetError::Kind::Connection, "reset");
    FakeStream::write_all(d);
  }
};

TEST(ReplyWriting, BrokenConnectionWhileWritingIsQuiet) {
  FakeStream stream("GET / HTTP/1.0\r\n\r\n");
  Exchange ex(stream, "127.0.0.1", 1);
  ASSERT_TRUE(ex.read_request());
  // The head goes out, then the peer is gone for the body.
  Breaking breaking("GET / HTTP/1.0\r\n\r\n");
  Exchange ex2(breaking, "127.0.0.1", 1);
  ASSERT_TRUE(ex2.read_request());
  EXPECT_NO_THROW(send_bytes(ex2, "body"));
}

// A stream that fails its `at`-th write with `kind`.
struct FailingAt : FakeStream {
  FailingAt(int at, NetError::Kind kind) : FakeStream("GET / HTTP/1.0\r\n\r\n"), at(at), kind(kind) {}
  int at, writes = 0;
  NetError::Kind kind;
  void write_all(std::string_view d) override {
    if (++writes == at) throw NetError(kind, "failed");
    FakeStream::write_all(d);
  }
};

TEST(ReplyWriting, AFailedHeadRaisesALostBodyEndsQuietly) {
  using Kind = NetError::Kind;
  struct Case {
    int at;  // 1: the head, 2: the body
    Kind kind;
    bool raises;
  } cases[] = {
      {1, Kind::Connection, true},
      {1, Kind::Timeout, true},
      {2, Kind::Connection, false},
      {2, Kind::Timeout, true},
  };
  for (const auto& c : cases)
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::to_string(c.at) + (streamed ? " streamed" : " whole"));
      FailingAt stream(c.at, c.kind);
      Exchange ex(stream, "127.0.0.1", 1);
      ASSERT_TRUE(ex.read_request());
      auto send = [&] {
        if (streamed)
          send_stream(ex, 4, [](const BodySink& sink) { sink("body"); });
        else
          send_bytes(ex, "body");
      };
      if (c.raises)
        EXPECT_THROW(send(), NetError);
      else
        EXPECT_NO_THROW(send());
    }
}

std::string without_date(const std::string& reply) {
  return std::regex_replace(reply, std::regex("\r\nDate: [^\r]*"), "", std::regex_constants::format_first_only);
}


std::string streamed(const std::string& request, std::uint64_t length, const std::string& body, std::size_t piece) {
  FakeStream stream(request);
  Exchange ex(stream, "127.0.0.1", 1);
  EXPECT_TRUE(ex.read_request());
  send_stream(ex, length, [&](const BodySink& sink) {
    for (std::size_t i = 0; i < body.size(); i += piece) sink(std::string_view(body).substr(i, piece));
  });
  return stream.output;
}

TEST(ReplyWriting, StreamedBodyGivesTheWholeBodysReply) {
  tav::testing::TempDir dir;
  db::set_root(dir.path());  // where a large compressed body spills
  std::string text;
  while (text.size() < 300000) text += "{\"名称\":\"品牌]\",\"n\":" + std::to_string(text.size()) + "},";
  // Incompressible, so that its compressed form passes the memory bound.
  std::string noise(SPILL_MEMORY + (1u << 20), '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (char& ch : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    ch = static_cast<char>(x);
  }
  struct Case {
    const char* name;
    std::string body;
    std::size_t piece;
  } cases[] = {
      {"empty", "", 1},
      {"at the limit", std::string(4000, 'a'), 7},
      {"one over", std::string(4001, 'a'), 4001},
      {"byte by byte", text, 1},
      {"pieces over the buffer", text, 100003},
      {"spilled", noise, 1u << 20},
  };
  for (const auto& c : cases)
    for (bool gzip : {false, true}) {
      const std::string request = std::string("GET / HTTP/1.0\r\n") + (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
      FakeStream whole(request);
      Exchange ex(whole, "127.0.0.1", 1);
      ASSERT_TRUE(ex.read_request());
      send_bytes(ex, c.body);
      const std::string got = without_date(streamed(request, c.body.size(), c.body, c.piece));
      EXPECT_TRUE(got == without_date(whole.output)) << c.name << ", gzip " << gzip << ": " << got.substr(0, 300);
    }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // the spill left no file behind
}

TEST(ReplyWriting, StreamedBodyOfAnotherLengthIsAFault) {
  for (bool gzip : {false, true})
    for (std::size_t handed : {4400u, 4600u}) {
      const std::string request = std::string("GET / HTTP/1.0\r\n") + (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
      FakeStream stream(request);
      Exchange ex(stream, "127.0.0.1", 1);
      ASSERT_TRUE(ex.read_request());
      EXPECT_THROW(send_stream(ex, 4500, [&](const BodySink& sink) { sink(std::string(handed, 'a')); }),
                   std::logic_error)
          << handed << " gzip " << gzip;
      if (gzip)
        EXPECT_EQ(stream.output, "");  // found before the head
      else
        EXPECT_LE(tav::testing::parse_reply(stream.output).body.size(), 4500u);  // never past Content-Length
    }
}

TEST(ReplyWriting, StreamedBodyStopsWhenThePeerGoes) {
  Breaking breaking("GET / HTTP/1.0\r\n\r\n");
  Exchange ex(breaking, "127.0.0.1", 1);
  ASSERT_TRUE(ex.read_request());
  int pieces = 0;
  const std::string piece(10000, 'a');
  EXPECT_NO_THROW(send_stream(ex, 1000 * piece.size(), [&](const BodySink& sink) {
    for (int i = 0; i < 1000; ++i, ++pieces) sink(piece);
  }));
  EXPECT_LT(pieces, 20);  // the source was stopped at the first lost write
}

}  // namespace
}  // namespace tav::server
