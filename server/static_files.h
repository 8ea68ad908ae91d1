// The static web root of the browser workspace: which request paths map to
// which files, which few files are public before sign-in, which may be cached
// for a year, and the content type of each. Pure functions of their argument
// and the file system; any connection thread may call them.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tav::server {

// The web front-end: layout::web_root(), the checkout's web/ for a build
// folder wherever it lies and <prefix>/web for an installed tree (`web`
// itself appended unresolved).
const std::filesystem::path& WEB();

inline constexpr const char* IMMUTABLE_CACHE = "public, max-age=31536000, immutable";

inline constexpr const char* CSP_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' "
    "data:; img-src 'self' data:; manifest-src 'self'; connect-src 'self'; object-src 'none'; "
    "frame-ancestors 'self'; base-uri 'none'";

// Request paths served before sign-in, compared exactly.
const std::set<std::string>& PUBLIC_STATIC_PATHS();

// Lower-case suffix (with its dot) to content type.
const std::map<std::string, std::string>& STATIC_MIME();

// True when the parts of a decoded static path make it unfit to name a file:
// a part that is empty, is "." or "..", begins with "." or holds a backslash.
bool refused_parts(const std::vector<std::string>& parts);

struct StaticFile {
  std::optional<std::filesystem::path> path;  // absolute, no links, inside the root
  bool long_cacheable = false;                // below `assets`
};

// Maps the raw path component (query removed, percent-encoding in place) to
// a file under `web_root` (WEB() when omitted). Every refusal is an empty
// result; never throws for bad input.
StaticFile resolve_static_file(std::string_view raw_path);
StaticFile resolve_static_file(std::string_view raw_path, const std::filesystem::path& web_root);

// The content type sent for a resolved file.
std::string static_mime_type(const std::filesystem::path& path);

// Percent-decoding of a path or query piece as UTF-8 (bad sequences become
// U+FFFD, malformed escapes stay); with `plus`, "+" is a blank first.
std::string percent_decode(std::string_view s, bool plus = false);

}  // namespace tav::server
