// Static web root: the path part test, resolution under a fixture web root
// (links, hidden names, subfolders) and content types.
#include "server/static_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "server/reply.h"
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
  // The web root may itself be a link: files are found through it, named
  // by where it leads.
  auto linked_root = dir.path() / "web-link";
  std::filesystem::create_directory_symlink(web, linked_root);
  for (const auto& c : cases) {
    for (const auto& base : {web, linked_root}) {
      StaticFile f = resolve_static_file(c.path, base);
      OpenedStaticFile opened = open_static_file(c.path, base);
      if (c.file.empty()) {
        EXPECT_FALSE(f.path) << c.path;
        EXPECT_FALSE(opened.file.path || opened.content) << c.path;
        continue;
      }
      ASSERT_TRUE(f.path) << c.path;
      EXPECT_EQ(*f.path, root / c.file) << c.path;
      EXPECT_EQ(f.long_cacheable, c.cacheable) << c.path;
      EXPECT_EQ(opened.file.path, base / c.file) << c.path;
      ASSERT_TRUE(opened.content) << c.path;
      EXPECT_EQ(opened.content->bytes(), "x") << c.path;
    }
  }
}

TEST_F(WebRoot, RememberedBytesFollowTheFile) {
  namespace fs = std::filesystem;
  // Seen from well after the last change, so that what is read is kept.
  auto later = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
  auto served = [&](const std::string& path) {
    OpenedStaticFile f = open_static_file(path, web, later());
    return f.content ? f.content->bytes() : std::string("<none>");
  };
  // Each write gets a modification time of its own, as writes apart in
  // time do (within one clock tick the times may not move: such files are
  // never kept, below).
  int writes = 0;
  auto write = [&](const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::trunc) << text;
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(100 - ++writes));
  };
  write(web / "page.html", "first");
  EXPECT_EQ(served("/page.html"), "first");
  EXPECT_EQ(served("/page.html"), "first");
  // Rewritten in place with as many bytes; replaced by a rename; removed;
  // replaced by a link.
  write(web / "page.html", "again");
  EXPECT_EQ(served("/page.html"), "again");
  write(web / "next.html", "third one");
  fs::rename(web / "next.html", web / "page.html");
  EXPECT_EQ(served("/page.html"), "third one");
  fs::remove(web / "page.html");
  EXPECT_EQ(served("/page.html"), "<none>");
  fs::create_symlink(web / "mark.svg", web / "page.html");
  EXPECT_EQ(served("/page.html"), "<none>");

  // The compressed form is the one a reply of the bytes would carry.
  std::string big;
  for (int i = 0; big.size() < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  write(web / "assets" / "big.js", big);
  OpenedStaticFile f = open_static_file("/assets/big.js", web, later());
  ASSERT_TRUE(f.content);
  EXPECT_TRUE(f.content->gzipped() == gzip_compress(big, 4));
  EXPECT_EQ(open_static_file("/assets/big.js", web, later()).content, f.content);  // kept, not read again

  // A file changed a moment ago is read every time.
  std::ofstream(web / "fresh.html") << "fresh";
  OpenedStaticFile fresh = open_static_file("/fresh.html", web);
  ASSERT_TRUE(fresh.content);
  EXPECT_NE(open_static_file("/fresh.html", web).content, fresh.content);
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
