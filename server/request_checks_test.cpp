// Request checks of the handler (allowed host, same site) and the URL and
// query splitting they rely on.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "server/handler.h"
#include "server/testing/fake_stream.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::server {
namespace {

using tav::testing::FakeStream;

// One request and the answer a check must give for it. Headers are sent in the order listed, and
// an empty list makes a request with no Host at all.
struct Check {
  std::vector<std::pair<std::string, std::string>> headers;
  bool expected;
};

// Sends the headers as a real request head through Exchange, so parsing and checking are tested
// together. A false result can come from either stage: a head that read_request refuses never
// reaches the handler's check.
bool run(Handler& h, const Check& c, bool same_site) {
  std::string raw = "GET / HTTP/1.1\r\n";
  for (const auto& [k, v] : c.headers) raw += k + ": " + v + "\r\n";
  FakeStream stream(raw + "\r\n");
  Exchange ex(stream, "127.0.0.1", 1);
  // A head without a Host of host and port is refused before any check.
  if (!ex.read_request()) return false;
  return same_site ? h.same_site(ex) : h.allowed_host(ex);
}

class Checks : public ::testing::Test {
 protected:
  // The store's root is the fixture's temporary directory, the same path where the owner test
  // saves its network settings.
  void SetUp() override { db::set_root(dir.path()); }
  tav::testing::TempDir dir;
  // The spaces, capitals and empty entry are deliberate: the AllowedHost cases need
  // panel.example.com and other.example to match in spite of them. The variable is set when the
  // fixture is built, before a test body creates its ServerState.
  tav::testing::ScopedEnv env{"ZELKOR_ALLOWED_HOSTS", " Panel.Example.COM ,, other.example "};
};

TEST_F(Checks, AllowedHost) {
  auto state = std::make_shared<ServerState>();
  state->set_hosts({"extra.example"});
  Handler h(state);
  Check cases[] = {
      {{{"Host", "localhost:8765"}}, true},   {{{"Host", "LOCALHOST"}}, true},
      {{{"Host", "127.0.0.1"}}, true},        {{{"Host", "[::1]:8765"}}, true},
      {{{"Host", "localhost:abc"}}, false},   {{{"Host", "user@localhost"}}, false},
      {{{"Host", "localhost/path"}}, false},  {{{"Host", "panel.example.com"}}, true},
      {{{"Host", "other.example"}}, true},    {{{"Host", "extra.example"}}, true},
      {{{"Host", "[::1"}}, false},            {{{"Host", "[127.0.0.1]"}}, false},
      {{{"Host", ""}}, false},                {{}, false},
      {{{"Host", ":8765"}}, false},           {{{"Host", "evil.example"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(h, c, false), c.expected) << (c.headers.empty() ? "<none>" : c.headers[0].second);

  // The handler shares this state, so the change reaches the existing h. Preview admits any named
  // host, but an empty Host is still refused.
  state->preview = true;
  EXPECT_TRUE(run(h, {{{"Host", "anything.example"}}, true}, false));
  EXPECT_FALSE(run(h, {{{"Host", ""}}, false}, false));
}

TEST_F(Checks, SameSite) {
  auto state = std::make_shared<ServerState>();
  Handler h(state);
  const std::pair<std::string, std::string> host{"Host", "localhost:8765"};
  Check plain[] = {
      {{host}, true},
      {{host, {"Sec-Fetch-Site", "none"}}, true},
      {{host, {"Sec-Fetch-Site", "same-site"}, {"Origin", "http://localhost:8765"}}, false},
      {{host, {"Sec-Fetch-Site", "cross-site"}}, false},
      {{host, {"Sec-Fetch-Site", ""}}, false},
      {{host, {"Origin", "http://localhost:8765"}}, true},
      {{host, {"Origin", "HTTP://LOCALHOST:8765"}}, true},
      {{host, {"Origin", "https://localhost:8765"}}, true},
      {{host, {"Origin", "http://localhost"}}, false},
      {{{"Host", "localhost:80"}, {"Origin", "http://localhost"}}, false},
      {{host, {"Origin", "null"}}, false},
      {{host, {"Origin", "http://u:p@localhost:8765"}}, false},
      {{host, {"Origin", "ftp://localhost:8765"}}, false},
      {{host, {"Origin", "http://[::1:8765"}}, false},
  };
  // The last header's value labels a failure; back() is valid because each case has at least a
  // Host.
  for (const auto& c : plain) EXPECT_EQ(run(h, c, true), c.expected) << c.headers.back().second;

  // With TLS only https origins are the workspace's own.
  state->tls_context = TlsContext(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  // The same origin passed above without TLS, so only the new context can turn the answer.
  EXPECT_FALSE(run(h, {{host, {"Origin", "http://localhost:8765"}}, false}, true));
  EXPECT_TRUE(run(h, {{host, {"Origin", "https://localhost:8765"}}, true}, true));
}

// Whom the places kept for the owner let in: where nobody signs in, only
// the page's own address (a loopback peer that is the address it reached,
// not one a trusted proxy names); where sign-in is required, whoever is let
// in. Every other loopback address is a client like any other.
TEST_F(Checks, TheOwnerOfLongRepliesIsThePagesOwnAddressOrWhoeverSignedIn) {
  access::save_network_config(dir.path(), Json(), Json::array({"127.0.0.9"}));
  auto state = std::make_shared<ServerState>();
  Handler h(state);
  // The peer is the address the client connects from, and local is the address it reached on the
  // server.
  struct Case {
    const char* what;
    std::string peer, local;
    std::vector<std::pair<std::string, std::string>> headers;
    bool owner;
  };
  // Gives the handler's verdict on ownership for one case. The local address is set by hand, as
  // the fake stream is built from the request text alone.
  const auto owner = [&](const Case& c) {
    std::string raw = "GET /api/state HTTP/1.1\r\nHost: localhost:8765\r\n";
    for (const auto& [k, v] : c.headers) raw += k + ": " + v + "\r\n";
    FakeStream stream(raw + "\r\n");
    Exchange ex(stream, c.peer, 1);
    ex.local_host = c.local;
    EXPECT_TRUE(ex.read_request()) << c.what;
    return h.long_plan(ex).owner;
  };
  const Case local[] = {
      {"the page's own address", "127.0.0.1", "127.0.0.1", {}, true},
      {"the page's own address, another listening one", "127.0.0.2", "127.0.0.2", {}, true},
      {"another loopback address", "127.0.0.2", "127.0.0.1", {}, false},
      {"another loopback address reaching another", "127.0.0.1", "127.0.0.2", {}, false},
      {"IPv6 loopback, its own", "::1", "::1", {}, true},
      {"a network address reaching itself", "192.0.2.7", "192.0.2.7", {}, false},
      {"a network client", "192.0.2.7", "192.0.2.1", {}, false},
      {"unknown own address", "127.0.0.1", "", {}, false},
      {"named by a trusted proxy on the page's address", "127.0.0.9", "127.0.0.9",
       {{"X-Forwarded-For", "127.0.0.9, 198.51.100.4"}}, false},
  };
  state->set_sessions(std::make_shared<access::Sessions>(""));
  for (const Case& c : local) EXPECT_EQ(owner(c), c.owner) << c.what;
  // Without a session manager the address rule must still hold. The rows are picked by index, 0
  // for an owner and 2 for a stranger, so reordering the array changes what is tested.
  state->set_sessions(nullptr);
  EXPECT_TRUE(owner(local[0])) << "no session object";
  EXPECT_FALSE(owner(local[2])) << "no session object";

  const std::string token(32, 'k');
  state->set_sessions(std::make_shared<access::Sessions>(token));
  // Once a token is required the address no longer decides: the last row uses the addresses that
  // made an owner above, yet its wrong token, of the right length, is refused.
  const Case signed_in[] = {
      {"the token, from another loopback address", "127.0.0.2", "127.0.0.1",
       {{"Authorization", "Bearer " + token}}, true},
      {"the token, from the network", "192.0.2.7", "192.0.2.1", {{"Authorization", "Bearer " + token}}, true},
      {"a wrong token, on the page's own address", "127.0.0.1", "127.0.0.1",
       {{"Authorization", "Bearer " + std::string(32, 'x')}}, false},
  };
  for (const Case& c : signed_in) EXPECT_EQ(owner(c), c.owner) << c.what;
}

TEST(UrlSplitting, TargetsAndQueries) {
  // The fragment must not leak into the query, which ends at x=1.
  auto t = split_target("http://example.com:80/a/b?x=1#frag");
  EXPECT_EQ(t.scheme, "http");
  EXPECT_EQ(t.netloc, "example.com:80");
  EXPECT_EQ(t.path, "/a/b");
  EXPECT_EQ(t.query, "x=1");
  EXPECT_EQ(split_target("/api/quick?x=1").path, "/api/quick");
  EXPECT_THROW(split_target("http://[::1/"), ValueError);

  // The first of repeated names wins, and names with a blank or missing value are dropped. A
  // malformed escape such as %zz stays as written, while %ff, which is not valid UTF-8, becomes
  // the replacement character U+FFFD.
  auto q = parse_query("p=1&p=2&empty=&flag&name=a+b%20c&bad=%zz&utf=%E5%93%81&x=%ff");
  EXPECT_EQ(q.at("p"), "1");
  EXPECT_FALSE(q.count("empty"));
  EXPECT_FALSE(q.count("flag"));
  EXPECT_EQ(q.at("name"), "a b c");
  EXPECT_EQ(q.at("bad"), "%zz");
  EXPECT_EQ(q.at("utf"), "品");
  EXPECT_EQ(q.at("x"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tav::server
