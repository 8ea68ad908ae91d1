// Requests per second of the kestrow program over real loopback
// connections (HTTP/1.0, one request per connection, as browsers and probes
// meet it), each figure beside a reference measured in the same run and
// rounds taken alternately: `/healthz` and a delta `/api/state` (with the
// cursor of a full one) beside a minimal single-threaded responder, at 8 and
// at 1,000 concurrent clients; and a static file beside another web server
// serving the same file, when its address is given.
//
//   connections_bench [--kestrow=PATH] [--compare-url=http://127.0.0.1:PORT/FILE]
//                     [--seconds=S] [benchmark flags]
//
// --kestrow runs another build of the program (by default this build's);
// --compare-url names the other server's copy of a file that kestrow serves
// under the same path from its web folder (skipped when absent).
// Counters: req_s (kestrow), ref_req_s (reference), ratio, p99_ms and
// max_ms (kestrow latency), busy (bare 503 replies) and dropped
// (connections refused, reset or unanswered within 30 s).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using tav::testing::HttpReply;

// Measures two servers by running the same closed-loop load against each. main forks the reference
// responder, starts kestrow on a temporary directory, asks it for a cursor to build the delta
// request, and publishes all this through g_fixture before the benchmarks run. Each benchmark
// hands two requests to compare, which calls run_load for the reference and for kestrow in turn
// and turns the results into counters. The request must make the server close the connection after
// its reply, since the end of the stream is what ends an exchange.
struct Options {
  std::string kestrow;
  std::string compare_url;
  double seconds = 2.0;
} g_options;

// ------------------------------------------------------------ responder --

// The reference: accept, read the head, write a fixed small reply, close,
// on one thread with non-blocking sockets. Runs in a child process forked
// before any thread exists; returns its port.
int start_responder(pid_t& child) {
  // The pipe carries the port from child to parent, since the kernel picks it only after the fork.
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  child = ::fork();
  if (child != 0) {
    ::close(ready[1]);
    int port = 0;
    // The parent has closed its own write end, so a child that dies before writing gives end of
    // file here instead of a hang. Port 0 then tells main that there is no responder.
    if (::read(ready[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(ready[0]);
    return port;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // From here on only the child runs; its loop has no exit, so it ends by a signal.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so bind takes a free one and getsockname reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd, 4096);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  [[maybe_unused]] ssize_t w = ::write(ready[1], &port, sizeof port);
  const std::string reply =
      "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}";
  int ep = ::epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  // Request heads are indexed by descriptor, which spares a lookup; a connection whose descriptor
  // falls outside the table is closed unanswered.
  std::vector<std::string> heads(65536);
  for (;;) {
    epoll_event evs[256];
    int n = ::epoll_wait(ep, evs, 256, -1);
    for (int i = 0; i < n; ++i) {
      int fd = evs[i].data.fd;
      if (fd == lfd) {
        // One event may stand for many waiting connections, so accept runs until the non-blocking
        // socket has none left.
        for (;;) {
          int c = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK);
          if (c < 0) break;
          if (c >= static_cast<int>(heads.size())) {
            ::close(c);
            continue;
          }
          // The kernel reuses descriptor numbers, so text left from an earlier connection would
          // otherwise look like the start of this request.
          heads[c].clear();
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.fd = c;
          ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        }
        continue;
      }
      char buf[4096];
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r > 0) heads[fd].append(buf, static_cast<std::size_t>(r));
      // Searching all the text gathered so far finds a blank line split over two reads. EAGAIN
      // leaves the connection waiting; end of file or another error closes it without a reply.
      if (r == 0 || (r < 0 && errno != EAGAIN) || heads[fd].find("\r\n\r\n") != std::string::npos) {
        if (r > 0) [[maybe_unused]] ssize_t s = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
      }
    }
  }
}

// ------------------------------------------------------- load generator --

struct Load {
  // Replies with status 200 per second; other outcomes do not raise it.
  double rate = 0;
  double p99_ms = 0, max_ms = 0;
  // A finished connection adds to exactly one of these: ok for 200, busy for 503, dropped when no
  // status could be read, other for the rest.
  long ok = 0, busy = 0, other = 0, dropped = 0;
};

// `clients` connections kept busy for `seconds`, each sending `request` to
// 127.0.0.1:`port` from its own loopback source address family member and
// reading the reply to the end; latency from connect to the last byte.
Load run_load(int port, const std::string& request, int clients, double seconds) {
  const int threads = std::min(clients, 4);
  // Each thread writes only its own element of parts and lat, so no lock is needed; they are read
  // after the join.
  std::vector<Load> parts(static_cast<std::size_t>(threads));
  std::vector<std::vector<float>> lat(static_cast<std::size_t>(threads));
  std::atomic<long> started_total{0};
  auto t0 = Clock::now();
  // After this moment no new connection is opened, but those under way may still finish.
  auto stop_at = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      struct Conn {
        int fd = -1;
        Clock::time_point start;
        std::string got;
        bool sent = false;
      };
      // The remainder goes to the first threads: 10 clients on 4 threads make 3, 3, 2 and 2.
      int mine = clients / threads + (t < clients % threads ? 1 : 0);
      std::vector<Conn> conns(static_cast<std::size_t>(mine));
      int ep = ::epoll_create1(0);
      Load& out = parts[static_cast<std::size_t>(t)];
      auto& lats = lat[static_cast<std::size_t>(t)];
      int live = 0;
      auto open = [&](std::size_t i) {
        Conn& c = conns[i];
        c = Conn{};
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // Spread sources over 127.0.0.2-127.0.0.201 so that short runs do
        // not run out of ephemeral ports.
        sockaddr_in src{};
        src.sin_family = AF_INET;
        // Slot 3 of thread 1 gives (3 * 4 + 1) % 200 = 13, hence 127.0.0.16. With 1,000 clients on
        // 4 threads, five connections share each address.
        src.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<std::uint32_t>((i * 4 + t) % 200));
        ::bind(c.fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        c.start = Clock::now();
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The connect is still under way when it returns; the socket turning writable tells that
        // it has ended, well or badly.
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN;
        // The event carries the slot's index, not the descriptor, so the slot is found directly.
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        ++live;
        ++started_total;
      };
      // Closes and classifies one connection, then opens the next in the same slot while time
      // remains, which keeps the number of clients constant. After the call the slot may already
      // hold a new connection, so callers must leave it alone for the rest of the event.
      auto finish = [&](std::size_t i, bool dropped) {
        Conn& c = conns[i];
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
        --live;
        auto end = Clock::now();
        if (dropped) {
          ++out.dropped;
        } else {
          // "HTTP/1.0 200" is 12 bytes with the status at offset 9. Anything shorter counts as
          // status 0, and so as dropped.
          int status = c.got.size() >= 12 ? std::atoi(c.got.c_str() + 9) : 0;
          if (status == 200) ++out.ok;
          else if (status == 503) ++out.busy;
          else if (status == 0) ++out.dropped;
          else ++out.other;
          // Quick 503 replies would flatter the latency figures, so only full successes enter
          // them.
          if (status == 200) lats.push_back(std::chrono::duration<float, std::milli>(end - c.start).count());
        }
        if (end < stop_at) open(i);
      };
      for (std::size_t i = 0; i < conns.size(); ++i) open(i);
      const auto give_up = stop_at + std::chrono::seconds(30);
      while (live > 0 && Clock::now() < give_up) {
        epoll_event evs[256];
        // The wait ends after 100 ms at the latest, so that the give-up time is checked even when
        // no socket stirs.
        int n = ::epoll_wait(ep, evs, 256, 100);
        for (int k = 0; k < n; ++k) {
          std::size_t i = evs[k].data.u64;
          Conn& c = conns[i];
          if (c.fd < 0) continue;
          if (!c.sent && (evs[k].events & EPOLLOUT)) {
            // SO_ERROR holds the outcome of the non-blocking connect; a refused one shows up here.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            // A partial send counts as a drop: there is no code to send the remainder.
            if (err != 0 || ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                                static_cast<ssize_t>(request.size())) {
              finish(i, true);
              continue;
            }
            c.sent = true;
            // A socket with room to send is nearly always writable, so keeping EPOLLOUT would wake
            // the loop without end while the reply is awaited.
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
          }
          if (evs[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            char buf[65536];
            for (;;) {
              ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
              if (r > 0) {
                // Only the start of the reply is kept, enough for the status line; the rest is
                // read and discarded so that the server can finish sending.
                if (c.got.size() < 64) c.got.append(buf, static_cast<std::size_t>(std::min<ssize_t>(r, 64)));
                continue;
              }
              if (r < 0 && errno == EAGAIN) break;
              // A reset after some bytes is still judged by its status line. An end of file with
              // no bytes goes through as not dropped, but its status 0 counts it as dropped all
              // the same.
              finish(i, r < 0 && c.got.empty());
              break;
            }
          }
        }
      }
      // Whatever is still open at the give-up time never got its whole reply.
      for (std::size_t i = 0; i < conns.size(); ++i)
        if (conns[i].fd >= 0) {
          ::close(conns[i].fd);
          ++out.dropped;
        }
      ::close(ep);
    });
  }
  for (auto& th : pool) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  Load total;
  std::vector<float> all;
  for (std::size_t t = 0; t < parts.size(); ++t) {
    total.ok += parts[t].ok;
    total.busy += parts[t].busy;
    total.other += parts[t].other;
    total.dropped += parts[t].dropped;
    all.insert(all.end(), lat[t].begin(), lat[t].end());
  }
  // The time spent waiting for the last replies counts too: a 2 s load that ends after 2.5 s is
  // divided by 2.5.
  total.rate = static_cast<double>(total.ok) / std::max(elapsed, seconds);
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    // With 1,000 latencies this is index 990; with 50 it is index 49, the same as the maximum.
    total.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    total.max_ms = all.back();
  }
  return total;
}

// ------------------------------------------------------------- fixtures --

struct Fixture {
  // Declared before proc and so destroyed after it, because the process is given paths inside this
  // directory.
  tav::testing::TempDir dir;
  std::unique_ptr<tav::testing::Kestrow> proc;
  int responder = 0;
  std::string state_delta;  // request target
};
// Points to a local of main, set before the benchmarks run; they use it without a check.
Fixture* g_fixture = nullptr;

// HTTP/1.0 without keep-alive: every server closes after its reply.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"; }

// Alternate rounds of the reference and kestrow; medians of each.
void compare(benchmark::State& st, int ref_port, const std::string& ref_request, const std::string& request) {
  const int clients = static_cast<int>(st.range(0));
  std::vector<double> ref, mine;
  Load worst;
  for (auto _ : st) {
    for (int round = 0; round < 3; ++round) {
      // Taking turns lets a slow spell of the machine fall on both servers rather than on one.
      ref.push_back(run_load(ref_port, ref_request, clients, g_options.seconds).rate);
      Load l = run_load(g_fixture->proc->port(), request, clients, g_options.seconds);
      mine.push_back(l.rate);
      // Latencies keep the worst round, while the failure counts add up over all rounds.
      worst.p99_ms = std::max(worst.p99_ms, l.p99_ms);
      worst.max_ms = std::max(worst.max_ms, l.max_ms);
      worst.busy += l.busy;
      worst.other += l.other;
      worst.dropped += l.dropped;
    }
  }
  // Works on a copy; of three rounds it takes the middle one, so a single odd round does not move
  // the figure.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  st.counters["req_s"] = median(mine);
  st.counters["ref_req_s"] = median(ref);
  // Above 1 means that kestrow answered more requests per second than the reference.
  st.counters["ratio"] = median(mine) / median(ref);
  st.counters["p99_ms"] = worst.p99_ms;
  st.counters["max_ms"] = worst.max_ms;
  st.counters["busy"] = static_cast<double>(worst.busy);
  st.counters["other"] = static_cast<double>(worst.other);
  st.counters["dropped"] = static_cast<double>(worst.dropped);
}

void BM_Healthz(benchmark::State& st) {
  compare(st, g_fixture->responder, get("/healthz"), get("/healthz"));
}
// One iteration is enough, as compare repeats the load itself: three rounds of two loads take at
// least 12 s at the default 2 s.
BENCHMARK(BM_Healthz)->Arg(8)->Arg(1000)->ArgName("clients")->Iterations(1)->Unit(benchmark::kSecond);

void BM_StateDelta(benchmark::State& st) {
  // The responder sends the same reply whatever is asked, so this ratio has the same base as the
  // one for /healthz.
  compare(st, g_fixture->responder, get("/healthz"), get(g_fixture->state_delta));
}
BENCHMARK(BM_StateDelta)->Arg(8)->Arg(1000)->ArgName("clients")->Iterations(1)->Unit(benchmark::kSecond);

void BM_StaticFile(benchmark::State& st) {
  const std::string& url = g_options.compare_url;
  if (url.rfind("http://", 0) != 0) {
    st.SkipWithError("no --compare-url=http://127.0.0.1:PORT/FILE given");
    return;
  }
  std::string rest = url.substr(7);
  std::string hostport = rest.substr(0, rest.find('/'));
  std::string path = rest.substr(hostport.size());
  int port = std::atoi(hostport.substr(hostport.find(':') + 1).c_str());
  // Comparing whole bodies first makes sure that both servers do the same work per request.
  HttpReply theirs = tav::testing::http(port, get(path));
  HttpReply ours = tav::testing::http(g_fixture->proc->port(), get(path));
  if (theirs.status != 200 || ours.status != 200 || theirs.body != ours.body) {
    st.SkipWithError(("the two servers do not serve the same file at " + path).c_str());
    return;
  }
  compare(st, port, get(path), get(path));
  st.counters["bytes"] = static_cast<double>(ours.body.size());
}
BENCHMARK(BM_StaticFile)->Arg(8)->ArgName("clients")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  pid_t responder_pid = 0;
  int responder = start_responder(responder_pid);
  // Flags known here are taken out; the others, with the program's name, go to the benchmark
  // library, which reports those it does not know either.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--kestrow=", 0) == 0) g_options.kestrow = a.substr(10);
    else if (a.rfind("--compare-url=", 0) == 0) g_options.compare_url = a.substr(14);
    else if (a.rfind("--seconds=", 0) == 0) g_options.seconds = std::atof(a.c_str() + 10);
    else rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;

  Fixture fixture;
  fixture.responder = responder;
  std::filesystem::path binary =
      g_options.kestrow.empty() ? tav::testing::kestrow_binary() : std::filesystem::path(g_options.kestrow);
  // Port 0 avoids a clash with a running server, and both directories lie in the temporary one.
  fixture.proc = std::make_unique<tav::testing::Kestrow>(
      std::vector<std::string>{"--port", "0"},
      std::map<std::string, std::optional<std::string>>{{"ZELKOR_DATA", (fixture.dir.path() / "data").string()},
                                                       {"HOME", fixture.dir.path().string()}},
      binary);
  if (!fixture.proc->wait_started() || responder == 0) {
    std::fprintf(stderr, "kestrow or the responder did not start:\n%s\n", fixture.proc->err().c_str());
    return 1;
  }
  // A delta state request: the demo project with the cursor of a full one.
  try {
    HttpReply full = tav::testing::http(fixture.proc->port(), get("/api/state"), 60);
    // The first reply only names the project. The second asks for that project's state, whose
    // cursor then makes the delta request.
    std::string p = tav::json::dump(tav::json::parse(full.body).at("project"));
    HttpReply first = tav::testing::http(fixture.proc->port(), get("/api/state?p=" + p), 60);
    std::string cursor = tav::json::parse(first.body).at("cursor").get<std::string>();
    fixture.state_delta = "/api/state?p=" + p + "&cursor=" + cursor;
    HttpReply delta = tav::testing::http(fixture.proc->port(), get(fixture.state_delta), 60);
    std::fprintf(stderr, "state: full %zu bytes, delta %zu bytes (status %d)\n", first.body.size(),
                 delta.body.size(), delta.status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no workspace state: %s\n", e.what());
    return 1;
  }
  g_fixture = &fixture;

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::kill(responder_pid, SIGKILL);
  ::waitpid(responder_pid, nullptr, 0);
  return 0;
}
