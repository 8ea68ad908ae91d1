// tav::release — the operator-registered release channel. Network access
// happens only inside an operation a user or the release command asked for.
//
// This header holds the module's common ground: its constants, where the
// release state lives (`releases/` under the data directory, the program
// root beside the library), the crash-safe write, the JSON writer and file
// digest of every release record, the in-process channel lock, and the
// release version syntax. Every function here may be called from any thread
// and keeps no state, except CHANNEL_LOCK.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tav::release {

// The build revision of this program version (reported by the status and
// compared with an installer's revision by the installer hub).
inline constexpr std::int64_t REVISION = 1;
// The maker's web site host; a reserved name, so nothing is ever reached
// through it unless an operator registers it.
inline constexpr std::string_view MAKER_HOST = "zelkor.example";
inline constexpr std::string_view DEFAULT_HUB_ROOT = "https://zelkor.example/app/tav-monitor/";
inline constexpr std::int64_t INSTALLER_LIMIT = 536870912;  // bytes
inline constexpr std::string_view PRODUCT = "ZELKOR-TAV-Monitor";
inline constexpr std::string_view HUB_LAYOUT = "zelkor-hub-v1";
inline constexpr std::int64_t ARCHIVE_LIMIT = 64000000;    // bytes
inline constexpr std::int64_t EXTRACT_LIMIT = 200000000;   // bytes, uncompressed total
inline constexpr std::int64_t ENTRY_LIMIT = 5000;          // archive entries
inline constexpr std::array<std::string_view, 9> RESERVED_NAMES = {
    "data", ".git", ".env", "credentials.json", "monitor.sqlite3", "private.pem",
    ".zelkor-command-install.json", ".zelkor-command-service.json", "installation-method"};

// Serialises channel work (update, switch_channel) inside one process; it
// does not reach the release command running in another process.
std::recursive_mutex& CHANNEL_LOCK();

// ------------------------------------------------------------- locations --

// ROOT / "releases" / name, with the data directory read at every call (so
// preview mode's temporary folder applies at once). Creates and checks nothing.
std::filesystem::path path_for(std::string_view name);

// The folder that holds the package folder and the starter scripts: the
// parent of the folder holding the tav library, links resolved.
std::filesystem::path program_root();

// The channel file in force: the data directory's releases/channel.json when
// it is a regular file (a link to one counts), else the program root's
// distribution/channel.json, whether or not that exists.
std::filesystem::path trust_path();

// ----------------------------------------------------------------- files --

// Replaces `path` with exactly `data`: missing folders are made, a 0600
// temporary file beside the target is written, fsynced and renamed over it.
// The target holds the old or the new content, never a part; the temporary
// file is removed on failure. Raises std::system_error.
void atomic(const std::filesystem::path& path, std::string_view data);

// The JSON text of `value` with two-space indentation, members in insertion
// order, non-ASCII characters as themselves, and one final line feed.
std::string json_bytes(const Json& value);

// 64 lowercase hexadecimal digits: the SHA-256 of the file's whole content,
// read in chunks of 131072 bytes. Raises std::system_error.
std::string sha256(const std::filesystem::path& path);

// ------------------------------------------------------------- versions --

// The sort key of a release version "M.m.p" or "M.m.p-(alpha|beta|rc).n"
// (numbers 0 to 999999 without leading zeros): major, minor, patch, stage
// rank (alpha 0, beta 1, rc 2, final 3), stage number (0 for a final).
// Keys compare in array order. Raises ValueError "发行版本号无效" for any
// other value, a value that is not text included.
using VersionKey = std::array<std::int64_t, 5>;
VersionKey version_key(const Json& value);
VersionKey version_key(std::string_view value);
inline VersionKey version_key(const char* value) { return version_key(std::string_view(value)); }
inline VersionKey version_key(const std::string& value) { return version_key(std::string_view(value)); }

}  // namespace tav::release

namespace tav::release {

// -------------------------------------------------------------- channels --

// True when `uri` is the channel directory of a product hub: https, a host,
// no user information (an empty one counts), no query or fragment, no "."
// or ".." segment, and a path of the form (/segment)*/releases/(stable|preview)
// with an optional final "/" (segments of letters, digits and "._~-").
bool is_hub_feed(std::string_view uri);

// HUB_LAYOUT for a hub feed address whose path ends in the product path
// /app/tav-monitor/releases/(stable|preview), else "static".
std::string automatic_layout(std::string_view uri);

// "stable" or "preview" when `config` is the channel record of a hub channel
// (an object, `local` exactly false, `uri` a hub feed address, and layout
// HUB_LAYOUT, derived for the maker's host when missing or null); else nullopt.
std::optional<std::string> hub_channel(const Json& config);

// Registers a channel: checks the key file (at most 16384 bytes of ASCII
// holding a PEM RSA public key) and the address (an HTTPS directory, or with
// `local` an existing mirror directory, links resolved), then writes
// {uri, local, key, layout} atomically to releases/channel.json, or with
// `distribution` to the program root's distribution/channel.json. `layout`
// is "auto", "static" or HUB_LAYOUT. Raises ValueError with the key reader's
// messages, "请提供 PEM 编码的发行公钥", "请选择本地镜像目录",
// "更新渠道须使用 HTTPS 目录地址", "面向用户发行的包须使用 HTTPS 更新渠道" or
// "官网发行渠道请指定 HTTPS releases/stable/ 或 releases/preview/ 目录";
// file-system errors pass through. Nothing is written on failure. Takes no lock.
void configure(std::string_view uri, const std::filesystem::path& key, bool local = false,
               bool distribution = false, std::string_view layout = "auto");

}  // namespace tav::release

namespace tav::release {

// ---------------------------------------------------------------- status --

// Which installer fits this machine and how this copy was installed:
// {target, installed, method}. ZELKOR_INSTALL_METHOD "docker" or "deb"
// (trimmed, any case) decides first; on Linux and other systems the answer
// is linux-amd64, false, linux-local. Reads no file of the data directory.
Json current_target();

// The installer hub's base address ending in "/": ZELKOR_UPDATE_SITE, else
// the `site` of ROOT/update-site.json, else the hub hosting an HTTPS
// releases/(stable|preview) trust channel, else DEFAULT_HUB_ROOT. Unreadable
// or malformed files are skipped; never fails.
std::string installer_hub_url();

// The release state the workspace shows: {version, revision, target,
// installed, method, hubSite, configured, channel, staged, active,
// previous}. A trust file that cannot be read gives `channel` null; an
// activation record that exists but is unreadable, not UTF-8 JSON or not an
// object raises (ValueError or std::system_error). Takes no lock.
Json status();

}  // namespace tav::release
