// The system name resolver behind the address checks, bounded by the
// caller's deadline: the lookup runs on a helper thread of its own, so a
// resolver that hangs cannot hold a request past its budget.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "net/hooks.h"
#include "net/net.h"

// Turns a host and port into a list of distinct numeric address strings, or throws NetworkError. A
// resolver hook, if one is set, replaces the system lookup; otherwise the lookup runs on the
// calling thread or on a detached helper that reports through a shared Lookup. The weak
// declaration lets the program link without a definition, and its address is then null.
extern "C" __attribute__((weak)) const tav::net::detail::TestHooks* tav_net_test_hooks();

namespace tav::net {

namespace detail {
// Tests the function's address, not its result: calling an undefined weak symbol would jump to
// null.
const TestHooks* test_hooks() { return tav_net_test_hooks ? tav_net_test_hooks() : nullptr; }
}  // namespace detail

namespace {

struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::string> addresses;
  int error = 0;
};

void lookup(const std::string& host, int port, Lookup& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  // Runs without the lock, so a waiter can still wake and time out while this blocks.
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  std::vector<std::string> found;
  if (rc == 0) {
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
      char buf[NI_MAXHOST];
      if (getnameinfo(ai->ai_addr, ai->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
        found.emplace_back(buf);
    }
    freeaddrinfo(res);
  }
  std::lock_guard lock(out.mu);
  out.addresses = std::move(found);
  out.error = rc;
  out.done = true;
  out.cv.notify_all();
}

bool numeric(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

std::vector<std::string> resolve(const std::string& host, int port, std::optional<double> deadline) {
  std::vector<std::string> raw;
  if (auto* hooks = detail::test_hooks(); hooks && hooks->resolver) {
    raw = hooks->resolver(host, port);
  } else {
    auto state = std::make_shared<Lookup>();
    if (deadline && *deadline <= clock::monotonic())
      throw NetworkError(NetworkError::Timeout, "timed out");
    // Without a deadline the caller blocks for as long as the system resolver takes.
    if (!deadline || numeric(host)) {
      // An address literal asks nothing of the network: no helper thread.
      lookup(host, port, *state);
    } else {
      // Captures are copies because after a timeout the helper outlives the caller; the shared
      // pointer keeps its Lookup alive.
      std::thread([state, host, port] { lookup(host, port, *state); }).detach();
      std::unique_lock lock(state->mu);
      while (!state->done) {
        // Recomputed each round, so an early wake-up waits only for the remainder: deadline 10.0
        // at time 9.4 gives 0.6 s.
        double left = *deadline - clock::monotonic();
        if (left <= 0) throw NetworkError(NetworkError::Timeout, "timed out");
        state->cv.wait_for(lock, std::chrono::duration<double>(left));
      }
    }
    if (state->error) {
      const char* msg = state->error == EAI_SYSTEM ? "System error" : gai_strerror(state->error);
      throw NetworkError(NetworkError::Resolve,
                         "[Errno " + std::to_string(state->error) + "] " + msg);
    }
    raw = std::move(state->addresses);
  }
  std::vector<std::string> out;
  // Keeps first-seen order: A, B, A becomes A, B.
  for (auto& a : raw)
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return out;
}

}  // namespace tav::net
