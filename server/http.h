// The connection server of the workspace: a listening socket; one accepting
// thread that also performs TLS handshakes and gathers request heads (and
// the bodies the handler will read) for every connection without holding a
// slot; at most 32 requests handled at once on reused connection threads
// (a complete request beyond them answered with a bare 503 or, with TLS,
// closed), long replies among them only once admitted, which they wait for
// without a slot; a 20-second time-out on every socket operation; and the HTTP/1.0
// request facility that reads one request per connection and starts every
// reply. The server start-up builds it; the request handler (handler.h) runs
// on the connection threads through the RequestHandler interface.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/spill.h"
#include "server/tls.h"

namespace tav::server {

// A failure of a connection's socket or TLS layer.
struct NetError : std::runtime_error {
  enum class Kind { Timeout, Connection, Tls };
  NetError(Kind kind, const std::string& what) : std::runtime_error(what), kind(kind) {}
  Kind kind;
};

// A reply that a limit of ours ended short (the pace floor, a stall, the
// read bound): its connection was reset and its reader named in the log
// where it was ended (log_cut_reply), so nothing more is told of it.
struct ReplyEnded : NetError {
  explicit ReplyEnded(const std::string& what) : NetError(Kind::Timeout, what) {}
};

// Request headers in arrival order. Look-ups ignore the case of the name and
// answer the first occurrence. The one headers type of the server: the
// request checks and tav::access read it too.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> items) : items_(items) {}
  void add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
  }
  std::optional<std::string> get(std::string_view name) const;
  std::string value(std::string_view name, std::string_view dflt = "") const {
    auto v = get(name);
    return v ? *v : std::string(dflt);
  }
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  // True when the request carried no header at all.
  bool empty() const { return items_.empty(); }
  // Appends a folded continuation line to the last header.
  void extend_last(std::string_view more) {
    if (!items_.empty()) items_.back().second.append(more);
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// The byte stream of one connection: the plain socket or the TLS session
// over it. Both operations raise NetError.
class Stream {
 public:
  virtual ~Stream() = default;
  // Up to `n` bytes; 0 when the peer ended its stream.
  virtual std::size_t read_some(char* buf, std::size_t n) = 0;
  virtual void write_all(std::string_view data) = 0;
  // Writes `first` and then `second`, in one system call where the stream
  // can. On a failure, `sent` is at least first.size() when `first` had
  // gone out whole.
  virtual void write_pair(std::string_view first, std::string_view second, std::size_t& sent) {
    write_all(first);
    sent = first.size();
    write_all(second);
  }
  // Bounds how long each following read may wait (socket streams; a stream
  // without a socket ignores it).
  virtual void set_read_timeout(std::chrono::milliseconds) {}
  // Makes the connection's close drop what the system still holds for the
  // peer (a reader ended for its pace takes no more of the reply).
  virtual void abort() {}
  // The connection's socket, -1 for a stream without one.
  virtual int socket() const { return -1; }
  // How long a write may see its peer take nothing before it fails with a
  // time-out (SOCKET_TIMEOUT_S until set; a held reply's reader may be
  // seen to wait longer, stall_limit_s).
  virtual void set_stall_limit(int) {}
  // Writes what the connection takes of `first` and then `second` (as
  // write_pair does) before `wait` runs out, waiting no longer: the bytes
  // taken from the front of the pair. When the stream must be handed the
  // next bytes again as they are (a TLS record under way), `again` is how
  // many, else 0. A stream without a socket writes it all.
  virtual std::size_t write_within(std::string_view first, std::string_view second, std::chrono::milliseconds wait,
                                   std::size_t& again) {
    std::size_t sent = 0;
    write_pair(first, second, sent);
    again = 0;
    return first.size() + second.size();
  }
};

// What a reply leaves to send once its handler has returned: its own bytes
// held apart from the connection, then a shared body from `shared_at`; the
// first `again` bytes go to the stream as one write (Stream::write_within).
struct HeldRest {
  std::unique_ptr<Spill> bytes;
  std::shared_ptr<const Spill> shared;
  std::uint64_t shared_at = 0;
  std::size_t again = 0;
  // Released once the rest has gone out or its connection ended (a place
  // in the drain, the backup slot).
  std::vector<std::shared_ptr<void>> keep;
  // The most its reader's progress can be seen to move at once
  // (progress_step, judged as the reply began); 0 when unknown.
  std::uint64_t step = 0;
  bool placed = false;  // `keep` holds its place among the held replies
  bool long_reply = false;  // that place is a long reply's, which gives way to a newcomer
  bool empty() const;
  std::uint64_t size() const;
  // The piece to write next from `at` into `piece`: the bytes to be handed
  // over again alone, else up to HELD_PIECE bytes of one part.
  void read_piece(std::uint64_t at, std::string& piece) const;
};

// A long reply admitted by the server (Exchange::admit_held): tokens that
// give back, when released, its direct phase and its place among the held
// replies.
struct HeldAdmission {
  std::shared_ptr<void> direct, place;
  bool among = false;  // other long replies are under way
};

// One request and its reply on one connection, with the behaviour of the
// HTTP/1.0 request facility: the request line and headers are read and
// checked, replies start with the status line and the Server and Date
// headers, every started reply is reported to the request log, and the
// facility's own error replies (400, 414, 431, 501, 505) are written here.
class Exchange {
 public:
  // `accepted` is when the connection was accepted: reading the request
  // line, the headers and any body read before clear_deadline() must end
  // within HEAD_DEADLINE_S of it (a client sending a byte now and then is
  // dropped no later than that). Without it there is no total deadline.
  Exchange(Stream& stream, std::string peer_host, int peer_port,
           std::optional<std::chrono::steady_clock::time_point> accepted = std::nullopt);
  ~Exchange();

  // Bytes already received on the connection (the head and perhaps body
  // bytes gathered before a slot was taken); reads take them first. With
  // `timed_out`, a read that needs more fails at once with a time-out.
  void preload(std::string bytes, bool timed_out);

  // Reads the request line and the headers. False when there is nothing to
  // handle: the peer sent nothing, the request was malformed (an error reply
  // was written), or reading timed out or passed the deadline (reported to
  // the request log).
  bool read_request();
  // Ends the head deadline: later reads (a request body) must end within
  // body_allowance() of the body's declared Content-Length, counted from
  // now, besides the per-read time-out of SOCKET_TIMEOUT_S.
  void clear_deadline();

  std::string method, target, version, request_line;
  Headers headers;
  const std::string peer_host;
  const int peer_port;
  // The address the peer reached this server at (the connection's own
  // end, as peer_host is written); "" where unknown. A peer whose address
  // is this one is the page's own address (LongPlan::owner).
  std::string local_host;
  // The accepting thread admitted this request as a long reply before it
  // was handled (its size was known to be large): admit_held() hands that
  // admission on.
  bool long_admitted = false;

  // Reads up to `n` bytes of the body (fewer when the peer ends first).
  std::string read_body(std::size_t n);

  // Starts a reply: buffers the status line with the Server and Date headers
  // and reports the request line and status to the request log.
  void send_response(int code);
  void send_header(std::string_view name, std::string_view value);
  // Ends the header block and sends the buffered lines.
  void end_headers();
  // Ends the header block and sends it together with the whole body. A
  // failure while the head goes out propagates; once the head is out, a
  // connection error is answered false (the peer has gone) and any other
  // failure propagates.
  bool end_headers(std::string_view body);
  // Writes body bytes; NetError propagates.
  void write(std::string_view data);
  // False for a refusal counted and logged once per spell by its handler:
  // its request line is logged at debug level only.
  bool log_refusal = true;
  // An exchange that only looks at a head (the accepting thread's, before
  // the request is handled): it logs nothing, so a request is logged once.
  bool quiet = false;
  // The facility's own error reply (HTML body, Connection: close). A
  // client sending malformed heads sends them in crowds: the refusals are
  // counted and only the first of a spell is logged, on one line with its
  // request line and the count of the spell before it.
  void send_error(int code, const std::string& message = "");
  // The request log hook: one line "<peer> - <message>" at warning level
  // when `status` is absent or 400 or more, at debug level otherwise. C0
  // controls and DEL in the message (from the request line) are written as
  // "\xNN".
  void log_message(const std::string& message, std::optional<int> status);

  // From here on the reply goes to the connection only while it takes it
  // without one write waiting HOLD_WAIT_MS, and for HOLD_IN_PLACE_MS in all;
  // the rest is held apart (HELD_MEMORY in memory, then a file). So a slow
  // reader does not keep open what the reply is written from (a read
  // transaction), nor, once the holder takes the rest, a request slot.
  void start_holding();
  // Ends start_holding(): what was held goes to `holder`, or is written now
  // when there is none or it has no room.
  void finish_holding();
  // Ends start_holding() and forgets what was held (the reply failed); when
  // nothing had reached the connection, the reply is taken back, so that an
  // error reply can start.
  void drop_holding();
  // The server's taker of held rests, sent after the handler returns,
  // outside the request slots: true when it takes this one.
  std::function<bool(HeldRest&)> holder;

  // Long replies (a full state, a backup) are admitted before anything is
  // read for them: Refused when the server has no room (every place among
  // the held replies taken, MAX_DIRECT replies in their direct phase, or
  // its client's share taken: HeldGate::admit); Among when other long replies are
  // under way (a shared body is worth making), else Alone. The admission
  // lasts until the reply's rest has gone out. Without a server, Alone.
  enum class Admission { Refused, Alone, Among };
  Admission admit_held();
  std::function<std::optional<HeldAdmission>()> admitter;
  // Keeps `thing` until the reply has gone out whole (with its rest).
  void keep_until_sent(std::shared_ptr<void> thing);

  // Shared bodies: a reply whose body is the same bytes for every request
  // with the same `key`. Answers the request from a shared body of `key`
  // made less than SHARE_FRESH_S ago, or an older one while a newer is being
  // made or the key has all it may (MAX_SHARED_PER_KEY), waiting up to
  // SHARE_WAIT_S for one being made (then Busy): the maker's head with the Date of now,
  // then the body, all of it sent after the handler returns. False when
  // there is none (nothing was written); then, with `make` and room for
  // another body of the key, the next held reply (start_holding) makes it:
  // its head kept apart, every body byte into the shared body and none to
  // the connection until the handler returns. A failed reply leaves nothing
  // shared.
  bool send_shared(const std::string& key, bool make);
  struct SharedBody;
  // Writes `body` as the reply's body (after the head); while holding, the
  // part the connection has not taken is sent from `body` itself.
  void send_body(std::shared_ptr<const Spill> body);

  bool reply_started() const { return reply_started_; }
  // Makes the connection's close a reset (Stream::abort): a reply ended
  // short is never closed cleanly, so its reader cannot take the cut for
  // the whole.
  void abort_connection() { stream_.abort(); }
  // Takes back the reply of which nothing has gone out yet (a head still
  // buffered, none started, or a held reply none of whose bytes reached the
  // connection, what was held forgotten), so that another can be started;
  // false once any byte was sent.
  bool withdraw_reply();

 private:
  bool read_line(std::string& line, std::size_t limit, bool& too_long);
  bool fill();
  class Holding;
  Stream& out();

  Stream& stream_;
  std::unique_ptr<Holding> holding_;
  std::shared_ptr<void> direct_, place_;
  std::shared_ptr<SharedBody> making_;  // taken by send_shared, not yet started
  std::vector<std::shared_ptr<void>> keep_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool timed_out_ = false;
  std::string in_;
  std::size_t in_pos_ = 0;
  std::string out_;
  bool reply_started_ = false;
  bool reply_sent_ = false;
};

// The request body that handling a request will read, judged from its head
// alone before a slot is taken: the server gathers those bytes first, so a
// client that sends its body slowly never holds a slot.
struct BodyPlan {
  std::size_t length = 0;            // 0: handling reads no body
  bool under_head_deadline = false;  // the sign-in form: within HEAD_DEADLINE_S of accept
  // The client the body counts for (its share of the budget, its pending
  // connections): who sends it where the handler knows (a session, the
  // machine itself), else the client behind a trusted proxy, an IPv6 client by its
  // /64; "" for the connection's peer address.
  std::string client;
};

// Whom a long reply counts for, judged from its head alone
// (RequestHandler::long_plan).
struct LongPlan {
  // Who asks, as for a body (BodyPlan::client); "" for the connection's
  // peer address (an IPv6 peer by its /64).
  std::string client;
  // The owner, whom the direct phases kept for it (OWNER_DIRECT) always let
  // in: signed in (a session or the token), or, where nobody signs in, the
  // page's own address (a loopback peer whose address is the one it
  // reached, Exchange::local_host, not one a trusted proxy names). Another
  // loopback address is a client like any other.
  bool owner = false;
};

// What a request handler does with one parsed request. Only GET and POST
// have handlers; other methods are answered 501 by the facility.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual void do_GET(Exchange& ex) = 0;
  virtual void do_POST(Exchange& ex) = 0;
  // Asked on the accepting thread for a complete, well-formed head; must
  // not block, write or count anything. The default reads no body.
  virtual BodyPlan body_plan(const Exchange&) const { return {}; }
  // Asked on the accepting thread, like body_plan, for a complete,
  // well-formed GET head: true for a reply known to be long (a backup, a
  // full state last seen at SMALL_REPLY bytes or more), which takes its
  // place among the held replies before a slot, waiting for one
  // (LONG_WAIT_MS) without holding a slot. A reply not known to be long
  // takes no such place here; the handler admits it once it finds it long.
  virtual bool long_reply(const Exchange&) const { return false; }
  // Asked like long_reply where that is false: true for a full state not
  // known to be long. Such a reply takes a slot at once, but only while
  // more than QUICK_RESERVE slots are free: a crowd of them (every tab
  // polling with a cursor of the start before) never takes the slots the
  // health probe, deltas and actions need, and the rest are refused as
  // busy (refuse_waiting). Must not block, write or count anything.
  virtual bool quick_full_state(const Exchange&) const { return false; }
  // Whom a long reply counts for; asked like long_reply, and on a
  // connection thread for a reply found long only once it is read. Must
  // not block, write or count anything. The default: its peer, no owner.
  virtual LongPlan long_plan(const Exchange&) const { return {}; }
  // The reply to a request that waited for room past its time (a long
  // reply without a place in LONG_WAIT_MS, a body without its share of the
  // body budget in BODY_WAIT_MS), written on the accepting thread into a
  // buffer (it must not block), before any byte of a body is read.
  virtual void refuse_waiting(Exchange& ex) { ex.send_error(503); }
};

// The standard reason phrase of an HTTP status.
const char* reason_phrase(int code);

inline constexpr int SLOTS = 32;
// The slots a quick full state (RequestHandler::quick_full_state) leaves to
// every other request.
inline constexpr int QUICK_RESERVE = 8;
// Deep enough that a burst of a thousand clients waits in the queue instead
// of being dropped and retried by their kernels seconds later (the system
// caps it at its own limit).
inline constexpr int BACKLOG = 4096;
// A blocked write ends only when its peer takes and acknowledges no byte
// for this long: Linux reports room to write only once a third of the send
// buffer is free, so a waiting write tries again every SEND_SLICE_MS.
inline constexpr int SOCKET_TIMEOUT_S = 20;
inline constexpr int SEND_SLICE_MS = 1000;
// Held replies (Exchange::start_holding): a write that waits this long, or
// a reply going on this long, sends the rest from a spill (HELD_MEMORY in
// memory, then a file); at most MAX_HELD rests are sent outside the request
// slots at once, beyond that each on its own connection thread. Long
// replies (Exchange::admit_held) take their place before they start: at
// most MAX_LONG of them, MAX_DIRECT in their direct phase (the rest of the
// slots stay free for everything else), the last OWNER_DIRECT of those only
// for the owner (LongPlan::owner), and from one client (LongPlan::client)
// at most MAX_LONG_PER_CLIENT, MAX_DIRECT_PER_CLIENT of them in their
// direct phase, so one client churning long replies never keeps another's
// out; one that finds no place waits up to LONG_WAIT_MS without a slot, a
// freed direct phase going to the waiting client that holds the fewest, and
// when the places are full the slowest held long reply gives way. A reply
// below SMALL_REPLY takes none of these places. A held rest whose peer takes
// less than HELD_FLOOR_RATE bytes a second over HELD_FLOOR_WINDOW_S (after
// its first HELD_FLOOR_GRACE_S in the drain; bytes the system still holds
// for the peer do not count as taken) is ended. A reply ended short by any of these limits is reset and its
// reader named in the log (log_cut_reply). A shared body serves new
// requests for SHARE_FRESH_S; a key has at most MAX_SHARED_PER_KEY bodies
// at once.
inline constexpr int HOLD_WAIT_MS = 250;
inline constexpr int HOLD_IN_PLACE_MS = 5000;
inline constexpr std::size_t HELD_MEMORY = 256u << 10;
inline constexpr std::size_t HELD_PIECE = 32u << 10;
inline constexpr int MAX_HELD = 256;
inline constexpr int MAX_LONG = 192;
inline constexpr int MAX_DIRECT = 12;
inline constexpr int OWNER_DIRECT = 3;
inline constexpr int MAX_LONG_PER_CLIENT = 48;
inline constexpr int MAX_DIRECT_PER_CLIENT = 3;
inline constexpr int LONG_WAIT_MS = 5000;
// A reply below this many bytes (before compression) is small: it takes no
// place among the long replies and never waits for one, whoever else asks.
inline constexpr std::uint64_t SMALL_REPLY = 4u << 20;
inline constexpr std::uint64_t HELD_FLOOR_RATE = 4096;
inline constexpr int HELD_FLOOR_GRACE_S = 20;
inline constexpr int HELD_FLOOR_WINDOW_S = 20;
inline constexpr int SHARE_FRESH_S = 5;
inline constexpr int SHARE_WAIT_S = 10;
inline constexpr std::size_t MAX_SHARED_PER_KEY = 2;
// What a held reply is written from (a read transaction) is held at most
// this long: a reader the reply's spill could not keep up with, still
// taking it at its own pace past this time, is ended (and logged), so the
// database's write-ahead log can always be checkpointed again.
inline constexpr int HELD_READ_BOUND_S = 300;
namespace detail {
// The bound in place of HELD_READ_BOUND_S (0: HELD_READ_BOUND_S again), so a
// test sees it end in seconds.
void set_held_read_bound(int seconds);
}  // namespace detail
// The server rests (every database handle closed, the heaps trimmed)
// each time no connection, request or held reply has been under way for
// this long.
inline constexpr int IDLE_REST_MS = 3000;
// Total time from accept for the TLS handshake, the request line, the
// headers and a sign-in body.
inline constexpr int HEAD_DEADLINE_S = 20;
// A request body must arrive within BODY_DEADLINE_BASE_S plus one second
// per BODY_MIN_RATE bytes it declares. A large body whose last
// BODY_PACE_WINDOW_S brought less than BODY_MIN_RATE a second (judged from
// BODY_PACE_GRACE_S after it could start) may give way when another body
// finds no room in the body budget (BodyPace, give_way).
inline constexpr int BODY_DEADLINE_BASE_S = 20;
inline constexpr std::size_t BODY_MIN_RATE = 16384;
inline constexpr double BODY_PACE_GRACE_S = 2;
inline constexpr double BODY_PACE_WINDOW_S = 5;
std::chrono::milliseconds body_allowance(std::size_t declared_length);

// The recent progress of one body being read: judged over the last
// BODY_PACE_WINDOW_S, so a body that came fast and then stopped falls
// behind within the window, however much it sent before. Every read counts
// at its own time (the end of a burst included); marks are kept MARK_MS
// apart two by two: a few dozen at most. The accepting thread's.
class BodyPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int MARK_MS = 250;
  // The body may start now, with `received` of its bytes here already.
  void begin(Clock::time_point now, std::size_t received);
  // Its bytes received so far, after a read.
  void note(Clock::time_point now, std::size_t received);
  // Bytes a second over the window when the body has fallen behind
  // BODY_MIN_RATE there (never in its first BODY_PACE_GRACE_S); else nothing.
  std::optional<double> behind(Clock::time_point now) const;

 private:
  struct Mark {
    Clock::time_point at;
    std::size_t received;
  };
  Clock::time_point began_;
  std::size_t received_ = 0;
  std::vector<Mark> marks_;  // oldest first; the first at or before the window's start
};

// A large body being read that has fallen behind its pace, as the choice
// of which gives way sees it.
struct SlowBody {
  std::uint64_t id;
  double rate;                 // bytes a second over the pace window
  const std::string* client;  // whom it counts for
  std::size_t held;            // the large-body bytes its client holds
};
// An even part of what large bodies may hold among `clients` clients.
std::size_t even_split(std::size_t clients);
// Which of `slow` gives way to a body of `client`, which holds `holds` of
// the large-body bytes and finds no room: only a body of a hog, a client
// holding more than `split` (the even split among the clients holding
// large bodies, the waiting one counted), first of the hog holding the
// most, the slowest of its bodies first; never a body of a client holding
// less than `client` does (a hog cannot push out those it crowds); with
// `own` (its client's own share is what is full) only its own. An index
// into `slow`, or nothing: then the waiting body waits, and is refused
// after BODY_WAIT_MS.
std::optional<std::size_t> give_way(const std::vector<SlowBody>& slow, const std::string& client, std::size_t holds,
                                    bool own, std::size_t split);

// Connections whose request has not fully arrived (TLS handshake, head, or
// the body the handler will read). They hold no slot, but a socket and
// their bytes: at most MAX_PENDING at once, and beyond MAX_PENDING_PER_PEER
// from one peer address the oldest of that peer's that has been waiting
// STALLED_MS or longer is dropped to make room for a new one. A new
// connection is refused (like a busy server) only when MAX_PENDING are
// waiting and none of them is stalled.
inline constexpr std::size_t MAX_PENDING = 1024;
inline constexpr std::size_t MAX_PENDING_PER_PEER = 64;
inline constexpr int STALLED_MS = 2000;

// Request bodies held in memory, from the moment the accepting thread
// starts gathering one until its request has been handled: at most
// BODY_BUDGET bytes in all. A body over SMALL_BODY may take no more than
// BODY_BUDGET - BODY_RESERVE of it (the rest stays for the sign-in form and
// everyday actions, which come in crowds of small bodies) and no more than
// BODY_SHARE with the other large bodies of its peer address. A body that
// does not fit waits unread, holding no slot, for up to BODY_WAIT_MS, and
// is then refused (503 with Retry-After) without a byte of it read.
inline constexpr std::size_t BODY_BUDGET = 64u << 20;
inline constexpr std::size_t BODY_RESERVE = 8u << 20;
inline constexpr std::size_t BODY_SHARE = 16u << 20;
inline constexpr std::size_t SMALL_BODY = 64u << 10;
inline constexpr int BODY_WAIT_MS = 5000;

// Large blocks and the threads' heaps (accept_budgets.cpp): bound_heap_tops
// fixes once when a free() gives a heap's top back, before the first large
// block is freed; end_of_burst does that and gives the heaps' free pages
// back, once large blocks (a burst of bodies, a long reply's document) have
// been freed.
void bound_heap_tops();
void end_of_burst();

// The body budget as a decision with its own lock, so it can be tested
// without sockets: the accepting thread takes shares, the connection
// threads give them back. The server keeps one; its tokens outlive it.
class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  // A share of `bytes` for a body of `peer`, given back when the token
  // goes; null when it does not fit now. With `force` it is taken even
  // beyond the budget (bytes that have arrived already).
  std::shared_ptr<void> take(const std::string& peer, std::size_t bytes, bool force = false);
  // True when a large body of `bytes` fits the share of `peer` now
  // (whatever room the budget has).
  bool fits_share(const std::string& peer, std::size_t bytes) const;
  // Bytes taken in all, and by the large bodies of `peer`.
  std::size_t used() const;
  std::size_t used_by(const std::string& peer) const;
  // The clients holding large bodies, `peer` counted whether it holds one
  // or not.
  std::size_t large_clients(const std::string& peer) const;

 private:
  // True when this ends a burst: the last large body under way, after
  // BODY_SHARE bytes or more of them since the last such end.
  bool give_back(const std::string& peer, std::size_t bytes, bool large);
  mutable std::mutex mu_;
  std::size_t used_ = 0, large_ = 0;
  std::size_t large_since_rest_ = 0;
  std::map<std::string, std::size_t> by_peer_;  // large bodies only
};

// Where a request head stands in the bytes received so far, judged the way
// Exchange::read_request will read it (line limits, header count, the
// request line's own checks). Fed the growing buffer; scans each byte once.
class HeadScan {
 public:
  // `eof`: the peer has ended its stream.
  void feed(std::string_view received, bool eof);
  // Enough has arrived for read_request to finish without waiting.
  bool ready() const { return ready_; }
  // A complete head that read_request will accept (a request line of three
  // words with a good version, then at most 100 header lines and a blank
  // line); `head_end` is the offset just past the blank line.
  bool well_formed() const { return well_formed_; }
  std::size_t head_end() const { return head_end_; }

 private:
  std::size_t pos_ = 0;  // start of the current, unfinished line
  int lines_ = 0;
  int skipped_ = 0;  // empty lines before the request line
  bool ready_ = false, well_formed_ = false;
  std::size_t head_end_ = 0;
};

// The pending-connection limits as a pure decision, so they can be tested
// without sockets. The server keeps one.
class PendingLimits {
 public:
  using Clock = std::chrono::steady_clock;
  struct Decision {
    bool admit = false;
    std::optional<std::uint64_t> drop;  // a stalled connection to close first
  };
  // What to do with a new connection `id` from `peer`; when admitted it is
  // counted until remove(id).
  Decision arrive(std::uint64_t id, const std::string& peer, Clock::time_point now);
  // Counts `id` from now on for `client` (the one its head names): when
  // the client has MAX_PENDING_PER_PEER already, its oldest one stalled
  // STALLED_MS or longer, to be closed (and no longer counted).
  std::optional<std::uint64_t> move(std::uint64_t id, const std::string& client, Clock::time_point now);
  void remove(std::uint64_t id);
  std::size_t size() const { return since_.size(); }

 private:
  struct Entry {
    std::string peer;
    Clock::time_point since;
  };
  std::map<std::uint64_t, Entry> since_;  // ids ascend with arrival
  std::map<std::string, std::vector<std::uint64_t>> by_peer_;
};
// The exact 74 bytes sent to a plain connection beyond the 32 slots.
inline constexpr std::string_view BUSY_REPLY =
    "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

class HeldDrain;

class WorkspaceServer {
 public:
  // Binds and listens at once (a failure, such as a port in use, raises
  // std::system_error). `handler` serves every admitted connection.
  WorkspaceServer(const std::string& host, int port, std::shared_ptr<RequestHandler> handler);
  ~WorkspaceServer();
  WorkspaceServer(const WorkspaceServer&) = delete;
  WorkspaceServer& operator=(const WorkspaceServer&) = delete;

  // The port and host actually bound.
  int server_port() const { return port_; }
  const std::string& server_host() const { return host_; }

  // Runs the accept loop on the calling thread until shutdown() is called
  // from another thread (or was called before).
  void serve_forever();
  // Asks the loop to end and waits until it has ended; returns at once when
  // the loop is not running.
  void shutdown();
  // Closes the listening socket; connection threads are not waited for.
  void server_close();

  // The TLS context of every connection, or null for plain HTTP. Set before
  // serving, only read afterwards.
  TlsContext tls_context;

  // Free connection slots (tests watch it).
  int free_slots() const;

 private:
  struct Pending;
  struct Pool;
  struct Loop;
  void accept_ready(Loop& loop);
  void advance(Loop& loop, Pending& c);
  void dispatch(Loop& loop, std::uint64_t id, bool timed_out);
  // Long requests waiting for their place: admitted in order of arrival as
  // places and slots come free, refused once LONG_WAIT_MS have passed.
  void serve_waiting(Loop& loop);
  // Bodies waiting for their share of the body budget: read as shares come
  // free, refused once BODY_WAIT_MS have passed.
  void serve_bodies(Loop& loop);
  void begin_body(Pending& c);
  // The large bodies being read that have fallen behind BODY_MIN_RATE over
  // the pace window; `client` points into the connection, valid until the
  // loop changes its connections.
  std::vector<SlowBody> behind_pace(const Loop& loop, std::chrono::steady_clock::time_point now) const;
  // Watches the connection's socket again for what it waits for.
  void arm(Loop& loop, std::uint64_t id);
  void start(std::shared_ptr<Pending> c, bool timed_out, std::optional<HeldAdmission> admission);
  void refuse(Pending& c);
  void drop(Loop& loop, std::uint64_t id);

  std::shared_ptr<RequestHandler> handler_;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<HeldDrain> drain_;
  std::shared_ptr<BodyBudget> budget_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string host_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool shutdown_request_ = false;
  bool serving_ = false;
};

}  // namespace tav::server
