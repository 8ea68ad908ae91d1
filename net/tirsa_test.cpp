// Tests of the public web address checks: normalisation and refusals of
// product_url as a table over IPv4, IPv6, IDNA and malformed input, and the
// resolved-address checks of check_url with a replaced resolver.
#include "net/tirsa.h"

#include <gtest/gtest.h>

#include "net/net.h"
#include "net/testing/hooks.h"

namespace tav::tirsa {
namespace {

// Drives two address tables through small wrappers that turn each result into a single string, so
// a row is just an input and an expected text. An accepted address starts with "=", while a
// refusal is the bare user message, and one cannot pass for the other. The first table exercises
// normalisation alone. The second installs a resolver backed by a fixed map, so the verdict of
// check_url depends on the addresses listed there. The three messages are written out again here,
// so a changed wording fails the tests.
const std::string MALFORMED = "监控地址地址格式无效";
const std::string NOT_WEB = "请输入公开的 HTTP 或 HTTPS 网页地址";
const std::string NOT_PUBLIC = "监控地址须指向公开网页";

// Catches InvalidProductURL only. Another exception type leaves the wrapper and fails the test
// instead of being compared as text.
std::string outcome(std::string_view raw) {
  try {
    return "=" + product_url(raw);
  } catch (const InvalidProductURL& e) {
    return e.what();
  }
}

TEST(TirsaProductUrl, Table) {
  struct Case {
    std::string raw, expected;
  } cases[] = {
      {"HTTPS://Shop.Example.COM.:443/Item/A?x=1&Y=2#frag", "=https://shop.example.com/Item/A?x=1&Y=2"},
      {"http://shop.example.com:443/a", "=http://shop.example.com:443/a"},
      {"https://shop.example.com:80/a", "=https://shop.example.com:80/a"},
      {"http://shop.example.com:80", "=http://shop.example.com/"},
      {"https://shop.example.com", "=https://shop.example.com/"},
      {"https://shop.example.com?", "=https://shop.example.com/"},
      {"  \thttps://shop.example.com/a \n", "=https://shop.example.com/a"},
      {"https://shop.example.com/\x7f", "=https://shop.example.com/\x7f"},
      {"https://shop.example.com:8080/", NOT_WEB},
      {"https://10.0.0.1:8080/", NOT_WEB},
      {"https://shop.example.com:0/", NOT_WEB},
      {"https://shop.example.com:99999/", MALFORMED},
      {"https://shop.example.com:8o/", MALFORMED},
      {"https://shop..example.com/", MALFORMED},
      {"https://[2606:4700::1/", MALFORMED},
      {"https://[not-an-ip]/", MALFORMED},
      {"ftp://" + std::string(70, 'a') + ".com/", MALFORMED},
      {"shop.example.com/item", NOT_WEB},
      {"ftp://shop.example.com/", NOT_WEB},
      {"", NOT_WEB},
      {"https://@shop.example.com/", NOT_WEB},
      {"https://u:p@shop.example.com/", NOT_WEB},
      {"https://:p@shop.example.com/", NOT_WEB},
      {"https://shop.example.com/a b", NOT_WEB},
      {"https://shop.example.com/a\tb", NOT_WEB},
      {"https://shop.example.com/a\xc2\xa0" "b", NOT_WEB},
      {"https://shop.example.com/a\x01", NOT_WEB},
      {"https://localhost/", NOT_PUBLIC},
      {"https://printer/", NOT_PUBLIC},
      {"https://dev.localhost/", NOT_PUBLIC},
      {"https://nas.local/", NOT_PUBLIC},
      {"https://metadata.google.internal/", NOT_PUBLIC},
      {"https://router.localdomain/", "=https://router.localdomain/"},
      {"https://127.0.0.1/", NOT_PUBLIC},
      {"https://10.1.2.3/", NOT_PUBLIC},
      {"https://172.16.0.1/", NOT_PUBLIC},
      {"https://192.168.1.1/", NOT_PUBLIC},
      {"https://169.254.169.254/", NOT_PUBLIC},
      {"https://192.0.2.10/", NOT_PUBLIC},
      {"https://100.64.1.1/", NOT_PUBLIC},
      {"https://224.0.0.5/", NOT_PUBLIC},
      {"https://0.0.0.0/", NOT_PUBLIC},
      {"https://[::1]/", NOT_PUBLIC},
      {"https://[fe80::1%25eth0]/", NOT_PUBLIC},
      {"https://[ff0e::1]/", NOT_PUBLIC},
      {"https://[::ffff:192.168.0.1]/", NOT_PUBLIC},
      {"https://[64:ff9b::c0a8:1]/", NOT_PUBLIC},
      {"https://[2002:c0a8:1::]/", NOT_PUBLIC},
      {"https://[2002:808:808::1]/", NOT_PUBLIC},
      {"https://[64:ff9b::808:808]/", "=https://[64:ff9b::808:808]/"},
      {"https://[fec0::1]/", NOT_PUBLIC},
      {"https://[fefe::1]/", NOT_PUBLIC},
      {"https://[::8.8.8.8]/", NOT_PUBLIC},
      {"https://[5f00::1]/", NOT_PUBLIC},
      {"https://a\"b.example.com/", MALFORMED},
      {"https://a<b.example.com/", MALFORMED},
      {"https://a\\b.example.com/", MALFORMED},
      {"https://a%41.example.com/", MALFORMED},
      {"https://a_b.example.com/", MALFORMED},
      {"https://a`b.example.com/", MALFORMED},
      {"https://a-b.example.com/", "=https://a-b.example.com/"},
      {"https://shop.example.com\u3002/a", "=https://shop.example.com/a"},
      {"https://例子.中国．/", "=https://xn--fsqu00a.xn--fiqs8s/"},
      {"https://[2001:db8::1]/", NOT_PUBLIC},
      {"https://8.8.8.8/a", "=https://8.8.8.8/a"},
      {"https://[2606:4700:4700::1111]/", "=https://[2606:4700:4700::1111]/"},
      {"https://[2606:4700:4700:0:0:0:0:1111]/", "=https://[2606:4700:4700:0:0:0:0:1111]/"},
      {"https://127.1/", "=https://127.1/"},
      {"https://例子.中国/产品", "=https://xn--fsqu00a.xn--fiqs8s/产品"},
      {"https://例子。中国/", "=https://xn--fsqu00a.xn--fiqs8s/"},
      {"https://例子．中国/", "=https://xn--fsqu00a.xn--fiqs8s/"},
      {"https://Bücher.Example/", "=https://xn--bcher-kva.example/"},
      {"https://xn--bcher-kva.example/", "=https://xn--bcher-kva.example/"},
      {"https://例子..中国/", MALFORMED},
      {"https://" + std::string(64, 'a') + ".com/", MALFORMED},
      {"https://" + std::string(63, 'a') + ".com/", "=https://" + std::string(63, 'a') + ".com/"},
  };
  // EXPECT_EQ lets the loop go on after a failed row, and the streamed raw address tells which row
  // it was.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.raw), c.expected) << c.raw;
}

// Flattens the host and its addresses as "=host: a b", so one comparison covers the host, the
// removal of repeats and the resolver's order. NetworkError is not caught, so a row that reaches
// the resolver with an unlisted host fails the test.
std::string checked(std::string_view url) {
  try {
    auto r = check_url(url);
    std::string out = "=" + r.host + ":";
    for (const auto& a : r.addresses) out += " " + a;
    return out;
  } catch (const InvalidProductURL& e) {
    return e.what();
  }
}

TEST(TirsaCheckUrl, ResolvedAddressesTable) {
  // Filled by the resolver lambda through its reference capture, so it must outlive the resolver
  // and is declared before it.
  std::vector<std::pair<std::string, int>> asked;
  net::testing::ScopedResolver resolver([&](const std::string& host, int port) -> std::vector<std::string> {
    // Recorded before the lookup, so failing lookups are logged too.
    asked.emplace_back(host, port);
    static const std::map<std::string, std::vector<std::string>> table = {
        {"shop.example.com", {"93.184.216.34", "2606:2800:220:1::1"}},
        {"repeat.example.com", {"93.184.216.34", "93.184.216.34", "93.184.216.35"}},
        {"mixed.example.com", {"93.184.216.34", "10.0.0.1"}},
        {"mapped.example.com", {"::ffff:127.0.0.1"}},
        {"multicast.example.com", {"224.0.0.1"}},
        {"sitelocal.example.com", {"93.184.216.34", "fec0::1"}},
        {"sixtofour.example.com", {"2002:808:808::1"}},
        {"empty.example.com", {}},
        {"127.1", {"127.0.0.1"}},
        {"8.8.8.8", {"8.8.8.8"}},
        {"2606:4700:4700::1111", {"2606:4700:4700::1111"}},
    };
    // IP literals are keys as well, the IPv6 one without brackets, because check_url sends
    // literals through the resolver like names.
    auto it = table.find(host);
    if (it == table.end()) throw net::NetworkError(net::NetworkError::Resolve, "unknown host");
    return it->second;
  });
  struct Case {
    std::string url, expected;
  } cases[] = {
      {"https://Shop.Example.com/x", "=shop.example.com: 93.184.216.34 2606:2800:220:1::1"},
      {"http://repeat.example.com/", "=repeat.example.com: 93.184.216.34 93.184.216.35"},
      {"https://mixed.example.com/", NOT_PUBLIC},
      {"https://mapped.example.com/", NOT_PUBLIC},
      {"https://multicast.example.com/", NOT_PUBLIC},
      {"https://sitelocal.example.com/", NOT_PUBLIC},
      {"https://sixtofour.example.com/", NOT_PUBLIC},
      {"https://empty.example.com/", NOT_PUBLIC},
      {"https://127.1/", NOT_PUBLIC},
      {"https://8.8.8.8/", "=8.8.8.8: 8.8.8.8"},
      {"https://[2606:4700:4700::1111]/", "=2606:4700:4700::1111: 2606:4700:4700::1111"},
      {"https://localhost/", NOT_PUBLIC},
  };
  // mixed.example.com lists one public and one private address and is still refused: a single bad
  // address condemns the host. localhost is not in the map, so its row passes only if the name is
  // refused before resolution.
  for (const auto& c : cases) EXPECT_EQ(checked(c.url), c.expected) << c.url;
  // Called directly, since a failed lookup must surface as NetworkError and not as an address
  // refusal.
  EXPECT_THROW(check_url("https://unknown.example.com/"), net::NetworkError);

  // The table above has already logged its lookups; without this the count and indexes below would
  // be off.
  asked.clear();
  check_url("http://shop.example.com:443/");
  check_url("https://shop.example.com/");
  check_url("http://shop.example.com/");
  // Three calls make three lookups, one each. It must be an ASSERT because the next lines index
  // the vector.
  ASSERT_EQ(asked.size(), 3u);
  // The explicit port wins over the http default of 80, so the resolver is asked about the port
  // that will be connected.
  EXPECT_EQ(asked[0].second, 443);
  EXPECT_EQ(asked[1].second, 443);
  EXPECT_EQ(asked[2].second, 80);
  // The parts come from the normalised address, so the fragment "c" is already gone while path and
  // query survive separately.
  auto r = check_url("https://shop.example.com/a?b=1#c");
  EXPECT_EQ(r.parts.scheme, "https");
  EXPECT_EQ(r.parts.path, "/a");
  EXPECT_EQ(r.parts.query, "b=1");
  EXPECT_EQ(r.parts.fragment, "");
}

}  // namespace
}  // namespace tav::tirsa
