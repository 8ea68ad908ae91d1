// The workspace access token chosen at start-up: preview, environment
// token, loopback hosts, and the generated or hand-written access-token file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "server/access.h"
#include "tests/support/testing.h"

namespace tav::access {
namespace {

using tav::testing::ScopedEnv;
using tav::testing::TempDir;

// These four texts repeat the constants in access_token.cpp, which sit in an unnamed namespace and
// cannot be named from here. The tests compare them in full, so a reworded message has to be
// changed in both places.
constexpr const char* kEnvLength = "ZELKOR_AUTH_TOKEN 须为 24 至 512 字节";
constexpr const char* kRemote =
    "远程监听需设置管理员账号（manage set-admin）、ZELKOR_AUTH_TOKEN，或使用默认本机地址和反代";
constexpr const char* kNotAFile = "请检查数据目录内的 access-token 文件";
constexpr const char* kBadFormat = "数据目录内的 access-token 格式无效，请在停止程序后恢复或重新生成";

// A clean environment for every case.
class WorkspaceToken : public ::testing::Test {
 protected:
  ScopedEnv token{"ZELKOR_AUTH_TOKEN", std::nullopt};
  ScopedEnv method{"ZELKOR_INSTALL_METHOD", std::nullopt};
  ScopedEnv automatic{"ZELKOR_AUTO_TOKEN", std::nullopt};
  TempDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path file = dir.path() / "access-token";

  // Turns a refusal into its message so that a case can compare it in one line. A call that
  // succeeds gives "<no error>", which equals none of the expected messages. An exception that is
  // not a ValueError passes through and fails the test.
  std::string error(std::string_view host) {
    try {
      workspace_token(host, dir.path());
    } catch (const ValueError& e) {
      return e.what();
    }
    return "<no error>";
  }
};

TEST_F(WorkspaceToken, PreviewNeedsNothingAndTouchesNothing) {
  ScopedEnv t("ZELKOR_AUTH_TOKEN", std::string(30, 'x'));
  tav::fs::atomic_write(file, std::string(30, 'y') + "\n");
  // The environment token and the file would both be accepted on this host, so the empty result
  // shows that preview is decided before either is looked at.
  EXPECT_EQ(workspace_token("0.0.0.0", dir.path(), true), "");
}

TEST_F(WorkspaceToken, EnvironmentToken) {
  struct Case {
    std::string value;
    std::string result;  // "" with error = refused
    bool refused;
  };
  std::string chinese8 = "令牌令牌令牌令牌";  // 24 bytes
  // The limits apply after stripping and count bytes, not characters: the first value is 27 bytes
  // but strips to 24, and the eight Chinese characters take three bytes each in UTF-8. 23 and 513
  // lie just outside the range.
  const Case cases[] = {
      {"  " + std::string(24, 'a') + "\t", std::string(24, 'a'), false},
      {std::string(23, 'a'), "", true},
      {std::string(512, 'a'), std::string(512, 'a'), false},
      {std::string(513, 'a'), "", true},
      {chinese8, chinese8, false},
  };
  // The host is loopback on purpose: the environment token is handled before the host, so a good
  // one is still returned and a bad one is still refused.
  for (const auto& c : cases) {
    ScopedEnv t("ZELKOR_AUTH_TOKEN", c.value);
    if (c.refused)
      EXPECT_EQ(error("127.0.0.1"), kEnvLength);
    else
      EXPECT_EQ(workspace_token("127.0.0.1", dir.path()), c.result);
  }
  EXPECT_FALSE(fs::exists(file));  // never written, never read

  // Blanks strip to an empty string, which counts as not set, so the loopback rule applies again.
  ScopedEnv blank("ZELKOR_AUTH_TOKEN", "   ");
  EXPECT_EQ(workspace_token("127.0.0.1", dir.path()), "");
}

// Only a token of the file in the shape the server generates counts as
// generated (compared before any sign-in limit); a token from the
// environment or one written by hand in another shape was chosen.
TEST_F(WorkspaceToken, HowTheTokenWasComeBy) {
  ScopedEnv automatic_on("ZELKOR_AUTO_TOKEN", "1");
  TokenKind kind = TokenKind::Chosen;
  // No file exists yet, so this call writes one. 36 random bytes make exactly 48 base64 characters
  // with no padding, the length that generated_shape requires.
  const std::string generated = workspace_token("0.0.0.0", dir.path(), false, &kind);
  EXPECT_EQ(kind, TokenKind::Generated);
  EXPECT_EQ(workspace_token("0.0.0.0", dir.path(), false, &kind), generated);  // read back at the next start
  EXPECT_EQ(kind, TokenKind::Generated);

  struct Case {
    std::string file;
    TokenKind kind;
  };
  // The kind is judged from the stripped text alone, not from who wrote the file. The last two
  // rows have the right length of 48 and fail only on their final character.
  const Case by_hand[] = {
      {std::string(47, 'a') + "-\r\n", TokenKind::Generated},  // the generated shape, a line end added
      {std::string(30, 'y') + "\n", TokenKind::Chosen},
      {std::string(49, 'y'), TokenKind::Chosen},
      {std::string(47, 'y') + "=", TokenKind::Chosen},  // padded base64 is no token of ours
      {std::string(47, 'y') + "+", TokenKind::Chosen},
  };
  for (const auto& c : by_hand) {
    tav::fs::atomic_write(file, c.file);
    // kind keeps its value between rounds. The second row comes out as Chosen because
    // workspace_token resets it on entry, before any return.
    workspace_token("0.0.0.0", dir.path(), false, &kind);
    EXPECT_EQ(kind, c.kind) << c.file;
  }
  // The same 48 characters count as chosen here, since the shape is tested only for a token read
  // from the file.
  ScopedEnv chosen("ZELKOR_AUTH_TOKEN", generated);
  EXPECT_EQ(workspace_token("0.0.0.0", dir.path(), false, &kind), generated);
  EXPECT_EQ(kind, TokenKind::Chosen);
  EXPECT_EQ(workspace_token("0.0.0.0", dir.path(), true, &kind), "");
  EXPECT_EQ(kind, TokenKind::Chosen);
}

TEST_F(WorkspaceToken, LoopbackHostIgnoresTheFile) {
  tav::fs::atomic_write(file, std::string(30, 'y'));
  EXPECT_EQ(workspace_token("127.0.0.1", dir.path()), "");
  EXPECT_EQ(workspace_token("localhost", dir.path()), "");
  EXPECT_EQ(workspace_token("::1", dir.path()), "");
}

TEST_F(WorkspaceToken, GeneratedForContainerAndServerInstalls) {
  const std::pair<const char*, const char*> allowed[] = {
      {"ZELKOR_INSTALL_METHOD", "docker"}, {"ZELKOR_INSTALL_METHOD", "server"}, {"ZELKOR_AUTO_TOKEN", "1"}};
  for (const auto& [name, value] : allowed) {
    // Without this, the second round would read back the first round's token and generate nothing.
    fs::remove(file);
    ScopedEnv e(name, value);
    std::string t = workspace_token("0.0.0.0", dir.path());
    ASSERT_EQ(t.size(), 48u) << value;
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(tav::fs::read_file(file), t + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A fresh token would differ, so equality shows that an existing file is read and not
    // replaced.
    EXPECT_EQ(workspace_token("0.0.0.0", dir.path()), t);  // the next start
  }
}

TEST_F(WorkspaceToken, NoGenerationWithoutAnExactOptIn) {
  // The values are compared exactly, including case, and the refusal is thrown before anything is
  // written.
  const std::pair<const char*, const char*> refused[] = {{"ZELKOR_AUTO_TOKEN", "true"},
                                                         {"ZELKOR_AUTO_TOKEN", "yes"},
                                                         {"ZELKOR_AUTO_TOKEN", "2"},
                                                         {"ZELKOR_INSTALL_METHOD", "Docker"},
                                                         {"ZELKOR_INSTALL_METHOD", "deb"}};
  for (const auto& [name, value] : refused) {
    ScopedEnv e(name, value);
    EXPECT_EQ(error("0.0.0.0"), kRemote) << value;
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(WorkspaceToken, ExistingFiles) {
  ScopedEnv e("ZELKOR_INSTALL_METHOD", "desktop");
  struct Case {
    std::string content;
    std::string result;
    std::string message;
  };
  // The ASCII check runs over the raw bytes before stripping and the length check. In the last row
  // the 24 letters fill positions 0 to 23, so the first byte outside ASCII is reported at 24.
  const Case cases[] = {
      {std::string(24, 'k') + "\n", std::string(24, 'k'), ""},
      {std::string(24, 'k') + "\r\n", std::string(24, 'k'), ""},
      {std::string(512, 'k'), std::string(512, 'k'), ""},
      {std::string(23, 'k') + "\n", "", kBadFormat},
      {std::string(513, 'k'), "", kBadFormat},
      {std::string(24, 'k') + "\xc3\xa9", "", "'ascii' codec can't decode byte 0xc3 in position 24: ordinal not in range(128)"},
  };
  for (const auto& c : cases) {
    tav::fs::atomic_write(file, c.content);
    ::chmod(file.c_str(), 0644);
    if (c.message.empty()) {
      EXPECT_EQ(workspace_token("203.0.113.1", dir.path()), c.result);
      struct stat st {};
      ::stat(file.c_str(), &st);
      // The file was loosened to 0644 above, so 0600 here comes from the fchmod in
      // read_token_file.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(error("203.0.113.1"), c.message);
    }
  }
}

TEST_F(WorkspaceToken, LinksAndDirectoriesAreRefused) {
  fs::path target = dir.path() / "real-token";
  tav::fs::atomic_write(target, std::string(30, 'r'));
  fs::create_symlink(target, file);
  // The target holds a token of valid length, yet O_NOFOLLOW makes the open fail with ELOOP.
  EXPECT_EQ(error("0.0.0.0"), kNotAFile);
  fs::remove(file);
  fs::create_directory(file);
  // A directory can be opened for reading, so it is the S_ISREG check that refuses it.
  EXPECT_EQ(error("0.0.0.0"), kNotAFile);
  fs::remove(file);

  // A link to nothing counts as no file.
  fs::create_symlink(dir.path() / "missing", file);
  EXPECT_EQ(error("0.0.0.0"), kRemote);
  ScopedEnv e("ZELKOR_AUTO_TOKEN", "1");
  std::string t = workspace_token("0.0.0.0", dir.path());
  EXPECT_EQ(t.size(), 48u);
  // The write replaces the link itself and does not go through it, so the path is now a regular
  // file that O_NOFOLLOW accepts, and the link's target is never created.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace tav::access
