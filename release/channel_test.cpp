// The release key reader and channel registration: which keys and addresses
// pass, the record written, and which hub channel a record names.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>

#include "base/errors.h"
#include "base/fs.h"
#include "release/mavrel.h"
#include "release/release.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;

// Tests the release key reader and channel registration with keys generated at run time. pem_of
// turns an OpenSSL key into PEM text and frees the key, so a caller must not use it again; der_of,
// pem_around and rewrap take such text apart and build damaged or differently wrapped variants.
// The ChannelTest fixture points the data root at a temporary folder, where configure writes
// channel.json and stored reads it back. The last two tests check address and record rules without
// touching files.
std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer leads into the BIO's own buffer, so the text is copied before BIO_free
  // releases it.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return out;
}

const std::string& rsa2048() {
  // Generated once per process, since making an RSA key is slow; the tests that compare results
  // also rely on getting the same key at each call.
  static const std::string pem = pem_of(EVP_RSA_gen(2048));
  return pem;
}

// The DER body of a PEM text, and a PEM text around DER bytes.
std::string der_of(const std::string& pem) {
  std::string body;
  // The body starts after the first line feed and stops at the last "-----END", which leaves the
  // Base64 lines with their line feeds.
  std::size_t start = pem.find('\n') + 1, end = pem.rfind("-----END");
  for (char c : pem.substr(start, end - start))
    if (c != '\n') body += c;
  return mavrel::base64_decode(body);
}
std::string pem_around(std::string_view der) {
  return "-----BEGIN PUBLIC KEY-----\n" + mavrel::base64_encode(der) + "\n-----END PUBLIC KEY-----\n";
}

std::string rewrap(const std::string& pem, std::size_t width, const std::string& eol) {
  std::string b64 = mavrel::base64_encode(der_of(pem)), out = "-----BEGIN PUBLIC KEY-----" + eol;
  // The last piece may be shorter than width, because substr stops at the end of the text.
  for (std::size_t i = 0; i < b64.size(); i += width) out += b64.substr(i, width) + eol;
  return out + "-----END PUBLIC KEY-----" + eol;
}

TEST(ReleaseKey, OneKeyGivesOneResultWhateverItsWrapping) {
  Json want = mavrel::parameters(rsa2048());
  EXPECT_EQ(want["e"], "AQAB");
  // A 2048-bit modulus is 256 bytes; Base64 turns each started group of 3 into 4 characters, so 86
  // groups give 344.
  EXPECT_EQ(want["n"].get<std::string>().size(), 344u);
  // Sorted by name, "e" would come first, so this also pins the insertion order of the object.
  EXPECT_EQ(want.begin().key(), "n");
  for (auto eol : {"\n", "\r\n", "\r"})
    for (std::size_t width : {64u, 76u}) EXPECT_EQ(mavrel::parameters(rewrap(rsa2048(), width, eol)), want);
  // Blank lines and spaces around the armor do not count as part of the key.
  EXPECT_EQ(mavrel::parameters("\n \n" + rsa2048() + "\n\n  "), want);
}

TEST(ReleaseKey, RefusalsNameTheirCause) {
  const std::string der = der_of(rsa2048());
  std::string pem = rsa2048();
  std::string no_null = der;  // the RSA algorithm identifier without its NULL
  struct Case {
    std::string text;
    const char* message;
  };
  std::string ec = pem_of(EVP_EC_gen("P-256"));
  std::string bit1 = der;
  // The BIT STRING has its tag, the byte 0x82 and two length bytes, so offset 4 is its count of
  // unused bits. That count is 0 for a key, and 1 must be refused.
  bit1[bit1.find(std::string("\x03\x82", 2)) + 4] = '\x01';
  // One byte after a complete structure: the reader has to refuse what is left over, not ignore
  // it.
  std::string extra = der + std::string(1, '\0');
  // The first two rows differ in one blank line. Without it the armor itself does not match; with
  // it the armor and the empty Base64 pass, and the empty DER is what gets refused.
  const Case cases[] = {
      {"-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----", "需要 PEM 编码的 RSA 公钥"},
      {"-----BEGIN PUBLIC KEY-----\n\n-----END PUBLIC KEY-----", "RSA 公钥编码无效"},
      {"-----BEGIN PUBLIC KEY----- \n" + pem.substr(pem.find('\n') + 1), "需要 PEM 编码的 RSA 公钥"},
      {"x" + pem, "需要 PEM 编码的 RSA 公钥"},
      {std::string("-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----"), "需要 PEM 编码的 RSA 公钥"},
      {"-----BEGIN PUBLIC KEY-----\nAA AA\n-----END PUBLIC KEY-----", "Base64 编码无效"},
      {"-----BEGIN PUBLIC KEY-----\nAAA\n-----END PUBLIC KEY-----", "Base64 编码无效"},
      {"-----BEGIN PUBLIC KEY-----\nA=AA\n-----END PUBLIC KEY-----", "Base64 编码无效"},
      {ec, "发行公钥算法无效"},
      {pem_around(bit1), "发行公钥算法无效"},
      {pem_around(extra), "发行公钥算法无效"},
      {pem_of(EVP_RSA_gen(1024)), "发行公钥参数无效"},
      {pem_around(std::string("\x30\x80", 2)), "RSA 公钥长度无效"},
      {pem_around(std::string("\x30\x85\0\0\0\0\0", 7)), "RSA 公钥长度无效"},
      {pem_around(std::string("\x30\x05\x30", 3)), "RSA 公钥不完整"},
      {pem_around(std::string("\x31\x00", 2)), "RSA 公钥编码无效"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of<ValueError>([&] { mavrel::parameters(c.text); }), c.message) << c.text.substr(0, 60);
}

TEST(ReleaseKey, LongFormLengthsAndLeadingZerosAreRead) {
  // 0x81 says that one length byte follows. It is 2, so 00 07 are the contents, leading zero
  // included, and ff is returned as the rest.
  auto [contents, rest] = mavrel::part(std::string("\x02\x81\x02\x00\x07\xff", 6), 0x02);
  EXPECT_EQ(contents, std::string("\x00\x07", 2));
  EXPECT_EQ(rest, "\xff");
  // 0x84 announces four length bytes, 00 00 00 01, which make a length of 1 in spite of the
  // leading zeros.
  auto [c2, r2] = mavrel::part(std::string("\x02\x84\x00\x00\x00\x01\x09", 7), 0x02);
  EXPECT_EQ(c2, "\x09");
  EXPECT_TRUE(r2.empty());
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is shared by the whole process, so the earlier one is kept for TearDown to put
    // back; otherwise later tests would use a deleted folder.
    old_ = db::ROOT();
    db::set_root(dir_.path());
    key_ = dir_.path() / "key.pem";
    std::ofstream(key_) << rsa2048();
  }
  void TearDown() override { db::set_root(old_); }
  Json stored() { return json::parse(fs::read_file(path_for("channel.json"))); }
  std::string refusal(std::string_view uri, bool local = false, bool distribution = false,
                      std::string_view layout = "auto") {
    // Catches the text of a ValueError; the missing folder below raises another type and is
    // therefore checked with EXPECT_THROW.
    return error_of<ValueError>([&] { configure(uri, key_, local, distribution, layout); });
  }
  testing::TempDir dir_;
  std::filesystem::path old_, key_;
};

TEST_F(ChannelTest, WritesTheRecordInItsOrder) {
  // Three final slashes shrink to one, and the capital letter in the host is stored as typed. The
  // layout follows from the path alone, as automatic_layout does not look at the host.
  configure("https://Zelkor.example/app/tav-monitor/releases/preview///", key_);
  Json r = stored();
  // Writing the parsed record again must give the same bytes, which covers key order and
  // formatting together.
  EXPECT_EQ(json_bytes(r), fs::read_file(path_for("channel.json")));
  EXPECT_EQ(r["uri"], "https://Zelkor.example/app/tav-monitor/releases/preview/");
  EXPECT_EQ(r["local"], false);
  EXPECT_EQ(r["key"], rsa2048());
  EXPECT_EQ(r["layout"], "zelkor-hub-v1");
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"uri", "local", "key", "layout"}));

  // The scheme is compared after splitting, so capitals pass, while the stored text keeps them and
  // only gains the final slash.
  configure("HTTPS://mirror.example", key_);
  EXPECT_EQ(stored()["uri"], "HTTPS://mirror.example/");
  EXPECT_EQ(stored()["layout"], "static");
  configure("https://mirror.example/mirror/releases/preview/", key_);
  EXPECT_EQ(stored()["layout"], "static");
  // This address is a hub feed without the product path, so "auto" chose static above, but an
  // explicit hub layout is accepted.
  configure("https://mirror.example/mirror/releases/preview/", key_, false, false, "zelkor-hub-v1");
  EXPECT_EQ(stored()["layout"], "zelkor-hub-v1");
  // An empty user name is no credential to configure, yet the '@' keeps the address from being a
  // hub feed, hence static.
  configure("https://@mirror.example/releases/stable", key_);
  EXPECT_EQ(stored()["layout"], "static");

  auto mirror = dir_.path() / "mirror";
  std::filesystem::create_directories(mirror);
  std::filesystem::create_directory_symlink(mirror, dir_.path() / "link");
  // The record names the folder behind the link, so pointing the link elsewhere later does not
  // move the channel.
  configure((dir_.path() / "link").string(), key_, true);
  EXPECT_EQ(stored()["uri"], std::filesystem::canonical(mirror).string());
  EXPECT_EQ(stored()["local"], true);
  EXPECT_EQ(stored()["layout"], "static");
}

TEST_F(ChannelTest, RefusesInItsOrderAndWritesNothing) {
  std::ofstream(dir_.path() / "file") << "x";
  EXPECT_EQ(refusal("http://mirror.example/"), "更新渠道须使用 HTTPS 目录地址");
  EXPECT_EQ(refusal("https://user@mirror.example/"), "更新渠道须使用 HTTPS 目录地址");
  EXPECT_EQ(refusal("https://mirror.example/?a=1"), "更新渠道须使用 HTTPS 目录地址");
  EXPECT_EQ(refusal("https:///releases/stable/"), "更新渠道须使用 HTTPS 目录地址");
  // The address itself is acceptable here; it is the explicit hub layout that does not go with the
  // '@'.
  EXPECT_EQ(refusal("https://@mirror.example/releases/stable", false, false, "zelkor-hub-v1"),
            "官网发行渠道请指定 HTTPS releases/stable/ 或 releases/preview/ 目录");
  EXPECT_EQ(refusal("https://mirror.example/x/", false, false, "zelkor-hub-v1"),
            "官网发行渠道请指定 HTTPS releases/stable/ 或 releases/preview/ 目录");
  EXPECT_EQ(refusal("https://mirror.example/x/", false, false, "hub"),
            "官网发行渠道请指定 HTTPS releases/stable/ 或 releases/preview/ 目录");
  EXPECT_EQ(refusal(dir_.path().string(), true, false, "zelkor-hub-v1"),
            "官网发行渠道请指定 HTTPS releases/stable/ 或 releases/preview/ 目录");
  EXPECT_EQ(refusal((dir_.path() / "file").string(), true), "请选择本地镜像目录");
  EXPECT_EQ(refusal(dir_.path().string(), true, true), "面向用户发行的包须使用 HTTPS 更新渠道");
  // Both the missing folder and the distribution flag are wrong. Resolving the path comes first,
  // so its filesystem_error wins over the ValueError.
  EXPECT_THROW(configure((dir_.path() / "missing").string(), key_, true, true), std::filesystem::filesystem_error);
  // Checked once after all the refusals above, so none of them may have left a record.
  EXPECT_FALSE(std::filesystem::exists(path_for("channel.json")));

  // The key is judged before the address.
  std::ofstream(key_, std::ios::trunc) << "not a key";
  EXPECT_EQ(refusal("http://bad/"), "需要 PEM 编码的 RSA 公钥");
  // Line feeds bring the file to exactly 16384 bytes, the largest size accepted; the next write
  // adds one byte and is refused.
  std::string padded = rsa2048() + std::string(16384 - rsa2048().size(), '\n');
  std::ofstream(key_, std::ios::trunc) << padded;
  EXPECT_NO_THROW(configure("https://mirror.example/", key_));
  std::ofstream(key_, std::ios::trunc) << padded + "\n";
  EXPECT_EQ(refusal("https://mirror.example/"), "请提供 PEM 编码的发行公钥");
}

TEST(ReleaseChannel, HubFeedAddresses) {
  struct Case {
    const char* uri;
    bool feed;
    const char* layout;
  };
  // A feed may still be static: the hub layout also needs the product path, as rows three and four
  // show. A port does not matter, while a query, a dot segment or a doubled slash does.
  const Case cases[] = {
      {"https://h.example/releases/stable", true, "static"},
      {"https://h.example/releases/stable/", true, "static"},
      {"https://h.example:8443/app/tav-monitor/releases/stable/", true, "zelkor-hub-v1"},
      {"https://h.example/app/tav-monitor/releases/preview", true, "zelkor-hub-v1"},
      {"https://h.example/a/./releases/stable/", false, "static"},
      {"https://h.example/a/../releases/stable/", false, "static"},
      {"https://h.example/releases/stable//", false, "static"},
      {"https://h.example/a b/releases/stable/", false, "static"},
      {"https://h.example//releases/stable/", false, "static"},
      {"https://h.example/releases/beta/", false, "static"},
      {"https://h.example/releases/stable/?x", false, "static"},
      {"https://@h.example/releases/stable/", false, "static"},
      {"http://h.example/releases/stable/", false, "static"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hub_feed(c.uri), c.feed) << c.uri;
    EXPECT_EQ(automatic_layout(c.uri), c.layout) << c.uri;
  }
}

TEST(ReleaseChannel, HubChannelOfARecord) {
  auto record = [](Json local, const char* uri, Json layout) {
    Json r = {{"uri", uri}, {"local", local}};
    // A discarded value stands for leaving the key out, whereas nullptr stores an explicit null;
    // hub_channel treats both alike.
    if (!layout.is_discarded()) r["layout"] = layout;
    return r;
  };
  const Json none = Json(Json::value_t::discarded);
  // An explicit hub layout works on any host; the next line drops it, and the host is not the
  // maker's, so no channel results.
  EXPECT_EQ(hub_channel(record(false, "https://any.example/x/releases/preview/", "zelkor-hub-v1")), "preview");
  EXPECT_EQ(hub_channel(record(false, "https://any.example/x/releases/preview/", none)), std::nullopt);
  EXPECT_EQ(hub_channel(record(false, "https://zelkor.example/app/tav-monitor/releases/stable", none)), "stable");
  EXPECT_EQ(hub_channel(record(false, "https://www.zelkor.example/app/tav-monitor/releases/stable", nullptr)),
            "stable");
  // The maker's host gets its layout worked out, but without the product path that gives static.
  EXPECT_EQ(hub_channel(record(false, "https://zelkor.example/x/releases/stable", none)), std::nullopt);
  EXPECT_EQ(hub_channel(record(true, "https://zelkor.example/app/tav-monitor/releases/stable", none)), std::nullopt);
  EXPECT_EQ(hub_channel(record(nullptr, "https://any.example/releases/stable", "zelkor-hub-v1")), std::nullopt);
  EXPECT_EQ(hub_channel(Json{{"uri", "https://any.example/releases/stable"}, {"layout", "zelkor-hub-v1"}}),
            std::nullopt);
  EXPECT_EQ(hub_channel(Json::array()), std::nullopt);
  EXPECT_EQ(hub_channel(record(false, "https://any.example/releases/stable", "static")), std::nullopt);
}

}  // namespace
}  // namespace tav::release
