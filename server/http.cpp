// The accepting loop of the connection server over POSIX sockets, epoll
// and OpenSSL: it owns every connection until its request has arrived
// (non-blocking sockets, TLS handshakes included; a body is read only once
// it has its share of the body budget), keeps long requests waiting for
// their place, takes a slot on that thread and hands the connection to the
// connection threads (connection_threads.cpp), and rests the server when
// it has been idle.
#include "server/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/ip.h"
#include "base/log.h"
#include "base/spell.h"
#include "base/text.h"
#include "server/connection_io.h"
#include "server/connection_threads.h"
#include "server/held_drain.h"
#include "store/disk_full.h"
#include "store/pool_rest.h"

namespace tav::server {
namespace {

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
  // An IPv4 peer of a dual-stack listener is known by its IPv4 address, as
  // it would be on an IPv4 listener (trusted proxies, limits, the log).
  return ip::peer_text(host).value_or(host);
}

}  // namespace

std::string local_address(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return address_text(reinterpret_cast<sockaddr*>(&ss), nullptr);
}

void report_error(const std::string& peer, int port, const std::string& what) {
  std::string text = "----------------------------------------\n"
                     "Exception occurred during processing of request from ('" +
                     peer + "', " + std::to_string(port) + ")\n" + text::sanitize(what) +
                     "\n----------------------------------------\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// ------------------------------------------------------ WorkspaceServer --

namespace {
// Received bytes as a stream: the accepting thread's look at a complete
// head. Writes are kept (a refusal written on that thread).
class BufferStream : public Stream {
 public:
  explicit BufferStream(std::string_view data) : data_(data) {}
  std::size_t read_some(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, data_.size());
    std::memcpy(buf, data_.data(), take);
    data_.remove_prefix(take);
    return take;
  }
  void write_all(std::string_view data) override { written.append(data); }
  std::string written;

 private:
  std::string_view data_;
};

// Only a POST can have a body to gather, and only a GET of a state or a
// backup can be a long reply: other heads are not parsed twice.
bool may_be_post(std::string_view head) {
  std::size_t i = head.find_first_not_of(" \t\r\n\v\f");
  return i != std::string_view::npos && head.substr(i, 4) == "POST";
}
bool may_be_long(std::string_view head) {
  std::size_t i = head.find_first_not_of(" \t\r\n\v\f");
  if (i == std::string_view::npos || head.substr(i, 4) != "GET ") return false;
  const std::string_view line = head.substr(i, head.find('\n', i) - i);
  return line.find("/api/state") != std::string_view::npos || line.find("/api/backup") != std::string_view::npos;
}

// Bodies give way in crowds (a client holding many): who gave way to whom
// is worth a line a spell, with the count of the spell before it.
void log_give_way(const std::string& gone, std::size_t received, std::size_t length, double rate,
                  const std::string& to) {
  static Spell spell(db::BUSY_SPELL_GAP_S);
  auto before = spell.note();
  if (!before) return;
  std::string line = log::escape_controls(gone) + " - 请求内容传得太慢（近 " +
                     std::to_string(static_cast<int>(BODY_PACE_WINDOW_S)) + " 秒每秒 " +
                     std::to_string(static_cast<std::uint64_t>(rate)) + " 字节，已收 " + std::to_string(received) +
                     " / " + std::to_string(length) + " 字节），让位给 " + log::escape_controls(to) + " 的请求";
  if (*before > 1) line += "（上一轮共让位 " + std::to_string(*before) + " 次）";
  log::warning("zelkor", line);
}

}  // namespace

struct WorkspaceServer::Loop {
  int ep = -1;
  std::unordered_map<std::uint64_t, std::unique_ptr<Pending>> conns;
  PendingLimits limits;
  std::uint64_t next_id = 2;  // 0 and 1 name the listening socket and the wake pipe
  std::optional<Clock::time_point> accept_resume;
  std::deque<std::shared_ptr<Pending>> waiting;  // oldest first
  std::deque<std::uint64_t> bodies;  // waiting for their share, oldest first
};

WorkspaceServer::WorkspaceServer(const std::string& host, int port,
                                 std::shared_ptr<RequestHandler> handler)
    : handler_(std::move(handler)),
      pool_(std::make_shared<Pool>()),
      drain_(std::make_shared<HeldDrain>()),
      budget_(std::make_shared<BodyBudget>()) {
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
      for (auto& c : loop.waiting) {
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
  bool idle = false;
  Clock::time_point idle_since;
  for (;;) {
    epoll_event events[64];
    // Waiting long requests are looked at often: a place given back
    // elsewhere does not wake the loop.
    const int wait_ms = !loop.waiting.empty() || !loop.bodies.empty() ? 20
                        : loop.conns.empty() && !loop.accept_resume ? 500
                                                                    : 100;
    int n = ::epoll_wait(loop.ep, events, 64, wait_ms);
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
        arm(loop, id);
      }
    }
    if (!loop.waiting.empty()) serve_waiting(loop);
    if (!loop.bodies.empty()) serve_bodies(loop);
    auto now = Clock::now();
    if (loop.accept_resume && now >= *loop.accept_resume) {
      loop.accept_resume.reset();
      epoll_event on{};
      on.events = EPOLLIN;
      on.data.u64 = 0;
      ::epoll_ctl(loop.ep, EPOLL_CTL_MOD, listen_fd_, &on);
    }
    // Every IDLE_REST_MS that nothing is under way, the database handles
    // are closed and the threads' heaps go back to the system, whatever
    // was served: a wave of clients leaves neither handles nor resident
    // memory behind. Again and again while idle, since a handle a
    // background thread held during one rest keeps the descriptors of the
    // closed ones open until the next. On a connection thread: closing
    // the last handle may copy the log into the database.
    if (loop.conns.empty() && loop.waiting.empty() && loop.bodies.empty() && pool_->free.load() == SLOTS &&
        drain_->idle()) {
      if (!idle) {
        idle = true;
        idle_since = now;
      } else if (now - idle_since >= std::chrono::milliseconds(IDLE_REST_MS) && !pool_->resting.exchange(true)) {
        idle_since = now;
        try {
          Pool::submit(pool_, [pool = pool_] {
            struct Done {
              Pool& pool;
              ~Done() { pool.resting = false; }
            } done{*pool};
            pool->end_idle();
            db::rest_pool();
            ::malloc_trim(0);
          });
        } catch (const std::exception&) {
          pool_->resting = false;  // no thread for it now: the next idle spell tries again
        }
      }
    } else {
      idle = false;
    }
    if (now < next_sweep) continue;
    next_sweep = now + std::chrono::milliseconds(100);
    report_refusals();
    std::vector<std::uint64_t> expired;
    for (auto& [id, c] : loop.conns)
      if (c->phase != Pending::Phase::Share &&
          now >= std::min(c->deadline, c->last_read + std::chrono::seconds(SOCKET_TIMEOUT_S)))
        expired.push_back(id);
    for (std::uint64_t id : expired) {
      Pending& c = *loop.conns.at(id);
      if (c.phase == Pending::Phase::Body) {
        // The handler answers a body that did not arrive in time.
        dispatch(loop, id, true);
        continue;
      }
      if (c.phase == Pending::Phase::Head)
        log_timeout(c.peer);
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
  if (c.phase == Pending::Phase::Share) return;  // read once its share is granted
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
    else c.pace.note(c.last_read, c.buf.size() - c.scan.head_end());
  }
  if (c.phase == Pending::Phase::Body) {
    if (c.buf.size() >= c.need || c.eof) dispatch(loop, id, false);
    return;
  }
  c.scan.feed(c.buf, c.eof);
  if (!c.scan.ready()) return;
  if (c.buf.empty()) return drop(loop, id);  // the peer sent nothing
  if (c.scan.well_formed() && may_be_long(c.buf)) {
    BufferStream head(std::string_view(c.buf).substr(0, c.scan.head_end()));
    Exchange ex(head, c.peer, c.port);
    ex.quiet = true;
    ex.local_host = local_address(c.fd);
    try {
      c.long_reply = ex.read_request() && ex.method == "GET" && handler_->long_reply(ex);
      if (c.long_reply) {
        c.long_plan = handler_->long_plan(ex);
        if (c.long_plan.client.empty()) c.long_plan.client = ip::host_key(c.peer);
      } else {
        c.quick_state = ex.method == "GET" && handler_->quick_full_state(ex);
      }
    } catch (const std::exception&) {
      c.long_reply = c.quick_state = false;  // the handler meets the same failure and answers it
    }
  }
  if (c.scan.well_formed() && may_be_post(c.buf)) {
    BufferStream head(std::string_view(c.buf).substr(0, c.scan.head_end()));
    Exchange ex(head, c.peer, c.port);
    ex.quiet = true;
    BodyPlan plan;
    if (ex.read_request() && ex.method == "POST") {
      try {
        plan = handler_->body_plan(ex);
      } catch (const std::exception&) {
        plan = {};  // the handler meets the same failure and answers it
      }
    }
    if (plan.length > 0) {
      c.need = c.scan.head_end() + plan.length;
      c.body_length = plan.length;
      c.under_head_deadline = plan.under_head_deadline;
      // Behind a trusted proxy every user comes from its address: a body
      // counts for the client the request names.
      c.client = plan.client.empty() ? c.peer : plan.client;
      if (auto stalled = loop.limits.move(id, c.client, Clock::now())) drop(loop, *stalled);
      c.expect_continue = ex.version == "HTTP/1.1" &&
                          text::ascii_lower(text::strip(ex.headers.value("Expect"))) == "100-continue";
      // Bytes that came with the head are held already, whatever the
      // budget says.
      const bool arrived = c.buf.size() >= c.need || c.eof;
      c.share = budget_->take(c.client, plan.length, arrived);
      if (!c.share) {
        c.phase = Pending::Phase::Share;
        c.wait_until = Clock::now() + std::chrono::milliseconds(BODY_WAIT_MS);
        loop.bodies.push_back(id);
        return;
      }
      begin_body(c);
      if (!arrived) return advance(loop, c);
    }
  }
  dispatch(loop, id, false);
}

void WorkspaceServer::begin_body(Pending& c) {
  const auto now = Clock::now();
  c.phase = Pending::Phase::Body;
  // The time a body may take starts once it may be read.
  c.deadline = c.under_head_deadline ? c.accepted + std::chrono::seconds(HEAD_DEADLINE_S)
                                     : now + body_allowance(c.body_length);
  c.last_read = now;
  c.pace.begin(now, c.buf.size() - std::min(c.buf.size(), c.scan.head_end()));
  c.buf.reserve(c.need);
  // A client that asked whether to send its body hears so now, not after
  // its own time-out; 25 bytes fit any fresh send buffer, and a failure
  // only leaves the client to its time-out.
  if (c.expect_continue && c.buf.size() <= c.scan.head_end()) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (c.ssl) {
      SSL_write(c.ssl.get(), kContinue.data(), static_cast<int>(kContinue.size()));
      ERR_clear_error();
    } else {
      [[maybe_unused]] ssize_t r = ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
}

std::vector<SlowBody> WorkspaceServer::behind_pace(const Loop& loop, Clock::time_point now) const {
  std::vector<SlowBody> out;
  for (const auto& [id, c] : loop.conns) {
    if (c->phase != Pending::Phase::Body || !c->share || c->body_length <= SMALL_BODY) continue;
    if (auto rate = c->pace.behind(now)) out.push_back(SlowBody{id, *rate, &c->client, budget_->used_by(c->client)});
  }
  return out;
}

void WorkspaceServer::arm(Loop& loop, std::uint64_t id) {
  auto it = loop.conns.find(id);
  // A body waiting for its share is not read, so its socket is not watched.
  if (it == loop.conns.end() || it->second->phase == Pending::Phase::Share) return;
  epoll_event again{};
  again.events = it->second->events | EPOLLONESHOT;
  again.data.u64 = id;
  ::epoll_ctl(loop.ep, EPOLL_CTL_MOD, it->second->fd, &again);
}

void WorkspaceServer::serve_bodies(Loop& loop) {
  const auto now = Clock::now();
  std::optional<std::vector<SlowBody>> slow;
  for (auto it = loop.bodies.begin(); it != loop.bodies.end();) {
    auto found = loop.conns.find(*it);
    if (found == loop.conns.end()) {  // dropped meanwhile
      it = loop.bodies.erase(it);
      continue;
    }
    Pending& c = *found->second;
    const std::uint64_t id = *it;
    c.share = budget_->take(c.client, c.body_length);
    // A body that has stopped keeping BODY_MIN_RATE holds memory that
    // others need for longer than its pace earns: one gives way (give_way
    // says which), and is told the server was busy, since its own link
    // may be fine. Looked for once a pass, and only when a body waits.
    if (!c.share) {
      if (!slow) slow = behind_pace(loop, now);
      const bool own = !budget_->fits_share(c.client, c.body_length);
      const std::size_t split = even_split(budget_->large_clients(c.client));
      if (auto victim = give_way(*slow, c.client, budget_->used_by(c.client), own, split)) {
        const SlowBody gone = (*slow)[*victim];
        slow->erase(slow->begin() + static_cast<std::ptrdiff_t>(*victim));
        auto found_gone = loop.conns.find(gone.id);
        std::unique_ptr<Pending> yielded = std::move(found_gone->second);
        loop.conns.erase(found_gone);
        loop.limits.remove(gone.id);
        yielded->share.reset();
        log_give_way(yielded->client, yielded->buf.size() - yielded->scan.head_end(), yielded->body_length, gone.rate,
                     c.client);
        refuse(*yielded);
        // That client holds less now: its other slow bodies say so.
        for (SlowBody& b : *slow)
          if (*b.client == yielded->client) b.held = budget_->used_by(yielded->client);
        c.share = budget_->take(c.client, c.body_length);
      }
    }
    if (c.share) {
      it = loop.bodies.erase(it);
      begin_body(c);
      advance(loop, c);
      arm(loop, id);
      continue;
    }
    if (now >= c.wait_until) {
      it = loop.bodies.erase(it);
      std::unique_ptr<Pending> gone = std::move(found->second);
      loop.conns.erase(found);
      loop.limits.remove(id);
      refuse(*gone);
      continue;
    }
    ++it;
  }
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
  if (c->long_reply) {
    // In line behind the long requests already waiting, holding no slot.
    c->wait_until = Clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    if (loop.waiting.size() >= MAX_PENDING) return refuse(*c);
    loop.waiting.push_back(std::move(c));
    serve_waiting(loop);
    return;
  }
  if (c->quick_state && pool_->free.load() <= QUICK_RESERVE) return refuse(*c);
  start(std::move(c), timed_out, std::nullopt);
}

void WorkspaceServer::serve_waiting(Loop& loop) {
  const auto now = Clock::now();
  int want_places = 0;
  // Once the places or the direct phases are full, the requests behind
  // wait for the same; once those open to all but the owner are, the
  // others behind do (a client at its own bound waits behind the others,
  // and holds up nobody).
  std::optional<HeldGate::Want> blocked;
  bool others_blocked = false;
  // A request held back by its own client's share alone waits behind that
  // client's replies as a browser's next request waits behind its others,
  // however long they take, and holds up nobody; past MAX_LONG_PER_CLIENT
  // such waiters of one client, the rest wait only LONG_WAIT_MS, so one
  // client never fills the line.
  std::map<std::string, int> own_waiters;
  // The places are shared among the clients asking: a freed direct phase
  // goes to the client that holds the fewest, counting its requests ahead
  // in the line as held (so clients take turns), the oldest first among
  // equals. A client churning many requests moves to the back of the line.
  std::map<std::string, int> turn;
  std::vector<std::pair<int, std::size_t>> order;
  order.reserve(loop.waiting.size());
  for (std::size_t i = 0; i < loop.waiting.size(); ++i) {
    const std::string& client = loop.waiting[i]->long_plan.client;
    auto [it, fresh] = turn.try_emplace(client, 0);
    if (fresh) it->second = drain_->direct_of(client);
    order.emplace_back(it->second++, i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> done(loop.waiting.size(), false);
  for (const auto& [rank, i] : order) {
    Pending& c = *loop.waiting[i];
    if (!blocked && !pool_->slots.try_acquire()) blocked = HeldGate::Want::Direct;
    if (!blocked && !(others_blocked && !c.long_plan.owner)) {
      HeldGate::Want want = HeldGate::Want::Place;
      std::optional<HeldAdmission> a = drain_->admit(c.long_plan.client, c.long_plan.owner, &want);
      pool_->slots.release();  // start() takes it again: only this thread takes slots
      if (a) {
        done[i] = true;
        start(std::move(loop.waiting[i]), false, std::move(a));
        continue;
      }
      if (want == HeldGate::Want::Others) others_blocked = true;
      else if (want != HeldGate::Want::Client) blocked = want;
      else if (++own_waiters[c.long_plan.client] <= MAX_LONG_PER_CLIENT)
        c.wait_until = std::max(c.wait_until, now + std::chrono::milliseconds(LONG_WAIT_MS));
    } else if (!blocked) {
      pool_->slots.release();
    }
    if (now >= c.wait_until) {
      refuse(c);
      done[i] = true;
      continue;
    }
    if (blocked == HeldGate::Want::Place) ++want_places;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < loop.waiting.size(); ++i)
    if (!done[i]) loop.waiting[kept++] = std::move(loop.waiting[i]);
  loop.waiting.resize(kept);
  drain_->make_room(want_places);
}

void WorkspaceServer::refuse(Pending& c) {
  BufferStream head(c.buf);
  {
    Exchange ex(head, c.peer, c.port);
    try {
      if (ex.read_request()) handler_->refuse_waiting(ex);
    } catch (const std::exception&) {
      head.written.clear();
    }
  }
  std::string_view reply = head.written.empty() ? BUSY_REPLY : std::string_view(head.written);
  // The refusal fits an empty send buffer; a failure is ignored like any
  // failure of this reply.
  if (c.ssl) {
    if (SSL_write(c.ssl.get(), reply.data(), static_cast<int>(reply.size())) > 0) SSL_shutdown(c.ssl.get());
    ERR_clear_error();
  } else {
    [[maybe_unused]] ssize_t r = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  c.ssl.reset();
  close_connection(c.fd);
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

