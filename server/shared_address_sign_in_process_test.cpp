// The owner signing in from an address it shares with a stranger who
// guesses, against the kestrow program in a network of the test's own: one
// IPv4 address, two addresses of one IPv6 /64, one client forwarded by a
// trusted proxy, and 127.0.0.1 of a shared machine. The stranger sends ten
// wrong guesses, probes once a second and sends nine more whenever a probe
// is answered 401, for ninety seconds of the server's sign-in clock, which
// the test build runs twenty times faster than the wall clock (four times in
// account mode, where every wrong password runs the slow hash). Every five
// of those seconds (fifteen in account mode, where each sign-in runs the
// slow password hash) the owner signs in and is served every time: with
// the generated token from a fresh browser and by Bearer; with a chosen
// token and in account mode from a browser that signed in before, signed
// out, and kept its device across a restart of the server. The stranger
// meets 429.
// CTest needs: network
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/text.h"
#include "server/access.h"
#include "server/testing/kestrow_process.h"
#include "server/testing/private_network.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;
using Hdrs = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

const std::string CHOSEN_TOKEN = "chosen-access-token-0123456789";
const std::string PASSWORD = "correct horse battery";
const std::string RIGHT_ACCOUNT = "username=admin&password=correct+horse+battery";
// The server's sign-in clock runs 1 / scale times faster: with SCALE its minute's
// window is three seconds of the test's.
constexpr double SCALE = 0.05;
// In account mode every wrong password the limits let through runs the slow
// hash: ten a window at each place take longer than three seconds, so the
// clock runs five times slower there (a window of fifteen seconds).
constexpr double ACCOUNT_SCALE = 0.25;
constexpr int SECONDS = 90;  // of the stranger's guessing, on the sign-in clock

// Two clients that the server cannot tell apart by address.
struct Place {
  const char* name;
  std::string owner, stranger;  // source addresses
  std::string forwarded;        // X-Forwarded-For through the proxy at 127.0.0.1
};

const std::vector<Place>& places() {
  static const std::vector<Place> all = {
      {"one IPv4 address", "192.0.2.7", "192.0.2.7", ""},
      {"one IPv6 /64", "2001:db8:1:2::10", "2001:db8:1:2::20", ""},
      {"one forwarded client", "127.0.0.1", "127.0.0.1", "203.0.113.9"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", ""},
  };
  return all;
}

// The namespace with the places' addresses, made once for the process.
const std::string& network_problem() {
  static const std::string problem = [] {
    std::string why;
    if (!enter_private_network(&why)) return why;
    for (const char* address : {"192.0.2.7", "2001:db8:1:2::10", "2001:db8:1:2::20"})
      if (!add_local_address(address, &why)) return why;
    return std::string();
  }();
  return problem;
}

enum class Mode { Generated, Chosen, Account };

// A dual-stack server that trusts the proxy at 127.0.0.1.
class SharedAddressServer {
 public:
  explicit SharedAddressServer(Mode mode) : scale(mode == Mode::Account ? ACCOUNT_SCALE : SCALE), mode_(mode) {
    std::filesystem::create_directories(data());
    std::ofstream(data() / "network.json")
        << R"({"domains": [], "trusted_proxies": ["127.0.0.1"], "secure_cookie": false})";
    if (mode == Mode::Account) access::write_account_file(data() / "account.json", "admin", PASSWORD);
    start();
  }
  std::filesystem::path data() const { return dir.path() / "data"; }

  void start() {
    Env env{{"ZELKOR_DATA", data().string()},
            {"HOME", dir.path().string()},
            {"ZELKOR_E2E_SIGN_IN_SCALE", std::to_string(scale)}};
    if (mode_ == Mode::Generated) env["ZELKOR_AUTO_TOKEN"] = "1";
    if (mode_ == Mode::Chosen) env["ZELKOR_AUTH_TOKEN"] = CHOSEN_TOKEN;
    if (mode_ == Mode::Account) env["ZELKOR_AUTH_FILE"] = (data() / "account.json").string();
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--host", "::", "--port", "0"}, env,
                                     kestrow_e2e_binary());
    started = proc->wait_started();
    if (!started) return;
    db::set_root(data());
    demo = db::db(false, [](db::Conn& c) { return db::one(c, "SELECT id FROM project WHERE demo=1"); })["id"];
  }
  // An orderly stop, then a start over the same data directory.
  void restart() {
    proc->signal(SIGTERM);
    ASSERT_EQ(proc->wait_exit(), 0) << proc->err();
    start();
  }

  HttpReply send(const std::string& source, const std::string& forwarded, const std::string& method,
                 const std::string& path, Hdrs headers, const std::string& body = "") {
    if (!forwarded.empty()) headers.emplace_back("X-Forwarded-For", forwarded);
    if (!body.empty()) headers.emplace_back("Content-Length", std::to_string(body.size()));
    return http_between(source, source, proc->port(), request(method, path, headers, body));
  }
  HttpReply sign_in(const std::string& source, const std::string& forwarded, const std::string& form,
                    const std::string& cookies = "") {
    Hdrs h{{"Content-Type", "application/x-www-form-urlencoded"}};
    if (!cookies.empty()) h.emplace_back("Cookie", cookies);
    return send(source, forwarded, "POST", "/session/login", h, form);
  }
  // A read of the demo project's usage with a Bearer token.
  HttpReply bearer(const std::string& source, const std::string& forwarded, const std::string& token) {
    return send(source, forwarded, "GET", "/api/usage?p=" + demo.dump(), {{"Authorization", "Bearer " + token}});
  }

  const double scale;
  TempDir dir;
  Json demo;
  std::unique_ptr<Kestrow> proc;
  bool started = false;

 private:
  Mode mode_;
};

// The value a reply sets for cookie `name` ("" when it sets none).
std::string set_cookie(const HttpReply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (text::ascii_lower(k) == "set-cookie" && v.rfind(name + "=", 0) == 0)
      return v.substr(name.size() + 1, v.find(';') - name.size() - 1);
  return "";
}

// The owner's browser at one place: what it keeps of the server's cookies.
struct Browser {
  std::string device, session;
  std::string cookies() const {
    std::string out;
    if (!device.empty()) out = std::string(access::DEVICE_COOKIE) + "=" + device;
    if (!session.empty()) out += (out.empty() ? "" : "; ") + std::string(access::COOKIE) + "=" + session;
    return out;
  }
  void keep(const HttpReply& r) {
    if (auto d = set_cookie(r, access::DEVICE_COOKIE); !d.empty()) device = d;
    if (auto s = set_cookie(r, access::COOKIE); !s.empty()) session = s;
  }
};

struct Tally {
  int owner_tries = 0, owner_served = 0;
  int stranger_401 = 0, stranger_429 = 0, stranger_other = 0;
};

// The stranger's guesses and, every `owner_every` seconds, the owner's
// sign-ins at every place, for SECONDS of the sign-in clock. `guess` is
// one wrong guess (a probe or one of a burst), `owner` one sign-in of the
// owner (true when served).
template <class Guess, class Owner>
std::vector<Tally> run_crowd(double scale, int owner_every, Guess guess, Owner owner, double* elapsed_s) {
  std::vector<Tally> tally(places().size());
  auto count = [](Tally& t, int status) {
    ++(status == 401 ? t.stranger_401 : status == 429 ? t.stranger_429 : t.stranger_other);
  };
  const auto begin = Clock::now();
  for (std::size_t i = 0; i < places().size(); ++i)
    for (int n = 0; n < access::IP_RATE_LIMIT; ++n) count(tally[i], guess(places()[i], false));
  for (int second = 0; second < SECONDS; ++second) {
    std::this_thread::sleep_until(begin + std::chrono::duration<double>(second * scale));
    for (std::size_t i = 0; i < places().size(); ++i) {
      const int probe = guess(places()[i], true);
      count(tally[i], probe);
      if (probe == 401)
        for (int n = 1; n < access::IP_RATE_LIMIT; ++n) count(tally[i], guess(places()[i], false));
      if (second % owner_every == 0) {
        ++tally[i].owner_tries;
        if (owner(i)) ++tally[i].owner_served;
      }
    }
  }
  *elapsed_s = std::chrono::duration<double>(Clock::now() - begin).count();
  return tally;
}

// Every owner sign-in served; the stranger refused with 429 and let past
// its limit no more often than ten guesses a window allow.
void expect_owner_in(const std::vector<Tally>& tally, double scale, int owner_every, double elapsed_s) {
  const int windows = static_cast<int>(elapsed_s / (access::RATE_WINDOW * scale)) + 1;
  for (std::size_t i = 0; i < places().size(); ++i) {
    const Tally& t = tally[i];
    const char* where = places()[i].name;
    std::printf("%s: owner served %d of %d; stranger 401 %d, 429 %d in %.1f s (%d windows)\n", where,
                t.owner_served, t.owner_tries, t.stranger_401, t.stranger_429, elapsed_s, windows);
    EXPECT_EQ(t.owner_served, t.owner_tries) << where;
    EXPECT_EQ(t.owner_tries, SECONDS / owner_every) << where;
    EXPECT_GT(t.stranger_429, 0) << where;
    EXPECT_LE(t.stranger_401, access::IP_RATE_LIMIT * windows) << where << " over " << elapsed_s << " s";
    EXPECT_EQ(t.stranger_other, 0) << where;
  }
}

class SharedAddressSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(network_problem(), "") << "the test's own network could not be set up";
  }
};

TEST_F(SharedAddressSignIn, TheGeneratedTokenGetsInWhateverTheStrangerDoes) {
  SharedAddressServer s(Mode::Generated);
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string token = text::strip(tav::fs::read_file(s.data() / "access-token"));
  ASSERT_EQ(token.size(), 48u);
  const std::string wrong = "guess-0123456789abcdef0123456789abcdef0123456789";
  auto guess = [&](const Place& p, bool probe) {
    return probe ? s.bearer(p.stranger, p.forwarded, wrong).status
                 : s.sign_in(p.stranger, p.forwarded, "token=" + wrong).status;
  };
  // A new browser every time, and a script.
  auto owner = [&](std::size_t i) {
    const Place& p = places()[i];
    const HttpReply signed_in = s.sign_in(p.owner, p.forwarded, "token=" + token);
    const int by_bearer = s.bearer(p.owner, p.forwarded, token).status;
    EXPECT_EQ(by_bearer, 200) << p.name;
    return signed_in.status == 303 && !set_cookie(signed_in, access::COOKIE).empty() && by_bearer == 200;
  };
  double elapsed = 0;
  auto tally = run_crowd(s.scale, 5, guess, owner, &elapsed);
  expect_owner_in(tally, s.scale, 5, elapsed);
}

// A browser that signed in before, signed out and outlived a restart of
// the server, at every place; `right` is its correct sign-in form, `wrong`
// the stranger's guess.
void remembered_browsers_get_in(Mode mode, int owner_every, const std::string& right, const std::string& wrong) {
  SharedAddressServer s(mode);
  ASSERT_TRUE(s.started) << s.proc->err();
  std::vector<Browser> browsers(places().size());
  for (std::size_t i = 0; i < places().size(); ++i) {
    const Place& p = places()[i];
    const HttpReply first = s.sign_in(p.owner, p.forwarded, right);
    ASSERT_EQ(first.status, 303) << p.name;
    browsers[i].keep(first);
    ASSERT_EQ(browsers[i].device.size(), 43u) << p.name;
    const std::string cookies = browsers[i].cookies();
    ASSERT_EQ(s.send(p.owner, p.forwarded, "POST", "/session/logout", {{"Cookie", cookies}}).status, 303);
    browsers[i].session.clear();
  }
  s.restart();
  ASSERT_TRUE(s.started) << s.proc->err();
  auto guess = [&](const Place& p, bool) {
    return s.sign_in(p.stranger, p.forwarded, wrong).status;
  };
  auto owner = [&](std::size_t i) {
    const Place& p = places()[i];
    Browser& b = browsers[i];
    const HttpReply r = s.sign_in(p.owner, p.forwarded, right, b.cookies());
    b.keep(r);
    if (r.status != 303) return false;
    const bool out = s.send(p.owner, p.forwarded, "POST", "/session/logout", {{"Cookie", b.cookies()}}).status == 303;
    b.session.clear();
    return out;
  };
  double elapsed = 0;
  auto tally = run_crowd(s.scale, owner_every, guess, owner, &elapsed);
  expect_owner_in(tally, s.scale, owner_every, elapsed);
  // Only digests of the devices' secrets are kept.
  const std::string kept = tav::fs::read_file(s.data() / "devices.json");
  for (const Browser& b : browsers) EXPECT_EQ(kept.find(b.device), std::string::npos);
}

TEST_F(SharedAddressSignIn, ABrowserThatSignedInBeforeGetsInWithAChosenToken) {
  remembered_browsers_get_in(Mode::Chosen, 5, "token=" + CHOSEN_TOKEN, "token=guess-0123456789abcdef");
}

TEST_F(SharedAddressSignIn, ABrowserThatSignedInBeforeGetsInWithItsPassword) {
  // Ordinary wrong passwords: each guess that passes the limits takes a
  // shared password check through the slow hash, as a stranger's would.
  remembered_browsers_get_in(Mode::Account, 15, RIGHT_ACCOUNT, "username=admin&password=guess-0123456789");
}

}  // namespace
}  // namespace tav::testing
