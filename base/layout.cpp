// The layout is decided by where the foundation library itself lies: in the
// build folder it was compiled for (a path fixed at configure time), the
// checkout's web/ and data/ are used, wherever that build folder is;
// anywhere else it is an installed tree and everything is relative to it.
#include "base/layout.h"

#include <dlfcn.h>

#include <system_error>

#ifndef TAV_LAYOUT_SOURCE_DIR
#define TAV_LAYOUT_SOURCE_DIR ""
#endif
#ifndef TAV_LAYOUT_BUILD_DIR
#define TAV_LAYOUT_BUILD_DIR ""
#endif

namespace tav::layout {
namespace {

namespace fs = std::filesystem;

void anchor() {}

fs::path library_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname) {
    std::error_code ec;
    fs::path lib = fs::canonical(info.dli_fname, ec);
    if (ec) lib = fs::absolute(info.dli_fname, ec);
    return lib.parent_path();
  }
  return fs::current_path();
}

bool same_folder(const fs::path& a, const char* b) {
  if (!*b) return false;
  std::error_code ec;
  return fs::equivalent(a, fs::path(b), ec) && !ec;
}

struct Layout {
  fs::path root;
  bool build_tree = false;
};

const Layout& layout() {
  static const Layout l = [] {
    fs::path lib = library_folder();
    if (same_folder(lib, TAV_LAYOUT_BUILD_DIR)) return Layout{fs::path(TAV_LAYOUT_SOURCE_DIR), true};
    return Layout{lib.parent_path(), false};
  }();
  return l;
}

}  // namespace

const fs::path& install_root() { return layout().root; }
fs::path web_root() { return install_root() / "web"; }
fs::path default_data_dir() { return install_root() / "data"; }
bool in_build_tree() { return layout().build_tree; }

}  // namespace tav::layout
