// What the workspace shows of the installed release: version, platform
// target and installation method, hub address, channel, staged versions and
// the activation record. Read-only; evaluated afresh on every call.
#include <algorithm>
#include <cstdlib>

#include "base/errors.h"
#include "base/fs.h"
#include "base/text.h"
#include "base/version.h"
#include "release/installer.h"
#include "release/release.h"
#include "store/db.h"

namespace tav::release {
namespace {

// The JSON of a file read whole, or nullopt when it cannot be read or parsed.
std::optional<Json> read_json_quietly(const std::filesystem::path& path) {
  try {
    return json::parse(fs::read_regular(path).data);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Strips every trailing slash and then adds one, so "a/b", "a/b/" and "a/b//" all come out as
// "a/b/". installer_hub_url passes only non-empty text, since an empty string would come back as a
// lone "/".
std::string directory_form(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s + "/";
}

// The error_code overload turns a missing path or a refused lookup into false instead of an
// exception. Symbolic links are followed, so a link to a regular file counts.
bool regular_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// The name must start with a digit and go on with ASCII letters, digits, dots or hyphens: "1.10.0"
// passes, "next" and "1_0" do not. The ranges are spelled out, so the result does not depend on
// the locale.
bool staged_name(const std::string& name) {
  if (name.empty() || name[0] < '0' || name[0] > '9') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
  });
}

}  // namespace

// The environment wins over the system name. It is trimmed and lower-cased first, so " DoCkEr "
// selects docker; any other value, such as "zip", is ignored and the system name decides.
Json current_target() {
  const char* env = std::getenv("ZELKOR_INSTALL_METHOD");
  std::string method = text::lower(text::strip(env ? env : ""));
  if (method == "docker") return {{"target", "docker-amd64"}, {"installed", true}, {"method", "docker"}};
  if (method == "deb") return {{"target", "linux-amd64"}, {"installed", true}, {"method", "deb"}};
  // The markers lie beside the installation root, not inside it.
  std::string system = system_name();
  if (system == "Windows") {
    // The marker decides two members at once: installed, and which of the two method names is
    // reported.
    bool found = regular_file(program_root().parent_path() / "Tessaly.exe");
    return {{"target", "windows-x64"}, {"installed", found}, {"method", found ? "windows-native" : "windows-local"}};
  }
  if (system == "Darwin") {
    bool found = regular_file(program_root().parent_path() / "native_service");
    return {{"target", "macos-universal"}, {"installed", found}, {"method", found ? "macos-app" : "macos-local"}};
  }
  // Every system name other than Windows and Darwin ends here, and no marker is looked for.
  return {{"target", "linux-amd64"}, {"installed", false}, {"method", "linux-local"}};
}

// Tries the environment, update-site.json, the channel record and the built-in default, in that
// order. A blank, unreadable or ill-formed source falls through to the next one instead of
// raising.
std::string installer_hub_url() {
  const char* env = std::getenv("ZELKOR_UPDATE_SITE");
  if (std::string site = text::strip(env ? env : ""); !site.empty()) return directory_form(site);
  auto custom = db::ROOT() / "update-site.json";
  if (regular_file(custom)) {
    auto v = read_json_quietly(custom);
    if (v && v->is_object() && v->contains("site") && (*v)["site"].is_string()) {
      std::string site = text::strip((*v)["site"].get<std::string>());
      if (!site.empty()) return directory_form(site);
    }
  }
  auto trust = trust_path();
  if (regular_file(trust)) {
    auto v = read_json_quietly(trust);
    if (v && v->is_object()) {
      const Json& uri = v->contains("uri") ? (*v)["uri"] : Json(nullptr);
      std::string text = uri.is_string() ? text::strip(uri.get<std::string>()) : "";
      while (!text.empty() && text.back() == '/') text.pop_back();
      bool local = v->contains("local") && json::truthy((*v)["local"]);
      // Only a non-local https record is turned into a hub root: a path of "/x/releases/preview//"
      // has lost its slashes above, loses the suffix here and gives "/x/". The size test keeps the
      // subtraction from wrapping on a short text.
      if (text.rfind("https://", 0) == 0 && !local)
        for (std::string_view suffix : {"/releases/stable", "/releases/preview"})
          if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
            return text.substr(0, text.size() - suffix.size()) + "/";
    }
  }
  return std::string(DEFAULT_HUB_ROOT);
}

// The two records are treated differently: a damaged activation record raises, while a damaged
// channel record only leaves the channel null.
Json status() {
  auto trust = trust_path();
  Json activation = Json::object();
  auto activation_path = path_for("activation.json");
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link goes on to the read below instead of
  // passing for an absent record.
  if (std::filesystem::exists(std::filesystem::symlink_status(activation_path, ec))) {
    activation = json::parse(fs::read_file(activation_path));
    if (!activation.is_object()) throw ValueError("版本启用记录无效");
  }
  Json channel = nullptr;
  if (regular_file(trust))
    if (auto record = read_json_quietly(trust))
      if (auto name = hub_channel(*record)) channel = *name;
  Json target = current_target();

  std::vector<std::string> staged;
  // With an error_code, a missing versions directory ends the loop at once and leaves the list
  // empty. The checks in the body reuse ec, and the increment sets it anew before the condition is
  // tested.
  for (auto it = std::filesystem::directory_iterator(path_for("versions"), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (it->is_directory(ec) && regular_file(it->path() / "serve") && staged_name(name)) staged.push_back(name);
  }
  // Directory order is unspecified, so the names are sorted as plain text, not as versions:
  // "1.10.0" comes before "1.9.0".
  std::sort(staged.begin(), staged.end());

  // Members are dumped in the order they are assigned, and FreshDataDirectory compares the dumped
  // text, so moving these lines changes the result.
  Json out = Json::object();
  out["version"] = VERSION();
  out["revision"] = REVISION;
  out["target"] = target["target"];
  out["installed"] = target["installed"];
  out["method"] = target["method"];
  out["hubSite"] = installer_hub_url();
  // Depends only on the file being there, so an unparsable record gives configured true together
  // with a null channel.
  out["configured"] = regular_file(trust);
  out["channel"] = channel;
  out["staged"] = staged;
  out["active"] = activation.contains("active") ? activation["active"] : Json("base");
  out["previous"] = activation.contains("previous") ? activation["previous"] : Json(nullptr);
  return out;
}

}  // namespace tav::release
