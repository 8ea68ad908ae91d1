// The byte streams of a connection over its non-blocking socket: plain, and
// TLS through OpenSSL. A read waits for the socket at most for its time-out;
// a write for as long as the peer keeps taking bytes, or until a given
// moment (the held replies' direct phase). Used on the connection threads.
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "server/connection_io.h"

namespace tav::server {

NetError errno_error(int err, const char* what) {
  if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT)
    return NetError(NetError::Kind::Timeout, "timed out");
  return NetError(NetError::Kind::Connection, std::string(what) + ": " + std::strerror(err));
}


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

bool SendProgress::stalled(int fd) {
  int queued = -1;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) queued = -1;
  const auto now = Clock::now();
  if (queued_ >= 0 && queued >= 0 && queued < queued_) since_ = now;
  queued_ = queued;
  return now - since_ >= std::chrono::seconds(limit_s_);
}

void SendProgress::wait(int fd, const char* what) {
  if (!wait_ready(fd, POLLOUT, SEND_SLICE_MS, what) && stalled(fd))
    throw NetError(NetError::Kind::Timeout, "timed out");
}

namespace {

void wait_or_time_out(int fd, short events, std::int64_t ms, const char* what) {
  if (!wait_ready(fd, events, ms, what)) throw NetError(NetError::Kind::Timeout, "timed out");
}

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
// A close of `fd` resets the connection instead of sending what is queued.
void drop_queued(int fd) {
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

class PlainStream : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}
  void abort() override { drop_queued(fd_); }
  int socket() const override { return fd_; }
  void set_stall_limit(int seconds) override { stall_s_ = seconds; }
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
    SendProgress progress(stall_s_);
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
  int stall_s_ = SOCKET_TIMEOUT_S;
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
  void abort() override { drop_queued(fd_); }
  int socket() const override { return fd_; }
  void set_stall_limit(int seconds) override { stall_s_ = seconds; }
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
    SendProgress progress(stall_s_);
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
  int stall_s_ = SOCKET_TIMEOUT_S;
};

}  // namespace

std::unique_ptr<Stream> plain_stream(int fd) { return std::make_unique<PlainStream>(fd); }
std::unique_ptr<Stream> tls_stream(SSL* ssl) { return std::make_unique<TlsStream>(ssl); }

SendQueue send_queue(int fd) {
  SendQueue q;
  int queued = 0;
  if (fd >= 0 && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) q.queued = static_cast<std::uint64_t>(queued);
  tcp_info info{};
  socklen_t n = sizeof info;
  if (fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &n) == 0) {
    q.segment = info.tcpi_snd_mss;
    // Older kernels leave the field out (a shorter answer): then unknown.
    if (n >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) q.window = info.tcpi_snd_wnd;
  }
  return q;
}

std::uint64_t progress_step(const SendQueue& fresh) {
  return std::min(2 * std::max(fresh.segment, fresh.window), MAX_PROGRESS_STEP);
}

int stall_limit_s(std::uint64_t step) {
  return SOCKET_TIMEOUT_S + static_cast<int>(step / HELD_FLOOR_RATE);
}

bool aborted(int fd) {
  linger l{};
  socklen_t n = sizeof l;
  return ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &n) == 0 && l.l_onoff && l.l_linger == 0;
}

void close_connection(int fd) {
  // A shutdown would send the end of stream ahead of the reset.
  if (!aborted(fd)) ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void reset_connection(int fd) {
  drop_queued(fd);
  ::close(fd);
}

}  // namespace tav::server
