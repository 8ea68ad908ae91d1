// Held replies: the stream of a reply that goes to the connection while it
// keeps up and into a spill once it falls behind, and the drain, the one
// thread that sends the held rests over non-blocking sockets outside the
// request slots.
#include <fcntl.h>
#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "server/connection_io.h"
#include "server/held_drain.h"

namespace tav::server {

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

HeldDrain::HeldDrain() : impl_(std::make_unique<Impl>()) {}
HeldDrain::~HeldDrain() = default;
bool HeldDrain::reserve() { return impl_->reserve(); }
void HeldDrain::take(int fd, SslPtr ssl, HeldRest rest) { impl_->take(fd, std::move(ssl), std::move(rest)); }

}  // namespace tav::server
