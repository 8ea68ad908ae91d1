// Reaching a release channel: the one bounded download of every channel
// file (a local mirror or a web directory, never following redirects), the
// hub's feed pointer, and the signed manifest proved before it is read.
#include <fstream>
#include <memory>
#include <system_error>

#include "base/errors.h"
#include "base/fs.h"
#include "net/url.h"
#include "release/brannex.h"
#include "release/outbound.h"
#include "release/release.h"

namespace tav::release {
namespace {

constexpr std::size_t CHUNK = 65536;
constexpr const char* TOO_BIG = "发行文件超出大小上限";

bool valid_name(std::string_view name) {
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.empty() || name.size() > 111 || !alnum(name[0])) return false;
  for (char c : name)
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

// The destination, opened only once the source delivered its first bytes
// (or ended empty), and the running count against the limit.
struct Sink {
  Sink(const std::filesystem::path& d, std::int64_t l) : dest(d), limit(l) {}
  const std::filesystem::path& dest;
  std::int64_t limit;
  std::int64_t count = 0;
  std::ofstream out;
  bool too_big = false, write_failed = false;

  bool open() {
    if (!out.is_open()) out.open(dest, std::ios::binary | std::ios::trunc);
    return out.good();
  }
  bool put(const char* data, std::size_t n) {
    count += static_cast<std::int64_t>(n);
    if (count > limit) {
      too_big = true;
      return false;
    }
    if (!open() || !out.write(data, static_cast<std::streamsize>(n))) {
      write_failed = true;
      return false;
    }
    return true;
  }
};

// False on any network failure, HTTP status outside 2xx or redirect.
bool fetch(const std::string& url, Sink& sink) {
  outbound::Request request;
  request.url = url;
  request.total_timeout = outbound::total_timeout_for(sink.limit, request.stall_timeout);
  bool bad_status = false;
  auto result = outbound::perform(request, [&](const outbound::Reply& reply, std::string_view piece) {
    if (reply.status < 200 || reply.status > 299) {
      bad_status = true;
      return false;
    }
    // libcurl hands out at most CURL_MAX_WRITE_SIZE (16 KiB) at a time, well
    // under one chunk, so each piece is checked against the limit by itself.
    return sink.put(piece.data(), piece.size());
  });
  if (sink.too_big) throw ValueError(TOO_BIG);
  long status = result.reply.status;
  if (result.outcome != outbound::Outcome::done || bad_status || status < 200 || status > 299) return false;
  return sink.open() && sink.out.flush().good();
}

// A mirror file is opened without blocking and must be a regular file
// before a byte is read: a FIFO or device planted in the mirror would
// otherwise hang the check (and, in the server, the channel lock with it).
bool copy_local(const std::filesystem::path& source, Sink& sink) {
  try {
    fs::RegularFile in(source);
    if (!sink.open()) return false;
    std::string buf(CHUNK, '\0');
    while (std::size_t got = in.read(buf.data(), buf.size())) {
      if (!sink.put(buf.data(), got)) {
        if (sink.too_big) throw ValueError(TOO_BIG);
        return false;
      }
    }
  } catch (const std::system_error&) {
    return false;
  }
  return sink.out.flush().good();
}

std::string text_of(const Json& cfg, const char* key) {
  auto it = cfg.find(key);
  return it != cfg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void download(const Json& cfg, std::string_view name, const std::filesystem::path& dest, std::int64_t limit) {
  if (!valid_name(name)) throw ValueError("发行文件名无效");
  Sink sink(dest, limit);
  bool ok;
  std::string uri = text_of(cfg, "uri");
  if (cfg.is_object() && cfg.value("local", Json()) == Json(true)) {
    ok = copy_local(std::filesystem::path(uri) / std::string(name), sink);
  } else {
    std::string url = uri + std::string(name);
    if (text_of(cfg, "layout") == HUB_LAYOUT && name.ends_with(".zip")) url += "?via=update";
    ok = fetch(url, sink);
  }
  if (!ok) throw ValueError("更新渠道暂时无法读取 " + std::string(name));
}


std::pair<Json, std::optional<std::string>> resolve_feed(const Json& cfg, const std::filesystem::path& temp) {
  if (!cfg.is_object() || !cfg.contains("local") || !cfg["local"].is_boolean() || !cfg.contains("uri") ||
      !cfg["uri"].is_string())
    throw ValueError("更新渠道配置无效");
  bool local = cfg["local"].get<bool>();
  const std::string& uri = cfg["uri"].get_ref<const std::string&>();
  Json layout = cfg.contains("layout") ? cfg["layout"] : Json(nullptr);
  if (layout.is_null()) {
    layout = "static";
    if (!local) {
      try {
        if (maker_host(net::split_url(uri).hostname())) layout = automatic_layout(uri);
      } catch (const ValueError&) {
      }
    }
  }
  if (layout == "static") return {cfg, std::nullopt};
  if (layout != HUB_LAYOUT || local || !is_hub_feed(uri)) throw ValueError("发行渠道格式或地址无效");

  std::string feed = uri;
  while (!feed.empty() && feed.back() == '/') feed.pop_back();
  std::string channel = feed.substr(feed.rfind('/') + 1);
  std::string root = feed.substr(0, feed.rfind("/releases/"));
  feed += "/";

  auto pointer = temp / "latest.json";
  download(cfg, "latest.json", pointer, 4096);
  Json latest = json::parse(fs::read_file(pointer));
  if (!latest.is_object() || !latest.contains("version") || !latest["version"].is_string())
    throw ValueError("更新渠道返回的版本无效");
  std::string version = latest["version"].get<std::string>();
  version_key(version);
  Json offered = latest.contains("channel") ? latest["channel"] : Json();
  bool prerelease = version.find('-') != std::string::npos;
  if (offered != Json(channel) || prerelease != (channel == "preview"))
    throw ValueError("发行渠道与返回版本不一致");

  Json effective = cfg;
  effective["uri"] = root + "/v/" + version + "/";
  effective["layout"] = HUB_LAYOUT;
  effective["channel"] = channel;
  effective["feed"] = feed;
  return {effective, version};
}

Manifest fetch_manifest(const Json& cfg, const std::filesystem::path& temp) {
  Manifest out{Json(), temp / "release.json", temp / "release.sig", temp / "key.pem"};
  atomic(out.key, text_of(cfg, "key"));
  download(cfg, "release.json", out.manifest, RELEASE_JSON_LIMIT);
  download(cfg, "release.sig", out.signature, 16384);
  brannex::verify_signature(out.manifest, out.signature, out.key);

  Json m = json::parse(fs::read_file(out.manifest));
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string())
    throw ValueError("签名清单中的发行版本无效");
  std::string version = m["version"].get<std::string>();
  version_key(version);
  if (cfg.is_object() && cfg.value("layout", Json()) == Json(std::string(HUB_LAYOUT))) {
    Json mine = m.contains("channel") ? m["channel"] : Json();
    Json theirs = cfg.contains("channel") ? cfg["channel"] : Json();
    if (mine != theirs) throw ValueError("签名清单中的渠道与所选官网渠道不一致");
  }
  auto field = [&](const char* key) { return m.contains(key) ? m[key] : Json(); };
  Json digest = field("sha256");
  bool hex = digest.is_string() && digest.get_ref<const std::string&>().size() == 64;
  if (hex)
    for (char c : digest.get_ref<const std::string&>()) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (field("product") != Json(std::string(PRODUCT)) ||
      field("package") != Json(std::string(PRODUCT) + "-" + version + ".zip") || !hex)
    throw ValueError("签名清单中的产品、版本或文件名无效");
  out.value = std::move(m);
  return out;
}

}  // namespace tav::release
