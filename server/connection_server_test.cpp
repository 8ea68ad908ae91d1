// The connection server: when a request head is complete, the limits on
// connections still sending their request, and, over real loopback sockets
// with a handler that can be held, that slots count requests being handled
// while heads and bodies arrive without one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/num.h"
#include "server/held_drain.h"
#include "server/http.h"
#include "server/testing/fake_stream.h"
#include "server/testing/kestrow_process.h"

namespace tav::server {
namespace {

// ------------------------------------------------------------- HeadScan --

TEST(HeadScan, ReadyExactlyWhenTheFacilityNeedsNoMore) {
  const std::string long_line(65537, 'a');
  std::string many = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 100; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string in;
    bool eof, ready, well_formed;
    std::size_t head_end;
  } cases[] = {
      {"", false, false, false, 0},
      {"GET / HTTP/1.0", false, false, false, 0},
      {"GET / HTTP/1.0\r\nHost: a\r\n", false, false, false, 0},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", false, true, true, 27},
      {"POST /x HTTP/1.0\r\n\r\nbody", false, true, true, 20},
      // Empty lines before the request line are passed over.
      {"\r\n", false, false, false, 0},
      {"\r\nGET / HTTP/1.0\r\n\r\n", false, true, true, 20},
      {" GET  /  HTTP/1.0 \r\n\r\n", false, true, true, 22},
      // The facility answers these from the request line alone.
      {"GET /\r\n", false, true, false, 0},
      {"GET / HTTP/2.0\r\n", false, true, false, 0},
      {"GET / HTTQ/1.0\r\n", false, true, false, 0},
      {long_line, false, true, false, 0},
      {"GET / HTTP/1.0\r\nX: " + long_line, false, true, false, 0},
      {many, false, false, false, 0},
      {many + "X-100: v\r\n", false, true, false, 0},
      // The end of the stream ends any head.
      {"GET / HTTP/1.0\r\nHost: a\r\n", true, true, false, 0},
      {"", true, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    HeadScan whole;
    whole.feed(c.in, c.eof);
    EXPECT_EQ(whole.ready(), c.ready);
    EXPECT_EQ(whole.well_formed(), c.well_formed);
    if (c.well_formed) { EXPECT_EQ(whole.head_end(), c.head_end); }
    // Byte by byte, as a trickling client sends it, the verdict is the same.
    HeadScan trickled;
    for (std::size_t i = 1; i <= c.in.size() && !trickled.ready(); ++i)
      trickled.feed(std::string_view(c.in).substr(0, i), false);
    trickled.feed(c.in, c.eof);
    EXPECT_EQ(trickled.ready(), c.ready);
    EXPECT_EQ(trickled.well_formed(), c.well_formed);
    // A head judged well formed is one the facility reads without a reply.
    if (c.well_formed) {
      testing::FakeStream stream(c.in);
      Exchange ex(stream, "127.0.0.1", 1);
      EXPECT_TRUE(ex.read_request());
      EXPECT_EQ(stream.output, "");
    }
  }
}

// -------------------------------------------------------- PendingLimits --

TEST(PendingLimits, StalledConnectionsMakeRoomFreshOnesDoNot) {
  using std::chrono::milliseconds;
  const auto t0 = PendingLimits::Clock::now();
  const auto later = t0 + milliseconds(STALLED_MS);
  std::uint64_t id = 1;

  // One peer: a burst beyond its share is let in; once its oldest has
  // stalled, a newcomer from that peer replaces it.
  PendingLimits one;
  for (std::size_t i = 0; i < MAX_PENDING_PER_PEER + 5; ++i) {
    auto d = one.arrive(id++, "192.0.2.1", t0);
    EXPECT_TRUE(d.admit);
    EXPECT_FALSE(d.drop);
  }
  auto d = one.arrive(id++, "192.0.2.1", later);
  EXPECT_TRUE(d.admit);
  EXPECT_EQ(d.drop, std::optional<std::uint64_t>(1));
  EXPECT_EQ(one.size(), MAX_PENDING_PER_PEER + 5);
  // Another peer is not charged for it.
  EXPECT_FALSE(one.arrive(id++, "192.0.2.2", later).drop);

  // Everyone: when all places are taken by fresh connections a newcomer is
  // refused; once the oldest has stalled it makes room; a finished one
  // frees its place at once.
  PendingLimits all;
  for (std::size_t i = 0; i < MAX_PENDING; ++i)
    ASSERT_TRUE(all.arrive(id++, "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), t0).admit);
  std::uint64_t first = id - MAX_PENDING;
  d = all.arrive(id++, "198.51.100.1", t0 + milliseconds(STALLED_MS - 1));
  EXPECT_FALSE(d.admit);
  EXPECT_FALSE(d.drop);
  EXPECT_EQ(all.size(), MAX_PENDING);
  d = all.arrive(id++, "198.51.100.1", later);
  EXPECT_TRUE(d.admit);
  EXPECT_EQ(d.drop, std::optional<std::uint64_t>(first));
  all.remove(first + 1);
  all.remove(first + 1);  // twice is harmless
  d = all.arrive(id++, "198.51.100.1", later);
  EXPECT_TRUE(d.admit);
  EXPECT_FALSE(d.drop);
  EXPECT_EQ(all.size(), MAX_PENDING);
}

// Behind a trusted proxy every connection arrives from the proxy: once its
// head names the client, the connection counts for that client, so one
// user's stalled uploads make room among its own, never among another's
// or the proxy's.
TEST(PendingLimits, ConnectionsCountForTheClientTheirHeadNames) {
  using std::chrono::milliseconds;
  const auto t0 = PendingLimits::Clock::now();
  const auto later = t0 + milliseconds(STALLED_MS);
  const std::string proxy = "127.0.0.1", user = "203.0.113.7", other = "203.0.113.8";
  PendingLimits limits;
  std::uint64_t id = 1;
  for (std::size_t i = 0; i < MAX_PENDING_PER_PEER; ++i) {
    ASSERT_TRUE(limits.arrive(id, proxy, t0).admit);
    EXPECT_FALSE(limits.move(id++, user, t0));
  }
  ASSERT_TRUE(limits.arrive(id, proxy, t0).admit);
  EXPECT_FALSE(limits.move(id++, other, t0)) << "another user is not charged";
  // The proxy has room again for new heads: its connections moved on.
  for (std::size_t i = 0; i < MAX_PENDING_PER_PEER; ++i) EXPECT_FALSE(limits.arrive(id++, proxy, later).drop);
  ASSERT_TRUE(limits.arrive(id, proxy, later).admit);
  EXPECT_FALSE(limits.move(id, proxy, later)) << "the peer itself: nothing moves";
  EXPECT_EQ(limits.move(id, user, later), std::optional<std::uint64_t>(1)) << "the user's oldest, stalled";
  EXPECT_FALSE(limits.move(id + 1, user, later)) << "an id not counted";
  limits.remove(id);
  EXPECT_EQ(limits.size(), 2 * MAX_PENDING_PER_PEER);
}

// ----------------------------------------------------------- BodyBudget --

// Large bodies of one peer stop at its share, large bodies of all at the
// budget less the reserve, which small bodies may still use up to the whole
// budget; bytes already here are taken beyond it; a share given back is
// room again.
TEST(BodyBudget, SharesPerPeerAndAReserveForSmallBodies) {
  auto budget = std::make_shared<BodyBudget>();
  constexpr std::size_t large = 2000000, small = SMALL_BODY;
  std::vector<std::shared_ptr<void>> held;
  auto take = [&](const std::string& peer, std::size_t n, bool force = false) {
    auto share = budget->take(peer, n, force);
    if (share) held.push_back(share);
    return share != nullptr;
  };
  int per_peer = 0;
  while (take("192.0.2.1", large)) ++per_peer;
  EXPECT_EQ(per_peer, static_cast<int>(BODY_SHARE / large));
  EXPECT_LE(budget->used_by("192.0.2.1"), BODY_SHARE);
  EXPECT_TRUE(take("192.0.2.1", small)) << "a small body of the same peer";
  int peers = 1;
  while (take("10.0.0." + std::to_string(peers), large) || take("10.0.0." + std::to_string(peers), large)) ++peers;
  EXPECT_LE(budget->used() - small, BODY_BUDGET - BODY_RESERVE);
  EXPECT_GT(budget->used() - small + large, BODY_BUDGET - BODY_RESERVE);
  EXPECT_FALSE(take("198.51.100.1", large)) << "a fresh peer finds no room for a large body";
  int smalls = 0;
  while (take("198.51.100.1", small)) ++smalls;
  EXPECT_GE(static_cast<std::size_t>(smalls) * small + small, BODY_RESERVE);
  EXPECT_LE(budget->used(), BODY_BUDGET);
  EXPECT_FALSE(take("198.51.100.2", small));
  EXPECT_TRUE(take("198.51.100.2", large, true)) << "bytes that arrived already";
  EXPECT_GT(budget->used(), BODY_BUDGET);
  held.clear();
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(budget->used_by("192.0.2.1"), 0u);
  EXPECT_TRUE(take("198.51.100.1", large));
}

// ------------------------------------------------------ BodyPace, give_way --

// Pace is what the last window brought: a body sent fast and then held is
// behind once the window has passed, whatever it sent before; one that
// keeps the pace, or is still in its first seconds, is not.
TEST(BodyPace, RecentProgressCountsNotTheAverage) {
  using std::chrono::milliseconds;
  const auto t0 = std::chrono::steady_clock::now();
  auto at = [&](double s) { return t0 + milliseconds(static_cast<int>(s * 1000)); };
  const std::size_t rate = BODY_MIN_RATE;
  struct Case {
    const char* name;
    std::vector<std::pair<double, std::size_t>> reads;  // seconds after begin, bytes received so far
    double asked;
    bool behind;
  };
  const double window = BODY_PACE_WINDOW_S, grace = BODY_PACE_GRACE_S;
  const Case cases[] = {
      {"all but the last byte at once, then nothing", {{0.5, 1999999}}, window + 1, true},
      {"a burst ending within a quarter second of the start, then nothing",
       {{0.01, 65536}, {0.05, 1000000}, {0.1, 1999999}},
       window + 1,
       true},
      {"a burst ending just after the start, then a byte now and then",
       {{0.01, 1000000}, {0.2, 1999999}, {5, 2000000}, {9, 2000001}},
       9.5,
       true},
      {"all but the last byte, a byte now and then", {{0.5, 1999999}, {4, 2000000 - 1}, {8, 1999999}}, 9, true},
      {"within the first seconds", {}, grace, false},
      {"steady at the pace", {}, 30, false},
      {"steady at 10 KiB/s", {}, 30, true},
      {"fast, then a stall shorter than the window", {{1, 1000000}}, 1 + window - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyPace pace;
    pace.begin(t0, 0);
    std::vector<std::pair<double, std::size_t>> reads = c.reads;
    const std::string name = c.name;
    if (name.find("steady") != std::string::npos) {
      const double per_s = name.find("10 KiB") != std::string::npos ? 10240 : rate * 1.05;
      for (double s = 0.1; s <= c.asked; s += 0.1) reads.emplace_back(s, static_cast<std::size_t>(per_s * s));
    }
    for (auto [s, got] : reads) pace.note(at(s), got);
    EXPECT_EQ(pace.behind(at(c.asked)).has_value(), c.behind);
  }
}

// The body that gives way: one of a hog (a client holding more than the
// even split), of the one holding the most, its slowest first; none of a
// client holding less than the one that waits, nor of a client within its
// even split however slow; only its own when its own share is full.
TEST(BodyPace, TheClientHoldingTheMostGivesWayFirst) {
  const std::string hog = "192.0.2.1", hog2 = "192.0.2.2", user = "198.51.100.7", fresh = "203.0.113.9";
  const std::vector<SlowBody> slow = {
      {1, 9000, &user, 1700000},
      {2, 0, &hog2, 14000000},
      {3, 40, &hog, 16000000},
      {4, 10, &hog, 16000000},
  };
  const std::vector<SlowBody> no_first_hog = {slow[0], slow[1]};
  const std::size_t four = even_split(4), five = even_split(5);
  ASSERT_LT(14000000u, four);
  ASSERT_GT(14000000u, five);
  struct Case {
    const char* name;
    const std::vector<SlowBody>* slow;
    const std::string* waiting;
    std::size_t holds;
    bool own;
    std::size_t split;
    std::optional<std::size_t> gives;
  };
  const Case cases[] = {
      {"a fresh client: the hog's slowest", &slow, &fresh, 0, false, four, 3},
      {"the user itself: the hog's slowest", &slow, &user, 1700000, false, four, 3},
      {"the second hog: the first, who holds more", &slow, &hog2, 14000000, false, four, 3},
      {"the hog: none of those holding less", &slow, &hog, 16000000, false, four, 3},
      {"the hog, its own share full: its own", &slow, &hog, 16000000, true, four, 3},
      {"the user, its own share full: its own", &slow, &user, 1700000, true, four, 0},
      {"the second hog over its own share: its own", &slow, &hog2, 14000000, true, four, 1},
      {"within its even split the second hog keeps its body", &no_first_hog, &fresh, 0, false, four, std::nullopt},
      {"beyond it the second hog gives way", &no_first_hog, &fresh, 0, false, five, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(give_way(*c.slow, *c.waiting, c.holds, c.own, c.split), c.gives);
  }
  const std::vector<SlowBody> only_user = {{1, 9000, &user, 1700000}};
  EXPECT_EQ(give_way(only_user, hog, 16000000, false, four), std::nullopt) << "a hog cannot push out a user it crowds";
  EXPECT_EQ(give_way(only_user, fresh, 0, false, four), std::nullopt) << "nor can a client holding nothing";
  EXPECT_EQ(give_way(only_user, fresh, 0, false, 1000000), 0u) << "a user holding more than its part is a hog";
}

// ------------------------------------------------------------- HeldGate --

// What a long reply that is not admitted waits for: the direct phases
// (all of them, or all but those kept for the owner), its client's share of
// them or of the places, and the places, which held replies giving way free.
TEST(HeldGate, ARefusedLongReplyTellsWhatItWaitsFor) {
  auto gate = std::make_shared<HeldGate>();
  std::vector<HeldAdmission> held, direct;
  // Admitted, a reply keeps its direct phase (`in_direct`) or only its place.
  auto admit = [&](const std::string& client, bool owner = false,
                   bool in_direct = false) -> std::optional<HeldGate::Want> {
    HeldGate::Want want{};
    auto a = gate->admit(client, owner, &want);
    if (!a) return want;
    if (!in_direct) a->direct.reset();
    (in_direct ? direct : held).push_back(std::move(*a));
    return std::nullopt;
  };
  // One client churning long replies holds its share of the direct phases;
  // the others' go on beside it, the owner's too once the rest are taken.
  for (int i = 0; i < MAX_DIRECT_PER_CLIENT; ++i) ASSERT_EQ(admit("2001:db8:1:2::/64", false, true), std::nullopt);
  EXPECT_EQ(admit("2001:db8:1:2::/64", false, true), HeldGate::Want::Client);
  EXPECT_EQ(admit("2001:db8:1:2::/64", true, true), HeldGate::Want::Client) << "the owner's share is a share too";
  for (int i = MAX_DIRECT_PER_CLIENT; i < MAX_DIRECT - OWNER_DIRECT; ++i)
    ASSERT_EQ(admit("10.0.0." + std::to_string(i), false, true), std::nullopt);
  EXPECT_EQ(admit("10.0.1.1", false, true), HeldGate::Want::Others);
  for (int i = 0; i < OWNER_DIRECT; ++i) ASSERT_EQ(admit("127.0.0.1", true, true), std::nullopt);
  EXPECT_EQ(admit("127.0.0.2", true, true), HeldGate::Want::Direct);
  direct.clear();
  EXPECT_TRUE(gate->idle());
  EXPECT_EQ(gate->free_places(), MAX_LONG);

  for (int i = 0; i < MAX_LONG_PER_CLIENT; ++i) ASSERT_EQ(admit("192.0.2.1"), std::nullopt);
  EXPECT_EQ(admit("192.0.2.1"), HeldGate::Want::Client);
  for (int i = MAX_LONG_PER_CLIENT; i < MAX_LONG; ++i)
    ASSERT_EQ(admit("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)), std::nullopt);
  EXPECT_EQ(gate->free_places(), 0);
  EXPECT_EQ(admit("198.51.100.1"), HeldGate::Want::Place);
  held.pop_back();  // one gives way
  EXPECT_EQ(gate->free_places(), 1);
  EXPECT_EQ(admit("198.51.100.1"), std::nullopt);
  held.clear();
  EXPECT_TRUE(gate->idle());

  // A reply refused after its admission lets go of both at once, its place
  // first: its client keeps no count.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < MAX_DIRECT_PER_CLIENT; ++i) {
      auto a = gate->admit("192.0.2.9", false);
      ASSERT_TRUE(a);
      a->place.reset();
    }
  }
  EXPECT_TRUE(gate->idle());
  for (int i = 0; i < MAX_DIRECT_PER_CLIENT; ++i) ASSERT_EQ(admit("192.0.2.9", false, true), std::nullopt);
  EXPECT_EQ(admit("192.0.2.9", false, true), HeldGate::Want::Client);
}

// ------------------------------------------------- server over sockets --

// GET requests wait inside the handler until the gate opens; POST echoes
// the size of the body it reads. Answers are plain 200 replies.
class GateHandler : public RequestHandler {
 public:
  void do_GET(Exchange& ex) override {
    if (ex.target == "/big") return answer(ex, big());
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++inside_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    answer(ex, "ok");
  }
  void do_POST(Exchange& ex) override {
    auto n = parse_int(ex.headers.value("Content-Length", "0"));
    answer(ex, std::to_string(ex.read_body(static_cast<std::size_t>(*n)).size()));
  }
  BodyPlan body_plan(const Exchange& ex) const override {
    auto n = parse_int(ex.headers.value("Content-Length", "0"));
    return {static_cast<std::size_t>(*n), false, ""};
  }
  // The reply of "/big", far larger than both ends' socket buffers.
  static const std::string& big() {
    static const std::string body = [] {
      std::string b(32u << 20, '\0');
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 23);
      return b;
    }();
    return body;
  }
  // Waits until `n` GET requests are inside.
  void await_inside(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= n; });
  }
  int inside() {
    std::lock_guard<std::mutex> lock(mu_);
    return inside_;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  static void answer(Exchange& ex, const std::string& body) {
    ex.send_response(200);
    ex.send_header("Content-Length", std::to_string(body.size()));
    ex.end_headers();
    ex.write(body);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool open_ = false;
};

class ConnectionServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<WorkspaceServer>("127.0.0.1", 0, handler_);
    loop_ = std::thread([this] { server_->serve_forever(); });
  }
  void TearDown() override {
    handler_->open();
    server_->shutdown();
    loop_.join();
    for (int fd : open_) ::close(fd);
  }
  int connect() {
    open_.push_back(testing::open_loopback(server_->server_port()));
    return open_.back();
  }
  int port() const { return server_->server_port(); }

  std::shared_ptr<GateHandler> handler_ = std::make_shared<GateHandler>();
  std::unique_ptr<WorkspaceServer> server_;
  std::thread loop_;
  std::vector<int> open_;
};

const std::string GET = "GET / HTTP/1.0\r\n\r\n";

TEST_F(ConnectionServer, SlotsCountRequestsBeingHandledNotConnections) {
  // Forty connections that have sent nothing, and one with half a body.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect());
  int slow_body = connect();
  ASSERT_TRUE(testing::send_all(slow_body, "POST /x HTTP/1.0\r\nContent-Length: 10\r\n\r\n12345"));

  // All 32 slots go to requests that are being handled.
  std::vector<int> held;
  for (int i = 0; i < SLOTS; ++i) {
    held.push_back(connect());
    ASSERT_TRUE(testing::send_all(held.back(), GET));
  }
  handler_->await_inside(SLOTS);
  ASSERT_EQ(handler_->inside(), SLOTS);
  EXPECT_EQ(server_->free_slots(), 0);

  // A 33rd complete request gets exactly the bare 503.
  EXPECT_EQ(testing::exchange_raw(port(), GET), std::string(BUSY_REPLY));

  handler_->open();
  for (int fd : held) EXPECT_EQ(testing::read_until_close(fd).substr(0, 15), "HTTP/1.0 200 OK");
  // The body that took its time is handled whole once it is complete, and
  // a long-idle connection is served when its request comes.
  ASSERT_TRUE(testing::send_all(slow_body, "67890"));
  std::string echoed = testing::read_until_close(slow_body);
  EXPECT_EQ(echoed.substr(echoed.size() - 4), "\r\n10") << echoed;
  ASSERT_TRUE(testing::send_all(idle[7], GET));
  EXPECT_EQ(testing::read_until_close(idle[7]).substr(0, 15), "HTTP/1.0 200 OK");
  for (int i = 0; i < 100 && server_->free_slots() != SLOTS; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server_->free_slots(), SLOTS);
}

TEST_F(ConnectionServer, MalformedAndEndedRequestsAreAnsweredAsBefore) {
  handler_->open();
  // The facility's own replies still come from a connection thread.
  EXPECT_EQ(testing::http(port(), "GET /\r\n\r\n").status, 400);
  EXPECT_EQ(testing::http(port(), "BREW / HTTP/1.0\r\n\r\n").status, 501);
  // A head cut short by the end of the stream is read as it is; nothing
  // at all gets nothing.
  int fd = connect();
  ASSERT_TRUE(testing::send_all(fd, "GET / HTTP/1.0\r\nHost: a\r\n"));
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(testing::read_until_close(fd).substr(0, 15), "HTTP/1.0 200 OK");
  int silent = connect();
  ::shutdown(silent, SHUT_WR);
  EXPECT_EQ(testing::read_until_close(silent), "");
  // A body that ends early reaches the handler with what came.
  int short_body = connect();
  ASSERT_TRUE(testing::send_all(short_body, "POST /x HTTP/1.0\r\nContent-Length: 9\r\n\r\nabc"));
  ::shutdown(short_body, SHUT_WR);
  EXPECT_EQ(testing::parse_reply(testing::read_until_close(short_body)).body, "3");
}

TEST_F(ConnectionServer, ALargeReplyWaitsForASlowReader) {
  // The connection thread meets a full socket again and again and waits
  // for room each time instead of failing.
  int fd = connect();
  ASSERT_TRUE(testing::send_all(fd, "GET /big HTTP/1.0\r\n\r\n"));
  auto reply = testing::parse_reply(testing::read_until_close(fd));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body == GateHandler::big()) << reply.body.size();
}

}  // namespace
}  // namespace tav::server
