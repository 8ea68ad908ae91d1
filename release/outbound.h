// One HTTP exchange of the release side (installer hub and telemetry) over
// libcurl: http and https only, certificates verified, no proxy, no
// redirect followed (a 3xx ends the exchange with its status), a connect
// limit, a read-stall limit and a limit on the whole exchange, ended by the
// server's stop, and optionally pinned to addresses the caller has already
// checked. Internal to the release folder; any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::release::outbound {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // an empty value drops one libcurl adds
  std::optional<std::string> body;
  long connect_timeout = 20;  // seconds
  long stall_timeout = 20;    // seconds without a byte ends the exchange
  // Seconds for the whole exchange, however slowly the bytes arrive
  // (Outcome::network); total_timeout_for sizes it for a reply limit.
  long total_timeout = 60;
  // When not empty, the only addresses (IP texts) the host may be reached
  // at: the name is never resolved again, so a check made on them holds.
  std::vector<std::string> pinned;
  // Polled while the exchange runs; true ends it (Outcome::aborted).
  std::function<bool()> abort;
};

// A whole-exchange limit for a reply of at most `limit` bytes: two waits of
// `per_read` seconds plus the time `limit` takes at 32 KiB/s, the slowest
// average rate a release download may have.
long total_timeout_for(std::int64_t limit, long per_read);

struct Reply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final reply head
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive; first one
};

enum class Outcome {
  done,      // the whole body was handed to the sink
  stopped,   // the sink answered false
  network,   // resolve, connect, TLS, time-out, reset
  protocol,  // a reply that is not well-formed HTTP
  aborted,   // Request::abort answered true, or the server is stopping
};

struct Result {
  Outcome outcome = Outcome::done;
  std::string error;  // libcurl's text for the failure
  Reply reply;
};

// Sends the request. `sink` gets the reply head and each piece of the body
// as it arrives (pieces of at most 16 KiB); returning false ends the
// exchange with Outcome::stopped. Never throws for network failures; raises
// std::bad_alloc when libcurl cannot start.
Result perform(const Request& request, const std::function<bool(const Reply&, std::string_view)>& sink);

}  // namespace tav::release::outbound
