// Network settings: the host-name rule (IDNA 2003, IPv4 checks, refusals),
// reading and caching network.json, saving with its checks, and the set of
// allowed host names.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "server/access.h"
#include "tests/support/testing.h"

namespace tav::access {
namespace {

using tav::testing::ScopedEnv;
using tav::testing::TempDir;

// These three texts are compared for equality with what() of the thrown error, so a change of
// wording in the checks has to be repeated here.
constexpr const char* kBadHost = "请输入有效的域名或 IPv4 地址（不要包含 http://、端口或路径）";
constexpr const char* kNotUnicast = "请填写具体的单播 IP 地址";
// A prefix only: the refused host follows it, trimmed but otherwise as typed, so " Bad_Name.com "
// is reported as Bad_Name.com with its capitals kept.
constexpr const char* kBadDomain = "域名格式无效：";

// Turns a refusal into a comparable text. A host that passes gives "<accepted>", which equals none
// of the messages, and an exception other than ValueError escapes and fails the test.
std::string error_of(std::string_view host) {
  try {
    normalize_hostname(host);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "<accepted>";
}

// Builds n labels of len letters joined by dots, to reach the length limits: labels(3, 63) is 3 *
// 63 + 2 = 191 characters, so a dot and 61 more make 253 and a dot and 62 more make 254.
std::string labels(int n, int len) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '.';
    out += std::string(static_cast<std::size_t>(len), 'a');
  }
  return out;
}

TEST(HostNames, Accepted) {
  struct Case {
    std::string in, out;
  };
  // One trailing dot and outer blanks are dropped, and letters end in lower case. Names outside
  // ASCII come back in their xn-- form, with the ideographic full stop separating labels like a
  // plain one. Loopback and private IPv4 addresses pass unchanged.
  const Case cases[] = {
      {"  Example.COM. ", "example.com"},
      {"a-b.example", "a-b.example"},
      {"10.0.0.1", "10.0.0.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"192.168.1.20", "192.168.1.20"},
      {"例子.测试", "xn--fsqu00a.xn--0zwm56d"},
      {"例子。测试", "xn--fsqu00a.xn--0zwm56d"},  // ideographic full stop
      {"Bücher.example", "xn--bcher-kva.example"},
      {"ＥＸＡＭＰＬＥ.com", "example.com"},  // nameprep maps full-width letters
      {labels(3, 63) + "." + std::string(61, 'b'), labels(3, 63) + "." + std::string(61, 'b')},  // 253
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_hostname(c.in), c.out) << c.in;
}

TEST(HostNames, Refused) {
  struct Case {
    std::string in;
    std::string message;
  };
  const std::string bad_domain = kBadDomain;
  const Case cases[] = {
      {"", kBadHost},
      {"   ", kBadHost},
      {"example.com..", kBadHost},
      {".example.com", kBadHost},
      {"http://example.com", kBadHost},
      {"example.com/path", kBadHost},
      {"example.com:8080", kBadHost},
      {"::1", kBadHost},
      {"[::1]", kBadHost},
      {"exa mple.com", kBadHost},
      {"exa\u3000mple.com", kBadHost},
      {"0.0.0.0", kNotUnicast},
      {"224.0.0.1", kNotUnicast},
      {"239.1.2.3", kNotUnicast},
      {"1.2.3", bad_domain + "1.2.3"},
      {"1.2.3.256", bad_domain + "1.2.3.256"},
      {"01.2.3.4", bad_domain + "01.2.3.4"},
      {"a..b", bad_domain + "a..b"},
      {std::string(64, 'a') + ".com", bad_domain + std::string(64, 'a') + ".com"},
      {"under_score.com", bad_domain + "under_score.com"},
      {"-lead.com", bad_domain + "-lead.com"},
      {"trail-.com", bad_domain + "trail-.com"},
      {labels(3, 63) + "." + std::string(62, 'b'), bad_domain + labels(3, 63) + "." + std::string(62, 'b')},
      {" Bad_Name.com ", bad_domain + "Bad_Name.com"},
      {"例子。", bad_domain + "例子。"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.in), c.message) << c.in;
  // A missing host has no place in the string table, so it is tried here. The lambda returns an
  // empty text when nothing is thrown, which makes an accepted nullopt fail the comparison.
  EXPECT_EQ(std::string(kBadHost), [] {
    try {
      normalize_hostname(std::nullopt);
    } catch (const ValueError& e) {
      return std::string(e.what());
    }
    return std::string();
  }());
}

TEST(NetworkSettings, SaveWritesTheFileForm) {
  TempDir dir;
  // The directory does not exist yet, so the save has to create it, and its mode can be checked
  // below.
  fs::path root = dir.path() / "data";
  NetworkConfig saved = save_network_config(
      root, Json::array({"Example.COM", " ", 7, "example.com.", "例子.测试"}),
      Json::array({"2001:DB8::0001", nullptr, "192.0.2.1", "192.0.2.1"}), "no");
  // The blank entry and the number are skipped without an error. "example.com." equals
  // "Example.COM" once both are normalized, so it adds nothing, and the order of first appearance
  // is kept.
  EXPECT_EQ(saved.domains, (std::vector<std::string>{"example.com", "xn--fsqu00a.xn--0zwm56d"}));
  // Proxies are compared in canonical form as well: 2001:DB8::0001 is stored as 2001:db8::1, null
  // is skipped and the repeated IPv4 address is kept once.
  EXPECT_EQ(saved.trusted_proxies, (std::vector<std::string>{"2001:db8::1", "192.0.2.1"}));
  // The flag follows truthiness, not meaning: "no" is a non-empty text and therefore counts as
  // true.
  EXPECT_TRUE(saved.secure_cookie);
  // The whole file is compared byte for byte, which fixes the key order, the two-space indent and
  // the final newline. Sorted keys would put secure_cookie before trusted_proxies and fail here.
  EXPECT_EQ(tav::fs::read_file(root / "network.json"),
            "{\n  \"domains\": [\n    \"example.com\",\n    \"xn--fsqu00a.xn--0zwm56d\"\n  ],\n"
            "  \"trusted_proxies\": [\n    \"2001:db8::1\",\n    \"192.0.2.1\"\n  ],\n"
            "  \"secure_cookie\": true\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat((root / "network.json").c_str(), &st), 0);
  // The mask leaves out the file type bits of st_mode, so just the permissions are compared: owner
  // only, for the file and for its directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Omitted arguments mean empty lists and false. A save replaces the whole document, so nothing
  // of the earlier settings survives.
  save_network_config(root);
  EXPECT_EQ(tav::fs::read_file(root / "network.json"),
            "{\n  \"domains\": [],\n  \"trusted_proxies\": [],\n  \"secure_cookie\": false\n}\n");
  EXPECT_EQ(saved.to_json().begin().key(), "domains");
}

TEST(NetworkSettings, SaveRefusalsLeaveTheFileAlone) {
  TempDir dir;
  save_network_config(dir.path(), Json::array({"keep.example"}));
  // The reference for the refusals below: after each one the file must still hold exactly these
  // bytes.
  std::string before = tav::fs::read_file(dir.path() / "network.json");

  Json many = Json::array();
  for (int i = 0; i < 33; ++i) many.push_back("host" + std::to_string(i) + ".example");
  Json dup = many;
  // Replaces host32 with a second spelling of host0. The list still has 33 entries but 32 distinct
  // names, so the limit has to be applied after normalizing and removing duplicates.
  dup[32] = "HOST0.example.";  // the same name in another spelling
  EXPECT_EQ(save_network_config(dir.path(), dup).domains.size(), 32u);
  // The save above was accepted and changed the file, so the reference content is put back before
  // the refusals are tried.
  tav::fs::atomic_write(dir.path() / "network.json", before);

  struct Case {
    Json domains, proxies;
    std::string message;
  };
  // A single bad entry refuses the whole save, even beside a good one. The proxy message quotes
  // the entry with its blanks, and the last row, bad in both lists, shows that the domains' error
  // is the one reported.
  const Case cases[] = {
      {many, Json(), "最多允许绑定 32 个域名或地址"},
      {Json::array({"ok.example", "bad host"}), Json(), kBadHost},
      {Json::array({"ok.example"}), Json::array({"192.0.2.1", " 10.0.0.300 "}),
       "受信任代理需填写有效 IP 地址： 10.0.0.300 "},
      {Json::array({"a..b"}), Json::array({"bad"}), std::string(kBadDomain) + "a..b"},
  };
  for (const auto& c : cases) {
    try {
      save_network_config(dir.path(), c.domains, c.proxies, true);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Compared inside the loop, so a partial write is noticed at the case that caused it.
    EXPECT_EQ(tav::fs::read_file(dir.path() / "network.json"), before);
  }
  // Only lists are lists: a text is not split into characters, an object
  // gives no keys; falsy values stand for none.
  for (const Json& not_a_list : {Json(5), Json("a.example"), Json(std::string(100000, 'a')),
                                 Json::parse(R"({"a.example":1})"), Json(true)}) {
    // Each wrong type is tried in both list positions. The dump is cut to 40 characters because
    // one of the values is a text of 100000.
    EXPECT_THROW(save_network_config(dir.path(), not_a_list), TypeError) << not_a_list.dump().substr(0, 40);
    EXPECT_THROW(save_network_config(dir.path(), Json(), not_a_list), TypeError) << not_a_list.dump().substr(0, 40);
    EXPECT_EQ(tav::fs::read_file(dir.path() / "network.json"), before);
  }
  for (const Json& none : {Json(), Json(false), Json(0), Json(""), Json::array()})
    EXPECT_TRUE(save_network_config(dir.path(), none, none).domains.empty());
  tav::fs::atomic_write(dir.path() / "network.json", before);

  // More than 32 distinct proxies are refused (the reader would apply only
  // 32); duplicates in other spellings do not count.
  Json proxies = Json::array();
  // The suffixes 1 to 32 are decimal digits that the address reads as hexadecimal, which does not
  // matter here: they remain 32 different addresses.
  for (int i = 0; i < 32; ++i) proxies.push_back("2001:db8::" + std::to_string(i + 1));
  // The long spelling of 2001:db8::1, so 33 entries still make 32 proxies.
  proxies.push_back("2001:DB8:0:0:0:0:0:1");
  EXPECT_EQ(save_network_config(dir.path(), Json(), proxies).trusted_proxies.size(), 32u);
  std::string saved32 = tav::fs::read_file(dir.path() / "network.json");
  // The 33rd distinct address, which has to be refused without touching the file saved just
  // before.
  proxies.push_back("10.0.1.1");
  try {
    save_network_config(dir.path(), Json(), proxies);
    ADD_FAILURE() << "33 proxies accepted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "最多允许填写 32 个受信任代理地址");
  }
  EXPECT_EQ(tav::fs::read_file(dir.path() / "network.json"), saved32);

  // A hand-written file with 40 proxies: the reader keeps the first 32.
  std::string forty = "{\"trusted_proxies\":[";
  for (int i = 0; i < 40; ++i) forty += std::string(i ? "," : "") + "\"10.0.1." + std::to_string(i) + "\"";
  tav::fs::atomic_write(dir.path() / "network.json", forty + "]}");
  NetworkConfig back = read_network_config(dir.path());
  ASSERT_EQ(back.trusted_proxies.size(), 32u);
  EXPECT_EQ(back.trusted_proxies.back(), "10.0.1.31");
}

TEST(NetworkSettings, ReadingDamagedOrOddFiles) {
  TempDir dir;
  fs::path file = dir.path() / "network.json";
  struct Case {
    std::string content;
    std::vector<std::string> domains, proxies;
    bool secure;
  };
  const Case cases[] = {
      {"{\"domains\":null,\"trusted_proxies\":[\"10.0.0.1\"],\"secure_cookie\":true}", {}, {}, false},
      {"{\"domains\":5,\"secure_cookie\":true}", {}, {}, false},
      {"{\"domains\":true,\"secure_cookie\":true}", {}, {}, false},
      {"{\"trusted_proxies\":false,\"secure_cookie\":true}", {}, {}, false},
      {"{\"domains\":{\"A.example\":1,\"bad host\":2}}", {"a.example"}, {}, false},
      {"{\"domains\":\"ab\"}", {"a", "b"}, {}, false},
      {"{\"domains\":[1,\" \",\"x..y\",\"ok.example\",\"OK.example\"],"
       "\"trusted_proxies\":[\" 10.0.0.1 \",\"nope\",2,\"::FFFF:A00:1\"]}",
       {"ok.example"},
       {"10.0.0.1"},  // the mapped form is the same proxy
       false},
      {"{\"secure_cookie\":\"false\"}", {}, {}, true},
      {"{\"secure_cookie\":1}", {}, {}, true},
      {"{\"secure_cookie\":[0]}", {}, {}, true},
      {"{\"secure_cookie\":null}", {}, {}, false},
      {"{\"secure_cookie\":0}", {}, {}, false},
      {"{\"secure_cookie\":\"\"}", {}, {}, false},
      {"[\"a.example\"]", {}, {}, false},
      {"not json", {}, {}, false},
      {"\xef\xbb\xbf{\"secure_cookie\":true}", {}, {}, false},
      {"{\"secure_cookie\":true,\"x\":\"\xff\"}", {}, {}, false},
  };
  for (const auto& c : cases) {
    // Every row reuses one path, so the loop also needs the cache to notice each rewrite.
    tav::fs::atomic_write(file, c.content);
    NetworkConfig got = read_network_config(dir.path());
    EXPECT_EQ(got.domains, c.domains) << c.content;
    EXPECT_EQ(got.trusted_proxies, c.proxies) << c.content;
    EXPECT_EQ(got.secure_cookie, c.secure) << c.content;
  }
  EXPECT_FALSE(read_network_config(std::nullopt).secure_cookie);
  EXPECT_TRUE(read_network_config(dir.path() / "missing").domains.empty());
}

TEST(NetworkSettings, CacheFollowsTheFileStamp) {
  TempDir dir;
  fs::path file = dir.path() / "network.json";
  save_network_config(dir.path(), Json::array({"aa.example"}));
  ASSERT_EQ(read_network_config(dir.path()).domains, std::vector<std::string>{"aa.example"});

  // Rewritten behind the cache's back with the same size and time: still cached.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  std::string text = tav::fs::read_file(file);
  std::string changed = text;
  // Both names have 10 characters, so the size of the file stays the same.
  changed.replace(changed.find("aa.example"), 10, "bb.example");
  tav::fs::atomic_write(file, changed);
  // The old times are put back after the write, access time first and modification time second, as
  // utimensat expects them.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  NetworkConfig cached = read_network_config(dir.path());
  // The stale name is the expected result: with size and time unchanged the file is not read
  // again.
  EXPECT_EQ(cached.domains, std::vector<std::string>{"aa.example"});
  cached.domains.push_back("mutated");  // a caller's copy never reaches the cache
  EXPECT_EQ(read_network_config(dir.path()).domains.size(), 1u);

  // A new time stamp is noticed.
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The content has been bb.example since the rewrite above; moving the modification time by one
  // second is what makes it visible.
  EXPECT_EQ(read_network_config(dir.path()).domains, std::vector<std::string>{"bb.example"});

  // A save is seen at once, even with the same size and time stamp.
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  save_network_config(dir.path(), Json::array({"cc.example"}));
  // st was filled before the save, so this gives the new file the stamp of the old one. A cache
  // that relied on the stamp alone would still answer bb.example.
  struct timespec same[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), same, 0), 0);
  EXPECT_EQ(read_network_config(dir.path()).domains, std::vector<std::string>{"cc.example"});
}

TEST(NetworkSettings, EffectiveHosts) {
  TempDir dir;
  save_network_config(dir.path(), Json::array({"Stored.example"}));
  {
    ScopedEnv env("ZELKOR_ALLOWED_HOSTS", std::nullopt);
    // Without a data directory the stored name is not consulted, which leaves the three loopback
    // names. The inner block ends this setting of the variable before the next one begins.
    EXPECT_EQ(effective_hosts(), (HostSet{"localhost", "127.0.0.1", "::1"}));
  }
  // Entries are split at commas, trimmed and lower-cased, and the empty one between the two commas
  // is dropped. A port and a leading *. stay part of the entry.
  ScopedEnv env("ZELKOR_ALLOWED_HOSTS", " A.Example ,, b.example:8443 ,*.Wild");
  HostSet extra{"Extra.Example ", ""};
  EXPECT_EQ(effective_hosts(std::nullopt, &extra),
            (HostSet{"localhost", "127.0.0.1", "::1", "a.example", "b.example:8443", "*.wild",
                     "extra.example"}));
  // The set is built from the arguments of each call: the stored name appears now that the
  // directory is given, and the extra name of the previous call is gone.
  EXPECT_EQ(effective_hosts(dir.path()),
            (HostSet{"localhost", "127.0.0.1", "::1", "a.example", "b.example:8443", "*.wild",
                     "stored.example"}));
}

}  // namespace
}  // namespace tav::access
