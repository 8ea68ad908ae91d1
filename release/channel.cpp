// Channel registration: the trust file channel.json and the helpers that
// tell a hub channel from a static directory or a local mirror.
#include <cerrno>
#include <system_error>

#include "base/errors.h"
#include "base/fs.h"
#include "net/url.h"
#include "release/mavrel.h"
#include "release/release.h"

namespace tav::release {
namespace {

// Recognises an HTTPS folder that ends in releases/stable or releases/preview, and stores a chosen
// channel with its public key as channel.json. is_hub_feed is the strict address check;
// automatic_layout and hub_channel call it first, so they split an address again only after it has
// passed. configure judges the key, the address, the target and the layout in that order and
// writes last, so a refusal leaves the stored record as it was.
constexpr const char* LAYOUT_REFUSED = "官网发行渠道请指定 HTTPS releases/stable/ 或 releases/preview/ 目录";
constexpr std::size_t KEY_LIMIT = 16384;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool segment_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '-';
}

// The path without one final "/", when it ends in /releases/<channel>.
std::optional<std::string_view> channel_path(std::string_view path) {
  // Just one slash goes, so "/releases/stable//" still ends in "/" here, matches neither tail and
  // is refused.
  if (ends_with(path, "/")) path.remove_suffix(1);
  for (std::string_view tail : {"/releases/stable", "/releases/preview"})
    if (ends_with(path, tail)) return path;
  return std::nullopt;
}

std::string channel_name(std::string_view path) {
  while (ends_with(path, "/")) path.remove_suffix(1);
  // Without any slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

bool maker_host(const std::optional<std::string>& host) {
  return host && (*host == MAKER_HOST || *host == "www." + std::string(MAKER_HOST));
}

bool is_hub_feed(std::string_view uri) {
  net::SplitAddress a;
  try {
    a = net::split_url(uri);
  } catch (const ValueError&) {
    return false;
  }
  if (a.scheme != "https" || !a.hostname() || a.netloc.find('@') != std::string::npos) return false;
  if (!a.query.empty() || !a.fragment.empty()) return false;
  std::string_view path = a.path;
  for (std::size_t i = 0; i <= path.size();) {
    std::size_t cut = path.find('/', i);
    std::string_view seg = path.substr(i, cut == std::string_view::npos ? std::string_view::npos : cut - i);
    // segment_char admits dots, so the prefix check further down would let "/a/../releases/stable"
    // through.
    if (seg == "." || seg == "..") return false;
    if (cut == std::string_view::npos) break;
    i = cut + 1;
  }
  auto trimmed = channel_path(path);
  if (!trimmed) return false;
  std::string_view prefix = trimmed->substr(0, trimmed->rfind("/releases/"));
  // (/[A-Za-z0-9._~-]+)* before the channel folder.
  for (std::size_t i = 0; i < prefix.size();) {
    if (prefix[i] != '/') return false;
    std::size_t j = i + 1;
    while (j < prefix.size() && segment_char(prefix[j])) ++j;
    // An empty segment ("//releases/stable") or a character outside the set ("/a
    // b/releases/stable") ends here.
    if (j == i + 1 || (j < prefix.size() && prefix[j] != '/')) return false;
    i = j;
  }
  return true;
}

std::string automatic_layout(std::string_view uri) {
  if (is_hub_feed(uri)) {
    const auto split = net::split_url(uri);  // channel_path views into its path
    auto trimmed = channel_path(split.path);
    if (trimmed && (ends_with(*trimmed, "/app/tav-monitor/releases/stable") ||
                    ends_with(*trimmed, "/app/tav-monitor/releases/preview")))
      return std::string(HUB_LAYOUT);
  }
  return "static";
}

std::optional<std::string> hub_channel(const Json& config) {
  if (!config.is_object()) return std::nullopt;
  auto local = config.find("local");
  // The flag must be present and exactly false; a missing or null one names no hub channel.
  if (local == config.end() || !local->is_boolean() || local->get<bool>()) return std::nullopt;
  auto uri = config.find("uri");
  if (uri == config.end() || !uri->is_string()) return std::nullopt;
  const auto& text = uri->get_ref<const std::string&>();
  if (!is_hub_feed(text)) return std::nullopt;
  Json layout = config.contains("layout") ? config["layout"] : Json(nullptr);
  // A missing or null layout is worked out for the maker's host alone. For other hosts it stays
  // null and fails the comparison below.
  if (layout.is_null() && maker_host(net::split_url(text).hostname())) layout = automatic_layout(text);
  if (layout != HUB_LAYOUT) return std::nullopt;
  return channel_name(net::split_url(text).path);
}

void configure(std::string_view uri, const std::filesystem::path& key, bool local, bool distribution,
               std::string_view layout) {
  // Reading one byte past the limit tells a key file of 16385 bytes, refused below, from one of
  // exactly 16384.
  std::string key_text = fs::read_regular(key, KEY_LIMIT + 1).data;
  if (key_text.size() > KEY_LIMIT) throw ValueError("请提供 PEM 编码的发行公钥");
  // The bytes are taken as unsigned, because a signed char never exceeds 127 and would pass.
  for (unsigned char c : key_text)
    if (c > 127) throw ValueError("发行公钥文件须为 ASCII 文本");
  mavrel::parameters(key_text);

  std::string address;
  if (local) {
    // canonical throws filesystem_error for a missing path, before the folder check and the
    // distribution check can refuse.
    auto resolved = std::filesystem::canonical(std::filesystem::absolute(std::filesystem::path(uri)));
    address = resolved.string();
    if (!std::filesystem::is_directory(resolved)) throw ValueError("请选择本地镜像目录");
  } else {
    auto a = net::split_url(uri);
    auto user = a.username(), password = a.password();
    if (a.scheme != "https" || !a.hostname() || (user && !user->empty()) || (password && !password->empty()) ||
        !a.query.empty() || !a.fragment.empty())
      throw ValueError("更新渠道须使用 HTTPS 目录地址");
    address = std::string(uri);
    while (ends_with(address, "/")) address.pop_back();
    // All final slashes were dropped and one is put back, so ".../preview///" is stored as
    // ".../preview/" and passes channel_path.
    address += "/";
  }
  if (distribution && local) throw ValueError("面向用户发行的包须使用 HTTPS 更新渠道");
  auto target = distribution ? program_root() / "distribution" / "channel.json" : path_for("channel.json");
  std::string chosen(layout);
  if (chosen == "auto") chosen = local ? "static" : automatic_layout(address);
  if ((chosen != "static" && chosen != HUB_LAYOUT) || (chosen == HUB_LAYOUT && (local || !is_hub_feed(address))))
    throw ValueError(LAYOUT_REFUSED);

  Json record = Json::object();
  record["uri"] = address;
  record["local"] = local;
  record["key"] = key_text;
  record["layout"] = chosen;
  atomic(target, json_bytes(record));
}

}  // namespace tav::release
