// The layout seen from the build folder: the checkout's web/ and data/,
// wherever the build folder lies (tests run from the build they belong to).
#include "base/layout.h"

#include <gtest/gtest.h>

#include "tests/support/testing.h"

namespace tav::layout {
namespace {

TEST(Layout, BuildFolderUsesTheCheckout) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(in_build_tree());
  EXPECT_TRUE(fs::equivalent(install_root(), tav::testing::source_dir()));
  EXPECT_EQ(web_root(), install_root() / "web");
  EXPECT_TRUE(fs::exists(web_root() / "index.html"));
  EXPECT_TRUE(fs::exists(web_root() / "mark.svg"));
  EXPECT_EQ(default_data_dir(), install_root() / "data");
}

}  // namespace
}  // namespace tav::layout
