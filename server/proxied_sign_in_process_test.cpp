// Sign-in limits of the kestrow program behind a reverse proxy: on a
// dual-stack listener the proxy's IPv4 address is still the trusted one, so
// forwarded clients are counted each by their own address; forwarded IPv6
// clients are counted per /64.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;

const std::string PROXIED_TOKEN = "test-access-token-0123456789abcdef";

// A token-mode server on `host` whose network settings trust the proxy at
// 127.0.0.1, as the maintenance command's proxy setting writes them.
class ProxiedServer {
 public:
  explicit ProxiedServer(const std::string& host) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "network.json")
        << R"({"domains": [], "trusted_proxies": ["127.0.0.1"], "secure_cookie": false})";
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--host", host, "--port", "0"},
                                     Env{{"ZELKOR_DATA", data().string()},
                                         {"HOME", dir.path().string()},
                                         {"ZELKOR_AUTH_TOKEN", PROXIED_TOKEN}});
    started = proc->wait_started();
  }
  std::filesystem::path data() const { return dir.path() / "data"; }
  // A wrong token posted through the proxy for the client `forwarded`.
  int wrong_sign_in(const std::string& forwarded) {
    const std::string form = "token=guess-0123456789abcdef";
    return http(proc->port(), request("POST", "/session/login",
                                      {{"X-Forwarded-For", forwarded},
                                       {"Content-Type", "application/x-www-form-urlencoded"},
                                       {"Content-Length", std::to_string(form.size())}},
                                      form))
        .status;
  }

  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;
};

bool dual_stack_available() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(ProxiedSignIn, ForwardedClientsOfADualStackListenerCountApart) {
  if (!dual_stack_available()) GTEST_SKIP() << "no IPv6 sockets here";
  ProxiedServer s("::");
  ASSERT_TRUE(s.started) << s.proc->err();
  for (int i = 1; i <= 40; ++i)
    EXPECT_EQ(s.wrong_sign_in("203.0.113." + std::to_string(i)), 401) << "client " << i;
  // One client's own ten failures still lock that client out, and only it.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s.wrong_sign_in("203.0.113.1"), 401);
  EXPECT_EQ(s.wrong_sign_in("203.0.113.1"), 429);
  EXPECT_EQ(s.wrong_sign_in("203.0.113.2"), 401);
  // The log names the proxy as it names it on an IPv4 listener.
  EXPECT_EQ(s.proc->err().find("::ffff:"), std::string::npos);
  EXPECT_NE(s.proc->err().find("127.0.0.1 - "), std::string::npos);
}

TEST(ProxiedSignIn, ForwardedIPv6ClientsCountPerNetwork) {
  ProxiedServer s("127.0.0.1");
  ASSERT_TRUE(s.started) << s.proc->err();
  // Ten addresses of one /64 share its ten failures; the eleventh is
  // refused, while the next /64 and an IPv4 client are not.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(s.wrong_sign_in("2001:db8:7:8::" + std::to_string(i)), 401) << i;
  EXPECT_EQ(s.wrong_sign_in("2001:db8:7:8:ffff:eeee:dddd:cccc"), 429);
  EXPECT_EQ(s.wrong_sign_in("2001:db8:7:9::1"), 401);
  EXPECT_EQ(s.wrong_sign_in("198.51.100.1"), 401);
}

}  // namespace
}  // namespace tav::testing
