// Defines the weak seam entry point of the outbound modules for test
// programs, and the scoped helpers over it.
#include "net/testing/hooks.h"

#include "net/net.h"

namespace {
// Holds one process-wide set of hooks, which the outbound code reads through the entry point below
// and tests change in place. Each scoped helper saves the current value, installs its own and puts
// the old one back on destruction, so helpers for the same hook must be destroyed in reverse
// order. Nothing here locks, so no other thread may read a hook while it is being changed.
tav::net::detail::TestHooks g_hooks;
}

extern "C" const tav::net::detail::TestHooks* tav_net_test_hooks() { return &g_hooks; }

namespace tav::net::testing {

detail::TestHooks& hooks() { return g_hooks; }

ScopedResolver::ScopedResolver(std::map<std::string, std::vector<std::string>> table)
    : old_(g_hooks.resolver) {
  // The closure owns the table and returns a copy of the entry; the port plays no part in the
  // match.
  g_hooks.resolver = [table = std::move(table)](const std::string& host, int) {
    auto it = table.find(host);
    if (it == table.end())
      throw NetworkError(NetworkError::Resolve, "[Errno -2] Name or service not known");
    return it->second;
  };
}

ScopedResolver::ScopedResolver(std::function<std::vector<std::string>(const std::string&, int)> fn)
    : old_(g_hooks.resolver) {
  g_hooks.resolver = std::move(fn);
}

ScopedResolver::~ScopedResolver() { g_hooks.resolver = old_; }

ScopedTransport::ScopedTransport(
    std::function<detail::TestHooks::Reply(const detail::TestHooks::Exchange&)> fn)
    : old_(g_hooks.transport) {
  g_hooks.transport = std::move(fn);
}

ScopedTransport::~ScopedTransport() { g_hooks.transport = old_; }

ScopedLoopback::ScopedLoopback(std::map<std::string, int> ports, double watch_scale)
    : old_(g_hooks.loopback_port), old_scale_(g_hooks.watch_timeout_scale) {
  g_hooks.loopback_port = [ports = std::move(ports)](const std::string& host, int port) {
    // Keys are built as host, colon, port, such as "example.com:443"; 0 reports that no mapping
    // exists.
    auto it = ports.find(host + ":" + std::to_string(port));
    return it == ports.end() ? 0 : it->second;
  };
  g_hooks.watch_timeout_scale = watch_scale;
}

ScopedLoopback::~ScopedLoopback() {
  g_hooks.loopback_port = old_;
  g_hooks.watch_timeout_scale = old_scale_;
}

}  // namespace tav::net::testing
