// The fuzz targets link the connection server without the store: a reply
// that spills to a file goes to the temporary folder instead of a data
// directory, and a server gone idle has no pooled connections to close.
#include <filesystem>

#include "store/pool_rest.h"

namespace tav::db {
std::filesystem::path ROOT() { return std::filesystem::temp_directory_path(); }
void rest_pool() {}
}  // namespace tav::db
