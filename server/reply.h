// Reply writing of the request handler: one complete reply with the fixed
// content, caching and security headers, gzip for large bodies when the
// client accepts it, and the body in one write. Runs on the connection's
// thread.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "server/http.h"

namespace tav::server {

inline constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
inline constexpr const char* HTML_TYPE = "text/html; charset=utf-8";

struct ReplyOptions {
  std::string kind = JSON_TYPE;
  int code = 200;
  std::optional<std::string> attachment;  // download file name
  std::string cache_control;              // empty: the default policy
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

// Writes `body` (bytes, sent unchanged) as one reply:
// status line, Server, Date, Content-Type, Content-Length, Cache-Control
// ("no-store" for JSON or attachments, else "no-cache", unless given),
// Referrer-Policy ("same-origin" for HTML, else "no-referrer"),
// X-Content-Type-Options, Content-Security-Policy, then Content-Encoding and
// Vary when compressed, Content-Disposition with an attachment, and the
// extra headers in order. Bodies over 4000 bytes are gzip-compressed (level
// 4) when Accept-Encoding contains "gzip", unless an attachment or a font,
// PNG or WebP. Header values built from data lose quotes, CR and LF. A
// connection error while the body is written is ignored; a failure while the
// head is written propagates.
void send_bytes(Exchange& ex, std::string body, const ReplyOptions& options = {});

// The same for a JSON value, written compactly with non-ASCII kept.
void send_data(Exchange& ex, const Json& body, const ReplyOptions& options = {});

// {"error": message} with `code`.
void send_error_reply(Exchange& ex, int code, const std::string& message);

// gzip (RFC 1952) of `data` at `level`.
std::string gzip_compress(std::string_view data, int level = 4);

// `value` without CR, LF and double quotes (header values built from data).
std::string header_safe(std::string_view value);

}  // namespace tav::server
