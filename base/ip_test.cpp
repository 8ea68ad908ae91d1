// Tests of the strict IP parser, its canonical text and the address classes.
#include "base/ip.h"

#include <gtest/gtest.h>

namespace tav::ip {
namespace {

// Runs the parser, the text form, the class checks, the IPv4 extraction and the network masking
// over tables of address texts. Each test parses its input first, so a parser change can make
// several tests fail at once. Results are mostly compared as canonical text, which means that
// to_string is exercised along with the function under test. The class table compares flags
// instead, with one expectation for each check.
TEST(IpParse, CanonicalTextTable) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"01.2.3.4", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},
      {"1.2.3.4 ", nullptr},
      {"127.1", nullptr},
      {"1..2.3", nullptr},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"::ffff:0102:0304", "::ffff:1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%", nullptr},
      {"fe80::1%a%b", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {":1::2", nullptr},
      {"1::2:", nullptr},
      {"12345::", nullptr},
      {"::ffff:01.2.3.4", nullptr},
      {"1:2:3:4:5:6:7:8::", nullptr},
      {"::1:2:3:4:5:6:7:8", nullptr},
      {"g::1", nullptr},
      {"", nullptr},
      {":", nullptr},
  };
  for (const auto& c : cases) {
    auto a = parse(c.in);
    // A null `out` must be caught before the comparison, which has no text to compare with for
    // refused input.
    if (!c.out) {
      EXPECT_FALSE(a) << c.in;
    } else {
      // ASSERT leaves the test on a failed parse, since the next line dereferences the result.
      ASSERT_TRUE(a) << c.in;
      EXPECT_EQ(to_string(*a), c.out) << c.in;
    }
  }
}

TEST(IpClasses, Table) {
  struct Case {
    const char* addr;
    bool global, priv, loopback, link_local, multicast, reserved, unspecified;
  } cases[] = {
      {"8.8.8.8", true, false, false, false, false, false, false},
      {"10.1.2.3", false, true, false, false, false, false, false},
      {"172.31.255.255", false, true, false, false, false, false, false},
      {"172.32.0.0", true, false, false, false, false, false, false},
      {"192.168.1.1", false, true, false, false, false, false, false},
      {"127.0.0.1", false, true, true, false, false, false, false},
      {"169.254.169.254", false, true, false, true, false, false, false},
      {"100.64.0.1", false, false, false, false, false, false, false},
      {"192.0.2.1", false, true, false, false, false, false, false},
      {"192.0.0.9", true, false, false, false, false, false, false},
      {"198.18.0.1", false, true, false, false, false, false, false},
      {"0.1.2.3", false, true, false, false, false, false, false},
      {"0.0.0.0", false, true, false, false, false, false, true},
      {"224.0.0.1", true, false, false, false, true, false, false},
      {"240.0.0.1", false, true, false, false, false, true, false},
      {"255.255.255.255", false, true, false, false, false, true, false},
      {"2606:4700::1", true, false, false, false, false, false, false},
      {"::1", false, true, true, false, false, true, false},
      {"::", false, true, false, false, false, true, true},
      {"fe80::1", false, true, false, true, false, false, false},
      {"fc00::1", false, true, false, false, false, false, false},
      {"2001:db8::1", false, true, false, false, false, false, false},
      {"2001:4:112::1", true, false, false, false, false, false, false},
      {"ff02::1", true, false, false, false, true, false, false},
      {"::ffff:8.8.8.8", false, true, false, false, false, true, false},
      {"fec0::1", true, false, false, false, false, true, false},
      {"feff::1", true, false, false, false, false, true, false},
      {"5f00::1", false, true, false, false, false, true, false},
      {"::1.2.3.4", true, false, false, false, false, true, false},
      {"2002:808:808::1", false, true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto a = parse(c.addr);
    ASSERT_TRUE(a) << c.addr;
    // The expectations are independent, so one wrong class does not hide the others of the same
    // row.
    EXPECT_EQ(is_global(*a), c.global) << c.addr;
    EXPECT_EQ(is_private(*a), c.priv) << c.addr;
    EXPECT_EQ(is_loopback(*a), c.loopback) << c.addr;
    EXPECT_EQ(is_link_local(*a), c.link_local) << c.addr;
    EXPECT_EQ(is_multicast(*a), c.multicast) << c.addr;
    EXPECT_EQ(is_reserved(*a), c.reserved) << c.addr;
    EXPECT_EQ(is_unspecified(*a), c.unspecified) << c.addr;
  }
}

TEST(IpReached, MappedAndNat64ButNeverSixToFour) {
  // Rows with a null `v4` are near misses. 64:ff9b:1::a00:1 has a nonzero third group and so falls
  // outside the /96, and ::a00:1 lacks the ffff group of the mapped form.
  struct Case {
    const char* addr;
    const char* v4;
  } cases[] = {
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"64:ff9b::a00:1", "10.0.0.1"},
      {"64:ff9b::808:808", "8.8.8.8"},
      {"2002:a00:1::1", nullptr},
      {"2002:808:808::", nullptr},
      {"64:ff9b:1::a00:1", nullptr},
      {"2001:db8::1", nullptr},
      {"::a00:1", nullptr},
  };
  for (const auto& c : cases) {
    // The parse result is used unchecked, so new rows must hold valid addresses.
    auto v4 = reached_v4(*parse(c.addr));
    if (!c.v4) {
      EXPECT_FALSE(v4) << c.addr;
    } else {
      ASSERT_TRUE(v4) << c.addr;
      EXPECT_EQ(to_string(*v4), c.v4);
    }
  }
}

// Peers compare in one text: a dual-stack socket's IPv4-mapped form is the
// IPv4 address; every other address keeps its canonical text, NAT64 and
// IPv4-compatible forms included, and text that is no address gives none.
TEST(IpPeerText, MappedFormIsItsIPv4Address) {
  // "::ffff:1:2:3" puts ffff in the fifth group instead of the sixth, so it is no mapped address
  // and keeps its IPv6 text. A port or square brackets make the text unparsable, so callers have
  // to strip them first.
  struct Case {
    const char* text;
    const char* peer;
  } cases[] = {
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"::FFFF:7f00:1", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:0001", "2001:db8::1"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"64:ff9b::a00:1", "64:ff9b::a00:1"},
      {"::a00:1", "::a00:1"},
      {"::ffff:1:2:3", "::ffff:1:2:3"},
      {"1.2.3.4:80", nullptr},
      {"[::1]", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = peer_text(c.text);
    if (!c.peer) {
      EXPECT_FALSE(got) << c.text;
    } else {
      // Separates a missing result from a wrong text and guards the dereference below.
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.peer) << c.text;
    }
  }
}

TEST(IpNetwork, ClearsTheBitsAfterThePrefix) {
  // Prefixes off a byte boundary test the partial mask: at /20 the third byte keeps four bits, so
  // 77 (0x4D) becomes 64 (0x40). Prefix 0 clears everything, and the row with a zone expects it to
  // be gone.
  struct Case {
    const char* addr;
    int prefix;
    const char* net;
  } cases[] = {
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", 64, "2001:db8:1:2::"},
      {"2001:db8:1:2::1%eth0", 64, "2001:db8:1:2::"},
      {"2001:db8:1:2ff::", 60, "2001:db8:1:2f0::"},
      {"2001:db8::1", 128, "2001:db8::1"},
      {"2001:db8::1", 0, "::"},
      {"192.168.77.200", 24, "192.168.77.0"},
      {"192.168.77.200", 20, "192.168.64.0"},
  };
  // Comparing the text also shows that the version was carried over, since an IPv4 network must
  // print in dotted form.
  for (const auto& c : cases) EXPECT_EQ(to_string(network(*parse(c.addr), c.prefix)), c.net) << c.addr;
}

}  // namespace
}  // namespace tav::ip
