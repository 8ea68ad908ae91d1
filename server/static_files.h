// The static web root of the browser workspace: which request paths map to
// which files, which few files are public before sign-in, which may be cached
// for a year, and the content type of each. Functions of their argument and
// the file system (with a memory of unchanged file contents); any connection
// thread may call them.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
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
// result; never throws for bad input. The parts are opened one below the
// other without following links, so the file found is the one checked.
StaticFile resolve_static_file(std::string_view raw_path);
StaticFile resolve_static_file(std::string_view raw_path, const std::filesystem::path& web_root);

// A static file's bytes as read once, and their gzip form (as gzip_compress
// makes it, level 4) made on first need; shared by every reply while the file
// is unchanged.
class StaticContent {
 public:
  explicit StaticContent(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& bytes() const { return bytes_; }
  const std::string& gzipped() const;

 private:
  std::string bytes_;
  mutable std::once_flag gzip_once_;
  mutable std::string gzip_;
};

struct OpenedStaticFile {
  StaticFile file;  // the path is the web root as given with the parts appended
  // Null when the file was refused, or found but could not be read (the
  // caller's own read then fails as it would have).
  std::shared_ptr<const StaticContent> content;
};

// resolve_static_file's verdict and the file's bytes, for a reply. The
// parts are examined afresh on every call; the bytes come from a memory of
// files unchanged since they were read (same device, inode, size,
// modification and change times), so a file replaced in the web root is
// served at once; a file not remembered is opened part by part as
// resolve_static_file does. Files changed less
// than two seconds before `now` are read but not remembered: a rewrite
// within the same clock tick would not change their times.
OpenedStaticFile open_static_file(std::string_view raw_path);
OpenedStaticFile open_static_file(std::string_view raw_path, const std::filesystem::path& web_root,
                                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The content type sent for a resolved file.
std::string static_mime_type(const std::filesystem::path& path);

// Percent-decoding of a path or query piece as UTF-8 (bad sequences become
// U+FFFD, malformed escapes stay); with `plus`, "+" is a blank first.
std::string percent_decode(std::string_view s, bool plus = false);

}  // namespace tav::server
