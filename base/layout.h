// Where the program's own files are: the web front-end and the default data
// directory, for a build folder anywhere (in the checkout or outside it) and
// for the tree that `cmake --install` lays out (<prefix>/bin, <prefix>/lib,
// <prefix>/web, data in <prefix>/data). Computed once; safe from any thread.
#pragma once
#include <filesystem>

namespace tav::layout {

// The installation root: for a build folder, the source checkout it was
// configured from; otherwise the folder above the one that holds the tav
// libraries (<prefix> of an installed tree).
const std::filesystem::path& install_root();

// install_root() / "web".
std::filesystem::path web_root();

// install_root() / "data": the data directory when ZELKOR_DATA is not set.
std::filesystem::path default_data_dir();

// True when the libraries run from the build folder they were built in.
bool in_build_tree();

}  // namespace tav::layout
