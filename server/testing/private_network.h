// A network of the test's own: moves the test process into a new network
// namespace (inside a new user namespace when it is not root), where it may
// give its loopback interface any addresses, so that the server it starts
// sees clients from ordinary outside addresses (one IPv4 address shared by
// two clients, two addresses of one IPv6 /64). The kestrow children a test
// starts afterwards live in that namespace too. The process stays in it:
// call this only from a test file whose suites need nothing outside.
#pragma once
#include <string>

namespace tav::testing {

// The exit code of a test program that skips because the system allows
// it no network of its own (CTest's SKIP_RETURN_CODE of such files).
inline constexpr int SKIPPED_EXIT = 77;

// Enters the namespace (once per process: later calls only say it was)
// and brings its loopback interface up. False, with the system's reason in
// `why`, when that fails; `refused` tells whether the system allows no
// such namespace (a skip), as against a set-up that failed (a failure).
// A test file needing it says "// CTest needs: network": its program then
// enters it, or skips, before any test runs.
bool enter_private_network(std::string* why, bool* refused = nullptr);
// Gives the loopback interface of that namespace the IPv4 or IPv6
// `address` (alone: /32 or /128). False with the reason in `why`.
bool add_local_address(const std::string& address, std::string* why);

}  // namespace tav::testing
