// Test-only control of the provider clients' seam: sends native requests to
// a loopback server in place of the service host. Linked into test programs
// only.
#pragma once
#include <string>

#include "models/hooks.h"

namespace tav::providers::testing {

// For the object's lifetime every native request goes to `origin`
// ("http://127.0.0.1:8080", "https://api.deepseek.com:8443") followed by the
// service URL's own path and query.
class ScopedServiceOrigin {
 public:
  explicit ScopedServiceOrigin(std::string origin);
  ~ScopedServiceOrigin();
  ScopedServiceOrigin(const ScopedServiceOrigin&) = delete;
  ScopedServiceOrigin& operator=(const ScopedServiceOrigin&) = delete;

 private:
  std::function<std::string(const std::string&)> old_;
};

}  // namespace tav::providers::testing
