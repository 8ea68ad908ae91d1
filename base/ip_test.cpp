// Strict address parsing and the canonical RFC 5952 text.
#include "base/ip.h"

#include <gtest/gtest.h>

namespace tav::ip {
namespace {

TEST(IpText, CanonicalForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"2001:DB8:0:0:0:0:0:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},        // the longer run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:C000:0201", "::ffff:192.0.2.1"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"0:0:0:0:0:0:0:0", "::"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.in).value_or("<none>"), c.out) << c.in;
}

TEST(IpText, RefusedSpellings) {
  const char* bad[] = {"",          "1.2.3",        "1.2.3.4.5",   "01.2.3.4",   "1.2.3.256",
                       "1.2.3.4 ",  " 1.2.3.4",     "1.2.3.4:80",  "[::1]",      "10.0.0.0/8",
                       "0x7f.0.0.1", "127.1",       "1",           "1:2:3:4:5:6:7:8:9", "1::2::3",
                       ":::",       "12345::",      "::g",         "fe80::1%",   "1.2.3.4::",
                       "::1.2.3",   "::01.2.3.4",   "localhost",   "1:2:3:4:5:6:7",     ":1::2",
                       "1::2:",     "１.2.3.4"};
  for (const char* s : bad) EXPECT_FALSE(parse(s).has_value()) << s;
}

TEST(IpText, Classes) {
  EXPECT_TRUE(is_loopback(*parse("127.8.9.10")));
  EXPECT_TRUE(is_loopback(*parse("::1")));
  EXPECT_FALSE(is_loopback(*parse("::ffff:127.0.0.1")));
  EXPECT_FALSE(is_loopback(*parse("128.0.0.1")));
  EXPECT_TRUE(is_unspecified(*parse("0.0.0.0")));
  EXPECT_TRUE(is_unspecified(*parse("::")));
  EXPECT_TRUE(is_multicast(*parse("224.0.0.1")));
  EXPECT_TRUE(is_multicast(*parse("239.255.255.255")));
  EXPECT_FALSE(is_multicast(*parse("240.0.0.1")));
  EXPECT_TRUE(is_multicast(*parse("ff02::1")));
}

}  // namespace
}  // namespace tav::ip
