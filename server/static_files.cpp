// Static web root resolution. The root is examined afresh on each request
// (no part may be a link), so files replaced in it are served at once; only
// the bytes of files unchanged since they were read are remembered.
#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/layout.h"
#include "base/text.h"
#include "server/reply.h"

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


// The parts of a request path as the resolution splits them, or nothing
// when the path is refused before any file is looked at.
std::optional<std::vector<std::string>> path_parts(std::string_view raw_path) {
  if (has_bad_char(raw_path)) return std::nullopt;
  std::string decoded = percent_decode(raw_path);
  if (has_bad_char(decoded)) return std::nullopt;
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
  if (refused_parts(parts)) return std::nullopt;
  if (parts.size() >= 2 && parts[0] != "assets") return std::nullopt;
  return parts;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The absolute path, links resolved, of an open folder.
std::optional<std::filesystem::path> folder_path(int fd, const std::filesystem::path& opened_as) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  ssize_t n = ::readlink(link, buf, sizeof buf);
  if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/') {
    std::string_view text(buf, static_cast<std::size_t>(n));
    constexpr std::string_view gone = " (deleted)";
    if (text.size() < gone.size() || text.substr(text.size() - gone.size()) != gone) return std::filesystem::path(text);
  }
  // Without /proc, the path the folder was opened by, resolved.
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(opened_as, ec), ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::int64_t ns_of(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// File contents already read, by device and inode, with the times and size
// they were read at. Bounded: single files up to MAX_FILE bytes, MAX_TOTAL
// bytes and MAX_FILES files in all (forgotten all at once beyond that; the
// bundled front-end is a few files).
class ContentMemory {
 public:
  static constexpr std::size_t MAX_FILE = 8u << 20;
  static constexpr std::size_t MAX_TOTAL = 64u << 20;
  static constexpr std::size_t MAX_FILES = 1024;

  std::shared_ptr<const StaticContent> find(const struct stat& st) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find({st.st_dev, st.st_ino});
    if (it == entries_.end() || !same(it->second, st)) return nullptr;
    return it->second.content;
  }
  void keep(const struct stat& st, std::shared_ptr<const StaticContent> content) {
    std::size_t size = content->bytes().size();
    if (size > MAX_FILE) return;
    std::lock_guard<std::mutex> lock(mu_);
    Key key{st.st_dev, st.st_ino};
    if (auto it = entries_.find(key); it != entries_.end()) {
      total_ -= it->second.content->bytes().size();
      entries_.erase(it);
    }
    if (total_ + size > MAX_TOTAL || entries_.size() >= MAX_FILES) {
      entries_.clear();
      total_ = 0;
    }
    entries_[key] = Entry{st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim), std::move(content)};
    total_ += size;
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Entry {
    off_t size;
    std::int64_t mtime, ctime;
    std::shared_ptr<const StaticContent> content;
  };
  static bool same(const Entry& e, const struct stat& st) {
    return e.size == st.st_size && e.mtime == ns_of(st.st_mtim) && e.ctime == ns_of(st.st_ctim);
  }
  std::mutex mu_;
  std::map<Key, Entry> entries_;
  std::size_t total_ = 0;
};

// Never destroyed: connection threads may still serve a file while the
// process exits.
ContentMemory& memory() {
  static ContentMemory* m = new ContentMemory;
  return *m;
}

// Reads an open regular file whole; nothing when reading fails.
std::optional<std::string> read_open_file(int fd, std::size_t size_hint) {
  std::string out;
  out.resize(size_hint + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    ssize_t r = ::read(fd, out.data() + have, out.size() - have);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    have += static_cast<std::size_t>(r);
  }
  out.resize(have);
  return out;
}

// The web root and the file that `parts` name below it, each part opened
// below the one before without following a link (a link anywhere on the way
// refuses the path), so the file is inside the root by construction and is
// the one examined. False when refused.
struct OpenedBelow {
  Fd root{-1}, file{-1};
};
bool open_below(const std::filesystem::path& web_root, const std::vector<std::string>& parts, int file_flags,
                OpenedBelow& out) {
  // `web` itself may be a link: the root is what it leads to.
  out.root.fd = ::open(web_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (out.root.fd < 0) return false;
  Fd below(-1);
  int dir = out.root.fd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return false;
    if (below.fd >= 0) ::close(below.fd);
    dir = below.fd = next;
  }
  out.file.fd = ::openat(dir, parts.back().c_str(), file_flags | O_NOFOLLOW | O_CLOEXEC);
  return out.file.fd >= 0;
}

// Reads a file found by open_static_file and remembers its bytes when they
// have settled; null when it cannot be read.
std::shared_ptr<const StaticContent> read_static(const std::filesystem::path& web_root,
                                                 const std::vector<std::string>& parts,
                                                 std::chrono::system_clock::time_point now) {
  OpenedBelow opened;
  struct stat st {};
  if (!open_below(web_root, parts, O_RDONLY | O_NONBLOCK, opened) || ::fstat(opened.file.fd, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return nullptr;
  auto bytes = read_open_file(opened.file.fd, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
  if (!bytes) return nullptr;
  auto content = std::make_shared<const StaticContent>(std::move(*bytes));
  // Times of a file still being written may not move with its next write.
  struct stat after {};
  auto settled = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                     std::chrono::nanoseconds(std::max(ns_of(st.st_mtim), ns_of(st.st_ctim))))) +
                 std::chrono::seconds(2);
  if (::fstat(opened.file.fd, &after) == 0 && ns_of(after.st_ctim) == ns_of(st.st_ctim) &&
      static_cast<std::size_t>(after.st_size) == content->bytes().size() && now >= settled)
    memory().keep(after, content);
  return content;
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
  auto parts = path_parts(raw_path);
  OpenedBelow opened;
  struct stat st {};
  if (!parts || !open_below(web_root, *parts, O_PATH, opened) || ::fstat(opened.file.fd, &st) != 0 ||
      !S_ISREG(st.st_mode))
    return {};
  auto path = folder_path(opened.root.fd, web_root);
  if (!path) return {};
  for (const auto& part : *parts) *path /= part;
  return {std::move(*path), parts->size() >= 2};
}

OpenedStaticFile open_static_file(std::string_view raw_path) {
  return open_static_file(raw_path, WEB());
}

OpenedStaticFile open_static_file(std::string_view raw_path, const std::filesystem::path& web_root,
                                  std::chrono::system_clock::time_point now) {
  auto parts = path_parts(raw_path);
  if (!parts) return {};
  // One look at each part, without following links: a remembered file is
  // served from that alone.
  std::filesystem::path built = web_root;
  struct stat st {};
  for (std::size_t i = 0; i < parts->size(); ++i) {
    built /= (*parts)[i];
    if (::fstatat(AT_FDCWD, built.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (i + 1 < parts->size() ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return {};
  }
  OpenedStaticFile out;
  out.file = {std::move(built), parts->size() >= 2};
  out.content = memory().find(st);
  if (!out.content) out.content = read_static(web_root, *parts, now);
  return out;
}

const std::string& StaticContent::gzipped() const {
  std::call_once(gzip_once_, [&] { gzip_ = gzip_compress(bytes_, 4); });
  return gzip_;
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
