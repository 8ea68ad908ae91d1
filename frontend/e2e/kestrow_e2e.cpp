// The workspace server for the browser end-to-end runs and the process
// tests of slow peers: the real server program with test seams set, so that
// watched pages can be served by the run's own stubs on loopback.
// ZELKOR_E2E_PAGES="host:port=loopback port", several joined by ",", makes
// each `host` resolve to a public address (which passes every address check)
// and sends its pinned connections to 127.0.0.1 at the loopback port.
// ZELKOR_E2E_TIME_SCALE multiplies the page fetch's and the model
// transport's time limits (per wait and overall), so that a test can watch
// them end without waiting the full minutes.
// ZELKOR_E2E_SIGN_IN_SCALE does the same for the spans of the access
// module's clock (the sign-in attempt window, in-memory session lifetimes)
// by running that clock faster, so that minutes of guessing pass in seconds.
// ZELKOR_E2E_SPILL_BUDGET, in bytes, takes the place of the budget of the
// replies' spills, so that a test fills it with a workspace of seconds;
// ZELKOR_E2E_SPILL_SHARE, in percent, one reply's share of it; and
// ZELKOR_E2E_READ_BOUND_S, in seconds, how long a held reply may keep what
// it is written from, so that a test sees a slow reader ended in seconds.
// Built beside the tests, never installed; other names stay unresolvable
// (address literals stand for themselves).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/ip.h"
#include "net/net.h"
#include "net/testing/hooks.h"
#include "server/access.h"
#include "server/app.h"
#include "server/http.h"
#include "server/spill.h"

int main(int argc, char** argv) {
  std::map<std::string, int> ports;
  std::map<std::string, std::vector<std::string>> names;
  if (const char* spec = std::getenv("ZELKOR_E2E_PAGES")) {
    std::string all = spec;
    for (std::size_t from = 0; from <= all.size();) {
      std::size_t comma = all.find(',', from);
      std::string s = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      from = comma == std::string::npos ? all.size() + 1 : comma + 1;
      auto eq = s.find('='), colon = s.find(':');
      if (eq == std::string::npos || colon == std::string::npos || colon > eq) {
        std::fprintf(stderr, "ZELKOR_E2E_PAGES must read host:port=loopback-port[,...]\n");
        return 2;
      }
      ports[s.substr(0, eq)] = std::atoi(s.c_str() + eq + 1);
      names[s.substr(0, colon)] = {"93.184.215.20"};
    }
  }
  double scale = 1.0;
  if (const char* text = std::getenv("ZELKOR_E2E_TIME_SCALE")) {
    scale = std::atof(text);
    if (!(scale > 0)) {
      std::fprintf(stderr, "ZELKOR_E2E_TIME_SCALE must be a positive number\n");
      return 2;
    }
  }
  if (const char* text = std::getenv("ZELKOR_E2E_SIGN_IN_SCALE")) {
    const double sign_in_scale = std::atof(text);
    if (!(sign_in_scale > 0)) {
      std::fprintf(stderr, "ZELKOR_E2E_SIGN_IN_SCALE must be a positive number\n");
      return 2;
    }
    const double start = tav::clock::monotonic();
    tav::access::detail::set_monotonic_for_test(
        [start, sign_in_scale] { return start + (tav::clock::monotonic() - start) / sign_in_scale; });
  }
  if (const char* text = std::getenv("ZELKOR_E2E_SPILL_BUDGET")) {
    const long long bytes = std::atoll(text);
    if (bytes <= 0) {
      std::fprintf(stderr, "ZELKOR_E2E_SPILL_BUDGET must be a positive number of bytes\n");
      return 2;
    }
    tav::server::detail::set_spill_budget(static_cast<std::uint64_t>(bytes));
  }
  if (const char* text = std::getenv("ZELKOR_E2E_SPILL_SHARE")) {
    const int percent = std::atoi(text);
    if (percent <= 0 || percent > 100) {
      std::fprintf(stderr, "ZELKOR_E2E_SPILL_SHARE must be a percentage from 1 to 100\n");
      return 2;
    }
    tav::server::detail::set_spill_share(static_cast<unsigned>(percent));
  }
  if (const char* text = std::getenv("ZELKOR_E2E_READ_BOUND_S")) {
    const int seconds = std::atoi(text);
    if (seconds <= 0) {
      std::fprintf(stderr, "ZELKOR_E2E_READ_BOUND_S must be a positive number of seconds\n");
      return 2;
    }
    tav::server::detail::set_held_read_bound(seconds);
  }
  // Address literals (loopback model services) stand for themselves.
  tav::net::testing::ScopedResolver resolver([names](const std::string& host, int) {
    if (auto it = names.find(host); it != names.end()) return it->second;
    if (tav::ip::parse(host)) return std::vector<std::string>{host};
    throw tav::net::NetworkError(tav::net::NetworkError::Resolve, "[Errno -2] Name or service not known");
  });
  tav::net::testing::ScopedLoopback loopback(ports, scale);
  tav::net::testing::hooks().transport_timeout_scale = scale;
  int rc = tav::server::main(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(rc);
}
