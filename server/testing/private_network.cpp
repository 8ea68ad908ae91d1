// A network namespace of the test's own, set up with the kernel's own
// interface requests (no outside tool): the namespace, the user mapping
// that lets a non-root test own it, the loopback interface and its extra
// addresses.
#include "server/testing/private_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tav::testing {
namespace {

bool failed(std::string* why, const std::string& what) {
  if (why) *why = what + ": " + std::strerror(errno);
  return false;
}

bool write_proc(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// Sets IFF_UP on `name` (an interface or an IPv4 label such as "lo:1").
bool bring_up(int fd, const char* name, std::string* why) {
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) return failed(why, std::string("flags of ") + name);
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) return failed(why, std::string("bringing up ") + name);
  return true;
}

struct Socket {
  int fd;
  explicit Socket(int family) : fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// The kernel's request structure for IPv6 interface addresses
// (linux/ipv6.h, whose definitions clash with netinet/in.h).
struct In6Ifreq {
  in6_addr addr;
  std::uint32_t prefixlen;
  int ifindex;
};

}  // namespace

bool enter_private_network(std::string* why, bool* refused) {
  // Once per process: the tests of a file share the namespace they run in.
  static bool entered = false;
  if (refused) *refused = false;
  if (entered) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  auto refuse = [&](const std::string& what) {
    if (refused) *refused = true;
    return failed(why, what);
  };
  if (uid == 0) {
    if (::unshare(CLONE_NEWNET) != 0) return refuse("new network namespace");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return refuse("new user and network namespace");
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return refuse("user mapping");
  }
  entered = true;
  Socket s(AF_INET);
  if (s.fd < 0) return failed(why, "socket");
  return bring_up(s.fd, "lo", why);
}

bool add_local_address(const std::string& address, std::string* why) {
  static int labels = 0;
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    Socket s(AF_INET);
    if (s.fd < 0) return failed(why, "socket");
    // Each further IPv4 address of an interface carries a label of its own.
    const std::string label = "lo:" + std::to_string(++labels);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, label.c_str(), IFNAMSIZ - 1);
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    sin->sin_addr = v4;
    if (::ioctl(s.fd, SIOCSIFADDR, &ifr) != 0) return failed(why, "adding " + address);
    sin->sin_addr.s_addr = htonl(0xffffffffu);
    if (::ioctl(s.fd, SIOCSIFNETMASK, &ifr) != 0) return failed(why, "netmask of " + address);
    return bring_up(s.fd, label.c_str(), why);
  }
  In6Ifreq req{};
  if (::inet_pton(AF_INET6, address.c_str(), &req.addr) != 1) {
    errno = EINVAL;
    return failed(why, "not an address: " + address);
  }
  Socket s(AF_INET6);
  if (s.fd < 0) return failed(why, "IPv6 socket");
  req.prefixlen = 128;
  req.ifindex = static_cast<int>(::if_nametoindex("lo"));
  if (::ioctl(s.fd, SIOCSIFADDR, &req) != 0) return failed(why, "adding " + address);
  return true;
}

namespace {

// A test file whose every test needs a network of its own says so on a
// line "// CTest needs: network", and CTest runs its program with
// TAV_TEST_NEEDS=network. Whether it can have one is decided here, before
// any test runs: where the system allows no namespace the program ends at
// once with SKIPPED_EXIT (CTest's SKIP_RETURN_CODE for such a file), so no
// failing assertion can ever read as a skip; a namespace that is allowed
// but cannot be set up fails every test.
class NetworkOfItsOwn : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* needs = std::getenv("TAV_TEST_NEEDS");
    if (!needs || std::string(needs) != "network") return;
    std::string why;
    bool refused = false;
    if (enter_private_network(&why, &refused)) return;
    if (refused) {
      std::printf("skipped: no network of the test's own: %s\n", why.c_str());
      std::fflush(stdout);
      std::_Exit(SKIPPED_EXIT);
    }
    FAIL() << "the test's own network could not be set up: " << why;
  }
};

[[maybe_unused]] ::testing::Environment* const network_of_its_own =
    ::testing::AddGlobalTestEnvironment(new NetworkOfItsOwn);

}  // namespace

}  // namespace tav::testing
