// Static web root resolution. The root is examined afresh on each request
// (one link test per path part), so files replaced in it are served at once.
#include "server/static_files.h"

#include <sys/stat.h>

#include "base/layout.h"
#include "base/text.h"

namespace tav::server {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_bad_char(std::string_view s) {
  return s.find('\\') != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

const std::filesystem::path& WEB() {
  static const std::filesystem::path web = layout::web_root();
  return web;
}

const std::set<std::string>& PUBLIC_STATIC_PATHS() {
  static const std::set<std::string> paths{"/mark.svg",     "/manifest.webmanifest",
                                           "/apple-touch-icon.png", "/icon-192.png",
                                           "/icon-512.png", "/icon-maskable-512.png"};
  return paths;
}

const std::map<std::string, std::string>& STATIC_MIME() {
  static const std::map<std::string, std::string> table{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".json", "application/json; charset=utf-8"},
      {".webmanifest", "application/manifest+json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  };
  return table;
}

std::string percent_decode(std::string_view s, bool plus) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (plus && c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return text::sanitize(bytes);
}

bool refused_parts(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    if (part.empty()) return true;
    if (part == "." || part == "..") return true;
    if (part[0] == '.') return true;
    if (part.find('\\') != std::string::npos) return true;
  }
  return false;
}

StaticFile resolve_static_file(std::string_view raw_path) {
  return resolve_static_file(raw_path, WEB());
}

StaticFile resolve_static_file(std::string_view raw_path, const std::filesystem::path& web_root) {
  namespace fs = std::filesystem;
  if (has_bad_char(raw_path)) return {};
  std::string decoded = percent_decode(raw_path);
  if (has_bad_char(decoded)) return {};
  std::size_t start = decoded.find_first_not_of('/');
  std::string rest = start == std::string::npos ? "" : decoded.substr(start);
  if (rest.empty()) rest = "index.html";
  std::vector<std::string> parts;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = rest.find('/', i);
    parts.push_back(rest.substr(i, j == std::string::npos ? j : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  if (refused_parts(parts)) return {};
  bool cacheable = parts.size() >= 2 && parts[0] == "assets";
  if (parts.size() >= 2 && !cacheable) return {};

  std::error_code ec;
  fs::path root = fs::weakly_canonical(fs::absolute(web_root, ec), ec);
  if (ec) return {};
  fs::path built = web_root;
  for (const auto& part : parts) {
    built /= part;
    struct stat st {};
    if (::lstat(built.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
  }
  fs::path resolved = fs::weakly_canonical(fs::absolute(built, ec), ec);
  if (ec) return {};
  auto rel = resolved.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return {};
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {resolved, cacheable};
}

std::string static_mime_type(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::string suffix = path.extension().string();
  if (name.size() > 0 && name[0] == '.' && name.find('.', 1) == std::string::npos) suffix.clear();
  suffix = text::ascii_lower(suffix);
  const auto& table = STATIC_MIME();
  if (auto it = table.find(suffix); it != table.end()) return it->second;
  static const std::map<std::string, std::string> platform{
      {".htm", "text/html"},        {".csv", "text/csv"},         {".xml", "text/xml"},
      {".md", "text/markdown"},     {".gif", "image/gif"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".avif", "image/avif"},      {".bmp", "image/bmp"},
      {".pdf", "application/pdf"},  {".wasm", "application/wasm"}, {".zip", "application/zip"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},         {".mp4", "video/mp4"},
      {".webm", "video/webm"},      {".cjs", "application/node"}, {".gz", "application/gzip"}};
  std::string type = "application/octet-stream";
  if (auto it = platform.find(suffix); it != platform.end()) type = it->second;
  if (type.rfind("text/", 0) == 0 ||
      (type.size() >= 10 && type.compare(type.size() - 10, 10, "javascript") == 0))
    return type + "; charset=utf-8";
  return type;
}

}  // namespace tav::server
