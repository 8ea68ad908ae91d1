// tav::pelloran — checks of user-given model endpoint addresses (OpenAI-
// compatible and Ollama servers). Remote services are reached over HTTPS at
// global addresses; plain HTTP and loopback or private addresses only for
// origins registered in ZELKOR_MODEL_ORIGINS or the built-in local origins
// of a model server on port 11434. Called by the catalogue and model
// discovery (without resolution) and by the model transport (with it), from
// any thread; reads the environment variable on every call, keeps no state.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors.h"
#include "net/url.h"

namespace tav::pelloran {

// A refused model address; a value error, so the server answers 400 with it.
struct ModelAddressError : ValueError {
  using ValueError::ValueError;
};

// Checks a model endpoint address. With `resolve` false nothing is resolved
// and the result is the address text with every trailing "/" removed (what a
// connection stores as its `base`). With `resolve` true the host is also
// resolved and every address checked (see resolve_checked); the result is
// the same text. Raises ModelAddressError with one of:
//   "请填写模型接入地址"  (blank, or longer than 2048 code points)
//   "模型接入地址格式无效"  (backslash, inner white space, control character)
//   "模型地址须含协议与主机，可保留接口路径"
//   "远程模型请使用 HTTPS，自建 HTTP 服务需先登记 ZELKOR_MODEL_ORIGINS"
//   "此内网模型地址需在 ZELKOR_MODEL_ORIGINS 中登记完整来源"
//   "模型地址指向不支持的网络范围"
//   "模型地址没有可连接的 IP"  (resolution only)
//   "模型地址解析结果不符合该来源的网络范围"  (resolution only)
// Not converted: ValueError of the splitter or port reader (brackets, port),
// ValueError of the IDNA encoder (also from a ZELKOR_MODEL_ORIGINS entry),
// and tav::net::NetworkError of the resolver.
std::string validate(std::string_view raw, bool resolve = false);

struct Resolved {
  net::SplitAddress parts;             // the split address
  std::string host;                    // the normalised host (as in origin())
  std::vector<std::string> addresses;  // accepted IP texts, resolver order, no repeats
};

// validate() with resolution: the same checks, then the host is resolved
// (bounded by `deadline`, monotonic seconds, when given) and every address
// must pass check_address; all private/loopback (permitted origin) or all
// public (HTTPS only).
Resolved resolve_checked(std::string_view raw, std::optional<double> deadline = std::nullopt);

struct Origin {
  std::string scheme;
  std::string host;  // IDNA-encoded, lower case, trailing dots removed
  int port;          // explicit port unless 0, else 443 for https, 80 otherwise
  bool operator==(const Origin&) const = default;
};

// The origin of a split address. Raises ValueError of the port reader or of
// the IDNA encoder.
Origin origin(const net::SplitAddress& parts);

// True for a built-in local origin (port 11434 on localhost, 127.0.0.1, ::1
// or host.docker.internal) or one registered in ZELKOR_MODEL_ORIGINS (comma
// separated origins; malformed entries are skipped, but an entry whose
// brackets, port or IDNA encoding fail raises that ValueError).
bool permitted_origin(const Origin& target);

// Classifies one IP address text: true for loopback or private (10/8,
// 172.16/12, 192.168/16, fc00::/7), false for a global address. Refuses
// link-local, multicast, unspecified, reserved (not loopback) and other
// non-global addresses, and private ones when `trusted` is false. An
// IPv4-mapped, NAT64 or 6to4 address is judged by the IPv4 address it
// carries. Text that is no IP address raises ValueError.
bool check_address(std::string_view address, bool trusted);

}  // namespace tav::pelloran
