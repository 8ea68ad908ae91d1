// Defines the weak seam entry point of the provider clients for test
// programs, and the scoped origin override over it.
#include "models/testing/hooks.h"

namespace {
tav::providers::detail::TestHooks g_hooks;
}

extern "C" const tav::providers::detail::TestHooks* tav_providers_test_hooks() { return &g_hooks; }

namespace tav::providers::testing {

ScopedServiceOrigin::ScopedServiceOrigin(std::string origin) : old_(g_hooks.service_url) {
  g_hooks.service_url = [origin = std::move(origin)](const std::string& url) {
    auto scheme = url.find("://");
    auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return origin + (path == std::string::npos ? "/" : url.substr(path));
  };
}

ScopedServiceOrigin::~ScopedServiceOrigin() { g_hooks.service_url = old_; }

}  // namespace tav::providers::testing
