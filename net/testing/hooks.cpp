// Defines the weak seam entry point of the outbound modules for test
// programs, and the scoped helpers over it.
#include "net/testing/hooks.h"

#include "net/net.h"

namespace {
tav::net::detail::TestHooks g_hooks;
}

extern "C" const tav::net::detail::TestHooks* tav_net_test_hooks() { return &g_hooks; }

namespace tav::net::testing {

detail::TestHooks& hooks() { return g_hooks; }

ScopedResolver::ScopedResolver(std::map<std::string, std::vector<std::string>> table)
    : old_(g_hooks.resolver) {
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

}  // namespace tav::net::testing
