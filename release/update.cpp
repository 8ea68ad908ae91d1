// Update check and staging: the channel's offer is proved step by step, and
// a prepared version appears only once every proof has passed.
#include <cstdlib>

#include "base/errors.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/version.h"
#include "release/brannex.h"
#include "release/mavrel.h"
#include "release/release.h"
#include "store/db.h"

namespace tav::release {
namespace {

constexpr std::size_t NOTES_LIMIT = 16000;

// What a stop between a version folder and its receipt left: the folder,
// without the receipt that says which package it holds. It is moved into a
// work folder (gone with it, or swept after a crash) so that the version
// is staged again from the package just proved.
void set_aside_half_made(const std::filesystem::path& dest) {
  // The work folder sits beside dest, so the move is a plain rename between neighbouring folders.
  TempFolder aside(dest.parent_path(), STAGE_PREFIX);
  std::filesystem::rename(dest, aside.path() / "half-made");
}

// JSON text in UTF-8 (a BOM dropped), UTF-16 or UTF-32, told apart by a BOM
// or by where the zero bytes of the first character fall.
std::string utf8_json(std::string_view b) {
  // Past the end this yields 0x100, a value no byte can have, so a short text cannot pass for one
  // with zero bytes.
  auto at = [&](std::size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  int width = 1;
  bool big = false;
  std::size_t skip = 0;
  // The four-byte marks are tried first because the UTF-32 mark FF FE 00 00 begins with the UTF-16
  // mark FF FE. The explicit length 4 keeps the zero bytes in the literals.
  if (b.substr(0, 4) == std::string_view("\x00\x00\xFE\xFF", 4)) width = 4, big = true, skip = 4;
  else if (b.substr(0, 4) == std::string_view("\xFF\xFE\x00\x00", 4)) width = 4, skip = 4;
  else if (b.substr(0, 2) == "\xFE\xFF") width = 2, big = true, skip = 2;
  else if (b.substr(0, 2) == "\xFF\xFE") width = 2, skip = 2;
  else if (b.substr(0, 3) == "\xEF\xBB\xBF") skip = 3;
  else if (b.size() >= 4 && at(0) == 0 && at(1) == 0 && at(2) == 0) width = 4, big = true;
  else if (b.size() >= 4 && at(1) == 0 && at(2) == 0 && at(3) == 0) width = 4;
  else if (b.size() >= 2 && at(0) == 0) width = 2, big = true;
  else if (b.size() >= 2 && at(1) == 0) width = 2;
  b.remove_prefix(skip);
  if (width == 1) return std::string(b);
  // Whole units are required here because the loop below reads width bytes at a time without a
  // bounds check.
  if (b.size() % width) throw ValueError("JSON 文本编码无效");
  std::u32string out;
  for (std::size_t i = 0; i < b.size(); i += width) {
    std::uint32_t unit = 0;
    // Builds the unit from its highest byte down. Little-endian 41 00 reads b[i + 1] = 00 first,
    // then b[i] = 41, which gives 0x41.
    for (int k = 0; k < width; ++k)
      unit |= std::uint32_t(static_cast<unsigned char>(b[i + (big ? k : width - 1 - k)])) << (8 * (width - 1 - k));
    // A high surrogate in the last unit fails the length test and falls to the branch below, which
    // refuses it as unpaired.
    if (width == 2 && unit >= 0xD800 && unit <= 0xDBFF && i + 2 < b.size()) {
      std::uint32_t low = big ? (static_cast<unsigned char>(b[i + 2]) << 8 | static_cast<unsigned char>(b[i + 3]))
                              : (static_cast<unsigned char>(b[i + 3]) << 8 | static_cast<unsigned char>(b[i + 2]));
      if (low < 0xDC00 || low > 0xDFFF) throw ValueError("JSON 文本编码无效");
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      throw ValueError("JSON 文本编码无效");
    }
    out.push_back(static_cast<char32_t>(unit));
  }
  return text::encode(out);
}

// The manifest's text as shown: a string as it is, absent or null as "",
// anything else as its JSON text; cut to NOTES_LIMIT code points.
std::string notes_of(const Json& item, const char* key) {
  auto it = item.find(key);
  std::string out;
  if (it != item.end() && !it->is_null()) out = it->is_string() ? it->get<std::string>() : json::dumps_utf8(*it);
  return text::length(out) > NOTES_LIMIT ? text::slice(out, 0, NOTES_LIMIT) : out;
}

}  // namespace

void sweep_release_work() {
  fs::sweep_work_folders(path_for("staging"), CHECK_PREFIX);
  fs::sweep_work_folders(path_for("versions"), STAGE_PREFIX);
  fs::sweep_temporaries(path_for(""), [](std::string_view name) {
    return name == "channel.json" || name == "activation.json" || name == "pending-switch.json";
  });
  fs::sweep_temporaries(path_for("receipts"), [](std::string_view name) {
    if (!name.ends_with(".sha256")) return false;
    try {
      // Seven is the length of ".sha256", so "9.0.0.sha256" is tested as "9.0.0". The key itself
      // is dropped; version_key serves here as the syntax check.
      version_key(name.substr(0, name.size() - 7));
      return true;
    } catch (const ValueError&) {
      return false;
    }
  });
  sweep_switch_work();
}

// Compares the channel file inside the package with the effective settings that update resolved.
// The two keys are compared by what mavrel::parameters returns, not by their text. A mismatch
// throws before update stages the package.
void validate_embedded_channel(const std::filesystem::path& archive, const Json& cfg) {
  std::string bytes;
  {
    auto bundle = open_zip(archive);
    bytes = bundle_member(*bundle, "distribution/channel.json", 32768);
  }
  Json embedded = json::parse(utf8_json(bytes));
  auto field = [&](const char* key) { return embedded.contains(key) ? embedded[key] : Json(); };
  auto mine = [&](const char* key) { return cfg.is_object() && cfg.contains(key) ? cfg[key] : Json(); };
  // The object test comes first and the key's type is checked last, so the string conversion below
  // cannot meet another type. The embedded "uri" is held against the settings' "feed".
  bool same = embedded.is_object() && field("layout") == Json(std::string(HUB_LAYOUT)) &&
              field("local") == Json(false) && field("uri") == mine("feed") && field("key").is_string();
  if (!same) throw ValueError("程序内置更新渠道、公钥或目录格式不匹配");
  Json theirs = mavrel::parameters(field("key").get<std::string>());
  Json ours = mine("key").is_string() ? mavrel::parameters(mine("key").get<std::string>()) : Json();
  if (theirs != ours) throw ValueError("程序内置更新渠道、公钥或目录格式不匹配");
}

// Without prepare this reports the offer and stops; with it, the package is also downloaded,
// proved and staged. The lock is held to the end, so switch_channel cannot replace the channel
// file halfway through.
Json update(bool prepare, const std::optional<std::string>& expected) {
  std::lock_guard lock(CHANNEL_LOCK());
  auto trust = trust_path();
  if (!std::filesystem::is_regular_file(trust)) throw ValueError("尚未登记 ZELKOR 更新渠道与发行公钥");
  Json cfg = json::parse(fs::read_file(trust));
  std::filesystem::create_directories(path_for("staging"));
  // The sweep must come before this run's own work folder is made, since that folder carries the
  // same CHECK_PREFIX the sweep looks for.
  sweep_release_work();
  TempFolder temp(path_for("staging"), CHECK_PREFIX);

  auto [effective, pinned] = resolve_feed(cfg, temp.path());
  // From here on cfg is the resolved form, which the manifest fetch, the download and the embedded
  // channel check share.
  cfg = effective;
  auto proved = fetch_manifest(cfg, temp.path());
  const Json& item = proved.value;
  std::string version = item["version"].get<std::string>();
  if (pinned && *pinned != version) throw ValueError("签名版本与已选择的发行记录不一致");

  Json active = status()["active"];
  // "base" is not a version number and version_key would refuse it, so the program's own version
  // stands in for it.
  Json current = active == Json("base") ? Json(VERSION()) : active;
  // version_key also throws on a malformed manifest version, before that text becomes a folder and
  // receipt name below. Numbers are compared as numbers, so 10.0.0 is newer than 9.5.0.
  bool newer = version_key(version) > version_key(current);
  Json result = {{"version", version},
                 {"notes", notes_of(item, "notes")},
                 {"notes_en", notes_of(item, "notes_en")},
                 {"newer", newer}};
  if (!prepare) return result;
  // An absent expected value differs from the version too, so a prepare must name the version it
  // was offered.
  if (expected != version || !newer) throw ValueError("可安装的版本已变更，请重新检查更新");

  auto archive = temp.path() / "download.zip";
  auto dest = path_for("versions") / version;
  auto receipt = path_for("receipts") / (version + ".sha256");
  const std::string& digest = item["sha256"].get_ref<const std::string&>();
  std::error_code ec;
  // Reuse needs both the folder and a receipt equal to the signed digest, byte for byte; then
  // nothing is downloaded.
  if (std::filesystem::is_directory(dest, ec) && std::filesystem::is_regular_file(receipt, ec) &&
      fs::read_file(receipt) == digest) {
    result["staged"] = true;
    return result;
  }
  download(cfg, item["package"].get<std::string>(), archive, 64000000);
  db::detail::test_hook("package-downloaded", archive);
  try {
    // The digest is tested first, so package_version opens the archive only when its bytes match
    // the manifest.
    if (sha256(archive) != digest || package_version(archive, pinned.has_value()) != version)
      throw ValueError("发行包的摘要或内部版本与清单不一致");
    if (pinned) validate_embedded_channel(archive, cfg);
    // symlink_status does not follow links, so a dangling link at dest counts as occupied too.
    if (std::filesystem::symlink_status(dest, ec).type() != std::filesystem::file_type::not_found) {
      auto recorded = fs::read_file_if_exists(receipt);
      // A receipt for another digest blocks the version. With no receipt, whatever stands at dest
      // is set aside and staged again.
      if (recorded && *recorded != digest) throw ValueError("该版本目录已存在，摘要与本次发布不同");
      set_aside_half_made(dest);
    }
    brannex::stage(archive, proved.manifest, proved.signature, proved.key, dest);
  } catch (const ArchiveError& e) {
    // A package the reader cannot read is refused like any other.
    throw ValueError(e.what());
  }
  db::detail::test_hook("version-placed", dest);
  try {
    // The receipt is written last: a folder without one marks an unfinished prepare, which the
    // next prepare replaces.
    atomic(receipt, digest);
  } catch (...) {
    // Undoes the placed folder when the receipt cannot be written. Passing ec keeps a failed
    // removal from replacing the error being rethrown.
    std::filesystem::remove_all(dest, ec);
    throw;
  }
  result["staged"] = true;
  return result;
}

}  // namespace tav::release

namespace tav::release {

// Moves a registered channel to its stable or preview sibling. The target's signed manifest is
// fetched and matched first, so a failure on the way leaves channel.json as it was.
Json switch_channel(const Json& channel) {
  if (channel != Json("stable") && channel != Json("preview")) throw ValueError("请选择 stable 或 preview 渠道");
  std::string target = channel.get<std::string>();
  std::lock_guard lock(CHANNEL_LOCK());
  auto trust = trust_path();
  Json current = std::filesystem::is_regular_file(trust) ? json::parse(fs::read_file(trust)) : Json::object();
  if (!hub_channel(current)) throw ValueError("请先登记官网发行渠道和独立核实的公钥");
  std::string uri = current["uri"].get<std::string>();
  while (!uri.empty() && uri.back() == '/') uri.pop_back();
  // Swaps the last path segment: "hub/stable/" loses its end slash, is cut to "hub", and becomes
  // "hub/preview/".
  uri = uri.substr(0, uri.rfind('/')) + "/" + target + "/";
  Json candidate = current;
  candidate["uri"] = uri;

  std::optional<std::string> pinned;
  {
    TempFolder temp(std::filesystem::temp_directory_path(), CHANNEL_PREFIX);
    auto [effective, version] = resolve_feed(candidate, temp.path());
    pinned = version;
    auto proved = fetch_manifest(effective, temp.path());
    if (proved.value["version"] != Json(pinned.value_or(""))) throw ValueError("签名版本与已选择的发行记录不一致");
  }
  // Saves the candidate, not the resolved settings, so a later update resolves the feed afresh
  // rather than staying on today's version.
  atomic(path_for("channel.json"), json_bytes(candidate));
  return {{"channel", target}, {"version", *pinned}};
}

}  // namespace tav::release
