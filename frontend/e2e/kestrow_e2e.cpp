// The workspace server for the browser end-to-end runs: the real server
// program with one test seam set, so that a watched page can be served by
// the run's own stub on loopback. ZELKOR_E2E_PAGES="host:port=loopback port"
// makes `host` resolve to a public address (which passes every address
// check) and sends the pinned connection to 127.0.0.1 at the loopback port.
// Built beside the tests, never installed; other names stay unresolvable.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "net/testing/hooks.h"
#include "server/app.h"

int main(int argc, char** argv) {
  std::map<std::string, int> ports;
  std::map<std::string, std::vector<std::string>> names;
  if (const char* spec = std::getenv("ZELKOR_E2E_PAGES")) {
    std::string s = spec;
    auto eq = s.find('='), colon = s.find(':');
    if (eq == std::string::npos || colon == std::string::npos || colon > eq) {
      std::fprintf(stderr, "ZELKOR_E2E_PAGES must read host:port=loopback-port\n");
      return 2;
    }
    ports[s.substr(0, eq)] = std::atoi(s.c_str() + eq + 1);
    names[s.substr(0, colon)] = {"93.184.215.20"};
  }
  tav::net::testing::ScopedResolver resolver(names);
  tav::net::testing::ScopedLoopback loopback(ports);
  int rc = tav::server::main(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(rc);
}
