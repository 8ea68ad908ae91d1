// Static web root: the path part test, resolution under a fixture web root
// (links, hidden names, subfolders) and content types.
#include "server/static_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/testing.h"

namespace tav::server {
namespace {

using tav::testing::TempDir;

TEST(StaticPathParts, RefusesEmptyDotHiddenAndBackslashParts) {
  struct Case {
    std::vector<std::string> parts;
    bool refused;
  } cases[] = {
      {{"index.html"}, false},  {{"assets", "app.min.js"}, false}, {{"a..b"}, false},
      {{"assets", ""}, true},   {{"", "index.html"}, true},        {{".."}, true},
      {{"."}, true},            {{"assets", ".cache"}, true},      {{".env"}, true},
      {{"a\\b"}, true},         {{"assets", "x", ".."}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(refused_parts(c.parts), c.refused) << c.parts.back();
}

class WebRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    web = dir.path() / "web";
    std::filesystem::create_directories(web / "assets" / "fonts");
    std::filesystem::create_directories(web / "icons");
    for (auto p : {"index.html", "mark.svg", "data.json", "assets/app.js", "assets/data.json",
                   "assets/fonts/a.woff2", "icons/a.png", "LOGO.PNG", "README", "notes.csv"})
      std::ofstream(web / p) << "x";
    std::ofstream(dir.path() / "outside.txt") << "secret";
    std::filesystem::create_symlink(web / "index.html", web / "linked.html");
    std::filesystem::create_symlink(dir.path() / "outside.txt", web / "assets" / "out.txt");
    std::filesystem::create_directory_symlink(web / "assets", web / "assets" / "loop");
  }
  StaticFile resolve(const std::string& path) { return resolve_static_file(path, web); }

  TempDir dir;
  std::filesystem::path web;
};

TEST_F(WebRoot, ResolvesRootFilesAndAssets) {
  struct Case {
    std::string path;
    std::string file;  // relative to the root; empty: refused
    bool cacheable;
  } cases[] = {
      {"/", "index.html", false},
      {"/index.html", "index.html", false},
      {"//index.html", "index.html", false},
      {"/assets/app.js", "assets/app.js", true},
      {"/assets/fonts/a.woff2", "assets/fonts/a.woff2", true},
      {"/assets%2Fapp.js", "assets/app.js", true},
      {"/icons/a.png", "", false},
      {"/assets", "", false},
      {"/assets/", "", false},
      {"/.env", "", false},
      {"/assets/.cache", "", false},
      {"/assets/../index.html", "", false},
      {"/%2e%2e/x", "", false},
      {"/a\\b", "", false},
      {"/assets%5Capp.js", "", false},
      {"/index.html%00", "", false},
      {"/linked.html", "", false},
      {"/assets/out.txt", "", false},
      {"/assets/loop/app.js", "", false},
      {"/missing.html", "", false},
  };
  auto root = std::filesystem::canonical(web);
  for (const auto& c : cases) {
    StaticFile f = resolve(c.path);
    if (c.file.empty()) {
      EXPECT_FALSE(f.path) << c.path;
      continue;
    }
    ASSERT_TRUE(f.path) << c.path;
    EXPECT_EQ(*f.path, root / c.file) << c.path;
    EXPECT_EQ(f.long_cacheable, c.cacheable) << c.path;
  }
}

TEST_F(WebRoot, ContentTypes) {
  struct Case {
    std::string file, type;
  } cases[] = {
      {"LOGO.PNG", "image/png"},
      {"mark.svg", "image/svg+xml"},
      {"assets/app.js", "text/javascript; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"assets/fonts/a.woff2", "font/woff2"},
      {"notes.csv", "text/csv; charset=utf-8"},
      {"README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(static_mime_type(web / c.file), c.type) << c.file;
}

TEST(StaticConstants, PublicPathsAndPolicy) {
  EXPECT_EQ(PUBLIC_STATIC_PATHS().size(), 6u);
  EXPECT_TRUE(PUBLIC_STATIC_PATHS().count("/mark.svg"));
  EXPECT_FALSE(PUBLIC_STATIC_PATHS().count("/index.html"));
  EXPECT_EQ(std::string(CSP_POLICY).size(), 217u);
  EXPECT_EQ(STATIC_MIME().size(), 14u);
  // The stand-in front-end has every public file.
  for (const auto& p : PUBLIC_STATIC_PATHS())
    EXPECT_TRUE(resolve_static_file(p, tav::testing::source_dir() / "web").path) << p;
}

}  // namespace
}  // namespace tav::server
