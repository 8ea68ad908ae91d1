// Tests of pinned connections against loopback HTTP and HTTPS servers:
// attempts across several addresses with the shared budget, TLS
// verification per address, time-outs, reply framing, and no reconnection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/errors.h"
#include "base/stop_event.h"
#include "net/net.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "tests/support/testing.h"

namespace tav::net {
namespace {

using testing::MockServer;

SplitAddress at(const std::string& url) { return split_url(url); }

std::string first_line(const std::string& s) { return s.substr(0, s.find("\r\n")); }

// Compares the whole request byte for byte, so the order counts as well: Host, Accept-Encoding,
// the caller's headers as given, Content-Length, Connection. Any change to what request() writes
// shows up here.
TEST(PinnedConnection, PlainRequestOnTheWire) {
  MockServer server(MockServer::reply(MockServer::response(200, "hello", {{"X-A", "1"}, {"x-a", "2"}})));
  auto conn = pinned_connection(at("http://model.test:" + std::to_string(server.port()) + "/v1"), "model.test",
                                {"127.0.0.1"}, clock::monotonic() + 5);
  EXPECT_EQ(conn->peer(), "127.0.0.1");
  conn->request("POST", "/v1/chat", {{"Accept", "application/json"}, {"X-Key", "k"}}, std::string("{}"));
  auto& r = conn->getresponse();
  EXPECT_EQ(r.status, 200);
  // Two headers whose names differ only in case come back as one value, in the order sent.
  EXPECT_EQ(r.header("x-a").value_or(""), "1, 2");
  EXPECT_EQ(r.read(100), "hello");
  // Reading past the end of the body gives an empty string, not an error.
  EXPECT_EQ(r.read(100), "");
  conn->close();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "POST /v1/chat HTTP/1.1\r\nHost: model.test:" + std::to_string(server.port()) +
                "\r\nAccept-Encoding: identity\r\nAccept: application/json\r\nX-Key: k\r\n"
                "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
  // The arguments are valid, so it is the handle dropped by close() that makes this throw.
  EXPECT_THROW(conn->request("GET", "/", {}, std::nullopt), NetworkError);
}

TEST(PinnedConnection, NothingTriedIsATimeout) {
  // The two ways to make no attempt: time left but no addresses, and an address but a deadline
  // already past. Both must give the ValueError, since there is no network error to pass on.
  for (double deadline : {clock::monotonic() + 5, clock::monotonic() - 1}) {
    std::vector<std::string> addresses;
    if (deadline < clock::monotonic()) addresses = {"127.0.0.1"};
    try {
      pinned_connection(at("http://x.test/"), "x.test", addresses, deadline);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "请求超时");
    }
  }
}

TEST(PinnedConnection, RefusedAddressThenNextOne) {
  MockServer server(MockServer::reply(MockServer::response(204, "")), "127.0.0.3");
  std::vector<std::pair<std::string, double>> attempts;
  testing::hooks().on_attempt = [&](std::size_t, const std::string& a, double t) { attempts.emplace_back(a, t); };
  auto conn = pinned_connection(at("http://x.test:" + std::to_string(server.port())), "x.test",
                                {"127.0.0.2", "127.0.0.3"}, clock::monotonic() + 9);
  // The hook holds a reference to the local `attempts`, so it must be cleared before the test
  // returns.
  testing::hooks().on_attempt = nullptr;
  EXPECT_EQ(conn->peer(), "127.0.0.3");
  ASSERT_EQ(attempts.size(), 2u);
  // Two addresses share 9 s, which gives the first one 4.5 s.
  EXPECT_NEAR(attempts[0].second, 4.5, 0.1);
  EXPECT_NEAR(attempts[1].second, 8.0, 0.1);  // 9 s left for one address, capped at 8
  conn->request("GET", "/", {}, std::nullopt);
  EXPECT_EQ(conn->getresponse().status, 204);
}

TEST(PinnedConnection, AllRefusedRaisesTheLastError) {
  int port = testing::closed_port();
  std::vector<double> budgets;
  testing::hooks().on_attempt = [&](std::size_t, const std::string&, double t) { budgets.push_back(t); };
  try {
    pinned_connection(at("http://x.test:" + std::to_string(port)), "x.test", {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
                      clock::monotonic() + 9);
    FAIL();
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind, NetworkError::Refused);
  }
  testing::hooks().on_attempt = nullptr;
  ASSERT_EQ(budgets.size(), 3u);
  // Refusals cost almost no time, so about 9 s remain for each attempt: 9/3 = 3, 9/2 = 4.5, and
  // 9/1 = 9, capped at 8.
  EXPECT_NEAR(budgets[0], 3.0, 0.05);
  EXPECT_NEAR(budgets[1], 4.5, 0.1);
  EXPECT_NEAR(budgets[2], 8.0, 0.2);
}

TEST(PinnedConnection, SocketTimeoutIsTheSmallerOfDeadlineAndReadTimeout) {
  MockServer server(MockServer::reply(MockServer::response(200, "")));
  auto url = at("http://x.test:" + std::to_string(server.port()));
  auto a = pinned_connection(url, "x.test", {"127.0.0.1"}, clock::monotonic() + 25);
  // With 25 s to the deadline the default read timeout is the smaller and is taken over unchanged,
  // so an exact comparison holds.
  EXPECT_DOUBLE_EQ(a->timeout(), 10);
  a.reset();
  auto b = pinned_connection(url, "x.test", {"127.0.0.1"}, clock::monotonic() + 120, 120);
  EXPECT_NEAR(b->timeout(), 120, 0.5);
  // Deadline and read timeout are both 120 s, but connecting used a little of the time to the
  // deadline, so what is left must be strictly less.
  EXPECT_LT(b->timeout(), 120);
}

TEST(PinnedConnection, ReadTimeoutEndsAWait) {
  // The handler stays silent for 1.5 s, far longer than the 0.2 s read timeout, while the deadline
  // is 5 s away. The wait must therefore end as Timeout and not as Deadline.
  MockServer server([](testing::Exchange& ex) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  auto conn = pinned_connection(at("http://x.test:" + std::to_string(server.port())), "x.test", {"127.0.0.1"},
                                clock::monotonic() + 5, 0.2);
  conn->request("GET", "/", {}, std::nullopt);
  auto start = clock::monotonic();
  try {
    conn->getresponse();
    FAIL();
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind, NetworkError::Timeout);
    EXPECT_STREQ(e.what(), "timed out");
  }
  // Well before the reply would come, with room for a loaded machine.
  EXPECT_LT(clock::monotonic() - start, 1.2);
}

// Peers that keep every single wait short but never finish: a head or a
// body trickled a byte at a time, and a chunked body that streams without
// pause. The connection's end stops each one, mid-read included.
TEST(PinnedConnection, DeadlineEndsPeersThatNeverFinish) {
  // Chunk sizes are hexadecimal: 1000 is 4096, the number of x's that follow.
  const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::string first;  // sent at once
    std::string piece;  // then sent again and again
    // 50 ms is well under the 0.4 s read timeout, so no single wait runs out and only the deadline
    // can end the exchange. With 0 the peer sends without a break, and the check before each
    // receive has to catch it.
    int pause_ms;       // between pieces
  } cases[] = {
      {"head", "HTTP/1.1 200 OK\r\nX-Slow: ", "x", 50},
      {"body", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "x", 50},
      {"flood", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MockServer server([&c](testing::Exchange& ex) {
      if (!ex.send(c.first)) return;
      while (ex.send(c.piece)) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
    });
    double start = clock::monotonic();
    // The deadline is 0.5 s after the start, so once 0.1 s has gone it is nearer than the 0.4 s
    // read timeout, and a wait that runs out reports Deadline.
    auto conn = pinned_connection(at("http://x.test:" + std::to_string(server.port())), "x.test", {"127.0.0.1"},
                                  start + 0.5, 0.4);
    conn->request("GET", "/", {}, std::nullopt);
    try {
      auto& r = conn->getresponse();
      // read1 returns an empty string only at the end of the body, which these peers never reach,
      // so the loop can end only by a throw.
      while (!r.read1(65536).empty()) {
      }
      FAIL() << "the reply ended";
    } catch (const NetworkError& e) {
      EXPECT_EQ(e.kind, NetworkError::Deadline) << e.what();
    }
    EXPECT_LT(clock::monotonic() - start, 1.5);
  }
}

// Timeout and deadline are both 10 s, so only the event can end the wait early. wait() looks at it
// every 0.2 s, so setting it after 0.1 s shows up long before the reply is due at 1.5 s.
TEST(PinnedConnection, StopEventEndsAWait) {
  MockServer server([](testing::Exchange&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  StopEvent stop;
  set_stop_event(&stop);
  auto conn = pinned_connection(at("http://x.test:" + std::to_string(server.port())), "x.test", {"127.0.0.1"},
                                clock::monotonic() + 10, 10);
  conn->request("GET", "/", {}, std::nullopt);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.set();
  });
  double start = clock::monotonic();
  try {
    conn->getresponse();
    // FAIL would return at once and skip the join below, and destroying a thread that hasn't been
    // joined ends the program. ADD_FAILURE records the failure and carries on.
    ADD_FAILURE() << "a reply came";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.kind, NetworkError::Stopped) << e.what();
  }
  EXPECT_LT(clock::monotonic() - start, 1.2);
  stopper.join();
  // Once set, nothing more is sent.
  EXPECT_TRUE(stopping());
  // The header checks pass and the handle is still open; it is the limit check before the first
  // send that throws.
  EXPECT_THROW(conn->request("GET", "/", {}, std::nullopt), NetworkError);
  // The global pointer refers to the local `stop`, so it must be cleared before that goes out of
  // scope, and later tests must not find a set event.
  set_stop_event(nullptr);
  EXPECT_FALSE(stopping());
}

// Covers each way a body can end: chunks with an extension and a trailer, the close of the
// connection, and a length after an informational reply. The cases marked `cut` must throw: bodies
// shorter than promised, no reply at all, and a line that isn't a status line.
TEST(PinnedConnection, ReplyFramings) {
  struct Case {
    std::string raw;
    std::string body;
    bool cut;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n",
       "hello world", false},
      {"HTTP/1.0 200 OK\r\n\r\nuntil close", "until close", false},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "", true},
      {"", "", true},
      {"garbage\r\n\r\n", "", true},
  };
  for (const auto& c : cases) {
    MockServer server(MockServer::reply(c.raw));
    auto conn = pinned_connection(at("http://x.test:" + std::to_string(server.port())), "x.test", {"127.0.0.1"},
                                  clock::monotonic() + 5, 2);
    conn->request("GET", "/", {}, std::nullopt);
    // Both calls sit in one block because the place of the throw differs: the empty and garbage
    // replies fail in getresponse, the short bodies only in read.
    if (c.cut) {
      EXPECT_THROW(
          {
            auto& r = conn->getresponse();
            r.read(1000);
          },
          NetworkError)
          << c.raw;
    } else {
      auto& r = conn->getresponse();
      EXPECT_EQ(r.status, 200);
      // Asking for far more than the body holds makes read go on to the end of the body, trailers
      // included.
      EXPECT_EQ(r.read(1000), c.body) << c.raw;
    }
  }
}

// The chunks hold "a\r\nb" and "\n\nc", so the line "b\n" crosses the chunk boundary and must come
// back whole. The final "c" has no newline and ends with the body, after which the result is
// empty.
TEST(PinnedConnection, ReadlineKeepsLineEnds) {
  MockServer server(MockServer::reply(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\na\r\nb\r\n3\r\n\n\nc\r\n0\r\n\r\n"));
  auto conn = pinned_connection(at("http://x.test:" + std::to_string(server.port())), "x.test", {"127.0.0.1"},
                                clock::monotonic() + 5);
  conn->request("GET", "/", {}, std::nullopt);
  auto& r = conn->getresponse();
  EXPECT_EQ(r.readline(100), "a\r\n");
  EXPECT_EQ(r.readline(100), "b\n");
  EXPECT_EQ(r.readline(100), "\n");
  EXPECT_EQ(r.readline(100), "c");
  EXPECT_EQ(r.readline(100), "");
}

TEST(PinnedConnection, HeaderInjectionRefusedBeforeSending) {
  MockServer server(MockServer::reply(MockServer::response(200, "")));
  auto conn = pinned_connection(at("http://x.test:" + std::to_string(server.port())), "x.test", {"127.0.0.1"},
                                clock::monotonic() + 5);
  // A line break in a value, a line break in a name, and a NUL, which needs the explicit length 3
  // to stay in the string. Nothing is sent for any of them, so one connection serves all three.
  for (Headers h : {Headers{{"X-A", "v\r\nX-B: 1"}}, Headers{{"X-A\n", "v"}}, Headers{{"X-A", std::string("a\0b", 3)}}})
    EXPECT_THROW(conn->request("GET", "/", h, std::nullopt), ValueError);
}

// While a test of this class runs, open_easy checks certificates against the test CA. TearDown
// clears the hook so that later tests don't point to a file that is gone.
class TlsConnection : public ::testing::Test {
 protected:
  void SetUp() override { testing::hooks().ca_file = ca.ca_file(); }
  void TearDown() override { testing::hooks().ca_file.clear(); }
  // Declared before `ca` because members are built in order and `ca` needs its path; destruction
  // runs the other way, so the directory outlasts it.
  tav::testing::TempDir dir;
  testing::TestCa ca{dir.path()};
};

TEST_F(TlsConnection, WrongCertificateAtFirstAddressGoodAtSecond) {
  MockServer good(MockServer::reply(MockServer::response(200, "secure")), "127.0.0.3", 0,
                  ca.server_context({"model.test"}));
  // Uses the port of `good`, because a pinned connection tries every address on the same port.
  MockServer wrong(MockServer::reply(MockServer::response(200, "wrong")), "127.0.0.2", good.port(),
                   ca.server_context({"other.test"}));
  // The first server's certificate is for other.test and the check is against model.test, so that
  // attempt fails in the handshake and the next address is tried.
  auto conn = pinned_connection(at("https://model.test:" + std::to_string(good.port()) + "/"), "model.test",
                                {"127.0.0.2", "127.0.0.3"}, clock::monotonic() + 5);
  EXPECT_EQ(conn->peer(), "127.0.0.3");
  conn->request("GET", "/", {}, std::nullopt);
  auto& r = conn->getresponse();
  EXPECT_EQ(r.read(100), "secure");
  auto refused = wrong.requests(1);
  ASSERT_EQ(refused.size(), 1u);  // accepted, handshake failed, nothing read
  // The request is written only after pinned_connection returns, so the server with the wrong
  // certificate must not have seen any of it.
  EXPECT_EQ(refused[0], "");
  EXPECT_EQ(first_line(good.requests()[0]), "GET / HTTP/1.1");
  EXPECT_NE(good.requests()[0].find("\r\nHost: model.test:" + std::to_string(good.port()) + "\r\n"),
            std::string::npos);
}

TEST_F(TlsConnection, UntrustedCertificateIsANetworkError) {
  // The certificate is asked for under the same name the client uses, so a name mismatch is not
  // what makes this fail.
  MockServer server(MockServer::reply(MockServer::response(200, "")), "127.0.0.1", 0,
                    ca.server_context({"model.test"}, {}, true));
  try {
    pinned_connection(at("https://model.test:" + std::to_string(server.port())), "model.test", {"127.0.0.1"},
                      clock::monotonic() + 5);
    FAIL();
  } catch (const NetworkError& e) {
    // With a single address the error of that attempt is also the last one, so its kind reaches
    // the caller.
    EXPECT_EQ(e.kind, NetworkError::Tls);
  }
}

TEST_F(TlsConnection, Ipv6LiteralHost) {
  MockServer server(MockServer::reply(MockServer::response(200, "six")), "::1", 0,
                    ca.server_context({}, {"::1"}));
  // The host is passed without brackets, and url_host adds them for the URL and the connect rule.
  auto conn = pinned_connection(at("https://[::1]:" + std::to_string(server.port())), "::1", {"::1"},
                                clock::monotonic() + 5);
  conn->request("GET", "/", {}, std::nullopt);
  EXPECT_EQ(conn->getresponse().read(10), "six");
  // The Host header needs the brackets too, or the port couldn't be told from the address.
  EXPECT_NE(server.requests()[0].find("\r\nHost: [::1]:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tav::net
