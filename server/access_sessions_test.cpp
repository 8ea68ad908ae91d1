// Token-mode sessions: Bearer and cookie checks, sign-in and sign-out, the
// 128-session cap, sessions.json across restarts and token changes, the
// sliding windows of the sign-in attempt limits, the order in which a token
// meets them, and remembered devices.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "server/access.h"
#include "server/testing/access_clocks.h"
#include "store/testing/stop_at.h"
#include "tests/support/testing.h"

namespace tav::access {
namespace {

using tav::testing::TempDir;

constexpr const char* kToken = "correct-horse-battery-staple-0123";

// Opens the protected maps for inspection.
struct Probe : Sessions {
  using Sessions::Sessions;
  std::size_t live() const { return sessions_.size(); }
  double expiry(const std::string& sid) const { return sessions_.find(sid)->expiry; }
  const PersistedMap& persisted() const { return persisted_; }
  const WindowTable& failures() const { return ip_failures_; }
  const PersistedMap& devices() const { return devices_; }
};

Headers cookie(const std::string& sid) { return Headers{{"Cookie", std::string(COOKIE) + "=" + sid}}; }

Json read_json(const fs::path& p) { return json::parse(tav::fs::read_file(p)); }

TEST(TokenSessions, NoTokenLetsEveryoneIn) {
  {
    Sessions s("");
    EXPECT_FALSE(s.requires_sign_in());
    EXPECT_TRUE(s.allowed(Headers{}));
    EXPECT_FALSE(s.matches(""));
    EXPECT_FALSE(s.matches("anything"));
  }
}

TEST(TokenSessions, BearerHeaderIsExact) {
  Sessions s(kToken);
  EXPECT_TRUE(s.requires_sign_in());
  struct Case {
    std::string auth;
    bool allowed;
  };
  const Case cases[] = {
      {std::string("Bearer ") + kToken, true},
      {std::string("bearer ") + kToken, false},
      {std::string("Bearer") + kToken, false},
      {std::string("Bearer  ") + kToken, false},
      {std::string("Bearer ") + kToken + " ", false},
      {"Bearer wrong-token-wrong-token-wrong", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.allowed(Headers{{"authorization", c.auth}}), c.allowed) << c.auth;
  EXPECT_TRUE(s.matches(kToken));
  EXPECT_FALSE(s.matches(std::string(kToken) + "\n"));
}

TEST(TokenSessions, WrongBearerFallsBackToTheCookie) {
  Sessions s(kToken);
  std::string sid = s.start();
  EXPECT_TRUE(s.allowed(Headers{{"Authorization", "Bearer nope"},
                                   {"Cookie", std::string(COOKIE) + "=" + sid}}));
}

TEST(TokenSessions, CookieHeaderReading) {
  struct Case {
    const char* raw;
    const char* want;
  };
  const Case cases[] = {
      {"theme=dark; zelkor_session=abc-_1", "abc-_1"},
      {"zelkor_session=first; zelkor_session=second", "second"},
      {"zelkor_session=\"quoted\\\"v\"", "quoted\"v"},
      {"zelkor_session=abc; Path=/; HttpOnly", "abc"},
      {"$Version=1; zelkor_session=abc", "abc"},
      {"other=1", ""},
      {"", ""},
      {"Path=/; zelkor_session=abc", ""},        // attribute before any cookie
      {"zelkor_session", ""},                    // a bare word
      {"bad<key=1; zelkor_session=abc", ""},     // illegal cookie name
      {"zelkor_session=abc; $Foo=1", ""},        // unknown attribute
      {"zelkor_session=abc; junk=\x01", "abc"},  // parsing stops at the junk
  };
  for (const auto& c : cases) EXPECT_EQ(Sessions::cookie_id(c.raw), c.want) << c.raw;
}

TEST(TokenSessions, StartIssuesFreshUrlSafeIds) {
  TempDir dir;
  Sessions s(kToken, dir.path() / "sessions.json");
  std::string a = s.start(), b = s.start();
  EXPECT_NE(a, b);
  for (const auto& sid : {a, b}) {
    ASSERT_EQ(sid.size(), 43u);
    EXPECT_EQ(sid.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_TRUE(s.allowed(cookie(sid)));
  }
  std::string file = tav::fs::read_file(dir.path() / "sessions.json");
  EXPECT_EQ(file.find(a), std::string::npos);
  EXPECT_NE(file.find(_session_digest(a)), std::string::npos);
  EXPECT_EQ(_session_digest(a).size(), 64u);
  EXPECT_EQ(file.rfind("{\"sessions\":{\"", 0), 0u);  // compact form
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "sessions.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TokenSessions, LifetimesAndStrictExpiry) {
  Clocks clk;
  TempDir dir;
  Probe s(kToken, dir.path() / "sessions.json");
  std::string day = s.start(false);
  std::string month = s.start(true);
  EXPECT_DOUBLE_EQ(s.expiry(day), clk.mono + 86400);
  EXPECT_DOUBLE_EQ(s.expiry(month), clk.mono + 2592000);
  Json sessions = read_json(dir.path() / "sessions.json")["sessions"];
  EXPECT_DOUBLE_EQ(sessions[_session_digest(day)][0].get<double>(), clk.wall() + 86400);
  EXPECT_DOUBLE_EQ(sessions[_session_digest(month)][0].get<double>(), clk.wall() + 2592000);
  EXPECT_EQ(sessions[_session_digest(day)][1], s._token_tag());

  clk.advance(86400);  // expiry == now: dead in memory and on disk
  EXPECT_FALSE(s.allowed(cookie(day)));
  EXPECT_TRUE(s.allowed(cookie(month)));
}

TEST(TokenSessions, CapDropsTheOldestFromBothMaps) {
  TempDir dir;
  Probe s(kToken, dir.path() / "sessions.json");
  std::vector<std::string> ids;
  for (int i = 0; i < 129; ++i) ids.push_back(s.start());
  EXPECT_FALSE(s.allowed(cookie(ids[0])));
  EXPECT_TRUE(s.allowed(cookie(ids[1])));
  EXPECT_TRUE(s.allowed(cookie(ids[128])));
  EXPECT_EQ(s.live(), 128u);
  EXPECT_EQ(s.persisted().size(), 128u);
  EXPECT_EQ(read_json(dir.path() / "sessions.json")["sessions"].size(), 128u);
}

TEST(TokenSessions, PersistedSessionsSurviveRestartUntilTheTokenChanges) {
  TempDir dir;
  fs::path store = dir.path() / "sessions.json";
  std::string sid = Sessions(kToken, store).start(true);

  Sessions same(kToken, store);
  EXPECT_TRUE(same.allowed(cookie(sid)));

  Sessions other("another-token-another-token-1234", store);
  EXPECT_FALSE(other.allowed(cookie(sid)));
  EXPECT_TRUE(read_json(store)["sessions"].contains(_session_digest(sid)));  // left in place

  // A persisted hit is not copied into memory; without a store path the
  // file is not consulted at all.
  Sessions memory_only(kToken);
  EXPECT_FALSE(memory_only.allowed(cookie(sid)));
}

TEST(TokenSessions, EndRemovesOnlyTheNamedSession) {
  TempDir dir;
  fs::path store = dir.path() / "sessions.json";
  Sessions s(kToken, store);
  std::string keep = s.start(), drop = s.start();
  std::string before = tav::fs::read_file(store);

  s.end(Headers{});
  s.end(cookie("no-such-session"));
  EXPECT_EQ(tav::fs::read_file(store), before);

  s.end(cookie(drop));
  EXPECT_FALSE(s.allowed(cookie(drop)));
  EXPECT_TRUE(s.allowed(cookie(keep)));
  Json sessions = read_json(store)["sessions"];
  EXPECT_FALSE(sessions.contains(_session_digest(drop)));
  EXPECT_TRUE(sessions.contains(_session_digest(keep)));

  // A session known only from the file is ended too.
  Sessions restarted(kToken, store);
  restarted.end(cookie(keep));
  EXPECT_EQ(read_json(store)["sessions"].size(), 0u);
}

TEST(TokenSessions, DamagedFilesLoadAsEmpty) {
  Clocks clk;
  TempDir dir;
  fs::path store = dir.path() / "sessions.json";
  std::string live = std::to_string(static_cast<long long>(clk.wall()) + 1000);
  std::string past = std::to_string(static_cast<long long>(clk.wall()) - 1);
  const std::string files[] = {
      "not json",
      "[]",
      "{}",
      "{\"sessions\":[]}",
      "{\"sessions\":{\"a\":[" + past + ",\"t\"]}}",
      "{\"sessions\":{\"a\":\"x\",\"b\":[" + live + ",\"t\",3],\"c\":[\"" + live + "\",\"t\"]}}",
      "{\"sessions\":{\"a\":[true,\"t\"],\"b\":[" + live + "]}}",
      std::string("\xff\xfe{}"),
  };
  for (const auto& text : files) {
    tav::fs::atomic_write(store, text);
    EXPECT_TRUE(_load_persisted_sessions(store).empty()) << text;
  }
  EXPECT_TRUE(_load_persisted_sessions(dir.path() / "missing.json").empty());
  EXPECT_TRUE(_load_persisted_sessions(std::nullopt).empty());

  // Live records keep their order and value; integer and real expiries both count.
  tav::fs::atomic_write(store, "{\"sessions\":{\"z\":[" + live + ",5],\"a\":[" + past +
                                   ",\"t\"],\"m\":[" + live + ".5,\"\\u00e9\"]}}");
  PersistedMap got = _load_persisted_sessions(store);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.begin()->first, "z");
  EXPECT_EQ(*got.find("m"), json::parse("[" + live + ".5,\"é\"]"));
  _save_persisted_sessions(store, got);
  EXPECT_EQ(tav::fs::read_file(store),
            "{\"sessions\":{\"z\":[" + live + ",5],\"m\":[" + live + ".5,\"\\u00e9\"]}}");
}

TEST(TokenSessions, MemoryOnlyWritesNothing) {
  TempDir dir;
  Sessions s(kToken, fs::path());
  EXPECT_FALSE(s.store_path().has_value());
  std::string sid = s.start();
  EXPECT_TRUE(s.allowed(cookie(sid)));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TokenSessions, UnwritableStoreStillSignsIn) {
  TempDir dir;
  // The store's "directory" is a plain file: every write fails, as on a
  // read-only data directory (and also for root).
  tav::fs::atomic_write(dir.path() / "blocked", "x");
  Sessions s(kToken, dir.path() / "blocked" / "sessions.json");
  std::string sid = s.start();
  EXPECT_TRUE(s.allowed(cookie(sid)));
  s.end(cookie(sid));
  EXPECT_FALSE(s.allowed(cookie(sid)));
}

TEST(TokenSessions, ConcurrentSignInsChecksAndSignOuts) {
  TempDir dir;
  fs::path store = dir.path() / "sessions.json";
  Sessions s(kToken, store);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  // 8 x 15 sign-ins stay under the 128-session cap, so no session can be
  // evicted by the others between its start and its check, however the
  // threads interleave.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        std::string sid = s.start(i % 2 == 0);
        if (!s.allowed(cookie(sid))) ++refused;
        if (i % 3 == 0) s.end(cookie(sid));
        s.allow_attempt("192.0.2.1");
        s.record_failure("192.0.2.1");
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  Json file = read_json(store);
  EXPECT_LE(file["sessions"].size(), 128u);
  EXPECT_GT(file["sessions"].size(), 0u);
}

// ------------------------------------------------------------ limits --

TEST(AttemptLimits, TenFailuresWithinTheWindowRefuse) {
  Clocks clk;
  Probe s(kToken);
  for (int i = 0; i < 9; ++i) {
    s.record_failure("198.51.100.7");
    clk.advance(1);
  }
  EXPECT_TRUE(s.allow_attempt("198.51.100.7"));
  s.record_failure("198.51.100.7");  // the tenth, at t0 + 9
  EXPECT_FALSE(s.allow_attempt("198.51.100.7"));
  EXPECT_TRUE(s.allow_attempt("198.51.100.8"));
  clk.advance(50);  // the first failure is now 59 s old
  EXPECT_FALSE(s.allow_attempt("198.51.100.7"));
  clk.advance(1);  // exactly 60 s: no longer counts
  EXPECT_TRUE(s.allow_attempt("198.51.100.7"));
}

TEST(AttemptLimits, EmptyAddressSharesUnknownAndEmptiedKeysGo) {
  Clocks clk;
  Probe s(kToken);
  s.record_failure("");
  ASSERT_NE(s.failures().find("unknown"), nullptr);
  EXPECT_EQ(s.failures().find("unknown")->size(), 1u);
  clk.advance(RATE_WINDOW);
  EXPECT_TRUE(s.allow_attempt(""));
  EXPECT_EQ(s.failures().find("unknown"), nullptr);
}

// IPv6 clients count per /64: the addresses of one network share ten
// failures, while the neighbouring /64, an IPv4 address and the mapped
// form's own IPv4 address (already canonical by now) keep their own.
TEST(AttemptLimits, IPv6AddressesOfOneNetworkCountTogether) {
  Clocks clk;
  Probe s(kToken);
  for (int i = 1; i <= IP_RATE_LIMIT; ++i) s.record_failure("2001:db8:1:2::" + std::to_string(i));
  for (const char* same : {"2001:db8:1:2::ffff", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::1%eth0"})
    EXPECT_FALSE(s.allow_attempt(same)) << same;
  for (const char* other : {"2001:db8:1:3::1", "2001:db8:1::1", "192.0.2.1", "::1"})
    EXPECT_TRUE(s.allow_attempt(other)) << other;
  EXPECT_NE(s.failures().find("2001:db8:1:2::/64"), nullptr);
  EXPECT_EQ(detail::attempt_key("192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(detail::attempt_key(""), "unknown");
  EXPECT_EQ(detail::attempt_key("not-an-ip"), "not-an-ip");
}

// Failures of many addresses together meet a cap of their own, for every
// address, until the oldest leave the window.
TEST(AttemptLimits, FailuresOfAllAddressesMeetOneCap) {
  Clocks clk;
  Probe s(kToken);
  for (int i = 0; i < ALL_FAILURE_LIMIT - 1; ++i) s.record_failure("10." + std::to_string(i / 250) + "." +
                                                                     std::to_string(i % 250) + ".1");
  EXPECT_TRUE(s.allow_attempt("192.0.2.1"));
  clk.advance(1);
  s.record_failure("198.51.100.1");
  EXPECT_FALSE(s.allow_attempt("192.0.2.1"));
  EXPECT_FALSE(s.allow_attempt("2001:db8::1"));
  // Anyone can fill the cap: it says so apart from a client's own limit,
  // so that a correct token is still let in, and the owner at the machine
  // is outside it, unless that address failed ten times itself.
  EXPECT_EQ(s.attempt_limit("192.0.2.1"), Sessions::Limit::All);
  EXPECT_EQ(s.attempt_limit(""), Sessions::Limit::All);
  for (const char* local : {"127.0.0.1", "127.8.9.10", "::1"})
    EXPECT_EQ(s.attempt_limit(local), Sessions::Limit::None) << local;
  for (int i = 0; i < IP_RATE_LIMIT; ++i) s.record_failure("127.0.0.2");
  EXPECT_EQ(s.attempt_limit("127.0.0.2"), Sessions::Limit::Client);
  EXPECT_EQ(s.attempt_limit("127.0.0.1"), Sessions::Limit::None);
  EXPECT_EQ(s.attempt_limit("10.0.0.1"), Sessions::Limit::All);  // one of the 299, with one failure
  clk.advance(RATE_WINDOW - 1);  // the first ones leave the window
  EXPECT_TRUE(s.allow_attempt("192.0.2.1"));
}

TEST(AttemptLimits, FullTableEvictsTheEarliestInsertedKey) {
  WindowTable t;
  for (std::size_t i = 0; i < MAX_TRACKED_KEYS; ++i) _record_window(t, "k" + std::to_string(i), 1.0, 0.0);
  _record_window(t, "k0", 2.0, 0.0);  // an existing key: nothing evicted, order kept
  EXPECT_EQ(t.size(), MAX_TRACKED_KEYS);
  _record_window(t, "new", 3.0, 0.0);
  EXPECT_EQ(t.size(), MAX_TRACKED_KEYS);
  EXPECT_EQ(t.find("k0"), nullptr);  // first inserted, though just updated
  EXPECT_NE(t.find("k1"), nullptr);
  EXPECT_EQ(t.begin()->first, "k1");

  WindowTable w;
  _record_window(w, "a", 1.0, 0.0);
  _record_window(w, "a", 2.0, 0.0);
  _record_window(w, "a", 3.0, 0.0);
  EXPECT_EQ(_prune_window(w, "a", 2.0), 1u);  // <= cutoff leaves
  EXPECT_EQ(_prune_window(w, "a", 3.0), 0u);
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(_prune_window(w, "absent", 0.0), 0u);
}

// ------------------------------------------------ who meets which limit --

constexpr const char* kGenerated = "Zq3v8N0bXkT2mW5pR7sY1uC4eH6jL9aDfGiKoPxQwEzMnBtV";  // 48 characters

Headers bearer(const std::string& token) { return Headers{{"Authorization", "Bearer " + token}}; }
Headers device(const std::string& secret) { return Headers{{"Cookie", std::string(DEVICE_COOKIE) + "=" + secret}}; }

// A stranger at 192.0.2.7 has used up that address's ten failures, and
// strangers everywhere the failures of all. A generated token is compared
// before any limit; a chosen one, which may be weak, only within its
// client's own limit; and the limit of all never refuses a correct token.
TEST(TokenOrder, AGeneratedTokenIsComparedBeforeAnyLimit) {
  struct Case {
    TokenKind kind;
    const char* client;
    bool right;
    Sessions::Verdict verdict;
  };
  using V = Sessions::Verdict;
  const Case cases[] = {
      {TokenKind::Generated, "192.0.2.7", true, V::Allowed},
      {TokenKind::Generated, "192.0.2.7", false, V::Limited},
      {TokenKind::Generated, "198.51.100.1", true, V::Allowed},
      {TokenKind::Generated, "198.51.100.1", false, V::Capped},
      {TokenKind::Generated, "127.0.0.1", false, V::SignIn},
      {TokenKind::Chosen, "192.0.2.7", true, V::Limited},
      {TokenKind::Chosen, "192.0.2.7", false, V::Limited},
      {TokenKind::Chosen, "198.51.100.1", true, V::Allowed},
      {TokenKind::Chosen, "198.51.100.1", false, V::Capped},
      {TokenKind::Chosen, "127.0.0.1", true, V::Allowed},
  };
  for (const auto& c : cases) {
    Clocks clk;
    Probe s(kGenerated, std::nullopt, c.kind);
    for (int i = 0; i < ALL_FAILURE_LIMIT - IP_RATE_LIMIT; ++i)
      s.record_failure("10.7." + std::to_string(i / 200) + "." + std::to_string(i % 200));
    for (int i = 0; i < IP_RATE_LIMIT; ++i) s.record_failure("192.0.2.7");
    const std::string token = c.right ? kGenerated : "a-wrong-guess-0123456789abcdef";
    const std::string what = std::string(c.kind == TokenKind::Generated ? "generated " : "chosen ") + c.client +
                             (c.right ? " right" : " wrong");
    const std::size_t before = s.failures().find(detail::attempt_key(c.client))
                                   ? s.failures().find(detail::attempt_key(c.client))->size()
                                   : 0;
    EXPECT_EQ(s.bearer_check(bearer(token), c.client), c.verdict) << what;
    const std::size_t after = s.failures().find(detail::attempt_key(c.client))
                                  ? s.failures().find(detail::attempt_key(c.client))->size()
                                  : 0;
    // A guess is counted unless its client's own limit refused it unseen.
    EXPECT_EQ(after - before, c.verdict == V::Capped || c.verdict == V::SignIn ? 1u : 0u) << what;
    // The form gives the same answer as the header.
    LoginOutcome form = s.sign_in(token, false, c.client, Headers{});
    const int status = c.verdict == V::Allowed ? 303 : c.verdict == V::SignIn ? 401 : 429;
    EXPECT_EQ(form.status, status) << what;
    EXPECT_EQ(form.capped, c.verdict == V::Capped) << what;
    EXPECT_EQ(form.cookie_id.size(), status == 303 ? 43u : 0u) << what;
  }
}

TEST(TokenOrder, ALiveSessionIsNoGuess) {
  Clocks clk;
  Sessions s(kToken);
  const std::string sid = s.start();
  for (int i = 0; i < IP_RATE_LIMIT; ++i) s.record_failure("192.0.2.7");
  Headers both{{"Authorization", "Bearer a-wrong-guess"}, {"Cookie", std::string(COOKIE) + "=" + sid}};
  EXPECT_EQ(s.bearer_check(both, "192.0.2.7"), Sessions::Verdict::Allowed);
  EXPECT_EQ(s.bearer_check(bearer("a-wrong-guess"), "192.0.2.7"), Sessions::Verdict::Limited);
}

// A device that signed in meets its own limit only, wherever it is, across
// restarts; a new secret at every sign-in leaves a copied one worthless;
// another token or the end of its time forgets it; the file keeps digests.
TEST(RememberedDevices, ADeviceThatSignedInMeetsItsOwnLimitOnly) {
  Clocks clk;
  TempDir dir;
  const fs::path store = dir.path() / "sessions.json";
  const fs::path devices = dir.path() / "devices.json";
  auto stranger_fills = [](Sessions& s) {
    for (int i = 0; i < ALL_FAILURE_LIMIT; ++i)
      s.record_failure(i < IP_RATE_LIMIT ? "192.0.2.7" : "10.8." + std::to_string(i / 200) + "." + std::to_string(i % 200));
  };
  std::string secret;
  {
    Probe s(kToken, store);
    LoginOutcome first = s.sign_in(kToken, false, "192.0.2.7", Headers{});
    ASSERT_EQ(first.status, 303);
    secret = first.device;
    ASSERT_EQ(secret.size(), 43u);
    stranger_fills(s);
    EXPECT_EQ(s.sign_in(kToken, false, "192.0.2.7", Headers{}).status, 429) << "the address alone is not known";
    LoginOutcome again = s.sign_in(kToken, false, "192.0.2.7", device(secret));
    ASSERT_EQ(again.status, 303);
    EXPECT_NE(again.device, secret);
    // The secret it replaced counts until the new one is presented.
    EXPECT_NE(s.device_key(device(again.device)), "");
    EXPECT_EQ(s.sign_in(kToken, false, "192.0.2.7", device(secret)).status, 429) << "the secret it replaced";
    secret = again.device;
    // Wrong tokens from the device count under its own key, not the address's.
    for (int i = 1; i < IP_RATE_LIMIT; ++i)
      EXPECT_EQ(s.sign_in("a-wrong-guess-0123456789", false, "198.51.100.3", device(secret)).status, 401);
    EXPECT_EQ(s.failures().find("198.51.100.3"), nullptr);
    EXPECT_EQ(s.bearer_check(Headers{{"Authorization", std::string("Bearer ") + kToken},
                                     {"Cookie", std::string(DEVICE_COOKIE) + "=" + secret}},
                             "192.0.2.7"),
              Sessions::Verdict::Allowed);
    EXPECT_EQ(s.sign_in("a-wrong-guess-0123456789", false, "198.51.100.3", device(secret)).status, 401);
    EXPECT_EQ(s.sign_in(kToken, false, "198.51.100.3", device(secret)).status, 429) << "its own ten";
    clk.advance(RATE_WINDOW);
  }
  const std::string file = tav::fs::read_file(devices);
  EXPECT_EQ(file.find(secret), std::string::npos);
  EXPECT_NE(file.find(_session_digest(secret)), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(devices.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    Probe s(kToken, store);  // a restart
    stranger_fills(s);
    LoginOutcome after = s.sign_in(kToken, true, "192.0.2.7", device(secret));
    EXPECT_EQ(after.status, 303);
    secret = after.device;
  }
  {
    Probe other("another-token-of-sufficient-length", store);
    stranger_fills(other);
    EXPECT_EQ(other.sign_in("another-token-of-sufficient-length", false, "192.0.2.7", device(secret)).status, 429);
  }
  Probe s(kToken, store);
  clk.advance(DEVICE_LIFETIME);
  stranger_fills(s);
  EXPECT_EQ(s.sign_in(kToken, false, "192.0.2.7", device(secret)).status, 429) << "remembered no longer";
}

TEST(RememberedDevices, AtMostMaxDevicesAreKept) {
  Clocks clk;
  TempDir dir;
  Probe s(kToken, dir.path() / "sessions.json");
  std::vector<std::string> secrets;
  for (std::size_t i = 0; i <= MAX_DEVICES; ++i) {
    secrets.push_back(s.sign_in(kToken, false, "192.0.2.9", Headers{}).device);
    clk.advance(1);
  }
  EXPECT_EQ(s.devices().size(), MAX_DEVICES);
  EXPECT_EQ(json::parse(tav::fs::read_file(dir.path() / "devices.json"))["devices"].size(), MAX_DEVICES);
  EXPECT_EQ(s.device_key(device(secrets.front())), "");  // signed in longest ago
  EXPECT_EQ(s.device_key(device(secrets[1])), "device:" + _session_digest(secrets[1]));
  // Without a store path devices live in memory only.
  Sessions memory(kToken);
  EXPECT_NE(memory.device_key(device(memory.sign_in(kToken, false, "192.0.2.9", Headers{}).device)), "");
}

// Fills the limit of 192.0.2.7's address and of all clients, as a stranger
// sharing the browser's address would.
void stranger_fills(Sessions& s) {
  for (int i = 0; i < ALL_FAILURE_LIMIT; ++i)
    s.record_failure(i < IP_RATE_LIMIT ? "192.0.2.7" : "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200));
}

// Every device cookie of a request is read, whatever stands beside it: a
// cookie of the same name set by another tool or for another path, a
// reserved name first, a second Cookie header.
TEST(RememberedDevices, EveryDeviceCookieOfARequestIsRead) {
  Clocks clk;
  Probe s(kToken);
  const std::string real = s.sign_in(kToken, false, "192.0.2.7", Headers{}).device;
  const std::string other = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string d = DEVICE_COOKIE;
  struct Case {
    Headers headers;
    bool found;
  };
  const Case cases[] = {
      {{{"Cookie", d + "=" + real}}, true},
      {{{"Cookie", d + "=" + real + "; " + d + "=" + other}}, true},
      {{{"Cookie", d + "=" + other + "; " + d + "=" + real}}, true},
      {{{"Cookie", "path=1; " + d + "=" + real}}, true},
      {{{"Cookie", "a=\"x; " + d + "=" + real}}, true},
      {{{"Cookie", d + "=\"" + real + "\""}}, true},
      {{{"Cookie", "theme=dark"}, {"cookie", d + "=" + real}}, true},
      {{{"Cookie", d + " = " + real + " ;"}}, true},
      {{{"Cookie", d + "=" + other}}, false},
      {{{"Cookie", "x" + d + "=" + real}}, false},
      {{{"Cookie", d + "=" + real + "x"}}, false},
      {{{"Cookie", d + "=" + real.substr(1)}}, false},
      {{{"X-Cookie", d + "=" + real}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.items()[0].second);
    EXPECT_EQ(s.device_key(c.headers).empty(), !c.found);
  }
}

// The secret a sign-in replaces counts until the new one is presented, so
// a reply lost on its way leaves the device able to sign in; a secret whose
// reply may yet come counts beside the next one until the device presents
// that, and after a day the replaced one goes whatever happened.
TEST(RememberedDevices, AReplacedSecretCountsUntilTheNewOneComes) {
  Clocks clk;
  TempDir dir;
  Probe s(kToken, dir.path() / "sessions.json");
  stranger_fills(s);
  auto signs_in = [&](const std::string& secret) { return s.sign_in(kToken, false, "192.0.2.7", device(secret)); };
  auto known = [&](const std::string& secret) { return !s.device_key(device(secret)).empty(); };
  const std::string s1 = s.sign_in(kToken, false, "127.0.0.1", Headers{}).device;
  const std::string s2 = signs_in(s1).device;  // its reply is lost
  ASSERT_EQ(s2.size(), 43u);
  const LoginOutcome again = signs_in(s1);
  ASSERT_EQ(again.status, 303) << "the browser kept the old one";
  const std::string s3 = again.device;
  EXPECT_TRUE(known(s3));
  EXPECT_FALSE(known(s2)) << "never received: the device holds the other";
  EXPECT_FALSE(known(s1)) << "the new one was presented";
  const std::string s4 = signs_in(s3).device;
  clk.advance(86400 + 1);
  EXPECT_FALSE(known(s3)) << "a day later";
  EXPECT_TRUE(known(s4));
}

// Two sign-ins of one browser at once (two tabs, one device secret):
// whichever reply reaches the browser last, the secret it then holds is
// honoured at an address a stranger has filled, and once presented the
// other tab's secret names the device no more.
TEST(RememberedDevices, TwoTabsSigningInAtOnceLeaveTheBrowserASecretThatCounts) {
  for (const bool first_reply_last : {true, false}) {
    SCOPED_TRACE(first_reply_last ? "the first tab's reply came last" : "the second tab's reply came last");
    Clocks clk;
    Probe s(kToken);
    const std::string before = s.sign_in(kToken, false, "192.0.2.7", Headers{}).device;
    const std::string first = s.sign_in(kToken, false, "192.0.2.7", device(before)).device;
    const std::string second = s.sign_in(kToken, false, "192.0.2.7", device(before)).device;
    const std::string& held = first_reply_last ? first : second;
    const std::string& lost = first_reply_last ? second : first;
    stranger_fills(s);
    EXPECT_EQ(s.sign_in(kToken, false, "192.0.2.7", device(held)).status, 303);
    EXPECT_EQ(s.device_key(device(lost)), "");
  }
}

// devices.json as this version writes it is read by the versions before,
// every device kept: the one that read records of up to five fields and
// skipped longer ones, and the one that read six. Their rules: an array of
// two to that many fields whose first, the expiry, is a number to come.
// This version reads its own file and the six-field one back with every
// mark of a client keeping cookies.
TEST(RememberedDevices, EarlierVersionsReadEveryDeviceOfTheFile) {
  Clocks clk;
  TempDir dir;
  const fs::path store = dir.path() / "sessions.json", file = dir.path() / "devices.json";
  std::vector<std::string> digests;
  std::string keeper;
  {
    Probe s(kToken, store);
    const LoginOutcome opened = s.sign_in(kToken, false, "192.0.2.7", Headers{});
    ASSERT_TRUE(s.allowed(cookie(opened.cookie_id)));  // keeps cookies
    keeper = _session_digest(opened.device);
    const std::string replaced = s.sign_in(kToken, false, "192.0.2.8", Headers{}).device;
    const std::string current = s.sign_in(kToken, false, "192.0.2.8", device(replaced)).device;
    const std::string script = s.sign_in(kToken, false, "127.0.0.1", Headers{}).device;
    for (const std::string* secret : {&opened.device, &current, &script}) digests.push_back(_session_digest(*secret));
  }
  const Json doc = read_json(file);
  const struct {
    const char* reader;
    std::size_t fields;
  } readers[] = {{"five fields", 5}, {"six fields", 6}};
  const double now = clock::time();
  for (const auto& r : readers)
    for (const std::string& d : digests) {
      SCOPED_TRACE(std::string(r.reader) + " " + d);
      ASSERT_TRUE(doc["devices"].contains(d));
      const Json& rec = doc["devices"][d];
      EXPECT_TRUE(rec.is_array() && rec.size() >= 2 && rec.size() <= r.fields && rec[0].is_number() &&
                  rec[0].get<double>() > now)
          << rec;
    }
  auto keeps = [&](const Probe& p) {
    const Json* rec = p.devices().find(keeper);
    return rec && rec->size() > 5 && (*rec)[5] == 1;
  };
  EXPECT_TRUE(keeps(Probe(kToken, store))) << "its own file";
  // The file as the version of six fields wrote it.
  Json six = Json::object();
  for (auto it = doc["devices"].begin(); it != doc["devices"].end(); ++it) {
    Json rec = it.value();
    while (rec.size() < 5) rec.push_back(rec.size() == 3 ? Json("") : Json(0));
    rec.push_back(it.key() == keeper ? 1 : 0);
    six[it.key()] = rec;
  }
  tav::fs::atomic_write(file, json::dump(Json{{"devices", six}}));
  EXPECT_TRUE(keeps(Probe(kToken, store))) << "a file of six fields";
}

// At the cap, devices never presented back go first (the earliest), then
// the one presented longest ago: a script signing in without cookies
// cannot push out a browser that comes back.
TEST(RememberedDevices, AtTheCapDevicesNeverPresentedGoFirst) {
  Clocks clk;
  Probe s(kToken);
  const std::string browser = s.sign_in(kToken, false, "192.0.2.7", Headers{}).device;
  std::string kept = s.sign_in(kToken, false, "192.0.2.7", device(browser)).device;  // presented back
  clk.advance(1);
  std::vector<std::string> script;
  for (std::size_t i = 0; i < MAX_DEVICES; ++i) {
    script.push_back(s.sign_in(kToken, false, "127.0.0.1", Headers{}).device);
    clk.advance(1);
  }
  EXPECT_EQ(s.devices().size(), MAX_DEVICES);
  stranger_fills(s);
  const LoginOutcome back = s.sign_in(kToken, false, "192.0.2.7", device(kept));
  ASSERT_EQ(back.status, 303);
  kept = back.device;
  EXPECT_EQ(s.device_key(device(script.front())), "") << "the earliest never presented";
  EXPECT_NE(s.device_key(device(script.back())), "");
  // Every device presented now: the one presented longest ago goes.
  Probe all(kToken);
  std::vector<std::string> presented;
  for (std::size_t i = 0; i < MAX_DEVICES; ++i) {
    const std::string first = all.sign_in(kToken, false, "127.0.0.1", Headers{}).device;
    presented.push_back(all.sign_in(kToken, false, "127.0.0.1", device(first)).device);
    clk.advance(1);
  }
  ASSERT_FALSE(all.device_key(device(presented[0])).empty());  // the first, presented again: now the latest
  all.sign_in(kToken, false, "127.0.0.1", Headers{});
  EXPECT_EQ(all.device_key(device(presented[1])), "");
  EXPECT_NE(all.device_key(device(presented[0])), "");
}

// Among devices never presented back, one whose client showed it keeps
// cookies (it opened the workspace with the session issued beside it, or
// presented a cookie of the workspace when it signed in) outlasts a
// script's sign-ins without cookies.
TEST(RememberedDevices, AtTheCapABrowserThatKeepsCookiesOutlastsAScript) {
  Clocks clk;
  Probe s(kToken);
  const LoginOutcome opened = s.sign_in(kToken, false, "192.0.2.7", Headers{});
  EXPECT_TRUE(s.allowed(cookie(opened.cookie_id)));
  const LoginOutcome carried = s.sign_in(kToken, false, "192.0.2.8", cookie("a-session-long-gone"));
  std::vector<std::string> script;
  for (std::size_t i = 0; i < MAX_DEVICES; ++i) {
    clk.advance(1);
    script.push_back(s.sign_in(kToken, false, "127.0.0.1", Headers{}).device);
  }
  EXPECT_NE(s.device_key(device(opened.device)), "");
  EXPECT_NE(s.device_key(device(carried.device)), "");
  EXPECT_EQ(s.device_key(device(script[0])), "");
  EXPECT_EQ(s.device_key(device(script[1])), "");
  EXPECT_NE(s.device_key(device(script[2])), "");
}

// A wrong token sent with the secret a sign-in replaced is a copy's: the
// copy ends and its address counts the failure; the device's present
// secret keeps its own limit.
TEST(RememberedDevices, AWrongTokenWithAReplacedSecretEndsItNotTheDevice) {
  Clocks clk;
  Probe s(kToken);
  const std::string replaced = s.sign_in(kToken, false, "192.0.2.7", Headers{}).device;
  const std::string current = s.sign_in(kToken, false, "192.0.2.7", device(replaced)).device;
  EXPECT_EQ(s.sign_in("a-wrong-guess-0123456789", false, "198.51.100.3", device(replaced)).status, 401);
  EXPECT_EQ(s.device_key(device(replaced)), "") << "the copy names the device no more";
  EXPECT_NE(s.failures().find(detail::attempt_key("198.51.100.3")), nullptr);
  for (int i = 0; i < 2 * IP_RATE_LIMIT; ++i) s.sign_in("a-wrong-guess-0123456789", false, "198.51.100.3", device(replaced));
  for (int i = 0; i < ALL_FAILURE_LIMIT; ++i) s.record_failure("10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200));
  EXPECT_EQ(s.sign_in(kToken, false, "192.0.2.7", device(current)).status, 303);
}

// A sign-in of a remembered device killed at any step of writing its
// files: after the restart the device signs in with the secret it had
// (the reply never came), whatever the stranger at its address did.
TEST(RememberedDevices, AKilledSignInLeavesTheDeviceAbleToSignIn) {
  Clocks clk;
  struct Stop {
    const char* point;
    const char* file;
  };
  const Stop stops[] = {{"atomic-temp-synced", "sessions.json"},
                        {"atomic-renamed", "sessions.json"},
                        {"atomic-temp-synced", "devices.json"},
                        {"atomic-renamed", "devices.json"}};
  for (const Stop& stop : stops) {
    SCOPED_TRACE(std::string(stop.point) + " " + stop.file);
    TempDir dir;
    const fs::path store = dir.path() / "sessions.json";
    std::string secret;
    {
      Probe s(kToken, store);
      secret = s.sign_in(kToken, false, "192.0.2.7", Headers{}).device;
      secret = s.sign_in(kToken, false, "192.0.2.7", device(secret)).device;
    }
    tav::db::testing::stopped_at(
        stop.point, SIGKILL,
        [&] {
          Probe s(kToken, store);
          s.sign_in(kToken, false, "192.0.2.7", device(secret));
        },
        stop.file);
    Probe after(kToken, store);
    stranger_fills(after);
    const LoginOutcome r = after.sign_in(kToken, false, "192.0.2.7", device(secret));
    EXPECT_EQ(r.status, 303);
    Probe again(kToken, store);
    stranger_fills(again);
    EXPECT_EQ(again.sign_in(kToken, false, "192.0.2.7", device(r.device)).status, 303) << "and with its next secret";
  }
}

}  // namespace
}  // namespace tav::access
