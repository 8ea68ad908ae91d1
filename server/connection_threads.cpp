// The connection threads: a request that has its slot is served on a
// reused thread of the pool, its socket still non-blocking; the reply's
// held rest goes to the drain, and the slot is given back on every path.
// Connection threads are detached (they never keep the process alive).
#include "server/connection_threads.h"

#include <openssl/err.h>
#include <sys/socket.h>

#include "base/ip.h"
#include "server/held_drain.h"

namespace tav::server {

void send_busy(int fd) {
  [[maybe_unused]] ssize_t r = ::send(fd, BUSY_REPLY.data(), BUSY_REPLY.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

namespace {


void handle_one(RequestHandler& handler, Exchange& ex) {
  try {
    if (!ex.read_request()) return;
    if (ex.method == "GET") handler.do_GET(ex);
    else if (ex.method == "POST") handler.do_POST(ex);
    else ex.send_error(501, "Unsupported method (" + py_repr(ex.method) + ")");
  } catch (const ReplyEnded&) {
    // Reset and told where the limit ended it.
  } catch (const NetError& e) {
    if (e.kind != NetError::Kind::Timeout) throw;
    if (!ex.reply_started()) return log_timeout(ex.peer_host);
    // A reply whose reader took nothing for the socket's time-out: reset,
    // never closed as if it were whole.
    ex.abort_connection();
    log_cut_reply(ex.peer_host, CUT_STALL, stall_line(""));
  }
}

// Serves one connection whose request has arrived (`bytes`), on a
// connection thread; its streams wait for the non-blocking socket.
// `drain` admits long replies and gives a held rest its place (or has
// none); the rest taken is returned, to be sent once the connection is handed over, its socket and
// TLS session still open.
HeldRest serve_connection(RequestHandler& handler, int fd, SSL* ssl, const std::string& peer_host,
                          int peer_port, Clock::time_point accepted, std::string bytes, bool timed_out,
                          HeldDrain& drain, std::optional<HeldAdmission> admitted) {
  HeldRest taken;
  auto serve = [&](Stream& stream) {
    Exchange ex(stream, peer_host, peer_port, accepted);
    ex.preload(std::move(bytes), timed_out);
    ex.long_admitted = admitted.has_value();
    ex.holder = [&](HeldRest& rest) {
      if (!rest.placed) {
        auto place = drain.reserve();
        if (!place) return false;
        rest.keep.push_back(std::move(place));
        rest.placed = true;
      }
      taken = std::move(rest);
      return true;
    };
    // A long reply known at dispatch has its place already.
    ex.admitter = [&]() -> std::optional<HeldAdmission> {
      if (!admitted) {
        ex.local_host = local_address(fd);
        LongPlan plan = handler.long_plan(ex);
        return drain.admit(plan.client.empty() ? ip::host_key(peer_host) : plan.client, plan.owner);
      }
      std::optional<HeldAdmission> a = std::move(admitted);
      admitted.reset();
      return a;
    };
    handle_one(handler, ex);
  };
  std::exception_ptr failure;
  if (!ssl) {
    auto stream = plain_stream(fd);
    try {
      serve(*stream);
    } catch (...) {
      failure = std::current_exception();
    }
    // A rest once taken is sent whatever followed.
    if (failure && taken.empty()) std::rethrow_exception(failure);
    return taken;
  }
  try {
    auto stream = tls_stream(ssl);
    try {
      serve(*stream);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!taken.empty()) return taken;
    // A reply cut short ends without the TLS end of stream too.
    if (!failure && !aborted(fd)) SSL_shutdown(ssl);
    if (failure) std::rethrow_exception(failure);
  } catch (const NetError&) {
    ERR_clear_error();  // time-out and connection failures end quietly
  }
  return {};
}

}  // namespace

void WorkspaceServer::start(std::shared_ptr<Pending> c, bool timed_out, std::optional<HeldAdmission> admission) {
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
  auto admitted = std::make_shared<std::optional<HeldAdmission>>(std::move(admission));
  try {
    Pool::submit(pool, [pool, drain, handler, c, timed_out, admitted] {
      HeldRest rest;
      try {
        rest = serve_connection(*handler, c->fd, c->ssl.get(), c->peer, c->port, c->accepted, std::move(c->buf),
                                timed_out, *drain, std::move(*admitted));
      } catch (const std::exception& e) {
        report_error(c->peer, c->port, e.what());
      } catch (...) {
        report_error(c->peer, c->port, "unknown error");
      }
      admitted->reset();
      if (!rest.empty()) {
        drain->take(c->fd, std::move(c->ssl), std::move(rest), c->peer);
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

}  // namespace tav::server
