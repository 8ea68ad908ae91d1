// tav::net — outbound connections to checked addresses. `pinned_connection`
// connects to the first of the caller's already checked addresses that
// answers within the time budget and hands back an HTTP/1.1 client
// connection bound to that socket; it never resolves the host name and never
// opens a second socket. `resolve` is the one name resolver of the address
// checks. Called by the model transport and the web watch fetch, from any
// thread; nothing is shared between calls.
#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/url.h"

namespace tav::net {

// Every failure of the socket, name-resolution and TLS layers: refused,
// unreachable, reset, time-out, handshake and certificate failures, and a
// malformed or cut-off HTTP reply. Not a user message: callers turn it into
// their own text.
struct NetworkError : std::runtime_error {
  enum Kind { Refused, Resolve, Timeout, Tls, Reset, Protocol, NotConnected, Other };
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

}  // namespace tav::net
