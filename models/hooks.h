// Test seam of the provider clients. The shipped program has none: the entry
// point is a weak symbol that only the test-support library under
// models/testing/ defines, so no setting or environment variable of the
// shipped program can change where a key is sent. Internal header.
#pragma once
#include <functional>
#include <string>

namespace tav::providers::detail {

struct TestHooks {
  // Rewrites the service URL a native request is posted to (tests point it
  // at loopback servers); applied after the DashScope region and workspace.
  std::function<std::string(const std::string& url)> service_url;
};

// The installed seam, or nullptr (always so outside tests).
const TestHooks* test_hooks();

}  // namespace tav::providers::detail
