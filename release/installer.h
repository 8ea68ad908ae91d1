// tav::release, installer half — the public installer hub: which hub is in
// force and the user's custom one (ROOT/update-site.json), the platform
// installer manifest, and the checked download into ROOT/updates that is
// then started (Windows, macOS) or answered with the upgrade command (deb,
// container). Nothing is kept in memory; every call reads the environment
// and the files anew. Request threads of the server call these.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tav::release {

// The normalised address of a custom hub: "https://" + lower-cased host
// and port + path ("/" when empty). Raises ValueError "官方更新站点须为完整的
// HTTPS 目录地址，例如 " + DEFAULT_HUB_ROOT (not https, no host, user
// information, query, fragment, "." or ".." segment, a path outside
// (/[A-Za-z0-9._~-]+)*/, or an address that cannot be split), "更新站点须使用
// 公网 HTTPS 域名" (localhost, localhost.localdomain, *.local) or "更新站点不可
// 指向内网或回环地址" (an IP literal that is not globally reachable, IPv4-mapped
// forms judged by their IPv4 address). Names are not resolved here.
std::string validate_hub_site(std::string_view raw);

// Stores (`site` not blank: validated, written as {"site": ...}) or clears
// (blank: the file deleted) the custom hub. Returns {site, custom}. Raises
// validate_hub_site's errors (nothing written) or std::system_error.
Json save_installer_hub(std::string_view site);

// True when a remote version and revision are a newer build than this
// one: version order first, REVISION only between equal versions. Raises
// ValueError "发行版本号无效" for a remote text that is no version.
bool is_newer_release(std::string_view remote_version, std::int64_t remote_revision);

// Reads <hub>installers/<channel>.json (channel "stable" or "preview"; any
// other value reads "stable") and returns the 14-member check result
// {channel, site, currentVersion, currentRevision, target, installed,
// method, latestVersion, latestRevision, newer, notes, notesEn, asset,
// platforms}. Raises hub_get's errors, ValueError "更新站点返回的清单格式无效"
// (not UTF-8 JSON), "更新站点未返回有效的安装包清单" (not an object with an
// object `platforms`) or "安装包清单中的 revision 不是整数".
Json check_installer_update(std::string_view channel = "stable");

// One GET from the hub: User-Agent ZELKOR-Monitor/<VERSION>, no redirect
// followed, 25 s to connect and per read. Unless the hub is the operator's
// ZELKOR_UPDATE_SITE (`checked` false), the host is resolved first, every
// address must be globally reachable, and the connection is pinned to
// them. Without `dest` returns the body; with it writes the body there
// (created or emptied) and returns its SHA-256 as 64 hex digits. Raises
// ValueError "无法连接更新站点：" + cause (network, redirect, error status,
// file), "更新站点不可指向内网或回环地址", "更新服务器返回 HTTP " + status (a 2xx
// other than 200) or "更新文件超出允许大小上限" (more than `limit` bytes; a
// partial `dest` is left for the caller to remove).
std::string hub_get(const std::string& url, std::int64_t limit,
                    const std::optional<std::filesystem::path>& dest = std::nullopt, bool checked = true);

// Tests the file against the format of `target`: windows-x64 "MZ" and a PE
// signature at the offset in bytes 60-63, macos-universal "xar!",
// linux-amd64 "!<arch>\n", docker-amd64 a ZIP whose every member passes its
// CRC; other targets pass. Raises ValueError naming the defect, or the ZIP
// reader's std::runtime_error for a file that is no ZIP at all.
void verify_binary_format(const std::filesystem::path& path, std::string_view target);

// Checks the hub, downloads (or reuses) the installer of `target_override`
// or this machine's target into ROOT/updates after the manifest, origin,
// file name, size, digest and format checks, then starts it (Windows
// installer on Windows, macOS package where the method is macos-*, only
// when both the hub and the download address are https) or returns the
// upgrade command (deb, container). Returns {ok, target, version,
// revision, sha256, localPath, launched, upgradeCommand, downloadUrl}.
// Calls are serialised process-wide, so the sweep of stale ".part" files
// never meets a download in progress. Raises ValueError with the messages
// of the checks, check_installer_update's and hub_get's errors, or the
// starter's error (the verified installer then stays for reuse).
Json download_and_upgrade_installer(std::string_view channel = "stable", std::string_view target_override = "",
                                    bool launch = true, bool silent = true);

// ------------------------------------------------------------ test seams --

// The operating system's name as the platform reports it ("Windows",
// "Darwin", "Linux", ...), unless a test replaced it.
std::string system_name();

// How an installer is started: argv (program first), the working folder,
// and whether it is a detached Windows process. The real starters exist
// only on Windows and macOS.
using InstallerStarter =
    std::function<void(const std::vector<std::string>& argv, const std::filesystem::path& cwd, bool detached)>;

// Replace the system name and the starter (empty values restore the real
// ones). Tests only.
void set_system_name_for_test(std::string name);
void set_installer_starter_for_test(InstallerStarter starter);

}  // namespace tav::release
