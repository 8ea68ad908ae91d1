// The remembered device of the owner's browser against the kestrow program,
// with a chosen token and in account mode, while a stranger at the
// browser's address keeps that address's sign-in limit full: the device is
// found whatever else its Cookie header holds, outlives a script that signs
// in without cookies (also before the device was ever presented), outlives
// kills of the server at random instants while it signs in again, and
// meets no limit for a thief's guesses with the secret it replaced.
// CTest labels: slow
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "base/text.h"
#include "server/access.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
// Named: the unity build puts this file beside others with the same names.
namespace remembered_device {

using Env = std::map<std::string, std::optional<std::string>>;
using Clock = std::chrono::steady_clock;

const std::string TOKEN = "chosen-device-token-0123456789";
const std::string PASSWORD = "correct horse battery";
const std::string BROWSER = "127.0.0.9";  // shared with the stranger
constexpr int KILLS = 15;

enum class Mode { Chosen, Account };

class DeviceServer {
 public:
  explicit DeviceServer(Mode mode) : mode_(mode) {
    std::filesystem::create_directories(data());
    if (mode == Mode::Account) access::write_account_file(data() / "account.json", "admin", PASSWORD);
    start();
  }
  std::filesystem::path data() const { return dir.path() / "data"; }
  void start() {
    Env env{{"ZELKOR_DATA", data().string()}, {"HOME", dir.path().string()}};
    if (mode_ == Mode::Chosen) env["ZELKOR_AUTH_TOKEN"] = TOKEN;
    else env["ZELKOR_AUTH_FILE"] = (data() / "account.json").string();
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--host", "127.0.0.1", "--port", "0"}, env);
    started = proc->wait_started();
  }
  std::string right() const { return mode_ == Mode::Chosen ? "token=" + TOKEN : "username=admin&password=correct+horse+battery"; }
  // An ordinary wrong guess: it goes through the whole check.
  std::string wrong() const { return mode_ == Mode::Chosen ? "token=guess-0123456789abcdef" : "username=admin&password=guess"; }
  // A wrong guess refused before the slow password hash (a password over
  // 512 bytes) that counts as an attempt all the same.
  std::string quick_wrong() const {
    return mode_ == Mode::Chosen ? wrong() : "username=admin&password=" + std::string(600, 'g');
  }
  std::string sign_in_request(const std::string& form, const std::string& cookies) const {
    std::vector<std::pair<std::string, std::string>> h{{"Content-Type", "application/x-www-form-urlencoded"},
                                                       {"Content-Length", std::to_string(form.size())}};
    if (!cookies.empty()) h.emplace_back("Cookie", cookies);
    return request("POST", "/session/login", h, form);
  }
  HttpReply sign_in(const std::string& source, const std::string& form, const std::string& cookies = "") {
    return http_from(proc->port(), source, sign_in_request(form, cookies), 30);
  }
  // The stranger's wrong guesses from the browser's address until its limit
  // refuses them: a few ordinary ones, the rest quick (each ordinary one
  // runs the slow hash in account mode, and the limit counts attempts).
  void stranger_fills() {
    for (int i = 0; i < 2 * access::IP_RATE_LIMIT; ++i)
      if (sign_in(BROWSER, i < 2 ? wrong() : quick_wrong()).status == 429) return;
    ADD_FAILURE() << "the address's limit never filled";
  }

  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;

 private:
  Mode mode_;
};

// The value of the cookie `cookie` a reply sets ("" when none).
std::string cookie_set(const HttpReply& r, const std::string& cookie) {
  const std::string name = cookie + "=";
  for (const auto& [k, v] : r.headers)
    if (text::ascii_lower(k) == "set-cookie" && v.rfind(name, 0) == 0) return v.substr(name.size(), v.find(';') - name.size());
  return "";
}
// The device secret a reply sets ("" when none).
std::string device_set(const HttpReply& r) { return cookie_set(r, access::DEVICE_COOKIE); }

void the_device_is_found_and_kept(Mode mode) {
  DeviceServer s(mode);
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string d = access::DEVICE_COOKIE;
  // The browser signs in, and again with its device (so it has come back).
  std::string device = device_set(s.sign_in(BROWSER, s.right()));
  ASSERT_EQ(device.size(), 43u);
  const auto t0 = Clock::now();
  HttpReply back = s.sign_in(BROWSER, s.right(), d + "=" + device);
  const auto sign_in_took = Clock::now() - t0;
  ASSERT_EQ(back.status, 303);
  device = device_set(back);
  auto browser_signs_in = [&](const std::string& cookies) {
    HttpReply r = s.sign_in(BROWSER, s.right(), cookies);
    if (auto next = device_set(r); !next.empty()) device = next;
    return r.status;
  };

  s.stranger_fills();
  EXPECT_EQ(s.sign_in(BROWSER, s.right()).status, 429) << "the address alone is refused";
  const std::string other = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
  EXPECT_EQ(browser_signs_in(d + "=" + device + "; " + d + "=" + other), 303) << "another tool's cookie after it";
  EXPECT_EQ(browser_signs_in("path=1; " + d + "=" + device), 303) << "a reserved name first";
  EXPECT_EQ(browser_signs_in(d + "=" + other), 429) << "the other value alone";

  // The owner's script signs in without cookies, from addresses of its own.
  for (std::size_t i = 0; i < access::MAX_DEVICES; ++i)
    ASSERT_EQ(s.sign_in("127.0.2." + std::to_string(1 + i), s.right()).status, 303) << i;
  s.stranger_fills();
  EXPECT_EQ(browser_signs_in(d + "=" + device), 303) << "after the script";

  // Kills at random instants of signing in again; after each restart the
  // browser signs in with what it holds.
  std::mt19937 random(20261216);
  const auto span = std::max<Clock::duration>(sign_in_took * 3 / 2, std::chrono::milliseconds(2));
  int replied = 0;
  for (int k = 0; k < KILLS; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    const auto wait = std::chrono::duration_cast<Clock::duration>(span * std::uniform_real_distribution<>(0, 1)(random));
    auto sent = std::async(std::launch::async, [&, port = s.proc->port(), req = s.sign_in_request(s.right(), d + "=" + device)] {
      try {
        return http_from(port, BROWSER, req, 10);
      } catch (const std::exception&) {
        return HttpReply{};
      }
    });
    std::this_thread::sleep_for(wait);
    s.proc->signal(SIGKILL);
    s.proc->wait_exit();
    const HttpReply r = sent.get();
    if (r.status == 303 && !device_set(r).empty()) {
      device = device_set(r);
      ++replied;
    }
    s.start();
    ASSERT_TRUE(s.started) << s.proc->err();
    s.stranger_fills();
    ASSERT_EQ(browser_signs_in(d + "=" + device), 303);
  }
  std::printf("%d of %d killed sign-ins had their reply\n", replied, KILLS);
}

// A thief holding a copy of the secret the browser's last sign-in
// replaced guesses with it from an address of its own, while a stranger
// keeps the browser's address at its limit: the copy ends with its first
// wrong guess and the browser's present secret is let in.
void a_replaced_secret_locks_nobody_out(Mode mode) {
  DeviceServer s(mode);
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string d = access::DEVICE_COOKIE;
  const std::string replaced = device_set(s.sign_in(BROWSER, s.right()));
  ASSERT_EQ(replaced.size(), 43u);
  const HttpReply again = s.sign_in(BROWSER, s.right(), d + "=" + replaced);
  ASSERT_EQ(again.status, 303);
  const std::string current = device_set(again);
  for (int i = 0; i < 12; ++i) s.sign_in("127.0.4.1", s.quick_wrong(), d + "=" + replaced);
  s.stranger_fills();
  EXPECT_EQ(s.sign_in(BROWSER, s.right(), d + "=" + replaced).status, 429) << "the copy names the device no more";
  EXPECT_EQ(s.sign_in(BROWSER, s.right(), d + "=" + current).status, 303) << "the present secret";
}

TEST(RememberedDevice, AReplacedSecretLocksNobodyOut) {
  for (Mode mode : {Mode::Chosen, Mode::Account}) {
    SCOPED_TRACE(mode == Mode::Chosen ? "chosen token" : "account mode");
    a_replaced_secret_locks_nobody_out(mode);
  }
}

// The browser signs in once and opens the workspace with its session;
// the owner's script then signs in 64 times without keeping cookies (from
// the machine and from an address of its own) and a stranger fills the
// browser's address: the browser's device, never presented yet, is still
// remembered and let in.
TEST(RememberedDevice, ABrowserThatSignedInOnceOutlastsTheOwnersScript) {
  DeviceServer s(Mode::Chosen);
  ASSERT_TRUE(s.started) << s.proc->err();
  const HttpReply signed_in = s.sign_in(BROWSER, s.right());
  ASSERT_EQ(signed_in.status, 303);
  const std::string device = device_set(signed_in);
  const std::string session = cookie_set(signed_in, access::COOKIE);
  ASSERT_EQ(device.size(), 43u);
  const std::string cookie = std::string(access::COOKIE) + "=" + session;
  EXPECT_EQ(http_from(s.proc->port(), BROWSER, request("GET", "/api/state", {{"Cookie", cookie}})).status, 200);
  for (std::size_t i = 0; i < access::MAX_DEVICES; ++i)
    ASSERT_EQ(s.sign_in(i % 2 ? "127.0.0.1" : "127.0.5.1", s.right()).status, 303) << i;
  s.stranger_fills();
  EXPECT_EQ(s.sign_in(BROWSER, s.right(), std::string(access::DEVICE_COOKIE) + "=" + device).status, 303);
}

TEST(RememberedDevice, FoundAndKeptWithAChosenToken) { the_device_is_found_and_kept(Mode::Chosen); }

TEST(RememberedDevice, FoundAndKeptInAccountMode) { the_device_is_found_and_kept(Mode::Account); }

}  // namespace remembered_device
}  // namespace tav::testing
