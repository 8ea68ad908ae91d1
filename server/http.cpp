// The connection server and the HTTP/1.0 request facility over POSIX sockets,
// epoll and OpenSSL. The accepting thread owns every connection until its
// request has arrived (non-blocking sockets, TLS handshakes included); a slot
// is then taken on that thread and the connection handed, its socket still
// non-blocking, to a reused connection thread, which gives the slot back on
// every path.
// Connection threads are detached (they never keep the process alive).
#include "server/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <unordered_map>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/num.h"
#include "base/text.h"
#include "base/version.h"

namespace tav::server {
namespace {

constexpr std::size_t MAX_LINE = 65536;
constexpr int MAX_HEADERS = 100;

NetError errno_error(int err, const char* what) {
  if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT)
    return NetError(NetError::Kind::Timeout, "timed out");
  return NetError(NetError::Kind::Connection, std::string(what) + ": " + std::strerror(err));
}

using Clock = std::chrono::steady_clock;

// Returns once `fd` is ready for `events` (or has failed: the next operation
// tells); false when `ms` pass first.
bool wait_ready(int fd, short events, std::int64_t ms, const char* what) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd p{fd, events, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    int r = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) throw errno_error(errno, what);
  }
}

void wait_or_time_out(int fd, short events, std::int64_t ms, const char* what) {
  if (!wait_ready(fd, events, ms, what)) throw NetError(NetError::Kind::Timeout, "timed out");
}

// Whether a peer that is sent a reply still takes it: a byte written, or
// one of the bytes queued on the socket acknowledged, within
// SOCKET_TIMEOUT_S. Asks the socket only after a wait without room.
class SendProgress {
 public:
  void moved() {
    since_ = Clock::now();
    queued_ = -1;
  }
  // After a slice without room to write.
  bool stalled(int fd) {
    int queued = -1;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) queued = -1;
    const auto now = Clock::now();
    if (queued_ >= 0 && queued >= 0 && queued < queued_) since_ = now;
    queued_ = queued;
    return now - since_ >= std::chrono::seconds(SOCKET_TIMEOUT_S);
  }
  // The wait of a blocked write, in slices (see SEND_SLICE_MS): returns to
  // try again, raises a time-out once the peer has stalled.
  void wait(int fd, const char* what) {
    if (!wait_ready(fd, POLLOUT, SEND_SLICE_MS, what) && stalled(fd))
      throw NetError(NetError::Kind::Timeout, "timed out");
  }

 private:
  Clock::time_point since_ = Clock::now();
  int queued_ = -1;
};

// The wait of a write that found no room (`events` POLLOUT) or, for TLS,
// must first read the peer's record (POLLIN). Without `until`, room is
// waited for as long as the peer takes bytes and a record for at most
// SOCKET_TIMEOUT_S; with it, never past `until`: false once it has passed.
bool wait_to_send(int fd, short events, SendProgress& progress, std::optional<Clock::time_point> until,
                  const char* what) {
  if (!until) {
    if (events == POLLOUT)
      progress.wait(fd, what);
    else
      wait_or_time_out(fd, events, std::int64_t{SOCKET_TIMEOUT_S} * 1000, what);
    return true;
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
  return left.count() > 0 && wait_ready(fd, events, left.count(), what);
}

// A plain connection on a socket left non-blocking by the accepting thread:
// a read that cannot go on at once waits for the socket at most for its
// time-out, a write for as long as the peer keeps taking bytes.
class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  void set_read_timeout(std::chrono::milliseconds wait) override { read_wait_ = std::max<std::int64_t>(wait.count(), 1); }
  std::size_t read_some(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_or_time_out(fd_, POLLIN, read_wait_, "recv");
        continue;
      }
      throw errno_error(errno, "recv");
    }
  }
  void write_all(std::string_view data) override {
    std::size_t sent = 0;
    write_pair(data, {}, sent);
  }
  // A reply's head and body in one segment where they fit, instead of a
  // small head segment followed by the body.
  void write_pair(std::string_view first, std::string_view second, std::size_t& sent) override {
    send_pair(first, second, sent, std::nullopt);
  }
  std::size_t write_within(std::string_view first, std::string_view second, std::chrono::milliseconds wait,
                           std::size_t& again) override {
    std::size_t sent = 0;
    again = 0;
    send_pair(first, second, sent, Clock::now() + wait);
    return sent;
  }

 private:
  // Without `until`, waits as long as the peer takes bytes; with it, stops
  // there.
  void send_pair(std::string_view first, std::string_view second, std::size_t& sent,
                 std::optional<Clock::time_point> until) {
    sent = 0;
    SendProgress progress;
    const std::size_t total = first.size() + second.size();
    while (sent < total) {
      iovec iov[2];
      int n = 0;
      if (sent < first.size()) iov[n++] = {const_cast<char*>(first.data() + sent), first.size() - sent};
      std::size_t in_second = sent > first.size() ? sent - first.size() : 0;
      if (in_second < second.size())
        iov[n++] = {const_cast<char*>(second.data() + in_second), second.size() - in_second};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<std::size_t>(n);
      ssize_t r = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw errno_error(errno, "send");
        if (!wait_to_send(fd_, POLLOUT, progress, until, "send")) return;
        continue;
      }
      sent += static_cast<std::size_t>(r);
      progress.moved();
    }
  }

  int fd_;
  std::int64_t read_wait_ = std::int64_t{SOCKET_TIMEOUT_S} * 1000;
};

std::string ssl_reason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (!code) return "TLS failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

NetError ssl_error(SSL* ssl, int ret, const char* what) {
  int err = SSL_get_error(ssl, ret);
  if (err == SSL_ERROR_SYSCALL) {
    int e = errno;
    ERR_clear_error();
    if (e == 0) return NetError(NetError::Kind::Connection, std::string(what) + ": EOF");
    return errno_error(e, what);
  }
  return NetError(NetError::Kind::Tls, std::string(what) + ": " + ssl_reason());
}

// The bytes of one SSL_write: a write that must be repeated (a record under
// way) repeats at most this many.
constexpr std::size_t TLS_PIECE = 16384;

// A TLS session over the connection's non-blocking socket, waiting like
// PlainStream.
class TlsStream : public Stream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl), fd_(SSL_get_fd(ssl)) {}
  void set_read_timeout(std::chrono::milliseconds wait) override { read_wait_ = std::max<std::int64_t>(wait.count(), 1); }
  std::size_t read_some(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    for (;;) {
      int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      if (r > 0) return static_cast<std::size_t>(r);
      int err = SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        wait_or_time_out(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, read_wait_, "read");
      else
        throw ssl_error(ssl_, r, "read");
    }
  }
  void write_all(std::string_view data) override {
    std::size_t again = 0;
    send(data, std::nullopt, again);
  }
  void write_pair(std::string_view first, std::string_view second, std::size_t& sent) override {
    std::size_t again = 0;
    send_pair(first, second, std::nullopt, sent, again);
  }
  std::size_t write_within(std::string_view first, std::string_view second, std::chrono::milliseconds wait,
                           std::size_t& again) override {
    std::size_t sent = 0;
    send_pair(first, second, Clock::now() + wait, sent, again);
    return sent;
  }

 private:
  // A small pair goes out as one record, a larger one as its two parts.
  void send_pair(std::string_view first, std::string_view second, std::optional<Clock::time_point> until,
                 std::size_t& sent, std::size_t& again) {
    sent = 0;
    if (first.size() + second.size() <= TLS_PIECE) {
      std::string both;
      both.reserve(first.size() + second.size());
      both.append(first).append(second);
      sent = send(both, until, again);
      return;
    }
    sent = send(first, until, again);
    if (sent == first.size()) sent += send(second, until, again);
  }

  std::size_t send(std::string_view data, std::optional<Clock::time_point> until, std::size_t& again) {
    again = 0;
    SendProgress progress;
    std::size_t sent = 0;
    while (sent < data.size()) {
      const std::size_t n = std::min(data.size() - sent, TLS_PIECE);
      int r = SSL_write(ssl_, data.data() + sent, static_cast<int>(n));
      if (r > 0) {
        sent += static_cast<std::size_t>(r);
        progress.moved();
        continue;
      }
      int err = SSL_get_error(ssl_, r);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) throw ssl_error(ssl_, r, "write");
      if (!wait_to_send(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, progress, until, "write")) {
        again = n;
        return sent;
      }
    }
    return sent;
  }

  SSL* ssl_;
  int fd_;
  std::int64_t read_wait_ = std::int64_t{SOCKET_TIMEOUT_S} * 1000;
};

// The Date header of this second, formatted once per second per thread.
std::string_view http_date() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t formatted = -1;
  thread_local char buf[64];
  thread_local std::size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != formatted) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                          tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
    len = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1) : 0;
    formatted = now;
  }
  return {buf, len};
}

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// Python-like repr of request text in the facility's error messages.
std::string py_repr(std::string_view s) {
  std::string out = "'";
  for (unsigned char c : s) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && ws(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !ws(s[j])) ++j;
    if (j > i) words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string address_text(const sockaddr* sa, int* port) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    if (port) *port = ntohs(in->sin_port);
    return text;
  }
  char host[NI_MAXHOST] = "";
  char serv[NI_MAXSERV] = "";
  socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "";
  if (port) *port = std::atoi(serv);
  return host;
}

void close_connection(int fd) {
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

// The facility's verdict on a request line (without its line end): 0 when
// it goes on to read the headers (`words` then holds the three words), -1
// when there is nothing to handle, else the error status with `message`.
int check_request_line(const std::string& raw, std::vector<std::string>& words,
                       std::string& message) {
  words = split_ws(raw);
  if (words.empty()) return -1;
  if (words.size() >= 3) {
    const std::string& version = words.back();
    bool ok = version.rfind("HTTP/", 0) == 0;
    long long major = 0;  // at most 10 digits: always fits
    if (ok) {
      std::string nums = version.substr(5);
      auto dot = nums.find('.');
      ok = dot != std::string::npos && dot > 0 && dot + 1 < nums.size() &&
           nums.find('.', dot + 1) == std::string::npos;
      if (ok) {
        for (std::size_t i = 0; i < nums.size(); ++i)
          if (i != dot && !(nums[i] >= '0' && nums[i] <= '9')) ok = false;
        if (ok && (dot > 10 || nums.size() - dot - 1 > 10)) ok = false;
        if (ok) major = std::stoll(nums.substr(0, dot));
      }
    }
    if (!ok) {
      message = "Bad request version (" + py_repr(version) + ")";
      return 400;
    }
    if (major >= 2) {
      message = "Invalid HTTP version (" + version.substr(5) + ")";
      return 505;
    }
  }
  if (words.size() != 3) {
    message = "Bad request syntax (" + py_repr(raw) + ")";
    return 400;
  }
  return 0;
}

void report_error(const std::string& peer, int port, const std::string& what) {
  std::string text = "----------------------------------------\n"
                     "Exception occurred during processing of request from ('" +
                     peer + "', " + std::to_string(port) + ")\n" + text::sanitize(what) +
                     "\n----------------------------------------\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (text::ascii_lower(k) == text::ascii_lower(name)) return v;
  return std::nullopt;
}

const char* reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
  }
  return "";
}

// ------------------------------------------------------------- Exchange --

// The stream of a reply being held: the connection while it keeps up,
// then the spill.
class Exchange::Holding : public Stream {
 public:
  explicit Holding(Stream& to) : to_(to) {}
  std::size_t read_some(char*, std::size_t) override { throw std::logic_error("a held reply is only written"); }
  void write_all(std::string_view data) override { hold(data, {}); }
  // The head with the first piece in one write, as the connection's own
  // stream sends it. A peer that has gone meanwhile counts as gone after
  // the head (the reply is lost, quietly).
  void write_pair(std::string_view first, std::string_view second, std::size_t& sent) override {
    sent = 0;
    try {
      hold(first, second);
    } catch (const NetError& e) {
      if (e.kind == NetError::Kind::Connection) sent = first.size();
      throw;
    }
    sent = first.size() + second.size();
  }
  HeldRest& rest() { return rest_; }

 private:
  void hold(std::string_view first, std::string_view second) {
    if (!rest_.bytes) {
      const auto now = Clock::now();
      if (!started_) started_ = now;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *started_ + std::chrono::milliseconds(HOLD_IN_PLACE_MS) - now);
      if (left.count() > 0) {
        std::size_t n = to_.write_within(first, second, std::min(left, std::chrono::milliseconds(HOLD_WAIT_MS)),
                                         rest_.again);
        if (n == first.size() + second.size()) return;
        const std::size_t of_first = std::min(n, first.size());
        first.remove_prefix(of_first);
        second.remove_prefix(n - of_first);
      }
      rest_.bytes = std::make_unique<Spill>(HELD_MEMORY);
    }
    rest_.bytes->append(first.data(), first.size());
    if (!second.empty()) rest_.bytes->append(second.data(), second.size());
  }

  Stream& to_;
  std::optional<Clock::time_point> started_;
  HeldRest rest_;
};

void HeldRest::read_piece(std::uint64_t at, std::string& piece) const {
  piece.resize(at == 0 && again ? again : 65536);
  piece.resize(bytes->read(at, piece.data(), piece.size()));
}

namespace {

// Writes a held rest to `stream`; a peer that has gone ends it quietly, a
// time-out propagates.
void send_rest(Stream& stream, const HeldRest& rest) {
  std::string buf;
  try {
    for (std::uint64_t at = 0; at < rest.bytes->size();) {
      rest.read_piece(at, buf);
      stream.write_all(buf);
      at += buf.size();
    }
  } catch (const NetError& e) {
    if (e.kind != NetError::Kind::Connection) throw;
  }
}

}  // namespace

Exchange::Exchange(Stream& stream, std::string peer_host, int peer_port,
                   std::optional<std::chrono::steady_clock::time_point> accepted)
    : peer_host(std::move(peer_host)), peer_port(peer_port), stream_(stream) {
  if (accepted) deadline_ = *accepted + std::chrono::seconds(HEAD_DEADLINE_S);
}

Exchange::~Exchange() = default;

Stream& Exchange::out() { return holding_ ? *holding_ : stream_; }

void Exchange::start_holding() { holding_ = std::make_unique<Holding>(stream_); }

void Exchange::finish_holding() {
  std::unique_ptr<Holding> held = std::move(holding_);
  if (!held || !held->rest().bytes) return;
  if (holder && holder(held->rest())) return;
  send_rest(stream_, held->rest());
}

void Exchange::drop_holding() { holding_.reset(); }

void Exchange::preload(std::string bytes, bool timed_out) {
  in_ = std::move(bytes);
  in_pos_ = 0;
  timed_out_ = timed_out;
}

std::chrono::milliseconds body_allowance(std::size_t declared_length) {
  return std::chrono::milliseconds(std::int64_t{BODY_DEADLINE_BASE_S} * 1000 +
                                   static_cast<std::int64_t>(declared_length / BODY_MIN_RATE * 1000 +
                                                             declared_length % BODY_MIN_RATE * 1000 / BODY_MIN_RATE));
}

void Exchange::clear_deadline() {
  auto declared = parse_int(headers.value("Content-Length", "0"));
  std::size_t length = 0;
  if (declared && *declared > 0) length = static_cast<std::size_t>(std::min<__int128>(*declared, 1LL << 40));
  deadline_ = std::chrono::steady_clock::now() + body_allowance(length);
}

bool Exchange::fill() {
  if (timed_out_) throw NetError(NetError::Kind::Timeout, "timed out");
  if (deadline_) {
    // Each read waits at most for what is left, so a client that trickles
    // bytes cannot stretch the total past the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw NetError(NetError::Kind::Timeout, "timed out");
    stream_.set_read_timeout(std::min<std::chrono::milliseconds>(left, std::chrono::seconds(SOCKET_TIMEOUT_S)));
  }
  char buf[16384];
  std::size_t n = stream_.read_some(buf, sizeof buf);
  if (n == 0) return false;
  if (in_pos_ > 0) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  in_.append(buf, n);
  return true;
}

bool Exchange::read_line(std::string& line, std::size_t limit, bool& too_long) {
  too_long = false;
  for (;;) {
    std::size_t nl = in_.find('\n', in_pos_);
    std::size_t have = (nl == std::string::npos ? in_.size() : nl + 1) - in_pos_;
    if (nl != std::string::npos || have > limit) {
      std::size_t take = std::min(have, limit + 1);
      line.assign(in_, in_pos_, take);
      in_pos_ += take;
      too_long = take > limit;
      return true;
    }
    if (!fill()) {
      line.assign(in_, in_pos_, std::string::npos);
      in_pos_ = in_.size();
      return !line.empty();
    }
  }
}

bool Exchange::read_request() {
  std::string raw;
  bool too_long = false;
  try {
    if (!read_line(raw, MAX_LINE, too_long)) return false;
  } catch (const NetError& e) {
    if (e.kind == NetError::Kind::Timeout) {
      log_message("Request timed out: TimeoutError('timed out')", std::nullopt);
      return false;
    }
    throw;
  }
  if (too_long) {
    send_error(414);
    return false;
  }
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
  request_line = raw;
  std::vector<std::string> words;
  std::string message;
  int verdict = check_request_line(raw, words, message);
  if (words.size() >= 3) version = words.back();
  if (verdict < 0) return false;
  if (verdict > 0) {
    send_error(verdict, message);
    return false;
  }
  method = words[0];
  target = words[1];
  if (target.rfind("//", 0) == 0) {
    std::size_t i = 0;
    while (i < target.size() && target[i] == '/') ++i;
    target = "/" + target.substr(i);
  }

  int count = 0;
  std::string line;
  for (;;) {
    if (!read_line(line, MAX_LINE, too_long)) break;
    if (too_long) {
      send_error(431, "Line too long");
      return false;
    }
    if (line == "\r\n" || line == "\n") break;
    if (++count > MAX_HEADERS) {
      send_error(431, "Too many headers");
      return false;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // A folded continuation belongs to the header before it.
      headers.extend_last(line);
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string value = line.substr(colon + 1);
    std::size_t s = value.find_first_not_of(" \t");
    value = s == std::string::npos ? "" : value.substr(s);
    headers.add(line.substr(0, colon), value);
  }
  return true;
}

std::string Exchange::read_body(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    if (in_pos_ < in_.size()) {
      std::size_t take = std::min(n - out.size(), in_.size() - in_pos_);
      out.append(in_, in_pos_, take);
      in_pos_ += take;
      continue;
    }
    if (!fill()) break;
  }
  return out;
}

void Exchange::send_response(int code) {
  // Below the log level the line is not even built.
  if (code >= 400 || log::level() <= log::Level::DEBUG)
    log_message("\"" + request_line + "\" " + std::to_string(code) + " -", code);
  reply_started_ = true;
  static const std::string server = "ZELKOR/" + VERSION();
  out_.reserve(out_.size() + 512);
  out_ += "HTTP/1.0 ";
  out_ += std::to_string(code);
  out_ += ' ';
  out_ += reason_phrase(code);
  out_ += "\r\n";
  send_header("Server", server);
  send_header("Date", http_date());
}

void Exchange::send_header(std::string_view name, std::string_view value) {
  out_.append(name);
  out_ += ": ";
  out_.append(value);
  out_ += "\r\n";
}

void Exchange::end_headers() {
  reply_sent_ = true;
  out_ += "\r\n";
  std::string buffered;
  buffered.swap(out_);
  out().write_all(buffered);
}

bool Exchange::end_headers(std::string_view body) {
  if (body.empty()) {
    end_headers();
    return true;
  }
  reply_sent_ = true;
  out_ += "\r\n";
  std::string head;
  head.swap(out_);
  std::size_t sent = 0;
  try {
    out().write_pair(head, body, sent);
  } catch (const NetError& e) {
    if (sent < head.size() || e.kind != NetError::Kind::Connection) throw;
    return false;
  }
  return true;
}

void Exchange::write(std::string_view data) {
  reply_sent_ = true;
  out().write_all(data);
}

bool Exchange::withdraw_reply() {
  if (reply_sent_) return false;
  out_.clear();
  reply_started_ = false;
  return true;
}

void Exchange::send_error(int code, const std::string& message) {
  std::string msg = message.empty() ? reason_phrase(code) : message;
  log_message("code " + std::to_string(code) + ", message " + msg, code);
  send_response(code);
  send_header("Connection", "close");
  std::string body;
  if (code >= 200 && code != 204 && code != 205 && code != 304) {
    body = "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
           "        <title>Error response</title>\n    </head>\n    <body>\n"
           "        <h1>Error response</h1>\n        <p>Error code: " +
           std::to_string(code) + "</p>\n        <p>Message: " + html_escape(msg) +
           ".</p>\n        <p>Error code explanation: " + std::to_string(code) + " - " +
           html_escape(reason_phrase(code)) + ".</p>\n    </body>\n</html>\n";
    send_header("Content-Type", "text/html;charset=utf-8");
    send_header("Content-Length", std::to_string(body.size()));
  }
  end_headers();
  if (method != "HEAD" && !body.empty()) write(body);
}

void Exchange::log_message(const std::string& message, std::optional<int> status) {
  std::string line = peer_host + " - " + log::escape_controls(message);
  if (!status || *status >= 400) log::warning("zelkor", line);
  else log::debug("zelkor", line);
}

// ------------------------------------------------------------- HeadScan --

void HeadScan::feed(std::string_view in, bool eof) {
  while (!ready_) {
    std::size_t nl = in.find('\n', pos_);
    std::size_t have = (nl == std::string_view::npos ? in.size() : nl + 1) - pos_;
    // A line over the limit ends the head with 414 or 431; the end of the
    // stream ends it with whatever has come.
    if (have > MAX_LINE || (nl == std::string_view::npos && eof)) ready_ = true;
    if (ready_ || nl == std::string_view::npos) return;
    std::string_view line = in.substr(pos_, have);
    pos_ = nl + 1;
    if (lines_++ == 0) {
      std::string raw(line);
      while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
      std::vector<std::string> words;
      std::string message;
      if (check_request_line(raw, words, message) != 0) ready_ = true;
      continue;
    }
    if (line == "\r\n" || line == "\n") {
      ready_ = well_formed_ = true;
      head_end_ = pos_;
    } else if (lines_ - 1 > MAX_HEADERS) {
      ready_ = true;
    }
  }
}

// -------------------------------------------------------- PendingLimits --

PendingLimits::Decision PendingLimits::arrive(std::uint64_t id, const std::string& peer,
                                              Clock::time_point now) {
  Decision d;
  auto stalled = [&](std::uint64_t other) {
    return now - since_.at(other).since >= std::chrono::milliseconds(STALLED_MS);
  };
  if (auto mine = by_peer_.find(peer);
      mine != by_peer_.end() && mine->second.size() >= MAX_PENDING_PER_PEER && stalled(mine->second.front())) {
    d.drop = mine->second.front();
  } else if (since_.size() >= MAX_PENDING) {
    // A burst of fresh connections is refused rather than cut short.
    if (!stalled(since_.begin()->first)) return d;
    d.drop = since_.begin()->first;
  }
  if (d.drop) remove(*d.drop);
  since_[id] = Entry{peer, now};
  by_peer_[peer].push_back(id);
  d.admit = true;
  return d;
}

void PendingLimits::remove(std::uint64_t id) {
  auto it = since_.find(id);
  if (it == since_.end()) return;
  auto peer = by_peer_.find(it->second.peer);
  auto& ids = peer->second;
  ids.erase(std::find(ids.begin(), ids.end(), id));
  if (ids.empty()) by_peer_.erase(peer);
  since_.erase(it);
}

// ------------------------------------------------------ WorkspaceServer --

namespace {

void handle_one(RequestHandler& handler, Exchange& ex) {
  try {
    if (!ex.read_request()) return;
    if (ex.method == "GET") handler.do_GET(ex);
    else if (ex.method == "POST") handler.do_POST(ex);
    else ex.send_error(501, "Unsupported method (" + py_repr(ex.method) + ")");
  } catch (const NetError& e) {
    if (e.kind != NetError::Kind::Timeout) throw;
    ex.log_message("Request timed out: TimeoutError('timed out')", std::nullopt);
  }
}

// Received bytes as a stream: the accepting thread's look at a complete
// head. Writes go nowhere (a well-formed head is read without any).
class BufferStream : public Stream {
 public:
  explicit BufferStream(std::string_view data) : data_(data) {}
  std::size_t read_some(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, data_.size());
    std::memcpy(buf, data_.data(), take);
    data_.remove_prefix(take);
    return take;
  }
  void write_all(std::string_view) override {}

 private:
  std::string_view data_;
};

// Only a POST can have a body to gather: other heads are not parsed twice.
bool may_be_post(std::string_view head) {
  std::size_t i = head.find_first_not_of(" \t\r\n\v\f");
  return i != std::string_view::npos && head.substr(i, 4) == "POST";
}

// The bare 503 on a non-blocking socket: it fits an empty send buffer, and a
// failure is ignored like any failure of this reply.
void send_busy(int fd) {
  [[maybe_unused]] ssize_t r = ::send(fd, BUSY_REPLY.data(), BUSY_REPLY.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

// Serves one connection whose request has arrived (`bytes`), on a
// connection thread; its streams wait for the non-blocking socket.
// `hold` takes (or refuses) a reply's held rest; the rest it took is
// returned, to be sent once the connection is handed over, its socket and
// TLS session still open.
HeldRest serve_connection(RequestHandler& handler, int fd, SSL* ssl, const std::string& peer_host,
                          int peer_port, Clock::time_point accepted, std::string bytes, bool timed_out,
                          const std::function<bool()>& hold) {
  HeldRest taken;
  auto serve = [&](Stream& stream) {
    Exchange ex(stream, peer_host, peer_port, accepted);
    ex.preload(std::move(bytes), timed_out);
    ex.holder = [&](HeldRest& rest) {
      if (!hold()) return false;
      taken = std::move(rest);
      return true;
    };
    handle_one(handler, ex);
  };
  std::exception_ptr failure;
  if (!ssl) {
    PlainStream stream(fd);
    try {
      serve(stream);
    } catch (...) {
      failure = std::current_exception();
    }
    // A rest once taken is sent whatever followed.
    if (failure && !taken.bytes) std::rethrow_exception(failure);
    return taken;
  }
  try {
    TlsStream stream(ssl);
    try {
      serve(stream);
    } catch (...) {
      failure = std::current_exception();
    }
    if (taken.bytes) return taken;
    if (!failure) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    if (failure) std::rethrow_exception(failure);
  } catch (const NetError&) {
    ERR_clear_error();  // time-out and connection failures end quietly
  }
  return {};
}

}  // namespace

// Connection threads, at most one per slot, started on demand and kept for
// the next request; shared with the threads so that it outlives a server
// object destroyed while they finish. An idle thread waits on a wake-up of
// its own for the job handed to it, so a hand-off wakes exactly that thread.
struct WorkspaceServer::Pool {
  std::counting_semaphore<SLOTS> slots{SLOTS};
  std::atomic<int> free{SLOTS};
  // A thread's own wake-up: a plain wait, with no spinning (a loaded
  // machine needs the processor for the thread handing the job over).
  struct Idle {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;
    std::function<void()> job;  // empty when woken to end
    void wake() {
      {
        std::lock_guard<std::mutex> lock(mu);
        woken = true;
      }
      cv.notify_one();
    }
    void wait() {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return woken; });
      woken = false;
    }
  };
  std::mutex mu;
  std::vector<Idle*> idle;  // the most recently idle last
  std::deque<std::function<void()>> jobs;  // handed over while every thread is busy
  int threads = 0;
  bool closing = false;

  static void run(const std::shared_ptr<Pool>& pool, std::function<void()> job) {
    Idle me;
    for (;;) {
      job();
      job = nullptr;
      {
        std::lock_guard<std::mutex> lock(pool->mu);
        if (!pool->jobs.empty()) {
          job = std::move(pool->jobs.front());
          pool->jobs.pop_front();
          continue;
        }
        if (pool->closing) {
          --pool->threads;
          return;
        }
        pool->idle.push_back(&me);
      }
      me.wait();
      if (!me.job) {
        std::lock_guard<std::mutex> lock(pool->mu);
        --pool->threads;
        return;
      }
      job = std::move(me.job);
      me.job = nullptr;
    }
  }

  // Raises when a needed thread cannot be started (the job is not kept).
  static void submit(const std::shared_ptr<Pool>& pool, std::function<void()> job) {
    std::unique_lock<std::mutex> lock(pool->mu);
    if (!pool->idle.empty()) {
      Idle* thread = pool->idle.back();
      pool->idle.pop_back();
      thread->job = std::move(job);
      lock.unlock();
      thread->wake();
      return;
    }
    if (pool->threads >= SLOTS) {
      pool->jobs.push_back(std::move(job));  // a busy thread takes it next
      return;
    }
    std::thread([pool, job = std::move(job)]() mutable { run(pool, std::move(job)); }).detach();
    ++pool->threads;
  }

  // Idle threads end now, busy ones after their job.
  void close() {
    std::vector<Idle*> waking;
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
      waking.swap(idle);
    }
    for (Idle* thread : waking) thread->wake();
  }
};

// The rests of held replies, sent on one thread of their own over
// non-blocking sockets, outside the request slots: a rest goes on as long as
// its peer takes bytes, and its connection is closed once it has gone out
// or the peer has stalled for SOCKET_TIMEOUT_S. At most MAX_HELD at once.
struct WorkspaceServer::Drain {
  struct Entry {
    int fd = -1;
    SslPtr ssl{nullptr, SSL_free};
    HeldRest rest;
    std::uint64_t at = 0;  // next byte of the rest to read
    std::string piece;     // read, not yet written whole
    std::size_t piece_at = 0;
    SendProgress progress;
    // What the socket is watched for: room to write, or, while a TLS write
    // waits for the peer's record, bytes to read. Never both: a readable
    // socket (a peer that has ended its side) would wake the loop at once.
    std::uint32_t events = EPOLLOUT;
    std::uint32_t watched = 0;
  };
  std::mutex mu;
  std::vector<std::unique_ptr<Entry>> incoming;
  std::atomic<int> count{0};
  int ep = -1;
  int wake[2] = {-1, -1};
  bool closing = false;
  std::thread thread;

  ~Drain() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    if (wake[1] >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t r = ::write(wake[1], &c, 1);
    }
    if (thread.joinable()) thread.join();
    for (auto& e : incoming) end(*e);
    for (int f : {ep, wake[0], wake[1]})
      if (f >= 0) ::close(f);
  }

  bool reserve() {
    int n = count.load();
    while (n < MAX_HELD)
      if (count.compare_exchange_weak(n, n + 1)) return true;
    return false;
  }

  // Takes a reserved connection; the thread starts with the first one.
  void take(int fd, SslPtr ssl, HeldRest rest) {
    auto e = std::make_unique<Entry>();
    e->fd = fd;
    e->ssl = std::move(ssl);
    e->rest = std::move(rest);
    std::lock_guard<std::mutex> lock(mu);
    if (closing || (!thread.joinable() && !start())) return end(*e);
    incoming.push_back(std::move(e));
    char c = 1;
    [[maybe_unused]] ssize_t r = ::write(wake[1], &c, 1);
  }

  // Opens the loop's descriptors and starts its thread; on a failure closes
  // what it opened (a later rest tries again) and returns false.
  bool start() {
    ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep >= 0 && ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = nullptr;
      if (::epoll_ctl(ep, EPOLL_CTL_ADD, wake[0], &ev) == 0) {
        try {
          thread = std::thread([this] { run(); });
          return true;
        } catch (const std::system_error&) {
        }
      }
    }
    for (int* f : {&ep, &wake[0], &wake[1]})
      if (*f >= 0) ::close(*f), *f = -1;
    return false;
  }

  void end(Entry& e) {
    if (e.ssl) SSL_shutdown(e.ssl.get());  // one try: the socket does not wait
    e.ssl.reset();
    close_connection(e.fd);
    --count;
  }

  // Writes what the socket takes now: true when the entry is done (sent,
  // or the peer failed).
  bool pump(Entry& e) {
    for (;;) {
      if (e.piece_at == e.piece.size()) {
        if (e.at == e.rest.bytes->size()) return true;
        try {
          e.rest.read_piece(e.at, e.piece);
        } catch (const std::exception&) {
          return true;
        }
        e.at += e.piece.size();
        e.piece_at = 0;
      }
      if (e.ssl) {
        // A TLS write under way is repeated with the same bytes.
        int r = SSL_write(e.ssl.get(), e.piece.data(), static_cast<int>(e.piece.size()));
        if (r <= 0) {
          int err = SSL_get_error(e.ssl.get(), r);
          if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
            e.events = err == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT;
            return false;
          }
          ERR_clear_error();
          return true;
        }
        e.piece_at = e.piece.size();
      } else {
        ssize_t r = ::send(e.fd, e.piece.data() + e.piece_at, e.piece.size() - e.piece_at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
          if (errno == EINTR) continue;
          e.events = EPOLLOUT;
          return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        e.piece_at += static_cast<std::size_t>(r);
      }
      e.progress.moved();
    }
  }

  void run() {
    std::unordered_map<Entry*, std::unique_ptr<Entry>> entries;
    auto next_slice = Clock::now();
    for (;;) {
      epoll_event events[64];
      int n = ::epoll_wait(ep, events, 64, SEND_SLICE_MS);
      std::vector<std::unique_ptr<Entry>> arrived;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (closing) break;
        arrived.swap(incoming);
      }
      char drain[64];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
      std::vector<Entry*> ready;
      for (auto& e : arrived) {
        Entry* p = e.get();
        entries.emplace(p, std::move(e));
        ready.push_back(p);
      }
      for (int i = 0; i < n; ++i)
        if (auto* p = static_cast<Entry*>(events[i].data.ptr)) ready.push_back(p);
      auto finish = [&](Entry* p) {
        auto it = entries.find(p);
        if (it == entries.end()) return;
        if (p->watched) ::epoll_ctl(ep, EPOLL_CTL_DEL, p->fd, nullptr);
        end(*p);
        entries.erase(it);
      };
      // Level-triggered, for what the entry waits for now.
      auto rearm = [&](Entry* p) {
        if (p->events == p->watched) return;
        epoll_event ev{};
        ev.events = p->events;
        ev.data.ptr = p;
        ::epoll_ctl(ep, p->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, p->fd, &ev);
        p->watched = p->events;
      };
      for (Entry* p : ready) {
        if (!entries.count(p)) continue;
        if (pump(*p))
          finish(p);
        else
          rearm(p);
      }
      // Room below a third of the send buffer is never reported: every
      // slice, each rest is tried again and its peer's progress judged.
      auto now = Clock::now();
      if (now < next_slice) continue;
      next_slice = now + std::chrono::milliseconds(SEND_SLICE_MS);
      std::vector<Entry*> all;
      for (auto& [p, e] : entries) all.push_back(p);
      for (Entry* p : all) {
        if (pump(*p) || p->progress.stalled(p->fd))
          finish(p);
        else
          rearm(p);
      }
    }
    for (auto& [p, e] : entries) end(*e);
  }
};

// A connection whose request has not fully arrived; owned by the loop.
struct WorkspaceServer::Pending {
  enum class Phase { Handshake, Head, Body };
  int fd = -1;
  SslPtr ssl{nullptr, SSL_free};
  std::string peer;
  int port = 0;
  Clock::time_point accepted, last_read, deadline;
  std::uint64_t id = 0;
  Phase phase = Phase::Head;
  std::string buf;
  HeadScan scan;
  std::size_t need = 0;  // Body: bytes of head and body wanted
  bool eof = false;
  std::uint32_t events = EPOLLIN;
};

struct WorkspaceServer::Loop {
  int ep = -1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Pending>> conns;
  PendingLimits limits;
  std::uint64_t next_id = 2;  // 0 and 1 name the listening socket and the wake pipe
  std::optional<Clock::time_point> accept_resume;
};

WorkspaceServer::WorkspaceServer(const std::string& host, int port,
                                 std::shared_ptr<RequestHandler> handler)
    : handler_(std::move(handler)), pool_(std::make_shared<Pool>()), drain_(std::make_shared<Drain>()) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  std::string service = std::to_string(port);
  addrinfo* res = nullptr;
  // IPv4 first, like a server bound by an IPv4 family; IPv6 literals and
  // names without an IPv4 address fall through to any family.
  hints.ai_family = AF_INET;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    hints.ai_family = AF_UNSPEC;
    rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res);
  }
  if (rc != 0)
    throw std::system_error(std::make_error_code(std::errc::address_not_available),
                            "无法解析监听地址 " + host + "：" + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, ::freeaddrinfo);
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, BACKLOG) != 0) {
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(),
                            "无法监听 " + host + ":" + std::to_string(port));
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  host_ = address_text(reinterpret_cast<sockaddr*>(&ss), &port_);
  listen_fd_ = fd;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(fd);
    listen_fd_ = -1;
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
}

WorkspaceServer::~WorkspaceServer() {
  server_close();
  for (int& f : wake_)
    if (f >= 0) ::close(f), f = -1;
  pool_->close();
}

int WorkspaceServer::free_slots() const { return pool_->free.load(); }

void WorkspaceServer::serve_forever() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutdown_request_) return;
    serving_ = true;
  }
  Loop loop;
  struct Done {
    WorkspaceServer* s;
    Loop& loop;
    ~Done() {
      // Requests still arriving when the loop ends are abandoned.
      for (auto& [id, c] : loop.conns) {
        c->ssl.reset();
        close_connection(c->fd);
      }
      if (loop.ep >= 0) ::close(loop.ep);
      {
        std::lock_guard<std::mutex> lock(s->mu_);
        s->serving_ = false;
      }
      s->cv_.notify_all();
    }
  } done{this, loop};
  loop.ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (loop.ep < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  ::epoll_ctl(loop.ep, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.u64 = 1;
  ::epoll_ctl(loop.ep, EPOLL_CTL_ADD, wake_[0], &ev);

  auto next_sweep = Clock::now();
  for (;;) {
    epoll_event events[64];
    int n = ::epoll_wait(loop.ep, events, 64, loop.conns.empty() && !loop.accept_resume ? 500 : 100);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (shutdown_request_) return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "epoll_wait");
    }
    for (int i = 0; i < n; ++i) {
      std::uint64_t id = events[i].data.u64;
      if (id == 0) {
        accept_ready(loop);
      } else if (id == 1) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
      } else if (auto it = loop.conns.find(id); it != loop.conns.end()) {
        advance(loop, *it->second);
        if (auto still = loop.conns.find(id); still != loop.conns.end()) {
          epoll_event again{};
          again.events = still->second->events | EPOLLONESHOT;
          again.data.u64 = id;
          ::epoll_ctl(loop.ep, EPOLL_CTL_MOD, still->second->fd, &again);
        }
      }
    }
    auto now = Clock::now();
    if (loop.accept_resume && now >= *loop.accept_resume) {
      loop.accept_resume.reset();
      epoll_event on{};
      on.events = EPOLLIN;
      on.data.u64 = 0;
      ::epoll_ctl(loop.ep, EPOLL_CTL_MOD, listen_fd_, &on);
    }
    if (now < next_sweep) continue;
    next_sweep = now + std::chrono::milliseconds(100);
    std::vector<std::uint64_t> expired;
    for (auto& [id, c] : loop.conns)
      if (now >= std::min(c->deadline, c->last_read + std::chrono::seconds(SOCKET_TIMEOUT_S)))
        expired.push_back(id);
    for (std::uint64_t id : expired) {
      Pending& c = *loop.conns.at(id);
      if (c.phase == Pending::Phase::Body) {
        // The handler answers a body that did not arrive in time.
        dispatch(loop, id, true);
        continue;
      }
      if (c.phase == Pending::Phase::Head)
        log::warning("zelkor", c.peer + " - Request timed out: TimeoutError('timed out')");
      drop(loop, id);
    }
  }
}

void WorkspaceServer::accept_ready(Loop& loop) {
  for (int i = 0; i < 64; ++i) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop watching the listening socket for a
        // moment instead of spinning on it; waiting clients stay queued.
        epoll_event off{};
        off.data.u64 = 0;
        ::epoll_ctl(loop.ep, EPOLL_CTL_MOD, listen_fd_, &off);
        loop.accept_resume = Clock::now() + std::chrono::milliseconds(100);
      }
      return;
    }
    auto now = Clock::now();
    auto c = std::make_unique<Pending>();
    c->fd = fd;
    c->peer = address_text(reinterpret_cast<sockaddr*>(&ss), &c->port);
    c->accepted = c->last_read = now;
    c->deadline = now + std::chrono::seconds(HEAD_DEADLINE_S);
    std::uint64_t id = c->id = loop.next_id++;
    auto decision = loop.limits.arrive(id, c->peer, now);
    if (decision.drop) drop(loop, *decision.drop);
    if (!decision.admit) {
      if (!tls_context) send_busy(fd);
      close_connection(fd);
      continue;
    }
    if (tls_context) {
      SSL* ssl = SSL_new(tls_context.get());
      if (!ssl) {
        loop.limits.remove(id);
        close_connection(fd);
        continue;
      }
      c->ssl.reset(ssl);
      SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
      // A write repeated after the socket was full may come from another
      // buffer (a held reply's rest).
      SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      SSL_set_fd(ssl, fd);
      SSL_set_accept_state(ssl);
      c->phase = Pending::Phase::Handshake;
    }
    // One event at a time: the loop arms the socket again while its request
    // is still arriving, and a connection handed to a thread needs no
    // removal (closing its socket ends the registration).
    epoll_event ev{};
    ev.events = c->events | EPOLLONESHOT;
    ev.data.u64 = id;
    ::epoll_ctl(loop.ep, EPOLL_CTL_ADD, fd, &ev);
    // The request usually follows the connection by a moment: the next
    // wait finds it, together with others.
    loop.conns.emplace(id, std::move(c));
  }
}

void WorkspaceServer::advance(Loop& loop, Pending& c) {
  const std::uint64_t id = c.id;
  // The events the loop arms the socket for next.
  auto watch = [&](std::uint32_t events) { c.events = events; };
  if (c.phase == Pending::Phase::Handshake) {
    int r = SSL_do_handshake(c.ssl.get());
    if (r != 1) {
      int err = SSL_get_error(c.ssl.get(), r);
      if (err == SSL_ERROR_WANT_READ) return watch(EPOLLIN);
      if (err == SSL_ERROR_WANT_WRITE) return watch(EPOLLOUT);
      ERR_clear_error();  // a failed handshake ends quietly
      return drop(loop, id);
    }
    watch(EPOLLIN);
    c.phase = Pending::Phase::Head;
  }
  char chunk[16384];
  while (!c.eof) {
    std::size_t want = sizeof chunk;
    if (c.phase == Pending::Phase::Head && c.scan.ready()) break;
    if (c.phase == Pending::Phase::Body) {
      if (c.buf.size() >= c.need) break;
      want = std::min(want, c.need - c.buf.size());
    }
    if (c.ssl) {
      int r = SSL_read(c.ssl.get(), chunk, static_cast<int>(want));
      if (r <= 0) {
        int err = SSL_get_error(c.ssl.get(), r);
        if (err == SSL_ERROR_WANT_READ) break;
        if (err == SSL_ERROR_WANT_WRITE) {
          watch(EPOLLIN | EPOLLOUT);
          break;
        }
        if (err != SSL_ERROR_ZERO_RETURN) {
          ERR_clear_error();  // TLS and connection failures end quietly
          return drop(loop, id);
        }
        c.eof = true;
        break;
      }
      c.buf.append(chunk, static_cast<std::size_t>(r));
    } else {
      ssize_t r = ::recv(c.fd, chunk, want, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        report_error(c.peer, c.port, errno_error(errno, "recv").what());
        return drop(loop, id);
      }
      if (r == 0) {
        c.eof = true;
        break;
      }
      c.buf.append(chunk, static_cast<std::size_t>(r));
    }
    c.last_read = Clock::now();
    if (c.phase == Pending::Phase::Head) c.scan.feed(c.buf, false);
  }
  if (c.phase == Pending::Phase::Body) {
    if (c.buf.size() >= c.need || c.eof) dispatch(loop, id, false);
    return;
  }
  c.scan.feed(c.buf, c.eof);
  if (!c.scan.ready()) return;
  if (c.buf.empty()) return drop(loop, id);  // the peer sent nothing
  if (c.scan.well_formed() && may_be_post(c.buf)) {
    BufferStream head(std::string_view(c.buf).substr(0, c.scan.head_end()));
    Exchange ex(head, c.peer, c.port);
    BodyPlan plan;
    if (ex.read_request() && ex.method == "POST") {
      try {
        plan = handler_->body_plan(ex);
      } catch (const std::exception&) {
        plan = {};  // the handler meets the same failure and answers it
      }
    }
    if (plan.length > 0) {
      auto now = Clock::now();
      c.phase = Pending::Phase::Body;
      c.need = c.scan.head_end() + plan.length;
      c.deadline = plan.under_head_deadline ? c.accepted + std::chrono::seconds(HEAD_DEADLINE_S)
                                            : now + body_allowance(plan.length);
      // Body bytes that came with the head count; read the rest.
      if (c.buf.size() < c.need && !c.eof) return advance(loop, c);
    }
  }
  dispatch(loop, id, false);
}

void WorkspaceServer::drop(Loop& loop, std::uint64_t id) {
  auto it = loop.conns.find(id);
  if (it == loop.conns.end()) return;
  std::unique_ptr<Pending> c = std::move(it->second);
  loop.conns.erase(it);
  loop.limits.remove(id);
  ::epoll_ctl(loop.ep, EPOLL_CTL_DEL, c->fd, nullptr);
  c->ssl.reset();
  close_connection(c->fd);
}

void WorkspaceServer::dispatch(Loop& loop, std::uint64_t id, bool timed_out) {
  auto it = loop.conns.find(id);
  if (it == loop.conns.end()) return;
  std::shared_ptr<Pending> c(std::move(it->second));
  loop.conns.erase(it);
  loop.limits.remove(id);
  if (!pool_->slots.try_acquire()) {
    // All slots busy: plain HTTP gets the bare 503, TLS a close without a byte.
    if (!c->ssl) send_busy(c->fd);
    c->ssl.reset();
    close_connection(c->fd);
    return;
  }
  --pool_->free;
  // Plain and TLS streams alike wait for their non-blocking socket themselves.
  auto pool = pool_;
  auto drain = drain_;
  auto handler = handler_;
  try {
    Pool::submit(pool, [pool, drain, handler, c, timed_out] {
      HeldRest rest;
      try {
        rest = serve_connection(*handler, c->fd, c->ssl.get(), c->peer, c->port, c->accepted, std::move(c->buf),
                                timed_out, [&] { return drain->reserve(); });
      } catch (const std::exception& e) {
        report_error(c->peer, c->port, e.what());
      } catch (...) {
        report_error(c->peer, c->port, "unknown error");
      }
      if (rest.bytes) {
        drain->take(c->fd, std::move(c->ssl), std::move(rest));
      } else {
        c->ssl.reset();
        close_connection(c->fd);
      }
      ++pool->free;
      pool->slots.release();
    });
  } catch (const std::exception& e) {
    ++pool_->free;
    pool_->slots.release();
    report_error(c->peer, c->port, e.what());
    c->ssl.reset();
    close_connection(c->fd);
  }
}

void WorkspaceServer::shutdown() {
  std::unique_lock<std::mutex> lock(mu_);
  shutdown_request_ = true;
  if (wake_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
  }
  cv_.wait(lock, [&] { return !serving_; });
}

void WorkspaceServer::server_close() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

}  // namespace tav::server
