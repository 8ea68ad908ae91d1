// Outbound connections: libcurl opens the socket and does the TLS handshake
// (connect-only mode, pinned to one checked address with CONNECT_TO, no
// proxies, verification always on, HTTP/1.1 only), and the HTTP/1.1 framing
// of one request and one reply runs over curl_easy_send/curl_easy_recv, so
// the connection can never open a second socket or follow a redirect.
#include <curl/curl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "base/clock.h"
#include "base/errors.h"
#include "base/stop_event.h"
#include "base/text.h"
#include "net/hooks.h"
#include "net/net.h"

namespace tav::net {
namespace {

// read_line is asked for MAX_LINE + 1 bytes, so a result longer than MAX_LINE means the line was
// too long, while one of exactly 65536 bytes, line end included, still passes.
constexpr std::size_t MAX_LINE = 65536;
constexpr int MAX_HEADERS = 100;
// Most seconds one address may use in pinned_connection, so a silent address can't hold up the
// ones after it however far off the deadline is.
constexpr double MAX_ATTEMPT = 8.0;
// Smallest timeout in seconds: a budget that has just run out still gives a short positive wait
// instead of zero or a negative number.
constexpr double FLOOR = 0.001;

// The static flag makes the setup run once even when several threads open their first connections
// together; open_easy calls this before it touches curl.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // TLS writes go through OpenSSL's socket BIO, which sends without
    // MSG_NOSIGNAL: a peer that hangs up mid-request would otherwise kill
    // the whole process with SIGPIPE instead of failing one call.
    ::signal(SIGPIPE, SIG_IGN);
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// The length 3 is given because the literal holds a NUL, where a plain C string would end and the
// NUL would go unchecked.
bool has_bad_char(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A failed connect turned into the one network error kind; other failures
// (a URL or host text curl refuses as malformed) are not network errors.
[[noreturn]] void raise_connect_error(CURL* curl, CURLcode rc, const char* errbuf) {
  // Easy zeroes errbuf, so an empty one means curl left no detail and the general text for the
  // code is used.
  std::string msg = errbuf && *errbuf ? errbuf : curl_easy_strerror(rc);
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) throw NetworkError(NetworkError::Refused, "[Errno 111] Connection refused");
      throw NetworkError(NetworkError::Other, msg);
    case CURLE_OPERATION_TIMEDOUT:
      throw NetworkError(NetworkError::Timeout, "timed out");
    case CURLE_COULDNT_RESOLVE_HOST:
      throw NetworkError(NetworkError::Resolve, msg);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      throw NetworkError(NetworkError::Tls, msg);
    // These blame the arguments rather than the network. pinned_connection catches NetworkError
    // alone, so a ValueError from here ends its loop instead of moving on to the next address.
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      throw ValueError(msg);
    case CURLE_OUT_OF_MEMORY:
      throw std::bad_alloc();
    default:
      throw NetworkError(NetworkError::Other, msg);
  }
}

// An IPv6 literal needs brackets so its colons aren't read as the port separator: "::1" becomes
// "[::1]", while names and IPv4 addresses pass unchanged. The URL, the CONNECT_TO rule and the
// Host header all go through here.
std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Owns the handle and the address list while a connection is being opened, so a throw from
// open_easy frees both. take() moves the handle out by setting curl to null, which the destructor
// then skips.
struct Easy {
  CURL* curl = nullptr;
  curl_slist* connect_to = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {0};
  ~Easy() {
    if (curl) curl_easy_cleanup(curl);
    if (connect_to) curl_slist_free_all(connect_to);
  }
};

// Opens one connect-only handle: TCP connect and, for https, the verified
// TLS handshake, within `budget` seconds. `address` pins the connection;
// empty lets curl resolve `host` itself.
std::unique_ptr<Easy> open_easy(bool secure, const std::string& host, int port, const std::string& address,
                                double budget) {
  global_init();
  auto e = std::make_unique<Easy>();
  e->curl = curl_easy_init();
  if (!e->curl) throw std::bad_alloc();
  CURL* c = e->curl;
  std::string url = std::string(secure ? "https" : "http") + "://" + url_host(host) + ":" +
                    std::to_string(port) + "/";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // curl_easy_perform stops once the connection is up and sends no request; the bytes are left to
  // curl_easy_send and curl_easy_recv.
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e->errbuf);
  // Keeps curl from using signals for its time-outs, which would affect the whole process and not
  // just this thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // The star matches every host, so a proxy named in the environment is passed over as well.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host in the URL. That is `host`, not the
  // pinned address, so pinning doesn't change which name is checked.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Rounded up and kept at 1 or more, because curl takes 0 as "use the default", which is minutes
  // long. A budget of 0.0004 s becomes 1 ms.
  long ms = std::max(1L, static_cast<long>(std::ceil(budget * 1000)));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  if (auto* hooks = detail::test_hooks(); hooks && !hooks->ca_file.empty())
    curl_easy_setopt(c, CURLOPT_CAINFO, hooks->ca_file.c_str());
  if (!address.empty()) {
    std::string rule = "::" + url_host(address) + ":" + std::to_string(port);
    e->connect_to = curl_slist_append(nullptr, rule.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, e->connect_to);
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) raise_connect_error(c, rc, e->errbuf);
  return e;
}

}  // namespace

// ---- Connection -----------------------------------------------------------

Connection::~Connection() { close(); }

// A second call does nothing. The null curl_ is what makes request and getresponse throw
// NotConnected afterwards. The socket is closed by curl's cleanup, so sock_ is only forgotten
// here.
void Connection::close() {
  if (curl_) {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_ = nullptr;
  }
  sock_ = -1;
}

void Connection::set_timeout(double seconds) { timeout_ = std::max(seconds, FLOOR); }

namespace {
// One event for all connections in the process. The pointer is not owned, so the event must stay
// alive until set_stop_event(nullptr) or another event replaces it and no wait is still using it.
std::atomic<const StopEvent*> g_stop{nullptr};
// How long one wait may go without looking at the stop event.
constexpr double STOP_SLICE = 0.2;
}  // namespace

void set_stop_event(const StopEvent* stop) { g_stop.store(stop); }

bool stopping() {
  const StopEvent* stop = g_stop.load();
  return stop && stop->is_set();
}

void Connection::set_deadline(double monotonic_seconds) { deadline_ = monotonic_seconds; }

// Runs before every send and receive attempt. A peer that always has data ready never sends us
// into wait(), so without this check neither the stop event nor the deadline would end such a
// transfer. Stop wins when both apply.
void Connection::check_limits() const {
  if (const StopEvent* stop = g_stop.load(); stop && stop->is_set())
    throw NetworkError(NetworkError::Stopped, "stopped");
  if (clock::monotonic() >= deadline_) throw NetworkError(NetworkError::Deadline, "deadline exceeded");
}

// Waits for the socket for at most timeout_ seconds, cut short by deadline_. The timeout covers
// one wait and starts afresh with the next, so only the deadline bounds a whole exchange. Any poll
// result returns, hang-ups and errors included, and the curl call that follows finds out which it
// was.
void Connection::wait(short events) {
  const double end = std::min(clock::monotonic() + timeout_, deadline_);
  pollfd p{static_cast<int>(sock_), events, 0};
  for (;;) {
    const StopEvent* stop = g_stop.load();
    if (stop && stop->is_set()) throw NetworkError(NetworkError::Stopped, "stopped");
    double left = end - clock::monotonic();
    if (left <= 0) {
      // `end` equals deadline_ only when the deadline was the nearer bound. With a timeout of 0.4
      // s and 0.2 s to the deadline this throws Deadline; with 3 s to the deadline it throws
      // Timeout.
      if (end >= deadline_) throw NetworkError(NetworkError::Deadline, "deadline exceeded");
      throw NetworkError(NetworkError::Timeout, "timed out");
    }
    // With a stop event set, poll wakes at least every STOP_SLICE seconds to look at it; without
    // one, a single poll covers all the time left. Rounding up to 1 ms or more keeps a tiny
    // remainder from spinning on zero-length polls.
    double slice = stop ? std::min(left, STOP_SLICE) : left;
    int rc = ::poll(&p, 1, std::max(1, static_cast<int>(std::ceil(slice * 1000))));
    if (rc > 0) return;
    // An interrupted or expired poll goes round again. The time left is worked out from the fixed
    // `end`, so repeated signals can't stretch the wait.
    if (rc < 0 && errno != EINTR) throw NetworkError(NetworkError::Other, "poll failed");
  }
}

void Connection::send_all(std::string_view data) {
  if (!curl_) throw NetworkError(NetworkError::NotConnected, "not connected");
  while (!data.empty()) {
    check_limits();
    size_t sent = 0;
    CURLcode rc = curl_easy_send(static_cast<CURL*>(curl_), data.data(), data.size(), &sent);
    if (rc == CURLE_AGAIN) {
      wait(POLLOUT);
      continue;
    }
    if (rc != CURLE_OK) throw NetworkError(NetworkError::Reset, curl_easy_strerror(rc));
    // curl may take only part of the data, so the loop goes on with the rest until nothing
    // remains.
    data.remove_prefix(sent);
  }
}

// Adds up to 16384 bytes to buf_, whose unread part starts at pos_. Returns false at the end of
// the stream; eof_ then makes later calls return false without asking curl again.
bool Connection::fill() {
  if (eof_) return false;
  if (!curl_) throw NetworkError(NetworkError::NotConnected, "not connected");
  // Everything has been read, so the buffer can start over without moving any bytes.
  if (pos_ > 0 && pos_ == buf_.size()) buf_.clear(), pos_ = 0;
  char chunk[16384];
  for (;;) {
    check_limits();
    size_t n = 0;
    CURLcode rc = curl_easy_recv(static_cast<CURL*>(curl_), chunk, sizeof chunk, &n);
    if (rc == CURLE_AGAIN) {
      wait(POLLIN);
      continue;
    }
    if (rc != CURLE_OK) throw NetworkError(NetworkError::Reset, curl_easy_strerror(rc));
    if (n == 0) {
      eof_ = true;
      return false;
    }
    // Drops the consumed front only when it is more than half the buffer, so fewer bytes are moved
    // than were consumed. With 60 of 100 bytes read, 40 are moved; with 40 read, nothing is.
    if (pos_ > 0 && pos_ * 2 > buf_.size()) buf_.erase(0, pos_), pos_ = 0;
    buf_.append(chunk, n);
    return true;
  }
}

// Returns a line with its '\n', or `limit` bytes of a longer line, or whatever is left when the
// stream ends. As callers pass a limit above zero, an empty result means the end of the stream; a
// blank line still carries its line end.
std::string Connection::read_line(std::size_t limit) {
  for (;;) {
    std::size_t nl = buf_.find('\n', pos_);
    // The limit counts the newline. With limit 4, "abc\n" comes back whole, while "abcd\n" gives
    // "abcd" and leaves "\n" for the next call.
    if (nl != std::string::npos && nl - pos_ < limit) {
      std::string line = buf_.substr(pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return line;
    }
    if (buf_.size() - pos_ >= limit) {
      std::string line = buf_.substr(pos_, limit);
      pos_ += limit;
      return line;
    }
    if (!fill()) {
      std::string line = buf_.substr(pos_);
      pos_ = buf_.size();
      return line;
    }
  }
}

// All checks come before the first send, so a ValueError means nothing went out. The caller's
// headers are added as they are, without a search for duplicates: a Host or Content-Length among
// them would be sent beside the one written here.
void Connection::request(std::string_view method, std::string_view target, const Headers& headers,
                         const std::optional<std::string>& body, Extra extra) {
  // Spaces separate the parts of the request line, so a target such as "/a b" would add a part,
  // and a line break would start a new line.
  if (has_bad_char(method) || has_bad_char(target) || method.find(' ') != std::string_view::npos ||
      target.find(' ') != std::string_view::npos)
    throw ValueError("Invalid request line");
  // A line break in a value would begin another header, and a colon in a name would move the point
  // where name and value are split.
  for (const auto& [name, value] : headers)
    if (has_bad_char(name) || has_bad_char(value) || name.empty() ||
        name.find_first_of(": \t") != std::string::npos)
      throw ValueError("Invalid header");
  if (!curl_) throw NetworkError(NetworkError::NotConnected, "not connected");
  int default_port = secure_ ? 443 : 80;
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  // The port appears only when it isn't the scheme's default: https on 443 sends "model.test", on
  // 8443 "model.test:8443".
  head += "Host: " + url_host(host_) + (port_ != default_port ? ":" + std::to_string(port_) : "") + "\r\n";
  bool standard = extra == Extra::standard;
  if (standard) head += "Accept-Encoding: identity\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // An empty body string still sends a length of 0. With no body at all, only POST, PUT and PATCH
  // in standard mode do, so the server doesn't wait for data; a GET sends no length.
  if (body)
    head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  else if (standard && (method == "POST" || method == "PUT" || method == "PATCH"))
    head += "Content-Length: 0\r\n";
  if (standard) head += "Connection: close\r\n";
  head += "\r\n";
  // getresponse needs this later: a reply to HEAD may carry a Content-Length although no body
  // follows.
  head_request_ = method == "HEAD";
  send_all(head);
  if (body) send_all(*body);
}

// Reads the reply head and works out how the body ends; the body itself is read through Response.
// The connection owns the result, so the reference lasts no longer than the connection, and a
// second call after a success throws.
Response& Connection::getresponse() {
  if (!curl_) throw NetworkError(NetworkError::NotConnected, "not connected");
  if (response_) throw NetworkError(NetworkError::Protocol, "response already read");
  auto r = std::make_unique<Response>();
  for (;;) {
    std::string line = read_line(MAX_LINE + 1);
    if (line.empty()) throw NetworkError(NetworkError::Protocol, "Remote end closed connection without response");
    if (line.size() > MAX_LINE) throw NetworkError(NetworkError::Protocol, "got more than 65536 bytes when reading status line");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // "HTTP/1.x NNN reason"
    if (line.rfind("HTTP/", 0) != 0 || line.size() < 12 || line[8] != ' ')
      throw NetworkError(NetworkError::Protocol, "BadStatusLine: " + line.substr(0, 100));
    // In "HTTP/1.1 200 OK" the space is at index 8, the code at 9 to 11, another space at 12 and
    // the reason from 13. "HTTP/1.1 200" with no reason is accepted too.
    std::string code = line.substr(9, 3);
    if (code.find_first_not_of("0123456789") != std::string::npos || (line.size() > 12 && line[12] != ' '))
      throw NetworkError(NetworkError::Protocol, "BadStatusLine: " + line.substr(0, 100));
    r->status = std::stoi(code);
    r->reason = line.size() > 13 ? line.substr(13) : "";
    // An informational reply read in an earlier round must not leave its headers in the final one.
    r->headers.clear();
    for (int n = 0;; ++n) {
      std::string h = read_line(MAX_LINE + 1);
      if (h.size() > MAX_LINE) throw NetworkError(NetworkError::Protocol, "header line too long");
      if (h.empty()) throw NetworkError(NetworkError::Protocol, "incomplete reply head");
      while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
      if (h.empty()) break;
      // n counts every header line, folded and colon-less ones included. The blank end line is
      // tested first, so exactly 100 lines pass and the 101st throws.
      if (n >= MAX_HEADERS) throw NetworkError(NetworkError::Protocol, "got more than 100 headers");
      // A line that starts with a blank continues the value above it: "X: a" followed by "  b"
      // gives "a b".
      if ((h[0] == ' ' || h[0] == '\t') && !r->headers.empty()) {
        r->headers.back().second += " " + text::strip(h);
        continue;
      }
      auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      r->headers.emplace_back(h.substr(0, colon), text::strip(h.substr(colon + 1)));
    }
    if (r->status >= 100 && r->status < 200) continue;  // informational: wait for the real reply
    break;
  }
  r->conn_ = this;
  auto te = r->header("Transfer-Encoding");
  auto cl = r->header("Content-Length");
  // These replies have no body whatever their headers say, so this test must come before the
  // length and chunk headers. Setting done_ lets reads return empty without waiting on the socket.
  if (head_request_ || r->status == 204 || r->status == 304) {
    r->framing_ = Response::Framing::None;
    r->done_ = true;
  } else if (te && text::ascii_lower(*te).find("chunked") != std::string::npos) {
    // Chunked wins over a Content-Length sent with it. Zero in left_ stands for a chunk boundary,
    // so the first read begins with a size line.
    r->framing_ = Response::Framing::Chunked;
    r->left_ = 0;
  } else if (cl) {
    std::string v = text::strip(*cl);
    // Eighteen digits fit in 64 bits, so stoull can't overflow. header() joins repeated headers,
    // so two lengths arrive as "5, 5" and the comma fails the digit test.
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
      throw NetworkError(NetworkError::Protocol, "invalid Content-Length");
    r->framing_ = Response::Framing::Length;
    r->left_ = std::stoull(v);
    r->done_ = r->left_ == 0;
  } else {
    // With neither length nor chunks, the close is the only end mark, so a body cut short looks
    // the same as a complete one.
    r->framing_ = Response::Framing::UntilClose;
  }
  response_ = std::move(r);
  return *response_;
}

// ---- Response -------------------------------------------------------------

std::optional<std::string> Response::header(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) out = out ? *out + ", " + v : v;
  return out;
}

// Called when left_ is 0. Sets left_ to the size of the next chunk, or reads past the trailers and
// sets done_ after the zero-size chunk.
bool Response::fill_chunk() {
  // At a chunk boundary: read the size line (after the previous chunk's CRLF).
  std::string line = conn_->read_line(MAX_LINE + 1);
  // left_ counts chunk data only, so the line end after that data is still unread at this point.
  // The first chunk has none before it, hence the condition.
  if (line == "\r\n" || line == "\n") line = conn_->read_line(MAX_LINE + 1);
  if (line.empty()) throw NetworkError(NetworkError::Protocol, "IncompleteRead: chunked body cut short");
  // Cuts off any chunk extension: "5;x=y" leaves "5".
  std::string size = line.substr(0, line.find_first_of(";\r\n"));
  size = text::strip(size);
  // Fifteen hex digits stay below 2^60, so the conversion can't overflow.
  if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw NetworkError(NetworkError::Protocol, "invalid chunk size");
  left_ = std::stoull(size, nullptr, 16);
  if (left_ == 0) {
    for (;;) {  // trailers up to the empty line
      std::string t = conn_->read_line(MAX_LINE + 1);
      if (t.empty() || t == "\r\n" || t == "\n") break;
    }
    done_ = true;
    return false;
  }
  return true;
}

// Bytes of the body that can be taken from the connection's buffer now,
// reading more from the socket when it is empty; 0 at the end of the body.
std::size_t Response::available() {
  if (done_) return 0;
  if (framing_ == Framing::Chunked && left_ == 0 && !fill_chunk()) return 0;
  if (conn_->pos_ == conn_->buf_.size() && !conn_->fill()) {
    // The close is a normal end only for an UntilClose body. Under the other framings bytes are
    // still owed here, so it is an error.
    if (framing_ == Framing::UntilClose) {
      done_ = true;
      return 0;
    }
    throw NetworkError(NetworkError::Protocol, "IncompleteRead: reply body cut short");
  }
  std::size_t have = conn_->buf_.size() - conn_->pos_;
  // Stopping at left_ keeps a read from running into the line end and size line that follow a
  // chunk.
  return framing_ == Framing::UntilClose ? have : std::min(have, left_);
}

// Blocks until it has n bytes or the body ends, so a shorter result means the end. If a wait
// throws, the bytes gathered in this call are lost.
std::string Response::read(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    std::size_t have = available();
    if (have == 0) break;
    std::size_t take = std::min(have, n - out.size());
    out.append(conn_->buf_, conn_->pos_, take);
    conn_->pos_ += take;
    if (framing_ != Framing::UntilClose) {
      left_ -= take;
      // Only a Length body ends at zero; for a chunked one zero means that the next size line is
      // due.
      if (framing_ == Framing::Length && left_ == 0) done_ = true;
    }
  }
  return out;
}

// Returns what one available() call offers, without waiting to fill n, which suits streamed
// replies. For n above 0, an empty result means the end of the body.
std::string Response::read1(std::size_t n) {
  std::size_t have = available();
  std::size_t take = std::min(have, n);
  std::string out(conn_->buf_, conn_->pos_, take);
  conn_->pos_ += take;
  if (framing_ != Framing::UntilClose) {
    left_ -= take;
    if (framing_ == Framing::Length && left_ == 0) done_ = true;
  }
  return out;
}

// Keeps the '\n' and joins a line that is split across chunks or receives. A line longer than
// `limit` comes in pieces over several calls, and the last line may lack its newline.
std::string Response::readline(std::size_t limit) {
  std::string out;
  while (out.size() < limit) {
    std::size_t have = available();
    if (have == 0) break;
    std::string_view view(conn_->buf_.data() + conn_->pos_, std::min(have, limit - out.size()));
    std::size_t nl = view.find('\n');
    std::size_t take = nl == std::string_view::npos ? view.size() : nl + 1;
    out.append(view.substr(0, take));
    conn_->pos_ += take;
    if (framing_ != Framing::UntilClose) {
      left_ -= take;
      if (framing_ == Framing::Length && left_ == 0) done_ = true;
    }
    if (nl != std::string_view::npos) break;
  }
  return out;
}

// ---- Opening --------------------------------------------------------------

namespace {
// Hands a connected handle over to a new Connection.
std::unique_ptr<Connection> take(std::unique_ptr<Easy> e, bool secure, const std::string& host, int port,
                                 const std::string& peer, double timeout) {
  curl_socket_t sock = CURL_SOCKET_BAD;
  curl_easy_getinfo(e->curl, CURLINFO_ACTIVESOCKET, &sock);
  if (sock == CURL_SOCKET_BAD) throw NetworkError(NetworkError::Other, "no socket after connect");
  CURL* curl = e->curl;
  // Must be cleared before `e` is destroyed, or the handle would be cleaned up while the new
  // Connection uses it. The throw above happens earlier, so there Easy still frees the handle.
  e->curl = nullptr;
  return Connection::adopt(curl, static_cast<long>(sock), secure, host, port, peer, timeout);
}
}  // namespace

// From here the Connection owns the handle and close() frees it. No deadline is set;
// pinned_connection adds its own afterwards.
std::unique_ptr<Connection> Connection::adopt(void* curl, long sock, bool secure, const std::string& host,
                                              int port, const std::string& peer, double timeout) {
  auto conn = std::unique_ptr<Connection>(new Connection());
  conn->curl_ = curl;
  conn->sock_ = sock;
  conn->secure_ = secure;
  conn->host_ = host;
  conn->port_ = port;
  conn->peer_ = peer;
  conn->set_timeout(timeout);
  return conn;
}

// Tries the addresses in order and returns the first that connects, TLS included. The address only
// decides where the socket goes, while `host` is used for the certificate check and the Host
// header. `deadline` is a clock::monotonic() time.
std::unique_ptr<Connection> pinned_connection(const SplitAddress& p, const std::string& host,
                                              const std::vector<std::string>& addresses, double deadline,
                                              double read_timeout) {
  bool secure = p.scheme == "https";
  auto given = p.port();
  int port = given && *given != 0 ? *given : (secure ? 443 : 80);
  std::optional<NetworkError> last_error;
  const auto* hooks = detail::test_hooks();
  for (std::size_t index = 0; index < addresses.size(); ++index) {
    const std::string& address = addresses[index];
    double remaining = deadline - clock::monotonic();
    if (remaining <= 0) break;
    // Each address gets an even share of the time left, and what a quick failure didn't use passes
    // to the rest. With 9 s and two addresses the first gets 4.5 s; if it is refused at once, the
    // second could have 9 s and is capped at 8.
    double timeout = std::min(remaining / static_cast<double>(addresses.size() - index), MAX_ATTEMPT);
    if (hooks && hooks->on_attempt) hooks->on_attempt(index, address, timeout);
    try {
      int loopback = hooks && hooks->loopback_port ? hooks->loopback_port(host, port) : 0;
      auto easy = loopback ? open_easy(secure, host, loopback, "127.0.0.1", timeout)
                           : open_easy(secure, host, port, address, timeout);
      double left = std::min(deadline - clock::monotonic(), read_timeout);
      auto conn = take(std::move(easy), secure, host, port, address, std::max(left, FLOOR));
      conn->set_deadline(deadline);
      return conn;
    } catch (const NetworkError& e) {
      // Kept while later addresses are tried; each new failure replaces it, so the caller sees the
      // last one.
      last_error = e;
    }
  }
  if (last_error) throw *last_error;
  // Reached only when nothing was tried: the list was empty or the deadline had already passed.
  throw ValueError("请求超时");
}

// curl resolves the host itself here. The timeout bounds the connect and then each single wait; a
// caller who wants a bound on the whole exchange must call set_deadline.
std::unique_ptr<Connection> direct_connection(const std::string& scheme, const std::string& host, int port,
                                              double timeout) {
  bool secure = scheme == "https";
  auto easy = open_easy(secure, host, port, "", timeout);
  // The text belongs to the curl handle, so it is copied into a string for take() while the handle
  // is still alive.
  char* ip = nullptr;
  curl_easy_getinfo(easy->curl, CURLINFO_PRIMARY_IP, &ip);
  return take(std::move(easy), secure, host, port, ip ? ip : "", std::max(timeout, FLOOR));
}

}  // namespace tav::net
