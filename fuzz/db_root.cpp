// The fuzz targets link the connection server without the store: a reply
// that spills to a file goes to the temporary folder instead of a data
// directory.
#include <filesystem>

namespace tav::db {
std::filesystem::path ROOT() { return std::filesystem::temp_directory_path(); }
}  // namespace tav::db
