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
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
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
inline constexpr std::int64_t RELEASE_JSON_LIMIT = 64000;     // bytes of release.json, as every reader downloads it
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

// The folder that holds the package folder and the starter scripts:
// layout::install_root() (the checkout for a build folder, else the parent
// of the folder holding the tav library).
std::filesystem::path program_root();

// The channel file in force: the data directory's releases/channel.json when
// it is a regular file (a link to one counts), else the program root's
// distribution/channel.json, whether or not that exists.
std::filesystem::path trust_path();

// ----------------------------------------------------------------- files --

// Replaces `path` with exactly `data`: missing folders are made, a 0600
// temporary file beside the target is written under its writer's lock,
// fsynced and renamed over it, and the folder is fsynced (fs::atomic_write).
// The target holds the old or the new content, never a part; the temporary
// file is removed on failure. Raises std::system_error.
void atomic(const std::filesystem::path& path, std::string_view data);

// The JSON text of `value` with two-space indentation, members in insertion
// order, non-ASCII characters as themselves, and one final line feed.
std::string json_bytes(const Json& value);

// A fresh, uniquely named folder inside `parent` (which must exist), removed
// with everything in it when the object is dropped, and found by
// sweep_work_folders when a crash kept it. Raises std::system_error.
using TempFolder = fs::WorkFolder;

// The prefixes of the work folders of a check or prepare (in
// releases/staging) and of a stage (beside its version folder).
inline constexpr std::string_view CHECK_PREFIX = ".tmp-";
inline constexpr std::string_view STAGE_PREFIX = ".stage-";

// Removes what killed runs of the channel kept: the work folders in
// releases/staging and releases/versions (sweep_work_folders), the
// temporary files of the channel, activation and switch records and of the
// receipts (sweep_temporaries), and a switch snapshot that a killed
// activation took but no record names (sweep_switch_work). What living
// runs, in this process or another, hold stays. Raises std::system_error.
void sweep_release_work();

// Removes the snapshot of a switch killed before its record named it: the
// switch's work folder in the data directory says which copy it took, and
// the copy goes unless the activation or switch record names it (or cannot
// be read). Raises std::system_error.
void sweep_switch_work();

// The prefix of a channel switch's work folder under TMPDIR.
inline constexpr std::string_view CHANNEL_PREFIX = "zelkor-channel-";

// The prefix of a publish's work folder (beside its output folder or in it).
inline constexpr std::string_view PUBLISH_PREFIX = ".publish-";

// Removes the work folders of killed publishes in `folder`; one killed
// between the signature's and the manifest's renames first moves its
// manifest into the output folder it names, when the signature there is
// still the one it placed, so the published pair verifies again, and says
// so in the log. Raises std::system_error.
void sweep_publish_work(const std::filesystem::path& folder);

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

// True for the maker's web site host, with or without its "www." prefix.
bool maker_host(const std::optional<std::string>& host);

// HUB_LAYOUT for a hub feed address whose path ends in the product path
// /app/tav-monitor/releases/(stable|preview), else "static".
std::string automatic_layout(std::string_view uri);

// "stable" or "preview" when `config` is the channel record of a hub channel
// (an object, `local` exactly false, `uri` a hub feed address, and layout
// HUB_LAYOUT, derived for the maker's host when missing or null); else nullopt.
std::optional<std::string> hub_channel(const Json& config);

// ---------------------------------------------------------------- feeds --

// Copies the channel file `name` ([A-Za-z0-9][A-Za-z0-9._-]{0,110}) to
// `dest`: from the mirror folder `uri` when `local` is true, else by one GET
// of `uri` + name (+ "?via=update" for a .zip of a hub layout) over http or
// https with certificates verified, no redirect followed, 20 s to connect
// and at most 20 s without data. `dest` is opened only once the source is.
// Raises ValueError "发行文件名无效" (before anything is opened), "发行文件
// 超出大小上限" (more than `limit` bytes; that chunk is not written) or
// "更新渠道暂时无法读取 " + name (any network, status, file failure).
void download(const Json& cfg, std::string_view name, const std::filesystem::path& dest, std::int64_t limit);

// The effective channel record and the pinned version. A static layout (a
// local mirror, another host without a layout, or "static") returns `cfg`
// and nullopt, fetching nothing. A hub layout downloads latest.json (4096
// bytes) into `temp` and returns a copy of `cfg` whose uri is the version
// folder <site root>/v/<version>/, with layout, channel and feed set.
// Raises ValueError "更新渠道配置无效", "发行渠道格式或地址无效", "更新渠道
// 返回的版本无效", "发行版本号无效", "发行渠道与返回版本不一致", download's
// messages, or the JSON reader's. Takes no lock (callers hold CHANNEL_LOCK).
std::pair<Json, std::optional<std::string>> resolve_feed(const Json& cfg, const std::filesystem::path& temp);

// The signed manifest of the release `cfg` offers: writes temp/key.pem,
// downloads release.json (64000 bytes) and release.sig (16384 bytes),
// proves the signature, and only then reads the manifest. Returns
// {manifest, release.json, release.sig, key.pem}. Raises the signature
// check's errors, ValueError "签名清单中的发行版本无效", "发行版本号无效",
// "签名清单中的渠道与所选官网渠道不一致" (hub layout) or "签名清单中的产品、
// 版本或文件名无效". Takes no lock.
struct Manifest {
  Json value;
  std::filesystem::path manifest, signature, key;
};
Manifest fetch_manifest(const Json& cfg, const std::filesystem::path& temp);

// ---------------------------------------------------------------- update --

// Checks the registered channel (feed, proved manifest) and returns
// {version, notes, notes_en, newer}; with `prepare` also downloads the
// archive, proves digest, internal version and (hub feeds) embedded
// channel, stages it as releases/versions/<version>/ and writes the receipt
// releases/receipts/<version>.sha256, adding staged: true. A version already
// staged with a matching receipt is reused without a download; a version
// folder without a receipt (a stop came between the two) is set aside and
// staged again. Holds CHANNEL_LOCK throughout; first sweeps what killed runs
// left (sweep_release_work), then works in a temporary folder under
// releases/staging/ that is removed on every path. Raises ValueError "尚未
// 登记 ZELKOR 更新渠道与发行公钥", "签名版本与已选择的发行记录不一致",
// "可安装的版本已变更，请重新检查更新", "发行包的摘要或内部版本与清单不一致",
// "该版本目录已存在，摘要与本次发布不同" (its receipt names another
// digest), or the errors of the steps it calls.
Json update(bool prepare = false, const std::optional<std::string>& expected = std::nullopt);

// Moves a hub registration to the channel "stable" or "preview" once that
// channel offers a properly signed release: only `uri` of the trust record
// changes, and the record is written to the data directory's
// releases/channel.json. Returns {channel, version}. Raises ValueError
// "请选择 stable 或 preview 渠道" (before the lock), "请先登记官网发行渠道和
// 独立核实的公钥", "签名版本与已选择的发行记录不一致", or the feed's and the
// manifest's errors; the trust file is untouched then. Holds CHANNEL_LOCK.
Json switch_channel(const Json& channel);

// ------------------------------------------------------------ activation --
// Run only by the release command and the start-up, never beside a live
// server: each holds the instance lock of the data directory throughout.

// Switches the active version with a verified snapshot of the database
// (backups/before-switch-<ns>.sqlite3) taken first: forward to a newer
// staged `version` (folder with `serve` and a receipt), or with `rollback`
// back to the record's `previous` together with the database as it was then.
// Returns {active, backup}. Raises ValueError "没有可切换的版本", "发行版本号无效",
// "请先验证并准备该发行包", "切换到旧版请使用回退", "请先启动当前版本创建工作区",
// KeyError 'snapshot' (a rollback record without one; raised before the
// snapshot is taken, so nothing is written),
// clean_backup's and finish_switch's errors, or server::InstanceBusy.
Json activate(const std::optional<std::string>& version = std::nullopt, bool rollback = false);

// Completes a rollback that pending-switch.json records: restores the live
// database from the named snapshot (verified copy, online backup), writes
// the record's `state` as activation.json, deletes the switch record. Safe
// to repeat after a stop at any point. The caller holds the instance lock.
// Raises ValueError "回退快照名无效" ("", ".", ".." or a name with a folder),
// clean_backup's errors, KeyError for a missing `restore` or `state`.
void finish_switch();

// For the start-up, before the server takes the instance lock: with no
// switch record returns at once (no lock); else takes the instance lock,
// runs finish_switch and releases the lock. Raises server::InstanceBusy.
void recover_switch();

// For the start-up, after recover_switch: the server starter
// releases/versions/<name>/serve of the version activation.json names as
// active; nullopt for "base", for no record, or when that version folder
// is the running program itself. Raises ValueError "版本启用记录无效" (not a
// JSON object, or an active name that is no release version) or "升级包
// 缺少系统入口" (no serve in the named folder). Takes no lock.
std::optional<std::filesystem::path> active_starter();

// ------------------------------------------------------------ publishing --

// The maker's side: checks `archive` (at most ARCHIVE_LIMIT bytes, the
// archive rules, every member read within EXTRACT_LIMIT), reads its version
// (parsed mode), and publishes into `out` (made when missing) the package
// PRODUCT-<version>.zip (never replaced), release.sig made by `openssl dgst
// -sha256 -sign private`, and release.json {product, version, package,
// sha256, notes}, the signature renamed in before the manifest; all three
// with the process's default mode (0666 less the umask), to be served as
// they are. Returns
// the version. Raises ValueError "程序包超过 64 MB", "发行说明过长：发行清单
// 超过 64000 字节" (checked before signing, since every reader refuses a
// longer release.json), "同一版本已发布过不同内容，请使用新的版本号", "发行签名需要 OpenSSL", ChildFailed naming the
// command and its exit status, or the archive's and file system's errors.
// The work folder (PUBLISH_PREFIX, beside `out` when that is the same file
// system and writable, else inside it) is removed on every path; it is
// noted in the data directory, when there is one, for the sweep of later
// runs, and the work folders killed publishes left there or in `out` are
// swept first (sweep_publish_work). One publish at a time per output
// folder (an flock on the folder, taken before the folder's files are
// compared): a second waits for it, up to PUBLISH_WAIT_S, then raises
// ValueError "另一个发布仍在写入 <out>，请等它结束后再发布".
inline constexpr int PUBLISH_WAIT_S = 600;
std::string publish(const std::filesystem::path& archive, const std::filesystem::path& private_key,
                    std::string_view notes, const std::filesystem::path& out);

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

namespace tav::release {

// -------------------------------------------------------------- archives --
// One ZIP reader for every archive the program opens. Names are kept as the
// central directory stores them (NUL bytes included), so no rule can be
// dodged by a name the C string interface would cut short.

// One member of an open archive, in central-directory order.
struct Member {
  std::string stored;            // decoded: UTF-8 under flag bit 11, else code page 437
  std::string name;              // `stored` cut before its first NUL; "\" -> "/" on Windows
  std::uint64_t size = 0;        // declared uncompressed size
  std::uint32_t attributes = 0;  // external attributes (POSIX mode in the upper half)
  std::uint16_t flags = 0;       // general-purpose bit flags
  bool folder = false;           // `name` ends with "/"
  std::uint64_t position = 0;    // where the reader finds the entry again
};

// A failure of the ZIP reader itself, with its own message: NOT_A_ZIP when
// the file cannot be opened or its central directory listed, DAMAGED_MEMBER
// when a member cannot be opened, inflated or fails its CRC. Deliberately no
// ValueError: workbook import and the installer check turn it into their
// own messages, the command-line guard ends a run with it (status 1), and
// the update step passes it on as a refusal.
struct ArchiveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
inline constexpr const char* NOT_A_ZIP = "发行包不是有效的 ZIP 归档";
inline constexpr const char* DAMAGED_MEMBER = "发行包成员已损坏";

// A member's decompressed bytes. read(n) returns 1 to n bytes, or "" at the
// end of the data; the ZIP stream then checks the CRC. Raises ArchiveError
// DAMAGED_MEMBER for data that cannot be inflated or disagrees with its CRC
// (also for data running past the declared size, which the reader cuts at
// that size). Closed when dropped.
class MemberStream {
 public:
  virtual ~MemberStream() = default;
  virtual std::string read(std::size_t n) = 0;
};

// An open archive. Not shared between threads; one member stream at a time.
class Bundle {
 public:
  virtual ~Bundle() = default;
  virtual const std::vector<Member>& members() const = 0;
  virtual std::unique_ptr<MemberStream> open(const Member& member) = 0;
};

#ifdef _WIN32
inline constexpr bool WINDOWS = true;
#else
inline constexpr bool WINDOWS = false;
#endif

// Opens a ZIP file and reads its central directory (at most ENTRY_LIMIT + 1
// entries are listed, enough for the limit to be seen). `windows` selects
// the Windows name normalisation. Raises ArchiveError NOT_A_ZIP for a
// missing, unreadable or damaged file, and "ZIP 成员名不是有效的 UTF-8" for a
// name flagged UTF-8 that is not. Bundle::open raises DAMAGED_MEMBER.
std::unique_ptr<Bundle> open_zip(const std::filesystem::path& path, bool windows = WINDOWS);
// The same over bytes in memory, which must outlive the archive.
std::unique_ptr<Bundle> open_zip_memory(std::string_view data, bool windows = WINDOWS);

// The lazy chunks of one file member, held to its declared size and to
// `remaining` bytes. Nothing is opened before the first next(); next()
// returns 1 to 65536 bytes, or nullopt once the member's data ended. Raises
// ValueError "发行文件超过解压上限" (declared size over `remaining`, before
// opening), "发行文件实际大小超过上限" (more data than declared or allowed;
// that chunk is withheld) or "发行文件未完整读取" (data ended short).
// Dropping the object closes the member stream without an error.
class MemberChunks {
 public:
  MemberChunks(Bundle& bundle, const Member& member, std::int64_t remaining);
  std::optional<std::string> next();

 private:
  Bundle& bundle_;
  const Member& member_;
  std::int64_t remaining_;
  std::int64_t total_ = 0;
  bool started_ = false, done_ = false;
  std::unique_ptr<MemberStream> stream_;
};
inline MemberChunks member_chunks(Bundle& bundle, const Member& member, std::int64_t remaining) {
  return MemberChunks(bundle, member, remaining);
}

// The member list of a release archive once every rule holds: at most
// ENTRY_LIMIT members declaring at most EXTRACT_LIMIT bytes; names under the
// PRODUCT root that Windows can create, none reserved or a key file; no
// link, device, encryption or sized folder; no two paths equal after case
// folding and NFC. Raises ValueError "发行归档超过解压上限", "发行归档含无效或
// 重复的路径", "发行归档含不支持的文件类型", "发行归档含保留或无效的路径" or
// "发行归档路径存在大小写或文件类型冲突" (the first failing rule). Reads no data.
const std::vector<Member>& archive_members(const Bundle& bundle);

// The whole content of the member PRODUCT/`filename` (exact name), read
// through member_chunks with `limit`. Raises ValueError "发行包缺少 " +
// filename, or member_chunks' errors.
std::string bundle_member(Bundle& bundle, std::string_view filename, std::int64_t limit);

// A hub release must carry the installation's own channel: the archive's
// distribution/channel.json (at most 32768 bytes; a BOM or UTF-16/32 text is
// accepted) must be an object with layout HUB_LAYOUT, local exactly false,
// uri equal to cfg.feed and a key of the same modulus and exponent as
// cfg.key. Else ValueError "程序内置更新渠道、公钥或目录格式不匹配", or the
// key reader's, bundle_member's or JSON reader's errors.
void validate_embedded_channel(const std::filesystem::path& archive, const Json& cfg);

}  // namespace tav::release

namespace tav::release {

// ------------------------------------------------------ package version --
// The package init file `tav/__init__.tav` is written in a small line
// language of ours. Grammar (one statement per line, no blocks):
//
//   line       := blank | comment | statement [comment]
//   comment    := "#" up to the end of the line
//   statement  := "del" target ("," target)*
//               | target ("=" target)* "=" expression    (plain or chained)
//               | target ("+=" | "-=") expression        (augmented)
//   target     := NAME ("." NAME)*                        (only a bare NAME stores the name)
//   expression := operand ("+" operand)*
//   operand    := string | integer | "true" | "false" | "none" | target
//   string     := '"' ... '"' or "'" ... "'", backslash escapes \\ \" \' \n \t
//   NAME       := ASCII letter or "_", then ASCII letters, digits or "_"
//
// Lines end at LF, CR LF or CR; a leading byte-order mark is dropped.
inline constexpr std::string_view INIT_FILE = "tav/__init__.tav";

// One statement of the line language.
struct ScriptStatement {
  enum Kind { assign, augmented, erase } kind = assign;
  std::vector<std::string> targets;  // in written order; dotted targets as written
  std::optional<Json> literal;       // the right-hand side when it is one literal
  int line = 0;                      // 1-based
};

// The statements of a text in the line language. Raises ValueError
// "脚本第 N 行语法错误" at the first line that does not parse.
std::vector<ScriptStatement> parse_script(std::string_view text);

// The version a release archive declares in PRODUCT/tav/__init__.tav (read
// with bundle_member, at most 8192 bytes, strict UTF-8, one BOM dropped).
// `hub`: the file must be exactly one VERSION line besides blank and comment
// lines, else ValueError "官网发行版本文件应包含一条 VERSION 字符串声明，可附带注释";
// otherwise the file is parsed and must store VERSION exactly once, by a
// single-target `VERSION = "text"`, else ValueError "未找到唯一发行版本".
// A text that is no release version raises "发行版本号无效". Reading and
// archive errors pass through; changes nothing on disk.
std::string package_version(const std::filesystem::path& archive, bool hub = false);

// The same checks over the init file's bytes alone.
std::string declared_version(std::string_view bytes, bool hub = false);

}  // namespace tav::release
