// A crowd guessing sign-ins from outside, through a trusted proxy, against
// the kestrow program: thirty addresses filling the limit of all failures
// and keeping it full. The owner still gets in at the machine, from a new
// address and with a Bearer token (token mode), or from a browser that
// signed in before and kept its device cookie (account mode), and the log
// grows by a few lines only.
// The window of the limits is a minute of real time; the test fills it at
// once and then keeps it full for a few rounds, which is what the minutes
// of a sustained crowd look like to the server.
#include <gtest/gtest.h>

#include <fstream>

#include "server/access.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;
using Hdrs = std::vector<std::pair<std::string, std::string>>;

const std::string CROWD_TOKEN = "crowd-access-token-0123456789abcdef";
const std::string CROWD_PASSWORD = "correct horse battery";
constexpr int CROWD = 30;      // outside addresses
constexpr int ROUNDS = 6;      // of guesses after the limit of all is full
constexpr int ACCOUNT_ROUNDS = 3;  // each signs in twice, through the slow hash
constexpr std::size_t LOG_GROWTH = 10240;

// A server that trusts the proxy at 127.0.0.1; in account mode with the
// administrator "admin".
class GuessedServer {
 public:
  explicit GuessedServer(bool accounts) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "network.json")
        << R"({"domains": [], "trusted_proxies": ["127.0.0.1"], "secure_cookie": false})";
    Env env{{"ZELKOR_DATA", data().string()}, {"HOME", dir.path().string()}};
    if (accounts) {
      access::write_account_file(data() / "account.json", "admin", CROWD_PASSWORD);
      env["ZELKOR_AUTH_FILE"] = (data() / "account.json").string();
    } else {
      env["ZELKOR_AUTH_TOKEN"] = CROWD_TOKEN;
    }
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--host", "127.0.0.1", "--port", "0"}, env);
    started = proc->wait_started();
  }
  std::filesystem::path data() const { return dir.path() / "data"; }

  // The sign-in form from `source`; through the proxy for `forwarded`;
  // with the Cookie header `cookies` when not empty.
  HttpReply sign_in_reply(const std::string& form, const std::string& source, const std::string& forwarded = "",
                          const std::string& cookies = "") {
    Hdrs h{{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", std::to_string(form.size())}};
    if (!forwarded.empty()) h.emplace_back("X-Forwarded-For", forwarded);
    if (!cookies.empty()) h.emplace_back("Cookie", cookies);
    return http_from(proc->port(), source, request("POST", "/session/login", h, form));
  }
  int sign_in(const std::string& form, const std::string& source, const std::string& forwarded = "") {
    return sign_in_reply(form, source, forwarded).status;
  }
  // A read with a Bearer token, through the proxy for `forwarded`.
  int bearer_read(const std::string& token, const std::string& forwarded) {
    return http(proc->port(), request("GET", "/api/usage",
                                      {{"Authorization", "Bearer " + token}, {"X-Forwarded-For", forwarded}}))
        .status;
  }
  // An action with a Bearer token, through the proxy for `forwarded`.
  int bearer(const std::string& token, const std::string& forwarded) {
    const std::string body = R"({"name":"令牌探针","brand":"品牌"})";
    return http(proc->port(), request("POST", "/api/project",
                                      {{"Authorization", "Bearer " + token},
                                       {"X-ZELKOR", "1"},
                                       {"X-Forwarded-For", forwarded},
                                       {"Content-Length", std::to_string(body.size())}},
                                      body))
        .status;
  }

  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;
};

std::string outside(int i) { return "203.0.113." + std::to_string(1 + i); }
std::string fresh(int round, int i) { return "198.51." + std::to_string(1 + round) + "." + std::to_string(1 + i); }

TEST(SignInCrowd, TheOwnerOutlivesACrowdOfWrongTokens) {
  GuessedServer s(false);
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string wrong = "token=guess-0123456789abcdef";
  const std::string right = "token=" + CROWD_TOKEN;
  const std::size_t log_before = s.proc->err().size();
  // Ten failures from each of thirty addresses fill the limit of all.
  for (int n = 0; n < access::IP_RATE_LIMIT; ++n)
    for (int i = 0; i < CROWD; ++i) ASSERT_EQ(s.sign_in(wrong, "127.0.0.1", outside(i)), 401) << n << " " << i;
  for (int round = 0; round < ROUNDS; ++round) {
    for (int i = 0; i < CROWD; ++i) {
      EXPECT_EQ(s.sign_in(wrong, "127.0.0.1", outside(i)), 429) << "its own limit, round " << round;
      EXPECT_EQ(s.sign_in(wrong, "127.0.0.1", fresh(round, i)), 429) << "the limit of all, round " << round;
    }
    EXPECT_EQ(s.bearer("guess-0123456789abcdef", fresh(round, CROWD)), 429) << round;
    EXPECT_EQ(s.bearer_read("guess-0123456789abcdef", fresh(round, CROWD + 3)), 429) << "a read, round " << round;
    // The owner: at the machine (an address the proxy does not stand for),
    // from an address new to the server, and with a Bearer token.
    EXPECT_EQ(s.sign_in(right, "127.0.0.2"), 303) << round;
    EXPECT_EQ(s.sign_in(right, "127.0.0.1", fresh(round, CROWD + 1)), 303) << round;
    EXPECT_EQ(s.bearer(CROWD_TOKEN, fresh(round, CROWD + 2)), 200) << round;
    // A wrong token at the machine meets no limit of others either.
    EXPECT_EQ(s.sign_in(wrong, "127.0.0.3"), 401) << round;
  }
  const std::string log = s.proc->err().substr(log_before);
  EXPECT_LT(log.size(), LOG_GROWTH) << log.substr(0, 2000);
  EXPECT_NE(log.find("登录未通过"), std::string::npos) << log;
  EXPECT_NE(log.find("上限"), std::string::npos) << "reaching the limit of all is logged once";
}

// The device cookie a sign-in reply sets, as a Cookie header.
std::string device_cookie(const HttpReply& r) {
  for (const auto& [k, v] : r.headers)
    if (k == "Set-Cookie" && v.rfind(std::string(access::DEVICE_COOKIE) + "=", 0) == 0) return v.substr(0, v.find(';'));
  return "";
}

TEST(SignInCrowd, ABrowserThatSignedInBeforeOutlivesACrowd) {
  GuessedServer s(true);
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string right = "username=admin&password=correct+horse+battery";
  const HttpReply first = s.sign_in_reply(right, "127.0.0.1", "192.0.2.10");
  ASSERT_EQ(first.status, 303);
  std::string device = device_cookie(first);
  ASSERT_FALSE(device.empty()) << first.head;
  const std::size_t log_before = s.proc->err().size();
  // Passwords too long to check are failures at once; the first ones name
  // the administrator and reach its name's limit, the rest fill the limit
  // of all.
  const std::string too_long = std::string(513, 'p');
  for (int n = 0; n < access::IP_RATE_LIMIT; ++n)
    for (int i = 0; i < CROWD; ++i) {
      const std::string name = n * CROWD + i < access::USER_FAILURE_LIMIT ? "admin" : "u" + std::to_string(i);
      ASSERT_EQ(s.sign_in("username=" + name + "&password=" + too_long, "127.0.0.1", outside(i)), 401) << n << i;
    }
  for (int round = 0; round < ACCOUNT_ROUNDS; ++round) {
    for (int i = 0; i < CROWD; ++i)
      EXPECT_EQ(s.sign_in("username=admin&password=x", "127.0.0.1", fresh(round, i)), 429) << round;
    EXPECT_EQ(s.sign_in(right, "127.0.0.1", fresh(round, CROWD)), 429) << "a stranger, round " << round;
    EXPECT_EQ(s.sign_in("username=other&password=x", "127.0.0.1", fresh(round, CROWD + 1)), 429) << round;
    EXPECT_EQ(s.sign_in(right, "127.0.0.1", "192.0.2.10"), 429) << "its address alone, round " << round;
    const HttpReply again = s.sign_in_reply(right, "127.0.0.1", "192.0.2.10", device);
    EXPECT_EQ(again.status, 303) << "signed in before, round " << round;
    if (!device_cookie(again).empty()) device = device_cookie(again);
    EXPECT_EQ(s.sign_in(right, "127.0.0.2"), 303) << "at the machine, round " << round;
  }
  const std::string log = s.proc->err().substr(log_before);
  EXPECT_LT(log.size(), LOG_GROWTH) << log.substr(0, 2000);
  EXPECT_NE(log.find("上限"), std::string::npos) << "reaching the limit of all is logged once";
}

}  // namespace
}  // namespace tav::testing
