// Reply writing of the request handler: one complete reply with the fixed
// content, caching and security headers, gzip for large bodies when the
// client accepts it, and the body in one write or, for a body read from its
// source while it is sent, in pieces. Runs on the connection's thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "server/deflate.h"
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

// The same for a body held elsewhere whose gzip form `gzipped` hands over
// (asked only when the reply is compressed; a remembered static file keeps
// it).
void send_bytes(Exchange& ex, std::string_view body, const std::function<const std::string&()>& gzipped,
                const ReplyOptions& options = {});

// A body handed over in pieces, in order; a piece need not outlive the call.
using BodySink = std::function<void(std::string_view piece)>;

// The reply send_bytes would write for the `length` bytes that `source`
// hands to its sink, with the same head, compression rule and bytes on the
// wire, without holding the body. Uncompressed, the pieces pass through a 64 KiB
// buffer and the head goes out with its first fill. Compressed, the pieces pass through
// one streaming deflate (gzip, level 4), run on a thread of its own while
// the source goes on, into a spill — memory up to
// SPILL_MEMORY, then an unnamed file in the data directory — whose exact
// length the head then carries. Raises std::logic_error when the source
// hands over another number of bytes than `length` (when compressing,
// before anything is written). A connection error while the body is written
// ends the source (its sink raises a type of its own, caught here) and is
// otherwise ignored; a time-out propagates.
void send_stream(Exchange& ex, std::uint64_t length, const std::function<void(const BodySink&)>& source,
                 const ReplyOptions& options = {});

// Whether send_bytes compresses a body of `size` bytes for this request.
bool compressed_reply(const Exchange& ex, std::uint64_t size, const ReplyOptions& options = {});

// The compressed reply for a body whose source hands over its gzip form, of
// exactly `length` bytes, itself: the head send_bytes writes for a
// compressed body, going out with the first 64 KiB piece (until then the
// reply can be taken back), then the pieces as they are. Errors as for
// send_stream uncompressed.
void send_gzipped_stream(Exchange& ex, std::uint64_t length, const std::function<void(const BodySink&)>& source,
                         const ReplyOptions& options = {});

// Compressed bytes a streamed reply keeps in memory before it spills to a file.
inline constexpr std::size_t SPILL_MEMORY = 8u << 20;

// Runs `write_reply`, which writes one reply on `ex`, with the rest held
// apart once the connection falls behind (Exchange::start_holding); what
// was held goes out after write_reply has returned, so that what the reply
// is read from (a read transaction) is closed first, and outside the
// request slots where the server can. A failure of write_reply forgets what
// was held and propagates.
void send_held(Exchange& ex, const std::function<void()>& write_reply);

// The same for a JSON value, written compactly with non-ASCII kept.
void send_data(Exchange& ex, const Json& body, const ReplyOptions& options = {});

// {"error": message} with `code`.
void send_error_reply(Exchange& ex, int code, const std::string& message);

// `value` without CR, LF and double quotes (header values built from data).
std::string header_safe(std::string_view value);

}  // namespace tav::server
