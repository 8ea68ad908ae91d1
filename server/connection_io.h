// Internals of the connection server shared by its files (not a contract for
// other modules): the waits of a non-blocking socket, the plain and TLS
// streams over one, the request-line check the accepting thread and the
// exchange both apply, and small helpers of the connection path.
#pragma once
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"

namespace tav::server {

using Clock = std::chrono::steady_clock;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

inline constexpr std::size_t MAX_LINE = 65536;
inline constexpr int MAX_HEADERS = 100;

// A socket failure as a NetError: would-block and time-outs are Timeout.
NetError errno_error(int err, const char* what);
// Returns once `fd` is ready for `events` (or has failed: the next operation
// tells); false when `ms` pass first.
bool wait_ready(int fd, short events, std::int64_t ms, const char* what);

// Whether a peer that is sent a reply still takes it: a byte written, or
// one of the bytes queued on the socket acknowledged, within
// SOCKET_TIMEOUT_S. Asks the socket only after a wait without room.
class SendProgress {
 public:
  // `limit_s`: how long a peer may take nothing before it counts as
  // stalled (SOCKET_TIMEOUT_S, longer for a held reply: stall_limit_s).
  explicit SendProgress(int limit_s = SOCKET_TIMEOUT_S) : limit_s_(limit_s) {}
  void set_limit(int limit_s) { limit_s_ = limit_s; }
  void moved() {
    since_ = Clock::now();
    queued_ = -1;
  }
  // After a slice without room to write.
  bool stalled(int fd);
  // The wait of a blocked write, in slices (see SEND_SLICE_MS): returns to
  // try again, raises a time-out once the peer has stalled.
  void wait(int fd, const char* what);

 private:
  int limit_s_;
  Clock::time_point since_ = Clock::now();
  int queued_ = -1;
};

// The connection's streams over its non-blocking socket (streams.cpp).
std::unique_ptr<Stream> plain_stream(int fd);
std::unique_ptr<Stream> tls_stream(SSL* ssl);

// Ends the connection: the write side first, so the peer sees the end;
// a connection aborted before (Stream::abort, reset_connection) is reset.
void close_connection(int fd);
// Ends the connection with a reset (SO_LINGER 0), dropping what is queued:
// a reply ended short is never closed cleanly.
void reset_connection(int fd);
// True once the connection was aborted (its close will reset it).
bool aborted(int fd);
// The connection's own address, written as a peer's is; "" when unknown.
std::string local_address(int fd);

// What the system holds of a connection's sent bytes: `queued`, those its
// peer has not acknowledged (sent or not yet, SIOCOUTQ), and `segment`, the
// most the peer's progress can move in one step (its segment size: a
// reader's window opens a segment at a time). Zeros when unknown.
struct SendQueue {
  std::uint64_t queued = 0, segment = 0;
  std::uint64_t window = 0;  // the window the peer last advertised
};
SendQueue send_queue(int fd);
// The least a reader's progress may be seen to move at once, judged before
// anything is sent: twice the larger of a segment and the window the peer
// advertises then, at most MAX_PROGRESS_STEP (a held reply's floor and
// stall learn larger steps as they see them).
std::uint64_t progress_step(const SendQueue& fresh);
inline constexpr std::uint64_t MAX_PROGRESS_STEP = 256u << 10;
// How long a held reply's reader may be seen to take nothing before it
// counts as stalled: SOCKET_TIMEOUT_S past the time one step of `step`
// bytes takes at the floor's pace.
int stall_limit_s(std::uint64_t step);

// The Date header of this second (formatted once per second per thread).
std::string_view http_date();

// Python-like repr of request text in the facility's error messages.
std::string py_repr(std::string_view s);

// The facility's verdict on a request line (without its line end): 0 when
// it goes on to read the headers (`words` then holds the three words), -1
// when there is nothing to handle, else the error status with `message`.
int check_request_line(const std::string& raw, std::vector<std::string>& words, std::string& message);

// Empty lines passed over before a request line.
inline constexpr int MAX_LEADING_EMPTY = 4;

// Why a parsed head may be read in two ways, so that a proxy in front and
// this server could take it for different requests: a repeated
// Content-Length or Host header, a Content-Length that is not digits alone
// (blanks after them allowed), a Transfer-Encoding, no Host in HTTP/1.1, a
// Host that is no host and port, an absolute-form target whose authority is
// not the Host header's (compared in lower case), or a target that is
// neither a path nor absolute. "" for a head without such a fault.
// Exchange::read_request answers it with 400, as it does bare CR or LF,
// folded lines and field lines without a token name and a colon; except
// LENGTH_REQUIRED, the fault of an HTTP/1.1 body framed by
// "Transfer-Encoding: chunked" alone (a streaming client), answered 411.
inline constexpr const char* LENGTH_REQUIRED =
    "A request body needs a Content-Length header; chunked bodies are not read";
std::string ambiguous_head(const std::string& version, const std::string& target, const Headers& headers);

// A request that timed out before it was whole (the head, the TLS
// handshake or the body did not come in time): counted in spells like
// every refusal (note_refusal), since idle connections time out in crowds.
// Any thread.
void log_timeout(const std::string& peer);

// A reply ended short by a limit of ours (its connection reset by the
// caller): `line` names why, after the reader `peer`, counted in spells of
// `reason` like every refusal (note_refusal), since slow readers come in
// crowds. Any thread.
void log_cut_reply(const std::string& peer, const std::string& reason, const std::string& line);
// The line of a reply whose reader took nothing for `seconds`
// (SOCKET_TIMEOUT_S, or a held reply's stall_limit_s); `sent`, when not
// empty, says how far it came.
std::string stall_line(const std::string& sent, int seconds = SOCKET_TIMEOUT_S);
// The reasons of those lines, one spell each.
inline constexpr const char* CUT_FLOOR = "回复读取过慢";
inline constexpr const char* CUT_STALL = "回复读取停滞";
inline constexpr const char* CUT_BOUND = "读取过慢";
inline constexpr const char* CUT_GIVE_WAY = "回复让位";
inline constexpr const char* CUT_FAILED = "回复暂存读取失败";

// Refusals come in crowds, and before sign-in from anyone: each is counted
// in a spell of its reason and client (a bounded SpellTable), true when it
// starts one whose first line the caller writes now. The rest reach the
// log through report_refusals: each reason at most once a
// db::BUSY_SPELL_GAP_S, naming its busiest clients with their counts, once
// a spell has lasted that long or has ended. Any thread.
bool note_refusal(const std::string& reason, const std::string& client);
// Writes the reports that are due (with `all`, every refusal not reported
// yet: the server stops). The accepting loop calls it about once a second.
void report_refusals(bool all = false);
// At most LOGGED_LINE_BYTES of a request line (or target) for a log line,
// cut at a character's end and marked as cut with its whole length.
inline constexpr std::size_t LOGGED_LINE_BYTES = 256;
std::string logged_line(std::string_view text);

// The report of a failure while a request was handled, on standard error.
void report_error(const std::string& peer, int port, const std::string& what);

}  // namespace tav::server
