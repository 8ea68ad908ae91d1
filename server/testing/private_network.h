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

// Enters the namespace and brings its loopback interface up. False, with
// the system's reason in `why`, when the system allows no such namespace
// (the caller skips its test then).
bool enter_private_network(std::string* why);
// Gives the loopback interface of that namespace the IPv4 or IPv6
// `address` (alone: /32 or /128). False with the reason in `why`.
bool add_local_address(const std::string& address, std::string* why);

}  // namespace tav::testing
