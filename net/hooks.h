// Test seams of the outbound modules. The shipped program has none: the one
// entry point is a weak symbol that only the test-support library under
// net/testing/ defines, so nothing in a shipped binary can install a seam
// and no setting or environment variable reaches them. Internal header.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>


namespace tav::net::detail {

struct TestHooks {
  // Replaces the system resolver: (host, port) -> address texts, or throws.
  std::function<std::vector<std::string>(const std::string&, int)> resolver;
  // A PEM file of extra trust anchors for loopback TLS test servers; empty
  // means the system's roots only.
  std::string ca_file;
  // Told about every connection attempt: (index, address, connect budget s).
  std::function<void(std::size_t, const std::string&, double)> on_attempt;
  // Multiplies the model transport's fixed time-outs (15 s / 120 s) and
  // the ceilings of its whole exchanges (30 s / 240 s / 600 s).
  double transport_timeout_scale = 1.0;
  // Replaces the network exchange of the model transport for callers' unit
  // tests: gets the prepared request, returns the reply the server would
  // have sent (or throws a network error). No address check, resolution or
  // connection happens; parsing, caps and error mapping run as in
  // production.
  struct Exchange {
    std::string url, method, endpoint;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
  };
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  std::function<Reply(const Exchange&)> transport;
  // The loopback allowance of web-watch tests: given the host name and port
  // of a pinned connection, a loopback port (on 127.0.0.1) to connect to
  // instead of the checked address, or 0 to connect as usual. The Host
  // header, the TLS server name and the certificate check keep the URL's
  // host, so addresses still pass every check before anything connects.
  std::function<int(const std::string& host, int port)> loopback_port;
  // Multiplies the web-watch fetch limits (25 s overall, 10 s per read).
  double watch_timeout_scale = 1.0;
};

// The installed seams, or nullptr (always so outside tests).
const TestHooks* test_hooks();

}  // namespace tav::net::detail
