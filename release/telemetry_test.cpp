// Telemetry: the state file's checks, consent transitions and member order,
// the report's address and installation method, the schedule with a fake
// clock and a fake send, and the post against loopback HTTPS stubs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/errors.h"
#include "base/fs.h"
#include "net/testing/hooks.h"
#include "net/testing/mock_server.h"
#include "release/installer.h"
#include "release/release.h"
#include "release/telemetry.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::telemetry {
namespace {

using net::testing::MockServer;
using testing::error_of;
using testing::ScopedEnv;

// Valid identifiers as hex64() demands, and different from each other so that a mix-up of instance
// and token would show.
const std::string A(64, 'a'), B(64, 'b');

// Gives each test its own data root and a clock that reads the member now, so a test moves time by
// changing that number.
class TelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = db::ROOT();
    db::set_root(dir_.path());
    // The hook returns nanoseconds while now holds seconds.
    clock::set_for_test([this] { return now * 1000000000LL; });
  }
  void TearDown() override {
    // The clock hook captures this fixture, so it has to be removed before the fixture is
    // destroyed. The sender is removed too, as it may refer to a finished test's locals.
    clock::set_for_test(nullptr);
    set_sender_for_test(nullptr);
    db::set_root(old_);
  }
  // Writes the text as given, bypassing save(), so that broken states can be put in place.
  void write_state(const std::string& text) { fs::atomic_write(file(), text); }
  Json stored() { return json::parse(fs::read_file(file())); }
  // Lists the members in stored order, which a comparison by key would not show.
  std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> out;
    for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
    return out;
  }
  // Writes the record from which endpoint() derives the report's address.
  void channel(const Json& record) { release::atomic(release::path_for("channel.json"), record.dump()); }

  testing::TempDir dir_;
  std::filesystem::path old_;
  std::int64_t now = 1700000000;
  ScopedEnv no_method_{"ZELKOR_INSTALL_METHOD", std::nullopt};
};

TEST_F(TelemetryTest, StateChecks) {
  // A missing file is not an error: the state has no error member, unlike the one for a damaged
  // file.
  EXPECT_EQ(settings(), Json({{"enabled", false}}));
  EXPECT_EQ(status().dump(), R"({"enabled":false,"last":0,"error":false})");
  const Json invalid = {{"enabled", false}, {"error", true}};
  // The rows cover wrong types, a byte order mark, and identifiers of the wrong case or length. A
  // malformed instance is rejected when enabled is true and accepted when it is false. 1e3 fails
  // because its notation makes it a floating-point number, though its value is whole.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"enabled": 1})", false},
      {R"({"enabled": "true"})", false},
      {R"({})", false},
      {R"([true])", false},
      {"not json", false},
      {"\xEF\xBB\xBF{\"enabled\": false}", false},
      {R"({"enabled": true, "instance": ")" + std::string(64, 'A') + R"(", "token": ")" + B + "\"}", false},
      {R"({"enabled": true, "instance": ")" + std::string(63, 'a') + R"(", "token": ")" + B + "\"}", false},
      {R"({"enabled": false, "instance": ")" + std::string(63, 'A') + "\"}", true},
      {R"({"enabled": true, "instance": ")" + A + R"(", "token": ")" + B + "\"}", true},
      {R"({"enabled": false, "last": 1.5})", false},
      {R"({"enabled": false, "last": -1})", false},
      {R"({"enabled": false, "last": true})", false},
      {R"({"enabled": false, "next": 1e3})", false},
      {R"({"enabled": false, "last": 5, "next": 0, "extra": [1]})", true},
  };
  for (const auto& c : cases) {
    write_state(c.text);
    Json s = settings();
    // Valid states must come back unchanged, unknown members included; invalid ones all collapse
    // to the same replacement.
    if (c.valid) EXPECT_EQ(s, json::parse(c.text)) << c.text;
    else EXPECT_EQ(s, invalid) << c.text;
  }
  write_state(R"({"enabled": 1})");
  EXPECT_EQ(status().dump(), R"({"enabled":false,"last":0,"error":true})");
}

// The steps share one state file and build on each other, so their order matters.
TEST_F(TelemetryTest, ConsentTransitions) {
  for (const Json& bad : {Json::object(), Json({{"enabled", "yes"}}), Json({{"enabled", 1}}), Json(nullptr)}) {
    // Cleared before each call, so the check below shows that a refused choice does not wake the
    // thread.
    WAKE().clear();
    EXPECT_EQ(error_of<ValueError>([&] { consent(bad); }), "请选择是否参与匿名统计");
    EXPECT_FALSE(WAKE().is_set());
  }
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Opting out of a missing state writes nothing.
  EXPECT_EQ(consent({{"enabled", false}}).dump(), R"({"enabled":false,"last":0,"error":false})");
  EXPECT_FALSE(std::filesystem::exists(file()));

  // First opt-in: fresh identifiers, due at once, in this member order.
  WAKE().clear();
  EXPECT_EQ(consent({{"enabled", true}}).dump(), R"({"enabled":true,"last":0,"error":false})");
  EXPECT_TRUE(WAKE().is_set());
  Json first = stored();
  // settings() supplied only enabled, and consent() appended the rest in the order of its
  // assignments.
  EXPECT_EQ(keys(first), (std::vector<std::string>{"enabled", "instance", "token", "error", "next"}));
  // No report has been sent, so last is absent and the first one is due immediately.
  EXPECT_EQ(first["next"], 0);
  EXPECT_NE(first["instance"], first["token"]);
  EXPECT_EQ(settings(), first);  // valid identifiers

  // A repeated opt-in writes nothing and still wakes the thread.
  auto stamp = std::filesystem::last_write_time(file());
  WAKE().clear();
  consent({{"enabled", true}});
  EXPECT_TRUE(WAKE().is_set());
  EXPECT_EQ(stored(), first);
  // Equal contents alone would not rule out a rewrite; the unchanged modification time does.
  EXPECT_EQ(std::filesystem::last_write_time(file()), stamp);

  // Opt-out keeps identifiers and last; opt-in after a report waits a day.
  Json reported = first;
  reported["last"] = 1000;
  reported["next"] = 5000;
  reported["error"] = true;
  // Starts from a recorded failure and a later due time, to show that opting out resets both error
  // and next.
  save(reported);
  consent({{"enabled", false}});
  Json off = stored();
  EXPECT_EQ(off["instance"], first["instance"]);
  EXPECT_EQ(off["token"], first["token"]);
  EXPECT_EQ(off["last"], 1000);
  EXPECT_EQ(off["next"], 0);
  EXPECT_EQ(off["error"], false);
  consent({{"enabled", true}});
  // Counted from the last report at 1000 and not from the present, so the off period does not add
  // to the wait.
  EXPECT_EQ(stored()["next"], 1000 + DAY);
  EXPECT_EQ(stored()["instance"], first["instance"]);

  // An invalid file is replaced by an opt-in, left alone by an opt-out.
  write_state(R"({"enabled": "on", "instance": "x"})");
  consent({{"enabled", false}});
  // The file already counts as disabled, so opting out is no change and the damaged text stays as
  // it was.
  EXPECT_EQ(fs::read_file(file()), R"({"enabled": "on", "instance": "x"})");
  consent({{"enabled", true}});
  Json fresh = stored();
  // Here error comes before instance: the replacement for an unusable file already holds enabled
  // and error, and the identifiers are added after them.
  EXPECT_EQ(keys(fresh), (std::vector<std::string>{"enabled", "error", "instance", "token", "next"}));
  EXPECT_NE(fresh["instance"], first["instance"]);
}

TEST_F(TelemetryTest, EndpointFollowsTheChannel) {
  const std::string fallback = std::string(DEFAULT_ROOT) + "telemetry";
  EXPECT_EQ(endpoint(), fallback);
  // The first two rows yield an address of their own, keeping the port and the host's spelling.
  // Each row after them breaks one condition (local, scheme, query, fragment, user name or suffix)
  // and must give the fallback.
  struct Case {
    Json record;
    std::string want;
  } cases[] = {
      {{{"uri", "https://mirror.test/x/releases/stable//"}}, "https://mirror.test/x/telemetry"},
      {{{"uri", "https://Mirror.test:8443/mirror/releases/preview/"}}, "https://Mirror.test:8443/mirror/telemetry"},
      {{{"uri", "https://mirror.test/releases/stable"}, {"local", true}}, fallback},
      {{{"uri", "http://mirror.test/releases/stable"}}, fallback},
      {{{"uri", "https://mirror.test/releases/stable?x=1"}}, fallback},
      {{{"uri", "https://mirror.test/releases/stable#f"}}, fallback},
      {{{"uri", "https://user@mirror.test/releases/stable"}}, fallback},
      {{{"uri", "https://mirror.test/releases/beta"}}, fallback},
  };
  for (const auto& c : cases) {
    channel(c.record);
    EXPECT_EQ(endpoint(), c.want) << c.record.dump();
  }
  // A record of the wrong shape must raise instead of using the fallback; the last one has no uri
  // at all.
  for (const Json& bad : {Json::array({1}), Json({{"uri", 5}}), Json({{"local", false}})}) {
    channel(bad);
    EXPECT_EQ(error_of<ValueError>([] { endpoint(); }), "本机发行渠道配置无效") << bad.dump();
  }
}

TEST_F(TelemetryTest, InstallationMethod) {
  auto marker = db::ROOT() / "installation-method";
  // "docker" in the environment beats the file, while "command" there is ignored and the file
  // decides. Case and blanks in the variable matter, but a newline after "command" in the file
  // does not. File texts other than "command" give "zip".
  struct Case {
    std::optional<std::string> env, file;
    std::string want;
  } cases[] = {
      {std::nullopt, std::nullopt, "zip"},
      {"docker", "command", "docker"},
      {"deb", std::nullopt, "deb"},
      {"command", "command\n", "command"},
      {"DOCKER", std::nullopt, "zip"},
      {" deb", std::nullopt, "zip"},
      {std::nullopt, "zip", "zip"},
      {std::nullopt, "deb", "zip"},
      {std::nullopt, "", "zip"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("ZELKOR_INSTALL_METHOD", c.env);
    // Removed for every row, so that a marker from an earlier row cannot decide a later one.
    std::filesystem::remove(marker);
    if (c.file) fs::atomic_write(marker, *c.file);
    EXPECT_EQ(method(), c.want) << c.env.value_or("-") << " / " << c.file.value_or("-");
  }
  // The two bytes C3 A4 lie above the ASCII range, so the read is refused instead of ending as
  // "zip".
  fs::atomic_write(marker, "comm\xC3\xA4nd");
  EXPECT_EQ(error_of<ValueError>([] { method(); }).empty(), false);
}

TEST_F(TelemetryTest, PlatformNames) {
  for (auto [system, want] : {std::pair{"Windows", "windows"}, {"Linux", "linux"}, {"Darwin", "macos"},
                              {"FreeBSD", "other"}}) {
    release::set_system_name_for_test(system);
    EXPECT_EQ(platform(), want);
  }
  // The name set in the loop must not linger, since ScheduleOutcomes expects the report to say
  // "linux".
  release::set_system_name_for_test("");
}

TEST_F(TelemetryTest, ScheduleOutcomes) {
  // Each row pairs an outcome of the send with the pause it must lead to. For 429, the low, middle
  // and high values show the lower bound, an unchanged 3600 and the upper bound; a date or a
  // fraction is not used.
  struct Case {
    std::function<void()> fail;  // empty: acknowledged
    std::int64_t pause;
  } cases[] = {
      {nullptr, DAY},
      {[] { throw HttpError(410, std::nullopt); }, WEEK},
      {[] { throw HttpError(401, std::nullopt); }, WEEK},
      {[] { throw HttpError(503, std::nullopt); }, RESERVE},
      {[] { throw HttpError(302, std::nullopt); }, RESERVE},
      {[] { throw HttpError(429, "120"); }, RESERVE},
      {[] { throw HttpError(429, "3600"); }, 3600},
      {[] { throw HttpError(429, "1000000"); }, WEEK},
      {[] { throw HttpError(429, std::nullopt); }, RESERVE},
      {[] { throw HttpError(429, "Wed, 21 Oct 2015 07:28:00 GMT"); }, RESERVE},
      {[] { throw HttpError(429, "1.5"); }, RESERVE},
      {[] { throw ValueError("统计服务未确认接收"); }, RESERVE},
      {[] { throw NetworkFailure("timed out"); }, RESERVE},
  };
  for (const auto& c : cases) {
    // next at 0 makes the report due, and last at 7 is a value that can be recognised if a failure
    // leaves it alone.
    save({{"enabled", true}, {"instance", A}, {"token", B}, {"last", 7}, {"next", 0}});
    Json seen_state, sent;
    set_sender_for_test([&](const Json& report) {
      // Reads the file in the middle of the send, which captures the state tick() saved
      // beforehand.
      seen_state = stored();
      sent = report;
      now += 3;  // the send takes a moment
      if (c.fail) c.fail();
    });
    // Taken before the sender moves the clock by three seconds, so the reservation is measured
    // from the start and the final pause from the end.
    std::int64_t start = now;
    tick();
    EXPECT_EQ(seen_state["next"], start + RESERVE);  // reserved before the send
    EXPECT_EQ(keys(sent), (std::vector<std::string>{"instance", "token", "version", "platform", "method"}));
    EXPECT_EQ(sent["instance"], A);
    EXPECT_EQ(sent["platform"], "linux");
    EXPECT_EQ(sent["method"], "zip");
    Json after = stored();
    EXPECT_EQ(after["next"], now + c.pause) << c.pause;
    EXPECT_EQ(after["error"], !!c.fail);
    // Only an acknowledged report moves last; every failure keeps the 7.
    EXPECT_EQ(after["last"], c.fail ? 7 : now);
  }

  // Not due, or off: nothing is sent or written.
  int sends = 0;
  set_sender_for_test([&](const Json&) { ++sends; });
  // One second short of being due is enough to hold the report back.
  save({{"enabled", true}, {"instance", A}, {"token", B}, {"next", now + 1}});
  tick();
  save({{"enabled", false}, {"next", 0}});
  tick();
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(stored(), Json({{"enabled", false}, {"next", 0}}));

  // A protocol failure leaves the pass; the reservation stands.
  save({{"enabled", true}, {"instance", A}, {"token", B}});
  set_sender_for_test([](const Json&) { throw ProtocolFailure("bad reply"); });
  // ProtocolFailure is not among the types tick() catches, so it reaches the caller, which in
  // production is loop() with its log entry.
  EXPECT_THROW(tick(), ProtocolFailure);
  EXPECT_EQ(stored()["next"], now + RESERVE);
  // The second write was never reached, so no error is recorded.
  EXPECT_FALSE(stored().contains("error"));
}

TEST_F(TelemetryTest, OptOutDuringTheSendDropsTheOutcome) {
  consent({{"enabled", true}});
  // The sender changes the state from inside the send, as a user could while a slow report is
  // under way.
  set_sender_for_test([&](const Json&) { consent({{"enabled", false}}); });
  tick();
  Json s = stored();
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["next"], 0);
  EXPECT_EQ(s["error"], false);
  // The send succeeded, yet last is absent: tick() found reporting switched off and left the
  // opt-out's state untouched.
  EXPECT_FALSE(s.contains("last"));

  // Out and in again during the send keeps the instance: the outcome counts.
  consent({{"enabled", true}});
  set_sender_for_test([&](const Json&) {
    consent({{"enabled", false}});
    consent({{"enabled", true}});
  });
  tick();
  // The instance is unchanged after the two switches, so the success is stored and the next report
  // waits a day.
  EXPECT_EQ(stored()["last"], now);
  EXPECT_EQ(stored()["next"], now + DAY);
}

// There is no state file, so tick() returns at once and the loop spends its time in the wait.
TEST_F(TelemetryTest, LoopEndsWhenStoppedWhileWaiting) {
  StopEvent stop;
  std::thread t([&] { loop(stop); });
  // Gives the thread time to get into the wait before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double start = clock::monotonic();
  // stop has to be set before WAKE. The other way round, the loop could wake, find stop unset,
  // clear WAKE and go back to waiting.
  stop.set();
  WAKE().set();
  t.join();
  EXPECT_LT(clock::monotonic() - start, 2.0);
}

// The post against loopback HTTPS stubs reached through a registered
// channel on 127.0.0.1.
class TelemetrySendTest : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    // Makes the client accept the certificates of the test authority. The hook is global, so
    // TearDown clears it before the base fixture is taken down.
    net::testing::hooks().ca_file = ca.ca_file();
  }
  void TearDown() override {
    net::testing::hooks().ca_file.clear();
    TelemetryTest::TearDown();
  }
  // Takes the raw bytes of the reply, so a test can also send something that is not HTTP. Each
  // call replaces the server and registers the new port in the channel record, so the next send()
  // goes to the new one.
  void serve(std::string raw) {
    server = std::make_unique<MockServer>(MockServer::reply(std::move(raw)), "127.0.0.1", 0,
                                          ca.server_context({}, {"127.0.0.1"}));
    channel({{"uri", "https://127.0.0.1:" + std::to_string(server->port()) + "/hub/releases/stable/"},
             {"local", false}});
  }
  // Must stay ahead of ca, which is built from its path: members are initialised in the order of
  // declaration.
  testing::TempDir work;
  net::testing::TestCa ca{work.path()};
  std::unique_ptr<MockServer> server;
  // The accented note is there to show that the body is written in pure ASCII.
  const Json report = {{"instance", A}, {"token", B}, {"version", "1.0.0"}, {"platform", "linux"},
                       {"method", "zip"}, {"note", "é"}};
};

TEST_F(TelemetrySendTest, AcknowledgementRule) {
  serve(MockServer::response(200, R"({"ok": true, "id": 3})"));
  send(report);
  const std::string req = server->requests().at(0);
  // The registered path "/hub/releases/stable/" has lost its slash and its suffix and gained
  // "/telemetry".
  EXPECT_TRUE(req.starts_with("POST /hub/telemetry HTTP/1.1\r\n")) << req;
  EXPECT_NE(req.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(req.find("\r\nUser-Agent: ZELKOR-Monitor/telemetry\r\n"), std::string::npos);
  // The four characters skipped are the blank line that separates headers from body.
  std::string body = req.substr(req.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, R"({"instance":")" + A + R"(","token":")" + B +
                      R"(","version":"1.0.0","platform":"linux","method":"zip","note":"\u00e9"})");

  // The values 1 and "true" are not the boolean true, an array has no member to look at, and 201
  // is refused in spite of a correct body.
  struct Case {
    std::string reply;
    std::string error;
  } cases[] = {
      {MockServer::response(200, R"({"ok": 1})"), "统计服务未确认接收"},
      {MockServer::response(200, R"({"ok": "true"})"), "统计服务未确认接收"},
      {MockServer::response(200, R"([true])"), "统计服务未确认接收"},
      {MockServer::response(201, R"({"ok": true})"), "统计服务未确认接收"},
  };
  for (const auto& c : cases) {
    serve(c.reply);
    EXPECT_EQ(error_of<ValueError>([&] { send(report); }), c.error);
  }
  // A 2,000-byte object is cut at 1,024 bytes and no longer parses.
  serve(MockServer::response(200, R"({"ok": true, "pad": ")" + std::string(1980, 'x') + "\"}"));
  // Stopping at the limit is not a network failure, so the error comes from parsing the shortened
  // text.
  EXPECT_THROW(send(report), ValueError);
}

TEST_F(TelemetrySendTest, RefusalsAndRedirects) {
  serve(MockServer::response(302, "", {{"Location", "https://127.0.0.1:1/elsewhere"}}));
  try {
    send(report);
    FAIL() << "no error";
  } catch (const HttpError& e) {
    // The redirect reaches the caller as an ordinary refusal and is not followed.
    EXPECT_EQ(e.status, 302);
  }
  EXPECT_EQ(server->requests().size(), 1u);
  serve(MockServer::response(429, "", {{"Retry-After", "3600"}}));
  try {
    send(report);
    FAIL() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 429);
    // The header is handed on as text; interpreting it is left to pause_after().
    EXPECT_EQ(e.retry_after, "3600");
  }
  serve("this is not HTTP\r\n\r\n");
  EXPECT_THROW(send(report), ProtocolFailure);
}

TEST_F(TelemetrySendTest, StopAbortsAHangingSend) {
  // The handler sleeps without writing a reply, so the client is left waiting when the stop
  // arrives.
  server = std::make_unique<MockServer>([](net::testing::Exchange&) { std::this_thread::sleep_for(std::chrono::seconds(2)); },
                                        "127.0.0.1", 0, ca.server_context({}, {"127.0.0.1"}));
  channel({{"uri", "https://127.0.0.1:" + std::to_string(server->port()) + "/releases/stable"}, {"local", false}});
  // Written by the helper thread while the sending thread polls it, hence atomic.
  std::atomic<bool> stop{false};
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  double start = clock::monotonic();
  // An abort is reported as NetworkFailure, a type tick() handles like any other failed send.
  EXPECT_THROW(send(report, [&] { return stop.load(); }), NetworkFailure);
  EXPECT_LT(clock::monotonic() - start, 3.0);
  // The helper refers to the local stop flag, so it has to finish before the test returns.
  t.join();
}

}  // namespace
}  // namespace tav::telemetry
