// Reply writing: whole bodies, and bodies streamed from their source, with a
// deflate spill when compressed.
#include "server/reply.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/spill.h"
#include "server/static_files.h"

namespace tav::server {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string header_safe(std::string_view value) {
  std::string out;
  for (char c : value)
    if (c != '\r' && c != '\n' && c != '"') out += c;
  return out;
}

namespace {

// Buffers the head; the caller ends it, with the body when it has it whole.
void start_head(Exchange& ex, std::uint64_t size, bool compressed, const ReplyOptions& o) {
  std::string cache = o.cache_control;
  if (cache.empty())
    cache = (starts_with(o.kind, "application/json") || o.attachment) ? "no-store" : "no-cache";
  ex.send_response(o.code);
  ex.send_header("Content-Type", header_safe(o.kind));
  ex.send_header("Content-Length", std::to_string(size));
  ex.send_header("Cache-Control", header_safe(cache));
  ex.send_header("Referrer-Policy", starts_with(o.kind, "text/html") ? "same-origin" : "no-referrer");
  ex.send_header("X-Content-Type-Options", "nosniff");
  ex.send_header("Content-Security-Policy", CSP_POLICY);
  if (compressed) {
    ex.send_header("Content-Encoding", "gzip");
    ex.send_header("Vary", "Accept-Encoding");
  }
  if (o.attachment)
    ex.send_header("Content-Disposition", "attachment; filename=\"" + header_safe(*o.attachment) + "\"");
  for (const auto& [name, value] : o.extra_headers) ex.send_header(header_safe(name), header_safe(value));
}

// Writes body bytes; false once the peer has gone.
bool write_body(Exchange& ex, std::string_view data) {
  try {
    ex.write(data);
    return true;
  } catch (const NetError& e) {
    if (e.kind != NetError::Kind::Connection) throw;
    return false;
  }
}

constexpr std::size_t CHUNK = 64u << 10;

// Raised by a streamed reply's sink once the peer has gone, so the source
// stops reading; not a std::exception, so no handler on the way takes it
// for a failure of its own.
struct PeerGone {};

// Ends the started head and copies the deflate output to the connection
// (the head and a spill held in memory in one write); stops quietly when the
// peer goes.
void send_spill(Exchange& ex, const Spill& spill) {
  if (const std::string* whole = spill.in_memory()) {
    ex.end_headers(*whole);
    return;
  }
  ex.end_headers();
  std::string buf(CHUNK, '\0');
  for (std::uint64_t at = 0; at < spill.size();) {
    const std::size_t got = spill.read(at, buf.data(), buf.size());
    if (!write_body(ex, std::string_view(buf.data(), got))) return;
    at += got;
  }
}

// A gzip Deflate on a thread of its own, fed through a short queue of
// chunks: reading the source and compressing overlap, as in a pipe between
// two processes, and the bytes are those of one Deflate fed in order. A failure
// of the thread (a full disk under the spill, say) is raised by the next
// feed() or by finish(); the destructor stops and joins the thread.
class DeflateThread {
 public:
  explicit DeflateThread(Spill& out) : out_(out), thread_([this] { run(); }) {}
  ~DeflateThread() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  DeflateThread(const DeflateThread&) = delete;
  DeflateThread& operator=(const DeflateThread&) = delete;

  void feed(std::string_view data) {
    std::string chunk;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return queue_.size() < DEPTH || error_; });
      if (error_) std::rethrow_exception(error_);
      if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    chunk.assign(data);
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(chunk));
    }
    cv_.notify_all();
  }

  // Waits for the last byte of the stream to reach the spill.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr std::size_t DEPTH = 16;

  void run() {
    try {
      for (;;) {
        std::string chunk;
        {
          std::unique_lock<std::mutex> lock(mu_);
          cv_.wait(lock, [&] { return !queue_.empty() || done_ || stop_; });
          if (stop_) return;
          if (queue_.empty()) break;
          chunk = std::move(queue_.front());
          queue_.pop_front();
        }
        cv_.notify_all();
        deflater_.feed(chunk, to_spill_);
        std::lock_guard<std::mutex> lock(mu_);
        if (spare_.size() < DEPTH) spare_.push_back(std::move(chunk));
      }
      deflater_.finish(to_spill_);
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        error_ = std::current_exception();
      }
      cv_.notify_all();
    }
  }

  Spill& out_;
  Deflate deflater_{Deflate::Form::Gzip};
  const DeflateSink to_spill_ = [this](std::string_view piece) { out_.append(piece.data(), piece.size()); };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool done_ = false, stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace

void send_bytes(Exchange& ex, std::string body, const ReplyOptions& o) {
  const bool compress = compressed_reply(ex, body.size(), o);
  if (compress) body = gzip_compress(body);
  start_head(ex, body.size(), compress, o);
  ex.end_headers(body);
}

void send_bytes(Exchange& ex, std::string_view body, const std::function<const std::string&()>& gzipped,
                const ReplyOptions& o) {
  const bool compress = compressed_reply(ex, body.size(), o);
  if (compress) body = gzipped();
  start_head(ex, body.size(), compress, o);
  ex.end_headers(body);
}

namespace {

// Hands the source's pieces to `flush` in order, small ones gathered into
// 64 KiB, so neither the socket nor the deflater sees a comma or a
// payload's last member on its own; the source must hand over exactly
// `length` bytes.
void pump(std::uint64_t length, const std::function<void(const BodySink&)>& source,
          const std::function<void(std::string_view)>& flush) {
  std::uint64_t handed = 0;
  std::string buffer;
  buffer.reserve(CHUNK);
  source([&](std::string_view piece) {
    if (piece.size() > length - handed) throw std::logic_error("a streamed body is longer than its length");
    handed += piece.size();
    if (buffer.size() + piece.size() > CHUNK && !buffer.empty()) {
      flush(buffer);
      buffer.clear();
    }
    if (piece.size() >= CHUNK)
      flush(piece);
    else
      buffer.append(piece);
  });
  if (!buffer.empty()) flush(buffer);
  if (handed != length) throw std::logic_error("a streamed body is shorter than its length");
}

// The source's bytes as they are, the head going out with the first piece
// (all of a small body): until then the reply can still be taken back.
void pass_through(Exchange& ex, std::uint64_t length, bool gzipped,
                  const std::function<void(const BodySink&)>& source, const ReplyOptions& o) {
  start_head(ex, length, gzipped, o);
  bool head_sent = false;
  try {
    pump(length, source, [&](std::string_view data) {
      bool open = head_sent ? write_body(ex, data) : ex.end_headers(data);
      head_sent = true;
      if (!open) throw PeerGone{};
    });
  } catch (const PeerGone&) {
  }
  if (!head_sent) ex.end_headers();
}

}  // namespace

bool compressed_reply(const Exchange& ex, std::uint64_t size, const ReplyOptions& o) {
  return size > 4000 && !o.attachment && !starts_with(o.kind, "font/") && !starts_with(o.kind, "image/png") &&
         !starts_with(o.kind, "image/webp") && ex.headers.value("Accept-Encoding").find("gzip") != std::string::npos;
}

void send_stream(Exchange& ex, std::uint64_t length, const std::function<void(const BodySink&)>& source,
                 const ReplyOptions& o) {
  if (!compressed_reply(ex, length, o)) {
    pass_through(ex, length, false, source, o);
    return;
  }
  Spill spill(SPILL_MEMORY);
  {
    DeflateThread deflater(spill);
    pump(length, source, [&](std::string_view data) { deflater.feed(data); });
    deflater.finish();
  }
  start_head(ex, spill.size(), true, o);
  send_spill(ex, spill);
}

void send_gzipped_stream(Exchange& ex, std::uint64_t length, const std::function<void(const BodySink&)>& source,
                         const ReplyOptions& o) {
  pass_through(ex, length, true, source, o);
}

void send_held(Exchange& ex, const std::function<void()>& write_reply) {
  ex.start_holding();
  try {
    write_reply();
  } catch (...) {
    ex.drop_holding();
    throw;
  }
  ex.finish_holding();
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
