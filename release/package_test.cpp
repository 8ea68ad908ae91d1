// The version a release archive declares in its package init file, in the
// hub's line-pattern mode and in the parsed mode, and the line language.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/fs.h"
#include "base/version.h"
#include "release/release.h"
#include "release/testing/zipfile.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;
using testing::TempDir;

// Checks how a release's version is read from init file text, first as bare text and then out of a
// zip archive. Table-driven cases run through one helper that flattens a result or an exception
// into a string, so accepted and refused inputs share a table. Hub mode judges the shape of the
// whole file, while parsed mode allows other statements and counts what stores the name. The last
// tests cover the parser's statement records, the size limit on the archived file and the
// program's own init file.
const std::string HUB_SHAPE = "官网发行版本文件应包含一条 VERSION 字符串声明，可附带注释";
const std::string NOT_UNIQUE = "未找到唯一发行版本";
const std::string INVALID = "发行版本号无效";

// A version starts with a digit, so the "! " prefix cannot be confused with a returned one. Only
// the message is compared, not the exception's type.
std::string outcome(const std::string& text, bool hub) {
  try {
    return declared_version(text, hub);
  } catch (const std::exception& e) {
    return std::string("! ") + e.what();
  }
}

// Shape is judged before version syntax: "1_4" fails as a shape, while "1.04.0" fits the pattern
// and is refused later for its leading zero. A vertical tab and U+2028 end a line here, but a
// trailing no-break space is refused.
TEST(PackageVersion, HubModeLinePattern) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"VERSION = \"1.4.0\"\n", "1.4.0"},
      {"# the version\n\n   # indented comment\n \t\nVERSION = \"1.4.0\"\n", "1.4.0"},
      {"VERSION=\"1.4.0\"", "1.4.0"},
      {"VERSION = '1.5.0-rc.2'  # preview\n", "1.5.0-rc.2"},
      {"# a\r\nVERSION = \"1.4.0\"\r\n", "1.4.0"},
      {"\xEF\xBB\xBFVERSION = \"1.4.0\"\n", "1.4.0"},
      {"# a\x0bVERSION = \"1.4.0\"\xe2\x80\xa8", "1.4.0"},
      {" VERSION = \"1.4.0\"\n", "! " + HUB_SHAPE},
      {"VERSION = \"1.4.0'\n", "! " + HUB_SHAPE},
      {"VERSION = \"1.4.0\"\nX = 1\n", "! " + HUB_SHAPE},
      {"import os\nVERSION = \"1.4.0\"\n", "! " + HUB_SHAPE},
      {"VERSION = \"1.4.0\" extra\n", "! " + HUB_SHAPE},
      {"VERSION = \"1.4.0\"\u00a0\n", "! " + HUB_SHAPE},
      {"VERSION = \"1_4\"\n", "! " + HUB_SHAPE},
      {"# nothing\n\n", "! " + HUB_SHAPE},
      {"VERSION = \"1.04.0\"\n", "! " + INVALID},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, true), c.expected) << c.text;
}

// Chained assignment, `+=` and `del` each spoil uniqueness, but the dotted `thing.VERSION` is
// another target and does not count.
TEST(PackageVersion, ParsedModeCountsEveryStore) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"# init\nNAME = 'tav'\nOTHER = NAME + \"x\"\nVERSION = \"1.4.0\"\nSHOWN = VERSION\n", "1.4.0"},
      {"\xEF\xBB\xBFVERSION = '1.4.0'\r\n", "1.4.0"},
      {"VERSION = \"1.4.0\"  # trailing\nthing.VERSION = \"2.0.0\"\n", "1.4.0"},
      {"VERSION = \"1.4.0\"\nVERSION = \"1.4.0\"\n", "! " + NOT_UNIQUE},
      {"VERSION = \"1.4.0\"\nVERSION += \"x\"\n", "! " + NOT_UNIQUE},
      {"VERSION = \"1.4.0\"\ndel OTHER, VERSION\n", "! " + NOT_UNIQUE},
      {"VERSION = OTHER = \"1.4.0\"\n", "! " + NOT_UNIQUE},
      {"OTHER = VERSION = \"1.4.0\"\n", "! " + NOT_UNIQUE},
      {"VERSION = 140\n", "! " + NOT_UNIQUE},
      {"VERSION = true\n", "! " + NOT_UNIQUE},
      {"VERSION = \"1.4\" + \".0\"\n", "! " + NOT_UNIQUE},
      {"VERSION = OTHER\n", "! " + NOT_UNIQUE},
      {"X = 1\n", "! " + NOT_UNIQUE},
      {"VERSION = \"1.04.0\"\n", "! " + INVALID},
      {"VERSION = \"1.4.0\nX = 1\n", "! 脚本第 1 行语法错误"},
      {"X = 1\nif X:\n", "! 脚本第 2 行语法错误"},
      {"X = 1 2\n", "! 脚本第 1 行语法错误"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text, false), c.expected) << c.text;
  // The byte 0xFF never occurs in UTF-8; only the refusal is pinned, not its wording.
  EXPECT_EQ(outcome("VERSION = \"1.4.0\"\n\xff", false).substr(0, 2), "! ");
}

TEST(PackageVersion, ParsesTheLineLanguage) {
  auto st = parse_script("a = b.c = 'x\\'y'  # c\n\ndel a, b.c\nn -= -3\nm = none\n");
  // Stops the test here on a wrong count, since the lines below index up to st[3].
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[0].targets, (std::vector<std::string>{"a", "b.c"}));
  EXPECT_EQ(st[0].literal, Json("x'y"));
  EXPECT_EQ(st[1].kind, ScriptStatement::erase);
  // The blank second line still counts towards line numbers.
  EXPECT_EQ(st[1].line, 3);
  EXPECT_EQ(st[2].kind, ScriptStatement::augmented);
  // The sign belongs to the literal; the `-=` operator does not negate it.
  EXPECT_EQ(st[2].literal, Json(-3));
  // A `none` literal is a present null, distinct from the empty optional of a non-literal
  // right-hand side.
  EXPECT_EQ(st[3].literal, Json(nullptr));
}

TEST(PackageVersion, ReadsTheInitFileOfAnArchive) {
  TempDir dir;
  auto path = dir.path() / "r.zip";
  testkit::write_zip(path, testkit::product_files({{"tav/__init__.tav", "VERSION = '1.5.0-rc.2'\n"}}));
  EXPECT_EQ(package_version(path), "1.5.0-rc.2");
  EXPECT_EQ(package_version(path, true), "1.5.0-rc.2");

  testkit::write_zip(path, testkit::product_files({{"tav/other.tav", "VERSION = '1.0.0'\n"}}));
  EXPECT_EQ(error_of<ValueError>([&] { package_version(path); }), "发行包缺少 tav/__init__.tav");

  // The first line is 18 bytes, so 8175 "#" characters make 8193, one over the 8192 limit; the
  // padding is a comment, which hub mode accepts.
  std::string padded = "VERSION = '1.0.0'\n" + std::string(8192 - 18 + 1, '#');
  testkit::write_zip(path, testkit::product_files({{"tav/__init__.tav", padded}}));
  EXPECT_EQ(error_of<ValueError>([&] { package_version(path, true); }), "发行文件超过解压上限");
  // Now exactly 8192 bytes, which is still allowed.
  padded.pop_back();
  testkit::write_zip(path, testkit::product_files({{"tav/__init__.tav", padded}}));
  EXPECT_EQ(package_version(path, true), "1.0.0");
}

// Fails when the init file in the source tree and the built-in version drift apart.
TEST(PackageVersion, TheProgramsOwnInitFileDeclaresItsVersion) {
  std::string init = fs::read_file(testing::source_dir() / INIT_FILE);
  EXPECT_EQ(declared_version(init, true), VERSION());
  EXPECT_EQ(declared_version(init, false), VERSION());
}

}  // namespace
}  // namespace tav::release
