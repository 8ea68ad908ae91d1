// Account-mode sessions: sign-in outcomes, limits per address and per user,
// password-check slots, and sessions bound to the account's verifier across
// rewrites and restarts.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fs.h"
#include "base/text.h"
#include "server/access.h"
#include "server/testing/access_clocks.h"
#include "tests/support/testing.h"

namespace tav::access {
namespace {

using tav::testing::ScopedEnv;
using tav::testing::TempDir;

constexpr const char* kNameRule =
    "用户名应为 1–64 位，以字母或数字开头，可包含中文、点、下划线和短横线。";
constexpr const char* kPasswordRule = "密码至少 12 个字符，最多 512 字节，请勿包含换行或空字符。";
constexpr const char* kInvalid = "服务器账号文件无效";
constexpr const char* kPassword = "a long enough password";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using tav::testing::error_of;

// ---------------------------------------------------- account sessions --

struct Probe : ServerAccounts {
  using ServerAccounts::ServerAccounts;
  double expiry(const std::string& sid) const { return sessions_.find(sid)->expiry; }
  std::size_t live() const { return sessions_.size(); }
  const PersistedMap& persisted() const { return persisted_; }
  const WindowTable& attempts() const { return ip_attempts_; }
  const WindowTable& user_failures() const { return user_failures_; }
  std::counting_semaphore<2>& slots() { return checks_; }
};

Headers cookie(const std::string& sid) { return Headers{{"Cookie", std::string(COOKIE) + "=" + sid}}; }

FormFields form(const std::string& user, const std::string& password, const char* remember = nullptr) {
  FormFields f{{"username", {user}}, {"password", {password}}};
  if (remember) f["remember"] = {remember};
  return f;
}

class AccountSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    write_account_file(account, "Admin", kPassword);
  }
  TempDir dir;
  fs::path account = dir.path() / "account.json";
  fs::path store = dir.path() / "sessions.json";
  ScopedEnv proxies{"ZELKOR_TRUSTED_PROXIES", std::nullopt};
  Headers none;
};

TEST_F(AccountSessions, ConstructionNeedsAValidAccount) {
  EXPECT_THROW(ServerAccounts(dir.path() / "missing.json", store, dir.path()), std::system_error);
  tav::fs::atomic_write(dir.path() / "bad.json", "[]");
  EXPECT_THROW(ServerAccounts(dir.path() / "bad.json", store, dir.path()), ValueError);
  ServerAccounts s(account, store, dir.path());
  EXPECT_TRUE(s.requires_sign_in());
  EXPECT_EQ(s.current_username(), "Admin");
}

TEST_F(AccountSessions, SignInOutcomes) {
  Clocks clk{5000.0};
  Probe s(account, store, dir.path());
  LoginOutcome ok = s.login(form("Admin", kPassword, "1"), "10.0.0.1", none);
  EXPECT_EQ(ok.status, 303);
  ASSERT_EQ(ok.cookie_id.size(), 43u);
  EXPECT_TRUE(s.allowed(cookie(ok.cookie_id)));
  EXPECT_DOUBLE_EQ(s.expiry(ok.cookie_id), clk.mono + 2592000);
  EXPECT_DOUBLE_EQ(s.persisted().find(_session_digest(ok.cookie_id))->at(0).get<double>(),
                   1700000000.0 + 2592000);

  for (const char* remember : {"", "on", "true"}) {
    LoginOutcome day = s.login(form("Admin", kPassword, remember), "10.0.0.2", none);
    ASSERT_EQ(day.status, 303);
    EXPECT_DOUBLE_EQ(s.expiry(day.cookie_id), clk.mono + 86400) << remember;
  }

  struct Case {
    std::string user, password;
  };
  const Case wrong[] = {
      {"admin", kPassword},                   // case differs
      {"Admin", "not the password at all"},  // wrong password
      {"Nobody", kPassword},                  // unknown user, right password
  };
  for (const auto& c : wrong) {
    LoginOutcome r = s.login(form(c.user, c.password), "10.0.0.3", none);
    EXPECT_EQ(r.status, 401) << c.user;
    EXPECT_EQ(r.cookie_id, "");
  }
  // "admin" and "Admin" fold to one user key.
  ASSERT_NE(s.user_failures().find("admin"), nullptr);
  EXPECT_EQ(s.user_failures().find("admin")->size(), 2u);
  EXPECT_NE(s.user_failures().find("nobody"), nullptr);

  // Bearer tokens give nothing in this mode.
  EXPECT_FALSE(s.allowed(Headers{{"Authorization", "Bearer " + std::string(kPassword)}}));
  EXPECT_FALSE(s.allowed(none));
}

TEST_F(AccountSessions, NameFormsAndLengths) {
  Clocks clk{5000.0};
  write_account_file(account, "Café", kPassword);
  Probe s(account, store, dir.path());
  EXPECT_EQ(s.login(form("Cafe\xcc\x81", kPassword), "10.0.1.1", none).status, 303);

  // Only the first 128 code points of the typed name count.
  std::string long_name = repeat("é", 130);
  s.login(form(long_name, "wrong password here"), "10.0.1.2", none);
  EXPECT_NE(s.user_failures().find(repeat("é", 128)), nullptr);

  // 513 bytes: 401 at once, counted for the name; 512 bytes are checked.
  EXPECT_EQ(s.login(form("Café", repeat("中", 171)), "10.0.1.3", none).status, 401);
  EXPECT_EQ(s.user_failures().find("café")->size(), 1u);
  EXPECT_EQ(s.login(form("Café", repeat("a", 512)), "10.0.1.4", none).status, 401);
  EXPECT_EQ(s.user_failures().find("café")->size(), 2u);

  // An empty name is derived and refused, counted only per address.
  std::size_t keys = s.user_failures().size();
  EXPECT_EQ(s.login(form("", kPassword), "10.0.1.5", none).status, 401);
  EXPECT_EQ(s.user_failures().size(), keys);
  EXPECT_EQ(s.attempts().find("10.0.1.5")->size(), 1u);
}

TEST_F(AccountSessions, AddressLimitCountsEveryAttempt) {
  Clocks clk{5000.0};
  Probe s(account, store, dir.path());
  // Ten attempts of any outcome: three successes, then seven turned away by
  // busy check slots (which count but cost no derivation).
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.9", none).status, 303);
  ASSERT_TRUE(s.slots().try_acquire());
  ASSERT_TRUE(s.slots().try_acquire());
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.9", none).status, 429);
  s.slots().release(2);
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.9", none).status, 429);
  EXPECT_EQ(s.attempts().find("192.0.2.9")->size(), 10u);  // the refusal is not recorded
  clk.advance(RATE_WINDOW - 1);
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.9", none).status, 429);
  clk.advance(1);
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.9", none).status, 303);

  EXPECT_EQ(s.login(FormFields{}, "", none).status, 401);  // no address: "unknown"
  EXPECT_NE(s.attempts().find("unknown"), nullptr);
}

TEST_F(AccountSessions, UserLimitAppliesFromEveryAddress) {
  Clocks clk{5000.0};
  Probe s(account, store, dir.path());
  // Over-long passwords fail without a derivation and count like wrong ones.
  std::string too_long(513, 'p');
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(s.login(form(i % 2 ? "ADMIN" : "admin", too_long), "203.0.113." + std::to_string(i), none)
                  .status,
              401);
  // Refused for that user key in any case, from a fresh address, right password included.
  EXPECT_EQ(s.login(form("Admin", kPassword), "198.51.100.1", none).status, 429);
  EXPECT_EQ(s.attempts().find("198.51.100.1"), nullptr);
  // Another name from a fresh address is still checked.
  EXPECT_EQ(s.login(form("someone", kPassword), "198.51.100.2", none).status, 401);
  clk.advance(RATE_WINDOW);
  EXPECT_EQ(s.login(form("Admin", kPassword), "198.51.100.3", none).status, 303);
}

// Attempts from one IPv6 /64 count together; failed sign-ins of all
// addresses meet one cap, which refuses the right password too.
TEST_F(AccountSessions, IPv6NetworksAndAllFailuresAreLimited) {
  Clocks clk{5000.0};
  Probe s(account, store, dir.path());
  std::string too_long(513, 'p');
  for (int i = 1; i <= IP_RATE_LIMIT; ++i)
    EXPECT_EQ(s.login(form("x" + std::to_string(i), too_long), "2001:db8:5:6::" + std::to_string(i), none).status, 401);
  EXPECT_EQ(s.login(form("Admin", kPassword), "2001:db8:5:6::beef", none).status, 429);
  EXPECT_EQ(s.login(form("Admin", kPassword), "2001:db8:5:7::beef", none).status, 303);

  for (int i = IP_RATE_LIMIT; i < ALL_FAILURE_LIMIT; ++i)
    EXPECT_EQ(s.login(form("y" + std::to_string(i), too_long), "10.1." + std::to_string(i / 200) + "." +
                                                                    std::to_string(i % 200), none)
                  .status,
              401);
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.77", none).status, 429);
  clk.advance(RATE_WINDOW);
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.77", none).status, 303);
}

// The user-name limit and the cap of all failures are counts that strangers
// fill: the owner at the machine and a device that signed in before meet
// only their own limit (the device's wherever it is), while its address
// without it, a fresh address and the secret it replaced are refused.
TEST_F(AccountSessions, RememberedDevicesAndLocalClientsOutliveOthersFailures) {
  Clocks clk{5000.0};
  const std::string wrong(513, 'p');  // refused before the slow hash
  auto strangers_fill = [&](Probe& s, const std::string& net) {
    for (int i = 0; i < ALL_FAILURE_LIMIT; ++i)
      s.login(form(i < USER_FAILURE_LIMIT ? "Admin" : "u" + std::to_string(i), wrong),
              net + std::to_string(i / 200) + "." + std::to_string(i % 200), none);
  };
  auto device = [](const std::string& secret) {
    return Headers{{"Cookie", std::string(DEVICE_COOKIE) + "=" + secret}};
  };
  std::string secret;
  {
    Probe s(account, store, dir.path());
    LoginOutcome first = s.login(form("Admin", kPassword), "198.51.100.9", none);
    ASSERT_EQ(first.status, 303);
    secret = first.device;
    ASSERT_EQ(secret.size(), 43u);
    clk.advance(RATE_WINDOW);
    strangers_fill(s, "10.2.");
    struct Case {
      const char* address;
      bool with_device;
      int status;
    } cases[] = {
        {"192.0.2.77", false, 429},    // fresh: both limits hold
        {"198.51.100.9", false, 429},  // the device's address is no device
        {"198.51.100.9", true, 303},
        {"203.0.113.40", true, 303},   // from anywhere
        {"127.0.0.1", false, 303},     // at the machine
        {"::1", false, 303},
    };
    for (const auto& c : cases) {
      LoginOutcome r = s.login(form("Admin", kPassword), c.address, c.with_device ? device(secret) : none);
      EXPECT_EQ(r.status, c.status) << c.address;
      if (r.status == 303 && c.with_device) {
        EXPECT_NE(r.device, secret);
        // The replaced secret counts until the new one is presented.
        EXPECT_NE(s.device_key(device(r.device)), "");
        EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.77", device(secret)).status, 429) << "replaced";
        secret = r.device;
      }
    }
    // The device's attempts count under its own key (that of its present
    // secret): ten in the window.
    EXPECT_EQ(s.attempts().find("203.0.113.40"), nullptr);
    for (int i = 0; i < IP_RATE_LIMIT; ++i) EXPECT_EQ(s.login(form("Admin", wrong), "203.0.113.41", device(secret)).status, 401);
    EXPECT_EQ(s.login(form("Admin", kPassword), "203.0.113.42", device(secret)).status, 429);
    // Its own slot: strangers holding both password checks do not keep it out.
    clk.advance(RATE_WINDOW);
    ASSERT_TRUE(s.slots().try_acquire());
    ASSERT_TRUE(s.slots().try_acquire());
    EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.78", none).status, 429);
    LoginOutcome busy = s.login(form("Admin", kPassword), "192.0.2.78", device(secret));
    EXPECT_EQ(busy.status, 303);
    secret = busy.device;
    s.slots().release(2);
  }
  // Remembered across a restart, until the account is rewritten.
  {
    Probe s(account, store, dir.path());
    strangers_fill(s, "10.3.");
    LoginOutcome after = s.login(form("Admin", kPassword), "192.0.2.79", device(secret));
    EXPECT_EQ(after.status, 303);
    secret = after.device;
  }
  write_account_file(account, "Admin", kPassword);
  Probe s(account, store, dir.path());
  strangers_fill(s, "10.4.");
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.80", device(secret)).status, 429);
}

TEST_F(AccountSessions, BusyCheckSlotsRefuseAtOnceButCount) {
  Clocks clk{5000.0};
  Probe s(account, store, dir.path());
  ASSERT_TRUE(s.slots().try_acquire());
  ASSERT_TRUE(s.slots().try_acquire());
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.50", none).status, 429);
  EXPECT_EQ(s.attempts().find("192.0.2.50")->size(), 1u);
  EXPECT_EQ(s.user_failures().find("admin"), nullptr);
  s.slots().release(2);
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.50", none).status, 303);
}

TEST_F(AccountSessions, MissingAccountFileAnswers503) {
  Clocks clk{5000.0};
  Probe s(account, store, dir.path());
  std::string sid = s.issue_session();
  std::string saved = tav::fs::read_file(account);
  fs::remove(account);
  EXPECT_FALSE(s.allowed(cookie(sid)));
  EXPECT_EQ(s.current_username(), "");
  EXPECT_EQ(s.login(form("Admin", kPassword), "192.0.2.60", none).status, 503);
  EXPECT_EQ(s.attempts().find("192.0.2.60")->size(), 1u);
  EXPECT_EQ(s.user_failures().find("admin"), nullptr);
  EXPECT_THROW(s.issue_session(), std::system_error);
  tav::fs::atomic_write(account, saved);  // the same account back
  EXPECT_TRUE(s.allowed(cookie(sid)));
  EXPECT_EQ(s.current_username(), "Admin");
}

TEST_F(AccountSessions, RewrittenAccountEndsEverySession) {
  Clocks clk{5000.0};
  std::string before_restart;
  {
    Probe s(account, store, dir.path());
    before_restart = s.issue_session(true);
  }
  Probe s(account, store, dir.path());
  EXPECT_TRUE(s.allowed(cookie(before_restart)));  // persisted, same account
  std::string in_memory = s.issue_session();

  write_account_file(account, "Admin", kPassword);  // same password, new salt
  EXPECT_FALSE(s.allowed(cookie(before_restart)));
  EXPECT_FALSE(s.allowed(cookie(in_memory)));
  EXPECT_FALSE(Probe(account, store, dir.path()).allowed(cookie(before_restart)));

  LoginOutcome fresh = s.login(form("Admin", kPassword), "192.0.2.70", none);
  ASSERT_EQ(fresh.status, 303);
  EXPECT_TRUE(s.allowed(cookie(fresh.cookie_id)));
  EXPECT_EQ(s.live(), 1u);
  Json file = json::parse(tav::fs::read_file(store))["sessions"];
  EXPECT_EQ(file.size(), 1u);
  EXPECT_TRUE(file.contains(_session_digest(fresh.cookie_id)));
  const std::string verifier = read_account(account).verifier;
  const Json tag = file[_session_digest(fresh.cookie_id)][1];
  EXPECT_EQ(tag, account_session_tag(verifier));
  EXPECT_EQ(tag.get<std::string>().size(), 64u);
  EXPECT_EQ(tag.get<std::string>().find(detail::hex(verifier)), std::string::npos);
  EXPECT_NE(account_session_tag(verifier), detail::sha256_hex(verifier));
}

TEST_F(AccountSessions, SessionsStoredWithTheVerifierEndOnceAtUpgrade) {
  Clocks clk{5000.0};
  std::string sid;
  {
    Probe s(account, store, dir.path());
    sid = s.issue_session(true);
  }
  // Rewrite the stored record the way the earlier form kept it.
  Json doc = json::parse(tav::fs::read_file(store));
  doc["sessions"][_session_digest(sid)][1] = detail::hex(read_account(account).verifier);
  tav::fs::atomic_write(store, json::dump(doc));
  Probe s(account, store, dir.path());
  EXPECT_FALSE(s.allowed(cookie(sid)));
  std::string fresh = s.issue_session(true);
  EXPECT_TRUE(Probe(account, store, dir.path()).allowed(cookie(fresh)));
  EXPECT_FALSE(json::parse(tav::fs::read_file(store))["sessions"].contains(_session_digest(sid)));
}

TEST_F(AccountSessions, TokenModeRecordsNeverGrantAccess) {
  Clocks clk{5000.0};
  std::string token_sid = Sessions("a-token-of-sufficient-length-123", store).start(true);
  Probe s(account, store, dir.path());
  EXPECT_FALSE(s.allowed(cookie(token_sid)));
  EXPECT_EQ(s.persisted().size(), 1u);
  std::string sid = s.issue_session();
  Json file = json::parse(tav::fs::read_file(store))["sessions"];
  EXPECT_FALSE(file.contains(_session_digest(token_sid)));
  EXPECT_TRUE(file.contains(_session_digest(sid)));
  s.end(cookie(sid));
  EXPECT_FALSE(s.allowed(cookie(sid)));
  EXPECT_EQ(json::parse(tav::fs::read_file(store))["sessions"].size(), 0u);
}

TEST_F(AccountSessions, CapAndMemoryOnly) {
  Clocks clk{5000.0};
  Probe s(account, store, dir.path());
  std::vector<std::string> ids;
  for (int i = 0; i < 129; ++i) ids.push_back(s.issue_session());
  EXPECT_FALSE(s.allowed(cookie(ids[0])));
  EXPECT_TRUE(s.allowed(cookie(ids[1])));
  EXPECT_EQ(s.live(), 128u);
  EXPECT_EQ(json::parse(tav::fs::read_file(store))["sessions"].size(), 128u);

  TempDir other;
  fs::path acc2 = other.path() / "account.json";
  write_account_file(acc2, "Admin", kPassword);
  Probe mem(acc2, std::nullopt, std::nullopt);
  std::string sid = mem.issue_session();
  EXPECT_TRUE(mem.allowed(cookie(sid)));
  EXPECT_EQ(std::distance(fs::directory_iterator(other.path()), fs::directory_iterator()), 1);
}

TEST_F(AccountSessions, AccountIsReReadOnlyWhenItsStampChanges) {
  ServerAccounts s(account, store, dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(account.c_str(), &st), 0);
  // Same size, same modification time: the cached account stays.
  write_account_file(account, "Admim", kPassword);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, account.c_str(), times, 0), 0);
  EXPECT_EQ(s.current_username(), "Admin");
  // One nanosecond later: read again.
  times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
  ASSERT_EQ(::utimensat(AT_FDCWD, account.c_str(), times, 0), 0);
  EXPECT_EQ(s.current_username(), "Admim");
}

TEST_F(AccountSessions, ClientAddressComesFromTrustedProxies) {
  Clocks clk{5000.0};
  ScopedEnv trusted("ZELKOR_TRUSTED_PROXIES", "10.9.9.9");
  Probe s(account, store, dir.path());
  Headers fwd{{"X-Forwarded-For", "203.0.113.77"}};
  s.login(form("Admin", "wrong password xx"), "10.9.9.9", fwd);
  EXPECT_NE(s.attempts().find("203.0.113.77"), nullptr);
  EXPECT_EQ(s.attempts().find("10.9.9.9"), nullptr);
}

}  // namespace
}  // namespace tav::access
