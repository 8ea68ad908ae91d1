// The holder of large bodies and the honest uploads of the body-budget
// process tests (body_holders.h).
#include "server/testing/body_holders.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "base/text.h"
#include "catalog/bulk.h"
#include "catalog/testing/xlsx.h"
#include "server/testing/private_network.h"
#include "store/db.h"

namespace tav::testing {

using Clock = std::chrono::steady_clock;

// Only the head is made here: no body is passed to request(), so the caller must send exactly
// `length` bytes itself or leave the request open.
std::string action_head(const std::string& action, std::size_t length, const std::vector<Header>& extra) {
  std::vector<Header> h{{"X-ZELKOR", "1"}, {"Content-Type", "application/json"}, {"Content-Length", std::to_string(length)}};
  h.insert(h.end(), extra.begin(), extra.end());
  return request("POST", "/api/" + action, h);
}

// Opens every body on the calling thread before run() starts. From then on only run() touches
// bodies_ until the join, which is why they need no lock. `shape` is moved from, so the
// constructor body reads shape_.
Holder::Holder(int port, HolderShape shape) : port_(port), shape_(std::move(shape)) {
  bodies_.resize(shape_.bodies.size());
  for (std::size_t i = 0; i < bodies_.size(); ++i) open(i);
  thread_ = std::thread([this] { run(); });
}

// The join comes before the closes: run() may still be using the sockets until then. It looks at
// stop_ between bodies and after each sleep.
Holder::~Holder() {
  stop_ = true;
  thread_.join();
  for (const Body& b : bodies_)
    if (b.fd >= 0) ::close(b.fd);
}

// Returns a copy, since run() may append to the list at any time.
std::vector<Holder::Ended> Holder::ended() {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

void Holder::open(std::size_t i) {
  Body& b = bodies_[i];
  const HeldBody& shape = shape_.bodies[i];
  // Clears the counts and the reply text of the slot's previous connection; `fd` is -1 until the
  // connect succeeds.
  b = Body{};
  // Stamped before the connect, so a failed attempt also has to wait for `every`.
  b.opened = Clock::now();
  try {
    b.fd = open_between(shape.source, shape_.dest, port_, 30);
  } catch (const std::exception&) {
    return;  // tried again with the next opening
  }
  // The result is not looked at: when the server has already closed, run() finds out at its next
  // send or receive and records the body as ended.
  send_all(b.fd, action_head("project", shape.length, shape_.headers));
  b.spare = shape_.spare;
}

void Holder::run() {
  const std::string chunk(65536, 'x');
  auto trickle = Clock::now() + shape_.trickle;
  auto reopen = Clock::now();
  while (!stop_) {
    const auto now = Clock::now();
    // Decided once a round, so all bodies get their extra byte in the same round.
    const bool keep_alive = shape_.trickle.count() > 0 && now >= trickle;
    if (keep_alive) trickle = now + shape_.trickle;
    for (std::size_t i = 0; i < bodies_.size() && !stop_; ++i) {
      Body& b = bodies_[i];
      const HeldBody& shape = shape_.bodies[i];
      if (b.fd < 0) {
        // One body again every quarter second at most: the holder churns,
        // but leaves a two-core machine room to run the test.
        if (Clock::now() < reopen || Clock::now() < b.opened + shape.every) continue;
        // Set before the attempt, so a connect that fails uses up the quarter second too.
        reopen = Clock::now() + std::chrono::milliseconds(250);
        open(i);
        if (b.fd < 0) continue;
      }
      // Counts with the shape's spare, not with b.spare, which shrinks as bytes trickle out. A
      // body's length must be at least the spare, or the subtraction wraps.
      const std::size_t whole = shape.length - shape_.spare;
      // Paced from its opening, so a late wake-up does not slow the body.
      const std::size_t due =
          shape_.rate > 0 ? std::min(whole, static_cast<std::size_t>(
                                                shape_.rate * std::chrono::duration<double>(now - b.opened).count()))
                          : whole;
      bool ended = false;
      while (b.sent < due) {
        // Never blocks: when the socket's buffer is full the rest waits for a later round, and one
        // slow connection does not hold up the others.
        ssize_t n = ::send(b.fd, chunk.data(), std::min(chunk.size(), due - b.sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (n <= 0) {
          // The socket is not closed yet: the server may have replied before it hung up, and the
          // receive loop below still collects that.
          ended = true;
          break;
        }
        b.sent += static_cast<std::size_t>(n);
      }
      // Trickles only once the main part is out, and stops at the last spare byte: a spare of 3
      // gives two extra bytes, the default of 1 gives none.
      if (!ended && b.sent == whole && b.spare > 1 && keep_alive &&
          ::send(b.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
        --b.spare;
      char buf[4096];
      // Takes in whatever has arrived, also while the body is still going out, as a server may
      // answer early. A receive of 0 is the server's close; a would-block error only means nothing
      // more for now.
      for (;;) {
        ssize_t n = ::recv(b.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          b.got.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
        break;
      }
      if (!ended) continue;
      {
        // Locked only for the append, so ended() never waits on socket work.
        std::lock_guard<std::mutex> lock(mu_);
        ended_.push_back(Ended{shape.source, shape_.rate > 0 ? b.sent > 0 : b.sent == whole, b.got});
      }
      ::close(b.fd);
      // Marks the slot for reopening in a later round.
      b.fd = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Spreads the wanted size evenly over the rows. For 400,000 bytes and 100 rows, 300,000 - 200 =
// 299,800 bytes give 2,998 a row; with a 6-byte brand a row starts at 22 bytes and takes 72
// aliases of 41 bytes with their bar, 2,974 in all. `rows` must not be 0, and three quarters of
// `bytes` must be at least 200, or the size wraps.
std::string catalogue_import(const Json& p, const std::string& brand, int rows, std::size_t bytes) {
  std::string file = "产品线,归属,品牌,产品型号,别名\n";
  // Base64 makes four bytes of three.
  const std::size_t row_bytes = (bytes * 3 / 4 - 200) / static_cast<std::size_t>(rows);
  // Runs on across rows, so no alias comes twice in one file. Each call starts again at the same
  // number.
  int alias = 0;
  for (int r = 0; r < rows; ++r) {
    std::string row = "旗舰,竞品," + brand + ",,";
    // Aliases of 40 characters: a row stays within the 80 a row may name.
    while (row.size() + 41 < row_bytes) row += "a" + std::to_string(1000000 + alias++) + std::string(32, 'x') + "|";
    file += row + "\n";
  }
  EXPECT_LE(file.size(), bulk::MAX_FILE_BYTES);
  return json::dump(Json{{"kind", "catalog"}, {"p", p}, {"content", base64(file)}, {"name", "目录.csv"}});
}

HttpReply upload(int port, const std::string& source, const std::string& dest, const std::string& body,
                 const Link& link, const std::vector<Header>& headers) {
  const int fd = open_between(source, dest, port, 60);
  send_all(fd, action_head("bulk", body.size(), headers));
  const auto t0 = Clock::now();
  // Stall time is added to the schedule, so the link does not hurry afterwards to catch up:
  // 100,000 bytes at 50,000 a second with one stall of 3 seconds end 5 seconds after t0.
  std::chrono::duration<double> paused{0};
  std::size_t next_stall = 0;
  // A tenth of a second's worth. The rate must be at least 10, as a piece of 0 bytes would never
  // advance.
  const std::size_t piece = static_cast<std::size_t>(link.rate / 10);
  for (std::size_t sent = 0; sent < body.size();) {
    // Expects the stalls in rising order of `at`; several at one offset are held one after
    // another.
    while (next_stall < link.stalls.size() && sent >= link.stalls[next_stall].at) {
      const double s = link.stalls[next_stall++].seconds;
      std::this_thread::sleep_for(std::chrono::duration<double>(s));
      paused += std::chrono::duration<double>(s);
    }
    std::size_t n = std::min(piece, body.size() - sent);
    // Cuts the piece so that it ends exactly where the next stall begins. The loop above has
    // passed every stall up to `sent`, so the difference is above 0.
    if (next_stall < link.stalls.size()) n = std::min(n, link.stalls[next_stall].at - sent);
    // A failed send still goes on to read: the server may have refused the body with a reply
    // before all of it was out.
    if (!send_all(fd, std::string_view(body).substr(sent, n))) break;
    sent += n;
    // On schedule from the start, so a late wake-up does not slow the link.
    std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                           paused + std::chrono::duration<double>(sent / link.rate)));
  }
  HttpReply r = parse_reply(read_until_close(fd));
  ::close(fd);
  return r;
}

// These and the addresses below lie in ranges reserved for documentation, so they name no real
// host.
const char* const HOLDER_ADDRESSES[4] = {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"};
const char* const WAITER_ADDRESS = "192.0.2.5";
const char* const IMPORT_ADDRESSES[3] = {"198.51.100.1", "198.51.100.2", "198.51.100.3"};

// Worked out on the first call and kept: later calls return the same text without touching the
// network again. The first failure ends the set-up.
const std::string& budget_network_problem() {
  static const std::string problem = [] {
    std::string why;
    if (!enter_private_network(&why)) return why;
    std::vector<std::string> all(std::begin(HOLDER_ADDRESSES), std::end(HOLDER_ADDRESSES));
    all.push_back(WAITER_ADDRESS);
    all.insert(all.end(), std::begin(IMPORT_ADDRESSES), std::end(IMPORT_ADDRESSES));
    for (const std::string& address : all)
      if (!add_local_address(address, &why)) return why;
    return std::string();
  }();
  return problem;
}

namespace {
// Given to the server in its environment and sent by bearer(), so both sides agree.
const std::string BUDGET_TOKEN = "budget-access-token-0123456789";
}

const std::vector<Header>& BudgetServer::bearer() {
  static const std::vector<Header> h{{"Authorization", "Bearer " + BUDGET_TOKEN}};
  return h;
}

// Needs the addresses of budget_network_problem() to be in place, since the project request binds
// to one of them and a failed bind throws. `started` ends up true only when the server came up and
// the project got a numeric id.
BudgetServer::BudgetServer() {
  std::map<std::string, std::optional<std::string>> env{{"ZELKOR_DATA", (dir.path() / "data").string()},
                                                        {"HOME", dir.path().string()},
                                                        {"ZELKOR_AUTH_TOKEN", BUDGET_TOKEN}};
  // Listens on all interfaces, so each address of the network reaches it; port 0 lets the system
  // choose one, which wait_started() reads back.
  proc = std::make_unique<Kestrow>(std::vector<std::string>{"--host", "0.0.0.0", "--port", "0"}, std::move(env));
  started = proc->wait_started();
  if (!started) return;
  const std::string body = R"({"name":"监控","brand":"本牌"})";
  std::vector<Header> h = bearer();
  h.insert(h.end(), {{"X-ZELKOR", "1"}, {"Content-Length", std::to_string(body.size())}});
  HttpReply r = http_between(IMPORT_ADDRESSES[2], IMPORT_ADDRESSES[2], proc->port(), request("POST", "/api/project", h, body));
  // Any other status leaves project_ null, and the next line turns that into a failed start.
  if (r.status == 200) project_ = json::parse(r.body)["id"];
  started = project_.is_number();
}

Json BudgetServer::rows(const std::string& sql) {
  // Set again on every call, because the root is shared by the process and other helpers point it
  // at their own folders.
  db::set_root(dir.path() / "data");
  return db::db(false, [&](db::Conn& c) { return db::rows(c, sql); });
}

}  // namespace tav::testing
