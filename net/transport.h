// tav::transport — the one door of every model call. One JSON request per
// call, no retries, no redirects, bounded waits and capped replies; every
// failure of the exchange comes back as providers::ProviderError with the
// user's message and `uncertain` (whether the request may have reached the
// service). The endpoint "compatible" (user-given OpenAI-compatible and
// Ollama addresses) is checked and resolved again by tav::pelloran and
// connected only at the accepted addresses; every other endpoint name is a
// fixed service address. Called by the provider clients, the global model
// clients and the model connections, from any thread; no shared state.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "models/provider_error.h"
#include "net/net.h"

namespace tav::transport {

// The lines of a streamed reply ("text/event-stream"), produced while the
// reader consumes them: each body line decoded as strict UTF-8 (invalid
// bytes raise ValueError) with its trailing CR and LF characters removed.
// A line or a whole stream beyond 8,000,000 bytes raises
// ProviderError "回答超出 8 MB 上限" (uncertain).
class Lines {
 public:
  virtual ~Lines() = default;
  // The next line, or nullopt at the end of the reply.
  virtual std::optional<std::string> next() = 0;
};

using StreamReader = std::function<Json(Lines&)>;

// One model request. The body (not for method "GET") is `payload` written
// with ", " and ": " separators and non-ASCII characters as themselves, as
// UTF-8. Headers, in order: "Accept: application/json", the caller's (a
// caller header replaces an earlier one of the same name, case-insensitive,
// in its place), and "Content-Type: application/json" when there is a body.
// Time-out of each wait 15 s for "GET", 120 s otherwise; the whole exchange
// ends at the latest 30 s ("GET"), 240 s (a plain reply) or 600 s (an event
// stream) after the call began, or at the server's stop (both a network
// failure, uncertain). Returns the reply's JSON object,
// or the stream reader's result when `stream` is given and the reply's
// Content-Type contains "text/event-stream".
//
// Raises ProviderError:
//   "回答超出 8 MB 上限"  uncertain (reply body over 8,000,000 bytes)
//   "模型返回了无法解析的响应"  uncertain (not JSON, bad UTF-8 in a stream,
//       any other ValueError inside the exchange, e.g. a header with CR/LF)
//   "接口返回格式无效"  uncertain (JSON but not an object)
//   response_error(...) for status 200 with error members (`error`,
//       `error_code`; `code` for qwen, qwen_mm, baidu_search), no status
//   response_error(...) for any status outside 200..299 (redirects
//       included, never followed), with Retry-After and `status` set
//   "模型连接中断或超时，请核对接入地址与服务状态"  network failure; certain only
//       for a refused connection or failed name lookup on a fixed service
//       address
//   the pelloran refusal's own text, certain (compatible endpoint)
// A URL without a scheme raises ValueError before anything is sent; errors
// of the stream reader other than ValueError pass unchanged.
Json request_json(const std::string& url, const Json& payload, const net::Headers& headers = {},
                  const StreamReader& stream = nullptr, const std::string& secret = "",
                  const std::string& endpoint = "compatible", const std::string& method = "POST");

}  // namespace tav::transport
