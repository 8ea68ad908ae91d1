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

struct Check {
  std::vector<std::pair<std::string, std::string>> headers;
  bool expected;
};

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
  void SetUp() override { db::set_root(dir.path()); }
  tav::testing::TempDir dir;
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
  for (const auto& c : plain) EXPECT_EQ(run(h, c, true), c.expected) << c.headers.back().second;

  // With TLS only https origins are the workspace's own.
  state->tls_context = TlsContext(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  EXPECT_FALSE(run(h, {{host, {"Origin", "http://localhost:8765"}}, false}, true));
  EXPECT_TRUE(run(h, {{host, {"Origin", "https://localhost:8765"}}, true}, true));
}

TEST(UrlSplitting, TargetsAndQueries) {
  auto t = split_target("http://example.com:80/a/b?x=1#frag");
  EXPECT_EQ(t.scheme, "http");
  EXPECT_EQ(t.netloc, "example.com:80");
  EXPECT_EQ(t.path, "/a/b");
  EXPECT_EQ(t.query, "x=1");
  EXPECT_EQ(split_target("/api/quick?x=1").path, "/api/quick");
  EXPECT_THROW(split_target("http://[::1/"), ValueError);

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
