// The connection server and the HTTP/1.0 request facility over POSIX sockets
// and OpenSSL. Connection threads are detached (they never keep the process
// alive); a slot is taken on the accepting thread and given back by the
// connection's own thread on every path.
#include "server/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "base/log.h"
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

void set_receive_timeout(int fd, std::chrono::milliseconds wait) {
  auto ms = std::max<std::int64_t>(wait.count(), 1);
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  void set_read_timeout(std::chrono::milliseconds wait) override { set_receive_timeout(fd_, wait); }
  std::size_t read_some(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno == EINTR) continue;
      throw errno_error(errno, "recv");
    }
  }
  void write_all(std::string_view data) override {
    while (!data.empty()) {
      ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        throw errno_error(errno, "send");
      }
      data.remove_prefix(static_cast<std::size_t>(r));
    }
  }

 private:
  int fd_;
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
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
    return NetError(NetError::Kind::Timeout, "timed out");
  return NetError(NetError::Kind::Tls, std::string(what) + ": " + ssl_reason());
}

class TlsStream : public Stream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  void set_read_timeout(std::chrono::milliseconds wait) override {
    set_receive_timeout(SSL_get_fd(ssl_), wait);
  }
  std::size_t read_some(char* buf, std::size_t n) override {
    if (n == 0) return 0;
    int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return static_cast<std::size_t>(r);
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    throw ssl_error(ssl_, r, "read");
  }
  void write_all(std::string_view data) override {
    while (!data.empty()) {
      int n = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
      int r = SSL_write(ssl_, data.data(), n);
      if (r <= 0) throw ssl_error(ssl_, r, "write");
      data.remove_prefix(static_cast<std::size_t>(r));
    }
  }

 private:
  SSL* ssl_;
};

std::string http_date() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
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

Exchange::Exchange(Stream& stream, std::string peer_host, int peer_port,
                   std::optional<std::chrono::steady_clock::time_point> accepted)
    : peer_host(std::move(peer_host)), peer_port(peer_port), stream_(stream) {
  if (accepted) deadline_ = *accepted + std::chrono::seconds(HEAD_DEADLINE_S);
}

void Exchange::clear_deadline() {
  if (!deadline_) return;
  deadline_.reset();
  stream_.set_read_timeout(std::chrono::seconds(SOCKET_TIMEOUT_S));
}

bool Exchange::fill() {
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
  auto words = split_ws(raw);
  if (words.empty()) return false;
  if (words.size() >= 3) {
    version = words.back();
    bool ok = version.rfind("HTTP/", 0) == 0;
    long long major = 0, minor = 0;  // at most 10 digits each: always fits
    if (ok) {
      std::string nums = version.substr(5);
      auto dot = nums.find('.');
      ok = dot != std::string::npos && dot > 0 && dot + 1 < nums.size() &&
           nums.find('.', dot + 1) == std::string::npos;
      if (ok) {
        for (std::size_t i = 0; i < nums.size(); ++i)
          if (i != dot && !(nums[i] >= '0' && nums[i] <= '9')) ok = false;
        if (ok && (dot > 10 || nums.size() - dot - 1 > 10)) ok = false;
        if (ok) {
          major = std::stoll(nums.substr(0, dot));
          minor = std::stoll(nums.substr(dot + 1));
        }
      }
    }
    if (!ok) {
      send_error(400, "Bad request version (" + py_repr(version) + ")");
      return false;
    }
    (void)minor;
    if (major >= 2) {
      send_error(505, "Invalid HTTP version (" + version.substr(5) + ")");
      return false;
    }
  }
  if (words.size() != 3) {
    send_error(400, "Bad request syntax (" + py_repr(raw) + ")");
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
  log_message("\"" + request_line + "\" " + std::to_string(code) + " -", code);
  reply_started_ = true;
  out_ += "HTTP/1.0 " + std::to_string(code) + " " + reason_phrase(code) + "\r\n";
  send_header("Server", "ZELKOR/" + VERSION());
  send_header("Date", http_date());
}

void Exchange::send_header(std::string_view name, std::string_view value) {
  out_.append(name);
  out_ += ": ";
  out_.append(value);
  out_ += "\r\n";
}

void Exchange::end_headers() {
  out_ += "\r\n";
  std::string buffered;
  buffered.swap(out_);
  stream_.write_all(buffered);
}

void Exchange::write(std::string_view data) { stream_.write_all(data); }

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

}  // namespace

WorkspaceServer::WorkspaceServer(const std::string& host, int port,
                                 std::shared_ptr<RequestHandler> handler)
    : handler_(std::move(handler)) {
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
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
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
}

void WorkspaceServer::serve_forever() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (shutdown_request_) return;
    serving_ = true;
  }
  struct Done {
    WorkspaceServer* s;
    ~Done() {
      {
        std::lock_guard<std::mutex> lock(s->mu_);
        s->serving_ = false;
      }
      s->cv_.notify_all();
    }
  } done{this};
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(fds, 2, 500);
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (shutdown_request_) return;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (r == 0 || !(fds[0].revents & POLLIN)) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the peer went away before it was accepted
    timeval tv{SOCKET_TIMEOUT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto accepted = std::chrono::steady_clock::now();
    int peer_port = 0;
    std::string peer = address_text(reinterpret_cast<sockaddr*>(&ss), &peer_port);
    process_request(fd, peer, peer_port, accepted);
  }
}

void WorkspaceServer::process_request(int fd, const std::string& peer_host, int peer_port,
                                      std::chrono::steady_clock::time_point accepted) {
  if (!slots_.try_acquire()) {
    if (!tls_context) {
      std::string_view reply = BUSY_REPLY;
      while (!reply.empty()) {
        ssize_t r = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        reply.remove_prefix(static_cast<std::size_t>(r));
      }
    }
    close_connection(fd);
    return;
  }
  --free_;
  try {
    std::thread([this, fd, peer_host, peer_port, accepted] {
      try {
        finish_request(fd, peer_host, peer_port, accepted);
      } catch (const std::exception& e) {
        report_error(peer_host, peer_port, e.what());
      } catch (...) {
        report_error(peer_host, peer_port, "unknown error");
      }
      close_connection(fd);
      ++free_;
      slots_.release();
    }).detach();
  } catch (const std::exception& e) {
    ++free_;
    slots_.release();
    report_error(peer_host, peer_port, e.what());
    close_connection(fd);
  }
}

void WorkspaceServer::finish_request(int fd, const std::string& peer_host, int peer_port,
                                     std::chrono::steady_clock::time_point accepted) {
  if (!tls_context) {
    PlainStream stream(fd);
    Exchange ex(stream, peer_host, peer_port, accepted);
    handle_one(*handler_, ex);
    return;
  }
  SSL* ssl = SSL_new(tls_context.get());
  if (!ssl) throw std::runtime_error("SSL_new failed");
  std::unique_ptr<SSL, decltype(&SSL_free)> guard(ssl, SSL_free);
  SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_set_fd(ssl, fd);
  try {
    set_receive_timeout(fd, std::chrono::duration_cast<std::chrono::milliseconds>(
                                accepted + std::chrono::seconds(HEAD_DEADLINE_S) - std::chrono::steady_clock::now()));
    int r = SSL_accept(ssl);
    if (r != 1) throw ssl_error(ssl, r, "handshake");
    TlsStream stream(ssl);
    Exchange ex(stream, peer_host, peer_port, accepted);
    std::exception_ptr failure;
    try {
      handle_one(*handler_, ex);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
    if (failure) std::rethrow_exception(failure);
  } catch (const NetError&) {
    ERR_clear_error();  // handshake, time-out and connection failures end quietly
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
