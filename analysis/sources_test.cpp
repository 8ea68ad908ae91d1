// Tests of tav::sources: canonical addresses, IP literals, registrable
// domains (a small list and the real Debian list) and cited-source collection.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "analysis/answer_regex.h"
#include "analysis/sources.h"
#include "analysis/sources_internal.h"
#include "base/errors.h"
#include "base/text.h"
#include "net/url.h"
#include "tests/support/testing.h"

namespace src = tav::sources;
using tav::Json;

namespace {

std::string norm(const std::string& s) {
  auto a = src::normalize_url(s);
  return a ? a->url : "<none>";
}
std::string host(const std::string& s) {
  auto a = src::normalize_url(s);
  return a ? a->host : "<none>";
}

}  // namespace

// Ports are compared as numbers and dropped only when they are the default of their own scheme:
// 0443 under https disappears, 08080 becomes 8080, and 443 under http stays. Paths are not
// resolved or re-encoded, so "/./", "//" and "%20" come through as written.
TEST(NormalizeUrl, Table) {
  struct Case {
    std::string in;
    std::string url;
  } cases[] = {
      // letter case, default paths, fragments
      {"HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"https://Example.com/A/b?Q=X", "https://example.com/A/b?Q=X"},
      {"https://example.com:443/x#frag", "https://example.com/x"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:80/", "https://example.com:80/"},
      {"https://example.com:0443/", "https://example.com/"},
      {"https://example.com:08080/", "https://example.com:8080/"},
      {"https://example.com:/p", "https://example.com/p"},
      {"https://example.com?q=1", "https://example.com/?q=1"},
      {"https://example.com/p?", "https://example.com/p"},
      {"https://example.com/p#", "https://example.com/p"},
      {"https://example.com/a/./b/../c//d%20e/中文?x=中", "https://example.com/a/./b/../c//d%20e/中文?x=中"},
      {"  https://example.com/  ", "https://example.com/"},
      // hosts
      {"https://example.com.../", "https://example.com/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"https://.../", "<none>"},
      {"https://a..b/", "<none>"},
      {"https://" + std::string(63, 'a') + ".com/", "https://" + std::string(63, 'a') + ".com/"},
      {"https://" + std::string(64, 'a') + ".com/", "<none>"},
      {"https://bücher.de/", "https://xn--bcher-kva.de/"},
      {"https://straße.de/", "https://strasse.de/"},
      {"https://ｅｘａｍｐｌｅ.com/", "https://example.com/"},
      {"https://例子。测试/", "https://xn--fsqu00a.xn--0zwm56d/"},
      {"https://例子。测试。/", "<none>"},
      {"https://xn--zzzz.com/", "https://xn--zzzz.com/"},
      {"http://[2001:0DB8:0000:0000:0000:0000:0000:0001]:8080/x", "http://[2001:db8::1]:8080/x"},
      {"http://[::FFFF:1.2.3.4]/", "http://[::ffff:1.2.3.4]/"},
      {"http://[1.2.3.4]/", "<none>"},
      {"http://[v1.example]/", "<none>"},
      {"http://[::1/", "<none>"},
      {"http://::1]/", "<none>"},
      {"http://[::1]x/", "<none>"},
      {"http://1.2/", "http://1.2/"},
      {"http://1.02.3.4/", "http://1.02.3.4/"},
      {"http://a_b.com/", "<none>"},
      {"http://a%41.com/", "<none>"},
      {"http://-ab.com/", "<none>"},
      {"http://ab-.com/", "<none>"},
      {"http://a!b.com/", "<none>"},
      // user information, ports
      {"http://user@example.com/", "<none>"},
      {"http://@example.com/", "<none>"},
      {"http://example.com/a@b", "http://example.com/a@b"},
      {"http://example.com:65536/", "<none>"},
      {"http://example.com:99999999999999999999999/", "<none>"},
      {"http://example.com:+80/", "<none>"},
      {"http://example.com:８０/", "<none>"},
      {"http://example.com:80:90/", "<none>"},
      {"http://example.com:0/", "http://example.com:0/"},
      // characters and references
      {"http://exa mple.com/", "<none>"},
      {"http://example.com/a\tb", "<none>"},
      {"http://example.com/a\\b", "<none>"},
      {"http://example.com/\x7f", "http://example.com/\x7f"},
      {"&#104;ttps://example.com/", "https://example.com/"},
      {"https://example.com/?a=1&#x26;b=2", "https://example.com/?a=1&b=2"},
      {"https://example.com/&#99999999999999999999999;", "https://example.com/\xEF\xBF\xBD"},
      {"https://example.com/&#x80;", "https://example.com/€"},
      {"&nbsp;https://example.com/", "<none>"},
      {"https://example.com/?a=1&amp;b=2", "https://example.com/?a=1&b=2"},
      {"https://example.com/?a=1&ampb=2", "https://example.com/?a=1&b=2"},
      {"https://example.com/&amp;amp;", "https://example.com/&amp;"},
      // schemes
      {"ftp://example.com/", "<none>"},
      {"example.com/x", "<none>"},
      {"https:example.com", "<none>"},
      {"", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.url) << c.in;
}

TEST(NormalizeUrl, HostsAndTypes) {
  EXPECT_EQ(host("http://[2001:db8::1]:81/"), "2001:db8::1");
  EXPECT_EQ(host("https://Bücher.DE./x"), "xn--bcher-kva.de");
  // Json values that are not strings are refused, even an array whose only item is a good address.
  EXPECT_FALSE(src::normalize_url(Json()));
  EXPECT_FALSE(src::normalize_url(Json(3)));
  EXPECT_FALSE(src::normalize_url(Json::array({"https://example.com/"})));
  std::string long_ok = "https://example.com/" + std::string(8192 - 20, 'a');
  EXPECT_TRUE(src::normalize_url(long_ok));
  // 8,193 code points refuse even when trimming would bring it under the limit.
  EXPECT_FALSE(src::normalize_url(long_ok + " "));
  // Three labels of 63, one of 61 and three dots make 253 characters. The extra "d" below gives
  // 254 while the last label is still only 62 long, so the refusal comes from the total length and
  // not from the label limit.
  std::string host253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                        std::string(61, 'd');
  EXPECT_TRUE(src::normalize_url("https://" + host253 + "/"));
  EXPECT_FALSE(src::normalize_url("https://" + host253 + "d/"));
}

// ASCII hosts skip the IDNA conversion and take only its label test: the
// outcome must be the converter's on every shape of labels.
TEST(IdnaToAscii, AsciiHostsAsTheConverterTakesThem) {
  // 63 is the longest label allowed and 64 the first one refused; the list below puts both at the
  // start and the end of a host, with and without a trailing dot.
  const std::string l63(63, 'a'), l64(64, 'b');
  for (const std::string& h : {std::string(""), std::string("a"), std::string("a."), std::string("."),
                               std::string(".."), std::string("a..b"), std::string(".a"), std::string("A.B-c.d"),
                               l63 + ".com", l64 + ".com", "x." + l63, "x." + l64, "x." + l63 + ".", l64 + "."}) {
    // Stays empty when idna_encode throws, so a refusal by the converter is compared as nullopt.
    std::optional<std::string> want;
    try {
      want = tav::net::idna_encode(h);
    } catch (const tav::ValueError&) {
    }
    EXPECT_EQ(src::detail::idna_to_ascii(h), want) << h;
    // The quick label test has to accept exactly the hosts that the converter accepts; a
    // difference either way would change which addresses are usable.
    EXPECT_EQ(tav::net::ascii_labels_fit(h), want.has_value()) << h;
  }
}

// The IPv6 rows fix how zeros are shortened: the longest run becomes "::", so 1:0:0:2:0:0:0:3
// gives 1:0:0:2::3; of two equal runs the first is taken, so 1:0:0:2:0:0:3:4 gives 1::2:0:0:3:4;
// and a single zero group is left alone. A null `out` means the text is no literal.
TEST(IpLiteral, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4"},      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},      {"1.2.3", nullptr},
      {"01.2.3.4", nullptr},       {"::", "::"},
      {"::1", "::1"},              {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%", nullptr},       {"fe80::1%a%b", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr}, {"1::2::3", nullptr},
      {"12345::", nullptr},        {":1:2:3:4:5:6:7", nullptr},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"example.com", nullptr},    {"", nullptr},
      {"1.2.3.4.", nullptr},       {"1.2.3.a", nullptr},
      {"a::1", "a::1"},            {"g::1", nullptr},  {"1.2.3.4a", nullptr},
  };
  for (const auto& c : cases) {
    auto r = src::ip_literal(c.in);
    if (c.out) {
      // ASSERT and not EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      EXPECT_FALSE(r) << c.in << " -> " << r.value_or("");
    }
  }
}

// ------------------------------------------------------------ site domains --

namespace {

// Returns void because the ASSERT macros need that. A failed one leaves only this helper, and the
// calling test runs on.
void write_gz(const std::filesystem::path& p, const std::string& content) {
  gzFile f = gzopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(gzwrite(f, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
  // zlib buffers what gzwrite takes; the file is complete only after this call.
  gzclose(f);
}

// Points the module at a small list of its own for each test, so the expected domains do not
// depend on the installed list.
class SmallList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The content mixes CRLF, LF and a lone CR, pads "uk" with spaces, and has an empty line and
    // comments, so the line splitting and stripping of load_suffix_rules are exercised along with
    // the three kinds of rule.
    write_gz(dir.path() / "psl.gz",
             "// comment\r\n\ncom\n  uk  \nco.uk\rjp\n*.ward.jp\n!city.ward.jp\n公司.cn\n// end\n");
    // This also empties both caches, so no rule set or domain left by an earlier test is seen.
    src::testing::set_suffix_list_path(dir.path() / "psl.gz");
  }
  // Goes back to the default place; the test of the real list relies on that.
  void TearDown() override { src::testing::set_suffix_list_path(std::nullopt); }
  tav::testing::TempDir dir;
};

}  // namespace

// The wildcard and its exception meet under ward.jp: b.ward.jp is itself a suffix and comes back
// whole, as does a.b.ward.jp with just one label more, while a.city.ward.jp is cut to
// city.ward.jp. For "a.shop.com." the tried keys end in a dot and match no rule, so the suffix is
// the empty last label and the label before it is kept: "com.".
TEST_F(SmallList, Domains) {
  struct Case {
    const char* host;
    const char* domain;
  } cases[] = {
      {"a.shop.com", "shop.com"},     {"shop.com", "shop.com"},         {"com", "com"},
      {"a.shop.co.uk", "shop.co.uk"}, {"co.uk", "co.uk"},               {"uk", "uk"},
      {"a.b.ward.jp", "a.b.ward.jp"}, {"b.ward.jp", "b.ward.jp"},       {"ward.jp", "ward.jp"},
      {"city.ward.jp", "city.ward.jp"}, {"a.city.ward.jp", "city.ward.jp"},
      {"a.b.zz", "b.zz"},             {"localhost", "localhost"},       {"", ""},
      {"x.y.xn--55qx5d.cn", "y.xn--55qx5d.cn"},
      {"a.shop.com.", "com."},  // a trailing dot is an empty last label
      {"1.2.3.4", "1.2.3.4"},         {"2001:db8::1", "2001:db8::1"},
  };
  for (const auto& c : cases) EXPECT_EQ(src::site_domain(c.host), c.domain) << c.host;
  const auto& r = src::suffix_rules();
  // Found only if the spaces around the rule were stripped.
  EXPECT_TRUE(r.exact.count("uk"));
  EXPECT_TRUE(r.exact.count("xn--55qx5d.cn"));
  // Stored without its "*.", as registrable_domain looks it up.
  EXPECT_TRUE(r.wild.count("ward.jp"));
  EXPECT_TRUE(r.exceptions.count("city.ward.jp"));
  EXPECT_EQ(&src::suffix_rules(), &r);  // loaded once
}

// A failed load must not be remembered: the path stays the same throughout, and the lookup
// succeeds as soon as the file is there, without another reset.
TEST_F(SmallList, MissingFileFailsUntilPresent) {
  src::testing::set_suffix_list_path(dir.path() / "absent.gz");
  EXPECT_EQ(src::site_domain("10.0.0.1"), "10.0.0.1");  // IP literals need no list
  EXPECT_THROW(src::site_domain("a.shop.com"), src::SuffixListError);
  // The second call has to fail by itself too; a cached result from the first would hide the
  // missing list.
  EXPECT_THROW(src::site_domain("a.shop.com"), src::SuffixListError);
  EXPECT_FALSE(src::preload_suffix_rules());
  std::filesystem::copy_file(dir.path() / "psl.gz", dir.path() / "absent.gz");
  EXPECT_EQ(src::site_domain("a.shop.com"), "shop.com");
}

TEST_F(SmallList, DamagedFilesFail) {
  // Plain text with a .gz name: zlib would hand it over unchanged, so load_suffix_rules has to
  // notice that no gzip data was read.
  std::ofstream(dir.path() / "plain.gz") << "com\n";
  EXPECT_THROW(src::load_suffix_rules(dir.path() / "plain.gz"), src::SuffixListError);
  // The bytes 0xff and 0xfe occur nowhere in UTF-8. The gzip layer is intact here, so the refusal
  // comes from the text check.
  write_gz(dir.path() / "badutf.gz", "com\n\xff\xfe\n");
  EXPECT_THROW(src::load_suffix_rules(dir.path() / "badutf.gz"), src::SuffixListError);
  // The empty label in the middle of "a..b" makes the IDNA conversion refuse the rule, and one bad
  // rule fails the whole load.
  write_gz(dir.path() / "badrule.gz", "com\na..b\n");
  EXPECT_THROW(src::load_suffix_rules(dir.path() / "badrule.gz"), src::SuffixListError);
  std::string full;
  {
    std::ifstream in(dir.path() / "psl.gz", std::ios::binary);
    full.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Half of a good file ends inside the compressed stream. The rules read up to there must not be
  // returned as if the list were whole.
  std::ofstream(dir.path() / "cut.gz", std::ios::binary) << full.substr(0, full.size() / 2);
  EXPECT_THROW(src::load_suffix_rules(dir.path() / "cut.gz"), src::SuffixListError);
}

TEST(RealSuffixList, LoadsBesideTheLibrary) {
  auto path = src::suffix_list_path();
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  struct Case {
    const char* host;
    const char* domain;
  } cases[] = {
      {"www.example.com", "example.com"},
      {"news.bbc.co.uk", "bbc.co.uk"},
      {"item.jd.com", "jd.com"},
      {"www.gov.cn", "www.gov.cn"},
      {"zhuanlan.zhihu.com", "zhihu.com"},
      {"a.b.example.com.cn", "example.com.cn"},
      {"foo.github.io", "foo.github.io"},
      {"www.xn--fiqs8s", "www.xn--fiqs8s"},  // 中国
  };
  for (const auto& c : cases) EXPECT_EQ(src::site_domain(c.host), c.domain) << c.host;
  const auto& r = src::suffix_rules();
  // A floor rather than an exact count, so an updated list passes while a nearly empty one fails.
  EXPECT_GT(r.exact.size(), 5000u);
  EXPECT_TRUE(src::preload_suffix_rules());
}

// ------------------------------------------------------------ collection --

TEST(VisibleUrls, BareAndMarkdown) {
  struct Case {
    std::string text;
    std::vector<std::string> links;
  } cases[] = {
      {"见 https://a.com/x.", {"https://a.com/x"}},
      {"see https://a.com/x, and", {"https://a.com/x"}},
      {"(see https://a.com/x)", {"https://a.com/x"}},
      {"https://a.com/wiki/X_(y)", {"https://a.com/wiki/X_(y)"}},
      {"(https://a.com/wiki/X_(y)))", {"https://a.com/wiki/X_(y)"}},
      {"(https://a.com/x.)", {"https://a.com/x."}},
      {"https://a.com/x，下一句", {"https://a.com/x"}},
      {"https://a.com/x。", {"https://a.com/x"}},
      {"“https://a.com/x”", {"https://a.com/x"}},
      {"见「https://a.com/x」。", {"https://a.com/x"}},
      {"https://v.example/BV1xx——强烈建议看完", {"https://v.example/BV1xx"}},
      {"《https://a.com/x》『https://b.com/y』〈https://c.com/z〉", {"https://a.com/x", "https://b.com/y", "https://c.com/z"}},
      {"https://a.com/x：说明；https://b.com/y；", {"https://a.com/x", "https://b.com/y"}},
      {"https://a.com/x-y—z", {"https://a.com/x-y"}},
      {"[站点](https://a.com/p.) 和 https://b.com/q", {"https://a.com/p.", "https://b.com/q"}},
      {"![图](https://a.com/i.png) 文字", {}},
      {"[t](<https://a.com/x> \"title\")", {"https://a.com/x"}},
      {"[a](https://a.com/1) [b](https://b.com/2) https://c.com/3 https://a.com/1", {"https://a.com/1", "https://b.com/2", "https://c.com/3", "https://a.com/1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(src::visible_urls(c.text), c.links) << c.text;
}

// visible_urls skips the Markdown scan of a text without "](" and the bare
// scan of one without "://"; on random texts of link pieces it must give
// what the two scans give run in full.
TEST(VisibleUrls, SkippedScansChangeNothing) {
  namespace ar = tav::answer_regex;
  const ar::Regex markdown(src::MARKDOWN_LINK_PATTERN, ar::I), bare(src::URL_PATTERN, ar::I);
  // The reference version: it runs both scans on every text and recounts the brackets for each
  // pair, where the module counts once.
  auto full = [&](const std::string& raw) {
    // The pieces include the invalid byte 0xff, so the reference must clean the text as
    // visible_urls does before the two can agree.
    std::string text = tav::text::sanitize(raw);
    std::vector<std::string> out;
    // The space left in place of a link keeps the text on its two sides from joining into a new
    // address.
    std::string rest = markdown.sub(text, [&](const ar::Match& m) {
      if (m.group(0)[0] != '!') out.emplace_back(m.group(1));
      return std::string(" ");
    });
    bare.each(rest, [&](const ar::Match& m) {
      std::string u(m.group(0));
      while (!u.empty() && std::string_view(".,;:!?*").find(u.back()) != std::string_view::npos) u.pop_back();
      for (auto [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
        auto opens = std::count(u.begin(), u.end(), open), closes = std::count(u.begin(), u.end(), close);
        std::size_t trailing = 0;
        while (trailing < u.size() && u[u.size() - 1 - trailing] == close) ++trailing;
        // Cuts no more than the surplus and only from the end: a closing bracket further inside
        // the address stays even when it has no partner.
        if (closes > opens) u.erase(u.size() - std::min<std::size_t>(closes - opens, trailing));
      }
      out.push_back(u);
      return true;
    });
    return out;
  };
  // Mostly halves of links, so that many texts contain "](" or "://" without forming a link. Those
  // are the texts on which a scan may start and must find nothing.
  static const char* const pieces[] = {"[a](", "](", "[", "]", "(", ")", "!", "https://a.com/x", "HTTP://B.CN/y",
                                       "://", "http:", "<", ">", " \"t\"", ".", "中", " ", "\n", "\xff", "x"};
  // A fixed seed makes every run produce the same texts, so a failure can be repeated.
  std::mt19937 rng(3);
  for (int n = 0; n < 3000; ++n) {
    std::string t;
    // Draws 0 to 9 pieces, which includes the empty text.
    for (std::size_t k = rng() % 10; k > 0; --k) t += pieces[rng() % std::size(pieces)];
    EXPECT_EQ(src::visible_urls(t), full(t)) << t;
  }
}

namespace {
Json types(const Json& rec) { return rec["evidenceTypes"]; }
}  // namespace

TEST(Collect, ProviderSources) {
  Json refs = Json::parse(R"([
    {"url": "https://a.com/1", "title": "A", "cited": true, "citation_ids": [2]},
    {"url": "https://b.com/2", "title": "B"},
    {"url": "https://c.com/3", "citation_ids": ["1"]},
    {"url": "HTTPS://A.COM/1#x", "title": "A2"},
    "not a map",
    {"url": "ftp://d.com/", "cited": true},
    {"url": "https://e.com/5", "title": "E", "citation_ids": ["03"]},
    {"url": "https://f.com/6", "title": 7, "citation_ids": [3]}
  ])");
  // Carries the markers 2, 1 and 3 and one bare link to an address that is also a provider source.
  std::string answer = "甲很好[2]。乙也行【1】。丙[3]。再见 https://b.com/2 。";
  Json out = src::collect(answer, refs, "");
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["url"], "https://a.com/1");
  // The first title that is not empty stays; "A2" from the merged item does not replace it.
  EXPECT_EQ(out[0]["title"], "A");
  // The first item is flagged as cited and its numeric id 2 matches the marker "[2]" as text,
  // which gives two types; the merged item has neither and adds "retrieval".
  EXPECT_EQ(types(out[0]), Json::parse(R"(["provider","footnote","retrieval"])"));
  EXPECT_EQ(out[0]["cited"], true);
  EXPECT_EQ(out[1]["url"], "https://b.com/2");
  EXPECT_EQ(types(out[1]), Json::parse(R"(["retrieval","body_link"])"));
  // Retrieval alone leaves a source uncited; the link in the answer is what turns this one to
  // true.
  EXPECT_EQ(out[1]["cited"], true);
  EXPECT_EQ(types(out[2]), Json::parse(R"(["footnote"])"));
  EXPECT_EQ(out[3]["url"], "https://e.com/5");
  // Ids are compared as text, so "03" does not match the marker "[3]".
  EXPECT_EQ(types(out[3]), Json::parse(R"(["retrieval"])"));
  EXPECT_EQ(out[3]["cited"], false);
  // The number 7 given as title is recorded in its text form.
  EXPECT_EQ(out[4]["title"], "7");
  EXPECT_EQ(types(out[4]), Json::parse(R"(["footnote"])"));
  // keys in their fixed order
  std::vector<std::string> keys;
  for (auto it = out[0].begin(); it != out[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "host", "domain", "title", "cited", "evidenceTypes"}));
  EXPECT_EQ(out[0]["domain"], "a.com");
}

TEST(Collect, TitlesAndMerging) {
  Json refs = Json::array({Json{{"url", "https://a.com/"}, {"title", ""}},
                           Json{{"url", "https://A.com"}, {"title", std::string(1500, 'x')}}});
  Json out = src::collect("", refs);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["title"].get<std::string>().size(), 1000u);
  EXPECT_TRUE(src::collect("", Json::array()).empty());
  // A null answer counts as empty text.
  EXPECT_TRUE(src::collect(nullptr, Json::array()).empty());
}

// A definition counts only if its number also appears outside the definitions. [1] and [2] do; [9]
// appears only in its own line, so its link is a plain body link. [2] shows that the address may
// start on the next line and that every address on that line belongs to the note. With [3], 181
// letters and a space exceed the 180 characters allowed before the address, so it is no
// definition.
TEST(Collect, FootnotesAndBodyLinks) {
  std::string answer =
      "推荐甲[1]，乙见 [2]。\n"
      "<think>想想 https://hidden.com/t</think>\n"
      "参考来源\n"
      "[1]: 甲官网 https://a.com/one\n"
      "[2]\nhttps://b.com/two https://b2.com/two\n"
      "[9] 未引用 https://c.com/nine\n"
      "[3] " + std::string(181, 'x') + " https://d.com/far\n";
  Json out = src::collect(answer, Json::array(), "");
  std::vector<std::pair<std::string, Json>> got;
  for (const auto& r : out) got.emplace_back(r["url"], types(r));
  // Footnote links come first, and they are not recorded a second time as body links although the
  // full text contains them too.
  std::vector<std::pair<std::string, Json>> want = {
      {"https://a.com/one", Json::array({"footnote"})},
      {"https://b.com/two", Json::array({"footnote"})},
      {"https://b2.com/two", Json::array({"footnote"})},
      {"https://c.com/nine", Json::array({"body_link"})},
      {"https://d.com/far", Json::array({"body_link"})},
  };
  EXPECT_EQ(got, want);
}

// The question holds an address of its own, so an answer that repeats it word for word would
// otherwise seem to cite it. The upper-case tag checks that letter case is ignored, and the
// unclosed block has to hide everything up to the end.
TEST(Collect, ThinkBlocksAndQuestion) {
  std::string q = "哪里买 https://q.com/x 的笔记本？";
  std::string answer = q + "\n<THINK>https://t.com/1</THINK>答：https://a.com/\n<think>未闭合 https://t.com/2";
  Json out = src::collect(answer, Json::array(), q);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["url"], "https://a.com/");
  EXPECT_EQ(src::visible_text("a<think>x</think>b", ""), "ab");
  // In an unclosed block the end of the text also matches before a final line break, so that line
  // break survives.
  EXPECT_EQ(src::visible_text("a<think>x\n", ""), "a\n");
}

// A marker takes one to five digits, an optional "ref_" or "^" in any letter case, inner spaces,
// and even brackets of two kinds. "[07]" is a valid marker, but its text differs from the id "7".
TEST(Collect, CitationMarkerForms) {
  struct Case {
    const char* marker;
    bool marked;
  } cases[] = {
      {"[12345]", true}, {"[123456]", false}, {"【7】", true},  {"[^7]", true},
      {"[ref_7]", true}, {"[ REF_7 ]", true}, {"[7】", true},   {"[07]", false},
  };
  for (const auto& c : cases) {
    std::string id = std::string(c.marker).find("12345") != std::string::npos ? "12345" : "7";
    // The id follows the six digits of the marker, so the result "retrieval" is due to the length
    // limit and not to a differing id.
    if (std::string(c.marker) == "[123456]") id = "123456";
    Json refs = Json::array({Json{{"url", "https://a.com/"}, {"citation_ids", Json::array({id})}}});
    Json out = src::collect(std::string("文本") + c.marker, refs);
    ASSERT_EQ(out.size(), 1u);
    // Without a "cited" flag an item gets "footnote" or "retrieval" but not both, so the first
    // type decides the case.
    EXPECT_EQ(types(out[0])[0], c.marked ? "footnote" : "retrieval") << c.marker;
  }
}
