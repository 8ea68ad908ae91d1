// The model request transport: prepares the one JSON request, opens it on
// the compatible road (checked, resolved, pinned) or the native road (fixed
// service address), reads the reply within its caps and maps every failure
// of the exchange to the provider error the callers expect.
#include "net/transport.h"

#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "net/hooks.h"
#include "net/pelloran.h"

namespace tav::transport {
namespace {

using providers::ProviderError;

constexpr std::size_t BODY_CAP = 8'000'000;
// The longest single wait, for the connection (its name resolution
// included) and for each read of the reply: a model list answers at once,
// while a model may think for two minutes before its first byte.
constexpr double GET_TIMEOUT = 15;
constexpr double POST_TIMEOUT = 120;
// Ceilings of a whole exchange, counted from its start and bounding the
// resolution, connection, request and reply together. A GET (model
// discovery) gets two of its waits; a plain reply gets the one long wait
// for the service to start answering plus as long again to deliver at most
// 8 MB; an event stream, which is delivered while it is written, gets ten
// minutes for the longest answers. A peer that trickles cannot hold a
// worker or a request thread longer.
constexpr double GET_CEILING = 30;
constexpr double REPLY_CEILING = 240;
constexpr double STREAM_CEILING = 600;
constexpr std::size_t ERROR_BODY_CAP = 65'536;
const char* const TOO_LARGE = "回答超出 8 MB 上限";
const char* const UNPARSABLE = "模型返回了无法解析的响应";
const char* const NOT_OBJECT = "接口返回格式无效";
const char* const NETWORK = "模型连接中断或超时，请核对接入地址与服务状态";

struct Prepared {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  net::Headers headers;
};

// A reply outside 200..299, its body already read (at most 64 KiB).
struct HttpStatusError {
  int status;
  std::string reason;
  net::Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [n, v] : headers)
      if (text::ascii_lower(n) == text::ascii_lower(name)) out = out ? *out + ", " + v : v;
    return out;
  }
};

// The body of a 2xx reply, from the network or from a test exchange.
class Body {
 public:
  virtual ~Body() = default;
  virtual std::optional<std::string> header(std::string_view name) = 0;
  virtual std::string read(std::size_t n) = 0;
  virtual std::string readline(std::size_t limit) = 0;
};

class NetBody : public Body {
 public:
  NetBody(std::unique_ptr<net::Connection> conn, net::Response& r) : conn_(std::move(conn)), r_(r) {}
  net::Connection& connection() { return *conn_; }
  ~NetBody() override { conn_->close(); }
  std::optional<std::string> header(std::string_view name) override { return r_.header(name); }
  std::string read(std::size_t n) override { return r_.read(n); }
  std::string readline(std::size_t limit) override { return r_.readline(limit); }

 private:
  std::unique_ptr<net::Connection> conn_;
  net::Response& r_;
};

class MemoryBody : public Body {
 public:
  explicit MemoryBody(net::detail::TestHooks::Reply reply) : reply_(std::move(reply)) {}
  std::optional<std::string> header(std::string_view name) override {
    HttpStatusError h{0, "", reply_.headers, ""};
    return h.header(name);
  }
  std::string read(std::size_t n) override {
    std::string out = reply_.body.substr(pos_, n);
    pos_ += out.size();
    return out;
  }
  std::string readline(std::size_t limit) override {
    std::size_t nl = reply_.body.find('\n', pos_);
    std::size_t len = nl == std::string::npos ? reply_.body.size() - pos_ : nl + 1 - pos_;
    return read(std::min(len, limit));
  }

 private:
  net::detail::TestHooks::Reply reply_;
  std::size_t pos_ = 0;
};

bool iequals(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

void set_header(net::Headers& h, const std::string& name, const std::string& value) {
  for (auto& [n, v] : h)
    if (iequals(n, name)) {
      n = name;
      v = value;
      return;
    }
  h.emplace_back(name, value);
}

std::string encode_path(std::string_view path) {
  static const std::string_view safe = "/%:@!$&'()*+,;=-._~";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        safe.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void check_headers(const net::Headers& headers) {
  for (const auto& [n, v] : headers)
    if (n.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        v.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      throw ValueError("Invalid header: " + text::sanitize(n));
}

double scale() {
  const auto* hooks = net::detail::test_hooks();
  return hooks ? hooks->transport_timeout_scale : 1.0;
}

// Opens the exchange, which must end by `end` (monotonic seconds); a reply
// outside 200..299 raises HttpStatusError.
std::unique_ptr<Body> open_response(const Prepared& req, const std::string& endpoint, bool& native, double end) {
  native = endpoint != "compatible";
  const auto* hooks = net::detail::test_hooks();
  double timeout = (req.method == "GET" ? GET_TIMEOUT : POST_TIMEOUT) * scale();
  check_headers(req.headers);

  if (hooks && hooks->transport) {
    auto reply = hooks->transport({req.url, req.method, endpoint, req.headers, req.body});
    if (reply.status < 200 || reply.status > 299)
      throw HttpStatusError{reply.status, "", reply.headers, reply.body.substr(0, ERROR_BODY_CAP)};
    return std::make_unique<MemoryBody>(std::move(reply));
  }

  std::unique_ptr<net::Connection> conn;
  std::string target;
  if (native) {
    net::SplitAddress parts = net::split_url(req.url);
    if (parts.scheme != "http" && parts.scheme != "https")
      throw net::NetworkError(net::NetworkError::Other, "unknown url type: " + parts.scheme);
    auto host = parts.hostname();
    if (!host) throw net::NetworkError(net::NetworkError::Other, "no host given");
    auto port = parts.port();
    conn = net::direct_connection(parts.scheme, *host, port && *port ? *port : (parts.scheme == "https" ? 443 : 80),
                                  timeout);
    target = parts.path.empty() ? "/" : parts.path;
    if (!parts.query.empty()) target += "?" + parts.query;
  } else {
    // Resolution shares the request's deadline, so a hanging resolver
    // cannot hold the call beyond it.
    double deadline = clock::monotonic() + timeout;
    auto checked = pelloran::resolve_checked(req.url, deadline);
    try {
      conn = net::pinned_connection(checked.parts, checked.host, checked.addresses, deadline, timeout);
    } catch (const pelloran::ModelAddressError&) {
      throw;
    } catch (const ValueError& e) {
      // Nothing could be tried before the deadline: a time-out, not a reply.
      throw net::NetworkError(net::NetworkError::Timeout, e.what());
    }
    target = encode_path(checked.parts.path.empty() ? "/" : checked.parts.path);
  }
  conn->set_deadline(end);
  conn->request(req.method, target, req.headers, req.body);
  net::Response& r = conn->getresponse();
  if (r.status < 200 || r.status > 299) {
    std::string body = r.read(ERROR_BODY_CAP);
    conn->close();
    throw HttpStatusError{r.status, r.reason, r.headers, std::move(body)};
  }
  return std::make_unique<NetBody>(std::move(conn), r);
}

class BodyLines : public Lines {
 public:
  explicit BodyLines(Body& body) : body_(body) {}
  std::optional<std::string> next() override {
    std::string line = body_.readline(BODY_CAP + 1);
    if (line.empty()) return std::nullopt;
    total_ += line.size();
    if (line.size() > BODY_CAP || total_ > BODY_CAP) throw ProviderError(TOO_LARGE, true);
    if (!text::valid_utf8(line)) throw ValueError("'utf-8' codec can't decode the streamed line");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

 private:
  Body& body_;
  std::size_t total_ = 0;
};

Json parse_object_or_empty(const std::string& bytes) {
  try {
    Json v = json::parse(bytes, true);
    if (v.is_object()) return v;
  } catch (const ValueError&) {
  }
  return Json::object();
}

}  // namespace

Json request_json(const std::string& url, const Json& payload, const net::Headers& headers,
                  const StreamReader& stream, const std::string& secret, const std::string& endpoint,
                  const std::string& method) {
  Prepared req;
  req.url = url;
  req.method = method;
  if (method != "GET") req.body = json::dumps_utf8(payload);
  req.headers.emplace_back("Accept", "application/json");
  for (const auto& [n, v] : headers) set_header(req.headers, n, v);
  if (req.body) set_header(req.headers, "Content-Type", "application/json");
  // Only "scheme:rest" is required here; the address itself is checked
  // inside the exchange.
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || url.find('/') < colon)
    throw ValueError("unknown url type: '" + url + "'");

  // An empty secret masks nothing (a reply may well contain U+0000, so no
  // stand-in character is used).
  const std::string& mask = secret;
  bool native = endpoint != "compatible";
  const double start = clock::monotonic();
  try {
    std::unique_ptr<Body> body =
        open_response(req, endpoint, native, start + (method == "GET" ? GET_CEILING : REPLY_CEILING) * scale());
    if (stream && body->header("Content-Type").value_or("").find("text/event-stream") != std::string::npos) {
      if (auto* net_body = dynamic_cast<NetBody*>(body.get()))
        net_body->connection().set_deadline(start + STREAM_CEILING * scale());
      BodyLines lines(*body);
      return stream(lines);
    }
    std::string bytes = body->read(BODY_CAP + 1);
    if (bytes.size() > BODY_CAP) throw ProviderError(TOO_LARGE, true);
    Json obj = json::parse(bytes, true);
    if (!obj.is_object()) throw ProviderError(NOT_OBJECT, true);
    bool error = json::truthy(json::get(obj, "error")) || json::truthy(json::get(obj, "error_code"));
    if (!error && (endpoint == "qwen" || endpoint == "qwen_mm" || endpoint == "baidu_search") &&
        obj.contains("code") && !providers::success_code(obj["code"]))
      error = true;
    if (error) throw providers::response_error(obj, 200, endpoint, mask);
    return obj;
  } catch (const HttpStatusError& e) {
    auto err = providers::response_error(parse_object_or_empty(e.body), e.status, endpoint, mask,
                                         e.header("Retry-After"));
    err.status = e.status;
    throw err;
  } catch (const net::NetworkError& e) {
    bool certain = native && (e.kind == net::NetworkError::Refused || e.kind == net::NetworkError::Resolve);
    throw ProviderError(NETWORK, !certain);
  } catch (const pelloran::ModelAddressError& e) {
    throw ProviderError(e.what(), false);
  } catch (const ProviderError&) {
    throw;
  } catch (const ValueError&) {
    throw ProviderError(UNPARSABLE, true);
  }
}

}  // namespace tav::transport
