// Held replies: the stream of a reply that goes to the connection while it
// keeps up and into a spill once it falls behind, and the drain, the one
// thread that sends the held rests over non-blocking sockets outside the
// request slots.
#include <fcntl.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/log.h"
#include "server/connection_io.h"
#include "server/held_drain.h"

namespace tav::server {

namespace {
std::atomic<int> read_bound_s{HELD_READ_BOUND_S};
}  // namespace

void detail::set_held_read_bound(int seconds) { read_bound_s = seconds > 0 ? seconds : HELD_READ_BOUND_S; }

// ---------------------------------------------------------- shared bodies --

// One reply body that every request of its key reads: written once by the
// reply that made it, then read by offset from the drain. Live while a
// rest or the registry's newest entry of its key still needs it.
struct Exchange::SharedBody {
  Spill body{HELD_MEMORY};
  std::string head;  // the maker's head, its Date line refreshed per reader
  enum class State { Writing, Complete, Failed } state = State::Writing;
  Clock::time_point completed;
};

namespace {

using SharedBody = Exchange::SharedBody;

// The pace of a held reply's peer against the floor: when it came, and the
// bytes its reader had taken by the start of the current window. Taken is
// what the peer acknowledged, not what the system accepted: a send buffer
// of megabytes fills at once and frees in large steps, so bytes handed over
// would judge the kernel. A reader's kernel acknowledges in steps too (up
// to its window: a reader at 5,000 B/s with the system's usual buffers is
// seen to take 95 KB at a time, 19-26 s apart), so the watch keeps the
// largest step it has seen (at least the one judged as the reply began,
// progress_step; at most MAX_PROGRESS_STEP): a window lasts that step's
// time at the floor's pace beyond HELD_FLOOR_WINDOW_S and is judged with
// the step to spare, and a reader is stalled only after SOCKET_TIMEOUT_S
// beyond it (stall_limit_s). So a reader above the floor is never ended for
// where a step fell, and one that takes nothing still is; a step is only
// as large as the bytes the reader took in it, which is what it earns.
struct FloorWatch {
  explicit FloorWatch(SendQueue at_start = {}, std::uint64_t step = 0)
      : queued_at_start(at_start.queued), step(std::min(std::max(step, at_start.segment), MAX_PROGRESS_STEP)) {}
  Clock::time_point arrived = Clock::now(), window = arrived;
  std::uint64_t window_at = 0, taken = 0;
  Clock::time_point moved = arrived;
  std::uint64_t queued_at_start, step;
  // Notes what the reader has taken: `sent` counts the bytes handed to the
  // system since the watch began, `queued` those it still holds for the
  // peer. Called at each look at the reply, so a step is what was taken
  // between two looks.
  void observe(Clock::time_point now, std::uint64_t sent, std::uint64_t queued) {
    const std::uint64_t handed = sent + queued_at_start;
    const std::uint64_t now_taken = std::max(handed > queued ? handed - queued : 0, taken);
    step = std::max(step, std::min(now_taken - taken, MAX_PROGRESS_STEP));
    if (now_taken > taken) moved = now;
    taken = now_taken;
  }
  // Too slow to keep its place: below HELD_FLOOR_RATE over a whole window,
  // after the grace (as last observed).
  // How long a window lasts.
  int length_s() const { return HELD_FLOOR_WINDOW_S + static_cast<int>(step / HELD_FLOOR_RATE); }
  // Seconds since the reader was last seen to take a byte: a reader found
  // below the floor that took nothing for SOCKET_TIMEOUT_S or more has
  // stalled, and is told that.
  int idle_s(Clock::time_point now) const {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - moved).count());
  }
  bool below(Clock::time_point now) {
    const auto length = std::chrono::seconds(length_s());
    if (now - arrived < std::chrono::seconds(HELD_FLOOR_GRACE_S) || now - window < length) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - window).count();
    if (taken - window_at + step < HELD_FLOOR_RATE * static_cast<std::uint64_t>(seconds)) return true;
    window = now;
    window_at = taken;
    return false;
  }
};

// The line of a reader below the floor over a window of `seconds`; `sent`
// says how far it came.
std::string floor_line(const std::string& sent, int seconds) {
  return "回复读取过慢（" + std::to_string(seconds) + " 秒内每秒不足 " + std::to_string(HELD_FLOOR_RATE) +
         " 字节）" + sent + "，连接已重置";
}

// How far a held rest of `total` bytes came.
std::string rest_sent(std::uint64_t sent, std::uint64_t total) {
  return "，暂存的 " + std::to_string(total) + " 字节已送出 " + std::to_string(sent) + " 字节";
}

// The bodies of each key, oldest first. Weak: a body, and its file, go once
// no rest reads it.
struct SharedRegistry {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::vector<std::weak_ptr<SharedBody>>> bodies;

  // The live bodies of `key` (expired ones forgotten).
  std::vector<std::shared_ptr<SharedBody>> live(const std::string& key) {
    std::vector<std::shared_ptr<SharedBody>> out;
    auto it = bodies.find(key);
    if (it == bodies.end()) return out;
    auto& list = it->second;
    std::erase_if(list, [&](const std::weak_ptr<SharedBody>& w) {
      auto b = w.lock();
      if (!b || b->state == SharedBody::State::Failed) return true;
      out.push_back(std::move(b));
      return false;
    });
    if (list.empty()) bodies.erase(it);
    return out;
  }
};

SharedRegistry& registry() {
  static SharedRegistry r;
  return r;
}

// The head of a shared body for this reader: the maker's with the Date line
// of now.
std::string fresh_head(const std::string& head, std::string_view date) {
  const auto at = head.find("\r\nDate: ");
  if (at == std::string::npos) return head;
  const auto end = head.find("\r\n", at + 2);
  return head.substr(0, at + 8) + std::string(date) + head.substr(end);
}

// The Content-Length a head declares, or -1.
std::int64_t declared_length(std::string_view head) {
  const auto at = head.find("\r\nContent-Length: ");
  if (at == std::string_view::npos) return -1;
  std::int64_t n = 0;
  for (std::size_t i = at + 18; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) n = n * 10 + (head[i] - '0');
  return n;
}

// The shared body `making` will not be made: requests waiting for it go on.
void fail_shared(std::shared_ptr<SharedBody>& making) {
  if (!making) return;
  auto& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    making->state = SharedBody::State::Failed;
  }
  r.cv.notify_all();
  making.reset();
}

}  // namespace

std::string stall_line(const std::string& sent, int seconds) {
  return "回复 " + std::to_string(seconds) + " 秒未被读取" + sent + "，连接已重置";
}

// ------------------------------------------------------------- Holding --

// The stream of a reply being held: the connection while it keeps up,
// then the spill; or, for a reply writing a shared body, the head apart and
// every body byte into the shared body, none to the connection.
class Exchange::Holding : public Stream {
 public:
  // The reader's step is judged now, before any byte of the reply is sent.
  Holding(Stream& to, std::string peer)
      : to_(to), peer_(std::move(peer)), step_(progress_step(send_queue(to.socket()))) {
    rest_.step = step_;
  }
  ~Holding() override { fail_shared(making_); }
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
  // Nothing of the reply has reached the connection (it can be taken back).
  bool untouched() const { return !touched_; }
  void make_shared_body(std::shared_ptr<SharedBody> body) { making_ = std::move(body); }
  // The body goes from `body` (its bytes after those already written).
  void send_body(const std::shared_ptr<const Spill>& body) {
    std::string piece;
    for (std::uint64_t at = 0; at < body->size();) {
      if (making_ || !rest_.empty() || past_direct()) {
        if (making_) throw std::logic_error("a shared body is not made from another");
        rest_.shared = body;
        rest_.shared_at = at;
        return;
      }
      piece.resize(std::min<std::uint64_t>(64 * 1024, body->size() - at));
      piece.resize(body->read(at, piece.data(), piece.size()));
      hold(piece, {});
      at += piece.size();
    }
  }
  // The shared body that was written whole, now readable by others; its
  // reader's rest is the head and the body from its start.
  void complete() {
    if (!making_ || making_->head.empty()) return;
    // A body whose head declares another length is this reply's own.
    const bool whole = declared_length(making_->head) == static_cast<std::int64_t>(making_->body.size());
    auto& r = registry();
    {
      std::lock_guard<std::mutex> lock(r.mu);
      making_->state = whole ? SharedBody::State::Complete : SharedBody::State::Failed;
      making_->completed = Clock::now();
    }
    r.cv.notify_all();
    rest_.shared = std::shared_ptr<const Spill>(making_, &making_->body);
    rest_.shared_at = 0;
    making_.reset();
  }

 private:
  bool past_direct() const {
    return started_ && Clock::now() >= *started_ + std::chrono::milliseconds(HOLD_IN_PLACE_MS);
  }
  // Writes what `rest` holds at the reader's pace, giving its own spill's
  // blocks back as they go.
  void pace_out(HeldRest& rest) {
    std::string piece;
    for (std::uint64_t at = 0, total = rest.size(); at < total;) {
      rest.read_piece(at, piece);
      if (piece.empty()) break;
      paced(piece, {});
      at += piece.size();
      if (rest.bytes) rest.bytes->release_before(at);
    }
    rest = HeldRest();
    paced_ = true;
  }
  void hold(std::string_view first, std::string_view second) {
    if (making_) {
      try {
        if (making_->head.empty()) {
          // The first bytes of a reply are its head, buffered whole.
          making_->head.assign(first);
          first = {};
          rest_.bytes = std::make_unique<Spill>(HELD_MEMORY);
          rest_.bytes->append(making_->head.data(), making_->head.size());
        }
        making_->body.append(first.data(), first.size());
        first = {};
        making_->body.append(second.data(), second.size());
        return;
      } catch (const SpillFull&) {
        // A body larger than one spill may hold is not shared: this reply
        // goes on alone, its head and what the body has so far first.
        std::shared_ptr<SharedBody> body = making_;
        fail_shared(making_);
        rest_ = HeldRest();
        paced_ = true;
        paced(body->head, {});
        HeldRest made;
        made.shared = std::shared_ptr<const Spill>(body, &body->body);
        pace_out(made);
      }
    }
    if (paced_) return paced(first, second);
    if (rest_.empty()) {
      const auto now = Clock::now();
      if (!started_) started_ = now;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *started_ + std::chrono::milliseconds(HOLD_IN_PLACE_MS) - now);
      if (left.count() > 0) {
        std::size_t n = to_.write_within(first, second, std::min(left, std::chrono::milliseconds(HOLD_WAIT_MS)),
                                         rest_.again);
        if (n > 0 || rest_.again > 0) touched_ = true;
        if (n == first.size() + second.size()) return;
        const std::size_t of_first = std::min(n, first.size());
        first.remove_prefix(of_first);
        second.remove_prefix(n - of_first);
      }
      rest_.bytes = std::make_unique<Spill>(HELD_MEMORY);
    }
    try {
      rest_.bytes->append(first.data(), first.size());
      first = {};
      if (!second.empty()) rest_.bytes->append(second.data(), second.size());
    } catch (const SpillFull&) {
      // A reply of which nothing went out is refused whole; one under way
      // is never cut for want of room: what it holds goes out, then the
      // rest as its reader takes it, this thread waiting on the reader.
      if (!touched_) throw;
      pace_out(rest_);
      paced(first, second);
    }
  }

  // Writes straight to the connection at its reader's pace, ended like a
  // held rest whose reader stays below the floor (HELD_FLOOR_RATE over a
  // window, after the grace) or stalls, and once the reply has held what it
  // is written from for the read bound.
  void paced(std::string_view first, std::string_view second) {
    for (std::string_view part : {first, second})
      while (!part.empty()) {
        if (!floor_) {
          floor_.emplace(send_queue(to_.socket()), step_);
          to_.set_stall_limit(stall_limit_s(step_));
        }
        const auto now = Clock::now();
        if (now - begun_ >= std::chrono::seconds(read_bound_s.load()))
          cut(CUT_BOUND, "回复未能在 " + std::to_string(read_bound_s.load()) + " 秒内读完，读取过慢，连接已结束");
        floor_->observe(now, paced_bytes_, send_queue(to_.socket()).queued);
        to_.set_stall_limit(stall_limit_s(floor_->step));
        if (floor_->below(now)) {
          if (floor_->idle_s(now) >= SOCKET_TIMEOUT_S) cut(CUT_STALL, stall_line("", floor_->idle_s(now)));
          cut(CUT_FLOOR, floor_line("", floor_->length_s()));
        }
        const std::string_view piece = part.substr(0, HELD_PIECE);
        try {
          to_.write_all(piece);
        } catch (const NetError& e) {
          if (e.kind != NetError::Kind::Timeout) throw;
          cut(CUT_STALL, stall_line("", stall_limit_s(floor_->step)));
        }
        touched_ = true;
        paced_bytes_ += piece.size();
        part.remove_prefix(piece.size());
      }
  }
  // Ends the reply short: its reader named, its connection reset.
  [[noreturn]] void cut(const char* reason, const std::string& line) {
    log_cut_reply(peer_, reason, line);
    to_.abort();
    throw ReplyEnded(line);
  }

  Stream& to_;
  const std::string peer_;
  const std::uint64_t step_;
  const Clock::time_point begun_ = Clock::now();
  std::optional<Clock::time_point> started_;
  bool touched_ = false;
  // Written at the reader's pace since the spills' budget ran out under it.
  bool paced_ = false;
  std::optional<FloorWatch> floor_;  // from the first paced write
  std::uint64_t paced_bytes_ = 0;
  std::shared_ptr<SharedBody> making_;
  HeldRest rest_;
};

bool HeldRest::empty() const { return !bytes && !shared; }

std::uint64_t HeldRest::size() const {
  return (bytes ? bytes->size() : 0) + (shared ? shared->size() - shared_at : 0);
}

void HeldRest::read_piece(std::uint64_t at, std::string& piece) const {
  piece.resize(at == 0 && again ? again : HELD_PIECE);
  const std::uint64_t own = bytes ? bytes->size() : 0;
  // A piece never spans the two parts: the first `again` bytes are handed
  // over alone, and the part boundary costs one short write.
  if (at < own) {
    piece.resize(bytes->read(at, piece.data(), piece.size()));
  } else if (shared) {
    piece.resize(shared->read(shared_at + (at - own), piece.data(), piece.size()));
  } else {
    piece.clear();
  }
}

namespace {

// Writes a held rest to `stream`; a peer that has gone ends it quietly, a
// time-out propagates.
void send_rest(Stream& stream, const HeldRest& rest) {
  std::string buf;
  try {
    for (std::uint64_t at = 0, total = rest.size(); at < total;) {
      rest.read_piece(at, buf);
      if (buf.empty()) break;
      stream.write_all(buf);
      at += buf.size();
    }
  } catch (const NetError& e) {
    if (e.kind != NetError::Kind::Connection) throw;
  }
}

}  // namespace

// ------------------------------------------------------------ Exchange --

Exchange::Exchange(Stream& stream, std::string peer_host, int peer_port,
                   std::optional<std::chrono::steady_clock::time_point> accepted)
    : peer_host(std::move(peer_host)), peer_port(peer_port), stream_(stream) {
  if (accepted) deadline_ = *accepted + std::chrono::seconds(HEAD_DEADLINE_S);
}

Exchange::~Exchange() {
  holding_.reset();
  fail_shared(making_);
}

Stream& Exchange::out() { return holding_ ? *holding_ : stream_; }

void Exchange::start_holding() {
  holding_ = std::make_unique<Holding>(stream_, peer_host);
  if (making_) holding_->make_shared_body(std::move(making_));
}

void Exchange::finish_holding() {
  std::unique_ptr<Holding> held = std::move(holding_);
  direct_.reset();  // the direct phase ends here, whatever follows
  if (!held) return;
  held->complete();
  HeldRest& rest = held->rest();
  if (rest.empty()) return;
  for (auto& k : keep_) rest.keep.push_back(std::move(k));
  keep_.clear();
  if (place_) {
    rest.keep.push_back(std::move(place_));
    rest.placed = rest.long_reply = true;
  }
  if (holder && holder(rest)) return;
  send_rest(stream_, rest);
}

void Exchange::drop_holding() {
  direct_.reset();
  const bool untouched = holding_ && holding_->untouched();
  holding_.reset();
  // Nothing reached the connection: another reply (the error) can start.
  if (untouched) {
    out_.clear();
    reply_started_ = reply_sent_ = false;
  }
}

bool Exchange::withdraw_reply() {
  if (reply_sent_) {
    if (!holding_ || !holding_->untouched()) return false;
    holding_ = std::make_unique<Holding>(stream_, peer_host);
  }
  out_.clear();
  reply_started_ = reply_sent_ = false;
  return true;
}

Exchange::Admission Exchange::admit_held() {
  if (place_) return Admission::Alone;
  if (!admitter) return Admission::Alone;
  std::optional<HeldAdmission> a = admitter();
  if (!a) return Admission::Refused;
  direct_ = std::move(a->direct);
  place_ = std::move(a->place);
  return a->among ? Admission::Among : Admission::Alone;
}

void Exchange::keep_until_sent(std::shared_ptr<void> thing) { keep_.push_back(std::move(thing)); }

void Exchange::send_body(std::shared_ptr<const Spill> body) {
  reply_sent_ = true;
  if (holding_) return holding_->send_body(body);
  std::string piece;
  for (std::uint64_t at = 0; at < body->size();) {
    piece.resize(std::min<std::uint64_t>(64 * 1024, body->size() - at));
    piece.resize(body->read(at, piece.data(), piece.size()));
    stream_.write_all(piece);
    at += piece.size();
  }
}

bool Exchange::send_shared(const std::string& key, bool make) {
  auto& r = registry();
  std::shared_ptr<SharedBody> use;
  {
    std::unique_lock<std::mutex> lock(r.mu);
    const auto until = Clock::now() + std::chrono::seconds(SHARE_WAIT_S);
    for (;;) {
      auto live = r.live(key);
      std::shared_ptr<SharedBody> newest, writing;
      for (auto& b : live) {
        if (b->state == SharedBody::State::Complete && (!newest || b->completed > newest->completed)) newest = b;
        if (b->state == SharedBody::State::Writing) writing = b;
      }
      const auto now = Clock::now();
      // A body made moments ago is the state a new request would read; an
      // older one serves while another is being made, or when the key has
      // all the bodies it may.
      if (newest && (now - newest->completed < std::chrono::seconds(SHARE_FRESH_S) || writing ||
                     live.size() >= MAX_SHARED_PER_KEY)) {
        use = newest;
        break;
      }
      if (!writing && make && live.size() < MAX_SHARED_PER_KEY) {
        // Taken before the database is read, so that requests arriving
        // meanwhile wait for this body instead of making their own.
        making_ = std::make_shared<SharedBody>();
        r.bodies[key].push_back(making_);
        return false;
      }
      if (!writing) return false;
      // A body that takes this long to make is not made twice.
      if (now >= until) throw Busy(SPILL_REFUSED);
      r.cv.wait_until(lock, until);
    }
  }
  // A body is complete and never changes: read without the lock.
  send_response(200);  // logged like the reply it repeats
  out_.clear();
  reply_sent_ = true;
  start_holding();
  HeldRest& rest = holding_->rest();
  std::string head = fresh_head(use->head, http_date());
  rest.bytes = std::make_unique<Spill>(head.size());
  rest.bytes->append(head.data(), head.size());
  rest.shared = std::shared_ptr<const Spill>(use, &use->body);
  finish_holding();
  return true;
}

// ------------------------------------------------------------- HeldGate --

namespace {

// A token that runs `release` once, when the last holder lets it go.
std::shared_ptr<void> token(std::function<void()> release) {
  struct Token {
    explicit Token(std::function<void()> r) : release(std::move(r)) {}
    ~Token() { release(); }
    std::function<void()> release;
  };
  return std::make_shared<Token>(std::move(release));
}

}  // namespace

std::shared_ptr<void> HeldGate::place() {
  std::lock_guard<std::mutex> lock(mu_);
  if (places_ >= MAX_HELD) return nullptr;
  ++places_;
  auto self = shared_from_this();
  return token([self] {
    std::lock_guard<std::mutex> lock(self->mu_);
    --self->places_;
  });
}

std::optional<HeldAdmission> HeldGate::admit(const std::string& client, bool owner, Want* want) {
  std::lock_guard<std::mutex> lock(mu_);
  Client& mine = clients_[client];
  // What blocks everyone behind first (they wait for the same), then what
  // blocks the owner's neighbours, then what is this client's alone.
  std::optional<Want> refused;
  if (places_ >= MAX_HELD || long_ >= MAX_LONG) refused = Want::Place;
  else if (direct_ >= MAX_DIRECT) refused = Want::Direct;
  else if (!owner && direct_ >= MAX_DIRECT - OWNER_DIRECT) refused = Want::Others;
  else if (mine.places >= MAX_LONG_PER_CLIENT || mine.direct >= MAX_DIRECT_PER_CLIENT) refused = Want::Client;
  if (refused) {
    if (want) *want = *refused;
    if (mine.places == 0 && mine.direct == 0) clients_.erase(client);
    return std::nullopt;
  }
  ++places_;
  ++long_;
  ++direct_;
  ++mine.places;
  ++mine.direct;
  HeldAdmission a;
  a.among = long_ > 1;
  auto self = shared_from_this();
  // The two tokens go in either order (a reply refused after its
  // admission drops both at once): the client is forgotten with the last.
  a.direct = token([self, client] {
    std::lock_guard<std::mutex> lock(self->mu_);
    --self->direct_;
    auto it = self->clients_.find(client);
    if (--it->second.direct == 0 && it->second.places == 0) self->clients_.erase(it);
  });
  a.place = token([self, client] {
    std::lock_guard<std::mutex> lock(self->mu_);
    --self->places_;
    --self->long_;
    auto it = self->clients_.find(client);
    if (--it->second.places == 0 && it->second.direct == 0) self->clients_.erase(it);
  });
  return a;
}

int HeldGate::free_places() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::min(MAX_HELD - places_, MAX_LONG - long_);
}

int HeldGate::direct_of(const std::string& client) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second.direct;
}

bool HeldGate::idle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return places_ == 0 && direct_ == 0;
}

// ------------------------------------------------------------ HeldDrain --

// The rests of held replies, sent on one thread of their own over
// non-blocking sockets, outside the request slots: a rest goes on as long as
// its peer takes bytes, and its connection is closed once it has gone out
// or the peer has stalled for SOCKET_TIMEOUT_S. At most MAX_HELD at once.
struct HeldDrain::Impl {
  struct Entry {
    int fd = -1;
    SslPtr ssl{nullptr, SSL_free};
    HeldRest rest;
    std::string peer;
    std::uint64_t at = 0;  // next byte of the rest to read
    std::string piece;     // read, not yet written whole
    std::size_t piece_at = 0;
    SendProgress progress;
    // What the socket is watched for: room to write, or, while a TLS write
    // waits for the peer's record, bytes to read. Never both: a readable
    // socket (a peer that has ended its side) would wake the loop at once.
    std::uint32_t events = EPOLLOUT;
    std::uint32_t watched = 0;
    FloorWatch floor;  // the pace of its peer
    std::uint64_t sent() const { return at - (piece.size() - piece_at); }
  };
  std::shared_ptr<HeldGate> gate = std::make_shared<HeldGate>();
  std::mutex mu;
  std::vector<std::unique_ptr<Entry>> incoming;
  int ep = -1;
  int wake[2] = {-1, -1};
  bool closing = false;
  std::thread thread;
  std::atomic<int> room_wanted{0};  // places that newcomers wait for

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    if (wake[1] >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t r = ::write(wake[1], &c, 1);
    }
    if (thread.joinable()) thread.join();
    for (auto& e : incoming) end(*e, true);
    for (int f : {ep, wake[0], wake[1]})
      if (f >= 0) ::close(f);
  }

  // Takes a reserved connection; the thread starts with the first one.
  void take(int fd, SslPtr ssl, HeldRest rest, std::string peer) {
    auto e = std::make_unique<Entry>();
    e->fd = fd;
    e->ssl = std::move(ssl);
    e->rest = std::move(rest);
    e->peer = std::move(peer);
    e->floor = FloorWatch(send_queue(fd), e->rest.step);
    e->progress = SendProgress(stall_limit_s(e->rest.step));
    std::lock_guard<std::mutex> lock(mu);
    if (closing || (!thread.joinable() && !start())) return end(*e, true);
    incoming.push_back(std::move(e));
    char c = 1;
    [[maybe_unused]] ssize_t r = ::write(wake[1], &c, 1);
  }

  void make_room(int n) {
    room_wanted = n;
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mu);
    if (!thread.joinable() || closing) return;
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

  // Closes the entry's connection: cleanly once its rest has gone out
  // whole, else (`cut`) with a reset, so its reader never takes what it got
  // for the whole reply.
  void end(Entry& e, bool cut) {
    if (e.ssl && !cut) SSL_shutdown(e.ssl.get());  // one try: the socket does not wait
    e.ssl.reset();
    if (cut) reset_connection(e.fd);
    else close_connection(e.fd);
    e.rest = HeldRest();  // its place, its spill and what it kept go now
  }

  // What became of an entry's rest in a pump: it goes on, it has gone out
  // whole, its peer has gone, or its spill could not be read (`failure`).
  enum class Pumped { More, Sent, Gone, Failed };

  // Writes what the socket takes now.
  Pumped pump(Entry& e, std::string& failure) {
    for (;;) {
      if (e.piece_at == e.piece.size()) {
        // What has gone out no longer counts against the spills' budget.
        if (e.rest.bytes) e.rest.bytes->release_before(e.at);
        if (e.at == e.rest.size()) return Pumped::Sent;
        try {
          e.rest.read_piece(e.at, e.piece);
        } catch (const std::exception& x) {
          failure = x.what();
          return Pumped::Failed;
        }
        if (e.piece.empty()) {
          failure = "暂存数据短于回复";
          return Pumped::Failed;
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
            return Pumped::More;
          }
          ERR_clear_error();
          return Pumped::Gone;
        }
        e.piece_at = e.piece.size();
      } else {
        ssize_t r = ::send(e.fd, e.piece.data() + e.piece_at, e.piece.size() - e.piece_at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
          if (errno == EINTR) continue;
          e.events = EPOLLOUT;
          return errno == EAGAIN || errno == EWOULDBLOCK ? Pumped::More : Pumped::Gone;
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
      // Ends an entry: closed once sent whole, else (`cut`) reset; one
      // ended by a limit of ours (`reason`) names its reader with `line`.
      auto finish = [&](Entry* p, bool cut, const char* reason = nullptr, const std::string& line = {}) {
        auto it = entries.find(p);
        if (it == entries.end()) return;
        if (p->watched) ::epoll_ctl(ep, EPOLL_CTL_DEL, p->fd, nullptr);
        if (reason) log_cut_reply(p->peer, reason, line);
        end(*p, cut);
        entries.erase(it);
      };
      auto sent = [](const Entry* p) { return rest_sent(p->sent(), p->rest.size()); };
      std::string failure;
      // Pumps an entry: false while its rest goes on.
      auto pumped = [&](Entry* p) {
        switch (pump(*p, failure)) {
          case Pumped::More:
            return false;
          case Pumped::Sent:
            finish(p, false);
            break;
          case Pumped::Gone:
            finish(p, true);  // nobody is left to take the end for the whole
            break;
          case Pumped::Failed:
            finish(p, true, CUT_FAILED, "回复的暂存数据无法读取（" + failure + "）" + sent(p) + "，连接已重置");
            break;
        }
        return true;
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
        if (!pumped(p)) rearm(p);
      }
      // Newcomers wait for places: the slowest long replies give way, by
      // their pace since they came (a new one has filled its socket's
      // buffers and looks fast).
      if (int want = room_wanted.exchange(0) - gate->free_places(); want > 0) {
        const auto now = Clock::now();
        std::vector<std::pair<double, Entry*>> paced;
        for (auto& [p, e] : entries)
          if (e->rest.long_reply) {
            const double seconds = std::chrono::duration<double>(now - e->floor.arrived).count() + 1e-3;
            paced.emplace_back(static_cast<double>(e->sent()) / seconds, p);
          }
        const std::size_t n = std::min(paced.size(), static_cast<std::size_t>(want));
        std::partial_sort(paced.begin(), paced.begin() + static_cast<std::ptrdiff_t>(n), paced.end());
        for (std::size_t i = 0; i < n; ++i)
          finish(paced[i].second, true, CUT_GIVE_WAY,
                 "回复读取最慢，已为等候的长回复让出位置" + sent(paced[i].second) + "，连接已重置");
      }
      // Room below a third of the send buffer is never reported: every
      // slice, each rest is tried again and its peer's progress judged.
      auto now = Clock::now();
      if (now < next_slice) continue;
      next_slice = now + std::chrono::milliseconds(SEND_SLICE_MS);
      std::vector<Entry*> all;
      for (auto& [p, e] : entries) all.push_back(p);
      for (Entry* p : all) {
        if (pumped(p)) continue;
        p->floor.observe(now, p->sent(), send_queue(p->fd).queued);
        p->progress.set_limit(stall_limit_s(p->floor.step));
        if (p->progress.stalled(p->fd))
          finish(p, true, CUT_STALL, stall_line(sent(p), stall_limit_s(p->floor.step)));
        else if (!p->floor.below(now))
          rearm(p);
        else if (p->floor.idle_s(now) >= SOCKET_TIMEOUT_S)
          finish(p, true, CUT_STALL, stall_line(sent(p), p->floor.idle_s(now)));
        else
          finish(p, true, CUT_FLOOR, floor_line(sent(p), p->floor.length_s()));
      }
    }
    // The server stops: what is left of every rest is cut.
    for (auto& [p, e] : entries) end(*e, true);
  }
};


HeldDrain::HeldDrain() : impl_(std::make_unique<Impl>()) {}
HeldDrain::~HeldDrain() = default;
std::shared_ptr<void> HeldDrain::reserve() { return impl_->gate->place(); }
std::optional<HeldAdmission> HeldDrain::admit(const std::string& client, bool owner, HeldGate::Want* want) {
  return impl_->gate->admit(client, owner, want);
}
void HeldDrain::make_room(int n) { impl_->make_room(n); }
bool HeldDrain::idle() const { return impl_->gate->idle(); }
int HeldDrain::direct_of(const std::string& client) const { return impl_->gate->direct_of(client); }
void HeldDrain::take(int fd, SslPtr ssl, HeldRest rest, std::string peer) {
  impl_->take(fd, std::move(ssl), std::move(rest), std::move(peer));
}

}  // namespace tav::server
