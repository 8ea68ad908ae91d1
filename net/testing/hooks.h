// Test-only control of the outbound seams (resolver, extra CA file,
// connection-attempt observer, transport time-out scale, fake transport,
// loopback redirection and web-watch time-out scale).
// Linked into test programs only; the shipped program has no way to set any
// of these.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "net/hooks.h"

namespace tav::net::testing {

// The live seams; tests change them directly or through the scoped helpers.
detail::TestHooks& hooks();

// Replaces the resolver for the object's lifetime. A host missing from the
// table fails like an unknown name.
class ScopedResolver {
 public:
  explicit ScopedResolver(std::map<std::string, std::vector<std::string>> table);
  explicit ScopedResolver(std::function<std::vector<std::string>(const std::string&, int)> fn);
  ~ScopedResolver();

 private:
  std::function<std::vector<std::string>(const std::string&, int)> old_;
};

// Replaces the model transport's network exchange for the object's lifetime.
class ScopedTransport {
 public:
  explicit ScopedTransport(std::function<detail::TestHooks::Reply(const detail::TestHooks::Exchange&)> fn);
  ~ScopedTransport();

 private:
  std::function<detail::TestHooks::Reply(const detail::TestHooks::Exchange&)> old_;
};

// Sends pinned connections for the "host:port" keys of `ports` to
// 127.0.0.1 at the mapped port, and scales the web-watch fetch limits by
// `watch_scale`, for the object's lifetime. Addresses are still resolved
// (through the resolver seam) and checked first.
class ScopedLoopback {
 public:
  explicit ScopedLoopback(std::map<std::string, int> ports, double watch_scale = 1.0);
  ~ScopedLoopback();

 private:
  std::function<int(const std::string&, int)> old_;
  double old_scale_;
};

}  // namespace tav::net::testing
