// Tests of the model endpoint address checks: form and origin rules without
// resolution, network classes of literals, registered origins, and the
// checks of resolved addresses (with a replaced resolver).
#include "net/pelloran.h"

#include <gtest/gtest.h>

#include "net/net.h"
#include "net/testing/hooks.h"
#include "tests/support/testing.h"

namespace tav::pelloran {
namespace {

using tav::testing::ScopedEnv;

// Pins down which model endpoint addresses are accepted, which are refused with a message and
// which raise a plain ValueError. Table rows go through outcome or resolved_outcome, which fold a
// returned value and a caught exception into one string, so a single comparison checks either
// result. Acceptance depends on ZELKOR_MODEL_ORIGINS, process-wide state that the tables set
// through ScopedEnv before they call the code. Lookups in the resolve tests are answered by a
// ScopedResolver, except in the last test, which uses a loopback literal. The constants repeat the
// messages word for word, so rewording one in the checked code fails here.
const std::string BLANK = "请填写模型接入地址";
const std::string MALFORMED = "模型接入地址格式无效";
const std::string NEED_SCHEME_HOST = "模型地址须含协议与主机，可保留接口路径";
const std::string NEED_HTTPS = "远程模型请使用 HTTPS，自建 HTTP 服务需先登记 ZELKOR_MODEL_ORIGINS";
// Expected over HTTPS for private and loopback addresses. Registering the origin lifts it: the
// same private literal is refused here without an entry and accepted in RegisteredEntries with
// one.
const std::string REGISTER_PRIVATE = "此内网模型地址需在 ZELKOR_MODEL_ORIGINS 中登记完整来源";
const std::string BAD_RANGE = "模型地址指向不支持的网络范围";
const std::string NO_IP = "模型地址没有可连接的 IP";
// In the tables this comes up only for registered origins: the entry admits the origin, but an
// address behind the name does not suit it.
const std::string MIXED = "模型地址解析结果不符合该来源的网络范围";

// "" as expected text means accepted; "!value" means a plain ValueError.
std::string outcome(std::string_view raw, bool resolve = false) {
  try {
    // The "=" prefix keeps an accepted address apart from a refusal message, and the rest shows
    // the exact text validate returns, so trimming and preserved letter case are checked too.
    return "=" + validate(raw, resolve);
  } catch (const ModelAddressError& e) {
    // This handler stands before the one for ValueError, so the message is kept even where the
    // exception is a ValueError as well.
    return e.what();
  } catch (const ValueError& e) {
    // The message is dropped on purpose of the comparison: rows expecting "!value" fix the kind of
    // exception and leave its wording free.
    return "!value";
  }
}

TEST(PelloranValidate, WithoutResolutionTable) {
  // Passing nullopt instead of a list keeps origins registered in the surrounding environment from
  // turning an expected refusal into an acceptance.
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", std::nullopt);
  // IPv6 literals that carry an IPv4 address differ by prefix. Under 64:ff9b:: the carried address
  // decides: a00:5 is the bytes 10, 0, 0, 5 and needs registration, while 808:808 is 8, 8, 8, 8
  // and passes. Under 2002: both are refused, whatever they carry. Plain HTTP to loopback passes
  // without registration on port 11434 but not on port 8000.
  struct Case {
    std::string raw, expected;
  } cases[] = {
      {"https://api.example.com/v1/", "=https://api.example.com/v1"},
      {"  https://api.example.com/v1///\n\t", "=https://api.example.com/v1"},
      {"HTTPS://API.Example.com/v1", "=HTTPS://API.Example.com/v1"},
      {"https://api.example.com/v1?", "=https://api.example.com/v1?"},
      {"https://api.example.com/v1#", "=https://api.example.com/v1#"},
      {"", BLANK},
      {" \t\n", BLANK},
      {"https://a b.com", MALFORMED},
      {"https://ab.com/\tx", MALFORMED},
      {"https://ab.com/\nx", MALFORMED},
      {"https://ab.com/\x01", MALFORMED},
      {"https://ab.com\\x", MALFORMED},
      {"https://ab.com/\xc2\xa0x", MALFORMED},
      {"https://ab.com/\x7f", "=https://ab.com/\x7f"},
      {"api.example.com/v1", NEED_SCHEME_HOST},
      {"api.example.com:8080", NEED_SCHEME_HOST},
      {"ftp://api.example.com", NEED_SCHEME_HOST},
      {"https:///v1", NEED_SCHEME_HOST},
      {"https://user@api.example.com", NEED_SCHEME_HOST},
      {"https://@api.example.com", NEED_SCHEME_HOST},
      {"https://:pw@api.example.com", NEED_SCHEME_HOST},
      {"https://api.example.com/v1?x=1", NEED_SCHEME_HOST},
      {"https://api.example.com/v1#top", NEED_SCHEME_HOST},
      {"https://[fe80::1%25eth0]/v1", NEED_SCHEME_HOST},
      {"https://api.example.com:0/v1", NEED_HTTPS},
      {"http://api.example.com/v1", NEED_HTTPS},
      {"http://127.0.0.1:8000/v1", NEED_HTTPS},
      {"http://localhost:11434", "=http://localhost:11434"},
      {"http://127.0.0.1:11434/api", "=http://127.0.0.1:11434/api"},
      {"http://[::1]:11434/", "=http://[::1]:11434"},
      {"http://host.docker.internal:11434", "=http://host.docker.internal:11434"},
      {"https://localhost:8443/v1", "=https://localhost:8443/v1"},
      {"https://10.0.0.5/v1", REGISTER_PRIVATE},
      {"http://10.0.0.5/v1", NEED_HTTPS},
      {"https://[fc00::5]/v1", REGISTER_PRIVATE},
      {"https://127.0.0.1:8443/v1", REGISTER_PRIVATE},
      {"https://169.254.169.254/", BAD_RANGE},
      {"https://100.64.0.1/", BAD_RANGE},
      {"https://192.0.2.1/", BAD_RANGE},
      {"https://0.1.2.3/", BAD_RANGE},
      {"https://224.0.0.1/", BAD_RANGE},
      {"https://240.0.0.1/", BAD_RANGE},
      {"https://[::]/", BAD_RANGE},
      {"https://[::2]/", BAD_RANGE},
      {"https://[fe80::1]/", BAD_RANGE},
      {"https://[ff02::1]/", BAD_RANGE},
      {"https://[2001:db8::1]/", BAD_RANGE},
      {"https://[::ffff:10.0.0.5]/", REGISTER_PRIVATE},
      {"https://[::ffff:8.8.8.8]/v1", "=https://[::ffff:8.8.8.8]/v1"},
      {"https://[64:ff9b::a00:5]/", REGISTER_PRIVATE},
      {"https://[2002:a00:5::1]/", BAD_RANGE},
      {"https://[2002:808:808::1]/v1", BAD_RANGE},
      {"https://[fec0::1]/v1", BAD_RANGE},
      {"https://[::8.8.8.8]/v1", BAD_RANGE},
      {"https://[5f00::1]/v1", BAD_RANGE},
      {"https://a\"b.example.com/v1", NEED_SCHEME_HOST},
      {"https://a<b.example.com/v1", NEED_SCHEME_HOST},
      {"https://a_b.example.com/v1", NEED_SCHEME_HOST},
      {"https://a`b.example.com/v1", NEED_SCHEME_HOST},
      {"https://a%41.example.com/v1", NEED_SCHEME_HOST},
      {"https://api.example.com\u3002/v1", "=https://api.example.com\u3002/v1"},
      {"https://[64:ff9b::808:808]/v1", "=https://[64:ff9b::808:808]/v1"},
      {"https://8.8.8.8/v1", "=https://8.8.8.8/v1"},
      {"https://127.1/v1", "=https://127.1/v1"},
      {"https://[::1/v1", "!value"},
      {"https://api.example.com:99999/", "!value"},
      {"https://api.example.com:8a/", "!value"},
      {"https://a..b.com/", "!value"},
      {"https://例子.测试/v1", "=https://例子.测试/v1"},
  };
  // The resolve argument stays false, so host names here are judged by their form alone. The raw
  // address is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.raw), c.expected) << c.raw;
}

TEST(PelloranValidate, LengthCountsCodePointsBeforeStripping) {
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", std::nullopt);
  std::string base = "https://api.example.com/";
  // The base is 24 characters, so 2024 letters bring the address to exactly 2048, the longest
  // accepted length.
  std::string ok = base + std::string(2048 - base.size(), 'a');
  EXPECT_EQ(outcome(ok), "=" + ok);
  // One character more, 2049, gets the same message as an empty address; there is no separate text
  // for length.
  EXPECT_EQ(outcome(ok + "a"), BLANK);
  // The trailing space would be stripped from a shorter address, yet it counts here. Stripping
  // before measuring would make this row pass as 2048.
  EXPECT_EQ(outcome(ok + " "), BLANK);
  // Two-byte characters count once.
  std::string wide = base;
  // Adds 2024 two-byte characters to the 24 of the base: 4072 bytes but 2048 code points. A limit
  // on bytes would refuse it.
  for (std::size_t i = base.size(); i < 2048; ++i) wide += "\u00e9";
  EXPECT_EQ(outcome(wide), "=" + wide);
  EXPECT_EQ(outcome(wide + "\u00e9"), BLANK);
}

TEST(PelloranOrigins, RegisteredEntries) {
  // Entries are separated by commas, not semicolons, and may have spaces around them. A trailing
  // slash is accepted, but an entry with a path, user or query matches nothing. A bad port raises
  // ValueError only when the entry is reached: alone, "80x" fails the call, but after an entry
  // that already matches it does no harm.
  struct Case {
    std::string env, raw, expected;
  } cases[] = {
      {"http://10.0.0.5:8000/", "http://10.0.0.5:8000/v1/chat", "=http://10.0.0.5:8000/v1/chat"},
      {"http://10.0.0.5:8000/v1", "http://10.0.0.5:8000/v1/chat", NEED_HTTPS},
      {" , http://10.0.0.5:8000 ", "http://10.0.0.5:8000/v1", "=http://10.0.0.5:8000/v1"},
      {"https://llm.corp.example", "https://llm.corp.example:443/v1", "=https://llm.corp.example:443/v1"},
      {"https://llm.corp.example:0", "https://llm.corp.example/v1", "=https://llm.corp.example/v1"},
      {"https://LLM.corp.example.", "https://llm.corp.example/v1", "=https://llm.corp.example/v1"},
      {"http://user@10.0.0.5:8000", "http://10.0.0.5:8000/v1", NEED_HTTPS},
      {"http://10.0.0.5:8000?x", "http://10.0.0.5:8000/v1", NEED_HTTPS},
      {"ftp://10.0.0.5:8000", "http://10.0.0.5:8000/v1", NEED_HTTPS},
      {"http://10.0.0.5:80x", "http://10.0.0.5:8000/v1", "!value"},
      {"http://10.0.0.5:8000,http://10.0.0.5:80x", "http://10.0.0.5:8000/v1", "=http://10.0.0.5:8000/v1"},
      {"http://[::1:8000", "http://10.0.0.5:8000/v1", "!value"},
      {"https://10.0.0.5", "https://10.0.0.5/v1", "=https://10.0.0.5/v1"},
      {"http://10.0.0.5:8000;http://10.0.0.6:8000", "http://10.0.0.6:8000/v1", NEED_HTTPS},
  };
  for (const auto& c : cases) {
    // Built inside the loop so that each row runs under its own list of origins and the object is
    // gone before the next row starts.
    ScopedEnv env("ZELKOR_MODEL_ORIGINS", c.env);
    EXPECT_EQ(outcome(c.raw), c.expected) << c.env << " / " << c.raw;
  }
}

TEST(PelloranOrigins, OriginNormalisation) {
  // One address covers four steps: the scheme is lowered, the host becomes its ASCII (punycode)
  // form, the final dot goes, and the absent port becomes 443.
  auto o = origin(net::split_url("HTTPS://Bücher.Example./x"));
  EXPECT_EQ(o.scheme, "https");
  EXPECT_EQ(o.host, "xn--bcher-kva.example");
  EXPECT_EQ(o.port, 443);
  // Port 0 counts as no port given, so the default of the scheme applies, 80 for http.
  EXPECT_EQ(origin(net::split_url("http://[::1]:0/")).port, 80);
  // The host is compared without the brackets that the URL form needs.
  EXPECT_EQ(origin(net::split_url("http://[::1]:0/")).host, "::1");
  // A DNS label holds at most 63 characters; 64 is the first length that has no valid ASCII form.
  EXPECT_THROW(origin(net::split_url("https://" + std::string(64, 'a') + ".com/")), ValueError);
}

Resolved resolved(std::string_view raw) { return resolve_checked(raw); }

// Writes a space after every address, which is why accepted rows end in one. Order and repeats
// stay visible. Exceptions other than ModelAddressError are not caught and fail the test.
std::string resolved_outcome(std::string_view raw) {
  try {
    auto r = resolve_checked(raw);
    std::string out = "=";
    for (const auto& a : r.addresses) out += a + " ";
    return out;
  } catch (const ModelAddressError& e) {
    return e.what();
  }
}

TEST(PelloranResolve, ResolvedAddressesTable) {
  // The answers mix good and bad addresses on purpose: one link-local or site-local address beside
  // a public one refuses the whole name. The repeated address must come back once, in its first
  // position.
  net::testing::ScopedResolver resolver(std::map<std::string, std::vector<std::string>>{
      {"public.example", {"93.184.216.34", "2606:2800:220:1::1"}},
      {"repeat.example", {"93.184.216.34", "93.184.216.35", "93.184.216.34"}},
      {"mixed.example", {"10.0.0.7", "93.184.216.34"}},
      {"private.example", {"10.0.0.7", "fc00::7"}},
      {"empty.example", {}},
      {"linklocal.example", {"93.184.216.34", "fe80::1%eth0"}},
      {"sitelocal.example", {"93.184.216.34", "fec0::1"}},
      {"sixtofour.example", {"2002:808:808::1"}},
      {"localhost", {"127.0.0.1", "::1"}},
  });
  // Registration fixes what a name may resolve to. An HTTP origin with public addresses gives
  // MIXED, as does an HTTPS one with a private and a public address together, while an HTTP origin
  // with only private addresses passes.
  struct Case {
    std::string env, raw, expected;
  } cases[] = {
      {"", "https://public.example/v1", "=93.184.216.34 2606:2800:220:1::1 "},
      {"", "https://repeat.example/v1", "=93.184.216.34 93.184.216.35 "},
      {"", "https://empty.example/v1", NO_IP},
      {"", "https://private.example/v1", REGISTER_PRIVATE},
      {"", "https://linklocal.example/v1", BAD_RANGE},
      {"", "https://sitelocal.example/v1", BAD_RANGE},
      {"", "https://sixtofour.example/v1", BAD_RANGE},
      {"", "https://public.example\uff0e/v1", "=93.184.216.34 2606:2800:220:1::1 "},
      {"", "https://localhost:8443/v1", REGISTER_PRIVATE},
      {"", "http://localhost:11434/api", "=127.0.0.1 ::1 "},
      {"https://mixed.example", "https://mixed.example/v1", MIXED},
      {"http://public.example", "http://public.example/v1", MIXED},
      {"https://public.example", "https://public.example/v1", "=93.184.216.34 2606:2800:220:1::1 "},
      {"http://private.example:8000", "http://private.example:8000/v1", "=10.0.0.7 fc00::7 "},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ZELKOR_MODEL_ORIGINS", c.env);
    EXPECT_EQ(resolved_outcome(c.raw), c.expected) << c.raw;
  }
}

TEST(PelloranResolve, ReturnsSplitAddressAndHost) {
  // The key is the punycode name, so the lookup finds an answer only if the host is converted
  // before it reaches the resolver.
  net::testing::ScopedResolver resolver(
      std::map<std::string, std::vector<std::string>>{{"xn--bcher-kva.example", {"93.184.216.34"}}});
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", std::nullopt);
  auto r = resolved("https://Bücher.example:8443/v1/chat/");
  EXPECT_EQ(r.host, "xn--bcher-kva.example");
  // The split parts keep the trailing slash, whereas the text validate returns below has lost it.
  EXPECT_EQ(r.parts.path, "/v1/chat/");
  EXPECT_EQ(r.parts.port(), 8443);
  EXPECT_EQ(validate("https://Bücher.example:8443/v1/chat/", true), "https://Bücher.example:8443/v1/chat");
}

TEST(PelloranResolve, ResolverFailurePassesUnchanged) {
  // A name missing from the map is a failed lookup, unlike empty.example above, which is found
  // with no addresses and gives NO_IP. The failure must arrive as NetworkError, not turned into an
  // address message.
  net::testing::ScopedResolver resolver(std::map<std::string, std::vector<std::string>>{});
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", std::nullopt);
  EXPECT_THROW(resolve_checked("https://nowhere.example/v1"), net::NetworkError);
}

TEST(PelloranResolve, SystemResolverBoundedByDeadline) {
  // Loopback over HTTPS needs registration; without this entry the calls would be refused before
  // the deadline mattered.
  ScopedEnv env("ZELKOR_MODEL_ORIGINS", "https://127.0.0.1:8443");
  // A literal resolves without the network; a deadline already past fails
  // as a time-out before waiting.
  EXPECT_THROW(resolve_checked("https://127.0.0.1:8443/", 0.0), net::NetworkError);
  auto r = resolve_checked("https://127.0.0.1:8443/", std::nullopt);
  // ASSERT ends the test here on a wrong count, so the index below cannot read past an empty list.
  ASSERT_EQ(r.addresses.size(), 1u);
  EXPECT_EQ(r.addresses[0], "127.0.0.1");
}

}  // namespace
}  // namespace tav::pelloran
