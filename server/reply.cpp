// Reply writing and gzip over zlib.
#include "server/reply.h"

#include <zlib.h>

#include <stdexcept>

#include "server/static_files.h"

namespace tav::server {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string gzip_compress(std::string_view data, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(zs.total_out);
  return out;
}

std::string header_safe(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '"') out += c;
  return out;
}

void send_bytes(Exchange& ex, std::string body, const ReplyOptions& o) {
  bool compress = body.size() > 4000 && !o.attachment && !starts_with(o.kind, "font/") &&
                  !starts_with(o.kind, "image/png") && !starts_with(o.kind, "image/webp") &&
                  ex.headers.value("Accept-Encoding").find("gzip") != std::string::npos;
  if (compress) body = gzip_compress(body, 4);
  std::string cache = o.cache_control;
  if (cache.empty())
    cache = (starts_with(o.kind, "application/json") || o.attachment) ? "no-store" : "no-cache";
  ex.send_response(o.code);
  ex.send_header("Content-Type", header_safe(o.kind));
  ex.send_header("Content-Length", std::to_string(body.size()));
  ex.send_header("Cache-Control", header_safe(cache));
  ex.send_header("Referrer-Policy", starts_with(o.kind, "text/html") ? "same-origin" : "no-referrer");
  ex.send_header("X-Content-Type-Options", "nosniff");
  ex.send_header("Content-Security-Policy", CSP_POLICY);
  if (compress) {
    ex.send_header("Content-Encoding", "gzip");
    ex.send_header("Vary", "Accept-Encoding");
  }
  if (o.attachment)
    ex.send_header("Content-Disposition", "attachment; filename=\"" + header_safe(*o.attachment) + "\"");
  for (const auto& [name, value] : o.extra_headers) ex.send_header(header_safe(name), header_safe(value));
  ex.end_headers();
  try {
    ex.write(body);
  } catch (const NetError& e) {
    if (e.kind != NetError::Kind::Connection) throw;
  }
}

void send_data(Exchange& ex, const Json& body, const ReplyOptions& options) {
  send_bytes(ex, json::dump(body), options);
}

void send_error_reply(Exchange& ex, int code, const std::string& message) {
  ReplyOptions o;
  o.code = code;
  send_data(ex, Json{{"error", message}}, o);
}

}  // namespace tav::server
