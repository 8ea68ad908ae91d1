// The installer hub: the custom hub's validation and storage, the manifest
// check, the one bounded reader of hub files, the download with its origin,
// name, size, digest and format checks, and the start of a verified
// installer. Hub hosts other than the operator's ZELKOR_UPDATE_SITE are
// resolved, checked and pinned like every other outbound address.
#include "release/installer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#ifdef __APPLE__
#include <fcntl.h>
#include <spawn.h>
// POSIX leaves the declaration of environ to the program; posix_spawn below needs it to hand the
// current environment to the child.
extern char** environ;
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/digest.h"
#include "base/errors.h"
#include "base/process.h"
#include "base/fs.h"
#include "base/ip.h"
#include "base/num.h"
#include "base/text.h"
#include "base/version.h"
#include "net/net.h"
#include "net/url.h"
#include "release/outbound.h"
#include "release/release.h"
#include "store/db.h"

namespace tav::release {
namespace {

constexpr std::int64_t MANIFEST_LIMIT = 65536;     // bytes
constexpr std::int64_t MIN_INSTALLER = 512;        // bytes
constexpr std::size_t NOTES_LIMIT = 16000;         // code points
constexpr long HUB_TIMEOUT = 25;                   // seconds, connect and per read
// 1 << 32 is 4294967296 bytes, or 4 GiB. The total is counted over the whole archive, not per
// member, so a small file that inflates enormously is given up in time.
constexpr std::uint64_t DOCKER_TEST_LIMIT = 1ULL << 32;  // bytes inflated by the ZIP test at most
constexpr const char* NOT_PUBLIC = "更新站点不可指向内网或回环地址";

// Holds the platform name set by a test; an empty string means that the real platform is reported.
std::string& system_seam() {
  static std::string name;
  return name;
}

// Holds a test's replacement for starting a process. While it is empty, start_installer uses the
// system call of the platform.
InstallerStarter& starter_seam() {
  static InstallerStarter fn;
  return fn;
}

std::string directory_message() { return "官方更新站点须为完整的 HTTPS 目录地址，例如 " + std::string(DEFAULT_HUB_ROOT); }

bool path_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '-';
}

// (/[A-Za-z0-9._~-]+)*/ over the whole path, with no "." or ".." segment.
bool directory_path(std::string_view path) {
  // The closing slash is required because callers append "installers/..." directly to the address.
  if (path.empty() || path.back() != '/') return false;
  std::size_t i = 0;
  // i stands on the slash before a segment and moves to the one after it. For "/a/b/" it goes 0,
  // 2, 4 and stops on the last character; "//" fails because its first segment is empty, and a
  // lone "/" skips the loop and is accepted.
  while (i + 1 < path.size()) {
    if (path[i] != '/') return false;
    std::size_t end = path.find('/', i + 1);
    std::string_view segment = path.substr(i + 1, end - i - 1);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment)
      if (!path_char(c)) return false;
    i = end;
  }
  return path.size() == 1 || i == path.size() - 1;
}

// An address judged by the network it reaches: IPv4-mapped and NAT64
// forms count as their IPv4 address.
bool public_address(const ip::Address& a) {
  ip::Address judged = a;
  if (auto v4 = ip::reached_v4(a)) judged = *v4;
  return ip::is_global(judged) && !ip::is_multicast(judged) && !ip::is_unspecified(judged) &&
         !ip::is_loopback(judged) && !ip::is_link_local(judged);
}

// A JSON value as a whole number the way the manifest allows it: integers,
// floats cut toward zero, booleans, and texts of decimal digits.
std::int64_t whole_number(const Json& v, const char* field) {
  // Declared as returning a number, although it throws, so that the branches below can write
  // `return fail()`.
  auto fail = [&]() -> std::int64_t { throw ValueError(std::string("安装包清单中的 ") + field + " 不是整数"); };
  // Booleans are handled before the number conversions, so true gives 1 and false gives 0 whatever
  // those make of a boolean.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (auto i = json::as_int(v)) return *i;
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 9.0e18 lies a little below the 64-bit maximum of about 9.22e18, which keeps the cast
    // defined. Infinity and NaN are refused first. 3.9 becomes 3 and -3.9 becomes -3.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return fail();
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string s = text::strip(v.get<std::string>());
    std::string_view digits = s;
    // One sign is allowed and skipped for the digit check, but the number is parsed from s, which
    // still has it: " -12 " gives -12, while "+" alone and "1.5" are refused.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return fail();
    for (char c : digits)
      if (c < '0' || c > '9') return fail();
    auto n = parse_int(s);
    // The parsed value is compared with both ends of the 64-bit range before it is narrowed, so a
    // long row of digits is an error and does not wrap around.
    if (!n || *n > INT64_MAX || *n < INT64_MIN) return fail();
    return static_cast<std::int64_t>(*n);
  }
  return fail();
}

// `member` of an object when truthy, else the fallback; null for a non-object.
const Json& truthy_member(const Json& obj, const char* member) { return json::get(obj, member); }

// Notes come from the hub in whatever JSON form it sent. A falsy value becomes an empty text, and
// others are turned into text and cut by code points, so a multi-byte character is not split.
std::string cut_notes(const Json& v) {
  if (!json::truthy(v)) return "";
  return text::slice(json::text_form(v), 0, NOTES_LIMIT);
}

// When the operator names a site through the environment, callers switch off the public-address
// check in hub_get, so a hub inside the operator's own network can be used. A value of blanks
// counts as unset.
bool operator_hub() {
  const char* env = std::getenv("ZELKOR_UPDATE_SITE");
  return !text::strip(env ? env : "").empty();
}

// Four random bytes give eight hex digits, enough to keep the temporary names of separate
// downloads apart.
std::string random_hex8() {
  unsigned char b[4];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("RAND_bytes failed");
  return digest::hex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// Accepts 2 to 121 characters, starting with a letter or digit. With no slash and no leading dot
// possible, a name from the hub cannot lead out of the updates folder or be "..".
bool valid_file_name(std::string_view name) {
  if (name.size() < 2 || name.size() > 121) return false;
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alnum(name[0])) return false;
  for (char c : name.substr(1))
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// A target not listed gives an empty string, which the caller takes to mean that no particular
// ending is required.
std::string extension_of(std::string_view target) {
  if (target == "windows-x64") return ".exe";
  if (target == "macos-universal") return ".pkg";
  if (target == "linux-amd64") return ".deb";
  if (target == "docker-amd64") return ".zip";
  return "";
}

// The path quoted for the POSIX shell.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void start_installer(const std::vector<std::string>& argv, const std::filesystem::path& cwd, bool detached) {
  // A test's starter replaces the process start on every platform, including those where the code
  // below would throw.
  if (starter_seam()) return starter_seam()(argv, cwd, detached);
#if defined(_WIN32)
  // CreateProcessW may modify the command line it is given, so the line is built in a mutable
  // string and passed by data(). Each argument is put in quotes so that spaces in a path do not
  // split it.
  std::wstring line;
  for (const auto& a : argv) {
    std::wstring w(a.begin(), a.end());
    line += (line.empty() ? L"" : L" ") + (L"\"" + w + L"\"");
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, cwd.wstring().c_str(), &si, &pi))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcess");
  // Closing the two handles does not end the installer; it gives up this process's hold on them,
  // which would otherwise leak.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
#elif defined(__APPLE__)
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The working folder is changed in the child alone; the server's own folder stays as it is.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The child gets /dev/null for input, output and errors, so it does not share the server's
  // streams.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  std::vector<char*> args = process::exec_args(argv);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code and does not report it through errno, so rc is what goes
  // into the exception.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), argv[0]);
#else
  (void)argv;
  (void)cwd;
  (void)detached;
  throw std::runtime_error("此平台不启动安装程序");
#endif
}

// One lock for the whole process, held for a complete download, so that two requests cannot clean
// up or replace each other's files.
std::mutex& upgrade_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// The name set by a test wins over the platform compiled for, so the launch rules can be tried on
// one machine.
std::string system_name() {
  if (!system_seam().empty()) return system_seam();
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "Darwin";
#elif defined(__linux__)
  return "Linux";
#else
  return "Other";
#endif
}

void set_system_name_for_test(std::string name) { system_seam() = std::move(name); }
void set_installer_starter_for_test(InstallerStarter starter) { starter_seam() = std::move(starter); }

// ------------------------------------------------------------- hub site --

std::string validate_hub_site(std::string_view raw) {
  std::string candidate = text::strip(raw);
  net::SplitAddress parts;
  std::optional<std::string> host;
  // Both calls can fail on a malformed address; the user gets the same message as for an address
  // of the wrong shape.
  try {
    parts = net::split_url(candidate);
    host = parts.hostname();
  } catch (const ValueError&) {
    throw ValueError(directory_message());
  }
  std::string path = parts.path.empty() ? "/" : parts.path;
  if (parts.scheme != "https" || !host || parts.username() || parts.password() || !parts.query.empty() ||
      !parts.fragment.empty() || !directory_path(path))
    throw ValueError(directory_message());
  // Trailing dots are removed for the checks that follow, so "localhost." is recognised as
  // localhost.
  std::string name = text::ascii_lower(*host);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost" || name == "localhost.localdomain" || name.ends_with(".local"))
    throw ValueError("更新站点须使用公网 HTTPS 域名");
  // Literal addresses are the ones that can be judged here. A domain name is resolved and checked
  // when hub_get fetches from it, since its addresses may change after it was saved.
  if (auto literal = ip::parse(name); literal && !public_address(*literal)) throw ValueError(NOT_PUBLIC);
  return "https://" + text::ascii_lower(parts.netloc) + path;
}

Json save_installer_hub(std::string_view site) {
  std::string value = text::strip(site);
  auto file = db::ROOT() / "update-site.json";
  // An empty site removes the custom record. A file that is already missing is not an error, and
  // the answer then names the hub that applies without it.
  if (value.empty()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) throw std::system_error(ec, file.string());
    return {{"site", installer_hub_url()}, {"custom", false}};
  }
  // Validation throws before anything is written, so a bad address leaves the earlier record in
  // place.
  std::string normalised = validate_hub_site(value);
  atomic(file, json_bytes({{"site", normalised}}));
  return {{"site", normalised}, {"custom", true}};
}

// ----------------------------------------------------------- the reader --

std::string hub_get(const std::string& url, std::int64_t limit, const std::optional<std::filesystem::path>& dest,
                    bool checked) {
  // The meaning of the result depends on dest: without it the body is returned, with it the body
  // goes to the file and the SHA-256 in hex is returned. On failure a partly written file can
  // remain, and removing it is up to the caller.
  const std::string cannot = "无法连接更新站点：";
  outbound::Request request;
  request.url = url;
  request.headers = {{"User-Agent", "ZELKOR-Monitor/" + VERSION()},
                     {"Accept", "application/json, application/octet-stream"}};
  request.connect_timeout = HUB_TIMEOUT;
  request.stall_timeout = HUB_TIMEOUT;
  request.total_timeout = outbound::total_timeout_for(limit, HUB_TIMEOUT);
  if (checked) {
    net::SplitAddress parts;
    std::optional<std::string> host;
    int port = 0;
    try {
      parts = net::split_url(url);
      host = parts.hostname();
      // The port is needed to resolve the name; when the address gives none, 443 is used for https
      // and 80 otherwise.
      port = parts.port().value_or(parts.scheme == "https" ? 443 : 80);
    } catch (const ValueError& e) {
      throw ValueError(cannot + e.what());
    }
    if (!host) throw ValueError(cannot + "URL rejected: No host part in the URL");
    std::vector<std::string> addresses;
    // A literal address needs no lookup, but it still goes through the same public-address check
    // as resolved ones.
    if (ip::parse(*host)) {
      addresses = {*host};
    } else {
      try {
        addresses = net::resolve(*host, port, clock::monotonic() + HUB_TIMEOUT);
      } catch (const std::exception& e) {
        throw ValueError(cannot + e.what());
      }
    }
    if (addresses.empty()) throw ValueError(cannot + "no address");
    // One address that is not public refuses the whole set. If a name resolves to one public and
    // one private address, the connection might otherwise go to the private one.
    for (const auto& a : addresses) {
      auto parsed = ip::parse(a);
      if (!parsed || !public_address(*parsed)) throw ValueError(NOT_PUBLIC);
    }
    // The request is tied to the addresses just checked. A second lookup while connecting could
    // give a different answer, and the check would then say nothing about the address reached.
    request.pinned = addresses;
  }

  std::ofstream out;
  if (dest) {
    out.open(*dest, std::ios::binary | std::ios::trunc);
    if (!out) throw ValueError(cannot + "cannot open " + dest->string());
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string body;
  std::int64_t total = 0;
  // The callback can do no more than stop the transfer, so these flags keep the reason until
  // perform has returned and the right message can be chosen.
  bool too_big = false, not_ok = false, write_failed = false;
  auto result = outbound::perform(request, [&](const outbound::Reply& reply, std::string_view piece) {
    // The body of an error page is neither stored nor hashed.
    if (reply.status != 200) {
      not_ok = true;
      return false;
    }
    total += static_cast<std::int64_t>(piece.size());
    // The size is tested before the piece is written, so the output does not grow past the limit.
    // With a limit of 65536, exactly 65536 bytes pass and one more stops the transfer.
    if (total > limit) {
      too_big = true;
      return false;
    }
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
    if (dest) {
      if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
        write_failed = true;
        return false;
      }
    } else {
      body.append(piece);
    }
    return true;
  });
  // Closing flushes what is still buffered, so a full disk may first show up here. That is why out
  // is tested again after this line.
  if (dest) out.close();
  long status = result.reply.status;
  // The flags come before the outcome, since a transfer stopped by the callback would otherwise be
  // reported less precisely.
  if (too_big) throw ValueError("更新文件超出允许大小上限");
  if (write_failed || (dest && !out)) throw ValueError(cannot + "cannot write " + dest->string());
  // A stop is the callback's own doing, not a connection failure, so it passes on to the status
  // checks below.
  if (result.outcome != outbound::Outcome::done && result.outcome != outbound::Outcome::stopped)
    throw ValueError(cannot + result.error);
  // 404, or a redirect such as 302, ends here. A success code other than 200, such as 204, gets
  // the separate message on the next line.
  if (status < 200 || status > 299) throw ValueError(cannot + "HTTP Error " + std::to_string(status));
  if (status != 200 || not_ok) throw ValueError("更新服务器返回 HTTP " + std::to_string(status));
  if (!dest) return body;
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return digest::hex(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// ------------------------------------------------------------- the check --

bool is_newer_release(std::string_view remote_version, std::int64_t remote_revision) {
  VersionKey remote = version_key(remote_version);
  VersionKey running = version_key(VERSION());
  // The version decides first and the revision breaks a tie: an equal version with a higher
  // revision is newer, while an older version stays older whatever its revision.
  if (remote != running) return remote > running;
  return remote_revision > REVISION;
}

Json check_installer_update(std::string_view channel_arg) {
  // Anything other than "preview" is treated as stable, so an unknown channel does not fail and
  // cannot put arbitrary text into the address below.
  std::string channel = channel_arg == "preview" ? "preview" : "stable";
  std::string site = installer_hub_url();
  std::string body = hub_get(site + "installers/" + channel + ".json", MANIFEST_LIMIT, std::nullopt, !operator_hub());
  Json manifest;
  try {
    // The bytes are checked as UTF-8 before parsing; the short text thrown here is caught below
    // and replaced by the general format message.
    if (!text::valid_utf8(body)) throw ValueError("utf-8");
    manifest = json::parse(body);
  } catch (const ValueError&) {
    throw ValueError("更新站点返回的清单格式无效");
  }
  if (!manifest.is_object() || !json::get(manifest, "platforms").is_object())
    throw ValueError("更新站点未返回有效的安装包清单");
  Json target = current_target();
  const Json& platforms = manifest["platforms"];
  std::string key = target["target"].get<std::string>();
  // A hub without an installer for this platform is not an error: asset stays null and the rest of
  // the answer is still filled in.
  Json asset = platforms.contains(key) ? platforms[key] : Json(nullptr);
  const Json& entry = asset.is_object() ? asset : Json::object();

  const Json& top_version = truthy_member(manifest, "version");
  // The version at the top of the manifest wins, and the platform's own is used when that one is
  // missing or empty. The revision follows the same order, and is 0 when neither gives one.
  const Json& version_value = json::truthy(top_version) ? top_version : truthy_member(entry, "version");
  std::string latest = json::truthy(version_value) ? text::strip(json::text_form(version_value)) : "";
  const Json& top_revision = truthy_member(manifest, "revision");
  const Json& revision_value = json::truthy(top_revision) ? top_revision : truthy_member(entry, "revision");
  std::int64_t revision = json::truthy(revision_value) ? whole_number(revision_value, "revision") : 0;

  bool newer = false;
  if (!latest.empty()) {
    try {
      newer = is_newer_release(latest, revision);
    } catch (const ValueError&) {
      // A version that cannot be compared is still shown in the answer but is not offered as
      // newer, so a badly written one does not break the check.
      newer = false;
    }
  }
  const Json& named = truthy_member(manifest, "channel");
  Json out = Json::object();
  out["channel"] = json::truthy(named) ? Json(json::text_form(named)) : Json(channel);
  out["site"] = site;
  out["currentVersion"] = VERSION();
  out["currentRevision"] = REVISION;
  out["target"] = target["target"];
  out["installed"] = target["installed"];
  out["method"] = target["method"];
  out["latestVersion"] = latest;
  out["latestRevision"] = revision;
  out["newer"] = newer;
  out["notes"] = cut_notes(json::get(manifest, "notes"));
  out["notesEn"] = cut_notes(json::get(manifest, "notes_en"));
  out["asset"] = asset;
  out["platforms"] = platforms;
  return out;
}

// ---------------------------------------------------------- the format --

void verify_binary_format(const std::filesystem::path& path, std::string_view target) {
  // Looks at the format marks of each target after the digest has matched: the digest shows that
  // the file is the one the manifest names, and this shows that it is the right kind of file.
  std::uintmax_t size = std::filesystem::file_size(path);
  auto head = [&](std::size_t n, std::uint64_t offset = 0) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fs::raise_errno(path.string());
    in.seekg(static_cast<std::streamoff>(offset));
    std::string buf(n, '\0');
    in.read(buf.data(), static_cast<std::streamsize>(n));
    // Cut to what was really read, so a file that is too short compares as different and is not
    // padded with zero bytes.
    buf.resize(static_cast<std::size_t>(in.gcount()));
    return buf;
  };
  if (target == "windows-x64") {
    std::string first = head(64);
    if (first.size() < 64 || !first.starts_with("MZ")) throw ValueError("Windows 安装包格式校验失败（缺少 MZ 头）");
    std::uint64_t offset = 0;
    // Bytes 60 to 63 hold the offset of the PE header, lowest byte first, so they are read
    // backwards from 63. The bytes 80 00 00 00 give 128.
    for (int i = 3; i >= 0; --i) offset = offset << 8 | static_cast<unsigned char>(first[60 + i]);
    // size < 6 is tested before size - 6, which would wrap around on an unsigned value. Six bytes
    // must fit after the offset: 128 is accepted in a file of 134 bytes and refused in one of 133.
    if (offset < 64 || size < 6 || offset > size - 6) throw ValueError("Windows 安装包 PE 偏移无效");
    // The length is given explicitly because the signature contains zero bytes, at which a plain C
    // string would end.
    if (head(4, offset) != std::string("PE\0\0", 4)) throw ValueError("Windows 安装包格式校验失败（缺少 PE 签名）");
  } else if (target == "macos-universal") {
    if (head(4) != "xar!") throw ValueError("macOS 安装包格式校验失败（缺少 XAR 头）");
  } else if (target == "linux-amd64") {
    if (head(8) != "!<arch>\n") throw ValueError("Linux DEB 安装包格式校验失败");
  } else if (target == "docker-amd64") {
    auto bundle = open_zip(path, false);
    const char* damaged = "Docker 离线包 ZIP 损坏";
    // The listing stops one past the entry limit; an archive that long is
    // not an offline package, and its unlisted members could not be tested.
    if (bundle->members().size() > static_cast<std::size_t>(ENTRY_LIMIT)) throw ValueError(damaged);
    // Counted across all members, and checked after each piece of at most 131072 bytes, so the
    // test ends soon after the limit is crossed.
    std::uint64_t inflated = 0;
    for (const auto& member : bundle->members()) {
      try {
        auto stream = bundle->open(member);
        while (true) {
          // The data is thrown away; reading each member to its end is the test, because a broken
          // stream shows itself while being unpacked.
          std::string piece = stream->read(131072);
          if (piece.empty()) break;
          inflated += piece.size();
          if (inflated > DOCKER_TEST_LIMIT) throw ValueError(damaged);
        }
      } catch (const ValueError&) {
        // A ValueError keeps its own message. Handlers are tried in order, so this one has to
        // stand before the wider runtime_error.
        throw;
      } catch (const std::runtime_error&) {
        throw ValueError(damaged);
      }
    }
  }
}

// ------------------------------------------------------------ download --

Json download_and_upgrade_installer(std::string_view channel, std::string_view target_override, bool launch,
                                    bool silent) {
  // Held until the function returns, which covers the cleanup, the download and the start of the
  // installer.
  std::lock_guard<std::mutex> serial(upgrade_lock());
  bool checked = !operator_hub();
  // The manifest is fetched anew here, so the size and digest used below do not come from an
  // earlier check or from the caller.
  Json check = check_installer_update(channel);
  std::string target = text::strip(target_override);
  // An override allows an installer for another platform to be fetched, for example a Docker
  // package from a Windows machine; such a file is not started below.
  if (target.empty()) target = check["target"].get<std::string>();
  const Json& platforms = check["platforms"];
  Json entry = platforms.is_object() && platforms.contains(target) ? platforms[target] : Json(nullptr);
  if (!entry.is_object()) throw ValueError("官方更新站点暂未发布 " + target + " 平台的安装包");

  auto text_member = [&](const char* key) {
    const Json& v = json::get(entry, key);
    return json::truthy(v) ? text::strip(json::text_form(v)) : std::string();
  };
  std::string url = text_member("url");
  // Lower-cased so that a manifest with upper-case hex digits still matches the digest computed
  // here.
  std::string expected = text::ascii_lower(text_member("sha256"));
  const Json& bytes_value = json::get(entry, "bytes");
  // A missing size becomes 0, which the minimum below refuses, so a manifest without one cannot
  // start a download.
  std::int64_t bytes = json::truthy(bytes_value) ? whole_number(bytes_value, "bytes") : 0;
  // Converted before anything is fetched or started, so a bad value fails
  // while nothing has happened yet.
  const Json& revision_value = json::get(entry, "revision");
  std::optional<std::int64_t> entry_revision;
  if (json::truthy(revision_value)) entry_revision = whole_number(revision_value, "revision");
  const Json& version_value = json::get(entry, "version");
  // Here the platform's own version comes first and the general one second, the reverse of the
  // check, because the answer describes the file being downloaded.
  std::string version = json::truthy(version_value) ? json::text_form(version_value)
                                                     : json::text_form(check["latestVersion"]);
  std::int64_t latest_revision = json::as_int(check["latestRevision"]).value_or(0);
  // Takes the platform's revision, then the general one, then 1. With none for the platform and 7
  // in general the result is 7; with 0 in general it is 1.
  std::int64_t revision = entry_revision ? *entry_revision : latest_revision != 0 ? latest_revision : 1;

  // The length is tested first, so an empty digest fails even though the loop finds no bad
  // character in it.
  bool hex = expected.size() == 64;
  for (char c : expected) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex || bytes < MIN_INSTALLER || bytes > INSTALLER_LIMIT)
    throw ValueError("安装包清单缺少有效的字节数或 SHA-256 校验值");

  std::string site = check["site"].get<std::string>();
  net::SplitAddress site_parts, url_parts;
  bool same_origin = false;
  try {
    site_parts = net::split_url(site);
    url_parts = net::split_url(url);
    // Scheme and authority must both agree, the port being part of the authority. The authorities
    // are compared as text apart from case, so one that spells out a port does not match one that
    // leaves it off.
    same_origin = !url_parts.scheme.empty() && site_parts.scheme == url_parts.scheme &&
                  text::ascii_lower(site_parts.netloc) == text::ascii_lower(url_parts.netloc) &&
                  !url_parts.netloc.empty();
  } catch (const ValueError&) {
    same_origin = false;
  }
  if (!same_origin) throw ValueError("安装包下载地址与更新站点来源不一致，已拒绝下载");

  std::string trimmed = url_parts.path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  // Takes the last segment of the path: "/installers/a.exe" and "/installers/a.exe/" both give
  // "a.exe". The query is not part of the path and does not get into the name.
  std::string name = trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);
  std::string extension = extension_of(target);
  if (!valid_file_name(name) || (!extension.empty() && !text::ascii_lower(name).ends_with(extension)))
    throw ValueError("安装包文件名格式无效");

  auto updates = db::ROOT() / "updates";
  std::filesystem::create_directories(updates);
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(updates, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // Leftovers of downloads that were interrupted. The lock keeps another download in this
    // process from having one in use, and a leftover that cannot be removed is skipped.
    if (it->path().filename().string().ends_with(".part")) {
      std::error_code gone;
      std::filesystem::remove_all(it->path(), gone);
    }
  }
  if (ec) throw std::system_error(ec, updates.string());

  auto verified = updates / name;
  // The cheap tests come before hashing the whole file. If the size cannot be read, file_size
  // gives the largest unsigned value, which becomes -1 here and matches no accepted size.
  bool reuse = std::filesystem::is_regular_file(verified, ec) &&
               static_cast<std::int64_t>(std::filesystem::file_size(verified, ec)) == bytes && !ec &&
               sha256(verified) == expected;
  if (reuse) {
    verify_binary_format(verified, target);
  } else {
    auto part = updates / (name + "." + random_hex8() + ".part");
    try {
      // The declared size doubles as the download limit: a longer file is stopped on the way, and
      // a shorter one fails the comparison below.
      std::string digest = hub_get(url, bytes, part, checked);
      std::uintmax_t got = std::filesystem::file_size(part);
      // CRYPTO_memcmp needs two buffers of equal length, so the lengths are compared before it.
      if (static_cast<std::int64_t>(got) != bytes || digest.size() != expected.size() ||
          CRYPTO_memcmp(digest.data(), expected.data(), expected.size()) != 0)
        throw ValueError("下载的安装包 SHA-256 校验未通过，已自动丢弃");
      verify_binary_format(part, target);
      // The file gets its final name after the size, digest and format checks have passed. Both
      // names are in the same folder, so this is a plain rename and not a copy.
      std::filesystem::rename(part, verified);
    } catch (...) {
      // Runs for any failure, including a write error or a refused format, and then passes the
      // original error on; a failure to remove the file goes into ec and does not replace it.
      std::filesystem::remove(part, ec);
      throw;
    }
  }

  bool launched = false;
  std::string command;
  std::string local = verified.string();
  if (target == "linux-amd64") {
    // For Linux and Docker nothing is started; the answer carries a command for the user to run.
    // The path is quoted because the data folder may contain spaces or quotes.
    command = "sudo dpkg -i " + shell_quote(local);
  } else if (target == "docker-amd64") {
    std::int64_t r = entry_revision.value_or(1);
    command = "unzip -o " + shell_quote(local) +
              " -d zelkor-v2-update && cd zelkor-v2-update && docker load -i zelkor-monitor-r" + std::to_string(r) +
              "-linux-amd64.tar && docker compose up -d --wait";
  }
  // Only an installer that came over https from an https hub is started.
  bool secure = site_parts.scheme == "https" && url_parts.scheme == "https";
  std::string method = check["method"].is_string() ? check["method"].get<std::string>() : "";
  // The target must also fit the machine: a Windows installer fetched on another system is
  // downloaded and checked, but launched stays false.
  if (launch && secure && target == "windows-x64" && system_name() == "Windows") {
    std::vector<std::string> argv{local};
    if (silent) argv.push_back("/S");
    start_installer(argv, updates, true);
    launched = true;
  } else if (launch && secure && target == "macos-universal" && method.starts_with("macos")) {
    // The package is handed to the system's open command, which brings it up in the installer for
    // the user to continue.
    start_installer({"/usr/bin/open", local}, updates, false);
    launched = true;
  }

  // Reached with a verified file on disk whether or not it was started, so the caller has to look
  // at "launched" and "upgradeCommand" to see what is left to do.
  Json out = Json::object();
  out["ok"] = true;
  out["target"] = target;
  out["version"] = version;
  out["revision"] = revision;
  out["sha256"] = expected;
  out["localPath"] = local;
  out["launched"] = launched;
  out["upgradeCommand"] = command;
  out["downloadUrl"] = url;
  return out;
}

}  // namespace tav::release
