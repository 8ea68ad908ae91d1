// Client address behind trusted proxies: address normalisation, the
// loopback test, the trusted proxy set and X-Forwarded-For walking.
#include <gtest/gtest.h>

#include "server/access.h"
#include "tests/support/testing.h"

namespace tav::access {
namespace {

using tav::testing::ScopedEnv;
using tav::testing::TempDir;

// Checks the address functions mostly through tables of input and expected text. The trusted set
// depends on process-wide state, the ZELKOR_TRUSTED_PROXIES variable, so the tests that rely on it
// set it through ScopedEnv before their first call. Stored proxies are written with
// save_network_config into a temporary directory and read back through the same root.
TEST(ClientAddress, NormalizeIp) {
  struct Case {
    std::optional<std::string> in;
    std::string out;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {" \t ", ""},
      {"2001:DB8:0:0:0:0:0:0001", "2001:db8::1"},
      {"  192.0.2.1\n", "192.0.2.1"},
      {"1.2.3.4:80", "1.2.3.4:80"},
      {"[::1]", "[::1]"},
      {" 10.0.0.0/8 ", "10.0.0.0/8"},
      {"proxy.local", "proxy.local"},
      {"FE80::1%eth0", "fe80::1%eth0"},
      {"::ffff:192.0.2.1", "192.0.2.1"},  // a dual-stack socket's IPv4 peer
      {"::ffff:1:2:3", "::ffff:1:2:3"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> v;
    // v stays unset for an absent input, which keeps a missing value apart from an empty string;
    // the view borrows from the table row.
    if (c.in) v = *c.in;
    EXPECT_EQ(_normalize_ip(v), c.out) << c.in.value_or("<absent>");
  }
}

TEST(ClientAddress, Loopback) {
  for (const char* yes : {"localhost", "127.0.0.1", "127.8.9.10", "::1"}) EXPECT_TRUE(loopback(yes)) << yes;
  for (const char* no : {"LOCALHOST", "localhost.", "[::1]", " 127.0.0.1", "0.0.0.0", "example.com",
                         "::ffff:127.0.0.1", "127.0.0.1:80", ""})
    EXPECT_FALSE(loopback(no)) << no;
  EXPECT_FALSE(loopback(std::nullopt));
}

TEST(ClientAddress, TrustedProxySet) {
  TempDir dir;
  save_network_config(dir.path(), Json(), Json::array({"192.0.2.10", "2001:db8::a"}));
  ScopedEnv env("ZELKOR_TRUSTED_PROXIES", " 10.0.0.1 ,, 2001:DB8::0001,  ,not-an-ip ,::ffff:10.0.0.3");
  // Blank pieces drop out, but not-an-ip stays because _normalize_ip hands back text it cannot
  // parse.
  EXPECT_EQ(trusted_proxies(), (std::set<std::string>{"10.0.0.1", "2001:db8::1", "not-an-ip", "10.0.0.3"}));
  EXPECT_EQ(trusted_proxies(dir.path()), (std::set<std::string>{"10.0.0.1", "2001:db8::1", "not-an-ip", "10.0.0.3",
                                                                "192.0.2.10", "2001:db8::a"}));
  // An empty path counts as no root, which leaves just the environment list.
  EXPECT_EQ(trusted_proxies(fs::path()), trusted_proxies());
  ScopedEnv unset("ZELKOR_TRUSTED_PROXIES", std::nullopt);
  EXPECT_TRUE(trusted_proxies().empty());
}

TEST(ClientAddress, ForwardedChain) {
  ScopedEnv env("ZELKOR_TRUSTED_PROXIES", "10.0.0.1,10.0.0.2");
  struct Case {
    const char* peer;
    std::optional<std::string> xff;  // nullopt: no header map at all
    const char* want;
  };
  // The row starting with "unknown" falls back to the peer: a word, an address with a port and a
  // bracketed address all fail to parse, so the chain ends up empty.
  const Case cases[] = {
      {"10.0.0.1", std::nullopt, "10.0.0.1"},
      {"198.51.100.9", "203.0.113.7", "198.51.100.9"},  // untrusted peer
      {"10.0.0.1", "203.0.113.7, 10.0.0.2", "203.0.113.7"},
      {"10.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},  // right-most untrusted
      {"10.0.0.1", "10.0.0.2, 10.0.0.1", "10.0.0.2"},            // all trusted: left-most
      {"10.0.0.1", "unknown, 203.0.113.7:443, [2001:db8::1]", "10.0.0.1"},
      {"10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.1", " , 2001:DB8::0:1 ,", "2001:db8::1"},
      {"::ffff:10.0.0.1", "203.0.113.7", "203.0.113.7"},  // a dual-stack listener's IPv4 proxy
      {"::ffff:10.0.0.1", "::ffff:203.0.113.7, ::FFFF:10.0.0.2", "203.0.113.7"},
      {"::ffff:198.51.100.9", "203.0.113.7", "198.51.100.9"},
      {"", "203.0.113.7", ""},
  };
  for (const auto& c : cases) {
    if (!c.xff) {
      EXPECT_EQ(client_ip(c.peer), c.want);
      continue;
    }
    // The name is lower case here while client_ip asks for "X-Forwarded-For", so these rows also
    // rely on a lookup that ignores case.
    Headers h{{"x-forwarded-for", *c.xff}};
    EXPECT_EQ(client_ip(c.peer, &h), c.want) << c.peer << " / " << *c.xff;
  }
  Headers empty;
  EXPECT_EQ(client_ip(" 10.0.0.1 ", &empty), "10.0.0.1");
}

TEST(ClientAddress, StoredProxiesCountWithARoot) {
  ScopedEnv env("ZELKOR_TRUSTED_PROXIES", std::nullopt);
  TempDir dir;
  save_network_config(dir.path(), Json(), Json::array({"192.0.2.10"}));
  Headers h{{"X-Forwarded-For", "203.0.113.5"}};
  EXPECT_EQ(client_ip("192.0.2.10", &h), "192.0.2.10");
  EXPECT_EQ(client_ip("192.0.2.10", &h, dir.path()), "203.0.113.5");
}

}  // namespace
}  // namespace tav::access
