// The administrator account file: name and password rules, the scrypt
// verifier, the written form and mode, strict reading, and the path choice.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/text.h"
#include "server/access.h"
#include "tests/support/testing.h"

namespace tav::access {
namespace {

using tav::testing::ScopedEnv;
using tav::testing::TempDir;

// Runs the account file functions against files in temporary directories and compares results,
// modes and exception texts. Accounts are built in memory or written to disk, read back, and the
// stored verifier is derived again from the stored salt. Malformed files are written directly, so
// they reach the reader without passing the checks made on writing. The message constants are
// separate copies of the texts in the implementation, so a change of wording there fails here.
constexpr const char* kNameRule =
    "用户名应为 1–64 位，以字母或数字开头，可包含中文、点、下划线和短横线。";
constexpr const char* kPasswordRule = "密码至少 12 个字符，最多 512 字节，请勿包含换行或空字符。";
constexpr const char* kInvalid = "服务器账号文件无效";
constexpr const char* kPassword = "a long enough password";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using tav::testing::error_of;

// ------------------------------------------------------------ the file --

TEST(AccountFile, UserNameRule) {
  // Each name must come back unchanged, so the list holds names already in composed form. A digit
  // may come first, while dot, underscore and hyphen are accepted from the second character on.
  const char* accepted[] = {"admin", "管理员", "a.b_c-d", "9lives", "Ünïcode"};
  for (const char* n : accepted) EXPECT_EQ(account_name(n), n);
  EXPECT_EQ(account_name(repeat("a", 64)), repeat("a", 64));
  EXPECT_EQ(account_name("e\xcc\x81"), "\xc3\xa9");  // e + U+0301 -> U+00E9, one character

  // The last but one literal is split because a hex escape takes every hex digit that follows:
  // "\x81a" would be read as one escape. A leading combining accent has no letter before it to
  // compose with and is itself no letter, so the name is refused.
  const std::string refused[] = {"", "_admin", ".admin", "-admin", "ad min", "admin!",
                                 repeat("a", 65), "\xcc\x81" "a", "tab\tname"};
  for (const auto& n : refused) EXPECT_EQ(error_of<ValueError>([&] { account_name(n); }), kNameRule) << n;
}

TEST(AccountFile, PasswordRule) {
  struct Case {
    std::string password;
    bool ok;
  };
  // The minimum counts characters and the maximum counts bytes: twelve three-byte characters pass,
  // and 171 of them fail at 513 bytes. The NUL case gives its length, 20, because a plain literal
  // would end after "nul" and be refused for being short instead.
  const Case cases[] = {
      {repeat("x", 11), false},
      {repeat("x", 12), true},
      {repeat("中", 12), true},   // 36 bytes
      {repeat("中", 170), true},  // 510 bytes
      {repeat("中", 171), false}, // 513 bytes
      {"with blanks\tand tab", true},
      {"line\nfeed password", false},
      {"carriage\rreturn pw", false},
      {std::string("nul\0 in the password", 20), false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(make_account("admin", c.password)) << c.password;
    } else {
      EXPECT_EQ(error_of<ValueError>([&] { make_account("admin", c.password); }), kPasswordRule);
    }
  }
  // The name's message comes first when both are wrong.
  EXPECT_EQ(error_of<ValueError>([] { make_account("bad name", "short"); }), kNameRule);
}

TEST(AccountFile, ScryptVerifierAndFreshSalts) {
  // A known scrypt vector shape: 32 bytes, depends on the salt.
  std::string salt(16, '\x01');
  std::string v = password_hash(kPassword, salt);
  ASSERT_EQ(v.size(), 32u);
  // The same password and salt must give the same bytes, or a stored verifier could not be checked
  // later.
  EXPECT_EQ(password_hash(kPassword, salt), v);
  EXPECT_NE(password_hash(kPassword, std::string(16, '\x02')), v);

  Json a = make_account("admin", kPassword), b = make_account("admin", kPassword);
  EXPECT_NE(a["salt"], b["salt"]);
  EXPECT_NE(a["verifier"], b["verifier"]);
  // The salt is hashed as its 16 raw bytes, not as the 32 hex digits in the record, so it has to
  // be decoded first.
  std::string a_salt = detail::unhex(a["salt"].get<std::string>());
  EXPECT_EQ(detail::hex(password_hash(kPassword, a_salt)), a["verifier"]);
}

TEST(AccountFile, WrittenFormModeAndRoundTrip) {
  TempDir dir;
  fs::path path = dir.path() / "new" / "account.json";
  EXPECT_EQ(write_account_file(path, "管理员", kPassword), "管理员");
  std::string text = tav::fs::read_file(path);
  Json doc = json::parse(text);
  // Salt and verifier are random for each write, so they are copied from the file itself. The
  // comparison then fixes the rest: member order, two-space indent, unescaped Chinese text and the
  // final line feed.
  std::string expected = "{\n  \"schema\": 1,\n  \"username\": \"管理员\",\n  \"salt\": \"" +
                         doc["salt"].get<std::string>() + "\",\n  \"verifier\": \"" +
                         doc["verifier"].get<std::string>() + "\"\n}\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(doc["salt"].get<std::string>().size(), 32u);
  EXPECT_EQ(doc["verifier"].get<std::string>().size(), 64u);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Account acc = read_account(path);
  EXPECT_EQ(acc.username, "管理员");
  EXPECT_EQ(acc.salt.size(), 16u);
  EXPECT_EQ(acc.verifier, password_hash(kPassword, acc.salt));

  // Overwriting leaves no temporary file; a refused rewrite touches nothing.
  write_account_file(path, "admin", kPassword);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  std::string before = tav::fs::read_file(path);
  // The password is checked while the record is built, before the file is opened for writing, so
  // the old content stays.
  EXPECT_THROW(write_account_file(path, "admin", "short"), ValueError);
  EXPECT_EQ(tav::fs::read_file(path), before);
  EXPECT_THROW(write_account_file(dir.path() / "other" / "a.json", "", kPassword), ValueError);
  // An empty name also fails before writing starts, so not even the missing parent directory is
  // created.
  EXPECT_FALSE(fs::exists(dir.path() / "other"));
}

TEST(AccountFile, StrictReading) {
  TempDir dir;
  fs::path path = dir.path() / "account.json";
  std::string salt = repeat("ab", 16), ver = repeat("cd", 32);
  auto doc = [&](const std::string& members) { return "{" + members + "}"; };
  // Returns the members without braces, starting with "schema":1 and its comma, which are 11
  // characters. The cases cut these off with substr(11) to leave the schema out or to put another
  // in its place.
  auto good = [&](const std::string& s, const std::string& v) {
    return "\"schema\":1,\"username\":\"admin\",\"salt\":\"" + s + "\",\"verifier\":\"" + v + "\"";
  };
  struct Case {
    std::string content;
    std::string message;  // "" = accepted
  };
  // Member order, unknown members and upper-case hex digits are accepted. Salts of 15 or 17 bytes
  // and verifiers of 31 or 33 decode well but fail the length check; a salt of 31 digits already
  // fails in decoding, with the position in its message. A bad name gives the name rule's text,
  // because reading applies the same rule as writing.
  const Case cases[] = {
      {doc(good(salt, ver)), ""},
      {doc("\"verifier\":\"" + ver + "\",\"extra\":[1],\"salt\":\"" + repeat("AB", 16) +
           "\",\"username\":\"admin\",\"schema\":1"),
       ""},
      {doc("\"schema\":2," + good(salt, ver).substr(11)), kInvalid},
      {doc(good(salt, ver).substr(11)), kInvalid},
      {"[1]", kInvalid},
      {"\"text\"", kInvalid},
      {doc(good(repeat("ab", 15), ver)), kInvalid},
      {doc(good(repeat("ab", 17), ver)), kInvalid},
      {doc(good(salt, repeat("cd", 31))), kInvalid},
      {doc(good(salt, repeat("cd", 33))), kInvalid},
      {doc(good(salt.substr(1), ver)), "non-hexadecimal number found in fromhex() arg at position 31"},
      {doc("\"schema\":1,\"username\":\"_x\",\"salt\":\"" + salt + "\",\"verifier\":\"" + ver + "\""),
       kNameRule},
  };
  for (const auto& c : cases) {
    tav::fs::atomic_write(path, c.content);
    if (c.message.empty()) {
      Account a = read_account(path);
      EXPECT_EQ(a.username, "admin");
      // Encoding gives lower-case digits, so the salt written as "AB" compares equal to the "ab"
      // form.
      EXPECT_EQ(detail::hex(a.salt), salt);
    } else {
      EXPECT_EQ(error_of<ValueError>([&] { read_account(path); }), c.message) << c.content;
    }
  }

  tav::fs::atomic_write(path, doc("\"schema\":1,\"salt\":\"" + salt + "\",\"verifier\":\"" + ver + "\""));
  // A missing member is a KeyError carrying the quoted key, and a member that is not text is a
  // TypeError, so callers have to handle both besides ValueError.
  EXPECT_EQ(error_of<KeyError>([&] { read_account(path); }), "'username'");
  tav::fs::atomic_write(path, doc("\"schema\":1,\"username\":\"admin\",\"salt\":5,\"verifier\":\"" + ver + "\""));
  EXPECT_THROW(read_account(path), TypeError);
  tav::fs::atomic_write(path, "{not json");
  EXPECT_THROW(read_account(path), ValueError);

  // 4096 bytes are parsed; 4097 are refused before parsing.
  std::string base = doc(good(salt, ver));
  // Takes off the closing brace and opens a text member that is too long, then cuts all to 4094
  // bytes, so that the closing quote and brace bring it to exactly 4096.
  std::string padded = base.substr(0, base.size() - 1) + ",\"pad\":\"" + std::string(4096, 'x');
  padded.resize(4096 - 2);
  padded += "\"}";
  ASSERT_EQ(padded.size(), 4096u);
  tav::fs::atomic_write(path, padded);
  EXPECT_EQ(read_account(path).username, "admin");
  // With one trailing space the content would still be valid JSON, so the refusal can come from
  // the size alone.
  tav::fs::atomic_write(path, padded + " ");
  EXPECT_EQ(error_of<ValueError>([&] { read_account(path); }), kInvalid);
  tav::fs::atomic_write(path, padded + "]]]]");  // not JSON, still the size message
  EXPECT_EQ(error_of<ValueError>([&] { read_account(path); }), kInvalid);

  EXPECT_THROW(read_account(dir.path() / "missing.json"), std::system_error);
  // A directory is refused like a missing file, with a system error and not with the message for
  // invalid content.
  EXPECT_THROW(read_account(dir.path()), std::system_error);
}

TEST(AccountFile, OnePathForStartUpAndTheAccountAction) {
  fs::path root = "/data/dir";
  {
    ScopedEnv auth("ZELKOR_AUTH_FILE", std::nullopt), method("ZELKOR_INSTALL_METHOD", std::nullopt);
    EXPECT_EQ(account_file_path(root), root / "account.json");
  }
  {
    // An empty variable counts as not set, so the choice moves on to the install method.
    ScopedEnv auth("ZELKOR_AUTH_FILE", ""), method("ZELKOR_INSTALL_METHOD", "deb");
    EXPECT_EQ(account_file_path(root), fs::path("/etc/zelkor-tav-monitor/account.json"));
  }
  {
    // The install method is compared exactly; "DEB" is not "deb" and leaves the file under the
    // root.
    ScopedEnv auth("ZELKOR_AUTH_FILE", std::nullopt), method("ZELKOR_INSTALL_METHOD", "DEB");
    EXPECT_EQ(account_file_path(root), root / "account.json");
  }
  {
    // An explicit path wins over the install method.
    ScopedEnv auth("ZELKOR_AUTH_FILE", "/srv/acc.json"), method("ZELKOR_INSTALL_METHOD", "deb");
    EXPECT_EQ(account_file_path(root), fs::path("/srv/acc.json"));
  }
}

}  // namespace
}  // namespace tav::access
