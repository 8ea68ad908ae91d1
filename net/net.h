// tav::net — outbound connections to checked addresses. `pinned_connection`
// connects to the first of the caller's already checked addresses that
// answers within the time budget and hands back an HTTP/1.1 client
// connection bound to that socket; it never resolves the host name and never
// opens a second socket. `resolve` is the one name resolver of the address
// checks. Called by the model transport and the web watch fetch, from any
// thread; nothing is shared between calls.
#pragma once
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/url.h"

namespace tav {
class StopEvent;
}

namespace tav::net {

// Every failure of the socket, name-resolution and TLS layers: refused,
// unreachable, reset, time-out, handshake and certificate failures, and a
// malformed or cut-off HTTP reply. Not a user message: callers turn it into
// their own text.
// `Deadline` is the end of the caller's whole exchange (set_deadline), as
// against `Timeout`, one wait that went unanswered; `Stopped` is the
// server's stop (set_stop_event).
struct NetworkError : std::runtime_error {
  enum Kind { Refused, Resolve, Timeout, Tls, Reset, Protocol, NotConnected, Other, Deadline, Stopped };
  NetworkError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
  Kind kind;
};

// Ordered header list; names compare without regard to letter case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// Resolves `host` for stream sockets of any family with the system resolver
// and returns the numeric address texts in the resolver's order, repeats
// dropped (first occurrence kept). With a deadline (monotonic seconds) the
// wait ends there with NetworkError Timeout "timed out"; a failed lookup
// raises NetworkError Resolve with the resolver's text.
std::vector<std::string> resolve(const std::string& host, int port,
                                 std::optional<double> deadline = std::nullopt);

// One reply on a Connection. Reads block for at most the connection's
// time-out each (NetworkError Timeout "timed out"); a reply cut short or
// malformed raises NetworkError Protocol.
class Response {
 public:
  int status = 0;
  std::string reason;
  Headers headers;

  // The value of a reply header (case-insensitive name); several headers of
  // one name are joined with ", ". nullopt when absent.
  std::optional<std::string> header(std::string_view name) const;
  // Up to `n` bytes of the body; fewer only when the body ends.
  std::string read(std::size_t n);
  // Up to `n` bytes of the body that have already arrived, waiting (one
  // time-out at most) only when none has; empty at the end of the body.
  std::string read1(std::size_t n);
  // The next body line, up to and including "\n" (the last may lack it), or
  // the first `limit` bytes of a longer line; empty at the end of the body.
  std::string readline(std::size_t limit);

 private:
  friend class Connection;
  class Connection* conn_ = nullptr;
  enum class Framing { None, Length, Chunked, UntilClose } framing_ = Framing::None;
  std::size_t left_ = 0;  // bytes left of the body or of the current chunk
  bool done_ = false;
  bool fill_chunk();
  std::size_t available();
};

// An HTTP/1.1 client connection over one already connected (and, for
// https, already verified) socket. It never connects by itself: after
// close() every request raises NetworkError NotConnected. One request and
// one reply per connection; the caller owns it and closes it (the
// destructor closes too). Used by one thread at a time.
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool secure() const { return secure_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The address the socket is connected to.
  const std::string& peer() const { return peer_; }

  // Time-out in seconds of each later blocking send or read (at least
  // 0.001 s).
  void set_timeout(double seconds);
  double timeout() const { return timeout_; }
  // The end of the whole exchange on the monotonic clock (none until set):
  // each later send or read waits at most the lesser of the time-out and
  // the time left, and once the end has passed the next one raises
  // NetworkError Deadline "deadline exceeded", also while bytes keep
  // arriving. A peer that trickles can therefore hold a call no longer.
  void set_deadline(double monotonic_seconds);
  double deadline() const { return deadline_; }

  // Which headers request() adds to the caller's: `standard` adds
  // Accept-Encoding identity before them and Content-Length 0 (POST, PUT,
  // PATCH without a body) and Connection close after them; `none` adds
  // nothing but Host (and Content-Length when there is a body), for callers
  // whose requests must carry exactly their own header list.
  enum class Extra { standard, none };

  // Sends "METHOD target HTTP/1.1", then Host (`host`, bracketed when IPv6,
  // ":port" when not the default of the connection's kind), Accept-Encoding
  // identity, `headers` in order, Content-Length (when there is a body, or 0
  // for POST, PUT and PATCH without one) and Connection close, then the
  // body; with Extra::none only Host, `headers` and a body's length. A CR,
  // LF or NUL in the method, target or any header name or value raises
  // ValueError "Invalid header" before anything is sent.
  void request(std::string_view method, std::string_view target, const Headers& headers,
               const std::optional<std::string>& body, Extra extra = Extra::standard);
  // Reads the reply head (informational replies skipped); the body is then
  // read through the Response, which lives as long as the connection.
  Response& getresponse();
  void close();

 private:
  friend class Response;
  Connection() = default;
 public:  // for the opening functions of this module only
  // Takes over a connected curl handle and its socket.
  static std::unique_ptr<Connection> adopt(void* curl, long sock, bool secure, const std::string& host,
                                           int port, const std::string& peer, double timeout);

 private:
  void check_limits() const;   // the stop and the end of the exchange
  void wait(short events);     // until the socket is ready, within both limits
  void send_all(std::string_view data);
  bool fill();  // reads more into buf_; false at end of stream
  std::string read_line(std::size_t limit);

  void* curl_ = nullptr;
  long sock_ = -1;
  bool secure_ = false;
  std::string host_, peer_;
  int port_ = 0;
  double timeout_ = 10;
  double deadline_ = std::numeric_limits<double>::infinity();
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool head_request_ = false;
  std::unique_ptr<Response> response_;
};

// Connects to the first of `addresses` (IP texts already accepted by the
// caller's checks, tried in order) that answers within the budget and
// returns the connection. Each attempt gets the time left until `deadline`
// (monotonic seconds) shared evenly with the addresses after it, at most
// 8 s, for the TCP connect and, for https, the TLS handshake with
// verification of the certificate chain and of `host` (also the TLS server
// name). `host` is never resolved. The returned socket's time-out is
// min(deadline - now, read_timeout), at least 0.001 s, and `deadline` also
// becomes the connection's end (set_deadline; a caller whose exchange may
// last longer moves it). The port is the one
// of `p` unless absent or 0, else 443 for https and 80 otherwise. Raises
// ValueError "请求超时" when no address was tried, the NetworkError of the
// last attempt when all failed, and any other error at once.
std::unique_ptr<Connection> pinned_connection(const SplitAddress& p, const std::string& host,
                                              const std::vector<std::string>& addresses, double deadline,
                                              double read_timeout = 10);

// A connection to a fixed service address, the name resolved by the system
// resolver: `timeout` bounds the resolution and connect (with the TLS
// handshake) and then each send or read; the caller sets the end of the
// exchange. Used only for the built-in service addresses of the model
// transport, never for user-given addresses.
std::unique_ptr<Connection> direct_connection(const std::string& scheme, const std::string& host, int port,
                                              double timeout);

// The server's stop event, shared by every outbound connection of the
// process: once it is set, a send or read in progress ends within a
// fraction of a second and the next one at once, with NetworkError Stopped
// "stopped". nullptr (the default, and after the server's run) ends nothing.
void set_stop_event(const StopEvent* stop);
// Whether that stop event is set (for exchanges made outside Connection).
bool stopping();

}  // namespace tav::net
